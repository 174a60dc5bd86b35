#pragma once
// Whether a client can play one part's file unchanged, and the profile limitation checks that
// the decision engine shares between direct play and transcoding.
#include <cstdint>
#include <string>
#include <vector>

#include "server/decision/ClientProfile.h"
#include "server/decision/MediaSettings.h"
#include "server/remote/RemoteObjects.h"

namespace vorn::server {

struct DecisionRequest;

// One run of the engine.
struct DecisionContext {
    const DecisionRequest* request = nullptr;
    VornItemPtr item;
    ClientProfilePtr profile;
    MediaSettingsPtr settings;
    // The client's quality settings turned into limitations for the item's kind.
    LimitationList settingsLimitations;
    // The item as its log lines name it, escaped to stay on one line.
    std::string displayTitle;
};

struct DirectPlayAnswer {
    bool directPlay = true;
    // All parts of the media version must be delivered as one.
    bool concatenate = false;
    bool burn = false;
};

// The client may pick other than the first audio or subtitle stream of a file it plays unchanged.
bool streamSelectionAllowed(const DecisionContext& context);

DirectPlayAnswer checkDirectPlay(const DecisionContext& context, const VornMediaPtr& media, const VornPartPtr& part,
                                 bool selectedStreamsOnly);

// Any of media, part, stream and extra may be null.
bool violatesLimitations(const DecisionContext& context, const VornMediaPtr& media, const VornPartPtr& part, const VornStreamPtr& stream,
                         const std::string& container, const LimitationList* extra);
bool streamViolatesLimitations(const DecisionContext& context, const VornStreamPtr& stream, const std::string& container,
                               const LimitationList* extra);
bool anyStreamViolatesLimitations(const DecisionContext& context, const std::vector<VornStreamPtr>& streams, const std::string& container);

AudioVideoProfilePtr findEmbeddableSubtitleProfile(const DecisionContext& context, const std::string& codec);
AudioVideoProfilePtr findSidecarSubtitleProfile(const DecisionContext& context, const std::string& codec);

}  // namespace vorn::server
