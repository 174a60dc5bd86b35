#include "kit/model/VNKMetadata.h"
#include "kit/network/VNKVornConnection.h"
#include "kit/sync/VNKChangeStreamSyncEngine.h"
#include "kit/sync/VNKOwnershipManager.h"
#include "kit/sync/VNKSyncController.h"
#include "kit/sync/VNKSyncDataMigrator.h"
#include "kit/sync/VNKSyncGarbageCollector.h"
#include "kit/sync/VNKSyncJob.h"
#include "kit/sync/VNKSyncListEntry.h"
#include "kit/sync/VNKSyncListManager.h"
#include "kit/sync/VNKSyncMetadataManager.h"
#include "kit/sync/VNKSyncStorageManager.h"
#include "platform/base/FileContents.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Digest.h"
#include "tests/kit/sync/SyncTestFiles.h"
#include "tests/kit/sync/SyncTestSupport.h"
#include "tests/support/kitfakes/FakeContentSource.h"
#include "tests/support/kitfakes/TransferDeviceFakes.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <thread>

using namespace vorn::test;
using platform::foundation::Dictionary;
using platform::foundation::Value;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kBlock = VNKSyncServerMappingBlockSize;

// Film i: item 20 + i, its media 30 + i and its part 40 + i of `size` bytes, whose file is
// "/library/parts/<40 + i>/file.mp4".
void addFilmWithPart(std::vector<ActionXML>& actions, int64_t i, size_t size) {
    const auto item = 20 + i, media = 30 + i, part = 40 + i;
    actions.push_back({"Add", "metadata_items", item, "title=\"Film\" metadata_type=\"1\""});
    actions.push_back({"Add", "media_items", media, "metadata_item_id=\"" + std::to_string(item) + "\""});
    actions.push_back({"Add", "media_parts", part,
                       "size=\"" + std::to_string(size) + "\" media_item_id=\"" + std::to_string(media) + "\" meta:key=\"/library/parts/" +
                           std::to_string(part) + "/file.mp4\""});
}

// Synced files' stored paths are relative to the app's private data folder, the process's
// working directory in the app; a test takes it for its own duration.
struct CurrentFolder {
    explicit CurrentFolder(const fs::path& path) : previous(fs::current_path()) { fs::current_path(path); }
    ~CurrentFolder() {
        std::error_code ignored;
        fs::current_path(previous, ignored);
    }
    fs::path previous;
};

}  // namespace

class SyncDownloadTest : public SyncTest {
protected:
    SyncDownloadTest() {
        metadata = VNKSyncMetadataManager::initWithPath(root + "/SyncMetadata");
        client = VNKSyncClient::initWithIdentifier("client-1", database, metadata, mapping, storage);
        ownership =
            VNKOwnershipManager::initWithNameStorageControllerAccountController("Sync", storage, vn::make<FakeAccountController>(manager));
        engine = VNKChangeStreamSyncEngine::initWithClient(
            client, ownership,
            [this](const std::string& identifier) {
                if (engine && engine->syncQueue()->isCurrent() && lookupHookArmed.exchange(false)) lookupHook();
                return identifier == server->identifier() ? server : nullptr;
            },
            jobCenter);
        engine->setDownloadParts(partsWithoutEmbeddedServer());
        ended = jobCenter->addObserver(VNKSyncEngineSyncDidEnd, engine.get(), [this](const auto&) { ++runs; });
        syncRoot = *storage->pathForFileWithComponents({});
    }
    ~SyncDownloadTest() override {
        // A landed or failed download hands the engine's queue more work, which asks this
        // fixture for its server: it must be done before the fixture goes.
        engine->syncQueue()->sync([] {});
        if (transfers) transfers->saveQueue()->sync([] {});
        engine->syncQueue()->sync([] {});
        transfers.reset();
        engine.reset();
    }

    // Signs in with the fixture's server and a second one ("server-2", answered by `other`), both
    // active and registered; none when either cannot be activated.
    std::shared_ptr<VNKServerDevice> signInWithSecondServer(FakeMediaServer& other) {
        signIn(7);
        auto second = serverFor(other, VNKDeviceType::Standard, "server-2");
        const bool active = !activate(server) && !activate(second);
        EXPECT_TRUE(active);
        if (!active) return nullptr;
        mapping->registerServer(*server);
        mapping->registerServer(*second);
        return second;
    }

    // A second engine that syncs the fixture's server ("server-1") and a second one ("server-2").
    std::shared_ptr<VNKChangeStreamSyncEngine> engineForBoth(const std::shared_ptr<VNKServerDevice>& second) {
        auto both = VNKChangeStreamSyncEngine::initWithClient(
            client, ownership,
            [this, second](const std::string& identifier) -> std::shared_ptr<VNKServerDevice> {
                if (identifier == "server-1") return server;
                return identifier == "server-2" ? second : nullptr;
            },
            jobCenter);
        both->setDownloadParts(partsWithoutEmbeddedServer());
        return both;
    }

    // The engine with its downloads through a transfer manager on the server's connection.
    static constexpr int64_t mebibyte = 1048576;

    // Downloads with a disk of which one MiB is left for sync (200 MiB always stay free).
    void withOneMebibyteLeftForSync() {
        auto space = VNKSyncStorageManager::initWithClient(
            [](platform::ErrorPtr*) { return int64_t(0); }, [] { return int64_t(0); }, storage,
            VNKSyncStorageManager::LimitSetting{[] { return int64_t(0); }, [](int64_t) {}}, base, nullptr,
            []() -> std::optional<Dictionary> {
                return Dictionary{{platform::foundation::FileSystemSize, Value(int64_t(10000 * mebibyte))},
                                  {platform::foundation::FileSystemFreeSize, Value(int64_t(201 * mebibyte))}};
            });
        withDownloads(space);
    }

    void withDownloads(std::shared_ptr<VNKSyncStorageManager> storageManager = nullptr,
                       std::shared_ptr<VNKSyncDataMigrator> migrator = nullptr) {
        signIn(7);
        ASSERT_FALSE(activate(server));
        mapping->registerServer(*server);
        device->connection = std::dynamic_pointer_cast<VNKVornConnection>(server->activeConnection());
        ASSERT_TRUE(device->connection);
        devices->add(device);
        transfers = VNKDataTransferManager::create("Sync", devices, storage, std::make_shared<AlwaysOnTransferSettings>(),
                                                   "SyncUseCellularData", 4);
        ASSERT_TRUE(pumpUntil([&] { return transfers->hasLoadedTaskData(); }));
        auto parts = partsWithoutEmbeddedServer();
        parts.dataTransferManager = transfers;
        parts.storageManager = std::move(storageManager);
        parts.dataMigrator = std::move(migrator);
        parts.privateDataPath = fs::path(syncRoot).parent_path().parent_path().string();
        engine->setDownloadParts(parts);
    }

    void syncToTheEnd() {
        int before = runs.load();
        ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
        ASSERT_TRUE(pumpUntil([&] { return runs.load() > before && engine->isIdle(); }));
    }

    // A film's part whose download has come, as the engine hands it to its landing: the film's
    // rows, the part's waiting record, and the part's job holding its task (none when it refused).
    std::pair<VNKDataTransferTaskPtr, std::shared_ptr<VNKSyncDownloadJob>> partAboutToLand() {
        database->executeTransaction([&](platform::data::Database& db, bool&) {
            db.insertRow("metadata_items", Dictionary{{"id", Value(kBlock + 5)}, {"title", Value(std::string("Film"))}});
            db.insertRow("media_items", Dictionary{{"id", Value(kBlock + 6)}, {"metadata_item_id", Value(kBlock + 5)}});
        });
        metadata->addDownloadTaskRecord(
            "key", "/library/parts/7/file.mp4", kBlock + 7, "media_parts",
            Dictionary{{"media_item_id", Value(std::to_string(kBlock + 6))}, {"size", Value(std::string("10"))}}, *server);
        auto task =
            VNKDataTransferTask::create(nullptr, nullptr, "server-1", "GET", "/library/parts/7/file.mp4", std::nullopt, {}, std::nullopt,
                                        Value(Dictionary{{"iden", Value(kBlock + 7)},
                                                         {"key", Value(std::string("key"))},
                                                         {"serverIdentifier", Value(std::string("server-1"))},
                                                         {"size", Value(int64_t(10))},
                                                         {"table", Value(std::string("media_parts"))}}));
        auto job = engine->downloadJobs().downloadJobWithGroupIden(0, kBlock + 5);
        if (!job->addDataTransferTask(task)) job = nullptr;
        return {task, job};
    }
    // Runs the processor on one action inside a transaction, as the client does.
    int64_t process(VNKDatabaseAction& action, std::vector<platform::ErrorPtr>* errors = nullptr) {
        int64_t result = -1;
        database->executeTransaction([&](platform::data::Database& db, bool&) {
            result = engine->performAdditionalProcessingForDatabaseActionFromServerInDatabaseErrorHandler(
                action, *server, db, [errors](const platform::ErrorPtr& e) {
                    if (errors) errors->push_back(e);
                });
        });
        return result;
    }

    // Run once, on the engine's queue, by the first server lookup there after it is armed; set
    // before the engine runs.
    std::function<void()> lookupHook;
    std::atomic<bool> lookupHookArmed{false};
    // The transfer manager tells download jobs about their tasks on the process's centre.
    std::shared_ptr<platform::foundation::NotificationCenter> jobCenter = platform::foundation::NotificationCenter::defaultCenter();
    std::shared_ptr<VNKSyncMetadataManager> metadata;
    std::shared_ptr<VNKOwnershipManager> ownership;
    std::shared_ptr<VNKChangeStreamSyncEngine> engine;
    std::shared_ptr<VNKDataTransferManager> transfers;
    std::shared_ptr<TransferDevice> device = std::make_shared<TransferDevice>("server-1");
    std::shared_ptr<FakeDeviceManager> devices = std::make_shared<FakeDeviceManager>();
    std::string syncRoot;
    std::atomic<int> runs{0};
    platform::foundation::NotificationToken ended;
};

// File references become download records; a part waits for its file, artwork does not; a
// table or key that could name a place outside the sync storage is refused, an extension that is
// no plain one is left off the file's name; a row of a section never downloads; nothing happens
// for a user who does not own sync.
TEST_F(SyncDownloadTest, FileReferencesBecomeRecordsOnlyForSafeNames) {
    struct Case {
        const char* name;
        const char* table;
        std::vector<std::pair<std::string, std::string>> meta;
        int64_t result;
        size_t records;
    };
    const std::vector<Case> cases = {
        {"part", "media_parts", {{"key", "/library/parts/7/file.mp4"}}, VNKSyncActionResultExternal, 1},
        {"artwork", "metadata_items", {{"thumb", "/library/metadata/5/thumb/1"}, {"art", "/library/metadata/5/art/1"}}, 0, 2},
        {"missing column", "metadata_items", {{"nonsense", "/x"}}, 0, 0},
        {"section", "library_sections", {{"thumb", "/library/sections/1/thumb"}}, 0, 0},
        {"odd extension", "media_parts", {{"key", "/library/parts/7/file.mp4;rm"}}, VNKSyncActionResultExternal, 1},
        {"long extension", "media_parts", {{"key", "/library/parts/7/file.abcdefghi"}}, VNKSyncActionResultExternal, 1},
        {"unknown table", "../../etc", {{"key", "/library/parts/7/file.mp4"}}, 0, 0},
    };
    signIn(7);
    ASSERT_TRUE(ownership->becomeOwner());
    int64_t id = kBlock + 7;
    for (auto& c : cases) {
        auto action = VNKDatabaseAction::addActionWithTableIden(c.table, ++id);
        for (auto& [key, value] : c.meta) action->setObjectForKeyedSubscript(Value(value), "meta:" + key);
        EXPECT_EQ(process(*action), c.result) << c.name;
        EXPECT_EQ(metadata->downloadTaskRecordsWithActionTableActionID(c.table, id).size(), c.records) << c.name;
    }
    EXPECT_FALSE(fs::exists(fs::path(syncRoot).parent_path() / "etc"));

    // The same part again keeps one record.
    auto again = VNKDatabaseAction::addActionWithTableIden("media_parts", kBlock + 8);
    again->setObjectForKeyedSubscript(Value(std::string("/library/parts/7/file.mp4")), "meta:key");
    EXPECT_EQ(process(*again), VNKSyncActionResultExternal);
    EXPECT_EQ(metadata->downloadTaskRecordsWithActionTableActionID("media_parts", kBlock + 8).size(), 1u);

    signIn(8);
    auto foreign = VNKDatabaseAction::addActionWithTableIden("media_parts", kBlock + 40);
    foreign->setObjectForKeyedSubscript(Value(std::string("/library/parts/40/file.mp4")), "meta:key");
    EXPECT_EQ(process(*foreign), VNKSyncActionResultNone);
    EXPECT_TRUE(metadata->downloadTaskRecordsWithActionTableActionID("media_parts", kBlock + 40).empty());
}

// Files moved from the earlier sync layout are taken over instead of downloaded: a part under
// its key and extension, artwork under the name of its column, as the migrator files them. The
// action is applied at once with the local path, no record is made and the path is acknowledged.
TEST_F(SyncDownloadTest, MigratedFilesAreAdoptedInsteadOfDownloaded) {
    const auto oldPath = root + "/Documents/SyncStorage/sync/client-1";
    auto oldFile = [&](const std::string& relative, const std::string& bytes) {
        fs::create_directories(fs::path(oldPath + "/" + relative).parent_path());
        std::ofstream(oldPath + "/" + relative) << bytes;
    };
    oldFile("server-1/library/parts/x/7/film.mp4", "film bytes");
    oldFile("server-1/library/metadata/5/thumb/a.jpg", "thumb");
    oldFile("server-1/library/metadata/5/art/b.jpg", "art");
    auto migrator = VNKSyncDataMigrator::initWithOldDataPath(oldPath, 7, "old-user", mapping, storage);
    migrator->migrate();
    ASSERT_EQ(migrator->migratedPaths().size(), 3u);
    auto parts = partsWithoutEmbeddedServer();
    parts.dataMigrator = migrator;
    parts.privateDataPath = fs::path(syncRoot).parent_path().parent_path().string();
    engine->setDownloadParts(parts);
    signIn(7);
    ASSERT_TRUE(ownership->becomeOwner());

    struct Case {
        const char* table;
        int64_t id;
        std::string key, value, column, file;
    };
    const std::vector<Case> cases = {
        {"media_parts", kBlock + 7, "key", "/library/parts/7/file.mp4", "file", "key.mp4"},
        {"metadata_items", kBlock + 5, "thumb", "/library/metadata/5/thumb/1", "user_thumb_url", "user_thumb_url"},
        {"metadata_items", kBlock + 5, "art", "/library/metadata/5/art/1", "user_art_url", "user_art_url"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.column);
        auto action = VNKDatabaseAction::addActionWithTableIden(c.table, c.id);
        action->setObjectForKeyedSubscript(Value(c.value), "meta:" + c.key);
        EXPECT_EQ(process(*action), VNKSyncActionResultMigrated);
        const auto relative = std::string(c.table) + "/" + std::to_string(c.id) + "/" + c.file;
        EXPECT_EQ(action->values().objectForKey(c.column).stringValue(), "_Global/Sync/" + relative);
        if (c.column == "file") {
            EXPECT_EQ(action->values().objectForKey("size").stringValue(), "10");
        }
        EXPECT_TRUE(metadata->downloadTaskRecordsWithActionTableActionID(c.table, c.id).empty());
        EXPECT_FALSE(migrator->hasMigratedDataWithRelativePath(relative));
    }
    EXPECT_EQ(migrator->migratedPaths().size(), 0u);
}

// The first run after an upgrade may not get its page written: the app ends while the page is
// applied, or a later change of the page cannot be taken. The files moved in from the earlier
// layout must still be taken over when the page comes again, not fetched anew (or lost with the
// server out of reach) while the moved file lies unused beside the row.
TEST_F(SyncDownloadTest, MovedInFilesAreTakenOverWhenTheirFirstPageIsNotWritten) {
    const auto oldPath = root + "/Documents/SyncStorage/sync/client-1";
    auto oldFile = [&](const std::string& relative, const std::string& bytes) {
        fs::create_directories(fs::path(oldPath + "/" + relative).parent_path());
        std::ofstream(oldPath + "/" + relative) << bytes;
    };
    oldFile("server-1/library/parts/6/7/film.mp4", "film bytes");
    oldFile("server-1/library/metadata/5/thumb/a.jpg", "thumb bytes");
    auto migrator = VNKSyncDataMigrator::initWithOldDataPath(oldPath, 7, "old-user", mapping, storage);
    withDownloads(nullptr, migrator);
    ASSERT_TRUE(ownership->owned() || pumpUntil([&] { return ownership->owned(); }));
    media.scriptResponder("/library/parts/7/file.mp4", [](const RecordedRequest&) { return ScriptedAnswer(404, ""); });
    media.scriptResponder("/library/metadata/5/thumb/1", [](const RecordedRequest&) { return ScriptedAnswer(404, ""); });
    std::atomic<bool> broken{true};
    media.scriptResponder(packagePath(), [&broken](const RecordedRequest& request) {
        if (request.method == "PUT") return ScriptedAnswer(200, "");
        if (request.query.find("onlyDeletes=1") != std::string::npos) return ScriptedAnswer(200, packageXML({}));
        std::vector<std::string> changes = {
            changeXML(1, {{"Add", "metadata_items", 5, "title=\"Film\" metadata_type=\"1\" meta:thumb=\"/library/metadata/5/thumb/1\""},
                          {"Add", "media_items", 6, "metadata_item_id=\"5\""},
                          {"Add", "media_parts", 7, "size=\"10\" media_item_id=\"6\" meta:key=\"/library/parts/7/file.mp4\""}})};
        if (broken) changes.push_back(changeXML(2, {{"Replace", "metadata_items", 5, "title=\"Film\""}}));
        return ScriptedAnswer(200, packageXML(changes));
    });
    syncToTheEnd();
    ASSERT_TRUE(query("SELECT id FROM media_parts WHERE id = ?", {Value(kBlock + 7)}).empty()) << "the page was written";

    broken = false;
    syncToTheEnd();
    ASSERT_TRUE(pumpUntil([&] { return engine->isIdle() && engine->downloadJobs().numberOfDownloadJobs() == 0; }));
    const auto part = "media_parts/" + std::to_string(kBlock + 7) + "/key.mp4";
    const auto thumb = "metadata_items/" + std::to_string(kBlock + 5) + "/user_thumb_url";
    auto parts = query("SELECT file FROM media_parts WHERE id = ?", {Value(kBlock + 7)});
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].objectForKey("file").stringValue(), "_Global/Sync/" + part);
    auto items = query("SELECT user_thumb_url FROM metadata_items WHERE id = ?", {Value(kBlock + 5)});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].objectForKey("user_thumb_url").stringValue(), "_Global/Sync/" + thumb);
    EXPECT_EQ(readWholeFile(syncRoot + "/" + part), "film bytes");
    EXPECT_EQ(requestCount("GET", "/library/parts/7/file.mp4"), 0u);
    EXPECT_EQ(requestCount("GET", "/library/metadata/5/thumb/1"), 0u);
    EXPECT_TRUE(metadata->downloadTaskRecordsForServer(*server).empty());
    // Taken over and written, they are no longer waiting to be taken over.
    EXPECT_TRUE(migrator->migratedPaths().empty());
}

// A part's row waits in its download record with every column the change stream gave it, NULL
// ones included, so that the row written when its file lands names its media and its size. The
// record is read back as a later pass or a restarted app reads it: from the file.
TEST_F(SyncDownloadTest, AHeldPartKeepsItsColumnsNullOnesIncluded) {
    signIn(7);
    ASSERT_TRUE(ownership->becomeOwner());
    auto action = VNKDatabaseAction::addActionWithTableIden("media_parts", kBlock + 7);
    action->setObjectForKeyedSubscript(Value(std::to_string(kBlock + 6)), "media_item_id");
    action->setObjectForKeyedSubscript(Value(std::string("1234")), "size");
    action->setObjectForKeyedSubscript(Value(std::string("null")), "x:hash");
    action->setObjectForKeyedSubscript(Value(std::string("/library/parts/7/file.mp4")), "meta:key");
    ASSERT_EQ(process(*action), VNKSyncActionResultExternal);

    auto reopened = VNKSyncMetadataManager::initWithPath(root + "/SyncMetadata");
    auto record = reopened->downloadTaskRecordWithActionIDActionTableKeyServer(kBlock + 7, "media_parts", "key", "server-1");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->actionValues().objectForKey("media_item_id").stringValue(), std::to_string(kBlock + 6));
    EXPECT_EQ(record->actionValues().objectForKey("size").stringValue(), "1234");
    EXPECT_TRUE(record->actionValues().objectForKey("hash").isNull());
    EXPECT_EQ(record->actionValues().count(), 3u);
}

// An update of an item's settings replaces the rows of that guid and account; one that lacks
// either value deletes nothing, so other items' settings stay.
TEST_F(SyncDownloadTest, SettingsUpdateReplacesOnlyMatchingRows) {
    signIn(7);
    ASSERT_TRUE(ownership->becomeOwner());
    database->executeTransaction([&](platform::data::Database& db, bool&) {
        ASSERT_TRUE(
            db.insertRow("metadata_item_settings", Dictionary{{"guid", Value(std::string("g1"))}, {"account_id", Value(int64_t(1))}}));
        ASSERT_TRUE(
            db.insertRow("metadata_item_settings", Dictionary{{"guid", Value(std::string("g2"))}, {"account_id", Value(int64_t(1))}}));
    });
    auto count = [&] { return query("SELECT COUNT(*) AS n FROM metadata_item_settings")[0].objectForKey("n").intValue(); };

    auto withoutGuid = VNKDatabaseAction::updateActionWithTableIden("metadata_item_settings", kBlock + 1);
    withoutGuid->setObjectForKeyedSubscript(Value(std::string("1")), "account_id");
    process(*withoutGuid);
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(withoutGuid->type(), VNKDatabaseActionType::Update);

    auto full = VNKDatabaseAction::updateActionWithTableIden("metadata_item_settings", kBlock + 2);
    full->setObjectForKeyedSubscript(Value(std::string("g1")), "guid");
    full->setObjectForKeyedSubscript(Value(std::string("1")), "account_id");
    std::vector<platform::ErrorPtr> errors;
    process(*full, &errors);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(full->type(), VNKDatabaseActionType::Add);
}

// A run holds the part row until its file has landed: the file lies under the part's folder with
// the URL's extension and the server's bytes, the row names it relative to the private data
// folder, and the run that the finished job starts tells the server the item is downloaded.
TEST_F(SyncDownloadTest, APartLandsInTheSyncStorageAndIsReportedAtTheNextRun) {
    withDownloads();
    const auto body = patternedBytes(3 * 1024 * 1024 + 17, 99);
    media.scriptResponder("/library/parts/7/file.mp4", [body](const RecordedRequest&) { return ScriptedAnswer(200, body, "video/mp4"); });
    media.scriptResponder("/library/parts/8/file.mp4", [](const RecordedRequest&) { return ScriptedAnswer(404, ""); });
    media.scriptResponder("/library/parts/9/file.mp4", [](const RecordedRequest&) { return ScriptedAnswer(503, ""); });
    media.scriptResponder("/library/parts/10/file.mp4", [](const RecordedRequest&) { return ScriptedAnswer(401, ""); });
    media.scriptResponder("/library/parts/11/file.mp4", [](const RecordedRequest&) { return ScriptedAnswer(400, ""); });
    media.scriptResponder("/library/parts/12/file.mp4", [](const RecordedRequest&) { return ScriptedAnswer(500, ""); });
    media.scriptResponder("/sync/client-1/item/5/downloaded", [](const RecordedRequest&) { return ScriptedAnswer(200, ""); });
    std::atomic<int> pages{0};
    media.scriptResponder(packagePath(), [&pages, size = body.size()](const RecordedRequest& request) {
        if (request.method == "PUT") return ScriptedAnswer(200, "");
        if (request.query.find("onlyDeletes=1") != std::string::npos || pages++ > 0) return ScriptedAnswer(200, packageXML({}));
        std::string part = "size=\"" + std::to_string(size) + "\" media_item_id=\"6\" meta:key=\"/library/parts/";
        return ScriptedAnswer(
            200, packageXML({changeXML(1, {{"Add", "metadata_items", 5, "title=\"Film\" metadata_type=\"1\" meta:syncItemID=\"42\""},
                                           {"Add", "media_items", 6, "metadata_item_id=\"5\""},
                                           {"Add", "media_parts", 7, part + "7/file.mp4\""},
                                           {"Add", "media_parts", 8, part + "8/file.mp4\""},
                                           {"Add", "media_parts", 9, part + "9/file.mp4\""},
                                           {"Add", "media_parts", 10, part + "10/file.mp4\""},
                                           {"Add", "media_parts", 11, part + "11/file.mp4\""},
                                           {"Add", "media_parts", 12, part + "12/file.mp4\""}})}));
    });
    syncToTheEnd();
    const auto file = syncRoot + "/media_parts/" + std::to_string(kBlock + 7) + "/key.mp4";
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(file) && engine->isIdle() && engine->downloadJobs().numberOfDownloadJobs() == 0; }));
    EXPECT_EQ(hexOf(platform::foundation::sha256(readWholeFile(file))), hexOf(platform::foundation::sha256(body)));
    auto rows = query("SELECT id, file FROM media_parts WHERE id >= ? ORDER BY id", {Value(kBlock)});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].objectForKey("file").stringValue(), "_Global/Sync/media_parts/" + std::to_string(kBlock + 7) + "/key.mp4");
    EXPECT_EQ(metadata->syncItemIDForMetadataItemID(kBlock + 5), 42);

    // 404, 401, 400 and 500 dropped their records; only 503 keeps it for a later pass; the landed
    // part waits for its report.
    for (int64_t refused : {8, 10, 11, 12})
        EXPECT_TRUE(metadata->downloadTaskRecordsWithActionTableActionID("media_parts", kBlock + refused).empty()) << refused;
    // A pass started by another part's landing can ask once more before the refusal is handled;
    // the refusal still drops the record and is never retried beyond that.
    EXPECT_GE(requestCount("GET", "/library/parts/10/file.mp4"), 1u);
    EXPECT_LE(requestCount("GET", "/library/parts/10/file.mp4"), 2u);
    auto waiting = metadata->downloadTaskRecordsWithActionTableActionID("media_parts", kBlock + 9);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0]->status(), VNKSyncDownloadTaskStatus::Downloading);
    // The finished job started a run, which told the server the item is downloaded and dropped
    // the landed part's record.
    EXPECT_EQ(requestCount("PUT", "/sync/client-1/item/5/downloaded"), 1u);
    EXPECT_TRUE(metadata->downloadTaskRecordsWithActionTableActionID("media_parts", kBlock + 7).empty());
}

// A part sent again in another container lands under its new extension; the file of its earlier
// version is not named by the row any more and must not stay in the row's folder.
TEST_F(SyncDownloadTest, APartFetchedAgainUnderAnotherExtensionLeavesNoEarlierFile) {
    withDownloads();
    const auto folder = syncRoot + "/media_parts/" + std::to_string(kBlock + 7);
    fs::create_directories(folder);
    { std::ofstream(folder + "/key.mkv") << "the earlier version"; }
    const std::string body = "the new version";
    media.scriptResponder("/library/parts/7/file.mp4", [body](const RecordedRequest&) { return ScriptedAnswer(200, body, "video/mp4"); });
    media.scriptResponder("/sync/client-1/item/5/downloaded", [](const RecordedRequest&) { return ScriptedAnswer(200, ""); });
    std::atomic<int> pages{0};
    media.scriptResponder(packagePath(), [&pages, size = body.size()](const RecordedRequest& request) {
        if (request.method == "PUT") return ScriptedAnswer(200, "");
        if (request.query.find("onlyDeletes=1") != std::string::npos || pages++ > 0) return ScriptedAnswer(200, packageXML({}));
        return ScriptedAnswer(200, packageXML({changeXML(1, {{"Add", "metadata_items", 5, "title=\"Film\" metadata_type=\"1\""},
                                                             {"Add", "media_items", 6, "metadata_item_id=\"5\""},
                                                             {"Add", "media_parts", 7,
                                                              "size=\"" + std::to_string(size) +
                                                                  "\" media_item_id=\"6\" meta:key=\"/library/parts/7/file.mp4\""}})}));
    });
    syncToTheEnd();
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(folder + "/key.mp4") && engine->isIdle(); }));
    EXPECT_EQ(readWholeFile(folder + "/key.mp4"), body);
    EXPECT_FALSE(fs::exists(folder + "/key.mkv"));
}

// A file whose name has no extension of letters and digits after its last dot ("Vol. 2 - 100%
// Hits", "Home.MPEG-2") is still synced: it lands under its bare key, and its row names it.
TEST_F(SyncDownloadTest, APartWhoseFileHasNoPlainExtensionLandsUnderItsBareKey) {
    withDownloads();
    const std::pair<std::string, std::string> kKeys[] = {{"7", "/library/parts/7/file.%202%20-%20100%25%20Hits"},
                                                         {"8", "/library/parts/8/file.MPEG-2"}};
    media.scriptResponder("/library/parts/7/file. 2 - 100% Hits", [](const RecordedRequest&) { return ScriptedAnswer(200, "hits"); });
    media.scriptResponder("/library/parts/8/file.MPEG-2", [](const RecordedRequest&) { return ScriptedAnswer(200, "home"); });
    media.scriptResponder("/sync/client-1/item/5/downloaded", [](const RecordedRequest&) { return ScriptedAnswer(200, ""); });
    std::atomic<int> pages{0};
    media.scriptResponder(packagePath(), [&pages, kKeys](const RecordedRequest& request) {
        if (request.method == "PUT") return ScriptedAnswer(200, "");
        if (request.query.find("onlyDeletes=1") != std::string::npos || pages++ > 0) return ScriptedAnswer(200, packageXML({}));
        return ScriptedAnswer(
            200,
            packageXML({changeXML(1, {{"Add", "metadata_items", 5, "title=\"Film\" metadata_type=\"1\""},
                                      {"Add", "media_items", 6, "metadata_item_id=\"5\""},
                                      {"Add", "media_parts", 7, "size=\"4\" media_item_id=\"6\" meta:key=\"" + kKeys[0].second + "\""},
                                      {"Add", "media_parts", 8, "size=\"4\" media_item_id=\"6\" meta:key=\"" + kKeys[1].second + "\""}})}));
    });
    syncToTheEnd();
    auto landed = [&](const char* id) { return syncRoot + "/media_parts/" + std::to_string(kBlock + std::stoll(id)) + "/key"; };
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(landed("7")) && fs::exists(landed("8")) && engine->isIdle(); }));
    EXPECT_EQ(readWholeFile(landed("7")), "hits");
    EXPECT_EQ(readWholeFile(landed("8")), "home");
    auto rows = query("SELECT id, file FROM media_parts WHERE id >= ? ORDER BY id", {Value(kBlock)});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].objectForKey("file").stringValue(), "_Global/Sync/media_parts/" + std::to_string(kBlock + 7) + "/key");
    EXPECT_EQ(rows[1].objectForKey("file").stringValue(), "_Global/Sync/media_parts/" + std::to_string(kBlock + 8) + "/key");
}

// The server's token goes only to the server itself: a part named by an absolute URL on another
// host is fetched without it, and still lands.
TEST_F(SyncDownloadTest, APartOnAnotherHostIsFetchedWithoutTheServersToken) {
    withDownloads();
    FakeMediaServer elsewhere;
    const auto body = patternedBytes(256 * 1024 + 3, 99);
    elsewhere.script("/library/parts/11/file.mp4", ScriptedAnswer(200, body, "video/mp4"));
    const auto url = "http://localhost:" + std::to_string(elsewhere.port()) + "/library/parts/11/file.mp4";
    std::atomic<int> pages{0};
    media.scriptResponder(packagePath(), [&pages, url, size = body.size()](const RecordedRequest& request) {
        if (request.method == "PUT") return ScriptedAnswer(200, "");
        if (request.query.find("onlyDeletes=1") != std::string::npos || pages++ > 0) return ScriptedAnswer(200, packageXML({}));
        return ScriptedAnswer(
            200, packageXML({changeXML(1, {{"Add", "metadata_items", 5, "title=\"Film\" metadata_type=\"1\" meta:syncItemID=\"42\""},
                                           {"Add", "media_items", 6, "metadata_item_id=\"5\""},
                                           {"Add", "media_parts", 11,
                                            "size=\"" + std::to_string(size) + "\" media_item_id=\"6\" meta:key=\"" + url + "\""}})}));
    });
    syncToTheEnd();
    const auto file = syncRoot + "/media_parts/" + std::to_string(kBlock + 11) + "/key.mp4";
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(file) && engine->isIdle() && engine->downloadJobs().numberOfDownloadJobs() == 0; }));
    EXPECT_EQ(hexOf(platform::foundation::sha256(readWholeFile(file))), hexOf(platform::foundation::sha256(body)));
    ASSERT_EQ(elsewhere.requestCount(), 1u);
    EXPECT_FALSE(elsewhere.requests()[0].hasHeader("X-Vorn-Token"));
    auto own = requestsOf("GET", packagePath());
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own[0].header("X-Vorn-Token").value_or(""), "server-token-1");
}

// A finished pass dates its server, and the dates and the last run's errors outlive the engine:
// the next engine over the same storage starts with them.
TEST_F(SyncDownloadTest, LastSyncDatesAndErrorsAreKeptForTheNextEngine) {
    EXPECT_TRUE(engine->lastSyncDates().empty());
    EXPECT_TRUE(engine->lastSyncErrors().empty());
    withDownloads();
    media.scriptResponder(packagePath(), [](const RecordedRequest&) { return ScriptedAnswer(200, packageXML({})); });
    const auto before = platform::foundation::Date::now();
    syncToTheEnd();
    ASSERT_TRUE(pumpUntil([&] { return engine->lastSyncDates().count("server-1") == 1; }));
    EXPECT_GE(engine->lastSyncDates().at("server-1"), before);
    engine->setLastSyncErrors({platform::Error::make(VNKSyncErrorDomain, VNKSyncErrorNotEnoughSpace,
                                                     Dictionary{{"metadataID", Value(kBlock + 5)}, {"name", Value(std::string("Film"))}})});
    engine->saveInfo();

    auto next = VNKChangeStreamSyncEngine::initWithClient(client, ownership, nullptr, jobCenter);
    // The file keeps whole seconds.
    ASSERT_EQ(next->lastSyncDates().count("server-1"), 1u);
    EXPECT_EQ(std::floor(next->lastSyncDates().at("server-1").timeIntervalSince1970()),
              std::floor(engine->lastSyncDates().at("server-1").timeIntervalSince1970()));
    auto errors = next->lastSyncErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->domain(), VNKSyncErrorDomain);
    EXPECT_EQ(errors[0]->code(), VNKSyncErrorNotEnoughSpace);
    EXPECT_EQ(errors[0]->userInfo().objectForKey("metadataID").intValue(), kBlock + 5);
    EXPECT_EQ(errors[0]->userInfo().objectForKey("name").stringValue(), "Film");
}

// A landed part whose file has gone since goes back to waiting rather than being reported.
TEST_F(SyncDownloadTest, AReportedPartWhoseFileIsGoneIsFetchedAgain) {
    withDownloads();
    ASSERT_TRUE(ownership->becomeOwner());
    database->executeTransaction([&](platform::data::Database& db, bool&) {
        db.insertRow("metadata_items", Dictionary{{"id", Value(kBlock + 5)}, {"title", Value(std::string("Film"))}});
        db.insertRow("media_items", Dictionary{{"id", Value(kBlock + 6)}, {"metadata_item_id", Value(kBlock + 5)}});
        db.insertRow("media_parts", Dictionary{{"id", Value(kBlock + 7)},
                                               {"media_item_id", Value(kBlock + 6)},
                                               {"file", Value(std::string("_Global/Sync/media_parts/gone/key.mp4"))}});
    });
    auto record = metadata->addDownloadTaskRecord("key", "/library/parts/7/file.mp4", kBlock + 7, "media_parts", {}, *server);
    record->setStatus(VNKSyncDownloadTaskStatus::Downloaded);
    metadata->saveDownloadTaskRecord(record);
    engine->sendDownloadNotificationsForServer(server);
    auto records = metadata->downloadTaskRecordsWithActionTableActionID("media_parts", kBlock + 7);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->status(), VNKSyncDownloadTaskStatus::Downloading);
    EXPECT_EQ(requestCount("PUT", "/sync/client-1/item/5/downloaded"), 0u);
}

// An item of two parts: each landed part is reported only while its own file is there. The first
// part's file says nothing of the second's, which is fetched again instead of being taken as done.
TEST_F(SyncDownloadTest, EachLandedPartOfAnItemIsCheckedForItsOwnFile) {
    withDownloads();
    ASSERT_TRUE(ownership->becomeOwner());
    media.scriptResponder("/sync/client-1/item/5/downloaded", [](const RecordedRequest&) { return ScriptedAnswer(200, ""); });
    const auto partFile = [&](int64_t part) { return "_Global/Sync/media_parts/" + std::to_string(kBlock + part) + "/key.mp4"; };
    database->executeTransaction([&](platform::data::Database& db, bool&) {
        db.insertRow("metadata_items", Dictionary{{"id", Value(kBlock + 5)}, {"title", Value(std::string("Film"))}});
        db.insertRow("media_items", Dictionary{{"id", Value(kBlock + 6)}, {"metadata_item_id", Value(kBlock + 5)}});
        for (int64_t part : {7, 8})
            db.insertRow("media_parts",
                         Dictionary{{"id", Value(kBlock + part)}, {"media_item_id", Value(kBlock + 6)}, {"file", Value(partFile(part))}});
    });
    const auto privateData = fs::path(syncRoot).parent_path().parent_path();
    fs::create_directories((privateData / partFile(7)).parent_path());
    std::ofstream(privateData / partFile(7)) << "first part";
    for (int64_t part : {7, 8}) {
        auto record = metadata->addDownloadTaskRecord("key", "/library/parts/" + std::to_string(part) + "/file.mp4", kBlock + part,
                                                      "media_parts", {}, *server);
        record->setStatus(VNKSyncDownloadTaskStatus::Downloaded);
        metadata->saveDownloadTaskRecord(record);
    }
    // Reports answer on the main loop, which a run's server step does not block.
    std::atomic<bool> reported{false};
    std::thread step([&] {
        engine->sendDownloadNotificationsForServer(server);
        reported = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return reported.load(); }));
    step.join();
    EXPECT_TRUE(metadata->downloadTaskRecordsWithActionTableActionID("media_parts", kBlock + 7).empty());
    auto second = metadata->downloadTaskRecordsWithActionTableActionID("media_parts", kBlock + 8);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0]->status(), VNKSyncDownloadTaskStatus::Downloading);
    EXPECT_EQ(requestCount("PUT", "/sync/client-1/item/5/downloaded"), 1u);
}

// A landed part whose report the server does not take keeps its record, so the next run tells the
// server again; the record goes once a report is taken.
TEST_F(SyncDownloadTest, ALandedPartWhoseReportFailsIsReportedAgainByTheNextRun) {
    withDownloads();
    ASSERT_TRUE(ownership->becomeOwner());
    std::atomic<int> answer{500};
    media.scriptResponder("/sync/client-1/item/5/downloaded",
                          [&answer](const RecordedRequest&) { return ScriptedAnswer(answer.load(), ""); });
    const auto partFile = "_Global/Sync/media_parts/" + std::to_string(kBlock + 7) + "/key.mp4";
    database->executeTransaction([&](platform::data::Database& db, bool&) {
        db.insertRow("metadata_items", Dictionary{{"id", Value(kBlock + 5)}, {"title", Value(std::string("Film"))}});
        db.insertRow("media_items", Dictionary{{"id", Value(kBlock + 6)}, {"metadata_item_id", Value(kBlock + 5)}});
        db.insertRow("media_parts", Dictionary{{"id", Value(kBlock + 7)}, {"media_item_id", Value(kBlock + 6)}, {"file", Value(partFile)}});
    });
    const auto privateData = fs::path(syncRoot).parent_path().parent_path();
    fs::create_directories((privateData / partFile).parent_path());
    std::ofstream(privateData / partFile) << "the part";
    auto record = metadata->addDownloadTaskRecord("key", "/library/parts/7/file.mp4", kBlock + 7, "media_parts", {}, *server);
    record->setStatus(VNKSyncDownloadTaskStatus::Downloaded);
    metadata->saveDownloadTaskRecord(record);
    // Reports answer on the main loop, which a run's server step does not block.
    auto report = [&] {
        std::atomic<bool> reported{false};
        std::thread step([&] {
            engine->sendDownloadNotificationsForServer(server);
            reported = true;
        });
        const bool done = pumpUntil([&] { return reported.load(); });
        step.join();
        return done;
    };

    ASSERT_TRUE(report());
    auto kept = metadata->downloadTaskRecordsWithActionTableActionID("media_parts", kBlock + 7);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]->status(), VNKSyncDownloadTaskStatus::Downloaded);
    answer = 200;
    ASSERT_TRUE(report());
    EXPECT_TRUE(metadata->downloadTaskRecordsWithActionTableActionID("media_parts", kBlock + 7).empty());
    EXPECT_EQ(requestCount("PUT", "/sync/client-1/item/5/downloaded"), 2u);
}

// A download job's end starts a run once at most one job is left; with more left, a later end
// starts it.
TEST_F(SyncDownloadTest, AJobsEndStartsARunOnlyWhenAtMostOneJobIsLeft) {
    LogCapture log;
    for (size_t jobs : {2u, 3u}) {
        SCOPED_TRACE(jobs);
        engine->downloadJobs().removeAllJobs();
        std::vector<std::shared_ptr<VNKSyncDownloadJob>> made;
        for (size_t job = 0; job < jobs; ++job) made.push_back(engine->downloadJobs().downloadJobWithGroupIden(0, int64_t(9000 + job)));
        const auto before = log.count("Syncing in response to download completion");
        engine->syncJobDidFinishWithErrors(*made.front(), std::nullopt);
        // Whatever the end asked of the main queue has run once a later block has.
        std::atomic<bool> drained{false};
        platform::dispatch::DispatchQueue::main()->async([&drained] { drained = true; });
        ASSERT_TRUE(pumpUntil([&] { return drained.load(); }));
        EXPECT_EQ(log.count("Syncing in response to download completion") - before, jobs == 2 ? 1u : 0u);
    }
    engine->downloadJobs().removeAllJobs();
}

// A film in two files whose first file has landed while the second is still on its way: the
// library holds a row for the first part only (the second's row waits for its file), so playing
// "the synced copy" would end the film after its first file. The film counts as synced once its
// last file is there.
TEST_F(SyncDownloadTest, AFilmCountsAsSyncedOnlyOnceEveryPartHasLanded) {
    withDownloads();
    const auto partFile = [&](int64_t part) { return "_Global/Sync/media_parts/" + std::to_string(kBlock + part) + "/key.mp4"; };
    const auto privateData = fs::path(syncRoot).parent_path().parent_path();
    CurrentFolder inPrivateData(privateData);
    const auto land = [&](int64_t part) {
        fs::create_directories((privateData / partFile(part)).parent_path());
        std::ofstream(privateData / partFile(part)) << "part";
        database->executeTransaction([&](platform::data::Database& db, bool&) {
            db.insertRow("media_parts",
                         Dictionary{{"id", Value(kBlock + part)}, {"media_item_id", Value(kBlock + 6)}, {"file", Value(partFile(part))}});
        });
    };
    database->executeTransaction([&](platform::data::Database& db, bool&) {
        db.insertRow("metadata_items", Dictionary{{"id", Value(kBlock + 5)}, {"title", Value(std::string("Film"))}});
        db.insertRow("media_items", Dictionary{{"id", Value(kBlock + 6)}, {"metadata_item_id", Value(kBlock + 5)}});
    });
    auto film = vn::make<VNKMetadata>();
    film->ratingKey = "5";
    film->setContentSource(FakeContentSource::serverLibrary(server));
    film->setContainerIdentifier(std::string("com.vornapp.plugins.library"));
    std::map<int64_t, VNKSyncMetadataManager::Record> records;
    for (int64_t part : {7, 8}) {
        records[part] = metadata->addDownloadTaskRecord("key", "/library/parts/" + std::to_string(part) + "/file.mp4", kBlock + part,
                                                        "media_parts", Dictionary{{"media_item_id", Value(kBlock + 6)}}, *server);
        metadata->saveDownloadTaskRecord(records[part]);
    }
    EXPECT_FALSE(engine->hasSyncedMetadata(*film));

    land(7);
    records[7]->setStatus(VNKSyncDownloadTaskStatus::Downloaded);
    metadata->saveDownloadTaskRecord(records[7]);
    EXPECT_FALSE(engine->hasSyncedMetadata(*film)) << "the second file is still downloading";
    records[8]->setStatus(VNKSyncDownloadTaskStatus::Failed);
    metadata->saveDownloadTaskRecord(records[8]);
    EXPECT_FALSE(engine->hasSyncedMetadata(*film)) << "the second file failed to download";

    land(8);
    records[8]->setStatus(VNKSyncDownloadTaskStatus::Downloaded);
    metadata->saveDownloadTaskRecord(records[8]);
    EXPECT_TRUE(engine->hasSyncedMetadata(*film));
    // Reported to the server, the records go; the copy stays whole.
    for (auto& [part, record] : records) metadata->removeDownloadTaskRecord(record);
    EXPECT_TRUE(engine->hasSyncedMetadata(*film));

    // The server replaces the second file: until the new one lands, or when it cannot, the film
    // still plays from the copy the device holds, whose row still names it. Only once that copy
    // is gone does the film wait for its file again.
    auto replaced = metadata->addDownloadTaskRecord("key", "/library/parts/8/file.mkv", kBlock + 8, "media_parts",
                                                    Dictionary{{"media_item_id", Value(kBlock + 6)}}, *server);
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(engine->hasSyncedMetadata(*film)) << "the new file is still downloading";
    replaced->setStatus(VNKSyncDownloadTaskStatus::Failed);
    metadata->saveDownloadTaskRecord(replaced);
    EXPECT_TRUE(engine->hasSyncedMetadata(*film)) << "the new file failed to download";
    fs::remove(privateData / partFile(8));
    EXPECT_FALSE(engine->hasSyncedMetadata(*film)) << "the copy of the second file is gone";
}

// A part waits for its file in its download record alone: when that record cannot be stored (a
// full disk), acknowledging the page would lose the part for good. The page is not acknowledged,
// the run reports the failure, and a later run reads the page again and keeps the part.
TEST_F(SyncDownloadTest, APageWhosePartCannotBeRecordedIsNotAcknowledged) {
    withDownloads();
    media.scriptResponder(packagePath(), [](const RecordedRequest& request) {
        if (request.method == "PUT") return ScriptedAnswer(200, "");
        if (request.query.find("onlyDeletes=1") != std::string::npos || request.query.find("changestamp=0") == std::string::npos)
            return ScriptedAnswer(200, packageXML({}));
        return ScriptedAnswer(
            200, packageXML({changeXML(
                     1, {{"Add", "metadata_items", 5, "title=\"Film\" metadata_type=\"1\""},
                         {"Add", "media_items", 6, "metadata_item_id=\"5\""},
                         {"Add", "media_parts", 7, "size=\"10\" media_item_id=\"6\" meta:key=\"/library/parts/7/file.mp4\""}})}));
    });
    media.script("/library/parts/7/file.mp4", ScriptedAnswer(503, ""));
    auto records = platform::data::DatabaseQueue::databaseQueueWithPath(root + "/SyncMetadata");
    records->inDatabase([](platform::data::Database& db) {
        ASSERT_TRUE(
            db.executeStatements("CREATE TRIGGER refuse_record BEFORE INSERT ON VNKSyncDownloadTaskRecord "
                                 "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
    });
    syncToTheEnd();
    EXPECT_EQ(requestCount("PUT", packagePath()), 0u);
    EXPECT_FALSE(engine->lastSyncErrors().empty());
    EXPECT_TRUE(metadata->downloadTaskRecordsWithActionTableActionID("media_parts", kBlock + 7).empty());

    records->inDatabase([](platform::data::Database& db) { ASSERT_TRUE(db.executeStatements("DROP TRIGGER refuse_record;")); });
    syncToTheEnd();
    EXPECT_EQ(requestCount("PUT", packagePath()), 1u);
    EXPECT_EQ(metadata->downloadTaskRecordsWithActionTableActionID("media_parts", kBlock + 7).size(), 1u);
}

// The item's tie to its sync list entry comes only with the page that adds it: acknowledged while
// the tie could not be stored, the entry would never show the item's downloads or failures.
TEST_F(SyncDownloadTest, APageWhoseItemCannotBeTiedToItsSyncItemIsNotAcknowledged) {
    withDownloads();
    media.scriptResponder(packagePath(), [](const RecordedRequest& request) {
        if (request.method == "PUT") return ScriptedAnswer(200, "");
        if (request.query.find("onlyDeletes=1") != std::string::npos || request.query.find("changestamp=0") == std::string::npos)
            return ScriptedAnswer(200, packageXML({}));
        return ScriptedAnswer(
            200, packageXML({changeXML(1, {{"Add", "metadata_items", 5, "title=\"Film\" metadata_type=\"1\" meta:syncItemID=\"42\""}})}));
    });
    auto records = platform::data::DatabaseQueue::databaseQueueWithPath(root + "/SyncMetadata");
    records->inDatabase([](platform::data::Database& db) {
        ASSERT_TRUE(
            db.executeStatements("CREATE TRIGGER refuse_mapping BEFORE INSERT ON VNKSyncMetadataMapping "
                                 "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
    });
    syncToTheEnd();
    EXPECT_EQ(requestCount("PUT", packagePath()), 0u);
    EXPECT_FALSE(engine->lastSyncErrors().empty());
    EXPECT_EQ(metadata->syncItemIDForMetadataItemID(kBlock + 5), platform::NotFound);

    records->inDatabase([](platform::data::Database& db) { ASSERT_TRUE(db.executeStatements("DROP TRIGGER refuse_mapping;")); });
    syncToTheEnd();
    EXPECT_EQ(requestCount("PUT", packagePath()), 1u);
    EXPECT_EQ(metadata->syncItemIDForMetadataItemID(kBlock + 5), 42);
}

// A run that a finishing download job starts while the last run is ending belongs to the same
// cycle: the cycle's end is told, and the engine reads idle, only once that run has ended too.
// Told earlier, a caller that then waits on the engine's queue from the main thread waits out the
// run's step bound, since the run's answers come by the main queue.
TEST_F(SyncDownloadTest, ARunStartedWhileTheLastOneEndsKeepsTheCycleOpen) {
    signIn(7);
    ASSERT_FALSE(activate(server));
    mapping->registerServer(*server);
    ASSERT_TRUE(ownership->becomeOwner());
    // With an empty list, the end of a run looks the server up (is anything left to unsync?) after
    // it stopped syncing and before it looks for the cycle's end.
    auto list = VNKSyncListManager::initWithCloud(nullptr, "client-1", nullptr, nullptr, jobCenter);
    VNKSyncListEntryContext context;
    context.listManager = list;
    context.mappingManager = mapping;
    context.center = jobCenter;
    engine->setListManager(list, context);
    media.scriptResponder(packagePath(), [](const RecordedRequest& request) {
        return request.method == "PUT" ? ScriptedAnswer(200, "") : ScriptedAnswer(200, packageXML({}));
    });
    auto deletionReads = [&] {
        size_t n = 0;
        for (auto& r : requestsOf("GET", packagePath())) n += r.query.find("onlyDeletes=1") != std::string::npos;
        return n;
    };
    struct Release {
        FakeMediaServer& media;
        std::string path;
        std::atomic<bool>& armed;
        ~Release() {
            armed = false;
            media.releaseAnswers(path);
        }
    } release{media, packagePath(), lookupHookArmed};
    std::atomic<bool> startedWhileEnding{false};
    lookupHook = [&] {
        if (engine->isSyncing()) {
            lookupHookArmed = true;
            return;
        }
        // The second run's reads wait, so that it is still under way when the first run's end is read.
        media.holdAnswers(packagePath());
        auto job = engine->downloadJobs().downloadJobWithGroupIden(0, kBlock + 5);
        engine->syncJobDidFinishWithErrors(*job, std::nullopt);
        // The job's run starts on the main queue; this block follows it there.
        auto started = std::make_shared<Gate>();
        platform::dispatch::DispatchQueue::main()->async([started] { started->release(); });
        startedWhileEnding = started->wait() && engine->isSyncing();
    };
    lookupHookArmed = true;
    const int before = runs.load();
    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(false, false));
    // The second run reads the server's deletions: the first run is over, its end told if at all.
    ASSERT_TRUE(pumpUntil([&] { return deletionReads() >= 2; }));
    ASSERT_TRUE(drainMainQueue());
    ASSERT_TRUE(startedWhileEnding);
    EXPECT_EQ(runs.load(), before) << "the cycle's end was told while a run was under way";
    EXPECT_FALSE(engine->isIdle());

    media.releaseAnswers(packagePath());
    ASSERT_TRUE(pumpUntil([&] { return runs.load() > before && engine->isIdle(); }));
    EXPECT_FALSE(engine->isSyncing());
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(runs.load(), before + 1);
}

// A landed part counts as downloaded only once the library holds its row: a row the full library
// refuses leaves the record waiting for a later run, and the part's job ends with the failure, so
// its item is not shown as downloaded while it cannot play.
TEST_F(SyncDownloadTest, ALandedPartTheLibraryCannotTakeWaitsForALaterRun) {
    withDownloads();
    ASSERT_TRUE(ownership->becomeOwner());
    auto [task, job] = partAboutToLand();
    ASSERT_TRUE(job);
    database->inDatabase([](platform::data::Database& db) {
        ASSERT_TRUE(
            db.executeStatements("CREATE TRIGGER refuse_part BEFORE INSERT ON media_parts BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
    });
    EXPECT_FALSE(engine->dataTransferManagerDownloadDidFinishForTask(*transfers, task, root + "/body"));
    auto records = metadata->downloadTaskRecordsWithActionTableActionID("media_parts", kBlock + 7);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->status(), VNKSyncDownloadTaskStatus::Downloading);
    EXPECT_FALSE(job->errors().empty());
    EXPECT_TRUE(query("SELECT id FROM media_parts WHERE id = ?", {Value(kBlock + 7)}).empty());
}

// A library another connection keeps locked past the wait for it refuses the landing's
// transaction before any of it runs: the part waits for a later run as after any refused write.
TEST_F(SyncDownloadTest, ALandedPartWhoseTransactionCannotBeginWaitsForALaterRun) {
    withDownloads();
    ASSERT_TRUE(ownership->becomeOwner());
    auto [task, job] = partAboutToLand();
    ASSERT_TRUE(job);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(database->queue()->path().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto landed = engine->dataTransferManagerDownloadDidFinishForTask(*transfers, task, root + "/body");
    sqlite3_exec(other, "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_FALSE(landed);
    auto records = metadata->downloadTaskRecordsWithActionTableActionID("media_parts", kBlock + 7);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->status(), VNKSyncDownloadTaskStatus::Downloading);
    EXPECT_FALSE(job->errors().empty());
    EXPECT_TRUE(query("SELECT id FROM media_parts WHERE id = ?", {Value(kBlock + 7)}).empty());
}

// A landed picture counts as downloaded only once the library names it and the file is in its
// place: a path the full library refuses, or a move the full disk refuses, leaves the record
// waiting for a later run, never marked as done (its report would drop it, and the picture with it).
TEST_F(SyncDownloadTest, ALandedPictureTheDiskCannotTakeWaitsForALaterRun) {
    withDownloads();
    ASSERT_TRUE(ownership->becomeOwner());
    database->executeTransaction([&](platform::data::Database& db, bool&) {
        db.insertRow("metadata_items", Dictionary{{"id", Value(kBlock + 5)}, {"title", Value(std::string("Film"))}});
    });
    auto landing = [&] {
        metadata->addDownloadTaskRecord("thumb", "/library/metadata/5/thumb", kBlock + 5, "metadata_items", {}, *server);
        return VNKDataTransferTask::create(nullptr, nullptr, "server-1", "GET", "/library/metadata/5/thumb", std::nullopt, {}, std::nullopt,
                                           Value(Dictionary{{"iden", Value(kBlock + 5)},
                                                            {"key", Value(std::string("thumb"))},
                                                            {"serverIdentifier", Value(std::string("server-1"))},
                                                            {"size", Value(int64_t(0))},
                                                            {"table", Value(std::string("metadata_items"))}}));
    };
    auto recordStatus = [&] {
        auto records = metadata->downloadTaskRecordsWithActionTableActionID("metadata_items", kBlock + 5);
        return records.size() == 1 ? int64_t(records[0]->status()) : int64_t(-1);
    };
    auto thumb = [&] {
        client->queue()->sync([] {});
        return query("SELECT user_thumb_url FROM metadata_items WHERE id = ?", {Value(kBlock + 5)})[0].objectForKey("user_thumb_url");
    };

    // The library cannot take the path (a full disk refuses the write the same way).
    database->inDatabase([](platform::data::Database& db) {
        ASSERT_TRUE(db.executeStatements(
            "CREATE TRIGGER refuse_path BEFORE UPDATE OF user_thumb_url ON metadata_items BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
    });
    auto task = landing();
    EXPECT_FALSE(engine->dataTransferManagerDownloadDidFinishForTask(*transfers, task, root + "/body"));
    EXPECT_EQ(recordStatus(), int64_t(VNKSyncDownloadTaskStatus::Downloading));
    EXPECT_TRUE(thumb().isNilOrNull());

    // The path is written, then the file cannot be moved into place for lack of space.
    database->inDatabase([](platform::data::Database& db) { ASSERT_TRUE(db.executeStatements("DROP TRIGGER refuse_path;")); });
    task = landing();
    auto destination = engine->dataTransferManagerDownloadDidFinishForTask(*transfers, task, root + "/body");
    ASSERT_TRUE(destination);
    EXPECT_EQ(recordStatus(), int64_t(VNKSyncDownloadTaskStatus::Downloaded));
    EXPECT_EQ(thumb().stringValue(), "_Global/Sync/metadata_items/" + std::to_string(kBlock + 5) + "/thumb");
    engine->dataTransferManagerTaskDidFailWithError(*transfers, task, platform::Error::make("NSPOSIXErrorDomain", 28));
    EXPECT_EQ(recordStatus(), int64_t(VNKSyncDownloadTaskStatus::Downloading));
}

// A part's file takes the extension of its URL's path: a query the server adds to the URL, a dot
// in it among them, is no part of the file's name.
TEST_F(SyncDownloadTest, APartsFileTakesTheExtensionOfItsURLsPathAlone) {
    withDownloads();
    ASSERT_TRUE(ownership->becomeOwner());
    const std::pair<std::string, std::string> cases[] = {
        {"/library/parts/7/file.mkv?download=1", "key.mkv"},
        {"/library/parts/7/file.mp4?name=Vol.2", "key.mp4"},
        {"/library/parts/7/file.avi#t=10.5", "key.avi"},
    };
    int64_t part = kBlock + 200;
    for (const auto& [url, name] : cases) {
        SCOPED_TRACE(url);
        ++part;
        ASSERT_TRUE(metadata->addDownloadTaskRecord("key", url, part, "media_parts", {}, *server));
        auto task = VNKDataTransferTask::create(nullptr, nullptr, "server-1", "GET", url, std::nullopt, {}, std::nullopt,
                                                Value(Dictionary{{"iden", Value(part)},
                                                                 {"key", Value(std::string("key"))},
                                                                 {"serverIdentifier", Value(std::string("server-1"))},
                                                                 {"size", Value(int64_t(0))},
                                                                 {"table", Value(std::string("media_parts"))}}));
        auto destination = engine->dataTransferManagerDownloadDidFinishForTask(*transfers, task, root + "/body");
        ASSERT_TRUE(destination);
        EXPECT_EQ(fs::path(*destination).filename().string(), name);
    }
    // Each landing sends the records still waiting out again: their downloads end before the
    // fixture goes, or their ends would reach the servers it holds after they are gone.
    ASSERT_TRUE(pumpUntil([&] { return engine->isIdle() && engine->downloadJobs().numberOfDownloadJobs() == 0; }));
}

// A download failing in transport or for lack of space waits for a later pass; any other failure
// marks its record failed with what the error said, for the screens to show.
TEST_F(SyncDownloadTest, AFailedDownloadWaitsAgainOrIsMarkedFailedWithItsReason) {
    withDownloads();
    struct Case {
        std::string domain;
        int64_t code;
        bool waits;
    };
    std::vector<Case> cases = {{"NSPOSIXErrorDomain", 28, true},
                               {"NSURLErrorDomain", -1011, false},
                               {"NSPOSIXErrorDomain", 5, false},
                               {"VNKOtherError", -1001, false}};
    // Each of the transport's passing failures: a cancelled or lost connection marked failed would
    // never be fetched again.
    for (int64_t code : {-1001, -999, -1005, -1009, -1003, -1004, -1006, -1, -1200, -1002, -1202})
        cases.push_back({"NSURLErrorDomain", code, true});
    int64_t part = 100;
    for (auto& c : cases) {
        SCOPED_TRACE(c.domain + " " + std::to_string(c.code));
        ++part;
        metadata->addDownloadTaskRecord("key", "/library/parts/" + std::to_string(part) + "/file.mp4", kBlock + part, "media_parts", {},
                                        *server);
        auto task = VNKDataTransferTask::create(nullptr, nullptr, "server-1", "GET", "/library/parts/" + std::to_string(part) + "/file.mp4",
                                                std::nullopt, {}, std::nullopt,
                                                Value(Dictionary{{"iden", Value(kBlock + part)},
                                                                 {"key", Value(std::string("key"))},
                                                                 {"serverIdentifier", Value(std::string("server-1"))},
                                                                 {"size", Value(int64_t(0))},
                                                                 {"table", Value(std::string("media_parts"))}}));
        // The engine's queue is done with the earlier case's downloads before the transfer
        // manager reports this one, and done with what this report queues before the records
        // are read: the records are the engine's, shared with its queue.
        engine->syncQueue()->sync([] {});
        engine->dataTransferManagerTaskDidFailWithError(
            *transfers, task,
            platform::Error::make(c.domain, c.code,
                                  Dictionary{{platform::LocalizedDescriptionKey, Value(std::string("went wrong"))},
                                             {"NSLocalizedRecoverySuggestion", Value(std::string("try later"))},
                                             {"other", Value(std::string("not shown"))}}));
        engine->syncQueue()->sync([] {});
        auto records = metadata->downloadTaskRecordsWithActionTableActionID("media_parts", kBlock + part);
        ASSERT_EQ(records.size(), 1u);
        if (c.waits) {
            EXPECT_EQ(records[0]->status(), VNKSyncDownloadTaskStatus::Downloading);
            continue;
        }
        EXPECT_EQ(records[0]->status(), VNKSyncDownloadTaskStatus::Failed);
        ASSERT_TRUE(records[0]->userInfo().isDictionary());
        auto details = *records[0]->userInfo().dictionary();
        EXPECT_EQ(details.objectForKey("code").intValue(), c.code);
        EXPECT_EQ(details.objectForKey("domain").stringValue(), c.domain);
        ASSERT_TRUE(details.objectForKey("info").isDictionary());
        auto info = *details.objectForKey("info").dictionary();
        EXPECT_EQ(info.objectForKey("NSLocalizedDescription").stringValue(), "went wrong");
        EXPECT_EQ(info.objectForKey("NSLocalizedRecoverySuggestion").stringValue(), "try later");
        EXPECT_TRUE(info.objectForKey("NSLocalizedFailureReason").isNilOrNull());
        EXPECT_TRUE(info.objectForKey("other").isNilOrNull());
        EXPECT_FALSE(info.objectForKey("errorUserInfoDescription").stringValue().empty());
    }
}

namespace {

struct Syncable : VNKSyncableItem {
    std::shared_ptr<VNKServer> server() const override { return serverValue; }
    std::optional<std::string> containerIdentifier() const override { return container; }
    bool allowsSync() const override { return allows; }
    std::shared_ptr<VNKServer> serverValue;
    std::optional<std::string> container;
    bool allows = true;
};

}  // namespace

// Validation answers the first failing check; a passing one leaves the caller's reason alone.
// Changes of the list by a user who may not make them are refused without a request.
TEST_F(SyncDownloadTest, TheControllerNamesTheFirstFailingCheckAndRefusesForeignChanges) {
    auto controller = VNKSyncController::initWithSyncEngine(engine, nullptr, [](const VNKServer& s) {
        return VNKSyncController::ServerSyncSupport{s.identifier() == std::optional<std::string>("server-1"), true};
    });
    Syncable item;
    item.serverValue = server;
    auto reason = VNKSyncFailureReason(-1);

    EXPECT_FALSE(controller->canSyncItemFailureReason(item, &reason));
    EXPECT_EQ(reason, VNKSyncFailureReason::SignedOut);

    signIn(7);
    struct Case {
        const char* name;
        std::shared_ptr<VNKServer> server;
        std::optional<std::string> container;
        bool allows;
        VNKSyncFailureReason reason;
    };
    auto other = serverFor(media, VNKDeviceType::Standard, "server-2");
    const std::vector<Case> cases = {
        {"no server", nullptr, std::nullopt, true, VNKSyncFailureReason::ServerDoesNotSupportSync},
        {"server without sync, foreign container", other, std::string("com.other"), true, VNKSyncFailureReason::ServerDoesNotSupportSync},
        {"foreign container, not allowed", server, std::string("com.other"), false, VNKSyncFailureReason::NotLibraryContent},
        {"not allowed", server, std::nullopt, false, VNKSyncFailureReason::NotAllowed},
        // No storage manager: nothing is available.
        {"no space", server, VNKSourceIdentifierLibrary, true, VNKSyncFailureReason::NoStorageSpace},
    };
    for (auto& c : cases) {
        item.serverValue = c.server;
        item.container = c.container;
        item.allows = c.allows;
        reason = VNKSyncFailureReason(-1);
        EXPECT_FALSE(controller->canSyncItemFailureReason(item, &reason)) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
    }

    ASSERT_TRUE(ownership->becomeOwner());
    signIn(8);
    item.serverValue = server;
    EXPECT_FALSE(controller->canSyncItemFailureReason(item, &reason));
    EXPECT_EQ(reason, VNKSyncFailureReason::NotOwner);
    media.clearRequests();
    std::vector<platform::ErrorPtr> errors;
    auto collect = [&errors](const platform::ErrorPtr& e) { errors.push_back(e); };
    auto syncItem = vn::make<VNKSyncItem>();
    controller->addSyncItemWithCompletionHandler(syncItem, collect);
    controller->updateSyncItemWithCompletionHandler(syncItem, collect);
    controller->removeSyncItemWithCompletionHandler(syncItem, collect);
    controller->moveSyncItemAfterItemWithCompletionHandler(syncItem, nullptr, collect);
    ASSERT_EQ(errors.size(), 4u);
    for (auto& e : errors) EXPECT_EQ(e->code(), VNKSyncErrorNotOwner);
    EXPECT_EQ(media.requestCount(), 0u);
    EXPECT_FALSE(controller->sync());
}

// Support reads from the validation line who was signed in when a sync was refused.
TEST_F(SyncDownloadTest, TheValidationLineNamesTheSignedInAccount) {
    auto controller = VNKSyncController::initWithSyncEngine(engine, nullptr, [](const VNKServer&) {
        return VNKSyncController::ServerSyncSupport{true, true};
    });
    Syncable item;
    item.serverValue = server;
    LogCapture log;
    auto& facility = platform::log::LogFacility::shared();
    const uint32_t mask = facility.levelMask();
    facility.setLevelMask(platform::log::LogLevelMaskVerbose);
    controller->canSyncItemFailureReason(item, nullptr);
    signIn(7);
    controller->canSyncItemFailureReason(item, nullptr);
    facility.setLevelMask(mask);
    EXPECT_EQ(log.count("Signed in: NO\n"), 1u);
    EXPECT_EQ(log.count("Signed in: YES (7)\n"), 1u);
}

// A server that holds a slot but cannot be reached gives error 2 while the reachable one still
// syncs, and the screens count it once however many runs of the cycle met it; requests made while
// a run is under way give exactly one more run, not one each.
TEST_F(SyncDownloadTest, AnUnreachableServerGivesErrorTwoCountedOnceAndRequestsDuringARunGiveOneMore) {
    signIn(7);
    ASSERT_FALSE(activate(server));
    FakeMediaServer away{std::nullopt, "server-2"};
    auto unreachable = serverFor(away, VNKDeviceType::Standard, "server-2");
    mapping->registerServer(*server);
    mapping->registerServer(*unreachable);
    auto both = engineForBoth(unreachable);
    std::atomic<int> ends{0};
    auto token = jobCenter->addObserver(VNKSyncEngineSyncDidEnd, both.get(), [&ends](const auto&) { ++ends; });

    LogCapture log;
    auto gate = std::make_shared<Gate>();
    std::atomic<int> pages{0};
    media.scriptResponder(packagePath(), [gate, &pages](const RecordedRequest& request) {
        if (request.method == "PUT") return ScriptedAnswer(200, "");
        if (request.query.find("onlyDeletes=1") != std::string::npos) return ScriptedAnswer(200, packageXML({}));
        // The first page waits until the test has asked for more runs.
        if (pages++ == 0) gate->wait();
        return ScriptedAnswer(200, packageXML({}));
    });
    ASSERT_TRUE(both->syncAfterRefreshingSyncListRefreshServers(true, false));
    ASSERT_TRUE(pumpUntil([&] { return pages.load() > 0; }));
    EXPECT_FALSE(both->syncAfterRefreshingSyncListRefreshServers(true, false));
    EXPECT_FALSE(both->syncAfterRefreshingSyncListRefreshServers(false, false));
    gate->release();
    ASSERT_TRUE(pumpUntil([&] { return ends.load() > 0 && both->isIdle(); }));
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(ends.load(), 1);
    EXPECT_EQ(pages.load(), 2);
    bool unreachableReported = false;
    for (auto& error : both->cumulativeErrors())
        unreachableReported |= error->code() == VNKSyncErrorServerUnreachable && error->domain() == VNKSyncErrorDomain;
    EXPECT_TRUE(unreachableReported);
    ASSERT_EQ(both->lastSyncErrors().size(), 1u);
    EXPECT_EQ(both->lastSyncErrorCounts(), (std::map<int64_t, int64_t>{{VNKSyncErrorServerUnreachable, 1}}));
    // The run's end names its errors.
    EXPECT_GE(log.count("Sync finished with errors: (Error Domain=VNKSyncError Code=2"), 1u);
    EXPECT_EQ(away.requestCount(), 0u);
}

// The servers of a run are synced side by side: each one's change stream is asked for while the
// other's page is still on its way, and the run ends once both passes have.
TEST_F(SyncDownloadTest, TheServersOfARunAreSyncedSideBySide) {
    FakeMediaServer other{std::nullopt, "server-2"};
    auto second = signInWithSecondServer(other);
    ASSERT_TRUE(second);
    auto both = engineForBoth(second);
    std::atomic<int> ends{0};
    auto token = jobCenter->addObserver(VNKSyncEngineSyncDidEnd, both.get(), [&ends](const auto&) { ++ends; });

    auto gate = std::make_shared<Gate>();
    std::atomic<int> waiting{0};
    auto held = [gate, &waiting](const RecordedRequest& request) {
        if (request.method == "PUT") return ScriptedAnswer(200, "");
        if (request.query.find("onlyDeletes=1") != std::string::npos) return ScriptedAnswer(200, packageXML({}));
        ++waiting;
        gate->wait();
        return ScriptedAnswer(200, packageXML({changeXML(3, {{"Add", "tags", 3, "tag=\"t\""}})}));
    };
    media.scriptResponder(packagePath(), held);
    other.scriptResponder(packagePath(), held);
    ASSERT_TRUE(both->syncAfterRefreshingSyncListRefreshServers(true, false));
    const bool sideBySide = pumpUntil([&] { return waiting.load() == 2; });
    gate->release();
    ASSERT_TRUE(sideBySide) << "one server's pass waited for the other's";
    ASSERT_TRUE(pumpUntil([&] { return ends.load() > 0 && both->isIdle(); }));
    EXPECT_TRUE(both->cumulativeErrors().empty());
    EXPECT_EQ(mapping->changestampForServer(*server), 3);
    EXPECT_EQ(mapping->changestampForServer(*second), 3);
}

// A server whose change stream does not answer holds up only itself: the other server's pass
// reads, applies and acknowledges its page meanwhile, and the run ends once, after the stalled
// server has answered too.
TEST_F(SyncDownloadTest, AStalledServerHoldsUpNoOtherAndTheRunEndsOnce) {
    FakeMediaServer other{std::nullopt, "server-2"};
    auto second = signInWithSecondServer(other);
    ASSERT_TRUE(second);
    auto both = engineForBoth(second);
    std::atomic<int> ends{0};
    auto token = jobCenter->addObserver(VNKSyncEngineSyncDidEnd, both.get(), [&ends](const auto&) { ++ends; });
    auto page = [](const RecordedRequest& request) {
        if (request.method == "PUT") return ScriptedAnswer(200, "");
        if (request.query.find("onlyDeletes=1") != std::string::npos) return ScriptedAnswer(200, packageXML({}));
        return ScriptedAnswer(200, packageXML({changeXML(3, {{"Add", "tags", 3, "tag=\"t\""}})}));
    };
    media.scriptResponder(packagePath(), page);
    other.scriptResponder(packagePath(), page);
    media.holdAnswers(packagePath());

    ASSERT_TRUE(both->syncAfterRefreshingSyncListRefreshServers(true, false));
    const bool otherDone = pumpUntil([&] { return mapping->changestampForServer(*second) == 3; });
    const int endsWhileHeld = ends.load();
    const int64_t heldStamp = mapping->changestampForServer(*server);
    const bool syncingWhileHeld = both->isSyncing();
    media.releaseAnswers(packagePath());
    ASSERT_TRUE(otherDone) << "the stalled server held up the other's pass";
    EXPECT_NE(heldStamp, 3);
    EXPECT_EQ(endsWhileHeld, 0) << "the run ended before every pass had";
    EXPECT_TRUE(syncingWhileHeld);

    ASSERT_TRUE(pumpUntil([&] { return ends.load() > 0 && both->isIdle(); }));
    EXPECT_EQ(ends.load(), 1);
    EXPECT_TRUE(both->cumulativeErrors().empty());
    EXPECT_EQ(mapping->changestampForServer(*server), 3);
    EXPECT_EQ(mapping->changestampForServer(*second), 3);
}

// Two servers' files come side by side, each on its own connection. Both servers name the same
// item, part and path: each file still lands under its own server's rows, each server alone hears
// that its item is downloaded, and the engine's jobs and records empty out.
TEST_F(SyncDownloadTest, TwoServersDownloadSideBySideAndKeepTheirFilesApart) {
    FakeMediaServer other{std::nullopt, "server-2"};
    auto second = signInWithSecondServer(other);
    ASSERT_TRUE(second);
    device->connection = std::dynamic_pointer_cast<VNKVornConnection>(server->activeConnection());
    auto otherDevice = std::make_shared<TransferDevice>("server-2");
    otherDevice->connection = std::dynamic_pointer_cast<VNKVornConnection>(second->activeConnection());
    ASSERT_TRUE(device->connection && otherDevice->connection);
    devices->add(device);
    devices->add(otherDevice);
    // One connection per server, as the app's sync session holds.
    transfers =
        VNKDataTransferManager::create("Sync", devices, storage, std::make_shared<AlwaysOnTransferSettings>(), "SyncUseCellularData", 1);
    ASSERT_TRUE(pumpUntil([&] { return transfers->hasLoadedTaskData(); }));
    auto both = engineForBoth(second);
    auto parts = partsWithoutEmbeddedServer();
    parts.dataTransferManager = transfers;
    parts.privateDataPath = fs::path(syncRoot).parent_path().parent_path().string();
    both->setDownloadParts(parts);
    std::atomic<int> ends{0};
    auto token = jobCenter->addObserver(VNKSyncEngineSyncDidEnd, both.get(), [&ends](const auto&) { ++ends; });

    auto gate = std::make_shared<Gate>();
    std::atomic<int> sending{0};
    auto heldBody = [gate, &sending](std::string body) {
        return [gate, &sending, body](const RecordedRequest&) {
            ++sending;
            gate->wait();
            return ScriptedAnswer(200, body, "video/mp4");
        };
    };
    auto package = [](size_t size) {
        return [pages = std::make_shared<std::atomic<int>>(0), size](const RecordedRequest& request) {
            if (request.method == "PUT") return ScriptedAnswer(200, "");
            if (request.query.find("onlyDeletes=1") != std::string::npos || (*pages)++ > 0) return ScriptedAnswer(200, packageXML({}));
            return ScriptedAnswer(
                200, packageXML({changeXML(
                         1, {{"Add", "metadata_items", 5, "title=\"Film\" metadata_type=\"1\" meta:syncItemID=\"42\""},
                             {"Add", "media_items", 6, "metadata_item_id=\"5\""},
                             {"Add", "media_parts", 7,
                              "size=\"" + std::to_string(size) + "\" media_item_id=\"6\" meta:key=\"/library/parts/7/file.mp4\""}})}));
        };
    };
    const auto mine = patternedBytes(512 * 1024 + 5, 11);
    const auto theirs = patternedBytes(768 * 1024 + 9, 12);
    media.scriptResponder("/library/parts/7/file.mp4", heldBody(mine));
    other.scriptResponder("/library/parts/7/file.mp4", heldBody(theirs));
    media.scriptResponder(packagePath(), package(mine.size()));
    other.scriptResponder(packagePath(), package(theirs.size()));
    media.script("/sync/client-1/item/5/downloaded", ScriptedAnswer(200, ""));
    other.script("/sync/client-1/item/5/downloaded", ScriptedAnswer(200, ""));
    auto reports = [](const FakeMediaServer& service) {
        size_t n = 0;
        for (auto& r : service.requests()) n += r.method == "PUT" && r.path == "/sync/client-1/item/5/downloaded";
        return n;
    };

    ASSERT_TRUE(both->syncAfterRefreshingSyncListRefreshServers(true, false));
    const bool sideBySide = pumpUntil([&] { return sending.load() == 2; });
    gate->release();
    EXPECT_TRUE(sideBySide) << "one server's file waited for the other's";

    const int64_t firstPart = mapping->mappedIDForOriginalIDServer(7, *server);
    const int64_t secondPart = mapping->mappedIDForOriginalIDServer(7, *second);
    const auto firstFile = syncRoot + "/media_parts/" + std::to_string(firstPart) + "/key.mp4";
    const auto secondFile = syncRoot + "/media_parts/" + std::to_string(secondPart) + "/key.mp4";
    ASSERT_TRUE(pumpUntil([&] {
        return fs::exists(firstFile) && fs::exists(secondFile) && reports(media) > 0 && reports(other) > 0 && both->isIdle() &&
               both->downloadJobs().numberOfDownloadJobs() == 0;
    }));
    EXPECT_EQ(hexOf(platform::foundation::sha256(readWholeFile(firstFile))), hexOf(platform::foundation::sha256(mine)));
    EXPECT_EQ(hexOf(platform::foundation::sha256(readWholeFile(secondFile))), hexOf(platform::foundation::sha256(theirs)));
    auto rows = query("SELECT id, file, size FROM media_parts WHERE id >= ? ORDER BY id", {Value(kBlock)});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].objectForKey("file").stringValue(), "_Global/Sync/media_parts/" + std::to_string(firstPart) + "/key.mp4");
    EXPECT_EQ(rows[1].objectForKey("file").stringValue(), "_Global/Sync/media_parts/" + std::to_string(secondPart) + "/key.mp4");
    EXPECT_EQ(reports(media), 1u);
    EXPECT_EQ(reports(other), 1u);
    EXPECT_TRUE(metadata->downloadTaskRecordsWithActionTableActionID("media_parts", firstPart).empty());
    EXPECT_TRUE(metadata->downloadTaskRecordsWithActionTableActionID("media_parts", secondPart).empty());
    EXPECT_TRUE(both->cumulativeErrors().empty());
    both->syncQueue()->sync([] {});
    transfers->saveQueue()->sync([] {});
    both->syncQueue()->sync([] {});
}

// A server with more than four parts waiting for their files is not read again until they have
// come: only parts count, each server counts its own, and a server held back is no error.
TEST_F(SyncDownloadTest, AServerWithMoreThanFourWaitingPartsIsNotReadUntilTheyCome) {
    FakeMediaServer other{std::nullopt, "server-2"};
    auto second = signInWithSecondServer(other);
    ASSERT_TRUE(second);
    auto both = engineForBoth(second);
    std::atomic<int> ends{0};
    auto token = jobCenter->addObserver(VNKSyncEngineSyncDidEnd, both.get(), [&ends](const auto&) { ++ends; });
    auto page = [](const RecordedRequest& request) {
        if (request.method == "PUT") return ScriptedAnswer(200, "");
        if (request.query.find("onlyDeletes=1") != std::string::npos) return ScriptedAnswer(200, packageXML({}));
        return ScriptedAnswer(200, packageXML({changeXML(3, {{"Add", "tags", 3, "tag=\"t\""}})}));
    };
    media.scriptResponder(packagePath(), page);
    other.scriptResponder(packagePath(), page);
    auto streamReads = [this](const FakeMediaServer& service) {
        size_t n = 0;
        for (auto& r : service.requests())
            n += r.method == "GET" && r.path == packagePath() && r.query.find("onlyDeletes=1") == std::string::npos;
        return n;
    };
    auto waitFor = [this](int64_t part) {
        metadata->addDownloadTaskRecord("key", "/library/parts/" + std::to_string(part) + "/file.mp4", kBlock + part, "media_parts", {},
                                        *server);
    };
    auto runOnce = [&] {
        const int before = ends.load();
        ASSERT_TRUE(both->syncAfterRefreshingSyncListRefreshServers(false, false));
        ASSERT_TRUE(pumpUntil([&] { return ends.load() > before && both->isIdle(); }));
    };

    // Four parts and a picture: the server is read.
    for (int64_t part = 1; part <= 4; ++part) waitFor(part);
    metadata->addDownloadTaskRecord("thumb", "/library/metadata/5/thumb", kBlock + 5, "metadata_items", {}, *server);
    runOnce();
    EXPECT_EQ(streamReads(media), 1u);
    EXPECT_EQ(streamReads(other), 1u);

    // A fifth part holds this server back, not the other.
    waitFor(5);
    runOnce();
    EXPECT_EQ(streamReads(media), 1u);
    EXPECT_EQ(streamReads(other), 2u);
    EXPECT_TRUE(both->cumulativeErrors().empty());
    EXPECT_TRUE(both->lastSyncErrors().empty());
    both->syncQueue()->sync([] {});
}

// A pass of enqueueing starts no more than four downloads: the other items wait, and each
// download's end lets a later pass start the next until every file has come.
TEST_F(SyncDownloadTest, APassStartsAtMostFourDownloadsAndTheRestFollow) {
    withDownloads();
    constexpr int64_t kItems = 6;
    const auto body = patternedBytes(64 * 1024 + 1, 5);
    auto gate = std::make_shared<Gate>();
    std::atomic<int> sending{0};
    std::vector<ActionXML> actions;
    for (int64_t i = 0; i < kItems; ++i) {
        const auto part = 40 + i;
        addFilmWithPart(actions, i, body.size());
        this->media.scriptResponder("/library/parts/" + std::to_string(part) + "/file.mp4", [gate, &sending, body](const RecordedRequest&) {
            ++sending;
            gate->wait();
            return ScriptedAnswer(200, body, "video/mp4");
        });
    }
    std::atomic<int> pages{0};
    this->media.scriptResponder(packagePath(), [&pages, actions](const RecordedRequest& request) {
        if (request.method == "PUT") return ScriptedAnswer(200, "");
        if (request.query.find("onlyDeletes=1") != std::string::npos || pages++ > 0) return ScriptedAnswer(200, packageXML({}));
        return ScriptedAnswer(200, packageXML({changeXML(1, actions)}));
    });

    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
    // The fake server answers one request at a time: the first held file holds the others back.
    const bool firstSent = pumpUntil([&] { return sending.load() >= 1; });
    // The run's own pass is over once the queue it runs on has drained.
    engine->syncQueue()->sync([] {});
    const size_t jobsWhileHeld = engine->downloadJobs().numberOfDownloadJobs();
    gate->release();
    ASSERT_TRUE(firstSent);
    EXPECT_EQ(jobsWhileHeld, 4u);

    auto landed = [&] {
        for (int64_t i = 0; i < kItems; ++i)
            if (!fs::exists(syncRoot + "/media_parts/" + std::to_string(kBlock + 40 + i) + "/key.mp4")) return false;
        return true;
    };
    ASSERT_TRUE(pumpUntil([&] { return landed() && engine->isIdle() && engine->downloadJobs().numberOfDownloadJobs() == 0; }));
    // Every file was asked for once.
    EXPECT_EQ(sending.load(), kItems);
    EXPECT_EQ(query("SELECT id FROM media_parts WHERE id >= ? AND file IS NOT NULL", {Value(kBlock)}).size(), size_t(kItems));
}

// A pass starts downloads only while fewer than four jobs are under way, counting those under way
// at its start. A part that just fits the space left starts; the first part that does not fit
// ends the pass, so one pass tells of one such part.
TEST_F(SyncDownloadTest, APassStartsDownloadsUpToFourJobsAndUntilAPartDoesNotFit) {
    withOneMebibyteLeftForSync();
    std::atomic<int> asked{0};
    engine->setBeforeDownloadAddedForTesting([&asked] { ++asked; });
    auto noSpaceErrors = [&] {
        size_t n = 0;
        for (auto& error : engine->cumulativeErrors()) n += error->code() == VNKSyncErrorNotEnoughSpace;
        return n;
    };
    struct Case {
        const char* what;
        int jobsUnderWay;
        std::vector<int64_t> sizes;
        int started;
        size_t noSpace;
        int paused = 0;
    };
    const Case cases[] = {
        {"four jobs under way", 4, {0, 0}, 0, 0},
        // Items the user paused hold no download back.
        {"four paused jobs", 0, {0, 0}, 2, 0, 4},
        {"three jobs under way", 3, {0, 0}, 1, 0},
        {"two jobs under way", 2, {0, 0, 0}, 2, 0},
        {"two parts too large", 0, {3 * mebibyte, 3 * mebibyte}, 0, 1},
        {"a part that takes all the space left", 0, {mebibyte}, 1, 0},
    };
    // No file lands while the test looks.
    std::vector<std::string> held;
    int64_t part = kBlock + 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto& record : metadata->downloadTaskRecordsWithStatus(VNKSyncDownloadTaskStatus::Downloading))
            metadata->removeDownloadTaskRecord(record);
        engine->downloadJobs().removeAllJobs();
        for (int job = 0; job < c.jobsUnderWay; ++job) engine->downloadJobs().downloadJobWithGroupIden(0, 9000 + job);
        for (int job = 0; job < c.paused; ++job) {
            auto paused =
                VNKDataTransferTask::create(nullptr, nullptr, "server-1", "GET", "/library/parts/" + std::to_string(job) + "/paused",
                                            std::nullopt, {}, std::nullopt, Value());
            paused->setHeldSuspended(true);
            ASSERT_TRUE(engine->downloadJobs().downloadJobWithGroupIden(0, 9100 + job)->addDataTransferTask(paused));
        }
        for (auto size : c.sizes) {
            held.push_back("/library/parts/" + std::to_string(++part) + "/file.mp4");
            media.script(held.back(), ScriptedAnswer(200, "x", "video/mp4"));
            media.holdAnswers(held.back());
            ASSERT_TRUE(metadata->addDownloadTaskRecord("key", held.back(), part, "media_parts",
                                                        Dictionary{{"size", Value(size)}, {"media_item_id", Value(part - 70)}}, *server));
        }
        const auto errorsBefore = noSpaceErrors();
        int tried = 0;
        engine->syncQueue()->sync([&] {
            asked = 0;
            engine->enqueuePendingDownloads();
            tried = asked.load();
        });
        EXPECT_EQ(tried, c.started);
        EXPECT_EQ(noSpaceErrors() - errorsBefore, c.noSpace);
    }
    engine->setBeforeDownloadAddedForTesting(nullptr);
    // Nothing waits for the held files any more, and no job's end starts a run.
    for (auto& record : metadata->downloadTaskRecordsWithStatus(VNKSyncDownloadTaskStatus::Downloading))
        metadata->removeDownloadTaskRecord(record);
    engine->downloadJobs().removeAllJobs();
    for (auto& path : held) media.releaseAnswers(path);
    EXPECT_TRUE(pumpUntil([&] { return transfers->downloadTasks().empty(); }));
}

// The transfers lose the server while four parts come (its connection went), and the two parts
// still waiting cannot be started when the landed ones make room. The sync still ends once the
// four have landed: the two wait, unfetched, for a later run.
TEST_F(SyncDownloadTest, PartsThatCannotBeStartedLeaveNoJobThatKeepsTheSyncGoing) {
    withDownloads();
    constexpr int64_t kItems = 6;
    const auto body = patternedBytes(4096, 7);
    auto gate = std::make_shared<Gate>();
    std::vector<ActionXML> actions;
    for (int64_t i = 0; i < kItems; ++i) {
        addFilmWithPart(actions, i, body.size());
        media.scriptResponder("/library/parts/" + std::to_string(40 + i) + "/file.mp4", [gate, body](const RecordedRequest&) {
            gate->wait();
            return ScriptedAnswer(200, body, "video/mp4");
        });
    }
    std::atomic<int> pages{0};
    media.scriptResponder(packagePath(), [&pages, actions](const RecordedRequest& request) {
        if (request.method == "PUT") return ScriptedAnswer(200, "");
        if (request.query.find("onlyDeletes=1") != std::string::npos || pages++ > 0) return ScriptedAnswer(200, packageXML({}));
        return ScriptedAnswer(200, packageXML({changeXML(1, actions)}));
    });
    // The run starts four downloads; the fifth attempt, after the first landing, finds the
    // transfers without a connection to the server.
    std::atomic<int> attempts{0};
    engine->setBeforeDownloadAddedForTesting([&] {
        if (++attempts != 5) return;
        std::lock_guard lock(device->m);
        device->connection = nullptr;
    });

    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
    ASSERT_TRUE(pumpUntil([&] { return engine->downloadJobs().numberOfDownloadJobs() == 4; }));
    gate->release();
    auto landed = [&] {
        int count = 0;
        for (int64_t i = 0; i < kItems; ++i) count += fs::exists(syncRoot + "/media_parts/" + std::to_string(kBlock + 40 + i) + "/key.mp4");
        return count;
    };
    const bool ended = pumpUntil([&] { return landed() == 4 && engine->isIdle(); });
    engine->setBeforeDownloadAddedForTesting(nullptr);
    EXPECT_TRUE(ended);
    EXPECT_GE(attempts.load(), 5);
    EXPECT_EQ(engine->downloadJobs().numberOfDownloadJobs(), 0u);
    EXPECT_EQ(metadata->downloadTaskRecordsWithStatus(VNKSyncDownloadTaskStatus::Downloading).size(), 2u);
}

// Records of a section's files, which only an earlier release made, are dropped by the first pass
// that meets them, and leave no job that would wait for ever for a download.
TEST_F(SyncDownloadTest, OldSectionRecordsAreDroppedWithoutAJob) {
    withDownloads();
    for (int64_t section : {1, 2})
        ASSERT_TRUE(metadata->addDownloadTaskRecordForServerIdentifier("thumb", "/library/sections/" + std::to_string(section) + "/thumb",
                                                                       kBlock + section, "library_sections", Dictionary(), "server-1"));
    engine->syncQueue()->sync([&] { engine->enqueuePendingDownloads(); });
    EXPECT_TRUE(metadata->downloadTaskRecordsWithStatus(VNKSyncDownloadTaskStatus::Downloading).empty());
    EXPECT_EQ(engine->downloadJobs().numberOfDownloadJobs(), 0u);
}

// Only a server connected now is asked for files: the transfers may still hold a connection to a
// server that has lost its own, and its part then waits for a later pass instead of going out.
TEST_F(SyncDownloadTest, APartOfAServerWithoutAConnectionWaitsForALaterPass) {
    FakeMediaServer other{std::nullopt, "server-2"};
    auto reachable = signInWithSecondServer(other);
    ASSERT_TRUE(reachable);
    auto otherDevice = std::make_shared<TransferDevice>("server-2");
    otherDevice->connection = std::dynamic_pointer_cast<VNKVornConnection>(reachable->activeConnection());
    ASSERT_TRUE(otherDevice->connection);
    devices->add(otherDevice);
    transfers =
        VNKDataTransferManager::create("Sync", devices, storage, std::make_shared<AlwaysOnTransferSettings>(), "SyncUseCellularData", 4);
    ASSERT_TRUE(pumpUntil([&] { return transfers->hasLoadedTaskData(); }));
    // The engine knows the server as it is now, without a connection.
    auto away = serverFor(other, VNKDeviceType::Standard, "server-2");
    ASSERT_TRUE(away && !away->activeConnection());
    auto both = engineForBoth(away);
    auto parts = partsWithoutEmbeddedServer();
    parts.dataTransferManager = transfers;
    parts.privateDataPath = fs::path(syncRoot).parent_path().parent_path().string();
    both->setDownloadParts(parts);
    other.script("/library/parts/7/file.mp4", ScriptedAnswer(200, "x", "video/mp4"));
    const int64_t part = mapping->mappedIDForOriginalIDServer(7, *reachable);
    ASSERT_TRUE(metadata->addDownloadTaskRecord("key", "/library/parts/7/file.mp4", part, "media_parts", Dictionary(), *away));

    both->syncQueue()->sync([&] { both->enqueuePendingDownloads(); });
    EXPECT_TRUE(transfers->downloadTasks().empty());
    EXPECT_EQ(both->downloadJobs().numberOfDownloadJobs(), 0u);
    EXPECT_EQ(metadata->downloadTaskRecordsWithStatus(VNKSyncDownloadTaskStatus::Downloading).size(), 1u);
    both->syncQueue()->sync([] {});
    transfers->saveQueue()->sync([] {});
    both->syncQueue()->sync([] {});
}

// A pass reads the waiting records before it looks at their jobs. A file that lands, and whose
// job ends, in between is not asked for a second time.
TEST_F(SyncDownloadTest, AFileThatLandsWhileAPassRunsIsNotAskedForAgain) {
    withDownloads();
    const auto body = patternedBytes(4096, 3);
    std::array<std::shared_ptr<Gate>, 2> gates{std::make_shared<Gate>(), std::make_shared<Gate>()};
    std::array<std::atomic<int>, 2> asked{};
    std::vector<ActionXML> actions;
    for (int64_t i = 0; i < 2; ++i) {
        const auto part = 40 + i;
        addFilmWithPart(actions, i, body.size());
        this->media.scriptResponder("/library/parts/" + std::to_string(part) + "/file.mp4",
                                    [gate = gates[i], &count = asked[i], body](const RecordedRequest&) {
                                        ++count;
                                        gate->wait();
                                        return ScriptedAnswer(200, body, "video/mp4");
                                    });
    }
    std::atomic<int> pages{0};
    this->media.scriptResponder(packagePath(), [&pages, actions](const RecordedRequest& request) {
        if (request.method == "PUT") return ScriptedAnswer(200, "");
        if (request.query.find("onlyDeletes=1") != std::string::npos || pages++ > 0) return ScriptedAnswer(200, packageXML({}));
        return ScriptedAnswer(200, packageXML({changeXML(1, actions)}));
    });

    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
    ASSERT_TRUE(pumpUntil([&] { return asked[0] + asked[1] >= 1; }));
    engine->syncQueue()->sync([] {});
    ASSERT_EQ(engine->downloadJobs().numberOfDownloadJobs(), 2u);
    // The file asked for first lands first; the other one is the file that could be asked again.
    const size_t lead = asked[0] > 0 ? 0 : 1, trail = 1 - lead;
    const std::string trailURL = "/library/parts/" + std::to_string(40 + trail) + "/file.mp4";
    auto trailLetGo = [&] {
        for (auto& job : engine->downloadJobs().allDownloadJobs())
            for (auto& task : job->allTasks())
                if (task->URLString().find(trailURL) != std::string::npos) return false;
        return true;
    };
    // Observed after the jobs, so the jobs have let a completed task go when this hears of it.
    std::mutex m;
    std::condition_variable completed;
    int completions = 0;
    auto token = jobCenter->addObserver(VNKDataTransferTaskDidComplete, nullptr, [&](const auto&) {
        std::lock_guard lock(m);
        ++completions;
        completed.notify_all();
    });
    // The first landing starts a pass; it holds there, with the other file's record read as
    // waiting, until that file has landed too and its job has let its task go.
    bool heldWhileTrailLanded = false;
    struct Disarm {
        std::atomic<bool>& armed;
        ~Disarm() { armed = false; }
    } disarm{lookupHookArmed};
    lookupHook = [&] {
        gates[trail]->release();
        std::unique_lock lock(m);
        completed.wait_for(lock, std::chrono::seconds(20), [&] { return completions >= 2; });
        heldWhileTrailLanded = completions >= 2 && trailLetGo();
    };
    lookupHookArmed = true;
    gates[lead]->release();

    auto landed = [&] {
        for (int64_t i = 0; i < 2; ++i)
            if (!fs::exists(syncRoot + "/media_parts/" + std::to_string(kBlock + 40 + i) + "/key.mp4")) return false;
        return true;
    };
    ASSERT_TRUE(pumpUntil([&] { return landed() && engine->isIdle() && engine->downloadJobs().numberOfDownloadJobs() == 0; }));
    engine->syncQueue()->sync([] {});
    EXPECT_TRUE(heldWhileTrailLanded);
    EXPECT_EQ(asked[lead].load(), 1);
    EXPECT_EQ(asked[trail].load(), 1);
}

// A part larger than the space left for sync ends the download pass with error 3: nothing is
// requested and the part's record waits for a later run.
TEST_F(SyncDownloadTest, APartLargerThanTheSpaceLeftEndsThePassWithErrorThree) {
    withOneMebibyteLeftForSync();
    std::atomic<int> pages{0};
    media.scriptResponder(packagePath(), [&pages](const RecordedRequest& request) {
        if (request.method == "PUT") return ScriptedAnswer(200, "");
        if (request.query.find("onlyDeletes=1") != std::string::npos) return ScriptedAnswer(200, packageXML({}));
        if (pages++ > 0) return ScriptedAnswer(200, packageXML({}));
        return ScriptedAnswer(200, packageXML({changeXML(1, {{"Add", "metadata_items", 5, "title=\"Film\" metadata_type=\"1\""},
                                                             {"Add", "media_items", 6, "metadata_item_id=\"5\""},
                                                             {"Add", "media_parts", 7,
                                                              "size=\"" + std::to_string(3 * mebibyte) +
                                                                  "\" media_item_id=\"6\" meta:key=\"/library/parts/7/file.mp4\""}})}));
    });
    syncToTheEnd();
    bool noSpace = false;
    for (auto& error : engine->cumulativeErrors()) noSpace |= error->code() == VNKSyncErrorNotEnoughSpace;
    EXPECT_TRUE(noSpace);
    EXPECT_EQ(requestCount("GET", "/library/parts/7/file.mp4"), 0u);
    EXPECT_EQ(metadata->downloadTaskRecordsWithActionTableActionID("media_parts", kBlock + 7).size(), 1u);
    EXPECT_EQ(engine->downloadJobs().numberOfDownloadJobs(), 0u);
}

// Room for three parts out of four: the fourth waits. When one of the three fails for good while
// the other two still come, the space it had claimed is free again, and the fourth starts at once.
TEST_F(SyncDownloadTest, ADownloadThatFailsForGoodGivesBackItsSpaceToTheNextPart) {
    constexpr int64_t part = 64 * 1024;
    // Counted as the app counts it: the synced files, and every download the transfers hold.
    auto space = VNKSyncStorageManager::initWithClient(
        [this](platform::ErrorPtr* error) { return client->sizeOfAllMediaAndResourcesWithError(error); },
        [this] {
            int64_t bytes = 0;
            if (!transfers) return bytes;
            for (const auto& list : {transfers->downloadTasks(), transfers->pendingTasks()})
                for (const auto& task : list) bytes += VNKSyncDownloadJob::expectedBytesOfTask(*task);
            return bytes;
        },
        storage, VNKSyncStorageManager::LimitSetting{[] { return 3 * part + part / 2; }, [](int64_t) {}}, base, nullptr,
        []() -> std::optional<Dictionary> {
            return Dictionary{{platform::foundation::FileSystemSize, Value(int64_t(1) << 40)},
                              {platform::foundation::FileSystemFreeSize, Value(int64_t(1) << 39)}};
        });
    withDownloads(space);
    const auto body = patternedBytes(part, 9);
    // Each part on a host of its own, so that no held answer holds another. The part asked for
    // first fails, once the other two are on their way; the rest come at the end.
    std::array<FakeMediaServer, 4> hosts;
    auto failing = std::make_shared<Gate>();
    auto coming = std::make_shared<Gate>();
    std::atomic<int> sending{0};
    std::vector<ActionXML> actions;
    for (int64_t i = 0; i < 4; ++i) {
        const auto path = "/library/parts/" + std::to_string(40 + i) + "/file.mp4";
        const auto url = "http://localhost:" + std::to_string(hosts[i].port()) + path;
        actions.push_back({"Add", "metadata_items", 20 + i, "title=\"Film\" metadata_type=\"1\""});
        actions.push_back({"Add", "media_items", 30 + i, "metadata_item_id=\"" + std::to_string(20 + i) + "\""});
        actions.push_back(
            {"Add", "media_parts", 40 + i,
             "size=\"" + std::to_string(part) + "\" media_item_id=\"" + std::to_string(30 + i) + "\" meta:key=\"" + url + "\""});
        hosts[i].scriptResponder(path, [&sending, failing, coming, body](const RecordedRequest&) {
            if (++sending == 1) {
                failing->wait();
                // A piece of the body for the whole of it: no passing failure.
                return ScriptedAnswer(206, body.substr(0, 1024), "video/mp4", {{"Content-Range", "bytes 0-1023/" + std::to_string(part)}});
            }
            coming->wait();
            return ScriptedAnswer(200, body, "video/mp4");
        });
    }
    std::atomic<int> pages{0};
    media.scriptResponder(packagePath(), [&pages, actions](const RecordedRequest& request) {
        if (request.method == "PUT") return ScriptedAnswer(200, "");
        if (request.query.find("onlyDeletes=1") != std::string::npos || pages++ > 0) return ScriptedAnswer(200, packageXML({}));
        return ScriptedAnswer(200, packageXML({changeXML(1, actions)}));
    });
    auto failedParts = [&] { return metadata->downloadTaskRecordsWithStatus(VNKSyncDownloadTaskStatus::Failed).size(); };
    // Waited for, not blocked on: the transfers' report of a failure waits for this thread to
    // recompute the numbers.
    auto drained = [&](const platform::dispatch::DispatchQueuePtr& queue) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        queue->async([done] { *done = true; });
        return pumpUntil([done] { return done->load(); });
    };

    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
    const bool started = pumpUntil([&] { return sending.load() == 3 && !engine->isSyncing(); });
    EXPECT_TRUE(started);
    EXPECT_EQ(transfers->downloadTasks().size(), 3u);
    failing->release();
    const bool failed = pumpUntil([&] { return failedParts() == 1; });
    EXPECT_TRUE(failed);
    // The transfers' report of the failure, and then the pass it starts, are done.
    EXPECT_TRUE(drained(transfers->sessionManagerQueue()));
    EXPECT_TRUE(drained(engine->syncQueue()));
    if (started && failed) {
        EXPECT_EQ(transfers->downloadTasks().size(), 3u);
        EXPECT_EQ(space->used(), 3 * part);
    }
    coming->release();
    EXPECT_TRUE(pumpUntil([&] { return engine->isIdle() && engine->downloadJobs().numberOfDownloadJobs() == 0; }));
    EXPECT_TRUE(drained(transfers->sessionManagerQueue()));
    EXPECT_EQ(sending.load(), 4);
    EXPECT_EQ(failedParts(), 1u);
}

// The disk may fill or empty while the app is away: the storage numbers are read again on the
// return to the foreground, not left as the last run found them.
TEST_F(SyncDownloadTest, ReturningToTheForegroundReadsTheDiskSpaceAgain) {
    constexpr int64_t mebibyte = 1048576;
    auto application = platform::foundation::Application::resetSharedApplication();
    auto freeBytes = std::make_shared<std::atomic<int64_t>>(500 * mebibyte);
    auto space = VNKSyncStorageManager::initWithClient(
        [](platform::ErrorPtr*) { return int64_t(0); }, [] { return int64_t(0); }, storage,
        VNKSyncStorageManager::LimitSetting{[] { return int64_t(0); }, [](int64_t) {}}, base, nullptr,
        [freeBytes]() -> std::optional<Dictionary> {
            return Dictionary{{platform::foundation::FileSystemSize, Value(int64_t(10000 * mebibyte))},
                              {platform::foundation::FileSystemFreeSize, Value(freeBytes->load())}};
        });
    withDownloads(space);
    ASSERT_TRUE(pumpUntil([&] { return space->free() == 500 * mebibyte; }));

    *freeBytes = 300 * mebibyte;
    application->enterBackground();
    application->enterForeground();
    EXPECT_TRUE(pumpUntil([&] { return space->free() == 300 * mebibyte; }));
}

// An entry shows what the engine knows of its item's files: a part whose download failed for good
// (code 4), the last run's errors about its library items, and downloads still waiting their turn.
TEST_F(SyncDownloadTest, AnEntryCarriesItsFailedAndQueuedDownloadsAndItsItemsErrors) {
    signIn(7);
    ASSERT_FALSE(activate(server));
    mapping->registerServer(*server);
    // Sync item 42 brought film 5 (media 6, part 7), sync item 43 film 15 (media 16, part 17).
    database->inDatabase([&](platform::data::Database& db) {
        for (int64_t film : {kBlock + 5, kBlock + 15}) {
            ASSERT_TRUE(db.executeUpdate("INSERT INTO metadata_items (id, title) VALUES (?, 'film')", {Value(film)}));
            ASSERT_TRUE(db.executeUpdate("INSERT INTO media_items (id, metadata_item_id) VALUES (?, ?)", {Value(film + 1), Value(film)}));
            ASSERT_TRUE(db.executeUpdate("INSERT INTO media_parts (id, media_item_id) VALUES (?, ?)", {Value(film + 2), Value(film + 1)}));
        }
    });
    metadata->addMappingWithMetadataItemIDSyncItemID(kBlock + 5, 42);
    metadata->addMappingWithMetadataItemIDSyncItemID(kBlock + 15, 43);
    auto failed = metadata->addDownloadTaskRecord("key", "/library/parts/7/file.mp4", kBlock + 7, "media_parts",
                                                  Dictionary{{"media_item_id", Value(std::to_string(kBlock + 6))}}, *server);
    failed->setStatus(VNKSyncDownloadTaskStatus::Failed);
    ASSERT_TRUE(metadata->saveDownloadTaskRecord(failed));
    metadata->addDownloadTaskRecord("key", "/library/parts/17/file.mp4", kBlock + 17, "media_parts",
                                    Dictionary{{"media_item_id", Value(std::to_string(kBlock + 16))}}, *server);
    engine->setLastSyncErrors(
        {platform::Error::make(VNKSyncErrorDomain, VNKSyncErrorNotEnoughSpace, Dictionary{{"metadataID", Value(kBlock + 15)}}),
         platform::Error::make(VNKSyncErrorDomain, VNKSyncErrorNotEnoughSpace, Dictionary{{"metadataID", Value(kBlock + 99)}})});

    auto list = VNKSyncListManager::initWithCloud(nullptr, "client-1", nullptr, nullptr, jobCenter);
    std::vector<VNKSyncItemPtr> items;
    for (int64_t iden : {42, 43}) {
        auto item = vn::make<VNKSyncItem>();
        item->iden = iden;
        item->server->machineIdentifier = "server-1";
        item->status->itemsCount = 1;
        items.push_back(item);
    }
    list->setItems(items);
    VNKSyncListEntryContext context;
    context.listManager = list;
    context.mappingManager = mapping;
    context.center = jobCenter;
    engine->setListManager(list, context);

    auto entries = engine->syncListEntries();
    ASSERT_EQ(entries.size(), 2u);
    auto& film = entries[0];
    auto& other = entries[1];
    ASSERT_EQ(film->errors().size(), 1u);
    EXPECT_EQ(film->errors()[0]->code(), VNKSyncErrorDownloadFailed);
    EXPECT_EQ(film->errors()[0]->userInfo().objectForKey("id").intValue(), kBlock + 7);
    EXPECT_EQ(film->errors()[0]->userInfo().objectForKey("table").stringValue(), "media_parts");
    EXPECT_FALSE(film->hasQueuedDownloads());
    EXPECT_EQ(VNKSyncListEntryController::stateForSyncListEntry(*film), VNKSyncListEntryState::Failed);
    ASSERT_EQ(other->errors().size(), 1u);
    EXPECT_EQ(other->errors()[0]->code(), VNKSyncErrorNotEnoughSpace);
    EXPECT_TRUE(other->hasQueuedDownloads());
    EXPECT_EQ(VNKSyncListEntryController::stateForSyncListEntry(*other), VNKSyncListEntryState::Queued);
}

namespace {

// An account controller whose answer can be held up, so that a run starting on another thread
// stops while it holds its lock: the engine asks who the user is with that lock taken.
class HeldAccountController : public FakeAccountController {
public:
    using FakeAccountController::FakeAccountController;
    std::shared_ptr<VNKAccount> account() const override {
        {
            std::unique_lock lock(mutex_);
            if (holding_) {
                inside_ = true;
                changed_.notify_all();
                changed_.wait(lock, [this] { return !holding_; });
            }
        }
        return FakeAccountController::account();
    }
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWaitLimit, [this] { return inside_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool holding_ = false;
    mutable bool inside_ = false;
};

}  // namespace

// The download job of a listed item is made, and joins the item's entry, while a run is starting:
// the end of a run holds the run's lock while it counts the jobs on the jobs' queue, so a job
// lookup that waited there for that lock would stop both for good.
TEST_F(SyncDownloadTest, AJobOfAListedItemIsMadeWhileARunHoldsItsLock) {
    signIn(7);
    auto accounts = vn::make<HeldAccountController>(manager);
    auto owner = VNKOwnershipManager::initWithNameStorageControllerAccountController("Sync", storage, accounts);
    ASSERT_TRUE(owner->becomeOwner());
    auto starting = VNKChangeStreamSyncEngine::initWithClient(client, owner, nullptr, jobCenter);
    auto list = VNKSyncListManager::initWithCloud(nullptr, "client-1", nullptr, nullptr, jobCenter);
    auto item = vn::make<VNKSyncItem>();
    item->iden = 42;
    item->server->machineIdentifier = "server-1";
    item->status->itemsCount = 1;
    list->setItems({item});
    VNKSyncListEntryContext context;
    context.listManager = list;
    context.center = jobCenter;
    starting->setListManager(list, context);
    metadata->addMappingWithMetadataItemIDSyncItemID(kBlock + 5, 42);

    accounts->hold();
    std::thread run([&] { starting->syncAfterRefreshingSyncListRefreshServers(false, false); });
    ASSERT_TRUE(accounts->waitUntilHeld());
    std::atomic<bool> made{false};
    std::thread lookup([&] {
        starting->downloadJobs().downloadJobWithGroupIden(0, kBlock + 5);
        made = true;
    });
    const bool madeWhileStarting = pumpUntil([&] { return made.load(); });
    size_t jobsOfEntry = 0;
    if (madeWhileStarting)
        if (auto entry = starting->syncListEntryWithSyncItemID(42)) jobsOfEntry = entry->numberOfJobs();
    accounts->release();
    lookup.join();
    run.join();
    EXPECT_TRUE(madeWhileStarting) << "the job lookup waited for the run's lock";
    EXPECT_EQ(jobsOfEntry, 1u);
    ASSERT_TRUE(pumpUntil([&] { return !starting->isSyncing(); }));
}

// The transfers hold a download while its server has no connection and start it afresh once the
// connection is back: the item's job then ends with that download, not with the one it began with.
class HeldDownloadTest : public SyncDownloadTest {
protected:
    // Starts the download of one part, takes the connection away while its answer is held, and
    // gives it back after `meanwhile`.
    void loseTheConnectionMidway(const std::function<void()>& meanwhile, const std::function<void()>& beforeTheLoss = {}) {
        withDownloads();
        auto gate = std::make_shared<Gate>();
        std::vector<ActionXML> actions;
        addFilmWithPart(actions, 0, body.size());
        media.scriptResponder("/library/parts/40/file.mp4", [this, gate](const RecordedRequest&) {
            if (++sending == 1) gate->wait();
            return ScriptedAnswer(200, body, "video/mp4");
        });
        media.scriptResponder(packagePath(), [this, actions](const RecordedRequest& request) {
            if (request.method == "PUT") return ScriptedAnswer(200, "");
            if (request.query.find("onlyDeletes=1") != std::string::npos || pages++ > 0) return ScriptedAnswer(200, packageXML({}));
            return ScriptedAnswer(200, packageXML({changeXML(1, actions)}));
        });
        ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
        const bool sent = pumpUntil([&] { return sending.load() >= 1; });
        engine->syncQueue()->sync([] {});
        if (beforeTheLoss) beforeTheLoss();
        auto connection = device->connection;
        devices->setConnection(device, nullptr);
        platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(300));
        gate->release();
        ASSERT_TRUE(sent);
        meanwhile();
        devices->setConnection(device, connection);
    }
    bool jobsEnd() {
        return pumpUntil([&] { return engine->isIdle() && engine->downloadJobs().numberOfDownloadJobs() == 0; });
    }
    // The item is paused before the connection goes or while it is away; once the connection is
    // back it must stay paused, and its resume must reach the download that replaced the held one.
    void pauseAroundTheLoss(bool beforeTheLoss) {
        const auto file = syncRoot + "/media_parts/" + std::to_string(kBlock + 40) + "/key.mp4";
        std::shared_ptr<VNKSyncDownloadJob> job;
        auto pause = [&] {
            auto jobs = engine->downloadJobs().allDownloadJobs();
            ASSERT_EQ(jobs.size(), 1u);
            job = jobs[0];
            job->suspend();
        };
        bool pausedWhileAway = false;
        loseTheConnectionMidway(
            [&] {
                if (!beforeTheLoss) pause();
                pausedWhileAway = job && job->isSuspended();
            },
            [&] {
                if (beforeTheLoss) pause();
            });
        ASSERT_TRUE(job);
        EXPECT_TRUE(pausedWhileAway);
        // Time for a download started behind the user's back to ask for the part and land.
        platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(500));
        EXPECT_EQ(sending.load(), 1) << "the paused part was asked for again";
        EXPECT_FALSE(fs::exists(file)) << "the paused part landed";
        EXPECT_TRUE(job->isSuspended());
        job->resume();
        EXPECT_TRUE(pumpUntil([&] { return fs::exists(file); }));
        EXPECT_TRUE(jobsEnd());
        EXPECT_EQ(sending.load(), 2);
    }

    const std::string body = patternedBytes(64 * 1024 + 3, 7);
    std::atomic<int> sending{0};
    std::atomic<int> pages{0};
};

TEST_F(HeldDownloadTest, TheRestartedDownloadEndsTheJobAndIsReported) {
    loseTheConnectionMidway([] {});
    const auto file = syncRoot + "/media_parts/" + std::to_string(kBlock + 40) + "/key.mp4";
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(file); }));
    EXPECT_TRUE(jobsEnd());
    EXPECT_TRUE(pumpUntil([&] { return requestCount("PUT", "/sync/client-1/item/20/downloaded") == 1; }));
    EXPECT_EQ(sending.load(), 2);
    EXPECT_TRUE(transfers->downloadTasks().empty());
}

TEST_F(HeldDownloadTest, ARestartedDownloadThatFailsEndsTheJobWithItsError) {
    std::atomic<int> failures{0};
    auto observer = jobCenter->addObserver(VNKSyncEngineJobDidFinish, engine.get(), [&](const platform::foundation::Notification& note) {
        if (note.userInfo.objectForKey("errors").array()) ++failures;
    });
    loseTheConnectionMidway([&] { media.stop(); });
    EXPECT_TRUE(jobsEnd());
    EXPECT_EQ(failures.load(), 1);
    EXPECT_EQ(sending.load(), 1);
    // The record waits for a later run.
    auto waiting = metadata->downloadTaskRecordsWithActionTableActionID("media_parts", kBlock + 40);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0]->status(), VNKSyncDownloadTaskStatus::Downloading);
}

TEST_F(HeldDownloadTest, AnItemPausedBeforeTheConnectionGoesStaysPausedOnceItIsBack) { pauseAroundTheLoss(true); }

TEST_F(HeldDownloadTest, AnItemPausedWhileTheConnectionIsAwayStaysPausedOnceItIsBack) { pauseAroundTheLoss(false); }

// The job's end starts a run at once, while the failure is still being handled: that run must
// already find the record waiting for a later one, or it fetches the part again and the item's
// failure is told twice.
TEST_F(HeldDownloadTest, TheRunAfterTheFailedJobDoesNotFetchThePartAgain) {
    std::atomic<int> failures{0};
    auto observer = jobCenter->addObserver(VNKSyncEngineJobDidFinish, engine.get(), [&](const platform::foundation::Notification& note) {
        if (note.userInfo.objectForKey("errors").array() && ++failures == 1) lookupHookArmed = true;
    });
    // Shared with the seam, which the engine keeps after this test's body; only its first call,
    // made while the test waits for the jobs to end, holds anything back.
    auto rerun = std::make_shared<std::atomic<bool>>(false);
    auto held = std::make_shared<std::atomic<bool>>(false);
    lookupHook = [rerun] { *rerun = true; };
    // Held back until the run that the job's end asks for has ended.
    engine->setAfterDownloadFailureHandedToJobForTesting([rerun, held, running = engine.get()] {
        if (held->exchange(true)) return;
        for (int i = 0; i < 500 && !(*rerun && !running->isSyncing()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    loseTheConnectionMidway([&] { media.stop(); });
    EXPECT_TRUE(jobsEnd());
    // The failure's handling ends after the run it held back: what it leaves on the engine's
    // queue must be there before the fixture drains that queue.
    transfers->sessionManagerQueue()->sync([] {});
    EXPECT_TRUE(rerun->load());
    EXPECT_EQ(failures.load(), 1);
    auto waiting = metadata->downloadTaskRecordsWithActionTableActionID("media_parts", kBlock + 40);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0]->status(), VNKSyncDownloadTaskStatus::Downloading);
}

// A process that ends while a part's body is on its way leaves the download in the transfers'
// records, and the next process's transfers start it again. The app hands the transfers to the
// engine before they have read their records: the engine's next pass must take that download on
// for the part, not fetch the part a second time beside it.
TEST_F(SyncDownloadTest, ADownloadTheNextProcessStartsAgainIsThePartsOnlyDownload) {
    withDownloads();
    const std::string body = patternedBytes(64 * 1024 + 3, 7);
    // The first answer is held until the first process has ended; the second comes late enough
    // for the next process's pass to meet its download under way.
    auto gate = std::make_shared<Gate>();
    auto sending = std::make_shared<std::atomic<int>>(0);
    auto pages = std::make_shared<std::atomic<int>>(0);
    std::vector<ActionXML> actions;
    addFilmWithPart(actions, 0, body.size());
    media.scriptResponder("/library/parts/40/file.mp4", [sending, gate, body](const RecordedRequest&) {
        const int request = ++*sending;
        if (request == 1) gate->wait();
        return ScriptedAnswer(200, body, "video/mp4", {{"ETag", "\"part-40\""}}, request == 2 ? 1.5 : 0);
    });
    media.scriptResponder(packagePath(), [pages, actions](const RecordedRequest& request) {
        if (request.method == "PUT") return ScriptedAnswer(200, "");
        if (request.query.find("onlyDeletes=1") != std::string::npos || (*pages)++ > 0) return ScriptedAnswer(200, packageXML({}));
        return ScriptedAnswer(200, packageXML({changeXML(1, actions)}));
    });
    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
    const bool sent = pumpUntil([&] { return sending->load() == 1 && !engine->isSyncing(); });
    // The process ends: its session stops as an ending process's does, with no events.
    if (auto session = transfers->sessionManager()) session->abandon();
    engine->syncQueue()->sync([] {});
    transfers->saveQueue()->sync([] {});
    gate->release();
    ASSERT_TRUE(sent);
    engine.reset();
    transfers.reset();

    // The next process, wired as the app's container wires it.
    engine = VNKChangeStreamSyncEngine::initWithClient(
        client, ownership, [this](const std::string& identifier) { return identifier == server->identifier() ? server : nullptr; },
        jobCenter);
    ended = jobCenter->addObserver(VNKSyncEngineSyncDidEnd, engine.get(), [this](const auto&) { ++runs; });
    transfers =
        VNKDataTransferManager::create("Sync", devices, storage, std::make_shared<AlwaysOnTransferSettings>(), "SyncUseCellularData", 4);
    auto parts = partsWithoutEmbeddedServer();
    parts.dataTransferManager = transfers;
    parts.privateDataPath = fs::path(syncRoot).parent_path().parent_path().string();
    engine->setDownloadParts(parts);
    ASSERT_TRUE(pumpUntil([&] { return transfers->hasLoadedTaskData(); }));
    const int before = runs.load();
    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
    ASSERT_TRUE(pumpUntil([&] { return runs.load() > before && !engine->isSyncing(); }));

    const auto file = syncRoot + "/media_parts/" + std::to_string(kBlock + 40) + "/key.mp4";
    EXPECT_TRUE(pumpUntil([&] {
        return fs::exists(file) && engine->isIdle() && engine->downloadJobs().numberOfDownloadJobs() == 0 && transfers->allTasks().empty();
    }));
    EXPECT_EQ(platform::readFileContents(file).value_or(""), body);
    EXPECT_EQ(sending->load(), 2) << "the next process fetched the part more than once";
}

// The transfers tell a download's job of its failure before they tell the engine, and the job's
// end starts a run at once: that run must already find the part's record waiting for a later run
// (or failed), or it fetches the part again and the item's failure is told twice.
class FailedDownloadTest : public SyncDownloadTest {
protected:
    // Syncs one film whose part is always answered with `answer`, once the run that starts its
    // download has ended; the engine hears the transfers' report of the failure only after the
    // run that the job's end asks for has ended too.
    void failThePartWhileItsReportIsHeld(const ScriptedAnswer& answer) {
        withDownloads();
        auto gate = std::make_shared<Gate>();
        std::vector<ActionXML> actions;
        addFilmWithPart(actions, 0, answer.body.size());
        media.scriptResponder("/library/parts/40/file.mp4", [sending = sending, gate, answer](const RecordedRequest&) {
            if (++*sending == 1) gate->wait();
            return answer;
        });
        media.scriptResponder(packagePath(), [this, actions](const RecordedRequest& request) {
            if (request.method == "PUT") return ScriptedAnswer(200, "");
            if (request.query.find("onlyDeletes=1") != std::string::npos || pages++ > 0) return ScriptedAnswer(200, packageXML({}));
            return ScriptedAnswer(200, packageXML({changeXML(1, actions)}));
        });
        finished = jobCenter->addObserver(VNKSyncEngineJobDidFinish, engine.get(), [this](const platform::foundation::Notification& note) {
            if (note.userInfo.objectForKey("errors").array() && ++failures == 1) lookupHookArmed = true;
        });
        // Shared with the seam, which the engine keeps after this test's body; only its first
        // call holds anything back.
        auto rerun = std::make_shared<std::atomic<bool>>(false);
        auto held = std::make_shared<std::atomic<bool>>(false);
        lookupHook = [rerun] { *rerun = true; };
        engine->setBeforeDownloadFailureReportHandledForTesting(
            [rerun, held, sending = sending, sentBefore = sentBeforeTheReport, running = engine.get()] {
                if (held->exchange(true)) return;
                *sentBefore = sending->load();
                for (int i = 0; i < 500 && !(*rerun && !running->isSyncing()); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            });
        ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
        const bool sent = pumpUntil([&] { return sending->load() >= 1 && !engine->isSyncing(); });
        gate->release();
        ASSERT_TRUE(sent);
        EXPECT_TRUE(pumpUntil([&] { return engine->isIdle() && engine->downloadJobs().numberOfDownloadJobs() == 0; }));
        // The held report ends after the run it waited for: what it leaves on the engine's queue
        // must be there before the fixture drains that queue.
        transfers->sessionManagerQueue()->sync([] {});
        EXPECT_TRUE(rerun->load());
        EXPECT_EQ(failures.load(), 1);
        EXPECT_EQ(sending->load(), sentBeforeTheReport->load());
    }
    VNKSyncDownloadTaskStatus partStatus() {
        auto records = metadata->downloadTaskRecordsWithActionTableActionID("media_parts", kBlock + 40);
        EXPECT_EQ(records.size(), 1u);
        return records.empty() ? VNKSyncDownloadTaskStatus::Downloaded : records[0]->status();
    }

    // The part's requests, and how many had come when the engine was first told of its failure.
    std::shared_ptr<std::atomic<int>> sending = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> sentBeforeTheReport = std::make_shared<std::atomic<int>>(-1);
    std::atomic<int> pages{0};
    std::atomic<int> failures{0};
    platform::foundation::NotificationToken finished;
    LogCapture log;
};

// A lost connection (every answer cut short, retries included) waits for a later run. The failure
// is handled once, though both the job and the transfers' report bring it.
TEST_F(FailedDownloadTest, APartWhoseConnectionIsLostIsNotFetchedAgainByTheRunItsJobStarts) {
    failThePartWhileItsReportIsHeld(ScriptedAnswer(200, patternedBytes(64 * 1024, 3), "video/mp4", {}, 0, 1024));
    EXPECT_EQ(partStatus(), VNKSyncDownloadTaskStatus::Downloading);
    EXPECT_EQ(log.count("failed due to transient error"), 1u);
}

// A part of the body answered for the whole of it is no passing failure: the record fails.
TEST_F(FailedDownloadTest, APartWhoseAnswerIsBadIsNotFetchedAgainByTheRunItsJobStarts) {
    failThePartWhileItsReportIsHeld(ScriptedAnswer(206, patternedBytes(1024, 3), "video/mp4", {{"Content-Range", "bytes 0-1023/65536"}}));
    EXPECT_EQ(partStatus(), VNKSyncDownloadTaskStatus::Failed);
    EXPECT_EQ(log.count("Sync download task failed: "), 1u);
}

// A pass reads its records before it looks at their jobs: one that read the part's record while its
// download ran, and reaches it only once the download failed for a passing reason, must not fetch
// it again either.
TEST_F(FailedDownloadTest, APassUnderWayWhenThePartFailsDoesNotFetchItAgain) {
    withDownloads();
    auto gate = std::make_shared<Gate>();
    std::vector<ActionXML> actions;
    addFilmWithPart(actions, 0, 64 * 1024);
    media.scriptResponder("/library/parts/40/file.mp4", [sending = sending, gate](const RecordedRequest&) {
        if (++*sending == 1) gate->wait();
        return ScriptedAnswer(200, patternedBytes(64 * 1024, 3), "video/mp4", {}, 0, 1024);
    });
    media.scriptResponder(packagePath(), [this, actions](const RecordedRequest& request) {
        if (request.method == "PUT") return ScriptedAnswer(200, "");
        if (request.query.find("onlyDeletes=1") != std::string::npos || pages++ > 0) return ScriptedAnswer(200, packageXML({}));
        return ScriptedAnswer(200, packageXML({changeXML(1, actions)}));
    });
    finished = jobCenter->addObserver(VNKSyncEngineJobDidFinish, engine.get(), [this](const platform::foundation::Notification& note) {
        if (note.userInfo.objectForKey("errors").array()) ++failures;
    });
    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
    ASSERT_TRUE(pumpUntil([&] { return sending->load() >= 1 && !engine->isSyncing(); }));
    // The pass has read the record; it goes on once the part's job has heard of the failure.
    auto held = std::make_shared<std::atomic<bool>>(false);
    engine->setBeforeDownloadAddedForTesting([held, gate, sending = sending, sentBefore = sentBeforeTheReport, running = engine.get()] {
        if (held->exchange(true)) return;
        gate->release();
        auto jobsHaveTasks = [running] {
            auto jobs = running->downloadJobs().allDownloadJobs();
            return std::any_of(jobs.begin(), jobs.end(), [](const auto& job) { return job->hasTasks(); });
        };
        for (int i = 0; i < 500 && jobsHaveTasks(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        *sentBefore = sending->load();
    });
    engine->syncQueue()->async([running = engine.get()] { running->enqueuePendingDownloads(); });
    EXPECT_TRUE(pumpUntil([&] { return held->load() && engine->isIdle() && engine->downloadJobs().numberOfDownloadJobs() == 0; }));
    transfers->sessionManagerQueue()->sync([] {});
    EXPECT_EQ(failures.load(), 1);
    EXPECT_EQ(sending->load(), sentBeforeTheReport->load());
    EXPECT_EQ(partStatus(), VNKSyncDownloadTaskStatus::Downloading);
}

// A server whose change stream the test edits between runs: each GET answers the changes after
// the asked changestamp (only the deletions when asked for those), as a server does.
class ChangingServerTest : public SyncDownloadTest {
protected:
    void SetUp() override {
        withDownloads();
        // As the app assembles it: the removals of the server's rows take their files along.
        auto parts = engine->downloadParts();
        parts.garbageCollector = VNKSyncGarbageCollector::initWithMappingManager(mapping, metadata, database, storage);
        engine->setDownloadParts(parts);
        media.scriptResponder("/sync/client-1/item/5/downloaded", [](const RecordedRequest&) { return ScriptedAnswer(200, ""); });
        media.scriptResponder(packagePath(), [this](const RecordedRequest& request) {
            if (request.method == "PUT") return ScriptedAnswer(200, "");
            std::smatch asked;
            const int64_t from = std::regex_search(request.query, asked, std::regex("changestamp=([0-9]+)")) ? std::stoll(asked[1]) : 0;
            const bool onlyDeletes = request.query.find("onlyDeletes=1") != std::string::npos;
            std::lock_guard lock(streamLock);
            std::vector<std::string> changes;
            for (auto& [stamp, actions] : stream) {
                if (stamp <= from) continue;
                std::vector<ActionXML> sent;
                for (auto& action : actions)
                    if (!onlyDeletes || action.element == "Delete") sent.push_back(action);
                if (!sent.empty()) changes.push_back(changeXML(stamp, sent));
            }
            return ScriptedAnswer(200, packageXML(changes));
        });
    }

    void change(int64_t stamp, std::vector<ActionXML> actions) {
        std::lock_guard lock(streamLock);
        stream.emplace_back(stamp, std::move(actions));
    }
    void servePart(int64_t part, const std::string& body) {
        media.scriptResponder("/library/parts/" + std::to_string(part) + "/file.mp4",
                              [body](const RecordedRequest&) { return ScriptedAnswer(200, body, "video/mp4"); });
    }
    static ActionXML partAction(const std::string& element, int64_t part, size_t size) {
        return {
            element, "media_parts", part,
            "size=\"" + std::to_string(size) + "\" media_item_id=\"6\" meta:key=\"/library/parts/" + std::to_string(part) + "/file.mp4\""};
    }
    std::string partFile(int64_t part) const { return syncRoot + "/media_parts/" + std::to_string(kBlock + part) + "/key.mp4"; }
    // Synced until every download has ended and the landed parts were reported.
    void syncUntilSettled() {
        syncToTheEnd();
        ASSERT_TRUE(pumpUntil([&] {
            return engine->isIdle() && engine->downloadJobs().numberOfDownloadJobs() == 0 &&
                   metadata->downloadTaskRecordsWithStatus(VNKSyncDownloadTaskStatus::Downloaded).empty() &&
                   metadata->downloadTaskRecordsWithStatus(VNKSyncDownloadTaskStatus::Downloading).empty();
        }));
    }

    std::mutex streamLock;
    std::vector<std::pair<int64_t, std::vector<ActionXML>>> stream;
};

// The server gives the item a new part in place of its synced one: the new file is fetched and
// named by the rows; the old part leaves neither row nor file behind.
TEST_F(ChangingServerTest, AReplacedPartIsFetchedAndTheOldOneLeavesNoRowOrFile) {
    const std::string first = "the first version", second = "the second, longer version";
    servePart(7, first);
    servePart(8, second);
    change(1, {{"Add", "metadata_items", 5, "title=\"Film\" metadata_type=\"1\""},
               {"Add", "media_items", 6, "metadata_item_id=\"5\""},
               partAction("Add", 7, first.size())});
    syncUntilSettled();
    ASSERT_EQ(readWholeFile(partFile(7)), first);

    change(2, {{"Delete", "media_parts", 7, ""}, partAction("Add", 8, second.size())});
    syncUntilSettled();
    EXPECT_EQ(readWholeFile(partFile(8)), second);
    EXPECT_FALSE(fs::exists(fs::path(partFile(7)).parent_path()));
    auto rows = query("SELECT id, file, size FROM media_parts WHERE id >= ? ORDER BY id", {Value(kBlock)});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].objectForKey("id").intValue(), kBlock + 8);
    EXPECT_EQ(rows[0].objectForKey("file").stringValue(), "_Global/Sync/media_parts/" + std::to_string(kBlock + 8) + "/key.mp4");
    EXPECT_TRUE(metadata->downloadTaskRecordsForServer(*server).empty());
}

// The server replaces the file of the synced part itself (same part, new size): the device keeps
// playing the old file until the new one has landed, and then the row tells the new size.
TEST_F(ChangingServerTest, APartChangedInPlaceIsFetchedAgainAndItsRowFollows) {
    const std::string first = "the first version", second = "the second, longer version";
    servePart(7, first);
    change(1, {{"Add", "metadata_items", 5, "title=\"Film\" metadata_type=\"1\""},
               {"Add", "media_items", 6, "metadata_item_id=\"5\""},
               partAction("Add", 7, first.size())});
    syncUntilSettled();
    ASSERT_EQ(readWholeFile(partFile(7)), first);

    servePart(7, second);
    change(2, {partAction("Update", 7, second.size())});
    syncUntilSettled();
    EXPECT_EQ(readWholeFile(partFile(7)), second);
    auto rows = query("SELECT id, file, size, media_item_id FROM media_parts WHERE id >= ? ORDER BY id", {Value(kBlock)});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].objectForKey("size").intValue(), int64_t(second.size()));
    EXPECT_EQ(rows[0].objectForKey("media_item_id").intValue(), kBlock + 6);
    EXPECT_EQ(rows[0].objectForKey("file").stringValue(), "_Global/Sync/media_parts/" + std::to_string(kBlock + 7) + "/key.mp4");
    EXPECT_TRUE(metadata->downloadTaskRecordsForServer(*server).empty());
}

// The server removes the synced item: its rows, files and records go, and nothing of it is
// fetched again.
TEST_F(ChangingServerTest, AnItemRemovedOnTheServerLeavesNoRowFileOrRecord) {
    const std::string first = "the first version";
    servePart(7, first);
    change(1, {{"Add", "metadata_items", 5, "title=\"Film\" metadata_type=\"1\" meta:thumb=\"/library/metadata/5/thumb/1\""},
               {"Add", "media_items", 6, "metadata_item_id=\"5\""},
               partAction("Add", 7, first.size())});
    media.scriptResponder("/library/metadata/5/thumb/1", [](const RecordedRequest&) { return ScriptedAnswer(200, "art", "image/jpeg"); });
    syncUntilSettled();
    ASSERT_EQ(readWholeFile(partFile(7)), first);
    ASSERT_TRUE(fs::exists(syncRoot + "/metadata_items/" + std::to_string(kBlock + 5) + "/thumb"));

    change(2, {{"Delete", "metadata_items", 5, ""}});
    syncUntilSettled();
    EXPECT_FALSE(fs::exists(fs::path(partFile(7)).parent_path()));
    EXPECT_FALSE(fs::exists(syncRoot + "/metadata_items/" + std::to_string(kBlock + 5)));
    for (auto* table : {"metadata_items", "media_items", "media_parts"})
        EXPECT_TRUE(query(std::string("SELECT id FROM ") + table + " WHERE id >= ?", {Value(kBlock)}).empty()) << table;
    EXPECT_TRUE(metadata->downloadTaskRecordsForServer(*server).empty());
    EXPECT_EQ(requestCount("GET", "/library/parts/7/file.mp4"), 1u);
}

// The server removes synced films: each one's viewing settings go with it, and the runs end
// without an error. Settings are shared by every item of the same film (guid): they stay while
// another item still holds the film, be it the same film in a second section of the server or in
// the device's own library, and the device's own rows are never touched.
TEST_F(ChangingServerTest, AnItemRemovedOnTheServerTakesItsSettingsAlong) {
    database->executeTransaction([&](platform::data::Database& db, bool&) {
        ASSERT_TRUE(db.insertRow(
            "metadata_item_settings",
            Dictionary{{"id", Value(int64_t(3))}, {"guid", Value(std::string("film://1"))}, {"account_id", Value(int64_t(1))}}));
        ASSERT_TRUE(db.insertRow("metadata_items", Dictionary{{"id", Value(int64_t(4))}, {"guid", Value(std::string("film://3"))}}));
    });
    change(1, {{"Add", "metadata_items", 5, "guid=\"film://1\" title=\"Film\" metadata_type=\"1\""},
               {"Add", "metadata_items", 25, "guid=\"film://1\" title=\"Film\" metadata_type=\"1\""},
               {"Add", "metadata_items", 15, "guid=\"film://2\" title=\"Other\" metadata_type=\"1\""},
               {"Add", "metadata_items", 35, "guid=\"film://3\" title=\"Third\" metadata_type=\"1\""},
               {"Add", "metadata_item_settings", 9, "guid=\"film://1\" account_id=\"1\" view_offset=\"5000\""},
               {"Add", "metadata_item_settings", 19, "guid=\"film://2\" account_id=\"1\" view_offset=\"7000\""},
               {"Add", "metadata_item_settings", 39, "guid=\"film://3\" account_id=\"1\" view_offset=\"9000\""}});
    syncUntilSettled();
    auto settings = [&] {
        std::vector<int64_t> ids;
        for (auto& row : query("SELECT id FROM metadata_item_settings ORDER BY id")) ids.push_back(row.objectForKey("id").intValue());
        return ids;
    };
    const std::vector<int64_t> synced{3, kBlock + 9, kBlock + 19, kBlock + 39};
    ASSERT_EQ(settings(), synced);

    change(2, {{"Delete", "metadata_items", 5, ""}, {"Delete", "metadata_items", 35, ""}});
    syncUntilSettled();
    EXPECT_EQ(settings(), synced);
    EXPECT_TRUE(engine->lastSyncErrors().empty());

    change(3, {{"Delete", "metadata_items", 25, ""}});
    syncUntilSettled();
    EXPECT_EQ(settings(), (std::vector<int64_t>{3, kBlock + 19, kBlock + 39}));
    EXPECT_TRUE(engine->lastSyncErrors().empty());
}

// The server changes the synced film's file and its viewing settings, then removes the film, all
// before the device syncs again. The removal is applied first and met again after the changes:
// the new file is not kept, nor the settings, with no row left to lead to them.
TEST_F(ChangingServerTest, AnItemRemovedAfterChangesBelowItLeavesNoPartFileOrSettings) {
    const std::string first = "the first version", second = "the second, longer version";
    servePart(7, first);
    change(1, {{"Add", "metadata_items", 5, "guid=\"film://1\" title=\"Film\" metadata_type=\"1\""},
               {"Add", "media_items", 6, "metadata_item_id=\"5\""},
               partAction("Add", 7, first.size())});
    syncUntilSettled();
    ASSERT_EQ(readWholeFile(partFile(7)), first);

    servePart(7, second);
    change(2, {partAction("Update", 7, second.size()),
               {"Add", "metadata_item_settings", 9, "guid=\"film://1\" account_id=\"1\" view_offset=\"5000\""}});
    change(3, {{"Delete", "metadata_items", 5, ""}});
    syncUntilSettled();
    EXPECT_FALSE(fs::exists(fs::path(partFile(7)).parent_path()));
    for (auto* table : {"metadata_items", "media_items", "media_parts", "metadata_item_settings"})
        EXPECT_TRUE(query(std::string("SELECT id FROM ") + table + " WHERE id >= ?", {Value(kBlock)}).empty()) << table;
    EXPECT_TRUE(metadata->downloadTaskRecordsForServer(*server).empty());
}

// The server sends a new file for a synced part, naming only what changed, and then removes the
// part's media or its film, all before the device syncs again: the removal, applied first and met
// again after the update, leaves neither the new file nor a row of it.
TEST_F(ChangingServerTest, AMediaRemovedAfterAnUpdateOfItsPartLeavesNoPartOrFile) {
    for (int64_t part : {7, 17}) servePart(part, "the first version");
    change(1, {{"Add", "metadata_items", 5, "title=\"Film\" metadata_type=\"1\""},
               {"Add", "media_items", 6, "metadata_item_id=\"5\""},
               {"Add", "media_parts", 7, "size=\"17\" media_item_id=\"6\" meta:key=\"/library/parts/7/file.mp4\""},
               {"Add", "metadata_items", 15, "title=\"Other\" metadata_type=\"1\""},
               {"Add", "media_items", 16, "metadata_item_id=\"15\""},
               {"Add", "media_parts", 17, "size=\"17\" media_item_id=\"16\" meta:key=\"/library/parts/17/file.mp4\""}});
    syncUntilSettled();
    ASSERT_TRUE(fs::exists(partFile(7)) && fs::exists(partFile(17)));

    for (int64_t part : {7, 17}) servePart(part, "the second version");
    change(2, {{"Update", "media_parts", 7, "size=\"18\" meta:key=\"/library/parts/7/file.mp4\""},
               {"Update", "media_parts", 17, "size=\"18\" meta:key=\"/library/parts/17/file.mp4\""}});
    change(3, {{"Delete", "media_items", 6, ""}, {"Delete", "metadata_items", 15, ""}});
    syncUntilSettled();
    EXPECT_FALSE(fs::exists(fs::path(partFile(7)).parent_path()));
    EXPECT_FALSE(fs::exists(fs::path(partFile(17)).parent_path()));
    EXPECT_TRUE(query("SELECT id FROM media_parts WHERE id >= ?", {Value(kBlock)}).empty());
    EXPECT_TRUE(metadata->downloadTaskRecordsForServer(*server).empty());
}

// The server puts the synced film in a second item and then removes the first, both before the
// device syncs again: the film is still on the device, and so are its viewing settings.
TEST_F(ChangingServerTest, ASyncedFilmMovedToAnotherItemKeepsItsSettings) {
    change(1, {{"Add", "metadata_items", 5, "guid=\"film://1\" title=\"Film\" metadata_type=\"1\""},
               {"Add", "metadata_item_settings", 9, "guid=\"film://1\" account_id=\"1\" view_offset=\"5000\""}});
    syncUntilSettled();
    change(2, {{"Add", "metadata_items", 25, "guid=\"film://1\" title=\"Film\" metadata_type=\"1\""}});
    change(3, {{"Delete", "metadata_items", 5, ""}});
    syncUntilSettled();
    auto rows = query("SELECT id, view_offset FROM metadata_item_settings WHERE id >= ?", {Value(kBlock)});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].objectForKey("id").intValue(), kBlock + 9);
    EXPECT_EQ(rows[0].objectForKey("view_offset").intValue(), 5000);
    EXPECT_TRUE(engine->lastSyncErrors().empty());
}

// A server that names a new file for the synced part and then cannot serve it, or that sends only
// the changed columns: the device keeps the part as it played, with all of its row.
TEST_F(ChangingServerTest, APartWhoseNewFileIsRefusedOrPartlyUpdatedKeepsItsRow) {
    const std::string first = "the first version", second = "the second, longer version";
    servePart(7, first);
    change(1, {{"Add", "metadata_items", 5, "title=\"Film\" metadata_type=\"1\""},
               {"Add", "media_items", 6, "metadata_item_id=\"5\""},
               {"Add", "media_parts", 7,
                "size=\"" + std::to_string(first.size()) +
                    "\" duration=\"1000\" media_item_id=\"6\" meta:key=\"/library/parts/7/file.mp4\""}});
    syncUntilSettled();
    ASSERT_EQ(readWholeFile(partFile(7)), first);

    media.scriptResponder("/library/parts/7/file.mp4", [](const RecordedRequest&) { return ScriptedAnswer(404, ""); });
    change(2, {partAction("Update", 7, second.size())});
    syncUntilSettled();
    EXPECT_EQ(readWholeFile(partFile(7)), first);
    auto rows = query("SELECT file, size, duration, media_item_id FROM media_parts WHERE id = ?", {Value(kBlock + 7)});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].objectForKey("file").stringValue(), "_Global/Sync/media_parts/" + std::to_string(kBlock + 7) + "/key.mp4");
    EXPECT_EQ(rows[0].objectForKey("size").intValue(), int64_t(first.size()));

    servePart(7, second);
    change(3, {{"Update", "media_parts", 7, "size=\"" + std::to_string(second.size()) + "\" meta:key=\"/library/parts/7/file.mp4\""}});
    syncUntilSettled();
    EXPECT_EQ(readWholeFile(partFile(7)), second);
    rows = query("SELECT file, size, duration, media_item_id FROM media_parts WHERE id = ?", {Value(kBlock + 7)});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].objectForKey("size").intValue(), int64_t(second.size()));
    EXPECT_EQ(rows[0].objectForKey("duration").intValue(), 1000);
    EXPECT_EQ(rows[0].objectForKey("media_item_id").intValue(), kBlock + 6);
    EXPECT_EQ(rows[0].objectForKey("file").stringValue(), "_Global/Sync/media_parts/" + std::to_string(kBlock + 7) + "/key.mp4");
}

// The server removes the item while its part is still coming: the download stops or its body is
// dropped, and no row, file or record of the item stays behind.
TEST_F(ChangingServerTest, AnItemRemovedWhileItsPartIsComingLeavesNoRowFileOrRecord) {
    servePart(7, "the part");
    change(1, {{"Add", "metadata_items", 5, "title=\"Film\" metadata_type=\"1\""},
               {"Add", "media_items", 6, "metadata_item_id=\"5\""},
               partAction("Add", 7, 8)});
    media.holdAnswers("/library/parts/7/file.mp4");
    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
    const bool asked = pumpUntil([&] { return requestCount("GET", "/library/parts/7/file.mp4") > 0; });
    change(2, {{"Delete", "metadata_items", 5, ""}});
    engine->syncAfterRefreshingSyncListRefreshServers(false, false);
    const bool removed = pumpUntil([&] { return query("SELECT id FROM metadata_items WHERE id >= ?", {Value(kBlock)}).empty(); });
    // The removal cancels the part's download instead of letting the rest of its bytes come.
    const bool cancelled = pumpUntil([&] { return transfers->downloadTasks().empty(); });
    media.releaseAnswers("/library/parts/7/file.mp4");
    ASSERT_TRUE(asked);
    ASSERT_TRUE(removed);
    EXPECT_TRUE(cancelled);
    ASSERT_TRUE(pumpUntil([&] { return engine->isIdle() && engine->downloadJobs().numberOfDownloadJobs() == 0; }));
    if (transfers) transfers->saveQueue()->sync([] {});
    engine->syncQueue()->sync([] {});
    EXPECT_FALSE(fs::exists(fs::path(partFile(7)).parent_path()));
    for (auto* table : {"metadata_items", "media_items", "media_parts"})
        EXPECT_TRUE(query(std::string("SELECT id FROM ") + table + " WHERE id >= ?", {Value(kBlock)}).empty()) << table;
    EXPECT_TRUE(metadata->downloadTaskRecordsForServer(*server).empty());
}

// The item is removed in the moment its part's body has come and is being stored: the landing
// must not bring the removed part's row back, nor leave its file or its record.
TEST_F(ChangingServerTest, AnItemRemovedAsItsPartLandsLeavesNoRowFileOrRecord) {
    servePart(7, "the part");
    change(1, {{"Add", "metadata_items", 5, "title=\"Film\" metadata_type=\"1\""},
               {"Add", "media_items", 6, "metadata_item_id=\"5\""},
               partAction("Add", 7, 8)});
    auto landing = std::make_shared<std::promise<void>>();
    auto removal = std::make_shared<std::promise<void>>();
    auto landingReached = landing->get_future().share();
    auto removalDone = removal->get_future().share();
    auto once = std::make_shared<std::atomic<bool>>(false);
    engine->setBeforeDownloadLandsForTesting([landing, removalDone, once] {
        if (once->exchange(true)) return;
        landing->set_value();
        (void)removalDone.wait_for(std::chrono::seconds(20));
    });
    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
    const bool reached =
        pumpUntil([&] { return landingReached.wait_for(std::chrono::seconds(0)) == std::future_status::ready && !engine->isSyncing(); });
    change(2, {{"Delete", "metadata_items", 5, ""}});
    engine->syncAfterRefreshingSyncListRefreshServers(false, false);
    const bool removed = pumpUntil([&] {
        return query("SELECT id FROM metadata_items WHERE id >= ?", {Value(kBlock)}).empty() &&
               query("SELECT id FROM media_parts WHERE id >= ?", {Value(kBlock)}).empty() && !engine->isSyncing();
    });
    removal->set_value();
    ASSERT_TRUE(reached);
    ASSERT_TRUE(removed);
    ASSERT_TRUE(pumpUntil([&] { return engine->isIdle() && engine->downloadJobs().numberOfDownloadJobs() == 0; }));
    if (transfers) transfers->saveQueue()->sync([] {});
    engine->syncQueue()->sync([] {});
    for (auto* table : {"metadata_items", "media_items", "media_parts"})
        EXPECT_TRUE(query(std::string("SELECT id FROM ") + table + " WHERE id >= ?", {Value(kBlock)}).empty()) << table;
    EXPECT_FALSE(fs::exists(partFile(7)));
    EXPECT_TRUE(metadata->downloadTaskRecordsForServer(*server).empty());
}

// The server names a new file for the part while the old one is still coming: the new file is
// what the part keeps, however late the old body arrives.
TEST_F(ChangingServerTest, AnOldFileThatArrivesAfterThePartsNewOneIsDropped) {
    const std::string first = "the first version", second = "the second, longer version";
    servePart(7, first);
    media.scriptResponder("/library/parts/7/v2/file.mp4",
                          [second](const RecordedRequest&) { return ScriptedAnswer(200, second, "video/mp4"); });
    change(1, {{"Add", "metadata_items", 5, "title=\"Film\" metadata_type=\"1\""},
               {"Add", "media_items", 6, "metadata_item_id=\"5\""},
               partAction("Add", 7, first.size())});
    media.holdAnswers("/library/parts/7/file.mp4");
    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
    const bool asked = pumpUntil([&] { return requestCount("GET", "/library/parts/7/file.mp4") > 0; });
    change(2, {{"Update", "media_parts", 7,
                "size=\"" + std::to_string(second.size()) + "\" media_item_id=\"6\" meta:key=\"/library/parts/7/v2/file.mp4\""}});
    engine->syncAfterRefreshingSyncListRefreshServers(false, false);
    const bool landed = pumpUntil([&] { return fs::exists(partFile(7)) && readWholeFile(partFile(7)) == second; });
    media.releaseAnswers("/library/parts/7/file.mp4");
    ASSERT_TRUE(asked);
    ASSERT_TRUE(landed);
    // The run that fetched the new file, or the one asked for while it ran, may not have ended yet.
    ASSERT_TRUE(pumpUntil([&] { return engine->isIdle(); }));
    syncUntilSettled();
    EXPECT_EQ(readWholeFile(partFile(7)), second);
    EXPECT_EQ(query("SELECT id FROM media_parts WHERE id = ?", {Value(kBlock + 7)}).size(), 1u);
    EXPECT_TRUE(metadata->downloadTaskRecordsForServer(*server).empty());
}

// The item's quality is lowered while its original is still coming: the server converts it and
// names the converted file, whose facts (size, hash) the part then records, and the synced
// content counts the converted size, not the original's.
TEST_F(ChangingServerTest, AQualityLoweredWhileTheOriginalIsComingRecordsTheConvertedFile) {
    const std::string original = "the original, at its full and much larger size", converted = "converted";
    servePart(7, original);
    media.scriptResponder("/library/parts/7/v2/file.mp4",
                          [converted](const RecordedRequest&) { return ScriptedAnswer(200, converted, "video/mp4"); });
    change(1, {{"Add", "metadata_items", 5, "title=\"Film\" metadata_type=\"1\""},
               {"Add", "media_items", 6, "metadata_item_id=\"5\""},
               {"Add", "media_parts", 7,
                "size=\"" + std::to_string(original.size()) +
                    "\" hash=\"original\" duration=\"1000\" media_item_id=\"6\" meta:key=\"/library/parts/7/file.mp4\""}});
    media.holdAnswers("/library/parts/7/file.mp4");
    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
    const bool asked = pumpUntil([&] { return requestCount("GET", "/library/parts/7/file.mp4") > 0; });
    change(2, {{"Update", "media_parts", 7,
                "size=\"" + std::to_string(converted.size()) + "\" hash=\"converted\" meta:key=\"/library/parts/7/v2/file.mp4\""}});
    engine->syncAfterRefreshingSyncListRefreshServers(false, false);
    const bool landed = pumpUntil([&] { return fs::exists(partFile(7)) && readWholeFile(partFile(7)) == converted; });
    media.releaseAnswers("/library/parts/7/file.mp4");
    ASSERT_TRUE(asked);
    ASSERT_TRUE(landed);
    ASSERT_TRUE(pumpUntil([&] { return engine->isIdle(); }));
    syncUntilSettled();

    auto rows = query("SELECT file, size, hash, duration, media_item_id FROM media_parts WHERE id = ?", {Value(kBlock + 7)});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].objectForKey("file").stringValue(), "_Global/Sync/media_parts/" + std::to_string(kBlock + 7) + "/key.mp4");
    EXPECT_EQ(rows[0].objectForKey("size").intValue(), int64_t(converted.size()));
    EXPECT_EQ(rows[0].objectForKey("hash").stringValue(), "converted");
    // What the update left out is still what the first add gave.
    EXPECT_EQ(rows[0].objectForKey("duration").intValue(), 1000);
    EXPECT_EQ(rows[0].objectForKey("media_item_id").intValue(), kBlock + 6);
    platform::ErrorPtr error;
    EXPECT_EQ(client->sizeOfAllMediaAndResourcesWithError(&error), int64_t(converted.size()));
    EXPECT_FALSE(error);
}

// The server removes the item's media row ahead of the item itself: the part still goes with its
// row, file and record, and the synced content no longer counts it.
TEST_F(ChangingServerTest, AnItemWhoseMediaIsRemovedFirstLeavesNoPartBehind) {
    const std::string first = "the first version";
    servePart(7, first);
    change(1, {{"Add", "metadata_items", 5, "title=\"Film\" metadata_type=\"1\""},
               {"Add", "media_items", 6, "metadata_item_id=\"5\""},
               partAction("Add", 7, first.size())});
    syncUntilSettled();
    ASSERT_EQ(readWholeFile(partFile(7)), first);

    change(2, {{"Delete", "media_items", 6, ""}, {"Delete", "metadata_items", 5, ""}});
    syncUntilSettled();
    EXPECT_FALSE(fs::exists(fs::path(partFile(7)).parent_path()));
    for (auto* table : {"metadata_items", "media_items", "media_parts"})
        EXPECT_TRUE(query(std::string("SELECT id FROM ") + table + " WHERE id >= ?", {Value(kBlock)}).empty()) << table;
    EXPECT_TRUE(metadata->downloadTaskRecordsForServer(*server).empty());
    platform::ErrorPtr error;
    EXPECT_EQ(client->sizeOfAllMediaAndResourcesWithError(&error), 0);
    EXPECT_FALSE(error);
}

namespace {

// A plain model of what a change stream leaves in the library file, in the server's own
// identifiers: rows written as they come, parts held until their file lands, removals taking
// along what the engine takes along.
struct StreamModel {
    using Row = std::map<std::string, std::optional<std::string>>;
    std::map<std::string, std::map<int64_t, Row>> rows;
    std::map<int64_t, Row> heldParts;  // values waiting for the part's file
    std::set<int64_t> waitingThumbs;   // items whose picture is on its way

    // What a row names for a column; never adds the column to the row.
    static std::optional<std::string> valueOf(const Row& row, const std::string& column) {
        auto it = row.find(column);
        return it == row.end() ? std::nullopt : it->second;
    }
    static void merge(Row& into, const Row& values) {
        for (auto& [column, value] : values) into[column] = value;
    }
    void dropPartsOfMedia(int64_t media) {
        auto& parts = rows["media_parts"];
        for (auto it = parts.begin(); it != parts.end();) {
            if (valueOf(it->second, "media_item_id") == std::to_string(media)) {
                heldParts.erase(it->first);
                it = parts.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = heldParts.begin(); it != heldParts.end();)
            it = valueOf(it->second, "media_item_id") == std::to_string(media) ? heldParts.erase(it) : std::next(it);
    }
    void apply(const std::string& element, const std::string& table, int64_t id, const Row& values) {
        auto& tableRows = rows[table];
        if (element == "Delete") {
            if (table == "media_parts") heldParts.erase(id);
            if (table == "media_items") dropPartsOfMedia(id);
            if (table == "metadata_items") {
                waitingThumbs.erase(id);
                auto& medias = rows["media_items"];
                for (auto it = medias.begin(); it != medias.end();) {
                    if (valueOf(it->second, "metadata_item_id") == std::to_string(id)) {
                        dropPartsOfMedia(it->first);
                        it = medias.erase(it);
                    } else {
                        ++it;
                    }
                }
                auto self = tableRows.find(id);
                auto guid = self == tableRows.end() ? std::nullopt : valueOf(self->second, "guid");
                bool shared = false;
                for (auto& [other, row] : tableRows) shared |= other != id && guid && row.count("guid") && row.at("guid") == guid;
                if (guid && !shared) {
                    auto& settings = rows["metadata_item_settings"];
                    for (auto it = settings.begin(); it != settings.end();)
                        it = valueOf(it->second, "guid") == guid ? settings.erase(it) : std::next(it);
                }
            }
            tableRows.erase(id);
            return;
        }
        if (table == "media_parts") {
            merge(heldParts[id], values);
            return;
        }
        if (table == "metadata_items") waitingThumbs.insert(id);
        if (table == "metadata_item_settings" && element == "Update") {
            for (auto it = tableRows.begin(); it != tableRows.end();)
                it = valueOf(it->second, "guid") == values.at("guid") && valueOf(it->second, "account_id") == values.at("account_id")
                         ? tableRows.erase(it)
                         : std::next(it);
            tableRows[id] = values;
            return;
        }
        if (element == "Add") {
            tableRows[id] = values;
        } else if (auto it = tableRows.find(id); it != tableRows.end()) {
            merge(it->second, values);
        }
    }
    // Every file has landed.
    void settle() {
        auto& parts = rows["media_parts"];
        for (auto& [id, values] : heldParts) {
            merge(parts[id], values);
            parts[id]["file"] = "_Global/Sync/media_parts/" + std::to_string(kBlock + id) + "/key.mp4";
        }
        heldParts.clear();
        auto& items = rows["metadata_items"];
        for (auto id : waitingThumbs)
            if (auto it = items.find(id); it != items.end())
                it->second["user_thumb_url"] = "_Global/Sync/metadata_items/" + std::to_string(kBlock + id) + "/thumb";
        waitingThumbs.clear();
    }
};

struct ModelColumn {
    std::string name;
    enum Kind { Text, Number, Identifier } kind;
};

const std::map<std::string, std::vector<ModelColumn>>& modelColumns() {
    using C = ModelColumn;
    static const std::map<std::string, std::vector<ModelColumn>> columns = {
        {"library_sections", {{"name", C::Text}, {"section_type", C::Number}}},
        {"metadata_items",
         {{"library_section_id", C::Identifier},
          {"parent_id", C::Identifier},
          {"metadata_type", C::Number},
          {"title", C::Text},
          {"guid", C::Text},
          {"index", C::Number},
          {"user_thumb_url", C::Text}}},
        {"media_items", {{"library_section_id", C::Identifier}, {"metadata_item_id", C::Identifier}, {"container", C::Text}}},
        {"media_parts", {{"media_item_id", C::Identifier}, {"size", C::Number}, {"duration", C::Number}, {"file", C::Text}}},
        {"media_streams",
         {{"media_item_id", C::Identifier}, {"media_part_id", C::Identifier}, {"stream_type_id", C::Number}, {"codec", C::Text}}},
        {"taggings", {{"metadata_item_id", C::Identifier}, {"tag_id", C::Identifier}, {"index", C::Number}}},
        // Settings name their item by guid and their account as the device knows it: nothing moves.
        {"metadata_item_settings", {{"account_id", C::Number}, {"guid", C::Text}, {"view_offset", C::Number}}},
    };
    return columns;
}

// Random change sets over a small library: every table draws its ids from a few, so that adds,
// re-adds, updates of rows not there yet and removals meet the same rows.
class StreamGenerator {
public:
    explicit StreamGenerator(uint64_t seed) : random_(seed) {}

    std::vector<ActionXML> changeSet(StreamModel& model) {
        std::vector<ActionXML> actions;
        const int count = pick(1, 5);
        for (int i = 0; i < count; ++i) actions.push_back(action(model));
        return actions;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }

    ActionXML action(StreamModel& model) {
        static const std::vector<std::pair<std::string, std::pair<int, int>>> tables = {
            {"library_sections", {1, 2}},
            {"metadata_items", {10, 19}},
            {"media_items", {30, 36}},
            {"media_parts", {50, 57}},
            {"media_streams", {70, 74}},
            {"taggings", {80, 84}},
            {"metadata_item_settings", {90, 93}},
        };
        auto& [table, range] = tables[pick(0, int(tables.size()) - 1)];
        const int64_t id = pick(range.first, range.second);
        const int roll = pick(1, 100);
        std::string element = roll <= 45 ? "Add" : roll <= 75 ? "Update" : "Delete";
        // A server sends a part's file only for media it has sent, of an item it has sent: the
        // device has no job to fetch it into otherwise.
        std::vector<int64_t> items;
        for (auto& [item, row] : model.rows["metadata_items"]) items.push_back(item);
        const int64_t partMedia = 30 + (id - 50) % 7;
        if (table == "media_parts" && !model.rows["media_items"].count(partMedia)) element = "Delete";
        // An update of a part the device has no row for lands as a row of no item: a test of its own.
        if (table == "media_parts" && element == "Update" && !model.rows["media_parts"].count(id) && !model.heldParts.count(id))
            element = "Add";
        if (table == "media_items" && element == "Add" && items.empty()) element = "Delete";
        StreamModel::Row values;
        std::string attributes;
        auto set = [&](const std::string& column, std::optional<std::string> value) {
            values[column] = value;
            attributes += value ? column + "=\"" + *value + "\" " : "x:" + column + "=\"null\" ";
        };
        auto number = [&](int low, int high) { return std::to_string(pick(low, high)); };
        const bool add = element == "Add";
        if (element != "Delete") {
            if (table == "library_sections") {
                set("name", "Section " + number(1, 9));
                if (add || chance(50)) set("section_type", number(1, 2));
            } else if (table == "metadata_items") {
                set("title", "Title " + number(1, 99));
                if (add) {
                    set("library_section_id", number(1, 2));
                    set("metadata_type", number(1, 4));
                    set("guid", "guid-" + number(1, 3));
                    set("index", number(1, 9));
                }
                if (add || chance(30)) set("parent_id", chance(40) ? std::nullopt : std::optional(number(10, 19)));
                attributes += "meta:thumb=\"/library/metadata/" + std::to_string(id) + "/thumb/1\" ";
            } else if (table == "media_items") {
                set("container", chance(50) ? "mp4" : "mkv");
                if (add) {
                    set("library_section_id", number(1, 2));
                    set("metadata_item_id", std::to_string(items[pick(0, int(items.size()) - 1)]));
                }
            } else if (table == "media_parts") {
                set("duration", number(1000, 9000));
                // A part stays with its media: only its file and facts change.
                if (add) set("media_item_id", std::to_string(partMedia));
                if (add || chance(50)) set("size", number(100, 999));
                attributes += "meta:key=\"/library/parts/" + std::to_string(id) + "/file.mp4\" ";
            } else if (table == "media_streams") {
                set("codec", chance(50) ? "h264" : "aac");
                if (add) {
                    set("media_item_id", number(30, 36));
                    set("media_part_id", number(50, 57));
                    set("stream_type_id", number(1, 3));
                }
            } else if (table == "taggings") {
                set("index", number(0, 5));
                if (add) {
                    set("metadata_item_id", number(10, 19));
                    set("tag_id", number(1, 5));
                }
            } else {
                // An update of settings names the film and the account whose rows it replaces.
                set("guid", "guid-" + number(1, 3));
                set("account_id", number(1, 2));
                set("view_offset", number(0, 5000));
            }
        }
        model.apply(element, table, id, values);
        return {element, table, id, attributes};
    }

    std::mt19937_64 random_;
};

uint64_t streamSeed() {
    auto* text = std::getenv("VORN_SYNC_STREAM_SEED");
    return text ? std::strtoull(text, nullptr, 10) : 20270101u;
}

}  // namespace

// Random change streams, paged as the server pages them, against the model above: after every
// sync has settled, the synced rows of each table are exactly the model's, in the server's block.
TEST_F(ChangingServerTest, RandomChangeStreamsLeaveTheRowsTheModelExpects) {
    const uint64_t seed = streamSeed();
    const int steps = std::getenv("VORN_SYNC_STREAM_STEPS") ? std::atoi(std::getenv("VORN_SYNC_STREAM_STEPS")) : 6;
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int64_t part = 50; part <= 57; ++part) servePart(part, "part body " + std::to_string(part));
    for (int64_t item = 10; item <= 19; ++item) {
        media.scriptResponder("/library/metadata/" + std::to_string(item) + "/thumb/1",
                              [](const RecordedRequest&) { return ScriptedAnswer(200, "picture", "image/jpeg"); });
        media.scriptResponder("/sync/client-1/item/" + std::to_string(item) + "/downloaded",
                              [](const RecordedRequest&) { return ScriptedAnswer(200, ""); });
    }
    StreamModel model;
    StreamGenerator generator(seed);
    int64_t stamp = 0;
    std::string history;
    for (int step = 0; step < steps; ++step) {
        // Now and then more change sets than a page holds, so that page ends fall anywhere.
        const int sets = step % 3 == 2 ? 30 : 1 + int(seed % 7 + step) % 8;
        for (int i = 0; i < sets; ++i) {
            auto actions = generator.changeSet(model);
            history += changeXML(++stamp, actions) + "\n";
            change(stamp, std::move(actions));
        }
        syncUntilSettled();
        if (HasFatalFailure()) {
            std::string left;
            for (auto& record : metadata->downloadTaskRecordsForServer(*server)) left += record->description() + "\n";
            FAIL() << "step " << step << " did not settle; records:\n" << left << "the stream so far:\n" << history;
        }
        model.settle();
        for (auto& [table, columns] : modelColumns()) {
            std::string select = "SELECT id";
            for (auto& column : columns) select += ", quote(\"" + column.name + "\") AS \"" + column.name + "\"";
            auto found = query(select + " FROM " + table + " WHERE id >= ? ORDER BY id", {Value(kBlock)});
            std::string actual, expected;
            for (auto& row : found) {
                actual += std::to_string(row.objectForKey("id").intValue() - kBlock) + ":";
                for (auto& column : columns) actual += " " + column.name + "=" + row.objectForKey(column.name).stringValue();
                actual += "\n";
            }
            for (auto& [id, values] : model.rows[table]) {
                expected += std::to_string(id) + ":";
                for (auto& column : columns) {
                    auto it = values.find(column.name);
                    std::string shown = "NULL";
                    if (it != values.end() && it->second) {
                        if (column.kind == ModelColumn::Text)
                            shown = "'" + *it->second + "'";
                        else if (column.kind == ModelColumn::Identifier)
                            shown = std::to_string(kBlock + std::stoll(*it->second));
                        else
                            shown = *it->second;
                    }
                    expected += " " + column.name + "=" + shown;
                }
                expected += "\n";
            }
            EXPECT_EQ(actual, expected) << table << " after step " << step;
        }
        if (HasFailure()) FAIL() << "seed " << seed << "; the stream so far:\n" << history;
    }
}

// The server sends an update of a part this device has no row for, naming only what changed: its
// file lands, but the row it makes leads to no item. The file is fetched once and the sync ends,
// rather than fetching it again at every run the download starts.
TEST_F(ChangingServerTest, APartUpdatedBeforeTheDeviceHasItsRowIsFetchedOnceAndTheSyncEnds) {
    change(1, {{"Add", "metadata_items", 5, "title=\"Film\" metadata_type=\"1\""}, {"Add", "media_items", 6, "metadata_item_id=\"5\""}});
    syncUntilSettled();
    servePart(7, "the part");
    change(2, {{"Update", "media_parts", 7, "duration=\"5\" meta:key=\"/library/parts/7/file.mp4\""}});
    syncToTheEnd();
    ASSERT_TRUE(
        pumpUntil([&] { return fs::exists(partFile(7)) && engine->isIdle() && engine->downloadJobs().numberOfDownloadJobs() == 0; }));
    syncToTheEnd();
    EXPECT_EQ(requestCount("GET", "/library/parts/7/file.mp4"), 1u);
    EXPECT_EQ(requestCount("PUT", "/sync/client-1/item/5/downloaded"), 0u);
}
