/*
 * Converts the media values to and from the JSON objects of the media channel. Reading goes from
 * the outside in: a status reads its media information, which reads its metadata. It is tolerant,
 * so a value that is not an object gives null, while numbers of the wrong type and unknown texts
 * take a default. Each enum with a text form uses one table for both directions, so a new text is
 * added in one place.
 */
#include "platform/cast/MediaInformation.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>

namespace platform::cast {

using foundation::Dictionary;
using foundation::Value;

namespace {

// Gives the text of the first matching row, or the fallback for a value the table leaves out.
template <class E, size_t N>
const char* textOf(const std::array<std::pair<E, const char*>, N>& table, E value, const char* fallback) {
    for (const auto& [v, text] : table)
        if (v == value) return text;
    return fallback;
}

// The reverse of textOf. The comparison is exact and case-sensitive: "PLAYING" is found, "playing"
// gives the fallback.
template <class E, size_t N>
E valueOf(const std::array<std::pair<E, const char*>, N>& table, const std::string& text, E fallback) {
    for (const auto& [v, t] : table)
        if (text == t) return v;
    return fallback;
}

// Unknown has no row; it is what the fallback stands for in both directions. The array size must
// equal the number of rows, since a larger one would leave a null text for valueOf to compare
// with.
constexpr std::array<std::pair<MediaPlayerState, const char*>, 4> kPlayerStates{{
    {MediaPlayerState::Idle, "IDLE"},
    {MediaPlayerState::Playing, "PLAYING"},
    {MediaPlayerState::Paused, "PAUSED"},
    {MediaPlayerState::Buffering, "BUFFERING"},
}};

// None has no row, so it is written as an empty text and is the result for any text not listed.
constexpr std::array<std::pair<MediaPlayerIdleReason, const char*>, 4> kIdleReasons{{
    {MediaPlayerIdleReason::Finished, "FINISHED"},
    {MediaPlayerIdleReason::Cancelled, "CANCELLED"},
    {MediaPlayerIdleReason::Interrupted, "INTERRUPTED"},
    {MediaPlayerIdleReason::Error, "ERROR"},
}};

// Unlike the idle reasons, None is a real text here, and Unknown is the value left to the
// fallback.
constexpr std::array<std::pair<MediaStreamType, const char*>, 3> kStreamTypes{{
    {MediaStreamType::None, "NONE"},
    {MediaStreamType::Buffered, "BUFFERED"},
    {MediaStreamType::Live, "LIVE"},
}};

// Numbers may come as JSON numbers of either kind; anything else reads as the fallback.
double numberOr(const Value& value, double fallback) { return value.isNumber() ? value.doubleValue() : fallback; }

// A whole number as the receiver wrote it. One that is not whole, or that no 64-bit number holds,
// reads as the fallback: through a double it would lose its last digits, or be no number at all.
int64_t wholeNumberOr(const Value& value, int64_t fallback) {
    switch (value.type()) {
        case Value::Type::Int: return value.intValue();
        // An unsigned number above INT64_MAX has no signed form and gives the fallback.
        case Value::Type::UInt: return value.uintValue() <= uint64_t(INT64_MAX) ? int64_t(value.uintValue()) : fallback;
        case Value::Type::Double: {
            const double d = value.doubleValue();
            // Tested before the cast, which is undefined outside the range. The lower bound,
            // -2^63, is allowed and the upper, 2^63, is not. The negated form also catches NaN,
            // which fails both comparisons. So 12.0 gives 12 and 12.5 gives the fallback.
            if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18) || std::trunc(d) != d) return fallback;
            return int64_t(d);
        }
        default: return fallback;
    }
}

}  // namespace

const char* mediaPlayerStateText(MediaPlayerState state) { return textOf(kPlayerStates, state, "UNKNOWN"); }
MediaPlayerState mediaPlayerStateFromText(const std::string& text) { return valueOf(kPlayerStates, text, MediaPlayerState::Unknown); }
const char* mediaPlayerIdleReasonText(MediaPlayerIdleReason reason) { return textOf(kIdleReasons, reason, ""); }
MediaPlayerIdleReason mediaPlayerIdleReasonFromText(const std::string& text) {
    return valueOf(kIdleReasons, text, MediaPlayerIdleReason::None);
}
const char* mediaStreamTypeText(MediaStreamType type) { return textOf(kStreamTypes, type, "UNKNOWN"); }
MediaStreamType mediaStreamTypeFromText(const std::string& text) { return valueOf(kStreamTypes, text, MediaStreamType::Unknown); }

Value MediaMetadata::toJSONValue() const {
    Dictionary d;
    d.setObjectForKey(Value(int64_t(type_)), "metadataType");
    // The fields sit beside "metadataType" in one flat object, not in an object of their own.
    d.addEntriesFromDictionary(fields_);
    return Value(std::move(d));
}

std::shared_ptr<MediaMetadata> MediaMetadata::fromJSONValue(const Value& value) {
    auto dictionary = value.dictionary();
    if (!dictionary) return nullptr;
    const int64_t type = wholeNumberOr(dictionary->objectForKey("metadataType"), 0);
    // A type that fits an int is kept even when no enumerator names it, so 7 stays 7. One that
    // does not fit, such as 5000000000, becomes Generic instead of being cut down to some other
    // number.
    auto metadata =
        std::make_shared<MediaMetadata>(type >= INT_MIN && type <= INT_MAX ? MediaMetadataType(type) : MediaMetadataType::Generic);
    // Only text fields are kept. Numbers, lists and nested objects are dropped, so metadata read
    // here and written again may hold less than the receiver sent. The type is skipped because
    // type_ already holds it.
    for (const auto& [key, field] : *dictionary)
        if (key != "metadataType" && field.isString()) metadata->setStringForKey(*field.string(), key);
    return metadata;
}

// Metadata and custom data are left out when there are none; the other keys are written even when
// empty or 0.
Value MediaInformation::toJSONValue() const {
    Dictionary d;
    d.setObjectForKey(Value(contentID_), "contentId");
    d.setObjectForKey(Value(mediaStreamTypeText(streamType_)), "streamType");
    d.setObjectForKey(Value(contentType_), "contentType");
    if (metadata_) d.setObjectForKey(metadata_->toJSONValue(), "metadata");
    d.setObjectForKey(Value(streamDuration_), "duration");
    if (!customData_.isNil()) d.setObjectForKey(customData_, "customData");
    return Value(std::move(d));
}

std::shared_ptr<MediaInformation> MediaInformation::fromJSONValue(const Value& value) {
    auto dictionary = value.dictionary();
    if (!dictionary) return nullptr;
    // Metadata that is not an object leaves a null pointer, and the rest is still read.
    return std::make_shared<MediaInformation>(
        dictionary->objectForKey("contentId").stringValue(), mediaStreamTypeFromText(dictionary->objectForKey("streamType").stringValue()),
        dictionary->objectForKey("contentType").stringValue(), MediaMetadata::fromJSONValue(dictionary->objectForKey("metadata")),
        numberOr(dictionary->objectForKey("duration"), 0), dictionary->objectForKey("customData"));
}

std::shared_ptr<MediaStatus> MediaStatus::fromJSONValue(const Value& value) {
    auto dictionary = value.dictionary();
    if (!dictionary) return nullptr;
    auto status = std::make_shared<MediaStatus>();
    // An id that is missing or not whole becomes 0, which the media channel treats as no session.
    status->mediaSessionID = wholeNumberOr(dictionary->objectForKey("mediaSessionId"), 0);
    status->playerState = mediaPlayerStateFromText(dictionary->objectForKey("playerState").stringValue());
    status->idleReason = mediaPlayerIdleReasonFromText(dictionary->objectForKey("idleReason").stringValue());
    status->streamPosition = numberOr(dictionary->objectForKey("currentTime"), 0);
    status->playbackRate = numberOr(dictionary->objectForKey("playbackRate"), 1);
    // Without a volume object the defaults of MediaStatus stay: level 1 and not muted.
    if (auto volume = dictionary->objectForKey("volume").dictionary()) {
        status->volume = numberOr(volume->objectForKey("level"), 1);
        status->muted = volume->objectForKey("muted").boolValue();
    }
    // Null when the status brings no media object; the media channel relies on this to carry over
    // the media it already knows for the same session.
    status->mediaInformation = MediaInformation::fromJSONValue(dictionary->objectForKey("media"));
    status->customData = dictionary->objectForKey("customData");
    return status;
}

}  // namespace platform::cast
