#include "kit/Foundation/StringAdditions.h"
#include "kit/model/VNKAuxiliaryModels.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"
#include "kit/network/VNKNetworkTask.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/servers/VNKServerDevice.h"
#include "kit/sync/VNKSyncListEntry.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>

using platform::ErrorPtr;

namespace {

constexpr auto trackType = VNKMetadataType(10);
constexpr auto photoType = VNKMetadataType(13);

// Without the owning server nothing can be asked; the screens hear it as an unreachable server.
ErrorPtr noServerError() { return platform::Error::make("VNKSyncError", 2); }

std::string joined(const std::vector<std::string>& keys) {
    std::string text;
    for (const auto& key : keys) text += (text.empty() ? "" : ",") + key;
    return text;
}

}  // namespace

std::shared_ptr<VNKSyncListEntryDetailController> VNKSyncListEntryDetailController::initWithSyncListEntry(
    std::shared_ptr<VNKSyncListEntry> entry) {
    return vn::make<VNKSyncListEntryDetailController>(std::move(entry));
}

std::shared_ptr<VNKContainer> VNKSyncListEntryDetailController::container() const {
    std::lock_guard lock(lock_);
    return container_;
}

void VNKSyncListEntryDetailController::loadWithCompletionHandler(Completion completion) {
    uint64_t load;
    {
        std::lock_guard lock(lock_);
        load = ++loads_;
        completeMetadatas_.clear();
        incompleteMetadatas_.clear();
        container_.reset();
    }
    if (auto delegate = delegate_.lock()) delegate->syncListEntryDetailControllerWillLoadMetadatas(*this);

    auto server = entry_ ? entry_->server() : nullptr;
    auto source = server ? server->defaultContentSource() : nullptr;
    auto item = entry_ ? entry_->syncItem() : nullptr;
    if (!source || !item) return finishLoading(nullptr, noServerError(), completion, load);

    auto self = std::static_pointer_cast<VNKSyncListEntryDetailController>(shared_from_this());
    source->containerWithPathCompletionHandler(
        "/sync/items/" + std::to_string(item->iden),
        [self, source, completion, load](const auto&, const std::shared_ptr<VNKContainer>& container, const ErrorPtr& error) {
            auto finish = [self, completion, load](const std::shared_ptr<VNKContainer>& shown, const ErrorPtr& failure) {
                self->finishLoading(shown, failure, completion, load);
            };
            std::vector<std::shared_ptr<VNKMetadata>> grouped;
            if (container && !error) {
                for (const auto& child : container->allChildren()) {
                    auto metadata = std::dynamic_pointer_cast<VNKMetadata>(child);
                    if (metadata && metadata->parentRatingKey && (metadata->type() == trackType || metadata->type() == photoType))
                        grouped.push_back(metadata);
                }
            }
            if (grouped.empty()) return finish(container, error);

            std::vector<VNKModelPtr> rest;
            for (const auto& child : container->allChildren())
                if (std::find(grouped.begin(), grouped.end(), child) == grouped.end()) rest.push_back(child);
            container->setChildren(rest);
            std::vector<std::string> parents;
            for (const auto& metadata : grouped)
                if (std::find(parents.begin(), parents.end(), *metadata->parentRatingKey) == parents.end())
                    parents.push_back(*metadata->parentRatingKey);

            source->containerWithPathCompletionHandler(
                "/library/metadata/" + joined(parents),
                [finish, container, grouped, rest, error](const auto&, const std::shared_ptr<VNKContainer>& albums, const auto&) {
                    // Without an answer the tracks and photos stay out: there is no album to show them under.
                    if (albums) {
                        std::vector<VNKModelPtr> children;
                        for (const auto& album : albums->childrenOfKind<VNKMetadata>()) {
                            auto group = VNKModel::createWithModel<VNKGroupedSyncMetadata>(*album);
                            for (const auto& metadata : grouped) {
                                auto synced = std::dynamic_pointer_cast<VNKSyncMetadata>(metadata);
                                if (synced && metadata->parentRatingKey == album->ratingKey) group->childMetadatas.push_back(synced);
                            }
                            children.push_back(group);
                        }
                        children.insert(children.end(), rest.begin(), rest.end());
                        container->setChildren(children);
                    }
                    finish(container, error);
                });
        });
}

void VNKSyncListEntryDetailController::finishLoading(const std::shared_ptr<VNKContainer>& container, const ErrorPtr& error,
                                                     const Completion& completion, uint64_t load) {
    bool latest;
    {
        std::lock_guard lock(lock_);
        latest = load == loads_;
        if (latest) container_ = container;
    }
    if (latest) {
        createMetadataArrays();
        if (auto delegate = delegate_.lock()) delegate->syncListEntryDetailControllerDidLoadMetadatas(*this);
    }
    // Its caller waits for it all the same.
    if (completion) completion(error);
}

std::vector<std::shared_ptr<VNKSyncMetadata>> VNKSyncListEntryDetailController::allMetadatas() const {
    auto shown = container();
    return shown ? shown->childrenOfKind<VNKSyncMetadata>() : std::vector<std::shared_ptr<VNKSyncMetadata>>{};
}

void VNKSyncListEntryDetailController::createMetadataArrays() {
    std::vector<std::shared_ptr<VNKSyncMetadata>> complete, incomplete;
    for (const auto& metadata : allMetadatas()) (metadata->syncState() == 1 ? complete : incomplete).push_back(metadata);
    std::lock_guard lock(lock_);
    completeMetadatas_ = std::move(complete);
    incompleteMetadatas_ = std::move(incomplete);
}

std::vector<std::shared_ptr<VNKSyncMetadata>> VNKSyncListEntryDetailController::metadatasWithCompletedState(bool completed) const {
    std::lock_guard lock(lock_);
    return completed ? completeMetadatas_ : incompleteMetadatas_;
}

void VNKSyncListEntryDetailController::reprocessMetadataWithCompletionHandler(const std::shared_ptr<VNKMetadata>& metadata,
                                                                              Completion completion) {
    if (!std::dynamic_pointer_cast<VNKSyncMetadata>(metadata))
        VN_LOG_ERROR("Assertion failure: [metadata isKindOfClass:[VNKSyncMetadata class]]");
    if (auto group = std::dynamic_pointer_cast<VNKGroupedSyncMetadata>(metadata)) {
        struct Join {
            std::mutex lock;
            size_t outstanding;
            ErrorPtr error;
        };
        auto join = std::make_shared<Join>();
        join->outstanding = group->childMetadatas.size();
        auto answered = [join, completion](const ErrorPtr& error) {
            bool last;
            ErrorPtr result;
            {
                std::lock_guard lock(join->lock);
                if (error) join->error = error;
                last = --join->outstanding == 0;
                result = join->error;
            }
            if (last && completion) platform::dispatch::DispatchQueue::main()->async([completion, result] { completion(result); });
        };
        if (group->childMetadatas.empty()) {
            if (completion) platform::dispatch::DispatchQueue::main()->async([completion] { completion(nullptr); });
            return;
        }
        for (const auto& child : group->childMetadatas) reprocessMetadataWithCompletionHandler(child, answered);
        return;
    }
    auto server = entry_ ? entry_->server() : nullptr;
    if (!server || !metadata || !metadata->ratingKey) {
        if (completion) completion(server ? platform::Error::make("VNKSyncError", 0) : noServerError());
        return;
    }
    // The key comes from the server's answer: encoded, it stays one segment of the path.
    server->PUT("/sync/" + entry_->clientIdentifier() + "/item/" + vnk_URLEncodedString(*metadata->ratingKey) + "/reprocess", std::nullopt,
                [completion](const auto&, const auto&, const ErrorPtr& error) {
                    if (completion) completion(error);
                });
}
