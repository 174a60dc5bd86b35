/*
 * Builds a working sync engine in one call and hands its parts to the test as public members.
 * start() goes bottom up: sandbox root and storage, then the server device and its connection,
 * then the mapping, database, metadata and client that the engine is built from, and last the
 * transfer manager, whose handle goes back into the engine. Later steps read members that earlier
 * ones filled, so the order matters. It returns at the first failure with a text, leaving the
 * members of later steps null; a test goes on only when that text is empty.
 */
#pragma once
// The sync engine of one process over a sandbox folder, as the app wires it: storage, the
// library file "<sandbox>/library.db" (a copy of the seed, made by the caller), sync metadata,
// the transfer manager and a standard server "server-1" on a loopback port, signed in as
// account 7. Sandbox paths are process-wide: one world per process.

#include "kit/network/VNKVornConnection.h"
#include "kit/servers/VNKDeviceComponentFactory.h"
#include "kit/servers/VNKServerDevice.h"
#include "kit/storage/VNKStorageController.h"
#include "kit/storage/provider/VNKStorageFactory.h"
#include "kit/sync/VNKChangeStreamSyncEngine.h"
#include "kit/sync/VNKDatabaseManager.h"
#include "kit/sync/VNKOwnershipManager.h"
#include "kit/sync/VNKSyncClient.h"
#include "kit/sync/VNKSyncMetadataManager.h"
#include "kit/sync/VNKSyncServerMappingManager.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/kit/network/NetworkTestSupport.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/kitfakes/FakeAccountManager.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"
#include "tests/support/kitfakes/TransferDeviceFakes.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

namespace vorn::test {

// The members own everything start() builds, so the world has to outlive the test's use of the
// engine.
class SyncEngineWorld {
public:
    // Answers with a present but empty list, which differs from an empty optional: the query
    // succeeds and finds no interface.
    struct NoInterfaces : VNKNetworkInterfaceProvider {
        std::optional<std::vector<VNKNetworkInterface>> interfaces() const override { return std::vector<VNKNetworkInterface>{}; }
    };
    // Makes a new controller on each call, but all of them share one manager, so an account set on
    // that manager is common to them.
    struct Controllers : VNKAccountControllerProvider {
        std::shared_ptr<VNKAccountController> accountController() override { return vn::make<FakeAccountController>(manager); }
        // Null until start() assigns it, which has to happen before accountController() is called.
        std::shared_ptr<FakeAccountManager> manager;
    };
    // Every key reads true, the cellular one passed to the transfer manager included. The values
    // can't change, so observers are dropped without ever being called.
    struct AlwaysOn : VNKDataTransferSettings {
        bool boolForKey(const std::string&) const override { return true; }
        void observeKey(const std::string&, std::weak_ptr<void>, std::function<void()>) override {}
    };

    // Empty when it is ready, else what failed; waits at most `bound` for each step.
    std::string start(const std::string& sandbox, int port, std::chrono::seconds bound, int64_t transferLimit = 4,
                      VNKDataTransferManager::SessionOptions options = VNKDataTransferManager::defaultSessionOptions()) {
        namespace fs = std::filesystem;
        // Comes first, so that nothing built below can look up a path under another root.
        platform::foundation::SandboxPaths::setRoot(sandbox);
        factory = std::make_shared<VNKStorageFactory>(platform::foundation::FileManager::defaultManager(),
                                                      platform::foundation::UserDefaults::userDefaultsWithPath(sandbox + "/defaults.json"),
                                                      center);
        factory->setAccountController(controller);
        controllers->manager = manager;
        // Keyed by the same identifier as the descriptor below; the two must stay equal.
        sources->tokens["server-1"] = "server-token-1";
        infoManager = vn::make<VNKDeviceInfoManager>(
            VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center));
        components = vn::make<VNKDeviceComponentFactory>(controllers, sources, infoManager, std::make_shared<TestReachability>(),
                                                         vn::make<VNKWifiConnectionManager>(std::make_shared<NoInterfaces>(), "en0"));
        server = std::dynamic_pointer_cast<VNKServerDevice>(components->deviceWithDescriptor(
            std::make_shared<VNKDeviceDescriptor>("server-1", "Den", VNKDeviceKind::Server, VNKDeviceType::Standard)));
        // The cast gives null both when the factory returns nothing and when it returns another
        // kind of device.
        if (!server) return "no server device";
        server->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", port, false));

        auto account = std::make_shared<VNKAccount>();
        account->iden = 7;
        manager->setAccount(account);
        // Shared and captured by value because the callback may come after a timed-out wait has
        // already left this function; a captured local would be gone by then.
        auto active = std::make_shared<std::atomic<bool>>(false);
        server->whenActivationComplete([active](const platform::ErrorPtr&) { *active = true; });
        auto& loop = platform::dispatch::RunLoop::main();
        // The callback ignores its error, so completion alone doesn't prove success; the active
        // connection is checked as well.
        if (!loop.runUntil([&] { return active->load() && server->activeConnection() != nullptr; }, bound)) return "no connection";

        storage = VNKStorageController::initWithStorageProvider(factory, std::string("Sync"), VNKStorageScopeAllUsers, center);
        mapping = VNKSyncServerMappingManager::initWithStorageController(storage);
        // A start on a sandbox of an earlier process keeps the slot that process gave the server.
        if (!mapping->serverIsRegistered(*server)) mapping->registerServer(*server);
        database = VNKDatabaseManager::initWithPath(sandbox + "/library.db");
        metadata = VNKSyncMetadataManager::initWithPath(sandbox + "/SyncMetadata");
        client = VNKSyncClient::initWithIdentifier("client-1", database, metadata, mapping, storage);
        ownership = VNKOwnershipManager::initWithNameStorageControllerAccountController("Sync", storage, controller);
        // A local copy lets the lambda hold the server itself rather than this world. Identifiers
        // other than "server-1" resolve to null.
        auto known = server;
        engine = VNKChangeStreamSyncEngine::initWithClient(
            client, ownership, [known](const std::string& identifier) { return identifier == "server-1" ? known : nullptr; },
            platform::foundation::NotificationCenter::defaultCenter());

        // Possible only after the wait above, which guarantees an active connection to hand over.
        device->connection = std::dynamic_pointer_cast<VNKVornConnection>(server->activeConnection());
        devices->add(device);
        transfers = VNKDataTransferManager::create("Sync", devices, storage, std::make_shared<AlwaysOn>(), "SyncUseCellularData",
                                                   transferLimit, options);
        // This wait has a bound of its own: with 90 seconds, the two waits together may take about
        // 180. Once it passes, a caller can count the jobs left by an earlier run.
        if (!loop.runUntil([&] { return transfers->hasLoadedTaskData(); }, bound)) return "transfer records not loaded";
        syncRoot = *storage->pathForFileWithComponents({});
        VNKSyncEngineDownloadParts parts;
        parts.dataTransferManager = transfers;
        // Two levels up from the sync folder: "/s/a/b" gives "/s".
        parts.privateDataPath = fs::path(syncRoot).parent_path().parent_path().string();
        // No embedded server runs here: left at its default, the engine's optimization after a run
        // went to 32400, where a media server started by hand on this machine answers it.
        parts.embeddedServerURL = "http://127.0.0.1:" + std::to_string(closedPort());
        engine->setDownloadParts(parts);
        return "";
    }

    // Where part <id> of server-1 lands, with that extension.
    std::string partFile(int64_t iden, const std::string& extension = "mp4") const {
        // The folder number is the part's id moved up by one mapping block, so part 7 lies in
        // block size + 7. Useful only after start() has succeeded, since syncRoot is empty before.
        return syncRoot + "/media_parts/" + std::to_string(VNKSyncServerMappingBlockSize + iden) + "/key." + extension;
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    ScopedFeatureAssistantProvider assistants;
    std::shared_ptr<platform::foundation::NotificationCenter> center = platform::foundation::NotificationCenter::create();
    std::shared_ptr<FakeAccountManager> manager = std::make_shared<FakeAccountManager>();
    // Initialized from manager, which therefore has to stay declared above it.
    std::shared_ptr<FakeAccountController> controller = vn::make<FakeAccountController>(manager);
    std::shared_ptr<VNKStorageFactory> factory;
    std::shared_ptr<Controllers> controllers = std::make_shared<Controllers>();
    std::shared_ptr<TestSources> sources = std::make_shared<TestSources>();
    std::shared_ptr<VNKDeviceInfoManager> infoManager;
    std::shared_ptr<VNKDeviceComponentFactory> components;
    std::shared_ptr<VNKServerDevice> server;
    std::shared_ptr<VNKStorageController> storage;
    std::shared_ptr<VNKSyncServerMappingManager> mapping;
    std::shared_ptr<VNKDatabaseManager> database;
    std::shared_ptr<VNKSyncMetadataManager> metadata;
    std::shared_ptr<VNKSyncClient> client;
    std::shared_ptr<VNKOwnershipManager> ownership;
    std::shared_ptr<VNKChangeStreamSyncEngine> engine;
    // Bears the server's identifier, but gets its connection only in start().
    std::shared_ptr<TransferDevice> device = std::make_shared<TransferDevice>("server-1");
    std::shared_ptr<FakeDeviceManager> devices = std::make_shared<FakeDeviceManager>();
    std::shared_ptr<VNKDataTransferManager> transfers;
    std::string syncRoot;
};

}  // namespace vorn::test
