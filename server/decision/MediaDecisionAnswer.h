#pragma once
// The universal decision answer: the fetched container holding the item with the engine's decisions.
#include "server/decision/MediaDecisionInfo.h"
#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"

namespace vorn::server {

// 400 when the request does not parse or no decision could be made; XML whatever the client accepts.
HttpReplyPtr handleUniversalDecision(const HttpRequest& request);

// Leaves only what a streaming client will play: the chosen media, and in each of its parts the
// selected streams with their decisions. Changes the item's documents and the decision.
void keepPlayedStreams(VornItem& item, MetadataItemDecisionInfo& decision);

}  // namespace vorn::server
