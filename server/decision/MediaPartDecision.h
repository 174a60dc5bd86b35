#pragma once
// What happens to each part and stream of a media version the client cannot play unchanged, and
// the numbers (resolution, bitrate, channels) the output must respect.
#include <cstdint>
#include <string>
#include <utility>

#include "server/decision/MediaDecisionInfo.h"
#include "server/decision/MediaDirectPlay.h"

namespace vorn::server {

MediaPartDecisionInfoPtr makePartDecision(const DecisionContext& context, const MediaItemDecisionInfo& mediaDecision,
                                          const VornPartPtr& part, const DirectPlayAnswer& answer);

// Two whole numbers above 0 joined by "x"; anything else is unset.
Resolution parseResolution(const std::string& text);

// Encoders need even sides: an odd side grows by one, but the largest a client can ask for
// would wrap around to a negative size, so it shrinks instead.
int32_t evenSide(int32_t side);

// The limitations of the client's profile, the request's remux profile and its settings that
// bound one attribute of one scope, resolved against the decision's source documents.
class LimitationQuery {
public:
    enum class Maps { Video, Music, Photo };
    static constexpr uint32_t kUpperBounds = 6;
    static constexpr uint32_t kBounds = 30;
    static constexpr uint32_t kAnyOperation = 0xffffffffu;

    LimitationQuery(const DecisionContext& context, Maps maps, TranscodeTargetProfilePtr remux = nullptr);

    LimitationQuery& withSources(VornMediaPtr media, VornStreamPtr video, VornStreamPtr audio);

    int32_t applyToValue(int32_t scope, uint32_t mask, const std::string& container, const std::string& codec, const std::string& name,
                         int32_t value) const;
    std::pair<bool, int32_t> bound(int32_t scope, uint32_t mask, const std::string& container, const std::string& codec,
                                   const std::string& name) const;
    std::pair<bool, double> decimalBound(int32_t scope, uint32_t mask, const std::string& container, const std::string& codec,
                                         const std::string& name) const;
    // (found, allowed).
    std::pair<bool, bool> matches(int32_t scope, const std::string& container, const std::string& codec, const std::string& name,
                                  const std::string& expected) const;
    bool fixedBound(int32_t scope, uint32_t mask, const std::string& container, const std::string& codec, const std::string& name,
                    int32_t& value) const;

private:
    LimitationList gather(int32_t scope, uint32_t mask, const std::string& container, const std::string& codec,
                          const std::string& name) const;
    bool sourceValue(int32_t scope, const std::string& name, std::string& value) const;

    const DecisionContext& context_;
    Maps maps_;
    TranscodeTargetProfilePtr remux_;
    VornMediaPtr media_;
    VornStreamPtr video_;
    VornStreamPtr audio_;
};

void computeVideoTarget(const DecisionContext& context, const VornMediaPtr& media, const VornPartPtr& part,
                        MediaStreamDecisionInfo& decision, const TranscodeTargetProfilePtr& remux);
void computeAudioTarget(const DecisionContext& context, const VornMediaPtr& media, const VornPartPtr& part,
                        MediaStreamDecisionInfo& decision, const TranscodeTargetProfilePtr& remux);
void computePhotoTarget(const DecisionContext& context, const VornMediaPtr& media, const VornPartPtr& part,
                        MediaStreamDecisionInfo& decision);

}  // namespace vorn::server
