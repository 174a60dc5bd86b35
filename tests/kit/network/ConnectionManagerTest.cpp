#include "kit/network/VNKConnectionManager.h"
#include "kit/network/VNKVornConnection.h"
#include "platform/base/Clock.h"
#include "platform/runtime/Idioms.h"
#include "tests/kit/network/NetworkTestSupport.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>

using namespace vorn::test;
using platform::ErrorPtr;

namespace {

// The hooks the manager called on its connections, in order: "1 becomeActive" is the hook and the
// port of the connection that heard it.
struct HookJournal {
    void note(std::string entry) {
        std::lock_guard g(mutex);
        entries.push_back(std::move(entry));
    }
    std::vector<std::string> taken() {
        std::lock_guard g(mutex);
        return std::exchange(entries, {});
    }
    std::mutex mutex;
    std::vector<std::string> entries;
};

// A connection whose tests the test answers, one by one and in the order it chooses.
class ScriptedConnection : public VNKConnection {
public:
    ScriptedConnection(std::weak_ptr<VNKConnectionDevice> device, VNKConnectionDescriptorPtr descriptor, int64_t priority)
        : VNKConnection(std::move(device), std::move(descriptor)), priority_(priority) {}
    int64_t priority() const override { return priority_; }
    platform::net::URLSessionDataTaskPtr connectWithCompletionHandler(const VNKConnectionCompletion& completion) override {
        std::lock_guard g(mutex_);
        pending_.push_back(completion);
        ++tests;
        return nullptr;
    }
    size_t pending() {
        std::lock_guard g(mutex_);
        return pending_.size();
    }
    void answer(ErrorPtr error = nullptr) {
        VNKConnectionCompletion completion;
        {
            std::lock_guard g(mutex_);
            if (pending_.empty()) return;
            completion = pending_.front();
            pending_.pop_front();
        }
        completion(nullptr, nullptr, error);
    }
    void becomeActiveConnection() override { note("becomeActive"); }
    void resignActiveConnection() override {
        note("resignActive");
        if (onResignActive) onResignActive();
    }
    void becomeSelectedConnection() override { note("becomeSelected"); }
    void resignSelectedConnection() override { note("resignSelected"); }
    std::atomic<int> tests{0};
    // Runs on the manager's queue as the connection stops being the active one.
    std::function<void()> onResignActive;
    std::shared_ptr<HookJournal> journal;

private:
    void note(const char* hook) {
        if (journal) journal->note(std::to_string(descriptor()->port()) + " " + hook);
    }
    int64_t priority_;
    std::mutex mutex_;
    std::deque<VNKConnectionCompletion> pending_;
};

struct ManagedDevice : VNKConnectionManagerDevice {
    std::string connectionDeviceIdentifier() const override { return "device-1"; }
    int64_t connectionDeviceKind() const override { return 1; }
    int64_t connectionDeviceType() const override { return 1; }
    bool deviceHasPresence() const override { return presence; }
    bool isActive() const override { return active; }
    void didBecomeActive() override { active = true; }
    void didResignActive() override { active = false; }
    bool presence = false;
    std::atomic<bool> active{false};
};

struct ManagedDeviceInterfaces : VNKNetworkInterfaceProvider {
    std::optional<std::vector<VNKNetworkInterface>> interfaces() const override {
        if (!wifi) return std::vector<VNKNetworkInterface>{};
        return std::vector<VNKNetworkInterface>{{"en0", true, false, "192.168.1.20"}};
    }
    bool wifi = true;
};

// Priorities by port, so a test names a connection by its descriptor.
struct ScriptedConnectionProvider : VNKConnectionProvider {
    VNKConnectionPtr connectionWithDescriptorForDevice(const VNKConnectionDescriptorPtr& descriptor,
                                                       const std::shared_ptr<VNKConnectionManagerDevice>& device) override {
        auto connection = std::make_shared<ScriptedConnection>(device, descriptor, priorities[descriptor->port()]);
        connection->journal = journal;
        made[descriptor->port()] = connection;
        return connection;
    }
    std::shared_ptr<HookJournal> journal;
    std::map<int64_t, int64_t> priorities;
    std::map<int64_t, std::shared_ptr<ScriptedConnection>> made;
};

VNKConnectionDescriptorPtr descriptor(int64_t port, bool secure = true, VNKConnectionMethod method = VNKConnectionMethod::Direct,
                                      VNKConnectionAvailability availability = VNKConnectionAvailability::Any) {
    return VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Discovered, method, availability, "127.0.0.1",
                                           port, std::nullopt, secure);
}

class ConnectionManagerTest : public ::testing::Test {
protected:
    ConnectionManagerTest() {
        interfaces_->wifi = true;
        wifi_ = vn::make<VNKWifiConnectionManager>(interfaces_, "en0");
    }
    ~ConnectionManagerTest() override {
        // Unanswered tests keep their operations alive; answer them so the manager can go.
        for (auto& [port, connection] : provider_->made) {
            while (connection->pending()) connection->answer(platform::Error::make(platform::net::URLErrorDomain, -999));
        }
    }

    VNKConnectionManagerPtr makeManager(int64_t options = 0) {
        manager_ = VNKConnectionManager::create(provider_, reachability_, wifi_, device_, options);
        return manager_;
    }
    std::shared_ptr<ScriptedConnection> add(int64_t port, int64_t priority, bool secure = true,
                                            VNKConnectionMethod method = VNKConnectionMethod::Direct,
                                            VNKConnectionAvailability availability = VNKConnectionAvailability::Any) {
        provider_->priorities[port] = priority;
        manager_->addConnectionWithDescriptor(descriptor(port, secure, method, availability));
        return provider_->made[port];
    }
    // A first connection, tested and answered while in use, so that it ends active.
    std::shared_ptr<ScriptedConnection> activateFirstConnection() {
        auto first = add(1, 1);
        manager_->startActivity();
        EXPECT_TRUE(pumpUntil([&] { return first->pending() == 1; }));
        first->answer();
        settle();
        return first;
    }
    // Every step queued on the manager so far has run, and whatever it sent to the main thread too.
    void settle() {
        for (int round = 0; round < 3; ++round) {
            manager_->scheduler()->scheduleSync([] {});
            std::atomic<bool> done{false};
            platform::dispatch::DispatchQueue::main()->async([&] { done = true; });
            ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
        }
    }
    struct Waiter {
        std::atomic<int> calls{0};
        VNKConnectionPtr connection;
        ErrorPtr error;
    };
    // The waiter outlives the test: a block still queued when the test ends may run later.
    std::shared_ptr<Waiter> withConnection() {
        auto waiter = std::make_shared<Waiter>();
        manager_->withConnection([waiter](const VNKConnectionPtr& connection, const ErrorPtr& error) {
            waiter->connection = connection;
            waiter->error = error;
            ++waiter->calls;
        });
        return waiter;
    }
    // A waiter asks for a connection and the connection's test passes: it is the active one then.
    void connectAWaiterThrough(const std::shared_ptr<ScriptedConnection>& connection) {
        auto waiter = withConnection();
        ASSERT_TRUE(pumpUntil([&] { return connection->pending() == 1; }));
        connection->answer();
        ASSERT_TRUE(pumpUntil([&] { return waiter->calls == 1; }));
        settle();
    }
    // The wifi goes, and the quarter second in which the manager coalesces network changes passes.
    void loseTheWifi(platform::dispatch::ManualClock& clock) {
        interfaces_->wifi = false;
        wifi_->checkCurrentWifiIPAddress();
        settle();
        clock.advance(0.25);
    }
    static ErrorPtr urlError(int64_t code) { return platform::Error::make(platform::net::URLErrorDomain, code); }

    ScopedFeatureAssistantProvider assistants_;
    std::shared_ptr<ScriptedConnectionProvider> provider_ = std::make_shared<ScriptedConnectionProvider>();
    std::shared_ptr<TestReachability> reachability_ = std::make_shared<TestReachability>();
    std::shared_ptr<ManagedDeviceInterfaces> interfaces_ = std::make_shared<ManagedDeviceInterfaces>();
    std::shared_ptr<VNKWifiConnectionManager> wifi_;
    std::shared_ptr<ManagedDevice> device_ = std::make_shared<ManagedDevice>();
    VNKConnectionManagerPtr manager_;
};

}  // namespace

TEST_F(ConnectionManagerTest, SelectionOptionsAndWifiDecideWhichConnectionsAreEligible) {
    struct Case {
        const char* name;
        int64_t options;
        bool wifi;
        std::vector<int64_t> expectedPorts;
    };
    const Case cases[] = {
        {"secure only", 0, true, {1, 5}},
        {"insecure allowed", VNKConnectionSelectionOptionAllowInsecure, true, {1, 2, 5}},
        {"relay allowed", VNKConnectionSelectionOptionAllowRelay, true, {1, 3, 5}},
        {"off Wi-Fi", 0, false, {1, 4}},
    };
    for (const auto& c : cases) {
        interfaces_->wifi = c.wifi;
        wifi_->checkCurrentWifiIPAddress();
        makeManager(c.options);
        add(1, 1);
        add(2, 1, false);
        add(3, 1, true, VNKConnectionMethod::Relayed);
        add(4, 1, true, VNKConnectionMethod::Direct, VNKConnectionAvailability::NotOnWiFi);
        add(5, 1, true, VNKConnectionMethod::Direct, VNKConnectionAvailability::WiFiOnly);
        std::vector<int64_t> ports;
        manager_->scheduler()->scheduleSync([&] {
            for (const auto& c : manager_->arrayByRemovingIneligibleConnectionsFromArray(manager_->allConnections())) {
                ports.push_back(c->descriptor()->port());
            }
        });
        EXPECT_EQ(ports, c.expectedPorts) << c.name;
    }
}

TEST_F(ConnectionManagerTest, AnInsecureConnectionIsEligibleWithoutASecureAlternative) {
    makeManager();
    auto only = add(1, 1, false);
    auto waiter = withConnection();
    ASSERT_TRUE(pumpUntil([&] { return only->pending() == 1; }));
}

TEST_F(ConnectionManagerTest, FirstPassServesWaitersAndTheHighestPriorityEndsActive) {
    struct Case {
        const char* name;
        std::vector<int64_t> answerOrder;
        int64_t expectedActivePort;
    };
    const Case cases[] = {
        {"low first", {100, 103}, 103},
        {"high first: the lower one is ignored", {103, 100}, 103},
        {"equal priorities: the last one wins", {101, 102}, 102},
    };
    for (const auto& c : cases) {
        makeManager();
        std::map<int64_t, std::shared_ptr<ScriptedConnection>> byPort;
        for (int64_t port : c.answerOrder) byPort[port] = add(port, port < 103 ? 100 : port);
        auto waiter = withConnection();
        ASSERT_TRUE(pumpUntil([&] {
            for (auto& [port, connection] : byPort) {
                if (connection->pending() != 1) return false;
            }
            return true;
        })) << c.name;
        EXPECT_EQ(manager_->status(), VNKConnectionManagerStatus::Testing) << c.name;

        byPort[c.answerOrder[0]]->answer();
        ASSERT_TRUE(pumpUntil([&] { return waiter->calls == 1; })) << c.name;
        EXPECT_EQ(waiter->connection, byPort[c.answerOrder[0]]) << c.name;
        byPort[c.answerOrder[1]]->answer();
        settle();
        ASSERT_TRUE(manager_->activeConnection()) << c.name;
        EXPECT_EQ(manager_->activeConnection()->descriptor()->port(), c.expectedActivePort) << c.name;
        EXPECT_EQ(manager_->status(), VNKConnectionManagerStatus::Connected) << c.name;
        EXPECT_EQ(waiter->calls, 1) << c.name;
        EXPECT_EQ(manager_->activityCount(), 0) << c.name;
    }
}

TEST_F(ConnectionManagerTest, NoConnectionsOrNoneEligibleFailsWithTheManagersError) {
    makeManager();
    auto empty = withConnection();
    ASSERT_TRUE(pumpUntil([&] { return empty->calls == 1; }));
    ASSERT_TRUE(empty->error);
    EXPECT_EQ(empty->error->domain(), "Vorn");
    EXPECT_EQ(empty->error->code(), 999);
    EXPECT_FALSE(empty->connection);
}

TEST_F(ConnectionManagerTest, RelayIsSuggestedOnlyWhenItWouldHelp) {
    struct Case {
        const char* name;
        bool presence;
        bool offline;
        VNKConnectionFailureReason expectedReason;
        VNKConnectionRecoverySuggestion expectedSuggestion;
    };
    const Case cases[] = {
        {"present and online", true, false, VNKConnectionFailureReason::RelayRequired, VNKConnectionRecoverySuggestion::AllowRelay},
        {"no presence", false, false, VNKConnectionFailureReason::None, VNKConnectionRecoverySuggestion::None},
        {"offline", true, true, VNKConnectionFailureReason::None, VNKConnectionRecoverySuggestion::None},
    };
    for (const auto& c : cases) {
        device_->presence = c.presence;
        reachability_->offline = c.offline;
        makeManager();
        auto relay = add(1, 1, true, VNKConnectionMethod::Relayed);
        LogCapture log;
        auto waiter = std::make_shared<Waiter>();
        manager_->startActivity([waiter](const VNKConnectionPtr& connection, const ErrorPtr& error) {
            waiter->error = error;
            ++waiter->calls;
        });
        ASSERT_TRUE(pumpUntil([&] { return waiter->calls == 1; })) << c.name;
        EXPECT_EQ(waiter->error->code(), 999) << c.name;
        EXPECT_EQ(log.count("No eligible connections to "), 1u) << c.name;
        EXPECT_EQ(manager_->failureReason(), c.expectedReason) << c.name;
        EXPECT_EQ(manager_->recoverySuggestion(), c.expectedSuggestion) << c.name;
        EXPECT_EQ(relay->tests, 0) << c.name;

        manager_->attemptRecoveryWithSuggestion(VNKConnectionRecoverySuggestion::AllowRelay);
        ASSERT_TRUE(pumpUntil([&] { return relay->pending() == 1; })) << c.name;
        relay->answer();
        settle();
        EXPECT_EQ(manager_->activeConnection(), relay) << c.name;
        EXPECT_EQ(manager_->failureReason(), VNKConnectionFailureReason::None) << c.name;
    }

    // A server without a relayed connection gains nothing from relay: nothing is suggested.
    device_->presence = true;
    reachability_->offline = false;
    makeManager();
    auto direct = add(1, 1);
    auto waiter = withConnection();
    ASSERT_TRUE(pumpUntil([&] { return direct->pending() == 1; }));
    direct->answer(urlError(platform::net::URLErrorTimedOut));
    ASSERT_TRUE(pumpUntil([&] { return waiter->calls == 1; }));
    EXPECT_EQ(manager_->failureReason(), VNKConnectionFailureReason::None);
    EXPECT_EQ(manager_->recoverySuggestion(), VNKConnectionRecoverySuggestion::None);
}

TEST_F(ConnectionManagerTest, UnauthorizedTestRecordsItsReasonAndStopsTheRelaySuggestion) {
    device_->presence = true;
    makeManager();
    auto direct = add(1, 1);
    add(2, 1, true, VNKConnectionMethod::Relayed);
    auto waiter = withConnection();
    ASSERT_TRUE(pumpUntil([&] { return direct->pending() == 1; }));
    direct->answer(platform::Error::make(VNKHTTPResponseErrorDomain, 401));

    ASSERT_TRUE(pumpUntil([&] { return waiter->calls == 1; }));
    EXPECT_EQ(waiter->error->code(), 999);
    EXPECT_EQ(manager_->failureReason(), VNKConnectionFailureReason::Unauthorized);
    EXPECT_EQ(manager_->recoverySuggestion(), VNKConnectionRecoverySuggestion::None);
}

TEST_F(ConnectionManagerTest, ALostConnectionIsRetestedFiveTimesPerAttempt) {
    makeManager();
    auto flaky = add(1, 1);
    LogCapture log;
    auto waiter = withConnection();
    for (int attempt = 1; attempt <= 6; ++attempt) {
        ASSERT_TRUE(pumpUntil([&] { return flaky->pending() == 1; })) << attempt;
        flaky->answer(urlError(platform::net::URLErrorNetworkConnectionLost));
    }
    ASSERT_TRUE(pumpUntil([&] { return waiter->calls == 1; }));
    EXPECT_EQ(flaky->tests, 6);
    EXPECT_EQ(log.count("as being eligible for retrying (already tried "), 5u);
    EXPECT_EQ(log.count("maximum retry count exceeded."), 1u);
    EXPECT_EQ(waiter->error->code(), 999);
}

TEST_F(ConnectionManagerTest, TheConnectionLingersAMinuteAfterTheLastUse) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    struct Case {
        double idleSeconds;
        bool expectRetest;
    };
    for (const Case& c : {Case{59, false}, Case{61, true}}) {
        makeManager();
        auto connection = add(1, 1);
        auto first = withConnection();
        ASSERT_TRUE(pumpUntil([&] { return connection->pending() == 1; }));
        connection->answer();
        ASSERT_TRUE(pumpUntil([&] { return first->calls == 1; }));
        settle();
        EXPECT_TRUE(device_->active);

        LogCapture log;
        clock->advance(c.idleSeconds);
        if (c.expectRetest) {
            ASSERT_TRUE(pumpUntil([&] { return !manager_->activeConnection(); }));
        }
        settle();
        auto second = withConnection();
        if (c.expectRetest) {
            ASSERT_TRUE(pumpUntil([&] { return connection->pending() == 1; })) << c.idleSeconds;
            connection->answer();
        }
        ASSERT_TRUE(pumpUntil([&] { return second->calls == 1; })) << c.idleSeconds;
        EXPECT_EQ(connection->tests, c.expectRetest ? 2 : 1) << c.idleSeconds;
        EXPECT_EQ(log.count("Deactivated "), c.expectRetest ? 1u : 0u) << c.idleSeconds;
        EXPECT_EQ(second->connection, connection) << c.idleSeconds;
    }
}

// The linger ends on the manager's queue and tells the device on the main thread. A use that
// begins in between (the device selected again, holding its activity) finds the device still
// active and so does not make it active again: the device must not be left inactive while in use.
TEST_F(ConnectionManagerTest, AUseBegunAsTheLingerEndsKeepsTheDeviceActive) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    makeManager();
    auto connection = add(1, 1);
    ASSERT_NO_FATAL_FAILURE(connectAWaiterThrough(connection));
    ASSERT_TRUE(device_->active);

    // Started from the linger's own step, so it is queued after it and before the main thread
    // has heard that the device resigned; the main thread is not run until both are done.
    auto resigned = std::make_shared<std::promise<void>>();
    auto resignedFuture = resigned->get_future();
    std::weak_ptr<VNKConnectionManager> weakManager = manager_;
    connection->onResignActive = [weakManager, resigned] {
        if (auto manager = weakManager.lock()) manager->startActivity();
        resigned->set_value();
    };
    clock->advance(61);
    ASSERT_EQ(resignedFuture.wait_for(kWaitLimit), std::future_status::ready);
    connection->onResignActive = nullptr;
    manager_->scheduler()->scheduleSync([] {});
    settle();
    EXPECT_EQ(manager_->activityCount(), 1);
    EXPECT_TRUE(device_->active) << "in use, yet told it resigned";
    manager_->stopActivity();
    settle();
}

// A use may be over before the main thread hears that it began (a proxied request that ends
// at once, a busy main thread): the device is still told it is active, and told it resigned when
// the linger that follows the use ends.
TEST_F(ConnectionManagerTest, AUseOverBeforeTheMainThreadHearsOfItStillActivatesTheDeviceUntilTheLingerEnds) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    makeManager();
    add(1, 1);
    manager_->startActivity();
    manager_->stopActivity();
    manager_->scheduler()->scheduleSync([] {});
    ASSERT_EQ(manager_->activityCount(), 0);
    settle();
    EXPECT_TRUE(device_->active) << "used, yet never told it became active";

    LogCapture log;
    clock->advance(61);
    ASSERT_TRUE(pumpUntil([&] { return log.count("Deactivated ") == 1; }));
    settle();
    EXPECT_FALSE(device_->active) << "unused since the linger ended";
}

TEST_F(ConnectionManagerTest, ANetworkChangeDuringTheLingerDropsTheConnectionWithoutARetest) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    makeManager();
    auto connection = add(1, 1);
    ASSERT_NO_FATAL_FAILURE(connectAWaiterThrough(connection));

    interfaces_->wifi = false;
    wifi_->checkCurrentWifiIPAddress();
    interfaces_->wifi = true;
    wifi_->checkCurrentWifiIPAddress();
    settle();
    EXPECT_TRUE(manager_->activeConnection()) << "changes are coalesced for a quarter second";
    clock->advance(0.25);
    ASSERT_TRUE(pumpUntil([&] { return !manager_->activeConnection(); }));
    settle();
    EXPECT_EQ(connection->tests, 1);
}

// A network change cancels the tests under way and starts new ones. A cancelled test's answer can
// come in before the new tests have started: it must neither end the new round (failing whoever
// waits with "no connection" while a test still runs) nor count as the new round's result.
TEST_F(ConnectionManagerTest, TestsCancelledByANetworkChangeDoNotEndTheNextRound) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    makeManager();
    auto connection = activateFirstConnection();
    std::atomic<int> revalidated{0};
    manager_->revalidateConnectionWithCompletionHandler([&] { ++revalidated; });
    ASSERT_TRUE(pumpUntil([&] { return connection->pending() == 1; }));

    // The cancelled test answers while the change still deactivates the connection.
    connection->onResignActive = [connection] { connection->answer(platform::Error::make(platform::net::URLErrorDomain, -999)); };
    ASSERT_NO_FATAL_FAILURE(loseTheWifi(*clock));
    ASSERT_TRUE(pumpUntil([&] { return connection->tests == 3 && connection->pending() == 1; }));
    connection->onResignActive = nullptr;
    settle();
    auto waiter = withConnection();
    settle();
    EXPECT_EQ(revalidated, 0) << "the new test has not answered yet";
    EXPECT_EQ(waiter->calls, 0);
    EXPECT_EQ(manager_->status(), VNKConnectionManagerStatus::Testing);

    connection->answer();
    ASSERT_TRUE(pumpUntil([&] { return revalidated == 1 && waiter->calls == 1; }));
    EXPECT_EQ(waiter->connection, connection);
    EXPECT_FALSE(waiter->error);
    EXPECT_EQ(manager_->activeConnection(), connection);
    EXPECT_EQ(connection->tests, 3);
}

TEST_F(ConnectionManagerTest, ARevalidationAbandonedByANetworkChangeWhileUnusedStillEnds) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    makeManager();
    auto connection = add(1, 1);
    ASSERT_NO_FATAL_FAILURE(connectAWaiterThrough(connection));
    std::atomic<int> revalidated{0};
    manager_->revalidateConnectionWithCompletionHandler([&] { ++revalidated; });
    ASSERT_TRUE(pumpUntil([&] { return connection->pending() == 1; }));

    ASSERT_NO_FATAL_FAILURE(loseTheWifi(*clock));
    // The abandoned round ends, and what it left untested is tested once more.
    ASSERT_TRUE(pumpUntil([&] { return connection->tests == 3; }));
    while (connection->pending()) connection->answer(urlError(platform::net::URLErrorTimedOut));
    ASSERT_TRUE(pumpUntil([&] { return revalidated == 1; }));
    settle();
    EXPECT_FALSE(manager_->activeConnection());
    EXPECT_EQ(manager_->status(), VNKConnectionManagerStatus::Idle);
}

TEST_F(ConnectionManagerTest, ANetworkChangeOfAnUnusedDeviceChangesNothing) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    makeManager();
    auto connection = add(1, 1);
    interfaces_->wifi = false;
    wifi_->checkCurrentWifiIPAddress();
    clock->advance(1.0);
    settle();
    EXPECT_EQ(connection->tests, 0);
    EXPECT_EQ(manager_->status(), VNKConnectionManagerStatus::Idle);
}

TEST_F(ConnectionManagerTest, RevalidationRetestsTheActiveConnectionOnlyWhenThereIsOne) {
    makeManager();
    auto connection = add(1, 1);
    std::atomic<int> handled{0};
    manager_->revalidateConnectionWithCompletionHandler([&] { ++handled; });
    ASSERT_TRUE(pumpUntil([&] { return handled == 1; }));
    EXPECT_EQ(connection->tests, 0);

    auto waiter = withConnection();
    ASSERT_TRUE(pumpUntil([&] { return connection->pending() == 1; }));
    connection->answer();
    ASSERT_TRUE(pumpUntil([&] { return waiter->calls == 1; }));
    manager_->revalidateConnectionWithCompletionHandler([&] { ++handled; });
    ASSERT_TRUE(pumpUntil([&] { return connection->pending() == 1; }));
    connection->answer(urlError(platform::net::URLErrorTimedOut));
    ASSERT_TRUE(pumpUntil([&] { return handled == 2; }));
    EXPECT_FALSE(manager_->activeConnection());
}

// The active connection is already chosen while a slower one is still tested: a revalidation
// asked then (after a request failed on it) must test it again, not wait for the slow test and
// report the stale choice as checked.
TEST_F(ConnectionManagerTest, ARevalidationWhileASlowerConnectionIsTestedRetestsTheActiveOne) {
    makeManager();
    auto fast = add(1, 2);
    auto slow = add(2, 1);
    auto waiter = withConnection();
    ASSERT_TRUE(pumpUntil([&] { return fast->pending() == 1 && slow->pending() == 1; }));
    fast->answer();
    ASSERT_TRUE(pumpUntil([&] { return waiter->calls == 1; }));
    ASSERT_EQ(manager_->activeConnection(), fast);

    std::atomic<int> handled{0};
    manager_->revalidateConnectionWithCompletionHandler([&] { ++handled; });
    ASSERT_TRUE(pumpUntil([&] { return fast->pending() == 1; })) << "the active connection was not tested again";
    fast->answer(urlError(platform::net::URLErrorTimedOut));
    settle();
    EXPECT_EQ(handled, 0) << "the round ends only with the slower test";
    slow->answer();
    ASSERT_TRUE(pumpUntil([&] { return handled == 1; }));
    ASSERT_TRUE(manager_->activeConnection());
    EXPECT_EQ(manager_->activeConnection()->descriptor()->port(), 2);
}

TEST_F(ConnectionManagerTest, ConnectionsChangingWhileInUseAreTested) {
    makeManager();
    auto first = activateFirstConnection();
    ASSERT_EQ(manager_->activeConnection(), first);

    auto better = add(2, 5);
    ASSERT_TRUE(pumpUntil([&] { return better->pending() == 1; })) << "a higher priority is tested at once";
    better->answer(urlError(platform::net::URLErrorTimedOut));
    settle();

    auto other = add(3, 1);
    manager_->removeConnectionWithDescriptor(descriptor(1));
    ASSERT_TRUE(pumpUntil([&] { return other->pending() == 1; }));
    EXPECT_EQ(first->tests, 1);
    other->answer();
    settle();
    EXPECT_EQ(manager_->activeConnection(), other);
}

// A connection taken away while its test runs (its descriptor withdrawn, a typed address deleted)
// is not the device's any more: passing afterwards must not make it the one requests go to.
// The server stays reachable for its user when the connection in use drops: the connections are tested anew.
TEST_F(ConnectionManagerTest, AnActiveConnectionThatDropsWhileInUseIsTestedAgain) {
    makeManager();
    auto first = activateFirstConnection();
    ASSERT_EQ(manager_->activeConnection(), first);
    first->didDisconnectWithError(urlError(platform::net::URLErrorNetworkConnectionLost));
    EXPECT_FALSE(manager_->activeConnection());
    ASSERT_TRUE(pumpUntil([&] { return first->pending() == 1; }));
    first->answer();
    settle();
    EXPECT_EQ(manager_->activeConnection(), first);
    EXPECT_EQ(first->tests, 2);
    manager_->stopActivity();
    settle();
}

TEST_F(ConnectionManagerTest, AConnectionRemovedWhileItsTestRunsIsNeverActivated) {
    makeManager();
    auto kept = add(1, 1);
    auto removed = add(2, 5);
    manager_->startActivity();
    ASSERT_TRUE(pumpUntil([&] { return kept->pending() == 1 && removed->pending() == 1; }));
    manager_->removeConnectionWithDescriptor(descriptor(2));

    kept->answer();
    settle();
    removed->answer();
    settle();
    EXPECT_EQ(manager_->activeConnection(), kept);
    auto waiter = withConnection();
    ASSERT_TRUE(pumpUntil([&] { return waiter->calls == 1; }));
    EXPECT_EQ(waiter->connection, kept);
}

TEST_F(ConnectionManagerTest, AConnectionReplacingTheActiveOneIsAnnouncedThoughTheStatusStays) {
    makeManager();
    std::atomic<int> statusCalls{0};
    std::atomic<VNKConnectionManagerStatus> lastStatus{VNKConnectionManagerStatus::Idle};
    std::atomic<int> activeChanges{0};
    manager_->addStatusObserver([&](VNKConnectionManagerStatus status) {
        lastStatus = status;
        ++statusCalls;
    });
    auto token = manager_->addObserverForKeyPath("activeConnection", platform::runtime::KeyValueObservingOptionNew,
                                                 [&](const auto&, const std::string&, const auto&) { ++activeChanges; });
    auto first = activateFirstConnection();
    ASSERT_EQ(manager_->activeConnection(), first);
    const int announced = statusCalls;
    const int changed = activeChanges;

    auto better = add(2, 5);
    ASSERT_TRUE(pumpUntil([&] { return better->pending() == 1; }));
    better->answer();
    settle();
    ASSERT_EQ(manager_->activeConnection(), better);
    EXPECT_GT(statusCalls.load(), announced);
    EXPECT_EQ(lastStatus.load(), VNKConnectionManagerStatus::Connected);
    EXPECT_GT(activeChanges.load(), changed);
    manager_->stopActivity();
}

TEST_F(ConnectionManagerTest, AStatusObserverWhoseObservationWentHearsNothingMoreAndIsLetGo) {
    makeManager();
    std::atomic<int> kept{0};
    std::atomic<int> dropped{0};
    std::atomic<int> removedByAnother{0};
    auto capture = std::make_shared<int>(0);
    std::weak_ptr<int> captured = capture;
    auto keptObservation = manager_->observeStatus([&](VNKConnectionManagerStatus) { ++kept; });
    // Watchers of one selection after another: each earlier one goes with its observation.
    for (int selection = 0; selection < 3; ++selection) {
        auto observation = manager_->observeStatus([&, capture](VNKConnectionManagerStatus) { ++dropped; });
    }
    capture.reset();
    EXPECT_TRUE(captured.expired());
    // An observer may end another's observation while both are being told.
    VNKConnectionManager::StatusObservation second;
    auto first = manager_->observeStatus([&](VNKConnectionManagerStatus) { second.reset(); });
    second = manager_->observeStatus([&](VNKConnectionManagerStatus) { ++removedByAnother; });

    activateFirstConnection();
    EXPECT_GT(kept.load(), 0);
    EXPECT_EQ(dropped.load(), 0);
    EXPECT_EQ(removedByAnother.load(), 0);
    manager_->stopActivity();
    // An observation may outlive its manager.
    manager_.reset();
    keptObservation.reset();
}

TEST_F(ConnectionManagerTest, AnUnpairedStopIsReportedAndStillCounted) {
    makeManager();
    LogCapture log;
    manager_->stopActivity();
    settle();
    EXPECT_EQ(log.count("Can't stop activity that hasn't been started"), 1u);
    EXPECT_EQ(manager_->activityCount(), -1);
}

TEST_F(ConnectionManagerTest, ATestCancelledBeforeItRanFails) {
    makeManager();
    auto connection = add(1, 1);
    auto operation = std::make_shared<VNKConnectionTestOperation>(connection);
    operation->cancel();
    operation->start();
    ASSERT_TRUE(operation->isFinished());
    ASSERT_TRUE(operation->responseError());
    EXPECT_EQ(operation->responseError()->code(), platform::net::URLErrorCancelled);
    EXPECT_EQ(connection->tests, 0);
}

// Each attempt to reach the device has its own five retests of a lost connection: what an earlier
// attempt spent, failed or connected, does not count against the next one.
TEST_F(ConnectionManagerTest, EachAttemptRetestsALostConnectionAfresh) {
    makeManager();
    auto flaky = add(1, 1);
    // Loses the connection `losses` times, then lets it pass if asked; stops when the attempt ends.
    auto attempt = [&](const std::shared_ptr<Waiter>& waiter, int losses, bool passes) {
        for (int answered = 0; answered < losses + (passes ? 1 : 0); ++answered) {
            ASSERT_TRUE(pumpUntil([&] { return flaky->pending() == 1 || waiter->calls == 1; }));
            if (waiter->calls == 1) return;
            flaky->answer(answered < losses ? urlError(platform::net::URLErrorNetworkConnectionLost) : nullptr);
        }
        ASSERT_TRUE(pumpUntil([&] { return waiter->calls == 1; }));
    };
    auto failed = withConnection();
    attempt(failed, 6, false);
    EXPECT_TRUE(failed->error);
    EXPECT_EQ(flaky->tests, 6);

    auto connected = withConnection();
    attempt(connected, 2, true);
    EXPECT_EQ(connected->connection, flaky) << "the failed attempt's retests were held against this one";
    EXPECT_EQ(flaky->tests, 9);

    // Dropped while in use: the attempt that follows gets its five retests as well.
    manager_->startActivity();
    settle();
    flaky->didDisconnectWithError(urlError(platform::net::URLErrorNetworkConnectionLost));
    auto dropped = withConnection();
    attempt(dropped, 6, false);
    EXPECT_TRUE(dropped->error);
    EXPECT_EQ(flaky->tests, 15) << "the connected attempt's retests were held against this one";
    manager_->stopActivity();
    settle();
}

// A failure reason tells why the device cannot be reached now: a later attempt that fails for
// another cause, or a connection that works after all, leaves nothing of it behind.
TEST_F(ConnectionManagerTest, ARecordedFailureReasonLastsOnlyWhileItHolds) {
    makeManager();
    auto refusing = add(1, 1);
    auto refused = withConnection();
    ASSERT_TRUE(pumpUntil([&] { return refusing->pending() == 1; }));
    refusing->answer(platform::Error::make(VNKHTTPResponseErrorDomain, 401));
    ASSERT_TRUE(pumpUntil([&] { return refused->calls == 1; }));
    ASSERT_EQ(manager_->failureReason(), VNKConnectionFailureReason::Unauthorized);

    auto timedOut = withConnection();
    ASSERT_TRUE(pumpUntil([&] { return refusing->pending() == 1; }));
    refusing->answer(urlError(platform::net::URLErrorTimedOut));
    ASSERT_TRUE(pumpUntil([&] { return timedOut->calls == 1; }));
    EXPECT_EQ(manager_->failureReason(), VNKConnectionFailureReason::None) << "a time-out still told as the refusal before it";

    // One connection refuses the account while another lets it in.
    auto other = add(2, 1);
    auto connected = withConnection();
    ASSERT_TRUE(pumpUntil([&] { return refusing->pending() == 1 && other->pending() == 1; }));
    refusing->answer(platform::Error::make(VNKHTTPResponseErrorDomain, 401));
    settle();
    other->answer();
    ASSERT_TRUE(pumpUntil([&] { return connected->calls == 1; }));
    EXPECT_EQ(connected->connection, other);
    EXPECT_EQ(manager_->failureReason(), VNKConnectionFailureReason::None) << "connected, yet told it is refused";
}

// A plain-HTTP address that turns up while the device is in use is no reason to leave its secure one.
TEST_F(ConnectionManagerTest, AnInsecureConnectionAddedBesideASecureOneIsNotTested) {
    makeManager();
    auto secure = activateFirstConnection();
    auto insecure = add(2, 5, false);
    settle();
    EXPECT_EQ(insecure->tests, 0);
    EXPECT_EQ(manager_->activeConnection(), secure);
    manager_->stopActivity();
    settle();
}

// Relayed connections are allowed so that a device nothing else reaches can be reached: one already
// connected sends no tests through the relay.
TEST_F(ConnectionManagerTest, AllowingRelayWhileConnectedTestsNothing) {
    makeManager();
    activateFirstConnection();
    auto relay = add(2, 1, true, VNKConnectionMethod::Relayed);
    manager_->attemptRecoveryWithSuggestion(VNKConnectionRecoverySuggestion::AllowRelay);
    settle();
    EXPECT_EQ(relay->tests, 0);
    manager_->stopActivity();
    settle();
}

// A test under way when the network changes speaks of the network that was: passing afterwards, it
// does not make its connection the one requests go to.
TEST_F(ConnectionManagerTest, ATestAbandonedByANetworkChangeActivatesNothingWhenItPasses) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    makeManager();
    auto connection = add(1, 1);
    auto waiter = withConnection();
    ASSERT_TRUE(pumpUntil([&] { return connection->pending() == 1; }));
    ASSERT_NO_FATAL_FAILURE(loseTheWifi(*clock));
    ASSERT_TRUE(pumpUntil([&] { return connection->tests == 2; }));

    connection->answer();  // the abandoned test, first in line
    settle();
    EXPECT_FALSE(manager_->activeConnection());
    EXPECT_EQ(waiter->calls, 0);
    connection->answer();
    ASSERT_TRUE(pumpUntil([&] { return waiter->calls == 1; }));
    EXPECT_EQ(waiter->connection, connection);
}

// Only a selected device's active connection is told it is the selected one (a remote player's
// connection follows the player then), and the telling moves with the active connection.
TEST_F(ConnectionManagerTest, OnlyASelectedDevicesActiveConnectionIsToldItIsSelected) {
    struct Case {
        bool selected;
        std::vector<std::string> hooks;
    };
    const Case cases[] = {
        {true, {"1 becomeActive", "1 becomeSelected", "1 resignSelected", "1 resignActive", "2 becomeActive", "2 becomeSelected"}},
        {false, {"1 becomeActive", "1 resignActive", "2 becomeActive"}},
    };
    for (const auto& c : cases) {
        makeManager();
        provider_->journal = std::make_shared<HookJournal>();
        if (c.selected) manager_->deviceDidBecomeSelected();
        activateFirstConnection();
        auto better = add(2, 5);
        ASSERT_TRUE(pumpUntil([&] { return better->pending() == 1; }));
        better->answer();
        settle();
        EXPECT_EQ(provider_->journal->taken(), c.hooks) << (c.selected ? "selected" : "not selected");
        manager_->stopActivity();
        settle();
    }
}
