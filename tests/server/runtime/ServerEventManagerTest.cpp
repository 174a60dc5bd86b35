/*
 * Checks how the event bus delivers: which sinks are called, how often, and what happens when one
 * is removed or throws during a fire. It ends with the database fix-up registry, which is itself a
 * sink of the startup event. Apart from the first test, the tests share the process-wide bus, so a
 * local sink must be unsubscribed before it is destroyed, and what an earlier test fired can
 * affect a later one.
 */
#include "tests/server/runtime/RuntimeTestSupport.h"

#include "server/database/DatabaseFixups.h"
#include "server/runtime/ServerEventManager.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vorn::server;

namespace {

struct Recorder : IServerEventSink {
    explicit Recorder(std::vector<std::string>* log = nullptr, std::string name = "") : log(log), name(name) {}
    void onServerStartup() override {
        // The call is counted before onStartup runs, so a test can change the bus from inside a
        // fire and still see that this sink was reached.
        ++startups;
        if (log) log->push_back(name);
        if (onStartup) onStartup();
    }
    void onLibrarySectionChanged(int section, int flags) override {
        lastSection = section;
        lastFlags = flags;
    }
    int startups = 0;
    // -1 means that no section event has arrived yet.
    int lastSection = -1;
    int lastFlags = -1;
    std::vector<std::string>* log;
    std::string name;
    std::function<void()> onStartup;
};

// Each test uses an event name of its own on the process-wide bus, or unsubscribes at the end.
struct Subscription {
    // Must be declared after its sink: locals are destroyed in reverse order, so the bus drops the
    // pointer while the sink still exists. The event name is kept as a plain pointer, which suits
    // the ServerEvents constants.
    Subscription(const char* event, IServerEventSink* sink) : event(event), sink(sink) {
        ServerEventManager::GetSingleton()->subscribe(event, sink);
    }
    ~Subscription() { ServerEventManager::GetSingleton()->unsubscribe(event, sink); }
    const char* event;
    IServerEventSink* sink;
};

}  // namespace

TEST(ServerEventManager, FiringAnUnknownEventCreatesAnEmptyEntry) {
    // A bus of its own: on the process-wide one, managers made by other tests listen to this event.
    ServerEventManager bus;
    bus.fireHttpServerConfigured();
    auto entry = bus.getEntry(ServerEvents::kHttpServerConfigured);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->sinks.empty());
    // Unsubscribing from an event that has no entry, even with a null sink, must simply do
    // nothing.
    bus.unsubscribe("vorn.event.never.used", nullptr);
}

TEST(ServerEventManager, RepeatedSubscriptionDeliversOncePerFireWithArguments) {
    Recorder sink;
    auto* bus = ServerEventManager::GetSingleton();
    bus->subscribe(ServerEvents::kLibrarySectionChanged, &sink);
    bus->subscribe(ServerEvents::kLibrarySectionChanged, &sink);
    // A third subscription of the same sink. The entry still holds it once, so the single
    // unsubscribe at the end removes it completely.
    Subscription unsubscribeAtEnd(ServerEvents::kLibrarySectionChanged, &sink);
    bus->fireLibrarySectionChanged(7, 16);
    EXPECT_EQ(sink.lastSection, 7);
    EXPECT_EQ(sink.lastFlags, 16);
    EXPECT_EQ(bus->getEntry(ServerEvents::kLibrarySectionChanged)->sinks.size(), 1u);
}

TEST(ServerEventManager, SinkRemovedDuringAFireStillGetsThatFireButNoLaterOne) {
    // Startup also reaches the fix-up registry; let it run its single pass first.
    DatabaseFixups::GetSingleton();
    ServerEventManager::GetSingleton()->fireServerStartup();

    Recorder a, b;
    // Whichever of the two is called first, b must be reached by the running fire: removal takes
    // effect from the next fire on, where a gets to 2 and b stays at 1.
    a.onStartup = [&] { ServerEventManager::GetSingleton()->unsubscribe(ServerEvents::kServerStartup, &b); };
    Subscription sa(ServerEvents::kServerStartup, &a), sb(ServerEvents::kServerStartup, &b);
    ServerEventManager::GetSingleton()->fireServerStartup();
    EXPECT_EQ(a.startups, 1);
    EXPECT_EQ(b.startups, 1);
    ServerEventManager::GetSingleton()->fireServerStartup();
    EXPECT_EQ(a.startups, 2);
    EXPECT_EQ(b.startups, 1);
}

TEST(ServerEventManager, ThrowingHandlerStopsDeliveryAndReachesFiringCode) {
    struct Thrower : IServerEventSink {
        void onMyVornSignOut() override {
            ++calls;
            throw std::runtime_error("sink failed");
        }
        int calls = 0;
    } one, two;
    Subscription s1(ServerEvents::kMyVornSignOut, &one), s2(ServerEvents::kMyVornSignOut, &two);
    EXPECT_THROW(ServerEventManager::GetSingleton()->fireMyVornSignOut(), std::runtime_error);
    // The order of the two sinks is left open, so the sum is checked: the first one called throws,
    // and the other is not reached.
    EXPECT_EQ(one.calls + two.calls, 1);
}

TEST(DatabaseFixups, RunsOnceAtStartupThenLeavesTheBus) {
    auto* fixups = DatabaseFixups::GetSingleton();
    auto* bus = ServerEventManager::GetSingleton();
    // Earlier tests may already have fired startup; subscribe again to exercise one pass.
    bus->subscribe(ServerEvents::kServerStartup, fixups);
    // The registry outlives the test, so the fix-ups own what they write to.
    auto ran = std::make_shared<std::vector<std::string>>();
    fixups->addFixup(0, "first", [ran] { ran->push_back("first"); });
    // Startup runs the fix-ups of phase 0 only, in the order they were added, so this one must not
    // appear in the result although it was added between the two others.
    fixups->addFixup(1, "later phase", [ran] { ran->push_back("later phase"); });
    fixups->addFixup(0, "second", [ran] { ran->push_back("second"); });
    vorn::test::CapturedLog log;
    bus->fireServerStartup();
    // The second fire must change nothing, because the registry takes itself off the bus after its
    // pass.
    bus->fireServerStartup();
    EXPECT_EQ(*ran, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(log.count("Running database fix-ups."), 1);
    EXPECT_EQ(bus->getEntry(ServerEvents::kServerStartup)->sinks.count(fixups), 0u);
}
