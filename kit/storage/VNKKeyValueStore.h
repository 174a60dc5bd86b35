#pragma once
// A dictionary of values kept in one storage entry. Changes are written once the store has been
// quiet for ten seconds, at once when the app resigns active or terminates or the user's data is
// about to be unloaded, and one last time when the store goes away. A main-thread object.

#include "kit/Foundation/VNKNotificationObserver.h"
#include "kit/storage/VNKStorageController.h"
#include "platform/dispatch/DispatchQueue.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

class VNKKeyValueStore : public platform::runtime::Object, public VNKStorageControllerDelegate {
    VN_CLASS(VNKKeyValueStore, Object)

    static constexpr double writeDelay = 10;
    static constexpr double writeLeeway = 5;

    static std::shared_ptr<VNKKeyValueStore> initWithStorageController(std::shared_ptr<VNKStorageController> storageController,
                                                                       std::string name);
    static std::shared_ptr<VNKKeyValueStore> initWithStorageController(
        std::shared_ptr<VNKStorageController> storageController, std::string name,
        std::shared_ptr<VNKNotificationObserverFactory> notificationObserverFactory);
    VNKKeyValueStore(std::shared_ptr<VNKStorageController> storageController, std::string name,
                     std::shared_ptr<VNKNotificationObserverFactory> notificationObserverFactory);
    void init() override;
    ~VNKKeyValueStore() override;

    const std::string& name() const { return name_; }
    const std::shared_ptr<VNKStorageController>& storageController() const { return storageController_; }
    const std::shared_ptr<VNKNotificationObserverFactory>& notificationObserverFactory() const { return notificationObserverFactory_; }

    platform::foundation::Value objectForKey(const std::string& key) const;
    std::vector<std::string> allKeys() const;
    platform::foundation::Dictionary dictionary() const;
    // Nil removes the key.
    void setObjectForKey(const platform::foundation::Value& object, const std::string& key);
    void removeObjectForKey(const std::string& key);
    // Writes now (an empty store removes its entry); never in the read-only primary-user scope.
    void synchronize();
    // Forgets every value and removes the entry.
    void reset();
    // Unsaved changes are lost.
    void reloadFromStorage();
    // After a switch of signed-in user: unsaved changes made to the values of the entry now in
    // use (the store was moved to it early by someone who heard of the switch first) are written
    // before the entry is read again; changes to another user's values are lost.
    void reloadForSignedInUser();

    void storageControllerWillUnloadUserData(VNKStorageController&) override { synchronize(); }
    void storageControllerDidLoadUserData(VNKStorageController&) override { reloadForSignedInUser(); }

private:
    void setupMutableDictionary();
    void setupObservations();
    void cancelSynchronizeTimer();
    void startSynchronizeTimer();
    std::optional<std::string> userIdentifierInUse() const;
    bool entryIsThere() const;

    const std::string name_;
    const std::shared_ptr<VNKStorageController> storageController_;
    const std::shared_ptr<VNKNotificationObserverFactory> notificationObserverFactory_;
    mutable std::recursive_mutex m_;
    // Taken before m_ and held over the write; recursive for a write observer that writes again.
    std::recursive_mutex writeMutex_;
    platform::foundation::Dictionary mutableValues_;
    // Values set or removed since they were loaded or last handed to a write.
    bool changed_ = false;
    // Whose entry the values were loaded from.
    std::optional<std::string> loadedUserIdentifier_;
    // The entry is there but could not be read at load: the values hold only what was set or
    // removed since (nil for a removal), to be written onto the entry once it can be read.
    bool unread_ = false;
    std::map<std::string, platform::foundation::Value> changesSinceUnread_;
    std::shared_ptr<VNKNotificationObserver> applicationWillResignObserver_;
    std::shared_ptr<VNKNotificationObserver> applicationWillTerminateObserver_;
    std::shared_ptr<platform::dispatch::DispatchTimerSource> synchronizeTimer_;
};
