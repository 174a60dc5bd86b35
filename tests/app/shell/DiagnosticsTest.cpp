// Network logging's twenty-minute window on the manual clock, and the crash-report consent.

#include "app/shell/VNAppSettings.h"
#include "app/shell/VNCrashReportingManager.h"
#include "app/shell/VNNetworkLogManager.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "platform/base/Clock.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Idioms.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

using platform::foundation::Date;
using platform::foundation::Value;

namespace {

// The settings the manager reads and observes, kept here; a change notifies the observers of
// its key path, as the settings store does for changes made by any controller.
struct SettingsStore {
    // Both maps are read with operator[], which inserts an empty Value for a key path that was
    // never set. A test or the manager can therefore ask for anything, and a missing switch reads
    // as nil.
    std::map<std::string, Value> values;
    std::map<std::string, std::vector<VNKSettingObservationBlock>> observers;
    // The new value is stored before any block runs, so a block that reads the setting back sees
    // what it was told. Blocks run synchronously, even when the value is unchanged, which lets
    // tests check the result right after set() without pumping.
    void set(const std::string& keyPath, const Value& value) {
        Value old = values[keyPath];
        values[keyPath] = value;
        // Iterates over a copy because a block may observe or set the same key path again, and a
        // push_back into the live vector would invalidate the loop.
        auto blocks = observers[keyPath];
        for (auto& block : blocks) block(old, value);
    }
};

// Runs the real manager with its settings access led to the test's store. store_ is initialised
// after the base class, and virtual calls from the base constructor do not reach these overrides,
// so observing has to begin once the object is complete.
class TestNetworkLogManager : public VNNetworkLogManager {
public:
    TestNetworkLogManager(std::shared_ptr<platform::log::LogSink> sink, std::shared_ptr<SettingsStore> store)
        : VNNetworkLogManager(std::move(sink)), store_(std::move(store)) {}
    void observeSettingWithKeyPath(const std::string& keyPath, VNKSettingsObservingOptions options,
                                   VNKSettingObservationBlock block) override {
        store_->observers[keyPath].push_back(block);
        // The block is already registered when the initial call comes, so a setting it writes
        // notifies it too. This call is how a manager made over a filled store acts during make(),
        // which the launch test relies on.
        if (options & VNKSettingsObservingOptionInitial) block(Value(), store_->values[keyPath]);
    }
    Value objectForSettingWithKeyPath(const std::string& keyPath) override { return store_->values[keyPath]; }
    // The manager's own writes go through set() as well, so switching itself off reaches its
    // observer just as a user's change does.
    void setObjectForSettingWithKeyPath(const Value& object, const std::string& keyPath) override { store_->set(keyPath, object); }

private:
    std::shared_ptr<SettingsStore> store_;
};

class NetworkLogManagerTest : public testing::Test {
protected:
    // How many times the sink is in the facility: each copy would get a marker line.
    size_t sinkCount() {
        // The number makes each marker unique. Earlier markers have smaller numbers, so none of
        // them can contain the newest: "probe 10" contains "probe 1", but not the reverse.
        const std::string marker = "probe " + std::to_string(++probes);
        VN_LOG_INFO(marker);
        platform::log::LogFacility::shared().flush();
        return sink->countContaining(marker);
    }
    int probes = 0;
    std::shared_ptr<TestNetworkLogManager> make() { return vn::make<TestNetworkLogManager>(sink, store); }
    bool enabled() { return store->values[VNSettingKeyPathNetworkLoggingEnabled].boolValue(); }
    // The log facility is shared by the whole process. A sink left in it would go on collecting
    // lines in later tests.
    void TearDown() override { platform::log::LogFacility::shared().removeSink(sink); }

    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    // Declared after clock because members are initialised in order. Destruction runs in reverse,
    // so the scope ends while the clock still exists.
    platform::dispatch::ScopedClock scoped{clock};
    std::shared_ptr<platform::log::MemorySink> sink = std::make_shared<platform::log::MemorySink>();
    std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>();
};

TEST_F(NetworkLogManagerTest, SwitchingOnAddsTheSinkOnceAndTheWindowClosesWithinThirtySecondsOfItsEnd) {
    vorn::test::LogCapture log;
    auto manager = make();
    EXPECT_EQ(sinkCount(), 0u);
    const Date start = Date::now();
    store->set(VNSettingKeyPathNetworkLoggingEnabled, Value(true));
    EXPECT_EQ(sinkCount(), 1u);
    ASSERT_TRUE(store->values[VNSettingKeyPathNetworkLoggingDisableDate].date());
    // Exact equality works because the manual clock stands still between reading start and
    // switching on. 1200 seconds are the twenty minutes.
    EXPECT_EQ(*store->values[VNSettingKeyPathNetworkLoggingDisableDate].date(), start.dateByAddingTimeInterval(1200));
    EXPECT_EQ(log.count("Starting network logging"), 1u);
    ASSERT_TRUE(manager->timer());
    EXPECT_EQ(manager->timer()->timeInterval(), 30.0);

    // Lines reach the sink while it is added.
    VN_LOG_INFO("through the network");
    platform::log::LogFacility::shared().flush();
    EXPECT_TRUE(sink->contains("through the network"));

    // Up to the date itself logging stays on; the first check after it switches it off.
    for (int i = 0; i < 40; ++i) {
        // Forty steps of 30 s add up to 1200 s, exactly the disable date, where logging must still
        // be on. The short run of the main loop after each step lets a due check happen before the
        // clock moves again.
        clock->advance(30.0);
        platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(enabled());
    EXPECT_EQ(sinkCount(), 1u);
    // (The first observation, at creation, already stopped once.)
    const size_t stopsBefore = log.count("Stopped network logging");
    // The step to 1230 s is the first one past the date, so the check made here is the one that
    // switches off.
    clock->advance(30.0);
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return !enabled(); }));
    EXPECT_EQ(sinkCount(), 0u);
    EXPECT_FALSE(manager->timer());
    EXPECT_EQ(log.count("Stopped network logging"), stopsBefore + 1);
}

TEST_F(NetworkLogManagerTest, SwitchingOffBeforeTheDateRemovesTheSinkAtOnce) {
    auto manager = make();
    store->set(VNSettingKeyPathNetworkLoggingEnabled, Value(true));
    // Keeps the timer beyond the manager's own reference, so that the test can see it was
    // invalidated and not merely dropped.
    auto timer = manager->timer();
    ASSERT_TRUE(timer);
    store->set(VNSettingKeyPathNetworkLoggingEnabled, Value(false));
    EXPECT_EQ(sinkCount(), 0u);
    EXPECT_FALSE(timer->isValid());
    EXPECT_FALSE(manager->timer());
}

TEST_F(NetworkLogManagerTest, ALaunchInsideTheWindowStartsAFreshOneAndALaunchADayLaterTurnsItOff) {
    struct Case {
        double secondsSinceSwitchOn;
        bool logging;
    };
    // A date further ahead than the window is long comes from a clock set back since the switch-on.
    for (const auto& c : std::vector<Case>{{600, true}, {86400, false}, {-86400, false}}) {
        SCOPED_TRACE(c.secondsSinceSwitchOn);
        store = std::make_shared<SettingsStore>();
        store->values[VNSettingKeyPathNetworkLoggingEnabled] = Value(true);
        // With 600 the date lies 600 s ahead, inside the window. With 86400 it is 85200 s in the
        // past. With -86400 it is 87600 s ahead, more than the 1200 a window can last, so that
        // counts as over too.
        store->values[VNSettingKeyPathNetworkLoggingDisableDate] =
            Value(Date::now().dateByAddingTimeInterval(1200 - c.secondsSinceSwitchOn));
        auto manager = make();
        EXPECT_EQ(enabled(), c.logging);
        EXPECT_EQ(sinkCount(), c.logging ? 1u : 0u);
        if (c.logging) {
            // The date has moved from 600 s ahead to a full 1200: the launch renewed the window
            // instead of finishing the old one.
            EXPECT_EQ(*store->values[VNSettingKeyPathNetworkLoggingDisableDate].date(), Date::now().dateByAddingTimeInterval(1200));
        }
        // The cases share one sink. Left running, the first case's manager would keep it in the
        // facility and the next case would count 1 instead of 0.
        manager->stopLogging();
    }
}

TEST_F(NetworkLogManagerTest, AClockSetBackWhileLoggingDoesNotStretchTheWindow) {
    auto manager = make();
    store->set(VNSettingKeyPathNetworkLoggingEnabled, Value(true));
    ASSERT_EQ(sinkCount(), 1u);
    // The stored date, 1200 s ahead until now, is suddenly 87600 s ahead, and still 87570 after
    // the next step. A check that only asked whether the date had passed would log for another
    // day.
    clock->setNow(clock->now() - std::chrono::hours(24));
    clock->advance(30.0);
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return !enabled(); })) << "the next check ends it";
    EXPECT_EQ(sinkCount(), 0u);
    EXPECT_FALSE(manager->timer());
}

class StubAccountController : public VNKAccountController {
public:
    std::shared_ptr<VNKAccount> account() const override { return account_; }
    std::shared_ptr<VNKAccountManager> accountManager() const override { return nullptr; }
    // Public so that a test can swap the account between the two change messages.
    std::shared_ptr<VNKAccount> account_;
};

class TestCrashReportingManager : public VNCrashReportingManager {
public:
    using VNCrashReportingManager::VNCrashReportingManager;
    std::vector<std::string> enabledFeatureUUIDs() override { return {"feature-a", "feature-b"}; }
};

class CrashReportingManagerTest : public testing::Test {
protected:
    // The root moves before the defaults are reset, so the defaults used next belong to the
    // sandbox and not to the user running the tests.
    void SetUp() override {
        std::filesystem::create_directories(sandbox);
        platform::foundation::SandboxPaths::setRoot(sandbox.string());
        platform::foundation::UserDefaults::resetStandardUserDefaults();
    }
    // Undoes SetUp: the defaults are dropped while the root still points at the sandbox, and the
    // directory goes last, when nothing refers to it.
    void TearDown() override {
        platform::foundation::UserDefaults::resetStandardUserDefaults();
        platform::foundation::SandboxPaths::setRoot(std::nullopt);
        std::filesystem::remove_all(sandbox);
    }
    // The process id keeps test programs running in parallel out of each other's directory.
    std::filesystem::path sandbox = std::filesystem::temp_directory_path() / ("vorn-crash-consent-" + std::to_string(::getpid()));
    std::shared_ptr<platform::log::CrashReporter> reporter = std::make_shared<platform::log::CrashReporter>();
};

TEST_F(CrashReportingManagerTest, AReportIsSentByDefaultAndDiscardedAfterOptOut) {
    vorn::test::LogCapture log;
    auto manager = vn::make<TestCrashReportingManager>(reporter);
    EXPECT_EQ(reporter->delegate(), manager);
    EXPECT_TRUE(manager->crashReportingEnabled());
    // Optional, so a callback that never ran differs from one that said no. After the opt-out it
    // still holds true from the first report, and only a second answer can turn it to false.
    std::optional<bool> answer;
    manager->crashReporterDidFindReportOfPreviousRun({}, [&](bool send) { answer = send; });
    EXPECT_EQ(answer, true);
    EXPECT_EQ(log.count("Detected crash report for last execution; sending"), 1u);

    manager->setCrashReportingEnabled(false);
    platform::foundation::UserDefaults::resetStandardUserDefaults();  // the choice outlives the process
    EXPECT_FALSE(manager->crashReportingEnabled());
    manager->crashReporterDidFindReportOfPreviousRun({}, [&](bool send) { answer = send; });
    EXPECT_EQ(answer, false);
    auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(log.count("Detected crash report for last execution; not sending (crash reporting disabled)"), 1u);
}

TEST_F(CrashReportingManagerTest, UserFieldsFollowTheAccountAndSignOutKeepsOnlyTheIdentifier) {
    auto manager = vn::make<TestCrashReportingManager>(reporter);
    auto controller = vn::make<StubAccountController>();
    auto account = std::make_shared<VNKAccount>();
    account->username = "ada";
    account->email = "ada@example.com";
    controller->account_ = account;
    // Setting the controller fills in the user fields from its current account at once, with no
    // change message needed.
    manager->setAccountController(controller);
    EXPECT_EQ(controller->delegate(), manager);
    EXPECT_EQ(reporter->userName(), "ada");
    EXPECT_EQ(reporter->userEmail(), "ada@example.com");
    EXPECT_EQ(reporter->userIdentifier(), VNKUniqueClientIdentifier());
    EXPECT_EQ(reporter->customValue("Experiments"), "feature-a,feature-b");

    manager->accountControllerWillChangeAccount(*controller);
    // The account is swapped between the will and did messages, so the manager finds no account
    // when it handles the second one.
    controller->account_ = nullptr;
    manager->accountControllerDidChangeAccount(*controller);
    EXPECT_EQ(reporter->userName(), std::nullopt);
    EXPECT_EQ(reporter->userEmail(), std::nullopt);
    // The identifier belongs to the client and not to the account, so signing out leaves it in
    // place.
    EXPECT_EQ(reporter->userIdentifier(), VNKUniqueClientIdentifier());

    // A new controller takes the delegate role from the old one.
    auto next = vn::make<StubAccountController>();
    manager->setAccountController(next);
    EXPECT_FALSE(controller->delegate());
    EXPECT_EQ(next->delegate(), manager);
}

}  // namespace
