// What a home member with content limits is shown, compared with a plain reading of those limits:
// seeded random film and show libraries, random limits on content rating and labels in their
// include and exclude forms, one section or both shared, and the listings, totals, pages, filter
// values, searches, hubs, smart playlists and play queues the member asks for. The member must
// meet only what the limits leave, and be told of nothing else.
// The seed comes from VORN_RESTRICTED_MODEL_SEED when it is set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "server/Library/Endpoints/HubsRequestHandler.h"
#include "server/Library/Endpoints/LibraryRequestHandler.h"
#include "server/Library/Endpoints/SearchRequestHandler.h"
#include "server/Library/LibraryHooks.h"
#include "server/Playlists/PlayQueueGenerator.h"
#include "server/Playlists/PlayQueueRequestHandler.h"
#include "server/Playlists/PlaylistRequestHandler.h"
#include "server/database/Database.h"
#include "tests/server/library/LibraryRequestSupport.h"
#include "tests/server/library/LibraryTestSupport.h"
#include "tests/support/SeededDraw.h"

using namespace vorn::server;

namespace vorn::test::restrictedmodel {
namespace {

// Limits are set for the member alone, so the owner's answer to the same request serves as the
// unlimited reference.
constexpr int kOwner = 1;
constexpr int kMember = 2;

// One item of the generated library; ratings and labels only on films and shows.
struct Item {
    // As build fills them, section 1 holds films (type 1) and section 2 holds shows (2), seasons
    // (3) and episodes (4). A parent of 0 marks a top item, which ends the walk in topOf.
    int id = 0, section = 1, type = 1, parent = 0;
    std::string title, rating;  // an empty rating is stored as NULL
    std::set<std::string> labels;
};

// A limit as the server is given it, with the reading of it on one item (and the show above it).
struct Limit {
    std::string text;
    // For a film or a show, self and top are the same item. For a season or an episode, top is the
    // show that topOf finds.
    std::function<bool(const Item& self, const Item& top)> admits;
};

// The position of a label matters: build turns index l into tag id 5 + l, which has to match the
// tags rows it inserts (Kids 5, Adult 6, Late 7).
const std::vector<std::string> kLabels = {"Kids", "Adult", "Late"};

// Includes are "field=v1|field=v2", excludes "field!=v1&field!=v2". The account service's
// television limits come with "label=" and "contentRating=" named on the show, which leaves the
// excludes on the listed item itself.
Limit drawLimit(Draw& draw, const std::vector<std::string>& ratings, bool onShow) {
    // One or two conditions, all of which an item has to meet.
    std::vector<Limit> parts;
    const int count = 1 + draw.below(2);
    for (int i = 0; i < count; ++i) {
        const bool onLabel = draw.chance(50), exclude = draw.chance(50);
        // The second value may repeat the first, as in "label=Kids|label=Kids". The repeat changes
        // neither reading, so it is left in.
        std::vector<std::string> values = {onLabel ? draw.pick(kLabels) : draw.pick(ratings)};
        if (draw.chance(40)) values.push_back(onLabel ? draw.pick(kLabels) : draw.pick(ratings));
        // Only an include on a television limit is read on the show. The same flag picks the
        // field's prefix here and the item tested below, which keeps the text and its reading
        // together.
        const bool ofShow = onShow && !exclude;
        const std::string field = std::string(ofShow ? "show." : "") + (onLabel ? "label" : "contentRating");
        std::string text;
        // For Kids and Late on a show this builds "show.label=Kids|show.label=Late" as an include
        // and "label!=Kids&label!=Late" as an exclude.
        for (const std::string& v : values) text += (text.empty() ? "" : exclude ? "&" : "|") + field + (exclude ? "!=" : "=") + v;
        // The captures are copies, because the values and flags belong to this pass of the loop
        // and the function is called long after it.
        parts.push_back({text, [=](const Item& self, const Item& top) {
                             const Item& item = ofShow ? top : self;
                             // As SQL compares: an item without a rating is neither equal nor unequal to one.
                             if (!onLabel && item.rating.empty()) return false;
                             // The first value the item has settles it: an include admits, an
                             // exclude refuses. With "label!=Kids&label!=Adult", an item labelled
                             // Adult is refused at the second value, while an unlabelled one runs
                             // through the loop and is admitted.
                             for (const std::string& v : values) {
                                 const bool has = onLabel ? item.labels.count(v) > 0 : item.rating == v;
                                 if (has) return !exclude;
                             }
                             return exclude;
                         }});
    }
    // Conditions are joined by "&" while the values of an include are joined by "|".
    // "label=Kids|label=Late&contentRating!=R" is therefore read here as Kids or Late, and in
    // either case not R.
    Limit all;
    for (const Limit& p : parts) all.text += (all.text.empty() ? "" : "&") + p.text;
    // Holds its own copy of the parts, since the returned limit outlives the local vector.
    all.admits = [parts](const Item& self, const Item& top) {
        for (const Limit& p : parts)
            if (!p.admits(self, top)) return false;
        return true;
    };
    return all;
}

// Holds a random library twice: as rows in the database the handlers read, and as plain items from
// which hidden is worked out without the server. Tests call fresh for each seed, ask the handlers
// through get, and compare the ids in the answers with hidden.
class RestrictedListingModel : public LibraryTest {
protected:
    // Runs between seeds as well as at the end of a test. The limits and the shared section live
    // outside the fixture object, so they would carry over into the next library if they were not
    // cleared here.
    void TearDown() override {
        RestrictionFilters::instance()->clear();
        shared_.reset();
        LibraryTest::TearDown();
    }

    std::vector<Item> items;
    // Points into items, so items must not grow once this is filled.
    std::map<int, const Item*> byId;
    std::set<int> hidden;  // every id the member's limits refuse, read on the item as the limit names it
    // Kept only so that where can name the limits in a failure message.
    std::string filmLimit, showLimit;

    // Climbs until an item has no parent: episode, season, show. A film comes back as itself. It
    // needs byId filled, and the result is a reference into items.
    const Item& topOf(const Item& item) const {
        const Item* at = &item;
        while (at->parent) at = byId.at(at->parent);
        return *at;
    }

    // A library of its own for each seed.
    void fresh(uint64_t seed) {
        // The framework has already run SetUp when a test begins, so each pass first undoes the
        // last one and ends with a new SetUp. The framework's own TearDown then closes the last
        // library.
        TearDown();
        // SQLite keeps its write-ahead log and shared memory in files beside the database, and
        // they have to go with it. Removing a file that does not exist is not an error.
        for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(libraryPath() + end);
        // Their generations start again with the new file.
        QueryIdCache::clear();
        // Each seed uses the same ids again (films from 1, shows from 100), so counts kept from
        // the last library would be taken for those of the new one.
        LeafCountCache::instance()->clear();
        items.clear();
        byId.clear();
        hidden.clear();
        SetUp();
        build(seed);
    }

    // Draws the items, writes them to the database, then draws the limits and works out hidden
    // from them. The order matters: topOf needs byId, and byId needs the finished items.
    void build(uint64_t seed) {
        // One sequence of draws decides both the library and the limits. An added or removed draw
        // changes everything after it, so a seed then stands for a different case.
        Draw draw(seed);
        const std::vector<std::string> titles = {"Alpha", "Star", "Beta", "Zeta", "Nord"};
        // The empty rating is one of the choices, so some films and shows are unrated and exercise
        // the NULL comparison.
        const std::vector<std::string> filmRatings = {"", "G", "PG", "R"}, showRatings = {"", "TV-Y", "TV-14", "TV-MA"};
        // Seasons and episodes go through here too but get only a title: ratings are ignored for
        // them, and they carry no labels.
        auto add = [&](Item item, const std::vector<std::string>& ratings) {
            // The id at the end makes each title unique, while the first word supplies the letter
            // and the text that the searches look for.
            item.title = draw.pick(titles) + " " + std::to_string(item.id);
            if (item.parent == 0) {
                item.rating = draw.pick(ratings);
                for (const std::string& label : kLabels)
                    if (draw.chance(30)) item.labels.insert(label);
            }
            items.push_back(item);
        };
        for (int id = 1; id <= 16; ++id) add(Item{id, 1, 1, 0, "", "", {}}, filmRatings);
        // A show takes at most 1 + 2 + 2 * 3 = 9 ids, so the five shows stay within 100 to 144,
        // apart from the films and from the playlists 900 and 901 added later.
        int next = 100;
        for (int s = 0; s < 5; ++s) {
            const int show = next++;
            add(Item{show, 2, 2, 0, "", "", {}}, showRatings);
            for (int season = 1 + draw.below(2); season > 0; --season) {
                const int seasonId = next++;
                add(Item{seasonId, 2, 3, show, "", "", {}}, showRatings);
                for (int e = 1 + draw.below(3); e > 0; --e) add(Item{next++, 2, 4, seasonId, "", "", {}}, showRatings);
            }
        }
        // Done only after the last push_back, since a growing vector moves its items and would
        // leave these pointers dangling.
        for (const Item& item : items) byId[item.id] = &item;

        std::string sql =
            "insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,'a','u1'),(2,'Shows',2,'a','u2');"
            "insert into accounts (id, name) values (2,'member');"
            "insert into tags (id, tag, tag_type) values (1,'Drama',1),(2,'Comedy',1),(5,'Kids',11),(6,'Adult',11),(7,'Late',11);";
        int index = 0;
        for (const Item& item : items) {
            const std::string id = std::to_string(item.id);
            // Each item added on a day of its own, all within the last sixteen weeks.
            const std::string added = "datetime('now','localtime','-" + std::to_string(item.id < 100 ? item.id : item.id - 80) + " days')";
            // The year is 1990 + id % 20, so film 3 is from 1993. The shows' section repeats
            // years: ids 100 and 120 are both from 1990. The filter value test works the year out
            // by the same formula, so the two have to change together.
            sql +=
                "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, title_sort, `index`, "
                "content_rating, year, originally_available_at, added_at) values (" +
                id + "," + std::to_string(item.section) + "," + (item.parent ? std::to_string(item.parent) : "NULL") + "," +
                std::to_string(item.type) + ",'g" + id + "','" + item.title + "','" + item.title + "'," + std::to_string(++index) + "," +
                (item.rating.empty() ? "NULL" : "'" + item.rating + "'") + "," + std::to_string(1990 + item.id % 20) + ",'" +
                std::to_string(1990 + item.id % 20) + "-05-01 00:00:00'," + added + ");";
            // Even ids get tag 1, Drama, and odd ids tag 2, Comedy. The genre check relies on this
            // split.
            if (item.parent == 0)
                sql += "insert into taggings (metadata_item_id, tag_id, `index`) values (" + id + "," + std::to_string(1 + item.id % 2) +
                       ",0);";
            for (std::size_t l = 0; l < kLabels.size(); ++l)
                if (item.labels.count(kLabels[l]))
                    sql += "insert into taggings (metadata_item_id, tag_id, `index`) values (" + id + "," + std::to_string(5 + l) + ",0);";
            // Only films and episodes can be played, so only they get a media item and a part.
            // Both rows reuse the item's id.
            if (item.type == 1 || item.type == 4)
                sql += "insert into media_items (id, library_section_id, metadata_item_id, width, height, duration) values (" + id + "," +
                       std::to_string(item.section) + "," + id +
                       ",720,480,1000);insert into media_parts (id, media_item_id, file) values (" + id + "," + id + ",'/media/" + id +
                       "');";
        }
        // The member has started every third film and episode lately, so that its on-deck and
        // continue-watching rows have refused items to leave out.
        for (const Item& item : items)
            if ((item.type == 1 || item.type == 4) && item.id % 3 == 0)
                sql +=
                    "insert into metadata_item_settings (account_id, guid, view_offset, view_count, last_viewed_at, updated_at) "
                    "values (2,'g" +
                    std::to_string(item.id) + "',300,0,datetime('now','localtime','-1 day'),datetime('now','localtime','-1 day'));";
        exec(sql);

        // The ratings offered here leave out the empty one, so no limit names "unrated". Films are
        // drawn before shows, and swapping them would change what each seed means.
        const Limit films = drawLimit(draw, {"G", "PG", "R"}, false), shows = drawLimit(draw, {"TV-Y", "TV-14", "TV-MA"}, true);
        filmLimit = films.text;
        showLimit = shows.text;
        // Limits are stored per account and item type. None is set for seasons or episodes: the
        // server is expected to apply the show limit to them, as hidden does below.
        RestrictionFilters::instance()->set(kMember, 1, filmLimit);
        RestrictionFilters::instance()->set(kMember, 2, showLimit);
        // An exclude reads the listed item itself, which has odd but intended results.
        // "label!=Kids" keeps the seasons of a show labelled Kids, as they have no labels.
        // "contentRating!=TV-MA" refuses every season and episode, as they have no rating to
        // compare.
        for (const Item& item : items)
            if (!(item.section == 1 ? films : shows).admits(item, topOf(item))) hidden.insert(item.id);
    }

    struct Answer {
        int status = 0;
        std::string body;
    };
    // A missing reply counts as 200 with an empty body, and an exception leaving the handler as
    // 500, so a failure is reported with its route instead of ending the test.
    template <class Handler>
    static Answer get(const std::string& uri, int account, const HttpRequest::HeaderList& headers = {}) {
        Handler handler;
        HttpRequest request = libraryRequest("GET", uri, headers);
        request.accountId = account;
        // The owner is never narrowed to a section, even while a test has shared only one with the
        // member.
        if (account == kMember) request.accessFilter = shared_;
        try {
            const HttpReplyPtr reply = handler.handle(request);
            return reply ? Answer{reply->status, reply->body} : Answer{200, ""};
        } catch (const std::exception&) {
            return Answer{500, ""};
        }
    }
    // Keeps the order and any repeats of the answer, because the listing test compares whole
    // sequences. The leading space in the pattern ties it to the start of an attribute name.
    static std::vector<int> ratingKeys(const std::string& body) {
        std::vector<int> keys;
        static const std::regex kKey(" ratingKey=\"([0-9]+)\"");
        for (std::sregex_iterator it(body.begin(), body.end(), kKey), end; it != end; ++it) keys.push_back(std::stoi((*it)[1]));
        return keys;
    }
    // Looks only inside the opening MediaContainer tag, as the pattern cannot pass a ">". "absent"
    // tells a missing attribute from an empty one.
    static std::string attribute(const std::string& body, const std::string& name) {
        const std::regex pattern("<MediaContainer[^>]* " + name + "=\"([^\"]*)\"");
        std::smatch m;
        return std::regex_search(body, m, pattern) ? m[1].str() : std::string("absent");
    }
    // Keeps the order and repeats of the input, so the owner's listing becomes the exact sequence
    // expected for the member.
    std::vector<int> visible(const std::vector<int>& ids) const {
        std::vector<int> out;
        for (int id : ids)
            if (!hidden.count(id)) out.push_back(id);
        return out;
    }
    // Returns the refused ids as text, such as " 3 104", or "" when there are none. Comparing with
    // "" makes a failure print the ids themselves.
    std::string leaks(const std::vector<int>& ids) const {
        std::string out;
        for (int id : ids)
            if (hidden.count(id)) out += " " + std::to_string(id);
        return out;
    }
    // The sections the member's token is given; none: every section.
    static inline std::shared_ptr<RequestAccessFilter> shared_;

    std::string where() const { return "films '" + filmLimit + "', shows '" + showLimit + "'"; }
};

// Stands in for the access a member's token carries. It answers by section alone, whatever the
// headers hold.
class OneSectionShared : public RequestAccessFilter {
public:
    explicit OneSectionShared(int section) : section_(section) {}
    bool allowsSection(const HeaderMap&, int sectionId) override { return sectionId == section_; }
    bool isSuperToken(const HeaderMap&) override { return false; }

private:
    int section_;
};

// An unset or empty variable gives the default. Text that does not start with a number is parsed
// as 0, so the run then begins at seed 0.
uint64_t firstSeed() {
    const char* given = std::getenv("VORN_RESTRICTED_MODEL_SEED");
    return given && *given ? std::strtoull(given, nullptr, 10) : 20270101;
}

}  // namespace

// Listings the owner and the member ask alike: the member's is the owner's with the refused items
// taken out, in the same order, and its total and pages count only what is left.
TEST_F(RestrictedListingModel, ListingsTotalsAndPagesHoldOnlyWhatTheLimitsLeave) {
    for (uint64_t seed = firstSeed(); seed < firstSeed() + 6; ++seed) {
        // Names the seed in each failure. Setting the variable to that seed makes it the first one
        // of the next run.
        SCOPED_TRACE("seed " + std::to_string(seed));
        fresh(seed);
        // A sequence separate from the library's, so changing the requests drawn here leaves the
        // generated library and limits as they were.
        Draw draw(seed ^ 0x5eed);
        const std::vector<std::string> lists = {
            "/library/sections/1/all",    "/library/sections/2/all",           "/library/sections/2/all?type=4",
            "/library/all?type=1",        "/library/sections/1/all?label=5",   "/library/sections/2/all?contentRating=TV-14",
            "/library/sections/1/newest", "/library/sections/1/recentlyAdded", "/library/sections/2/recentlyAdded",
            "/library/recentlyAdded",     "/library/sections/1/unwatched",     "/library/sections/2/all?type=3"};
        const std::vector<std::string> sorts = {"", "titleSort", "addedAt:desc", "year", "contentRating:desc"};
        for (const std::string& list : lists) {
            std::string target = list;
            if (list.find("/all") != std::string::npos) {
                const std::string sort = draw.pick(sorts);
                // The id breaks ties. Two episodes of the same year could otherwise come in a
                // different order for the owner and the member. With "year" drawn,
                // "/library/sections/1/all?label=5" becomes
                // "/library/sections/1/all?label=5&sort=year,id".
                if (!sort.empty()) target += std::string(list.find('?') == std::string::npos ? "?" : "&") + "sort=" + sort + ",id";
            }
            const Answer owner = get<LibraryRequestHandler>(target, kOwner), member = get<LibraryRequestHandler>(target, kMember);
            ASSERT_EQ(owner.status, 200) << target;
            ASSERT_EQ(member.status, 200) << where() << " " << target;
            // The order and the unlimited content come from the owner's answer, and only the
            // removal of refused items comes from the model. A listing's own rules need not be
            // repeated here.
            const std::vector<int> expected = visible(ratingKeys(owner.body));
            EXPECT_EQ(ratingKeys(member.body), expected) << where() << " " << target;
            // Starts at 0 to 3 with 1 to 4 items, small enough to cross refused items and
            // sometimes to run past the end of a short listing.
            const int start = draw.below(4), size = 1 + draw.below(4);
            const Answer page = get<LibraryRequestHandler>(
                target, kMember, {{"X-Vorn-Container-Start", std::to_string(start)}, {"X-Vorn-Container-Size", std::to_string(size)}});
            ASSERT_EQ(page.status, 200) << where() << " " << target;
            // The page is cut from what the member may see, not from the owner's listing. Of five
            // visible ids, start 3 and size 4 leave the two at positions 3 and 4, and a start past
            // the end leaves none.
            std::vector<int> window;
            for (int i = start; i < start + size && i < static_cast<int>(expected.size()); ++i) window.push_back(expected[i]);
            EXPECT_EQ(ratingKeys(page.body), window) << where() << " " << target << " from " << start << " size " << size;
            // Checked only where the answer carries a total. It has to count the whole visible
            // listing, not the page and not the refused items.
            const std::string total = attribute(page.body, "totalSize");
            if (total != "absent") {
                EXPECT_EQ(total, std::to_string(expected.size())) << where() << " " << target;
            }
        }
    }
}

// Routes whose answers the owner's do not fix item by item: the member's answer names no refused
// item, and the counts it carries are those of what it may see.
TEST_F(RestrictedListingModel, SearchesHubsPlaylistsAndQueuesNameNoRefusedItem) {
    for (uint64_t seed = firstSeed(); seed < firstSeed() + 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        fresh(seed);
        // Each route carries the call to its handler, since get takes the handler as a template
        // argument and the loop below could not choose it at run time.
        const struct {
            std::string target;
            std::function<Answer(const std::string&)> ask;
        } routes[] = {
            {"/hubs", [](const std::string& t) { return get<HubsRequestHandler>(t, kMember); }},
            {"/hubs/sections/1", [](const std::string& t) { return get<HubsRequestHandler>(t, kMember); }},
            {"/hubs/sections/2", [](const std::string& t) { return get<HubsRequestHandler>(t, kMember); }},
            {"/hubs/home/recentlyAdded?type=1", [](const std::string& t) { return get<HubsRequestHandler>(t, kMember); }},
            {"/hubs/home/recentlyAdded?type=2", [](const std::string& t) { return get<HubsRequestHandler>(t, kMember); }},
            {"/hubs/home/onDeck", [](const std::string& t) { return get<HubsRequestHandler>(t, kMember); }},
            {"/library/onDeck", [](const std::string& t) { return get<LibraryRequestHandler>(t, kMember); }},
            {"/library/sections/1/onDeck", [](const std::string& t) { return get<LibraryRequestHandler>(t, kMember); }},
            {"/library/sections/2/onDeck", [](const std::string& t) { return get<LibraryRequestHandler>(t, kMember); }},
            {"/hubs/search?query=a", [](const std::string& t) { return get<HubsRequestHandler>(t, kMember); }},
            {"/search?query=a", [](const std::string& t) { return get<SearchRequestHandler>(t, kMember); }},
            {"/search?query=star", [](const std::string& t) { return get<SearchRequestHandler>(t, kMember); }},
            {"/library/sections/1/search?type=1&query=a", [](const std::string& t) { return get<LibraryRequestHandler>(t, kMember); }},
            {"/library/sections/2/search?type=4&query=s", [](const std::string& t) { return get<LibraryRequestHandler>(t, kMember); }},
            {"/library/sections/2/all?type=4&show.title=s", [](const std::string& t) { return get<LibraryRequestHandler>(t, kMember); }},
        };
        for (const auto& route : routes) {
            const Answer answer = route.ask(route.target);
            ASSERT_EQ(answer.status, 200) << where() << " " << route.target;
            EXPECT_EQ(leaks(ratingKeys(answer.body)), "") << where() << " " << route.target << "\n" << answer.body;
        }
        // The first letters of the films count only those the member may see.
        std::map<std::string, int> letters;
        // A letter whose films are all refused gets no entry, so an answer that still lists it,
        // even with a count of 0, fails the comparison.
        for (const Item& item : items)
            if (item.type == 1 && !hidden.count(item.id)) ++letters[item.title.substr(0, 1)];
        const Answer first = get<LibraryRequestHandler>("/library/sections/1/firstCharacter", kMember);
        ASSERT_EQ(first.status, 200) << where();
        std::map<std::string, int> counted;
        // Expects size before title within the tag, the order in which the answer writes them.
        static const std::regex kLetter("<Directory[^>]* size=\"([0-9]+)\"[^>]* title=\"([^\"]*)\"");
        for (std::sregex_iterator it(first.body.begin(), first.body.end(), kLetter), end; it != end; ++it)
            counted[(*it)[2]] = std::stoi((*it)[1]);
        EXPECT_EQ(counted, letters) << where() << "\n" << first.body;
        // The values offered to filter films by are those of the films the member may see.
        std::map<std::string, std::set<std::string>> offered;
        for (const Item& item : items) {
            if (item.type != 1 || hidden.count(item.id)) continue;
            offered["contentRating"].insert(item.rating.empty() ? "None" : item.rating);  // an unrated film is offered as "None"
            // Year and genre are worked out from the id exactly as build stored them: film 3
            // offers 1993 and Comedy.
            offered["year"].insert(std::to_string(1990 + item.id % 20));
            offered["genre"].insert(item.id % 2 ? "Comedy" : "Drama");
        }
        for (const char* list : {"contentRating", "year", "genre"}) {
            const Answer answer = get<LibraryRequestHandler>(std::string("/library/sections/1/") + list, kMember);
            ASSERT_EQ(answer.status, 200) << list;
            std::set<std::string> titles;
            static const std::regex kTitle("<Directory[^>]* title=\"([^\"]*)\"");
            for (std::sregex_iterator it(answer.body.begin(), answer.body.end(), kTitle), end; it != end; ++it) titles.insert((*it)[1]);
            // Compared as whole sets, so a value found only on refused films fails, and so does a
            // missing value of a visible one. If every film is refused, the lookup gives an empty
            // set and nothing may be offered.
            EXPECT_EQ(titles, offered[list]) << where() << " " << list << "\n" << answer.body;
        }
        // The hubs shown beside and after an item the member may see.
        for (const Item& item : items) {
            if (hidden.count(item.id) || item.type == 3) continue;
            const std::string id = std::to_string(item.id);
            for (const std::string& target : {"/hubs/metadata/" + id + "/related", "/hubs/metadata/" + id + "/postplay"}) {
                const Answer answer = get<HubsRequestHandler>(target, kMember);
                EXPECT_EQ(leaks(ratingKeys(answer.body)), "") << where() << " " << target << "\n" << answer.body;
            }
        }
        // The member's smart playlists of both sections.
        exec(
            "insert into metadata_items (id, metadata_type, guid, title, title_sort, `index`) values (900,15,'pl900','Mine','Mine',1),"
            "(901,15,'pl901','Shows','Shows',1);"
            "insert into metadata_item_accounts (account_id, metadata_item_id) values (2,900),(2,901);"
            "insert into play_queue_generators (playlist_id, uri, `order`, created_at, updated_at) values "
            "(900,'library://u1/directory/%2Flibrary%2Fsections%2F1%2Fall%3Fsort%3DtitleSort',1000,'2015-01-01','2015-01-01'),"
            "(901,'library://u2/directory/%2Flibrary%2Fsections%2F2%2Fall%3Ftype%3D4',1000,'2015-01-01','2015-01-01');");
        // Playlist 900 is the film section sorted by title and 901 the episodes of the show
        // section. Both belong to the member, so the limits have to hold inside a list of its own.
        for (const char* target : {"/playlists/900/items", "/playlists/901/items"}) {
            const Answer answer = get<PlaylistRequestHandler>(target, kMember);
            ASSERT_EQ(answer.status, 200) << target;
            EXPECT_EQ(leaks(ratingKeys(answer.body)), "") << where() << " " << target << "\n" << answer.body;
        }
        for (const char* created : {"/playQueues?type=video&playlistID=900", "/playQueues?type=video&playlistID=901&shuffle=1"}) {
            // Built by hand because get makes GET requests on a new handler, while queues are
            // created by a POST to the shared one.
            HttpRequest request = libraryRequest("POST", created, {{"X-Vorn-Client-Identifier", "member"}});
            request.accountId = kMember;
            const HttpReplyPtr reply = PlayQueueRequestHandler::GetSingleton()->handle(request);
            ASSERT_TRUE(reply);
            ASSERT_EQ(reply->status, 200) << created;
            EXPECT_EQ(leaks(ratingKeys(reply->body)), "") << where() << " " << created << "\n" << reply->body;
        }
        // Play queues made from the member's listings and from single items.
        Database db;
        // Refused items are asked for too: naming one by its id must not bring it into the queue.
        for (const Item& item : items) {
            if (item.type == 3) continue;
            PlayQueueGenerator generator;
            // A show is named as a directory and a film or an episode as an item. Shows are
            // generated with type 4, the type of their episodes.
            generator.uri = std::string("library://x/") + (item.type == 2 ? "directory" : "item") + "/%2Flibrary%2Fmetadata%2F" +
                            std::to_string(item.id);
            std::vector<int> ids;
            generator.generate(db, item.type == 1 ? 1 : 4, kMember, ids);
            EXPECT_EQ(leaks(ids), "") << where() << " " << generator.uri;
        }
        for (const char* path :
             {"%2Flibrary%2Fsections%2F1%2Fall", "%2Flibrary%2Fsections%2F2%2Fall", "%2Flibrary%2Fsections%2F1%2Fall%3Fsort%3DtitleSort"}) {
            PlayQueueGenerator generator;
            generator.uri = std::string("library://x/directory/") + path;
            std::vector<int> ids;
            // The section digit is at index 24 in each of these paths: 3 + 7 + 3 + 8 + 3
            // characters of escapes and words come before it. Section 1 asks for films and section
            // 2 for episodes, and a path with another beginning would need another index.
            generator.generate(db, path[24] == '1' ? 1 : 4, kMember, ids);
            EXPECT_EQ(leaks(ids), "") << where() << " " << path;
        }
    }
}

}  // namespace vorn::test::restrictedmodel

namespace vorn::test::restrictedmodel {

// A member given one section of two: no listing, search or hub names an item of the other
// section, nor one the limits refuse in the shared one.
TEST_F(RestrictedListingModel, AMemberGivenOneSectionMeetsNothingOfTheOther) {
    for (uint64_t seed = firstSeed(); seed < firstSeed() + 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        fresh(seed);
        // Neighbouring seeds differ in parity, so four in a row give each section twice. An odd
        // seed gives section 2, an even one section 1.
        const int given = 1 + static_cast<int>(seed % 2);
        // Has to follow fresh, whose TearDown resets the shared section.
        shared_ = std::make_shared<OneSectionShared>(given);
        // Adds the whole other section to what the limits already refuse, so leaks reports both
        // kinds. With section 1 given, each show, season and episode counts as refused even where
        // the show limit admits it.
        for (const Item& item : items)
            if (item.section != given) hidden.insert(item.id);
        const HttpRequest::HeaderList token = {{"X-Vorn-Token", "member"}};
        const std::vector<std::string> library = {
            "/library/sections",      "/library/sections/1/all", "/library/sections/2/all?type=4",    "/library/all?type=1",
            "/library/recentlyAdded", "/library/onDeck",         "/library/sections/1/recentlyAdded", "/library/sections/2/onDeck"};
        for (const std::string& target : library) {
            const Answer answer = get<LibraryRequestHandler>(target, kMember, token);
            // Some of these routes belong to the section that is not shared. Turning the member
            // away there is as good as an answer without its items, so only answers of 200 are
            // read.
            if (answer.status != 200) continue;
            EXPECT_EQ(leaks(ratingKeys(answer.body)), "") << where() << " given " << given << " " << target << "\n" << answer.body;
        }
        const Answer sections = get<LibraryRequestHandler>("/library/sections", kMember, token);
        // Sections are not items, so leaks would not notice the other one in this list. The size
        // of the container shows that only the given section is named.
        EXPECT_EQ(attribute(sections.body, "size"), "1") << sections.body;
        for (const char* target : {"/hubs", "/hubs/sections/1", "/hubs/sections/2", "/hubs/home/onDeck", "/hubs/home/recentlyAdded?type=1",
                                   "/hubs/home/recentlyAdded?type=2", "/hubs/search?query=a"}) {
            const Answer answer = get<HubsRequestHandler>(target, kMember, token);
            if (answer.status != 200) continue;
            EXPECT_EQ(leaks(ratingKeys(answer.body)), "") << where() << " given " << given << " " << target << "\n" << answer.body;
        }
        for (const char* target : {"/search?query=a", "/search?query=star", "/search?query=s"}) {
            const Answer answer = get<SearchRequestHandler>(target, kMember, token);
            // These searches name no section, so unlike the routes above they have to answer, with
            // the other section's matches left out.
            ASSERT_EQ(answer.status, 200) << target;
            EXPECT_EQ(leaks(ratingKeys(answer.body)), "") << where() << " given " << given << " " << target << "\n" << answer.body;
        }
    }
}

}  // namespace vorn::test::restrictedmodel
