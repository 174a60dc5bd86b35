#pragma once
// Carries a playing item's new resume position to every screen that shows the same item from the
// same server: play-queue items built from server XML are watched, and listeners register by the
// item's key and server. Listeners are held weakly (their owner keeps them) and called on the
// main queue; the map is guarded by one serial queue.

#include "platform/base/Object.h"
#include "platform/dispatch/DispatchQueue.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class VNKMetadata;

class VNMetadataViewOffsetObserver : public platform::runtime::Object {
    VN_CLASS(VNMetadataViewOffsetObserver, Object)
    using Block = std::function<void(const std::string& key, const std::string& serverIdentifier, double viewOffset)>;
    explicit VNMetadataViewOffsetObserver(Block block) : block(std::move(block)) {}
    Block block;
};

class VNMetadataViewOffsetCoordinator : public platform::runtime::Object {
    VN_CLASS(VNMetadataViewOffsetCoordinator, Object)

    static constexpr const char* queueLabel = "com.vornapp.VNMetadataViewOffsetCoordinatorQueue";

    static std::shared_ptr<VNMetadataViewOffsetCoordinator> sharedCoordinator();
    // Installs the construction hook on play-queue items built from XML (once per process).
    static void swizzlePlayQueueMetadatas();

    // The owner keeps the listener (a second registration replaces its first).
    void observeMetadataViewOffset(const std::shared_ptr<VNKMetadata>& metadata, platform::runtime::Object& owner,
                                   VNMetadataViewOffsetObserver::Block block);
    void observePlayQueueMetadataViewOffsetChanges(const std::shared_ptr<VNKMetadata>& metadata);
    void handleViewOffsetChangeInMetadata(const std::shared_ptr<VNKMetadata>& metadata);
    static std::string keyForMetadata(const VNKMetadata& metadata);

    VNMetadataViewOffsetCoordinator();

private:
    platform::dispatch::DispatchQueuePtr syncQueue_;
    std::map<std::string, std::vector<std::weak_ptr<VNMetadataViewOffsetObserver>>> observersMap_;
};

// The listener an object carries (null when it has none).
std::shared_ptr<VNMetadataViewOffsetObserver> vn_viewOffsetObserver(const platform::runtime::Object& owner);
