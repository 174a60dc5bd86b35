#pragma once
// Three small app-wide services kept for the life of the process:
// - the external screen: the local player's video goes to a second (non-mirroring) display from
//   the next playback start, and the app hears when such a display comes and goes;
// - the screen lock: dimming is prevented while a screen asks for it, and always given back to the
//   system when the app leaves the foreground;
// - the badge: the icon shows the number of pending friend requests.

#include "platform/base/Object.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <memory>
#include <string>

namespace platform::foundation {
class Application;
}
class VNKFriendManager;
class VNKPlayer;

inline const std::string VNExternalScreenManagerDidConnectScreen = "VNExternalScreenManagerDidConnectScreen";
inline const std::string VNExternalScreenManagerDidDisconnectScreen = "VNExternalScreenManagerDidDisconnectScreen";

class VNExternalScreenManager : public platform::runtime::Object {
    VN_CLASS(VNExternalScreenManager, Object)

    explicit VNExternalScreenManager(std::shared_ptr<VNKPlayer> localPlayer) : localPlayer_(std::move(localPlayer)) {}

    void startMonitoring();
    void stopMonitoring();
    bool isMonitoring() const { return !tokens_.empty(); }
    bool isExternalScreenConnected() const;
    void createWindowIfNeeded();
    void destroyWindow();
    void handleScreenConnected();
    void handleScreenDisconnected();
    const std::shared_ptr<platform::ui::Window>& window() const { return window_; }

private:
    std::shared_ptr<VNKPlayer> localPlayer_;
    std::shared_ptr<platform::ui::Window> window_;
    std::vector<platform::foundation::NotificationToken> tokens_;
};

class VNScreenLockManager : public platform::runtime::Object {
    VN_CLASS(VNScreenLockManager, Object)

    explicit VNScreenLockManager(std::shared_ptr<platform::foundation::Application> application) : application_(std::move(application)) {}
    // Make it with vn::make: follows the application's lifecycle.
    void init() override;

    bool shouldPreventScreenLock() const { return shouldPrevent_; }
    void setShouldPreventScreenLock(bool prevent);
    void setIdleTimerDisabled(bool disabled);

private:
    std::shared_ptr<platform::foundation::Application> application_;
    bool shouldPrevent_ = false;
    std::vector<platform::foundation::NotificationToken> tokens_;
};

class VNAppBadgeManager : public platform::runtime::Object {
    VN_CLASS(VNAppBadgeManager, Object)

    VNAppBadgeManager(std::shared_ptr<platform::foundation::Application> application, std::shared_ptr<VNKFriendManager> friendManager)
        : application_(std::move(application)), friendManager_(std::move(friendManager)) {}
    // Make it with vn::make: follows the friend manager's updates.
    void init() override;
    void updateAppBadge();

private:
    std::shared_ptr<platform::foundation::Application> application_;
    std::shared_ptr<VNKFriendManager> friendManager_;
    platform::foundation::NotificationToken token_;
};
