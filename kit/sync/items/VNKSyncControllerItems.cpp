// The sync controller's part that sees the content and playback layers: validating and building
// sync items of library items and lists.
#include "kit/content/VNKContentController.h"
#include "kit/content/VNKURIGenerator.h"
#include "kit/model/VNKMetadata.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/sync/VNKSyncController.h"
#include "kit/sync/items/VNKSyncableItems.h"
#include "platform/log/LogFacility.h"

namespace {

std::shared_ptr<VNKPlaybackOptions> currentOptions(const VNKSyncController::ItemSources& sources) {
    return sources.playbackOptionsProvider ? sources.playbackOptionsProvider->playbackOptions() : nullptr;
}

}  // namespace

bool VNKSyncController::canSyncMetadataFailureReason(const std::shared_ptr<VNKMetadata>& metadata, VNKSyncFailureReason* reason) const {
    return canSyncItemFailureReason(*VNKSyncableItem::syncableItemWithMetadata(metadata), reason);
}

bool VNKSyncController::canSyncContentFromControllerFailureReason(const std::shared_ptr<VNKContentController>& controller,
                                                                  VNKSyncFailureReason* reason) const {
    return canSyncItemFailureReason(*VNKSyncableItem::syncableItemWithContentController(controller), reason);
}

VNKSyncItemPtr VNKSyncController::syncItemWithMetadata(const VNKMetadata& metadata) const {
    // Without a URI generator no location can be named; the item is still made, as with any
    // item that cannot be named.
    static const VNKURIGenerator unnamed(nullptr);
    const auto& generator = itemSources_.URIGenerator ? *itemSources_.URIGenerator : unnamed;
    return existingItemOrNewItem(VNKSyncItem::syncItemWithMetadataURIGeneratorPlaybackOptionsAppSettings(
        metadata, generator, currentOptions(itemSources_), itemSources_.appSettings));
}

VNKSyncItemPtr VNKSyncController::syncItemWithContentController(const VNKContentController& controller) const {
    static const VNKURIGenerator unnamed(nullptr);
    const auto& generator = itemSources_.URIGenerator ? *itemSources_.URIGenerator : unnamed;
    return existingItemOrNewItem(VNKSyncItem::syncItemWithContentControllerURIGeneratorPlaybackOptionsAppSettings(
        controller, generator, currentOptions(itemSources_), itemSources_.appSettings));
}
