#include "kit/storage/VNKKeyValueStore.h"
#include "kit/storage/VNKUnreadFiles.h"

#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/runtime/Idioms.h"

using platform::foundation::Dictionary;
using platform::foundation::Value;

std::shared_ptr<VNKKeyValueStore> VNKKeyValueStore::initWithStorageController(std::shared_ptr<VNKStorageController> storageController,
                                                                              std::string name) {
    return initWithStorageController(std::move(storageController), std::move(name), std::make_shared<VNKNotificationObserverFactory>());
}

std::shared_ptr<VNKKeyValueStore> VNKKeyValueStore::initWithStorageController(
    std::shared_ptr<VNKStorageController> storageController, std::string name,
    std::shared_ptr<VNKNotificationObserverFactory> notificationObserverFactory) {
    return vn::make<VNKKeyValueStore>(std::move(storageController), std::move(name), std::move(notificationObserverFactory));
}

VNKKeyValueStore::VNKKeyValueStore(std::shared_ptr<VNKStorageController> storageController, std::string name,
                                   std::shared_ptr<VNKNotificationObserverFactory> notificationObserverFactory)
    : name_(std::move(name)),
      storageController_(std::move(storageController)),
      notificationObserverFactory_(std::move(notificationObserverFactory)) {}

void VNKKeyValueStore::init() {
    if (storageController_) storageController_->setDelegate(std::static_pointer_cast<VNKKeyValueStore>(shared_from_this()));
    setupMutableDictionary();
    setupObservations();
}

VNKKeyValueStore::~VNKKeyValueStore() {
    if (applicationWillResignObserver_) applicationWillResignObserver_->stopObserving();
    if (applicationWillTerminateObserver_) applicationWillTerminateObserver_->stopObserving();
    synchronize();
}

// Whether the entry is there although it gave no values (it could not be read at the moment), as
// the disk storage noted at its read.
bool VNKKeyValueStore::entryIsThere() const {
    if (!storageController_ || !storageController_->supportsFileStorage()) return false;
    auto path = storageController_->pathForFileWithName(name_);
    return path && VNKUnreadFiles::isUnread(*path);
}

void VNKKeyValueStore::setupMutableDictionary() {
    auto user = userIdentifierInUse();
    auto stored = storageController_ ? storageController_->dictionaryWithName(name_) : std::nullopt;
    const bool unread = !stored && entryIsThere();
    std::lock_guard g(m_);
    mutableValues_ = stored.value_or(Dictionary());
    changed_ = false;
    unread_ = unread;
    changesSinceUnread_.clear();
    loadedUserIdentifier_ = std::move(user);
}

std::optional<std::string> VNKKeyValueStore::userIdentifierInUse() const {
    auto storage = storageController_ ? storageController_->storage() : nullptr;
    auto location = storage ? storage->locationForScope(storageController_->scope()) : std::nullopt;
    return location ? std::optional<std::string>(location->userIdentifier) : std::nullopt;
}

void VNKKeyValueStore::setupObservations() {
    if (!notificationObserverFactory_) return;
    std::weak_ptr<VNKKeyValueStore> weak = std::static_pointer_cast<VNKKeyValueStore>(shared_from_this());
    applicationWillResignObserver_ = notificationObserverFactory_->observerForNameBlock(
        platform::foundation::ApplicationWillResignActiveNotification, [weak](const auto&) {
            if (auto self = weak.lock()) self->synchronize();
        });
    // A termination signal ends the app from the foreground, without resigning active first.
    applicationWillTerminateObserver_ =
        notificationObserverFactory_->observerForNameBlock(platform::foundation::ApplicationWillTerminateNotification, [weak](const auto&) {
            if (auto self = weak.lock()) self->synchronize();
        });
}

Value VNKKeyValueStore::objectForKey(const std::string& key) const {
    std::lock_guard g(m_);
    return mutableValues_.objectForKey(key);
}

std::vector<std::string> VNKKeyValueStore::allKeys() const {
    std::lock_guard g(m_);
    return mutableValues_.allKeys();
}

Dictionary VNKKeyValueStore::dictionary() const {
    std::lock_guard g(m_);
    return mutableValues_;
}

void VNKKeyValueStore::setObjectForKey(const Value& object, const std::string& key) {
    if (object.isNil()) return removeObjectForKey(key);
    std::lock_guard g(m_);
    cancelSynchronizeTimer();
    mutableValues_.setObjectForKey(object, key);
    if (unread_) changesSinceUnread_[key] = object;
    changed_ = true;
    startSynchronizeTimer();
}

void VNKKeyValueStore::removeObjectForKey(const std::string& key) {
    std::lock_guard g(m_);
    cancelSynchronizeTimer();
    mutableValues_.removeObjectForKey(key);
    if (unread_) changesSinceUnread_[key] = Value();
    changed_ = true;
    startSynchronizeTimer();
}

void VNKKeyValueStore::synchronize() {
    // Writes from several queues take turns, each storing the values of its turn: a write that
    // copied the values earlier can then never land after a later one and bring them back.
    std::lock_guard writing(writeMutex_);
    std::optional<Dictionary> values;
    {
        std::lock_guard g(m_);
        cancelSynchronizeTimer();
        if (!storageController_ || storageController_->scope() == VNKStorageScopePrimaryUser) return;
        // Values read at load are on disk already, or the read failed for the moment (no
        // descriptor left, an I/O error) and found none: writing them back could only remove the
        // entry, or put a stale copy over another store's newer write of it.
        if (!changed_) return;
        if (unread_) {
            // Written now, the entry would hold only these changes and lose every other value.
            auto stored = storageController_->dictionaryWithName(name_);
            if (!stored && entryIsThere()) return;
            Dictionary merged = stored.value_or(Dictionary());
            for (const auto& [key, value] : changesSinceUnread_) {
                if (value.isNil())
                    merged.removeObjectForKey(key);
                else
                    merged.setObjectForKey(value, key);
            }
            mutableValues_ = std::move(merged);
            unread_ = false;
            changesSinceUnread_.clear();
        }
        changed_ = false;
        if (!mutableValues_.empty()) values = mutableValues_;
    }
    if (storageController_->writeDictionaryWithName(values, name_)) return;
    std::lock_guard g(m_);
    changed_ = true;
}

void VNKKeyValueStore::reset() {
    {
        std::lock_guard g(m_);
        cancelSynchronizeTimer();
        mutableValues_.removeAllObjects();
        // Forgetting every value needs nothing of what the entry holds.
        unread_ = false;
        changesSinceUnread_.clear();
        changed_ = true;
    }
    synchronize();
}

void VNKKeyValueStore::reloadFromStorage() { setupMutableDictionary(); }

void VNKKeyValueStore::reloadForSignedInUser() {
    auto user = userIdentifierInUse();
    bool changedInUse;
    {
        std::lock_guard g(m_);
        changedInUse = changed_ && user && loadedUserIdentifier_ == user;
    }
    if (changedInUse) synchronize();
    reloadFromStorage();
}

void VNKKeyValueStore::cancelSynchronizeTimer() {
    if (!synchronizeTimer_) return;
    synchronizeTimer_->cancel();
    synchronizeTimer_.reset();
}

void VNKKeyValueStore::startSynchronizeTimer() {
    std::weak_ptr<VNKKeyValueStore> weak = std::static_pointer_cast<VNKKeyValueStore>(shared_from_this());
    synchronizeTimer_ = platform::dispatch::DispatchTimerSource::create(platform::dispatch::DispatchQueue::main());
    synchronizeTimer_->setTimer(writeDelay, 0, writeLeeway);
    synchronizeTimer_->setEventHandler([weak] {
        if (auto self = weak.lock()) self->synchronize();
    });
    synchronizeTimer_->resume();
}
