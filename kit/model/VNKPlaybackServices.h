#pragma once
// What the model needs of the playback side: the ad document an item may carry, and the
// monitor through which playback engines report starts, stops, restarts and failures of items.
// The playback engines implement the monitor; the ad player reads the ad model in full.

#include "kit/model/VNKModel.h"

#include "platform/foundation/Error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class VNKMetadata;
class VNKPart;
class VNKAppContext;

// The ad (VAST) document of an item, kept as a plain model: its attributes and children as read.
class VNKVast : public VNKModel {
    VNK_MODEL(VNKVast, VNKModel)
    std::string defaultElementName() const override { return "Vast"; }
};

enum class VNKPlaybackStopReason : int64_t {
    Unknown = 0,
    Stopped = 1,
    Skipped = 2,
    Failed = 3,
    Completed = 4,
    Cast = 5,
    Restricted = 6,
};

enum class VNKPlaybackRestartReason : int64_t {
    None = 0,
    QualityChange = 1,
    StreamChange = 2,
};

class VNKPlaybackMonitor;

class VNKPlaybackMonitorDelegate {
public:
    virtual ~VNKPlaybackMonitorDelegate() = default;
    virtual void playbackMonitorDidObservePlaybackStartWithMetadataPartSessionKeyInAppContextAutomatic(
        VNKPlaybackMonitor& monitor, const std::shared_ptr<VNKMetadata>& item, const std::shared_ptr<VNKPart>& part,
        const std::optional<std::string>& sessionKey, const std::shared_ptr<VNKAppContext>& context, bool automatic) = 0;
    // `duration` is the played time in seconds.
    virtual void playbackMonitorDidObservePlaybackStopWithMetadataPartDurationReasonInAppContext(
        VNKPlaybackMonitor& monitor, const std::shared_ptr<VNKMetadata>& item, const std::shared_ptr<VNKPart>& part, double duration,
        VNKPlaybackStopReason reason, const std::shared_ptr<VNKAppContext>& context) = 0;
    virtual void playbackMonitorDidObservePlaybackRestartWithMetadataPartReasonInAppContext(
        VNKPlaybackMonitor& monitor, const std::shared_ptr<VNKMetadata>& item, const std::shared_ptr<VNKPart>& part,
        VNKPlaybackRestartReason reason, const std::shared_ptr<VNKAppContext>& context) = 0;
    virtual void playbackMonitorDidObservePlaybackSessionEndWithLastMetadataItemCountTotalDuration(
        VNKPlaybackMonitor& monitor, const std::shared_ptr<VNKMetadata>& lastItem, uint64_t itemCount, double totalDuration) = 0;
    virtual void playbackMonitorDidObserveErrorWhilePlayingMetadata(VNKPlaybackMonitor& monitor, const platform::ErrorPtr& error,
                                                                    const std::shared_ptr<VNKMetadata>& item) = 0;
    virtual void playbackMonitorDidObserveFailureToLoadMetadataWithError(VNKPlaybackMonitor& monitor,
                                                                         const std::shared_ptr<VNKMetadata>& item,
                                                                         const platform::ErrorPtr& error) = 0;
};

// One monitor per kind of playback (audio, image, video); one delegate each, held weakly.
class VNKPlaybackMonitor {
public:
    virtual ~VNKPlaybackMonitor() = default;
    virtual void setDelegate(std::weak_ptr<VNKPlaybackMonitorDelegate> delegate) = 0;
};
