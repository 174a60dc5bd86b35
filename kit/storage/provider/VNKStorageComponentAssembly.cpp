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

namespace {

VNKStorageGroup groupArgument(const platform::di::Arguments& arguments) {
    if (arguments.empty() || !arguments[0].string()) return std::nullopt;
    return arguments[0].stringValue();
}

}  // namespace

void VNKStorageComponentAssembly::registerDefinitions(platform::di::Registry& registry) {
    using platform::di::Arguments;
    using platform::di::Container;
    using platform::di::Scope;
    registry.define<VNKStorageFactory>("storageProvider").scope(Scope::Singleton).initializer([this](Container&) {
        return storageProvider();
    });
    registry.define<VNKStorageController>("storageControllerInCurrentUserScopeWithGroup:")
        .scope(Scope::Prototype)
        .initializerWithArguments(
            [this](Container&, const Arguments& a) { return storageControllerInCurrentUserScopeWithGroup(groupArgument(a)); });
    registry.define<VNKStorageController>("storageControllerInPrimaryUserScopeWithGroup:")
        .scope(Scope::Prototype)
        .initializerWithArguments(
            [this](Container&, const Arguments& a) { return storageControllerInPrimaryUserScopeWithGroup(groupArgument(a)); });
    registry.define<VNKStorageController>("storageControllerInAllUsersScopeWithGroup:")
        .scope(Scope::Prototype)
        .initializerWithArguments(
            [this](Container&, const Arguments& a) { return storageControllerInAllUsersScopeWithGroup(groupArgument(a)); });
}
