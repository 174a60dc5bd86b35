/*
 * Sends media commands to the receiver as JSON text messages and turns its answers into delegate
 * calls. The commands go through sendRequest, which numbers them; the number of a LOAD is also
 * held in pendingLoad_, so that didReceiveTextMessage can tell its answer from the others. A
 * pending load ends with a status, a failure message, or a lost or suspended connection, and the
 * number is cleared before the delegate hears of it. Commands bound to a session take its id from
 * the latest MEDIA_STATUS, so they send nothing until a status has named one.
 */
#include "platform/cast/MediaControlChannel.h"

#include "platform/cast/CastError.h"
#include "platform/cast/CastLogger.h"
#include "platform/foundation/JSON.h"

#include <algorithm>

namespace platform::cast {

using foundation::Dictionary;
using foundation::Value;

int64_t MediaControlChannel::sendRequest(const std::string& type, Dictionary fields, bool needsSession) {
    // A session id of 0 is what MediaStatus holds when the receiver named none, so it counts as no
    // session. The same test protects the use of mediaStatus_ further down.
    if (needsSession && (!mediaStatus_ || mediaStatus_->mediaSessionID == 0)) return 0;
    if (!isConnected()) return 0;
    // Taken after the checks, so a command refused by them uses up no number.
    int64_t requestID = generateRequestID();
    if (requestID == 0) return 0;
    Dictionary message{{"type", Value(type)}, {"requestId", Value(requestID)}};
    if (needsSession) message.setObjectForKey(Value(mediaStatus_->mediaSessionID), "mediaSessionId");
    message.addEntriesFromDictionary(fields);
    if (!sendTextMessage(foundation::JSONStringWithObject(Value(std::move(message))))) return 0;
    return requestID;
}

int64_t MediaControlChannel::loadMedia(const MediaInformation& media, bool autoplay, double playPosition, const Value& customData) {
    Dictionary fields{{"media", media.toJSONValue()}, {"autoplay", Value(autoplay)}, {"currentTime", Value(playPosition)}};
    if (!customData.isNil()) fields.setObjectForKey(customData, "customData");
    // Needs no session, because a LOAD is what starts one. If the send fails, an older LOAD that
    // is still waiting stays the pending one.
    int64_t requestID = sendRequest("LOAD", std::move(fields), false);
    // Only the newest LOAD is waited for: the receiver replaces the media of an older one.
    if (requestID) pendingLoad_ = requestID;
    return requestID;
}

int64_t MediaControlChannel::seekToTimeInterval(double position) {
    // A negative position becomes 0, and so does NaN, because std::max keeps its first argument
    // when the comparison is false. There is no upper limit here.
    return sendRequest("SEEK", Dictionary{{"currentTime", Value(std::max(0.0, position))}}, true);
}

int64_t MediaControlChannel::play() { return sendRequest("PLAY", {}, true); }

int64_t MediaControlChannel::pause() { return sendRequest("PAUSE", {}, true); }

int64_t MediaControlChannel::stop() { return sendRequest("STOP", {}, true); }

int64_t MediaControlChannel::setStreamVolume(float volume) {
    // Out of range volumes are pulled to the nearest end: 1.4 is sent as 1.0.
    double level = std::clamp(double(volume), 0.0, 1.0);
    return sendRequest("SET_VOLUME", Dictionary{{"volume", Value(Dictionary{{"level", Value(level)}})}}, true);
}

// Sent without a session, since its answer is how a session already running becomes known.
int64_t MediaControlChannel::requestStatus() { return sendRequest("GET_STATUS", {}, false); }

void MediaControlChannel::didReceiveTextMessage(const std::string& message) {
    auto self = shared_from_this();  // a delegate may drop the channel
    Value parsed = foundation::JSONObjectWithString(message);
    auto body = parsed.dictionary();
    if (!body) {
        Logger::sharedInstance().log(__func__, "Ignoring a media message that is not a JSON object");
        GenericChannel::didReceiveTextMessage(message);
        return;
    }
    const std::string type = body->objectForKey("type").stringValue();
    const Value requestValue = body->objectForKey("requestId");
    // A missing or non-numeric requestId reads as 0. Pending loads are never 0, so a status
    // without a number updates the state but completes no load.
    const int64_t requestID = requestValue.isNumber() ? requestValue.intValue() : 0;

    if (type == "MEDIA_STATUS") {
        std::shared_ptr<MediaStatus> status;
        bool carriesMedia = false;
        if (auto entries = body->objectForKey("status").array(); entries && !entries->empty()) {
            // Only the first entry is read; one that is not an object leaves the status null.
            status = MediaStatus::fromJSONValue(entries->front());
            if (status) {
                carriesMedia = status->mediaInformation != nullptr;
                // Receivers send the media only when it changes; the session's last one still holds.
                if (!carriesMedia && mediaStatus_ && mediaStatus_->mediaSessionID == status->mediaSessionID)
                    status->mediaInformation = mediaStatus_->mediaInformation;
            }
        }
        // Stored before the delegate is called, so mediaStatus() already gives the new value
        // inside the callbacks. An empty list stores null, and session commands then return 0
        // until another status arrives.
        mediaStatus_ = status;
        auto delegate = mediaDelegate();
        if (pendingLoad_ && requestID == pendingLoad_) {
            // Cleared before the call, so that a delegate starting another LOAD from inside it
            // keeps the new number.
            pendingLoad_ = 0;
            if (delegate) delegate->mediaControlChannelDidCompleteLoadWithSessionID(*this, status ? status->mediaSessionID : 0);
        }
        if (delegate) delegate->mediaControlChannelDidUpdateStatus(*this);
        // Tells of media that came in this very message, not of media carried over from the
        // previous status.
        if (delegate && carriesMedia) delegate->mediaControlChannelDidUpdateMetadata(*this);
    } else if (type == "LOAD_FAILED" || type == "LOAD_CANCELLED" || type == "INVALID_REQUEST") {
        auto code = type == "INVALID_REQUEST" ? CastErrorInvalidRequest : CastErrorMediaLoadFailed;
        std::string reason = body->objectForKey("reason").stringValue();
        auto error = makeCastError(code, reason.empty() ? type : type + ": " + reason);
        // With LOAD 7 replaced by LOAD 8, a failure of 7 goes to the general request callback
        // below and 8 stays pending.
        if (pendingLoad_ && requestID == pendingLoad_) {
            pendingLoad_ = 0;
            if (auto delegate = mediaDelegate()) delegate->mediaControlChannelDidFailToLoadMediaWithError(*this, error);
        } else if (auto delegate = mediaDelegate()) {
            delegate->mediaControlChannelRequestDidFailWithError(*this, requestID, error);
        }
    }
    GenericChannel::didReceiveTextMessage(message);
}

// Does nothing when no load waits, so a suension followed by a disconnect reports the load once.
void MediaControlChannel::failPendingLoad(const ErrorPtr& error) {
    if (!pendingLoad_) return;
    pendingLoad_ = 0;
    if (auto delegate = mediaDelegate()) delegate->mediaControlChannelDidFailToLoadMediaWithError(*this, error);
}

void MediaControlChannel::didConnect() {
    GenericChannel::didConnect();
    // The receiver reports its media only when it changes: a sender that joins a session already
    // playing would know nothing of it, and could not seek it, until the next change.
    requestStatus();
}

void MediaControlChannel::didDisconnect() {
    auto self = shared_from_this();
    failPendingLoad(makeCastError(CastErrorRequestInterrupted, "The connection closed before the receiver answered"));
    GenericChannel::didDisconnect();
}

void MediaControlChannel::didSuspend() {
    auto self = shared_from_this();
    failPendingLoad(makeCastError(CastErrorRequestInterrupted, "The connection was suspended before the receiver answered"));
    GenericChannel::didSuspend();
}

}  // namespace platform::cast
