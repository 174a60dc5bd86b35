// The in-progress, recently added, on-deck and all-leaves lists of a section on a migrated library.
#include <string>
#include <utility>
#include <vector>

#include "server/Library/Endpoints/HubsRequestHandler.h"
#include "server/Library/LibraryHooks.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelSettings.h"
#include "tests/server/library/LibraryRequestSupport.h"
#include "tests/server/library/ViewingTestSupport.h"
#include "tests/support/LibraryAnswers.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

using ContinueWatching = ViewingLibraryTest;
using RecentlyAdded = ViewingLibraryTest;
using OnDeck = ViewingLibraryTest;
using AllLeaves = ViewingLibraryTest;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

TEST_F(ContinueWatching, OnlyWithOffsetDropsPlayedItemsAndKeepsOneEpisodePerShow) {
    setSetting(22, "1", "NULL", "'2015-02-01 10:00:00'", "'2015-02-01 10:00:00'");
    setSetting(23, "0", "1000", "'2015-03-01 10:00:00'", "'2015-03-01 10:00:00'");
    setSetting(26, "0", "2000", "'2015-03-02 10:00:00'", "'2015-03-02 10:00:00'");
    setSetting(32, "0", "500", "'2015-02-15 10:00:00'", "'2015-02-15 10:00:00'");
    Database db;
    std::vector<std::shared_ptr<MetadataItem>> items;
    MetadataItem::findInProgress(db, items, 2, 10, true, SqlFragment(), 1);
    EXPECT_EQ(idsOf(items), (std::vector<int>{26, 32}));
    ASSERT_TRUE(items[0]->setting);
    EXPECT_EQ(items[0]->setting->view_offset, 2000);
    EXPECT_EQ(items[0]->grandparent.title, "Wire");
    ASSERT_EQ(items[0]->media.size(), 1u);

    items.clear();
    MetadataItem::findInProgress(db, items, 2, 10, false, SqlFragment(), 1);
    EXPECT_EQ(idsOf(items), (std::vector<int>{26, 23, 32, 22}));

    items.clear();
    MetadataItem::findInProgress(db, items, 2, 2, false, SqlFragment(), 1);
    EXPECT_EQ(idsOf(items), (std::vector<int>{26, 23}));

    // The extra condition narrows the list; its values are bound.
    items.clear();
    SqlFragment only("metadata_items.title=");
    only.bind(std::string("Pilot' or '1'='1"));
    MetadataItem::findInProgress(db, items, 2, 10, false, only, 1);
    EXPECT_TRUE(items.empty());
    MetadataItem::findInProgress(db, items, 99, 10, false, SqlFragment(), 1);
    EXPECT_TRUE(items.empty());
}

TEST_F(RecentlyAdded, NewestItemsByTheSortColumnPerSectionType) {
    struct Case {
        int section;
        const char* column;
        int limit;
        bool topLevel;
        bool unwatched;
        std::vector<int> ids;
    };
    setSetting(3, "1", "NULL", "NULL", "NULL");
    const Case kCases[] = {
        {1, "added_at", 2, false, false, {3, 2}},
        {1, "added_at", 10, false, true, {2, 1}},
        {1, "originally_available_at", 10, false, false, {1, 2, 3}},
        {3, "added_at", 10, true, false, {40}},
        {3, "added_at", 10, false, false, {41}},
        {2, "added_at", 3, false, false, {33, 32, 27}},
    };
    Database db;
    for (const Case& c : kCases) {
        std::vector<std::shared_ptr<MetadataItem>> items;
        MetadataItem::findRecentlyAdded(db, items, c.section, c.column, c.limit, c.topLevel, c.unwatched, false, false, 1, SqlFragment());
        EXPECT_EQ(idsOf(items), c.ids) << c.section << " " << c.column;
    }
    std::vector<std::shared_ptr<MetadataItem>> items;
    EXPECT_THROW(
        MetadataItem::findRecentlyAdded(db, items, 1, "added_at desc; drop table tags", 10, false, false, false, false, 1, SqlFragment()),
        std::runtime_error);
}

TEST_F(RecentlyAdded, ItemsAddedInTheSameSecondAreListedOnceWithAllTheirVersions) {
    // Heat gains a narrower second version and is added in the same second as Solaris, whose
    // one version is between Heat's two in width.
    exec(
        "update metadata_items set added_at='2015-01-03 10:00:00' where id=1;"
        "insert into media_items (id, library_section_id, metadata_item_id, width, height) values (4,1,1,480,270);"
        "insert into media_parts (id, media_item_id, file) values (4,4,'/media/4')");
    Database db;
    std::vector<std::shared_ptr<MetadataItem>> items;
    MetadataItem::findRecentlyAdded(db, items, 1, "added_at", 10, false, false, false, false, 1, SqlFragment());
    ASSERT_EQ(idsOf(items), (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(items[1]->media.size(), 2u);

    // The limit counts items: Heat's second version neither takes Ran's place nor is cut off.
    for (const int limit : {2, 3}) {
        items.clear();
        MetadataItem::findRecentlyAdded(db, items, 1, "added_at", limit, false, false, false, false, 1, SqlFragment());
        ASSERT_EQ(items.size(), static_cast<std::size_t>(limit));
        EXPECT_EQ(items[1]->media.size(), 2u) << limit;
    }
}

TEST_F(AllLeaves, EpisodesOfOneIndexAreListedOnceWithAllTheirVersions) {
    // Target and Detail share episode number 1; Target's two versions are wider and narrower
    // than Detail's one.
    exec(
        "update metadata_items set `index`=1 where id=23;"
        "update media_items set width=1920, height=1080 where id=22;"
        "insert into media_items (id, library_section_id, metadata_item_id, width, height) values (28,2,22,480,270);"
        "insert into media_parts (id, media_item_id, file) values (28,28,'/media/28')");
    Database db;
    const auto show = MetadataItem::find(db, 20);
    ASSERT_NE(show, nullptr);
    std::vector<std::shared_ptr<MetadataItem>> items;
    show->findLeavesOfGrandparent(db, items, SqlFragment(), 1);
    ASSERT_EQ(idsOf(items), (std::vector<int>{22, 23, 24, 26, 27}));
    EXPECT_EQ(items[0]->media.size(), 2u);
}

TEST_F(RecentlyAdded, StackedShowSectionListsSeasonsByTheirNewestEpisode) {
    // Films and albums are the only other types stacked, and the section's own filter (of
    // episodes) leaves none of them: a film filed here is not listed.
    exec(
        "insert into metadata_items (id, library_section_id, metadata_type, guid, title, added_at) values "
        "(60,2,1,'g60','Extra','2015-01-05 11:00:00');"
        "insert into media_items (id, library_section_id, metadata_item_id) values (60,2,60);"
        "insert into media_parts (id, media_item_id) values (60,60)");
    Database db;
    std::vector<std::shared_ptr<MetadataItem>> items;
    MetadataItem::findRecentlyAdded(db, items, 2, "added_at", 2, false, false, true, true, 1, SqlFragment());
    EXPECT_EQ(idsOf(items), (std::vector<int>{31, 25}));
    EXPECT_EQ(formatDateTime(items[0]->added_at, true), "2015-01-05 11:00:00");
    EXPECT_EQ(items[0]->parent.title, "Deadwood");

    // Unwatched: a season is listed while one of its episodes is.
    setSetting(32, "1", "NULL", "NULL", "NULL");
    items.clear();
    MetadataItem::findRecentlyAdded(db, items, 2, "added_at", 10, false, true, true, false, 1, SqlFragment());
    EXPECT_EQ(idsOf(items), (std::vector<int>{31, 25, 21}));
    EXPECT_EQ(formatDateTime(items[0]->added_at, true), "2015-01-05 11:00:00");
    setSetting(33, "0", "700", "NULL", "NULL");
    items.clear();
    MetadataItem::findRecentlyAdded(db, items, 2, "added_at", 10, false, true, true, false, 1, SqlFragment());
    EXPECT_EQ(idsOf(items), (std::vector<int>{25, 21}));

    // A negative limit reads every row, as the statements do; the items already in the list
    // (the library-wide list gathers several sections in one) stay whole, ahead of this section's.
    items = {MetadataItem::find(db, 3)};
    MetadataItem::findRecentlyAdded(db, items, 2, "added_at", -1, false, false, true, false, 1, SqlFragment());
    EXPECT_EQ(idsOf(items), (std::vector<int>{3, 31, 25, 21}));
}

TEST_F(OnDeck, ShowsGetTheirEpisodeInProgressOrTheirNextEpisode) {
    // Wire: 22 watched, 23 in progress, so 24 is not offered. Deadwood: 32 watched, 33 next.
    // Read the clock once: a second ticking between two readings would move the expected time.
    const std::string fiveDaysAgo = daysAgo(5), oneDayAgo = daysAgo(1), twoDaysAgo = daysAgo(2);
    setSetting(22, "1", "NULL", quoted(fiveDaysAgo), quoted(fiveDaysAgo));
    setSetting(23, "0", "1000", quoted(oneDayAgo), quoted(oneDayAgo));
    setSetting(32, "1", "NULL", quoted(twoDaysAgo), quoted(twoDaysAgo));
    Database db;
    std::vector<std::shared_ptr<MetadataItem>> items;
    MetadataItem::getOnDeck(db, items, 2, 10, true, 1, SqlFragment());
    ASSERT_EQ(idsOf(items), (std::vector<int>{23, 33}));
    ASSERT_TRUE(items[1]->setting);
    EXPECT_EQ(items[1]->setting->id, -1);
    EXPECT_EQ(formatDateTime(items[1]->setting->updated_at, true), twoDaysAgo);

    // Without the episodes in progress, Wire is offered its next unwatched episode after 22.
    items.clear();
    MetadataItem::getOnDeck(db, items, 2, 10, false, 1, SqlFragment());
    EXPECT_EQ(idsOf(items), (std::vector<int>{33, 24}));
}

TEST_F(OnDeck, OnlyShowsWatchedWithinTheWindowWithAirDatesQualify) {
    struct Case {
        int daysAgo;
        bool airDates;
        bool listed;
    };
    const Case kCases[] = {{105, true, true}, {119, true, false}, {2, false, false}};
    Database db;
    for (const Case& c : kCases) {
        exec("delete from metadata_item_settings; update metadata_items set originally_available_at=" +
             std::string(c.airDates ? "'2012-01-01 00:00:00'" : "NULL") + " where id in (32,33)");
        setSetting(32, "1", "NULL", quoted(daysAgo(c.daysAgo)), quoted(daysAgo(c.daysAgo)));
        std::vector<std::shared_ptr<MetadataItem>> items;
        MetadataItem::getOnDeck(db, items, 2, 10, true, 1, SqlFragment());
        EXPECT_EQ(idsOf(items), c.listed ? std::vector<int>{33} : std::vector<int>{}) << c.daysAgo;
    }
}

TEST_F(OnDeck, TheNextEpisodeOfARestrictedAccountIsOneItMaySee) {
    struct ClearedFilters {
        ~ClearedFilters() { RestrictionFilters::instance()->clear(); }
    } cleared;
    exec("update metadata_items set content_rating=case id when 23 then 'TV-MA' else 'TV-PG' end where metadata_type=4");
    RestrictionFilters::instance()->set(1, 2, "episode.contentRating!=TV-MA");
    setSetting(22, "1", "NULL", quoted(daysAgo(5)), quoted(daysAgo(5)));
    Database db;
    std::vector<std::shared_ptr<MetadataItem>> items;
    MetadataItem::getOnDeck(db, items, 2, 10, true, 1, SqlFragment());
    EXPECT_EQ(idsOf(items), (std::vector<int>{24}));
}

TEST_F(OnDeck, MovieSectionListsMoviesWithAPositionWhateverItIsAsked) {
    setSetting(1, "0", "100", "NULL", "'2015-02-01 10:00:00'");
    setSetting(2, "0", "200", "NULL", "'2015-02-02 10:00:00'");
    setSetting(3, "1", "NULL", "'2015-02-03 10:00:00'", "'2015-02-03 10:00:00'");
    Database db;
    std::vector<std::shared_ptr<MetadataItem>> items = {std::make_shared<MetadataItem>()};
    SqlFragment nothing("metadata_items.id=");
    nothing.bind(int64_t{99});
    MetadataItem::getOnDeck(db, items, 1, 1, true, 1, nothing);
    EXPECT_EQ(idsOf(items), (std::vector<int>{2, 1}));
    items.clear();
    MetadataItem::getOnDeck(db, items, 3, 10, true, 1, SqlFragment());
    EXPECT_TRUE(items.empty());
}

// Several episodes of one show part-way through take one place among the shows in progress:
// another show's episode in progress is listed, and the home row says there is more of it.
TEST_F(OnDeck, EpisodesInProgressOfOneShowLeaveRoomForTheOtherShows) {
    setSetting(23, "0", "1000", "NULL", quoted(daysAgo(2)));
    setSetting(26, "0", "2000", "NULL", quoted(daysAgo(1)));
    setSetting(32, "0", "500", "NULL", quoted(daysAgo(3)));
    Database db;
    for (const auto& [limit, expected] : {std::pair<int, std::vector<int>>{1, {26}}, {2, {26, 32}}, {3, {26, 32}}}) {
        std::vector<std::shared_ptr<MetadataItem>> items;
        MetadataItem::findInProgress(db, items, 2, limit, true, SqlFragment(), 1);
        EXPECT_EQ(idsOf(items), expected) << limit;
    }

    HttpRequest list = libraryRequest("GET", "/hubs/home/onDeck");
    list.accountId = 1;
    EXPECT_EQ(XmlAnswer(HubsRequestHandler::GetSingleton()->handle(list)->body).values("/MediaContainer/Video/@ratingKey"),
              (std::vector<std::string>{"26", "32"}));
    HttpRequest home = libraryRequest("GET", "/hubs?onlyTransient=1&count=1");
    home.accountId = 1;
    const XmlAnswer hubs(HubsRequestHandler::GetSingleton()->handle(home)->body);
    const std::string onDeck = "/MediaContainer/Hub[@hubIdentifier='home.ondeck']";
    EXPECT_EQ(hubs.values(onDeck + "/Video/@ratingKey"), std::vector<std::string>{"26"});
    EXPECT_EQ(hubs.value(onDeck + "/@more"), "1");
}
