/*
 * Passes a changed view offset from a play-queue item to the blocks registered for the same key
 * and device. The construction hook puts an observer on each item it is given; a change there goes
 * to the serial queue, which looks up the listeners, and then to the main queue, which runs their
 * blocks. Registration and lookup both build their map key with keyForMetadata(), so the two must
 * keep using the same form.
 */
#include "app/services/VNMetadataViewOffsetCoordinator.h"

#include "kit/model/VNKMetadata.h"
#include "kit/servers/VNKServer.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

namespace {
// Its address serves as the association key; the value is not read.
const char kViewOffsetObserverKey = 0;
}

std::shared_ptr<VNMetadataViewOffsetObserver> vn_viewOffsetObserver(const platform::runtime::Object& owner) {
    // The static cast holds because observeMetadataViewOffset() stores nothing but this observer
    // type under the key, which is private to this file.
    return std::static_pointer_cast<VNMetadataViewOffsetObserver>(owner.associatedValue(&kViewOffsetObserverKey));
}

VNMetadataViewOffsetCoordinator::VNMetadataViewOffsetCoordinator()
    : syncQueue_(platform::dispatch::DispatchQueue::createSerial(queueLabel)) {}

std::shared_ptr<VNMetadataViewOffsetCoordinator> VNMetadataViewOffsetCoordinator::sharedCoordinator() {
    static const auto shared = vn::make<VNMetadataViewOffsetCoordinator>();
    return shared;
}

void VNMetadataViewOffsetCoordinator::swizzlePlayQueueMetadatas() {
    static std::once_flag once;
    std::call_once(once, [] {
        VNKMetadata::setPlayQueueXMLConstructionHook(
            [](const std::shared_ptr<VNKMetadata>& item) { sharedCoordinator()->observePlayQueueMetadataViewOffsetChanges(item); });
    });
}

// Joins the item's key and the device identifier, so "/items/5" on device "abc" becomes
// "/items/5-abc" and equal keys on two servers stay apart. Without an identifier the bare key is
// used. Callers here check for a missing key first, as it triggers the assertion.
std::string VNMetadataViewOffsetCoordinator::keyForMetadata(const VNKMetadata& metadata) {
    auto key = metadata.key;
    if (!key) platform::runtime::parameterAssertionFailure(__func__, __FILE__, __LINE__, "key");
    std::string out = key.value_or("");
    auto device = metadata.device();
    auto identifier = device ? device->identifier() : std::nullopt;
    if (identifier)
        out += "-" + *identifier;
    else
        VN_LOG_WARNING("Trying to generate a key for a metadata with no device");
    return out;
}

void VNMetadataViewOffsetCoordinator::observeMetadataViewOffset(const std::shared_ptr<VNKMetadata>& metadata,
                                                                platform::runtime::Object& owner,
                                                                VNMetadataViewOffsetObserver::Block block) {
    if (!metadata || !metadata->key) return;
    auto observer = vn::make<VNMetadataViewOffsetObserver>(std::move(block));
    // Replacing the owner's previous observer before the map is pruned lets that one expire in
    // time to be erased below, if nothing else holds it and it was registered under the same key.
    owner.setAssociatedValue(&kViewOffsetObserverKey, observer);
    const std::string key = keyForMetadata(*metadata);
    // The wait makes the captures by reference valid and means the listener is in place on return.
    // Calling this from syncQueue_ itself would deadlock.
    syncQueue_->sync([this, &key, &observer] {
        auto& set = observersMap_[key];
        std::erase_if(set, [](const auto& weak) { return weak.expired(); });
        set.push_back(observer);
    });
}

void VNMetadataViewOffsetCoordinator::observePlayQueueMetadataViewOffsetChanges(const std::shared_ptr<VNKMetadata>& metadata) {
    if (!metadata) return;
    std::weak_ptr<VNMetadataViewOffsetCoordinator> weakSelf = std::static_pointer_cast<VNMetadataViewOffsetCoordinator>(shared_from_this());
    // The callback is stored on the item, so a strong capture would make the item keep itself
    // alive.
    std::weak_ptr<VNKMetadata> weakItem = metadata;
    metadata->setViewOffsetObserver([weakSelf, weakItem](VNKMetadata&) {
        auto self = weakSelf.lock();
        auto item = weakItem.lock();
        if (self && item) self->handleViewOffsetChangeInMetadata(item);
    });
}

void VNMetadataViewOffsetCoordinator::handleViewOffsetChangeInMetadata(const std::shared_ptr<VNKMetadata>& metadata) {
    if (!metadata || !metadata->key) return;
    auto self = std::static_pointer_cast<VNMetadataViewOffsetCoordinator>(shared_from_this());
    syncQueue_->async([self, metadata] {
        auto found = self->observersMap_.find(keyForMetadata(*metadata));
        if (found == self->observersMap_.end()) return;
        for (const auto& weak : found->second) {
            auto observer = weak.lock();
            if (!observer) continue;
            // Captures the weak pointer, not the locked observer, so an owner that goes away
            // before the main queue gets here receives no call. The offset is read when the block
            // runs, so quick successive changes may deliver the newest value more than once.
            platform::dispatch::DispatchQueue::main()->async([weak, metadata] {
                auto observer = weak.lock();
                if (!observer || !observer->block) return;
                auto device = metadata->device();
                auto identifier = device ? device->identifier() : std::nullopt;
                observer->block(metadata->key.value_or(""), identifier.value_or(""), metadata->viewOffset);
            });
        }
    });
}
