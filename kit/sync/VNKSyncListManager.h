#pragma once
// The device's sync list as the account service keeps it, with a copy on disk ("SyncItems"), and
// each connected server's own view of those items (its sync status). Edits are applied to the
// local list at once and taken back when the service refuses them. A refresh supersedes the one
// before it: older requests are cancelled and every waiting caller hears the newest outcome once.

#include "kit/sync/VNKSyncItem.h"
#include "platform/base/Object.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/XMLDocument.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VNKCloudDevice;
class VNKNetworkTask;
class VNKServer;
class VNKServerDevice;
class VNKStorageController;

namespace platform::dispatch {
class DispatchQueue;
}

inline const std::string VNKSyncListManagerWillAddSyncItemNotification = "VNKSyncListManagerWillAddSyncItemNotification";
inline const std::string VNKSyncListManagerDidAddSyncItemNotification = "VNKSyncListManagerDidAddSyncItemNotification";
inline const std::string VNKSyncListManagerFailedToAddSyncItemNotification = "VNKSyncListManagerFailedToAddSyncItemNotification";
inline const std::string VNKSyncListManagerWillUpdateSyncItemNotification = "VNKSyncListManagerWillUpdateSyncItemNotification";
inline const std::string VNKSyncListManagerDidUpdateSyncItemNotification = "VNKSyncListManagerDidUpdateSyncItemNotification";
inline const std::string VNKSyncListManagerFailedToUpdateSyncItemNotification = "VNKSyncListManagerFailedToUpdateSyncItemNotification";
inline const std::string VNKSyncListManagerWillRemoveSyncItemNotification = "VNKSyncListManagerWillRemoveSyncItemNotification";
inline const std::string VNKSyncListManagerDidRemoveSyncItemNotification = "VNKSyncListManagerDidRemoveSyncItemNotification";
inline const std::string VNKSyncListManagerFailedToRemoveSyncItemNotification = "VNKSyncListManagerFailedToRemoveSyncItemNotification";
inline const std::string VNKSyncListManagerNotificationInfoKeySyncItem = "VNKSyncListManagerNotificationInfoKeySyncItem";
inline const std::string VNKSyncListManagerNotificationInfoKeyError = "VNKSyncListManagerNotificationInfoKeyError";
inline const std::string VNKSyncItemsFileName = "SyncItems";
inline const std::string VNKSyncErrorDomainSync = "Sync";

class VNKSyncListManager;

class VNKSyncListManagerDelegate {
public:
    virtual ~VNKSyncListManagerDelegate() = default;
    virtual void syncListManagerDidRefreshSyncList(VNKSyncListManager&) {}
};

class VNKSyncListManager : public platform::runtime::Object {
    VN_CLASS(VNKSyncListManager, Object)
    using ErrorHandler = std::function<void(platform::ErrorPtr)>;
    using ServerHandler = std::function<void(bool finished, platform::ErrorPtr)>;
    using DeviceLookup = std::function<std::shared_ptr<VNKServerDevice>(const std::string& identifier)>;

    // `cloud` may be missing (no account service yet): every request then fails at once.
    static std::shared_ptr<VNKSyncListManager> initWithCloud(std::shared_ptr<VNKCloudDevice> cloud, std::string clientIdentifier,
                                                             DeviceLookup deviceWithIdentifier,
                                                             std::shared_ptr<VNKStorageController> storageController,
                                                             std::shared_ptr<platform::foundation::NotificationCenter> center = nullptr);
    VNKSyncListManager(std::shared_ptr<VNKCloudDevice> cloud, std::string clientIdentifier, DeviceLookup deviceWithIdentifier,
                       std::shared_ptr<VNKStorageController> storageController,
                       std::shared_ptr<platform::foundation::NotificationCenter> center);
    // A list manager that reaches no account service and keeps nothing on disk (stand-ins).
    VNKSyncListManager() : VNKSyncListManager(nullptr, std::string(), nullptr, nullptr, nullptr) {}
    void init() override;
    ~VNKSyncListManager() override;

    std::shared_ptr<VNKSyncListManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VNKSyncListManagerDelegate>& delegate) { delegate_ = delegate; }
    const std::shared_ptr<platform::foundation::NotificationCenter>& notificationCenter() const { return center_; }
    const std::string& clientIdentifier() const { return clientIdentifier_; }

    std::vector<VNKSyncItemPtr> allItems() const;
    size_t numberOfItems() const;
    std::vector<VNKSyncItemPtr> itemsForServer(const VNKServer& server) const;
    virtual VNKSyncItemPtr serverItemForCloudItem(const VNKSyncItem& cloudItem) const;

    virtual void refreshWithCompletionHandler(ErrorHandler completion);
    void refreshServerItemsForServer(const std::shared_ptr<VNKServerDevice>& server, ServerHandler completion);

    void addItem(const VNKSyncItemPtr& item, ErrorHandler completion);
    void updateItem(const VNKSyncItemPtr& item, ErrorHandler completion);
    void removeItem(const VNKSyncItemPtr& item, ErrorHandler completion);
    void moveItemAfterItem(const VNKSyncItemPtr& item, const VNKSyncItemPtr& afterItem, ErrorHandler completion);
    void removeAllItemsWithCompletionHandlder(ErrorHandler completion);
    void removeItemsInArray(std::vector<VNKSyncItemPtr> items, ErrorHandler completion);

    std::string pathForItem(const VNKSyncItem* item) const;
    std::string pathWithComponent(const std::string& component) const;
    // Nothing, and the "Sync" error 1 when asked for, for an answer that is no sync list.
    static std::optional<std::vector<VNKSyncItemPtr>> syncItemsFromXMLDocument(const std::shared_ptr<platform::runtime::Object>& answer,
                                                                               platform::ErrorPtr* error);

    void setItems(std::vector<VNKSyncItemPtr> items);
    void didRefresh();
    void flushCompletionHandlersWithError(const platform::ErrorPtr& error);
    // The refresh requests in flight, which a new refresh cancels.
    std::vector<std::shared_ptr<VNKNetworkTask>> currentTasks() const;

private:
    void startRefresh(ErrorHandler completion);
    void serverPass(const std::vector<VNKSyncItemPtr>& items, uint64_t generation);
    void addTask(const std::shared_ptr<VNKNetworkTask>& task);
    void removeTask(const std::shared_ptr<VNKNetworkTask>& task);
    std::vector<VNKSyncItemPtr> loadItems();
    void post(const std::string& name, const VNKSyncItemPtr& item, const platform::ErrorPtr& error = nullptr);

    const std::shared_ptr<VNKCloudDevice> cloud_;
    const std::string clientIdentifier_;
    const DeviceLookup deviceWithIdentifier_;
    const std::shared_ptr<VNKStorageController> storageController_;
    const std::shared_ptr<platform::foundation::NotificationCenter> center_;
    const std::shared_ptr<platform::dispatch::DispatchQueue> queue_;
    std::weak_ptr<VNKSyncListManagerDelegate> delegate_;

    mutable std::mutex itemsLock_;
    std::vector<VNKSyncItemPtr> items_;
    std::map<std::string, std::vector<VNKSyncItemPtr>> serverItems_;
    std::mutex handlersLock_;
    std::vector<ErrorHandler> completionHandlers_;
    mutable std::mutex tasksLock_;
    std::vector<std::shared_ptr<VNKNetworkTask>> currentTasks_;
    std::atomic<bool> restarting_{false};
    // Raised by every refresh: answers to requests of an older one are superseded.
    std::atomic<uint64_t> generation_{0};
    // Adds on their way to the account service, with the callers who asked for the same item again
    // meanwhile and wait for that one answer.
    std::mutex addsLock_;
    std::map<const VNKSyncItem*, std::vector<ErrorHandler>> pendingAdds_;
    // The device's adds, removals, changes of settings and moves that a refresh's list may not
    // hold yet: those on their way, and those agreed to after the refresh's request went out (by
    // `changeClock_`).
    enum class ChangeKind { Add, Remove, Settings, Move };
    struct LocalChange {
        ChangeKind kind;
        VNKSyncItemPtr item;
        std::optional<uint64_t> agreedAt;
        // For a move: the item it went after, none for the top.
        VNKSyncItemPtr after = nullptr;
        // For a change of settings: what the last refresh's list held in their place, to be given
        // back should the service refuse the change.
        struct Replaced {
            VNKSyncItemPtr item;
            std::shared_ptr<VNKSyncItemMediaSettings> mediaSettings;
            std::shared_ptr<VNKSyncItemPolicy> policy;
        };
        std::vector<Replaced> replaced = {};
    };
    std::mutex changesLock_;
    std::vector<LocalChange> localChanges_;
    uint64_t changeClock_ = 0;
    void noteChange(ChangeKind kind, const VNKSyncItemPtr& item, const VNKSyncItemPtr& after = nullptr);
    // The change taken back when refused.
    std::optional<LocalChange> settleChange(ChangeKind kind, const VNKSyncItemPtr& item, bool agreed);
    uint64_t changeClock();
    std::vector<VNKSyncItemPtr> withLocalChanges(std::vector<VNKSyncItemPtr> items, uint64_t requestedAt);
};
