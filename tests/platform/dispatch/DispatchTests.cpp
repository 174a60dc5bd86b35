/*
 * Runs dispatch queues, operation queues, run loops and timers and checks the order, overlap,
 * thread and number of the jobs they run. Work for the main queue or main loop waits until the
 * test body pumps it with drain, runFor, runUntil or pumpUntil. Timing tests mostly install a
 * ManualClock through ScopedClock, so time moves only when they call advance, and they pump
 * afterwards to let due work run. Jobs report through atomics, under a mutex, or in plain locals
 * that are read once a sync, wait or join has returned. Many jobs hold references to test locals,
 * so they must be finished or dropped before the test body ends.
 */
#include "platform/base/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Runtime.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace platform::dispatch;
using namespace std::chrono_literals;

using vorn::test::Gate;
using vorn::test::pumpUntil;

TEST(DispatchQueue, SerialQueueRunsJobsOneAtATimeInOrder) {
    auto queue = DispatchQueue::createSerial("test.serial");
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> done{0};
    for (int i = 0; i < 200; ++i) {
        // The loop index is copied, because it changes before the job runs; the rest is shared by
        // reference and stays alive while the test waits for all 200 jobs.
        queue->async([&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            {
                std::lock_guard g(m);
                order.push_back(i);
            }
            running.fetch_sub(1);
            // Comes last in the job, so a count of 200 means that every push is over and the order
            // can be read below without the mutex.
            done.fetch_add(1);
        });
    }
    ASSERT_TRUE(pumpUntil([&] { return done.load() == 200; }));
    EXPECT_FALSE(overlapped.load());
    for (int i = 0; i < 200; ++i) ASSERT_EQ(order[size_t(i)], i);
}

TEST(DispatchQueue, ConcurrentQueueRunsJobsInParallel) {
    auto queue = DispatchQueue::createConcurrent("test.concurrent");
    // The jobs share ownership of this state. If the wait below gives up, the test body ends while
    // a job may still be inside the gate, and references to locals would then dangle.
    auto gate = std::make_shared<Gate>();
    auto arrived = std::make_shared<std::atomic<int>>(0);
    auto bothInside = std::make_shared<std::atomic<int>>(0);
    // Both jobs must be inside at once for either to see the gate open by the other.
    for (int i = 0; i < 2; ++i) {
        queue->async([gate, arrived, bothInside] {
            // fetch_add returns the old value: the first job gets 0 and goes on to wait, the
            // second gets 1 and opens the gate for both. If the queue ran one job at a time, the
            // second could not arrive while the first was waiting.
            if (arrived->fetch_add(1) == 1) gate->release();
            if (gate->wait()) bothInside->fetch_add(1);
        });
    }
    EXPECT_TRUE(pumpUntil([&] { return bothInside->load() == 2; }));
    // Opens the gate even when the expectation failed, so a job still waiting there can leave.
    gate->release();
}

TEST(DispatchQueue, MainQueueJobsRunWhenTheMainLoopIsPumped) {
    std::atomic<bool> ran{false};
    std::atomic<bool> onMain{false};
    // The join makes sure the job has been posted before the next check. A false value there means
    // that posting neither ran the job on the posting thread nor on the main one.
    std::thread([&] {
        DispatchQueue::main()->async([&] {
            onMain = platform::runtime::Runtime::isMainThread();
            ran = true;
        });
    }).join();
    EXPECT_FALSE(ran.load());
    ASSERT_TRUE(pumpUntil([&] { return ran.load(); }));
    EXPECT_TRUE(onMain.load());
}

TEST(DispatchQueue, SyncReturnsAfterTheJobRanOnTheQueue) {
    auto queue = DispatchQueue::createSerial("test.sync");
    std::shared_ptr<DispatchQueue> seen;
    // The plain shared_ptr needs no lock: sync returns only once the job has written it.
    queue->sync([&] { seen = DispatchQueue::current(); });
    EXPECT_EQ(seen, queue);
}

// An idle serial queue runs a sync job on the caller's thread; a busy one runs it in turn, after
// the jobs before it. Either way jobs stay one at a time and in order, and a job's exception
// reaches the caller and leaves the queue usable.
TEST(DispatchQueue, SyncRunsOnTheCallerWhenTheQueueIsIdleAndInTurnWhenItIsBusy) {
    auto queue = DispatchQueue::createSerial("test.sync-inline");
    std::thread::id ranOn;
    std::vector<int> order;
    // The first sync pushes 1 and queues the push of 2 behind itself. The later sync may not
    // overtake that queued job, even if it could run on the caller, so the vector ends as 1, 2, 3.
    // Jobs of a serial queue do not overlap, which is why the vector has no mutex.
    queue->sync([&] {
        ranOn = std::this_thread::get_id();
        order.push_back(1);
        queue->async([&] { order.push_back(2); });  // queued while the sync job runs: after it
    });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    queue->sync([&] { order.push_back(3); });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    auto gate = std::make_shared<Gate>();
    std::atomic<bool> firstDone{false};
    // Holds the queue busy until the gate opens. The sync from the other thread is queued behind
    // this job whether it arrives before or after the release, so it must find firstDone already
    // true.
    queue->async([gate, &firstDone] {
        gate->wait();
        firstDone = true;
    });
    std::atomic<bool> sawFirstDone{false};
    std::thread caller([&] { queue->sync([&] { sawFirstDone = firstDone.load(); }); });
    gate->release();
    caller.join();
    EXPECT_TRUE(sawFirstDone.load());

    // The exception has to cross sync to the caller. The sync after it shows that the queue was
    // not left marked as busy, which would block that call.
    EXPECT_THROW(queue->sync([] { throw std::runtime_error("job failed"); }), std::runtime_error);
    bool ranAfter = false;
    queue->sync([&] { ranAfter = true; });
    EXPECT_TRUE(ranAfter);
}

TEST(DispatchQueue, SpecificValuesAreSeenFromTheQueueAndTheMainThreadSeesTheMainQueue) {
    // Only the address serves as the key; the char's value is never read. Being static, it keeps
    // one address for the whole run.
    static const char key = 0;
    int mark = 1;
    auto queue = DispatchQueue::createSerial("test.specific");
    queue->setSpecific(&key, &mark);
    void* inside = nullptr;
    queue->sync([&] { inside = DispatchQueue::getSpecific(&key); });
    EXPECT_EQ(inside, &mark);
    // Back outside the job the main thread sees the main queue again, which has no value under
    // this key yet, even if the job ran on this same thread.
    EXPECT_EQ(DispatchQueue::getSpecific(&key), nullptr);
    queue->setSpecific(&key, nullptr);

    DispatchQueue::main()->setSpecific(&key, &mark);
    EXPECT_EQ(DispatchQueue::getSpecific(&key), &mark);  // test body runs on the main thread
    // Starts as non-null so that a null result proves the lookup took place. The idle queue may
    // run this job on the main thread, yet the lookup must use the queue being run and not the
    // main queue's value.
    void* fromWorker = &mark;
    queue->sync([&] { fromWorker = DispatchQueue::getSpecific(&key); });
    EXPECT_EQ(fromWorker, nullptr);
    // The main queue outlives this test, so the pointer to the local must be taken out again.
    DispatchQueue::main()->setSpecific(&key, nullptr);
}

TEST(DispatchQueue, SyncOntoTheCurrentSerialQueueIsReportedAndRunsInline) {
    auto sink = std::make_shared<platform::log::MemorySink>();
    platform::log::LogFacility::shared().addSink(sink);
    auto queue = DispatchQueue::createSerial("test.self");
    bool nestedRan = false;
    // The inner sync targets the queue its own thread is already running. Waiting for a turn would
    // never end, so the job has to run in place and the misuse goes to the log.
    queue->sync([&] { queue->sync([&] { nestedRan = true; }); });
    // The log facility is shared by the whole process; the sink is taken off before the checks and
    // can still be read through the local pointer.
    platform::log::LogFacility::shared().removeSink(sink);
    EXPECT_TRUE(nestedRan);
    EXPECT_TRUE(sink->contains("Assertion failure in"));
}

// A job's captures are released on the worker once the job has run; one whose destructor hands
// work to a queue must neither stall nor lose that work.
TEST(DispatchQueue, CapturesReleasedAfterAJobMayThemselvesSubmitWork) {
    struct SubmitsWhenReleased {
        DispatchQueuePtr target;
        std::shared_ptr<std::atomic<int>> landed;
        ~SubmitsWhenReleased() {
            // Copies the counter's pointer into the job. Capturing this instead would leave the
            // job with an object whose destructor has already finished.
            target->async([landed = landed] { landed->fetch_add(1); });
        }
    };
    for (const auto& queue :
         {DispatchQueue::createConcurrent("test.release.concurrent"), DispatchQueue::createSerial("test.release.serial")}) {
        auto landed = std::make_shared<std::atomic<int>>(0);
        auto ran = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < 8; ++i) {
            auto capture = std::make_shared<SubmitsWhenReleased>(DispatchQueue::global(), landed);
            // Moving the capture makes the job its owner, so the destructor runs when the job's
            // captures are released and not at the end of this loop pass.
            queue->async([capture = std::move(capture), ran] { ran->fetch_add(1); });
        }
        EXPECT_TRUE(pumpUntil([&] { return landed->load() == 8; })) << queue->label();
        // Needs no second wait: a capture goes only after its job has run, so eight landed
        // submissions imply eight runs.
        EXPECT_EQ(ran->load(), 8) << queue->label();
    }
}

// The captures of a serial queue's job go while that queue is still the running one: an owner
// whose destructor waits for its queue (its writes done) must see it is on the queue, or its
// wait is one that only its own thread could end.
TEST(DispatchQueue, CapturesReleasedAfterASerialJobAreReleasedOnThatQueue) {
    struct WaitsForItsQueueWhenReleased {
        DispatchQueuePtr queue;
        std::shared_ptr<std::atomic<int>> outcome;  // 1: saw its queue as current, 2: waited for it
        ~WaitsForItsQueueWhenReleased() {
            if (queue->isCurrent()) {
                outcome->store(1);
                return;
            }
            queue->sync([] {});
            outcome->store(2);
        }
    };
    auto queue = DispatchQueue::createSerial("test.release.waits");
    auto outcome = std::make_shared<std::atomic<int>>(0);
    auto capture = std::make_shared<WaitsForItsQueueWhenReleased>(queue, outcome);
    // The body is empty because the test is about what follows it: releasing the last reference
    // runs the destructor, which turns the outcome from 0 into 1 or 2.
    queue->async([capture = std::move(capture)] {});
    // Bounded: a destructor that waits for its own queue never ends, and neither would the test.
    EXPECT_TRUE(pumpUntil([&] { return outcome->load() != 0; }));
    EXPECT_EQ(outcome->load(), 1);
}

TEST(DispatchQueue, AfterWaitsForTheClock) {
    auto clock = std::make_shared<ManualClock>();
    ScopedClock scope(clock);
    std::atomic<int> fired{0};
    DispatchQueue::main()->after(2.0, [&] { fired++; });
    // An event that must not come cannot be waited for, so the loop is given a short run and the
    // count is checked afterwards. The job is due at 2.0: nothing may fire at 0 or at 1.9, and the
    // last step of 0.1 makes it due.
    RunLoop::main().runFor(20ms);
    EXPECT_EQ(fired.load(), 0);
    clock->advance(1.9);
    RunLoop::main().runFor(20ms);
    EXPECT_EQ(fired.load(), 0);
    clock->advance(0.1);
    EXPECT_TRUE(pumpUntil([&] { return fired.load() == 1; }));
}

TEST(DispatchQueue, AnAbsurdlyLongDelayNeverFallsDue) {
    auto clock = std::make_shared<ManualClock>();
    // The delayed work below is still pending when the test ends and refers to a local counter.
    // Ending the clock's scope drops such work, as the test on installing a clock checks.
    ScopedClock scope(clock);
    std::atomic<int> fired{0};
    auto owner = std::make_shared<int>(0);
    // These delays do not fit an integer tick count: 1e19 is above the signed 64-bit limit of
    // about 9.22e18 even in whole seconds. A conversion that wrapped could give a small or
    // negative delay, which would be due at once.
    for (double seconds : {1e300, 1e19, std::numeric_limits<double>::infinity()}) {
        DispatchQueue::main()->after(seconds, [&] { fired++; });
        RunLoop::main().performAfterDelay(owner, "late", seconds, [&] { fired++; });
    }
    // Checks the conversion itself: the huge delay must still compare as longer than 1e9 seconds.
    EXPECT_GT(Clock::duration(1e300), Clock::duration(1e9));
    clock->advance(3600.0);
    RunLoop::main().runFor(20ms);
    EXPECT_EQ(fired.load(), 0);
}

TEST(DispatchTimerSource, RepeatsOnTheManualClockUntilCancelled) {
    auto clock = std::make_shared<ManualClock>();
    ScopedClock scope(clock);
    auto timer = DispatchTimerSource::create(DispatchQueue::main());
    std::atomic<int> fired{0};
    timer->setEventHandler([&] { fired++; });
    timer->setTimer(1.0, 1.0);
    timer->resume();
    // Advances one period at a time and waits for its event before the next. Ticks that pile up
    // while an event is waiting merge, so a single jump of three periods would not have to give a
    // count of 3.
    for (int i = 1; i <= 3; ++i) {
        clock->advance(1.0);
        ASSERT_TRUE(pumpUntil([&] { return fired.load() == i; })) << i;
    }
    timer->cancel();
    clock->advance(5.0);
    RunLoop::main().runFor(20ms);
    EXPECT_EQ(fired.load(), 3);
}

TEST(RunLoop, TimersAndDelayedPerformsFollowTheManualClock) {
    auto clock = std::make_shared<ManualClock>();
    ScopedClock scope(clock);
    std::vector<std::string> events;
    auto repeating = Timer::scheduledTimer(1.0, true, [&](Timer&) { events.push_back("tick"); });
    auto owner = std::make_shared<int>(0);
    // Performs are identified by owner and name together, so cancelling "other" leaves "save" in
    // place although both have the same owner and delay.
    RunLoop::main().performAfterDelay(owner, "save", 1.5, [&] { events.push_back("save"); });
    RunLoop::main().performAfterDelay(owner, "other", 1.5, [&] { events.push_back("other"); });
    RunLoop::main().cancelPerforms(owner.get(), "other");

    RunLoop::main().drain();
    EXPECT_TRUE(events.empty());
    clock->advance(1.0);
    RunLoop::main().drain();
    // Time goes from 1.0 to 2.0 in one step, which makes "save" (due at 1.5) and the second tick
    // (due at 2.0) ready in the same drain. They must run in order of due time, giving tick, save,
    // tick.
    clock->advance(1.0);
    RunLoop::main().drain();
    EXPECT_EQ(events, (std::vector<std::string>{"tick", "save", "tick"}));

    repeating->invalidate();
    clock->advance(10.0);
    RunLoop::main().drain();
    EXPECT_EQ(events.size(), 3u);
    EXPECT_EQ(RunLoop::main().pendingPerformCount(owner.get(), "save"), 0u);
}

TEST(RunLoop, ARunUntilWaitingOnAManualTimerWakesWhenTheClockAdvances) {
    auto clock = std::make_shared<ManualClock>();
    ScopedClock scope(clock);
    std::atomic<bool> fired{false};
    auto timer = Timer::scheduledTimer(30.0, false, [&](Timer&) { fired = true; });
    // Started after the timer is set, so the 30 seconds count from before the advance. The loop
    // may already be asleep by then, and advancing the clock has to wake it.
    std::thread advancer([&] { clock->advance(30.0); });
    EXPECT_TRUE(pumpUntil([&] { return fired.load(); }));
    advancer.join();
    EXPECT_FALSE(timer->isValid());
}

TEST(RunLoop, ANestedRunStillRunsTheJobsPostedBeforeItInOrder) {
    auto& loop = RunLoop::main();
    std::vector<std::string> events;
    bool nestedSawEarlierJob = false;
    loop.perform([&] {
        events.push_back("outer");
        loop.perform([&] { events.push_back("later"); });
        // When this starts, "outer" is recorded, "earlier" is queued and "later" stands behind it.
        // The nested run must take both to reach three events. If the outer drain kept its
        // remaining jobs to itself, only "later" would run, the count would stop at 2 and the
        // result would be false after 500 ms.
        nestedSawEarlierJob = loop.runUntil([&] { return events.size() >= 3; }, 500ms);
    });
    loop.perform([&] { events.push_back("earlier"); });
    loop.drain();
    EXPECT_TRUE(nestedSawEarlierJob);
    EXPECT_EQ(events, (std::vector<std::string>{"outer", "earlier", "later"}));
}

TEST(RunLoop, AJobThatThrowsLeavesTheJobsPostedAfterItQueued) {
    auto& loop = RunLoop::main();
    bool ran = false;
    loop.perform([] { throw std::runtime_error("job failed"); });
    loop.perform([&] { ran = true; });
    // The exception leaves drain before the second job has run. That job must stay in the loop,
    // where the next drain finds it.
    EXPECT_THROW(loop.drain(), std::runtime_error);
    loop.drain();
    EXPECT_TRUE(ran);
}

TEST(OperationQueue, OneAtATimeQueueNeverOverlapsAndFinishesEverything) {
    auto queue = OperationQueue::create("test.ops", 1);
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> done{0};
    for (int i = 0; i < 50; ++i) {
        queue->addOperationWithBlock([&] {
            if (running.fetch_add(1) != 0) overlapped = true;
            running.fetch_sub(1);
            done++;
        });
    }
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(done.load(), 50);
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(queue->operationCount(), 0u);
}

TEST(OperationQueue, CancelledOperationFinishesWithoutRunningAndCompletionRuns) {
    auto queue = OperationQueue::create("test.cancel", 1);
    // Keeps the operation from starting until it has been cancelled; otherwise the block could run
    // before the cancel call.
    queue->setSuspended(true);
    bool ran = false;
    std::atomic<bool> completed{false};
    auto operation = BlockOperation::create([&] { ran = true; });
    operation->setCompletionBlock([&] { completed = true; });
    queue->addOperation(operation);
    operation->cancel();
    queue->setSuspended(false);
    operation->waitUntilFinished();
    // Being finished does not yet mean that the completion block has returned. Waiting for the
    // whole queue covers that too, so the completed flag can be checked.
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(operation->isFinished());
    EXPECT_TRUE(completed.load());
    EXPECT_EQ(queue->operationCount(), 0u);
}

namespace {

// An asynchronous operation whose work ends on a thread of its own, after start() has returned.
class FinishesElsewhere : public Operation {
public:
    // Stays inside start() until the completion block has begun, which the worker's finish
    // announcement sets off. The operation is thus already finished while its completion is still
    // running, the moment the waiting test needs.
    void start() override {
        announce(true, false);
        worker = std::thread([this] { announce(false, true); });
        completionEntered.wait();
    }
    bool isExecuting() const override { return executing.load(); }
    bool isFinished() const override { return finished.load(); }
    bool isAsynchronous() const override { return true; }

    // Whoever creates the operation must join this thread before the object goes, because
    // destroying a joinable std::thread ends the process.
    std::thread worker;
    Gate completionEntered;

private:
    // Both values change between the will and did calls, so an observer told of either key already
    // reads the new state of both. The did calls come in reverse order, which nests the pairs and
    // announces finished last.
    void announce(bool nowExecuting, bool nowFinished) {
        willChangeValueForKey(OperationIsFinishedKey);
        willChangeValueForKey(OperationIsExecutingKey);
        executing = nowExecuting;
        finished = nowFinished;
        didChangeValueForKey(OperationIsExecutingKey);
        didChangeValueForKey(OperationIsFinishedKey);
    }
    std::atomic<bool> executing{false};
    std::atomic<bool> finished{false};
};

}  // namespace

TEST(OperationQueue, WaitersOfAnAsynchronousOperationFinishingElsewhereSeeItsCompletion) {
    auto queue = OperationQueue::create("test.async", 1);
    auto operation = std::make_shared<FinishesElsewhere>();
    std::mutex m;
    std::condition_variable cv;
    bool queueEmptied = false;
    bool emptiedDuringCompletion = false;
    // The completion block gets a plain pointer, since a shared_ptr stored inside the operation's
    // own block would keep the operation alive for ever.
    auto* raw = operation.get();
    operation->setCompletionBlock([&, raw] {
        raw->completionEntered.release();
        std::unique_lock lk(m);
        // Holds the completion open for up to 300 ms and releases the mutex meanwhile, so the
        // waiter could set its flag. If the queue's wait returned too early, the flag would turn
        // true here; in a passing run the full time goes by.
        emptiedDuringCompletion = cv.wait_for(lk, 300ms, [&] { return queueEmptied; });
    });
    queue->addOperation(operation);
    std::thread waiter([&] {
        queue->waitUntilAllOperationsAreFinished();
        std::lock_guard g(m);
        queueEmptied = true;
        cv.notify_all();
    });
    waiter.join();
    operation->worker.join();
    EXPECT_FALSE(emptiedDuringCompletion);
    EXPECT_EQ(queue->operationCount(), 0u);
}

TEST(OperationQueue, CurrentQueueIsSeenInsideItsOperations) {
    auto queue = OperationQueue::create("test.current");
    std::shared_ptr<OperationQueue> seen;
    auto operation = BlockOperation::create([&] { seen = OperationQueue::current(); });
    queue->addOperation(operation);
    operation->waitUntilFinished();
    EXPECT_EQ(seen, queue);
    // Outside an operation, the main thread sees the main operation queue as current.
    EXPECT_EQ(OperationQueue::current(), OperationQueue::main());
}

TEST(Clock, InstallingAClockDropsTimersSetOnTheOldOne) {
    auto clock = std::make_shared<ManualClock>();
    auto fired = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<Timer> timer;
    {
        ScopedClock scope(clock);
        timer = Timer::scheduledTimer(1.0, true, [fired](Timer&) { (*fired)++; });
        RunLoop::main().performAfterDelay(fired, "late", 1.0, [fired] { (*fired)++; });
        DispatchQueue::main()->after(1.0, [fired] { (*fired)++; });
    }
    // The clock object outlives its scope, so it can still pass the due time of 1.0 for all three.
    // Nothing may fire, because they were dropped when the scope ended and another clock took
    // over.
    clock->advance(10.0);
    RunLoop::main().runFor(20ms);
    EXPECT_EQ(fired->load(), 0);
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(RunLoop::main().pendingPerformCount(fired.get(), "late"), 0u);
}

TEST(RunLoop, OnlyItsOwnThreadRunsIt) {
    auto sink = std::make_shared<platform::log::MemorySink>();
    platform::log::LogFacility::shared().addSink(sink);
    std::atomic<bool> ran{false};
    DispatchQueue::main()->async([&] { ran = true; });
    // Starts at 1 so that the 0 expected below must come from drain itself.
    size_t ranOffMain = 1;
    std::thread([&] { ranOffMain = RunLoop::main().drain(); }).join();
    platform::log::LogFacility::shared().removeSink(sink);
    EXPECT_EQ(ranOffMain, 0u);
    EXPECT_FALSE(ran.load());
    EXPECT_TRUE(sink->contains("A run loop can only be run by its own thread"));
    // The refused drain must not have lost the job: it is still queued and runs once the main
    // thread pumps.
    EXPECT_TRUE(pumpUntil([&] { return ran.load(); }));
}

TEST(DispatchTimerSource, SuspendHoldsEventsAndReArmingReplacesTheSchedule) {
    auto clock = std::make_shared<ManualClock>();
    ScopedClock scope(clock);
    auto timer = DispatchTimerSource::create(DispatchQueue::main());
    std::atomic<int> fired{0};
    timer->setEventHandler([&] { fired++; });
    timer->setTimer(1.0, 0);
    timer->resume();
    timer->setTimer(5.0, 0);  // replaces the 1 s schedule
    // At 1.0 the replaced schedule would have fired; the new one is due at 5.0, reached by the
    // later step of 4.0.
    clock->advance(1.0);
    RunLoop::main().runFor(20ms);
    EXPECT_EQ(fired.load(), 0);
    clock->advance(4.0);
    ASSERT_TRUE(pumpUntil([&] { return fired.load() == 1; }));
    clock->advance(10.0);  // one-shot: nothing more
    RunLoop::main().runFor(20ms);
    EXPECT_EQ(fired.load(), 1);

    timer->setTimer(1.0, 1.0);
    timer->suspend();
    // The clock stands at 15 when the timer is armed again and at 18 after this step, past the due
    // times 16, 17 and 18. None may be delivered or saved up: after the resume the next event is
    // due at 19.
    clock->advance(3.0);
    RunLoop::main().runFor(20ms);
    EXPECT_EQ(fired.load(), 1);
    timer->resume();  // counts from the resume
    clock->advance(1.0);
    ASSERT_TRUE(pumpUntil([&] { return fired.load() == 2; }));
}

// Ticks that come while the queue is busy merge into the one event already waiting there, and
// the timer goes on ticking after it.
TEST(DispatchTimerSource, TicksWhileTheQueueIsBusyMergeIntoOneEvent) {
    // Uses no manual clock, so the 5 ms ticks come in real time while the first job blocks the
    // queue.
    auto queue = DispatchQueue::createSerial("test.timer.busy");
    Gate busy;
    queue->async([&] { busy.wait(); });
    auto timer = DispatchTimerSource::create(queue);
    std::atomic<int> fired{0};
    timer->setEventHandler([&] { fired++; });
    timer->setTimer(0.005, 0.005);
    timer->resume();
    std::this_thread::sleep_for(150ms);  // about thirty ticks while the queue is held
    std::atomic<int> firedBeforeMarker{-1};
    queue->async([&] { firedBeforeMarker = fired.load(); });  // behind whatever the ticks left waiting
    busy.release();
    ASSERT_TRUE(pumpUntil([&] { return firedBeforeMarker.load() >= 0; }));
    // The first tick queued an event and the later ones found it still waiting, so the handler ran
    // once ahead of the marker. The initial -1 tells a marker that has not run from a count of 0.
    EXPECT_EQ(firedBeforeMarker.load(), 1);
    EXPECT_TRUE(pumpUntil([&] { return fired.load() >= 3; }));
    timer->cancel();
}

// A one-shot fires once: suspending and resuming after its event does not bring it back, while
// an event still held by a suspend comes once the timer resumes.
TEST(DispatchTimerSource, AOneShotThatFiredStaysSpentAcrossSuspendAndResume) {
    auto clock = std::make_shared<ManualClock>();
    ScopedClock scope(clock);
    auto timer = DispatchTimerSource::create(DispatchQueue::main());
    std::atomic<int> fired{0};
    timer->setEventHandler([&] { fired++; });
    timer->setTimer(1.0, 0);
    timer->resume();
    clock->advance(1.0);
    ASSERT_TRUE(pumpUntil([&] { return fired.load() == 1; }));
    timer->suspend();
    timer->resume();
    clock->advance(5.0);
    RunLoop::main().runFor(20ms);
    EXPECT_EQ(fired.load(), 1);

    timer->setTimer(1.0, 0);
    // No pumping may happen between this step and the suspend, or the event would be delivered and
    // there would be nothing to hold back.
    clock->advance(1.0);  // the event waits on the main queue ...
    timer->suspend();     // ... and is held back
    RunLoop::main().runFor(20ms);
    EXPECT_EQ(fired.load(), 1);
    timer->resume();
    // Covers a delay counted afresh from the resume, as well as an event that was merely held.
    clock->advance(1.0);
    ASSERT_TRUE(pumpUntil([&] { return fired.load() == 2; }));
    clock->advance(5.0);
    RunLoop::main().runFor(20ms);
    EXPECT_EQ(fired.load(), 2);
}

// A timer cancelled or re-armed long before its deadline gives its memory back at once: a
// debouncer re-armed on every keystroke with a long delay would otherwise hold one entry per
// keystroke until each old deadline passed.
TEST(DispatchTimerSource, CancelledAndReArmedTimersDoNotHoldMemoryUntilTheirDeadline) {
    // Bytes in use in malloc's blocks for the whole process, so other threads' allocations count
    // too.
    auto heap = [] { return mallinfo2().uordblks; };
    auto cycle = [](int times) {
        auto rearmed = DispatchTimerSource::create(DispatchQueue::global());
        rearmed->setEventHandler([] {});
        rearmed->resume();
        for (int i = 0; i < times; ++i) {
            rearmed->setTimer(3600.0, 0);
            auto dropped = DispatchTimerSource::create(DispatchQueue::global());
            dropped->setEventHandler([] {});
            dropped->setTimer(3600.0, 0);
            dropped->resume();
            dropped->cancel();
        }
        rearmed->cancel();
    };
    cycle(200);  // the service's thread and its first allocations
    size_t before = heap();
    // Arms 10,000 timers, two per pass. The allowed growth of 65,536 bytes is about 6.5 bytes for
    // each, less than one kept entry would take, and none comes due because the delay is an hour.
    cycle(5000);
    size_t after = heap();
    // The difference is printed only on failure, when after is the larger, so the unsigned
    // subtraction cannot wrap.
    EXPECT_LT(after, before + 64 * 1024) << "grew by " << (after - before) << " bytes";
}

// A process may be refused new threads (its thread limit, or no memory for a stack). Handing a
// job to a queue must not fail for that: the job waits for a thread, and runs once one is free
// or can be started again.
TEST(DispatchQueue, JobsHandedOverWhileNoThreadCanStartRunOnceOneCan) {
    Gate blocked;
    std::mutex m;
    std::condition_variable cv;
    int ran = 0;
    // A job that gets a thread keeps it until the gate opens, so waiting jobs cannot be served by
    // a thread that comes free.
    auto job = [&] {
        blocked.wait();
        std::lock_guard g(m);
        ++ran;
        cv.notify_all();
    };
    constexpr int kJobs = 140;  // more than the pool ever keeps, so starts are tried
    auto serial = DispatchQueue::createSerial("test.refused-threads");
    auto concurrent = DispatchQueue::createConcurrent("test.refused-threads.concurrent");
    vorn::test::RefusedThreads refused;
    int thrown = 0;
    // Even indices go to the concurrent queue and odd ones to the serial queue, 70 each.
    // Exceptions are counted inside the loop so that one failure does not stop the remaining
    // submissions.
    for (int i = 0; i < kJobs; ++i) {
        try {
            (i % 2 ? serial : concurrent)->async(job);
        } catch (const std::exception&) {
            ++thrown;
        }
    }
    refused.release();
    EXPECT_EQ(thrown, 0);
    blocked.release();
    // One more submission after threads can start again gives the pool an occasion to start one,
    // in case none was running. It makes the expected total 141.
    concurrent->async(job);
    std::unique_lock lk(m);
    // The predicate is checked before sleeping, so jobs that finished and notified before this
    // wait are not missed.
    EXPECT_TRUE(cv.wait_for(lk, vorn::test::kWaitLimit, [&] { return ran == kJobs + 1; })) << ran;
}
