// An account's play progress, played, unplayed and skipped states on a migrated library.
#include <ctime>
#include <future>
#include <thread>
#include <utility>

#include "server/Library/LibraryHooks.h"
#include "server/Library/MetadataItem.h"
#include "server/base/Dates.h"
#include "server/base/Text.h"
#include "server/database/Database.h"
#include "server/database/DatabaseTesting.h"
#include "tests/server/library/ViewingTestSupport.h"

using namespace vorn::server;
using namespace vorn::test;

namespace {

using ViewState = ViewingLibraryTest;

// view_count|view_offset|last_viewed_at is not null for the guid's row of account 1.
const char* const kSettingOf =
    "select view_count||'|'||ifnull(view_offset,'NULL')||'|'||(last_viewed_at is not null) from "
    "metadata_item_settings where account_id=1 and guid=";

}  // namespace

TEST_F(ViewState, ProgressReportOlderThanTheLastChangeIsDropped) {
    Database db;
    const time_t now = time(nullptr);
    ASSERT_TRUE(MetadataItem::recordProgress(db, 1, 5000, 1, now));
    EXPECT_EQ(query(std::string(kSettingOf) + "'g1'"), "0|5000|1");
    MetadataItem::recordProgress(db, 1, 1000, 1, now - 3600);
    EXPECT_EQ(query("select view_offset from metadata_item_settings where guid='g1'"), "5000");
    MetadataItem::recordProgress(db, 1, 1000, 1, -1);
    EXPECT_EQ(query("select view_offset from metadata_item_settings where guid='g1'"), "1000");
    EXPECT_EQ(MetadataItem::recordProgress(db, 999, 1000, 1), nullptr);
    EXPECT_EQ(query("select count(*) from metadata_item_settings"), "1");
}

TEST_F(ViewState, ProgressOnAnEpisodeStampsItsSeasonAndShowOnly) {
    exec("insert into metadata_item_settings (account_id, guid, view_count, view_offset) values (1,'g20',3,700)");
    Database db;
    MetadataItem::recordProgress(db, 22, 60000, 1);
    EXPECT_EQ(query(std::string(kSettingOf) + "'g22'"), "0|60000|1");
    EXPECT_EQ(query(std::string(kSettingOf) + "'g21'"), "0|NULL|1");
    EXPECT_EQ(query(std::string(kSettingOf) + "'g20'"), "3|700|1");
    EXPECT_EQ(query("select count(*) from metadata_item_views"), "0");
}

TEST_F(ViewState, ProgressOnExtrasDependsOnTheRelationType) {
    const std::pair<int, bool> kCases[] = {{1, false}, {4, false}, {2, true}};
    Database db;
    for (const auto& [relation, recorded] : kCases) {
        exec(
            "delete from metadata_item_settings; delete from metadata_relations; delete from metadata_items where id=50;"
            "insert into metadata_items (id, library_section_id, metadata_type, guid, title) values (50,NULL,12,'g50','Trailer');"
            "insert into metadata_relations (metadata_item_id, related_metadata_item_id, relation_type) values (1,50," +
            std::to_string(relation) + ")");
        MetadataItem::recordProgress(db, 50, 3000, 1);
        EXPECT_EQ(query("select count(*) from metadata_item_settings where guid='g50'"), recorded ? "1" : "0") << relation;
    }
}

TEST_F(ViewState, MarkingAShowPlayedWritesEveryEpisodeAndCountsEachPlay) {
    Database db;
    const int clearsBefore = LeafCountCache::instance()->clearCount();
    ASSERT_TRUE(MetadataItem::markPlayed(db, 20, 1));
    EXPECT_EQ(query("select guid, view_count, ifnull(view_offset,'NULL') from metadata_item_settings order by guid"),
              "g22|1|NULL\ng23|1|NULL\ng24|1|NULL\ng26|1|NULL\ng27|1|NULL");
    EXPECT_EQ(query("select guid, metadata_type, library_section_id, parent_index, parent_title, grandparent_title, `index`, title, "
                    "viewed_at is not null from metadata_item_views where guid='g23'"),
              "g23|4|2|1|Season 1|Wire|2|Detail|1");
    EXPECT_EQ(query("select count(*) from metadata_item_views"), "5");
    EXPECT_EQ(events.changes, (std::vector<std::pair<int, int>>{{2, 4}}));
    // The show, both seasons and five episodes each clear the cache.
    EXPECT_EQ(LeafCountCache::instance()->clearCount() - clearsBefore, 8);

    MetadataItem::markPlayed(db, 20, 1);
    EXPECT_EQ(query("select distinct view_count from metadata_item_settings"), "2");
}

// A show marked played and unplayed at one moment ends either way, but whole: the second mark
// never lands between two of the episodes the first one writes. It comes as soon as the first has
// written its first episode and is outside a transaction, or else once the first is done.
TEST_F(ViewState, AShowMarkedPlayedAndUnplayedAtOnceEndsWithEveryEpisodeAlike) {
    using Mark = std::shared_ptr<MetadataItem> (*)(Database&, int, int);
    struct Case {
        Mark first, second;
        // Each new settings row is inserted, then saved; an unplay writes the show's and the
        // season's rows before the first episode's.
        int writesUpToTheFirstEpisode;
        const char* viewCounts;
    } const cases[] = {
        {&MetadataItem::markPlayed, &MetadataItem::markUnplayed, 1, "0"},
        {&MetadataItem::markUnplayed, &MetadataItem::markPlayed, 5, "1"},
    };
    for (const Case& c : cases) {
        exec("delete from metadata_item_settings; delete from metadata_item_views");
        const std::thread::id marking = std::this_thread::get_id();
        int writes = 0;
        std::future<void> second;
        auto markSecond = [&] {
            Database other;
            c.second(other, 20, 1);
        };
        databasetesting::setStatementObserverForTests([&](const std::string& sql) {
            if (std::this_thread::get_id() != marking || second.valid()) return;
            const std::string start = lowerCase(sql.substr(0, 6));
            if ((start == "insert" || start == "update") && sql.find("metadata_item_settings") != std::string::npos) ++writes;
            if (writes < c.writesUpToTheFirstEpisode || Database::insideTransaction()) return;
            second = std::async(std::launch::async, markSecond);
            second.wait();
        });
        {
            Database db;
            ASSERT_TRUE(c.first(db, 20, 1));
        }
        databasetesting::setStatementObserverForTests({});
        if (!second.valid()) second = std::async(std::launch::async, markSecond);
        second.get();
        EXPECT_EQ(
            query("select group_concat(distinct view_count) from metadata_item_settings where guid in ('g22','g23','g24','g26','g27')"),
            c.viewCounts);
    }
}

TEST_F(ViewState, MarkingAnEpisodePlayedCountsItsSeasonAndShow) {
    setSetting(22, "NULL", "90000", "NULL", "NULL");
    Database db;
    MetadataItem::markPlayed(db, 22, 1);
    EXPECT_EQ(query(std::string(kSettingOf) + "'g22'"), "1|NULL|1");
    EXPECT_EQ(query(std::string(kSettingOf) + "'g21'"), "1|NULL|1");
    EXPECT_EQ(query(std::string(kSettingOf) + "'g20'"), "1|NULL|1");
}

TEST_F(ViewState, LeafWithoutGuidIsSkippedWithAWarningWhileItsSiblingsArePlayed) {
    exec("update metadata_items set guid='' where id=23");
    Database db;
    MetadataItem::markPlayed(db, 21, 1);
    EXPECT_EQ(query("select guid from metadata_item_settings order by guid"), "g22\ng24");
    EXPECT_EQ(countLogs(LOG_LEVEL_WARN, "Could not set view status on item 23 because it did not have a GUID"), 1u);
}

TEST_F(ViewState, MarkingAShowUnplayedResetsEveryLevel) {
    setSetting(22, "2", "NULL", "'2015-01-01 10:00:00'", "NULL");
    setSetting(26, "NULL", "1234", "'2015-01-01 10:00:00'", "NULL");
    Database db;
    ASSERT_TRUE(MetadataItem::markUnplayed(db, 20, 1));
    EXPECT_EQ(query("select guid||'|'||view_count||'|'||ifnull(view_offset,'NULL')||'|'||ifnull(last_viewed_at,'NULL') from "
                    "metadata_item_settings order by guid"),
              "g20|0|NULL|NULL\ng21|0|NULL|NULL\ng22|0|NULL|NULL\ng23|0|NULL|NULL\ng24|0|NULL|NULL\ng25|0|NULL|NULL\n"
              "g26|0|NULL|NULL\ng27|0|NULL|NULL");
    EXPECT_EQ(events.changes, (std::vector<std::pair<int, int>>{{2, 4}}));
}

TEST_F(ViewState, SkipCountsTheTrackItsAlbumAndArtistAtOneTime) {
    Database db;
    const int clearsBefore = LeafCountCache::instance()->clearCount();
    ASSERT_TRUE(MetadataItem::markSkipped(db, 42, 1));
    MetadataItem::markSkipped(db, 42, 1);
    EXPECT_EQ(query("select guid, skip_count from metadata_item_settings order by guid"), "g40|2\ng41|2\ng42|2");
    EXPECT_EQ(query("select count(distinct last_skipped_at) from metadata_item_settings"), "1");
    EXPECT_EQ(query("select count(*) from metadata_item_settings where last_skipped_at is null"), "0");
    EXPECT_EQ(events.changes, (std::vector<std::pair<int, int>>{{3, 16}, {3, 16}}));
    EXPECT_EQ(LeafCountCache::instance()->clearCount(), clearsBefore);
    EXPECT_EQ(MetadataItem::markSkipped(db, 999, 1), nullptr);
}

// All guid-less items would share one state row of the account: a play of one episode would show
// every other item without a guid as watched.
TEST_F(ViewState, ItemsWithoutAGuidKeepNoSharedState) {
    exec("update metadata_items set guid='' where id in (3, 21, 41)");
    Database db;
    MetadataItem::markUnplayed(db, 3, 1);
    MetadataItem::markSkipped(db, 3, 1);
    MetadataItem::recordProgress(db, 22, 60000, 1);
    MetadataItem::markPlayed(db, 22, 1);
    MetadataItem::markSkipped(db, 42, 1);
    EXPECT_EQ(query("select count(*) from metadata_item_settings where guid=''"), "0");
    EXPECT_EQ(query("select guid, view_count, skip_count from metadata_item_settings order by guid"), "g20|1|0\ng22|1|0\ng40|0|1\ng42|0|1");
}

// Reports made offline reach the server later, in the order they were made: each is measured
// against the viewing stored before it (not against when the one before it was saved), one made
// in the same second still counts, an older one leaves the season and show viewed at the later
// time, and a device whose clock runs ahead stores no viewing later than now.
TEST_F(ViewState, ReplayedProgressReportsKeepTheOrderTheyWereMadeIn) {
    Database db;
    const time_t now = time(nullptr);
    const auto offsetOf = [&](int id) {
        return query("select view_offset from metadata_item_settings where guid='g" + std::to_string(id) + "'");
    };
    MetadataItem::recordProgress(db, 22, 1000, 1, now - 7200);
    MetadataItem::recordProgress(db, 22, 2000, 1, now - 3600);
    EXPECT_EQ(offsetOf(22), "2000");
    MetadataItem::recordProgress(db, 22, 3000, 1, now - 3600);
    EXPECT_EQ(offsetOf(22), "3000");

    MetadataItem::recordProgress(db, 23, 4000, 1, now - 5400);
    EXPECT_EQ(offsetOf(23), "4000");
    EXPECT_EQ(query("select count(distinct last_viewed_at) from metadata_item_settings where guid in ('g20','g21','g22')"), "1");

    MetadataItem::recordProgress(db, 24, 5000, 1, now + 86400);
    const time_t after = time(nullptr);
    std::tm local{};
    localtime_r(&after, &local);
    EXPECT_EQ(query("select last_viewed_at <= '" + formatDateTime(local, true) + "' from metadata_item_settings where guid='g24'"), "1");
}

// A play replayed after a later viewing of the episode was stored counts the play and keeps that
// viewing: its time and the position to resume from.
TEST_F(ViewState, AReplayedPlayOlderThanTheLastViewingKeepsThatViewing) {
    Database db;
    const time_t now = time(nullptr);
    MetadataItem::recordProgress(db, 22, 90000, 1, now - 3600);
    const std::string viewed = query("select last_viewed_at from metadata_item_settings where guid='g22'");
    MetadataItem::markPlayed(db, 22, 1, now - 7200);
    EXPECT_EQ(query("select view_count||'|'||ifnull(view_offset,'NULL')||'|'||last_viewed_at from metadata_item_settings where guid='g22'"),
              "1|90000|" + viewed);
}

// A playlist marked played counts the play itself, as a film does.
TEST_F(ViewState, MarkingAPlaylistPlayedCountsItsPlay) {
    exec("insert into metadata_items (id, metadata_type, guid, title) values (70,15,'g70','Evening')");
    Database db;
    MetadataItem::markPlayed(db, 70, 1);
    EXPECT_EQ(query(std::string(kSettingOf) + "'g70'"), "1|NULL|1");
}
