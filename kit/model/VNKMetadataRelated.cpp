// The members of an item that rest on the hub, auxiliary and source models.

#include "kit/model/VNKAuxiliaryModels.h"
#include "kit/model/VNKHub.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKSource.h"

using platform::foundation::Value;

std::shared_ptr<VNKOverlay> VNKMetadata::overlay() const {
    auto all = childrenOfKind<VNKOverlay>();
    return all.empty() ? nullptr : all.front();
}

std::shared_ptr<VNKGeolocation> VNKMetadata::geolocation() const {
    // Kept after the first hit, so later changes to the children are not seen. A miss is not
    // remembered, and the next call searches again.
    if (!geolocation_) {
        auto all = childrenOfKind<VNKGeolocation>();
        if (!all.empty()) geolocation_ = all.front();
    }
    return geolocation_;
}

// A source set on the item wins; otherwise one is derived from the item on the call and not stored
// here.
std::shared_ptr<VNKSource> VNKMetadata::source() const { return source_ ? source_ : VNKSource::baseSourceFromMetadata(*this); }

namespace {
OptString metadataTypeText(VNKMetadataType type) {
    // Runs the parsing transformer backwards, so the text is the one that would be read in. A type
    // without a text gives nullopt.
    auto text = VNKValueTransformers::reverseTransform(VNKStringToMetadataTypeTransformer, Value(int64_t(type)));
    return text.string() ? OptString(*text.string()) : std::nullopt;
}
}  // namespace

OptString VNKMetadata::typeString() const { return metadataTypeText(type()); }

OptString VNKMetadata::grandparentTypeString() const { return metadataTypeText(grandparentType()); }

std::vector<std::shared_ptr<VNKRelatedDirectory>> VNKMetadata::allRelatedContentDirectories() const {
    auto related = relatedContentContainer();
    return related ? related->childrenOfKind<VNKRelatedDirectory>() : std::vector<std::shared_ptr<VNKRelatedDirectory>>();
}

std::vector<std::shared_ptr<VNKHub>> VNKMetadata::allRelatedContentHubs() const {
    std::vector<std::shared_ptr<VNKHub>> hubs;
    auto related = relatedContentContainer();
    if (!related) return hubs;
    for (auto& hub : related->childrenOfKind<VNKHub>()) {
        // Empty hubs are dropped here, and the lookups by type and by identifier as well as
        // hasRelatedContent build on this list, so they do not see them either.
        if (!hub->isEmpty()) hubs.push_back(hub);
    }
    return hubs;
}

std::vector<std::shared_ptr<VNKHub>> VNKMetadata::relatedContentHubsWithType(VNKMetadataType type) const {
    std::vector<std::shared_ptr<VNKHub>> hubs;
    for (auto& hub : allRelatedContentHubs()) {
        if (hub->type() == type) hubs.push_back(hub);
    }
    return hubs;
}

std::shared_ptr<VNKHub> VNKMetadata::relatedContentHubWithIdentifier(const std::string& identifier) const {
    for (auto& hub : allRelatedContentHubs()) {
        // The first match in child order wins if an identifier occurs twice.
        if (hub->hubIdentifier == identifier) return hub;
    }
    return nullptr;
}

// A hub without content does not count, whereas a directory counts by its mere presence.
bool VNKMetadata::hasRelatedContent() const { return !allRelatedContentHubs().empty() || !allRelatedContentDirectories().empty(); }
