#pragma once
// What the server knows about codecs and containers while it decides how to deliver media.
#include <cstdint>
#include <string>

// containerFileExtension and isBitmapSubtitleCodec live with the library's parts and streams.
#include "server/Library/MediaPart.h"
#include "server/Library/MediaStream.h"

namespace vorn::server {

enum AudioCodecCapability : int32_t { kCapabilityAny = 0, kCapabilityVariableBitrate = 1 };

bool CheckAudioCodecCapability(const std::string& codec, int32_t capability);
// False for the AVI video streams that come out broken when remuxed.
bool isSafeVideoRemux(const std::string& container, const std::string& videoCodec);
// 0 when the encoder has no channel limit.
int32_t maxAudioChannelsForCodec(const std::string& codec);
int32_t interpolateByQuality(int32_t quality, int32_t low, int32_t high, bool fromLow);
int32_t defaultAudioBitrate(const std::string& codec, int32_t channels, int32_t quality);
bool isStyledSubtitleCodec(const std::string& codec);
// advancedSubtitles: 0 burn, 1 text.
bool canDeliverSubtitle(const std::string& source, const std::string& container, const std::string& target, int32_t advancedSubtitles);

}  // namespace vorn::server
