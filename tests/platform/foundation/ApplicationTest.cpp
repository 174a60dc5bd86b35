#include "platform/base/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/AppHarness.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using platform::foundation::Application;
using platform::foundation::ApplicationDelegate;
using platform::foundation::ApplicationState;
using platform::foundation::Dictionary;

namespace {

// Records the callbacks; terminates the app once it became active when asked to.
class RecordingDelegate : public ApplicationDelegate {
public:
    std::vector<std::string> calls;
    bool terminateWhenActive = false;
    bool applicationDidFinishLaunchingWithOptions(Application&, const Dictionary&) override {
        calls.push_back("launch");
        return true;
    }
    void applicationDidBecomeActive(Application& app) override {
        calls.push_back("active");
        if (terminateWhenActive) app.terminate();
    }
    void applicationWillResignActive(Application&) override { calls.push_back("resign"); }
    void applicationDidEnterBackground(Application&) override { calls.push_back("background"); }
    void applicationWillEnterForeground(Application&) override { calls.push_back("foreground"); }
    void applicationWillTerminate(Application&) override { calls.push_back("terminate"); }
};

}  // namespace

TEST(Application, MainMakesTheRegisteredDelegateLaunchesItAndReturnsWhenTheAppTerminates) {
    Application::resetSharedApplication();
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->terminateWhenActive = true;
    Application::registerDelegateClass("RecordingDelegate", [delegate] { return delegate; });
    EXPECT_EQ(platform::foundation::ApplicationMain(0, nullptr, "RecordingDelegate"), 0);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"launch", "active", "terminate"}));
    EXPECT_EQ(Application::sharedApplication()->delegate(), delegate);
    EXPECT_EQ(platform::foundation::ApplicationMain(0, nullptr, "NoSuchDelegate"), 1);
}

namespace {

long mainThreadVoluntarySwitches() {
    std::ifstream status("/proc/thread-self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

}  // namespace

// An app with nothing to do must leave its main thread asleep, yet still end as soon as it is told
// to terminate, on its own loop or from another thread.
TEST(Application, MainSleepsWhileIdleAndEndsWhenTerminatedFromAnyThread) {
    for (bool fromAnotherThread : {false, true}) {
        Application::resetSharedApplication();
        auto delegate = std::make_shared<RecordingDelegate>();
        Application::registerDelegateClass("IdleDelegate", [delegate] { return delegate; });
        std::shared_ptr<platform::dispatch::Timer> timer;
        std::thread terminator;
        if (fromAnotherThread) {
            terminator = std::thread([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(600));
                Application::sharedApplication()->terminate();
            });
        } else {
            timer = platform::dispatch::Timer::scheduledTimer(
                0.6, false, [](platform::dispatch::Timer&) { Application::sharedApplication()->terminate(); });
        }
        const long before = mainThreadVoluntarySwitches();
        ASSERT_GE(before, 0);
        EXPECT_EQ(platform::foundation::ApplicationMain(0, nullptr, "IdleDelegate"), 0);
        const long woken = mainThreadVoluntarySwitches() - before;
        if (terminator.joinable()) terminator.join();
        EXPECT_EQ(delegate->calls, (std::vector<std::string>{"launch", "active", "terminate"})) << fromAnotherThread;
        // About 300 before: the loop looked at its flag every 2 ms.
        EXPECT_LT(woken, 30) << fromAnotherThread;
    }
}

TEST(Application, StateChangesReachTheDelegateThenTheNotificationCentre) {
    auto delegate = std::make_shared<RecordingDelegate>();
    platform::testing::AppHarness harness(delegate);
    std::vector<std::string> posted;
    std::vector<platform::foundation::NotificationToken> tokens;
    for (const auto& name :
         {platform::foundation::ApplicationDidFinishLaunchingNotification, platform::foundation::ApplicationDidEnterBackgroundNotification,
          platform::foundation::ApplicationWillEnterForegroundNotification}) {
        tokens.push_back(platform::foundation::NotificationCenter::defaultCenter()->addObserver(
            name, harness.application().get(), [&posted, &delegate](const platform::foundation::Notification& n) {
                posted.push_back(n.name + " after " + delegate->calls.back());
            }));
    }
    harness.launch();
    EXPECT_EQ(harness.application()->applicationState(), ApplicationState::Active);
    harness.background();
    EXPECT_EQ(harness.application()->applicationState(), ApplicationState::Background);
    harness.background();  // already there: nothing more
    harness.foreground();
    EXPECT_EQ(harness.application()->applicationState(), ApplicationState::Active);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"launch", "active", "resign", "background", "foreground", "active"}));
    EXPECT_EQ(posted, (std::vector<std::string>{"UIApplicationDidFinishLaunchingNotification after launch",
                                                "UIApplicationDidEnterBackgroundNotification after background",
                                                "UIApplicationWillEnterForegroundNotification after foreground"}));
    // A delegate that leaves fetches and sessions alone answers "no data" and never completes a session.
    EXPECT_EQ(harness.backgroundFetch(), platform::foundation::BackgroundFetchResult::NoData);
    EXPECT_FALSE(harness.backgroundSessionEvents("vnk_Any__1"));
}

TEST(Application, BackgroundTimeRunsOnTheClockAndItsEndExpiresTheOpenTasks) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::Clock::setShared(clock);
    platform::testing::AppHarness harness(std::make_shared<ApplicationDelegate>());
    auto app = harness.application();
    harness.launch();
    EXPECT_EQ(app->backgroundTimeRemaining(), Application::kBackgroundTimeUnlimited);

    harness.setBackgroundTimeBudget(30);
    harness.background();
    int expired = 0;
    auto task = app->beginBackgroundTaskWithExpirationHandler([&] { ++expired; });
    auto ended = app->beginBackgroundTaskWithExpirationHandler([&] { expired += 100; });
    app->endBackgroundTask(ended);
    app->endBackgroundTask(ended);  // twice is harmless
    clock->advance(25.5);
    harness.pump();
    EXPECT_NEAR(app->backgroundTimeRemaining(), 4.5, 1e-6);
    EXPECT_EQ(expired, 0);
    clock->advance(5);
    // The expiry comes from the timer thread: wait until it reaches the main loop.
    EXPECT_TRUE(platform::dispatch::RunLoop::main().runUntil([&] { return expired != 0; }));
    EXPECT_EQ(expired, 1);
    EXPECT_EQ(harness.openBackgroundTaskCount(), 0u);
    app->endBackgroundTask(task);

    // Back in the foreground the time is unlimited again and a pending expiry never fires.
    harness.foreground();
    harness.background();
    harness.foreground();
    app->beginBackgroundTaskWithExpirationHandler([&] { ++expired; });
    clock->advance(60);
    harness.pump();
    EXPECT_EQ(expired, 1);
    EXPECT_EQ(app->backgroundTimeRemaining(), Application::kBackgroundTimeUnlimited);
    platform::foundation::BackgroundTasks::expireAll();
    platform::dispatch::Clock::setShared(std::make_shared<platform::dispatch::SystemClock>());
}

// The system offers an app in the background a fetch no more often than both the app's minimum
// interval and its own period allow, never in the foreground, and one offer at a time.
TEST(Application, BackgroundFetchesAreOfferedInTheBackgroundAtTheSlowerOfTheTwoPaces) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::Clock::setShared(clock);
    struct FetchingDelegate : ApplicationDelegate {
        int fetches = 0;
        bool answer = true;
        void applicationPerformFetchWithCompletionHandler(Application&,
                                                          std::function<void(platform::foundation::BackgroundFetchResult)> done) override {
            ++fetches;
            if (answer) done(platform::foundation::BackgroundFetchResult::NoData);
        }
    };
    auto delegate = std::make_shared<FetchingDelegate>();
    platform::testing::AppHarness harness(delegate);
    auto app = harness.application();
    harness.launch();
    app->setBackgroundFetchPeriod(600);
    auto after = [&](double seconds) {
        clock->advance(seconds);
        platform::dispatch::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(30));
        return delegate->fetches;
    };

    harness.background();  // the app has not asked for fetches
    EXPECT_EQ(after(3600), 0);

    app->setMinimumBackgroundFetchInterval(Application::kBackgroundFetchIntervalMinimum);
    EXPECT_EQ(after(599), 0);
    EXPECT_EQ(app->backgroundTimeRemaining(), 0);
    EXPECT_EQ(after(1), 1);
    // The fetch has background time of its own, though the time since the move is spent.
    EXPECT_NEAR(app->backgroundTimeRemaining(), app->backgroundTimeBudget(), 1e-6);
    EXPECT_EQ(after(600), 2);

    harness.foreground();
    EXPECT_EQ(after(1200), 2);

    app->setMinimumBackgroundFetchInterval(1800);
    harness.background();
    EXPECT_EQ(after(1200), 2);
    EXPECT_EQ(after(600), 3);

    // An app that never answers is offered the next fetch once the period has passed anyway.
    delegate->answer = false;
    EXPECT_EQ(after(1800), 4);
    EXPECT_EQ(after(1800), 4);
    EXPECT_EQ(after(1800), 5);

    app->setMinimumBackgroundFetchInterval(Application::kBackgroundFetchIntervalNever);
    EXPECT_EQ(after(7200), 5);
    harness.foreground();
    platform::foundation::BackgroundTasks::expireAll();
    platform::dispatch::Clock::setShared(std::make_shared<platform::dispatch::SystemClock>());
}

// While audio plays the app runs on in the background: its time is unlimited and nothing expires;
// once the last player stops, a fresh budget runs.
// The fetch pace from the environment: a value that is not a number of seconds above 0 gives the
// default pace, and the log names it once, not at every schedule.
TEST(Application, ABackgroundFetchPaceThatIsNotOneIsNamedAndTheDefaultKept) {
    platform::testing::AppHarness harness(std::make_shared<RecordingDelegate>());
    auto app = harness.application();
    struct Case {
        const char* value;
        double period;
        bool named;
    };
    for (const Case& c :
         {Case{nullptr, 900, false}, Case{"", 900, false}, Case{"60", 60, false}, Case{"2.5", 2.5, false}, Case{"60s", 900, true},
          Case{"abc", 900, true}, Case{"-5", 900, true}, Case{"0", 900, true}, Case{"1e400", 900, true}, Case{"nan", 900, true}}) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        vorn::test::ScopedEnv pace("VORN_BACKGROUND_FETCH_SECONDS", c.value);
        vorn::test::LogCapture log;
        EXPECT_EQ(app->backgroundFetchPeriod(), c.period);
        EXPECT_EQ(app->backgroundFetchPeriod(), c.period);
        EXPECT_EQ(log.count(std::string("VORN_BACKGROUND_FETCH_SECONDS is not a number of seconds above 0: \"") + (c.value ? c.value : "") +
                            "\""),
                  c.named ? 1u : 0u);
    }
}

TEST(Application, PlayingAudioKeepsTheAppRunningInTheBackground) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::Clock::setShared(clock);
    platform::testing::AppHarness harness(std::make_shared<ApplicationDelegate>());
    auto app = harness.application();
    harness.launch();
    harness.setBackgroundTimeBudget(30);
    harness.background();
    int expired = 0;
    auto task = app->beginBackgroundTaskWithExpirationHandler([&] { ++expired; });
    int first = 0, second = 0;
    app->beginPlayingBackgroundAudio(&first);
    app->beginPlayingBackgroundAudio(&second);
    clock->advance(60);
    harness.pump();
    EXPECT_EQ(app->backgroundTimeRemaining(), Application::kBackgroundTimeUnlimited);
    app->endPlayingBackgroundAudio(&first);
    app->endPlayingBackgroundAudio(&first);  // twice is harmless
    clock->advance(60);
    harness.pump();
    EXPECT_EQ(expired, 0);
    app->endPlayingBackgroundAudio(&second);
    EXPECT_NEAR(app->backgroundTimeRemaining(), 30, 1e-6);
    clock->advance(31);
    EXPECT_TRUE(platform::dispatch::RunLoop::main().runUntil([&] { return expired != 0; }));
    app->endBackgroundTask(task);
    harness.foreground();
    platform::foundation::BackgroundTasks::expireAll();
    platform::dispatch::Clock::setShared(std::make_shared<platform::dispatch::SystemClock>());
}
