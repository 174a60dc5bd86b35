#pragma once
// Decides how one library item reaches one client: which media version it gets and whether each
// part plays unchanged. Works on the item's documents only, never on the library database.
#include <cstdint>
#include <memory>
#include <string>

#include "server/decision/ClientProfile.h"
#include "server/decision/MediaDecisionInfo.h"
#include "server/decision/MediaSettings.h"
#include "server/remote/RemoteObjects.h"

namespace vorn::server {

class TranscodeUniversalRequest;

struct DecisionRequest {
    ClientProfilePtr profile;
    MediaSettingsPtr settings;
    int32_t context = kContextStreaming;
    std::string protocol;
    VornContainerPtr container;
    VornItemPtr item;
    int32_t mediaIndex = -1;
    int32_t partIndex = 0;
    bool audioOnly = false;
    bool subtitlesOnly = false;
    // The server may only remux video, so the client's quality limits cannot be honoured.
    bool canOnlyRemuxVideo = false;
};

// The values of a parsed universal request, with the remux preference read from the store.
DecisionRequest makeDecisionRequest(const TranscodeUniversalRequest& request);

class MediaDecisionEngine {
public:
    // None when no decision could be made; the reason is logged at ERROR.
    static MetadataItemDecisionInfoPtr decide(const DecisionRequest& request);
};

}  // namespace vorn::server
