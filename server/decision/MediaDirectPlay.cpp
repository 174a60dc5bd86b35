/*
 * Judges whether a client can receive a part's file unchanged, starting from a yes that the checks
 * can only turn into a no. checkDirectPlay puts the general questions first, then hands over to
 * the video or music stream checks, or handles a photo itself. They share one DirectPlayAnswer and
 * mostly carry on after a refusal, so the log can name several reasons. Limitations are looked up
 * in the container profile, the codec profile and the quality settings, and the first match
 * settles the question. The limitation checks and subtitle profile searches are also open to the
 * code that plans transcodes.
 */
#include "server/decision/MediaDirectPlay.h"

#include "server/decision/CodecCapabilities.h"
#include "server/decision/MediaDecisionEngine.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

constexpr int kVideo = int(VornStreamType::Video);
constexpr int kAudio = int(VornStreamType::Audio);
constexpr int kSubtitle = int(VornStreamType::Subtitle);

// The format must hold exactly one %s, which takes the display title. Refusing does not stop the
// caller, so later checks still run and may log reasons of their own.
void refuse(DirectPlayAnswer& answer, const DecisionContext& context, const char* format) {
    logMessage(LOG_LEVEL_DEBUG, format, context.displayTitle.c_str());
    answer.directPlay = false;
}

// Tries the list on media, part and stream in turn, each under its own scope. A null one is passed
// over, and one match is enough.
bool limitationsApply(const DecisionContext& context, const LimitationList& list, const VornMediaPtr& media, const VornPartPtr& part,
                      const VornStreamPtr& stream) {
    const std::string& prefix = context.displayTitle;
    if (media && anyLimitationApplies(list, kScopeMedia, &media->properties(), prefix)) return true;
    if (part && anyLimitationApplies(list, kScopePart, &part->properties(), prefix)) return true;
    if (!stream) return false;
    const int type = stream->getStreamType();
    // A subtitle stream is never measured itself; for it only the media and part tests above can
    // match.
    if (type == kSubtitle) return false;
    const int32_t scope = type == kVideo ? kScopeVideo : type == kAudio ? kScopeAudio : kScopeMedia;
    return anyLimitationApplies(list, scope, &stream->properties(), prefix);
}

// Whatever is neither video nor track falls to the photo map, so there is always a map to refer
// to. The reference points into the client profile and is valid only as long as that is.
const LimitationProfileMap& containerProfiles(const DecisionContext& context) {
    if (context.item->isVideo()) return context.profile->videoContainerProfiles;
    if (context.item->isTrack()) return context.profile->musicContainerProfiles;
    return context.profile->photoContainerProfiles;
}

// An aac stream is looked up in videoAudioCodecProfiles when the item is a video, but in
// musicCodecProfiles otherwise. Null means that streams of this type have no codec profiles.
const LimitationProfileMap* codecProfiles(const DecisionContext& context, int streamType) {
    if (streamType == kVideo) return &context.profile->videoCodecProfiles;
    if (streamType == kAudio)
        return context.item->isVideo() ? &context.profile->videoAudioCodecProfiles : &context.profile->musicCodecProfiles;
    return nullptr;
}

// A missing codec reads as empty, which streamViolatesLimitations counts as a violation.
std::string codecOf(const VornStreamPtr& stream) { return stream->getPropertyOr("codec", ""); }

// Only whether the stream has an index matters here; the index itself is dropped.
bool isEmbedded(const VornStreamPtr& stream) {
    int index = -1;
    return stream->getIndex(&index);
}

// Each audio stream needs its own music profile, selected or not, so one unsupported stream among
// several refuses the track. A track without audio streams leaves the answer as it was.
void checkTrackStreams(DirectPlayAnswer& answer, const DecisionContext& context, const VornPartPtr& part, const std::string& container) {
    std::vector<VornStreamPtr> audio;
    part->getStreamsOfType(kAudio, audio);
    for (const VornStreamPtr& stream : audio) {
        const std::string codec = codecOf(stream);
        if (context.profile->findDirectPlayMusicProfile(container, codec)) continue;
        logMessage(LOG_LEVEL_DEBUG, "MDE: %s: no direct play music profile exists for %s/%s", context.displayTitle.c_str(),
                   container.c_str(), codec.c_str());
        answer.directPlay = false;
    }
    if (!audio.empty() && anyStreamViolatesLimitations(context, audio, container)) answer.directPlay = false;
}

// The subtitle rules for one selected subtitle with a codec, under one video/audio pair.
struct SubtitlePair {
    // These refer to locals of the loops in checkVideoDirectPlayStreams, so a pair must not
    // outlive the iteration that built it.
    const std::string& container;
    const std::string& videoCodec;
    const std::string& audioCodec;
    // Whether a direct play profile covers container, video and audio codec, leaving the subtitle
    // aside. It stays false when the missing profile was tolerated for an unselected audio stream.
    bool audioProfileFound;
    const std::vector<VornStreamPtr>& subtitles;
};

// Answers W: neither embedding in a transcode nor a sidecar can carry the subtitle.
bool checkSelectedSubtitle(DirectPlayAnswer& answer, const DecisionContext& context, const SubtitlePair& pair, const VornStreamPtr& s,
                           const std::string& codec) {
    const int32_t mode = context.settings->subtitles;
    const bool sidecarMode = mode == kSubtitlesSidecar, embeddedMode = mode == kSubtitlesEmbedded;
    const bool isStatic = context.request->context == kContextStatic;
    // Each way needs a matching transcode profile and a subtitle mode that does not force the
    // other way.
    const bool canEmbed = findEmbeddableSubtitleProfile(context, codec) && !sidecarMode;
    const bool canSidecar = findSidecarSubtitleProfile(context, codec) && !embeddedMode;
    // With neither mode forced this is true even if both searches failed. In sidecar mode without
    // a sidecar profile, canEmbed is false because of the mode and canSidecar for want of a
    // profile, so only the static context still makes it true.
    const bool deliverable = (!sidecarMode && !embeddedMode) || canEmbed || canSidecar || isStatic;
    const ClientProfile& profile = *context.profile;

    if (isEmbedded(s)) {
        const bool played = bool(profile.findDirectPlayVideoProfile(pair.container, pair.videoCodec, pair.audioCodec, codec));
        // The profile refusal in the other branch is left for a subtitle that the client cannot
        // play in place although it is deliverable, while nothing else has refused yet and the
        // audio has its profile. In all other cases only stream order and extraction to a sidecar
        // are looked at.
        if (played || !deliverable || !answer.directPlay || !pair.audioProfileFound) {
            if (pair.subtitles.size() >= 2 && !streamSelectionAllowed(context) && deliverable && pair.subtitles.front() != s)
                refuse(answer, context, "MDE: %s: selected embedded subtitle stream is not the first embedded subtitle stream");
            else if (sidecarMode && isStatic && canSidecar)
                refuse(answer, context, "MDE: %s: selected embedded subtitle stream will be extracted to sidecar");
        } else if (isStatic || !canSidecar) {
            // Outside the static context a possible sidecar keeps direct play alive, because the
            // file itself can then stay as it is. In the static context it does not help.
            logMessage(LOG_LEVEL_DEBUG, "MDE: %s: no direct play video profile exists for %s/%s/%s/%s", context.displayTitle.c_str(),
                       pair.container.c_str(), pair.videoCodec.c_str(), pair.audioCodec.c_str(), codec.c_str());
            answer.directPlay = false;
        }
    } else {
        std::string subtitleContainer = s->getContainer();
        // A sidecar that names no container is looked up under that of the video.
        if (subtitleContainer.empty()) subtitleContainer = pair.container;
        // A separate subtitle file stands in the way only if it fits neither a sidecar transcode
        // profile nor a direct play subtitle profile.
        if (deliverable && !canSidecar && !profile.findDirectPlaySubtitleProfile(subtitleContainer, codec))
            refuse(answer, context, "MDE: %s: selected sidecar subtitle stream cannot be direct played");
        else if (embeddedMode && canEmbed)
            refuse(answer, context, "MDE: %s: selected sidecar subtitle stream will be embedded");
    }
    // With sidecar or embedded mode forced this is false even when both ways fail, so those modes
    // never lead to burning through this result.
    return !canEmbed && !canSidecar && !sidecarMode && !embeddedMode;
}

// Judges every video stream with every audio stream, and the subtitles within each pair: one
// video, two audio and three subtitle streams make two pairs and six subtitle visits.
void checkVideoDirectPlayStreams(DirectPlayAnswer& answer, const DecisionContext& context, const VornPartPtr& part,
                                 bool selectedStreamsOnly) {
    const int32_t mode = context.settings->subtitles;
    const bool isStatic = context.request->context == kContextStatic;
    std::vector<VornStreamPtr> video, audio, subtitles;
    part->getStreamsOfType(kVideo, video);
    part->getStreamsOfType(kAudio, audio);
    // With subtitles off the list stays empty, so the pair loop below judges video and audio
    // alone.
    if (mode != kSubtitlesNone) part->getStreamsOfType(kSubtitle, subtitles);

    // A client that may not choose streams plays the first one, so another selection needs a
    // transcode. With a single audio stream there is nothing to choose.
    if (audio.size() >= 2 && !streamSelectionAllowed(context) && part->getSelectedStream(kAudio) != audio.front())
        refuse(answer, context,
               "MDE: %s: selected audio stream is not the first audio stream and direct play stream selection is not enabled");
    if (mode == kSubtitlesNone && part->hasIndexedSubtitle() && isStatic)
        refuse(answer, context, "MDE: %s: embedded subtitles must be muxed out of the video");
    // Burning changes the picture itself. The answer is final at this point, so the codec and
    // limitation checks are skipped.
    if (mode == kSubtitlesBurn && part->getSelectedStream(kSubtitle)) {
        refuse(answer, context, "MDE: %s: selected subtitle cannot be converted to a compatible format, burning into video stream");
        answer.burn = true;
        return;
    }

    const std::string container = part->getPropertyOr("container", "");
    const ClientProfile& profile = *context.profile;
    bool undeliverable = false;
    for (const VornStreamPtr& v : video) {
        const std::string vc = codecOf(v);
        // Asked once per video stream and outside the audio loop, so a file without sound still
        // has its video codec judged.
        if (!profile.findDirectPlayVideoProfile(container, vc, "", "")) {
            logMessage(LOG_LEVEL_DEBUG, "MDE: %s: no direct play video profile exists for %s/%s", context.displayTitle.c_str(),
                       container.c_str(), vc.c_str());
            answer.directPlay = false;
        }
        for (const VornStreamPtr& a : audio) {
            const std::string ac = codecOf(a);
            const bool found = bool(profile.findDirectPlayVideoProfile(container, vc, ac, ""));
            // With suias set, an unselected audio stream without a profile does not cost direct
            // play. The selected stream and the static context get no such leniency.
            const bool tolerated = !isStatic && context.settings->suias && !a->isSelected();
            if (!found && !tolerated) {
                logMessage(LOG_LEVEL_DEBUG, "MDE: %s: no direct play video profile exists for %s/%s/%s", context.displayTitle.c_str(),
                           container.c_str(), vc.c_str(), ac.c_str());
                answer.directPlay = false;
            }
            const SubtitlePair pair{container, vc, ac, found, subtitles};
            for (const VornStreamPtr& s : subtitles) {
                const std::string sc = s->getCodec();
                // Without a codec there is no profile to search for, so the stream is passed over
                // and does not affect the answer.
                if (sc.empty()) {
                    if (s->isSelected())
                        logMessage(LOG_LEVEL_DEBUG, "MDE: %s: selected subtitle stream %s has no codec", context.displayTitle.c_str(),
                                   s->getPropertyOr("id", "").c_str());
                    continue;
                }
                if (s->isSelected()) {
                    undeliverable = checkSelectedSubtitle(answer, context, pair, s, sc);
                    continue;
                }
                // Unselected subtitles count only when they travel inside the file and the caller
                // wants all streams judged.
                if (selectedStreamsOnly || !isEmbedded(s)) continue;
                // With * for both codecs the lookup does not depend on the current pair. In
                // sidecar mode an embedded subtitle refuses direct play even if such a profile
                // exists.
                if (!profile.findDirectPlayVideoProfile(container, "*", "*", sc) || mode == kSubtitlesSidecar) {
                    logMessage(LOG_LEVEL_DEBUG, "MDE: %s: non-selected embedded subtitle stream %s cannot be direct-played",
                               context.displayTitle.c_str(), s->getPropertyOr("id", "").c_str());
                    answer.directPlay = false;
                }
            }
        }
    }
    if (!video.empty() && anyStreamViolatesLimitations(context, video, container)) answer.directPlay = false;
    if (!audio.empty() && anyStreamViolatesLimitations(context, audio, container)) answer.directPlay = false;
    // Burning is the last resort. It needs direct play to have failed already, for whatever
    // reason, because an unchanged file cannot have anything drawn into it.
    if (!answer.directPlay && !answer.burn && undeliverable) {
        logMessage(LOG_LEVEL_DEBUG, "MDE: %s: selected subtitle cannot be converted to a compatible format, burning into video stream",
                   context.displayTitle.c_str());
        answer.burn = true;
    }
}

// Photo targets are looked up without context or protocol. Other kinds of item answer true, so
// that checkDirectPlay goes on to its general checks.
bool hasTranscodeTarget(const DecisionContext& context) {
    const ClientProfile& profile = *context.profile;
    const uint32_t mask = uint32_t(context.request->context);
    if (context.item->isVideo()) return bool(profile.findVideoTranscodeTarget(mask, context.request->protocol));
    if (context.item->isTrack()) return bool(profile.findMusicTranscodeTarget(mask, context.request->protocol));
    if (context.item->isPhoto()) return bool(profile.getPhotoTranscodeTarget());
    return true;
}

}  // namespace

// Either the flag in the client profile or the dpss setting is enough.
bool streamSelectionAllowed(const DecisionContext& context) {
    return (context.profile->settingsFlags & kDirectPlayStreamSelection) != 0 || context.settings->dpss;
}

// A container or codec without a profile restricts nothing. The first list that applies ends the
// search, so the order affects which reason is found, not the result.
bool violatesLimitations(const DecisionContext& context, const VornMediaPtr& media, const VornPartPtr& part, const VornStreamPtr& stream,
                         const std::string& container, const LimitationList* extra) {
    if (!container.empty()) {
        auto profile = findContainerProfile(containerProfiles(context), container);
        if (profile && limitationsApply(context, profile->limitations, media, part, stream)) return true;
    }
    // The extra list is consulted only along with a video, audio or other non-subtitle stream;
    // without a stream it is ignored.
    if (stream && stream->getStreamType() != kSubtitle) {
        if (const LimitationProfileMap* map = codecProfiles(context, stream->getStreamType())) {
            auto profile = findCodecProfile(*map, codecOf(stream));
            if (profile && limitationsApply(context, profile->limitations, media, part, stream)) return true;
        }
        if (extra && limitationsApply(context, *extra, media, part, stream)) return true;
    }
    // The quality settings are reached even with no container and no stream, so they also limit a
    // file about which little is known.
    return limitationsApply(context, context.settingsLimitations, media, part, stream);
}

// Media and part are passed as null, so only the stream is measured; checkDirectPlay tests those
// two separately. An unknown codec counts as a violation because its limits cannot be looked up.
bool streamViolatesLimitations(const DecisionContext& context, const VornStreamPtr& stream, const std::string& container,
                               const LimitationList* extra) {
    if (codecOf(stream).empty()) {
        logMessage(LOG_LEVEL_DEBUG, "MDE: %s: codec is unavailable for analysis", context.displayTitle.c_str());
        return true;
    }
    return violatesLimitations(context, nullptr, nullptr, stream, container, extra);
}

bool anyStreamViolatesLimitations(const DecisionContext& context, const std::vector<VornStreamPtr>& streams, const std::string& container) {
    for (const VornStreamPtr& stream : streams)
        if (streamViolatesLimitations(context, stream, container, nullptr)) return true;
    return false;
}

// Takes the first profile, in the target's order, that names a subtitle codec and can deliver the
// source codec. The user's subtitle mode is not looked at, so callers must apply it themselves.
AudioVideoProfilePtr findEmbeddableSubtitleProfile(const DecisionContext& context, const std::string& codec) {
    auto target = context.profile->findVideoTranscodeTarget(uint32_t(context.request->context), context.request->protocol);
    if (!target) return nullptr;
    for (const AudioVideoProfilePtr& profile : target->profiles)
        if (!profile->subtitleCodec.empty() &&
            canDeliverSubtitle(codec, profile->container, profile->subtitleCodec, context.settings->advancedSubtitles))
            return profile;
    return nullptr;
}

AudioVideoProfilePtr findSidecarSubtitleProfile(const DecisionContext& context, const std::string& codec) {
    // Sidecar files are always fetched over plain HTTP, whatever carries the video.
    auto target = context.profile->findSubtitleTranscodeTarget(uint32_t(context.request->context), "http");
    if (!target) return nullptr;
    AudioVideoProfilePtr candidate;
    for (const AudioVideoProfilePtr& profile : target->profiles) {
        // An exact match needs no conversion and ends the search, even if a candidate was found
        // earlier.
        if (profileTextEquals(profile->subtitleCodec, codec)) return profile;
        if (!canDeliverSubtitle(codec, profile->container, profile->subtitleCodec, context.settings->advancedSubtitles)) continue;
        // Without an exact match, ass is preferred over the first deliverable profile. For vtt
        // followed by ass, the candidate changes to ass; for ass followed by vtt, it stays ass.
        if (!candidate || profile->subtitleCodec == "ass") candidate = profile;
    }
    return candidate;
}

// Media and part must not be null. selectedStreamsOnly reaches only the video checks, where it
// spares the unselected subtitles.
DirectPlayAnswer checkDirectPlay(const DecisionContext& context, const VornMediaPtr& media, const VornPartPtr& part,
                                 bool selectedStreamsOnly) {
    DirectPlayAnswer answer;
    // With nothing to transcode to, a refusal would leave the client empty-handed. The default yes
    // therefore goes back before any check, even when Direct Play is disabled.
    if (!hasTranscodeTarget(context)) {
        logMessage(LOG_LEVEL_DEBUG, "MDE: %s: Direct Playing due to no transcode profile", context.displayTitle.c_str());
        return answer;
    }
    const DecisionRequest& request = *context.request;
    if (!context.settings->directPlay) refuse(answer, context, "MDE: %s: Direct Play is disabled");
    const std::string container = part->getPropertyOr("container", "");
    if (container.empty()) refuse(answer, context, "MDE: %s: container is unavailable for analysis");
    // A partIndex of -1 asks for all parts together. With two parts there is no single file to
    // hand over, so they must also be joined; a single part passes.
    if (request.partIndex == -1 && media->parts.size() > 1) {
        refuse(answer, context, "MDE: %s: multi-part media requires a transcode when all parts are selected");
        answer.concatenate = true;
    }
    // This only adds a log line, as directPlay was cleared above. Media that names no protocol
    // counts as http.
    if (!context.settings->directPlay) {
        std::string protocol = media->getPropertyOr("protocol", "http");
        if (protocol != request.protocol)
            logMessage(LOG_LEVEL_DEBUG, "MDE: %s: media must be transcoded in order to use the %s protocol", context.displayTitle.c_str(),
                       request.protocol.c_str());
    }
    // The stream is null here, so this covers media and part; video and audio streams are measured
    // in their own checks below.
    if (violatesLimitations(context, media, part, nullptr, container, nullptr)) answer.directPlay = false;

    if (context.item->isVideo()) {
        checkVideoDirectPlayStreams(answer, context, part, selectedStreamsOnly);
    } else if (context.item->isTrack()) {
        checkTrackStreams(answer, context, part, container);
    } else if (context.item->isPhoto()) {
        if (!context.profile->findDirectPlayPhotoProfile(container)) {
            logMessage(LOG_LEVEL_DEBUG, "MDE: %s: no direct play photo profile exists for %s", context.displayTitle.c_str(),
                       container.c_str());
            answer.directPlay = false;
        }
        if (violatesLimitations(context, media, part, nullptr, container, nullptr)) answer.directPlay = false;
    }
    if (answer.directPlay) logMessage(LOG_LEVEL_DEBUG, "MDE: %s: DirectPlay", context.displayTitle.c_str());
    return answer;
}

}  // namespace vorn::server
