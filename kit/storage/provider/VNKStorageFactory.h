#pragma once
// The storage provider of the app: one disk storage per request, below the Application Support
// folder, with scopes resolved through the account controller, whose account changes it
// announces to the storage layer.

#include "kit/servers/VNKAccountManager.h"
#include "kit/storage/VNKStorage.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"

#include <mutex>

class VNKStorageFactory : public VNKStorageProvider, public VNKAccountControllerDelegate {
    VN_CLASS(VNKStorageFactory, VNKStorageProvider)

    // The base folder defaults to the sandbox's Application Support folder, created here.
    VNKStorageFactory(std::shared_ptr<platform::foundation::FileManager> fileManager,
                      std::shared_ptr<platform::foundation::UserDefaults> userDefaults,
                      std::shared_ptr<platform::foundation::NotificationCenter> notificationCenter,
                      std::optional<std::string> basePath = std::nullopt);

    const std::shared_ptr<platform::foundation::FileManager>& fileManager() const { return fileManager_; }
    const std::shared_ptr<platform::foundation::UserDefaults>& userDefaults() const { return userDefaults_; }
    std::shared_ptr<platform::foundation::NotificationCenter> notificationCenter() const override { return notificationCenter_; }
    const std::string& basePath() const { return basePath_; }

    std::shared_ptr<VNKAccountController> accountController() const;
    // Unloads the previous controller's user (when there was one), then loads the new one's (always).
    void setAccountController(std::shared_ptr<VNKAccountController> accountController);

    std::shared_ptr<VNKStorage> storageWithGroup(const VNKStorageGroup& group) override;
    std::optional<std::string> userIdentifierForScope(VNKStorageScope scope) const override;
    bool currentUserIsPrimaryUser() const override;

    void accountControllerWillChangeAccount(VNKAccountController&) override { willUnloadUserData(); }
    void accountControllerDidChangeAccount(VNKAccountController&) override { didLoadUserData(); }

private:
    std::shared_ptr<platform::foundation::FileManager> fileManager_;
    std::shared_ptr<platform::foundation::UserDefaults> userDefaults_;
    std::shared_ptr<platform::foundation::NotificationCenter> notificationCenter_;
    std::string basePath_;
    mutable std::mutex m_;
    std::shared_ptr<VNKAccountController> accountController_;
};
