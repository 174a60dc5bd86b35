#include "kit/sync/VNKServerSyncOperation.h"

#include "kit/network/VNKNetworkTask.h"
#include "kit/servers/VNKServerDevice.h"
#include "kit/sync/VNKDatabaseChange.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

std::shared_ptr<VNKServerSyncOperation> VNKServerSyncOperation::initWithSyncClientServerInitialChangestampActionProcessor(
    std::shared_ptr<VNKSyncClient> client, std::shared_ptr<VNKServerDevice> server, uint64_t initialChangestamp,
    VNKSyncClient::ActionProcessor actionProcessor) {
    return vn::make<VNKServerSyncOperation>(std::move(client), std::move(server), initialChangestamp, std::move(actionProcessor));
}

VNKServerSyncOperation::VNKServerSyncOperation(std::shared_ptr<VNKSyncClient> client, std::shared_ptr<VNKServerDevice> server,
                                               uint64_t initialChangestamp, VNKSyncClient::ActionProcessor actionProcessor)
    : client_(std::move(client)),
      server_(std::move(server)),
      initialChangestamp_(initialChangestamp),
      actionProcessor_(std::move(actionProcessor)),
      scheduler_(platform::dispatch::DispatchQueue::createSerial("ServerSyncOperation")) {}

std::shared_ptr<VNKNetworkTask> VNKServerSyncOperation::currentTask() const {
    std::lock_guard lock(m_);
    return currentTask_;
}

void VNKServerSyncOperation::performOperation() { syncDeletionsFromChangestamp(initialChangestamp_); }

void VNKServerSyncOperation::syncDeletionsFromChangestamp(uint64_t changestamp) {
    if (isCancelled()) {
        operationDidFinish();
        return;
    }
    // Every page after the first starts from the answer to the one before, on whatever thread
    // that answer arrives; waiting there for our scheduler could wait for a thread that is
    // itself waiting for this one. The page is only handed over.
    auto self = std::static_pointer_cast<VNKServerSyncOperation>(shared_from_this());
    scheduler_->async([self, changestamp] { self->requestDeletionsFromChangestamp(changestamp); });
}

void VNKServerSyncOperation::requestDeletionsFromChangestamp(uint64_t changestamp) {
    if (isCancelled()) {
        operationDidFinish();
        return;
    }
    auto self = std::static_pointer_cast<VNKServerSyncOperation>(shared_from_this());
    VN_LOG_INFO("Syncing deletions for server " + server_->description() + " from changestamp " + std::to_string(changestamp));
    auto task = client_->syncFromServer(server_, int64_t(changestamp), Dictionary{{"onlyDeletes", Value(true)}}, actionProcessor_,
                                        [self, changestamp](const VNKSyncClient::ChangeList& changes, bool more, const ErrorPtr&) {
                                            // A page that ends where it began, or before, would only be asked for
                                            // again: the stream does not move on.
                                            if (more && !changes.empty() && changes.back()->changestamp > int64_t(changestamp)) {
                                                self->syncDeletionsFromChangestamp(uint64_t(changes.back()->changestamp));
                                                return;
                                            }
                                            self->operationDidFinish();
                                        });
    {
        std::lock_guard lock(m_);
        currentTask_ = task;
    }
    // A cancel that came while the request was being made found no task to stop.
    if (isCancelled() && task) task->cancel();
}

void VNKServerSyncOperation::cancel() {
    VNKAsyncOperation::cancel();
    // Not through the scheduler: a cancel may come from a thread the scheduler's job waits for.
    if (auto task = currentTask()) task->cancel();
}

std::shared_ptr<VNKNetworkTask> refreshSyncListsWithCompletionHandler(const std::shared_ptr<VNKServerDevice>& server,
                                                                      std::function<void(const ErrorPtr& error)> completion) {
    VN_LOG_DEBUG("Refreshing sync lists on server " + server->description());
    return server->PUT(
        "/sync/refreshSynclists", std::nullopt,
        [server, completion](const std::shared_ptr<VNKNetworkTask>&, const VNKResponseObject&, const ErrorPtr& error) {
            if (error) {
                VN_LOG_ERROR("Unable to refresh sync lists on " + server->description() + ": " + error->localizedDescription());
                if (completion) completion(error);
                return;
            }
            server->PUT(
                "/sync/refreshContent", std::nullopt,
                [server, completion](const std::shared_ptr<VNKNetworkTask>&, const VNKResponseObject&, const ErrorPtr& error) {
                    if (error) {
                        VN_LOG_ERROR("Unable to refresh sync lists on " + server->description() + ": " + error->localizedDescription());
                    } else {
                        VN_LOG_DEBUG("Sync list refresh on " + server->description() + " complete");
                    }
                    if (completion) completion(error);
                });
        });
}
