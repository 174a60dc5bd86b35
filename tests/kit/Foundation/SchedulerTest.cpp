/*
 * Checks the three kinds of scheduler, built on dispatch queues, on operation queues and on
 * running the job at once, for ordering, inline execution and lifetime. A job goes in through
 * scheduleAsync, scheduleSync or checkedScheduleSync; the last one runs the job directly when the
 * caller is already on the scheduler's queue and otherwise waits for its turn. Gates hold a queue
 * in a known state, and pumpUntil keeps the main loop turning while a test waits for work that
 * needs it. The test bodies run on the main thread, which the main-queue cases depend on.
 */
#include "kit/Foundation/VNKFullySynchronousScheduler.h"
#include "kit/Foundation/VNKGCDScheduler.h"
#include "kit/Foundation/VNKOperationQueueScheduler.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Runtime.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::dispatch::RunLoop;

using vorn::test::Gate;
using vorn::test::LogCapture;
using vorn::test::pumpUntil;

TEST(VNKGCDScheduler, CheckedSyncFromInsideItsOwnSerialQueueRunsInline) {
    auto scheduler = VNKGCDScheduler::serialSchedulerWithName("com.vornapp.test.inline");
    std::vector<std::string> steps;
    std::thread::id outerThread, innerThread;
    // Capturing locals by reference works here because scheduleSync does not return until the job
    // is done.
    scheduler->scheduleSync([&] {
        outerThread = std::this_thread::get_id();
        steps.push_back("outer begins");
        // The call has to notice that it is already on this queue. Waiting on a serial queue from
        // one of its own jobs would never end, since the outer job must finish before the inner
        // one could start.
        scheduler->checkedScheduleSync([&] {
            innerThread = std::this_thread::get_id();
            steps.push_back("inner");
        });
        steps.push_back("outer ends");
    });
    EXPECT_EQ(steps, (std::vector<std::string>{"outer begins", "inner", "outer ends"}));
    EXPECT_EQ(outerThread, innerThread);
}

TEST(VNKGCDScheduler, CheckedSyncFromAnotherThreadWaitsForTheQueue) {
    auto scheduler = VNKGCDScheduler::serialSchedulerWithName("com.vornapp.test.wait");
    // Gate, list and mutex are shared pointers because the asynchronous job keeps its own
    // references and may still be running if the test body leaves early.
    auto gate = std::make_shared<Gate>();
    auto order = std::make_shared<std::vector<std::string>>();
    auto orderMutex = std::make_shared<std::mutex>();
    auto note = [order, orderMutex](const std::string& s) {
        std::lock_guard g(*orderMutex);
        order->push_back(s);
    };
    // Occupies the serial queue until the gate opens, so the checked job has something to wait
    // behind.
    scheduler->scheduleAsync([gate, note] {
        gate->wait();
        note("blocker done");
    });
    std::atomic<bool> returned{false};
    std::thread::id jobThread;
    std::thread caller([&] {
        scheduler->checkedScheduleSync([&] {
            jobThread = std::this_thread::get_id();
            note("checked job");
        });
        returned = true;
    });
    // Gives the caller thread 30 ms to reach the queue. A checked call that ran inline or jumped
    // ahead of the blocker would have set returned by now.
    RunLoop::main().runFor(30ms);
    EXPECT_FALSE(returned.load());  // still queued behind the blocker
    gate->release();
    // After the join no other thread touches order or jobThread, so they can be read without the
    // mutex.
    caller.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(*order, (std::vector<std::string>{"blocker done", "checked job"}));
    EXPECT_NE(jobThread, caller.get_id());
}

TEST(VNKGCDScheduler, MainThreadSchedulersFromTwoFactoryCallsRecogniseEachOthersQueue) {
    VNKGCDSchedulerFactory factory;
    auto first = factory.mainThreadScheduler();
    auto second = factory.mainThreadScheduler();
    ASSERT_NE(first, second);

    // From the test body, which runs on the main thread.
    bool ranInline = false;
    // The caller is already on the main thread, so the job must have run by the time the call
    // returns; a plain bool is enough.
    second->checkedScheduleSync([&] { ranInline = true; });
    EXPECT_TRUE(ranInline);

    // From a job of the other scheduler; waiting on the main queue here would never return.
    std::atomic<bool> nestedRan{false};
    std::atomic<bool> outerDone{false};
    first->scheduleAsync([&] {
        second->checkedScheduleSync([&] { nestedRan = true; });
        outerDone = true;
    });
    // The main queue's jobs run from the main loop, so the test has to pump it; blocking here
    // would keep the outer job from starting.
    ASSERT_TRUE(pumpUntil([&] { return outerDone.load(); }));
    EXPECT_TRUE(nestedRan.load());

    // From a worker thread it waits for the main loop to run it there.
    std::atomic<bool> onMain{false};
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        first->checkedScheduleSync([&] { onMain = platform::runtime::Runtime::isMainThread(); });
        workerDone = true;
    });
    // Pumping comes before the join. The worker is waiting for the main loop to run its job, so
    // joining first would leave the two threads waiting for each other.
    ASSERT_TRUE(pumpUntil([&] { return workerDone.load(); }));
    worker.join();
    EXPECT_TRUE(onMain.load());
}

TEST(VNKSchedulerFactory, SchedulersCarryTheirNames) {
    VNKGCDSchedulerFactory gcd;
    VNKOperationQueueSchedulerFactory operations;
    VNKFullySynchronousSchedulerFactory synchronous;
    for (VNKSchedulerFactory* factory : std::vector<VNKSchedulerFactory*>{&gcd, &operations, &synchronous}) {
        EXPECT_EQ(factory->serialSchedulerWithName("com.vornapp.a")->name(), "com.vornapp.a");
        EXPECT_EQ(factory->concurrentSchedulerWithName("com.vornapp.b")->name(), "com.vornapp.b");
        EXPECT_NE(factory->serialSchedulerWithName("x"), factory->serialSchedulerWithName("x"));  // never cached
    }
    // The synchronous kind gives its main scheduler a fixed name, while the dispatch kind takes
    // over the label of the main queue.
    EXPECT_EQ(synchronous.mainThreadScheduler()->name(), "com.vornapp.VNKFullySynchronousScheduler");
    EXPECT_EQ(gcd.mainThreadScheduler()->name(), platform::dispatch::DispatchQueue::main()->label());
}

TEST(VNKScheduler, NilJobIsReportedAndNothingRuns) {
    VNKGCDSchedulerFactory gcd;
    VNKOperationQueueSchedulerFactory operations;
    VNKFullySynchronousSchedulerFactory synchronous;
    std::vector<std::shared_ptr<VNKScheduler>> schedulers{gcd.serialSchedulerWithName("g"), operations.serialSchedulerWithName("o"),
                                                          synchronous.serialSchedulerWithName("s")};
    LogCapture capture;
    for (auto& scheduler : schedulers) {
        // All three entry points must turn down a null job by logging it and returning, without
        // crashing or blocking.
        scheduler->scheduleAsync(nullptr);
        scheduler->scheduleSync(nullptr);
        scheduler->checkedScheduleSync(nullptr);
    }
    // Three schedulers times three calls give nine reports.
    EXPECT_EQ(capture.count("Reason: 'Invalid parameter not satisfying: job'"), 9u);
}

TEST(VNKOperationQueueScheduler, SerialKindNeverRunsTwoJobsAtOnce) {
    auto scheduler = VNKOperationQueueSchedulerFactory().serialSchedulerWithName("com.vornapp.test.ops");
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> done{0};
    for (int i = 0; i < 40; ++i) {
        scheduler->scheduleAsync([&] {
            // fetch_add returns the count before this job entered, so anything but 0 means another
            // job was inside at the same moment. The yield that follows widens the window in which
            // an overlap would show.
            if (running.fetch_add(1) != 0) overlapped = true;
            std::this_thread::yield();
            running.fetch_sub(1);
            done++;
        });
    }
    // Acts as a barrier too: once it returns, the 40 jobs that captured these locals by reference
    // are finished.
    scheduler->scheduleSync([] {});  // after every earlier job, one at a time
    EXPECT_EQ(done.load(), 40);
    EXPECT_FALSE(overlapped.load());
}

TEST(VNKOperationQueueScheduler, CheckedSyncFromItsOwnSerialQueueRunsInline) {
    auto scheduler = VNKOperationQueueSchedulerFactory().serialSchedulerWithName("com.vornapp.test.ops-inline");
    std::vector<std::string> steps;
    scheduler->scheduleSync([&] {
        steps.push_back("outer");
        scheduler->checkedScheduleSync([&] { steps.push_back("inner"); });
        steps.push_back("outer ends");
    });
    EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner", "outer ends"}));

    bool mainInline = false;
    // The test body is on the main thread, so the main scheduler of this kind also runs the job
    // inline.
    VNKOperationQueueSchedulerFactory().mainThreadScheduler()->checkedScheduleSync([&] { mainInline = true; });
    EXPECT_TRUE(mainInline);
}

TEST(VNKSchedulerFactory, JobsSubmittedBeforeTheSchedulerGoesStillRun) {
    // The first job holds the queue while the scheduler is dropped; the ones behind it must
    // still run, in order, on the queue that had them.
    struct Case {
        const char* what;
        // Builds the scheduler on demand from a temporary factory, so the test holds the only
        // reference it knows of and can drop it at a chosen moment.
        std::function<std::shared_ptr<VNKSerialScheduler>()> make;
    } cases[] = {
        {"dispatch queue", [] { return VNKGCDSchedulerFactory().serialSchedulerWithName("com.vornapp.test.dropped-gcd"); }},
        {"operation queue", [] { return VNKOperationQueueSchedulerFactory().serialSchedulerWithName("com.vornapp.test.dropped-ops"); }},
    };
    for (const auto& c : cases) {
        auto gate = std::make_shared<Gate>();
        // The jobs outlive the scheduler and may outlive a failed pass through the loop, so what
        // they use is shared and captured by value.
        auto started = std::make_shared<std::atomic<bool>>(false);
        auto order = std::make_shared<std::vector<int>>();
        auto orderMutex = std::make_shared<std::mutex>();
        auto note = [order, orderMutex](int n) {
            std::lock_guard g(*orderMutex);
            order->push_back(n);
        };
        {
            // Goes out of scope at the end of this block, while the first job is still held at the
            // gate.
            auto scheduler = c.make();
            scheduler->scheduleAsync([gate, started, note] {
                *started = true;
                gate->wait();
                note(1);
            });
            for (int n = 2; n <= 3; ++n) scheduler->scheduleAsync([note, n] { note(n); });
            // Waits until the first job is really running. Only then does leaving the block drop
            // the scheduler with one job under way and two queued.
            ASSERT_TRUE(pumpUntil([&] { return started->load(); })) << c.what;
        }
        // Opened only after the scheduler is gone, so jobs 2 and 3 cannot have run before that
        // point.
        gate->release();
        EXPECT_TRUE(pumpUntil([&] {
            // The jobs append from another thread while this condition is being polled, so the
            // size is read under the same mutex.
            std::lock_guard g(*orderMutex);
            return order->size() == 3;
        })) << c.what;
        std::lock_guard g(*orderMutex);
        EXPECT_EQ(*order, (std::vector<int>{1, 2, 3})) << c.what;
    }
}

TEST(VNKFullySynchronousScheduler, AsyncHasRunBeforeItReturns) {
    auto scheduler = VNKFullySynchronousScheduler::initWithName("s");
    // A plain bool without any waiting is enough, because the job runs within the scheduleAsync
    // call.
    bool ran = false;
    scheduler->scheduleAsync([&] { ran = true; });
    EXPECT_TRUE(ran);
}
