#pragma once
// Who owns a device-wide feature ("Sync", "CameraUpload"): a user id and display name kept across
// launches. Only the owner uses the feature; a signed-in user takes a feature nobody owns, and
// only the owner gives it up. The delegate hears when the owner's account is left or entered.

#include "kit/servers/VNKAccountManager.h"
#include "platform/base/Object.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class VNKOwnershipManager;
class VNKStorageController;

class VNKOwnershipManagerDelegate {
public:
    virtual ~VNKOwnershipManagerDelegate() = default;
    virtual void ownershipManagerOwnerWillResignActiveUser(VNKOwnershipManager&) {}
    virtual void ownershipManagerOwnerDidBecomeActiveUser(VNKOwnershipManager&) {}
};

class VNKOwnershipManager : public platform::runtime::Object, public VNKAccountControllerDelegate {
    VN_CLASS(VNKOwnershipManager, Object)
    static std::shared_ptr<VNKOwnershipManager> initWithNameStorageControllerAccountController(
        std::string name, std::shared_ptr<VNKStorageController> storageController, std::shared_ptr<VNKAccountController> accountController);
    VNKOwnershipManager(std::string name, std::shared_ptr<VNKStorageController> storageController,
                        std::shared_ptr<VNKAccountController> accountController);
    void init() override;

    const std::string& name() const { return name_; }
    const std::shared_ptr<VNKStorageController>& storageController() const { return storageController_; }
    const std::shared_ptr<VNKAccountController>& accountController() const { return accountController_; }
    std::shared_ptr<VNKOwnershipManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VNKOwnershipManagerDelegate>& delegate) { delegate_ = delegate; }

    int64_t userID() const;
    std::optional<std::string> ownerDisplayName() const;
    bool owned() const;
    bool ownedByCurrentUser() const;
    bool currentUserCanBecomeOwner() const;

    bool becomeOwner();
    bool resignOwner();
    bool setOwnerWithDisplayName(int64_t userID, const std::optional<std::string>& displayName);

    void loadData();
    // False when the record could not be written.
    bool saveData();
    std::string dataStorageName() const { return name_ + "Ownership"; }

    void accountControllerWillChangeAccount(VNKAccountController& controller) override;
    void accountControllerDidChangeAccount(VNKAccountController& controller) override;

private:
    bool currentUserCanBecomeOwnerLocked() const;
    bool ownedByCurrentUserLocked() const;
    bool setOwnerLocked(int64_t userID, const std::optional<std::string>& displayName);

    const std::string name_;
    const std::shared_ptr<VNKStorageController> storageController_;
    const std::shared_ptr<VNKAccountController> accountController_;
    std::weak_ptr<VNKOwnershipManagerDelegate> delegate_;
    mutable std::mutex lock_;
    int64_t userID_ = 0;
    std::optional<std::string> ownerDisplayName_;
};
