#include "kit/storage/provider/VNKStorageComponentAssembly.h"

std::shared_ptr<VNKStorageFactory> VNKStorageComponentAssembly::storageProvider() {
    std::lock_guard g(m_);
    if (!storageProvider_)
        storageProvider_ = std::make_shared<VNKStorageFactory>(platform::foundation::FileManager::defaultManager(),
                                                               platform::foundation::UserDefaults::standardUserDefaults(),
                                                               platform::foundation::NotificationCenter::defaultCenter());
    return storageProvider_;
}

std::shared_ptr<VNKStorageController> VNKStorageComponentAssembly::controllerWithGroup(const VNKStorageGroup& group,
                                                                                       VNKStorageScope scope) {
    return VNKStorageController::initWithStorageProvider(storageProvider(), group, scope,
                                                         platform::foundation::NotificationCenter::defaultCenter());
}

std::shared_ptr<VNKStorageController> VNKStorageComponentAssembly::storageControllerInCurrentUserScopeWithGroup(
    const VNKStorageGroup& group) {
    return controllerWithGroup(group, VNKStorageScopeCurrentUser);
}

std::shared_ptr<VNKStorageController> VNKStorageComponentAssembly::storageControllerInPrimaryUserScopeWithGroup(
    const VNKStorageGroup& group) {
    return controllerWithGroup(group, VNKStorageScopePrimaryUser);
}

std::shared_ptr<VNKStorageController> VNKStorageComponentAssembly::storageControllerInAllUsersScopeWithGroup(const VNKStorageGroup& group) {
    return controllerWithGroup(group, VNKStorageScopeAllUsers);
}
