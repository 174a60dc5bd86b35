#include "kit/sync/VNKOwnershipManager.h"

#include "kit/storage/VNKKeyedArchiver.h"
#include "kit/storage/VNKStorageController.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"

#include <utility>

using platform::foundation::Value;

std::shared_ptr<VNKOwnershipManager> VNKOwnershipManager::initWithNameStorageControllerAccountController(
    std::string name, std::shared_ptr<VNKStorageController> storageController, std::shared_ptr<VNKAccountController> accountController) {
    return vn::make<VNKOwnershipManager>(std::move(name), std::move(storageController), std::move(accountController));
}

VNKOwnershipManager::VNKOwnershipManager(std::string name, std::shared_ptr<VNKStorageController> storageController,
                                         std::shared_ptr<VNKAccountController> accountController)
    : name_(std::move(name)), storageController_(std::move(storageController)), accountController_(std::move(accountController)) {}

void VNKOwnershipManager::init() {
    Object::init();
    if (accountController_) accountController_->setDelegate(std::dynamic_pointer_cast<VNKAccountControllerDelegate>(shared_from_this()));
    loadData();
}

int64_t VNKOwnershipManager::userID() const {
    std::lock_guard lock(lock_);
    return userID_;
}

std::optional<std::string> VNKOwnershipManager::ownerDisplayName() const {
    std::lock_guard lock(lock_);
    return ownerDisplayName_;
}

bool VNKOwnershipManager::owned() const {
    std::lock_guard lock(lock_);
    return userID_ != 0;
}

bool VNKOwnershipManager::ownedByCurrentUserLocked() const {
    auto account = accountController_ ? accountController_->account() : nullptr;
    return account && account->iden == userID_;
}

bool VNKOwnershipManager::currentUserCanBecomeOwnerLocked() const {
    auto account = accountController_ ? accountController_->account() : nullptr;
    return userID_ == 0 && account;
}

bool VNKOwnershipManager::ownedByCurrentUser() const {
    std::lock_guard lock(lock_);
    return ownedByCurrentUserLocked();
}

bool VNKOwnershipManager::currentUserCanBecomeOwner() const {
    std::lock_guard lock(lock_);
    return currentUserCanBecomeOwnerLocked();
}

bool VNKOwnershipManager::setOwnerLocked(int64_t userID, const std::optional<std::string>& displayName) {
    if (userID_ != 0) {
        platform::runtime::parameterAssertionFailure(__func__, __FILE__, __LINE__, "self.userID == 0");
        return false;
    }
    ownerDisplayName_ = displayName;
    userID_ = userID;
    // An owner the next start would not read back is no owner: the feature would be free then, and
    // another user taking it would remove this owner's content as not listed.
    if (!saveData()) {
        VN_LOG_ERROR("Could not store the owner of " + name_ + " - not taking ownership");
        ownerDisplayName_.reset();
        userID_ = 0;
        return false;
    }
    VN_LOG_INFO("User " + std::to_string(userID) + " (" + displayName.value_or("(null)") + ") took ownership of " + name_);
    return true;
}

bool VNKOwnershipManager::becomeOwner() {
    std::lock_guard lock(lock_);
    if (!currentUserCanBecomeOwnerLocked()) {
        platform::runtime::parameterAssertionFailure(__func__, __FILE__, __LINE__, "[self _currentUserCanBecomeOwner]");
        return false;
    }
    auto account = accountController_->account();
    return setOwnerLocked(account->iden, account->username);
}

bool VNKOwnershipManager::setOwnerWithDisplayName(int64_t userID, const std::optional<std::string>& displayName) {
    std::lock_guard lock(lock_);
    return setOwnerLocked(userID, displayName);
}

bool VNKOwnershipManager::resignOwner() {
    std::lock_guard lock(lock_);
    if (!ownedByCurrentUserLocked()) {
        platform::runtime::parameterAssertionFailure(__func__, __FILE__, __LINE__, "[self _ownedByCurrentUser]");
        return false;
    }
    VN_LOG_INFO("User " + ownerDisplayName_.value_or("(null)") + " (" + std::to_string(userID_) + ") is resigning ownership of " + name_);
    auto previousName = std::exchange(ownerDisplayName_, std::nullopt);
    auto previousID = std::exchange(userID_, 0);
    if (!saveData()) {
        VN_LOG_ERROR("Could not store the owner of " + name_ + " - keeping ownership");
        ownerDisplayName_ = std::move(previousName);
        userID_ = previousID;
        return false;
    }
    return true;
}

void VNKOwnershipManager::loadData() {
    auto unarchiver = storageController_ ? storageController_->keyedUnarchiverWithName(dataStorageName()) : nullptr;
    if (!unarchiver) return;
    auto name = unarchiver->decodeObjectForKey("ownerDisplayName");
    ownerDisplayName_ = name.isString() ? std::optional<std::string>(name.stringValue()) : std::nullopt;
    userID_ = unarchiver->decodeIntegerForKey("userID");
}

bool VNKOwnershipManager::saveData() {
    // Without a storage the record lives in memory only, as nothing could read it back anyway.
    if (!storageController_) return true;
    auto archiver = storageController_->keyedArchiverWithName(dataStorageName());
    if (!archiver) return false;
    archiver->encodeObjectForKey(ownerDisplayName_ ? Value(*ownerDisplayName_) : Value(), "ownerDisplayName");
    archiver->encodeIntegerForKey(userID_, "userID");
    return archiver->finishEncoding();
}

void VNKOwnershipManager::accountControllerWillChangeAccount(VNKAccountController& controller) {
    if (&controller != accountController_.get()) return;
    auto account = controller.account();
    auto delegate = delegate_.lock();
    // Read under the lock: a run may take or give up ownership on the sync queues meanwhile. The
    // delegate is told without it, as it may ask the manager again.
    const int64_t owner = userID();
    if (account && owner != 0 && account->iden == owner && delegate) delegate->ownershipManagerOwnerWillResignActiveUser(*this);
}

void VNKOwnershipManager::accountControllerDidChangeAccount(VNKAccountController& controller) {
    if (&controller != accountController_.get()) return;
    auto account = controller.account();
    auto delegate = delegate_.lock();
    const int64_t owner = userID();
    if (account && owner != 0 && account->iden == owner && delegate) delegate->ownershipManagerOwnerDidBecomeActiveUser(*this);
}
