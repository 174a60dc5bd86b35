/*
 * Fetches an item's post-play hubs from its content source and keeps the answered container. The
 * getters work their lists out from that container on each call, so they give nothing until a
 * container is there. Empty hubs are dropped in hubs(), on which the up-next and related getters
 * build, so neither returns one.
 */
#include "kit/playback/engines/VNKPostPlayController.h"

#include "kit/Foundation/VNKContentSource.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKHub.h"
#include "kit/model/VNKMetadata.h"
#include "platform/log/LogFacility.h"

#include <cstdio>

void VNKPostPlayController::loadContentWithCompletionHandler(Completion completion) {
    if (hubsContainer_) {
        if (completion) completion(nullptr);
        return;
    }
    auto source = metadata_ ? metadata_->contentSource() : nullptr;
    if (!source) {
        // Nothing to ask: the item has no source (a local or detached item).
        auto error = platform::Error::make("VNKPostPlayController", 1, {});
        if (completion) completion(error);
        return;
    }
    const std::string path = "/hubs/metadata/" + metadata_->ratingKey.value_or("") + "/postplay";
    loading_ = true;
    // The request holds the controller weakly: if it is gone when the answer comes, the container
    // is dropped but the completion still runs.
    std::weak_ptr<VNKPostPlayController> weak = std::static_pointer_cast<VNKPostPlayController>(shared_from_this());
    source->containerWithPathCompletionHandler(
        path, [weak, completion](const auto&, const std::shared_ptr<VNKContainer>& container, const platform::ErrorPtr& error) {
            auto me = weak.lock();
            if (me) {
                me->loading_ = false;
                if (error) {
                    VN_LOG_ERROR("Error loading postplay info for '" + me->metadata_->title().value_or("(null)") + "' (" +
                                 me->metadata_->key.value_or("(null)") + "): " + error->description());
                } else {
                    me->hubsContainer_ = container;
                }
            }
            if (completion) completion(error);
        });
}

std::vector<std::shared_ptr<VNKHub>> VNKPostPlayController::hubs() const {
    std::vector<std::shared_ptr<VNKHub>> out;
    if (!hubsContainer_) return out;
    for (auto& hub : hubsContainer_->childrenOfKind<VNKHub>()) {
        if (!hub->isEmpty()) out.push_back(hub);
    }
    return out;
}

std::shared_ptr<VNKHub> VNKPostPlayController::upNextHub() const {
    // The first flagged hub wins, while relatedContent() removes every flagged one. With flagged
    // hubs A and B, A is returned here and B appears in neither result.
    for (auto& hub : hubs()) {
        if (hub->upNext) return hub;
    }
    return nullptr;
}

std::shared_ptr<VNKMetadata> VNKPostPlayController::upNextMetadata() const {
    auto hub = upNextHub();
    if (!hub) return nullptr;
    auto items = hub->metadata();
    // Only the first item is looked at: if it is not a VNKMetadata the cast gives null, and later
    // items are not tried.
    return items.empty() ? nullptr : std::dynamic_pointer_cast<VNKMetadata>(items.front());
}

std::vector<std::shared_ptr<VNKHub>> VNKPostPlayController::relatedContent() const {
    auto out = hubs();
    std::erase_if(out, [](const std::shared_ptr<VNKHub>& hub) { return hub->upNext; });
    return out;
}

std::string VNKPostPlayController::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    std::string list = "(";
    // The list starts as "(", so a size above 1 means a hub is already there and a separator is
    // due: "(a, b)".
    for (const auto& hub : hubs()) list += (list.size() > 1 ? ", " : "") + hub->description();
    list += ")";
    return std::string("<VNKPostPlayController:") + address + " self.metadata=" + (metadata_ ? metadata_->description() : "(null)") +
           " self.hubs=" + list + ">";
}
