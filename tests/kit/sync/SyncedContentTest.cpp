#include "kit/model/VNKLibrary.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/sync/VNKSyncMetadataManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/kit/sync/SyncTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

using namespace vorn::test;
using platform::NotFound;
using platform::data::Database;
using platform::foundation::Value;

namespace {

constexpr int64_t block = 268435456;

}  // namespace

TEST_F(SyncTest, DeletingAServersContentEmptiesOnlyItsBlock) {
    ASSERT_EQ(mapping->registerServer(*server), 0);
    ASSERT_EQ(mapping->registerServerWithIdentifier("other"), 1);
    database->inDatabase([](Database& db) {
        for (auto id : {int64_t(3), block, block + 5, 2 * block - 1, 2 * block + 5}) {
            ASSERT_TRUE(db.executeUpdate("INSERT INTO metadata_items (id, title) VALUES (?, 't')", {Value(id)}));
            ASSERT_TRUE(db.executeUpdate("INSERT INTO tags (id, tag) VALUES (?, 't')", {Value(id)}));
        }
    });
    auto migrations = query("SELECT count(*) AS n FROM schema_migrations")[0].objectForKey("n").intValue();
    for (auto entry : {"media_parts/268435461/key.mp4", "media_parts/536870917/key.mp4", "metadata_items/268435456/thumb",
                       "metadata_items/12/thumb", "metadata_items/notes/x"})
        writeFile("_Global/Sync/" + std::string(entry), "x");

    platform::ErrorPtr error;
    ASSERT_TRUE(client->deleteAllContentForServerWithError(*server, &error));
    for (auto table : {"metadata_items", "tags"}) {
        std::vector<int64_t> left;
        for (auto& row : query(std::string("SELECT id FROM ") + table + " ORDER BY id")) left.push_back(row.objectForKey("id").intValue());
        EXPECT_EQ(left, (std::vector<int64_t>{3, 2 * block + 5})) << table;
    }
    EXPECT_EQ(query("SELECT count(*) AS n FROM schema_migrations")[0].objectForKey("n").intValue(), migrations);
    EXPECT_FALSE(exists("_Global/Sync/media_parts/268435461"));
    EXPECT_FALSE(exists("_Global/Sync/metadata_items/268435456"));
    EXPECT_TRUE(exists("_Global/Sync/media_parts/536870917/key.mp4"));
    EXPECT_TRUE(exists("_Global/Sync/metadata_items/12/thumb"));
    EXPECT_TRUE(exists("_Global/Sync/metadata_items/notes/x"));
    EXPECT_FALSE(mapping->serverIsRegistered(*server));

    // A server without a slot: nothing to do, and that is success.
    auto before = dump();
    EXPECT_TRUE(client->deleteAllContentForServerWithError(*server, &error));
    EXPECT_EQ(dump(), before);
}

// A removal whose delete does not commit (a busy file, or one that refuses it at commit) changes
// nothing: the slot stays with the rows it still holds, and so do their files.
TEST_F(SyncTest, ARemovalThatDoesNotCommitKeepsTheSlotAndTheFiles) {
    ASSERT_EQ(mapping->registerServer(*server), 0);
    database->inDatabase([](Database& db) {
        // A check that only fails at commit: the removed item is still referred to.
        ASSERT_TRUE(
            db.executeStatements("PRAGMA foreign_keys = ON;"
                                 "CREATE TABLE removal_guard (item INTEGER REFERENCES metadata_items(id) DEFERRABLE INITIALLY DEFERRED);"));
        ASSERT_TRUE(db.executeUpdate("INSERT INTO metadata_items (id, title) VALUES (?, 't')", {Value(block + 5)}));
        ASSERT_TRUE(db.executeUpdate("INSERT INTO removal_guard VALUES (?)", {Value(block + 5)}));
    });
    writeFile("_Global/Sync/metadata_items/268435461/thumb", "x");

    platform::ErrorPtr error;
    EXPECT_FALSE(client->deleteAllContentForServerWithError(*server, &error));
    EXPECT_TRUE(error);
    EXPECT_EQ(mapping->indexForServer(*server), 0);
    EXPECT_EQ(query("SELECT id FROM metadata_items WHERE id = ?", {Value(block + 5)}).size(), 1u);
    EXPECT_TRUE(exists("_Global/Sync/metadata_items/268435461/thumb"));
}

// A page read while the server's content goes is not written once its rows are deleted: its rows
// would outlive the slot and turn up in the block of the next server given it.
TEST_F(SyncTest, APageReadWhileTheServersContentGoesIsNotWritten) {
    ASSERT_EQ(mapping->registerServer(*server), 0);
    media.script("/sync/client-1/package",
                 ScriptedAnswer(200, packageXML({changeXML(1, {{"Add", "metadata_items", 5, "title=\"Heat\""}})})));
    std::mutex m;
    std::condition_variable changed;
    bool rowsRemoved = false;
    bool pageDone = false;
    client->setAfterContentRowsRemovedForTesting([&] {
        std::unique_lock lock(m);
        rowsRemoved = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return pageDone; });
    });
    platform::ErrorPtr error;
    std::atomic<bool> deleted{false};
    std::thread removal([&] { deleted = client->deleteAllContentForServerWithError(*server, &error); });
    {
        std::unique_lock lock(m);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return rowsRemoved; }));
    }
    PageResult page;
    runPage(page);
    {
        std::lock_guard lock(m);
        pageDone = true;
        changed.notify_all();
    }
    removal.join();
    EXPECT_TRUE(deleted.load());
    EXPECT_FALSE(mapping->serverIsRegistered(*server));
    EXPECT_TRUE(query("SELECT id FROM metadata_items WHERE id >= ? AND id < ?", {Value(block), Value(2 * block)}).empty());
    ASSERT_TRUE(page.error);
    EXPECT_EQ(page.error->domain(), VNKSyncClientErrorDomain);
}

// The downloads a removed server still owed are forgotten with its content: fetched later, they
// would write its part rows and files into a block nobody holds. Other servers keep theirs.
TEST_F(SyncTest, DeletingAServersContentForgetsItsWaitingDownloads) {
    auto metadata = VNKSyncMetadataManager::initWithPath(root + "/SyncMetadata");
    client = VNKSyncClient::initWithIdentifier("client-1", database, metadata, mapping, storage);
    ASSERT_EQ(mapping->registerServer(*server), 0);
    ASSERT_EQ(mapping->registerServerWithIdentifier("other"), 1);
    for (auto status : {VNKSyncDownloadTaskStatus::Downloading, VNKSyncDownloadTaskStatus::Failed, VNKSyncDownloadTaskStatus::Downloaded}) {
        const int64_t part = block + 10 + int64_t(status);
        auto record =
            metadata->addDownloadTaskRecordForServerIdentifier("key", "/library/parts/1/file.mp4", part, "media_parts", {}, "server-1");
        record->setStatus(status);
        metadata->saveDownloadTaskRecord(record);
    }
    metadata->addDownloadTaskRecordForServerIdentifier("key", "/library/parts/2/file.mp4", 2 * block + 2, "media_parts", {}, "other");

    platform::ErrorPtr error;
    ASSERT_TRUE(client->deleteAllContentForServerWithError(*server, &error));
    EXPECT_TRUE(metadata->downloadTaskRecordsForServer(*server).empty());
    auto kept = metadata->downloadTaskRecordsWithStatus(VNKSyncDownloadTaskStatus::Downloading);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]->serverIdentifier, "other");
}

// The parts' sizes are the server's: at the top of the range their sum is the largest size, not a
// negative one.
TEST_F(SyncTest, SizeOfAllMediaOfHugePartsStopsAtTheLargest) {
    database->inDatabase([&](Database& db) {
        ASSERT_TRUE(
            db.executeStatements("INSERT INTO media_parts (id, media_item_id, file, size) VALUES (1, 1, 'a.mp4', 9223372036854775807), "
                                 "(2, 1, 'b.mp4', 9223372036854775807);"));
    });
    platform::ErrorPtr error;
    EXPECT_EQ(client->sizeOfAllMediaAndResourcesWithError(&error), std::numeric_limits<int64_t>::max());
    EXPECT_FALSE(error);
}

TEST_F(SyncTest, SyncedContentLookups) {
    const int64_t slot10 = 11 * block;  // above the 32-bit range
    database->inDatabase([&](Database& db) {
        ASSERT_TRUE(db.executeStatements("INSERT INTO metadata_items (id, title, user_thumb_url, user_art_url) VALUES (" +
                                         std::to_string(slot10 + 1) + ", 'a', 'thumb.jpg', 'http://x/art'), (" +
                                         std::to_string(slot10 + 2) +
                                         ", 'b', 'missing.jpg', NULL);"
                                         "INSERT INTO media_items (id, metadata_item_id) VALUES (" +
                                         std::to_string(slot10 + 3) + ", " + std::to_string(slot10 + 1) +
                                         ");"
                                         "INSERT INTO media_parts (id, media_item_id, file, size) VALUES (" +
                                         std::to_string(slot10 + 4) + ", " + std::to_string(slot10 + 3) + ", 'part.mp4', 1000), (" +
                                         std::to_string(slot10 + 5) + ", " + std::to_string(slot10 + 3) + ", NULL, 5000);"));
    });
    EXPECT_EQ(client->metadataIDForPartWithID(slot10 + 4), slot10 + 1);
    EXPECT_EQ(client->metadataIDForPartWithID(77), NotFound);
    EXPECT_EQ(client->mediaIDsForMetadatasWithIDs({slot10 + 1, slot10 + 2}), std::vector<std::string>{std::to_string(slot10 + 3)});
    EXPECT_EQ(client->partIDsForMetadatasWithIDs({slot10 + 2, slot10 + 1}), std::vector<std::string>{std::to_string(slot10 + 4)});
    EXPECT_EQ(client->localFilePathForMetadataWithID(slot10 + 1), "part.mp4");
    EXPECT_EQ(client->localFilePathForMetadataWithID(slot10 + 2), std::nullopt);

    // Relative paths resolve against the working directory, as the embedded server's do.
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(root);
    EXPECT_FALSE(database->hasSyncedMetadataWithID(slot10 + 1));  // the part's file is not there yet
    std::ofstream(root + "/part.mp4") << "x";
    std::ofstream(root + "/thumb.jpg") << "12345";
    EXPECT_TRUE(database->hasSyncedMetadataWithID(slot10 + 1));
    platform::ErrorPtr error;
    // 1000 for the part with a file, 5 for the local artwork that exists; URLs and missing files count nothing.
    EXPECT_EQ(client->sizeOfAllMediaAndResourcesWithError(&error), 1005);
    EXPECT_FALSE(error);
    std::filesystem::current_path(previous);

    EXPECT_EQ(database->arrayOfIDsCommonWithArrayInTable({slot10 + 2, 99, slot10 + 1}, "metadata_items"),
              (std::vector<int64_t>{slot10 + 1, slot10 + 2}));
    EXPECT_TRUE(database->arrayOfIDsCommonWithArrayInTable({1}, "accounts").empty());
    database->inDatabase([&](Database& db) {
        EXPECT_EQ(LibraryDatabase::metadataItemIDForMediaID(db, slot10 + 3), slot10 + 1);
        EXPECT_EQ(LibraryDatabase::metadataItemIDForPartID(db, slot10 + 5), slot10 + 1);
        EXPECT_EQ(LibraryDatabase::metadataItemIDForMediaID(db, 12345), NotFound);
    });
}

TEST_F(SyncTest, PathsOfDownloadedFilesAreWrittenOnTheClientQueue) {
    database->inDatabase(
        [](Database& db) { ASSERT_TRUE(db.executeUpdate("INSERT INTO media_parts (id) VALUES (?)", {Value(block + 4)})); });
    client->setPathForPartWithID("_Global/Sync/media_parts/268435460/key.mp4", block + 4);
    client->queue()->sync([] {});
    EXPECT_EQ(query("SELECT file FROM media_parts WHERE id = ?", {Value(block + 4)})[0].objectForKey("file").stringValue(),
              "_Global/Sync/media_parts/268435460/key.mp4");
}

TEST_F(SyncTest, OrphanedRowsAreRepairedFromTheServersPackage) {
    ASSERT_EQ(mapping->registerServerWithIdentifier("other"), 0);
    ASSERT_EQ(mapping->registerServer(*server), 1);
    const int64_t base = 2 * block;
    database->inDatabase([&](Database& db) {
        // A child of parent 30, which never arrived, and a child of a parent that is never repaired.
        ASSERT_TRUE(db.executeUpdate("INSERT INTO metadata_items (id, parent_id, title) VALUES (?, ?, 'child')",
                                     {Value(base + 31), Value(base + 30)}));
        ASSERT_TRUE(db.executeUpdate("INSERT INTO metadata_items (id, parent_id, title) VALUES (?, ?, 'lost')",
                                     {Value(base + 41), Value(base + 40)}));
        // A row of the embedded server itself pointing nowhere is left alone.
        ASSERT_TRUE(db.executeUpdate("INSERT INTO metadata_items (id, parent_id, title) VALUES (3, 2, 'own')"));
    });
    media.script("/sync/client-1/package/library/metadata/30",
                 ScriptedAnswer(200, packageXML({changeXML(9, {{"Add", "metadata_items", 30, "title=\"parent\""}})})));
    media.script("/sync/client-1/package/library/metadata/40", ScriptedAnswer(200, packageXML({})));

    std::atomic<bool> done{false};
    bool repaired = false;
    // The check blocks its caller while the packages arrive on the main queue.
    std::thread checker([&] {
        repaired = client->checkForOrphanedRowsFromServersWithActionProcessor({server}, nullptr);
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    checker.join();
    EXPECT_TRUE(repaired);
    EXPECT_EQ(query("SELECT title FROM metadata_items WHERE id = ?", {Value(base + 30)})[0].objectForKey("title").stringValue(), "parent");
    // The unrepaired orphan was asked for once per pass until a pass found nothing new.
    EXPECT_EQ(requestCount("GET", "/sync/client-1/package/library/metadata/30"), 1u);
    EXPECT_LE(requestCount("GET", "/sync/client-1/package/library/metadata/40"), 2u);
    EXPECT_EQ(requestCount("GET", "/sync/client-1/package/library/metadata/2"), 0u);
}

// A repair that leaves the parent missing restored nothing: the check says so, or every run
// that ends with the list on the device would ask for the same package and run once more. A
// package that cannot be written is logged with its path and server.
TEST_F(SyncTest, OrphansTheServerDoesNotRepairAreNotReportedAsRestored) {
    ASSERT_EQ(mapping->registerServer(*server), 0);
    database->inDatabase([&](Database& db) {
        for (int64_t parent : {40, 50})
            ASSERT_TRUE(db.executeUpdate("INSERT INTO metadata_items (id, parent_id, title) VALUES (?, ?, 'child')",
                                         {Value(block + parent + 1), Value(block + parent)}));
    });
    media.script("/sync/client-1/package/library/metadata/40", ScriptedAnswer(200, packageXML({})));
    media.script("/sync/client-1/package/library/metadata/50",
                 ScriptedAnswer(200, packageXML({changeXML(9, {{"Replace", "metadata_items", 50, "title=\"parent\""}})})));
    LogCapture log;
    std::atomic<bool> done{false};
    bool restored = true;
    std::thread checker([&] {
        restored = client->checkForOrphanedRowsFromServersWithActionProcessor({server}, nullptr);
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    checker.join();
    EXPECT_FALSE(restored);
    EXPECT_GE(requestCount("GET", "/sync/client-1/package/library/metadata/40"), 1u);
    EXPECT_GE(log.count("Error resolving orphan at path '/sync/client-1/package/library/metadata/50' on server "), 1u);
}

// Changes whose transaction cannot commit were not applied, and the caller hears so.
TEST_F(SyncTest, ChangesThatDoNotCommitAreReportedAsFailed) {
    ASSERT_EQ(mapping->registerServer(*server), 0);
    database->inDatabase([&](Database& db) {
        // A check that only fails at commit: each new item leaves a row pointing nowhere.
        ASSERT_TRUE(
            db.executeStatements("PRAGMA foreign_keys = ON;"
                                 "CREATE TABLE commit_guard (item INTEGER REFERENCES metadata_items(id) DEFERRABLE INITIALLY DEFERRED);"
                                 "CREATE TRIGGER guard AFTER INSERT ON metadata_items BEGIN INSERT INTO commit_guard VALUES (-1); END;"));
    });
    auto change = vn::make<VNKDatabaseChange>();
    change->changestamp = 9;
    change->setChildren(std::vector<VNKModelPtr>{VNKDatabaseAction::addActionWithTableIden("metadata_items", 30)});
    VNKSyncClient::ChangeList changes{change};
    platform::ErrorPtr error;
    EXPECT_FALSE(client->applyDatabaseChangesFromServer(changes, *server, nullptr, &error));
    EXPECT_TRUE(error);
    EXPECT_TRUE(query("SELECT id FROM metadata_items WHERE id = ?", {Value(block + 30)}).empty());
}

// A server sends the missing parent as it knows it, often as updates, and with its media: the
// parent row is inserted all the same, and media rows are not taken from an orphan package.
TEST_F(SyncTest, AnOrphanPackagesUpdatesInsertTheParentWithoutItsMedia) {
    ASSERT_EQ(mapping->registerServer(*server), 0);
    database->inDatabase([&](Database& db) {
        ASSERT_TRUE(db.executeUpdate("INSERT INTO metadata_items (id, parent_id, title) VALUES (?, ?, 'child')",
                                     {Value(block + 31), Value(block + 30)}));
    });
    media.script("/sync/client-1/package/library/metadata/30",
                 ScriptedAnswer(200, packageXML({changeXML(9, {{"Update", "metadata_items", 30, "title=\"parent\""},
                                                               {"Add", "media_items", 32, "metadata_item_id=\"30\""},
                                                               {"Add", "media_parts", 33, "media_item_id=\"32\""}})})));
    std::atomic<bool> done{false};
    std::thread checker([&] {
        client->checkForOrphanedRowsFromServersWithActionProcessor({server}, nullptr);
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    checker.join();
    auto parent = query("SELECT title FROM metadata_items WHERE id = ?", {Value(block + 30)});
    ASSERT_EQ(parent.size(), 1u);
    EXPECT_EQ(parent[0].objectForKey("title").stringValue(), "parent");
    EXPECT_TRUE(query("SELECT id FROM media_items WHERE id = ?", {Value(block + 32)}).empty());
    EXPECT_TRUE(query("SELECT id FROM media_parts WHERE id = ?", {Value(block + 33)}).empty());
}

// A server's item or section is looked for in that server's block only: a key too large for a
// block, or below zero, names a row of another server or one of the device's own.
TEST_F(SyncTest, SyncedContentIsLookedForInTheItemsOwnServersBlockOnly) {
    ASSERT_EQ(mapping->registerServer(*server), 0);
    ASSERT_EQ(mapping->registerServerWithIdentifier("other"), 1);
    database->inDatabase([&](Database& db) {
        for (int64_t id : {block + 1, 2 * block + 1, int64_t(1)})
            ASSERT_TRUE(db.executeUpdate("INSERT OR REPLACE INTO library_sections (id, name) VALUES (?, 'Movies')", {Value(id)}));
    });
    struct Case {
        std::string key;
        bool synced;
    };
    for (const auto& c : std::vector<Case>{{"1", true},
                                           {std::to_string(block + 1), false},  // the other server's section 1
                                           {std::to_string(1 - block), false},  // the device's own section 1
                                           {"9223372036854775807", false}}) {
        auto library = vn::make<VNKLibrary>();
        library->key = c.key;
        library->setContentSource(server->defaultContentSource());
        EXPECT_EQ(client->hasSyncedLibrary(*library), c.synced) << c.key;
    }
}
