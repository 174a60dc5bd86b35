#include "platform/runtime/SignalWatcher.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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

// The work that should end the process may never report back (a server stuck in its stop): the
// process still ends at the deadline, and what stdio holds for the console or a log file goes
// out first, as it does when the work finishes in time.
TEST(SignalWatcher, AnExitAtTheDeadlineKeepsWhatStdioStillBuffers) {
    // The child runs this test anew: it writes where its parent reads, named by the environment.
    const char* inherited = std::getenv("VORN_TEST_WATCHER_FLUSH_FILE");
    const std::string path = inherited
                                 ? std::string(inherited)
                                 : (std::filesystem::temp_directory_path() / ("vorn-watcher-flush-" + std::to_string(::getpid()))).string();
    if (!inherited) {
        std::filesystem::remove(path);
        ::setenv("VORN_TEST_WATCHER_FLUSH_FILE", path.c_str(), 1);
    }
    // Its own process: the exit ends it, and the watcher of this one may be armed by no test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(20);
            FILE* file = std::fopen(path.c_str(), "w");
            if (!file || std::setvbuf(file, nullptr, _IOFBF, 1 << 16) != 0) std::_Exit(2);
            std::fputs("the last line before the exit\n", file);
            SignalWatcher::instance().exitWhenFinished(std::chrono::milliseconds(50), nullptr);
            // Ended by the watcher long before this bound.
            for (int i = 0; i < 100; ++i) ::poll(nullptr, 0, 100);
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    std::ifstream written(path);
    const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    ::unsetenv("VORN_TEST_WATCHER_FLUSH_FILE");
    EXPECT_EQ(text, "the last line before the exit\n");
}
