#include "kit/sync/VNKSyncMetadataManager.h"
#include "platform/data/DatabaseQueue.h"
#include "tests/kit/sync/SyncTestFiles.h"
#include "tests/kit/sync/SyncTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

using namespace vorn::test;
using platform::data::Database;
using platform::data::DatabaseQueue;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

std::vector<std::string> columnsOf(const std::string& path, const std::string& table) {
    std::vector<std::string> columns;
    DatabaseQueue::databaseQueueWithPath(path)->inDatabase([&](Database& db) {
        for (auto& row : db.executeQuery("SELECT name FROM pragma_table_info(?)", {Value(table)}).value_or(platform::data::Rows()))
            columns.push_back(row.objectForKey("name").stringValue());
    });
    return columns;
}

// A file as version 3 left it, with one record.
void writeVersion3(const std::string& path, const std::string& extraSQL = "") {
    DatabaseQueue::databaseQueueWithPath(path)->inDatabase([&](Database& db) {
        for (auto& step : VNKSyncMetadataManager::schemaSteps())
            if (step.version <= 3) {
                ASSERT_TRUE(db.executeStatements(step.sql));
            }
        ASSERT_TRUE(
            db.executeUpdate("INSERT INTO VNKSyncDownloadTaskRecord (id, actionID, actionTable, actionValues, key, value) "
                             "VALUES (1, 5, 'media_parts', x'', 'key', '/p')"));
        if (!extraSQL.empty()) {
            ASSERT_TRUE(db.executeStatements(extraSQL));
        }
        ASSERT_TRUE(db.setUserVersion(3));
    });
}

// Rows SQLite hands back on the manager's connection, counted while the block runs.
size_t rowsReadDuring(VNKSyncMetadataManager& manager, const std::function<void()>& block) {
    size_t rows = 0;
    auto trace = [](unsigned, void* context, void*, void*) {
        ++*static_cast<size_t*>(context);
        return 0;
    };
    manager.store()->queue()->inDatabase([&](Database& db) { sqlite3_trace_v2(db.handle(), SQLITE_TRACE_ROW, trace, &rows); });
    block();
    manager.store()->queue()->inDatabase([&](Database& db) { sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr); });
    return rows;
}

}  // namespace

TEST_F(SyncTest, MetadataFileIsCreatedAtTheCurrentVersion) {
    auto manager = VNKSyncMetadataManager::initWithStorageController(storage);
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->store()->schemaVersion(), 6);
    auto path = *storage->pathForFileWithName("SyncMetadata");
    EXPECT_NE(path.find("_Global/Sync/SyncMetadata"), std::string::npos) << path;
    for (auto table : {"VNKSyncDownloadTaskRecord", "VNKSyncMetadataMapping", "VNKSyncEvent"})
        EXPECT_FALSE(columnsOf(path, table).empty()) << table;
}

TEST_F(SyncTest, OlderMetadataFileIsUpgradedStepByStep) {
    auto path = root + "/v3";
    writeVersion3(path);
    auto manager = VNKSyncMetadataManager::initWithPath(path);
    EXPECT_EQ(manager->store()->schemaVersion(), 6);
    auto columns = columnsOf(path, "VNKSyncDownloadTaskRecord");
    auto status = std::find(columns.begin(), columns.end(), "status");
    ASSERT_NE(status, columns.end());
    ASSERT_NE(status + 1, columns.end());
    EXPECT_EQ(*(status + 1), "userInfo");
    auto records = manager->downloadTaskRecordsWithStatus(VNKSyncDownloadTaskStatus::Downloading);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->actionID, 5);
}

TEST_F(SyncTest, FailedSchemaStepKeepsTheVersionAndIsRetried) {
    auto path = root + "/blocked";
    // A table in the way of step 5.
    writeVersion3(path, "CREATE TABLE VNKSyncEvent (x);");
    {
        auto manager = VNKSyncMetadataManager::initWithPath(path);
        EXPECT_EQ(manager->store()->schemaVersion(), 3);
        auto columns = columnsOf(path, "VNKSyncDownloadTaskRecord");
        EXPECT_EQ(std::count(columns.begin(), columns.end(), "status"), 0);  // step 4 rolled back too
    }
    DatabaseQueue::databaseQueueWithPath(path)->inDatabase([](Database& db) { db.executeStatements("DROP TABLE VNKSyncEvent;"); });
    auto manager = VNKSyncMetadataManager::initWithPath(path);
    EXPECT_EQ(manager->store()->schemaVersion(), 6);
}

// A file that is not a database at all (its first page lost in a crash, or overwritten) can never
// be read: left in place, every download record and every play kept offline would fail from then
// on. It is kept aside for inspection and the bookkeeping starts afresh; a readable file of another
// version, or one whose schema step fails, stays where it is.
TEST_F(SyncTest, AFileThatIsNoDatabaseIsSetAsideAndStartedAfresh) {
    auto path = root + "/garbled";
    // What a crash leaves of a file whose blocks never reached the disk: zeros.
    const std::string garbage(4096, '\0');
    std::ofstream(path, std::ios::binary) << garbage;
    auto manager = VNKSyncMetadataManager::initWithPath(path);
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->store()->schemaVersion(), 6);
    EXPECT_TRUE(manager->addDownloadTaskRecord("key", "/a", 9, "media_parts", Dictionary(), *server));
    auto event = vn::make<VNKSyncEvent>();
    event->serverIdentifier = "server-1";
    event->path = "/:/scrobble";
    EXPECT_TRUE(manager->store()->save(event));
    EXPECT_TRUE(readWholeFile(path + ".corrupt") == garbage);

    // A newer release's file is read as it is.
    auto newer = root + "/newer";
    DatabaseQueue::databaseQueueWithPath(newer)->inDatabase([](Database& db) {
        for (auto& step : VNKSyncMetadataManager::schemaSteps()) {
            ASSERT_TRUE(db.executeStatements(step.sql));
        }
        ASSERT_TRUE(db.executeStatements("ALTER TABLE VNKSyncEvent ADD COLUMN later TEXT;"));
        ASSERT_TRUE(db.setUserVersion(7));
    });
    auto kept = VNKSyncMetadataManager::initWithPath(newer);
    EXPECT_EQ(kept->store()->schemaVersion(), 7);
    EXPECT_TRUE(kept->addDownloadTaskRecord("key", "/a", 9, "media_parts", Dictionary(), *server));
    EXPECT_FALSE(std::filesystem::exists(newer + ".corrupt"));
}

TEST_F(SyncTest, DownloadTaskRecordsAndMappings) {
    auto manager = VNKSyncMetadataManager::initWithPath(root + "/meta");
    auto first = manager->addDownloadTaskRecord("key", "/a", 9, "media_parts",
                                                Dictionary{{"media_item_id", Value("7")}, {"duration", Value("1000")}}, *server);
    first->setStatus(VNKSyncDownloadTaskStatus::Failed);
    manager->saveDownloadTaskRecord(first);
    // The same file again: one row, downloading, new value, the new action's values laid over the
    // old ones.
    auto again = manager->addDownloadTaskRecord("key", "/b", 9, "media_parts", Dictionary{{"media_item_id", Value("8")}}, *server);
    EXPECT_EQ(again, first);
    auto all = manager->downloadTaskRecordsForServer(*server);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->status(), VNKSyncDownloadTaskStatus::Downloading);
    EXPECT_EQ(all[0]->value(), "/b");
    EXPECT_EQ(all[0]->actionValues().objectForKey("media_item_id").stringValue(), "8");
    EXPECT_EQ(all[0]->actionValues().objectForKey("duration").stringValue(), "1000");
    EXPECT_GE(all[0]->id(), 0);

    // Another table with the same media item is not a part's record.
    manager->addDownloadTaskRecord("thumb", "/t", 7, "metadata_items", Dictionary{{"media_item_id", Value("8")}}, *server);
    EXPECT_EQ(manager->downloadTaskRecordsForMediaPartsWithMediaItemID(8).size(), 1u);
    EXPECT_EQ(manager->downloadTaskRecordsWithActionTableActionID("metadata_items", 7).size(), 1u);

    EXPECT_EQ(manager->syncItemIDForMetadataItemID(5), 9223372036854775807LL);
    EXPECT_TRUE(manager->metadataItemIDsForSyncItemID(1).empty());
    manager->addMappingWithMetadataItemIDSyncItemID(5, 1);
    manager->addMappingWithMetadataItemIDSyncItemID(5, 2);
    EXPECT_EQ(manager->syncItemIDForMetadataItemID(5), 2);
    EXPECT_TRUE(manager->metadataItemIDsForSyncItemID(1).empty());
    EXPECT_EQ(manager->metadataItemIDsForSyncItemID(2), std::vector<int64_t>{5});

    manager->deleteAllRecords();
    EXPECT_TRUE(manager->downloadTaskRecordsForServer(*server).empty());
    EXPECT_EQ(manager->syncItemIDForMetadataItemID(5), 2);
}

// Deleting a synced section removes the waiting records of each of its media rows: a lookup that
// read every part's record for each row made the deletion of a large section take minutes. The
// records a file held before the media row was kept beside them, and those an older release
// adds to it later, must still be found, or their parts would wait for files forever.
TEST_F(SyncTest, RecordsOfAMediaRowAreFoundByItAloneAlsoInAnOlderFile) {
    auto path = root + "/older";
    auto insertAsBefore = [&](Database& db, int64_t id, int64_t actionID, const std::string& table, const Dictionary& values) {
        ASSERT_TRUE(
            db.executeUpdate("INSERT INTO VNKSyncDownloadTaskRecord (id, actionID, actionTable, actionValues, key, "
                             "serverIdentifier, value, status) VALUES (?, ?, ?, ?, 'key', 'server-1', '/p', 0)",
                             {Value(id), Value(actionID), Value(table), platform::data::RecordStore::encodeCollection(Value(values))}));
    };
    DatabaseQueue::databaseQueueWithPath(path)->inDatabase([&](Database& db) {
        for (auto& step : VNKSyncMetadataManager::schemaSteps()) {
            ASSERT_TRUE(db.executeStatements(step.sql));
        }
        ASSERT_TRUE(db.setUserVersion(VNKSyncMetadataSchemaVersion));
        insertAsBefore(db, 11, 101, "media_parts", Dictionary{{"media_item_id", Value("8")}});
        insertAsBefore(db, 12, 102, "media_parts", Dictionary{{"media_item_id", Value(int64_t(8))}});
        insertAsBefore(db, 13, 103, "media_parts", Dictionary{{"media_item_id", Value("9")}});
        insertAsBefore(db, 14, 104, "media_parts", Dictionary{{"size", Value("10")}});
        insertAsBefore(db, 15, 7, "metadata_items", Dictionary{{"media_item_id", Value("8")}});
    });
    auto idsOf = [](const VNKSyncMetadataManager::Records& records) {
        std::vector<int64_t> ids;
        for (auto& record : records) ids.push_back(record->actionID);
        return ids;
    };
    {
        auto manager = VNKSyncMetadataManager::initWithPath(path);
        ASSERT_TRUE(manager);
        for (int i = 0; i < 40; ++i)
            ASSERT_TRUE(manager->addDownloadTaskRecord("key", "/q", 200 + i, "media_parts",
                                                       Dictionary{{"media_item_id", Value(std::to_string(300 + i))}}, *server));
        VNKSyncMetadataManager::Records found;
        const size_t read = rowsReadDuring(*manager, [&] { found = manager->downloadTaskRecordsForMediaPartsWithMediaItemID(8); });
        EXPECT_EQ(idsOf(found), (std::vector<int64_t>{101, 102}));
        EXPECT_EQ(read, 2u);
        for (auto& record : found) manager->removeDownloadTaskRecord(record);
        EXPECT_EQ(idsOf(manager->downloadTaskRecordsForMediaPartsWithMediaItemID(300 + 39)), std::vector<int64_t>{239});
        EXPECT_TRUE(manager->downloadTaskRecordsForMediaPartsWithMediaItemID(0).empty());
    }
    // An older release opening the file again adds a record the way it always did, and changes
    // another's status through its own save, which names only the columns it knows.
    DatabaseQueue::databaseQueueWithPath(path)->inDatabase([&](Database& db) {
        insertAsBefore(db, 16, 105, "media_parts", Dictionary{{"media_item_id", Value("9")}});
        ASSERT_TRUE(
            db.executeUpdate("INSERT INTO VNKSyncDownloadTaskRecord (id, actionID, actionTable, actionValues, key, "
                             "serverIdentifier, value, status) VALUES (13, 103, 'media_parts', ?, 'key', 'server-1', '/p', 1) "
                             "ON CONFLICT(id) DO UPDATE SET status = excluded.status",
                             {platform::data::RecordStore::encodeCollection(Value(Dictionary{{"media_item_id", Value("9")}}))}));
    });
    auto manager = VNKSyncMetadataManager::initWithPath(path);
    ASSERT_TRUE(manager);
    EXPECT_TRUE(manager->downloadTaskRecordsForMediaPartsWithMediaItemID(8).empty());
    auto nine = manager->downloadTaskRecordsForMediaPartsWithMediaItemID(9);
    std::vector<int64_t> ids = idsOf(nine);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int64_t>{103, 105}));
    EXPECT_EQ(manager->downloadTaskRecordsWithActionTableActionID("metadata_items", 7).size(), 1u);
    EXPECT_EQ(manager->downloadTaskRecordsWithActionTableActionID("media_parts", 104).size(), 1u);
}

// A held action is applied from its stored values once its file lands: values the stored form
// cannot hold must fail the record, not leave it to be applied with none.
TEST_F(SyncTest, ActionValuesThatCannotBeStoredFailTheRecord) {
    auto manager = VNKSyncMetadataManager::initWithPath(root + "/unstorable");
    EXPECT_FALSE(manager->addDownloadTaskRecord("key", "/a", 9, "media_parts", Dictionary{{"title", Value("bell \x07")}}, *server));
    EXPECT_TRUE(manager->downloadTaskRecordsForServer(*server).empty());
    // An empty dictionary has its stored form.
    auto empty = manager->addDownloadTaskRecord("key", "/b", 10, "media_parts", Dictionary(), *server);
    ASSERT_TRUE(empty);
    EXPECT_EQ(manager->downloadTaskRecordsForServer(*server).size(), 1u);
}

TEST_F(SyncTest, OneLiveObjectPerRow) {
    auto manager = VNKSyncMetadataManager::initWithPath(root + "/meta");
    manager->addDownloadTaskRecord("key", "/a", 1, "media_parts", {}, *server);
    auto a = manager->downloadTaskRecordsWithStatus(VNKSyncDownloadTaskStatus::Downloading);
    auto b = manager->downloadTaskRecordsForServer(*server);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(a[0], b[0]);
    // An unsaved change of one holder is what the next lookup sees.
    a[0]->setStatus(VNKSyncDownloadTaskStatus::Downloaded);
    EXPECT_EQ(manager->downloadTaskRecordWithActionIDActionTableKeyServer(1, "media_parts", "key", "server-1")->status(),
              VNKSyncDownloadTaskStatus::Downloaded);
}

// Every holder of a row shares its object: a download landing marks it on the transfers' queue
// while the sync queue saves and logs the same object.
TEST_F(SyncTest, RecordMarkedOnOneQueueWhileSavedOnAnother) {
    auto manager = VNKSyncMetadataManager::initWithPath(root + "/meta");
    auto record = manager->addDownloadTaskRecord("key", "/a", 1, "media_parts", {}, *server);
    ASSERT_TRUE(record);
    constexpr int rounds = 300;
    std::thread landing([&] {
        for (int i = 0; i < rounds; ++i) {
            const bool failed = i % 2 == 0;
            record->setStatus(failed ? VNKSyncDownloadTaskStatus::Failed : VNKSyncDownloadTaskStatus::Downloaded);
            record->setUserInfo(failed ? Value(Dictionary{{"errorCode", Value(int64_t(i))}}) : Value());
        }
    });
    for (int i = 0; i < rounds; ++i) {
        EXPECT_TRUE(manager->saveDownloadTaskRecord(record));
        EXPECT_NE(record->description().find("status="), std::string::npos);
    }
    landing.join();
    record->setStatus(VNKSyncDownloadTaskStatus::Failed);
    record->setUserInfo(Value(Dictionary{{"errorCode", Value(int64_t(7))}}));
    ASSERT_TRUE(manager->saveDownloadTaskRecord(record));
    auto stored = VNKSyncMetadataManager::initWithPath(root + "/meta")->downloadTaskRecordsForServer(*server);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->status(), VNKSyncDownloadTaskStatus::Failed);
    ASSERT_TRUE(stored[0]->userInfo().isDictionary());
    EXPECT_EQ(stored[0]->userInfo().dictionary()->objectForKey("errorCode").intValue(), 7);
}

namespace {

// Holds the first save that reads it between reading the record and writing the row.
class HeldRecord : public VNKSyncDownloadTaskRecord {
public:
    Dictionary columnValues() const override {
        auto values = VNKSyncDownloadTaskRecord::columnValues();
        if (!holding.exchange(false)) return values;
        read.set_value();
        // Bounded: a sound save keeps the later one out until this one is written.
        later.wait_for(std::chrono::seconds(1));
        return values;
    }
    mutable std::atomic<bool> holding{false};
    mutable std::promise<void> read;
    std::shared_future<void> later;
};

}  // namespace

// A landing on the transfers' queue and a failure on another both save the same record: the
// row must end as the record stands after the last save, not as the first save read it.
TEST_F(SyncTest, AnOlderSaveDoesNotOverwriteANewerOne) {
    auto manager = VNKSyncMetadataManager::initWithPath(root + "/meta");
    auto record = vn::make<HeldRecord>();
    record->actionID = 1;
    record->actionTable = "media_parts";
    record->key = "key";
    record->serverIdentifier = "server-1";
    record->setValue("/a");
    ASSERT_TRUE(manager->saveDownloadTaskRecord(record));

    std::promise<void> laterSaved;
    record->later = laterSaved.get_future().share();
    auto read = record->read.get_future();
    record->setStatus(VNKSyncDownloadTaskStatus::Failed);
    record->holding = true;
    std::thread older([&] { manager->saveDownloadTaskRecord(record); });
    read.wait();
    record->setStatus(VNKSyncDownloadTaskStatus::Downloaded);
    std::thread newer([&] {
        manager->saveDownloadTaskRecord(record);
        laterSaved.set_value();
    });
    older.join();
    newer.join();

    auto stored = VNKSyncMetadataManager::initWithPath(root + "/meta")->downloadTaskRecordsForServer(*server);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->status(), VNKSyncDownloadTaskStatus::Downloaded);
}
