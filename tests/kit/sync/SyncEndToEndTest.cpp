// The whole sync path on loopback: the account service lists an item of a media server, the
// engine reads that server's change stream into the library file of the real embedded server
// running inside this program, fetches the part through the transfer manager, and the embedded
// server then serves the synced item with the media server gone.
#include "kit/core/VNKNanoServerRequestHandler.h"
#include "kit/core/VNKSyncComponentAssembly.h"
#include "kit/model/VNKAppContext.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKLibrary.h"
#include "kit/model/VNKMetadata.h"
#include "kit/network/VNKVornConnection.h"
#include "kit/playback/engines/VNKPlaybackComponentFactory.h"
#include "kit/playback/engines/VNKServerTimelineGenerator.h"
#include "kit/playback/engines/VNKVideoPlaybackEngine.h"
#include "kit/playback/local/VNKLocalPlayer.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/playback/players/VNKAirPlayManager.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "kit/playback/sessions/VNKPlaybackSession.h"
#include "kit/servers/VNKLocalServer.h"
#include "kit/sync/VNKChangeStreamSyncEngine.h"
#include "kit/sync/VNKDatabaseManager.h"
#include "kit/sync/VNKOwnershipManager.h"
#include "kit/sync/VNKSyncClient.h"
#include "kit/sync/VNKSyncController.h"
#include "kit/sync/VNKSyncEventManager.h"
#include "kit/sync/VNKSyncListManager.h"
#include "kit/sync/VNKSyncMetadataManager.h"
#include "kit/sync/VNKSyncServerMappingManager.h"
#include "kit/webserver/VNKWebServer.h"
#include "platform/av/SimulatedMedia.h"
#include "platform/data/DatabaseQueue.h"
#include "platform/foundation/Digest.h"
#include "tests/kit/accounts/CloudTestSupport.h"
#include "tests/kit/playback/local/PlayerTestSupport.h"
#include "tests/kit/sync/SyncTestFiles.h"
#include "tests/support/EmbeddedServerSupport.h"
#include "tests/support/HttpExchange.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/kitfakes/FakeContentSource.h"
#include "tests/support/kitfakes/TransferDeviceFakes.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace vorn::test;
using platform::foundation::Value;
namespace fs = std::filesystem;

namespace {

// Set at load, before any thread starts: the embedded server keeps its data below this folder.
struct EmbeddedDataRoot {
    EmbeddedDataRoot() { setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", path.c_str(), 1); }
    std::string path = (fs::temp_directory_path() / ("vorn-sync-e2e-" + std::to_string(::getpid()))).string();
};
EmbeddedDataRoot gEmbeddedRoot;

constexpr int64_t kMappedBlock = VNKSyncServerMappingBlockSize;

struct EmbeddedAnswer {
    int status = 0;
    std::string body;
};

EmbeddedAnswer embeddedRequest(uint16_t port, const std::string& method, const std::string& path) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    httplib::Headers headers{{"X-Vorn-Account-ID", "1"}};
    auto answer = method == "PUT" ? client.Put(path, headers, "", "text/plain") : client.Get(path, headers);
    if (!answer) return {};
    return {answer->status, answer->body};
}

std::string listedItemXML(int64_t iden) {
    return "<SyncItem id=\"" + std::to_string(iden) +
           "\" version=\"1\" title=\"Film\" metadataType=\"movie\"><Location "
           "uri=\"library://abc/item/%2Flibrary%2Fmetadata%2F5\"/><Server machineIdentifier=\"server-1\"/><Status "
           "itemsCount=\"1\"/></SyncItem>";
}

std::string attribute(const std::string& xml, const std::string& name) {
    auto at = xml.find(" " + name + "=\"");
    if (at == std::string::npos) return "";
    at += name.size() + 3;
    return xml.substr(at, xml.find('"', at) - at);
}

struct SyncedContentPlayer;
}  // namespace

class SyncEndToEndTest : public CloudTest {
protected:
    SyncEndToEndTest() {
        makeCloud();
        sources_->tokens["server-1"] = "server-token-1";
        storage = VNKStorageController::initWithStorageProvider(factory, std::string("Sync"), VNKStorageScopeAllUsers, center);
        server = std::dynamic_pointer_cast<VNKServerDevice>(components_->deviceWithDescriptor(
            std::make_shared<VNKDeviceDescriptor>("server-1", "Den", VNKDeviceKind::Server, VNKDeviceType::Standard)));
        firstConnection = vornDescriptor("127.0.0.1", media->port(), false);
        server->connectionManager()->addConnectionWithDescriptor(firstConnection);
        syncRoot = *storage->pathForFileWithComponents({});
    }
    ~SyncEndToEndTest() override {
        if (transfers) transfers->saveQueue()->sync([] {});
        transfers.reset();
        engine.reset();
        client.reset();
        database.reset();
        if (embedded.joinable()) {
            stopEmbeddedServer();
            embedded.join();
        }
        std::error_code ignored;
        fs::remove_all(gEmbeddedRoot.path, ignored);
    }

    // The embedded server on a free port, with the library file the engine writes into.
    void startEmbeddedServer() {
        fs::create_directories(gEmbeddedRoot.path);
        prepareEmbeddedServer(VORN_SERVER_RESOURCES_DIR);
        EmbeddedServerStartup startup;
        embedded = std::thread([] { runEmbeddedServer(); });
        embeddedPort = startup.waitForPort(std::chrono::seconds(60));
        ASSERT_GT(embeddedPort, 0);
        libraryPath = embeddedLibraryPath();
        ASSERT_TRUE(fs::exists(libraryPath));
    }

    void wireEngine() {
        signIn(7);
        std::atomic<bool> active{false};
        server->whenActivationComplete([&](const platform::ErrorPtr&) { active = true; });
        ASSERT_TRUE(pumpUntil([&] { return active.load() && server->state() == VNKDeviceState::Online; }));
        mapping = VNKSyncServerMappingManager::initWithStorageController(storage);
        database = VNKDatabaseManager::initWithPath(libraryPath);
        metadata = VNKSyncMetadataManager::initWithPath(root + "/SyncMetadata");
        client = VNKSyncClient::initWithIdentifier("client-1", database, metadata, mapping, storage);
        ownership = VNKOwnershipManager::initWithNameStorageControllerAccountController("Sync", storage, controller);
        auto lookup = [this](const std::string& identifier) -> std::shared_ptr<VNKServerDevice> {
            return identifier == "server-1" ? server : nullptr;
        };
        engine = VNKChangeStreamSyncEngine::initWithClient(client, ownership, lookup, jobCenter);
        list = VNKSyncListManager::initWithCloud(cloud_, "client-1", lookup, storage, center);
        VNKSyncListEntryContext context;
        context.listManager = list;
        context.mappingManager = mapping;
        context.deviceWithIdentifier = lookup;
        // As the app wires them: the entries hear the engine's jobs end on the engine's centre.
        context.center = jobCenter;
        engine->setListManager(list, context);

        device->connection = std::dynamic_pointer_cast<VNKVornConnection>(server->activeConnection());
        ASSERT_TRUE(device->connection);
        devices->add(device);
        transfers = VNKDataTransferManager::create("Sync", devices, storage, std::make_shared<AlwaysOnTransferSettings>(),
                                                   "SyncUseCellularData", 4);
        ASSERT_TRUE(pumpUntil([&] { return transfers->hasLoadedTaskData(); }));
        VNKSyncEngineDownloadParts parts;
        parts.dataTransferManager = transfers;
        parts.privateDataPath = fs::path(syncRoot).parent_path().parent_path().string();
        parts.embeddedServerURL = "http://127.0.0.1:" + std::to_string(embeddedPort);
        if (withPlayEvents) {
            events =
                VNKSyncEventManager::initWithServerLookup(lookup, mapping, metadata, VNKSyncComponentAssembly::syncEventRouteRegistrar());
            parts.eventManager = events;
        }
        engine->setDownloadParts(parts);
        ended = jobCenter->addObserver(VNKSyncEngineSyncDidEnd, engine.get(), [this](const auto&) { ++runs; });
    }

    // The film "Heat" in two files, synced whole; see its definition.
    std::shared_ptr<VNKContainer> syncFilmInTwoFiles(const std::string& film, const std::string& part7Facts, const std::string& part8Facts,
                                                     bool eightListedFirst);
    void playFromQueue(const std::shared_ptr<VNKContainer>& original, const std::shared_ptr<VNKLocalServer>& local,
                       SyncedContentPlayer& played);

    // S lists item 5 (section 1, media 6, part 7 with `body`) for sync item 42; `mediaFacts` and
    // `extraRows` add what a library scan would have recorded of the part.
    void serveItem(const std::string& body, const std::string& mediaFacts = "", const std::string& extraRows = "",
                   const std::string& partFacts = "") {
        accounts_->serveSyncItems("client-1", {listedItemXML(42)});
        media->scriptResponder("/library/parts/7/file.mp4",
                               [body](const RecordedRequest&) { return ScriptedAnswer(200, body, "video/mp4"); });
        media->scriptResponder("/library/metadata/5/thumb/1",
                               [](const RecordedRequest&) { return ScriptedAnswer(200, "jpeg", "image/jpeg"); });
        media->scriptResponder("/sync/client-1/item/5/downloaded", [](const RecordedRequest&) { return ScriptedAnswer(200, ""); });
        auto pages = std::make_shared<std::atomic<int>>(0);
        const std::string changes =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MediaContainer size=\"1\"><Change changestamp=\"1\">"
            "<Add id=\"1\" meta:table=\"library_sections\" name=\"Movies\" section_type=\"1\"/>"
            "<Add id=\"5\" meta:table=\"metadata_items\" library_section_id=\"1\" title=\"Heat\" metadata_type=\"1\" "
            "guid=\"x\" meta:syncItemID=\"42\" meta:thumb=\"/library/metadata/5/thumb/1\"/>"
            "<Add id=\"6\" meta:table=\"media_items\" metadata_item_id=\"5\" container=\"mp4\"" +
            mediaFacts + "/><Add id=\"7\" meta:table=\"media_parts\" media_item_id=\"6\" size=\"" + std::to_string(body.size()) +
            "\" meta:key=\"/library/parts/7/file.mp4\"" + partFacts + "/>" + extraRows + "</Change></MediaContainer>";
        media->scriptResponder("/sync/client-1/package", [pages, changes](const RecordedRequest& r) {
            if (r.method == "PUT") return ScriptedAnswer(200, "");
            if (r.query.find("onlyDeletes=1") != std::string::npos || (*pages)++ > 0)
                return ScriptedAnswer(200, "<MediaContainer size=\"0\"/>");
            return ScriptedAnswer(200, changes);
        });
    }

    // True once part 7 landed and the run that fetched it reported the download.
    bool landed(const std::string& file) {
        return pumpUntil([&] {
            return fs::exists(file) && engine->isIdle() && engine->downloadJobs().numberOfDownloadJobs() == 0 &&
                   requestCount("PUT", "/sync/client-1/item/5/downloaded") > 0 && runs.load() > 0;
        });
    }

    size_t requestCount(const std::string& method, const std::string& path) const {
        size_t n = 0;
        for (auto& r : media->requests()) n += r.method == method && r.path == path;
        return n;
    }

    // The embedded server as the kit meets it: this installation's local server, active.
    void activateEmbeddedAsLocalServer(std::shared_ptr<VNKLocalServer>& local) {
        const auto identifier = attribute(embeddedRequest(embeddedPort, "GET", "/").body, "machineIdentifier");
        ASSERT_FALSE(identifier.empty());
        auto descriptor = VNKLocalServer::localServerDeviceDescriptorWithIdentifierName(identifier, "This device");
        local = VNKLocalServer::create(controller, components_, {components_, components_, components_, components_, components_},
                                       descriptor, vn::make<VNKServerInfo>(infoManager_, descriptor));
        local->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", embeddedPort, false));
        auto active = std::make_shared<std::atomic<bool>>(false);
        local->whenActivationComplete([active](const platform::ErrorPtr&) { *active = true; });
        ASSERT_TRUE(pumpUntil([&] { return active->load(); }));
    }

    std::unique_ptr<FakeMediaServer> media = std::make_unique<FakeMediaServer>(std::nullopt, "server-1");
    std::shared_ptr<VNKServerDevice> server;
    VNKConnectionDescriptorPtr firstConnection;
    std::shared_ptr<VNKStorageController> storage;
    std::string syncRoot, libraryPath;
    std::thread embedded;
    uint16_t embeddedPort = 0;
    std::shared_ptr<VNKSyncServerMappingManager> mapping;
    std::shared_ptr<VNKDatabaseManager> database;
    std::shared_ptr<VNKSyncMetadataManager> metadata;
    std::shared_ptr<VNKSyncClient> client;
    std::shared_ptr<VNKOwnershipManager> ownership;
    std::shared_ptr<VNKChangeStreamSyncEngine> engine;
    std::shared_ptr<VNKSyncListManager> list;
    bool withPlayEvents = false;
    std::shared_ptr<VNKSyncEventManager> events;
    std::shared_ptr<platform::foundation::NotificationCenter> jobCenter = platform::foundation::NotificationCenter::defaultCenter();
    std::shared_ptr<VNKDataTransferManager> transfers;
    std::shared_ptr<TransferDevice> device = std::make_shared<TransferDevice>("server-1");
    std::shared_ptr<FakeDeviceManager> devices = std::make_shared<FakeDeviceManager>();
    std::atomic<int> runs{0};
    platform::foundation::NotificationToken ended;
};

TEST_F(SyncEndToEndTest, AListedItemLandsInTheEmbeddedServersLibraryAndIsServedWithItsServerGone) {
    startEmbeddedServer();
    ASSERT_NO_FATAL_FAILURE(wireEngine());
    const auto body = patternedBytes(2 * 1024 * 1024 + 5, 7);
    const auto expected = hexOf(platform::foundation::sha256(body));
    serveItem(body);
    // The row's counts as the screens saw them: the item counts as downloaded once its job ends,
    // before the server hears of it.
    std::atomic<int64_t> mostDownloaded{0};
    auto watching =
        jobCenter->addObserver(VNKSyncListEntryDidUpdateNotification, nullptr, [&](const platform::foundation::Notification& n) {
            auto entry = n.object ? std::dynamic_pointer_cast<VNKSyncListEntry>(n.object) : nullptr;
            auto item = entry ? entry->syncItem() : nullptr;
            if (!item) return;
            std::lock_guard guard(item->lock());
            mostDownloaded = std::max(mostDownloaded.load(), item->status->itemsDownloadedCount);
        });

    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
    const auto file = syncRoot + "/media_parts/" + std::to_string(kMappedBlock + 7) + "/key.mp4";
    ASSERT_TRUE(landed(file));
    EXPECT_TRUE(pumpUntil([&] { return mostDownloaded.load() == 1; }));
    EXPECT_EQ(hexOf(platform::foundation::sha256(readWholeFile(file))), expected);
    EXPECT_GE(requestCount("PUT", "/sync/client-1/package"), 1u);

    // The rows sit in this server's identifier block, and the part names its landed file.
    auto queue = platform::data::DatabaseQueue::databaseQueueWithPath(libraryPath);
    platform::data::Rows parts;
    queue->inDatabase([&](platform::data::Database& db) {
        parts = db.executeQuery("SELECT id, file FROM media_parts WHERE id >= ?", {Value(kMappedBlock)}).value_or(platform::data::Rows());
    });
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].objectForKey("id").intValue(), kMappedBlock + 7);
    EXPECT_EQ(parts[0].objectForKey("file").stringValue(), "_Global/Sync/media_parts/" + std::to_string(kMappedBlock + 7) + "/key.mp4");
    // Every record was settled: nothing is left to download or report.
    for (auto& [table, id] :
         std::vector<std::pair<std::string, int64_t>>{{"media_parts", kMappedBlock + 7}, {"metadata_items", kMappedBlock + 5}})
        EXPECT_TRUE(metadata->downloadTaskRecordsWithActionTableActionID(table, id).empty()) << table;
    // The engine's own optimize request is accepted by the embedded server.
    auto optimized = std::make_shared<std::atomic<int>>(0);
    auto optimizeError = std::make_shared<platform::ErrorPtr>();
    engine->optimizeDatabaseWithCompletionHandler([optimized, optimizeError](const platform::ErrorPtr& error) {
        *optimizeError = error;
        ++*optimized;
    });
    ASSERT_TRUE(pumpUntil([&] { return optimized->load() > 0; }));
    EXPECT_FALSE(*optimizeError) << (*optimizeError)->description();

    // The media server is gone; the embedded server still lists the synced item, and the kit maps
    // the server's item onto it.
    media.reset();
    auto item = embeddedRequest(embeddedPort, "GET", "/library/metadata/" + std::to_string(kMappedBlock + 5));
    EXPECT_EQ(item.status, 200);
    EXPECT_NE(item.body.find("Heat"), std::string::npos) << item.body;
    auto sections = embeddedRequest(embeddedPort, "GET", "/library/sections");
    EXPECT_EQ(sections.status, 200);
    EXPECT_NE(sections.body.find(std::to_string(kMappedBlock + 1)), std::string::npos) << sections.body;
    auto original = vn::make<VNKMetadata>();
    original->ratingKey = "5";
    original->setContentSource(FakeContentSource::serverLibrary(server));
    EXPECT_EQ(engine->localServerKeyForMetadata(*original), "/library/metadata/" + std::to_string(kMappedBlock + 5));
    EXPECT_EQ(engine->localFilePathForMetadata(*original), "_Global/Sync/media_parts/" + std::to_string(kMappedBlock + 7) + "/key.mp4");
    EXPECT_TRUE(engine->hasSyncedContentFromServer(*server));

    // The embedded server's synced section names the server it came from; a section key of no
    // server's block names none.
    struct Case {
        std::string key;
        std::shared_ptr<VNKServer> origin;
    };
    for (const Case& c : {Case{std::to_string(kMappedBlock + 1), server}, Case{"1", nullptr}, Case{"x", nullptr}}) {
        auto section = vn::make<VNKLibrary>();
        section->key = c.key;
        EXPECT_EQ(engine->serverForSyncLibrary(*section), c.origin) << c.key;
    }
}

// The server could not convert the item for the device and refuses its file: nothing lands, the
// server is not told the item is downloaded, and the item's row never counts it as downloaded.
TEST_F(SyncEndToEndTest, AnItemWhoseConvertedFileIsRefusedIsNeverCountedAsDownloaded) {
    startEmbeddedServer();
    ASSERT_NO_FATAL_FAILURE(wireEngine());
    serveItem("converted");
    media->scriptResponder("/library/parts/7/file.mp4", [](const RecordedRequest&) { return ScriptedAnswer(500, ""); });
    // The row's counts as the screens saw them: the list read at the run's end sets them back.
    std::atomic<int64_t> mostDownloaded{0};
    auto watching =
        jobCenter->addObserver(VNKSyncListEntryDidUpdateNotification, nullptr, [&](const platform::foundation::Notification& n) {
            auto entry = n.object ? std::dynamic_pointer_cast<VNKSyncListEntry>(n.object) : nullptr;
            auto item = entry ? entry->syncItem() : nullptr;
            if (!item) return;
            std::lock_guard guard(item->lock());
            mostDownloaded = std::max(mostDownloaded.load(), item->status->itemsDownloadedCount);
        });

    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
    ASSERT_TRUE(pumpUntil([&] {
        return requestCount("GET", "/library/parts/7/file.mp4") > 0 && runs.load() > 0 && !engine->isSyncing() && engine->isIdle() &&
               engine->downloadJobs().numberOfDownloadJobs() == 0;
    }));
    EXPECT_FALSE(fs::exists(syncRoot + "/media_parts/" + std::to_string(kMappedBlock + 7)));
    EXPECT_EQ(requestCount("PUT", "/sync/client-1/item/5/downloaded"), 0u);
    ASSERT_TRUE(engine->syncListEntryWithSyncItemID(42));
    EXPECT_EQ(mostDownloaded.load(), 0);
}

// A run started without reading the list (a run again, an ended download) still reads it before
// deciding whose content is no longer wanted: a stale cached list must not cost a server its files.
TEST_F(SyncEndToEndTest, AServerKeepsItsContentWhenTheCachedListMissesItsItems) {
    startEmbeddedServer();
    ASSERT_NO_FATAL_FAILURE(wireEngine());
    serveItem(patternedBytes(64 * 1024, 3));
    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
    const auto file = syncRoot + "/media_parts/" + std::to_string(kMappedBlock + 7) + "/key.mp4";
    ASSERT_TRUE(landed(file));
    // The file lands before the run's finishing steps end; a run asked for meanwhile would only
    // make that one go round again.
    ASSERT_TRUE(pumpUntil([&] { return !engine->isSyncing(); }));

    // The cached list lost the item; the account service still lists it.
    list->setItems({});
    const int before = runs.load();
    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(false, false));
    ASSERT_TRUE(pumpUntil([&] { return runs.load() > before && !engine->isSyncing(); }));

    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(list->numberOfItems(), 1u);
    auto queue = platform::data::DatabaseQueue::databaseQueueWithPath(libraryPath);
    platform::data::Rows rows;
    queue->inDatabase([&](platform::data::Database& db) {
        rows = db.executeQuery("SELECT id FROM metadata_items WHERE id = ?", {Value(kMappedBlock + 5)}).value_or(platform::data::Rows());
    });
    EXPECT_EQ(rows.size(), 1u);
}

// The list a run reads before deleting content is read with whoever is signed in then: when
// another user signs in meanwhile (or signs in and the owner comes back), that answer is another
// account's list and must not cost the run's own user the synced item.
TEST_F(SyncEndToEndTest, AnAccountSwitchDuringARunKeepsTheOwnersContent) {
    startEmbeddedServer();
    ASSERT_NO_FATAL_FAILURE(wireEngine());
    serveItem(patternedBytes(64 * 1024, 3));
    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
    const auto file = syncRoot + "/media_parts/" + std::to_string(kMappedBlock + 7) + "/key.mp4";
    ASSERT_TRUE(landed(file));

    const std::string listPath = "/devices/client-1/sync_items";
    auto listReads = [&] {
        size_t n = 0;
        for (auto& r : accounts_->requests()) n += r.method == "GET" && r.path == listPath;
        return n;
    };
    for (const auto& accounts : std::vector<std::vector<int64_t>>{{8}, {8, 7}}) {
        SCOPED_TRACE(accounts.size());
        signIn(7);
        ASSERT_TRUE(pumpUntil([&] { return !engine->isSyncing() && engine->isIdle(); }));
        // The list read during the switch is the other account's, which lacks the item; the owner's
        // own list still holds it.
        accounts_->scriptSyncItemsAnswer(ScriptedAnswer(200, "<SyncList size=\"0\"></SyncList>"));
        accounts_->holdAnswers(listPath);
        const size_t reads = listReads();
        ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(false, false));
        ASSERT_TRUE(pumpUntil([&] { return listReads() > reads; }));
        for (auto account : accounts) signIn(account);
        accounts_->scriptSyncItemsAnswer(std::nullopt);
        accounts_->releaseAnswers(listPath);
        ASSERT_TRUE(pumpUntil([&] { return !engine->isSyncing() && engine->isIdle(); }));

        EXPECT_TRUE(fs::exists(file));
        auto queue = platform::data::DatabaseQueue::databaseQueueWithPath(libraryPath);
        platform::data::Rows rows;
        queue->inDatabase([&](platform::data::Database& db) {
            rows =
                db.executeQuery("SELECT id FROM metadata_items WHERE id = ?", {Value(kMappedBlock + 5)}).value_or(platform::data::Rows());
        });
        EXPECT_EQ(rows.size(), 1u);
        EXPECT_NE(mapping->indexForServer(*server), platform::NotFound);
    }
}

// Watched while its server was away, then removed from the device before the server was back:
// the mark names the item by this device's identifier, and only the server's slot turns it back
// into the server's own. The files go at once; the mark still reaches the server when it returns.
TEST_F(SyncEndToEndTest, AnItemRemovedWhileItsServerIsAwayStillHasItsWatchedMarkReplayed) {
    startEmbeddedServer();
    withPlayEvents = true;
    ASSERT_NO_FATAL_FAILURE(wireEngine());
    serveItem(patternedBytes(64 * 1024, 3));
    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
    const auto file = syncRoot + "/media_parts/" + std::to_string(kMappedBlock + 7) + "/key.mp4";
    ASSERT_TRUE(landed(file));

    auto watched = vn::make<VNKSyncEvent>();
    watched->serverIdentifier = "server-1";
    watched->method = "GET";
    watched->path = "/:/scrobble";
    watched->parameters = platform::foundation::Dictionary{{"key", Value(std::to_string(kMappedBlock + 5))}};
    watched->userInfo = std::to_string(kMappedBlock + 5);
    metadata->store()->save(watched);

    // The server is away; the account service no longer lists the item.
    media.reset();
    server->connectionManager()->removeConnectionWithDescriptor(firstConnection);
    ASSERT_TRUE(pumpUntil([&] { return !server->activeConnection(); }));
    accounts_->serveSyncItems("client-1", {});
    int before = runs.load();
    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
    ASSERT_TRUE(pumpUntil([&] { return runs.load() > before && !engine->isSyncing(); }));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(events->eventsForServerIdentifier("server-1").size(), 1u);

    // The server is back: the mark reaches it under the server's own identifier of the item.
    auto back = std::make_unique<FakeMediaServer>(std::nullopt, "server-1");
    back->script("/:/scrobble", ScriptedAnswer(200, "<MediaContainer size=\"0\"/>"));
    back->scriptResponder("/sync/client-1/package", [](const RecordedRequest& r) {
        return r.method == "PUT" ? ScriptedAnswer(200, "") : ScriptedAnswer(200, "<MediaContainer size=\"0\"/>");
    });
    server->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", back->port(), false));
    // The state can still read online from before; the new connection is what counts.
    auto reachable = [&] { return server->activeConnection() && server->state() == VNKDeviceState::Online; };
    for (int attempt = 0; attempt < 3 && !reachable(); ++attempt) {
        auto activated = std::make_shared<std::atomic<bool>>(false);
        server->whenActivationComplete([activated](const platform::ErrorPtr&) { *activated = true; });
        pumpUntil([&] { return activated->load() && reachable(); });
    }
    ASSERT_TRUE(reachable());
    auto scrobbles = [&] {
        std::vector<std::string> queries;
        for (auto& r : back->requests())
            if (r.path == "/:/scrobble") queries.push_back(r.query);
        return queries;
    };
    before = runs.load();
    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
    ASSERT_TRUE(pumpUntil([&] { return runs.load() > before && !engine->isSyncing() && !scrobbles().empty(); }));
    ASSERT_EQ(scrobbles().size(), 1u);
    EXPECT_NE(scrobbles()[0].find("key=5"), std::string::npos) << scrobbles()[0];
    ASSERT_TRUE(pumpUntil([&] { return events->eventsForServerIdentifier("server-1").empty(); }));

    // Nothing is left to replay: the next run gives the slot up.
    before = runs.load();
    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
    ASSERT_TRUE(pumpUntil([&] { return runs.load() > before && !engine->isSyncing(); }));
    EXPECT_EQ(mapping->indexForServer(*server), platform::NotFound);
    EXPECT_EQ(scrobbles().size(), 1u);
}

namespace {

// The app's server list as playback sees it: the embedded server is the local content source.
struct LocalServerList : VNKPlaybackSessionServers {
    std::shared_ptr<VNKContentSource> local;
    std::shared_ptr<VNKContentSource> selectedContentSource() const override { return nullptr; }
    std::shared_ptr<VNKContentSource> localContentSource() const override { return local; }
    void findFallbackServerForTranscoding(std::function<void(const std::shared_ptr<VNKServerDevice>&)> completion) override {
        completion(nullptr);
    }
};

// A player on this device that plays synced content from the local server when it has it, as
// the app's setting asks.
struct SyncedContentPlayer {
    std::shared_ptr<VNKLocalPlayer> player;
    std::shared_ptr<VNKVideoPlaybackEngine> video;
    std::shared_ptr<VNKPlaybackOptions> options;
};
SyncedContentPlayer playerPreferringSyncedContent(const std::shared_ptr<VNKStorageFactory>& factory,
                                                  const std::shared_ptr<platform::foundation::NotificationCenter>& center,
                                                  const std::shared_ptr<VNKChangeStreamSyncEngine>& engine,
                                                  const std::shared_ptr<VNKContentSource>& local) {
    auto servers = std::make_shared<LocalServerList>();
    servers->local = local;
    VNKPlaybackOptions::closeSharedStores();
    auto options = VNKPlaybackOptions::initWithStorageController(
        VNKStorageController::initWithStorageProvider(factory, VNKPlaybackOptionsStorageGroup, VNKStorageScopeAllUsers, center));
    auto playback = vn::make<VNKPlaybackComponentFactory>(
        [](const std::string& key) { return key == VNKPlaybackSessionPrefersSyncedContentSettingKey; }, nullptr,
        std::weak_ptr<VNKExternalRouteSource>(), servers, nullptr, engine);
    auto player = VNKLocalPlayer::create(nullptr, nullptr, VNKLocalPlayer::localPlayerDeviceDescriptor("client-1", "Kitchen"), nullptr,
                                         plainQueueGroup(), nullptr, vn::make<VNKAirPlayManager>());
    auto video = vn::make<VNKVideoPlaybackEngine>(playback, playback, playback);
    player->setPlaybackEnginesFromArray({video});
    return {player, video, options};
}

// The app runs the embedded server in Application Support, where synced files' relative paths
// start; the test does the same for its own duration.
struct WorkingDirectory {
    explicit WorkingDirectory(const std::string& path) : previous(fs::current_path()) { fs::current_path(path); }
    ~WorkingDirectory() {
        std::error_code ignored;
        fs::current_path(previous, ignored);
    }
    fs::path previous;
};

std::shared_ptr<VNKContainer> containerAt(const std::shared_ptr<VNKContentSource>& source, const std::string& path) {
    struct Answer {
        std::atomic<bool> done{false};
        std::shared_ptr<VNKContainer> container;
    };
    auto answer = std::make_shared<Answer>();
    source->containerWithPathCompletionHandler(path, [answer](const auto&, const std::shared_ptr<VNKContainer>& container, const auto&) {
        answer->container = container;
        answer->done = true;
    });
    if (!pumpUntil([&] { return answer->done.load(); })) return nullptr;
    return answer->container;
}

std::string textOf(const platform::foundation::Dictionary& dictionary, const std::string& key) {
    auto value = dictionary.objectForKey(key);
    return value.isString() ? value.stringValue() : std::string();
}

}  // namespace

TEST_F(SyncEndToEndTest, ASyncedFilmPlaysFromTheEmbeddedServersCopyWithItsServerGone) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    platform::av::SimulatedMedia::removeAllScripts();
    const auto film = MediaFixtures::read(MediaFixtures::shared().film());
    ASSERT_FALSE(film.empty());
    startEmbeddedServer();
    ASSERT_NO_FATAL_FAILURE(wireEngine());
    serveItem(film, " video_codec=\"h264\" audio_codec=\"aac\" audio_channels=\"2\" width=\"160\" height=\"120\" duration=\"90000\"");
    // What S answers for the item while it is up: the player was handed this earlier.
    media->scriptResponder("/library/metadata/5", [size = film.size()](const RecordedRequest&) {
        return ScriptedAnswer(200,
                              "<MediaContainer size=\"1\" identifier=\"com.vornapp.plugins.library\" librarySectionID=\"1\">"
                              "<Video ratingKey=\"5\" key=\"/library/metadata/5\" type=\"movie\" title=\"Heat\" duration=\"90000\">"
                              "<Media id=\"6\" container=\"mp4\" videoCodec=\"h264\" audioCodec=\"aac\" duration=\"90000\">"
                              "<Part id=\"7\" key=\"/library/parts/7/file.mp4\" container=\"mp4\" duration=\"90000\" size=\"" +
                                  std::to_string(size) + "\"/></Media></Video></MediaContainer>");
    });
    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
    const std::string partKey = "/library/parts/" + std::to_string(kMappedBlock + 7) + "/file.mp4";
    ASSERT_TRUE(landed(syncRoot + "/media_parts/" + std::to_string(kMappedBlock + 7) + "/key.mp4"));
    auto original = containerAt(server->defaultContentSource(), "/library/metadata/5");
    ASSERT_TRUE(original && !original->metadata().empty());

    media.reset();
    std::shared_ptr<VNKLocalServer> local;
    ASSERT_NO_FATAL_FAILURE(activateEmbeddedAsLocalServer(local));
    WorkingDirectory inSupport(fs::path(syncRoot).parent_path().parent_path().string());

    auto [player, video, options] = playerPreferringSyncedContent(factory, center, engine, local->defaultContentSource());
    std::string started = "pending";
    auto queue = player->playQueueWithContentType(VNKContentTypeVideo);
    queue->populateVirtuallyWithContainerMetadata(original, std::dynamic_pointer_cast<VNKMetadata>(original->metadata().front()));
    ASSERT_TRUE(queue->currentObject());
    player->playFromCurrentOffsetInPlayQueueWithMediaSelectionOptionsPlaybackOptionsAppContextCompletionHandler(
        queue->currentObject(), queue, nullptr, options, VNKAppContext::playQueueContext(),
        [&](const platform::ErrorPtr& error) { started = error ? error->description() : "ok"; });

    ASSERT_TRUE(pumpUntil([&] { return video->state() == VNKPlayerState::Playing; }))
        << "state " << int(video->state()) << " start " << started << " session "
        << (video->playbackSession() && video->playbackSession()->items() && !video->playbackSession()->items()->empty()
                ? video->playbackSession()->items()->front()->URLString().value_or("-") + " " +
                      video->playbackSession()->items()->front()->localFilePath().value_or("-")
                : std::string("none"))
        << (video->player() && video->player()->currentItem() && video->player()->currentItem()->error()
                ? video->player()->currentItem()->error()->description()
                : "");
    ASSERT_TRUE(video->player()->currentItem());
    EXPECT_TRUE(video->player()->currentItem()->hasVideoFrame());
    EXPECT_NEAR(video->duration(), 90, 0.5);
    ASSERT_TRUE(video->playbackSession());
    auto items = video->playbackSession()->items();
    ASSERT_TRUE(items && items->size() == 1u);
    EXPECT_FALSE(items->front()->isTranscoded());
    EXPECT_EQ(items->front()->URLString().value_or(""), partKey);
    EXPECT_EQ(items->front()->localFilePath().value_or(""), "_Global/Sync/media_parts/" + std::to_string(kMappedBlock + 7) + "/key.mp4");

    video->stopWithReason(VNKPlaybackStopReason::Stopped);
    VNKPlaybackOptions::closeSharedStores();
}

// The film "Heat" in two files of 90 s each (parts 7 and 8), synced whole from the media server;
// `part7Facts` and `part8Facts` end each part's row, and the server's answer lists part 8 first
// when `eightListedFirst`. Answers the film as its server lists it.
std::shared_ptr<VNKContainer> SyncEndToEndTest::syncFilmInTwoFiles(const std::string& film, const std::string& part7Facts,
                                                                   const std::string& part8Facts, bool eightListedFirst) {
    const std::string size = std::to_string(film.size());
    serveItem(film, " video_codec=\"h264\" audio_codec=\"aac\" audio_channels=\"2\" width=\"160\" height=\"120\" duration=\"180000\"",
              "<Add id=\"8\" meta:table=\"media_parts\" media_item_id=\"6\" size=\"" + size + "\" duration=\"90000\"" + part8Facts +
                  " meta:key=\"/library/parts/8/file.mp4\"/>",
              " duration=\"90000\"" + part7Facts);
    media->scriptResponder("/library/parts/8/file.mp4", [film](const RecordedRequest&) { return ScriptedAnswer(200, film, "video/mp4"); });
    const auto part = [size](int id) {
        return "<Part id=\"" + std::to_string(id) + "\" key=\"/library/parts/" + std::to_string(id) +
               "/file.mp4\" container=\"mp4\" duration=\"90000\" size=\"" + size + "\"/>";
    };
    const std::string parts = eightListedFirst ? part(8) + part(7) : part(7) + part(8);
    media->scriptResponder("/library/metadata/5", [parts](const RecordedRequest&) {
        return ScriptedAnswer(200,
                              "<MediaContainer size=\"1\" identifier=\"com.vornapp.plugins.library\" librarySectionID=\"1\">"
                              "<Video ratingKey=\"5\" key=\"/library/metadata/5\" type=\"movie\" title=\"Heat\" duration=\"180000\">"
                              "<Media id=\"6\" container=\"mp4\" videoCodec=\"h264\" audioCodec=\"aac\" duration=\"180000\">" +
                                  parts + "</Media></Video></MediaContainer>");
    });
    EXPECT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
    EXPECT_TRUE(landed(syncRoot + "/media_parts/" + std::to_string(kMappedBlock + 7) + "/key.mp4"));
    EXPECT_TRUE(pumpUntil([&] { return fs::exists(syncRoot + "/media_parts/" + std::to_string(kMappedBlock + 8) + "/key.mp4"); }));
    EXPECT_TRUE(pumpUntil([&] { return requestCount("PUT", "/sync/client-1/item/5/downloaded") >= 2 && engine->isIdle(); }));
    return containerAt(server->defaultContentSource(), "/library/metadata/5");
}

std::string syncedPartFile(int64_t part) { return "_Global/Sync/media_parts/" + std::to_string(kMappedBlock + part) + "/key.mp4"; }

// Plays the film of `original` from its play queue on a player that prefers synced content.
void SyncEndToEndTest::playFromQueue(const std::shared_ptr<VNKContainer>& original, const std::shared_ptr<VNKLocalServer>& local,
                                     SyncedContentPlayer& played) {
    played = playerPreferringSyncedContent(factory, center, engine, local->defaultContentSource());
    auto queue = played.player->playQueueWithContentType(VNKContentTypeVideo);
    queue->populateVirtuallyWithContainerMetadata(original, std::dynamic_pointer_cast<VNKMetadata>(original->metadata().front()));
    ASSERT_TRUE(queue->currentObject());
    played.player->playFromCurrentOffsetInPlayQueueWithMediaSelectionOptionsPlaybackOptionsAppContextCompletionHandler(
        queue->currentObject(), queue, nullptr, played.options, VNKAppContext::playQueueContext(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return played.video->state() == VNKPlayerState::Playing; })) << int(played.video->state());
}

// A film in two files walks the same road: both land, the embedded server serves them in their
// order with their lengths, and with the media server gone the film plays from the copy, one
// file after the other, and a seek into the second file plays that file from the place sought.
TEST_F(SyncEndToEndTest, ASyncedFilmInTwoFilesPlaysAndSeeksAcrossItsFilesWithItsServerGone) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    platform::av::SimulatedMedia::removeAllScripts();
    const auto film = MediaFixtures::read(MediaFixtures::shared().film());
    ASSERT_FALSE(film.empty());
    startEmbeddedServer();
    ASSERT_NO_FATAL_FAILURE(wireEngine());
    auto original = syncFilmInTwoFiles(film, "", "", false);
    ASSERT_TRUE(original && !original->metadata().empty());

    media.reset();
    std::shared_ptr<VNKLocalServer> local;
    ASSERT_NO_FATAL_FAILURE(activateEmbeddedAsLocalServer(local));
    WorkingDirectory inSupport(fs::path(syncRoot).parent_path().parent_path().string());
    auto original5 = vn::make<VNKMetadata>();
    original5->ratingKey = "5";
    original5->setContentSource(FakeContentSource::serverLibrary(server));
    original5->setContainerIdentifier(std::string("com.vornapp.plugins.library"));
    EXPECT_TRUE(engine->hasSyncedMetadata(*original5));

    SyncedContentPlayer played;
    ASSERT_NO_FATAL_FAILURE(playFromQueue(original, local, played));
    auto& video = played.video;
    auto items = video->playbackSession()->items();
    ASSERT_TRUE(items && items->size() == 2u);
    EXPECT_EQ((*items)[0]->localFilePath().value_or(""), syncedPartFile(7));
    EXPECT_EQ((*items)[1]->localFilePath().value_or(""), syncedPartFile(8));
    EXPECT_DOUBLE_EQ((*items)[1]->itemOffset(), 90);
    EXPECT_NEAR(video->duration(), 180, 0.5);

    auto first = video->player();
    video->seekTo(120);
    ASSERT_TRUE(pumpUntil([&] { return video->player() != first && video->state() == VNKPlayerState::Playing; }));
    EXPECT_EQ(video->playbackSession()->currentItem()->localFilePath().value_or(""), syncedPartFile(8));
    EXPECT_NEAR(video->progress(), 120, 1);

    video->stopWithReason(VNKPlaybackStopReason::Stopped);
    VNKPlaybackOptions::closeSharedStores();
}

// The film's server gave its first file the larger id (it was replaced there after the second):
// offline the film still starts with its first file.
TEST_F(SyncEndToEndTest, ASyncedFilmInTwoFilesPlaysItsFilesInTheirOrderWhateverTheirIds) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    platform::av::SimulatedMedia::removeAllScripts();
    const auto film = MediaFixtures::read(MediaFixtures::shared().film());
    ASSERT_FALSE(film.empty());
    startEmbeddedServer();
    ASSERT_NO_FATAL_FAILURE(wireEngine());
    auto original = syncFilmInTwoFiles(film, " index=\"2\"", " index=\"1\"", true);
    ASSERT_TRUE(original && !original->metadata().empty());

    media.reset();
    std::shared_ptr<VNKLocalServer> local;
    ASSERT_NO_FATAL_FAILURE(activateEmbeddedAsLocalServer(local));
    WorkingDirectory inSupport(fs::path(syncRoot).parent_path().parent_path().string());
    SyncedContentPlayer played;
    ASSERT_NO_FATAL_FAILURE(playFromQueue(original, local, played));
    auto items = played.video->playbackSession()->items();
    ASSERT_TRUE(items && items->size() == 2u);
    EXPECT_EQ((*items)[0]->localFilePath().value_or(""), syncedPartFile(8));
    EXPECT_EQ((*items)[1]->localFilePath().value_or(""), syncedPartFile(7));
    EXPECT_EQ(played.video->playbackSession()->currentItem()->localFilePath().value_or(""), syncedPartFile(8));

    played.video->stopWithReason(VNKPlaybackStopReason::Stopped);
    VNKPlaybackOptions::closeSharedStores();
}

namespace {

struct RelayAnswer {
    int status = 0;
    std::string body;
    std::string contentRange;
    std::string contentLength;
};

// One request to the local web server as the player on this device sends it.
RelayAnswer relayRequest(uint16_t port, const std::string& method, const std::string& path,
                         const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    httplib::Headers headers{{"X-Vorn-Client-Identifier", "client-1"}, {"X-Vorn-Product", "Vorn"}};
    for (auto& [name, value] : extra) headers.emplace(name, value);
    auto answer = method == "HEAD" ? client.Head(path, headers) : client.Get(path, headers);
    if (!answer) return {};
    return {answer->status, answer->body, answer->get_header_value("Content-Range"), answer->get_header_value("Content-Length")};
}

class ThisDevicesPlayers : public VNKAppPlayerManager {
public:
    std::shared_ptr<platform::runtime::Object> localPlayer() override { return nullptr; }
    void refresh() override {}
};

class PlayerOnAnotherDevice : public ThisDevicesPlayers {
public:
    std::optional<std::string> activePlayerHost() const override { return std::string("127.0.0.3"); }
};

}  // namespace

// The road a synced film walks with its server gone: the local web server in front of the
// embedded server serves its bytes by range, the player starts it at the position kept, seeks
// about and plays it out, and what was watched waits for the server and reaches it once.
TEST_F(SyncEndToEndTest, ASyncedFilmIsServedPlayedAndReportedOfflineThroughTheLocalWebServer) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    platform::av::SimulatedMedia::removeAllScripts();
    const auto film = MediaFixtures::read(MediaFixtures::shared().film());
    ASSERT_GT(film.size(), 5000u);
    const int64_t size = int64_t(film.size());
    startEmbeddedServer();
    ASSERT_NO_FATAL_FAILURE(wireEngine());
    serveItem(film, " video_codec=\"h264\" audio_codec=\"aac\" audio_channels=\"2\" width=\"160\" height=\"120\" duration=\"90000\"");
    ASSERT_TRUE(engine->syncAfterRefreshingSyncListRefreshServers(true, false));
    const std::string mappedPart = std::to_string(kMappedBlock + 7);
    const std::string mappedItem = std::to_string(kMappedBlock + 5);
    const std::string partKey = "/library/parts/" + mappedPart + "/file.mp4";
    const std::string file = syncRoot + "/media_parts/" + mappedPart + "/key.mp4";
    ASSERT_TRUE(landed(file));
    media.reset();
    WorkingDirectory inSupport(fs::path(syncRoot).parent_path().parent_path().string());

    // The local web server as the app builds it: synced parts, play events, the rest relayed.
    VNKLocalPorts ports;
    ports.embeddedServer = embeddedPort;
    ports.webServer = 0;
    ports.bindAddress = "127.0.0.1";
    auto appInfo = VNKAppInfo::initWithClientIdentifierProductNameProductVersion("client-1", "Vorn", "1.0");
    auto relay = VNKWebServer::create(appInfo, manager, ports);
    relay->addRequestHandler(std::make_shared<VNKNanoServerRequestHandler>(appInfo, std::make_shared<ThisDevicesPlayers>(),
                                                                           [](const std::string&) { return Value(false); }));
    auto lookup = [this](const std::string& identifier) -> std::shared_ptr<VNKServerDevice> {
        return identifier == "server-1" ? server : nullptr;
    };
    auto events = VNKSyncEventManager::initWithServerLookup(lookup, mapping, metadata, VNKSyncComponentAssembly::syncEventRouteRegistrar());
    relay->addRequestHandler(events);
    platform::net::WebServerOptions listening;
    listening.bindAddress = "127.0.0.1";
    ASSERT_TRUE(relay->startWithOptions(listening, nullptr));
    const uint16_t relayPort = uint16_t(relay->port());

    // Bytes by range, as a player seeking about asks for them; a HEAD tells what a GET would send.
    struct RangeCase {
        std::string range;
        int status;
        int64_t first, last;  // the bytes sent (for 206 and 200)
    };
    for (const RangeCase& c : std::vector<RangeCase>{
             {"", 200, 0, size - 1},
             {"bytes=0-99", 206, 0, 99},
             {"bytes=1000-", 206, 1000, size - 1},
             {"bytes=" + std::to_string(size - 1) + "-", 206, size - 1, size - 1},
             {"bytes=-100", 206, size - 100, size - 1},
             {"bytes=-" + std::to_string(size + 100), 206, 0, size - 1},
             {"bytes=100-" + std::to_string(size + 5000), 206, 100, size - 1},
             {"bytes=0-9,100-109", 200, 0, size - 1},
             {"bytes=" + std::to_string(size) + "-", 416, 0, -1},
             {"bytes=" + std::to_string(size + 10) + "-" + std::to_string(size + 20), 416, 0, -1},
         }) {
        SCOPED_TRACE(c.range);
        std::vector<std::pair<std::string, std::string>> headers;
        if (!c.range.empty()) headers.emplace_back("Range", c.range);
        auto answer = relayRequest(relayPort, "GET", partKey, headers);
        auto head = relayRequest(relayPort, "HEAD", partKey, headers);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(head.status, c.status);
        EXPECT_TRUE(head.body.empty());
        if (c.status == 416) {
            EXPECT_EQ(answer.contentRange, "bytes */" + std::to_string(size));
            continue;
        }
        EXPECT_EQ(answer.body, film.substr(size_t(c.first), size_t(c.last - c.first + 1)));
        EXPECT_EQ(head.contentLength, std::to_string(c.last - c.first + 1));
        if (c.status != 206) continue;
        const auto range = "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + std::to_string(size);
        EXPECT_EQ(answer.contentRange, range);
        EXPECT_EQ(head.contentRange, range);
    }

    // A player on another device is sent to the embedded server's own port for a phone's library
    // files (the kit moves them off the relay's): the synced copy is served there too.
    auto whole = embeddedRequest(embeddedPort, "GET", partKey);
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.body == film) << whole.body.size();
    // A peer on the same network reaches that port with no token and counts as local there: the
    // synced copy is its to read only by the relay's sharing rule, which the app hands the
    // embedded server.
    std::atomic<bool> sharing{false};
    auto rule = std::make_shared<VNKNanoServerRequestHandler>(
        appInfo, std::make_shared<PlayerOnAnotherDevice>(),
        [&sharing](const std::string& key) { return Value(key == "localServer.shareSyncedContent" && sharing.load()); });
    vorn::server::setSyncedCopyReaders([rule](const std::string& peer) { return rule->sharesWithPeer(peer); });
    struct PeerCase {
        std::string source;
        bool sharing;
        int status;
    };
    for (const PeerCase& c : {PeerCase{"127.0.0.2", false, 403}, PeerCase{"127.0.0.2", true, 200}, PeerCase{"127.0.0.3", false, 200},
                              PeerCase{"127.0.0.1", false, 200}}) {
        sharing = c.sharing;
        auto answer = vorn::test::exchange(c.source, embeddedPort, "GET", partKey, {{"X-Vorn-Account-ID", "1"}});
        EXPECT_EQ(answer.status, c.status) << c.source << " sharing " << c.sharing;
        if (c.status == 200) {
            EXPECT_TRUE(answer.body == film) << c.source << " " << answer.body.size();
        }
    }
    vorn::server::setSyncedCopyReaders(nullptr);

    // The player on this device reaches the embedded server through the local web server, which
    // presents it under this installation's identifier; offline, the synced library is what
    // there is to play.
    auto descriptor = VNKLocalServer::localServerDeviceDescriptorWithIdentifierName("client-1", "This device");
    auto local = VNKLocalServer::create(controller, components_, {components_, components_, components_, components_, components_},
                                        descriptor, vn::make<VNKServerInfo>(infoManager_, descriptor));
    local->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", relayPort, false));
    std::atomic<bool> active{false};
    local->whenActivationComplete([&](const platform::ErrorPtr&) { active = true; });
    ASSERT_TRUE(pumpUntil([&] { return active.load(); }));
    auto copy = containerAt(local->defaultContentSource(), "/library/metadata/" + mappedItem);
    ASSERT_TRUE(copy && !copy->metadata().empty());
    auto [player, video, options] = playerPreferringSyncedContent(factory, center, engine, local->defaultContentSource());
    auto timelines = vn::make<VNKServerTimelineGenerator>(player, 5.0);
    // Left at half a minute.
    auto play = [&](std::string& started) {
        auto queue = player->playQueueWithContentType(VNKContentTypeVideo);
        queue->populateVirtuallyWithContainerMetadata(copy, std::dynamic_pointer_cast<VNKMetadata>(copy->metadata().front()));
        ASSERT_TRUE(queue->currentObject());
        queue->currentObject()->setViewOffset(30);
        player->playFromCurrentOffsetInPlayQueueWithMediaSelectionOptionsPlaybackOptionsAppContextCompletionHandler(
            queue->currentObject(), queue, nullptr, options, VNKAppContext::playQueueContext(),
            [&started](const platform::ErrorPtr& error) { started = error ? error->description() : "ok"; });
    };

    std::string started = "pending";
    play(started);
    ASSERT_TRUE(pumpUntil([&] { return video->state() == VNKPlayerState::Playing; })) << "start " << started;
    EXPECT_NEAR(video->duration(), 90, 0.5);
    EXPECT_GE(video->progress(), 29.5);
    EXPECT_LT(video->progress(), 40);
    // Forward past what was read, back, past the end, and played out from there.
    video->seekTo(75);
    EXPECT_TRUE(pumpUntil([&] { return video->progress() >= 74.5 && video->progress() < 85; })) << video->progress();
    video->seekTo(10);
    EXPECT_TRUE(pumpUntil([&] { return video->progress() >= 9.5 && video->progress() < 20; })) << video->progress();
    video->seekTo(500);
    ASSERT_TRUE(pumpUntil([&] { return video->state() == VNKPlayerState::Stopped; })) << int(video->state()) << " " << video->progress();

    // Played out offline: the report that ended the playback waits for the server, at the end
    // and named by the copy; so does the watched mark the user gives.
    auto stoppedReports = [&] {
        events->waitUntilIdle();
        size_t n = 0;
        for (auto& event : events->eventsForServerIdentifier("server-1"))
            n += event->path == "/:/timeline" && textOf(event->parameters, "state") == "stopped";
        return n;
    };
    ASSERT_TRUE(pumpUntil([&] { return stoppedReports() > 0; }));
    EXPECT_EQ(relayRequest(relayPort, "GET", "/:/scrobble?key=" + mappedItem + "&identifier=com.vornapp.plugins.library").status, 200);
    ASSERT_TRUE(pumpUntil([&] {
        events->waitUntilIdle();
        for (auto& event : events->eventsForServerIdentifier("server-1"))
            if (event->path == "/:/scrobble") return true;
        return false;
    }));
    // A played-out item is reported stopped twice, the second once the first is answered: with the
    // server back before it is sent, it would go there live instead of being kept with the first.
    auto drained = std::make_shared<std::atomic<bool>>(false);
    timelines->addSerialQueueEvent([drained](VNKTimelineGenerator::EventCompletion done) {
        *drained = true;
        done();
    });
    ASSERT_TRUE(pumpUntil([&] { return drained->load(); }));
    // The second report can be kept after the generator has drained (on a loaded machine, its
    // way to the server that is gone ends later): both are waited for before they are read.
    ASSERT_TRUE(pumpUntil([&] { return stoppedReports() == 2; })) << stoppedReports();
    events->waitUntilIdle();

    std::vector<std::string> kept;
    for (auto& event : events->eventsForServerIdentifier("server-1")) {
        SCOPED_TRACE(event->path);
        EXPECT_EQ(event->userInfo, mappedItem);
        kept.push_back(event->path + " " + textOf(event->parameters, "state"));
        if (event->path != "/:/timeline" || textOf(event->parameters, "state") != "stopped") continue;
        const auto time = std::stoll(textOf(event->parameters, "time"));
        EXPECT_GE(time, 85000);
        EXPECT_LE(time, std::stoll(textOf(event->parameters, "duration")));
    }

    // The server is back: each kept report reaches it once, named by its own identifiers.
    auto back = std::make_unique<FakeMediaServer>(std::nullopt, "server-1");
    for (const std::string path : {"/:/timeline", "/:/scrobble"}) back->script(path, ScriptedAnswer(200, "<MediaContainer size=\"0\"/>"));
    server->connectionManager()->removeConnectionWithDescriptor(firstConnection);
    server->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", back->port(), false));
    // The server can still read as online while it lets the removed connection go: the reports
    // are sent once the new one is active, not over the old one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto activated = std::make_shared<std::atomic<bool>>(false);
        server->whenActivationComplete([activated](const platform::ErrorPtr&) { *activated = true; });
        if (pumpUntil([&] { return activated->load() && server->state() == VNKDeviceState::Online; })) break;
    }
    ASSERT_EQ(server->state(), VNKDeviceState::Online);
    for (int round = 0; round < 2; ++round) {
        events->sendPendingEventsForServer(server);
        ASSERT_TRUE(pumpUntil([&] {
            events->waitUntilIdle();
            return events->eventsForServerIdentifier("server-1").empty();
        })) << round;
    }
    std::vector<std::string> replayed;
    for (auto& r : back->requests()) {
        if (r.path.rfind("/:/", 0) != 0) continue;
        const bool timeline = r.path == "/:/timeline";
        EXPECT_NE(r.query.find(timeline ? "ratingKey=5&" : "key=5&"), std::string::npos) << r.query;
        if (timeline) {
            EXPECT_NE(r.query.find("offline=1"), std::string::npos) << r.query;
        }
        auto state = r.query.find("state=");
        replayed.push_back(r.path + " " +
                           (state == std::string::npos ? "" : r.query.substr(state + 6, r.query.find('&', state) - state - 6)));
    }
    std::sort(kept.begin(), kept.end());
    std::sort(replayed.begin(), replayed.end());
    EXPECT_EQ(replayed, kept);

    // A synced file gone from the disk: a clear failure, neither a hang nor a crash.
    ASSERT_TRUE(fs::remove(file));
    EXPECT_EQ(relayRequest(relayPort, "GET", partKey).status, 404);
    EXPECT_EQ(relayRequest(relayPort, "HEAD", partKey, {{"Range", "bytes=0-99"}}).status, 404);
    auto failures = std::make_shared<std::atomic<int>>(0);
    auto stops = std::make_shared<std::atomic<int>>(0);
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    auto failed = center->addObserver(VNKPlaybackEngineDidReceiveError, video.get(), [failures](const auto&) { ++*failures; });
    auto stopped = center->addObserver(VNKPlayerDidStopPlaying, player.get(), [stops](const auto&) { ++*stops; });
    std::string again = "pending";
    play(again);
    EXPECT_TRUE(pumpUntil([&] { return failures->load() > 0 || stops->load() > 0; })) << "start " << again;
    EXPECT_EQ(failures->load(), 1);
    // Not taken for played out: nothing tells the server it was watched to the end.
    EXPECT_EQ(stops->load(), 0);
    EXPECT_NE(video->state(), VNKPlayerState::Playing);
    video->stopWithReason(VNKPlaybackStopReason::Stopped);
    VNKPlaybackOptions::closeSharedStores();
    relay->stop();
}
