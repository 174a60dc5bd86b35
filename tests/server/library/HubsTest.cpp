// Hub elements and the hub machinery that does not need the HTTP layer: cutting to the count,
// the shown-items key, duplicates, the continue-watching choice, and hub queries that fail or
// find nothing without disturbing the request.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <limits>
#include <optional>

#include "platform/base/Clock.h"
#include "server/Library/Endpoints/Hub.h"
#include "server/Library/Endpoints/HubsRequestHandler.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelSettings.h"
#include "server/base/Dates.h"
#include "server/runtime/Preferences.h"
#include "server/serialization/SerializationFormatter.h"
#include "tests/server/library/LibraryRequestSupport.h"
#include "tests/server/library/LibraryTestSupport.h"
#include "tests/support/LibraryAnswers.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

std::shared_ptr<MetadataItem> itemWithId(int id) {
    auto item = std::make_shared<MetadataItem>();
    item->id = id;
    return item;
}

MediaContainer containerOf(int count) {
    MediaContainer container;
    for (int i = 1; i <= count; ++i) container.addChild(itemWithId(i));
    return container;
}

std::vector<int> idsOf(const Hub& hub) {
    std::vector<int> ids;
    for (const auto& item : hub.items()) ids.push_back(item->id);
    return ids;
}

}  // namespace

TEST(HubElement, ShowsAtMostCountAndCutsTheSourceOnlyWhenThereIsMore) {
    struct Case {
        uint64_t count;
        int source;
        std::size_t shown;
        bool more;
    };
    const Case cases[] = {
        {6, 7, 6, true},
        {6, 6, 6, false},
        {0, 3, 0, true},
        {static_cast<uint64_t>(static_cast<int64_t>(-1)), 4, 4, false},
    };
    for (const Case& c : cases) {
        MediaContainer source = containerOf(c.source);
        Hub hub("home.ondeck", "episode", "/hubs/home/onDeck", "On Deck", source, c.count);
        EXPECT_EQ(hub.items().size(), c.shown) << c.count << "/" << c.source;
        EXPECT_EQ(hub.more(), c.more) << c.count << "/" << c.source;
        EXPECT_EQ(source.children.size(), c.shown) << "the source keeps exactly what the hub shows";
    }
    MediaContainer none = containerOf(3);
    EXPECT_EQ(Hub("a", "movie", "", "A", none, 0).attributes.at("hubKey"), "/library/metadata/");
}

TEST(HubElement, HubKeyListsTheShownItemsInOrderAndTheCallersListStays) {
    const HubsRequestHandler::Items items{itemWithId(7), itemWithId(12), itemWithId(5)};
    Hub all("home.continue", "mixed", "", "Continue Watching", items, 6);
    EXPECT_EQ(all.attributes.at("hubKey"), "/library/metadata/7,12,5");
    EXPECT_FALSE(all.more());
    Hub exact("home.continue", "mixed", "", "Continue Watching", items, 3);
    EXPECT_FALSE(exact.more()) << "a list of just the count has no more";
    Hub cut("home.continue", "mixed", "", "Continue Watching", items, 2);
    EXPECT_EQ(cut.attributes.at("hubKey"), "/library/metadata/7,12");
    EXPECT_TRUE(cut.more());
    EXPECT_EQ(items.size(), 3u);
}

TEST(HubElement, WritesItsMembersUnlessAnAttributeOverridesThem) {
    const HubsRequestHandler::Items none;
    auto keyless = std::make_shared<Hub>("home.continue", "mixed", "", "Continue Watching", none, 6);
    const std::string xml = serializeToString(keyless, kFormatXml);
    EXPECT_EQ(xml.find(" key="), std::string::npos) << xml;
    EXPECT_NE(xml.find("hubKey=\"/library/metadata/\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("type=\"mixed\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("size=\"0\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("more=\"0\""), std::string::npos) << xml;

    auto titled = std::make_shared<Hub>("movie.genre", "movie", "/library/sections/1/all?genre=3", "Top Movies in Drama",
                                        HubsRequestHandler::Items{itemWithId(1)}, 0);
    titled->setAttribute("title", "Chosen");
    const std::string json = serializeToString(titled, kFormatJson);
    EXPECT_NE(json.find("\"title\":\"Chosen\""), std::string::npos) << json;
    EXPECT_EQ(json.find("Top Movies in Drama"), std::string::npos) << json;
    EXPECT_NE(json.find("\"more\":true"), std::string::npos) << json;
    EXPECT_NE(json.find("\"key\":\"/library/sections/1/all?genre=3\""), std::string::npos) << json;
}

TEST(HubAssembly, DuplicateItemSetsKeepOnlyTheFirstHubAndOtherChildrenGo) {
    auto hub = [](const char* id, std::vector<int> ids) {
        HubsRequestHandler::Items items;
        for (int i : ids) items.push_back(itemWithId(i));
        return std::make_shared<Hub>(id, "movie", "", id, items, 10);
    };
    MediaContainer answer;
    answer.addChild(hub("a", {3, 9}));
    answer.addChild(itemWithId(4));
    answer.addChild(hub("b", {9, 3}));
    answer.addChild(hub("c", {}));
    answer.addChild(hub("d", {9}));
    answer.addChild(hub("e", {}));
    HubsRequestHandler::removeDuplicateHubs(answer);
    std::vector<std::string> kept;
    for (const auto& child : answer.children) kept.push_back(std::dynamic_pointer_cast<Hub>(child)->hubIdentifier());
    EXPECT_EQ(kept, (std::vector<std::string>{"a", "c", "d"}));
}

TEST(HubAssembly, ContinueWatchingKeepsTheThreeNewestStartedItemsOfTheLastWeek) {
    const std::time_t now = 1700000000;
    auto started = [&](int id, std::time_t updatedAgo, int offset) {
        auto item = itemWithId(id);
        item->setting = std::make_shared<MetadataItemSetting>();
        item->setting->view_offset = offset;
        const std::time_t at = now - updatedAgo;
        localtime_r(&at, &item->setting->updated_at);
        return item;
    };
    const std::time_t day = 86400;
    struct Case {
        const char* what;
        HubsRequestHandler::Items items;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"newest first, cut to three",
         {started(1, 2 * day, 10), started(2, 10 * day, 10), started(3, day, 10), started(4, 3 * day, 10)},
         {3, 1, 4}},
        {"the cut happens before the age check",
         {started(1, 8 * day, 10), started(2, 9 * day, 10), started(3, day, 10), started(4, 2 * day, 10)},
         {3, 4}},
        {"one week is too old, a second less is not", {started(1, 604800, 10), started(2, 604799, 10)}, {2}},
        {"no offset or no settings is not started", {started(1, day, 0), itemWithId(2), started(3, day, 1)}, {3}},
    };
    for (const Case& c : cases) {
        HubsRequestHandler::Items out;
        HubsRequestHandler::selectContinueWatching(out, c.items, now);
        std::vector<int> ids;
        for (const auto& item : out) ids.push_back(item->id);
        EXPECT_EQ(ids, c.expected) << c.what;
    }
}

namespace {

class HubQueries : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        exec("insert into library_sections (id, name, section_type, agent, uuid) values (1, 'Films', 1, 'com.vornapp.agents.imdb', 'u1')");
        for (int i = 1; i <= 3; ++i)
            exec("insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort, added_at) values (" +
                 std::to_string(i) + ", 1, 1, 'g" + std::to_string(i) + "', 'Film " + std::to_string(i) + "', 'Film " + std::to_string(i) +
                 "', '2015-01-0" + std::to_string(i) + " 10:00:00')");
        // Listings show items that have media.
        exec(
            "insert into media_items (library_section_id, metadata_item_id, width, height) select 1, id, 1920, 1080 from "
            "metadata_items;"
            "insert into media_parts (media_item_id, file) select id, 'f' from media_items");
    }

    std::shared_ptr<LibrarySection> section() {
        Database db;
        return LibrarySection::find(db, 1);
    }
};

}  // namespace

TEST_F(HubQueries, CountPlusOneDecidesMoreAndAFailingOrEmptyQueryAddsNoHub) {
    auto films = section();
    ASSERT_TRUE(films);
    HttpRequest request;
    request.accountId = 1;
    request.parameters = {{"count", "2"}, {"title", "not a filter here"}};
    const auto before = request.parameters;
    MediaContainer answer;
    Database db;
    struct Case {
        const char* id;
        const char* query;
        uint64_t count;
    };
    const Case cases[] = {
        {"cut", "sort=titleSort", 2},                 // three matches for two places
        {"exact", "sort=titleSort:desc", 3},          // exactly three
        {"broken", "sort=noSuchField", 3},            // the engine refuses the sort
        {"empty", "title=Nothing%20Like%20This", 3},  // nothing matches
        {"after", "sort=addedAt:desc", 1},            // later hubs are still built
    };
    for (const Case& c : cases)
        HubsRequestHandler::addQueryHub(db, answer, request, *films, "", c.id, "movie", c.id, c.query, "/k", c.count, HubQueryFlags{});
    EXPECT_EQ(request.parameters, before);
    ASSERT_EQ(answer.children.size(), 3u);
    auto hub = [&](std::size_t i) { return std::dynamic_pointer_cast<Hub>(answer.children[i]); };
    EXPECT_EQ(hub(0)->hubIdentifier(), "cut");
    EXPECT_EQ(idsOf(*hub(0)), (std::vector<int>{1, 2}));
    EXPECT_TRUE(hub(0)->more());
    EXPECT_EQ(idsOf(*hub(1)), (std::vector<int>{3, 2, 1}));
    EXPECT_FALSE(hub(1)->more());
    EXPECT_EQ(hub(2)->hubIdentifier(), "after");
    EXPECT_EQ(idsOf(*hub(2)), (std::vector<int>{3}));
    EXPECT_EQ(countLogs(LOG_LEVEL_ERROR, "Exception fetching query for hub: sort=noSuchField"), 1u);
}

// A count of -1 asks for every match: the one extra item fetched to decide "more" must not wrap
// the fetch limit round to nothing.
TEST_F(HubQueries, CountOfMinusOneListsEveryMatch) {
    auto films = section();
    ASSERT_TRUE(films);
    HttpRequest request;
    request.accountId = 1;
    MediaContainer answer;
    Database db;
    const uint64_t every = static_cast<uint64_t>(static_cast<int64_t>(-1));
    HubsRequestHandler::addQueryHub(db, answer, request, *films, "", "all", "movie", "All", "sort=titleSort", "/k", every, HubQueryFlags{});
    ASSERT_EQ(answer.children.size(), 1u);
    auto hub = std::dynamic_pointer_cast<Hub>(answer.children[0]);
    EXPECT_EQ(idsOf(*hub), (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(hub->more());
    EXPECT_EQ(countLogs(LOG_LEVEL_ERROR, "Exception fetching query for hub"), 0u);
}

// The shows of one network list each other, the show itself among them. A show with no network
// stored has none to show more of: it gets no network row, rather than one titled "More from "
// that gathers the other shows nobody named a network for.
TEST_F(HubQueries, ShowsOfANetworkListEachOtherAndAShowWithoutOneHasNoNetworkRow) {
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid) values (2, 'Shows', 2, 'a', 'u2');"
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title, studio) values "
        "(30, 2, 2, 's30', 'No network', NULL), (31, 2, 2, 's31', 'Blank network', ''), (32, 2, 2, 's32', 'First', 'A&B'),"
        "(33, 2, 2, 's33', 'Second', 'A&B');"
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title) select id + 10, 2, id, 3, "
        "'season' || id, 'Season 1' from metadata_items where id between 30 and 33;"
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title) select id + 10, 2, id, 4, "
        "'episode' || id, 'Episode 1' from metadata_items where id between 40 and 43;"
        "insert into media_items (library_section_id, metadata_item_id) select 2, id from metadata_items where id between 50 and 53;"
        "insert into media_parts (media_item_id, file) select id, 'e' from media_items where metadata_item_id between 50 and 53");
    struct Case {
        int show;
        std::vector<std::string> titles;
        std::vector<int> listed;
    };
    const Case cases[] = {
        {30, {}, {}},
        {31, {}, {}},
        {32, {"More from A&B"}, {32, 33}},
        {33, {"More from A&B"}, {32, 33}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.show);
        Database db;
        auto show = MetadataItem::findFull(db, c.show, 1);
        ASSERT_TRUE(show);
        HttpRequest request;
        request.accountId = 1;
        MediaContainer answer;
        HubsRequestHandler::addRelatedShowHubs(db, *show, request, answer);
        std::vector<std::string> titles;
        for (const auto& child : answer.children) titles.push_back(std::dynamic_pointer_cast<Hub>(child)->title());
        EXPECT_EQ(titles, c.titles);
        if (!answer.children.empty()) {
            EXPECT_EQ(idsOf(*std::dynamic_pointer_cast<Hub>(answer.children[0])), c.listed);
        }
    }
}

// An artist's similar tags are matched to the section's artists by title, ignoring case, so a tag
// that names the artist itself finds it. The row lists the others, in the order of the tags, and
// the artist takes none of the places the count leaves them.
TEST_F(HubQueries, SimilarArtistsLeaveTheArtistItselfOut) {
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid) values (3, 'Music', 8, 'a', 'u3');"
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort) values "
        "(20, 3, 8, 'a20', 'ABBA', 'ABBA'), (21, 3, 8, 'a21', 'Queen', 'Queen'), (22, 3, 8, 'a22', 'Blondie', 'Blondie');"
        "insert into tags (id, tag, tag_type) values (400, 'abba', 305), (401, 'Queen', 305), (402, 'Blondie', 305);"
        "insert into taggings (metadata_item_id, tag_id, `index`) values (20, 400, 0), (20, 401, 1), (20, 402, 2), (21, 400, 0)");
    struct Case {
        int artist;
        const char* count;
        std::vector<int> listed;
        bool more;
    };
    const Case cases[] = {
        {20, "2", {21, 22}, false},
        {20, "1", {21}, true},
        {21, "6", {20}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.artist) + " count " + c.count);
        Database db;
        auto artist = MetadataItem::findFull(db, c.artist, 1);
        ASSERT_TRUE(artist);
        HttpRequest request;
        request.accountId = 1;
        request.parameters = {{"count", c.count}};
        MediaContainer answer;
        HubsRequestHandler::addRelatedArtistHubs(db, *artist, request, answer);
        ASSERT_EQ(answer.children.size(), 1u);
        auto hub = std::dynamic_pointer_cast<Hub>(answer.children[0]);
        EXPECT_EQ(hub->hubIdentifier(), "artist.similar");
        EXPECT_EQ(idsOf(*hub), c.listed);
        EXPECT_EQ(hub->more(), c.more);
    }
}

// The paging headers of a home request page the list of hubs; a hub's own items are not paged
// by them, or a client asking for the later hubs would see each recent row without its newest.
TEST_F(HubQueries, PagingTheHomeHubsLeavesTheItemsOfEachHubWhole) {
    exec("update metadata_items set added_at=datetime('now', 'localtime', '-' || id || ' days')");
    struct Case {
        const char* start;
        const char* size;
    };
    // continue, on deck, playlists, then the recent films: the fourth hub.
    for (const Case& c : {Case{"", ""}, Case{"1", "10"}, Case{"3", "1"}}) {
        HttpRequest::HeaderList headers;
        if (*c.start) headers = {{"X-Vorn-Container-Start", c.start}, {"X-Vorn-Container-Size", c.size}};
        HttpRequest request = libraryRequest("GET", "/hubs", headers);
        request.accountId = 1;
        HttpReplyPtr reply = HubsRequestHandler::GetSingleton()->handle(request);
        ASSERT_EQ(reply->status, 200);
        EXPECT_NE(reply->body.find("hubKey=\"/library/metadata/1,2,3\""), std::string::npos) << c.start << "\n" << reply->body;
        // The window is of hubs: the one asked for alone, after the three before it.
        if (std::string(c.size) == "1") {
            EXPECT_NE(reply->body.find("<MediaContainer size=\"1\" totalSize="), std::string::npos) << reply->body;
            EXPECT_NE(reply->body.find("offset=\"3\""), std::string::npos) << reply->body;
        }
    }
    // The same list asked for on its own is the answer, and the window pages it.
    HttpRequest list =
        libraryRequest("GET", "/hubs/home/recentlyAdded?type=1", {{"X-Vorn-Container-Start", "1"}, {"X-Vorn-Container-Size", "1"}});
    list.accountId = 1;
    const std::string body = HubsRequestHandler::GetSingleton()->handle(list)->body;
    EXPECT_NE(body.find("totalSize=\"3\""), std::string::npos) << body;
    EXPECT_NE(body.find("ratingKey=\"2\""), std::string::npos) << body;
    EXPECT_EQ(body.find("ratingKey=\"1\""), std::string::npos) << body;
}

// A scan adds many items within one second. The home row of recent films shows the first items
// of the list its key leads to, in that list's order, so that "more" goes on from what was shown.
TEST_F(HubQueries, ARecentRowAddedInOneSecondShowsTheStartOfItsListInItsOrder) {
    exec("update metadata_items set added_at=datetime('now', 'localtime', '-1 days')");
    HttpRequest list = libraryRequest("GET", "/hubs/home/recentlyAdded?type=1");
    list.accountId = 1;
    const XmlAnswer all(HubsRequestHandler::GetSingleton()->handle(list)->body);
    const std::vector<std::string> listed = all.values("/MediaContainer/Video/@ratingKey");
    ASSERT_EQ(listed, (std::vector<std::string>{"1", "2", "3"}));
    for (std::size_t count : {1u, 2u, 3u, 6u}) {
        SCOPED_TRACE(count);
        HttpRequest request = libraryRequest("GET", "/hubs?count=" + std::to_string(count));
        request.accountId = 1;
        const XmlAnswer home(HubsRequestHandler::GetSingleton()->handle(request)->body);
        const std::string hub = "/MediaContainer/Hub[@hubIdentifier='home.movies.recent']";
        const std::size_t shown = std::min(count, listed.size());
        EXPECT_EQ(home.values(hub + "/Video/@ratingKey"), std::vector<std::string>(listed.begin(), listed.begin() + shown));
        EXPECT_EQ(home.value(hub + "/@more"), count < listed.size() ? "1" : "0");
    }
}

// A recently-added window of a negative number of weeks, stored by hand in the preferences, is
// no window: the home hubs are still listed, with the default window, and the value is named in
// the log. Zero and large windows are windows and are kept.
TEST_F(HubQueries, ANegativeRecentlyAddedWindowFallsBackToTheDefault) {
    exec("update metadata_items set added_at=datetime('now', 'localtime', '-' || id || ' days')");
    struct Case {
        int32_t weeks;
        bool listed;
        bool named;
    };
    for (const Case& c : {Case{-5, true, true}, Case{-1, true, true}, Case{std::numeric_limits<int32_t>::min(), true, true},
                          Case{0, false, false}, Case{4, true, false}, Case{std::numeric_limits<int32_t>::max(), true, false}}) {
        SCOPED_TRACE(c.weeks);
        Preferences::instance()->platformSetInt("RecentlyAddedWindow", c.weeks);
        HttpRequest request = libraryRequest("GET", "/hubs");
        request.accountId = 1;
        HttpReplyPtr reply = HubsRequestHandler::GetSingleton()->handle(request);
        ASSERT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body.find("hubKey=\"/library/metadata/1,2,3\"") != std::string::npos, c.listed) << reply->body;
        EXPECT_EQ(countLogs(LOG_LEVEL_WARN, "RecentlyAddedWindow is " + std::to_string(c.weeks) + " weeks"), c.named ? 1u : 0u);
    }
    Preferences::instance()->platformSetInt("RecentlyAddedWindow", 16);
}

// The month of the popular albums comes from the client: any number names a month or none,
// also at the ends of the integer range, where counting back from this month would overflow.
TEST_F(HubQueries, PopularAlbumsOfAnyMonthAskedFor) {
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid) values (4, 'Music', 8, 'a', 'u4');"
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title) values "
        "(40, 4, NULL, 8, 'artist', 'Artist'), (41, 4, 40, 9, 'album', 'Album'), (42, 4, 41, 10, 'track', 'Track');"
        "insert into metadata_item_views (account_id, guid, title, viewed_at) values (1, 'track', 'Track', datetime('now', 'localtime'))");
    Database db;
    auto music = LibrarySection::find(db, 4);
    ASSERT_TRUE(music);
    struct Case {
        int monthsAgo;
        std::size_t albums;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 0}, Case{-2, 0}, Case{INT_MAX, 0}, Case{INT_MIN, 0}, Case{INT_MIN + 1, 0}}) {
        HttpRequest request;
        request.accountId = 1;
        MediaContainer answer;
        std::string title;
        int monthsAgo = c.monthsAgo;
        HubsRequestHandler::addPopularAlbums(db, request, *music, "", 0, monthsAgo, answer, title);
        EXPECT_EQ(answer.children.size(), c.albums) << c.monthsAgo;
        EXPECT_EQ(monthsAgo, c.monthsAgo);
    }
}

// A month of plays runs from the midnight that starts its first day to the one that starts the
// next month's, whatever the time of day the list is asked for.
TEST_F(HubQueries, PopularAlbumsOfAMonthHoldThePlaysOfItsWholeFirstAndLastDays) {
    exec(
        "insert into library_sections (id, name, section_type, agent, uuid) values (4, 'Music', 8, 'a', 'u4');"
        "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title) values "
        "(40, 4, NULL, 8, 'artist', 'Artist'), (41, 4, 40, 9, 'album', 'First'), (42, 4, 41, 10, 'first', 'Track'),"
        "(43, 4, 40, 9, 'album2', 'Last'), (44, 4, 43, 10, 'last', 'Track');"
        "insert into metadata_item_views (account_id, guid, title, viewed_at) values "
        "(1, 'first', 'Track', datetime('now', 'localtime', 'start of month')),"
        "(1, 'last', 'Track', datetime('now', 'localtime', 'start of month', '-1 second'))");
    Database db;
    auto music = LibrarySection::find(db, 4);
    ASSERT_TRUE(music);
    for (const auto& [month, album] : {std::pair{0, 41}, std::pair{1, 43}}) {
        HttpRequest request;
        request.accountId = 1;
        MediaContainer answer;
        std::string title;
        int monthsAgo = month;
        HubsRequestHandler::addPopularAlbums(db, request, *music, "", 0, monthsAgo, answer, title);
        std::vector<int> ids;
        for (const auto& child : answer.children) ids.push_back(std::dynamic_pointer_cast<MetadataItem>(child)->id);
        EXPECT_EQ(ids, std::vector<int>{album}) << month;
    }
}

// "This Day in" a past year covers that calendar day. On a day the clocks go forward it has 23
// hours, and a day's 86400 seconds reach into the next one, whose releases then came up as this
// day's. The zone here moves its clocks forward at 01:00 on today's date every year.
TEST_F(HubQueries, ThisDayInAPastYearEndsAtTheNextMidnightOnADayOfTwentyThreeHours) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    const bool leap = (utc.tm_year % 4 == 0 && utc.tm_year % 100 != 0) || (utc.tm_year + 1900) % 400 == 0;
    if (leap && utc.tm_mon == 1 && utc.tm_mday == 29) GTEST_SKIP() << "no such day in the years before";
    const int julian = utc.tm_yday + 1 - (leap && utc.tm_mon > 1 ? 1 : 0);  // 1 to 365, February 29 not counted
    const std::string zone = "AAA0BBB-1,J" + std::to_string(julian) + "/1,J" + std::to_string((julian + 181) % 365 + 1) + "/2";
    struct ZoneGuard {
        std::optional<std::string> previous;
        explicit ZoneGuard(const std::string& zone) {
            if (const char* set = std::getenv("TZ")) previous = set;
            ::setenv("TZ", zone.c_str(), 1);
            ::tzset();
        }
        ~ZoneGuard() {
            if (previous)
                ::setenv("TZ", previous->c_str(), 1);
            else
                ::unsetenv("TZ");
            ::tzset();
        }
    } guard(zone);
    std::tm local{};
    localtime_r(&now, &local);
    if (local.tm_yday != utc.tm_yday) GTEST_SKIP() << "the zone's day has already turned";
    auto day = [](int year, int month, int mday) {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month;
        t.tm_mday = mday;
        t.tm_hour = 12;
        const std::time_t noon = timegm(&t);
        gmtime_r(&noon, &t);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d 00:00:00", &t);
        return std::string(text);
    };
    const int year = utc.tm_year + 1900;
    // Five years ago two films came out the day after; ten years ago two on the day itself.
    const std::string after = day(year - 5, utc.tm_mon, utc.tm_mday + 1), on = day(year - 10, utc.tm_mon, utc.tm_mday);
    exec("update metadata_items set originally_available_at='" + after +
         "' where id in (1,2);"
         "update metadata_items set originally_available_at='" +
         on +
         "' where id=3;"
         "insert into metadata_items (id, library_section_id, metadata_type, guid, title, originally_available_at) values "
         "(4, 1, 1, 'g4', 'Film 4', '" +
         on + "')");
    Database db;
    HttpRequest request;
    std::vector<std::string> titles;
    std::vector<std::time_t> starts, ends;
    HubsRequestHandler::collectDaysInYears(db, request, "", *section(), titles, starts, ends);
    EXPECT_EQ(titles, std::vector<std::string>{"This Day in " + std::to_string(year - 10)});
    if (!ends.empty()) {
        std::tm end{};
        localtime_r(&ends.front(), &end);
        EXPECT_EQ(end.tm_hour, 0);
        EXPECT_EQ(end.tm_min, 0);
    }
}

// On February 29 the past years without that day have no "This Day in": their March 1 is another day.
TEST_F(HubQueries, ThisDayInPastYearsOnFebruaryTwentyNinthSkipsTheYearsWithoutIt) {
    std::tm noon{};
    noon.tm_year = 2028 - 1900;
    noon.tm_mon = 1;
    noon.tm_mday = 29;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    platform::dispatch::ScopedClock clock(
        std::make_shared<platform::dispatch::ManualClock>(std::chrono::system_clock::from_time_t(std::mktime(&noon))));
    exec(
        "update metadata_items set originally_available_at='2027-03-01 00:00:00' where id in (1,2);"
        "update metadata_items set originally_available_at='2024-02-29 00:00:00' where id=3;"
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title, originally_available_at) values "
        "(4, 1, 1, 'g4', 'Film 4', '2024-02-29 00:00:00')");
    Database db;
    HttpRequest request;
    std::vector<std::string> titles;
    std::vector<std::time_t> starts, ends;
    HubsRequestHandler::collectDaysInYears(db, request, "", *section(), titles, starts, ends);
    EXPECT_EQ(titles, std::vector<std::string>{"This Day in 2024"});
}
