#include <algorithm>
#include <limits>

#include "server/base/Text.h"
#include "server/decision/CodecCapabilities.h"
#include "server/decision/MediaDecisionEngine.h"
#include "server/decision/MediaPartDecision.h"
#include "server/runtime/Log.h"
#include "server/runtime/Preferences.h"

namespace vorn::server {

namespace {

constexpr int32_t kNoLimit = std::numeric_limits<int32_t>::max();

// 0 when absent or not a whole number (the getter logs the latter).
int intAttribute(const PropertyContainer& object, const char* name) {
    int value = 0;
    return object.getIntProperty(name, value) ? value : 0;
}

bool nameEquals(const std::string& a, const std::string& b) { return a.size() == b.size() && lowerCase(a) == lowerCase(b); }

void appendMatching(LimitationList& out, const std::shared_ptr<LimitationProfile>& profile, int32_t scope, uint32_t mask,
                    const std::string& name) {
    if (!profile) return;
    for (const ProfileLimitationPtr& limitation : profile->limitations)
        if (limitation->scope == scope && (limitation->operation & mask) && nameEquals(limitation->name, name)) out.push_back(limitation);
}

// Of two resolutions the one with the smaller area; b wins a tie, and an unset one loses to a set one.
Resolution smallerResolution(const Resolution& a, const Resolution& b) {
    if (a.isSet() && (!b.isSet() || a.area() < b.area())) return a;
    return b;
}

bool preferenceBool(const char* key, bool fallback) {
    Preferences* preferences = Preferences::instance();
    return preferences ? preferences->platformGetBool(key, fallback) : fallback;
}

Resolution resolutionLimitPreference() {
    Preferences* preferences = Preferences::instance();
    return preferences ? parseResolution(preferences->platformGetString("TranscoderVideoResolutionLimit", "")) : Resolution{};
}

// Narrows the box to the source's aspect ratio, so a transcode does not stretch the picture.
void fitAspectRatio(Resolution& box, const VornStreamPtr& stream) {
    double ratio = 0;
    ClientProfileLimitationEngine::getDecimalAttribute(&stream->properties(), "aspectRatio", ratio);
    float aspect = float(ratio);
    const int width = intAttribute(*stream, "width"), height = intAttribute(*stream, "height");
    if (!(aspect > 0) && width != 0 && height != 0) aspect = float(width) / float(height);
    if (!(aspect > 0)) return;
    const float boxRatio = float(box.width) / float(box.height);
    // A side of the largest box reads as 2^31 in a float, one past what a side can hold: it stays
    // the largest (kNoLimit).
    if (aspect < boxRatio)
        box.width = saturatedIntOfFloat(aspect * float(box.width) / boxRatio);
    else
        box.height = saturatedIntOfFloat(float(box.height) * boxRatio / aspect);
    box.width = evenSide(box.width);
    box.height = evenSide(box.height);
    logMessage(LOG_LEVEL_DEBUG, "MDE: computed resolution bounding box of %dx%d.", box.width, box.height);
}

// Encoders need more bits than the source used to keep its quality; harder codecs need more still.
int64_t scaledSourceBitrate(const VornStreamPtr& stream, const Resolution& box) {
    const int sourceBitrate = intAttribute(*stream, "bitrate");
    if (sourceBitrate <= 0) return -1;
    const std::string codec = stream->getPropertyOr("codec", "");
    const float factor = (codec == "hevc" || codec == "vp9") ? 4.5f : intAttribute(*stream, "bitDepth") > 8 ? 3.0f : 1.5f;
    int64_t candidate = int64_t(float(sourceBitrate) * factor);
    logMessage(LOG_LEVEL_DEBUG, "Scaled up video bitrate to %lldKbps based on %fx fudge factor.", (long long)candidate, double(factor));
    const int64_t width = intAttribute(*stream, "width"), height = intAttribute(*stream, "height");
    if (width > 0 && height > 0 && box.width >= 1 && box.height >= 1 && (width > box.width || height > box.height)) {
        // The sides and the bitrate come from the file or another server's answer: at their
        // largest the product passes 64 bits.
        const __int128 scaled = __int128(candidate) * (int64_t(box.width) * box.height) / (width * height);
        candidate = scaled > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max() : int64_t(scaled);
        logMessage(LOG_LEVEL_DEBUG, "Scaled maximum bitrate for resolution reduction to %lldKbps.", (long long)candidate);
    }
    return candidate;
}

}  // namespace

Resolution parseResolution(const std::string& text) {
    const std::vector<std::string> parts = splitAll(text, 'x');
    Resolution parsed;
    if (parts.size() == 2 && tryParseInt32(parts[0], parsed.width) && tryParseInt32(parts[1], parsed.height) && parsed.isSet())
        return parsed;
    return {};
}

LimitationQuery::LimitationQuery(const DecisionContext& context, Maps maps, TranscodeTargetProfilePtr remux)
    : context_(context), maps_(maps), remux_(maps == Maps::Video ? std::move(remux) : nullptr) {}

LimitationQuery& LimitationQuery::withSources(VornMediaPtr media, VornStreamPtr video, VornStreamPtr audio) {
    media_ = std::move(media);
    video_ = std::move(video);
    audio_ = std::move(audio);
    return *this;
}

LimitationList LimitationQuery::gather(int32_t scope, uint32_t mask, const std::string& container, const std::string& codec,
                                       const std::string& name) const {
    const ClientProfile& profile = *context_.profile;
    LimitationList out;
    switch (maps_) {
        case Maps::Video:
            appendMatching(out,
                           findCodecProfile(scope == kScopeVideo ? profile.videoCodecProfiles : profile.videoAudioCodecProfiles, codec),
                           scope, mask, name);
            appendMatching(out, findContainerProfile(profile.videoContainerProfiles, container), scope, mask, name);
            break;
        case Maps::Music:
            appendMatching(out, findCodecProfile(profile.musicCodecProfiles, codec), scope, mask, name);
            appendMatching(out, findContainerProfile(profile.musicContainerProfiles, container), scope, mask, name);
            break;
        case Maps::Photo: appendMatching(out, findContainerProfile(profile.photoContainerProfiles, container), scope, mask, name); break;
    }
    if (remux_ && (scope == kScopeVideo || scope == kScopeAudio))
        appendMatching(out, findCodecProfile(scope == kScopeVideo ? remux_->videoCodecProfiles : remux_->videoAudioCodecProfiles, codec),
                       scope, mask, name);
    for (const ProfileLimitationPtr& limitation : context_.settingsLimitations)
        if (limitation->scope == scope && (limitation->operation & mask) && nameEquals(limitation->name, name)) out.push_back(limitation);
    return out;
}

bool LimitationQuery::sourceValue(int32_t scope, const std::string& name, std::string& value) const {
    const PropertyContainer* source = scope == kScopeVideo   ? static_cast<const PropertyContainer*>(video_.get())
                                      : scope == kScopeAudio ? static_cast<const PropertyContainer*>(audio_.get())
                                      : scope == kScopeMedia ? static_cast<const PropertyContainer*>(media_.get())
                                                             : nullptr;
    value.clear();
    return source && getNonEmptyAttribute(&source->properties(), name, value);
}

int32_t LimitationQuery::applyToValue(int32_t scope, uint32_t mask, const std::string& container, const std::string& codec,
                                      const std::string& name, int32_t value) const {
    const LimitationList kept = filterApplicableLimitations(gather(scope, mask, container, codec, name), std::to_string(value), true);
    ClientProfileLimitationEngine::resolveIntegerValue(kept, value, true);
    return value;
}

std::pair<bool, int32_t> LimitationQuery::bound(int32_t scope, uint32_t mask, const std::string& container, const std::string& codec,
                                                const std::string& name) const {
    std::string source;
    const bool obtained = sourceValue(scope, name, source);
    const LimitationList kept = filterApplicableLimitations(gather(scope, mask, container, codec, name), source, obtained);
    // A limitation whose value is not a number leaves the source's own value in place.
    int32_t value = 0;
    if (obtained && !tryParseInt32(source, value)) value = 0;
    ClientProfileLimitationEngine::resolveIntegerFromMedia(kept, source, value);
    return {!kept.empty(), value};
}

std::pair<bool, double> LimitationQuery::decimalBound(int32_t scope, uint32_t mask, const std::string& container, const std::string& codec,
                                                      const std::string& name) const {
    std::string source;
    const bool obtained = sourceValue(scope, name, source);
    const LimitationList kept = filterApplicableLimitations(gather(scope, mask, container, codec, name), source, obtained);
    double value = 0;
    if (obtained && !tryParseDouble(source, value)) value = 0;
    ClientProfileLimitationEngine::resolveDecimalFromMedia(kept, source, value);
    return {!kept.empty(), value};
}

std::pair<bool, bool> LimitationQuery::matches(int32_t scope, const std::string& container, const std::string& codec,
                                               const std::string& name, const std::string& expected) const {
    const LimitationList gathered = gather(scope, kOperationMatch | kOperationNotMatch, container, codec, name);
    if (!gathered.empty()) {
        const bool refused = std::any_of(gathered.begin(), gathered.end(), [&](const auto& l) { return l->appliesTo(expected); });
        return {true, !refused};
    }
    std::string source;
    sourceValue(scope, name, source);
    return {false, nameEquals(source, expected)};
}

bool LimitationQuery::fixedBound(int32_t scope, uint32_t mask, const std::string& container, const std::string& codec,
                                 const std::string& name, int32_t& value) const {
    return ClientProfileLimitationEngine::resolveIntegerValue(gather(scope, mask, container, codec, name), value, false);
}

void computeVideoTarget(const DecisionContext& context, const VornMediaPtr& media, const VornPartPtr& part, MediaStreamDecisionInfo& d,
                        const TranscodeTargetProfilePtr& remux) {
    const VornStreamPtr& s = d.stream;
    const MediaSettings& settings = *context.settings;
    const bool transcoded = d.decision >= kStreamDecisionTranscode;
    const std::string container = transcoded ? (d.targetProfile ? d.targetProfile->container : "") : part->getPropertyOr("container", "");
    const std::string codec = transcoded ? (d.targetProfile ? d.targetProfile->videoCodec : "") : s->getPropertyOr("codec", "");
    LimitationQuery query(context, LimitationQuery::Maps::Video, remux);
    query.withSources(media, s, nullptr);

    const auto [widthFound, width] = query.bound(kScopeVideo, LimitationQuery::kUpperBounds, container, codec, "width");
    const auto [heightFound, height] = query.bound(kScopeVideo, LimitationQuery::kUpperBounds, container, codec, "height");
    d.resolutionLimited = widthFound || heightFound;
    d.resolution = {width, height};
    d.quality = settings.videoQuality;
    if (!d.resolution.isSet()) {
        d.resolution = settings.videoResolution;
    } else if (settings.videoResolution.isSet()) {
        d.resolution.width = std::min(d.resolution.width, settings.videoResolution.width);
        d.resolution.height = std::min(d.resolution.height, settings.videoResolution.height);
    }

    if (d.decision == kStreamDecisionTranscode) {
        d.resolution = smallerResolution(d.resolution, resolutionLimitPreference());
        d.bitrate = kNoLimit;
        if (d.resolution.isSet()) {
            fitAspectRatio(d.resolution, s);
            const int orientation = intAttribute(*s, "orientation");
            if ((orientation == 6 || orientation == 8) && !settings.disableResolutionRotation)
                std::swap(d.resolution.width, d.resolution.height);
            if (!preferenceBool("AllowHighOutputBitrates", false)) {
                const int64_t candidate = scaledSourceBitrate(s, d.resolution);
                if (candidate >= 0 && candidate < d.bitrate) d.bitrate = int32_t(candidate);
            }
            d.bitrate = query.applyToValue(kScopeVideo, LimitationQuery::kUpperBounds, container, codec, "bitrate", d.bitrate);
        }
        if (settings.maxVideoBitrate > 0) {
            d.bitrate = d.bitrate <= 0 ? settings.maxVideoBitrate : std::min(d.bitrate, settings.maxVideoBitrate);
            logMessage(LOG_LEVEL_DEBUG, "Clipped max bitrate to %dKbps based on client-requested limit", d.bitrate);
        }
    } else {
        d.bitrate = intAttribute(*s, "bitrate");
    }

    d.level = query.applyToValue(kScopeVideo, LimitationQuery::kUpperBounds, container, codec, "level", kNoLimit);
    const auto [rateFound, rate] = query.decimalBound(kScopeVideo, LimitationQuery::kUpperBounds, container, codec, "frameRate");
    d.frameRate = rate;
    d.frameRateLimited = rateFound;
    const auto [modeFound, vbr] = query.matches(kScopeVideo, container, codec, "bitrateMode", "vbr");
    d.bitrateModeLimited = modeFound;
    d.vbr = vbr;
}

void computeAudioTarget(const DecisionContext& context, const VornMediaPtr& media, const VornPartPtr& part, MediaStreamDecisionInfo& d,
                        const TranscodeTargetProfilePtr& remux) {
    const VornStreamPtr& a = d.stream;
    const bool transcoded = d.decision >= kStreamDecisionTranscode;
    const bool video = context.item->isVideo();
    const std::string container = transcoded ? (d.targetProfile ? d.targetProfile->container : "") : part->getPropertyOr("container", "");
    const std::string codec = transcoded ? (d.targetProfile ? d.targetProfile->audioCodec : "") : a->getPropertyOr("codec", "");
    LimitationQuery videoQuery(context, LimitationQuery::Maps::Video, remux);
    videoQuery.withSources(media, nullptr, a);
    LimitationQuery musicQuery(context, LimitationQuery::Maps::Music);
    musicQuery.withSources(media, nullptr, a);
    const LimitationQuery& own = video ? videoQuery : musicQuery;

    std::tie(d.samplingRateLimited, d.samplingRate) =
        videoQuery.bound(kScopeAudio, LimitationQuery::kBounds, container, codec, "samplingRate");
    if (transcoded) {
        d.vbr = CheckAudioCodecCapability(codec, kCapabilityVariableBitrate);
        d.bitrateModeLimited = true;
    } else {
        std::tie(d.bitrateModeLimited, d.vbr) = own.matches(kScopeAudio, container, codec, "bitrateMode", "vbr");
    }
    const auto [channelsFound, channels] = own.bound(kScopeAudio, LimitationQuery::kUpperBounds, container, codec, "channels");
    d.channels = channels;
    d.channelsLimited = channelsFound;
    const int32_t codecChannels = maxAudioChannelsForCodec(codec);
    if (codecChannels > 0 && codecChannels < d.channels) {
        d.channels = codecChannels;
        d.channelsLimited = 1;
    }
    if (video) {
        // The music profiles bound a video's audio bitrate too.
        d.bitrate = musicQuery.applyToValue(kScopeAudio, LimitationQuery::kUpperBounds, container, codec, "bitrate",
                                            defaultAudioBitrate(codec, d.channels, context.settings->videoQuality));
    } else {
        d.bitrate = context.settings->musicBitrate;
    }
}

void computePhotoTarget(const DecisionContext& context, const VornMediaPtr& media, const VornPartPtr& part, MediaStreamDecisionInfo& d) {
    LimitationQuery query(context, LimitationQuery::Maps::Photo);
    query.withSources(media, nullptr, nullptr);
    const std::string container = part->getPropertyOr("container", "");
    const auto [widthFound, width] = query.bound(kScopeMedia, LimitationQuery::kUpperBounds, container, "", "width");
    const auto [heightFound, height] = query.bound(kScopeMedia, LimitationQuery::kUpperBounds, container, "", "height");
    d.resolution = {width, height};
    d.resolutionLimited = widthFound || heightFound;
}

}  // namespace vorn::server
