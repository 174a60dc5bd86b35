#pragma once
// Schedulers on operation queues.

#include "kit/Foundation/VNKScheduler.h"
#include "platform/base/Object.h"
#include "platform/dispatch/OperationQueue.h"

class VNKOperationQueueScheduler : public platform::runtime::Object, public VNKSerialScheduler, public VNKConcurrentScheduler {
    VN_CLASS(VNKOperationQueueScheduler, Object)

    static std::shared_ptr<VNKOperationQueueScheduler> initWithOperationQueue(std::shared_ptr<platform::dispatch::OperationQueue> queue);
    static std::shared_ptr<VNKOperationQueueScheduler> initWithMaxConcurrentOperationCountName(int64_t count, const std::string& name);
    // With the platform's default count (-1: the platform decides).
    static std::shared_ptr<VNKOperationQueueScheduler> initWithName(const std::string& name);
    explicit VNKOperationQueueScheduler(std::shared_ptr<platform::dispatch::OperationQueue> queue);

    void scheduleAsync(VNKSchedulerJob job) override;
    void scheduleSync(const VNKSchedulerJob& job) override;
    // Inline when the caller already runs in an operation of this queue; else as scheduleSync.
    void checkedScheduleSync(const VNKSchedulerJob& job) override;
    std::string name() const override { return name_; }

    const std::shared_ptr<platform::dispatch::OperationQueue>& internalQueue() const { return internalQueue_; }

private:
    std::shared_ptr<platform::dispatch::OperationQueue> internalQueue_;
    std::string name_;
};

class VNKOperationQueueSchedulerFactory : public platform::runtime::Object, public VNKSchedulerFactory {
    VN_CLASS(VNKOperationQueueSchedulerFactory, Object)

    std::shared_ptr<VNKSerialScheduler> serialSchedulerWithName(const std::string& name) override;
    std::shared_ptr<VNKConcurrentScheduler> concurrentSchedulerWithName(const std::string& name) override;
    std::shared_ptr<VNKSerialScheduler> mainThreadScheduler() override;
};
