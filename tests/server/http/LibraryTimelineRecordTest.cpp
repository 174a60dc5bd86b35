#include <gtest/gtest.h>
#include <sqlite3.h>

#include <vector>

#include "server/Library/LibraryHooks.h"
#include "server/Library/MetadataItem.h"
#include "server/database/Database.h"
#include "server/http/LibraryTimelineRecord.h"
#include "server/runtime/ServerEventManager.h"
#include "server/serialization/Serializable.h"
#include "tests/support/LibraryFixture.h"

using namespace vorn::server;

namespace {

class RecordingObserver : public LibraryTimelineObserver {
public:
    void onLibraryTimelineEntry(const std::shared_ptr<LibraryTimelineEntry>& entry) override { seen.push_back(entry); }
    std::vector<std::shared_ptr<LibraryTimelineEntry>> seen;
};

class SectionListener : public IServerEventSink {
public:
    SectionListener() { ServerEventManager::GetSingleton()->subscribe(ServerEvents::kLibrarySectionChanged, this); }
    ~SectionListener() override { ServerEventManager::GetSingleton()->unsubscribe(ServerEvents::kLibrarySectionChanged, this); }
    void onLibrarySectionChanged(int section, int mask) override { changes.emplace_back(section, mask); }
    std::vector<std::pair<int, int>> changes;
};

std::string timelineJson(const std::shared_ptr<LibraryTimelineEntry>& entry) { return serializeToString(entry, 1); }

}  // namespace

TEST(LibraryTimelineRecord, KeepsTheNewestEntryOfEachItemAndDropsTheOldestPastCapacity) {
    LibraryTimelineRecord timeline;
    timeline.addEntry(1, 7, 1, 0, "created", "", -1, -1);
    timeline.addEntry(1, 8, 1, 0, "created", "", -1, -1);
    timeline.addEntry(1, 7, 1, 5, "", "", -1, -1);
    auto entries = timeline.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.back()->itemID, 7);
    EXPECT_EQ(entries.back()->state, 5);

    for (int id = 100; id < 100 + static_cast<int>(LibraryTimelineRecord::kCapacity) - 1; ++id)
        timeline.addEntry(1, id, 1, 5, "", "", -1, -1);
    entries = timeline.entries();
    ASSERT_EQ(entries.size(), LibraryTimelineRecord::kCapacity);
    EXPECT_EQ(entries.front()->itemID, 7);  // item 8 was the oldest
    // The oldest item comes back at the newest place, not as a second entry.
    timeline.addEntry(1, 7, 1, -1, "", "", -1, -1);
    entries = timeline.entries();
    ASSERT_EQ(entries.size(), LibraryTimelineRecord::kCapacity);
    EXPECT_EQ(entries.back()->itemID, 7);
    EXPECT_EQ(entries.front()->itemID, 100);
}

TEST(LibraryTimelineRecord, StatesAndTextsFollowThePreviousEntry) {
    LibraryTimelineRecord timeline;
    timeline.addEntry(2, 1, 1, 0, "created", "", -1, -1);
    timeline.addEntry(2, 1, 1, -1, "", "", -1, -1);
    EXPECT_EQ(timeline.entries().back()->state, 1) << "a created item without a new state follows as 1";
    timeline.addEntry(2, 2, 1, -1, "", "", -1, -1);
    EXPECT_EQ(timeline.entries().back()->state, 5) << "no previous entry";

    timeline.addEntry(2, 1, -1, 3, "", "loading", -1, -1);
    auto refreshing = timeline.entries().back();
    EXPECT_EQ(refreshing->metadataState, "created");
    EXPECT_NE(timelineJson(refreshing).find("\"metadataState\":\"created\""), std::string::npos) << timelineJson(refreshing);
    EXPECT_NE(timelineJson(refreshing).find("\"mediaState\":\"loading\""), std::string::npos);

    timeline.addEntry(2, 3, 1, 5, "idle", "idle", -1, -1);
    std::string idle = timelineJson(timeline.entries().back());
    EXPECT_EQ(idle.find("metadataState"), std::string::npos) << idle;
    EXPECT_EQ(idle.find("mediaState"), std::string::npos) << idle;
    EXPECT_EQ(idle.find("parentItemID"), std::string::npos) << idle;
    EXPECT_NE(idle.find("\"title\":\"\""), std::string::npos) << idle;
}

TEST(LibraryTimelineRecord, StaticEntryPointsShapeTheirEntries) {
    LibraryTimelineRecord::notifyItemChange(3, 40, 1, 0, "ignored", "ignored", 5, 6);
    auto created = LibraryTimelineRecord::GetSingleton()->entries().back();
    EXPECT_EQ(created->metadataState, "created");
    EXPECT_EQ(created->mediaState, "");
    EXPECT_EQ(created->parentItemID, -1);

    LibraryTimelineRecord::notifyItemChange(3, 41, 4, 9, "x", "y", 5, 6);
    std::string deleted = timelineJson(LibraryTimelineRecord::GetSingleton()->entries().back());
    EXPECT_NE(deleted.find("\"parentItemID\":5,\"rootItemID\":6"), std::string::npos) << deleted;
    EXPECT_NE(deleted.find("\"metadataState\":\"deleted\""), std::string::npos) << deleted;

    LibraryTimelineRecord::notifyItemRefresh(3, 40);
    auto entries = LibraryTimelineRecord::GetSingleton()->entries();
    auto last = entries.back();
    EXPECT_EQ(last->state, 5);
    EXPECT_EQ(last->type, -1);
    EXPECT_EQ(last->metadataState, "created");
}

TEST(LibraryTimelineRecord, ScanCountsFireOneSectionChangePerChangedSection) {
    LibraryTimelineRecord timeline;
    SectionListener listener;
    timeline.addEntry(9, 1, 1, 0, "created", "", -1, -1);  // outside a scan: not counted
    timeline.onScannerStarted();
    for (int id = 10; id < 13; ++id) timeline.addEntry(4, id, 1, 0, "created", "", -1, -1);
    timeline.addEntry(4, 13, 1, 9, "deleted", "", 1, 1);
    timeline.addEntry(2, 20, 1, 0, "created", "", -1, -1);
    timeline.addEntry(6, 10, 1, -1, "", "", -1, -1);  // inherited "created" does not count
    timeline.onScannerStopped();
    EXPECT_EQ(listener.changes, (std::vector<std::pair<int, int>>{{2, 1}, {4, 3}}));
    timeline.onScannerStopped();
    EXPECT_EQ(listener.changes.size(), 2u);
}

TEST(LibraryTimelineRecord, ObserversHearEachEntryWithItsTitle) {
    vorn::test::LibraryFixtureOptions options;
    options.items = 3;
    vorn::test::LibraryFixture library(VORN_GENERATED_SEED, options);
    std::string title;
    {
        Database db;
        auto item = MetadataItem::find(db, 2);
        ASSERT_TRUE(item);
        title = item->title;
    }
    ASSERT_FALSE(title.empty());

    LibraryTimelineRecord timeline;
    RecordingObserver observer;
    timeline.addEntry(1, 2, 1, 5, "", "", -1, -1);  // no observer: nothing to hear, no lookup
    timeline.addObserver(&observer);
    timeline.addEntry(1, 2, 1, 5, "", "", -1, -1);
    timeline.addEntry(1, 99999, 1, 5, "", "", -1, -1);
    timeline.removeObserver(&observer);
    timeline.addEntry(1, 3, 1, 5, "", "", -1, -1);
    ASSERT_EQ(observer.seen.size(), 2u);
    EXPECT_EQ(observer.seen[0]->title, title);
    EXPECT_EQ(observer.seen[1]->title, "");
}

// Observers show an entry by its display title: an episode names its show, season and number and
// a track its artist and album, where the bare titles ("Pilot") would say little.
TEST(LibraryTimelineRecord, ObserversHearEpisodesAndTracksByTheirDisplayTitles) {
    vorn::test::LibraryFixtureOptions options;
    options.items = 1;
    vorn::test::LibraryFixture library(VORN_GENERATED_SEED, options);
    sqlite3* db = vorn::test::LibraryFixture::openWaitingForLocks(library.file());
    vorn::test::LibraryFixture::exec(
        db,
        "insert into metadata_items (id, library_section_id, metadata_type, title, \"index\", parent_id) values "
        "(9001,1,2,'The Show',1,NULL),(9002,1,3,'Season 2',2,9001),(9003,1,4,'Pilot',5,9002),"
        "(9011,1,8,'The Artist',1,NULL),(9012,1,9,'The Album',1,9011),(9013,1,10,'Song',3,9012)");
    sqlite3_close(db);

    LibraryTimelineRecord timeline;
    RecordingObserver observer;
    timeline.addObserver(&observer);
    timeline.addEntry(1, 9003, 4, 5, "", "", -1, -1);
    timeline.addEntry(1, 9013, 10, 5, "", "", -1, -1);
    timeline.removeObserver(&observer);
    ASSERT_EQ(observer.seen.size(), 2u);
    EXPECT_EQ(observer.seen[0]->title, "The Show S02 E05");
    EXPECT_EQ(observer.seen[1]->title, "The Artist / The Album (track 3)");
}

TEST(LibraryTimelineRecord, TheLibraryHookReportsToTheRecordOnceInstalled) {
    LibraryTimelineRecord::install();
    LibraryTimeline::notifyItemChange(5, 501, 1, 0, "created", "", -1, -1);
    LibraryTimeline::notifyItemUpdated(5, 501);
    auto entries = LibraryTimelineRecord::GetSingleton()->entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back()->itemID, 501);
    EXPECT_EQ(entries.back()->state, 5);
    EXPECT_EQ(entries.back()->metadataState, "created");
    LibraryTimeline::setObserver(nullptr);
}
