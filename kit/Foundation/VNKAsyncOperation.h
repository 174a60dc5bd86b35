#pragma once
// An operation whose work finishes on a callback: the queue sees it executing from start() until
// the subclass calls operationDidFinish().

#include "platform/dispatch/OperationQueue.h"

#include <atomic>

class VNKAsyncOperation : public platform::dispatch::Operation {
    VN_CLASS(VNKAsyncOperation, Operation)

    // Cancelled: straight to finished, without performOperation. Else executing, then
    // performOperation. Only the first call does anything.
    void start() override;
    // Subclasses start their work here and return without waiting for it.
    virtual void performOperation() {}
    // Subclasses call this, on any thread, when their work is done; later calls change nothing.
    void operationDidFinish();

    bool isExecuting() const override { return executing_.load(); }
    bool isFinished() const override { return finished_.load(); }
    bool isAsynchronous() const override { return true; }

private:
    // Announces "isFinished" then "isExecuting" before, and the reverse after, the change.
    void updateOperationState(bool executing);

    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finishing_{false};
};
