#pragma once
// What a remote player asks of whichever connection controls the device: commands that
// complete when the device took them, and the last known state per content type. The companion
// connection and the cast connection both speak it; the player never needs to know which one
// it holds.

#include "platform/foundation/Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKMediaEncodingQuality;
class VNKMediaSelectionOptions;
class VNKMetadata;
class VNKRemoteTimelineManager;
class VNKServer;
struct VNKRemoteTimeline;

class VNKPlayerConnection {
public:
    using Completion = std::function<void(const platform::ErrorPtr& error)>;
    using MetadataCompletion = std::function<void(const std::shared_ptr<VNKMetadata>& metadata, const platform::ErrorPtr& error)>;

    virtual ~VNKPlayerConnection() = default;

    virtual std::optional<std::string> product() const = 0;
    virtual std::optional<std::string> deviceClass() const = 0;
    virtual uint64_t capabilities() const = 0;
    // Where the device's timelines say it is; 0 without a timeline manager.
    int64_t timelineLocation() const;

    // MARK: Commands
    virtual void resumeWithContentType(int64_t contentType, Completion completion) = 0;
    virtual void pauseWithContentType(int64_t contentType, Completion completion) = 0;
    virtual void stopWithContentType(int64_t contentType, Completion completion) = 0;
    virtual void skipNextWithContentType(int64_t contentType, Completion completion) = 0;
    virtual void skipPreviousWithContentType(int64_t contentType, Completion completion) = 0;
    virtual void seekToWithContentType(double seconds, int64_t contentType, Completion completion) = 0;
    virtual void skipToWithContentType(const std::string& key, int64_t contentType, Completion completion) = 0;
    virtual void refreshPlayQueueWithIDContentType(const std::string& playQueueID, int64_t contentType, Completion completion) = 0;
    virtual void setVolumeWithContentType(uint64_t volume, int64_t contentType, Completion completion) = 0;
    virtual void setRepeatWithContentType(int64_t repeat, int64_t contentType, Completion completion) = 0;
    virtual void setShuffleWithContentType(bool shuffle, int64_t contentType, Completion completion) = 0;
    virtual void selectStreamWithIDTypeContentType(int64_t streamID, int64_t streamType, int64_t contentType, Completion completion) = 0;
    virtual void loadMetadataWithContentType(const std::shared_ptr<VNKMetadata>& metadata, int64_t contentType,
                                             const std::shared_ptr<VNKMediaSelectionOptions>& options, Completion completion) = 0;
    virtual void pollMetadataWithContentType(int64_t contentType, MetadataCompletion completion) = 0;
    virtual void moveUpWithCompletionHandler(Completion completion) = 0;
    virtual void moveDownWithCompletionHandler(Completion completion) = 0;
    virtual void moveLeftWithCompletionHandler(Completion completion) = 0;
    virtual void moveRightWithCompletionHandler(Completion completion) = 0;
    virtual void goBackWithCompletionHandler(Completion completion) = 0;
    virtual void goHomeWithCompletionHandler(Completion completion) = 0;
    virtual void selectWithCompletionHandler(Completion completion) = 0;
    virtual void showDetailsForMetadata(const std::shared_ptr<VNKMetadata>& metadata, Completion completion) = 0;
    // The companion protocol has no command for it: the caller hears that it was not done.
    virtual void setAudioBitrateWithContentType(int64_t bitrate, int64_t contentType, Completion completion);

    // MARK: Quality (a connection that cannot change it says so and is never asked)
    virtual bool canChangeVideoEncodingQualityWithContentType(int64_t) const { return false; }
    virtual void setVideoEncodingQualityWithContentType(const std::shared_ptr<VNKMediaEncodingQuality>&, int64_t, Completion completion) {
        if (completion) completion(nullptr);
    }
    virtual std::shared_ptr<VNKMediaEncodingQuality> currentVideoEncodingQualityWithContentType(int64_t) const { return nullptr; }
    virtual std::vector<std::shared_ptr<VNKMediaEncodingQuality>> availableVideoEncodingQualitiesWithContentTypeInServer(
        int64_t, const std::shared_ptr<VNKServer>&) const {
        return {};
    }

    // MARK: State (from the timeline of the content type; 0 without one)
    // Every connection follows its device through a timeline manager of its own.
    virtual const std::shared_ptr<VNKRemoteTimelineManager>& timelineManager() const = 0;
    int64_t stateWithContentType(int64_t contentType) const;
    double progressWithContentType(int64_t contentType) const;
    double durationWithContentType(int64_t contentType) const;
    uint64_t volumeWithContentType(int64_t contentType) const;
    uint64_t controllableOptionsWithContentType(int64_t contentType) const;
    int64_t selectedStreamIDWithTypeContentType(int64_t streamType, int64_t contentType) const;

protected:
    const VNKRemoteTimeline* timelineWithContentType(int64_t contentType) const;
};
