/*
 * Checks how reports of memory pressure become warnings to the app, and what happens when the
 * pressure file cannot be used. The first test calls pressureReported() itself and moves a manual
 * clock, so the interval is tested without waiting or real pressure. A report only queues the
 * warning; the harness has to pump the main queue before the delegate and the observer see it.
 */
#include "platform/base/Clock.h"
#include "platform/device/MemoryPressureMonitor.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/AppHarness.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using platform::device::MemoryPressureMonitor;
using platform::foundation::Application;

namespace {

class WarnedDelegate : public platform::foundation::ApplicationDelegate {
public:
    // Points at the test's own list, which the notification observer shares, so one list shows the
    // order of both. It must be set before the first warning arrives.
    std::vector<std::string>* calls = nullptr;
    void applicationDidReceiveMemoryWarning(Application&) override { calls->push_back("delegate"); }
};

// The trigger file the kernel offers, when this machine offers one to this process.
bool systemTakesATrigger() {
    const int fd = ::open("/proc/pressure/memory", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const char trigger[] = "some 150000 2000000";
    // sizeof counts the terminating NUL, so 20 bytes are written for 19 characters. Opening the
    // file proves too little: the write can still be refused.
    const bool taken = ::write(fd, trigger, sizeof trigger) > 0;
    ::close(fd);
    return taken;
}

}  // namespace

TEST(MemoryPressureMonitor, PressureWarnsTheAppOnTheMainQueueAtMostOncePerInterval) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    std::vector<std::string> calls;
    auto delegate = std::make_shared<WarnedDelegate>();
    delegate->calls = &calls;
    platform::testing::AppHarness harness(delegate);
    harness.launch();
    auto token = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        platform::foundation::ApplicationDidReceiveMemoryWarningNotification, harness.application().get(),
        [&calls](const platform::foundation::Notification&) { calls.push_back("notification"); });

    // A plain file takes the trigger's text and never reports, so only the test reports here.
    const std::string file = (std::filesystem::temp_directory_path() / ("vorn-pressure-" + std::to_string(::getpid()))).string();
    // The file must exist before start(), which returns null for a missing one.
    std::ofstream(file).close();
    // Removes the file on every way out of the test, including the early return of a failed
    // ASSERT.
    struct Remove {
        std::string file;
        ~Remove() { std::filesystem::remove(file); }
    } remove{file};
    MemoryPressureMonitor::Options options;
    options.pressureFile = file;
    options.minimumInterval = 10;
    auto monitor = MemoryPressureMonitor::start(options);
    ASSERT_NE(monitor, nullptr);

    EXPECT_TRUE(monitor->pressureReported());
    EXPECT_TRUE(calls.empty()) << "the warning waits for the main queue";
    harness.pump();
    EXPECT_EQ(calls, (std::vector<std::string>{"delegate", "notification"}));

    clock->advance(9.5);
    EXPECT_FALSE(monitor->pressureReported()) << "a thrashing box reports every window";
    // The refused report at 9.5 must not restart the interval: 9.5 + 0.5 makes exactly 10 since
    // the accepted one, and that is already enough.
    clock->advance(0.5);
    EXPECT_TRUE(monitor->pressureReported());
    harness.pump();
    // Two accepted reports with two entries each; the refused one added neither an entry nor a
    // count.
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_EQ(monitor->warningCount(), 2u);
    monitor.reset();  // the watching thread stops at once

    // The kernel's own file, where this machine offers it to this process.
    if (systemTakesATrigger()) {
        // Default options select the system's own file. Only the start is checked, since the test
        // cannot cause real pressure.
        auto real = MemoryPressureMonitor::start({});
        EXPECT_NE(real, nullptr);
    }
}

TEST(MemoryPressureMonitor, WithoutATriggerItSaysWhyAndStaysOut) {
    vorn::test::LogCapture log;
    struct Case {
        std::string file;
        std::string says;
    };
    // A missing file, and one that refuses the trigger's text (/dev/full answers every write
    // with "no space").
    for (const Case& c : {Case{"/nonexistent/pressure/memory", "cannot open /nonexistent/pressure/memory"},
                          Case{"/dev/full", "/dev/full refuses the trigger \"some 150000 2000000\""}}) {
        MemoryPressureMonitor::Options options;
        options.pressureFile = c.file;
        bool warned = false;
        // Takes the place of the app here, so a warning sent in spite of the failed start would
        // show in the flag.
        options.warn = [&warned] { warned = true; };
        EXPECT_EQ(MemoryPressureMonitor::start(options), nullptr) << c.file;
        // One capture serves both cases; their texts differ, so each is still counted once.
        EXPECT_EQ(log.count("No memory warnings: " + c.says), 1u) << c.file;
        EXPECT_FALSE(warned);
    }
}
