/*
 * Turns notifications about screens, playback, the app's lifecycle and friend requests into
 * changes to a second-screen window, the idle timer and the icon badge. Each service keeps its
 * observer tokens as members and hands its callbacks a weak pointer, so a callback that runs after
 * the service is gone does nothing. The screen service registers when startMonitoring() is called,
 * the other two in init(). Registering needs shared_from_this(), so it can't move into a
 * constructor, where no shared_ptr owns the object yet.
 */
#include "app/services/VNDeviceServices.h"

#include "app/player/VNExternalScreenViewController.h"

#include "kit/accounts/VNKFriendManager.h"
#include "kit/playback/queues/VNKPlayer.h"
#include "platform/device/Device.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/log/LogFacility.h"

using platform::foundation::NotificationCenter;

void VNExternalScreenManager::startMonitoring() {
    // A second call would register each callback twice, so a non-empty tokens_ doubles as the
    // "already started" flag.
    if (isMonitoring()) return;
    auto center = NotificationCenter::defaultCenter();
    std::weak_ptr<VNExternalScreenManager> weak = std::static_pointer_cast<VNExternalScreenManager>(shared_from_this());
    tokens_.push_back(center->addObserver(platform::device::ScreenDidConnectNotification, nullptr, [weak](const auto&) {
        auto self = weak.lock();
        if (!self) return;
        self->handleScreenConnected();
        NotificationCenter::defaultCenter()->post(VNExternalScreenManagerDidConnectScreen, self);
    }));
    tokens_.push_back(center->addObserver(platform::device::ScreenDidDisconnectNotification, nullptr, [weak](const auto&) {
        auto self = weak.lock();
        if (!self) return;
        // The window goes before the post, so whoever hears the disconnect notification finds
        // window() already null.
        self->handleScreenDisconnected();
        NotificationCenter::defaultCenter()->post(VNExternalScreenManagerDidDisconnectScreen, self);
    }));
    // Playback start is what creates the window; the connect callback above does not.
    tokens_.push_back(center->addObserver(VNKPlayerDidStartPlaying, localPlayer_.get(), [weak](const auto&) {
        auto self = weak.lock();
        if (!self) return;
        VN_LOG_VERBOSE("Detected playback, starting video on external screen...");
        self->createWindowIfNeeded();
    }));
    tokens_.push_back(center->addObserver(VNKPlayerDidStopPlaying, localPlayer_.get(), [weak](const auto&) {
        auto self = weak.lock();
        if (!self) return;
        VN_LOG_VERBOSE("Playback stopped, destroying playback window...");
        self->destroyWindow();
    }));
}

// Emptying the tokens also makes isMonitoring() false, which lets startMonitoring() register
// afresh. An open window is left as it is.
void VNExternalScreenManager::stopMonitoring() { tokens_.clear(); }

// The device's own screen is an entry too, so a list of one means no external display.
bool VNExternalScreenManager::isExternalScreenConnected() const { return platform::device::Screen::screens().size() > 1; }

void VNExternalScreenManager::createWindowIfNeeded() {
    if (!isExternalScreenConnected() || window_) return;
    auto screens = platform::device::Screen::screens();
    // The list was fetched again after the check above and may have shrunk since, so its size is
    // tested before index 1 is read.
    if (screens.size() < 2) return;
    auto screen = screens[1];
    screen->setOverscanCompensationEnabled(false);
    auto size = screen->bounds();
    window_ = vn::make<platform::ui::Window>();
    window_->setFrame({0, 0, size.width, size.height});
    window_->setRootViewController(vn::make<VNExternalScreenViewController>(localPlayer_));
    window_->setHidden(false);
}

// Hiding comes before the release, so the window leaves the display even if something else still
// holds a reference. Calling this with no window is harmless, which lets both playback stop and
// screen disconnect use it.
void VNExternalScreenManager::destroyWindow() {
    if (!window_) return;
    window_->setHidden(true);
    window_.reset();
}

// Writes log lines and changes no state. The list can still hold a single screen when the
// notification arrives, so index 1 is read only after the size check.
void VNExternalScreenManager::handleScreenConnected() {
    auto screens = platform::device::Screen::screens();
    if (screens.size() > 1) {
        VN_LOG_VERBOSE("Detected external screen: " + screens[1]->description() + ".");
        for (size_t i = 0; i < screens.size(); ++i) {
            auto mirrored = screens[i]->mirroredScreen();
            VN_LOG_VERBOSE("Screen " + std::to_string(i) + ": " + screens[i]->description() +
                           " (mirroring screen: " + (mirrored ? mirrored->description() : std::string("(null)")) + ")");
        }
    } else {
        VN_LOG_ERROR("Detected external screen but [UIScreen screens] only contains one object.");
    }
}

void VNExternalScreenManager::handleScreenDisconnected() {
    VN_LOG_DEBUG("External screen disconnected, destroying window.");
    destroyWindow();
}

void VNScreenLockManager::init() {
    Object::init();
    auto center = NotificationCenter::defaultCenter();
    std::weak_ptr<VNScreenLockManager> weak = std::static_pointer_cast<VNScreenLockManager>(shared_from_this());
    using namespace platform::foundation;
    // These callbacks release the timer but leave shouldPrevent_ alone, so the request outlives a
    // trip to the background: with it true, resigning active sets the timer to false and becoming
    // active sets it back to true.
    for (const auto& name :
         {ApplicationWillResignActiveNotification, ApplicationDidEnterBackgroundNotification, ApplicationWillTerminateNotification}) {
        tokens_.push_back(center->addObserver(name, application_.get(), [weak](const auto&) {
            if (auto self = weak.lock()) self->setIdleTimerDisabled(false);
        }));
    }
    for (const auto& name : {ApplicationDidBecomeActiveNotification, ApplicationWillEnterForegroundNotification}) {
        tokens_.push_back(center->addObserver(name, application_.get(), [weak](const auto&) {
            auto self = weak.lock();
            if (self && self->shouldPrevent_) self->setIdleTimerDisabled(true);
        }));
    }
}

// shouldPrevent_ records what was asked for, not the timer's present state, which the lifecycle
// callbacks change on their own. Repeating the same value returns early and leaves the timer
// untouched.
void VNScreenLockManager::setShouldPreventScreenLock(bool prevent) {
    if (prevent == shouldPrevent_) return;
    shouldPrevent_ = prevent;
    setIdleTimerDisabled(prevent);
}

void VNScreenLockManager::setIdleTimerDisabled(bool disabled) {
    VN_LOG_INFO(std::string(disabled ? "Preventing" : "Restoring") + " screen dimming");
    if (application_) application_->setIdleTimerDisabled(disabled);
}

void VNAppBadgeManager::init() {
    Object::init();
    std::weak_ptr<VNAppBadgeManager> weak = std::static_pointer_cast<VNAppBadgeManager>(shared_from_this());
    token_ = NotificationCenter::defaultCenter()->addObserver(VNKFriendManagerDidUpdate, friendManager_.get(), [weak](const auto&) {
        if (auto self = weak.lock()) self->updateAppBadge();
    });
}

// Recounts the whole list each time, so a repeated update does no harm. Three requests give 3, and
// an absent list gives 0, just as an empty one does.
void VNAppBadgeManager::updateAppBadge() {
    if (!application_ || !friendManager_) return;
    const auto& requests = friendManager_->friendRequests();
    application_->setApplicationIconBadgeNumber(requests ? int64_t(requests->size()) : 0);
}
