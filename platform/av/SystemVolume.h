#pragma once
// The device's output volume (0 to 1), which the application music player's volume also sets.
// Every change, whoever makes it (the buttons, another app, this one), is announced with
// "AVSystemController_SystemVolumeDidChangeNotification" on the changing thread, with no sender.

#include <memory>
#include <mutex>
#include <string>

namespace platform::av {

inline const std::string SystemVolumeDidChangeNotification = "AVSystemController_SystemVolumeDidChangeNotification";
inline const std::string SystemVolumeAudioVolumeKey = "AVSystemController_AudioVolumeNotificationParameter";

class SystemVolume {
public:
    static std::shared_ptr<SystemVolume> sharedInstance();
    SystemVolume() = default;

    float volume() const;
    // Clamped to 0...1; posts the change notice when the value changes.
    void setVolume(float volume);

private:
    mutable std::mutex mutex_;
    float volume_ = 0.5f;
};

}  // namespace platform::av
