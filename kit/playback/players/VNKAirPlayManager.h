#pragma once
// Whether audio leaves the device over AirPlay right now, announced on every change; and the
// listener that pauses music when the audio session is interrupted or the sound would suddenly
// come from the built-in speaker, and resumes it after an interruption when the system says so.
// Audio-session notices may come from any thread; both act on the main queue only.

#include "platform/base/Object.h"
#include "platform/base/Value.h"
#include "platform/foundation/NotificationCenter.h"

#include <cstdint>
#include <memory>

class VNKPlayer;

inline const std::string VNKAirPlayManagerDidConnectAirPlayNotification = "VNKAirPlayManagerDidConnectAirPlayNotification";
inline const std::string VNKAirPlayManagerDidDisconnectAirPlayNotification = "VNKAirPlayManagerDidDisconnectAirPlayNotification";

class VNKAirPlayManager : public platform::runtime::Object {
    VN_CLASS(VNKAirPlayManager, Object)

    // Checks the route at once (a route already on AirPlay is announced here), then follows it.
    void init() override;

    bool isAirPlayConnected() const { return airPlayConnected_; }
    bool isAudioSessionUsingAirplayOutputRoute() const;
    void updateAirPlayConnectedState();
    // Announces a change; an equal value changes nothing.
    void setAirPlayConnected(bool connected);
    void handleAudioSessionRouteChangeNotification(const platform::foundation::Notification& notification);

private:
    bool airPlayConnected_ = false;
    platform::foundation::NotificationToken routeChangeObserver_;
};

class VNKInterruptionListener : public platform::runtime::Object {
    VN_CLASS(VNKInterruptionListener, Object)

    explicit VNKInterruptionListener(std::shared_ptr<VNKPlayer> player) : player_(std::move(player)) {}
    void init() override;

    const std::shared_ptr<VNKPlayer>& player() const { return player_; }
    int64_t lastContentType() const { return lastContentType_; }
    uint64_t lastPlayerState() const { return lastPlayerState_; }

    void handleSessionInterruptionNotification(const platform::foundation::Notification& notification);
    void handleSessionRouteChangeNotification(const platform::foundation::Notification& notification);
    static bool shouldResumeFromState(uint64_t state);

private:
    bool musicIsTheActiveContent() const;

    std::shared_ptr<VNKPlayer> player_;
    int64_t lastContentType_ = 0;
    uint64_t lastPlayerState_ = 0;
    platform::foundation::NotificationToken interruptionObserver_, routeChangeObserver_;
};
