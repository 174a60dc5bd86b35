#pragma once
// Usage sessions as metrics events: "client:start" when a session begins and "client:shutdown"
// with its foreground length and playback totals when it ends. Leaving the app suspends the
// session; coming back within an hour continues it, later (or after a relaunch that finds a
// suspended session) ends it and starts a new one. The totals survive the process.
//
// As the delegate of the playback monitors it also reports each playback start, stop, restart,
// session end and failure, describing the item, its server, the connection and the stream
// decisions, and the page the playback started from.

#include "kit/metrics/VNKMetricsEvent.h"
#include "kit/model/VNKPlaybackServices.h"
#include "kit/storage/VNKPersistentObject.h"
#include "platform/foundation/NotificationCenter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A session away from the foreground longer than this ends.
inline constexpr double VNKAppSessionResumeLimit = 3600.0;

class VNKAppSessionManager : public VNKPersistentObject, public VNKPlaybackMonitorDelegate {
    VN_CLASS(VNKAppSessionManager, VNKPersistentObject)

    // `events` is the metrics engine (the manager has no standing properties of its own). The
    // manager becomes each monitor's delegate. `uptime` is the session clock (seconds; only
    // differences count), the system uptime unless a test stands in another.
    VNKAppSessionManager(std::shared_ptr<VNKStorageController> storageController, std::shared_ptr<VNKMetricsEventProvider> events,
                         std::vector<std::shared_ptr<VNKPlaybackMonitor>> playbackMonitors = {}, std::function<double()> uptime = nullptr);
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
    std::optional<std::string> lastViewedPage() const;

    std::shared_ptr<VNKMutableSafeDictionary> basicPropertiesForPlaybackEventWithMetadata(const std::shared_ptr<VNKMetadata>& item) const;
    std::shared_ptr<VNKMutableSafeDictionary> standardPropertiesForPlaybackEventWithMetadataPartInAppContext(
        const std::shared_ptr<VNKMetadata>& item, const std::shared_ptr<VNKPart>& part,
        const std::shared_ptr<VNKAppContext>& context) const;

    void playbackMonitorDidObservePlaybackStartWithMetadataPartSessionKeyInAppContextAutomatic(
        VNKPlaybackMonitor& monitor, const std::shared_ptr<VNKMetadata>& item, const std::shared_ptr<VNKPart>& part,
        const std::optional<std::string>& sessionKey, const std::shared_ptr<VNKAppContext>& context, bool automatic) override;
    void playbackMonitorDidObservePlaybackStopWithMetadataPartDurationReasonInAppContext(
        VNKPlaybackMonitor& monitor, const std::shared_ptr<VNKMetadata>& item, const std::shared_ptr<VNKPart>& part, double duration,
        VNKPlaybackStopReason reason, const std::shared_ptr<VNKAppContext>& context) override;
    void playbackMonitorDidObservePlaybackRestartWithMetadataPartReasonInAppContext(VNKPlaybackMonitor& monitor,
                                                                                    const std::shared_ptr<VNKMetadata>& item,
                                                                                    const std::shared_ptr<VNKPart>& part,
                                                                                    VNKPlaybackRestartReason reason,
                                                                                    const std::shared_ptr<VNKAppContext>& context) override;
    void playbackMonitorDidObservePlaybackSessionEndWithLastMetadataItemCountTotalDuration(VNKPlaybackMonitor& monitor,
                                                                                           const std::shared_ptr<VNKMetadata>& lastItem,
                                                                                           uint64_t itemCount,
                                                                                           double totalDuration) override;
    void playbackMonitorDidObserveErrorWhilePlayingMetadata(VNKPlaybackMonitor& monitor, const platform::ErrorPtr& error,
                                                            const std::shared_ptr<VNKMetadata>& item) override;
    void playbackMonitorDidObserveFailureToLoadMetadataWithError(VNKPlaybackMonitor& monitor, const std::shared_ptr<VNKMetadata>& item,
                                                                 const platform::ErrorPtr& error) override;

protected:
    // Termination suspends the session; the entry is written with it before the app ends.
    void prepareForTermination() override { suspendSession(); }

private:
    void submit(const std::string& name, bool interaction, std::shared_ptr<VNKImmutableSafeDictionary> properties);

    const std::shared_ptr<VNKMetricsEventProvider> events_;
    const std::vector<std::shared_ptr<VNKPlaybackMonitor>> playbackMonitors_;
    const std::function<double()> uptime_;
    platform::foundation::NotificationToken viewedPageToken_;
    mutable std::mutex pageMutex_;
    std::optional<std::string> lastViewedPage_;
    double appBackgroundedTime_ = 0;
    double sessionAdditionalForegroundTime_ = 0;
    int64_t sessionPlaybackCount_ = 0;
    double sessionPlaybackTime_ = 0;
    double sessionStartedTime_ = 0;
};
