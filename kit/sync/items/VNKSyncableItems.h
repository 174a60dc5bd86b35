#pragma once
// The two things a user can ask to sync, as the sync controller validates them: one library item,
// or the whole list a content controller shows.

#include "kit/sync/VNKSyncController.h"

#include <memory>

class VNKMetadataSyncableItem : public VNKSyncableItem {
public:
    explicit VNKMetadataSyncableItem(std::shared_ptr<VNKMetadata> metadata) : metadata(std::move(metadata)) {}
    std::shared_ptr<VNKServer> server() const override;
    std::optional<std::string> containerIdentifier() const override;
    bool allowsSync() const override;
    // Every metadata controller showing this very item reloads it.
    void setNeedsUpdate() override;

    const std::shared_ptr<VNKMetadata> metadata;
};

class VNKContentControllerSyncableItem : public VNKSyncableItem {
public:
    explicit VNKContentControllerSyncableItem(std::shared_ptr<VNKContentController> contentController)
        : contentController(std::move(contentController)) {}
    std::shared_ptr<VNKServer> server() const override;
    // Of the container the controller shows now.
    std::optional<std::string> containerIdentifier() const override;
    bool allowsSync() const override;

    const std::shared_ptr<VNKContentController> contentController;
};
