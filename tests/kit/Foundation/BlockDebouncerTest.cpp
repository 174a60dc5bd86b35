/*
 * Checks work that is put off or grouped: debounced blocks, blocks gathered for one flush, and
 * objects switched on and off by a group under conditions. The debouncer tests move a manual clock
 * and then pump the main loop until the expected run is recorded, so the times are exact. One kind
 * of group member switches at once on a synchronous scheduler, which lets a test read its state
 * right after a pass. The other sits on a serial scheduler that the test can block, so that
 * several passes meet transitions still waiting in the queue.
 */
#include "kit/Foundation/VNKActivatableObject.h"
#include "kit/Foundation/VNKBlockDebouncer.h"
#include "kit/Foundation/VNKFullySynchronousScheduler.h"
#include "kit/Foundation/VNKGCDScheduler.h"
#include "platform/base/Clock.h"
#include "platform/runtime/Runtime.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

using platform::dispatch::Clock;
using platform::dispatch::ManualClock;
using platform::dispatch::ScopedClock;
using vorn::test::LogCapture;
using vorn::test::pumpUntil;

namespace {

// Runs on the manual clock: a block records the value it was given, the clock's time since the
// test began and whether it ran on the main thread.
struct TimedTest : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Members are built in the order written, so the clock must stand above this line, which is
    // built from it.
    ScopedClock scopedClock{clock};
    ScopedFeatureAssistantProvider features;
    Clock::TimePoint start = clock->monotonic();

    struct Run {
        int value;
        double at;
        bool onMain;
    };
    // Guards runs, since a recorded block may run on another thread than the one polling runCount.
    std::mutex m;
    std::vector<Run> runs;

    std::function<void()> recorder(int value) {
        // The block copies the value but reaches the clock and the list through the fixture, so it
        // must not outlive the test.
        return [this, value] {
            std::lock_guard g(m);
            runs.push_back({value, Clock::seconds(clock->monotonic() - start), platform::runtime::Runtime::isMainThread()});
        };
    }
    size_t runCount() {
        std::lock_guard g(m);
        return runs.size();
    }
};

using BlockDebouncerTest = TimedTest;

TEST_F(BlockDebouncerTest, ABurstRunsOnlyItsLatestBlockAfterTheQuietInterval) {
    auto debouncer = VNKBlockDebouncer::create();
    for (int i = 1; i <= 3; ++i) {
        debouncer->callBlock(recorder(i));
        EXPECT_TRUE(debouncer->hasBlockPending());
        // The clock moves only between calls, so the third call comes at 0.2. The quiet interval
        // of 0.25 counts from that last call, which puts the run at 0.45.
        if (i < 3) clock->advance(0.1);
    }
    // This stops at 0.44, just short of the interval, and the next 0.01 completes it.
    clock->advance(0.24);
    EXPECT_TRUE(debouncer->hasBlockPending());
    clock->advance(0.01);
    // Moving the clock makes the block due, but it still has to reach the main thread, so the loop
    // must be pumped. The manual clock stands still meanwhile and the recorded time stays 0.45.
    ASSERT_TRUE(pumpUntil([&] { return runCount() == 1; }));
    EXPECT_EQ(runs[0].value, 3);
    EXPECT_DOUBLE_EQ(runs[0].at, 0.45);
    EXPECT_TRUE(runs[0].onMain);
    EXPECT_FALSE(debouncer->hasBlockPending());
}

TEST_F(BlockDebouncerTest, TheMaximumDelayBoundsAnEndlessBurst) {
    auto debouncer = VNKBlockDebouncer::create();
    // The calls come every 0.1, inside the quiet interval of 0.25, so without a maximum each one
    // would put the run off again.
    debouncer->setMaximumDelay(1);
    for (int i = 0; i < 30; ++i) {
        debouncer->callBlock(recorder(i));
        clock->advance(0.1);
        // After ten steps the clock stands at 1.0 and the run is due. Pumping here, before the
        // next call, makes block 9 the latest one; without the pause block 10 could take its
        // place.
        if ((i + 1) % 10 == 0) {
            ASSERT_TRUE(pumpUntil([&] { return runCount() == size_t((i + 1) / 10); })) << i;
        }
    }
    ASSERT_EQ(runs.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(runs[k].value, int(k * 10 + 9));
        // Ten additions of 0.1 may not sum to exactly 1, hence the tolerance.
        EXPECT_NEAR(runs[k].at, double(k + 1), 1e-9);
    }
}

TEST_F(BlockDebouncerTest, ADismissedBlockNeverRuns) {
    auto debouncer = VNKBlockDebouncer::create();
    debouncer->callBlock(recorder(1));
    debouncer->dismissBlock();
    EXPECT_FALSE(debouncer->hasBlockPending());
    // Four quiet intervals pass, time enough for the dismissed block to come due if it were still
    // scheduled.
    clock->advance(1.0);
    // A second block shows that the debouncer still works after a dismissal and gives the pump
    // something to wait for. Had the first one run, it would stand at runs[0].
    debouncer->callBlock(recorder(2));
    clock->advance(0.25);
    ASSERT_TRUE(pumpUntil([&] { return runCount() == 1; }));
    EXPECT_EQ(runs[0].value, 2);
}

TEST_F(BlockDebouncerTest, AFalseConditionKeepsTheBlockPendingAndRetriesAfterTheDelay) {
    auto debouncer = VNKBlockDebouncer::create();
    std::atomic<bool> allowed{false};
    std::atomic<int> asked{0};
    debouncer->setConditionBlock([&] {
        ++asked;
        return allowed.load();
    });
    debouncer->callBlock(recorder(1));
    clock->advance(0.25);
    // Waits for the question and not for a run, since a refused block leaves no record. The gate
    // must open only after this, or the first expiry would already run the block.
    ASSERT_TRUE(pumpUntil([&] { return asked.load() == 1; }));
    EXPECT_TRUE(debouncer->hasBlockPending());
    allowed = true;
    clock->advance(0.25);
    ASSERT_TRUE(pumpUntil([&] { return runCount() == 1; }));
    // The refused attempt came at 0.25, and the retry waits one more full interval: 0.25 + 0.25 =
    // 0.5.
    EXPECT_DOUBLE_EQ(runs[0].at, 0.5);
    EXPECT_EQ(asked.load(), 2);
}

using BlockAggregatorTest = TimedTest;

TEST_F(BlockAggregatorTest, FlushHandsEachBlockToTheFlusherOnItsScheduler) {
    auto aggregator = VNKBlockAggregator::initWithName("connections");
    EXPECT_EQ(aggregator->internalScheduler()->name(), "VNKBlockAggregator.internalScheduler (connections)");
    std::atomic<int> flushed{0};
    // Flushing an empty aggregator must hand nothing over. The same counter is used again after
    // the real flush.
    aggregator->flushBlocks([&](const std::any&) { ++flushed; });

    auto serial = VNKGCDScheduler::serialSchedulerWithName("com.vornapp.test.aggregated");
    std::mutex m;
    std::vector<std::pair<int, bool>> calls;  // (value, on main thread)
    for (int i = 1; i <= 3; ++i) {
        // Spelled out as std::function<void(int)> because the flusher casts to this very type, and
        // any_cast throws on any other.
        std::function<void(int)> block = [&, i](int result) {
            std::lock_guard g(m);
            calls.push_back({i * result, platform::runtime::Runtime::isMainThread()});
        };
        if (i == 2)
            aggregator->addBlockWithScheduler(block, serial);
        else
            aggregator->addBlock(block);
    }
    aggregator->flushBlocks([](const std::any& block) { std::any_cast<std::function<void(int)>>(block)(10); });
    // The flush above must have emptied the aggregator, so this one finds nothing and flushed
    // stays 0.
    aggregator->flushBlocks([&](const std::any&) { ++flushed; });
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard g(m);
        return calls.size() == 3;
    }));
    // On a serial scheduler an empty synchronous task returns only when the tasks before it are
    // done.
    serial->scheduleSync([] {});
    EXPECT_EQ(flushed.load(), 0);
    // Nothing fixes the order between the main thread and the serial scheduler, so the calls are
    // compared per thread. On the main thread 10 must still come before 30, as the blocks were
    // added.
    std::vector<std::pair<int, bool>> onMain, elsewhere;
    for (auto& c : calls) (c.second ? onMain : elsewhere).push_back(c);
    EXPECT_EQ(onMain, (std::vector<std::pair<int, bool>>{{10, true}, {30, true}}));
    EXPECT_EQ(elsewhere, (std::vector<std::pair<int, bool>>{{20, false}}));
}

// ---- activatable objects

class Worker : public VNKActivatableObject {
    VN_CLASS(Worker, VNKActivatableObject)
    std::vector<std::string> events;

protected:
    std::shared_ptr<VNKScheduler> activationScheduler() override { return scheduler_; }
    // Both hooks record the state they see: it must already be active when starting and still be
    // active when stopping.
    void _didBecomeActive() override { events.push_back(isActive() ? "started while active" : "started while inactive"); }
    void _willResignActive() override { events.push_back(isActive() ? "stopped while active" : "stopped while inactive"); }

private:
    // Runs each transition within the call that asks for it, so the tests can check states without
    // waiting.
    std::shared_ptr<VNKScheduler> scheduler_ = VNKFullySynchronousScheduler::initWithName("worker");
};

struct ActivatableGroupTest : ::testing::Test {
    // Declared first so that the provider is in place before the group and its members are built,
    // and is destroyed after the fixture lets go of them.
    ScopedFeatureAssistantProvider features;
    LogCapture log;
    std::shared_ptr<VNKActivatableObjectGroup> group = VNKActivatableObjectGroup::create();
    std::shared_ptr<Worker> always = std::make_shared<Worker>();
    std::shared_ptr<Worker> gated = std::make_shared<Worker>();
    std::atomic<bool> gate{true};

    void SetUp() override {
        group->addObject(always);
        // The condition reads the gate anew whenever a pass asks, so changing the gate does
        // nothing until the next pass.
        group->addObjectWithCondition(gated, [this] { return gate.load(); });
    }
    std::pair<bool, bool> states() const { return {always->isActive(), gated->isActive()}; }
};

TEST_F(ActivatableGroupTest, MembersFollowTheOwnersPassesAndTheirConditions) {
    EXPECT_EQ(states(), std::make_pair(false, false));  // adding activates nothing
    // The steps share one group and build on each other, so their order matters. Each pair gives
    // the states of always and gated after the step.
    struct Step {
        const char* what;
        std::function<void(ActivatableGroupTest&)> act;
        std::pair<bool, bool> expected;
    } steps[] = {
        {"activate", [](auto& t) { t.group->activateAllObjects(); }, {true, true}},
        {"condition fails, update",
         [](auto& t) {
             t.gate = false;
             t.group->updateActiveStateOfObjects();
         },
         {true, false}},
        {"condition holds, update",
         [](auto& t) {
             t.gate = true;
             t.group->updateActiveStateOfObjects();
         },
         {true, true}},
        {"condition fails, deactivate",
         [](auto& t) {
             t.gate = false;
             // Deactivation also passes over a member whose condition fails, so gated stays active
             // here while always stops.
             t.group->deactivateAllObjects();
         },
         {false, true}},
        {"activate skips the failing one", [](auto& t) { t.group->activateAllObjects(); }, {true, true}},
    };
    for (auto& step : steps) {
        step.act(*this);
        EXPECT_EQ(states(), step.expected) << step.what;
    }
    // Three events for five steps: the two updates left the active member alone and sent it no
    // second start.
    EXPECT_EQ(always->events, (std::vector<std::string>{"started while active", "stopped while active", "started while active"}));
    EXPECT_EQ(log.count("Assertion failure"), 0u);

    group->activateAllObjects();  // `always` is active already (reported, still sent); the gated one is skipped
    EXPECT_EQ(log.count("Reason: 'Object is already active'"), 1u);
    EXPECT_EQ(log.count("> is already active'"), 1u);
    EXPECT_EQ(states(), std::make_pair(true, true));
}

// A member on a serial scheduler of its own, as the server's managers are, whose transitions the
// test holds back: group passes meet it while the transitions they asked for are still queued.
class QueuedWorker : public VNKActivatableObject {
    VN_CLASS(QueuedWorker, VNKActivatableObject)
    std::atomic<int> started{0}, stopped{0};

    // Everything queued behind the hold waits until the returned function is called.
    std::function<void()> hold() {
        // A std::function must be copyable and a promise is not, so the promise is shared. The
        // returned function may be called once, because setting the value a second time throws.
        auto release = std::make_shared<std::promise<void>>();
        // The waiting task occupies the serial scheduler, so transitions asked for later line up
        // behind it.
        scheduler_->scheduleAsync([gate = release->get_future().share()] { gate.wait(); });
        return [release] { release->set_value(); };
    }
    void drain() {
        // Returns once everything queued earlier has run. Called while the hold is still in force,
        // it would block for good.
        scheduler_->scheduleSync([] {});
    }

protected:
    std::shared_ptr<VNKScheduler> activationScheduler() override { return scheduler_; }
    // Atomic because the hooks run on the scheduler while the test reads from its own thread.
    void _didBecomeActive() override { ++started; }
    void _willResignActive() override { ++stopped; }

private:
    std::shared_ptr<VNKScheduler> scheduler_ = VNKGCDScheduler::serialSchedulerWithName("queued worker");
};

// The owner's passes come close together (the server turns active and its account is updated at
// once): a pass must count the transitions already asked for, or the member starts twice, or it
// leaves the group with its start still queued and runs on for good.
TEST_F(ActivatableGroupTest, PassesCountTransitionsStillQueued) {
    struct Case {
        const char* what;
        std::function<void(VNKActivatableObjectGroup&, const std::shared_ptr<QueuedWorker>&)> passes;
        bool active;
        int started, stopped;
        // When true, the member is started and drained before the hold, so the started count of 1
        // in that case comes from the setup and not from the passes.
        bool activeBefore = false;
    } cases[] = {
        {"activate, then update",
         [](auto& g, auto&) {
             g.activateAllObjects();
             // The member still reads inactive here because its start is queued. The update must
             // count that start and not ask for another.
             g.updateActiveStateOfObjects();
         },
         true, 1, 0},
        {"activate, then remove",
         [](auto& g, auto& w) {
             g.activateAllObjects();
             // The stop has to be queued behind the waiting start, so the member starts once,
             // stops once and ends inactive.
             g.removeObject(w);
         },
         false, 1, 1},
        {"activate, then remove all",
         [](auto& g, auto&) {
             g.activateAllObjects();
             g.removeAllObjects();
         },
         false, 1, 1},
        {"active: deactivate, then update once the condition fails",
         [this](auto& g, auto&) {
             g.deactivateAllObjects();
             gate = false;
             // The member still reads active while its stop is queued; the update must not ask for
             // a second stop.
             g.updateActiveStateOfObjects();
         },
         false, 1, 1, true},
    };
    for (auto& c : cases) {
        // The last case closes the gate, so each round opens it again before building its own
        // group and member.
        gate = true;
        auto g = VNKActivatableObjectGroup::create();
        auto worker = std::make_shared<QueuedWorker>();
        g->addObjectWithCondition(worker, [this] { return gate.load(); });
        if (c.activeBefore) {
            g->activateAllObjects();
            worker->drain();
        }
        // The order is fixed: hold, make the passes, release, drain, and only then read the
        // counts.
        auto release = worker->hold();
        c.passes(*g, worker);
        release();
        worker->drain();
        EXPECT_EQ(worker->isActive(), c.active) << c.what;
        EXPECT_EQ(worker->started.load(), c.started) << c.what;
        EXPECT_EQ(worker->stopped.load(), c.stopped) << c.what;
    }
    // A doubled request would also show up as a report in the log, even if the counts came out
    // right.
    EXPECT_EQ(log.count("is already active"), 0u);
    EXPECT_EQ(log.count("is already inactive"), 0u);
}

TEST_F(ActivatableGroupTest, RemovingOrDestroyingResignsActiveMembers) {
    group->activateAllObjects();
    group->removeObject(gated);
    EXPECT_FALSE(gated->isActive());
    EXPECT_EQ(group->count(), 1u);
    // The object has left the group already, so this is reported and changes nothing; adding a
    // present member below is treated the same way.
    group->removeObject(gated);
    EXPECT_EQ(log.count("Invalid parameter not satisfying: [self.objectToConditionMap objectForKey:object] != nil"), 1u);
    group->addObject(always);
    EXPECT_EQ(log.count("Invalid parameter not satisfying: [self.objectToConditionMap objectForKey:object] == nil"), 1u);
    EXPECT_EQ(group->count(), 1u);

    // Destroying the group stops the members it still has. The fixture holds its own pointer to
    // always, so the object can be checked afterwards.
    group.reset();
    EXPECT_FALSE(always->isActive());
    EXPECT_EQ(always->events.back(), "stopped while active");
}

}  // namespace
