#include "server/decision/MediaDecisionItemMediaObject.h"

#include <cstdio>
#include <limits>

#include "server/Library/MediaItem.h"
#include "server/base/Text.h"
#include "server/serialization/MediaContainer.h"
#include "server/serialization/SerializationFormatter.h"

namespace vorn::server {

namespace {

constexpr int kVideoStreamType = int(VornStreamType::Video);
constexpr int kAudioStreamType = int(VornStreamType::Audio);
constexpr int kSubtitleStreamType = int(VornStreamType::Subtitle);

bool optimizedForStreaming(const std::string& container) {
    const std::string lower = lowerCase(container);
    return lower == "mp4" || lower == "mov";
}

std::string decimalText(double value) { return formatString("%.*g", 17, value); }

// The stream's attribute when present and not empty.
bool copyStreamAttribute(const VornStreamPtr& stream, const char* name, std::string& value) {
    return stream && stream->getProperty(name, value);
}

// The video's bitrate plus the audio's when it names one: the video's "no bound" mark plus any
// audio passes the 32-bit range the answer's readers hold, and is no bitrate at all. An audio
// bitrate of 0 or below (a quality far below 0 makes one) names none, as its stream shows, and
// would take its amount off the video's.
std::string combinedBitrate(const MediaStreamDecisionInfoPtr& video, const MediaStreamDecisionInfoPtr& audio) {
    const int64_t bitrate = int64_t(video ? video->bitrate : 0) + (audio && audio->bitrate > 0 ? audio->bitrate : 0);
    if (bitrate <= 0 || bitrate > std::numeric_limits<int32_t>::max()) return "";
    return std::to_string(bitrate);
}

}  // namespace

std::string resolutionLabel(const Resolution& resolution) {
    if (!resolution.isSet()) return "";
    if (resolution.height >= 1080) return "1080p";
    if (resolution.height >= 720) return "720p";
    if (resolution.height >= 480) return "480p";
    return "SD";
}

MediaDecisionVornItemMediaObject::MediaDecisionVornItemMediaObject(VornItemPtr item, MetadataItemDecisionInfoPtr decision)
    : VornItemMediaObject(std::move(item)), decision_(std::move(decision)) {}

MediaItemDecisionInfoPtr MediaDecisionVornItemMediaObject::mediaDecision(const VornMediaPtr& media) const {
    for (const MediaItemDecisionInfoPtr& d : decision_->mediaDecisions)
        if (d->media == media) return d;
    return nullptr;
}

MediaPartDecisionInfoPtr MediaDecisionVornItemMediaObject::partDecision(const VornMediaPtr& media, const VornPartPtr& part) const {
    MediaItemDecisionInfoPtr md = mediaDecision(media);
    if (!md) return nullptr;
    for (const MediaPartDecisionInfoPtr& d : md->partDecisions)
        if (d->part == part) return d;
    return nullptr;
}

bool MediaDecisionVornItemMediaObject::isMediaDecided(const VornMediaPtr& media) const {
    return !media->parts.empty() && isPartDecided(media, media->parts.front());
}

bool MediaDecisionVornItemMediaObject::isPartDecided(const VornMediaPtr& media, const VornPartPtr& part) const {
    MediaPartDecisionInfoPtr d = partDecision(media, part);
    return d && d->transcode;
}

void MediaDecisionVornItemMediaObject::beginMediaAttributes(const FormatterPtr&, const VornMediaPtr& media) {
    // Each media is described by its own decision alone; values of an earlier media must not leak into it.
    decisionAttributes_.clear();
    if (MediaItemDecisionInfoPtr md = mediaDecision(media)) fillDecisionAttributes(*md);
}

void MediaDecisionVornItemMediaObject::endMediaAttributes(const FormatterPtr& formatter, const VornMediaPtr& media) {
    if (decision_->chosenMediaDecision && decision_->chosenMediaDecision->media == media) writeUnlessOverridden(formatter, "selected", "1");
}

bool MediaDecisionVornItemMediaObject::includePartAttribute(const VornMediaPtr& media, const VornPartPtr& part, const std::string& name,
                                                            const std::string&) const {
    if (!isPartDecided(media, part)) return true;
    const std::string lower = lowerCase(name);
    return lower != "file" && lower != "key";
}

void MediaDecisionVornItemMediaObject::endPartAttributes(const FormatterPtr& formatter, const VornMediaPtr& media, const VornPartPtr& part,
                                                         int) {
    MediaPartDecisionInfoPtr d = partDecision(media, part);
    if (!d) return;
    writeUnlessOverridden(formatter, "decision", d->transcode ? "transcode" : "directplay");
    MediaItemDecisionInfoPtr md = mediaDecision(media);
    if (md && md->selectedPartDecision == d) writeUnlessOverridden(formatter, "selected", "1");
}

void MediaDecisionVornItemMediaObject::endStreamAttributes(const FormatterPtr& formatter, const VornMediaPtr& media,
                                                           const VornPartPtr& part, const VornStreamPtr& stream) {
    if (!stream) return;
    MediaPartDecisionInfoPtr pd = partDecision(media, part);
    if (!pd) return;
    for (const MediaStreamDecisionInfoPtr& d : pd->streamDecisions) {
        if (d->stream != stream) continue;
        if (d->decision == kStreamDecisionNone) return;
        writeUnlessOverridden(formatter, "decision", streamDecisionName(d->decision));
        if (stream->getStreamType() == kSubtitleStreamType &&
            (d->decision == kStreamDecisionCopy || d->decision == kStreamDecisionTranscode))
            writeUnlessOverridden(formatter, "location", subtitleLocationName(d->location));
        return;
    }
}

void MediaDecisionVornItemMediaObject::fillDecisionAttributes(const MediaItemDecisionInfo& md) {
    std::string duration;
    if (md.media->getProperty("duration", duration)) setDecisionAttribute("mma", "duration", duration);
    if (md.partDecisions.empty()) return;
    const MediaPartDecisionInfo& p0 = md.selectedPartDecision ? *md.selectedPartDecision : *md.partDecisions.front();
    if (!p0.transcode) return;
    const MediaStreamDecisionInfoPtr& vd = p0.videoDecision;
    const MediaStreamDecisionInfoPtr& ad = p0.audioDecision;
    auto set = [this](const std::string& name, const std::string& value) { setDecisionAttribute("mma", name, value); };
    if (!p0.protocol.empty() && p0.protocol != "http") set("protocol", p0.protocol);
    const VornItem& item = *md.item;
    if (item.isVideo()) {
        const std::string container = vd && vd->targetProfile ? vd->targetProfile->container : "";
        if (vd && vd->targetProfile) {
            set("container", container);
            set("videoCodec", vd->targetProfile->videoCodec);
        }
        if (ad) {
            if (ad->targetProfile) set("audioCodec", ad->targetProfile->audioCodec);
            if (ad->channels > 0) set("audioChannels", std::to_string(ad->channels));
        }
        if (optimizedForStreaming(container)) set("optimizedForStreaming", "1");
        const std::string bitrate = combinedBitrate(vd, ad);
        if (!bitrate.empty()) set("bitrate", bitrate);
        if (vd && vd->resolution.isSet()) {
            set("width", std::to_string(vd->resolution.width));
            set("height", std::to_string(vd->resolution.height));
            set("videoResolution", resolutionLabel(vd->resolution));
        }
        if (vd && vd->frameRate > 0) set("videoFrameRate", MediaItem::frameRateLabel(vd->frameRate));
    } else if (item.isTrack()) {
        if (ad && ad->targetProfile) {
            set("container", ad->targetProfile->container);
            set("audioCodec", ad->targetProfile->audioCodec);
        }
        if (ad && ad->bitrate > 0) set("bitrate", std::to_string(ad->bitrate));
        if (ad && ad->channels > 0) set("audioChannels", std::to_string(ad->channels));
    } else if (item.isPhoto()) {
        const MediaStreamDecisionInfoPtr& pd = p0.photoDecision;
        if (pd && pd->photoProfile) set("container", pd->photoProfile->container);
        if (pd && pd->resolution.isSet()) {
            set("width", std::to_string(pd->resolution.width));
            set("height", std::to_string(pd->resolution.height));
        }
    }
    for (std::size_t i = 0; i < md.partDecisions.size(); ++i)
        if (md.partDecisions[i]->transcode) fillPartAttributes(*md.partDecisions[i], int(i));
}

void MediaDecisionVornItemMediaObject::fillPartAttributes(const MediaPartDecisionInfo& pd, int index) {
    const std::string section = partSectionName(index);
    auto set = [&](const std::string& name, const std::string& value) { setDecisionAttribute(section, name, value); };
    std::string duration;
    if (pd.part->getProperty("duration", duration)) set("duration", duration);
    const MediaStreamDecisionInfoPtr& vd = pd.videoDecision;
    const MediaStreamDecisionInfoPtr& ad = pd.audioDecision;
    const VornItem& item = *this->item();
    if (item.isVideo()) {
        if (!pd.protocol.empty() && pd.protocol != "http") set("protocol", pd.protocol);
        const std::string container = vd && vd->targetProfile ? vd->targetProfile->container : "";
        if (vd && vd->targetProfile) set("container", container);
        if (optimizedForStreaming(container)) set("optimizedForStreaming", "1");
        const std::string bitrate = combinedBitrate(vd, ad);
        if (!bitrate.empty()) set("bitrate", bitrate);
        if (vd && vd->resolution.isSet()) {
            set("width", std::to_string(vd->resolution.width));
            set("height", std::to_string(vd->resolution.height));
        }
    } else if (item.isTrack()) {
        if (ad && ad->targetProfile) set("container", ad->targetProfile->container);
        if (ad && ad->bitrate > 0) set("bitrate", std::to_string(ad->bitrate));
    } else if (item.isPhoto()) {
        if (pd.photoDecision && pd.photoDecision->photoProfile) set("container", pd.photoDecision->photoProfile->container);
        set("orientation", "1");
    }
    int written = 0;
    for (const MediaStreamDecisionInfoPtr& sd : pd.streamDecisions) {
        // A track's album art is a picture of the file, not something the client plays.
        if (item.isTrack() && sd->stream && sd->stream->getStreamType() == kVideoStreamType) continue;
        fillStreamAttributes(*sd, streamSectionName(index, written++));
    }
    setDecisionAttribute(partIndexSectionName(index), "streams", std::to_string(written));
}

void MediaDecisionVornItemMediaObject::fillStreamAttributes(const MediaStreamDecisionInfo& sd, const std::string& section) {
    auto set = [&](const std::string& name, const std::string& value) { setDecisionAttribute(section, name, value); };
    const VornStreamPtr& stream = sd.stream;
    const int type = stream ? stream->getStreamType() : -1;
    std::string value;
    if (copyStreamAttribute(stream, "type", value)) set("type", value);
    if (copyStreamAttribute(stream, "id", value)) set("id", value);
    set("streamType", std::to_string(type));
    if (stream && stream->isSelected()) set("selected", "1");
    const int32_t code = sd.decision;
    const bool keepsSource = code == kStreamDecisionUnavailable || code == kStreamDecisionIgnore;
    if (type == kSubtitleStreamType) {
        if (code == kStreamDecisionIgnore) set("ignore", "1");
        if (code == kStreamDecisionUnavailable) set("accessible", "0");
        if (code == kStreamDecisionBurn) set("burn", "1");
        if (code == kStreamDecisionNone || keepsSource) {
            if (copyStreamAttribute(stream, "codec", value)) set("codec", value);
            if (copyStreamAttribute(stream, "format", value)) set("format", value);
        } else if ((code == kStreamDecisionCopy || code == kStreamDecisionTranscode) && sd.targetProfile) {
            set("codec", sd.targetProfile->subtitleCodec);
            set("format", sd.targetProfile->subtitleCodec);
        }
        if (copyStreamAttribute(stream, "language", value)) set("language", value);
        if (copyStreamAttribute(stream, "languageCode", value)) set("languageCode", value);
    } else if (type == kAudioStreamType || type == kVideoStreamType) {
        const bool audio = type == kAudioStreamType;
        if (copyStreamAttribute(stream, "duration", value)) set("duration", value);
        if (sd.targetProfile)
            set("codec", audio ? sd.targetProfile->audioCodec : sd.targetProfile->videoCodec);
        else if (keepsSource)
            set("codec", stream->getPropertyOr("codec", ""));
        if (audio) {
            if (sd.bitrate > 0) set("bitrate", std::to_string(sd.bitrate));
            set("bitrateMode", sd.vbr ? "vbr" : "cbr");
            if (sd.channels > 0) set("channels", std::to_string(sd.channels));
        } else {
            if (sd.resolution.isSet()) {
                set("width", std::to_string(sd.resolution.width));
                set("height", std::to_string(sd.resolution.height));
            }
            if (sd.bitrate > 0) set("bitrate", std::to_string(sd.bitrate));
            if (sd.frameRate > 0) set("frameRate", decimalText(sd.frameRate));
        }
    }
}

std::shared_ptr<MediaContainer> buildDecisionContainer(const VornContainer& source) {
    auto container = std::make_shared<MediaContainer>();
    for (const auto& [name, value] : source.properties()) {
        const std::string lower = lowerCase(name);
        if (lower == "size") continue;
        if (lower == "key" || lower == "art" || lower == "title1" || lower == "title2" || lower == "content" || lower == "identifier") {
            auto found = container->attributes.find(lower);
            if (found == container->attributes.end() || found->second.empty()) container->attributes[lower] = value;
            continue;
        }
        if (!container->hasAttribute(name)) container->attributes[name] = value;
    }
    return container;
}

}  // namespace vorn::server
