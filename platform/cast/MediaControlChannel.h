#pragma once
// The standard media channel: LOAD, SEEK, PLAY, PAUSE, STOP, SET_VOLUME and GET_STATUS out,
// MEDIA_STATUS and the failure answers in. Keeps the latest media status.

#include "platform/cast/CastChannel.h"
#include "platform/cast/MediaInformation.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::cast {

inline const std::string MediaNamespace = "urn:x-cast:com.google.cast.media";

class MediaControlChannel;

class MediaControlChannelDelegate {
public:
    virtual ~MediaControlChannelDelegate() = default;
    // The receiver answered the LOAD with a status of the new media session.
    virtual void mediaControlChannelDidCompleteLoadWithSessionID(MediaControlChannel&, int64_t /*sessionID*/) {}
    // The receiver refused the LOAD, or the connection dropped before it answered
    // (CastErrorRequestInterrupted).
    virtual void mediaControlChannelDidFailToLoadMediaWithError(MediaControlChannel&, const ErrorPtr&) {}
    virtual void mediaControlChannelDidUpdateStatus(MediaControlChannel&) {}
    // A status carried media information (the metadata of what plays).
    virtual void mediaControlChannelDidUpdateMetadata(MediaControlChannel&) {}
    virtual void mediaControlChannelRequestDidFailWithError(MediaControlChannel&, int64_t /*requestID*/, const ErrorPtr&) {}
};

class MediaControlChannel : public GenericChannel {
    VN_CLASS(MediaControlChannel, GenericChannel)

    MediaControlChannel() : GenericChannel(MediaNamespace) {}

    void setMediaDelegate(std::weak_ptr<MediaControlChannelDelegate> delegate) { mediaDelegate_ = std::move(delegate); }
    std::shared_ptr<MediaControlChannelDelegate> mediaDelegate() const { return mediaDelegate_.lock(); }

    // Each answers the request number, 0 when nothing was sent.
    int64_t loadMedia(const MediaInformation& media, bool autoplay, double playPosition, const foundation::Value& customData = {});
    // Seek, play, pause and stop need a media session (a status must have named one).
    int64_t seekToTimeInterval(double position);
    int64_t play();
    int64_t pause();
    int64_t stop();
    int64_t setStreamVolume(float volume);
    int64_t requestStatus();

    // The latest status, nothing before the first one (or after a status with no entries).
    const std::shared_ptr<const MediaStatus>& mediaStatus() const { return mediaStatus_; }
    // The request number of the LOAD waiting for its answer, 0 when none.
    int64_t pendingLoadRequestID() const { return pendingLoad_; }

    void didReceiveTextMessage(const std::string& message) override;
    // Asks the receiver for its status at once (see the definition).
    void didConnect() override;
    void didDisconnect() override;
    void didSuspend() override;

private:
    int64_t sendRequest(const std::string& type, foundation::Dictionary fields, bool needsSession);
    void failPendingLoad(const ErrorPtr& error);

    std::weak_ptr<MediaControlChannelDelegate> mediaDelegate_;
    std::shared_ptr<const MediaStatus> mediaStatus_;
    int64_t pendingLoad_ = 0;
};

}  // namespace platform::cast
