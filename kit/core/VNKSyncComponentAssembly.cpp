#include "kit/core/VNKSyncComponentAssembly.h"

#include "kit/core/VNSManager.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/servers/VNKAccountManager.h"
#include "kit/servers/VNKServerDevice.h"
#include "kit/storage/VNKStorageController.h"
#include "kit/sync/VNKChangeStreamSyncEngine.h"
#include "kit/sync/VNKDatabaseManager.h"
#include "kit/sync/VNKOwnershipManager.h"
#include "kit/sync/VNKSyncClient.h"
#include "kit/sync/VNKSyncMetadataManager.h"
#include "kit/sync/VNKSyncServerMappingManager.h"
#include "platform/log/LogFacility.h"

#include <filesystem>

using platform::di::Container;
using platform::di::Registry;
using platform::di::Scope;
using platform::foundation::Value;

namespace {

std::shared_ptr<VNKStorageController> syncStorage(Container& c) {
    return c.get<VNKStorageController>("storageControllerInAllUsersScopeWithGroup:", {Value(std::string("Sync"))});
}

}  // namespace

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
    r.define<VNKSyncEngine>("syncEngine").scope(Scope::Singleton).initializer([](Container& c) {
        std::weak_ptr<VNKServerManager> servers = c.get<VNKServerManager>("serverManager");
        auto lookup = [servers](const std::string& identifier) -> std::shared_ptr<VNKServerDevice> {
            auto manager = servers.lock();
            return manager ? std::dynamic_pointer_cast<VNKServerDevice>(manager->deviceWithIdentifier(identifier)) : nullptr;
        };
        return VNKChangeStreamSyncEngine::initWithClient(c.get<VNKSyncClient>("syncClient"),
                                                         c.get<VNKOwnershipManager>("syncOwnershipManager"), lookup, nullptr);
    });
    // Offline play events are not kept yet: the handler takes no routes.
    r.define<VNKWebRequestHandler>("syncEventManager").scope(Scope::Singleton).initializer([](Container&) {
        return std::make_shared<VNKInertSyncEventManager>();
    });
}
