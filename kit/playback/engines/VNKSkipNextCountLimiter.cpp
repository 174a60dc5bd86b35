/*
 * Keeps a timer for each counted skip, so the length of the timer list is the count: a timer that
 * fires or is unregistered leaves the list and gives its skip back.
 */
#include "kit/playback/engines/VNKSkipNextCountLimiter.h"

#include "kit/playback/queues/VNKPlayQueue.h"
#include "platform/dispatch/RunLoop.h"

#include <algorithm>

VNKSkipNextCountLimiter::~VNKSkipNextCountLimiter() { clear(); }

void VNKSkipNextCountLimiter::updateWithPlayQueue(const std::shared_ptr<VNKPlayQueue>& playQueue) {
    auto iden = playQueue ? playQueue->iden() : std::nullopt;
    // Must return before clear(), or an update for the same queue would hand back the skips
    // already used. A queue without an identifier never counts as the same one.
    if (playQueueID_ && iden && *iden == *playQueueID_) return;
    clear();
    if (!playQueue || !playQueue->hasStationSkipsLimitPerHour()) return;
    playQueueID_ = iden;
    limitCount_ = playQueue->stationSkipsPerHour();
}

void VNKSkipNextCountLimiter::registerSkipNext() {
    if (!hasLimit() || hasReachedLimit()) return;
    std::weak_ptr<VNKSkipNextCountLimiter> weak = std::static_pointer_cast<VNKSkipNextCountLimiter>(shared_from_this());
    auto timer = platform::dispatch::Timer::scheduledTimer(kSkipWindowSeconds, false, [weak](platform::dispatch::Timer& fired) {
        auto me = weak.lock();
        if (!me) return;
        for (const auto& timer : me->timers_) {
            if (timer.get() == &fired) {
                // The return below is needed: this call erases from the list being walked, which
                // leaves the loop's iterators invalid.
                me->unregisterSkipWithTimer(timer);
                return;
            }
        }
    });
    timers_.push_back(std::move(timer));
}

void VNKSkipNextCountLimiter::unregisterSkipWithTimer(const std::shared_ptr<platform::dispatch::Timer>& timer) {
    auto found = std::find(timers_.begin(), timers_.end(), timer);
    if (found == timers_.end()) return;
    // Kept alive until it is out of the list: it may be the timer firing now.
    auto held = *found;
    timers_.erase(found);
    held->invalidate();
}

void VNKSkipNextCountLimiter::clear() {
    // Moved out first, so the count already reads zero while the timers are being invalidated.
    auto timers = std::move(timers_);
    timers_.clear();
    for (const auto& timer : timers) timer->invalidate();
    limitCount_ = 0;
    playQueueID_.reset();
}
