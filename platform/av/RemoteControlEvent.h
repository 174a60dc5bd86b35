#pragma once
// The events of the lock screen, the control centre, headphone buttons and external accessories
// as the application hands them to its responders. Only events of the remote-control type carry
// a transport subtype; the application delivers them only while it receives remote-control
// events (Application::beginReceivingRemoteControlEvents).

#include <cstdint>

namespace platform::av {

enum class EventType : int64_t { Touches = 0, Motion = 1, RemoteControl = 2, Presses = 3 };

enum class EventSubtype : int64_t {
    None = 0,
    RemoteControlPlay = 100,
    RemoteControlPause = 101,
    RemoteControlStop = 102,
    RemoteControlTogglePlayPause = 103,
    RemoteControlNextTrack = 104,
    RemoteControlPreviousTrack = 105,
    RemoteControlBeginSeekingBackward = 106,
    RemoteControlEndSeekingBackward = 107,
    RemoteControlBeginSeekingForward = 108,
    RemoteControlEndSeekingForward = 109,
};

struct RemoteControlEvent {
    EventType type = EventType::RemoteControl;
    EventSubtype subtype = EventSubtype::None;

    static RemoteControlEvent remoteControl(EventSubtype subtype) { return {EventType::RemoteControl, subtype}; }
};

// What the application's delegate (or any responder) implements to receive the events.
class RemoteControlEventReceiver {
public:
    virtual ~RemoteControlEventReceiver() = default;
    virtual void remoteControlReceivedWithEvent(const RemoteControlEvent& event) = 0;
};

}  // namespace platform::av
