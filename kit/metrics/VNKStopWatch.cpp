#include "kit/metrics/VNKStopWatch.h"

void VNKStopWatch::start() {
    if (started_ || stopped_) return;
    startDate_ = platform::foundation::Date::now();
    startTime_ = platform::dispatch::Clock::shared()->monotonic();
    started_ = true;
}

void VNKStopWatch::stop() {
    if (!started_ || stopped_) return;
    endDate_ = platform::foundation::Date::now();
    endTime_ = platform::dispatch::Clock::shared()->monotonic();
    started_ = false;
    stopped_ = true;
}

void VNKStopWatch::reset() {
    started_ = stopped_ = false;
    startDate_.reset();
    endDate_.reset();
}

double VNKStopWatch::time() const {
    if (!endDate_ || !startDate_) return 0;
    return platform::dispatch::Clock::seconds(endTime_ - startTime_);
}
