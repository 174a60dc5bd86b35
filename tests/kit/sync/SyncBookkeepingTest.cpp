// Storage numbers over a fake file system, server transcode queues polled on a manual clock,
// garbage collection and the earlier layout's migration in a temporary sandbox, and sync list
// entries' counters and states.
#include "kit/core/VNKSyncComponentAssembly.h"
#include "kit/model/VNKAuxiliaryModels.h"
#include "kit/model/VNKContainer.h"
#include "kit/network/VNKHTTPRequestSerializer.h"
#include "kit/network/VNKHTTPSessionManager.h"
#include "kit/network/VNKVornConnection.h"
#include "kit/sync/VNKSyncDataMigrator.h"
#include "kit/sync/VNKSyncEventManager.h"
#include "kit/sync/VNKSyncGarbageCollector.h"
#include "kit/sync/VNKSyncListEntry.h"
#include "kit/sync/VNKSyncListManager.h"
#include "kit/sync/VNKSyncMetadataManager.h"
#include "kit/sync/VNKSyncServerTranscodeManager.h"
#include "kit/sync/VNKSyncStorageManager.h"
#include "kit/webserver/VNKWebServer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/FileManager.h"
#include "tests/kit/sync/SyncTestSupport.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/HttpExchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <thread>

#include <sys/stat.h>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;
using namespace vorn::test;
namespace fs = std::filesystem;

namespace {

constexpr int64_t MiB = 1048576;
constexpr int64_t reserve = 200 * MiB;

struct FakeDisk {
    std::mutex mutex;
    std::optional<int64_t> total = 10000 * MiB, free = 4000 * MiB;
    int64_t synced = 300 * MiB;
    ErrorPtr measurementError;
};

}  // namespace

class SyncStorageTest : public SyncTest {
protected:
    std::shared_ptr<VNKSyncStorageManager> makeManager() {
        VNKSyncStorageManager::LimitSetting setting{[this] { return limit.load(); }, [this](int64_t value) { limit = value; }};
        return VNKSyncStorageManager::initWithClient(
            [this](ErrorPtr* error) {
                std::lock_guard lock(disk.mutex);
                if (disk.measurementError && error) *error = disk.measurementError;
                return disk.synced;
            },
            [] { return int64_t(50 * MiB); }, storage, setting, base, nullptr,
            [this]() -> std::optional<Dictionary> {
                std::lock_guard lock(disk.mutex);
                if (!disk.total) return std::nullopt;
                return Dictionary{{platform::foundation::FileSystemSize, Value(*disk.total)},
                                  {platform::foundation::FileSystemFreeSize, Value(*disk.free)}};
            });
    }
    ErrorPtr update(VNKSyncStorageManager& manager) {
        std::atomic<bool> done{false};
        ErrorPtr result;
        manager.updateDiskSpaceInformationWithCompletionHandler([&](ErrorPtr error) {
            result = error;
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
        return result;
    }

    FakeDisk disk;
    std::atomic<int64_t> limit{0};
};

TEST_F(SyncStorageTest, NumbersFollowTheFileSystemAndTheLimit) {
    struct Case {
        int64_t limit, total, free, synced;
        int64_t available;
    };
    const int64_t used = 300 * MiB + 50 * MiB;
    for (const auto& c :
         std::vector<Case>{{0, 10000 * MiB, 4000 * MiB, 300 * MiB, 4000 * MiB - reserve},        // free space decides
                           {0, 1000 * MiB, 4000 * MiB, 300 * MiB, 1000 * MiB - reserve - used},  // total less used decides
                           {200 * MiB, 10000 * MiB, 4000 * MiB, 300 * MiB, 200 * MiB - used},    // a limit below used: negative
                           {2000 * MiB, 10000 * MiB, 4000 * MiB, 300 * MiB, 2000 * MiB - used}}) {
        limit = c.limit;
        disk.total = c.total;
        disk.free = c.free;
        auto manager = makeManager();
        EXPECT_EQ(update(*manager), nullptr);
        EXPECT_EQ(manager->total(), c.total);
        EXPECT_EQ(manager->free(), c.free);
        EXPECT_EQ(manager->used(), used);
        EXPECT_EQ(manager->available(), c.available) << c.limit << " " << c.total;
    }
}

TEST_F(SyncStorageTest, AClaimLowersFreeAndAvailableAtOnce) {
    auto manager = makeManager();
    EXPECT_EQ(update(*manager), nullptr);
    const auto free = manager->free(), available = manager->available(), used = manager->used();
    manager->addToUsedSpace(10 * MiB);
    EXPECT_EQ(manager->free(), free - 10 * MiB);
    EXPECT_EQ(manager->available(), available - 10 * MiB);
    EXPECT_EQ(manager->used(), used + 10 * MiB);
    // A restart has the last numbers before its first measurement ends.
    disk.total.reset();
    EXPECT_EQ(makeManager()->available(), available - 10 * MiB);
}

TEST_F(SyncStorageTest, AFailedMeasurementKeepsEveryNumber) {
    auto manager = makeManager();
    EXPECT_EQ(update(*manager), nullptr);
    const auto before = std::vector<int64_t>{manager->total(), manager->free(), manager->used(), manager->available()};
    disk.measurementError = platform::Error::make("Test", 1);
    disk.free = 1;
    EXPECT_TRUE(update(*manager));
    disk.measurementError = nullptr;
    disk.total.reset();
    EXPECT_TRUE(update(*manager));
    EXPECT_EQ((std::vector<int64_t>{manager->total(), manager->free(), manager->used(), manager->available()}), before);
    EXPECT_EQ(makeManager()->available(), before[3]);
}

TEST_F(SyncStorageTest, ChangingTheLimitRecomputesAndTellsTheDelegate) {
    struct Delegate : VNKSyncStorageManagerDelegate {
        void storageManagerDidUpdateDiskSpace(VNKSyncStorageManager&) override { ++updates; }
        std::atomic<int> updates{0};
    };
    auto delegate = std::make_shared<Delegate>();
    auto manager = makeManager();
    manager->setDelegate(delegate);
    ASSERT_TRUE(pumpUntil([&] { return delegate->updates.load() >= 1; }));
    manager->setLimit(500 * MiB);
    manager->limitSettingDidChange();
    ASSERT_TRUE(pumpUntil([&] { return manager->available() == 500 * MiB - 350 * MiB; }));
    EXPECT_EQ(manager->limit(), 500 * MiB);
    ASSERT_TRUE(pumpUntil([&] { return delegate->updates.load() >= 2; }));
}

// MARK: - Transcode queue

class TranscodeQueueTest : public SyncTest {
protected:
    TranscodeQueueTest() { EXPECT_EQ(activate(server), nullptr); }

    struct Delegate : VNKSyncServerTranscodeManagerDelegate {
        void syncServerTranscodeManagerJobDidBegin(VNKSyncServerTranscodeManager&, const std::shared_ptr<VNKSyncTranscodeJob>&) override {
            ++began;
        }
        void syncServerTranscodeManagerJobDidEnd(VNKSyncServerTranscodeManager&, const std::shared_ptr<VNKSyncTranscodeJob>& job) override {
            ++ended;
            endedWithErrors += !job->errors().empty();
        }
        void syncServerTranscodeManagerDidRefreshJobs(VNKSyncServerTranscodeManager&) override { ++refreshed; }
        int began = 0, ended = 0, refreshed = 0, endedWithErrors = 0;
    };
    static std::string job(const std::string& key, int64_t syncItemID) {
        return "<TranscodeJob key=\"" + key + "\" syncItemId=\"" + std::to_string(syncItemID) + "\" progress=\"40\"/>";
    }
    size_t polls() const { return requestCount("GET", "/sync/transcodeQueue"); }
    // Moves time past one poll and waits for its answer.
    void tick(size_t before) {
        clock->advance(VNKSyncServerTranscodePollInterval);
        ASSERT_TRUE(pumpUntil([&] { return polls() > before; }));
        platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(100));
    }

    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
};

TEST_F(TranscodeQueueTest, PolledEveryFiveSecondsUntilTheQueueAnswersEmpty) {
    auto manager = VNKSyncServerTranscodeManager::create();
    manager->setDelegate(delegate);
    manager->refreshJobs();
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(polls(), 0u);
    EXPECT_EQ(delegate->refreshed, 0);

    media.scriptTranscodeQueue(job("a", 11) + job("b", 12));
    manager->monitorServer(server);
    ASSERT_TRUE(pumpUntil([&] { return delegate->began == 2; }));
    auto first = manager->allTranscodeJobs()[0];
    auto item = vn::make<VNKSyncItem>();
    item->iden = 11;
    ASSERT_EQ(manager->transcodeJobsForSyncItem(*item).size(), 1u);
    item->iden = 99;
    EXPECT_TRUE(manager->transcodeJobsForSyncItem(*item).empty());

    // A poll that fails keeps the server and its jobs.
    media.scriptTranscodeQueue("", 500);
    tick(polls());
    EXPECT_EQ(manager->numberOfTranscodeJobs(), 2u);
    EXPECT_EQ(delegate->ended, 0);
    ASSERT_EQ(manager->servers().size(), 1u);

    // The same conversion again keeps its job object.
    media.scriptTranscodeQueue(job("a", 11));
    tick(polls());
    ASSERT_TRUE(pumpUntil([&] { return delegate->ended == 1; }));
    EXPECT_EQ(manager->allTranscodeJobs()[0], first);
    EXPECT_EQ(delegate->began, 2);

    media.scriptTranscodeQueue("");
    tick(polls());
    ASSERT_TRUE(pumpUntil([&] { return delegate->ended == 2; }));
    EXPECT_TRUE(manager->servers().empty());
    EXPECT_EQ(delegate->endedWithErrors, 0) << "an answered queue that no longer lists a conversion tells it finished";
    const auto after = polls();
    clock->advance(VNKSyncServerTranscodePollInterval * 2);
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(polls(), after);
}

// The server converts for every device of the account, and its queue lists them all: another
// phone's conversions are none of this device's, and must neither keep its sync from ending nor
// keep the server polled once this device's own are done.
TEST_F(TranscodeQueueTest, ConversionsForAnotherDeviceAreNotThisDevicesJobs) {
    auto manager = VNKSyncServerTranscodeManager::create("this-phone");
    manager->setDelegate(delegate);
    auto forDevice = [](const std::string& key, int64_t syncItemID, const std::string& client) {
        return "<TranscodeJob key=\"" + key + "\" syncItemId=\"" + std::to_string(syncItemID) + "\" clientIdentifier=\"" + client +
               "\" deviceName=\"" + client + "\" progress=\"40\"/>";
    };
    // A queue that names no device for a conversion is taken to be this device's, as before.
    media.scriptTranscodeQueue(forDevice("a", 11, "this-phone") + forDevice("b", 21, "other-phone") + job("c", 12));
    manager->monitorServer(server);
    ASSERT_TRUE(pumpUntil([&] { return delegate->refreshed >= 1; }));
    std::vector<std::string> keys;
    for (auto& found : manager->allTranscodeJobs()) keys.push_back(found->transcodeJob()->key.value_or(""));
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(delegate->began, 2);

    media.scriptTranscodeQueue(forDevice("b", 21, "other-phone"));
    tick(polls());
    ASSERT_TRUE(pumpUntil([&] { return delegate->ended == 2; }));
    EXPECT_EQ(manager->numberOfTranscodeJobs(), 0u);
    EXPECT_TRUE(manager->servers().empty()) << "nothing of this device's is left to wait for";
    EXPECT_EQ(delegate->began, 2);
}

// A server that went away while converting (switched off, removed) never answers again: polled
// for good, its conversions would keep the sync from ever ending.
TEST_F(TranscodeQueueTest, AServerWhosePollsKeepFailingIsDroppedWithItsJobs) {
    auto manager = VNKSyncServerTranscodeManager::create();
    manager->setDelegate(delegate);
    media.scriptTranscodeQueue(job("a", 11));
    manager->monitorServer(server);
    ASSERT_TRUE(pumpUntil([&] { return delegate->began == 1; }));

    media.scriptTranscodeQueue("", 500);
    for (int failed = 1; failed < VNKSyncServerTranscodeFailedPollLimit; ++failed) tick(polls());
    EXPECT_EQ(manager->numberOfTranscodeJobs(), 1u);
    EXPECT_EQ(manager->servers().size(), 1u);
    // An answer between failures starts the count again.
    media.scriptTranscodeQueue(job("a", 11));
    tick(polls());
    media.scriptTranscodeQueue("", 500);
    for (int failed = 1; failed < VNKSyncServerTranscodeFailedPollLimit; ++failed) tick(polls());
    EXPECT_EQ(manager->numberOfTranscodeJobs(), 1u);
    EXPECT_EQ(delegate->ended, 0);

    tick(polls());
    ASSERT_TRUE(pumpUntil([&] { return delegate->ended == 1; }));
    EXPECT_EQ(manager->numberOfTranscodeJobs(), 0u);
    EXPECT_TRUE(manager->servers().empty());
    // Nothing said the conversion finished: it ends as failed, not as done.
    EXPECT_EQ(delegate->endedWithErrors, 1);
    const auto after = polls();
    clock->advance(VNKSyncServerTranscodePollInterval * 2);
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(polls(), after);
}

// A poll answers late while a later one has already found the queue empty: the late answer is of
// a queue that is gone, and must not bring its conversion back for a server no longer polled.
TEST_F(TranscodeQueueTest, AnAnswerOvertakenByALaterPollIsDropped) {
    auto manager = VNKSyncServerTranscodeManager::create();
    manager->setDelegate(delegate);
    std::atomic<int> asked{0};
    media.scriptResponder("/sync/transcodeQueue", [&](const RecordedRequest&) {
        const int number = ++asked;
        // The second answer is slow: the third, asked for later, arrives first.
        return ScriptedAnswer(200, "<MediaContainer>" + (number == 3 ? std::string() : job("a", 11)) + "</MediaContainer>", "text/xml", {},
                              number == 2 ? 3.0 : 0);
    });
    manager->monitorServer(server);
    ASSERT_TRUE(pumpUntil([&] { return delegate->began == 1; }));

    std::atomic<bool> lateDone{false}, laterDone{false};
    manager->refreshJobsWithCompletionHandler([&] { lateDone = true; });
    ASSERT_TRUE(pumpUntil([&] { return asked == 2; }));
    manager->refreshJobsWithCompletionHandler([&] { laterDone = true; });
    ASSERT_TRUE(pumpUntil([&] { return laterDone && delegate->ended == 1; }));
    EXPECT_TRUE(manager->servers().empty());
    EXPECT_FALSE(lateDone);
    ASSERT_TRUE(pumpUntil([&] { return lateDone.load(); }));
    EXPECT_EQ(manager->numberOfTranscodeJobs(), 0u);
    EXPECT_EQ(delegate->began, 1);
    EXPECT_TRUE(manager->allServerTranscodeJobs().empty());
}

// Each poll hands the job of a conversion reported again its new report on the main queue, while
// the list entries, rebuilt on the sync queue, read the jobs' reports to find their item's.
TEST_F(TranscodeQueueTest, AReportIsReplacedWhileAnotherQueueReadsIt) {
    auto manager = VNKSyncServerTranscodeManager::create();
    manager->setDelegate(delegate);
    media.scriptTranscodeQueue(job("a", 11));
    manager->monitorServer(server);
    ASSERT_TRUE(pumpUntil([&] { return delegate->began == 1; }));
    auto item = vn::make<VNKSyncItem>();
    item->iden = 11;
    std::atomic<bool> stop{false};
    std::atomic<int> misses{0};
    std::thread reader([&] {
        for (int i = 0; i < 1000000 && !stop; ++i)
            for (auto& found : manager->transcodeJobsForSyncItem(*item))
                if (!found->transcodeJob() || found->transcodeJob()->syncItemID != 11) ++misses;
    });
    bool answered = true;
    for (int poll = 0; poll < 20 && answered; ++poll) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        manager->refreshJobsWithCompletionHandler([done] { *done = true; });
        answered = pumpUntil([&] { return done->load(); });
    }
    stop = true;
    reader.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(misses.load(), 0);
    EXPECT_EQ(delegate->began, 1);
}

// MARK: - Garbage collection

class GarbageCollectionTest : public SyncTest {
protected:
    GarbageCollectionTest() {
        mapping->registerServer(*server);                   // slot 0: 268435456 and up
        mapping->registerServerWithIdentifier("server-2");  // slot 1
        root = *storage->pathForFileWithComponents({});
        metadata = VNKSyncMetadataManager::initWithPath(this->root + "/SyncMetadata.db");
        collector = VNKSyncGarbageCollector::initWithMappingManager(mapping, metadata, database, storage);
    }
    void row(const std::string& table, int64_t iden) {
        fs::create_directories(root + "/" + table + "/" + std::to_string(iden));
        std::ofstream(root + "/" + table + "/" + std::to_string(iden) + "/key.mp4") << "bytes";
    }
    bool hasRow(const std::string& table, int64_t iden) const { return fs::exists(root + "/" + table + "/" + std::to_string(iden)); }
    ErrorPtr collect() {
        std::atomic<bool> done{false};
        ErrorPtr result;
        EXPECT_TRUE(collector->collectGarbageForServers({server}, [&](ErrorPtr error) {
            result = error;
            done = true;
        }));
        EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
        return result;
    }
    void insertItem(int64_t iden) {
        database->executeTransaction([&](platform::data::Database& db, bool&) {
            db.executeUpdate("INSERT INTO metadata_items (id, title) VALUES (?, 'kept')", {Value(iden)});
        });
    }

    static constexpr int64_t slot0 = VNKSyncServerMappingBlockSize;
    static constexpr int64_t slot1 = 2 * VNKSyncServerMappingBlockSize;
    std::string root;
    std::shared_ptr<VNKSyncMetadataManager> metadata;
    std::shared_ptr<VNKSyncGarbageCollector> collector;
};

TEST_F(GarbageCollectionTest, RemovesOnlyRowFoldersOfVanishedRows) {
    insertItem(slot0 + 1);
    row("metadata_items", slot0 + 1);   // still a row
    row("metadata_items", slot0 + 2);   // gone
    row("media_parts", slot0 + 5);      // gone
    row("metadata_items", slot1 + 2);   // another server's
    row("metadata_items", 15 * slot1);  // no server's
    row("notatable", slot0 + 3);        // not a library table
    std::ofstream(root + "/loose.txt") << "x";
    std::ofstream(root + "/metadata_items/loose.txt") << "x";
    fs::create_directories(root + "/metadata_items/..hidden");
    metadata->addDownloadTaskRecordForServerIdentifier("key", "/library/parts/9/file.mp4", slot0 + 9, "media_parts", {}, "server-1");

    EXPECT_EQ(collect(), nullptr);
    EXPECT_TRUE(hasRow("metadata_items", slot0 + 1));
    EXPECT_FALSE(hasRow("metadata_items", slot0 + 2));
    EXPECT_FALSE(hasRow("media_parts", slot0 + 5));
    EXPECT_TRUE(hasRow("metadata_items", slot1 + 2));
    EXPECT_TRUE(hasRow("metadata_items", 15 * slot1));
    EXPECT_TRUE(hasRow("notatable", slot0 + 3));
    EXPECT_TRUE(fs::exists(root + "/loose.txt"));
    EXPECT_TRUE(fs::exists(root + "/metadata_items/loose.txt"));
    EXPECT_TRUE(fs::exists(root + "/SyncMetadata.db"));

    // A record still pointing at a deleted row goes with it, even without a folder.
    ErrorPtr error;
    EXPECT_TRUE(collector->deleteDataForIDInTable(slot0 + 9, "media_parts", &error));
    EXPECT_TRUE(metadata->downloadTaskRecordsWithActionTableActionID("media_parts", slot0 + 9).empty());
    // A table name from outside never reaches the file system.
    EXPECT_FALSE(collector->deleteDataForIDInTable(1, "..", &error));
    EXPECT_TRUE(error);
}

TEST_F(GarbageCollectionTest, ADatabaseErrorStopsTheCollection) {
    row("metadata_items", slot0 + 2);
    database->executeTransaction([](platform::data::Database& db, bool&) { db.executeUpdate("DROP TABLE metadata_items"); });
    EXPECT_TRUE(collect());
    EXPECT_TRUE(hasRow("metadata_items", slot0 + 2));
}

TEST_F(GarbageCollectionTest, ASecondRequestWhileCollectingIsAnsweredAtOnce) {
    for (int i = 0; i < 50; ++i) row("metadata_items", slot0 + 100 + i);
    std::atomic<int> done{0};
    ASSERT_TRUE(collector->collectGarbageForServers({server}, [&](ErrorPtr) { ++done; }));
    bool answered = false;
    if (collector->isCollecting()) {
        EXPECT_FALSE(collector->collectGarbageForServers({server}, [&](ErrorPtr error) {
            EXPECT_EQ(error, nullptr);
            answered = true;
        }));
        EXPECT_TRUE(answered);
    }
    ASSERT_TRUE(pumpUntil([&] { return done.load() == 1; }));
    EXPECT_FALSE(hasRow("metadata_items", slot0 + 100));
}

// MARK: - Migration

class MigrationTest : public SyncTest {
protected:
    MigrationTest() {
        oldPath = root + "/Documents/SyncStorage/sync/client-1";
        syncRoot = *storage->pathForFileWithComponents({});
    }
    void oldFile(const std::string& relative, const std::string& bytes = "old") {
        fs::create_directories(fs::path(oldPath + "/" + relative).parent_path());
        std::ofstream(oldPath + "/" + relative) << bytes;
    }
    std::shared_ptr<VNKSyncDataMigrator> makeMigrator() {
        return VNKSyncDataMigrator::initWithOldDataPath(oldPath, 7, "old-user", mapping, storage);
    }

    std::string oldPath, syncRoot;
};

TEST_F(MigrationTest, TheOldTreeMovesIntoTheSyncLayoutAndIsDeleted) {
    EXPECT_FALSE(makeMigrator()->hasDataToMigrate());
    oldFile("index.xml.gz");
    oldFile("server-1/library/metadata/12/thumb/a.jpg", "thumb");
    oldFile("server-1/library/metadata/12/art/b.jpg", "art");
    oldFile("server-1/library/parts/x/5/film.mp4", "film");
    oldFile("server-1/library/parts/y/6/other.mp4", "other");
    fs::create_directories(oldPath + "/server-2/library/metadata/3/thumb");
    // The destination of part 6 is taken by a folder: the move fails and is not recorded.
    fs::create_directories(syncRoot + "/media_parts/" + std::to_string(VNKSyncServerMappingBlockSize + 6) + "/key.mp4/inside");
    std::ofstream(syncRoot + "/media_parts/" + std::to_string(VNKSyncServerMappingBlockSize + 6) + "/key.mp4/inside/f") << "x";

    auto migrator = makeMigrator();
    ASSERT_TRUE(migrator->hasDataToMigrate());
    migrator->migrate();
    EXPECT_FALSE(fs::exists(oldPath));
    EXPECT_TRUE(migrator->dataWasMigrated());
    const auto item = std::to_string(VNKSyncServerMappingBlockSize + 12);
    const auto part = std::to_string(VNKSyncServerMappingBlockSize + 5);
    const std::string thumb = "metadata_items/" + item + "/user_thumb_url";
    EXPECT_TRUE(fs::exists(syncRoot + "/" + thumb));
    EXPECT_TRUE(fs::exists(syncRoot + "/metadata_items/" + item + "/user_art_url"));
    EXPECT_TRUE(fs::exists(syncRoot + "/media_parts/" + part + "/key.mp4"));
    EXPECT_EQ(migrator->migratedPaths().size(), 3u);
    EXPECT_TRUE(migrator->hasMigratedDataWithRelativePath(thumb));
    EXPECT_FALSE(
        migrator->hasMigratedDataWithRelativePath("media_parts/" + std::to_string(VNKSyncServerMappingBlockSize + 6) + "/key.mp4"));
    // An empty server is recorded and gets a slot of its own.
    EXPECT_TRUE(migrator->hasMigratedDataForServerWithIdentifier("server-2"));
    EXPECT_NE(mapping->indexForServerWithIdentifier("server-2"), platform::NotFound);

    // The records survive a restart; a recorded file that has gone counts as not migrated.
    auto restarted = makeMigrator();
    EXPECT_EQ(restarted->migratedPaths(), migrator->migratedPaths());
    fs::remove(syncRoot + "/" + thumb);
    EXPECT_FALSE(restarted->hasMigratedDataWithRelativePath(thumb));
    restarted->acknowledgeMigratedDataWithRelativePath(thumb);
    restarted->acknowledgeMigrationOfDataForServerWithIdentifier("server-1");
    restarted->acknowledgeMigrationOfDataForServerWithIdentifier("never-recorded");
    auto third = makeMigrator();
    EXPECT_EQ(third->migratedPaths().size(), 2u);
    EXPECT_FALSE(third->hasMigratedDataForServerWithIdentifier("server-1"));
    EXPECT_TRUE(third->hasMigratedDataForServerWithIdentifier("server-2"));
}

// The passes of two servers end side by side, and each acknowledges its server's moved-in data: a
// restart must find both acknowledged, not the one whose record was stored last as it read it.
TEST_F(MigrationTest, ServersAcknowledgedAtOnceStayAcknowledgedAfterARestart) {
    using platform::foundation::Array;
    using platform::foundation::Dictionary;
    using platform::foundation::Value;
    int kept = 0;
    for (int round = 0; round < 40; ++round) {
        storage->writeDictionaryWithName(Dictionary{{"migratedPaths", Value(Array{})},
                                                    {"migratedServerIdentifiers", Value(Array{Value("server-1"), Value("server-2")})}},
                                         VNKSyncMigrationFileName);
        auto migrator = makeMigrator();
        std::atomic<int> ready{0};
        auto acknowledge = [&](const std::string& identifier) {
            ++ready;
            for (int spin = 0; spin < 100000000 && ready.load() < 2; ++spin) {
            }
            migrator->acknowledgeMigrationOfDataForServerWithIdentifier(identifier);
        };
        std::thread first(acknowledge, "server-1"), second(acknowledge, "server-2");
        first.join();
        second.join();
        auto restarted = makeMigrator();
        kept +=
            restarted->hasMigratedDataForServerWithIdentifier("server-1") || restarted->hasMigratedDataForServerWithIdentifier("server-2");
    }
    EXPECT_EQ(kept, 0);
}

TEST_F(MigrationTest, WithEverySlotTakenTheOldFilesAreLeftToDownloadAgain) {
    for (int i = 0; i < VNKSyncServerMappingSlotCount; ++i) mapping->registerServerWithIdentifier("other-" + std::to_string(i));
    oldFile("server-1/library/metadata/12/thumb/a.jpg");
    auto migrator = makeMigrator();
    migrator->migrate();
    EXPECT_TRUE(migrator->migratedPaths().empty());
    EXPECT_FALSE(fs::exists(oldPath));
    EXPECT_FALSE(fs::exists(syncRoot + "/metadata_items"));
}

// Old data on another disk is copied rather than renamed; a copy cut short (the disk full) must
// not leave a truncated file that the engine then adopts in place of downloading it again.
TEST_F(MigrationTest, AFileCopiedOnlyInPartFromAnotherDiskIsNotTakenAsMigrated) {
    struct stat shm = {};
    struct stat here = {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(syncRoot.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system to copy from";
    char folder[] = "/dev/shm/vorn-migration-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    oldPath = std::string(folder) + "/client-1";
    oldFile("server-1/library/parts/x/5/film.mp4", std::string(256 * 1024, 'f'));
    auto migrator = makeMigrator();

    // A file size limit stands in for a full disk: writes past it fail with EFBIG.
    {
        vorn::test::FileSizeLimit full(64 * 1024);
        migrator->migrate();
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);

    const std::string relative = "media_parts/" + std::to_string(VNKSyncServerMappingBlockSize + 5) + "/key.mp4";
    EXPECT_FALSE(migrator->hasMigratedDataWithRelativePath(relative));
    EXPECT_TRUE(migrator->migratedPaths().empty());
    EXPECT_FALSE(fs::exists(syncRoot + "/" + relative));
}

// MARK: - Sync list entries

class SyncListEntryTest : public SyncTest {
protected:
    VNKSyncItemPtr item(int64_t count, int64_t downloaded = 0, int64_t successful = 0) {
        auto made = vn::make<VNKSyncItem>();
        made->iden = 21;
        made->server->machineIdentifier = "server-1";
        made->status->itemsCount = count;
        made->status->itemsDownloadedCount = downloaded;
        made->status->itemsSuccessfulCount = successful;
        made->status->itemsReadyCount = 1;
        return made;
    }
    std::shared_ptr<VNKSyncListEntry> entry(VNKSyncItemPtr cloud) {
        VNKSyncListEntryContext context;
        context.center = center;
        return VNKSyncListEntry::initWithSyncItem(std::move(cloud), context);
    }

    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
};

TEST_F(SyncListEntryTest, CountersAndProgress) {
    auto empty = entry(item(0));
    EXPECT_FALSE(empty->isCompleted());
    EXPECT_FALSE(empty->isDownloaded());
    EXPECT_FALSE(empty->isTranscoded());
    EXPECT_EQ(empty->progress().totalUnitCount(), 0);
    EXPECT_FALSE(empty->isSuspended());

    auto two = entry(item(2, 1, 1));
    EXPECT_EQ(two->downloadProgress().totalUnitCount(), 2000);
    EXPECT_EQ(two->downloadProgress().completedUnitCount(), 1000);
    EXPECT_EQ(two->progress().completedUnitCount(), 1000);
    for (int i = 0; i < 3; ++i) {
        two->incrementItemsDownloadedCount();
        two->incrementItemsCompleteCount();
    }
    auto status = two->syncItem()->status;
    EXPECT_EQ(status->itemsDownloadedCount, 2);
    EXPECT_EQ(status->itemsCompleteCount, 2);
    EXPECT_EQ(status->itemsSuccessfulCount, 2);
    EXPECT_EQ(status->itemsReadyCount, 0);
    two->updateProgress();
    EXPECT_TRUE(two->isCompleted());
    EXPECT_EQ(VNKSyncListEntryController::stateForSyncListEntry(*two), VNKSyncListEntryState::Completed);

    // A job added twice is held once; one that finishes with errors does not count.
    auto job = VNKSyncDownloadJob::create(0, 5);
    job->setHasMedia(true);
    auto one = entry(item(2));
    one->addJob(job);
    one->addJob(job);
    EXPECT_EQ(one->numberOfJobs(), 1u);
    job->progress().setUnitCounts(100, 50);
    EXPECT_EQ(one->downloadProgress().completedUnitCount(), 500);
    EXPECT_EQ(VNKSyncListEntryController::stateForSyncListEntry(*one), VNKSyncListEntryState::Downloading);
    one->jobDidFinish(job, {platform::Error::make("Test", 1)});
    EXPECT_EQ(one->numberOfJobs(), 0u);
    EXPECT_EQ(one->syncItem()->status->itemsDownloadedCount, 0);
}

// The counters come from the server's answer: a count too large to be told in thousandths of an
// item still shows a whole, finished item rather than a wrapped, negative total.
TEST_F(SyncListEntryTest, HugeCountsFromTheServerStayWhole) {
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    for (int64_t count : {most, most / 1000 + 1}) {
        SCOPED_TRACE(count);
        auto huge = entry(item(count, count, count));
        for (auto* progress : {&huge->downloadProgress(), &huge->transcodeProgress(), &huge->progress()}) {
            EXPECT_GT(progress->totalUnitCount(), 0);
            EXPECT_EQ(progress->fractionCompleted(), 1.0);
        }
        EXPECT_EQ(VNKSyncListEntryController::stateForSyncListEntry(*huge), VNKSyncListEntryState::Completed);
    }
}

// A job's byte counts follow the server's part sizes: two jobs half done at the top of the range
// are one item of two, not a sum that wrapped round.
TEST_F(SyncListEntryTest, HugeJobSizesStillShareTheProgress) {
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    auto subject = entry(item(2));
    for (int i = 0; i < 2; ++i) {
        auto job = VNKSyncDownloadJob::create(0, 10 + i);
        job->setHasMedia(true);
        subject->addJob(job);
        job->progress().setUnitCounts(most, most / 2);
    }
    EXPECT_EQ(subject->downloadProgress().totalUnitCount(), 2000);
    EXPECT_EQ(subject->downloadProgress().completedUnitCount(), 1000);
}

// The engine adds a run's jobs on its queue while a job may already be ending on the main queue:
// a job that leaves the entry as it is being added must not keep feeding the entry's progress.
TEST_F(SyncListEntryTest, AJobEndingWhileItIsAddedLeavesNoObserverBehind) {
    auto subject = entry(item(2));
    std::atomic<int> updates{0};
    subject->progress().addObserver([&](const platform::net::TransferProgress&) { ++updates; });
    for (int round = 0; round < 8000; ++round) {
        auto job = VNKSyncDownloadJob::create(0, 5);
        job->setHasMedia(true);
        std::thread ending([&] {
            // Bounded by time, not by turns: on a loaded machine the add can wait long for its turn.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < deadline) {
                auto jobs = subject->allJobs();
                if (std::find(jobs.begin(), jobs.end(), job) == jobs.end()) continue;
                subject->jobDidFinish(job, {});
                return;
            }
        });
        subject->addJob(job);
        ending.join();
        ASSERT_EQ(subject->numberOfJobs(), 0u);
        updates = 0;
        job->progress().setUnitCounts(100, 50);
        ASSERT_EQ(updates.load(), 0) << "round " << round;
    }
}

namespace {

// The owning server's view of an item, as the list manager would hand it out.
class ServerView : public VNKSyncListManager {
public:
    using VNKSyncListManager::VNKSyncListManager;
    VNKSyncItemPtr serverItemForCloudItem(const VNKSyncItem&) const override { return next; }
    VNKSyncItemPtr next;
};

}  // namespace

TEST_F(SyncListEntryTest, ALowerServerCountCountsOnlyNinetySecondsAfterItIsAllowed) {
    auto lists = vn::make<ServerView>(nullptr, "client-1", nullptr, nullptr, center);
    VNKSyncListEntryContext context;
    context.center = center;
    context.listManager = lists;
    lists->next = item(3, 2);
    auto subject = VNKSyncListEntry::initWithSyncItem(item(3), context);
    EXPECT_EQ(subject->syncItem()->status->itemsDownloadedCount, 2);
    subject->incrementItemsDownloadedCount();
    EXPECT_EQ(subject->syncItem()->status->itemsDownloadedCount, 3);
    struct Step {
        double advance;
        bool allow;
        int64_t serverCount;
        int64_t expected;
    };
    // Until the device allowed it, and for 90 s after, the lower server count is ignored.
    for (const auto& step : std::vector<Step>{{1000, false, 1, 3}, {0, true, 1, 3}, {89, false, 1, 3}, {2, false, 1, 1}}) {
        clock->advance(step.advance);
        if (step.allow) subject->allowItemsDownloadedCountToDecrease();
        lists->next = item(3, step.serverCount);
        subject->updateServerSyncItem();
        EXPECT_EQ(subject->syncItem()->status->itemsDownloadedCount, step.expected) << step.advance;
    }
    // The complete count: a lower one is ignored only within 90 s of the last local raise.
    subject->incrementItemsCompleteCount();
    const auto complete = subject->syncItem()->status->itemsCompleteCount;
    lists->next = item(3);
    subject->updateServerSyncItem();
    EXPECT_EQ(subject->syncItem()->status->itemsCompleteCount, complete);
    clock->advance(91);
    lists->next = item(3);
    subject->updateServerSyncItem();
    EXPECT_EQ(subject->syncItem()->status->itemsCompleteCount, 0);
}

// Setting the wall clock back an hour must not hold the 90-second windows open for that hour.
TEST_F(SyncListEntryTest, TheNinetySecondWindowsCloseOnTimeWhenTheWallClockIsSetBack) {
    auto lists = vn::make<ServerView>(nullptr, "client-1", nullptr, nullptr, center);
    VNKSyncListEntryContext context;
    context.center = center;
    context.listManager = lists;
    lists->next = item(3, 2);
    auto subject = VNKSyncListEntry::initWithSyncItem(item(3), context);
    subject->incrementItemsDownloadedCount();
    subject->incrementItemsCompleteCount();
    subject->allowItemsDownloadedCountToDecrease();
    clock->setNow(clock->now() - std::chrono::hours(1));
    clock->advance(91);
    lists->next = item(3, 1);
    subject->updateServerSyncItem();
    EXPECT_EQ(subject->syncItem()->status->itemsDownloadedCount, 1);
    EXPECT_EQ(subject->syncItem()->status->itemsCompleteCount, 0);
}

// The user lowers an item's limit from 5 to 2 right after its five files came: the server's count
// of downloaded items drops with the count of items, and while the device still keeps its own
// higher counts it must not keep more than the item now holds. The sync screen sums "items left"
// as the count less the downloaded count, which must never go below nothing.
TEST_F(SyncListEntryTest, AKeptLocalCountNeverPassesALoweredItemCount) {
    auto lists = vn::make<ServerView>(nullptr, "client-1", nullptr, nullptr, center);
    VNKSyncListEntryContext context;
    context.center = center;
    context.listManager = lists;
    lists->next = item(5);
    auto subject = VNKSyncListEntry::initWithSyncItem(item(5), context);
    for (int i = 0; i < 5; ++i) {
        subject->incrementItemsDownloadedCount();
        subject->incrementItemsCompleteCount();
    }
    subject->allowItemsDownloadedCountToDecrease();
    struct Case {
        const char* name;
        int64_t count, downloaded, complete;
    };
    // Within the window: the server has both kept episodes (or only one of them yet) at the new limit.
    for (const Case& c : {Case{"both kept ones told", 2, 2, 2}, Case{"one told yet", 2, 1, 1}, Case{"none left", 0, 0, 0}}) {
        auto fresh = item(c.count, c.downloaded);
        fresh->status->itemsCompleteCount = c.complete;
        lists->next = fresh;
        subject->updateServerSyncItem();
        subject->updateProgress();
        auto status = subject->syncItem()->status;
        EXPECT_EQ(status->itemsCount, c.count) << c.name;
        EXPECT_LE(status->itemsDownloadedCount, c.count) << c.name;
        EXPECT_GE(status->itemsDownloadedCount, c.downloaded) << c.name;
        EXPECT_LE(status->itemsCompleteCount, c.count) << c.name;
        EXPECT_GE(status->itemsCompleteCount, c.complete) << c.name;
    }
}

// The list manager hands one server item (and the list its one cloud item) to every entry made for
// it, and writes the list out on the main queue, while finished jobs count into the entries from
// the download and transcode queues: no count may be lost and no write may read one half-made.
TEST_F(SyncListEntryTest, CountsIntoSharedItemsAddUpWhileTheListIsWrittenOut) {
    constexpr int rounds = 3000;
    auto lists = vn::make<ServerView>(nullptr, "client-1", nullptr, nullptr, center);
    VNKSyncListEntryContext context;
    context.center = center;
    context.listManager = lists;
    lists->next = item(4 * rounds);
    auto cloud = item(4 * rounds);
    auto older = VNKSyncListEntry::initWithSyncItem(cloud, context);
    auto newer = VNKSyncListEntry::initWithSyncItem(cloud, context);
    ASSERT_EQ(older->serverSyncItem(), newer->serverSyncItem());
    auto counting = [&](const std::shared_ptr<VNKSyncListEntry>& entry) {
        return std::thread([entry] {
            for (int i = 0; i < rounds; ++i) {
                entry->incrementItemsDownloadedCount();
                entry->incrementItemsCompleteCount();
            }
        });
    };
    auto downloads = counting(older);
    auto transcodes = counting(newer);
    for (int i = 0; i < rounds / 10; ++i) {
        (void)cloud->XMLString();
        (void)lists->next->description();
    }
    downloads.join();
    transcodes.join();
    for (auto& shared : {cloud, lists->next}) {
        EXPECT_EQ(shared->status->itemsDownloadedCount, 2 * rounds);
        EXPECT_EQ(shared->status->itemsCompleteCount, 2 * rounds);
        EXPECT_EQ(shared->status->itemsSuccessfulCount, 2 * rounds);
        EXPECT_EQ(shared->status->itemsReadyCount, 0);
    }
}

TEST_F(SyncListEntryTest, StatesFirstMatchWins) {
    auto migrator = VNKSyncDataMigrator::initWithOldDataPath(root + "/old", 0, "", mapping, storage);
    migrator->migrateServerWithIdentifier("server-1");
    VNKSyncListEntryContext context;
    context.center = center;
    context.migrator = migrator;
    context.deviceWithIdentifier = [this](const std::string& identifier) { return identifier == "server-1" ? server : nullptr; };
    auto complete = VNKSyncListEntry::initWithSyncItem(item(1, 1, 1), context);
    EXPECT_TRUE(complete->isCompleted());
    EXPECT_EQ(VNKSyncListEntryController::stateForSyncListEntry(*complete), VNKSyncListEntryState::NeedsMigration);
    migrator->acknowledgeMigrationOfDataForServerWithIdentifier("server-1");
    EXPECT_EQ(VNKSyncListEntryController::stateForSyncListEntry(*complete), VNKSyncListEntryState::Completed);

    auto other = entry(item(2));
    EXPECT_EQ(VNKSyncListEntryController::stateForSyncListEntry(*other), VNKSyncListEntryState::Pending);
    other->syncItem()->status->failure = "  ";
    EXPECT_EQ(VNKSyncListEntryController::stateForSyncListEntry(*other), VNKSyncListEntryState::Pending);
    other->syncItem()->status->failure = "Disk full";
    EXPECT_EQ(VNKSyncListEntryController::stateForSyncListEntry(*other), VNKSyncListEntryState::Failed);
    other->setHasQueuedDownloads(true);
    EXPECT_EQ(VNKSyncListEntryController::stateForSyncListEntry(*other), VNKSyncListEntryState::Queued);
}

TEST_F(SyncListEntryTest, TheControllerTellsChangesOnTheMainQueue) {
    struct Delegate : VNKSyncListEntryControllerDelegate {
        void syncListEntryControllerDidUpdateDownloadProgress(VNKSyncListEntryController&, double value) override {
            downloads.push_back(value);
        }
        void syncListEntryControllerDidChangeState(VNKSyncListEntryController& c) override { states.push_back(c.state()); }
        std::vector<double> downloads;
        std::vector<VNKSyncListEntryState> states;
    };
    auto subject = entry(item(2));
    auto controller = VNKSyncListEntryController::initWithSyncListEntry(subject);
    auto delegate = std::make_shared<Delegate>();
    controller->setDelegate(delegate);
    subject->incrementItemsDownloadedCount();
    subject->updateProgress();
    subject->updateProgress();
    ASSERT_TRUE(pumpUntil([&] { return !delegate->downloads.empty(); }));
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(delegate->downloads, std::vector<double>{0.5});
    EXPECT_EQ(delegate->states, std::vector<VNKSyncListEntryState>{VNKSyncListEntryState::Waiting});
}

// MARK: - Sync list entry details

class SyncListEntryDetailTest : public SyncTest {
protected:
    std::shared_ptr<VNKSyncListEntryDetailController> detailOf(int64_t syncItemID) {
        auto cloud = vn::make<VNKSyncItem>();
        cloud->iden = syncItemID;
        cloud->server->machineIdentifier = "server-1";
        VNKSyncListEntryContext context;
        context.center = center;
        context.clientIdentifier = "client-1";
        context.deviceWithIdentifier = [this](const std::string& identifier) { return identifier == "server-1" ? server : nullptr; };
        return VNKSyncListEntryDetailController::initWithSyncListEntry(VNKSyncListEntry::initWithSyncItem(cloud, context));
    }
    platform::ErrorPtr load(VNKSyncListEntryDetailController& detail) {
        std::atomic<int> calls{0};
        platform::ErrorPtr result;
        detail.loadWithCompletionHandler([&](const platform::ErrorPtr& error) {
            result = error;
            ++calls;
        });
        EXPECT_TRUE(pumpUntil([&] { return calls.load() == 1; }));
        return result;
    }
    static std::string synced(const std::string& element, const std::string& attributes, const std::string& state) {
        return "<" + element + " " + attributes + "><Media><Part syncItemId=\"21\" syncState=\"" + state +
               "\" syncStateContext=\"ioError\"/></Media></" + element + ">";
    }
    // What the detail asked for, without the server's own polls.
    std::vector<std::string> askedPaths() const {
        std::vector<std::string> paths;
        for (auto& r : media.requests())
            if (r.path.rfind("/sync/items", 0) == 0 || r.path.rfind("/library/metadata", 0) == 0 || r.method == "PUT")
                paths.push_back(r.method + " " + r.path);
        return paths;
    }
    static std::vector<std::string> ratingKeys(const std::vector<std::shared_ptr<VNKSyncMetadata>>& items) {
        std::vector<std::string> keys;
        for (auto& item : items) keys.push_back(item->ratingKey.value_or("?"));
        return keys;
    }
};

TEST_F(SyncListEntryDetailTest, TracksGoUnderTheirAlbumsWhichComeFirst) {
    ASSERT_FALSE(activate(server));
    media.clearRequests();
    media.script(
        "/sync/items/21",
        ScriptedAnswer(200, "<MediaContainer>" + synced("Video", R"(ratingKey="1" type="movie")", "completed") +
                                synced("Track", R"(ratingKey="2" parentRatingKey="50" type="track")", "completed") +
                                synced("Track", R"(ratingKey="3" parentRatingKey="50" type="track")", "pending") +
                                synced("Track", R"(ratingKey="4" parentRatingKey="60" type="track")", "completed") + "</MediaContainer>"));
    const ScriptedAnswer albums(200, R"(<MediaContainer><Directory ratingKey="50" type="album"/>)"
                                     R"(<Directory ratingKey="60" type="album"/></MediaContainer>)");
    media.script("/library/metadata/50,60", albums);
    media.script("/library/metadata/50%2C60", albums);
    auto detail = detailOf(21);
    EXPECT_FALSE(load(*detail));

    auto all = detail->allMetadatas();
    EXPECT_EQ(ratingKeys(all), (std::vector<std::string>{"50", "60", "1"}));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_TRUE(all[0]->isGrouped());
    EXPECT_EQ(all[0]->syncState(), 3) << "an album is as far as its least finished track";
    EXPECT_EQ(all[2]->syncStateContext(), 5);
    EXPECT_EQ(ratingKeys(detail->metadatasWithCompletedState(true)), (std::vector<std::string>{"60", "1"}));
    EXPECT_EQ(ratingKeys(detail->metadatasWithCompletedState(false)), (std::vector<std::string>{"50"}));
    auto asked = askedPaths();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], "GET /sync/items/21");
    EXPECT_TRUE(asked[1] == "GET /library/metadata/50,60" || asked[1] == "GET /library/metadata/50%2C60") << asked[1];
}

// The screens load again while an earlier load still waits for the server: the earlier answer,
// arriving last, must not put its older list in place of the newer one.
TEST_F(SyncListEntryDetailTest, ALoadAnsweredAfterALaterOneLeavesTheLaterList) {
    ASSERT_FALSE(activate(server));
    std::atomic<int> asked{0};
    media.scriptResponder("/sync/items/21", [&](const RecordedRequest&) {
        const bool first = ++asked == 1;
        return ScriptedAnswer(
            200,
            "<MediaContainer>" + synced("Video", R"(ratingKey="1" type="movie")", first ? "pending" : "completed") + "</MediaContainer>",
            "text/xml", {}, first ? 1.0 : 0);
    });
    auto detail = detailOf(21);
    std::atomic<int> finished{0};
    platform::ErrorPtr earlierError = platform::Error::make("unset", 0);
    detail->loadWithCompletionHandler([&](const platform::ErrorPtr& error) {
        earlierError = error;
        ++finished;
    });
    ASSERT_TRUE(pumpUntil([&] { return asked.load() == 1; }));
    EXPECT_FALSE(load(*detail));
    ASSERT_TRUE(pumpUntil([&] { return finished.load() == 1; })) << "the earlier caller is answered all the same";
    EXPECT_FALSE(earlierError);
    EXPECT_EQ(ratingKeys(detail->metadatasWithCompletedState(true)), (std::vector<std::string>{"1"}));
    EXPECT_TRUE(detail->metadatasWithCompletedState(false).empty());
}

TEST_F(SyncListEntryDetailTest, OneRequestWithoutTracksAndTheListsErrorOtherwise) {
    ASSERT_FALSE(activate(server));
    media.clearRequests();
    media.script("/sync/items/21", ScriptedAnswer(200, "<MediaContainer>" + synced("Video", R"(ratingKey="1" type="movie")", "pending") +
                                                           "</MediaContainer>"));
    auto detail = detailOf(21);
    EXPECT_FALSE(load(*detail));
    EXPECT_EQ(askedPaths(), std::vector<std::string>{"GET /sync/items/21"});
    EXPECT_EQ(ratingKeys(detail->metadatasWithCompletedState(false)), (std::vector<std::string>{"1"}));

    media.script("/sync/items/21", ScriptedAnswer(500));
    EXPECT_TRUE(load(*detail));
    EXPECT_TRUE(detail->allMetadatas().empty());

    // An entry whose server is not known asks nothing and says so.
    auto stranger = detailOf(21);
    stranger->syncListEntry()->cloudSyncItem()->server->machineIdentifier = "gone";
    EXPECT_TRUE(load(*stranger));
}

TEST_F(SyncListEntryDetailTest, AGroupIsReprocessedTrackByTrackAndAnswersOnce) {
    ASSERT_FALSE(activate(server));
    media.clearRequests();
    media.script("/sync/client-1/item/3/reprocess", ScriptedAnswer(500));
    auto group = vn::make<VNKGroupedSyncMetadata>();
    for (auto key : {"2", "3"}) {
        auto track = vn::make<VNKSyncMetadata>();
        track->ratingKey = std::string(key);
        group->childMetadatas.push_back(track);
    }
    auto detail = detailOf(21);
    std::atomic<int> calls{0};
    platform::ErrorPtr result;
    detail->reprocessMetadataWithCompletionHandler(group, [&](const platform::ErrorPtr& error) {
        result = error;
        ++calls;
    });
    ASSERT_TRUE(pumpUntil([&] { return calls.load() > 0; }));
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(result) << "the failed track's error";
    auto asked = askedPaths();
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()),
              (std::set<std::string>{"PUT /sync/client-1/item/2/reprocess", "PUT /sync/client-1/item/3/reprocess"}));
    EXPECT_EQ(asked.size(), 2u);
}

// MARK: - Offline play events

namespace {

class SignedInAccounts : public VNKAccountManager {
public:
    std::shared_ptr<VNKAccount> account() const override { return nullptr; }
    int64_t primaryUserID() const override { return 1; }
    void setAccount(std::shared_ptr<VNKAccount>) override {}
};

}  // namespace

class OfflineEventsTest : public SyncTest {
protected:
    OfflineEventsTest() {
        mapping->registerServer(*server);
        EXPECT_TRUE(openEvents());
    }
    // The metadata file, the event manager and the local web server over it, as a launch makes them.
    bool openEvents() {
        metadata = VNKSyncMetadataManager::initWithPath(root + "/SyncMetadata.db");
        events = VNKSyncEventManager::initWithServerLookup(
            [this](const std::string& identifier) { return identifier == "server-1" ? server : nullptr; }, mapping, metadata,
            VNKSyncComponentAssembly::syncEventRouteRegistrar());
        VNKLocalPorts ports;
        ports.embeddedServer = uint16_t(embedded.port());
        ports.webServer = 0;
        ports.bindAddress = "127.0.0.1";
        web = VNKWebServer::create(VNKAppInfo::initWithClientIdentifierProductNameProductVersion("client-1", "Vorn", "1.0"),
                                   std::make_shared<SignedInAccounts>(), ports);
        web->addRequestHandler(events);
        platform::net::WebServerOptions options;
        options.bindAddress = "127.0.0.1";
        return web->startWithOptions(options, nullptr);
    }
    ~OfflineEventsTest() override {
        web->stop();
        events->waitUntilIdle();
    }

    // One GET through the local web server, from a helper thread while the main loop runs.
    Answer get(const std::string& target) {
        Answer answer;
        std::atomic<bool> done{false};
        std::thread client([&] {
            answer = exchange("127.0.0.1", uint16_t(web->port()), "GET", target,
                              {{"X-Vorn-Client-Identifier", "player-2"}, {"X-Vorn-Token", "secret"}, {"Cookie", "c=1"}});
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
        client.join();
        events->waitUntilIdle();
        return answer;
    }
    static std::string timeline(const std::string& state) {
        return "/:/timeline?ratingKey=268435461&key=%2Flibrary%2Fmetadata%2F268435461&state=" + state + "&time=1000";
    }
    std::vector<std::shared_ptr<VNKSyncEvent>> cached() { return events->eventsForServerIdentifier("server-1"); }
    // A stopped connection may answer the first activation; the new one wins within a few.
    void bringOnline() {
        for (int attempt = 0; attempt < 3 && server->state() != VNKDeviceState::Online; ++attempt) {
            activate(server);
            pumpUntil([&] { return server->state() == VNKDeviceState::Online; });
        }
        ASSERT_EQ(server->state(), VNKDeviceState::Online);
    }
    // A scrobble kept from a time the server was offline, waiting to be replayed.
    void storeScrobbleOfItem268435461() {
        auto event = vn::make<VNKSyncEvent>();
        event->serverIdentifier = "server-1";
        event->method = "GET";
        event->path = "/:/scrobble";
        event->parameters = Dictionary{{"key", Value(std::string("268435461"))}};
        event->userInfo = "268435461";
        metadata->store()->save(event);
    }
    std::vector<RecordedRequest> requestsTo(const FakeService& service, const std::string& path) {
        std::vector<RecordedRequest> out;
        for (auto& r : service.requests())
            if (r.path == path) out.push_back(r);
        return out;
    }

    FakeMediaServer embedded{std::nullopt, "embedded"};
    std::shared_ptr<VNKSyncMetadataManager> metadata;
    std::shared_ptr<VNKSyncEventManager> events;
    std::shared_ptr<VNKWebServer> web;
};

TEST_F(OfflineEventsTest, EventsOfAnOfflineServerAreCachedAndReplayed) {
    media.stop();
    for (auto state : {"playing", "paused", "playing"}) EXPECT_EQ(get(timeline(state)).status, 200);
    EXPECT_EQ(requestsTo(embedded, "/:/timeline").size(), 3u);
    ASSERT_EQ(cached().size(), 1u);
    EXPECT_EQ(get(timeline("stopped")).status, 200);
    ASSERT_EQ(cached().size(), 2u);
    // Only identity headers are kept, never a credential.
    for (auto& event : cached()) {
        EXPECT_EQ(event->headers.objectForKey("X-Vorn-Client-Identifier").stringValue(), "player-2");
        EXPECT_TRUE(event->headers.objectForKey("X-Vorn-Token").isNil());
        EXPECT_TRUE(event->headers.objectForKey("Cookie").isNil());
        EXPECT_EQ(event->userInfo, "268435461");
    }
    // An item that is not synced is only answered.
    EXPECT_EQ(get("/:/scrobble/?key=12").status, 200);
    EXPECT_EQ(cached().size(), 2u);

    FakeMediaServer back{std::nullopt, "server-1"};
    server->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", back.port(), false));
    bringOnline();
    events->sendPendingEventsForServer(server);
    ASSERT_TRUE(pumpUntil([&] { return cached().empty(); }));
    auto replayed = requestsTo(back, "/:/timeline");
    ASSERT_EQ(replayed.size(), 2u);
    for (auto& request : replayed) {
        EXPECT_NE(request.query.find("ratingKey=5"), std::string::npos) << request.query;
        EXPECT_NE(request.query.find("key=%2Flibrary%2Fmetadata%2F5"), std::string::npos) << request.query;
        EXPECT_NE(request.query.find("offline=1"), std::string::npos);
        EXPECT_NE(request.query.find("updatedAt="), std::string::npos);
        EXPECT_EQ(request.header("X-Vorn-Client-Identifier"), "player-2");
    }
}

// A stopped report stored before the wall clock was set back carries a later date than what
// came after it: a progress report still replaces the progress report stored last.
TEST_F(OfflineEventsTest, AProgressReportReplacesTheLastOneAfterTheClockWasSetBack) {
    media.stop();
    auto stored = [&](const std::string& state, double fromNow) {
        auto event = vn::make<VNKSyncEvent>();
        event->date = platform::foundation::Date::now().dateByAddingTimeInterval(fromNow);
        event->serverIdentifier = "server-1";
        event->method = "GET";
        event->path = "/:/timeline";
        event->parameters = Dictionary{{"ratingKey", Value(std::string("268435461"))}, {"state", Value(state)}};
        event->userInfo = "268435461";
        metadata->store()->save(event);
    };
    stored("stopped", 3600);
    stored("playing", 0);
    EXPECT_EQ(get(timeline("paused")).status, 200);
    std::multiset<std::string> states;
    for (auto& event : cached()) states.insert(event->parameters.objectForKey("state").stringValue());
    EXPECT_EQ(states, (std::multiset<std::string>{"stopped", "paused"}));
}

// The metadata file refuses the new event (a full disk; a process killed at that moment stops in
// the same place): the one it was to replace stays, so what the user did offline is not lost.
TEST_F(OfflineEventsTest, AnEventThatCannotBeStoredLeavesTheOneItWasToReplace) {
    media.stop();
    struct Case {
        const char* name;
        std::string first;
        std::string second;
        const char* parameter;
        const char* kept;
    };
    const Case cases[] = {
        {"rating", "/:/rate?key=268435461&rating=4", "/:/rate?key=268435461&rating=8", "rating", "4"},
        {"progress", timeline("playing"), timeline("paused"), "state", "playing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(get(c.first).status, 200);
        auto file = platform::data::DatabaseQueue::databaseQueueWithPath(root + "/SyncMetadata.db");
        ASSERT_TRUE(file);
        file->inDatabase([](platform::data::Database& db) {
            db.executeStatements("CREATE TRIGGER refuse BEFORE INSERT ON VNKSyncEvent BEGIN SELECT RAISE(ABORT, 'disk full'); END");
        });
        EXPECT_EQ(get(c.second).status, 200);
        file->inDatabase([](platform::data::Database& db) { db.executeStatements("DROP TRIGGER refuse"); });
        auto kept = cached();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0]->parameters.objectForKey(c.parameter).stringValue(), c.kept);
        for (auto& event : kept) metadata->store()->remove(event);
    }
}

TEST_F(OfflineEventsTest, ReplayOutcomes) {
    media.stop();
    EXPECT_EQ(get("/:/scrobble?key=268435461").status, 200);
    EXPECT_EQ(get("/:/scrobble?key=268435461").status, 200);
    EXPECT_EQ(get("/:/unscrobble?key=268435461").status, 200);
    ASSERT_EQ(cached().size(), 2u);
    // A server that is not connected gets nothing.
    events->sendPendingEventsForServer(server);
    EXPECT_EQ(cached().size(), 2u);

    FakeMediaServer back{std::nullopt, "server-1"};
    server->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", back.port(), false));
    bringOnline();
    back.script("/:/scrobble", {400, ""});
    back.stop();
    // A transport failure keeps the events.
    events->sendPendingEventsForServer(server);
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(1500));
    EXPECT_EQ(cached().size(), 2u);
}

// Offline, the user marks an episode watched and then changes their mind (or the other way round):
// both marks are kept, and the server must end with the one given last. Sent side by side, or in
// the order the store happens to return them, the server may take them in either order, and a
// sync item of unwatched episodes would drop the episode the user wants to keep, or keep a watched one.
class OfflineMarksTest : public OfflineEventsTest {
protected:
    void replayMarksGivenInTurn(const std::string& first, const std::string& last) {
        media.stop();
        for (auto& path : {first, last}) EXPECT_EQ(get(path + "?key=268435461").status, 200);
        ASSERT_EQ(cached().size(), 2u);

        FakeMediaServer back{std::nullopt, "server-1"};
        server->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", back.port(), false));
        bringOnline();
        back.holdAnswers(first);
        events->sendPendingEventsForServer(server);
        ASSERT_TRUE(pumpUntil([&] { return !requestsTo(back, first).empty() || !requestsTo(back, last).empty(); }));
        // The later mark would be on its way by now.
        platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(300));
        EXPECT_TRUE(requestsTo(back, last).empty()) << "the later mark was sent before the first was answered";
        back.releaseAnswers(first);
        ASSERT_TRUE(pumpUntil([&] { return cached().empty(); }));
        std::vector<std::string> marks;
        for (auto& request : back.requests())
            if (request.path == "/:/scrobble" || request.path == "/:/unscrobble") marks.push_back(request.path);
        EXPECT_EQ(marks, (std::vector<std::string>{first, last}));
    }
};

TEST_F(OfflineMarksTest, WatchedThenUnwatchedEndsUnwatchedOnTheServer) { replayMarksGivenInTurn("/:/scrobble", "/:/unscrobble"); }

TEST_F(OfflineMarksTest, UnwatchedThenWatchedEndsWatchedOnTheServer) { replayMarksGivenInTurn("/:/unscrobble", "/:/scrobble"); }

// The wall clock was an hour ahead when the episode was marked watched, and was put right (the
// device found the time again) before the mark was taken back: the mark given last still stands.
TEST_F(OfflineMarksTest, AMarkTakenBackAfterTheClockWasSetBackStaysTakenBack) {
    media.stop();
    auto watched = vn::make<VNKSyncEvent>();
    watched->date = platform::foundation::Date::now().dateByAddingTimeInterval(3600);
    watched->serverIdentifier = "server-1";
    watched->method = "GET";
    watched->path = "/:/scrobble";
    watched->parameters = Dictionary{{"key", Value(std::string("268435461"))}};
    watched->userInfo = "268435461";
    metadata->store()->save(watched);
    EXPECT_EQ(get("/:/unscrobble?key=268435461").status, 200);
    ASSERT_EQ(cached().size(), 2u);

    FakeMediaServer back{std::nullopt, "server-1"};
    server->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", back.port(), false));
    bringOnline();
    events->sendPendingEventsForServer(server);
    ASSERT_TRUE(pumpUntil([&] { return cached().empty(); }));
    std::vector<std::string> marks;
    for (auto& request : back.requests())
        if (request.path == "/:/scrobble" || request.path == "/:/unscrobble") marks.push_back(request.path);
    EXPECT_EQ(marks, (std::vector<std::string>{"/:/scrobble", "/:/unscrobble"}));
}

// Every run replays what is pending, and a run can follow the last before the server has
// answered its replays: a scrobble sent again would count the play twice.
TEST_F(OfflineEventsTest, AnEventIsNotSentAgainWhileItsReplayWaitsForAnAnswer) {
    bringOnline();
    storeScrobbleOfItem268435461();
    media.holdAnswers("/:/scrobble");
    events->sendPendingEventsForServer(server);
    ASSERT_TRUE(pumpUntil([&] { return requestsTo(media, "/:/scrobble").size() == 1; }));
    events->sendPendingEventsForServer(server);
    // A second replay would be on its way by now.
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(requestsTo(media, "/:/scrobble").size(), 1u);
    media.releaseAnswers("/:/scrobble");
    ASSERT_TRUE(pumpUntil([&] { return cached().empty(); }));
    EXPECT_EQ(requestsTo(media, "/:/scrobble").size(), 1u);
}

// The server takes a watched mark but answers after the client gave up: each time the mark
// arrives it counts another play. It goes once a run, straight on or replayed, and a replayed
// one that timed out stays for the next run.
TEST_F(OfflineEventsTest, AWatchedMarkThatTimesOutGoesOnceARun) {
    bringOnline();
    auto connection = std::dynamic_pointer_cast<VNKVornConnection>(server->activeConnection());
    ASSERT_TRUE(connection);
    connection->sessionManager()->requestSerializer()->setTimeoutInterval(0.3);
    media.script("/:/scrobble", ScriptedAnswer(200, "<MediaContainer size=\"0\"/>", "text/xml", {}, 5.0));
    storeScrobbleOfItem268435461();
    events->sendPendingEventsForServer(server);
    ASSERT_TRUE(pumpUntil([&] { return requestsTo(media, "/:/scrobble").size() == 1; }));
    // Sent again, the mark would be on its way a third time by now.
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(2500));
    EXPECT_EQ(requestsTo(media, "/:/scrobble").size(), 1u);
    EXPECT_EQ(cached().size(), 1u);

    for (auto& event : cached()) metadata->store()->remove(event);
    media.clearRequests();
    EXPECT_EQ(get("/:/scrobble?key=268435461").status, 200);
    ASSERT_TRUE(pumpUntil([&] { return requestsTo(media, "/:/scrobble").size() == 1; }));
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(2500));
    EXPECT_EQ(requestsTo(media, "/:/scrobble").size(), 1u);
}

// The server still counts as connected when it has just gone away: what the user marked then
// must reach it with the next run, as if it had been marked offline.
TEST_F(OfflineEventsTest, ARequestLostOnItsWayIsKeptForTheNextRun) {
    bringOnline();
    media.stop();
    EXPECT_EQ(get("/:/scrobble?key=268435461").status, 200);
    EXPECT_EQ(get(timeline("stopped")).status, 200);
    ASSERT_TRUE(pumpUntil([&] {
        events->waitUntilIdle();
        return cached().size() == 2;
    }));
    // Kept as received, with the local identifiers, so that the replay maps them back once.
    std::map<std::string, std::string> items;
    for (auto& event : cached()) {
        items[event->path] = event->parameters.objectForKey(event->path == "/:/timeline" ? "ratingKey" : "key").stringValue();
        EXPECT_EQ(event->userInfo, "268435461");
        EXPECT_EQ(event->headers.objectForKey("X-Vorn-Client-Identifier").stringValue(), "player-2");
    }
    EXPECT_EQ(items, (std::map<std::string, std::string>{{"/:/scrobble", "268435461"}, {"/:/timeline", "268435461"}}));
}

// A mark kept from a time the server was away is replayed by a later run, after what the user
// marked once it was back: the older mark must not take the newer one back.
TEST_F(OfflineEventsTest, AMarkSentStraightOnIsNotUndoneByAnOlderOneKeptForTheItem) {
    struct Case {
        const char* name;
        const char* keptPath;
        const char* keptRating;
        const char* sentTarget;
        const char* sentPath;
    };
    const Case cases[] = {
        {"watched, then unwatched", "/:/scrobble", nullptr, "/:/unscrobble?key=268435461", "/:/unscrobble"},
        {"unwatched, then watched", "/:/unscrobble", nullptr, "/:/scrobble?key=268435461", "/:/scrobble"},
        {"rated 8, then 4", "/:/rate", "8", "/:/rate?key=268435461&rating=4", "/:/rate"},
    };
    bringOnline();
    for (const Case& c : cases) {
        media.clearRequests();
        auto kept = vn::make<VNKSyncEvent>();
        kept->serverIdentifier = "server-1";
        kept->method = "GET";
        kept->path = c.keptPath;
        kept->parameters = Dictionary{{"key", Value(std::string("268435461"))}};
        if (c.keptRating) kept->parameters.setObjectForKey(Value(std::string(c.keptRating)), "rating");
        kept->userInfo = "268435461";
        metadata->store()->save(kept);

        EXPECT_EQ(get(c.sentTarget).status, 200) << c.name;
        ASSERT_TRUE(pumpUntil([&] { return requestsTo(media, c.sentPath).size() == 1; })) << c.name;
        events->sendPendingEventsForServer(server);
        // A replay would be on its way by now.
        platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(300));
        EXPECT_TRUE(cached().empty()) << c.name;
        EXPECT_EQ(requestsTo(media, c.keptPath).size(), std::string(c.keptPath) == c.sentPath ? 1u : 0u) << c.name;
        for (auto& request : requestsTo(media, "/:/rate")) EXPECT_NE(request.query.find("rating=4"), std::string::npos) << c.name;
        for (auto& event : cached()) metadata->store()->remove(event);
    }
}

// Progress kept from a time the server was away is replayed by a later run, after the progress
// reported once it was back: the older position must not take the newer one back. The stopped
// report that ended a playback still goes.
TEST_F(OfflineEventsTest, ProgressReportedStraightOnIsNotUndoneByOlderProgressKeptForTheItem) {
    bringOnline();
    auto keep = [&](const std::string& state, const std::string& time) {
        auto kept = vn::make<VNKSyncEvent>();
        kept->date = platform::foundation::Date::now().dateByAddingTimeInterval(-60);
        kept->serverIdentifier = "server-1";
        kept->method = "GET";
        kept->path = "/:/timeline";
        kept->parameters = Dictionary{{"ratingKey", Value(std::string("268435461"))},
                                      {"key", Value(std::string("/library/metadata/268435461"))},
                                      {"state", Value(state)},
                                      {"time", Value(time)}};
        kept->userInfo = "268435461";
        metadata->store()->save(kept);
    };
    keep("stopped", "1000");
    keep("playing", "2000");
    EXPECT_EQ(get("/:/timeline?ratingKey=268435461&key=%2Flibrary%2Fmetadata%2F268435461&state=playing&time=9000").status, 200);
    ASSERT_TRUE(pumpUntil([&] { return requestsTo(media, "/:/timeline").size() == 1; }));
    events->sendPendingEventsForServer(server);
    ASSERT_TRUE(pumpUntil([&] { return cached().empty(); }));
    // A replay would be on its way by now.
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(300));
    std::multiset<std::string> sent;
    for (auto& request : requestsTo(media, "/:/timeline")) {
        auto at = request.query.find("time=");
        sent.insert(request.query.substr(at + 5, request.query.find('&', at) - at - 5));
    }
    EXPECT_EQ(sent, (std::multiset<std::string>{"1000", "9000"}));
}

// An earlier release kept every header of the request with the event, the server's token of that
// time among them. Replayed, only the identity travels: the token is the server's own of now, and
// nothing else the player sent reaches the server.
TEST_F(OfflineEventsTest, AnEventKeptByAnEarlierReleaseIsReplayedWithTheServersTokenOfNow) {
    bringOnline();
    auto event = vn::make<VNKSyncEvent>();
    event->serverIdentifier = "server-1";
    event->method = "GET";
    event->path = "/:/scrobble";
    event->headers = Dictionary{{"X-Vorn-Client-Identifier", Value(std::string("player-2"))},
                                {"X-Vorn-Token", Value(std::string("token-of-an-earlier-sign-in"))},
                                {"Cookie", Value(std::string("c=1"))}};
    event->parameters = Dictionary{{"key", Value(std::string("268435461"))}};
    event->userInfo = "268435461";
    metadata->store()->save(event);

    events->sendPendingEventsForServer(server);
    ASSERT_TRUE(pumpUntil([&] { return cached().empty(); }));
    auto sent = requestsTo(media, "/:/scrobble");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("X-Vorn-Token"), "server-token-1");
    EXPECT_EQ(sent[0].header("X-Vorn-Client-Identifier"), "player-2");
    EXPECT_FALSE(sent[0].header("Cookie"));
}

TEST_F(OfflineEventsTest, AnErrorStatusEndsTheEvent) {
    bringOnline();
    media.script("/:/scrobble", {400, ""});
    storeScrobbleOfItem268435461();
    events->sendPendingEventsForServer(server);
    ASSERT_TRUE(pumpUntil([&] { return cached().empty(); }));
    auto sent = requestsTo(media, "/:/scrobble");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].query.rfind("key=5&", 0), 0u) << sent[0].query;
    // While the server is reachable a request goes straight on and nothing is kept.
    EXPECT_EQ(get("/:/rate?key=268435461&rating=8").status, 200);
    ASSERT_TRUE(pumpUntil([&] { return requestsTo(media, "/:/rate").size() == 1; }));
    EXPECT_TRUE(cached().empty());
}

// A server that fails while it answers (starting up, busy, broken for a moment) has kept nothing:
// a rating given offline, or sent straight on, stays for the next run rather than being lost.
TEST_F(OfflineEventsTest, ARatingTheServerFailedToTakeIsKeptForTheNextRun) {
    bringOnline();
    for (const int status : {500, 503}) {
        media.clearRequests();
        media.script("/:/rate", {status, ""});
        auto kept = vn::make<VNKSyncEvent>();
        kept->serverIdentifier = "server-1";
        kept->method = "GET";
        kept->path = "/:/rate";
        kept->parameters = Dictionary{{"key", Value(std::string("268435461"))}, {"rating", Value(std::string("8"))}};
        kept->userInfo = "268435461";
        metadata->store()->save(kept);
        events->sendPendingEventsForServer(server);
        ASSERT_TRUE(pumpUntil([&] { return requestsTo(media, "/:/rate").size() == 1; })) << status;

        // The next run delivers it, once.
        media.script("/:/rate", ScriptedAnswer(200, "<MediaContainer/>"));
        EXPECT_TRUE(pumpUntil([&] {
            events->sendPendingEventsForServer(server);
            return requestsTo(media, "/:/rate").size() == 2;
        })) << status;
        ASSERT_TRUE(pumpUntil([&] { return cached().empty(); })) << status;
        EXPECT_NE(requestsTo(media, "/:/rate").back().query.find("key=5&"), std::string::npos) << status;

        // Sent straight on while the server is reachable, the failed rating is kept the same way.
        media.script("/:/rate", {status, ""});
        EXPECT_EQ(get("/:/rate?key=268435461&rating=4").status, 200) << status;
        ASSERT_TRUE(pumpUntil([&] { return requestsTo(media, "/:/rate").size() == 3; })) << status;
        ASSERT_TRUE(pumpUntil([&] {
            events->waitUntilIdle();
            return cached().size() == 1;
        })) << status;
        EXPECT_EQ(cached().front()->parameters.objectForKey("rating").stringValue(), "4") << status;
        for (auto& event : cached()) metadata->store()->remove(event);
    }
}

// A server that refuses the token a mark came with (the token ran out, or the account's tokens were
// renewed) has taken nothing in: what the user did offline, or sends straight on, stays for the next
// run and goes with the server's token of then.
TEST_F(OfflineEventsTest, AMarkRefusedForItsTokenIsKeptForTheNextRun) {
    bringOnline();
    media.script("/:/scrobble", {401, ""});
    storeScrobbleOfItem268435461();
    events->sendPendingEventsForServer(server);
    ASSERT_TRUE(pumpUntil([&] { return requestsTo(media, "/:/scrobble").size() == 1; }));

    sources_->tokens["server-1"] = "server-token-2";
    media.script("/:/scrobble", ScriptedAnswer(200, "<MediaContainer/>"));
    EXPECT_TRUE(pumpUntil([&] {
        events->sendPendingEventsForServer(server);
        return requestsTo(media, "/:/scrobble").size() == 2;
    }));
    ASSERT_TRUE(pumpUntil([&] { return cached().empty(); }));
    auto sent = requestsTo(media, "/:/scrobble");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("X-Vorn-Token"), "server-token-1");
    EXPECT_EQ(sent[1].header("X-Vorn-Token"), "server-token-2");

    media.script("/:/timeline", {401, ""});
    EXPECT_EQ(get(timeline("stopped")).status, 200);
    ASSERT_TRUE(pumpUntil([&] {
        events->waitUntilIdle();
        return cached().size() == 1;
    }));
    EXPECT_EQ(cached().front()->path, "/:/timeline");
}

// A mark or a report sent straight on may fail only when its request times out, after the server
// was found gone and the user did more with the item, offline: the older request must not take the
// place of the newer one kept for the item, nor be replayed after it.
TEST_F(OfflineEventsTest, ARequestThatFailsLateDoesNotUndoOneKeptSinceForTheItem) {
    struct Case {
        const char* name;
        std::string sentTarget;  // while the server still counts as connected; its request hangs
        const char* sentPath;
        std::string keptTarget;             // afterwards, while the server is offline
        const char* shown;                  // the parameter whose value tells the requests apart
        std::vector<std::string> replayed;  // path and that value of what the server gets back online
    };
    const std::string progress = "/:/timeline?ratingKey=268435461&key=%2Flibrary%2Fmetadata%2F268435461&state=playing&time=";
    const Case cases[] = {
        {"rated 8, then 4", "/:/rate?key=268435461&rating=8", "/:/rate", "/:/rate?key=268435461&rating=4", "rating", {"/:/rate 4"}},
        {"watched, then unwatched",
         "/:/scrobble?key=268435461",
         "/:/scrobble",
         "/:/unscrobble?key=268435461",
         "rating",
         {"/:/unscrobble -"}},
        {"played to 1 s, then to 5 s", progress + "1000", "/:/timeline", progress + "5000", "time", {"/:/timeline 5000"}},
    };
    media.stop();
    server->connectionManager()->removeConnectionWithDescriptor(vornDescriptor("127.0.0.1", media.port(), false));
    for (const Case& c : cases) {
        auto owner = std::make_unique<FakeMediaServer>(std::nullopt, "server-1");
        auto descriptor = vornDescriptor("127.0.0.1", owner->port(), false);
        server->connectionManager()->addConnectionWithDescriptor(descriptor);
        bringOnline();
        // Its answer would take half a minute, and the connection drops first.
        owner->script(c.sentPath, ScriptedAnswer(200, "<MediaContainer/>", "text/xml", {}, 30, 0));
        EXPECT_EQ(get(c.sentTarget).status, 200) << c.name;
        ASSERT_TRUE(pumpUntil([&] { return requestsTo(*owner, c.sentPath).size() == 1; })) << c.name;
        const auto sentAt = std::chrono::steady_clock::now();
        // The server's check fails while that request still waits for its answer.
        owner->script("/", {500, ""});
        server->connectionManager()->revalidateConnectionWithCompletionHandler(nullptr);
        ASSERT_TRUE(pumpUntil([&] { return server->state() != VNKDeviceState::Online; })) << c.name;
        EXPECT_EQ(get(c.keptTarget).status, 200) << c.name;
        // A request gives up after 15 s of its own; on a machine that slow (a sanitizer build on
        // two busy cores) it has failed and been kept before the newer one, and the order is right.
        if (std::chrono::steady_clock::now() - sentAt > std::chrono::seconds(12))
            GTEST_SKIP() << c.name << ": too slow here for the request to still wait for its answer";
        ASSERT_EQ(cached().size(), 1u) << c.name;
        // The hanging request ends without an answer, and what it leaves is kept.
        owner->stop();
        // Its failure would have been kept by now.
        platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(500));
        events->waitUntilIdle();
        server->connectionManager()->removeConnectionWithDescriptor(descriptor);

        FakeMediaServer back{std::nullopt, "server-1"};
        descriptor = vornDescriptor("127.0.0.1", back.port(), false);
        server->connectionManager()->addConnectionWithDescriptor(descriptor);
        bringOnline();
        events->sendPendingEventsForServer(server);
        ASSERT_TRUE(pumpUntil([&] { return cached().empty(); })) << c.name;
        std::vector<std::string> replayed;
        for (auto& request : back.requests()) {
            if (request.path.rfind("/:/", 0) != 0) continue;
            std::string value;
            const std::string name = std::string(c.shown) + "=";
            for (size_t at = 0; at < request.query.size();) {
                size_t end = std::min(request.query.find('&', at), request.query.size());
                if (request.query.compare(at, name.size(), name) == 0)
                    value = request.query.substr(at + name.size(), end - at - name.size());
                at = end + 1;
            }
            replayed.push_back(request.path + " " + (value.empty() ? "-" : value));
        }
        EXPECT_EQ(replayed, c.replayed) << c.name;
        server->connectionManager()->removeConnectionWithDescriptor(descriptor);
    }
}

// A stopped report kept from before the wall clock was set back carries a later date than the
// progress the user reports once the server is back: when the server fails to take that progress,
// it is kept for the next run like any other, not taken for older than the stopped report.
TEST_F(OfflineEventsTest, ProgressTheServerFailedToTakeIsKeptAfterTheClockWasSetBack) {
    bringOnline();
    auto stopped = vn::make<VNKSyncEvent>();
    stopped->date = platform::foundation::Date::now().dateByAddingTimeInterval(3600);
    stopped->serverIdentifier = "server-1";
    stopped->method = "GET";
    stopped->path = "/:/timeline";
    stopped->parameters = Dictionary{{"ratingKey", Value(std::string("268435461"))}, {"state", Value(std::string("stopped"))}};
    stopped->userInfo = "268435461";
    metadata->store()->save(stopped);
    media.script("/:/timeline", {500, ""});
    EXPECT_EQ(get(timeline("playing")).status, 200);
    ASSERT_TRUE(pumpUntil([&] {
        events->waitUntilIdle();
        return cached().size() == 2;
    }));
    std::multiset<std::string> states;
    for (auto& event : cached()) states.insert(event->parameters.objectForKey("state").stringValue());
    EXPECT_EQ(states, (std::multiset<std::string>{"stopped", "playing"}));
}

namespace {

// The real clock moved by a shift the test sets: the device's wall time jumps, its timers do not.
class ShiftedClock final : public platform::dispatch::Clock {
public:
    WallTime now() const override { return std::chrono::system_clock::now() + std::chrono::seconds(shift.load()); }
    TimePoint monotonic() const override { return std::chrono::steady_clock::now(); }
    std::optional<TimePoint> realDeadlineFor(TimePoint deadline) const override { return deadline; }
    std::atomic<int64_t> shift{0};
};

std::map<std::string, std::string> queryOf(const std::string& query) {
    std::map<std::string, std::string> out;
    for (size_t at = 0; at <= query.size();) {
        auto end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        auto pair = query.substr(at, end - at);
        auto equals = pair.find('=');
        if (equals != std::string::npos) out[pair.substr(0, equals)] = pair.substr(equals + 1);
        at = end + 1;
    }
    return out;
}

}  // namespace

// Random sequences of plays, marks and ratings on three synced items, with the owning server coming
// and going, failing some of what it is sent, the wall clock moved and the process started again
// over the same files. Once the server is back for good, every item stands there as the user left
// it, nothing it took in came twice and the device keeps nothing. VORN_OFFLINE_EVENTS_SEED replays
// another sequence.
TEST_F(OfflineEventsTest, RandomSequencesLeaveEveryItemOnTheServerAsTheUserLeftIt) {
    const char* seedText = std::getenv("VORN_OFFLINE_EVENTS_SEED");
    const uint64_t seed = seedText ? std::strtoull(seedText, nullptr, 10) : 25;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    auto pick = [&](int n) { return int(random() % uint64_t(n)); };
    auto clock = std::make_shared<ShiftedClock>();
    platform::dispatch::ScopedClock scopedClock(clock);

    // What the server took in: the requests it answered with success, in the order they came.
    struct Taken {
        std::mutex mutex;
        std::map<std::string, int> status;  // by path; 200 when absent
        std::vector<std::pair<std::string, std::map<std::string, std::string>>> requests;
        size_t answered = 0;
    };
    auto taken = std::make_shared<Taken>();
    for (const std::string path : {"/:/timeline", "/:/scrobble", "/:/unscrobble", "/:/rate"})
        media.scriptResponder(path, [taken, path](const RecordedRequest& request) {
            std::lock_guard lock(taken->mutex);
            ++taken->answered;
            auto status = taken->status.count(path) ? taken->status[path] : 200;
            if (status == 200) taken->requests.emplace_back(path, queryOf(request.query));
            return ScriptedAnswer(status, status == 200 ? "<MediaContainer size=\"0\"/>" : "");
        });
    const std::string rootAnswer = "<MediaContainer size=\"0\" machineIdentifier=\"server-1\" version=\"1.40.0.0\"/>";
    auto answered = [&] {
        std::lock_guard lock(taken->mutex);
        return taken->answered;
    };

    // What the user did, per item on the server (5, 6, 7), by the sequence number each request carries.
    struct Item {
        std::optional<std::pair<std::string, int>> mark;  // path and number of the last mark
        std::optional<std::pair<std::string, int>> rating;
        std::optional<int> lastTimeline;
        std::vector<int> stops;
        bool marksRefused = false, ratingRefused = false, timelineRefused = false;
    };
    std::map<std::string, Item> items;
    int sequence = 0;
    bool online = false;
    std::vector<std::string> log;
    auto trace = [&] {
        std::string out;
        for (auto& line : log) out += line + "\n";
        return out;
    };

    auto restart = [&] {
        web->stop();
        events->waitUntilIdle();
        events.reset();
        metadata.reset();
        ASSERT_TRUE(openEvents());
    };
    auto setOnline = [&](bool on) {
        media.script("/", on ? ScriptedAnswer(200, rootAnswer) : ScriptedAnswer(500, ""));
        if (on) {
            bringOnline();
        } else {
            server->connectionManager()->revalidateConnectionWithCompletionHandler(nullptr);
            ASSERT_TRUE(pumpUntil([&] { return server->state() != VNKDeviceState::Online; }));
        }
        online = on;
    };
    // A run's replay, settled: each item's events go in turn until one fails on the server.
    auto replay = [&] {
        std::map<std::string, std::vector<std::shared_ptr<VNKSyncEvent>>> byItem;
        for (auto& event : cached()) byItem[event->userInfo].push_back(event);
        size_t expected = answered();
        {
            std::lock_guard lock(taken->mutex);
            for (auto& [item, ofItem] : byItem) {
                std::stable_sort(ofItem.begin(), ofItem.end(), [](const auto& a, const auto& b) { return a->date < b->date; });
                for (auto& event : ofItem) {
                    ++expected;
                    auto status = taken->status.count(event->path) ? taken->status[event->path] : 200;
                    if (status >= 500) break;
                }
            }
        }
        events->sendPendingEventsForServer(server);
        ASSERT_TRUE(pumpUntil([&] { return answered() >= expected && events->eventsAwaitingAnswer() == 0; })) << trace();
        EXPECT_EQ(answered(), expected) << trace();
    };

    for (int step = 0; step < 80; ++step) {
        const int roll = pick(100);
        if (roll < 55) {
            const int original = 5 + pick(3);
            const std::string mapped = std::to_string(268435456 + original);
            const std::string n = std::to_string(++sequence);
            auto& item = items[std::to_string(original)];
            std::string target, path;
            switch (pick(4)) {
                case 0: {
                    static const char* const states[] = {"playing", "paused", "stopped"};
                    std::string state = states[pick(3)];
                    path = "/:/timeline";
                    target = path + "?ratingKey=" + mapped + "&key=%2Flibrary%2Fmetadata%2F" + mapped + "&state=" + state +
                             "&time=" + std::to_string(pick(7200) * 1000) + "&seq=" + n;
                    item.lastTimeline = sequence;
                    if (state == "stopped") item.stops.push_back(sequence);
                    break;
                }
                case 1:
                case 2:
                    path = pick(2) ? "/:/scrobble" : "/:/unscrobble";
                    target = path + "?key=" + mapped + "&seq=" + n;
                    item.mark = std::make_pair(path, sequence);
                    break;
                default:
                    path = "/:/rate";
                    target = path + "?key=" + mapped + "&rating=" + std::to_string(pick(11)) + "&seq=" + n;
                    item.rating = std::make_pair(path, sequence);
                    break;
            }
            int status = 200;
            if (online) {
                const int failure = pick(100);
                status = failure < 10 ? 500 : failure < 14 ? 400 : 200;
                std::lock_guard lock(taken->mutex);
                taken->status = {{path, status}};
            }
            if (status == 400) {
                if (path == "/:/timeline") item.timelineRefused = true;
                if (path == "/:/rate") item.ratingRefused = true;
                if (path == "/:/scrobble" || path == "/:/unscrobble") item.marksRefused = true;
            }
            log.push_back(std::string(online ? "online " : "offline ") + target + (status != 200 ? " -> " + std::to_string(status) : ""));
            const size_t before = answered();
            ASSERT_EQ(get(target).status, 200);
            if (online) {
                ASSERT_TRUE(pumpUntil([&] { return answered() > before; })) << trace();
                if (status == 500) {
                    ASSERT_TRUE(pumpUntil([&] {
                        events->waitUntilIdle();
                        for (auto& event : cached())
                            if (event->parameters.objectForKey("seq").stringValue() == n) return true;
                        return false;
                    })) << trace();
                }
            }
        } else if (roll < 68) {
            log.push_back(online ? "goes offline" : "comes back");
            setOnline(!online);
        } else if (roll < 84) {
            if (!online) continue;
            std::map<std::string, int> statuses;
            for (const std::string path : {"/:/timeline", "/:/scrobble", "/:/unscrobble", "/:/rate"}) {
                const int failure = pick(100);
                statuses[path] = failure < 15 ? 500 : failure < 20 ? 400 : 200;
            }
            // A refused replay ends its event and the item's state it carried.
            for (auto& event : cached()) {
                if (statuses[event->path] != 400) continue;
                std::string original = std::to_string(std::stoll(event->userInfo) - 268435456);
                auto& item = items[original];
                if (event->path == "/:/timeline") item.timelineRefused = true;
                if (event->path == "/:/rate") item.ratingRefused = true;
                if (event->path == "/:/scrobble" || event->path == "/:/unscrobble") item.marksRefused = true;
            }
            {
                std::lock_guard lock(taken->mutex);
                taken->status = statuses;
            }
            std::string line = "run:";
            for (auto& [path, status] : statuses) line += " " + path + "=" + std::to_string(status);
            log.push_back(line);
            replay();
        } else if (roll < 93) {
            const int64_t shifts[] = {-7200, -90, 90, 3600};
            clock->shift += shifts[pick(4)];
            log.push_back("clock at " + std::to_string(clock->shift.load()) + " s");
        } else {
            log.push_back("restart");
            restart();
        }
        if (HasFatalFailure()) return;
    }

    {
        std::lock_guard lock(taken->mutex);
        taken->status.clear();
    }
    log.push_back("back for good");
    if (!online) setOnline(true);
    for (int run = 0; run < 10 && !cached().empty(); ++run) replay();
    EXPECT_TRUE(cached().empty()) << trace();

    std::map<std::string, int> times;
    std::map<std::string, std::string> watched, rating;
    {
        std::lock_guard lock(taken->mutex);
        for (auto& [path, query] : taken->requests) {
            const auto n = query["seq"];
            ++times[n];
            const auto item = path == "/:/timeline" ? query["ratingKey"] : query["key"];
            if (path == "/:/scrobble" || path == "/:/unscrobble") watched[item] = path;
            if (path == "/:/rate") rating[item] = n;
        }
    }
    for (auto& [n, count] : times) EXPECT_EQ(count, 1) << "request " << n << " taken in " << count << " times\n" << trace();
    for (auto& [original, item] : items) {
        SCOPED_TRACE("item " + original);
        if (item.mark && !item.marksRefused) {
            EXPECT_EQ(watched[original], item.mark->first) << trace();
        }
        if (item.rating && !item.ratingRefused) {
            EXPECT_EQ(rating[original], std::to_string(item.rating->second)) << trace();
        }
        if (item.timelineRefused) continue;
        for (int stop : item.stops) EXPECT_EQ(times[std::to_string(stop)], 1) << "stopped report " << stop << "\n" << trace();
        if (item.lastTimeline) {
            EXPECT_EQ(times[std::to_string(*item.lastTimeline)], 1) << "last report\n" << trace();
        }
    }
}

// Two marks in flight to a server that stopped answering fail in the order they were sent: the
// earlier one, kept first, must not take the place of the later one when that fails too.
TEST_F(OfflineEventsTest, TwoMarksThatBothFailAreKeptInTheOrderTheUserGaveThem) {
    bringOnline();
    media.script("/:/scrobble", ScriptedAnswer(500, "", "text/xml", {}, 2));
    media.script("/:/unscrobble", ScriptedAnswer(200, "<MediaContainer/>", "text/xml", {}, 30, 0));
    EXPECT_EQ(get("/:/scrobble?key=268435461").status, 200);
    EXPECT_EQ(get("/:/unscrobble?key=268435461").status, 200);
    ASSERT_TRUE(pumpUntil([&] { return requestsTo(media, "/:/unscrobble").size() == 1; }));
    ASSERT_TRUE(pumpUntil([&] {
        events->waitUntilIdle();
        return cached().size() == 1;
    }));
    ASSERT_EQ(cached().front()->path, "/:/scrobble");
    media.stop();
    ASSERT_TRUE(pumpUntil([&] {
        events->waitUntilIdle();
        return cached().size() == 2;
    }));
    auto kept = cached();
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a->date < b->date; });
    EXPECT_EQ(kept.back()->path, "/:/unscrobble");
}
