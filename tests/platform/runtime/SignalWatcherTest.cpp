#include "platform/runtime/SignalWatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

using platform::runtime::SignalWatcher;

namespace {

// The step's state lives for the process: the watcher keeps the step after the test.
std::atomic<bool> gStepBusy{false};
std::atomic<bool> gReleaseStep{false};
std::atomic<int> gOtherSignals{0};

}  // namespace

// While a step is busy, signals pile up unread. However many arrive, the thread that takes one
// must come back from the handler (it may be any thread of the app, the main one included), and
// a signal of another kind that comes during the flood is still handled.
TEST(SignalWatcher, AFloodOfSignalsWhileAStepIsBusyHoldsUpNoThreadAndHidesNoOtherSignal) {
    using namespace std::chrono_literals;
    gStepBusy = false;
    gReleaseStep = false;
    gOtherSignals = 0;
    SignalWatcher::instance().addStep("test.flood", 0, {SIGUSR2}, [](int) {
        gStepBusy = true;
        for (int i = 0; i < 2000 && !gReleaseStep; ++i) std::this_thread::sleep_for(5ms);
    });
    SignalWatcher::instance().addStep("test.other", 0, {SIGUSR1}, [](int) { ++gOtherSignals; });

    std::atomic<bool> sent{false};
    std::thread sender([&] {
        std::raise(SIGUSR2);
        for (int i = 0; i < 2000 && !gStepBusy; ++i) std::this_thread::sleep_for(1ms);
        // More signals than the watcher's pipe holds bytes.
        for (int i = 0; i < 100000; ++i) std::raise(SIGUSR2);
        std::raise(SIGUSR1);
        sent = true;
    });
    for (int i = 0; i < 1000 && !sent; ++i) std::this_thread::sleep_for(5ms);
    const bool sentWhileBusy = sent;
    gReleaseStep = true;
    sender.join();
    EXPECT_TRUE(gStepBusy);
    EXPECT_TRUE(sentWhileBusy) << "a signal handler blocked while the watcher was busy";
    for (int i = 0; i < 2000 && gOtherSignals == 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(gOtherSignals, 1);
    SignalWatcher::instance().addStep("test.flood", 0, {SIGUSR2}, [](int) {});
    SignalWatcher::instance().addStep("test.other", 0, {SIGUSR1}, [](int) {});
}
