/*
 * Turns a universal decision request into the reply: parse, decide, trim, wrap in a container,
 * serialize. The item is shared between the parsed request, the engine and the reply, so changes
 * made along the way show up in the answer. Trimming must therefore follow the decision, which
 * needs the full set of media versions and streams.
 */
#include "server/decision/MediaDecisionAnswer.h"

#include <algorithm>

#include "server/decision/MediaDecisionEngine.h"
#include "server/decision/MediaDecisionItemMediaObject.h"
#include "server/decision/TranscodeUniversalRequest.h"
#include "server/serialization/MediaContainer.h"

namespace vorn::server {

void keepPlayedStreams(VornItem& item, MetadataItemDecisionInfo& decision) {
    const MediaItemDecisionInfoPtr chosen = decision.chosenMediaDecision;
    if (!chosen) return;
    item.media = {chosen->media};
    decision.mediaDecisions = {chosen};
    for (const MediaPartDecisionInfoPtr& part : chosen->partDecisions) {
        const SelectedStreams selected = part->part->getSelectedStreams();
        // Streams are matched by pointer identity, so a decision without a stream, or with an
        // equal copy of a selected one, is dropped.
        auto played = [&](const VornStreamPtr& s) { return s && (s == selected.video || s == selected.audio || s == selected.subtitle); };
        std::erase_if(part->streamDecisions, [&](const MediaStreamDecisionInfoPtr& d) { return !played(d->stream); });
        std::vector<VornStreamPtr> streams;
        for (const MediaStreamDecisionInfoPtr& d : part->streamDecisions) streams.push_back(d->stream);
        // Rebuilt from the remaining decisions, so both lists hold the same streams in the same
        // order.
        part->part->streams = std::move(streams);
    }
}

HttpReplyPtr handleUniversalDecision(const HttpRequest& request) {
    TranscodeUniversalRequest universal(request);
    if (!universal.isValid) return HttpReply::create(400);
    MetadataItemDecisionInfoPtr decision = MediaDecisionEngine::decide(makeDecisionRequest(universal));
    if (!decision) return HttpReply::create(400);
    // Other contexts keep all media versions and streams in the answer.
    if (universal.context == kContextStreaming) keepPlayedStreams(*universal.item, *decision);

    auto item = std::make_shared<MediaDecisionVornItemMediaObject>(universal.item, decision);
    std::shared_ptr<MediaContainer> container =
        universal.container ? buildDecisionContainer(*universal.container) : std::make_shared<MediaContainer>();
    container->addChild(item);
    return createSerializedReplyNoRequest(container, false);
}

}  // namespace vorn::server
