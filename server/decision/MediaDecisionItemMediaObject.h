#pragma once
// The item of a decision answer: its media, parts and streams carry what the decision engine
// decided, with transcoded parts described as the client will receive them.
#include <memory>

#include "server/decision/MediaDecisionInfo.h"
#include "server/decision/VornItemMediaObject.h"

namespace vorn::server {

class MediaContainer;
class VornContainer;

class MediaDecisionVornItemMediaObject : public VornItemMediaObject {
public:
    MediaDecisionVornItemMediaObject(VornItemPtr item, MetadataItemDecisionInfoPtr decision);

protected:
    bool isItemDecided(const VornItem&) const override { return false; }
    bool isMediaDecided(const VornMediaPtr& media) const override;
    bool isPartDecided(const VornMediaPtr& media, const VornPartPtr& part) const override;
    void beginMediaAttributes(const FormatterPtr& formatter, const VornMediaPtr& media) override;
    void endMediaAttributes(const FormatterPtr& formatter, const VornMediaPtr& media) override;
    bool includePartAttribute(const VornMediaPtr& media, const VornPartPtr& part, const std::string& name,
                              const std::string& value) const override;
    void endPartAttributes(const FormatterPtr& formatter, const VornMediaPtr& media, const VornPartPtr& part, int index) override;
    void endStreamAttributes(const FormatterPtr& formatter, const VornMediaPtr& media, const VornPartPtr& part,
                             const VornStreamPtr& stream) override;

private:
    MediaItemDecisionInfoPtr mediaDecision(const VornMediaPtr& media) const;
    MediaPartDecisionInfoPtr partDecision(const VornMediaPtr& media, const VornPartPtr& part) const;
    void fillDecisionAttributes(const MediaItemDecisionInfo& decision);
    void fillPartAttributes(const MediaPartDecisionInfo& part, int index);
    void fillStreamAttributes(const MediaStreamDecisionInfo& decision, const std::string& section);

    MetadataItemDecisionInfoPtr decision_;
};

// The answer's container: the fetched container's attributes less its size.
std::shared_ptr<MediaContainer> buildDecisionContainer(const VornContainer& source);

// "1080p", "720p", "480p", "SD" by height, or empty when unset.
std::string resolutionLabel(const Resolution& resolution);

}  // namespace vorn::server
