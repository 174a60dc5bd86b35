#include "platform/log/LogFacility.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>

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
