#pragma once
// An account's choice of audio and subtitle stream for one media part, made from request
// parameters and checked against the part's own streams.
#include <map>
#include <string>

namespace vorn::server {

class Database;
class MediaPartSetting;

inline constexpr int kAudioStreamType = 2;
inline constexpr int kSubtitleStreamType = 3;

// True for -1 (no choice) and for a stream of that type that belongs to the part.
bool streamBelongsToPart(Database& db, int partId, int streamId, int streamType);

// Applies "audioStreamID" (empty: no choice, -1) and "subtitleStreamID" (empty or 0:
// subtitles off) to the setting in memory; other parameters are ignored. False when a given
// id is not a stream of that kind of the setting's part; the setting may then hold the audio
// choice already made, so the caller saves only after true. A value that is not a whole
// 32-bit number throws std::invalid_argument.
bool selectPartStreams(MediaPartSetting& setting, Database& db, const std::map<std::string, std::string>& parameters);

}  // namespace vorn::server
