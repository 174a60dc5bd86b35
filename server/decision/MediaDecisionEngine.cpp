/*
 * Decides which media version and part of an item to deliver, and records how its streams are
 * handled. decide() turns the request into a DecisionContext; selectMedia() runs the candidate
 * versions through analyzeMedia() and selectPart(), then ranks them with compareMediaDecisions().
 * If the winner is an indirect version, the media behind it is fetched, the item is reduced to
 * that one version and the selection runs a second time. The context keeps the address of its
 * request, so the request must outlive it. Failure at any stage comes back as null.
 */
#include "server/decision/MediaDecisionEngine.h"

#include <algorithm>
#include <charconv>

#include "server/base/RequestText.h"
#include "server/decision/IndirectMedia.h"
#include "server/decision/MediaDirectPlay.h"
#include "server/decision/MediaPartDecision.h"
#include "server/decision/TranscodeUniversalRequest.h"
#include "server/remote/RemoteDocument.h"
#include "server/runtime/Log.h"
#include "server/runtime/Preferences.h"

namespace vorn::server {

std::string streamDecisionName(int32_t decision) {
    switch (decision) {
        case kStreamDecisionCopy: return "copy";
        case kStreamDecisionTranscode: return "transcode";
        case kStreamDecisionBurn: return "burn";
        case kStreamDecisionUnavailable: return "unavailable";
        case kStreamDecisionIgnore: return "ignore";
        default: return "";
    }
}

std::string subtitleLocationName(int32_t location) {
    if (location == kSubtitleEmbedded) return "embedded";
    if (location == kSubtitleSidecar) return "sidecar";
    return "";
}

// The item is handed over as a pointer, so when decide() replaces the item's media, the original
// request sees the change too.
DecisionRequest makeDecisionRequest(const TranscodeUniversalRequest& request) {
    DecisionRequest out;
    out.profile = request.profile;
    out.settings = request.settings;
    out.context = request.context;
    out.protocol = request.protocol;
    out.container = request.container;
    out.item = request.item;
    out.mediaIndex = request.mediaIndex;
    out.partIndex = request.partIndex;
    out.audioOnly = request.audioOnly;
    out.subtitlesOnly = request.subtitlesOnly;
    // Without a preferences instance, canOnlyRemuxVideo keeps the default of DecisionRequest.
    if (Preferences* preferences = Preferences::instance())
        out.canOnlyRemuxVideo = preferences->platformGetBool("TranscoderCanOnlyRemuxVideo", false);
    return out;
}

namespace {

constexpr int kVideoType = int(VornStreamType::Video);
constexpr int kAudioType = int(VornStreamType::Audio);

// The title names the item in every line the engine logs. It is a media file's tag or an agent's
// name as it came, so it goes into the log escaped: one line stays one line.
std::string loggableDisplayTitle(const VornItem& item, const std::shared_ptr<VornContainer>& container) {
    std::string title;
    item.buildDisplayTitle(title, container);
    return loggableRequestText(title);
}

// The -1 for a missing or unreadable id ends up in log lines alone; no choice depends on it.
int mediaIdOf(const VornMediaPtr& media) {
    int id = -1;
    return media->getIntProperty("id", id) ? id : -1;
}

// Requires item, profile and settings to be set, which decide() checks first. The limitations
// gathered here depend on the item's kind; an item that is neither video, track nor photo gets
// none from the settings.
DecisionContext makeDecisionContext(const DecisionRequest& request) {
    DecisionContext context;
    context.request = &request;
    context.item = request.item;
    context.profile = request.profile;
    context.settings = request.settings;
    context.displayTitle = loggableDisplayTitle(*context.item, nullptr);
    if (context.item->isVideo()) {
        // When video can only be remuxed, the settings' video limitations are left out of the
        // context.
        if (!request.canOnlyRemuxVideo) context.settings->addVideoLimitations(context.settingsLimitations);
    } else if (context.item->isTrack()) {
        context.settings->addMusicLimitations(context.settingsLimitations);
    } else if (context.item->isPhoto()) {
        context.settings->addPhotoLimitations(context.settingsLimitations);
    }
    return context;
}

// True when just the selected streams count. Photos have no stream selection to honour, streaming
// delivers the selected streams, and any other context depends on whether the client may choose
// streams itself.
bool computeSelectedStreamsOnly(const DecisionContext& context) {
    if (context.item->isPhoto()) return false;
    if (context.request->context == kContextStreaming) return true;
    return !streamSelectionAllowed(context);
}

std::vector<VornStreamPtr> streamsToCompare(const DecisionContext& context, const VornPartPtr& part, bool selectedStreamsOnly) {
    std::vector<VornStreamPtr> list;
    if (selectedStreamsOnly)
        part->appendSelectedStreams(list);
    else
        list = part->streams;
    // With subtitles off, parts that differ in nothing but their subtitle streams still count as
    // consistent.
    if (context.settings->subtitles == kSubtitlesNone)
        std::erase_if(list, [](const VornStreamPtr& s) { return s->getStreamType() == int(VornStreamType::Subtitle); });
    return list;
}

int streamIndexOrNone(const VornStreamPtr& stream) {
    int index = -1;
    return stream->getIndex(&index) ? index : -1;
}

// Parts that are to be handled together must have the same stream layout. Streams are paired by
// position, so the same streams in a different order are a mismatch as well.
bool compareMultiPartStreams(const DecisionContext& context, const VornPartPtr& first, const VornPartPtr& other, bool selectedStreamsOnly) {
    std::vector<VornStreamPtr> a = streamsToCompare(context, first, selectedStreamsOnly);
    std::vector<VornStreamPtr> b = streamsToCompare(context, other, selectedStreamsOnly);
    if (a.size() != b.size()) {
        logMessage(LOG_LEVEL_ERROR, "MDE: count mismatch for multi-part streams");
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int position = int(i);
        const int type = a[i]->getStreamType();
        if (type != b[i]->getStreamType()) {
            logMessage(LOG_LEVEL_ERROR, "MDE: multi-part stream type mismatch at index %d", position);
            return false;
        }
        int ia = -1, ib = -1;
        const bool hasA = a[i]->getIndex(&ia), hasB = b[i]->getIndex(&ib);
        // A stream without an index counts as -1 here, so index 0 against no index already fails
        // at this check.
        if (streamIndexOrNone(a[i]) != streamIndexOrNone(b[i])) {
            logMessage(LOG_LEVEL_ERROR, "MDE: multi-part stream index mismatch at index %d", position);
            return false;
        }
        // Reached with equal numbers, so this catches the remaining case: one stream reports an
        // index of -1 and the other has none.
        if (hasA != hasB) {
            logMessage(LOG_LEVEL_ERROR, "MDE: multi-part stream embedded mismatch at index %d", position);
            return false;
        }
        if (type == int(VornStreamType::Subtitle)) {
            if (a[i]->getCodec() != b[i]->getCodec()) {
                logMessage(LOG_LEVEL_ERROR, "MDE: multi-part stream format mismatch at index %d", position);
                return false;
            }
        } else if (a[i]->getPropertyOr("codec", "") != b[i]->getPropertyOr("codec", "")) {
            logMessage(LOG_LEVEL_ERROR, "MDE: multi-part stream codec mismatch at index %d", position);
            return false;
        }
    }
    return true;
}

// Checks what must hold before any part is decided. The layout comparison applies when no single
// part was requested (partIndex -1) and there are at least two parts; comparing each with the
// first is enough, since equality with the first makes them equal to one another. The check for a
// selected video or audio stream covers all parts, even when partIndex names one. An empty part
// list passes here and is refused later by selectPart().
bool validateMedia(const DecisionContext& context, const VornMediaPtr& media, bool selectedStreamsOnly) {
    const auto& parts = media->parts;
    const bool checkConsistency = context.request->partIndex == -1 && parts.size() >= 2;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (checkConsistency && i > 0 && !compareMultiPartStreams(context, parts[0], parts[i], selectedStreamsOnly)) return false;
        if (context.item->isVideo() && !parts[i]->getSelectedStream(int(VornStreamType::Video))) {
            logMessage(LOG_LEVEL_ERROR, "MDE: video has no video stream");
            return false;
        }
        if (context.item->isTrack() && !parts[i]->getSelectedStream(int(VornStreamType::Audio))) {
            logMessage(LOG_LEVEL_ERROR, "MDE: track has no audio stream");
            return false;
        }
    }
    return true;
}

// Returns null when the version fails validation; otherwise it holds one part decision per part,
// in the order of media->parts, which selectPart() relies on when it indexes by partIndex.
MediaItemDecisionInfoPtr analyzeMedia(const DecisionContext& context, const VornMediaPtr& media) {
    const bool selectedStreamsOnly = computeSelectedStreamsOnly(context);
    if (!validateMedia(context, media, selectedStreamsOnly)) return nullptr;
    auto decision = std::make_shared<MediaItemDecisionInfo>();
    decision->item = context.item;
    decision->media = media;
    decision->partIndex = context.request->partIndex;
    decision->selectedStreamsOnly = selectedStreamsOnly;
    for (const VornPartPtr& part : media->parts) {
        DirectPlayAnswer answer = checkDirectPlay(context, media, part, selectedStreamsOnly);
        // Set before makePartDecision() runs, because that call receives the media decision. Once
        // one part sets the flag, it stays set for the parts after it.
        if (answer.concatenate) decision->concatenatesParts = true;
        decision->partDecisions.push_back(makePartDecision(context, *decision, part, answer));
    }
    return decision;
}

bool selectPart(const DecisionContext& context, MediaItemDecisionInfo& decision) {
    const int32_t partIndex = context.request->partIndex;
    const auto& parts = decision.partDecisions;
    // A media version without parts has nothing a client could play.
    if (parts.empty()) {
        logMessage(LOG_LEVEL_ERROR, "MDE: Invalid partIndex parameter: %d", partIndex);
        return false;
    }
    // A lone part is taken whatever partIndex says, so index 7 is accepted there. With three
    // parts, -1 gives the first, 2 the third, and 3 is an error.
    if (parts.size() == 1 || partIndex == -1) {
        decision.selectedPartDecision = parts.front();
        return true;
    }
    if (partIndex < 0 || std::size_t(partIndex) >= parts.size()) {
        logMessage(LOG_LEVEL_ERROR, "MDE: Invalid partIndex parameter: %d", partIndex);
        return false;
    }
    decision.selectedPartDecision = parts[std::size_t(partIndex)];
    return true;
}

// -1 when absent or not a whole number; file sizes pass 32 bits.
int64_t partSize(const VornPartPtr& part) {
    std::string text;
    if (!part->getProperty("size", text)) return -1;
    int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that is not part of the number: "12 MB" parses as 12
    // but leaves ptr short of the end, so it counts as invalid.
    if (error == std::errc() && ptr == end) return value;
    logMessage(LOG_LEVEL_ERROR, "%s - invalid %s value: %s", "get", "size", loggableRequestText(text).c_str());
    return -1;
}

// A missing stream decision reads as kStreamDecisionNone, so the comparison needs no null checks
// for it.
int32_t decisionCode(const MediaStreamDecisionInfoPtr& decision) { return decision ? decision->decision : kStreamDecisionNone; }
int64_t areaOf(const MediaStreamDecisionInfoPtr& decision) {
    // An absent decision or an unset resolution has area 0 and so loses to any known positive
    // size.
    return decision && decision->resolution.isSet() ? decision->resolution.area() : 0;
}

// Sums a member over the part's stream decisions of the given types, with an optional code filter.
template <typename Pick>
int64_t sumOver(const MediaPartDecisionInfo& part, std::initializer_list<int> types, Pick pick) {
    int64_t total = 0;
    for (const MediaStreamDecisionInfoPtr& d : part.streamDecisions)
        if (std::find(types.begin(), types.end(), d->streamType) != types.end()) total += pick(*d);
    return total;
}

// Negative when the first value is preferred, positive when the second is, 0 when it does not tell.
template <typename T>
int preferLarger(T a, T b) {
    // Also used with bool, where true is larger than false: the side that meets the condition is
    // preferred.
    return a > b ? -1 : a < b ? 1 : 0;
}

// Negative when a is to be preferred over b, positive for b, 0 for a tie.
int compareMediaDecisions(const DecisionContext& context, const MediaItemDecisionInfo& a, const MediaItemDecisionInfo& b) {
    // The rules run from most to least important, and the first that tells the two apart settles
    // the order. Both decisions must have passed selectPart(), since their selected parts are
    // dereferenced unchecked.
    const VornItemPtr& item = context.item;
    const MediaPartDecisionInfo& pa = *a.selectedPartDecision;
    const MediaPartDecisionInfo& pb = *b.selectedPartDecision;
    const bool isStatic = context.request->context == kContextStatic;
    const bool audible = item->isVideo() || item->isTrack();
    int order = 0;
    // Stores the outcome of a rule and reports whether it was decisive, so that each rule can
    // return order at once.
    auto decided = [&order](int value) {
        order = value;
        return value != 0;
    };
    // For photos size comes before direct play: a decision of 4000x3000 beats one of 1920x1080
    // even if the larger photo has to be transcoded and the smaller does not.
    if (item->isPhoto() && decided(preferLarger(areaOf(pa.photoDecision), areaOf(pb.photoDecision)))) return order;
    if (decided(preferLarger(!pa.transcode, !pb.transcode))) return order;
    if (item->isVideo()) {
        // Among versions equal on transcoding, copied video outranks a larger picture; the area
        // counts when both or neither are copied.
        if (decided(
                preferLarger(decisionCode(pa.videoDecision) == kStreamDecisionCopy, decisionCode(pb.videoDecision) == kStreamDecisionCopy)))
            return order;
        if (decided(preferLarger(areaOf(pa.videoDecision), areaOf(pb.videoDecision)))) return order;
    }
    if (audible) {
        // Having an audio decision at all comes first; the rules on copying and channels below
        // need one on both sides.
        if (decided(preferLarger(bool(pa.audioDecision), bool(pb.audioDecision)))) return order;
        if (pa.audioDecision && pb.audioDecision &&
            decided(preferLarger(pa.audioDecision->decision == kStreamDecisionCopy, pb.audioDecision->decision == kStreamDecisionCopy)))
            return order;
        auto copiedAudio = [](const MediaStreamDecisionInfo& d) { return d.decision == kStreamDecisionCopy ? 1 : 0; };
        // In the static context all audio streams of the part count, not just the main one: two
        // copied tracks beat one.
        if (isStatic && decided(preferLarger(sumOver(pa, {kAudioType}, copiedAudio), sumOver(pb, {kAudioType}, copiedAudio)))) return order;
        if (pa.audioDecision && pb.audioDecision) {
            if (decided(preferLarger(pa.audioDecision->channels, pb.audioDecision->channels))) return order;
            auto channels = [](const MediaStreamDecisionInfo& d) { return int64_t(d.channels); };
            if (isStatic && decided(preferLarger(sumOver(pa, {kAudioType}, channels), sumOver(pb, {kAudioType}, channels)))) return order;
        }
        auto bitrate = [](const MediaStreamDecisionInfo& d) { return int64_t(d.bitrate); };
        // Video and audio bitrates are added up, so 8000 + 640 is preferred over 8000 + 384. The
        // sum is kept in 64 bits.
        if (decided(preferLarger(sumOver(pa, {kVideoType, kAudioType}, bitrate), sumOver(pb, {kVideoType, kAudioType}, bitrate))))
            return order;
    } else if (item->isPhoto() && decided(preferLarger(partSize(pa.part), partSize(pb.part)))) {
        return order;
    }
    // The position in the item breaks the remaining ties, then the position of the part, so the
    // outcome does not depend on chance.
    const int ma = item->indexOfMedia(a.media), mb = item->indexOfMedia(b.media);
    if (ma != mb) return ma < mb ? -1 : 1;
    const int ia = a.media->indexOfPart(pa.part), ib = b.media->indexOfPart(pb.part);
    return ia < ib ? -1 : ia > ib ? 1 : 0;
}

// Works in two modes: a mediaIndex of 0 or more decides that one version, a negative one compares
// all versions. A result that is not null has chosenMediaDecision set, and decide() dereferences
// it without a check.
MetadataItemDecisionInfoPtr selectMedia(const DecisionContext& context) {
    const VornItemPtr& item = context.item;
    if (item->media.empty()) {
        logMessage(LOG_LEVEL_ERROR, "MDE: item has no media items");
        return nullptr;
    }
    auto result = std::make_shared<MetadataItemDecisionInfo>();
    result->item = item;
    result->context = context.request->context;
    result->mediaIndex = context.request->mediaIndex;

    const int32_t mediaIndex = context.request->mediaIndex;
    if (mediaIndex >= 0) {
        if (std::size_t(mediaIndex) >= item->media.size()) {
            logMessage(LOG_LEVEL_ERROR, "MDE: invalid media index %d for item with %d media items", mediaIndex, int(item->media.size()));
            return nullptr;
        }
        const VornMediaPtr& media = item->media[std::size_t(mediaIndex)];
        logMessage(LOG_LEVEL_DEBUG, "MDE: analyzing media item %d", mediaIdOf(media));
        MediaItemDecisionInfoPtr decision = analyzeMedia(context, media);
        // An explicitly requested version has no fallback: if it fails, there is no decision, even
        // when other versions would do.
        if (!decision || !selectPart(context, *decision)) return nullptr;
        result->mediaDecisions.push_back(decision);
        result->chosenMediaDecision = decision;
        return result;
    }

    std::vector<MediaItemDecisionInfoPtr> candidates;
    for (const VornMediaPtr& media : item->media) {
        logMessage(LOG_LEVEL_DEBUG, "MDE: analyzing media item %d", mediaIdOf(media));
        MediaItemDecisionInfoPtr decision = analyzeMedia(context, media);
        if (!decision) {
            logMessage(LOG_LEVEL_DEBUG, "MDE: ignoring media item %d", mediaIdOf(media));
            continue;
        }
        // Validation failures above skip one version, but a part that cannot be selected ends the
        // whole search. A partIndex of 2 therefore has to exist in each validated version that has
        // more than one part.
        if (!selectPart(context, *decision)) return nullptr;
        result->mediaDecisions.push_back(decision);
        // Two lists are kept because the candidates get sorted, while mediaDecisions stays in the
        // item's own order.
        candidates.push_back(decision);
    }
    if (candidates.empty()) {
        logMessage(LOG_LEVEL_ERROR, "MDE: no compatible media decisions are available");
        return nullptr;
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const auto& a, const auto& b) { return compareMediaDecisions(context, *a, *b) < 0; });
    // The comparison is negative for the better version, so the best one sorts to the front.
    result->chosenMediaDecision = candidates.front();
    return result;
}

// A property the container lacks leaves the result's field as it was.
void copyContainerValues(MetadataItemDecisionInfo& result, const VornContainerPtr& container) {
    result.container = container;
    std::string value;
    if (container->getProperty("userAgent", value)) result.userAgent = value;
    if (container->getProperty("httpCookies", value)) result.httpCookies = value;
}

}  // namespace

// May change the caller's item: after an indirect version is resolved, its media list holds that
// one version. If the second selection then fails, the item stays changed.
MetadataItemDecisionInfoPtr MediaDecisionEngine::decide(const DecisionRequest& request) {
    if (!request.item || !request.profile || !request.settings) return nullptr;
    DecisionContext context = makeDecisionContext(request);
    MetadataItemDecisionInfoPtr result = selectMedia(context);
    if (!result) return nullptr;
    if (request.container) copyContainerValues(*result, request.container);

    // Held by its own pointer, not a reference into result, because result and the item's media
    // list are both replaced below while this version is still needed.
    const VornMediaPtr indirect = result->chosenMediaDecision->media;
    if (indirect->isIndirect()) {
        VornContainerPtr resolved = resolveIndirectMedia(request.item, indirect);
        if (!resolved) {
            logMessage(LOG_LEVEL_ERROR, "MDE: unable to resolve indirect container");
            return nullptr;
        }
        adoptIndirectMedia(resolved, nullptr, indirect);
        // The resolved media stands alone now; the real files are decided afresh.
        request.item->media = {indirect};
        DecisionRequest resolvedRequest = request;
        // The list now has one entry, so an original index such as 2 would be out of range. The
        // requested partIndex is kept and applies to the resolved parts.
        resolvedRequest.mediaIndex = 0;
        result = selectMedia(makeDecisionContext(resolvedRequest));
        if (!result) return nullptr;
        // The second selection built a new result, so the values copied from the request's
        // container are gone; user agent and cookies now come from the container the real media
        // was read from.
        copyContainerValues(*result, resolved);
    }

    // Built again with the container, which the title in the decision context was made without.
    const std::string title = loggableDisplayTitle(*request.item, request.container);
    const VornMediaPtr& chosen = result->chosenMediaDecision->media;
    logMessage(LOG_LEVEL_DEBUG, "MDE: %s: selected media %d / %d", title.c_str(), request.item->indexOfMedia(chosen), mediaIdOf(chosen));
    return result;
}

}  // namespace vorn::server
