#pragma once
// The suggestions shown when a video ends, for one item: its server's post-play hubs, from which
// the up-next item and the related content are read. Loaded once; a failed load may be tried
// again. Main thread only.

#include "kit/Foundation/VNKContentSource.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKHub.h"
#include "kit/model/VNKMetadata.h"
#include "platform/base/Object.h"
#include "platform/foundation/Error.h"
#include "platform/log/LogFacility.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

class VNKPostPlayController : public platform::runtime::Object {
    VN_CLASS(VNKPostPlayController, Object)

    using Completion = std::function<void(const platform::ErrorPtr& error)>;

    VNKPostPlayController(std::shared_ptr<VNKMetadata> metadata, std::shared_ptr<VNKContainer> container)
        : metadata_(std::move(metadata)), container_(std::move(container)) {}

    const std::shared_ptr<VNKMetadata>& metadata() const { return metadata_; }
    // The container the item was played from; kept for the caller.
    const std::shared_ptr<VNKContainer>& container() const { return container_; }
    bool isLoading() const { return loading_; }
    const std::shared_ptr<VNKContainer>& hubsContainer() const { return hubsContainer_; }
    void setHubsContainer(std::shared_ptr<VNKContainer> container) { hubsContainer_ = std::move(container); }

    // Answers from memory once loaded; otherwise asks the item's source. A second call while one
    // runs sends a second request, and the later answer wins.
    void loadContentWithCompletionHandler(Completion completion);

    // The non-empty hubs of the answer, in its order.
    std::vector<std::shared_ptr<VNKHub>> hubs() const;
    std::vector<std::shared_ptr<VNKHub>> allContent() const { return hubs(); }
    std::shared_ptr<VNKHub> upNextHub() const;
    std::shared_ptr<VNKMetadata> upNextMetadata() const;
    std::vector<std::shared_ptr<VNKHub>> relatedContent() const;
    bool contentLoaded() const { return hubsContainer_ != nullptr; }
    bool hasContent() const { return !hubs().empty(); }

    std::string description() const override;

private:
    std::shared_ptr<VNKMetadata> metadata_;
    std::shared_ptr<VNKContainer> container_;
    std::shared_ptr<VNKContainer> hubsContainer_;
    bool loading_ = false;
};

inline void VNKPostPlayController::loadContentWithCompletionHandler(Completion completion) {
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

inline std::vector<std::shared_ptr<VNKHub>> VNKPostPlayController::hubs() const {
    std::vector<std::shared_ptr<VNKHub>> out;
    if (!hubsContainer_) return out;
    for (auto& hub : hubsContainer_->childrenOfKind<VNKHub>()) {
        if (!hub->isEmpty()) out.push_back(hub);
    }
    return out;
}

inline std::shared_ptr<VNKHub> VNKPostPlayController::upNextHub() const {
    for (auto& hub : hubs()) {
        if (hub->upNext) return hub;
    }
    return nullptr;
}

inline std::shared_ptr<VNKMetadata> VNKPostPlayController::upNextMetadata() const {
    auto hub = upNextHub();
    if (!hub) return nullptr;
    auto items = hub->metadata();
    return items.empty() ? nullptr : std::dynamic_pointer_cast<VNKMetadata>(items.front());
}

inline std::vector<std::shared_ptr<VNKHub>> VNKPostPlayController::relatedContent() const {
    auto out = hubs();
    std::erase_if(out, [](const std::shared_ptr<VNKHub>& hub) { return hub->upNext; });
    return out;
}

inline std::string VNKPostPlayController::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    std::string list = "(";
    for (const auto& hub : hubs()) list += (list.size() > 1 ? ", " : "") + hub->description();
    list += ")";
    return std::string("<VNKPostPlayController:") + address + " self.metadata=" + (metadata_ ? metadata_->description() : "(null)") +
           " self.hubs=" + list + ">";
}
