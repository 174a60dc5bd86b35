/*
 * Turns events from friends, sync, the selected server and video playback into toasts, alerts and
 * one notification of its own. init registers the manager as delegate of the sync controller and
 * of a device selection monitor; the monitor's reports in turn decide which server controller it
 * listens to. Sync activity becomes toasts that depend on the application state, sync failures
 * become alerts on the main thread, and failed recordings become toasts. The collaborators checked
 * for null here may be absent, and their part is then skipped.
 */
#include "app/shell/VNNotificationsManager.h"

#include "app/shell/VNErrorController.h"
#include "app/ui-kit/VNAlertView.h"
#include "app/ui-kit/VNTextFormatting.h"
#include "app/ui-kit/VNToastNotificationManager.h"
#include "kit/Foundation/ObjectDebounce.h"
#include "kit/Foundation/ObjectObserving.h"
#include "kit/accounts/VNKFriendManager.h"
#include "kit/camera-upload/VNKAsset.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/servers/VNKServerComponents.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"
#include "platform/runtime/Runtime.h"

VNNotificationsManager::VNNotificationsManager(std::shared_ptr<VNKFriendManager> friendManager,
                                               std::shared_ptr<VNKServerManager> serverManager,
                                               std::shared_ptr<VNKSyncController> syncController,
                                               std::shared_ptr<VNToastNotificationManager> toasts)
    : friendManager_(std::move(friendManager)),
      serverManager_(std::move(serverManager)),
      toasts_(std::move(toasts)),
      syncController_(std::move(syncController)) {}

void VNNotificationsManager::init() {
    Object::init();
    if (serverManager_) {
        serverSelectionMonitor_ = vn::make<VNKDeviceSelectionMonitor>(serverManager_);
        serverSelectionMonitor_->setDelegate(self());
    }
    if (syncController_) syncController_->setDelegate(self());
    configureNotifications();
}

void VNNotificationsManager::configureNotifications() {
    std::weak_ptr<VNNotificationsManager> weak = self();
    // Friend updates are posted again under the manager's own name with the manager as object, so
    // listeners need not know the friend manager. The weak capture keeps the observer from
    // extending the manager's life.
    vnk_observeNotificationWithBlock(*this, VNKFriendManagerDidUpdate, [weak](const auto&) {
        if (auto me = weak.lock()) platform::foundation::NotificationCenter::defaultCenter()->post(VNNotificationsManagerDidUpdate, me);
    });
    // Posted from any thread: everything happens on the main queue.
    vnk_observeNotificationWithBlock(*this, VNKAssetOnlyInCloudErrorNotification, [weak](const auto&) {
        platform::dispatch::DispatchQueue::main()->async([weak] {
            if (auto me = weak.lock()) me->showCameraRollNotice();
        });
    });
}

void VNNotificationsManager::showCameraRollNotice() {
    // Errors within the quiet period return before the debounce below is reached, so they do not
    // prolong it: with an interval of T, errors at 0 and T/2 give one notice, and the flag clears
    // at T, not at T plus a half.
    if (shownCameraRollErrorRecently_) return;
    if (toasts_)
        toasts_->showWithText(VNLocalizedString("Error toast shown when trying to play a video from iCloud.",
                                                "The Camera Roll video you are attempting to play is not available on this device."));
    shownCameraRollErrorRecently_ = true;
    // The quiet period runs on the main loop, so the flag is only ever touched there.
    std::weak_ptr<VNNotificationsManager> weak = self();
    vnk_debounceDelay(self(), "cameraRollErrorShownRecentlyDidExpire", kCameraRollNoticeInterval, [weak] {
        if (auto me = weak.lock()) me->shownCameraRollErrorRecently_ = false;
    });
}

void VNNotificationsManager::setServerController(std::shared_ptr<VNKServerController> controller) {
    // The outgoing controller may still be held elsewhere, so it is detached before being replaced
    // and its later activity no longer arrives here. Passing null just detaches.
    if (serverController_) serverController_->setDelegate({});
    serverController_ = std::move(controller);
    if (serverController_) serverController_->setDelegate(self());
}

bool VNNotificationsManager::hasFriendNotifications() const {
    // No manager, no request list and an empty list all answer false.
    if (!friendManager_) return false;
    const auto& requests = friendManager_->friendRequests();
    return requests && !requests->empty();
}

void VNNotificationsManager::showSyncToast(bool began) {
    if (!toasts_) return;
    using platform::foundation::ApplicationState;
    switch (platform::foundation::Application::sharedApplication()->applicationState()) {
        case ApplicationState::Background: return;
        case ApplicationState::Inactive: {
            std::weak_ptr<VNToastNotificationManager> toasts = toasts_;
            // Begin and end use separate keys, so a pending end does not replace a pending begin,
            // while repeated reports of the same kind within the delay collapse into one toast.
            // The state is read again when the delay is over, because it may have changed since: a
            // toast is shown if the app is active or still inactive by then.
            vnk_debounceDelay(toasts_, began ? "showForSyncDidBegin" : "showForSyncDidEnd", kInactiveSyncToastDelay, [toasts, began] {
                auto t = toasts.lock();
                // Inactive may have been the way into the background: a toast queued there would greet the
                // user on return, for activity long past.
                if (!t || platform::foundation::Application::sharedApplication()->applicationState() == ApplicationState::Background)
                    return;
                if (began)
                    t->showForSyncDidBegin();
                else
                    t->showForSyncDidEnd();
            });
            return;
        }
        case ApplicationState::Active:
            if (began)
                toasts_->showForSyncDidBegin();
            else
                toasts_->showForSyncDidEnd();
            return;
    }
}

void VNNotificationsManager::syncControllerActivityDidBegin(VNKSyncController&) { showSyncToast(true); }
void VNNotificationsManager::syncControllerActivityDidEnd(VNKSyncController&) { showSyncToast(false); }

void VNNotificationsManager::showSyncFailure(const platform::ErrorPtr& error) {
    // The error is captured by value because the closure may run on the main queue after this call
    // has returned. Errors for which no alert is made are dropped silently.
    auto show = [error] {
        if (auto alert = VNErrorController::alertViewControllerForErrorOfType(error, VNErrorTypeVornKit)) alert->showAlert();
    };
    // The sync list reports failed requests from the thread their answer came on; alerts are views.
    if (platform::runtime::Runtime::isMainThread())
        show();
    else
        platform::dispatch::DispatchQueue::main()->async(show);
}

void VNNotificationsManager::syncControllerFailedToAddNewItemWithError(VNKSyncController&, const VNKSyncItemPtr&,
                                                                       const platform::ErrorPtr& error) {
    showSyncFailure(error);
}
void VNNotificationsManager::syncControllerFailedToDeleteItemWithError(VNKSyncController&, const VNKSyncItemPtr&,
                                                                       const platform::ErrorPtr& error) {
    showSyncFailure(error);
}
void VNNotificationsManager::syncControllerFailedToUpdateItemWithError(VNKSyncController&, const VNKSyncItemPtr&,
                                                                       const platform::ErrorPtr& error) {
    showSyncFailure(error);
}
void VNNotificationsManager::syncControllerFailedToDeleteAllContentWithError(VNKSyncController&, const platform::ErrorPtr& error) {
    showSyncFailure(error);
}

void VNNotificationsManager::deviceSelectionMonitorSelectedDeviceDidChange(VNKDeviceSelectionMonitor&, const DevicePtr&,
                                                                           const DevicePtr& to) {
    // The cast gives null for no device as well as for a device that is not a server; the current
    // controller then stays in place. Each server selected gets a new controller, even if it was
    // selected before.
    if (auto server = std::dynamic_pointer_cast<VNKServerDevice>(to)) setServerController(vn::make<VNKServerController>(server));
}

void VNNotificationsManager::serverControllerActivityDidEnd(const std::shared_ptr<platform::runtime::Object>& activity) {
    // Passes the current controller as the sender, so the identity check in the called method
    // holds on this path; it matters to callers that name a controller themselves.
    serverControllerActivityDidEndFrom(serverController_.get(), activity);
}

void VNNotificationsManager::serverControllerActivityDidEndFrom(const VNKServerController* controller,
                                                                const std::shared_ptr<platform::runtime::Object>& object) {
    // Activity from a controller that has since been replaced must not raise a toast for the
    // server now selected.
    if (controller != serverController_.get()) {
        platform::runtime::assertionFailure(__func__, __FILE__, __LINE__, "controller == self.serverController");
        return;
    }
    auto activity = std::dynamic_pointer_cast<VNKActivity>(object);
    // Other kinds of activity end here, as does an object that is not an activity, for which the
    // cast gives null.
    if (!activity || activity->type() != "grabber.grab") return;
    auto status = activity->responseInfo().objectForKey("status");
    // The type is tested before the text is read, so a missing or non-string status counts as no
    // failure. A "grabber.grab" activity with status "error" goes on to the toast, titled with its
    // subtitle or with empty text if it has none; any other status stops here.
    if (!status.isString() || status.stringValue() != "error") return;
    if (toasts_) toasts_->showForRecordingFailedWithTitle(activity->subtitle().value_or(""));
}
