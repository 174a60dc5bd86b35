#include "kit/Foundation/VNKAsyncOperation.h"

using platform::dispatch::OperationIsExecutingKey;
using platform::dispatch::OperationIsFinishedKey;

void VNKAsyncOperation::start() {
    // An operation runs once: a second start would perform its work again, and would take a
    // finished operation back to executing.
    if (started_.exchange(true) || finishing_.load()) return;
    if (isCancelled()) {
        operationDidFinish();
        return;
    }
    updateOperationState(true);
    performOperation();
}

void VNKAsyncOperation::operationDidFinish() {
    // Work that ends on two roads (its answer and a cancel, say) finishes the operation once:
    // observers hear of the end once.
    if (finishing_.exchange(true)) return;
    updateOperationState(false);
}

void VNKAsyncOperation::updateOperationState(bool executing) {
    willChangeValueForKey(OperationIsFinishedKey);
    willChangeValueForKey(OperationIsExecutingKey);
    finished_.store(!executing);
    executing_.store(executing);
    didChangeValueForKey(OperationIsExecutingKey);
    didChangeValueForKey(OperationIsFinishedKey);
}
