#include "kit/core/VNKSyncComponentAssembly.h"

#include "kit/Foundation/VNKLocalPorts.h"
#include "kit/Settings/VNKAppSettings.h"
#include "kit/Settings/VNKSettingsController.h"
#include "kit/Settings/VNKSettingsProtocols.h"
#include "kit/camera-upload/VNKCameraUploadKitEnvironment.h"
#include "kit/content/VNKURIGenerator.h"
#include "kit/core/VNSManager.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/servers/VNKAccountManager.h"
#include "kit/servers/VNKCloudDevice.h"
#include "kit/servers/VNKLocalServer.h"
#include "kit/servers/VNKServerDevice.h"
#include "kit/storage/VNKStorageController.h"
#include "kit/sync/VNKChangeStreamSyncEngine.h"
#include "kit/sync/VNKDatabaseManager.h"
#include "kit/sync/VNKOwnershipManager.h"
#include "kit/sync/VNKSyncClient.h"
#include "kit/sync/VNKSyncController.h"
#include "kit/sync/VNKSyncDataMigrator.h"
#include "kit/sync/VNKSyncEventManager.h"
#include "kit/sync/VNKSyncGarbageCollector.h"
#include "kit/sync/VNKSyncJob.h"
#include "kit/sync/VNKSyncListEntry.h"
#include "kit/sync/VNKSyncListManager.h"
#include "kit/sync/VNKSyncMetadataManager.h"
#include "kit/sync/VNKSyncServerMappingManager.h"
#include "kit/sync/VNKSyncServerTranscodeManager.h"
#include "kit/sync/VNKSyncStorageManager.h"
#include "kit/transfers/VNKDataTransferManager.h"
#include "kit/transfers/VNKDataTransferTask.h"
#include "kit/webserver/VNKWebServer.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/log/LogFacility.h"
#include "platform/net/BackgroundURLSession.h"

#include <algorithm>
#include <filesystem>

using platform::di::Container;
using platform::di::Registry;
using platform::di::Scope;
using platform::foundation::Value;

namespace {

std::shared_ptr<VNKStorageController> syncStorage(Container& c) {
    return c.get<VNKStorageController>("storageControllerInAllUsersScopeWithGroup:", {Value(std::string("Sync"))});
}

// The server manager's server of that identifier, looked up when asked.
std::function<std::shared_ptr<VNKServerDevice>(const std::string&)> serverLookup(Container& c) {
    std::weak_ptr<VNKServerManager> servers = c.get<VNKServerManager>("serverManager");
    return [servers](const std::string& identifier) -> std::shared_ptr<VNKServerDevice> {
        auto manager = servers.lock();
        return manager ? std::dynamic_pointer_cast<VNKServerDevice>(manager->deviceWithIdentifier(identifier)) : nullptr;
    };
}

// The playback options of the moment, asked of the container each time a sync item is built.
class SyncPlaybackOptionsProvider : public VNKPlaybackOptionsProvider {
public:
    explicit SyncPlaybackOptionsProvider(Container& container) : container_(container.weak_from_this()) {}
    std::shared_ptr<VNKPlaybackOptions> playbackOptions() override {
        auto container = container_.lock();
        return container ? container->get<VNKPlaybackOptions>("playbackOptions") : nullptr;
    }

private:
    std::weak_ptr<Container> container_;
};

// Tells the storage manager when the user changes the sync storage limit.
class StorageLimitObserver : public VNKSettingControllerDelegate {
public:
    explicit StorageLimitObserver(std::weak_ptr<VNKSyncStorageManager> manager) : manager_(std::move(manager)) {}
    void settingControllerValueDidChangeFromTo(VNKSettingController&, const Value&, const Value&) override {
        if (auto manager = manager_.lock()) manager->limitSettingDidChange();
    }

private:
    std::weak_ptr<VNKSyncStorageManager> manager_;
};

// The storage manager keeps its limit setting's delegate alive with it.
class SyncStorageManagerWithLimit : public VNKSyncStorageManager {
public:
    using VNKSyncStorageManager::VNKSyncStorageManager;
    std::shared_ptr<VNKSettingController> setting;
    std::shared_ptr<StorageLimitObserver> observer;
};

}  // namespace

VNKSyncEventManager::RouteRegistrar VNKSyncComponentAssembly::syncEventRouteRegistrar() {
    return [](const std::shared_ptr<VNKWebServer>& server, const std::string& method, const std::string& pathRegex,
              VNKSyncEventManager::RouteHandler handler) {
        if (!server) return;
        // The embedded server takes whatever the web server relays as this device's own, and the
        // events recorded here are replayed to the item's server under this device's account: only
        // whom the bridge would let reach the embedded server may report them.
        std::weak_ptr<VNKWebServer> weakServer = server;
        VNKWebServer::Admission admission =
            [weakServer](const platform::net::WebServerRequest& request) -> platform::net::WebServerResponsePtr {
            auto strong = weakServer.lock();
            auto rule = strong ? strong->relayAdmission() : nullptr;
            return rule ? rule(request) : nullptr;
        };
        server->overrideVornMediaServerRequestsWithMethodPathRegexResponseHandler(
            method, pathRegex,
            [handler](const platform::net::WebServerRequestPtr& request, const VNKResponseObject&, const std::string& rawBody,
                      VNKWebServerOverrideCompletion completion) {
                handler(request);
                // The client always gets the embedded server's own answer.
                completion(rawBody);
            },
            admission);
    };
}

void VNKSyncComponentAssembly::registerKitDefinitions(Registry& r) {
    r.define<VNKSyncServerMappingManager>("syncServerMappingManager").scope(Scope::Singleton).initializer([](Container& c) {
        return VNKSyncServerMappingManager::initWithStorageController(syncStorage(c));
    });
    r.define<VNKSyncMetadataManager>("syncMetadataManager").scope(Scope::Singleton).initializer([](Container& c) {
        return VNKSyncMetadataManager::initWithStorageController(syncStorage(c));
    });
    // The embedded server's library file, once its manager has installed the seed there; opening
    // a missing file would create an empty one, which the server then takes for its library.
    r.define<VNKDatabaseManager>("syncDatabaseManager")
        .scope(Scope::Singleton)
        .initializer([](Container& c) -> std::shared_ptr<VNKDatabaseManager> {
            if (!c.get<VNSManager>("vornMediaServerManager")) return nullptr;
            auto path = VNSManager::databasePath();
            std::error_code ec;
            if (!std::filesystem::exists(path, ec)) {
                VN_LOG_ERROR("The library database " + path + " is missing; nothing is synced");
                return nullptr;
            }
            return VNKDatabaseManager::initWithPath(path);
        });
    r.define<VNKOwnershipManager>("syncOwnershipManager").scope(Scope::Singleton).initializer([](Container& c) {
        return VNKOwnershipManager::initWithNameStorageControllerAccountController("Sync", syncStorage(c),
                                                                                   c.get<VNKAccountController>("accountController"));
    });
    r.define<VNKSyncClient>("syncClient").scope(Scope::Singleton).initializer([](Container& c) -> std::shared_ptr<VNKSyncClient> {
        auto database = c.get<VNKDatabaseManager>("syncDatabaseManager");
        if (!database) return nullptr;
        return VNKSyncClient::initWithIdentifier(VNKUniqueClientIdentifier(), database,
                                                 c.get<VNKSyncMetadataManager>("syncMetadataManager"),
                                                 c.get<VNKSyncServerMappingManager>("syncServerMappingManager"), syncStorage(c));
    });
    r.define<VNKSyncListManager>("syncListManager").scope(Scope::Singleton).initializer([](Container& c) {
        return VNKSyncListManager::initWithCloud(c.get<VNKCloudDevice>("cloud"), VNKUniqueClientIdentifier(), serverLookup(c),
                                                 syncStorage(c));
    });
    r.define<VNKSyncStorageManager>("syncStorageManager").scope(Scope::Singleton).initializer([](Container& c) {
        auto setting = c.get<VNKSettingController>("globalSettingControllerWithKey:", {Value(VNKSettingStoredKeySyncStorageLimit)});
        std::weak_ptr<VNKSettingController> weakSetting = setting;
        VNKSyncStorageManager::LimitSetting limit{[weakSetting] {
                                                      auto s = weakSetting.lock();
                                                      return s ? s->value().intValue() : int64_t(0);
                                                  },
                                                  [weakSetting](int64_t value) {
                                                      if (auto s = weakSetting.lock()) s->setValue(Value(value));
                                                  }};
        std::weak_ptr<VNKSyncClient> weakClient = c.get<VNKSyncClient>("syncClient");
        auto measurement = [weakClient](platform::ErrorPtr* error) -> int64_t {
            auto client = weakClient.lock();
            return client ? client->sizeOfAllMediaAndResourcesWithError(error) : 0;
        };
        // Downloads already queued count as used: a run must not plan past the limit by counting
        // only the files that have landed.
        std::weak_ptr<VNKDataTransferManager> weakTransfers = c.get<VNKDataTransferManager>("syncDataTransferManager");
        auto pendingTransfers = [weakTransfers]() -> int64_t {
            auto transfers = weakTransfers.lock();
            if (!transfers) return 0;
            int64_t bytes = 0;
            for (const auto& list : {transfers->downloadTasks(), transfers->pendingTasks()}) {
                for (const auto& task : list) {
                    if (!task || task->type() != VNKDataTransferType::Download) continue;
                    // A download that waits for its turn knows no size of its own yet: it counts
                    // with the size the engine claimed for it when it was queued.
                    bytes += VNKSyncDownloadJob::expectedBytesOfTask(*task);
                }
            }
            return bytes;
        };
        auto manager =
            vn::make<SyncStorageManagerWithLimit>(measurement, pendingTransfers, syncStorage(c), limit,
                                                  platform::foundation::SandboxPaths::applicationSupportDirectory(), nullptr, nullptr);
        manager->setting = setting;
        manager->observer = std::make_shared<StorageLimitObserver>(manager);
        if (setting) setting->setDelegate(manager->observer);
        return std::static_pointer_cast<VNKSyncStorageManager>(manager);
    });
    r.define<VNKSyncServerTranscodeManager>("syncServerTranscodeManager").scope(Scope::Singleton).initializer([](Container&) {
        return VNKSyncServerTranscodeManager::create(VNKUniqueClientIdentifier());
    });
    r.define<VNKSyncGarbageCollector>("syncGarbageCollector").scope(Scope::Singleton).initializer([](Container& c) {
        return VNKSyncGarbageCollector::initWithMappingManager(c.get<VNKSyncServerMappingManager>("syncServerMappingManager"),
                                                               c.get<VNKSyncMetadataManager>("syncMetadataManager"),
                                                               c.get<VNKDatabaseManager>("syncDatabaseManager"), syncStorage(c));
    });
    r.define<VNKSyncDataMigrator>("syncDataMigrator").scope(Scope::Singleton).initializer([](Container& c) {
        auto defaults = platform::foundation::UserDefaults::standardUserDefaults();
        auto userName = defaults->objectForKey("VNEMyVornUsername");
        return VNKSyncDataMigrator::initWithOldDataPath(
            platform::foundation::SandboxPaths::root() + "/Documents/SyncStorage/sync/" + VNKUniqueClientIdentifier(),
            defaults->objectForKey("VNEMyVornAccountID").intValue(), userName.isString() ? userName.stringValue() : std::string(),
            c.get<VNKSyncServerMappingManager>("syncServerMappingManager"), syncStorage(c));
    });
    // Sync downloads run in a background session of their own and land in the sync storage.
    r.define<VNKDataTransferManager>("syncDataTransferManager").scope(Scope::Singleton).initializer([](Container& c) {
        return VNKDataTransferManager::create(
            "Sync", VNKServerTransferDeviceManager::create(c.get<VNKServerManager>("serverManager")), syncStorage(c),
            std::make_shared<VNKAppSettingsTransferSettings>(c.get<VNKAppSettings>("appSettings")), "SyncUseCellularData", 1);
    });
    r.define<VNKSyncEngine>("syncEngine").scope(Scope::Singleton).initializer([](Container& c) {
        auto lookup = serverLookup(c);
        auto engine = VNKChangeStreamSyncEngine::initWithClient(c.get<VNKSyncClient>("syncClient"),
                                                                c.get<VNKOwnershipManager>("syncOwnershipManager"), lookup, nullptr);
        auto lists = c.get<VNKSyncListManager>("syncListManager");
        VNKSyncListEntryContext context;
        context.listManager = lists;
        context.migrator = c.get<VNKSyncDataMigrator>("syncDataMigrator");
        context.mappingManager = c.get<VNKSyncServerMappingManager>("syncServerMappingManager");
        context.deviceWithIdentifier = lookup;
        engine->setListManager(lists, context);
        VNKSyncEngineDownloadParts parts;
        parts.dataTransferManager = c.get<VNKDataTransferManager>("syncDataTransferManager");
        parts.storageManager = c.get<VNKSyncStorageManager>("syncStorageManager");
        parts.garbageCollector = c.get<VNKSyncGarbageCollector>("syncGarbageCollector");
        parts.dataMigrator = c.get<VNKSyncDataMigrator>("syncDataMigrator");
        parts.privateDataPath = platform::foundation::SandboxPaths::applicationSupportDirectory();
        // The embedded server listens where the app configured it, not always on its usual port.
        parts.embeddedServerURL = VNKLocalPorts::shared().embeddedServerOrigin();
        parts.eventManager = std::dynamic_pointer_cast<VNKSyncEventManager>(c.get<VNKWebRequestHandler>("syncEventManager"));
        parts.transcodeManager = c.get<VNKSyncServerTranscodeManager>("syncServerTranscodeManager");
        // No reachability monitor: it watches the account service, and a host that cannot reach
        // that still syncs from the servers it can; this system has no cellular link to spare.
        std::weak_ptr<VNKAppSettings> settings = c.get<VNKAppSettings>("appSettings");
        parts.useCellularData = [settings] {
            auto s = settings.lock();
            return s && s->boolForKey(VNKSettingStoredKeySyncUseCellularData, false);
        };
        parts.setUseCellularData = [settings](bool use) {
            if (auto s = settings.lock()) s->setBoolForKey(use, VNKSettingStoredKeySyncUseCellularData, false);
        };
        engine->setDownloadParts(std::move(parts));
        return engine;
    });
    // Each screen gets its own controller over the one engine.
    r.define<VNKSyncController>("syncController")
        .scope(Scope::Prototype)
        .initializer([](Container& c) -> std::shared_ptr<VNKSyncController> {
            auto engine = std::dynamic_pointer_cast<VNKChangeStreamSyncEngine>(c.get<VNKSyncEngine>("syncEngine"));
            if (!engine) return nullptr;
            auto controller = VNKSyncController::initWithSyncEngine(engine, c.get<VNKLocalServer>("localServer"));
            controller->setItemSources({std::make_shared<SyncPlaybackOptionsProvider>(c), c.get<VNKAppSettings>("appSettings"),
                                        c.get<VNKURIGenerator>("URIGenerator")});
            return controller;
        });
    // Play events of synced items reach their owning servers, or wait for them while they are offline.
    r.define<VNKWebRequestHandler>("syncEventManager").scope(Scope::Singleton).initializer([](Container& c) {
        return VNKSyncEventManager::initWithServerLookup(serverLookup(c), c.get<VNKSyncServerMappingManager>("syncServerMappingManager"),
                                                         c.get<VNKSyncMetadataManager>("syncMetadataManager"), syncEventRouteRegistrar());
    });
}
