#pragma once
// Counts the skips to the next track of a station queue in a sliding one-hour window: each skip
// holds one run-loop timer that frees it exactly an hour later. An engine updates it whenever its
// play queue changes, asks hasReachedLimit() before skipping and registers each skip it makes.
// Main thread only (the timers run on the run loop of the thread that registers the skip).

#include "kit/playback/queues/VNKPlayQueue.h"
#include "platform/base/Object.h"
#include "platform/dispatch/RunLoop.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKSkipNextCountLimiter : public platform::runtime::Object {
    VN_CLASS(VNKSkipNextCountLimiter, Object)

    static constexpr double kSkipWindowSeconds = 3600;

    VNKSkipNextCountLimiter() = default;
    ~VNKSkipNextCountLimiter() override;

    // The same queue (by identifier) keeps the count; any other queue starts over, taking its
    // limit when it has one.
    void updateWithPlayQueue(const std::shared_ptr<VNKPlayQueue>& playQueue);
    void registerSkipNext();
    void unregisterSkipWithTimer(const std::shared_ptr<platform::dispatch::Timer>& timer);
    void clear();

    const std::optional<std::string>& playQueueID() const { return playQueueID_; }
    uint64_t limitCount() const { return limitCount_; }
    bool hasLimit() const { return limitCount_ != 0; }
    uint64_t skipCount() const { return timers_.size(); }
    bool hasReachedLimit() const { return hasLimit() && skipCount() >= limitCount_; }

private:
    std::optional<std::string> playQueueID_;
    uint64_t limitCount_ = 0;
    std::vector<std::shared_ptr<platform::dispatch::Timer>> timers_;
};

inline VNKSkipNextCountLimiter::~VNKSkipNextCountLimiter() { clear(); }

inline void VNKSkipNextCountLimiter::updateWithPlayQueue(const std::shared_ptr<VNKPlayQueue>& playQueue) {
    auto iden = playQueue ? playQueue->iden() : std::nullopt;
    if (playQueueID_ && iden && *iden == *playQueueID_) return;
    clear();
    if (!playQueue || !playQueue->hasStationSkipsLimitPerHour()) return;
    playQueueID_ = iden;
    limitCount_ = playQueue->stationSkipsPerHour();
}

inline void VNKSkipNextCountLimiter::registerSkipNext() {
    if (!hasLimit() || hasReachedLimit()) return;
    std::weak_ptr<VNKSkipNextCountLimiter> weak = std::static_pointer_cast<VNKSkipNextCountLimiter>(shared_from_this());
    auto timer = platform::dispatch::Timer::scheduledTimer(kSkipWindowSeconds, false, [weak](platform::dispatch::Timer& fired) {
        auto me = weak.lock();
        if (!me) return;
        for (const auto& timer : me->timers_) {
            if (timer.get() == &fired) {
                me->unregisterSkipWithTimer(timer);
                return;
            }
        }
    });
    timers_.push_back(std::move(timer));
}

inline void VNKSkipNextCountLimiter::unregisterSkipWithTimer(const std::shared_ptr<platform::dispatch::Timer>& timer) {
    auto found = std::find(timers_.begin(), timers_.end(), timer);
    if (found == timers_.end()) return;
    // Kept alive until it is out of the list: it may be the timer firing now.
    auto held = *found;
    timers_.erase(found);
    held->invalidate();
}

inline void VNKSkipNextCountLimiter::clear() {
    auto timers = std::move(timers_);
    timers_.clear();
    for (const auto& timer : timers) timer->invalidate();
    limitCount_ = 0;
    playQueueID_.reset();
}
