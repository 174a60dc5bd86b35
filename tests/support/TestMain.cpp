// Shared test main: process-wide set-up happens once, here, before any test runs.
#include <gtest/gtest.h>

#include "platform/base/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Runtime.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#if defined(VORN_ADDRESS_SANITIZER)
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

// What a test reaches through the default places (the standard user defaults, the server's
// preferences and log under the home folder) lands in a home of this run's own: a test must not
// write the home of whoever runs it, nor find what an earlier run left there.
std::string useHomeOfThisRun() {
    // A program a test starts runs in the home of the test that started it.
    const char* inherited = std::getenv("HOME");
    if (inherited && std::string(inherited).find("/vorn-test-home-") != std::string::npos) return {};
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-test-home-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return {};
    ::setenv("HOME", pattern.c_str(), 1);
    return pattern;
}

void removeHomeOfThisRun(const std::string& home) {
    if (home.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string home = useHomeOfThisRun();
    platform::runtime::Runtime::load();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateReset);
    int result = RUN_ALL_TESTS();
    platform::log::LogFacility::shared().flush();
    std::fflush(nullptr);
#if defined(VORN_TEST_MAIN_RETURNS)
    // The embedded server's programs: its owner's stop ends its threads and the objects a test
    // makes end theirs; what a test used without the owner (the timer pool, the log writer) only
    // waits, so the program ends as any other, static destructors and all.
    removeHomeOfThisRun(home);
    return result;
#else
    // The kit's worker pools, URL sessions and storage savers live for the process and may still
    // run here. Destroying the process's static objects under them (names, error domains,
    // mutexes) could fail a test that has passed, so the process ends without running static
    // destructors. Leaks are still looked for before it ends.
#if defined(VORN_ADDRESS_SANITIZER)
    if (__lsan_do_recoverable_leak_check() != 0 && result == 0) result = 1;
#endif
    removeHomeOfThisRun(home);
    std::_Exit(result);
#endif
}
