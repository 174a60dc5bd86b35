#pragma once
// Usage sessions as metrics events: "client:start" when a session begins and "client:shutdown"
// with its foreground length and playback totals when it ends. Leaving the app suspends the
// session; coming back within an hour continues it, later (or after a relaunch that finds a
// suspended session) ends it and starts a new one. The totals survive the process.

#include "kit/metrics/VNKMetricsEvent.h"
#include "kit/storage/VNKPersistentObject.h"

#include <cstdint>
#include <functional>
#include <memory>

// A session away from the foreground longer than this ends.
inline constexpr double VNKAppSessionResumeLimit = 3600.0;

class VNKAppSessionManager : public VNKPersistentObject {
    VN_CLASS(VNKAppSessionManager, VNKPersistentObject)

    // `uptime` is the session clock (seconds; only differences count), the system uptime unless
    // a test stands in another.
    VNKAppSessionManager(std::shared_ptr<VNKStorageController> storageController, std::shared_ptr<VNKMetricsEventProvider> events,
                         std::function<double()> uptime = nullptr);
    void init() override;

    void startSession();
    void suspendSession();
    void resumeSession();
    void endSession();
    // A finished playback adds to the session's totals.
    void addPlayback(double duration);

    std::vector<std::string> persistentKeys() const override;
    platform::foundation::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::foundation::Value& value, const std::string& key) override;

    double sessionAdditionalForegroundTime() const { return sessionAdditionalForegroundTime_; }
    int64_t sessionPlaybackCount() const { return sessionPlaybackCount_; }
    double sessionPlaybackTime() const { return sessionPlaybackTime_; }

private:
    void submit(const std::string& name, bool interaction, std::shared_ptr<VNKImmutableSafeDictionary> properties);

    const std::shared_ptr<VNKMetricsEventProvider> events_;
    const std::function<double()> uptime_;
    double appBackgroundedTime_ = 0;
    double sessionAdditionalForegroundTime_ = 0;
    int64_t sessionPlaybackCount_ = 0;
    double sessionPlaybackTime_ = 0;
    double sessionStartedTime_ = 0;
};
