#include "kit/Foundation/VNKOperationQueueScheduler.h"

#include "platform/runtime/Assert.h"

using platform::dispatch::BlockOperation;
using platform::dispatch::OperationQueue;

VNKOperationQueueScheduler::VNKOperationQueueScheduler(std::shared_ptr<OperationQueue> queue) : internalQueue_(std::move(queue)) {
    name_ = internalQueue_ ? internalQueue_->name() : std::string();
}

std::shared_ptr<VNKOperationQueueScheduler> VNKOperationQueueScheduler::initWithOperationQueue(std::shared_ptr<OperationQueue> queue) {
    return std::make_shared<VNKOperationQueueScheduler>(std::move(queue));
}

std::shared_ptr<VNKOperationQueueScheduler> VNKOperationQueueScheduler::initWithMaxConcurrentOperationCountName(int64_t count,
                                                                                                                const std::string& name) {
    return initWithOperationQueue(OperationQueue::create(name, count));
}

std::shared_ptr<VNKOperationQueueScheduler> VNKOperationQueueScheduler::initWithName(const std::string& name) {
    return initWithMaxConcurrentOperationCountName(OperationQueue::DefaultMaxConcurrentOperationCount, name);
}

void VNKOperationQueueScheduler::scheduleAsync(VNKSchedulerJob job) {
    VNK_PARAMETER_ASSERT(job);
    if (!job) return;
    internalQueue_->addOperationWithBlock(std::move(job));
}

void VNKOperationQueueScheduler::scheduleSync(const VNKSchedulerJob& job) {
    VNK_PARAMETER_ASSERT(job);
    if (!job) return;
    if (OperationQueue::current() == internalQueue_ && internalQueue_->maxConcurrentOperationCount() == 1) {
        // Waiting here would wait for ourselves forever on a one-at-a-time queue.
        VNK_ASSERT(false, "scheduleSync called from a job of its own serial scheduler");
        job();
        return;
    }
    auto operation = BlockOperation::create(job);
    internalQueue_->addOperation(operation);
    operation->waitUntilFinished();
}

void VNKOperationQueueScheduler::checkedScheduleSync(const VNKSchedulerJob& job) {
    VNK_PARAMETER_ASSERT(job);
    if (!job) return;
    if (OperationQueue::current() == internalQueue_) {
        job();
        return;
    }
    scheduleSync(job);
}

std::shared_ptr<VNKSerialScheduler> VNKOperationQueueSchedulerFactory::serialSchedulerWithName(const std::string& name) {
    return VNKOperationQueueScheduler::initWithMaxConcurrentOperationCountName(1, name);
}

std::shared_ptr<VNKConcurrentScheduler> VNKOperationQueueSchedulerFactory::concurrentSchedulerWithName(const std::string& name) {
    return VNKOperationQueueScheduler::initWithName(name);
}

std::shared_ptr<VNKSerialScheduler> VNKOperationQueueSchedulerFactory::mainThreadScheduler() {
    return VNKOperationQueueScheduler::initWithOperationQueue(OperationQueue::main());
}
