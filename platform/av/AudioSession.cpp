/*
 * Holds the session's route and category under one mutex and announces changes through the default
 * notification center. State changes happen inside the lock and posting outside it, so an observer
 * may call back into the session. Interruptions are only announced: they leave no state here and
 * do not touch the route or category.
 */
#include "platform/av/AudioSession.h"

namespace platform::av {

// The list is taken as given: a repeated type yields two ports, and an empty list a route with no
// outputs.
std::shared_ptr<AudioSessionRouteDescription> AudioSessionRouteDescription::withOutputPortTypes(const std::vector<std::string>& portTypes) {
    std::vector<std::shared_ptr<AudioSessionPortDescription>> outputs;
    for (const auto& type : portTypes) outputs.push_back(std::make_shared<AudioSessionPortDescription>(type, type));
    return std::make_shared<AudioSessionRouteDescription>(std::move(outputs));
}

std::shared_ptr<AudioSession> AudioSession::sharedInstance() {
    static const std::shared_ptr<AudioSession> shared = std::make_shared<AudioSession>();
    return shared;
}

AudioSession::AudioSession() : currentRoute_(AudioSessionRouteDescription::withOutputPortTypes({AudioSessionPortBuiltInSpeaker})) {}

// A route change replaces the pointer and does not edit the old description, so a caller's route
// stays valid after the lock is released.
std::shared_ptr<AudioSessionRouteDescription> AudioSession::currentRoute() const {
    std::lock_guard lock(mutex_);
    return currentRoute_;
}

std::string AudioSession::category() const {
    std::lock_guard lock(mutex_);
    return category_;
}

bool AudioSession::setCategory(const std::string& category, ErrorPtr* error) {
    std::lock_guard lock(mutex_);
    if (categoryFailure_) {
        if (error) *error = categoryFailure_;
        return false;
    }
    category_ = category;
    // Setting the same category again adds another entry; a refused one adds none.
    categoryHistory_.push_back(category);
    return true;
}

std::vector<std::string> AudioSession::categoryHistory() const {
    std::lock_guard lock(mutex_);
    return categoryHistory_;
}

// The refusal lasts until this is called again with null.
void AudioSession::setCategoryFailure(ErrorPtr error) {
    std::lock_guard lock(mutex_);
    categoryFailure_ = std::move(error);
}

void AudioSession::changeRouteToOutputPortTypes(const std::vector<std::string>& portTypes, uint64_t reason) {
    auto route = AudioSessionRouteDescription::withOutputPortTypes(portTypes);
    std::shared_ptr<AudioSessionRouteDescription> previous;
    {
        std::lock_guard lock(mutex_);
        // Swapping in one locked step gives each of several concurrent changes the route it really
        // replaced.
        previous = std::exchange(currentRoute_, route);
    }
    // The mutex is not recursive, so posting with it held would deadlock an observer that asks for
    // currentRoute() on this thread.
    post(AudioSessionRouteChangeNotification, {{AudioSessionRouteChangeReasonKey, foundation::Value(reason)},
                                               {AudioSessionRouteChangePreviousRouteKey, foundation::Value(previous)}});
}

void AudioSession::beginInterruption(bool wasSuspended) {
    foundation::Dictionary userInfo{{AudioSessionInterruptionTypeKey, foundation::Value(uint64_t(AudioSessionInterruptionTypeBegan))}};
    // The key is present only when true, so observers must treat its absence as false.
    if (wasSuspended) userInfo.setObjectForKey(foundation::Value(true), AudioSessionInterruptionWasSuspendedKey);
    post(AudioSessionInterruptionNotification, std::move(userInfo));
}

// Unlike the suspended flag, the option key is always sent, as 0 when playback should not resume.
void AudioSession::endInterruption(bool shouldResume) {
    post(AudioSessionInterruptionNotification,
         {{AudioSessionInterruptionTypeKey, foundation::Value(uint64_t(AudioSessionInterruptionTypeEnded))},
          {AudioSessionInterruptionOptionKey, foundation::Value(shouldResume ? AudioSessionInterruptionOptionShouldResume : uint64_t(0))}});
}

void AudioSession::post(const std::string& name, foundation::Dictionary userInfo) {
    // shared_from_this() needs the session to be owned by a shared_ptr already, so nothing may
    // post from the constructor.
    foundation::NotificationCenter::defaultCenter()->post(name, shared_from_this(), std::move(userInfo));
}

}  // namespace platform::av
