#pragma once
// The suggestions shown when a video ends, for one item: its server's post-play hubs, from which
// the up-next item and the related content are read. Loaded once; a failed load may be tried
// again. Main thread only.

#include "platform/base/Object.h"
#include "platform/foundation/Error.h"

#include <functional>
#include <memory>
#include <vector>

class VNKContainer;
class VNKHub;
class VNKMetadata;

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
