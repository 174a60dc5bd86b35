// Section listings built from request parameters, and the values of the section filter menus.
#include <algorithm>
#include <functional>

#include "server/Library/Endpoints/LibraryRequestHandler.h"
#include "server/Library/LibraryHooks.h"
#include "server/Library/LibraryRequest.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MediaItem.h"
#include "server/Library/ModelSettings.h"
#include "tests/server/library/LibraryRequestSupport.h"
#include "tests/server/library/QueryTestSupport.h"
#include "tests/support/LibraryAnswers.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// Runs the body and hands back the text of the std::exception it throws. An empty text means
// nothing was thrown, so comparing the result with an expected message also fails when a refusal
// did not happen.
std::string sectionErrorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// Builds the query of a section's listing and keeps its pieces in the order Emitted takes them:
// where, order, limit, offset, group. The parameters come in by value, so a constant table entry
// can be handed over. An exception from the builder passes through, which the refusal cases rely
// on.
Emitted emitParameters(int section, std::map<std::string, std::string> parameters, const std::string& filter = "", int account = 1) {
    Database db;
    auto emitter = LibrarySection::buildQuerySQL(db, section, account, parameters, filter);
    return {emitter->getWhere(), emitter->getOrderBy(), emitter->getLimit(), emitter->getOffset(), emitter->getGroupBy()};
}

// The handler's answer, or null (and a failure) when it threw where it should have answered.
HttpReplyPtr listingReply(LibraryRequestHandler& handler, const std::string& uri) {
    HttpRequest request = libraryRequest("GET", uri);
    try {
        return handler.handle(request);
    } catch (const std::exception& error) {
        // Recording the failure and returning null lets a table of cases go on with its next entry
        // instead of ending the test at the first throw.
        ADD_FAILURE() << uri << " threw " << error.what();
        return nullptr;
    }
}

class SectionQueryTest : public QueryTest {
protected:
    void TearDown() override {
        // The restrictions sit in a singleton that outlives the test. Left in place, those set for
        // account 7 would narrow the listings of whatever test runs next in this process.
        RestrictionFilters::instance()->clear();
        QueryTest::TearDown();
    }
    std::shared_ptr<LibrarySection> section(int id) {
        Database db;
        return LibrarySection::find(db, id);
    }
};

}  // namespace

// Filters and the default order are read on the source type, not on the listed one: with type 4
// and sourceType 2 the year is compared on grandparents, and the order follows the grandparent's
// id. The options includeChildren, excludeFields, timelineState and stack must leave no condition
// in the where text.
TEST_F(SectionQueryTest, ParametersBecomeConditionsOnTheSourceType) {
    Database db;
    std::map<std::string, std::string> parameters = {
        {"type", "4"},          {"sourceType", "2"},    {"year", "2002"}, {"includeChildren", "1"},
        {"excludeFields", "x"}, {"timelineState", "1"}, {"stack", "1"}};
    // The builder takes the caller's own map, so a copy is kept to show that it neither removes
    // the parameters it has used nor adds any.
    const auto before = parameters;
    auto emitter = LibrarySection::buildQuerySQL(db, 2, 1, parameters, "");
    EXPECT_EQ(parameters, before);
    EXPECT_EQ(emitter->getWhere().text(),
              "metadata_items.library_section_id=? and (( metadata_items.metadata_type=?) and ( grandparents.year=?))");
    EXPECT_EQ(emitter->getOrderBy(), " order by grandparents.id asc");
    // Limit, offset and group stay blank, so the rows found depend on nothing but the where text
    // and the order checked above.
    const Emitted emitted{emitter->getWhere(), emitter->getOrderBy(), "", "", ""};
    EXPECT_EQ(runListing(emitted), (std::vector<int>{22, 23}));

    // Every listed type is a condition; only the first is the listing's type.
    EXPECT_EQ(runListing(emitParameters(2, {{"type", "3,4"}})), (std::vector<int>{21, 22, 23}));
    // The limit cuts after the sort: titles are put in descending order first, and the first two
    // rows of that order are 6 and 4.
    const Emitted limited = emitParameters(1, {{"type", "1"}, {"limit", "2"}, {"sort", "titleSort:desc"}});
    EXPECT_EQ(limited.limit, " limit 2");
    EXPECT_EQ(runListing(limited), (std::vector<int>{6, 4}));
    // Grouping by title folds letter case, while the year is grouped as stored.
    EXPECT_EQ(emitParameters(1, {{"group", "title,year"}}).groupBy, " group by lower(metadata_items.title),metadata_items.year");

    // A number must be a number to its last character: "5; drop table tags" is refused, not read
    // as 5. Field names must be known ones, since they end up in the SQL text itself and cannot be
    // bound like values. Each message repeats the refused text whole.
    const std::pair<std::map<std::string, std::string>, const char*> kRefused[] = {
        {{{"type", "1) or (1=1"}}, "Invalid number: 1) or (1=1"},
        {{{"limit", "5; drop table tags"}}, "Invalid number: 5; drop table tags"},
        {{{"sourceType", "x"}}, "Invalid number: x"},
        {{{"year) or (1", "1"}}, "Invalid field used: year) or (1"},
        {{{"sort", "title_sort; drop table tags"}}, "Invalid field for sort: title_sort; drop table tags"},
        {{{"group", "genre"}}, "Invalid field for group: genre"},
    };
    for (const auto& [given, message] : kRefused) EXPECT_EQ(sectionErrorOf([&] { emitParameters(1, given); }), message);
}

// Sort keys on the watch state of a listed item's children and grandchildren, and on the
// section's agent, read tables that a filter on them would join.
TEST_F(SectionQueryTest, ListingsSortByRelativesWatchStateAndBySectionAgent) {
    LibraryRequestHandler handler;
    // The second text is one item the answer must hold; the order of rows is not checked. No
    // request here filters on the joined table, so the sort key has to bring in the join by
    // itself, and it must not drop the listed item.
    const std::pair<const char*, const char*> kCases[] = {
        {"/library/sections/2/all?type=2&sort=episode.viewCount:desc", "ratingKey=\"20\""},
        {"/library/sections/2/all?type=2&sort=season.lastViewedAt", "ratingKey=\"20\""},
        {"/library/sections/2/all?type=3&sort=episode.userRating", "ratingKey=\"21\""},
        {"/library/sections/1/all?type=1&sort=agent", "ratingKey=\"3\""},
    };
    for (const auto& [uri, listed] : kCases) {
        HttpReplyPtr reply = listingReply(handler, uri);
        if (!reply) continue;
        EXPECT_EQ(reply->status, 200) << uri;
        EXPECT_NE(reply->body.find(listed), std::string::npos) << uri << "\n" << reply->body;
    }
}

// Values that cannot go to the database as one list (ranges, patterns, exclusions) each make a
// comparison of their own, and the database takes a long chain of them in time that grows with
// the square of its length: past a bound the listing is refused rather than left to hold the
// library for a minute. Lists of values compared as they are take any length a request holds.
TEST_F(SectionQueryTest, ListingsComparingWithTooManyValuesAreRefused) {
    LibraryRequestHandler handler;
    // Joins count copies of the value with commas: repeated("1990", 3) gives "1990,1990,1990". The
    // loop starts at 1 because the text already holds the first copy.
    auto repeated = [](const char* value, int count) {
        std::string text = value;
        for (int i = 1; i < count; ++i) text += std::string(",") + value;
        return text;
    };
    // The number of values alone does not decide: 2000 decades pass where 2000 title patterns are
    // refused. Plain years are compared for equality and can go as one list, so even 20000 of them
    // pass.
    const struct {
        std::string query;
        int status;
    } kCases[] = {
        {"decade=" + repeated("1990", 5000), 400}, {"year>=" + repeated("1990", 5000), 400},  {"studio!=" + repeated("x", 5000), 400},
        {"title=" + repeated("he", 2000), 400},    {"decade=" + repeated("1990", 2000), 200}, {"year=" + repeated("1990", 20000), 200},
    };
    for (const auto& c : kCases) {
        HttpReplyPtr reply = listingReply(handler, "/library/sections/1/all?type=1&" + c.query);
        if (!reply) continue;
        // The message shows the first 20 characters, as a whole query can run to about 100,000:
        // 20000 years of four digits with their commas.
        EXPECT_EQ(reply->status, c.status) << c.query.substr(0, 20);
    }
}

// The pages of one listing with a limit and without one are two lists: each keeps its own total
// and rows, whichever was paged first.
TEST_F(SectionQueryTest, PagesOfAListingWithAndWithoutALimitKeepTheirOwnTotals) {
    LibraryRequestHandler handler;
    // Fetches one page, its start and size given in headers, and returns the total the answer
    // states together with the number of rows it really holds. Keeping the two apart shows a total
    // that was taken from the other list even when the rows are right.
    auto page = [&](const std::string& query, const char* start, const char* size) {
        HttpRequest request = libraryRequest("GET", "/library/sections/1/all?type=1&sort=titleSort:desc" + query,
                                             {{"X-Vorn-Container-Start", start}, {"X-Vorn-Container-Size", size}});
        auto reply = handler.handle(request);
        EXPECT_EQ(reply->status, 200) << query;
        const std::string body = reply->body;
        const auto at = body.find("totalSize=\"");
        // The searched text totalSize=" is 11 characters long, so the value starts at at + 11 and
        // ends before the next quote. Without the attribute the total is empty and matches no
        // expected number.
        const std::string total = at == std::string::npos ? "" : body.substr(at + 11, body.find('"', at + 11) - at - 11);
        size_t rows = 0;
        // The blank after Video keeps longer element names that start the same way out of the
        // count.
        for (size_t p = body.find("<Video "); p != std::string::npos; p = body.find("<Video ", p + 1)) ++rows;
        return std::make_pair(total, rows);
    };
    const auto whole = page("", "0", "50");
    // With three rows or more the whole listing cannot be mistaken for the one limited to 2, and
    // whole.second - 2 below leaves at least one row on the page.
    ASSERT_GE(whole.second, 3u);
    const std::string all = std::to_string(whole.second);
    // Forgets the lists remembered so far, so that the limited listing is the first to be paged in
    // this round.
    QueryIdCache::clear();
    EXPECT_EQ(page("&limit=2", "0", "2"), std::make_pair(std::string("2"), size_t{2}));
    EXPECT_EQ(page("", "2", "50"), std::make_pair(all, whole.second - 2));
    // The same again in the other order: now the unlimited listing comes first, and the limited
    // one must not take over its rows or total.
    QueryIdCache::clear();
    EXPECT_EQ(page("", "0", "50"), std::make_pair(all, whole.second));
    // Starting at 1 in a list of 2 leaves one row, although the page has room for 50; the total
    // still says 2.
    EXPECT_EQ(page("&limit=2", "1", "50"), std::make_pair(std::string("2"), size_t{1}));
}

// Photos read their album's row, and its watch state, through the album join, whether a sort or
// a filter names it; a sort on the album keeps the photos that are in none (42).
TEST_F(SectionQueryTest, PhotoListingsSortAndFilterByTheirAlbum) {
    // Album 40 holds photo 41, while photo 42 has no parent. Both photos get a media item and a
    // part, and no watch state is written for the album.
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid) values (3,'Photos',13,'a','u3');"
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, title_sort, added_at) values "
        "(40,3,NULL,14,'g40','Trip','Trip','2015-01-01 10:00:00'),(41,3,40,13,'g41','Beach','Beach','2015-01-01 10:00:00'),"
        "(42,3,NULL,13,'g42','Loose','Loose','2015-01-01 10:00:00');"
        "insert into media_items (id, library_section_id, metadata_item_id, width, height) values (41,3,41,100,100),(42,3,42,100,100);"
        "insert into media_parts (id, media_item_id, file) values (41,41,'/photos/beach.jpg'),(42,42,'/photos/loose.jpg');");
    LibraryRequestHandler handler;
    // The flag says whether photo 42 is listed. A sort must keep it although the album join finds
    // no row for it; a filter on the album drops it, having nothing to compare. Photo 41 passes
    // viewCount=0 because an album without a settings row counts as viewed zero times.
    const std::pair<const char*, bool> kCases[] = {
        {"/library/sections/3/all?type=13&sort=photoAlbum.titleSort:desc", true},
        {"/library/sections/3/all?type=13&sort=photoAlbum.lastViewedAt", true},
        {"/library/sections/3/all?type=13&photoAlbum.viewCount=0", false},
    };
    for (const auto& [uri, loose] : kCases) {
        HttpReplyPtr reply = listingReply(handler, uri);
        if (!reply) continue;
        EXPECT_EQ(reply->status, 200) << uri;
        EXPECT_NE(reply->body.find("ratingKey=\"41\""), std::string::npos) << uri << "\n" << reply->body;
        EXPECT_EQ(reply->body.find("ratingKey=\"42\"") != std::string::npos, loose) << uri << "\n" << reply->body;
    }
}

TEST_F(SectionQueryTest, SortKeysReadTypesDirectionsAndClientRewrites) {
    // An order is its field, a flag and the type named before the dot, -1 when there is none: show
    // gives 2, season 3, episode 4, artist 8, album 9. The flag is true for keys marked desc, in
    // either letter case, and for random. In "year:desc:x,,addedAt::desc" the third piece is
    // ignored, the empty key is skipped, and addedAt has an empty direction, so its flag stays
    // false.
    const struct {
        const char* text;
        std::vector<QueryOrder> orders;
    } kCases[] = {
        {"show.titleSort,index:desc", {{2, false, 2}, {25, true, -1}}},
        {"show.titleSort,season.index,episode.index:desc", {{2, false, 2}, {25, true, 3}, {25, true, 4}}},
        {"artist.titleSort,album.year:desc", {{2, false, 8}, {14, true, 9}}},
        {"titleSort:DESC", {{2, true, -1}}},
        {"year:desc:x,,addedAt::desc", {{14, true, -1}, {100, false, -1}}},
        {"random", {{1053, true, -1}}},
    };
    for (const auto& c : kCases) {
        std::vector<std::shared_ptr<QueryOrder>> orders;
        LibrarySection::parseSort(c.text, orders);
        // An assertion that ends the test, because the loop below uses one index for both lists.
        ASSERT_EQ(orders.size(), c.orders.size()) << c.text;
        for (std::size_t i = 0; i < orders.size(); ++i) {
            EXPECT_EQ(orders[i]->field, c.orders[i].field) << c.text;
            EXPECT_EQ(orders[i]->ascending, c.orders[i].ascending) << c.text;
            EXPECT_EQ(orders[i]->type, c.orders[i].type) << c.text;
        }
    }
    std::vector<std::shared_ptr<QueryOrder>> orders;
    for (const char* refused : {"bogus", "genre", "thumb", "audienceRating"})
        EXPECT_EQ(sectionErrorOf([&] { LibrarySection::parseSort(refused, orders); }), std::string("Invalid field for sort: ") + refused);
}

TEST_F(SectionQueryTest, ListingsOfAnAccountCarryItsRestriction) {
    // The bar means either rating will do. Account 7 therefore sees films 1 and 6 alone, and films
    // without a rating are hidden from it as well.
    RestrictionFilters::instance()->set(7, 1, "contentRating=PG|contentRating=R");
    auto films = section(1);
    Database db;
    LibraryRequest restricted{{{"type", "1"}}, 7};
    LibraryRequest owner{{{"type", "1"}}, 1};
    auto ids = [](const std::shared_ptr<QueryEmitterSQL>& emitter) {
        return runListing({emitter->getWhere(), emitter->getOrderBy(), "", "", ""});
    };
    EXPECT_EQ(ids(films->queryForRequest(db, restricted, 0, -1)), (std::vector<int>{1, 6}));
    EXPECT_EQ(ids(films->queryForRequest(db, owner, 0, -1)), (std::vector<int>{1, 2, 3, 4, 6}));
    // The restriction is added to the query, not to the request: its parameters still hold the
    // single type entry and can be used again.
    EXPECT_EQ(restricted.parameters.size(), 1u);
    // Bit 0 drops the section term; the restriction still holds.
    const auto anywhere = films->queryForRequest(db, restricted, 1, 1);
    // rfind from position 0 can match nowhere but at the very start, which is where the section
    // term stands in a listing bound to its section.
    EXPECT_EQ(anywhere->getWhere().text().rfind("metadata_items.library_section_id", 0), std::string::npos);
    EXPECT_EQ(ids(anywhere), (std::vector<int>{1, 6}));
    // A listing by type is not tied to a section: account 1 gets episodes 22 and 23, which section
    // 2 holds. The restriction of account 7 applies here too.
    EXPECT_EQ(ids(LibrarySection::queryForType(db, 1, 7, 1)), (std::vector<int>{1, 6}));
    EXPECT_EQ(ids(LibrarySection::queryForType(db, 1, 1, 4)), (std::vector<int>{22, 23}));
}

// The most used collections (or genres, or people) of a section are those of what the asking
// account may see: a tag only hidden items carry is not offered, nor counted for a hidden item.
TEST_F(SectionQueryTest, MostUsedTagsCountOnlyWhatTheAccountMaySee) {
    // Film 2 is the sole carrier of collection 201, so that collection must vanish for an account
    // that may not see film 2, and its tagging with 200 must not be counted either.
    exec(
        "insert into tags (id, tag, tag_type) values (200,'Saga',2),(201,'Hidden',2);"
        "insert into taggings (metadata_item_id, tag_id, `index`) values (1,200,0),(2,200,0),(3,200,0),(2,201,0);");
    RestrictionFilters::instance()->set(7, 1, "contentRating=R");
    LibraryRequestHandler handler;
    const struct {
        int account;
        const char* uri;
        std::vector<std::string> tags;  // "id:count", most used first
    } cases[] = {
        {1, "/library/sections/1/collection/top", {"200:2", "201:1"}},
        {7, "/library/sections/1/collection/top", {"200:1"}},
        {7, "/library/sections/1/genre/top", {"100:1"}},
        // The section's whole list of collections already keeps to what the account may see.
        {7, "/library/sections/1/collection", {"200:"}},
    };
    for (const auto& c : cases) {
        HttpRequest request = libraryRequest("GET", c.uri);
        // libraryRequest sets no account, so it is put on the request before the handler sees it.
        request.accountId = c.account;
        HttpReplyPtr reply = handler.handle(request);
        ASSERT_EQ(reply->status, 200) << c.uri;
        XmlAnswer answer(reply->body);
        std::vector<std::string> tags;
        const std::vector<std::string> ids = answer.values("/MediaContainer/Directory/@id");
        const std::vector<std::string> keys = answer.values("/MediaContainer/Directory/@key");
        const std::vector<std::string> counts = answer.values("/MediaContainer/Directory/@count");
        // The answers differ in form: where no Directory has an id, the key stands for it, and a
        // missing count leaves the text after the colon empty. The plain collection list thus
        // gives "200:".
        for (std::size_t i = 0; i < keys.size(); ++i)
            tags.push_back((ids.empty() ? keys[i] : ids[i]) + ":" + (i < counts.size() ? counts[i] : ""));
        EXPECT_EQ(tags, c.tags) << c.account << " " << c.uri << "\n" << reply->body;
    }
}

TEST_F(SectionQueryTest, FilterMenusListTheSectionsValues) {
    auto films = section(1);
    Database db;
    // An empty fragment adds no condition, so the menus cover the whole section.
    const SqlFragment all;
    // In a request this reads year<=1999: the first sign of the operator stays with the field
    // name, and the equals sign parts it from the value.
    const SqlFragment before2000 = emitParameters(1, {{"year<", "1999"}}).where;

    std::vector<int> years, decades, recentYears;
    films->getYears(db, 1, years, all);
    films->getDecades(db, 1, decades, all);
    films->getYears(db, 1, recentYears, emitParameters(1, {{"year>", "1990"}}).where);
    EXPECT_EQ(years, (std::vector<int>{2001, 1998, 1995, 1985, 1972}));
    // Decades are years rounded down to ten and listed once, latest first: 1998 and 1995 both give
    // 1990, and 2001 gives 2000.
    EXPECT_EQ(decades, (std::vector<int>{2000, 1990, 1980, 1970}));
    EXPECT_EQ(recentYears, (std::vector<int>{2001, 1998, 1995}));

    std::vector<std::string> studios, ratings, someRatings, resolutions;
    films->getStudios(db, 1, studios, all);
    // Names holding quotes or SQL words must come back letter for letter, as values.
    EXPECT_EQ(studios, (std::vector<std::string>{"1; drop table tags", "Claudie", "O'Brien' or '1'='1", "Working Title", "x\" or 1=1 --"}));
    // Film 4 is rated "None" by name, so no second "None" is added for the unrated ones.
    films->getContentRatings(db, 1, ratings, all);
    EXPECT_EQ(ratings, (std::vector<std::string>{"None", "PG", "R"}));
    films->getContentRatings(db, 1, someRatings, emitParameters(1, {{"year>", "1990"}}).where);
    // The place of "None" tells its origin: as a stored rating it sorts before PG above, while
    // here film 4 is filtered out and the entry added for unrated films comes last.
    EXPECT_EQ(someRatings, (std::vector<std::string>{"R", "None"}));
    films->getResolutions(db, 1, resolutions, all);
    // The labels come from the same function the menu entries are compared with, so the test fixes
    // their order, largest picture first, and not their wording.
    EXPECT_EQ(resolutions, (std::vector<std::string>{MediaItem::resolutionLabel(7680, 4320), MediaItem::resolutionLabel(1920, 1080),
                                                     MediaItem::resolutionLabel(1280, 720)}));

    std::vector<std::shared_ptr<Tag>> genres, oldGenres;
    films->getTagsOfType(db, 1, genres, -1, all);
    films->getTagsOfType(db, 1, oldGenres, -1, before2000);
    std::vector<std::string> names;
    for (const auto& tag : genres) names.push_back(tag->tag);
    // The order of tags is not under test, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Comedy", "Drama"}));
    // Drama is found on no film up to 1999, so the filter leaves Comedy alone in the menu.
    ASSERT_EQ(oldGenres.size(), 1u);
    EXPECT_EQ(oldGenres[0]->tag, "Comedy");
}

// Watch state in a menu's filter is the asking account's: another account's marks neither hide
// an item nor show it.
TEST_F(SectionQueryTest, FilterMenusReadTheAskingAccountsWatchState) {
    exec("insert into metadata_item_settings (account_id, guid, view_count) values (2,'g2',3)");
    auto films = section(1);
    Database db;
    std::vector<int> first, second;
    // The account is given twice, to the filter and to the menu, and has to be the same one in
    // both.
    films->getYears(db, 1, first, emitParameters(1, {{"unwatched", "1"}}, "", 1).where);
    films->getYears(db, 2, second, emitParameters(1, {{"unwatched", "1"}}, "", 2).where);
    // Account 1 misses 2001, the film it has watched itself. Account 2 misses 1998, the film g2
    // marked above, and sees 2001 because the other account's mark does not count.
    EXPECT_EQ(first, (std::vector<int>{1998, 1995, 1985, 1972}));
    EXPECT_EQ(second, (std::vector<int>{2001, 1995, 1985, 1972}));
}

TEST_F(SectionQueryTest, FirstCharactersCountEverythingElseUnderHash) {
    exec(
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort) values "
        "(7,1,1,'g7','alpha','alpha'),(8,1,1,'g8','2046','2046'),(9,1,1,'g9','[Rec]','[Rec]'),(10,1,1,'g10','','');"
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort) values "
        "(11,1,12,'g11','Clip','Clip');");
    auto films = section(1);
    Database db;
    std::vector<std::pair<std::string, int>> letters;
    films->getFirstCharacters(db, 1, letters, SqlFragment());
    // The titles "2046", "[Rec]" and the empty one make up the 3 under "#". Small "alpha" is
    // counted under "A" with a film already there. The clip is missing, as its type 12 is not the
    // section's own.
    EXPECT_EQ(letters, (std::vector<std::pair<std::string, int>>{{"#", 3}, {"A", 2}, {"B", 1}, {"H", 1}, {"R", 1}, {"S", 1}}));
    // A where text naming the type replaces the section's own type.
    letters.clear();
    films->getFirstCharacters(db, 1, letters, emitParameters(1, {{"type", "12"}}).where);
    EXPECT_EQ(letters, (std::vector<std::pair<std::string, int>>{{"C", 1}}));
}
