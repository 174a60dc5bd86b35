/*
 * Holds one volume value behind a mutex and posts the change notice only after releasing it, so an
 * observer can call volume() or setVolume() without deadlocking.
 */
#include "platform/av/SystemVolume.h"

#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

namespace platform::av {

std::shared_ptr<SystemVolume> SystemVolume::sharedInstance() {
    static const std::shared_ptr<SystemVolume> shared = std::make_shared<SystemVolume>();
    return shared;
}

float SystemVolume::volume() const {
    std::lock_guard lock(mutex_);
    return volume_;
}

void SystemVolume::setVolume(float volume) {
    volume = std::clamp(volume, 0.0f, 1.0f);
    {
        std::lock_guard lock(mutex_);
        // Compares the clamped value: asking for 1.5 while at 1.0 posts nothing.
        if (volume_ == volume) return;
        volume_ = volume;
    }
    foundation::NotificationCenter::defaultCenter()->post(SystemVolumeDidChangeNotification, nullptr,
                                                          {{SystemVolumeAudioVolumeKey, foundation::Value(double(volume))}});
}

}  // namespace platform::av
