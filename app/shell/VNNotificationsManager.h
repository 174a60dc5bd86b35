#pragma once
// Turns what a few kit services report into toasts and alerts, whatever screen shows: sync
// starting and ending, a failed sync operation (an alert), a failed recording on the selected server, a camera-roll video that is only
// in the cloud (at most one notice every 5 seconds), and friend-list changes, which go on as
// VNNotificationsManagerDidUpdate for the menu button's badge.

#include "kit/servermanager/VNKSelectionMonitors.h"
#include "kit/servermanager/VNKServerListController.h"
#include "kit/sync/VNKSyncController.h"
#include "platform/base/Object.h"

#include <memory>
#include <string>

class VNKFriendManager;
class VNKServerManager;
class VNToastNotificationManager;

inline const std::string VNNotificationsManagerDidUpdate = "VNNotificationsManagerDidUpdate";

class VNNotificationsManager : public platform::runtime::Object,
                               public VNKDeviceSelectionMonitorDelegate,
                               public VNKServerControllerDelegate,
                               public VNKSyncControllerDelegate {
    VN_CLASS(VNNotificationsManager, Object)

    static constexpr double kCameraRollNoticeInterval = 5.0;
    static constexpr double kInactiveSyncToastDelay = 0.5;

    VNNotificationsManager(std::shared_ptr<VNKFriendManager> friendManager, std::shared_ptr<VNKServerManager> serverManager,
                           std::shared_ptr<VNKSyncController> syncController, std::shared_ptr<VNToastNotificationManager> toasts);
    void init() override;

    void setServerController(std::shared_ptr<VNKServerController> controller);
    const std::shared_ptr<VNKServerController>& serverController() const { return serverController_; }
    bool hasFriendNotifications() const;

    void syncControllerActivityDidBegin(VNKSyncController&) override;
    void syncControllerActivityDidEnd(VNKSyncController&) override;
    void syncControllerFailedToAddNewItemWithError(VNKSyncController&, const VNKSyncItemPtr&, const platform::ErrorPtr&) override;
    void syncControllerFailedToDeleteItemWithError(VNKSyncController&, const VNKSyncItemPtr&, const platform::ErrorPtr&) override;
    void syncControllerFailedToUpdateItemWithError(VNKSyncController&, const VNKSyncItemPtr&, const platform::ErrorPtr&) override;
    void syncControllerFailedToDeleteAllContentWithError(VNKSyncController&, const platform::ErrorPtr&) override;
    void deviceSelectionMonitorSelectedDeviceDidChange(VNKDeviceSelectionMonitor&, const DevicePtr& from, const DevicePtr& to) override;
    void serverControllerActivityDidEnd(const std::shared_ptr<platform::runtime::Object>& activity) override;
    // A report of an ended activity from a given controller (only the current one counts).
    void serverControllerActivityDidEndFrom(const VNKServerController* controller,
                                            const std::shared_ptr<platform::runtime::Object>& activity);

private:
    std::shared_ptr<VNNotificationsManager> self() { return std::static_pointer_cast<VNNotificationsManager>(shared_from_this()); }
    void configureNotifications();
    void showSyncToast(bool began);
    void showSyncFailure(const platform::ErrorPtr& error);
    void showCameraRollNotice();

    std::shared_ptr<VNKFriendManager> friendManager_;
    std::shared_ptr<VNKServerManager> serverManager_;
    std::shared_ptr<VNToastNotificationManager> toasts_;
    std::shared_ptr<VNKDeviceSelectionMonitor> serverSelectionMonitor_;
    std::shared_ptr<VNKSyncController> syncController_;
    std::shared_ptr<VNKServerController> serverController_;
    bool shownCameraRollErrorRecently_ = false;
};
