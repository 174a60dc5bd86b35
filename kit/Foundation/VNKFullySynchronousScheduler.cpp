#include "kit/Foundation/VNKFullySynchronousScheduler.h"

#include "platform/runtime/Assert.h"

std::shared_ptr<VNKFullySynchronousScheduler> VNKFullySynchronousScheduler::initWithName(const std::string& name) {
    return std::make_shared<VNKFullySynchronousScheduler>(name);
}

void VNKFullySynchronousScheduler::scheduleAsync(VNKSchedulerJob job) {
    VNK_PARAMETER_ASSERT(job);
    if (job) job();
}

void VNKFullySynchronousScheduler::scheduleSync(const VNKSchedulerJob& job) {
    VNK_PARAMETER_ASSERT(job);
    if (job) job();
}

void VNKFullySynchronousScheduler::checkedScheduleSync(const VNKSchedulerJob& job) {
    VNK_PARAMETER_ASSERT(job);
    if (job) job();
}

std::shared_ptr<VNKSerialScheduler> VNKFullySynchronousSchedulerFactory::serialSchedulerWithName(const std::string& name) {
    return VNKFullySynchronousScheduler::initWithName(name);
}

std::shared_ptr<VNKConcurrentScheduler> VNKFullySynchronousSchedulerFactory::concurrentSchedulerWithName(const std::string& name) {
    return VNKFullySynchronousScheduler::initWithName(name);
}

std::shared_ptr<VNKSerialScheduler> VNKFullySynchronousSchedulerFactory::mainThreadScheduler() {
    return VNKFullySynchronousScheduler::initWithName(VNKFullySynchronousSchedulerMainThreadName);
}
