/*
 * Maps subtitle option texts to enum numbers and back, and turns the size and video bitrate wishes
 * into upper-bound limitations. The add methods only append to the caller's list, so limitations
 * gathered earlier stay in it. Serialization writes a value only when it says something, so a
 * reader must take a missing attribute as unset or as the neutral value.
 */
#include "server/decision/MediaSettings.h"

#include "server/serialization/SerializationFormatter.h"

namespace vorn::server {

namespace {

// Indexed by SubtitleMode, so the order must follow the enum; a new mode needs its name at the
// same position.
const char* const kSubtitleModeNames[] = {"auto", "burn", "none", "sidecar", "embedded"};

}  // namespace

// The match is exact and case-sensitive: "none" gives 2, while "None" or an empty text gives
// kSubtitlesUnknown.
int32_t parseSubtitleMode(const std::string& text) {
    for (int32_t mode = 0; mode < kSubtitlesUnknown; ++mode)
        if (text == kSubtitleModeNames[mode]) return mode;
    return kSubtitlesUnknown;
}

int32_t parseAdvancedSubtitles(const std::string& text) {
    if (text == "burn") return kAdvancedSubtitlesBurn;
    if (text == "text") return kAdvancedSubtitlesText;
    return kAdvancedSubtitlesUnknown;
}

ProfileLimitationPtr makeSettingsLimitation(int32_t scope, const std::string& name, int32_t number) {
    auto limitation = std::make_shared<ProfileLimitation>();
    limitation->scope = scope;
    limitation->name = name;
    // The bound is inclusive of nothing but a ceiling: no lower limit or exact match is ever made
    // here.
    limitation->operation = kOperationUpperBound;
    limitation->value = std::to_string(number);
    limitation->hasValue = true;
    // The decimal text of a whole number reads equally well as text, decimal or integer, so all
    // three flags are set.
    limitation->valueType = kValueText | kValueDecimal | kValueInteger;
    limitation->isRequired = false;
    return limitation;
}

void MediaSettings::addVideoLimitations(LimitationList& list) const {
    // A resolution of 1280x720 with a bitrate of 4000 appends three bounds: width 1280, height
    // 720, bitrate 4000.
    if (videoResolution.isSet()) {
        list.push_back(makeSettingsLimitation(kScopeVideo, "width", videoResolution.width));
        list.push_back(makeSettingsLimitation(kScopeVideo, "height", videoResolution.height));
    }
    if (maxVideoBitrate > 0) list.push_back(makeSettingsLimitation(kScopeVideo, "bitrate", maxVideoBitrate));
}

// Music gets no limitation from the settings; musicBitrate does not become one here.
void MediaSettings::addMusicLimitations(LimitationList&) const {}

void MediaSettings::addPhotoLimitations(LimitationList& list) const {
    if (!photoResolution.isSet()) return;
    // Photo bounds use the media scope, unlike the video ones, so a query for the video scope must
    // not expect them.
    list.push_back(makeSettingsLimitation(kScopeMedia, "width", photoResolution.width));
    list.push_back(makeSettingsLimitation(kScopeMedia, "height", photoResolution.height));
}

void MediaSettings::serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) {
    const auto number = [&](const char* name, int32_t value) { writeFieldAttribute(formatter, name, formatter->formatInt(value)); };
    const auto text = [&](const char* name, const std::string& value) {
        writeFieldAttribute(formatter, name, formatter->formatString(value));
    };
    if (videoQuality > 0) number("videoQuality", videoQuality);
    if (maxVideoBitrate > 0) number("maxVideoBitrate", maxVideoBitrate);
    if (musicBitrate > 0) number("musicBitrate", musicBitrate);
    if (photoQuality > 0) number("photoQuality", photoQuality);
    if (dpss) text("dpss", "1");
    if (suias) text("suias", "1");
    // The range check guards the table lookup: a number outside the enum is written as an empty
    // text.
    if (subtitles != kSubtitlesUnknown)
        text("subtitles", subtitles >= 0 && subtitles < kSubtitlesUnknown ? kSubtitleModeNames[subtitles] : "");
    if (advancedSubtitles != kAdvancedSubtitlesUnknown)
        text("advancedSubtitles", advancedSubtitles == kAdvancedSubtitlesText ? "text" : "burn");
    if (videoResolution.isSet()) text("videoResolution", videoResolution.text());
    if (photoResolution.isSet()) text("photoResolution", photoResolution.text());
    // 100 is the default and is left out; 0 would be written, unlike for the bitrates.
    if (subtitleSize != 100) number("subtitleSize", subtitleSize);
    if (audioBoost != 100) number("audioBoost", audioBoost);
    if (secondsPerSegment > 0) number("secondsPerSegment", secondsPerSegment);
}

}  // namespace vorn::server
