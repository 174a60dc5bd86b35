/*
 * Runs the reachability and Wi-Fi monitors against scripted sources, so that each change of
 * network comes from the test and not from the machine. A test makes a fake source, hands it to a
 * manager, then attaches a recorder to the shared notification center and compares what the
 * manager posts with an expected list. The order matters: the manager takes its starting status or
 * address from the source, so the source is set first and the recorder comes last, hearing only
 * what follows construction. Tests that depend on time install a manual clock before they make the
 * manager and advance it by hand.
 */
#include "kit/network/VNKReachabilityManager.h"
#include "kit/network/VNKWifiConnectionManager.h"
#include "platform/base/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/runtime/Idioms.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

using platform::foundation::Notification;
using platform::foundation::NotificationCenter;

namespace {

class ScriptedReachability : public VNKNetworkReachabilitySource {
public:
    explicit ScriptedReachability(int64_t status) : status_(status) {}
    int64_t networkReachabilityStatus() const override { return status_.load(); }
    void setReachabilityStatusChangeBlock(std::function<void(int64_t)> block) override { block_ = std::move(block); }
    void startMonitoring() override { monitoring = true; }
    void stopMonitoring() override { monitoring = false; }
    // Sets the status before calling the block, so a manager that asks for the current status from
    // within the block sees the same value it was handed.
    void deliver(int64_t status) {
        status_ = status;
        if (block_) block_(status);
    }
    // As the system's monitor does: the status changes at once, its handler hears of it later.
    void change(int64_t status) {
        status_ = status;
        pending_.push_back(status);
    }
    void deliverPending() {
        // The list is emptied before any block runs, so each change is delivered once, and a
        // change made from within a block waits for the next call instead of disturbing this loop.
        for (auto status : std::exchange(pending_, {}))
            if (block_) block_(status);
    }
    bool monitoring = false;

private:
    // Atomic because a waiter thread may use the manager while the test thread changes the status.
    // The block and the pending list have no such protection and belong to the test thread.
    std::atomic<int64_t> status_;
    std::function<void(int64_t)> block_;
    std::vector<int64_t> pending_;
};

class ScriptedInterfaces : public VNKNetworkInterfaceProvider {
public:
    std::optional<std::vector<VNKNetworkInterface>> interfaces() const override { return list; }
    // An empty list means there are no interfaces, while an absent one stands for a provider that
    // has nothing to report. Both must read as no Wi-Fi address.
    std::optional<std::vector<VNKNetworkInterface>> list = std::vector<VNKNetworkInterface>{};
    // Replaces the whole list. The loopback and pdp_ip0 entries are there even without Wi-Fi, so a
    // manager that took the first address it found would wrongly report a connection.
    void wifi(std::optional<std::string> address) {
        list = std::vector<VNKNetworkInterface>{{"lo0", true, true, "127.0.0.1"}, {"pdp_ip0", true, false, "10.9.9.9"}};
        if (address) list->push_back({"en0", true, false, address});
    }
};

// Records the names (and user info) of the monitors' notifications.
struct MonitorNotificationRecorder {
    std::vector<Notification> seen;
    std::vector<platform::foundation::NotificationToken> tokens;
    MonitorNotificationRecorder() {
        for (const auto& name : {VNKReachabilityManagerDidBecomeOnlineNotification, VNKReachabilityManagerDidBecomeOfflineNotification,
                                 VNKWifiConnectionManagerDidConnectNotification, VNKWifiConnectionManagerDidDisconnectNotification,
                                 VNKWifiConnectionManagerDidChangeAddressNotification}) {
            // The observer captures this, so a recorder must stay where it was constructed and
            // must not be copied.
            tokens.push_back(
                NotificationCenter::defaultCenter()->addObserver(name, nullptr, [this](const Notification& n) { seen.push_back(n); }));
        }
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& n : seen) out.push_back(n.name);
        return out;
    }
};

}  // namespace

// A flip is a move between 0 and a positive status. With 2, 0, 0, 1 the first 0 posts offline, the
// repeated 0 posts nothing and the 1 posts online; 1, 2, 1 stays reachable throughout and posts
// nothing.
TEST(ReachabilityManager, StatusChangesPostOnlyReachabilityFlips) {
    struct Case {
        std::vector<int64_t> statuses;  // the first is the status at creation
        std::vector<std::string> posted;
    } cases[] = {
        {{-1, 0, 2}, {VNKReachabilityManagerDidBecomeOnlineNotification}},
        {{-1, 2}, {}},  // the first evaluation is not a change
        {{1, 2, 1}, {}},
        {{2, 0, 0, 1}, {VNKReachabilityManagerDidBecomeOfflineNotification, VNKReachabilityManagerDidBecomeOnlineNotification}},
    };
    for (const auto& c : cases) {
        auto source = std::make_shared<ScriptedReachability>(c.statuses.front());
        auto manager = vn::make<VNKReachabilityManager>(source);
        EXPECT_TRUE(source->monitoring);
        MonitorNotificationRecorder recorder;
        for (size_t i = 1; i < c.statuses.size(); ++i) source->deliver(c.statuses[i]);
        EXPECT_EQ(recorder.names(), c.posted);
        EXPECT_EQ(manager->previousNetworkReachabilityStatus(), c.statuses.back());
    }
}

// All changes are made before the first is heard, so the source already shows the last status when
// the handler runs. From 0 through 2 and back to 0, a manager that asked the source instead of
// using the delivered value would see 0 twice and post nothing.
TEST(ReachabilityManager, ChangesHeardLateArePostedInTheirOrder) {
    struct Case {
        int64_t initial;
        std::vector<int64_t> changes;
        std::vector<std::string> posted;
    } cases[] = {
        {0, {2, 0}, {VNKReachabilityManagerDidBecomeOnlineNotification, VNKReachabilityManagerDidBecomeOfflineNotification}},
        {2, {0, 1}, {VNKReachabilityManagerDidBecomeOfflineNotification, VNKReachabilityManagerDidBecomeOnlineNotification}},
        {1,
         {0, 2, 0},
         {VNKReachabilityManagerDidBecomeOfflineNotification, VNKReachabilityManagerDidBecomeOnlineNotification,
          VNKReachabilityManagerDidBecomeOfflineNotification}},
    };
    for (const auto& c : cases) {
        auto source = std::make_shared<ScriptedReachability>(c.initial);
        auto manager = vn::make<VNKReachabilityManager>(source);
        MonitorNotificationRecorder recorder;
        for (auto status : c.changes) source->change(status);
        source->deliverPending();
        EXPECT_EQ(recorder.names(), c.posted) << c.initial;
        EXPECT_EQ(manager->previousNetworkReachabilityStatus(), c.changes.back()) << c.initial;
    }
}

TEST(ReachabilityManager, StateOfflineAndLinkTypeFollowTheStatus) {
    struct Case {
        // Link type does not follow the numbering of the status: status 1 gives 2 and status 2
        // gives 1, so passing the status through would fail here.
        int64_t status, state;
        bool offline;
        int64_t linkType;
    } cases[] = {{-1, 0, true, -1}, {0, 0, true, -1}, {1, 1, false, 2}, {2, 2, false, 1}};
    auto source = std::make_shared<ScriptedReachability>(-1);
    auto manager = vn::make<VNKReachabilityManager>(source);
    int stateChanges = 0;
    auto observation = manager->addObserverForKeyPath("state", 0, [&](const auto&...) { ++stateChanges; });
    for (const auto& c : cases) {
        source->deliver(c.status);
        EXPECT_EQ(manager->state(), c.state) << c.status;
        EXPECT_EQ(manager->isOffline(), c.offline) << c.status;
        EXPECT_EQ(manager->linkType(), c.linkType) << c.status;
    }
    // One report for each delivery, even where the value stays the same: statuses -1 and 0 both
    // give state 0 and still count as two.
    EXPECT_EQ(stateChanges, 4);
}

TEST(ReachabilityManager, WaitingEndsAtTheFirstEvaluationOrTheTimeOut) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scope(clock);
    // The thread holds its own reference to the manager but only a reference to the flag, so the
    // flag must outlive the thread. Each waiter is therefore joined before the test ends.
    auto waitOn = [](std::shared_ptr<VNKReachabilityManager> manager, std::atomic<bool>& done) {
        return std::thread([manager, &done] {
            manager->waitForInitializationWithTimeout(20);
            done = true;
        });
    };

    // Known at once: returns without any advance of the clock.
    std::atomic<bool> known{false};
    auto knownWaiter = waitOn(vn::make<VNKReachabilityManager>(std::make_shared<ScriptedReachability>(0)), known);
    // An expectation and not an assertion: returning early would destroy a thread that has not
    // been joined, which terminates the process.
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return known.load(); }));
    clock->advance(30.0);  // frees the waiter should it still wait
    knownWaiter.join();

    auto source = std::make_shared<ScriptedReachability>(-1);
    auto manager = vn::make<VNKReachabilityManager>(source);
    std::atomic<bool> evaluated{false};
    auto evaluationWaiter = waitOn(manager, evaluated);
    // One second short of the time-out, so the wait can only end through the status delivered
    // next.
    clock->advance(19.0);
    source->deliver(2);
    EXPECT_TRUE(vorn::test::pumpUntil([&] { return evaluated.load(); }));
    evaluationWaiter.join();

    // Without an evaluation the wait lasts the whole time-out, measured on the shared clock.
    source->deliver(-1);
    std::atomic<bool> timedOut{false};
    auto timeoutWaiter = waitOn(manager, timedOut);
    // Pumps the main loop for at most 20 ms, which gives the waiter thread a chance to notice the
    // last advance before the clock moves again.
    auto settled = [&] {
        return platform::dispatch::RunLoop::main().runUntil([&] { return timedOut.load(); }, std::chrono::milliseconds(20));
    };
    int advanced = 0;
    // Nineteen steps of one second stay below the 20 second time-out, so the waiter must still be
    // waiting after each of them.
    for (; advanced < 19; ++advanced) {
        clock->advance(1.0);
        EXPECT_FALSE(settled()) << advanced;
    }
    // The waiter may have read the clock a step or two late; it ends within a bounded number of steps.
    while (!timedOut.load() && advanced < 60) {
        clock->advance(1.0);
        ++advanced;
        settled();
    }
    EXPECT_TRUE(timedOut.load());
    // Twenty steps is the earliest possible end. A waiter that first read the clock at step 3
    // would end at 23, which the limit of 60 leaves room for.
    EXPECT_GE(advanced, 20);
    timeoutWaiter.join();
}

TEST(ReachabilityManager, WaitingOnTheMainThreadIsAsserted) {
    vorn::test::LogCapture log;
    auto manager = vn::make<VNKReachabilityManager>(std::make_shared<ScriptedReachability>(2));
    // One call breaks both rules, and both messages are expected, so the first failed check does
    // not end the method. The status is known from creation, so there is nothing to wait for.
    manager->waitForInitializationWithTimeout(-1);
    EXPECT_EQ(log.count("timeout >= 0."), 1u);
    EXPECT_EQ(log.count("This method should NOT be called on the main thread."), 1u);
}

TEST(WifiConnectionManager, ChecksPostConnectDisconnectAndAddressChanges) {
    auto interfaces = std::make_shared<ScriptedInterfaces>();
    // Set before the manager is made, so this address is its starting point and the first step,
    // which repeats it, posts nothing.
    interfaces->wifi("192.168.1.5");
    auto manager = vn::make<VNKWifiConnectionManager>(interfaces);
    EXPECT_TRUE(manager->isConnected());
    MonitorNotificationRecorder recorder;
    vorn::test::LogCapture log;

    struct Step {
        std::optional<std::string> address;
        std::optional<std::string> posted;
    } steps[] = {
        {"192.168.1.5", std::nullopt},
        {"192.168.1.9", VNKWifiConnectionManagerDidChangeAddressNotification},
        {std::nullopt, VNKWifiConnectionManagerDidDisconnectNotification},
        {std::nullopt, std::nullopt},
        {"10.0.0.2", VNKWifiConnectionManagerDidConnectNotification},
    };
    for (const auto& step : steps) {
        interfaces->wifi(step.address);
        recorder.seen.clear();
        manager->checkCurrentWifiIPAddress();
        EXPECT_EQ(manager->isConnected(), step.address.has_value());
        EXPECT_EQ(manager->previousWifiIPAddress(), step.address);
        if (!step.posted) {
            EXPECT_TRUE(recorder.seen.empty());
            continue;
        }
        // Asserted because the lines below index the first notification.
        ASSERT_EQ(recorder.seen.size(), 1u);
        EXPECT_EQ(recorder.seen[0].name, *step.posted);
        EXPECT_EQ(recorder.seen[0].object.get(), manager.get());
        EXPECT_EQ(vnk_isConnectedToWifi(recorder.seen[0]), step.address.has_value());
        EXPECT_EQ(vnk_wifiAddress(recorder.seen[0]), step.address);
    }
    // The counts span all five steps: the second step without an address logs no further loss, and
    // the connection present at construction precedes the capture.
    EXPECT_EQ(log.count("Did change IP address: 192.168.1.9"), 1u);
    EXPECT_EQ(log.count("Internet connection lost"), 1u);
    EXPECT_EQ(log.count("Internet connection established"), 1u);
}

TEST(WifiConnectionManager, OnlyAnUpNonLoopbackInterfaceOfTheConfiguredNameCounts) {
    auto interfaces = std::make_shared<ScriptedInterfaces>();
    // Each entry fails one condition: the first is down, the second is loopback, the third has
    // another name and the fourth has no address.
    interfaces->list = std::vector<VNKNetworkInterface>{{"en0", false, false, "10.0.0.1"},
                                                        {"en0", true, true, "127.0.0.2"},
                                                        {"en1", true, false, "10.0.0.3"},
                                                        {"en0", true, false, std::nullopt}};
    auto manager = vn::make<VNKWifiConnectionManager>(interfaces);
    EXPECT_FALSE(manager->isConnected());
    EXPECT_FALSE(manager->wifiIPAddress());
    interfaces->list->push_back({"en0", true, false, "10.0.0.4"});
    // The manager asks the provider again on each call, and the search goes on past unfit entries
    // of the same name.
    EXPECT_EQ(manager->wifiIPAddress(), "10.0.0.4");
    interfaces->list.reset();
    EXPECT_FALSE(manager->wifiIPAddress());
    EXPECT_EQ(vn::make<VNKWifiConnectionManager>(interfaces, "wlan0")->wifiIPAddress(), std::nullopt);
}

TEST(WifiConnectionManager, TimerReachabilityAndForegroundTriggerChecks) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scope(clock);
    auto interfaces = std::make_shared<ScriptedInterfaces>();
    auto manager = vn::make<VNKWifiConnectionManager>(interfaces);
    MonitorNotificationRecorder recorder;
    auto& loop = platform::dispatch::RunLoop::main();

    interfaces->wifi("10.0.0.7");
    // The timer is due after 3 seconds: nothing may be posted at 2.9, and the next 0.1 brings the
    // check.
    clock->advance(2.9);
    loop.drain();
    EXPECT_TRUE(recorder.seen.empty());
    clock->advance(0.1);
    loop.drain();
    EXPECT_EQ(recorder.names(), std::vector<std::string>{VNKWifiConnectionManagerDidConnectNotification});

    for (const auto& trigger :
         {VNKReachabilityManagerDidBecomeOfflineNotification, platform::foundation::ApplicationWillEnterForegroundNotification}) {
        interfaces->wifi(std::nullopt);
        recorder.seen.clear();
        // The clock stands still here, so the check can only come from the posted notification and
        // not from the timer.
        NotificationCenter::defaultCenter()->post(trigger);
        auto names = recorder.names();
        // Counted instead of compared as a list, because the recorder also observes the offline
        // notification that serves as the first trigger.
        EXPECT_EQ(std::count(names.begin(), names.end(), VNKWifiConnectionManagerDidDisconnectNotification), 1) << trigger;
        interfaces->wifi("10.0.0.7");
        // Restores the connected state, so the next trigger has a disconnection to find. The
        // connect notification this posts is cleared at the start of the next round.
        manager->checkCurrentWifiIPAddress();
    }
}

TEST(WifiConnectionManager, SocketAddressText) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is stored in network byte order, so the text form has to convert it back to read
    // 32400.
    address.sin_port = htons(32400);
    inet_pton(AF_INET, "192.168.0.10", &address.sin_addr);
    EXPECT_EQ(VNKWifiConnectionManager::stringFromSockAddrIncludeService(reinterpret_cast<sockaddr*>(&address), false), "192.168.0.10");
    EXPECT_EQ(VNKWifiConnectionManager::stringFromSockAddrIncludeService(reinterpret_cast<sockaddr*>(&address), true),
              "192.168.0.10:32400");
}
