/*
 * Drives the route observer with a fake server and a manual clock, and checks when its delegate
 * hears of a change and when it hears nothing. A move swaps the server's route and connection
 * inside one key-value notification, which sets the observer's debouncer waiting. Virtual time
 * then has to be advanced past the quiet period, and settling lets the check and the delegate call
 * it schedules run. The recording delegate keeps the virtual time, the thread and the server of
 * each call.
 */
#include "kit/Foundation/VNKBlockDebouncer.h"
#include "kit/playback/VNKPlaybackServerRouteObserver.h"
#include "platform/base/Clock.h"
#include "platform/runtime/Runtime.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"
#include "tests/support/kitfakes/FakeServer.h"

#include <gtest/gtest.h>

using platform::dispatch::Clock;
using platform::dispatch::ManualClock;
using vorn::test::pumpUntil;

namespace {

struct RecordingDelegate : VNKPlaybackServerRouteObserverDelegate {
    void playbackServerRouteObserverDidObserveConnectionRouteChangeForServer(const std::shared_ptr<VNKPlaybackServerRouteObserver>&,
                                                                             const std::shared_ptr<VNKServer>& server) override {
        // The shared clock is the fixture's manual one here, so the time is exact virtual seconds
        // since set-up.
        calls.push_back({Clock::seconds(Clock::shared()->monotonic() - start), platform::runtime::Runtime::isMainThread(), server});
    }
    struct Call {
        double at;
        bool onMain;
        std::shared_ptr<VNKServer> server;
    };
    Clock::TimePoint start;
    std::vector<Call> calls;
};

class ServerRouteObserverTest : public ::testing::Test {
protected:
    void SetUp() override {
        delegate->start = clock->monotonic();
        observer = VNKPlaybackServerRouteObserver::initWithServer(server);
        observer->setDelegate(delegate);
    }
    static VNKConnectionDescriptorPtr connection(const std::string& baseURL) {
        return VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Unknown, VNKConnectionMethod::Direct,
                                               VNKConnectionAvailability::Any, std::nullopt, 0, baseURL, false);
    }
    // The server moves to another connection and announces its route.
    void move(VNKConnectionRoute route, VNKConnectionDescriptorPtr descriptor) {
        // Both fields change between the two notifications, so whoever reacts to the second one
        // finds the new route and the new connection together.
        server->willChangeValueForKey("connectionRoute");
        server->route_ = route;
        server->connection_ = std::move(descriptor);
        server->didChangeValueForKey("connectionRoute");
    }
    // The check, then the delegate call it schedules: two turns of the main queue.
    static void drainMain() {
        for (int turn = 0; turn < 3; ++turn) platform::dispatch::RunLoop::main().drain();
    }
    void advance(double seconds) {
        clock->advance(seconds);
        platform::dispatch::RunLoop::main().drain();
    }
    // The debounced check has run and the main queue is done with what it scheduled.
    void settle() {
        // The pending flag clears before the delegate has been called, so the main queue is
        // drained afterwards; without that the calls could be counted too early.
        ASSERT_TRUE(pumpUntil([&] { return !observer->activeConnectionDebouncer()->hasBlockPending(); }));
        drainMain();
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Declared after the clock it installs and before the server and the observer, so that both
    // live entirely under virtual time.
    platform::dispatch::ScopedClock scopedClock{clock};
    ScopedFeatureAssistantProvider features;
    VNKConnectionDescriptorPtr lan = connection("http://192.168.1.2:32400");
    VNKConnectionDescriptorPtr otherLan = connection("http://192.168.1.3:32400");
    VNKConnectionDescriptorPtr remote = connection("https://203.0.113.5:443");
    std::shared_ptr<FakeServer> server = [this] {
        auto s = FakeServer::withBaseURL(std::nullopt);
        s->connection_ = lan;
        s->route_ = VNKConnectionRoute::LAN;
        return s;
    }();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VNKPlaybackServerRouteObserver> observer;
};

TEST_F(ServerRouteObserverTest, ABurstOfChangesLeadsToOneCheckAQuietPeriodAfterTheLast) {
    move(VNKConnectionRoute::Remote, remote);
    advance(5);
    move(VNKConnectionRoute::Cellular, remote);
    advance(5);
    move(VNKConnectionRoute::Remote, remote);  // the third, at 10 s
    // The changes came at 0, 5 and 10 s. At 24.9 s the check is still pending, so neither of the
    // first two changes kept its own deadline (15 s and 20 s); the last one sets it at 10 + 15 =
    // 25 s.
    advance(14.9);
    EXPECT_TRUE(observer->activeConnectionDebouncer()->hasBlockPending());
    EXPECT_TRUE(delegate->calls.empty());
    advance(0.1);
    settle();
    ASSERT_EQ(delegate->calls.size(), 1u);
    EXPECT_DOUBLE_EQ(delegate->calls[0].at, 25);
    EXPECT_TRUE(delegate->calls[0].onMain);
    EXPECT_EQ(delegate->calls[0].server, server);
    EXPECT_EQ(observer->lastKnownConnectionDescriptor(), remote);
    EXPECT_EQ(observer->lastKnownConnectionRoute(), VNKConnectionRoute::Remote);
}

TEST_F(ServerRouteObserverTest, OnlyARealChangeOfConnectionReachesTheDelegate) {
    platform::log::LogFacility::shared().setLevelMask(platform::log::LogLevelMaskVerbose);
    struct Step {
        VNKConnectionRoute route;
        VNKConnectionDescriptorPtr descriptor;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        bool tellsDelegate;
    };
    std::vector<Case> cases = {
        {"lan, wan and back to the same lan", {{VNKConnectionRoute::Remote, remote}, {VNKConnectionRoute::LAN, lan}}, false},
        {"another lan connection", {{VNKConnectionRoute::LAN, otherLan}}, true},
        {"same connection, other route", {{VNKConnectionRoute::Cellular, lan}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to the lan before the new observer is made, so that each case starts from the same
        // known connection. The previous observer may take this move for a change, but it is
        // replaced before its check is due.
        move(VNKConnectionRoute::LAN, lan);
        observer = VNKPlaybackServerRouteObserver::initWithServer(server);
        observer->setDelegate(delegate);
        delegate->calls.clear();
        vorn::test::LogCapture log;
        for (const auto& step : c.steps) {
            move(step.route, step.descriptor);
            // Four seconds is shorter than the quiet period, so the two steps of the first case
            // share one check: changes at 0 and 4 s, check at 19 s, when the server is on its
            // first lan again.
            advance(4);
        }
        advance(15);
        settle();
        EXPECT_EQ(delegate->calls.size(), c.tellsDelegate ? 1u : 0u);
        // The log line is the proof that the check did run in the silent case; an empty call list
        // alone would also fit a check that never happened.
        EXPECT_EQ(log.count("The active connection didn't actually change. Nothing to do here..."), c.tellsDelegate ? 0u : 1u);
    }
}

TEST_F(ServerRouteObserverTest, AReleasedObserverLeavesItsPendingCheckUndone) {
    move(VNKConnectionRoute::Remote, remote);
    // Held separately, since the debouncer can't be reached through the observer once that is
    // released.
    auto debouncer = observer->activeConnectionDebouncer();
    observer.reset();
    advance(15);
    ASSERT_TRUE(pumpUntil([&] { return !debouncer->hasBlockPending(); }));
    drainMain();
    EXPECT_TRUE(delegate->calls.empty());
    // Later changes reach no one either.
    move(VNKConnectionRoute::LAN, lan);
    EXPECT_FALSE(debouncer->hasBlockPending());
}

}  // namespace
