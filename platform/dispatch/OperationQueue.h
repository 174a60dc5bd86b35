#pragma once
// Operations and operation queues. An operation's state is read through isExecuting/isFinished/
// isCancelled and announced by key-value observation under those keys; a queue starts an
// operation by calling start() and treats it as running until it announces isFinished.

#include "platform/base/Object.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::dispatch {

inline const std::string OperationIsExecutingKey = "isExecuting";
inline const std::string OperationIsFinishedKey = "isFinished";
inline const std::string OperationIsCancelledKey = "isCancelled";

class Operation : public runtime::Object {
    VN_CLASS(Operation, Object)

    // Not cancelled: executing, main(), finished. Cancelled: straight to finished.
    virtual void start();
    virtual void main() {}
    virtual void cancel();

    virtual bool isCancelled() const { return cancelled_.load(); }
    virtual bool isExecuting() const { return executing_.load(); }
    virtual bool isFinished() const { return finished_.load(); }
    virtual bool isAsynchronous() const { return false; }
    virtual bool isReady() const { return true; }

    // Runs once, on the thread that finishes the operation, before its observers hear of it.
    void setCompletionBlock(std::function<void()> block);
    // Blocks the caller until the operation has announced its end (and its completion has run).
    void waitUntilFinished();

    foundation::Value valueForKey(const std::string& key) const override;
    void didChangeValueForKey(const std::string& key) override;

private:
    void setState(bool executing, bool finished);

    std::atomic<bool> cancelled_{false};
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> completionRan_{false};
    std::mutex waitMutex_;
    bool finishHandled_ = false;
    std::condition_variable waitCv_;
    std::function<void()> completion_;
};

class BlockOperation : public Operation {
    VN_CLASS(BlockOperation, Operation)

    static std::shared_ptr<BlockOperation> create(std::function<void()> block);
    explicit BlockOperation(std::function<void()> block) : block_(std::move(block)) {}
    void main() override {
        if (block_) block_();
    }

private:
    std::function<void()> block_;
};

class OperationQueue : public runtime::Object {
    VN_CLASS(OperationQueue, Object)

    static constexpr int64_t DefaultMaxConcurrentOperationCount = -1;

    static std::shared_ptr<OperationQueue> create(std::string name = {},
                                                  int64_t maxConcurrentOperationCount = DefaultMaxConcurrentOperationCount);
    // Runs its operations one at a time on the main queue.
    static std::shared_ptr<OperationQueue> main();
    // The queue whose operation the calling code runs in (the main queue on the main thread), else null.
    static std::shared_ptr<OperationQueue> current();

    std::string name() const;
    void setName(std::string name);
    int64_t maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(int64_t count);  // -1: as many as the workers allow
    bool isSuspended() const;
    void setSuspended(bool suspended);

    void addOperation(const std::shared_ptr<Operation>& operation);
    void addOperationWithBlock(std::function<void()> block);
    void cancelAllOperations();
    std::vector<std::shared_ptr<Operation>> operations() const;
    size_t operationCount() const;
    void waitUntilAllOperationsAreFinished();

    struct State;
    explicit OperationQueue(std::shared_ptr<State> state);
    ~OperationQueue() override;

private:
    std::shared_ptr<State> state_;
};

}  // namespace platform::dispatch
