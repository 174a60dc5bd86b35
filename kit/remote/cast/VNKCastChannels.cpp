/*
 * Sends the app's own JSON commands on one channel and follows the media's length and position on
 * the other. The media channel looks at messages in both directions before handing them to the
 * base class: an outgoing LOAD sets the duration, and incoming statuses refresh the position and
 * sometimes the duration. Between statuses the position is estimated from the last report and the
 * clock.
 */
#include "kit/remote/cast/VNKCastChannels.h"

#include "kit/Settings/VNKMediaEncodingQuality.h"
#include "kit/model/VNKMetadata.h"
#include "kit/remote/cast/VNKCastPlayerUtils.h"
#include "platform/foundation/JSON.h"

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// Seconds since 1970. The stored arrival time and the later reading must both come from here,
// since the estimate subtracts one from the other.
double now() { return platform::foundation::Date::now().timeIntervalSince1970(); }

}  // namespace

// MARK: VNKCastVornChannel

bool VNKCastVornChannel::sendJSONMessage(const Value& object) {
    return sendTextMessage(platform::foundation::JSONStringWithObject(object));
}

bool VNKCastVornChannel::sendAction(const std::string& action) { return sendJSONMessage(Value(Dictionary{{"type", Value(action)}})); }

bool VNKCastVornChannel::skipTo(const std::string& key) {
    return sendJSONMessage(Value(Dictionary{{"type", Value(std::string("SKIPTO"))}, {"key", Value(key)}}));
}

bool VNKCastVornChannel::setStreamWithIDType(int64_t streamID, const std::string& type) {
    Dictionary stream{{"id", Value(streamID)}, {"type", Value(type)}};
    return sendJSONMessage(Value(Dictionary{{"type", Value(std::string("SETSTREAM"))}, {"stream", Value(std::move(stream))}}));
}

bool VNKCastVornChannel::setQualityWithBitrate(int64_t bitrate) {
    // The field changes type with the choice: a string for the original quality, a number for any
    // other bitrate.
    const Value value = bitrate == int64_t(VNKVideoEncodingQuality::originalBitRate) ? Value(std::string("undefined")) : Value(bitrate);
    return sendJSONMessage(Value(Dictionary{{"type", Value(std::string("SETQUALITY"))}, {"bitrate", value}}));
}

bool VNKCastVornChannel::showDetailsForMetadata(const std::shared_ptr<VNKMetadata>& metadata, const std::shared_ptr<VNKDevice>&,
                                                const Dictionary& serverInfo, const Dictionary* primaryServerInfo,
                                                const Dictionary& userInfo) {
    Dictionary customData{{"server", Value(serverInfo)}, {"user", Value(userInfo)}};
    // Without a primary server the key is left out altogether rather than sent empty.
    if (primaryServerInfo) customData.setObjectForKey(Value(*primaryServerInfo), "primaryServer");
    Dictionary media;
    media.setObjectForKey(metadata && metadata->key ? Value(*metadata->key) : Value(), "contentId");
    media.setObjectForKey(Value(VNKCastPlayerUtils::castContentTypeForContentType(metadata ? metadata->contentType() : 0)), "contentType");
    media.setObjectForKey(Value(std::move(customData)), "customData");
    return sendJSONMessage(Value(Dictionary{{"type", Value(std::string("SHOWDETAILS"))}, {"media", Value(std::move(media))}}));
}

// MARK: VNKCastMediaControlChannel

VNKCastMediaControlChannel::VNKCastMediaControlChannel() : timeOfLatestCurrentTime_(now()) {}

// If the receiver reported 30 five seconds ago, this answers 35 while it plays and 30 in any other
// state or without a status.
double VNKCastMediaControlChannel::approximateCurrentTime() const {
    auto status = mediaStatus();
    if (status && status->playerState == platform::cast::MediaPlayerState::Playing)
        return latestCurrentTime_ + (now() - timeOfLatestCurrentTime_);
    return latestCurrentTime_;
}

// Takes the duration from a LOAD on its way out, so it is known before the receiver answers. A
// LOAD without one sets it to 0, which keeps the previous item's length from lingering. The
// message itself is passed on unchanged.
bool VNKCastMediaControlChannel::sendTextMessage(const std::string& message) {
    const Value object = platform::foundation::JSONObjectWithString(message);
    if (const Dictionary* body = object.dictionary(); body && body->objectForKey("type").stringValue() == "LOAD") {
        const Value media = body->objectForKey("media");
        duration_ = media.dictionary() ? media.dictionary()->objectForKey("duration").doubleValue() : 0;
    }
    return MediaControlChannel::sendTextMessage(message);
}

void VNKCastMediaControlChannel::didReceiveTextMessage(const std::string& message) {
    const Value object = platform::foundation::JSONObjectWithString(message);
    const Dictionary* body = object.dictionary();
    const bool isStatus = body && body->objectForKey("type").stringValue() == "MEDIA_STATUS";
    // Set even when the status list is empty, since an empty list is also an answer: nothing is
    // loaded.
    if (isStatus) hasReceivedStatus_ = true;
    const Value statuses = isStatus ? body->objectForKey("status") : Value();
    // Only the first status counts. The pointer refers into `statuses`, which therefore has to
    // stay alive as long as `entry` is used.
    const Dictionary* entry = statuses.array() && !statuses.array()->empty() ? statuses.array()->front().dictionary() : nullptr;
    if (entry) {
        // A finished or failed item tells its real length; a cancelled one may not.
        const Value* idleReason = entry->find("idleReason");
        // A status without an idle reason, as during playback, leaves the duration alone.
        // "FINISHED" with a duration of 1500 stores 1500; "CANCELLED" with the same number does
        // not.
        const bool qualifies = idleReason && !(idleReason->string() && *idleReason->string() == "CANCELLED");
        const Value media = entry->objectForKey("media");
        const Value duration = media.dictionary() ? media.dictionary()->objectForKey("duration") : Value();
        if (qualifies && !duration.isNilOrNull() && duration.doubleValue() > 0) duration_ = duration.doubleValue();
        const Value currentTime = entry->objectForKey("currentTime");
        // Position and arrival time change together or not at all; a new time beside an old
        // position would make the estimate jump back.
        if (!currentTime.isNilOrNull()) {
            latestCurrentTime_ = currentTime.doubleValue();
            timeOfLatestCurrentTime_ = now();
        }
    }
    // Comes last so that the duration and position are already up to date when the base class
    // processes the status.
    MediaControlChannel::didReceiveTextMessage(message);
}
