#pragma once
// The values the media channel speaks in: what to load, what the receiver says it plays, and how
// an application is launched.

#include "platform/base/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::cast {

enum class MediaStreamType : int { None = 0, Buffered = 1, Live = 2, Unknown = 99 };

enum class MediaMetadataType : int { Generic = 0, Movie = 1, TVShow = 2, MusicTrack = 3, Photo = 4, User = 100 };

// Metadata travel as a JSON object: "metadataType" plus the fields set here.
class MediaMetadata {
public:
    explicit MediaMetadata(MediaMetadataType type = MediaMetadataType::Generic) : type_(type) {}

    MediaMetadataType metadataType() const { return type_; }
    void setStringForKey(const std::string& value, const std::string& key) { fields_.setObjectForKey(foundation::Value(value), key); }
    std::string stringForKey(const std::string& key) const { return fields_.objectForKey(key).stringValue(); }
    const foundation::Dictionary& fields() const { return fields_; }

    foundation::Value toJSONValue() const;
    static std::shared_ptr<MediaMetadata> fromJSONValue(const foundation::Value& value);

private:
    MediaMetadataType type_;
    foundation::Dictionary fields_;
};

class MediaInformation {
public:
    MediaInformation(std::string contentID, MediaStreamType streamType, std::string contentType,
                     std::shared_ptr<const MediaMetadata> metadata, double streamDuration, foundation::Value customData)
        : contentID_(std::move(contentID)),
          streamType_(streamType),
          contentType_(std::move(contentType)),
          metadata_(std::move(metadata)),
          streamDuration_(streamDuration),
          customData_(std::move(customData)) {}

    const std::string& contentID() const { return contentID_; }
    MediaStreamType streamType() const { return streamType_; }
    const std::string& contentType() const { return contentType_; }
    const std::shared_ptr<const MediaMetadata>& metadata() const { return metadata_; }
    double streamDuration() const { return streamDuration_; }
    const foundation::Value& customData() const { return customData_; }

    // {"contentId", "streamType": "BUFFERED"/"LIVE"/"NONE", "contentType", "metadata", "duration", "customData"}
    foundation::Value toJSONValue() const;
    static std::shared_ptr<MediaInformation> fromJSONValue(const foundation::Value& value);

private:
    std::string contentID_;
    MediaStreamType streamType_;
    std::string contentType_;
    std::shared_ptr<const MediaMetadata> metadata_;
    double streamDuration_;
    foundation::Value customData_;
};

enum class MediaPlayerState : int { Unknown = 0, Idle = 1, Playing = 2, Paused = 3, Buffering = 4 };
enum class MediaPlayerIdleReason : int { None = 0, Finished = 1, Cancelled = 2, Interrupted = 3, Error = 4 };

// One entry of a receiver's MEDIA_STATUS, as the media channel last read it.
class MediaStatus {
public:
    int64_t mediaSessionID = 0;
    MediaPlayerState playerState = MediaPlayerState::Unknown;
    MediaPlayerIdleReason idleReason = MediaPlayerIdleReason::None;
    double streamPosition = 0;  // "currentTime", seconds
    double playbackRate = 1;
    double volume = 1;
    bool muted = false;
    std::shared_ptr<const MediaInformation> mediaInformation;
    foundation::Value customData;

    // Reads one element of the "status" array; nothing when it is not an object.
    static std::shared_ptr<MediaStatus> fromJSONValue(const foundation::Value& value);
};

struct LaunchOptions {
    // Off: a running instance of the application is joined instead of started again.
    bool relaunchIfRunning = false;
    std::string languageCode;
};

// What the device says of the application a connection has joined or launched.
struct ApplicationMetadata {
    std::string applicationID;
    std::string applicationName;
    std::string sessionID;
};

// Texts of the player states and stream types in the media messages.
const char* mediaPlayerStateText(MediaPlayerState state);
MediaPlayerState mediaPlayerStateFromText(const std::string& text);
const char* mediaPlayerIdleReasonText(MediaPlayerIdleReason reason);
MediaPlayerIdleReason mediaPlayerIdleReasonFromText(const std::string& text);
const char* mediaStreamTypeText(MediaStreamType type);
MediaStreamType mediaStreamTypeFromText(const std::string& text);

}  // namespace platform::cast
