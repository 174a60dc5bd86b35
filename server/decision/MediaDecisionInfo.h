#pragma once
// What the media decision engine decided for one item: the media version chosen, and for each of
// its parts and streams how it reaches the client. Made by the engine only and read-only after.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "server/decision/ClientProfile.h"
#include "server/remote/RemoteObjects.h"

namespace vorn::server {

enum StreamDecision : int32_t {
    kStreamDecisionNone = -1,
    kStreamDecisionCopy = 0,
    kStreamDecisionTranscode = 1,
    kStreamDecisionBurn = 2,
    kStreamDecisionUnavailable = 3,
    kStreamDecisionIgnore = 4,
};
enum SubtitleLocation : int32_t { kSubtitleEmbedded = 0, kSubtitleSidecar = 1 };

// The empty text for codes without a name (none among them).
std::string streamDecisionName(int32_t decision);
std::string subtitleLocationName(int32_t location);

struct MediaStreamDecisionInfo {
    VornStreamPtr stream;
    int32_t decision = kStreamDecisionNone;
    int32_t location = kSubtitleEmbedded;
    int32_t streamType = -1;
    Resolution resolution;
    int32_t resolutionLimited = 0;
    int32_t quality = 99;
    double frameRate = 0;
    int32_t frameRateLimited = 0;
    int32_t bitrate = 0;
    int32_t level = std::numeric_limits<int32_t>::max();
    int32_t channels = 0;
    int32_t channelsLimited = 0;
    int32_t samplingRate = 0;
    bool samplingRateLimited = false;
    bool vbr = true;
    bool bitrateModeLimited = false;
    TranscodeAudioVideoProfilePtr transcodeTarget;
    TranscodePhotoProfilePtr photoTranscodeTarget;
    AudioVideoProfilePtr targetProfile;
    PhotoProfilePtr photoProfile;
};
using MediaStreamDecisionInfoPtr = std::shared_ptr<MediaStreamDecisionInfo>;

struct MediaPartDecisionInfo {
    VornMediaPtr media;
    VornPartPtr part;
    bool transcode = false;
    std::string protocol;
    bool burnSubtitles = false;
    std::vector<MediaStreamDecisionInfoPtr> streamDecisions;
    MediaStreamDecisionInfoPtr videoDecision;
    MediaStreamDecisionInfoPtr audioDecision;
    MediaStreamDecisionInfoPtr subtitleDecision;
    MediaStreamDecisionInfoPtr photoDecision;
};
using MediaPartDecisionInfoPtr = std::shared_ptr<MediaPartDecisionInfo>;

struct MediaItemDecisionInfo {
    VornItemPtr item;
    VornMediaPtr media;
    int32_t partIndex = 0;
    bool concatenatesParts = false;
    bool selectedStreamsOnly = false;
    std::vector<MediaPartDecisionInfoPtr> partDecisions;
    MediaPartDecisionInfoPtr selectedPartDecision;
};
using MediaItemDecisionInfoPtr = std::shared_ptr<MediaItemDecisionInfo>;

struct MetadataItemDecisionInfo {
    VornContainerPtr container;
    VornItemPtr item;
    int32_t context = kContextStreaming;
    int32_t mediaIndex = -1;
    std::vector<MediaItemDecisionInfoPtr> mediaDecisions;
    MediaItemDecisionInfoPtr chosenMediaDecision;
    std::string userAgent;
    std::string httpCookies;
};
using MetadataItemDecisionInfoPtr = std::shared_ptr<MetadataItemDecisionInfo>;

}  // namespace vorn::server
