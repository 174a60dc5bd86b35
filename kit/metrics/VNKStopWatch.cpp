#include "kit/metrics/VNKStopWatch.h"

void VNKStopWatch::start() {
    if (started_ || stopped_) return;
    startDate_ = platform::foundation::Date::now();
    started_ = true;
}

void VNKStopWatch::stop() {
    if (!started_ || stopped_) return;
    endDate_ = platform::foundation::Date::now();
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
    return endDate_->timeIntervalSinceDate(*startDate_);
}
