// Shared test main: process-wide set-up happens once, here, before any test runs.
#include <gtest/gtest.h>

#include "platform/base/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Runtime.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Every test starts on the real clock with the default log level, and leaves no asynchronous
// log lines or main-loop work behind for the next one (leftover jobs are dropped, not run: they
// may refer to the finished test's locals).
class ProcessStateReset : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { reset(); }
    void OnTestEnd(const ::testing::TestInfo&) override {
        platform::dispatch::RunLoop::main().discardPending();
        platform::log::LogFacility::shared().flush();
        reset();
    }
    static void reset() {
        platform::dispatch::Clock::setShared(std::make_shared<platform::dispatch::SystemClock>());
        platform::log::LogFacility::shared().setLevelMask(platform::log::LogLevelMaskDefault);
    }
};

}  // namespace

int main(int argc, char** argv) {
    platform::runtime::Runtime::load();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateReset);
    int result = RUN_ALL_TESTS();
    // The embedded server's services end with its owner's stop, but objects that live for the
    // process still run here: the server's log writer and timer thread, and the kit's worker
    // pools, URL sessions and storage savers. Destroying the process's static objects under them
    // (names, error domains, mutexes) could fail a test that has passed, so the process ends
    // without running static destructors. Leaks are still looked for before it ends.
    platform::log::LogFacility::shared().flush();
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    if (__lsan_do_recoverable_leak_check() != 0 && result == 0) result = 1;
#endif
    std::_Exit(result);
}
