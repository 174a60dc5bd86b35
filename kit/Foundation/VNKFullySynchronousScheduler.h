#pragma once
// A scheduler that runs every job at once on the calling thread (tests, and code that must not hop).

#include "kit/Foundation/VNKScheduler.h"
#include "platform/base/Object.h"

inline const std::string VNKFullySynchronousSchedulerMainThreadName = "com.vornapp.VNKFullySynchronousScheduler";

class VNKFullySynchronousScheduler : public platform::runtime::Object, public VNKSerialScheduler, public VNKConcurrentScheduler {
    VN_CLASS(VNKFullySynchronousScheduler, Object)

    static std::shared_ptr<VNKFullySynchronousScheduler> initWithName(const std::string& name);
    explicit VNKFullySynchronousScheduler(std::string name) : name_(std::move(name)) {}

    void scheduleAsync(VNKSchedulerJob job) override;
    void scheduleSync(const VNKSchedulerJob& job) override;
    void checkedScheduleSync(const VNKSchedulerJob& job) override;
    std::string name() const override { return name_; }

private:
    std::string name_;
};

class VNKFullySynchronousSchedulerFactory : public platform::runtime::Object, public VNKSchedulerFactory {
    VN_CLASS(VNKFullySynchronousSchedulerFactory, Object)

    std::shared_ptr<VNKSerialScheduler> serialSchedulerWithName(const std::string& name) override;
    std::shared_ptr<VNKConcurrentScheduler> concurrentSchedulerWithName(const std::string& name) override;
    std::shared_ptr<VNKSerialScheduler> mainThreadScheduler() override;
};
