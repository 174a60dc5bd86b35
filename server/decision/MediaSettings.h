/*
 * Holds plain values with usable defaults, which code fills directly and then either serializes or
 * turns into limitations for video or photo. Nothing checks a value on assignment; the methods
 * that read it decide what counts as unset.
 */
#pragma once
// A client's quality wishes for one decision request.
#include <cstdint>
#include <memory>
#include <string>

#include "server/decision/ClientProfile.h"
#include "server/serialization/Serializable.h"

namespace vorn::server {

// The values index the name table used for parsing and writing. kSubtitlesUnknown must stay last,
// since it also serves as the count of real modes.
enum SubtitleMode : int32_t {
    kSubtitlesAuto = 0,
    kSubtitlesBurn,
    kSubtitlesNone,
    kSubtitlesSidecar,
    kSubtitlesEmbedded,
    kSubtitlesUnknown
};
enum AdvancedSubtitleMode : int32_t { kAdvancedSubtitlesBurn = 0, kAdvancedSubtitlesText, kAdvancedSubtitlesUnknown };

int32_t parseSubtitleMode(const std::string& text);
int32_t parseAdvancedSubtitles(const std::string& text);
// An upper bound the settings put on one attribute; not required, so a missing attribute passes.
ProfileLimitationPtr makeSettingsLimitation(int32_t scope, const std::string& name, int32_t number);

class MediaSettings : public Serializable {
public:
    std::string elementName() const override { return "MediaSettings"; }
    void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) override;

    void addVideoLimitations(LimitationList& list) const;
    void addMusicLimitations(LimitationList& list) const;
    void addPhotoLimitations(LimitationList& list) const;

    int32_t videoQuality = 99;
    // Zero or less means no bitrate bound, and the attribute is not written.
    int32_t maxVideoBitrate = 0;
    int32_t musicBitrate = 192;
    int32_t photoQuality = 80;
    int32_t secondsPerSegment = 0;
    Resolution videoResolution;
    Resolution photoResolution;
    bool disableResolutionRotation = false;
    int32_t subtitleSize = 100;
    int32_t audioBoost = 100;
    // Kept as a plain number, so it can also hold kSubtitlesUnknown, which leaves the attribute
    // out.
    int32_t subtitles = kSubtitlesAuto;
    int32_t advancedSubtitles = kAdvancedSubtitlesBurn;
    bool directStream = true;
    bool directPlay = true;
    bool dpss = false;
    bool suias = false;
};

using MediaSettingsPtr = std::shared_ptr<MediaSettings>;

}  // namespace vorn::server
