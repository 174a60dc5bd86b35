#include "kit/Foundation/VNKAsyncOperation.h"

using platform::dispatch::OperationIsExecutingKey;
using platform::dispatch::OperationIsFinishedKey;

void VNKAsyncOperation::start() {
    bool executing = !isCancelled();
    updateOperationState(executing);
    if (executing) performOperation();
}

void VNKAsyncOperation::operationDidFinish() { updateOperationState(false); }

void VNKAsyncOperation::updateOperationState(bool executing) {
    willChangeValueForKey(OperationIsFinishedKey);
    willChangeValueForKey(OperationIsExecutingKey);
    finished_.store(!executing);
    executing_.store(executing);
    didChangeValueForKey(OperationIsExecutingKey);
    didChangeValueForKey(OperationIsFinishedKey);
}
