/*
 * Counts failures and answers each with either a one-shot timer or word to the delegate that the
 * limit is reached. When the timer fires, the delegate is told to make the attempt, and its
 * outcome is expected back through handleFailure() or handleSuccess(), which closes the loop.
 */
#include "kit/network/VNKRetryController.h"

#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

void VNKRetryController::handleFailure() {
    VNK_ASSERT_MAIN_THREAD();
    cancelRetryTimer();
    if (numberOfAttempts_ >= maximumNumberOfAttempts_) {
        // The count stays: every later failure gives up again until a reset.
        VN_LOG_DEBUG(name_ + " retried maximum number of times (" + std::to_string(maximumNumberOfAttempts_) + ")");
        if (auto d = delegate()) d->retryControllerDidReachMaximumNumberOfAttempts(*this);
        return;
    }
    // The count is still that of the earlier failures. With the defaults the waits are 0.1 s (0
    // raised to the minimum), then 5, 10, 15, 20, 25 and 30 s, where the cap holds; the eleventh
    // failure gives up. A minimum above the maximum wins.
    double delay = std::max(minimumDelayBetweenAttempts_,
                            std::min(baseDelayBetweenAttempts_ * static_cast<double>(numberOfAttempts_), maximumDelayBetweenAttempts_));
    numberOfAttempts_ += 1;
    VN_LOG_DEBUG(name_ + " will retry (" + std::to_string(numberOfAttempts_) + "/" + std::to_string(maximumNumberOfAttempts_) + ") in " +
                 seconds(delay) + " seconds");
    std::weak_ptr<VNKRetryController> weak = std::static_pointer_cast<VNKRetryController>(shared_from_this());
    retryTimer_ = platform::dispatch::Timer::scheduledTimer(delay, false, [weak](platform::dispatch::Timer&) {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the delegate is called: if it reports a failure at once, the new timer
        // set there must not be wiped.
        self->retryTimer_.reset();
        VN_LOG_DEBUG(self->name_ + " retrying (" + std::to_string(self->numberOfAttempts_) + "/" +
                     std::to_string(self->maximumNumberOfAttempts_) + ")");
        if (auto d = self->delegate()) d->retryControllerAttemptNumber(*self, self->numberOfAttempts_);
    });
}

void VNKRetryController::handleSuccess() { reset(); }

void VNKRetryController::reset() {
    VNK_ASSERT_MAIN_THREAD();
    cancelRetryTimer();
    numberOfAttempts_ = 0;
}

void VNKRetryController::cancelRetryTimer() {
    if (retryTimer_) retryTimer_->invalidate();
    retryTimer_.reset();
}

std::string VNKRetryController::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return std::string("<") + className() + ":" + address + " name=" + name_ + ">";
}
