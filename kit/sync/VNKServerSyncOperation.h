#pragma once
// Applies a server's pending deletions before the rest of its change stream is read: pages of
// the stream restricted to deletions, each from the changestamp the previous page ended at,
// until the server reports no more. Plus the two requests that make a server rebuild its sync
// lists and sync content for this device.

#include "kit/Foundation/VNKAsyncOperation.h"
#include "kit/sync/VNKSyncClient.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class VNKNetworkTask;
class VNKServerDevice;

namespace platform::dispatch {
class DispatchQueue;
}

class VNKServerSyncOperation : public VNKAsyncOperation {
    VN_CLASS(VNKServerSyncOperation, VNKAsyncOperation)
    static std::shared_ptr<VNKServerSyncOperation> initWithSyncClientServerInitialChangestampActionProcessor(
        std::shared_ptr<VNKSyncClient> client, std::shared_ptr<VNKServerDevice> server, uint64_t initialChangestamp,
        VNKSyncClient::ActionProcessor actionProcessor);
    VNKServerSyncOperation(std::shared_ptr<VNKSyncClient> client, std::shared_ptr<VNKServerDevice> server, uint64_t initialChangestamp,
                           VNKSyncClient::ActionProcessor actionProcessor);

    const std::shared_ptr<VNKSyncClient>& client() const { return client_; }
    const std::shared_ptr<VNKServerDevice>& server() const { return server_; }
    uint64_t initialChangestamp() const { return initialChangestamp_; }
    std::shared_ptr<VNKNetworkTask> currentTask() const;

    void performOperation() override;
    void syncDeletionsFromChangestamp(uint64_t changestamp);
    void cancel() override;

private:
    // On the scheduler: asks for one page of deletions.
    void requestDeletionsFromChangestamp(uint64_t changestamp);

    const std::shared_ptr<VNKSyncClient> client_;
    const std::shared_ptr<VNKServerDevice> server_;
    const uint64_t initialChangestamp_;
    const VNKSyncClient::ActionProcessor actionProcessor_;
    const std::shared_ptr<platform::dispatch::DispatchQueue> scheduler_;
    mutable std::mutex m_;
    std::shared_ptr<VNKNetworkTask> currentTask_;
};

// PUT "/sync/refreshSynclists", then, when it succeeded, PUT "/sync/refreshContent"; the handler
// gets nil only when both succeeded.
std::shared_ptr<VNKNetworkTask> refreshSyncListsWithCompletionHandler(const std::shared_ptr<VNKServerDevice>& server,
                                                                      std::function<void(const platform::ErrorPtr& error)> completion);
