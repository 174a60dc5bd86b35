/*
 * Answers questions about codecs, bitrates and subtitle delivery from fixed name lists and small
 * formulas, keeping no state between calls. Codec names for audio and video are matched through
 * profileTextEquals, subtitle names by exact comparison. The audio bitrate default builds on the
 * quality interpolation, and both pass through one clamp so that large inputs end at the int32_t
 * limits.
 */
#include "server/decision/CodecCapabilities.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "server/decision/ClientProfile.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

bool isAnyOf(const std::string& text, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (profileTextEquals(text, name)) return true;
    return false;
}

// Compares byte for byte, so "ASS" does not match "ass" here.
bool isExactlyOneOf(const std::string& text, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (text == name) return true;
    return false;
}

}  // namespace

bool CheckAudioCodecCapability(const std::string& codec, int32_t capability) {
    if (capability == kCapabilityAny) return true;
    if (capability == kCapabilityVariableBitrate) return isAnyOf(codec, {"mp3", "libmp3lame"});
    logMessage(LOG_LEVEL_ERROR, "%s - Unknown capability: %d", "CheckAudioCodecCapability", capability);
    return false;
}

bool isSafeVideoRemux(const std::string& container, const std::string& videoCodec) {
    return !(profileTextEquals(container, "avi") && isAnyOf(videoCodec, {"h264", "mpeg4", "msmpeg4"}));
}

// A codec outside these lists yields 0, which callers must read as "no limit", not as "no
// channels".
int32_t maxAudioChannelsForCodec(const std::string& codec) {
    if (isAnyOf(codec, {"mp3", "libmp3lame", "wmav2", "mp2"})) return 2;
    if (isAnyOf(codec, {"aac", "ac3", "eac3", "dca"})) return 6;
    if (isAnyOf(codec, {"alac"})) return 8;
    return 0;
}

namespace {
// The quality comes from the request: one far outside 0-99 must not wrap round into a negative
// bitrate (or stop the sanitized build).
int32_t saturated(double value) {
    return static_cast<int32_t>(
        std::clamp(value, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max())));
}
}  // namespace

// Maps quality 0-99 linearly onto low..high. Quality 50 between 96 and 256 moves by round(160 * 50
// / 99) = 81, giving 177 from the low end or 175 from the high end.
int32_t interpolateByQuality(int32_t quality, int32_t low, int32_t high, bool fromLow) {
    const double amount = std::round(double(high - low) * (double(quality) / 99.0));
    return saturated(fromLow ? double(low) + amount : double(high) - amount);
}

// The bitrate is set per channel pair, and 0 channels counts as stereo. At quality 50 "aac" gets
// 177 per pair, so 6 channels give 531 and 1 channel gives 88 after integer division. The product
// is taken in 64 bits so that it cannot overflow before the clamp.
int32_t defaultAudioBitrate(const std::string& codec, int32_t channels, int32_t quality) {
    const int32_t ceiling = profileTextEquals(codec, "dca") ? 448 : 256;
    const int32_t perPair = interpolateByQuality(quality, 96, ceiling, true);
    return saturated(double(int64_t(channels == 0 ? 2 : channels) * perPair / 2));
}

bool isStyledSubtitleCodec(const std::string& codec) { return isExactlyOneOf(codec, {"ass", "ssa"}); }

bool canDeliverSubtitle(const std::string& source, const std::string& container, const std::string& target, int32_t advancedSubtitles) {
    // Comes before the styling rule, so "ass" kept as "ass" in mkv passes even when
    // advancedSubtitles is 0.
    if (container == "mkv" && source == target) return true;
    const bool sourceBitmap = isBitmapSubtitleCodec(source);
    const bool targetBitmap = isBitmapSubtitleCodec(target);
    // Bitmap and text subtitles are not converted into each other, in either direction.
    if (sourceBitmap != targetBitmap) return false;
    if (sourceBitmap) return target == "vobsub" && isExactlyOneOf(container, {"mkv", "mp4", "mov"});
    bool acceptable = isExactlyOneOf(target, {"ass", "vobsub", "tx3g", "ssa", "srt", "webvtt", "xsub"});
    // Styled subtitles lose their styling when converted: unless the client asked for text, they are burned.
    if (advancedSubtitles != 1 && isStyledSubtitleCodec(source)) acceptable = false;
    if (isExactlyOneOf(container, {"mp4", "mov"})) return acceptable && target == "tx3g";
    if (container == "mkv") return acceptable;
    // Any other container has to be the subtitle format itself, such as "srt" in "srt".
    if (container != target) return false;
    // An unchanged styled source still passes here, because nothing is converted and no styling is
    // lost.
    return acceptable || source == target;
}

}  // namespace vorn::server
