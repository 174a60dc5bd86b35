#include "platform/log/LogFacility.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using vorn::test::LogCapture;

TEST(LogFacility, LevelMaskFiltersAndErrorsAreHandedOverSynchronously) {
    LogCapture capture;
    auto& log = platform::log::LogFacility::shared();
    EXPECT_EQ(log.levelMask(), 15u);
    VN_LOG_VERBOSE("hidden");
    VN_LOG_INFO("info line");
    VN_LOG_ERROR("error line");
    EXPECT_TRUE(capture.sink->contains("error line"));  // before any flush
    log.setVerbose(true);
    EXPECT_EQ(log.levelMask(), 31u);
    VN_LOG_VERBOSE("shown");
    auto lines = capture.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "hidden"), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "info line"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "shown"), 1);
    for (auto& m : capture.sink->messages()) EXPECT_EQ(m.synchronous, m.flag == platform::log::LogFlagError) << m.message;
}

// Holds the log's writer inside the line "held" until opened, and keeps the order lines arrive in.
struct HoldingSink : platform::log::LogSink {
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::string> lines;
    bool holding = false;
    bool open = false;

    void write(const platform::log::LogMessage& message) override {
        std::unique_lock lock(m);
        lines.push_back(message.message);
        if (message.message != "held") return;
        holding = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
    }
    void opened() {
        std::lock_guard lock(m);
        open = true;
        changed.notify_all();
    }
    bool waitUntilHolding() {
        std::unique_lock lock(m);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return holding; });
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(m);
        return lines;
    }
};

// An error in the log comes after the lines that led to it, and a crash right after it keeps them.
TEST(LogFacility, AnErrorReachesTheSinksAfterTheLinesLoggedBeforeIt) {
    auto sink = std::make_shared<HoldingSink>();
    auto& log = platform::log::LogFacility::shared();
    log.flush();
    log.addSink(sink);
    VN_LOG_INFO("held");
    ASSERT_TRUE(sink->waitUntilHolding());
    VN_LOG_INFO("queued behind");
    std::thread opener([&] { sink->opened(); });
    VN_LOG_ERROR("the error");
    const auto atReturn = sink->snapshot();
    opener.join();
    log.flush();
    log.removeSink(sink);
    EXPECT_EQ(atReturn, (std::vector<std::string>{"held", "queued behind", "the error"}));
}

// A forked child has no writer of its own to wait for; the lines still queued are the parent's.
TEST(LogFacility, AnErrorLoggedInAForkedChildIsWrittenThereAtOnce) {
    LogCapture capture;
    auto sink = std::make_shared<HoldingSink>();
    auto& log = platform::log::LogFacility::shared();
    log.flush();
    log.addSink(sink);
    VN_LOG_INFO("held");
    ASSERT_TRUE(sink->waitUntilHolding());
    VN_LOG_INFO("queued in the parent");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::alarm(20);  // a child waiting for good ends instead of the run
        VN_LOG_ERROR("logged in the child");
        const bool written = capture.sink->contains("logged in the child") && !capture.sink->contains("queued in the parent");
        ::_exit(written ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    sink->opened();
    log.flush();
    log.removeSink(sink);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(capture.count("queued in the parent"), 1u);
}

// A sink that logs an error while it writes a line does not wait for that very line.
TEST(LogFacility, AnErrorLoggedByASinkOnTheWriterIsWrittenAtOnce) {
    struct ReportingSink : platform::log::LogSink {
        void write(const platform::log::LogMessage& message) override {
            if (message.message == "to report") VN_LOG_ERROR("reported by a sink");
        }
    };
    LogCapture capture;
    auto reporter = std::make_shared<ReportingSink>();
    auto& log = platform::log::LogFacility::shared();
    log.addSink(reporter);
    VN_LOG_INFO("to report");
    log.flush();
    log.removeSink(reporter);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"to report", "reported by a sink"}));
}

// Stored state is read (and may be found damaged) before a program's sinks exist.
TEST(LogFacility, AnErrorWithNoSinkGoesToStandardErrorAndOthersStaySilent) {
    testing::internal::CaptureStderr();
    VN_LOG_ERROR("nobody listens yet");
    VN_LOG_WARNING("a quiet warning");
    platform::log::LogFacility::shared().flush();
    const std::string alone = testing::internal::GetCapturedStderr();
    EXPECT_NE(alone.find("LogFacilityTest.cpp:"), std::string::npos) << alone;
    EXPECT_NE(alone.find("| nobody listens yet\n"), std::string::npos) << alone;
    EXPECT_EQ(alone.find("a quiet warning"), std::string::npos) << alone;

    LogCapture capture;
    testing::internal::CaptureStderr();
    VN_LOG_ERROR("a sink listens");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(capture.sink->contains("a sink listens"));
}

// The first message that is not an error starts the writer thread. A process refused threads
// then (its limit) must still log, and a flush must not wait for a writer that never came.
TEST(LogFacility, MessagesLoggedWhileNoThreadCanStartAreWrittenAndFlushReturns) {
    // Its own process: a writer started by an earlier test would hide what a fresh one meets.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(20);  // a flush waiting for good ends the child instead of the run
            LogCapture capture;
            vorn::test::RefusedThreads refused;
            try {
                VN_LOG_INFO("logged without threads");
            } catch (const std::exception&) {
                std::_Exit(2);
            }
            platform::log::LogFacility::shared().flush();
            if (!capture.sink->contains("logged without threads")) std::_Exit(3);
            refused.release();
            VN_LOG_INFO("logged with threads again");
            std::_Exit(capture.count("logged with threads again") == 1 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}
