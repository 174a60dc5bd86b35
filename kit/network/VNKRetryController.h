#pragma once
// Retries of a failing operation with a linearly growing, capped delay and a limit on attempts.
// The owner reports each failure and success; the controller tells its delegate when to try
// again and when to give up. Main thread only; the timer runs on the main run loop and holds
// the controller weakly, so a released controller never calls back.

#include "platform/base/Object.h"
#include "platform/dispatch/RunLoop.h"

#include <cstdint>
#include <memory>
#include <string>

class VNKRetryController;

class VNKRetryControllerDelegate {
public:
    virtual ~VNKRetryControllerDelegate() = default;
    // Time to try again; `attemptNumber` counts from 1 since the last reset.
    virtual void retryControllerAttemptNumber(VNKRetryController& controller, uint64_t attemptNumber) = 0;
    virtual void retryControllerDidReachMaximumNumberOfAttempts(VNKRetryController& controller) = 0;
};

class VNKRetryController : public platform::runtime::Object {
    VN_CLASS(VNKRetryController, Object)

    // initWithName:
    explicit VNKRetryController(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    double minimumDelayBetweenAttempts() const { return minimumDelayBetweenAttempts_; }
    void setMinimumDelayBetweenAttempts(double value) { minimumDelayBetweenAttempts_ = value; }
    double baseDelayBetweenAttempts() const { return baseDelayBetweenAttempts_; }
    void setBaseDelayBetweenAttempts(double value) { baseDelayBetweenAttempts_ = value; }
    double maximumDelayBetweenAttempts() const { return maximumDelayBetweenAttempts_; }
    void setMaximumDelayBetweenAttempts(double value) { maximumDelayBetweenAttempts_ = value; }
    uint64_t maximumNumberOfAttempts() const { return maximumNumberOfAttempts_; }
    void setMaximumNumberOfAttempts(uint64_t value) { maximumNumberOfAttempts_ = value; }
    uint64_t numberOfAttempts() const { return numberOfAttempts_; }
    const std::shared_ptr<platform::dispatch::Timer>& retryTimer() const { return retryTimer_; }
    std::shared_ptr<VNKRetryControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKRetryControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    void handleFailure();
    // Same as reset.
    void handleSuccess();
    // Cancels a pending retry and starts the count again.
    void reset();
    void cancelRetryTimer();

    // "<VNKRetryController:0x... name=...>"
    std::string description() const override;

private:
    const std::string name_;
    double minimumDelayBetweenAttempts_ = 0.1;
    double baseDelayBetweenAttempts_ = 5.0;
    double maximumDelayBetweenAttempts_ = 30.0;
    uint64_t maximumNumberOfAttempts_ = 10;
    uint64_t numberOfAttempts_ = 0;
    std::shared_ptr<platform::dispatch::Timer> retryTimer_;
    std::weak_ptr<VNKRetryControllerDelegate> delegate_;
};
