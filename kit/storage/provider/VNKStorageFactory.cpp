/*
 * Resolves storage scopes to user identifiers through the current account controller and builds
 * disk storages that keep a pointer back to this provider. The controller can be swapped at any
 * time, so the scope methods take their own reference to it under the mutex and then work without
 * the lock.
 */
#include "kit/storage/provider/VNKStorageFactory.h"

#include "kit/storage/VNKDiskStorage.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"

VNKStorageFactory::VNKStorageFactory(std::shared_ptr<platform::foundation::FileManager> fileManager,
                                     std::shared_ptr<platform::foundation::UserDefaults> userDefaults,
                                     std::shared_ptr<platform::foundation::NotificationCenter> notificationCenter,
                                     std::optional<std::string> basePath)
    : fileManager_(std::move(fileManager)),
      userDefaults_(std::move(userDefaults)),
      notificationCenter_(std::move(notificationCenter)),
      basePath_(basePath.value_or(platform::foundation::SandboxPaths::applicationSupportDirectory())) {
    if (fileManager_) fileManager_->createDirectoryAtPath(basePath_, true);
}

std::shared_ptr<VNKAccountController> VNKStorageFactory::accountController() const {
    std::lock_guard g(m_);
    return accountController_;
}

void VNKStorageFactory::setAccountController(std::shared_ptr<VNKAccountController> accountController) {
    std::shared_ptr<VNKAccountController> previous = this->accountController();
    // Runs before the swap, so a scope resolved during this call still yields the old user.
    if (previous) willUnloadUserData();
    if (previous) previous->setDelegate(nullptr);
    {
        // The lock covers only the assignment: the mutex is not recursive, and scope lookups made
        // from the calls around it lock it again.
        std::lock_guard g(m_);
        accountController_ = accountController;
    }
    // Needs the factory to be held by a shared_ptr already.
    if (accountController) accountController->setDelegate(std::static_pointer_cast<VNKStorageFactory>(shared_from_this()));
    didLoadUserData();
}

std::shared_ptr<VNKStorage> VNKStorageFactory::storageWithGroup(const VNKStorageGroup& group) {
    return vn::make<VNKDiskStorage>(std::static_pointer_cast<VNKStorageProvider>(shared_from_this()), group, fileManager_, basePath_);
}

std::optional<std::string> VNKStorageFactory::userIdentifierForScope(VNKStorageScope scope) const {
    auto controller = accountController();
    switch (scope) {
        case VNKStorageScopeCurrentUser: {
            auto account = controller ? controller->account() : nullptr;
            // Account 42 gives "42"; without a controller or account the no-account constant
            // stands in.
            return account ? std::to_string(account->iden) : VNKStorageNoAccountUserIdentifier;
        }
        case VNKStorageScopePrimaryUser: {
            auto manager = controller ? controller->accountManager() : nullptr;
            // Without a manager this is "0", not nullopt.
            return std::to_string(manager ? manager->primaryUserID() : 0);
        }
        case VNKStorageScopeAllUsers: return VNKStorageGlobalUserIdentifier;
        default: VNK_ASSERT(false, "Unreachable code"); return std::nullopt;
    }
}

bool VNKStorageFactory::currentUserIsPrimaryUser() const {
    auto controller = accountController();
    auto account = controller ? controller->account() : nullptr;
    auto manager = controller ? controller->accountManager() : nullptr;
    // A missing account or manager counts as 0, so with no controller 0 == 0 returns true.
    return (account ? account->iden : 0) == (manager ? manager->primaryUserID() : 0);
}
