/*
 * Drives the retry controller on a hand-advanced clock, so delays of up to 40 seconds are measured
 * without waiting for them. The fixture installs the clock and a recorder as the delegate; a
 * reported failure starts a timer, and its callback arrives through the main run loop. The tests
 * judge by what the recorder holds, so a clock advance has to be followed by a drain before
 * anything is checked.
 */
#include "kit/network/VNKRetryController.h"
#include "platform/base/Clock.h"
#include "platform/dispatch/RunLoop.h"

#include <gtest/gtest.h>

namespace {

class RetryRecorder : public VNKRetryControllerDelegate {
public:
    std::vector<uint64_t> attempts;
    int gaveUp = 0;
    void retryControllerAttemptNumber(VNKRetryController&, uint64_t attemptNumber) override { attempts.push_back(attemptNumber); }
    void retryControllerDidReachMaximumNumberOfAttempts(VNKRetryController&) override { ++gaveUp; }
};

class RetryController : public ::testing::Test {
protected:
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped{clock};
    std::shared_ptr<RetryRecorder> recorder = std::make_shared<RetryRecorder>();
    std::shared_ptr<VNKRetryController> controller = std::make_shared<VNKRetryController>("events");

    void SetUp() override { controller->setDelegate(recorder); }
    // The main run loop outlives the test, so jobs still pending are dropped before the next test
    // installs its own clock.
    void TearDown() override { platform::dispatch::RunLoop::main().discardPending(); }

    // Advances the clock in 0.05 s steps until the delegate hears of the next attempt; answers
    // the seconds that took (bounded).
    double timeToNextAttempt() {
        size_t before = recorder->attempts.size();
        // 1000 steps cover 50 s, more than the longest delay tested (40 s); the -1 on running out
        // matches no expected delay.
        for (int step = 1; step <= 1000; ++step) {
            clock->advance(0.05);
            platform::dispatch::RunLoop::main().drain();
            if (recorder->attempts.size() > before) return step * 0.05;
        }
        return -1;
    }
};

TEST_F(RetryController, DelaysGrowLinearlyToTheCapAndTheEleventhFailureGivesUp) {
    // Attempt n waits (n - 1) * 5 s, held between 0.1 and 30: the first gets 0.1, the third 10,
    // the eighth 30 instead of 35. The tolerance below is just over half a 0.05 s step.
    const double expected[] = {0.1, 5, 10, 15, 20, 25, 30, 30, 30, 30};
    for (uint64_t i = 0; i < 10; ++i) {
        controller->handleFailure();
        EXPECT_NEAR(timeToNextAttempt(), expected[i], 0.026) << "attempt " << i + 1;
        EXPECT_EQ(recorder->attempts.back(), i + 1);
    }
    controller->handleFailure();
    controller->handleFailure();  // stays exhausted until a reset
    EXPECT_EQ(recorder->gaveUp, 2);
    EXPECT_EQ(controller->numberOfAttempts(), 10u);

    controller->handleSuccess();  // the schedule starts over
    controller->handleFailure();
    EXPECT_NEAR(timeToNextAttempt(), 0.1, 0.026);
}

TEST_F(RetryController, LimitsAndBackToBackFailures) {
    controller->handleFailure();
    controller->handleFailure();  // before the first timer fired: only the second one stays
    EXPECT_EQ(controller->numberOfAttempts(), 2u);
    EXPECT_NEAR(timeToNextAttempt(), 5, 0.026);
    EXPECT_EQ(recorder->attempts, std::vector<uint64_t>{2});
    // 60 s outlasts the 30 s cap, so a timer still pending would add a second entry.
    clock->advance(60);
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(recorder->attempts.size(), 1u);

    controller->reset();
    controller->setMinimumDelayBetweenAttempts(40);  // above the maximum: every delay is the minimum
    controller->handleFailure();
    EXPECT_NEAR(timeToNextAttempt(), 40, 0.026);

    controller->reset();
    controller->setMaximumNumberOfAttempts(0);
    controller->handleFailure();
    EXPECT_EQ(recorder->gaveUp, 1);
    EXPECT_FALSE(controller->retryTimer());
}

TEST_F(RetryController, AReleasedControllerNeverCallsBack) {
    controller->handleFailure();
    // This resets the shared pointer and drops the controller itself, unlike controller->reset()
    // above. The 1 s that follows is longer than the first delay of 0.1 s.
    controller.reset();
    clock->advance(1);
    platform::dispatch::RunLoop::main().drain();
    EXPECT_TRUE(recorder->attempts.empty());
    EXPECT_NE(std::make_shared<VNKRetryController>("images")->description().find(" name=images>"), std::string::npos);
}

}  // namespace
