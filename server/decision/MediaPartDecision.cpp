/*
 * Turns a direct play answer into the plan for one part: what happens to each stream and which
 * profile it is made for. makePartDecision picks the transcode target, null for direct play, and
 * shares it with the stream deciders through a PartScope. Videos have their video, audio and
 * subtitle streams decided, tracks their audio, and photos get one decision without a stream. The
 * burn flag must be set before the streams are decided, because the video and subtitle deciders
 * read it. Afterwards the decisions for the selected streams are also attached to the part by
 * role.
 */
#include "server/decision/MediaPartDecision.h"

#include <algorithm>
#include <limits>

#include "server/decision/CodecCapabilities.h"
#include "server/decision/MediaDecisionEngine.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

constexpr int kVideoStream = int(VornStreamType::Video);
constexpr int kAudioStream = int(VornStreamType::Audio);
constexpr int kSubtitleStream = int(VornStreamType::Subtitle);

// What the stream decisions of one part share.
struct PartScope {
    // The references belong to the caller, so a scope must not outlive the call that built it.
    const DecisionContext& context;
    const MediaItemDecisionInfo& mediaDecision;
    MediaPartDecisionInfo& partDecision;
    // Null when the part is played directly or the profile offers no target. Video and audio
    // streams then keep the decision they were created with.
    const TranscodeAudioVideoProfilePtr& target;
    // Deciders recognise a selected stream by comparing it with the pointers held here.
    SelectedStreams selected;

    const DecisionRequest& request() const { return *context.request; }
    const char* title() const { return context.displayTitle.c_str(); }
    // Searched anew on each call. The result may be null, which findRemuxCodecProfile takes as no
    // additional limits.
    TranscodeTargetProfilePtr remuxProfile() const {
        return context.profile->findTranscodeTargetProfile(uint32_t(request().context), request().protocol);
    }
};

std::string streamCodec(const VornStreamPtr& stream) { return stream->getPropertyOr("codec", ""); }

// The stream may be null, as for photos and the made-up picture track. The type is then -1 until
// the caller sets one.
MediaStreamDecisionInfoPtr newStreamDecision(const VornStreamPtr& stream) {
    auto decision = std::make_shared<MediaStreamDecisionInfo>();
    decision->stream = stream;
    decision->streamType = stream ? stream->getStreamType() : -1;
    return decision;
}

// Gives the additional limits for a stream that is carried over unchanged. Audio outside a video
// item has none here.
std::shared_ptr<CodecProfile> findRemuxCodecProfile(const PartScope& scope, const VornStreamPtr& stream,
                                                    const TranscodeTargetProfilePtr& remux) {
    if (!remux) return nullptr;
    const int type = stream->getStreamType();
    if (type == kVideoStream) return findCodecProfile(remux->videoCodecProfiles, streamCodec(stream));
    if (type == kAudioStream && scope.context.item->isVideo()) return findCodecProfile(remux->videoAudioCodecProfiles, streamCodec(stream));
    return nullptr;
}

// Whether the stream, carried unchanged into the given container, breaks a limitation.
bool copyViolates(const PartScope& scope, const VornStreamPtr& stream, const std::string& container,
                  const TranscodeTargetProfilePtr& remux) {
    // The additional list exists only if the remux profile covers this codec. Container, codec and
    // settings limits are checked either way.
    std::shared_ptr<CodecProfile> codecProfile = findRemuxCodecProfile(scope, stream, remux);
    return streamViolatesLimitations(scope.context, stream, container, codecProfile ? &codecProfile->limitations : nullptr);
}

// Picks the profile for an audio transcode: first by how many source channels survive, then by the
// smallest output that still keeps them, with a special rule between aac and mp3. Null when the
// target has no profiles.
AudioVideoProfilePtr chooseAudioFallback(const PartScope& scope, const VornStreamPtr& stream) {
    int sourceChannels = 0;
    // An unknown channel count works as 0, so kept comes out as 0 and the choice falls to codec
    // and output.
    if (!stream->getIntProperty("channels", sourceChannels)) sourceChannels = 0;
    LimitationQuery query(scope.context, LimitationQuery::Maps::Video);
    query.withSources(scope.partDecision.media, nullptr, stream);
    AudioVideoProfilePtr best;
    int bestKept = 0, bestOutput = 0;
    for (const AudioVideoProfilePtr& profile : scope.target->profiles) {
        // Starts from the codec's channel maximum and lowers it to a fixed upper limit. A maximum
        // of 6 with a limit of 2 gives 2; a limit of 8 changes nothing.
        int32_t output = maxAudioChannelsForCodec(profile->audioCodec);
        int32_t bound = 0;
        if (query.fixedBound(kScopeAudio, LimitationQuery::kUpperBounds, profile->container, profile->audioCodec, "channels", bound) &&
            bound < output)
            output = bound;
        const int smaller = std::min(sourceChannels, int(output));
        // An output of 0 is treated as no known maximum, so all source channels count as kept. Six
        // source channels keep 2 with an output of 2, but 6 with an output of 0.
        const int kept = smaller == 0 ? sourceChannels : smaller;
        if (!best) {
            best = profile;
            bestKept = kept;
            bestOutput = output;
            continue;
        }
        // aac displaces mp3 whatever the channel counts, while mp3 displaces aac only by keeping
        // more channels.
        const bool aacOverMp3 = profileTextEquals(profile->audioCodec, "aac") && profileTextEquals(best->audioCodec, "mp3");
        const bool mp3FacingAac = profileTextEquals(profile->audioCodec, "mp3") && profileTextEquals(best->audioCodec, "aac");
        // With a stereo source, outputs of 8 and 2 both keep 2 channels, so the profile with 2
        // wins as the smaller. With six source channels the first keeps 6 and the second 2, so the
        // first stays. On a tie an output of 0 cannot win, but gives way to a known one, unless
        // that is mp3 facing aac.
        const bool replace =
            kept > bestKept || aacOverMp3 || (kept == bestKept && output != 0 && !mp3FacingAac && (bestOutput == 0 || output < bestOutput));
        if (replace) {
            best = profile;
            bestKept = kept;
            bestOutput = output;
        }
    }
    return best;
}

// Looks for a profile that takes the stream unchanged and otherwise falls back to one for
// transcoding. A returned profile is therefore no proof that a copy is possible, and callers must
// test codec and limits again.
AudioVideoProfilePtr chooseTargetProfile(const PartScope& scope, const VornStreamPtr& stream, bool copyAllowed,
                                         const TranscodeTargetProfilePtr& remux) {
    const auto& profiles = scope.target->profiles;
    const bool video = stream->getStreamType() == kVideoStream;
    if (copyAllowed) {
        const std::string codec = streamCodec(stream);
        // A matching codec is not enough, because limits can depend on the container. The same
        // codec may be refused in one profile's container and accepted in a later one.
        for (const AudioVideoProfilePtr& profile : profiles)
            if (profileTextEquals(video ? profile->videoCodec : profile->audioCodec, codec) &&
                !copyViolates(scope, stream, profile->container, remux))
                return profile;
    }
    if (!video) return chooseAudioFallback(scope, stream);
    logMessage(LOG_LEVEL_DEBUG, "MDE: %s: no remuxable profile found, so video stream will be transcoded", scope.title());
    // A target without profiles gives null, so callers test targetProfile before using it.
    return profiles.empty() ? nullptr : profiles.front();
}

// The first reason, in the order a client would want to hear them, that the video cannot be copied.
const char* videoCopyRefusal(const PartScope& scope, const VornStreamPtr& stream) {
    // Each text is a format with one %s for the title, logged by the caller. Null leaves copying
    // open.
    if (!scope.context.settings->directStream) return "MDE: %s: Direct Streaming is disabled, so video stream will be transcoded";
    if (scope.mediaDecision.concatenatesParts) return "MDE: %s: avoiding video remux due to part concatenation";
    // Subtitles can be drawn only into a picture that is encoded anew.
    if (scope.partDecision.burnSubtitles) return "MDE: %s: avoiding video remux due to burned subtitle stream";
    int orientation = 0;
    // A missing orientation or a value of 1 allows a copy; 2 and above call for a transcode.
    if (stream->getIntProperty("orientation", orientation) && orientation > 1)
        return "MDE: %s: avoiding video remux due to video orientation";
    return nullptr;
}

// With a target the stream starts as a transcode and is raised to a copy only when every test
// agrees. Without one the target computation runs straight away.
MediaStreamDecisionInfoPtr makeVideoStreamDecision(const PartScope& scope, const VornStreamPtr& stream) {
    auto d = newStreamDecision(stream);
    TranscodeTargetProfilePtr remux;
    if (scope.target) {
        const DecisionRequest& request = scope.request();
        // Audio-only and subtitle-only requests ignore the selected video as well. Ignored streams
        // leave before any target is computed for them.
        if ((scope.mediaDecision.selectedStreamsOnly && stream != scope.selected.video) || request.audioOnly || request.subtitlesOnly) {
            d->decision = kStreamDecisionIgnore;
            return d;
        }
        remux = scope.remuxProfile();
        d->decision = kStreamDecisionTranscode;
        const char* refusal = videoCopyRefusal(scope, stream);
        if (refusal) logMessage(LOG_LEVEL_DEBUG, refusal, scope.title());
        bool copyAllowed = refusal == nullptr;
        // Called even after a refusal, since a transcode needs a target profile too.
        d->targetProfile = chooseTargetProfile(scope, stream, copyAllowed, remux);
        const std::string codec = streamCodec(stream);
        const std::string container = scope.partDecision.part->getPropertyOr("container", "");
        const bool sameCodec = d->targetProfile && profileTextEquals(codec, d->targetProfile->videoCodec);
        // The source container and codec may rule out a copy although the profile accepts the
        // codec. The first choice was made for an unchanged stream, so the profile is chosen again
        // with copying off.
        if (copyAllowed && sameCodec && !isSafeVideoRemux(container, codec)) {
            logMessage(LOG_LEVEL_DEBUG, "MDE: %s: avoiding unsafe remux of %s/%s", scope.title(), container.c_str(), codec.c_str());
            d->targetProfile = chooseTargetProfile(scope, stream, false, remux);
            copyAllowed = false;
        }
        // The profile may be the fallback, whose codec and limits need not suit the source, so
        // both are tested again before settling on a copy.
        if (copyAllowed && d->targetProfile && profileTextEquals(codec, d->targetProfile->videoCodec) &&
            !copyViolates(scope, stream, d->targetProfile->container, remux))
            d->decision = kStreamDecisionCopy;
    }
    d->transcodeTarget = scope.target;
    // Comes last because it receives the decision with its profile and target filled in. It also
    // runs for a part without a target, and remux is then null.
    computeVideoTarget(scope.context, scope.partDecision.media, scope.partDecision.part, *d, remux);
    return d;
}

// Follows the course of the video decision, but an audio-only request does not exclude the stream,
// and only joining parts rules out a copy from the start.
MediaStreamDecisionInfoPtr makeAudioStreamDecision(const PartScope& scope, const VornStreamPtr& stream) {
    auto d = newStreamDecision(stream);
    TranscodeTargetProfilePtr remux;
    if (scope.target) {
        if ((scope.mediaDecision.selectedStreamsOnly && stream != scope.selected.audio) || scope.request().subtitlesOnly) {
            d->decision = kStreamDecisionIgnore;
            return d;
        }
        d->decision = kStreamDecisionTranscode;
        // For a music track remux stays null, so no additional copy limits apply.
        if (scope.context.item->isVideo()) remux = scope.remuxProfile();
        const bool copyAllowed = !scope.mediaDecision.concatenatesParts;
        d->targetProfile = chooseTargetProfile(scope, stream, copyAllowed, remux);
        if (copyAllowed && d->targetProfile && !copyViolates(scope, stream, d->targetProfile->container, remux) &&
            profileTextEquals(streamCodec(stream), d->targetProfile->audioCodec)) {
            // Tested last, so the log line appears only when a copy was otherwise possible. The
            // profile is kept, which means the transcode then aims at the source's own codec.
            if (scope.context.settings->directStream)
                d->decision = kStreamDecisionCopy;
            else
                logMessage(LOG_LEVEL_DEBUG, "MDE: %s: Direct Streaming is disabled, so video's audio stream will be transcoded",
                           scope.title());
        }
    }
    d->transcodeTarget = scope.target;
    computeAudioTarget(scope.context, scope.partDecision.media, scope.partDecision.part, *d, remux);
    return d;
}

// Writes to d only on success, so after a false the caller can try another way with d unchanged.
// Burn and embedded modes rule a sidecar out.
bool deliverSubtitleAsSidecar(const PartScope& scope, MediaStreamDecisionInfo& d, const std::string& codec) {
    const int32_t mode = scope.context.settings->subtitles;
    if (mode == kSubtitlesBurn || mode == kSubtitlesEmbedded) return false;
    AudioVideoProfilePtr profile = findSidecarSubtitleProfile(scope.context, codec);
    if (!profile) return false;
    // An equal codec passes unchanged. For example, an srt source that only finds a vtt profile is
    // transcoded.
    d.decision = profileTextEquals(codec, profile->subtitleCodec) ? kStreamDecisionCopy : kStreamDecisionTranscode;
    d.location = kSubtitleSidecar;
    // Replaces the target of the video transcode, since the sidecar travels separately. The lookup
    // must match the one in findSidecarSubtitleProfile, so that the target is the one the profile
    // came from.
    d.transcodeTarget = scope.context.profile->findSubtitleTranscodeTarget(uint32_t(scope.request().context), "http");
    d.targetProfile = profile;
    return true;
}

// Leaves transcodeTarget as the caller set it, because the subtitle travels inside the video
// transcode. Like the sidecar attempt, it changes nothing on failure.
bool embedSubtitleInTranscode(const PartScope& scope, MediaStreamDecisionInfo& d, const std::string& codec) {
    const int32_t mode = scope.context.settings->subtitles;
    if (mode == kSubtitlesBurn || mode == kSubtitlesSidecar) return false;
    AudioVideoProfilePtr profile = findEmbeddableSubtitleProfile(scope.context, codec);
    if (!profile) return false;
    d.decision = profileTextEquals(codec, profile->subtitleCodec) ? kStreamDecisionCopy : kStreamDecisionTranscode;
    d.location = kSubtitleEmbedded;
    d.targetProfile = profile;
    return true;
}

// Answers false when the subtitle has no way to reach the client.
bool deliverSubtitle(const PartScope& scope, MediaStreamDecisionInfo& d, bool embedded, const std::string& codec) {
    const int32_t mode = scope.context.settings->subtitles;
    const ClientProfile& profile = *scope.context.profile;
    // Without a target the file goes out as it is, so the client's direct play profiles are asked
    // first. If they do not fit, the steps below can still find a sidecar.
    if (!scope.target) {
        const std::string container = scope.partDecision.part->getPropertyOr("container", "");
        // The subtitle stays inside the unchanged file, so d keeps the decision and location it
        // came with.
        if (embedded && mode != kSubtitlesSidecar && profile.findDirectPlayVideoProfile(container, "*", "*", codec)) return true;
        if (!embedded && mode != kSubtitlesEmbedded && profile.findDirectPlaySubtitleProfile(d.stream->getContainer(), codec)) {
            // A bitmap sidecar is fetched as it is; others may be converted for the client.
            if (isBitmapSubtitleCodec(codec) || !deliverSubtitleAsSidecar(scope, d, codec)) d.decision = kStreamDecisionNone;
            return true;
        }
    }
    // An embedded subtitle tries to stay inside the stream before becoming a sidecar, and a
    // separate one tries the sidecar first. Embedding needs a transcode to be put into, hence the
    // target test on both paths.
    if (embedded) {
        if (scope.target && embedSubtitleInTranscode(scope, d, codec)) return true;
        return deliverSubtitleAsSidecar(scope, d, codec);
    }
    if (deliverSubtitleAsSidecar(scope, d, codec)) return true;
    return scope.target && embedSubtitleInTranscode(scope, d, codec);
}

MediaStreamDecisionInfoPtr makeSubtitleStreamDecision(const PartScope& scope, const VornStreamPtr& stream) {
    auto d = newStreamDecision(stream);
    int index = -1;
    const bool embedded = stream->getIndex(&index);
    // Begins with where the subtitle lies in the source. The delivery steps overwrite it when the
    // subtitle reaches the client another way.
    d->location = embedded ? kSubtitleEmbedded : kSubtitleSidecar;
    const bool selected = stream == scope.selected.subtitle;
    if (scope.context.settings->subtitles == kSubtitlesNone || (scope.mediaDecision.selectedStreamsOnly && !selected)) {
        d->decision = kStreamDecisionIgnore;
        return d;
    }
    d->transcodeTarget = scope.target;
    const std::string codec = stream->getCodec();
    // Once burning is decided, no subtitle is delivered on its own: the selected one goes into the
    // picture and the others become unavailable.
    if (scope.partDecision.burnSubtitles) {
        if (selected && !codec.empty()) {
            d->decision = kStreamDecisionBurn;
            // Even a subtitle from a separate file counts as embedded here, because it ends up in
            // the picture.
            d->location = kSubtitleEmbedded;
        } else {
            d->decision = kStreamDecisionUnavailable;
            if (selected)
                logMessage(LOG_LEVEL_WARN, "MDE: %s: selected subtitle stream %s has no codec, not burning", scope.title(),
                           stream->getPropertyOr("id", "").c_str());
        }
        return d;
    }
    if (codec.empty()) {
        d->decision = kStreamDecisionUnavailable;
        return d;
    }
    const bool delivered = deliverSubtitle(scope, *d, embedded, codec);
    // Must follow deliverSubtitle, which may have set the location to sidecar. In a subtitles-only
    // request the subtitle is itself the content of the transcode.
    if (scope.request().subtitlesOnly) d->location = kSubtitleEmbedded;
    if (!delivered) d->decision = kStreamDecisionUnavailable;
    return d;
}

// A music transcode for a client that wants a video container gets a tiny picture track.
MediaStreamDecisionInfoPtr makeSyntheticVideoDecision(const PartScope& scope) {
    // Needs a target with at least one profile, which makeMusicPart tests before calling.
    const AudioVideoProfilePtr& first = scope.target->profiles.front();
    auto d = newStreamDecision(nullptr);
    d->decision = kStreamDecisionTranscode;
    // newStreamDecision left the type at -1 for the null stream. assignSelectedDecisions relies on
    // the video type to find this decision.
    d->streamType = kVideoStream;
    d->quality = -1000;
    d->transcodeTarget = scope.target;
    d->targetProfile = first;
    // A resolution from the settings takes precedence, and the limitations are then not asked.
    if (scope.context.settings->videoResolution.isSet()) {
        d->resolution = scope.context.settings->videoResolution;
    } else {
        LimitationQuery query(scope.context, LimitationQuery::Maps::Video, scope.remuxProfile());
        query.withSources(scope.partDecision.media, nullptr, nullptr);
        const uint32_t all = LimitationQuery::kAnyOperation;
        // 16 is the starting side to which the width and height limitations of the first profile
        // are applied.
        d->resolution.width = query.applyToValue(kScopeVideo, all, first->container, first->videoCodec, "width", 16);
        d->resolution.height = query.applyToValue(kScopeVideo, all, first->container, first->videoCodec, "height", 16);
    }
    // Evened out last, so that sides from the settings and from the limitations are both covered.
    // A width of 17 becomes 18.
    d->resolution.width = evenSide(d->resolution.width);
    d->resolution.height = evenSide(d->resolution.height);
    return d;
}

// Reads the finished list, so it must run after the last decision has been added. Roles that the
// request leaves out stay empty even if their stream is selected.
void assignSelectedDecisions(const PartScope& scope) {
    const DecisionRequest& request = scope.request();
    MediaPartDecisionInfo& part = scope.partDecision;
    for (const MediaStreamDecisionInfoPtr& d : part.streamDecisions) {
        // The made-up video of a music transcode stands in for the track's missing video stream.
        const bool video = d->streamType == kVideoStream && d->stream == scope.selected.video;
        if (video && !request.audioOnly && !request.subtitlesOnly) part.videoDecision = d;
        // The null test matters for the made-up picture track: its null stream would otherwise
        // equal an empty audio or subtitle selection and take that role.
        if (d->stream && d->stream == scope.selected.audio && !request.subtitlesOnly) part.audioDecision = d;
        if (d->stream && d->stream == scope.selected.subtitle && !request.audioOnly) part.subtitleDecision = d;
    }
}

// A transcode uses the protocol of its target. An unchanged file uses that of its media, or http
// if none is given.
std::string partProtocol(const VornMediaPtr& media, const TranscodeAudioVideoProfilePtr& target) {
    if (target) return target->protocol;
    std::string protocol;
    return media->getProperty("protocol", protocol) ? protocol : "http";
}

// Decisions keep the order of the part's streams, and streams of other types get none.
void makeVideoPart(PartScope& scope) {
    for (const VornStreamPtr& stream : scope.partDecision.part->streams) {
        const int type = stream->getStreamType();
        if (type == kVideoStream)
            scope.partDecision.streamDecisions.push_back(makeVideoStreamDecision(scope, stream));
        else if (type == kAudioStream)
            scope.partDecision.streamDecisions.push_back(makeAudioStreamDecision(scope, stream));
        else if (type == kSubtitleStream)
            scope.partDecision.streamDecisions.push_back(makeSubtitleStreamDecision(scope, stream));
    }
}

void makeMusicPart(PartScope& scope) {
    for (const VornStreamPtr& stream : scope.partDecision.part->streams)
        if (stream->getStreamType() == kAudioStream) scope.partDecision.streamDecisions.push_back(makeAudioStreamDecision(scope, stream));
    // Only the first profile decides whether a picture track is needed. In direct play the target
    // is null, so none is added.
    if (scope.target && !scope.target->profiles.empty() && !scope.target->profiles.front()->videoCodec.empty())
        scope.partDecision.streamDecisions.push_back(makeSyntheticVideoDecision(scope));
}

// A single decision without a stream stands for the whole photo. A null target leaves it without a
// transcode profile.
void makePhotoPart(const DecisionContext& context, MediaPartDecisionInfo& part, const TranscodePhotoProfilePtr& target) {
    part.protocol = "http";
    auto d = newStreamDecision(nullptr);
    if (target) {
        part.transcode = true;
        d->decision = kStreamDecisionTranscode;
        d->photoTranscodeTarget = target;
        d->photoProfile = target->photoProfile;
    }
    // The part and d share one object, so whatever computePhotoTarget writes into it shows up in
    // photoDecision too.
    part.photoDecision = d;
    computePhotoTarget(context, part.media, part.part, *d);
}

}  // namespace

// Common video formats store colour at half resolution and need even sides. 15 becomes 16 and 16
// stays; the largest int32_t, 2147483647, is odd and goes down to 2147483646, because adding one
// would overflow.
int32_t evenSide(int32_t side) {
    if (side % 2 == 0) return side;
    return side < std::numeric_limits<int32_t>::max() ? side + 1 : side - 1;
}

// mediaDecision must already hold its media, selectedStreamsOnly and concatenatesParts, which are
// read while the streams are decided.
MediaPartDecisionInfoPtr makePartDecision(const DecisionContext& context, const MediaItemDecisionInfo& mediaDecision,
                                          const VornPartPtr& part, const DirectPlayAnswer& answer) {
    auto decision = std::make_shared<MediaPartDecisionInfo>();
    decision->media = mediaDecision.media;
    decision->part = part;
    const DecisionRequest& request = *context.request;
    const ClientProfile& profile = *context.profile;
    const VornItemPtr& item = context.item;

    if (item->isPhoto()) {
        makePhotoPart(context, *decision, answer.directPlay ? nullptr : profile.getPhotoTranscodeTarget());
    } else {
        TranscodeAudioVideoProfilePtr target;
        if (!answer.directPlay && item->isVideo()) target = profile.findVideoTranscodeTarget(uint32_t(request.context), request.protocol);
        if (!answer.directPlay && item->isTrack()) target = profile.findMusicTranscodeTarget(uint32_t(request.context), request.protocol);
        // The scope keeps a reference to target, so target must have its final value before the
        // streams are decided and must outlive the scope.
        PartScope scope{context, mediaDecision, *decision, target, part->getSelectedStreams()};
        decision->protocol = partProtocol(mediaDecision.media, target);
        if (item->isVideo()) {
            decision->burnSubtitles = answer.burn;
            makeVideoPart(scope);
        } else if (item->isTrack()) {
            makeMusicPart(scope);
        }
        // Must come before the test below, which reads the video and audio decisions set here.
        assignSelectedDecisions(scope);
    }
    // A video or track with neither a video nor an audio decision leaves nothing to transcode.
    // Subtitles-only requests are exempt, because both are empty there by rule.
    const bool nothingToCarry = !item->isPhoto() && !decision->videoDecision && !decision->audioDecision && !request.subtitlesOnly;
    // A refused part is therefore not always a transcode: with directPlay false but nothing to
    // carry, this is false.
    decision->transcode = !answer.directPlay && !nothingToCarry;
    return decision;
}

}  // namespace vorn::server
