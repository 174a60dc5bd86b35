#include "kit/metrics/VNKStopWatch.h"
#include "kit/metrics/VNKViewControllerModalDismissal.h"
#include "platform/base/Clock.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(StopWatch, MeasuresOneIntervalUntilReset) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    VNKStopWatch watch;
    watch.stop();  // never started: stays idle
    EXPECT_FALSE(watch.isStopped());
    watch.start();
    clock->advance(0.5);
    watch.start();  // keeps the first start
    clock->advance(0.5);
    watch.stop();
    EXPECT_TRUE(watch.hasTime());
    EXPECT_DOUBLE_EQ(watch.time(), 1.0);
    watch.start();  // a stopped watch does not restart
    EXPECT_FALSE(watch.isStarted());
    watch.reset();
    EXPECT_FALSE(watch.hasTime());
    EXPECT_EQ(watch.time(), 0);
}

// The wall clock set back or forward while the watch runs (a time-zone-free jump of the system
// time, as after a network time sync) moves neither end of the interval.
TEST(StopWatch, WallClockJumpsDoNotChangeTheInterval) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    for (double jump : {-3600.0, -86400.0, 3600.0}) {
        VNKStopWatch watch;
        watch.start();
        clock->advance(1.5);
        clock->setNow(clock->now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(jump)));
        clock->advance(0.5);
        watch.stop();
        EXPECT_DOUBLE_EQ(watch.time(), 2.0) << "jump " << jump;
    }
}

class ModalDismissal : public ::testing::Test {
protected:
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped{clock};
    // The hooks are the ones the process load step installed (the test main runs it).
};

TEST_F(ModalDismissal, PresenterChildSeesTheMarkUntilAfterAppearance) {
    auto navigation = std::make_shared<platform::ui::ViewController>();
    auto child = std::make_shared<platform::ui::ViewController>();
    auto modal = std::make_shared<platform::ui::ViewController>();
    navigation->addChildViewController(child);
    navigation->presentViewController(modal, true, nullptr);

    modal->dismissViewControllerAnimated(true, nullptr);
    EXPECT_TRUE(vnk_isBecomingVisibleDuringModalDismissal(*navigation));
    EXPECT_TRUE(vnk_isBecomingVisibleDuringModalDismissal(*child));
    EXPECT_FALSE(vnk_isBecomingVisibleDuringModalDismissal(*modal));

    navigation->notifyViewDidAppear(true);
    EXPECT_TRUE(vnk_isBecomingVisibleDuringModalDismissal(*child));  // appearance code still sees it
    clock->advance(VNKModalDismissalMarkLifetime - 0.05);
    EXPECT_TRUE(vnk_isBecomingVisibleDuringModalDismissal(*child));
    clock->advance(0.1);
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return !vnk_isBecomingVisibleDuringModalDismissal(*child); }));
}

TEST_F(ModalDismissal, ControllerWithoutPresenterMarksItself) {
    auto lone = std::make_shared<platform::ui::ViewController>();
    lone->dismissViewControllerAnimated(false, nullptr);
    EXPECT_TRUE(vnk_isBecomingVisibleDuringModalDismissal(*lone));
}

}  // namespace
