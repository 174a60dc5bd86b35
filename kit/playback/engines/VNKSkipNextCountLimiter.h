#pragma once
// Counts the skips to the next track of a station queue in a sliding one-hour window: each skip
// holds one run-loop timer that frees it exactly an hour later. An engine updates it whenever its
// play queue changes, asks hasReachedLimit() before skipping and registers each skip it makes.
// Main thread only (the timers run on the run loop of the thread that registers the skip).

#include "platform/base/Object.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKPlayQueue;
namespace platform::dispatch {
class Timer;
}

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
