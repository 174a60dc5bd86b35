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
#include <vector>

class VNKMetadata;
class VNKPart;
class VNKAppContext;

// One replacement the server asks for in the text of an item's first ad document: every
// occurrence of the template becomes the value.
class VNKUrlTemplateFilter : public VNKModel {
    VNK_MODEL(VNKUrlTemplateFilter, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "UrlTemplateFilter"; }

    // The attribute "template" (a word C++ keeps for itself).
    std::optional<std::string> templateText;
    std::optional<std::string> value;

    std::string applyToString(const std::string& text) const;
    // Each filter in order on the result of the one before.
    static std::string applyTemplateFiltersToString(const std::vector<std::shared_ptr<VNKUrlTemplateFilter>>& filters,
                                                    const std::string& text);
};

// The ad (VAST) document of an item: where it is, and the replacements for its text.
class VNKVast : public VNKModel {
    VNK_MODEL(VNKVast, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Vast"; }
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;

    std::optional<std::string> url;
    std::vector<std::shared_ptr<VNKUrlTemplateFilter>> urlTemplateFilters() const { return childrenOfKind<VNKUrlTemplateFilter>(); }
    std::string description() const override;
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
