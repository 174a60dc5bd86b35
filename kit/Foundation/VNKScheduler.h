#pragma once
// A scheduler is a named place where a manager runs its jobs: asynchronously, synchronously, or
// synchronously with a re-entry check (inline when the caller already runs there).

#include <functional>
#include <memory>
#include <string>

using VNKSchedulerJob = std::function<void()>;

class VNKScheduler {
public:
    virtual ~VNKScheduler() = default;
    virtual void scheduleAsync(VNKSchedulerJob job) = 0;
    virtual void scheduleSync(const VNKSchedulerJob& job) = 0;
    virtual void checkedScheduleSync(const VNKSchedulerJob& job) = 0;
    virtual std::string name() const = 0;
};

// Runs one job at a time.
class VNKSerialScheduler : public virtual VNKScheduler {};
// May run jobs in parallel.
class VNKConcurrentScheduler : public virtual VNKScheduler {};

class VNKSchedulerFactory {
public:
    virtual ~VNKSchedulerFactory() = default;
    // Each call makes a new scheduler; nothing is cached.
    virtual std::shared_ptr<VNKSerialScheduler> serialSchedulerWithName(const std::string& name) = 0;
    virtual std::shared_ptr<VNKConcurrentScheduler> concurrentSchedulerWithName(const std::string& name) = 0;
    virtual std::shared_ptr<VNKSerialScheduler> mainThreadScheduler() = 0;
};
