/*
 * Answers which server and container an item belongs to and whether it may sync, by asking the
 * wrapped metadata or content controller anew at each call; no answer is cached. A missing object
 * along the way gives null, no identifier or false.
 */
#include "kit/sync/items/VNKSyncableItems.h"

#include "kit/content/VNKContentController.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"
#include "kit/servers/VNKServer.h"
#include "kit/sync/VNKMetadataNeedsUpdate.h"

// Null metadata still yields an item, not a null pointer: it has no server, refuses sync, and its
// setNeedsUpdate posts nothing.
std::shared_ptr<VNKSyncableItem> VNKSyncableItem::syncableItemWithMetadata(std::shared_ptr<VNKMetadata> metadata) {
    return std::make_shared<VNKMetadataSyncableItem>(std::move(metadata));
}

std::shared_ptr<VNKSyncableItem> VNKSyncableItem::syncableItemWithContentController(std::shared_ptr<VNKContentController> controller) {
    return std::make_shared<VNKContentControllerSyncableItem>(std::move(controller));
}

std::shared_ptr<VNKServer> VNKMetadataSyncableItem::server() const { return metadata ? metadata->device() : nullptr; }

std::optional<std::string> VNKMetadataSyncableItem::containerIdentifier() const {
    return metadata ? metadata->containerIdentifier() : std::nullopt;
}

bool VNKMetadataSyncableItem::allowsSync() const { return metadata && metadata->allowSync(); }

void VNKMetadataSyncableItem::setNeedsUpdate() {
    if (metadata) VNKPostMetadataNeedsUpdate(metadata);
}

std::shared_ptr<VNKServer> VNKContentControllerSyncableItem::server() const {
    return contentController ? contentController->device() : nullptr;
}

std::optional<std::string> VNKContentControllerSyncableItem::containerIdentifier() const {
    // Held in a local so that the null test and the call below use the same container, even if the
    // controller changes its own in between.
    auto container = contentController ? contentController->container() : nullptr;
    return container ? container->identifier() : std::nullopt;
}

bool VNKContentControllerSyncableItem::allowsSync() const {
    auto container = contentController ? contentController->container() : nullptr;
    return container && container->allowSync();
}
