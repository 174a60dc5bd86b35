// Sorting of item answers, and what a client sees of the library before it opens an item: the
// section list, a section's browse entries, and its filter and sort choices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/Library/Endpoints/ContainerSorting.h"
#include "server/Library/Endpoints/LibraryRequestHandler.h"
#include "server/Library/Endpoints/SectionListings.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/ModelSettings.h"
#include "server/Library/PhotoItem.h"
#include "server/base/Dates.h"
#include "server/runtime/Preferences.h"
#include "server/serialization/Directory.h"
#include "tests/server/library/LibraryRequestSupport.h"
#include "tests/server/library/LibraryTestSupport.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

// The field id handed to sortItems when the result is read back through title_sort.
constexpr MetadataField kTitleSort = 2;

// Builds the list from the highest letter down, so an ascending sort has to move items: a count of
// 5 gives titles e, d, c, b, a with ids 4 to 0. The ids are distinct, which the repeat check after
// a random sort relies on. Titles stay small letters up to a count of 26, and a count of 0 gives
// an empty list.
std::vector<std::shared_ptr<MetadataItem>> itemsTitled(int count) {
    std::vector<std::shared_ptr<MetadataItem>> items;
    for (int i = count - 1; i >= 0; --i) {
        auto item = std::make_shared<MetadataItem>();
        item->id = i;
        item->title_sort = std::string(1, static_cast<char>('a' + i));
        items.push_back(item);
    }
    return items;
}

// Joins the sort titles into one string, so an order can be compared as text such as "edc". This
// is unambiguous because itemsTitled gives every item a title of one character.
std::string titlesOf(const std::vector<std::shared_ptr<MetadataItem>>& items) {
    std::string out;
    for (const auto& item : items) out += item->title_sort;
    return out;
}

// Returns one entry per child, in child order, with "" where the attribute is missing, so
// positions in the result match positions in the container. A missing attribute and an empty one
// look the same here; a test that must tell them apart uses count() on the attributes.
std::vector<std::string> attributeOfEach(const MediaContainer& container, const std::string& name) {
    std::vector<std::string> out;
    for (const auto& child : container.children) {
        auto it = child->attributes.find(name);
        out.push_back(it == child->attributes.end() ? "" : it->second);
    }
    return out;
}

// The cast is unchecked, so call this only on containers whose children are all Directory entries.
std::vector<std::string> keysOf(const MediaContainer& container) {
    std::vector<std::string> out;
    for (const auto& child : container.children) out.push_back(std::static_pointer_cast<Directory>(child)->key);
    return out;
}

// Makes a section in memory without writing a database row. Fields not set here keep what
// LibrarySection gives them.
LibrarySection sectionOf(int id, int type, const std::string& name = "Films", const std::string& agent = "") {
    LibrarySection section;
    section.id = id;
    section.section_type = type;
    section.name = name;
    section.agent = agent;
    return section;
}

// Builds a request directly from its parts, without a URI to parse. By default it carries no
// headers and account 0, and no access filter is attached; a test that wants one sets it
// afterwards.
HttpRequest requestWith(std::map<std::string, std::string> parameters, std::map<std::string, std::string> headers = {}, int account = 0) {
    HttpRequest request;
    request.parameters = std::move(parameters);
    request.headerMap = HeaderMap(headers.begin(), headers.end());
    request.accountId = account;
    return request;
}

// Decides by the section id alone and ignores the headers, so a test chooses what is refused
// through the ids it picks: 1 and 3 pass, 2 does not. A negative odd id would be refused as well,
// since -3 % 2 is -1 in C++.
class OnlyOddSections : public RequestAccessFilter {
public:
    bool allowsSection(const HeaderMap&, int sectionId) override { return sectionId % 2 == 1; }
    bool isSuperToken(const HeaderMap&) override { return false; }
};

}  // namespace

TEST(ContainerSorting, OrdersCutsAndShuffles) {
    // A limit of 0 means no cut, and a limit above the count keeps everything. The cut is taken
    // from the front of the requested order: five items, descending, limit 3 leave "edc", not the
    // first three of the input sorted afterwards.
    struct Case {
        MetadataField field;
        bool ascending;
        std::size_t limit;
        int count;
        const char* expected;  // empty: random order, only the size is known
        std::size_t size;
    } const cases[] = {
        {kTitleSort, true, 0, 5, "abcde", 5}, {kTitleSort, false, 0, 5, "edcba", 5},   {kTitleSort, false, 3, 5, "edc", 3},
        {kTitleSort, true, 5, 5, "abcde", 5}, {kTitleSort, true, 9, 5, "abcde", 5},    {kTitleSort, true, 0, 0, "", 0},
        {kTitleSort, false, 0, 1, "a", 1},    {kRandomSortField, true, 0, 20, "", 20}, {kRandomSortField, false, 5, 20, "", 5},
    };
    for (const Case& c : cases) {
        // A fresh list for each case, because sortItems reorders and shortens the vector it is
        // given.
        std::vector<std::shared_ptr<MetadataItem>> items = itemsTitled(c.count);
        sortItems(items, c.field, c.ascending, c.limit);
        EXPECT_EQ(items.size(), c.size) << c.field << " " << c.limit;
        // The random cases hold "" as their expected text, which must not be compared. The case
        // with a count of 0 also expects "", but there it is the real result and is checked.
        if (c.field != kRandomSortField) {
            EXPECT_EQ(titlesOf(items), c.expected) << c.ascending << " " << c.limit;
        }
        // adjacent_find sees only neighbours, so the ids are sorted first to bring equal ones
        // together. This matters most for the random case that keeps 5 of 20, where drawing the
        // same item twice would still give the right size.
        std::vector<int> ids;
        for (const auto& item : items) ids.push_back(item->id);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "an item was sampled twice";
    }
}

// On-deck lists mix items the account is watching with next episodes it never touched (no
// setting): newest first must hold among the watched ones, and a cut must keep the newest.
TEST(ContainerSorting, ActivityOrderHoldsBesideUntouchedItems) {
    constexpr MetadataField kLastViewedAt = 1001;
    constexpr MetadataField kViewUpdatedAt = 1010;
    // Activity hour per item; -1: no setting.
    const int hours[] = {3, -1, 9, -1, 1, 7, -1, 12, 5, -1, 2, 11, -1, 4, 8, -1, 10, 6, -1, 0};
    for (const MetadataField field : {kLastViewedAt, kViewUpdatedAt}) {
        // Runs the same data uncut and cut to 5, as a cut list could go wrong even where the full
        // sort is right.
        for (const std::size_t limit : {std::size_t{0}, std::size_t{5}}) {
            MediaContainer container;
            for (const int hour : hours) {
                auto item = std::make_shared<MetadataItem>();
                // The hour doubles as the sort title, so the resulting order can be read back as
                // text; untouched items carry "-1".
                item->title_sort = std::to_string(hour);
                if (hour >= 0) {
                    item->setting = std::make_shared<MetadataItemSetting>();
                    // Fills just the time that belongs to the field being sorted. A sort that read
                    // the other member would not see these hours and could not produce the
                    // expected order.
                    std::tm& when = field == kLastViewedAt ? item->setting->last_viewed_at : item->setting->updated_at;
                    // Sets the whole date first and then replaces the hour, so the items share one
                    // day and the hour alone decides which is newer.
                    when = parseDateTime("2026-03-01 00:00:00", true);
                    when.tm_hour = hour;
                }
                container.addChild(item);
            }
            // The false asks for descending order, newest first.
            sortContainer(container, field, false, limit);
            std::vector<std::string> order;
            for (const auto& child : container.children) order.push_back(std::static_pointer_cast<MetadataItem>(child)->title_sort);
            const std::vector<std::string> newest = {"12", "11", "10", "9", "8", "7", "6", "5", "4", "3", "2", "1", "0"};
            // The list has 13 watched and 7 untouched items. Cut to 5, it must be exactly 12, 11,
            // 10, 9, 8, with no untouched item taking a place. Uncut, the first 13 must be the
            // watched ones; the order of the 7 behind them is left open.
            if (limit != 0) {
                EXPECT_EQ(order, std::vector<std::string>(newest.begin(), newest.begin() + 5)) << field;
            } else {
                // Has to stop the test on failure, because the next line reads up to begin() + 13
                // and would run past the end of a shorter list.
                ASSERT_EQ(order.size(), 20u);
                EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 13), newest) << field;
            }
        }
    }
}

// Each run sorts items it made itself, so the threads share nothing but what sortItems uses
// internally for its random order.
TEST(ContainerSorting, RandomOrderFromManyThreadsAtOnce) {
    std::vector<std::future<std::size_t>> runs;
    // launch::async forces a thread of its own for each run. With the default policy the library
    // may defer the work until get(), and the runs would then follow one another.
    for (int t = 0; t < 4; ++t)
        runs.push_back(std::async(std::launch::async, [] {
            std::size_t kept = 0;
            for (int round = 0; round < 200; ++round) {
                std::vector<std::shared_ptr<MetadataItem>> items = itemsTitled(20);
                sortItems(items, kRandomSortField, true, 10);
                kept += items.size();
            }
            return kept;
        }));
    // 200 rounds that keep 10 items each add up to 2000 per run. get() also rethrows an exception
    // raised inside a run, so that fails the test too.
    for (auto& run : runs) EXPECT_EQ(run.get(), 2000u);
}

TEST(ContainerSorting, SortParameterNeedsOneKnownField) {
    MediaContainer container;
    // The items go in as c, b, a. An ascending title sort would bring "a" to the front, so "c"
    // still being first after the two-field parameter shows that nothing was reordered.
    for (const auto& item : itemsTitled(3)) container.addChild(item);
    applySortParameter(container, "titleSort:desc");
    EXPECT_EQ(std::static_pointer_cast<MetadataItem>(container.children.front())->title_sort, "c");
    applySortParameter(container, "titleSort,addedAt");  // two orderings: the order stays
    EXPECT_EQ(std::static_pointer_cast<MetadataItem>(container.children.front())->title_sort, "c");
    // An unknown name throws even beside a known one. So two known fields are ignored quietly,
    // while a list with one wrong name is refused: the names are checked before the extra ordering
    // is dropped.
    for (const char* bad : {"nonsense", "titleSort,nonsense"})
        EXPECT_THROW(applySortParameter(container, bad), std::invalid_argument) << bad;
}

// The library-wide art list holds art entries, not library items: a client's sort names item
// fields those entries do not have, so their order stays (a random order still shuffles them).
TEST(ContainerSorting, ArtEntriesKeepTheirOrderUnderAFieldSort) {
    MediaContainer container;
    // The numbers run 2, 1, 3, neither rising nor falling, so a sort by key or title in either
    // direction would show.
    for (const char* key : {"/library/metadata/2/art/1", "/library/metadata/1/art/1", "/library/metadata/3/art/1"}) {
        auto art = std::make_shared<PhotoItem>(key);
        art->attributes["title"] = key;
        container.addChild(art);
    }
    // Copies the pointers, so the later comparison checks that the very same entries stand in the
    // same places, not merely equal ones.
    const std::vector<std::shared_ptr<Serializable>> before = container.children;
    for (const char* sort : {"titleSort", "addedAt:desc", "rating", "originallyAvailableAt"}) {
        applySortParameter(container, sort);
        EXPECT_TRUE(container.children == before) << sort;
    }
    // Checks the size alone, since a shuffle of three entries may well return the order it started
    // from.
    applySortParameter(container, "random");
    EXPECT_EQ(container.children.size(), 3u);
}

TEST(SectionList, SkipsRefusedSectionsAndMarksTheRest) {
    std::vector<std::shared_ptr<LibrarySection>> sections;
    // Ids are given as 3, 2, 1 to show that the list keeps the caller's order: with section 2
    // refused, the answer is 3 and then 1, not sorted by id.
    for (int id : {3, 2, 1}) sections.push_back(std::make_shared<LibrarySection>(sectionOf(id, 1)));
    // No access filter is set on this request, and then every section is listed.
    HttpRequest open = requestWith({});
    MediaContainer all;
    addSectionList(all, open, sections);
    EXPECT_EQ(all.children.size(), 3u);
    EXPECT_EQ(attributeOfEach(all, "allowSync"), std::vector<std::string>(3, "0"));
    EXPECT_EQ(attributeOfEach(all, "filters"), std::vector<std::string>(3, "1"));

    HttpRequest filtered = requestWith({});
    filtered.accessFilter = std::make_shared<OnlyOddSections>();
    MediaContainer some;
    addSectionList(some, filtered, sections);
    // Stops the test on a wrong size, because the lines below index the children directly.
    ASSERT_EQ(some.children.size(), 2u);
    EXPECT_EQ(std::static_pointer_cast<LibrarySection>(some.children[0])->id, 3);
    EXPECT_EQ(std::static_pointer_cast<LibrarySection>(some.children[1])->id, 1);

    // With no sections to list, the container still gets its title, so a client can show an empty
    // library under its name.
    MediaContainer none;
    addSectionList(none, filtered, {});
    EXPECT_TRUE(none.children.empty());
    EXPECT_EQ(none.attributes["title1"], "Vorn Library");
}

TEST(SectionBrowseEntries, FixedTablesPerSectionType) {
    // The counts, and the fixed positions used further down, follow the order of the entry tables.
    // Adding an entry to a table means updating both here.
    struct Case {
        int type;
        std::size_t count;
        const char* firstTitle;
        const char* lastKey;
        const char* lastPrompt;
    } const cases[] = {
        {1, 19, "All Films", "search?type=1", "Search Films"},
        {2, 15, "All Shows", "search?type=4", "Search for Episodes"},
        {8, 11, "All Artists", "search?type=10", "Search for Tracks"},
        {13, 9, "All Photos", "lens", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        MediaContainer container;
        // Both assertions must hold before front() and back() are used, as these are undefined on
        // an empty list.
        ASSERT_TRUE(addSectionDirectories(sectionOf(1, c.type), container));
        ASSERT_EQ(container.children.size(), c.count);
        // sectionOf names every one of these sections "Films", so titles such as "All Shows" or
        // "All Artists" can come only from the section type.
        EXPECT_EQ(std::static_pointer_cast<Directory>(container.children.front())->title(), c.firstTitle);
        auto last = std::static_pointer_cast<Directory>(container.children.back());
        EXPECT_EQ(last->key, c.lastKey);
        EXPECT_EQ(last->attributes["prompt"], c.lastPrompt);
        // An entry with a prompt is marked as a search, and one without has no such mark. Reading
        // through [] creates a missing attribute as "", so absent and empty pass alike here.
        EXPECT_EQ(last->attributes["search"], std::string(c.lastPrompt).empty() ? "" : "1");
        EXPECT_EQ(container.attributes["content"], "secondary");
    }
    MediaContainer genres;
    addSectionDirectories(sectionOf(1, 1), genres);
    EXPECT_EQ(genres.children[7]->attributes["secondary"], "1");        // "By Genre"
    // Uses count() because [] would add the attribute and could not show that it was absent.
    EXPECT_EQ(genres.children[17]->attributes.count("secondary"), 0u);  // "By Folder"
    EXPECT_EQ(std::static_pointer_cast<Directory>(genres.children[2])->title(), "Recently Released");
    MediaContainer shows;
    addSectionDirectories(sectionOf(1, 2), shows);
    EXPECT_EQ(std::static_pointer_cast<Directory>(shows.children[2])->title(), "Recently Aired");
    // For these types the function returns false and leaves the container as it was, without even
    // the "content" attribute that a successful call sets.
    for (int type : {4, 9, 10, 15}) {
        MediaContainer container;
        EXPECT_FALSE(addSectionDirectories(sectionOf(1, type), container)) << type;
        EXPECT_TRUE(container.children.empty());
        EXPECT_EQ(container.attributes.count("content"), 0u);
    }
}

class SectionChoices : public LibraryTest {
protected:
    // The filter test changes a preference on the shared Preferences instance. It is reset here,
    // before the base class tears down, so the value does not reach tests that run later.
    void TearDown() override {
        Preferences::resetForTests();
        LibraryTest::TearDown();
    }
};

TEST_F(SectionChoices, FiltersFollowTypeAccountAgentAndAdvanced) {
    const std::vector<std::string> movie = {"genre", "year",    "decade", "contentRating", "collection", "director",
                                            "actor", "country", "studio", "resolution",    "unwatched"};
    // Takes the list by value, so the movie list stays unchanged for the other cases. Additions go
    // to the end, and since the results are compared in order, that is also where the extra
    // filters must appear.
    auto with = [](std::vector<std::string> list, std::vector<std::string> more) {
        list.insert(list.end(), more.begin(), more.end());
        return list;
    };
    // A "type" parameter replaces the section's own type: a section of type 2 asked with type=4
    // gets just year, collection and unwatched. One that is not a number, such as "abc", counts as
    // not given. "includeAdvanced" has an effect only as "1", not as "true". The "label" filter
    // appears in the one case that joins account 1 with the online home preference, and "mood"
    // depends on the agent.
    struct Case {
        int sectionType;
        const char* agent;
        std::map<std::string, std::string> parameters;
        int account;
        bool onlineHome;
        std::vector<std::string> filters;
    } const cases[] = {
        {1, "", {}, 0, false, movie},
        {1, "", {{"includeAdvanced", "1"}}, 0, false, with(movie, {"duplicate"})},
        {1, "", {{"includeAdvanced", "true"}}, 0, false, movie},
        {1, "", {{"type", "abc"}}, 0, false, movie},
        {1, "", {}, 2, true, movie},
        {1, "", {{"includeAdvanced", "1"}}, 1, true, with(movie, {"label", "duplicate"})},
        {2, "", {{"type", "4"}}, 0, false, {"year", "collection", "unwatched"}},
        {2, "", {{"type", "3"}}, 0, false, {}},
        {9, "com.vornapp.agents.vornmusic", {}, 0, false, {"genre", "year", "decade", "studio", "mood"}},
        {9, "com.vornapp.agents.lastfm", {}, 0, false, {"genre", "year", "decade", "studio"}},
        {10, "com.vornapp.agents.VornMusic", {}, 0, false, {"userRating"}},
        {15, "", {}, 0, false, {}},
    };
    for (const Case& c : cases) {
        // Set for every case, also when off, so that no case inherits the value of the one before
        // it.
        Preferences::instance()->setFromString("VornOnlineHome", c.onlineHome ? "1" : "0");
        MediaContainer container;
        addSectionFilters(container, sectionOf(12, c.sectionType, "Films", c.agent), requestWith(c.parameters, {}, c.account));
        const std::vector<std::string> names = attributeOfEach(container, "filter");
        EXPECT_EQ(names, c.filters) << "type " << c.sectionType << " account " << c.account;
        // Runs over the names actually returned, so a list of the wrong length is reported above
        // without reading past the children here. Each key is built from the section id and the
        // filter name, such as "/library/sections/12/genre", and "duplicate" alone is marked as
        // advanced.
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(keysOf(container)[i], "/library/sections/12/" + names[i]);
            EXPECT_EQ(container.children[i]->attributes["advanced"], names[i] == "duplicate" ? "1" : "");
        }
    }
    MediaContainer shows;
    addSectionFilters(shows, sectionOf(5, 2), requestWith({}));
    // Without a type parameter, a section of type 2 gets its own list, in which the fourth filter
    // is titled "Network" and the sixth is a yes-or-no filter.
    EXPECT_EQ(std::static_pointer_cast<Directory>(shows.children[3])->title(), "Network");
    EXPECT_EQ(shows.children[5]->attributes["filterType"], "boolean");
}

TEST_F(SectionChoices, SortsFollowTypeAgentAndClient) {
    const std::string music = "com.vornapp.agents.vornmusic";
    // One sort key may name several fields, joined by commas. The platform name is compared with
    // its capitals: for type=4 and the same version, "iOS" gets the plain "titleSort", while "ios"
    // gets "show.titleSort,season.index,episode.index". A section type without sorts has no keys,
    // and its default key is then "".
    struct Case {
        int sectionType;
        std::string agent;
        std::map<std::string, std::string> parameters;
        std::map<std::string, std::string> headers;
        std::vector<std::string> keys;
        const char* defaultKey;
    } const cases[] = {
        {1,
         "",
         {},
         {},
         {"addedAt", "originallyAvailableAt", "lastViewedAt", "titleSort", "rating", "mediaHeight", "duration"},
         "titleSort"},
        {1,
         "",
         {{"type", "abc"}},
         {},
         {"addedAt", "originallyAvailableAt", "lastViewedAt", "titleSort", "rating", "mediaHeight", "duration"},
         "titleSort"},
        {2, "", {{"type", "3"}}, {}, {"show.titleSort,index"}, "show.titleSort,index"},
        {2,
         "",
         {{"type", "4"}},
         {{"X-Vorn-Client-Platform", "iOS"}, {"X-Vorn-Version", "3.5.1"}},
         {"addedAt", "originallyAvailableAt", "lastViewedAt", "titleSort", "rating"},
         "titleSort"},
        {2,
         "",
         {{"type", "4"}},
         {{"X-Vorn-Client-Platform", "ios"}, {"X-Vorn-Version", "3.5.1"}},
         {"addedAt", "originallyAvailableAt", "lastViewedAt", "show.titleSort,season.index,episode.index", "rating"},
         "show.titleSort,season.index,episode.index"},
        {8, music, {}, {}, {"addedAt", "lastViewedAt", "viewCount", "titleSort"}, "titleSort"},
        {8, "", {}, {}, {"addedAt", "lastViewedAt", "viewCount", "titleSort", "rating"}, "titleSort"},
        {8,
         music,
         {{"type", "9"}},
         {},
         {"addedAt", "lastViewedAt", "viewCount", "originallyAvailableAt", "artist.titleSort,album.year", "titleSort", "userRating"},
         "artist.titleSort,album.year"},
        {8,
         "x",
         {{"type", "10"}},
         {},
         {"addedAt", "lastViewedAt", "viewCount", "artist.titleSort,album.titleSort,track.index", "titleSort", "rating", "mediaBitrate"},
         "artist.titleSort,album.titleSort,track.index"},
        {15, "", {}, {}, {}, ""},
    };
    for (const Case& c : cases) {
        MediaContainer container;
        HttpRequest request = requestWith(c.parameters, c.headers);
        addSectionSorts(container, sectionOf(4, c.sectionType, "Films", c.agent), request);
        EXPECT_EQ(keysOf(container), c.keys) << "type " << c.sectionType;
        // Collects the keys that carry a "default" attribute, whatever its value, because the
        // value holds the direction.
        std::vector<std::string> defaults;
        for (const auto& child : container.children)
            if (child->attributes.count("default")) defaults.push_back(std::static_pointer_cast<Directory>(child)->key);
        // Builds a list of one key, or of none when no sorts are expected. A second default, or a
        // missing one, therefore fails as surely as a wrong one.
        EXPECT_EQ(defaults, std::vector<std::string>(c.keys.empty() ? 0 : 1, c.defaultKey)) << "type " << c.sectionType;
    }
    MediaContainer movie;
    HttpRequest plain = requestWith({});
    addSectionSorts(movie, sectionOf(4, 1), plain);
    // The positions follow the key list above: 5 is "mediaHeight" and 3 is "titleSort". The
    // default sort carries its direction, "asc", as the value of "default".
    EXPECT_EQ(movie.children[5]->attributes["defaultDirection"], "asc");
    EXPECT_EQ(movie.children[5]->attributes["descKey"], "mediaHeight:desc");
    EXPECT_EQ(movie.children[3]->attributes["default"], "asc");
    MediaContainer tracks;
    HttpRequest trackRequest = requestWith({{"type", "10"}});
    addSectionSorts(tracks, sectionOf(4, 8, "Music", "x"), trackRequest);
    std::vector<std::string> directions;
    for (const auto& child : tracks.children) directions.push_back(child->attributes["defaultDirection"]);
    // Lines up with the seven keys expected for type 10: the two title orders, fourth and fifth,
    // start ascending, and the dates, counts and ratings start descending.
    EXPECT_EQ(directions, (std::vector<std::string>{"desc", "desc", "desc", "asc", "asc", "desc", "desc"}));
    MediaContainer seasons;
    HttpRequest seasonRequest = requestWith({{"type", "3"}});
    addSectionSorts(seasons, sectionOf(4, 2), seasonRequest);
    // In a key of several fields, ":desc" goes after the first field and not at the end, so the
    // seasons of a show stay in rising order while the shows are reversed.
    EXPECT_EQ(seasons.children[0]->attributes["descKey"], "show.titleSort:desc,index");
}

// A folder listing names its folder by number, and a number is easily changed: the folder of
// another section lists nothing, also when that section is hidden from the client.
using SectionFolders = LibraryTest;

TEST_F(SectionFolders, OnlyTheSectionsOwnFoldersAreListed) {
    // Two sections of one folder and one film each, where folder ids equal section ids, so
    // parent=2 names the folder of section 2. A film reaches its folder through its media item and
    // the directory_id of its media part.
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,'a','u1'),(2,'Hidden',1,'a','u2');"
        "insert into directories (id, library_section_id, path, created_at) values (1,1,'/films','2015-01-01 00:00:00'),"
        "(2,2,'/hidden','2015-01-01 00:00:00');"
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort) values "
        "(11,1,1,'g11','Shown','Shown'),(12,2,1,'g12','Hidden','Hidden');"
        "insert into media_items (id, library_section_id, metadata_item_id) values (21,1,11),(22,2,12);"
        "insert into media_parts (media_item_id, directory_id, file) values (21,1,'/films/a.mkv'),(22,2,'/hidden/b.mkv')");
    LibraryRequestHandler handler;
    // Asking section 1 for folder 2 answers 200 with neither film, with or without the access
    // filter, so the ownership of the folder decides and not just the client's rights. Section 2
    // lists its own folder to an unfiltered client and answers 403 to a filtered one.
    struct Case {
        const char* uri;
        bool filtered;
        int status;
        bool shown, hidden;
    } const cases[] = {
        {"/library/sections/1/folder?parent=1", true, 200, true, false},   {"/library/sections/1/folder?parent=2", true, 200, false, false},
        {"/library/sections/1/folder?parent=2", false, 200, false, false}, {"/library/sections/2/folder?parent=2", false, 200, false, true},
        {"/library/sections/2/folder?parent=2", true, 403, false, false},
    };
    for (const Case& c : cases) {
        HttpRequest request = libraryRequest("GET", c.uri);
        if (c.filtered) request.accessFilter = std::make_shared<OnlyOddSections>();
        HttpReplyPtr reply = handler.handle(request);
        ASSERT_EQ(reply->status, c.status) << c.uri;
        // Looks for the whole title attribute, quotes included, so that a word elsewhere in the
        // answer, such as in a path, does not count as a listed film.
        EXPECT_EQ(reply->body.find("title=\"Shown\"") != std::string::npos, c.shown) << c.uri << "\n" << reply->body;
        EXPECT_EQ(reply->body.find("title=\"Hidden\"") != std::string::npos, c.hidden) << c.uri << "\n" << reply->body;
    }
}

// Subfolders come first, in plain byte order of their names (capitals before small letters), then
// the folder's items.
TEST_F(SectionFolders, SubfoldersComeFirstInByteOrder) {
    // The subfolders are stored as b, C, a, B, so neither their ids nor an order that ignores case
    // would give the expected B, C, a, b.
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,'a','u1');"
        "insert into directories (id, library_section_id, parent_directory_id, path, created_at) values "
        "(1,1,NULL,'/films','2015-01-01 00:00:00'),(2,1,1,'/films/b','2015-01-01 00:00:00'),(3,1,1,'/films/C','2015-01-01 00:00:00'),"
        "(4,1,1,'/films/a','2015-01-01 00:00:00'),(5,1,1,'/films/B','2015-01-01 00:00:00');"
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort) values (11,1,1,'g11','A Film','A "
        "Film');"
        "insert into media_items (id, library_section_id, metadata_item_id) values (21,1,11);"
        "insert into media_parts (media_item_id, directory_id, file) values (21,1,'/films/x.mkv')");
    LibraryRequestHandler handler;
    // No parent is given. The section has one top folder, and the answer holds what is inside
    // "/films", not "/films" itself.
    HttpRequest request = libraryRequest("GET", "/library/sections/1/folder");
    HttpReplyPtr reply = handler.handle(request);
    ASSERT_EQ(reply->status, 200);
    std::vector<std::string> titles;
    // The search text is 8 characters long, hence the 8 added to reach the value. Its leading
    // space keeps out attributes whose names merely end in "title".
    for (std::size_t at = reply->body.find(" title=\""); at != std::string::npos; at = reply->body.find(" title=\"", at + 1))
        titles.push_back(reply->body.substr(at + 8, reply->body.find('"', at + 8) - at - 8));
    EXPECT_EQ(titles, (std::vector<std::string>{"B", "C", "a", "b", "A Film"})) << reply->body;
}

// A client jumps to a letter of a section's index by adding up the sizes of the letters before it,
// so the listing must hold each letter's items together and in the index's order: a sort title
// written in small letters ("abba", "deadmau5") belongs with its capital, not after "Z".
using SectionLetterIndex = LibraryTest;

TEST_F(SectionLetterIndex, EachLetterStartsWhereTheSizesBeforeItEnd) {
    exec("insert into library_sections (id, name, section_type, agent, uuid) values (3,'Music',8,'a','u3')");
    // Each artist has an album of its name with one track: albums are listed by their tracks.
    const char* const titles[] = {"The Beatles", "abba", "ABBA", "Zoe", "Émile", "élan", "10cc", "beck", "deadmau5", "Dido", "Łódź"};
    // Ids are built as text: artist 100 has album 1000 and track 10000. With 11 titles the artists
    // end at 110, so the three kinds have 3, 4 and 5 digits and cannot collide.
    int id = 100;
    for (const char* title : titles) {
        const std::string artist = std::to_string(id++), album = artist + "0", track = artist + "00";
        // Starts by closing the quote opened for the guid in the statement below. Titles go into
        // the SQL as they stand, so the list above must not contain an apostrophe.
        const std::string named = "','" + std::string(title) + "','" + MetadataItem::makeSortTitle(title) + "','2015-01-01 10:00:00')";
        const std::string columns =
            "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, title_sort, added_at) values (";
        // The artist is inserted before its album, and the album before its track, so each
        // parent_id refers to a row that already exists.
        exec(columns + artist + ",3,NULL,8,'g" + artist + named + ";" + columns + album + ",3," + artist + ",9,'g" + album + named + ";" +
             columns + track + ",3," + album + ",10,'g" + track + named);
    }
    // Works out the letter an item belongs under: "abba" gives "A", a sort title starting with a
    // digit gives "#", and so does an empty one. From byte 0x80 on it takes two bytes, the UTF-8
    // length of letters such as É and Ł; a letter of three bytes would be cut. The byte is
    // unsigned because the comparison with 0x80 and isalpha both go wrong on negative values.
    const auto firstLetter = [](const std::string& sortTitle) {
        const unsigned char first = sortTitle.empty() ? 0 : static_cast<unsigned char>(sortTitle[0]);
        if (first >= 0x80) return sortTitle.substr(0, 2);
        if (!std::isalpha(first)) return std::string("#");
        return std::string(1, static_cast<char>(std::toupper(first)));
    };
    LibraryRequestHandler handler;
    const auto answer = [&](const std::string& uri) {
        HttpRequest request = libraryRequest("GET", uri);
        request.accountId = 1;
        HttpReplyPtr reply = handler.handle(request);
        // A missing reply becomes an empty text, which then fails the size check below with a
        // message instead of crashing the run.
        return reply ? reply->body : std::string();
    };
    // Returns the values of one attribute in the order they occur. The space before the name and
    // the =" after it make the match exact, so "title" does not pick up "title1".
    const auto values = [](const std::string& body, const std::string& name) {
        std::vector<std::string> out;
        const std::string needle = " " + name + "=\"";
        for (std::size_t at = body.find(needle); at != std::string::npos; at = body.find(needle, at + 1))
            out.push_back(body.substr(at + needle.size(), body.find('"', at + needle.size()) - at - needle.size()));
        return out;
    };
    // The index is compared with the default listing and with an explicit title sort, since a
    // client may page through either; both must place the items alike, for artists and for albums.
    struct Case {
        const char* index;
        const char* listing;
    } const cases[] = {
        {"/library/sections/3/firstCharacter", "/library/sections/3/all"},
        {"/library/sections/3/firstCharacter", "/library/sections/3/all?sort=titleSort"},
        {"/library/sections/3/firstCharacter?type=9", "/library/sections/3/all?type=9"},
        {"/library/sections/3/firstCharacter?type=9", "/library/sections/3/all?type=9&sort=titleSort"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listing);
        const std::string index = answer(c.index);
        const std::vector<std::string> letters = values(index, "title");
        const std::vector<std::string> sizes = values(index, "size");
        // The container's own size comes first.
        ASSERT_EQ(sizes.size(), letters.size() + 1) << index;
        std::vector<std::string> sortTitles;
        const std::string listing = answer(c.listing);
        const std::vector<std::string> listedTitles = values(listing, "title");
        // The listing is read by title, so the sort titles are made again with the function that
        // produced the stored ones.
        for (const std::string& title : listedTitles) sortTitles.push_back(MetadataItem::makeSortTitle(title));
        ASSERT_EQ(sortTitles.size(), std::size(titles)) << listing;
        std::size_t offset = 0;
        // Walks the listing as a client would. With sizes 1 and 2, the first letter owns position
        // 0, the second positions 1 and 2, and the third starts at 3. The extra bound on the
        // position stops reading when the sizes add up to more than the listing holds, and the
        // check after the loop reports that mismatch.
        for (std::size_t i = 0; i < letters.size(); ++i) {
            // The container's own size is first in the list, so the size of letter i is at i + 1.
            const std::size_t size = std::stoul(sizes[i + 1]);
            for (std::size_t at = offset; at < offset + size && at < sortTitles.size(); ++at)
                EXPECT_EQ(firstLetter(sortTitles[at]), letters[i]) << "position " << at << ": " << listedTitles[at];
            offset += size;
        }
        EXPECT_EQ(offset, sortTitles.size());
    }
}

// The lists that follow what happened to a section's items: what they hold for the account and
// how they tell the client to show it.
class SectionActivity : public LibraryTest {
protected:
    std::string answer(const std::string& uri) {
        LibraryRequestHandler handler;
        HttpRequest request = libraryRequest("GET", uri);
        // Matches the account_id of the settings rows that a test inserts, so views recorded there
        // count for this request.
        request.accountId = 1;
        HttpReplyPtr reply = handler.handle(request);
        // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
        // function that returns a string.
        EXPECT_EQ(reply->status, 200) << uri;
        return reply->body;
    }
};

TEST_F(SectionActivity, ListsSayHowTheirItemsAreShown) {
    // The view count is tied to the film by guid and account. "Never Seen" has no settings row at
    // all, so the unwatched list must treat a missing row as not watched.
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,'a','u1'),(2,'Music',8,'a','u2'),"
        "(3,'Photos',13,'a','u3');"
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort) values "
        "(11,1,1,'g11','Seen Once','Seen Once'),(12,1,1,'g12','Never Seen','Never Seen');"
        "insert into metadata_item_settings (account_id, guid, view_count) values (1,'g11',1)");
    const std::string unwatched = answer("/library/sections/1/unwatched");
    EXPECT_EQ(unwatched.find("Seen Once"), std::string::npos) << unwatched;
    EXPECT_NE(unwatched.find("Never Seen"), std::string::npos) << unwatched;
    // Sections 2 and 3 hold no items, so these attributes must be written on an empty listing too.
    struct Case {
        const char* uri;
        const char* attribute;
    } const cases[] = {
        {"/library/sections/2/newest", "mixedParents=\"1\""},
        {"/library/sections/2/recentlyAdded", "viewGroup=\"album\""},
        {"/library/sections/3/recentlyAdded", "mixedParents=\"1\""},
    };
    for (const Case& c : cases) {
        const std::string body = answer(c.uri);
        EXPECT_NE(body.find(c.attribute), std::string::npos) << c.uri << "\n" << body;
    }
}

// Without a window of its own the client gets the 25 most recently viewed shows and the total.
TEST_F(SectionActivity, RecentlyViewedShowsAnswerTwentyFiveOfAll) {
    std::string rows = "insert into library_sections (id, name, section_type, agent, uuid) values (4,'Shows',2,'a','u4');";
    // 26 shows are one more than the answer holds. None has a settings row, so shows that were
    // never viewed also count towards the total.
    for (int n = 0; n < 26; ++n) {
        const std::string id = std::to_string(100 + n);
        rows += "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort) values (" + id + ",4,2,'g" +
                id + "','Show " + id + "','Show " + id + "');";
    }
    exec(rows);
    const std::string body = answer("/library/sections/4/recentlyViewedShows");
    // Matches the start of the element as text, so "size" must come first and "totalSize" directly
    // after it.
    EXPECT_NE(body.find("<MediaContainer size=\"25\" totalSize=\"26\""), std::string::npos) << body.substr(0, 400);
}

// The actors list stands for each film by its leading actors (the first three billed), each with
// its picture, spaces in its address written as "%20", or the stock actor icon.
TEST_F(SectionActivity, ActorsAreTheLeadingOnesWithTheirPictures) {
    // The billing index has a gap: 0, 2 and 3. "Second" at index 2 is listed and "Extra" at 3 is
    // not, although it is only the third actor, so the cut goes by the index and not by counting
    // actors.
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,'a','u1');"
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort) values (11,1,1,'g11','Heat','Heat');"
        "insert into media_items (id, library_section_id, metadata_item_id) values (21,1,11);"
        "insert into media_parts (media_item_id, file) values (21,'/films/heat.mkv');"
        "insert into tags (id, tag, tag_type, user_thumb_url, updated_at) values (1,'Lead',6,'http://127.0.0.1/a b.jpg','2015-01-01 "
        "00:00:00'),(2,'Second',6,'','2015-01-01 00:00:00'),(3,'Extra',6,'','2015-01-01 00:00:00');"
        "insert into taggings (metadata_item_id, tag_id, `index`) values (11,1,0),(11,2,2),(11,3,3)");
    const std::string body = answer("/library/sections/1/actor");
    EXPECT_NE(body.find("title=\"Lead\""), std::string::npos) << body;
    EXPECT_NE(body.find("title=\"Second\""), std::string::npos) << body;
    EXPECT_EQ(body.find("title=\"Extra\""), std::string::npos) << body;
    EXPECT_NE(body.find("thumb=\"http://127.0.0.1/a%20b.jpg\""), std::string::npos) << body;
    // "Second" has an empty picture address and so gets the icon. Its address is checked only up
    // to the value of "t".
    EXPECT_NE(body.find("thumb=\"/:/resources/actor-icon.png?t="), std::string::npos) << body;
}

// A music section's genres are its artists': an album's own genre is not offered there.
TEST_F(SectionActivity, GenresAreThoseOfTheSectionsOwnLevel) {
    // Both genres have the same tag type and lie in the same section. They differ only in what
    // they are attached to, "Rock" to the artist and "Jazz" to its album, so the level of the
    // tagged item alone decides.
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid) values (2,'Music',8,'a','u2');"
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, title_sort) values "
        "(20,2,NULL,8,'g20','Artist','Artist'),(21,2,20,9,'g21','Album','Album');"
        "insert into tags (id, tag, tag_type) values (1,'Rock',1),(2,'Jazz',1);"
        "insert into taggings (metadata_item_id, tag_id, `index`) values (20,1,0),(21,2,0)");
    const std::string body = answer("/library/sections/2/genre");
    EXPECT_NE(body.find("title=\"Rock\""), std::string::npos) << body;
    EXPECT_EQ(body.find("title=\"Jazz\""), std::string::npos) << body;
}
