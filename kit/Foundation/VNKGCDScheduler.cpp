#include "kit/Foundation/VNKGCDScheduler.h"

#include "platform/runtime/Assert.h"

#include <mutex>

using platform::dispatch::DispatchQueue;
using platform::dispatch::DispatchQueuePtr;

namespace {

const char kReentryLockKey = 0;
// The non-null mark stored under the queue's key for the duration of one re-entry test.
char kReentryMark = 1;

// One lock per queue object, shared by every scheduler over that queue.
std::shared_ptr<std::mutex> reentryLock(DispatchQueue& queue) {
    return queue.associatedValueOr<std::mutex>(&kReentryLockKey, [] { return std::make_shared<std::mutex>(); });
}

}  // namespace

VNKGCDScheduler::VNKGCDScheduler(DispatchQueuePtr queue) : internalQueue_(std::move(queue)) {
    name_ = internalQueue_ ? internalQueue_->label() : std::string();
}

std::shared_ptr<VNKGCDScheduler> VNKGCDScheduler::serialSchedulerWithName(const std::string& name) {
    return initWithDispatchQueue(DispatchQueue::createSerial(name));
}

std::shared_ptr<VNKGCDScheduler> VNKGCDScheduler::concurrentSchedulerWithName(const std::string& name) {
    return initWithDispatchQueue(DispatchQueue::createConcurrent(name));
}

std::shared_ptr<VNKGCDScheduler> VNKGCDScheduler::initWithDispatchQueue(DispatchQueuePtr queue) {
    return std::make_shared<VNKGCDScheduler>(std::move(queue));
}

void VNKGCDScheduler::scheduleAsync(VNKSchedulerJob job) {
    VNK_PARAMETER_ASSERT(job);
    if (!job) return;
    internalQueue_->async(std::move(job));
}

void VNKGCDScheduler::scheduleSync(const VNKSchedulerJob& job) {
    VNK_PARAMETER_ASSERT(job);
    if (!job) return;
    internalQueue_->sync(job);
}

void VNKGCDScheduler::checkedScheduleSync(const VNKSchedulerJob& job) {
    VNK_PARAMETER_ASSERT(job);
    if (!job) return;
    void* seen = nullptr;
    {
        auto lock = reentryLock(*internalQueue_);
        std::lock_guard g(*lock);
        internalQueue_->setSpecific(checkedKey(), &kReentryMark);
        seen = DispatchQueue::getSpecific(checkedKey());
        internalQueue_->setSpecific(checkedKey(), nullptr);
    }
    if (seen == &kReentryMark) {
        job();
        return;
    }
    internalQueue_->sync(job);
}

std::shared_ptr<VNKSerialScheduler> VNKGCDSchedulerFactory::serialSchedulerWithName(const std::string& name) {
    return VNKGCDScheduler::serialSchedulerWithName(name);
}

std::shared_ptr<VNKConcurrentScheduler> VNKGCDSchedulerFactory::concurrentSchedulerWithName(const std::string& name) {
    return VNKGCDScheduler::concurrentSchedulerWithName(name);
}

std::shared_ptr<VNKSerialScheduler> VNKGCDSchedulerFactory::mainThreadScheduler() {
    return VNKGCDScheduler::initWithDispatchQueue(DispatchQueue::main());
}
