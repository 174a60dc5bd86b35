#include "kit/metrics/VNKAppSessionManager.h"

#include "kit/Foundation/ObjectObserving.h"
#include "kit/config/VNKRemoteFeatureManager.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "kit/metrics/VNKMetricsEventNames.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"

#include <cmath>

using platform::foundation::Value;

VNKAppSessionManager::VNKAppSessionManager(std::shared_ptr<VNKStorageController> storageController,
                                           std::shared_ptr<VNKMetricsEventProvider> events, std::function<double()> uptime)
    : VNKPersistentObject(std::move(storageController), std::string("AppSessionData")),
      events_(std::move(events)),
      uptime_(uptime ? std::move(uptime) : std::function<double()>(VNKSystemUptime)) {}

void VNKAppSessionManager::init() {
    VNKPersistentObject::init();
    auto weak = vn::weakSelf(this);
    auto on = [this, weak](const std::string& name, void (VNKAppSessionManager::*step)()) {
        vnk_observeNotificationWithBlock(*this, name, [weak, step](const platform::foundation::Notification&) {
            if (auto self = weak.lock()) ((*self).*step)();
        });
    };
    vnk_observeNotificationWithBlock(*this, VNKApplicationDidFinishLaunchingNotification,
                                     [weak](const platform::foundation::Notification&) {
                                         auto self = weak.lock();
                                         if (!self) return;
                                         // A session an earlier run left suspended ends before the new one starts.
                                         if (self->sessionAdditionalForegroundTime_ != 0) self->endSession();
                                         self->startSession();
                                     });
    on(platform::foundation::ApplicationDidEnterBackgroundNotification, &VNKAppSessionManager::suspendSession);
    on(platform::foundation::ApplicationWillTerminateNotification, &VNKAppSessionManager::suspendSession);
    on(platform::foundation::ApplicationWillEnterForegroundNotification, &VNKAppSessionManager::resumeSession);
}

std::vector<std::string> VNKAppSessionManager::persistentKeys() const {
    return {"sessionPlaybackCount", "sessionPlaybackTime", "sessionAdditionalForegroundTime"};
}

Value VNKAppSessionManager::valueForKey(const std::string& key) const {
    if (key == "sessionPlaybackCount") return sessionPlaybackCount_;
    if (key == "sessionPlaybackTime") return sessionPlaybackTime_;
    if (key == "sessionAdditionalForegroundTime") return sessionAdditionalForegroundTime_;
    return VNKPersistentObject::valueForKey(key);
}

void VNKAppSessionManager::setValueForKey(const Value& value, const std::string& key) {
    if (key == "sessionPlaybackCount") {
        sessionPlaybackCount_ = value.intValue();
    } else if (key == "sessionPlaybackTime") {
        sessionPlaybackTime_ = value.doubleValue();
    } else if (key == "sessionAdditionalForegroundTime") {
        sessionAdditionalForegroundTime_ = value.doubleValue();
    } else {
        VNKPersistentObject::setValueForKey(value, key);
    }
}

void VNKAppSessionManager::submit(const std::string& name, bool interaction, std::shared_ptr<VNKImmutableSafeDictionary> properties) {
    if (!events_) return;
    if (auto event = events_->metricsEventWithNameInteractionProperties(name, interaction, properties)) event->submit();
}

void VNKAppSessionManager::startSession() {
    if (sessionStartedTime_ > 0 || sessionAdditionalForegroundTime_ > 0) {
        VN_LOG_DEBUG("Not sending session start event; session already started.");
        if (sessionStartedTime_ <= 0) sessionStartedTime_ = uptime_();
        return;
    }
    VN_LOG_INFO("Starting session");
    sessionAdditionalForegroundTime_ = 0;
    sessionStartedTime_ = uptime_();
    submit(VNKMetricsEventNameClientStart, true, nullptr);
    save();
}

void VNKAppSessionManager::suspendSession() {
    appBackgroundedTime_ = uptime_();
    sessionAdditionalForegroundTime_ = appBackgroundedTime_ - sessionStartedTime_ + sessionAdditionalForegroundTime_;
    sessionStartedTime_ = 0;
    VN_LOG_DEBUG("Suspended session (length: " + std::to_string(sessionAdditionalForegroundTime_) + ")");
    save();
}

void VNKAppSessionManager::resumeSession() {
    sessionStartedTime_ = uptime_();
    if (sessionStartedTime_ - appBackgroundedTime_ > VNKAppSessionResumeLimit) {
        endSession();
        startSession();
    } else {
        VN_LOG_DEBUG("Continuing existing session (length: " + std::to_string(sessionAdditionalForegroundTime_) + ")");
    }
    appBackgroundedTime_ = 0;
    save();
}

void VNKAppSessionManager::endSession() {
    if (sessionStartedTime_ <= 0 && sessionAdditionalForegroundTime_ == 0) {
        VN_LOG_DEBUG("Not sending session end event; session not started.");
        return;
    }
    int64_t count = sessionPlaybackCount_;
    double playbackTime = sessionPlaybackTime_;
    double sessionDuration = sessionAdditionalForegroundTime_;
    sessionAdditionalForegroundTime_ = 0;
    sessionPlaybackCount_ = 0;
    sessionPlaybackTime_ = 0;
    sessionStartedTime_ = 0;
    save();
    VNK_PARAMETER_ASSERT(sessionDuration > 0);
    if (!(sessionDuration > 0)) return;
    submit(VNKMetricsEventNameClientShutdown, false,
           VNKImmutableSafeDictionary::initWithProxiedDictionary(
               {{VNKMetricsEventPropertyPlaybackCount, count},
                {VNKMetricsEventPropertyPlaybackTime, int64_t(std::trunc(playbackTime))},
                {VNKMetricsEventPropertySessionLength, int64_t(std::trunc(sessionDuration))}}));
    VN_LOG_DEBUG("Session ended (length: " + std::to_string(sessionDuration) + ")");
}

void VNKAppSessionManager::addPlayback(double duration) {
    sessionPlaybackCount_ += 1;
    sessionPlaybackTime_ += duration;
    save();
}
