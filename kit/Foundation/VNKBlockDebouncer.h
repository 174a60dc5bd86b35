#pragma once
// Shaping when blocks run.
// - VNKBlockDebouncer turns a burst of calls into one run of the latest block, `delay` seconds
//   after the last call, at the latest `maximumDelay` seconds after the first call of the burst
//   (when not 0), and only once its condition holds.
// - VNKBlockAggregator collects blocks while a result is pending and later hands each to one
//   flusher, on the scheduler the block asked for (the main thread when none).
// Both keep their state on a private serial scheduler; their calls wait for it and must not be
// made from a job running there.

#include "kit/Foundation/VNKSchedulingAssistant.h"
#include "platform/base/Object.h"

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::dispatch {
class DispatchTimerSource;
}

class VNKBlockDebouncer : public platform::runtime::Object, public VNKSchedulingParticipant {
    VN_CLASS(VNKBlockDebouncer, Object)

    using Block = std::function<void()>;
    using ConditionBlock = std::function<bool()>;

    static std::shared_ptr<VNKBlockDebouncer> create();
    void init() override;
    void declareSchedulerProperties(VNKSchedulerPropertyList& list) override { list.serial("scheduler", scheduler_); }

    // Settings; the owner changes them right after creation.
    ConditionBlock conditionBlock() const;
    void setConditionBlock(ConditionBlock block);
    double maximumDelay() const;
    void setMaximumDelay(double seconds);
    double delay() const;
    void setDelay(double seconds);
    std::shared_ptr<VNKScheduler> targetScheduler() const;
    void setTargetScheduler(std::shared_ptr<VNKScheduler> scheduler);

    // Makes the block the pending one and restarts the delay; an earlier pending block never runs.
    void callBlock(Block block);
    bool hasBlockPending();
    // Drops the pending block; nothing runs.
    void dismissBlock();

    std::shared_ptr<VNKSerialScheduler> scheduler() const { return schedulerProperty(scheduler_, "scheduler"); }

private:
    void registerBlock(Block block);
    void prepareMaximumDelayTimerIfNeeded();
    std::shared_ptr<platform::dispatch::DispatchTimerSource> startTimer(double seconds, bool maximum);
    void cancelTimer();
    void cancelMaximumDelayTimer();
    void actuallyCallBlock();

    std::shared_ptr<VNKSerialScheduler> scheduler_;

    mutable std::mutex settingsMutex_;
    ConditionBlock conditionBlock_;
    double maximumDelay_ = 0;
    double delay_ = 0.25;
    std::shared_ptr<VNKScheduler> targetScheduler_;

    // Touched only on scheduler_.
    Block block_;
    std::shared_ptr<platform::dispatch::DispatchTimerSource> timer_;
    std::shared_ptr<platform::dispatch::DispatchTimerSource> maximumDelayTimer_;
};

// One collected block and the scheduler it asked for (null: the main thread).
class VNKBlockWrapper : public platform::runtime::Object {
    VN_CLASS(VNKBlockWrapper, Object)

    VNKBlockWrapper(std::any block, std::shared_ptr<VNKScheduler> scheduler) : block_(std::move(block)), scheduler_(std::move(scheduler)) {}
    const std::any& block() const { return block_; }
    const std::shared_ptr<VNKScheduler>& scheduler() const { return scheduler_; }

private:
    std::any block_;
    std::shared_ptr<VNKScheduler> scheduler_;
};

class VNKBlockAggregator : public platform::runtime::Object, public VNKSchedulingParticipant {
    VN_CLASS(VNKBlockAggregator, Object)

    using Flusher = std::function<void(const std::any& block)>;

    static std::shared_ptr<VNKBlockAggregator> initWithName(std::string name);
    explicit VNKBlockAggregator(std::string name) : name_(std::move(name)) {}
    void init() override;
    void declareSchedulerProperties(VNKSchedulerPropertyList& list) override { list.serial("internalScheduler", internalScheduler_); }
    std::optional<std::string> objectNameForSchedulers() const override { return name_; }

    const std::string& name() const { return name_; }
    // Collected asynchronously: a block added before the same thread flushes is part of that flush.
    void addBlockWithScheduler(std::any block, std::shared_ptr<VNKScheduler> scheduler);
    void addBlock(std::any block) { addBlockWithScheduler(std::move(block), nullptr); }
    // Hands every collected block to the flusher on its scheduler, in the order added, and forgets them.
    void flushBlocks(Flusher flusher);

    std::shared_ptr<VNKSerialScheduler> internalScheduler() const { return schedulerProperty(internalScheduler_, "internalScheduler"); }

private:
    const std::string name_;
    std::shared_ptr<VNKSerialScheduler> internalScheduler_;
    std::vector<std::shared_ptr<VNKBlockWrapper>> blocks_;  // touched only on internalScheduler_
};
