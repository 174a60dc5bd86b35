/*
 * Checks what the assertion macros log and that the code after a failed assertion still runs. Each
 * test sets up a LogCapture first, since the lines it compares are those reported while the
 * capture is in place.
 */
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

using vorn::test::LogCapture;

TEST(Assertions, LogTheFixedTextsAtErrorLevelAndContinue) {
    LogCapture capture;
    bool continued = false;
    auto check = [&](const std::function<void()>& job) {
        VNK_PARAMETER_ASSERT(job);
        VNK_ASSERT(false, "Class must support mutable copying");
        continued = true;
    };
    // The empty function fails the first assertion and the literal false the second, so one call
    // gives two lines in that order. The log names operator() because the macros run inside a
    // lambda.
    check(nullptr);
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Assertion failure in operator(), AssertTest.cpp:"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(". Reason: 'Invalid parameter not satisfying: job'"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(". Reason: 'Class must support mutable copying'"), std::string::npos) << lines[1];
    EXPECT_TRUE(continued);
    EXPECT_TRUE(capture.sink->messages()[0].synchronous);
    EXPECT_EQ(capture.sink->messages()[0].flag, platform::log::LogFlagError);
}

TEST(Assertions, MainThreadCheckReportsOnlyOffTheMainThread) {
    LogCapture capture;
    VNK_ASSERT_MAIN_THREAD();
    // The join lets the other thread's check finish before the lines are read.
    std::thread([] { VNK_ASSERT_MAIN_THREAD(); }).join();
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Reason: 'Not in main queue!'"), std::string::npos);
}
