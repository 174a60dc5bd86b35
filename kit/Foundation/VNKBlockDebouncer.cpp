#include "kit/Foundation/VNKBlockDebouncer.h"

#include "kit/Foundation/VNKGCDScheduler.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchQueueIdle.h"
#include "platform/dispatch/LockedField.h"
#include "platform/runtime/Idioms.h"

#include <cmath>

using platform::dispatch::DispatchQueue;
using platform::dispatch::DispatchTimerSource;

std::shared_ptr<VNKBlockDebouncer> VNKBlockDebouncer::create() { return vn::make<VNKBlockDebouncer>(); }

void VNKBlockDebouncer::init() {
    configureSchedulerProperties();
    std::lock_guard g(settingsMutex_);
    delay_ = 0.25;
    maximumDelay_ = 0;
    targetScheduler_ = mainThreadScheduler();
}

VNKBlockDebouncer::ConditionBlock VNKBlockDebouncer::conditionBlock() const {
    return platform::dispatch::lockedRead(settingsMutex_, conditionBlock_);
}
void VNKBlockDebouncer::setConditionBlock(ConditionBlock block) {
    platform::dispatch::lockedWrite(settingsMutex_, conditionBlock_, std::move(block));
}
double VNKBlockDebouncer::maximumDelay() const { return platform::dispatch::lockedRead(settingsMutex_, maximumDelay_); }
void VNKBlockDebouncer::setMaximumDelay(double seconds) { platform::dispatch::lockedWrite(settingsMutex_, maximumDelay_, seconds); }
double VNKBlockDebouncer::delay() const { return platform::dispatch::lockedRead(settingsMutex_, delay_); }
void VNKBlockDebouncer::setDelay(double seconds) { platform::dispatch::lockedWrite(settingsMutex_, delay_, seconds); }
std::shared_ptr<VNKScheduler> VNKBlockDebouncer::targetScheduler() const {
    return platform::dispatch::lockedRead(settingsMutex_, targetScheduler_);
}
void VNKBlockDebouncer::setTargetScheduler(std::shared_ptr<VNKScheduler> scheduler) {
    platform::dispatch::lockedWrite(settingsMutex_, targetScheduler_, std::move(scheduler));
}

void VNKBlockDebouncer::callBlock(Block block) {
    auto s = scheduler();
    if (!s) return;
    s->scheduleSync([&] { registerBlock(std::move(block)); });
}

bool VNKBlockDebouncer::hasBlockPending() {
    bool pending = false;
    if (auto s = scheduler()) s->scheduleSync([&] { pending = bool(block_); });
    return pending;
}

void VNKBlockDebouncer::dismissBlock() {
    auto s = scheduler();
    if (!s) return;
    s->scheduleSync([&] {
        cancelTimer();
        cancelMaximumDelayTimer();
        block_ = nullptr;
    });
}

std::shared_ptr<DispatchTimerSource> VNKBlockDebouncer::startTimer(double seconds, bool maximum) {
    auto timer = DispatchTimerSource::create(DispatchQueue::global());
    // Whole nanoseconds, truncated, as the timer takes its deadline.
    timer->setTimer(std::trunc(seconds * 1e9) / 1e9, 0, 0);
    // The handler keeps the debouncer alive while the timer is pending; cancelling drops it.
    auto self = std::static_pointer_cast<VNKBlockDebouncer>(shared_from_this());
    std::weak_ptr<DispatchTimerSource> weakTimer = timer;
    timer->setEventHandler([self, weakTimer, maximum] {
        auto s = self->scheduler();
        if (!s) return;
        s->scheduleAsync([self, weakTimer, maximum] {
            auto& current = maximum ? self->maximumDelayTimer_ : self->timer_;
            if (!current || current != weakTimer.lock()) return;
            if (maximum)
                self->cancelMaximumDelayTimer();
            else
                self->cancelTimer();
            self->actuallyCallBlock();
        });
    });
    timer->resume();
    return timer;
}

void VNKBlockDebouncer::registerBlock(Block block) {
    cancelTimer();
    block_ = std::move(block);
    timer_ = startTimer(delay(), false);
    prepareMaximumDelayTimerIfNeeded();
}

void VNKBlockDebouncer::prepareMaximumDelayTimerIfNeeded() {
    double maximum = maximumDelay();
    if (maximumDelayTimer_ || maximum == 0) return;
    maximumDelayTimer_ = startTimer(maximum, true);
}

void VNKBlockDebouncer::cancelTimer() {
    if (!timer_) return;
    timer_->cancel();
    timer_ = nullptr;
}

void VNKBlockDebouncer::cancelMaximumDelayTimer() {
    if (!maximumDelayTimer_) return;
    maximumDelayTimer_->cancel();
    maximumDelayTimer_ = nullptr;
}

void VNKBlockDebouncer::actuallyCallBlock() {
    if (auto condition = conditionBlock(); condition && !condition()) {
        registerBlock(block_);
        return;
    }
    cancelTimer();
    cancelMaximumDelayTimer();
    Block block = std::move(block_);
    block_ = nullptr;
    if (!block) return;
    if (auto target = targetScheduler()) target->scheduleAsync(std::move(block));
}

std::shared_ptr<VNKBlockAggregator> VNKBlockAggregator::initWithName(std::string name) {
    return vn::make<VNKBlockAggregator>(std::move(name));
}

void VNKBlockAggregator::init() { configureSchedulerProperties(); }

void VNKBlockAggregator::addBlockWithScheduler(std::any block, std::shared_ptr<VNKScheduler> scheduler) {
    auto s = internalScheduler();
    if (!s) return;
    auto wrapper = std::make_shared<VNKBlockWrapper>(std::move(block), std::move(scheduler));
    auto self = std::static_pointer_cast<VNKBlockAggregator>(shared_from_this());
    std::function<void()> add = [self, wrapper] { self->blocks_.push_back(wrapper); };
    // An idle queue takes the block at once, on this thread: a flush that follows (commonly right
    // after, for every request while a connection is active) then need not wait for a worker to
    // run the addition first.
    if (auto gcd = std::dynamic_pointer_cast<VNKGCDScheduler>(s); gcd && platform::dispatch::runIfIdle(gcd->internalQueue(), add)) return;
    s->scheduleAsync(std::move(add));
}

void VNKBlockAggregator::flushBlocks(Flusher flusher) {
    auto s = internalScheduler();
    if (!s) return;
    s->scheduleSync([&] {
        auto snapshot = std::move(blocks_);
        blocks_.clear();
        for (auto& wrapper : snapshot) {
            auto target = wrapper->scheduler() ? wrapper->scheduler() : mainThreadScheduler();
            if (!target) continue;
            target->scheduleAsync([flusher, wrapper] {
                if (flusher) flusher(wrapper->block());
            });
        }
    });
}
