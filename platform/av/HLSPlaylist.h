#pragma once
// The few facts of an HLS media playlist that libavformat keeps to itself: whether it has ended,
// its kind, its segments' durations and the wall-clock date its first segment was recorded at.
// A reading aid only: text it cannot make sense of gives no facts, never an error, so a playlist
// the demuxer plays stays playable.

#include "platform/base/Value.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::av {

struct HLSMediaPlaylist {
    std::string playlistType;  // "EVENT", "VOD" or empty
    size_t segmentCount = 0;
    double duration = 0;  // the segments' durations summed: where the live edge is
    bool endList = false;
    // The date of the first segment's first moment, from the first programme date in the list.
    std::optional<foundation::Date> programDate;
};

// Text larger than this is not looked at: a media playlist of this size holds days of segments.
inline constexpr size_t kHLSPlaylistMaximumBytes = 4 << 20;

// Null for anything but a media playlist within the bound (a master playlist, other text).
std::optional<HLSMediaPlaylist> parseHLSMediaPlaylist(std::string_view text);

// The URI of a master playlist's first variant stream as the list writes it (commonly relative to
// the list); null for anything else.
std::optional<std::string> firstHLSVariantURI(std::string_view text);

// An ISO 8601 date with time ("2026-03-01T20:30:00.000Z", "+01:00" or "+0100" offsets).
std::optional<foundation::Date> parseHLSDate(std::string_view text);

}  // namespace platform::av
