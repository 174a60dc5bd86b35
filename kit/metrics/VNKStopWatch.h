#pragma once
// Measures one interval between a start and a stop on the shared clock. Not thread-safe: one
// owner uses it at a time.

#include "platform/base/Clock.h"
#include "platform/base/Value.h"

#include <optional>

class VNKStopWatch {
public:
    // Ignored once started, and once stopped until reset.
    void start();
    // Ignored unless started.
    void stop();
    void reset();
    bool hasTime() const { return stopped_ && startDate_ && endDate_; }
    // Seconds from start to stop; 0 until stopped.
    double time() const;
    bool isStarted() const { return started_; }
    bool isStopped() const { return stopped_; }

private:
    bool started_ = false;
    bool stopped_ = false;
    std::optional<platform::foundation::Date> startDate_;
    std::optional<platform::foundation::Date> endDate_;
    // The interval itself is read on the monotonic clock, so that the wall clock set back or
    // forward between start and stop does not make it negative or hours long.
    platform::dispatch::Clock::TimePoint startTime_{};
    platform::dispatch::Clock::TimePoint endTime_{};
};
