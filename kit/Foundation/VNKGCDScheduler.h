#pragma once
// Schedulers on dispatch queues: the kind the app uses.

#include "kit/Foundation/VNKScheduler.h"
#include "platform/base/Object.h"
#include "platform/dispatch/DispatchQueue.h"

class VNKGCDScheduler : public platform::runtime::Object, public VNKSerialScheduler, public VNKConcurrentScheduler {
    VN_CLASS(VNKGCDScheduler, Object)

    static std::shared_ptr<VNKGCDScheduler> serialSchedulerWithName(const std::string& name);
    static std::shared_ptr<VNKGCDScheduler> concurrentSchedulerWithName(const std::string& name);
    // Wraps an existing queue (the main queue, for example); the name is the queue's label.
    static std::shared_ptr<VNKGCDScheduler> initWithDispatchQueue(platform::dispatch::DispatchQueuePtr queue);
    explicit VNKGCDScheduler(platform::dispatch::DispatchQueuePtr queue);

    void scheduleAsync(VNKSchedulerJob job) override;
    void scheduleSync(const VNKSchedulerJob& job) override;
    // Inline when the caller already runs on this queue (through any scheduler over it).
    void checkedScheduleSync(const VNKSchedulerJob& job) override;
    std::string name() const override { return name_; }

    const platform::dispatch::DispatchQueuePtr& internalQueue() const { return internalQueue_; }
    // The key of the re-entry test: the queue object itself, so schedulers sharing a queue agree.
    const void* checkedKey() const { return internalQueue_.get(); }

private:
    platform::dispatch::DispatchQueuePtr internalQueue_;
    std::string name_;
};

class VNKGCDSchedulerFactory : public platform::runtime::Object, public VNKSchedulerFactory {
    VN_CLASS(VNKGCDSchedulerFactory, Object)

    std::shared_ptr<VNKSerialScheduler> serialSchedulerWithName(const std::string& name) override;
    std::shared_ptr<VNKConcurrentScheduler> concurrentSchedulerWithName(const std::string& name) override;
    std::shared_ptr<VNKSerialScheduler> mainThreadScheduler() override;
};
