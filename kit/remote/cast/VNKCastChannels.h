#pragma once
// The two channels of a conversation with the receiver application: the app's own namespace,
// which carries small JSON commands and is never read, and the standard media channel, which
// also remembers the media's duration and the last position the receiver reported, so that the
// position can be extrapolated between statuses. Main thread only.

#include "platform/base/Value.h"
#include "platform/cast/CastChannel.h"
#include "platform/cast/MediaControlChannel.h"

#include <cstdint>
#include <memory>
#include <string>

class VNKMetadata;
class VNKDevice;

inline const std::string VNKCastVornChannelNamespace = "urn:x-cast:vorn";

class VNKCastVornChannel : public platform::cast::GenericChannel {
    VN_CLASS(VNKCastVornChannel, GenericChannel)

    VNKCastVornChannel() : GenericChannel(VNKCastVornChannelNamespace) {}

    // Each answers whether the cast library took the message.
    bool sendJSONMessage(const platform::foundation::Value& object);
    bool sendAction(const std::string& action);
    bool play() { return sendAction("PLAY"); }
    bool pause() { return sendAction("PAUSE"); }
    bool stop() { return sendAction("STOP"); }
    bool skipNext() { return sendAction("NEXT"); }
    bool skipPrevious() { return sendAction("PREVIOUS"); }
    bool refreshPlayQueue() { return sendAction("REFRESHPLAYQUEUE"); }
    bool skipTo(const std::string& key);
    // `type` is "audio" or "subtitles".
    bool setStreamWithIDType(int64_t streamID, const std::string& type);
    // The original quality (200000 kbps) is named "undefined".
    bool setQualityWithBitrate(int64_t bitrate);
    bool showDetailsForMetadata(const std::shared_ptr<VNKMetadata>& metadata, const std::shared_ptr<VNKDevice>& device,
                                const platform::foundation::Dictionary& serverInfo,
                                const platform::foundation::Dictionary* primaryServerInfo,
                                const platform::foundation::Dictionary& userInfo);
};

class VNKCastMediaControlChannel : public platform::cast::MediaControlChannel {
    VN_CLASS(VNKCastMediaControlChannel, MediaControlChannel)

    VNKCastMediaControlChannel();

    double duration() const { return duration_; }
    double latestCurrentTime() const { return latestCurrentTime_; }
    double timeOfLatestCurrentTime() const { return timeOfLatestCurrentTime_; }
    // The last position plus the time since it arrived while the receiver plays.
    double approximateCurrentTime() const;
    // Whether the receiver has sent a media status on this channel yet; until then an absent
    // status means nothing is known, not that nothing is loaded.
    bool hasReceivedStatus() const { return hasReceivedStatus_; }

    bool sendTextMessage(const std::string& message) override;
    void didReceiveTextMessage(const std::string& message) override;

private:
    double duration_ = 0;
    double latestCurrentTime_ = 0;
    double timeOfLatestCurrentTime_ = 0;
    bool hasReceivedStatus_ = false;
};
