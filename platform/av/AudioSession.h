#pragma once
// The process's audio session as the kit listens to it: interruptions (a call, an alarm) with
// their should-resume option and was-suspended flag, and output route changes with the route
// that was left. There is no audio hardware here: whoever drives the session (the host program,
// a test) reports interruptions and new routes, from any thread; the notifications are posted
// on that thread, with the shared session as sender.

#include "platform/base/Object.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::av {

inline const std::string AudioSessionCategoryAmbient = "AVAudioSessionCategoryAmbient";
inline const std::string AudioSessionCategoryPlayback = "AVAudioSessionCategoryPlayback";
inline const std::string AudioSessionErrorDomain = "AVAudioSessionErrorDomain";

inline const std::string AudioSessionInterruptionNotification = "AVAudioSessionInterruptionNotification";
inline const std::string AudioSessionRouteChangeNotification = "AVAudioSessionRouteChangeNotification";
inline const std::string AudioSessionInterruptionTypeKey = "AVAudioSessionInterruptionTypeKey";
inline const std::string AudioSessionInterruptionOptionKey = "AVAudioSessionInterruptionOptionKey";
inline const std::string AudioSessionInterruptionWasSuspendedKey = "AVAudioSessionInterruptionWasSuspendedKey";
inline const std::string AudioSessionRouteChangeReasonKey = "AVAudioSessionRouteChangeReasonKey";
inline const std::string AudioSessionRouteChangePreviousRouteKey = "AVAudioSessionRouteChangePreviousRouteKey";

enum AudioSessionInterruptionType : uint64_t {
    AudioSessionInterruptionTypeEnded = 0,
    AudioSessionInterruptionTypeBegan = 1,
};
constexpr uint64_t AudioSessionInterruptionOptionShouldResume = 1;

enum AudioSessionRouteChangeReason : uint64_t {
    AudioSessionRouteChangeReasonUnknown = 0,
    AudioSessionRouteChangeReasonNewDeviceAvailable = 1,
    AudioSessionRouteChangeReasonOldDeviceUnavailable = 2,
    AudioSessionRouteChangeReasonCategoryChange = 3,
    AudioSessionRouteChangeReasonOverride = 4,
};

// Output port types.
inline const std::string AudioSessionPortHDMI = "HDMI";
inline const std::string AudioSessionPortLineOut = "LineOut";
inline const std::string AudioSessionPortCarAudio = "CarAudio";
inline const std::string AudioSessionPortUSBAudio = "USBAudio";
inline const std::string AudioSessionPortHeadphones = "Headphones";
inline const std::string AudioSessionPortBluetoothA2DP = "BluetoothA2DPOutput";
inline const std::string AudioSessionPortBuiltInSpeaker = "Speaker";
inline const std::string AudioSessionPortAirPlay = "AirPlay";

class AudioSessionPortDescription : public runtime::Object {
    VN_CLASS(AudioSessionPortDescription, Object)
    AudioSessionPortDescription(std::string portType, std::string portName)
        : portType_(std::move(portType)), portName_(std::move(portName)) {}
    const std::string& portType() const { return portType_; }
    const std::string& portName() const { return portName_; }

private:
    std::string portType_, portName_;
};

class AudioSessionRouteDescription : public runtime::Object {
    VN_CLASS(AudioSessionRouteDescription, Object)
    explicit AudioSessionRouteDescription(std::vector<std::shared_ptr<AudioSessionPortDescription>> outputs)
        : outputs_(std::move(outputs)) {}
    // A route of one port of each type, named after the type.
    static std::shared_ptr<AudioSessionRouteDescription> withOutputPortTypes(const std::vector<std::string>& portTypes);
    const std::vector<std::shared_ptr<AudioSessionPortDescription>>& outputs() const { return outputs_; }

private:
    std::vector<std::shared_ptr<AudioSessionPortDescription>> outputs_;
};

class AudioSession : public runtime::Object {
    VN_CLASS(AudioSession, Object)

    // Starts on the built-in speaker.
    static std::shared_ptr<AudioSession> sharedInstance();
    AudioSession();

    std::shared_ptr<AudioSessionRouteDescription> currentRoute() const;

    // The session starts ambient, as the app leaves it after launch. Setting answers false and
    // fills `error` (when given) while a refusal is injected; the category then stays as it was.
    std::string category() const;
    bool setCategory(const std::string& category, ErrorPtr* error = nullptr);
    // Every category set successfully, oldest first.
    std::vector<std::string> categoryHistory() const;
    // Refuse the next category changes with this error (none: accept them again).
    void setCategoryFailure(ErrorPtr error);

    // MARK: Driving the session (any thread)
    // The route becomes these outputs; the change is posted with the route left behind.
    void changeRouteToOutputPortTypes(const std::vector<std::string>& portTypes, uint64_t reason = AudioSessionRouteChangeReasonUnknown);
    // An interruption begins; `wasSuspended` marks a report delivered late because the app was
    // suspended when it happened.
    void beginInterruption(bool wasSuspended = false);
    void endInterruption(bool shouldResume);

private:
    void post(const std::string& name, foundation::Dictionary userInfo);

    mutable std::mutex mutex_;
    std::shared_ptr<AudioSessionRouteDescription> currentRoute_;
    std::string category_ = AudioSessionCategoryAmbient;
    std::vector<std::string> categoryHistory_;
    ErrorPtr categoryFailure_;
};

}  // namespace platform::av
