/*
 * Drives an elastic worker pool, and the serial and general pair of pools with timers on top of
 * it, through growth, reuse, idle shrinking, suspension and shutdown. Tasks are held at gates, so
 * thread and queue counts can be read while it is known which tasks are still running. The usual
 * order is to post, check the counts, open the gate, then wait for the tasks to report back. That
 * last wait matters because the tasks capture the test's locals by reference.
 */
#include "server/runtime/ThreadPool.h"

#include "server/runtime/Log.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace vorn::server;
using namespace vorn::test;

using namespace std::chrono_literals;

TEST(ElasticThreadPool, StartsNoThreadUntilWorkAndOneForTheFirstTask) {
    // The two arguments are the minimum and maximum thread counts; a minimum of zero lets the pool
    // begin empty.
    ElasticThreadPool pool(0, 4);
    EXPECT_EQ(pool.threadCount(), 0u);
    Gate gate;
    Gate done(1);
    pool.post([&] {
        gate.wait();
        done.release();
    });
    // The task is still held at the gate, so its thread cannot have finished. The count is
    // therefore exactly one, provided that post starts the thread before it returns.
    EXPECT_EQ(pool.threadCount(), 1u);
    gate.release();
    ASSERT_TRUE(done.wait());
}

TEST(ElasticThreadPool, SerialPoolRunsSecondTaskAfterFirstWithoutNewThread) {
    ElasticThreadPool pool(1, 1);
    Gate gate;
    std::mutex m;
    std::vector<int> order;
    Gate done(2);
    // This task occupies the only permitted worker. If the pool started a second thread, the next
    // task would push 2 while this one is still waiting, and the order would come out as 2, 1.
    pool.post([&] {
        gate.wait();
        std::lock_guard<std::mutex> lock(m);
        order.push_back(1);
        done.release();
    });
    pool.post([&] {
        std::lock_guard<std::mutex> lock(m);
        order.push_back(2);
        done.release();
    });
    EXPECT_EQ(pool.threadCount(), 1u);
    gate.release();
    // Each task releases done after its push, so once both releases are in, the vector is complete
    // and can be read without the mutex.
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(ElasticThreadPool, GrowsToMaximumThenQueuesAndRunsEverything) {
    ElasticThreadPool pool(1, 3);
    Gate gate;
    const int tasks = 10;
    Gate done(tasks);
    for (int i = 0; i < tasks; ++i)
        pool.post([&] {
            gate.wait();
            done.release();
        });
    EXPECT_EQ(pool.threadCount(), 3u);
    // Pending counts the running tasks as well as the queued ones: 3 held at the gate plus 7
    // waiting make 10.
    EXPECT_EQ(pool.pending(), static_cast<std::size_t>(tasks));
    // One release opens the gate for good, so the seven tasks that start later pass straight
    // through.
    gate.release();
    ASSERT_TRUE(done.wait());
}

TEST(ElasticThreadPool, GrowsPastItsEagerSizeOnlyWhenWorkersAreBlocked) {
    // At most six threads, a ten second idle time and two threads that may start eagerly. Six is
    // above the five tasks, so the maximum never limits the growth tested here.
    ElasticThreadPool pool(1, 6, 10s, 2);
    Gate gate;
    const int tasks = 5;
    // Each task reports its start before it blocks, so started fills up only when all five tasks
    // have a thread at the same time.
    Gate started(tasks), done(tasks);
    // Taken before the first post, so the measured span covers all the time the pool had for
    // growing.
    const auto posting = std::chrono::steady_clock::now();
    for (int i = 0; i < tasks; ++i)
        pool.post([&] {
            started.release();
            gate.wait();
            done.release();
        });
    // Two at once; the others only after no task could start for a while (a couple of
    // milliseconds: on a busy machine the posts alone may take that long, and the pool has
    // rightly grown by the time it is looked at).
    const std::size_t atOnce = pool.threadCount();
    if (std::chrono::steady_clock::now() - posting < 2ms) {
        EXPECT_EQ(atOnce, 2u);
    } else {
        EXPECT_GE(atOnce, 2u);
    }
    ASSERT_TRUE(started.wait());
    // Five held tasks need five threads, and the maximum would have allowed a sixth, so an exact
    // five also shows that the pool does not overshoot.
    EXPECT_EQ(pool.threadCount(), static_cast<std::size_t>(tasks));
    gate.release();
    ASSERT_TRUE(done.wait());
}

TEST(ElasticThreadPool, FinishedWorkerTakesTheNextTaskWithoutANewThread) {
    // With room for fifty threads, staying at one can only come from reusing the finished worker.
    ElasticThreadPool pool(1, 50);
    for (int i = 0; i < 20; ++i) {
        Gate done(1);
        pool.post([&] { done.release(); });
        ASSERT_TRUE(done.wait());
        // The task counts as unfinished until its runner returns.
        for (int spins = 0; pool.pending() != 0 && spins < 10000000; ++spins) std::this_thread::yield();
        // The loop above gives up after ten million yields, so a task that never counts as
        // finished fails here instead of hanging the test. Posting before the count is zero could
        // find the worker still busy and add a thread.
        ASSERT_EQ(pool.pending(), 0u);
    }
    EXPECT_EQ(pool.threadCount(), 1u);
}

TEST(ElasticThreadPool, ThrowingTaskIsLoggedOnceAndWorkerGoesOn) {
    // Declared before the pool, so it captures from the first task on and is destroyed after the
    // pool.
    CapturedLog log;
    ElasticThreadPool pool(1, 1);
    Gate done(1);
    pool.post([] { throw std::runtime_error("boom"); });
    // An int is no std::exception and has no what(), which is why the log line expected for it
    // says "unknown exception".
    pool.post([] { throw 42; });
    pool.post([&] { done.release(); });
    ASSERT_TRUE(done.wait());
    // A single worker runs the tasks in posting order, so by the time the third one has released
    // done, both failures have been logged.
    auto lines = log.lines();
    int boom = 0, unknown = 0;
    for (auto& [level, text] : lines) {
        if (text == "Uncaught exception running threadpool task: boom" && level == LOG_LEVEL_ERROR) ++boom;
        if (text == "Uncaught exception running threadpool task: unknown exception") ++unknown;
    }
    EXPECT_EQ(boom, 1);
    EXPECT_EQ(unknown, 1);
    EXPECT_EQ(pool.threadCount(), 1u);
}

TEST(ElasticThreadPool, IdleSurplusThreadsEndAndNextPostStartsOne) {
    // The third argument is the idle time after which a thread above the minimum ends; 20 ms keeps
    // the wait below short.
    ElasticThreadPool pool(1, 50, 20ms);
    Gate gate;
    Gate started(3), done(3);
    for (int i = 0; i < 3; ++i)
        pool.post([&] {
            started.release();
            gate.wait();
            done.release();
        });
    // All three tasks are now inside their bodies at once, which takes three threads.
    ASSERT_TRUE(started.wait());
    EXPECT_EQ(pool.threadCount(), 3u);
    gate.release();
    ASSERT_TRUE(done.wait());
    // The surplus threads go; the minimum stays.
    ASSERT_TRUE(pool.waitForThreadCount(1, 5s));
    Gate again(1);
    pool.post([&] { again.release(); });
    // The lower bound leaves open whether the remaining worker takes the task or another thread
    // joins it.
    EXPECT_GE(pool.threadCount(), 1u);
    ASSERT_TRUE(again.wait());
}

TEST(ElasticThreadPool, SuspensionKeepsQueuedWorkForTheResumeButServesWorkPostedMeanwhile) {
    for (bool postWhileEnding : {false, true}) {
        SCOPED_TRACE(postWhileEnding ? "a task posted while the threads end" : "only work queued before");
        ElasticThreadPool pool(0, 1);
        Gate running(1), finish;
        std::atomic<int> ran{0};
        Gate queuedRan(1), postedRan(1);
        pool.post([&] {
            running.release();
            finish.wait();
            // Runs on the worker itself after the suspension has begun, so the pool must accept a
            // post from a thread it is about to end.
            if (postWhileEnding) pool.post([&] { postedRan.release(); });
        });
        // The maximum is one thread and the first task holds it, so this task is sure to be still
        // queued when the suspension begins.
        pool.post([&] {
            ++ran;
            queuedRan.release();
        });
        ASSERT_TRUE(running.wait());
        // Suspending happens on a separate thread so that this one stays free to open finish; a
        // suspension waiting for the held task could not return otherwise.
        std::thread suspender([&] { pool.suspend(); });
        // The suspension has stopped the queue once it has taken the threads.
        ASSERT_TRUE(pool.waitForThreadCount(0, 5s));
        // The count has dropped to zero although the first task is still held, so its nested post
        // arrives only after the queue was stopped.
        finish.release();
        suspender.join();
        if (!postWhileEnding) {
            // A stopped server's queued work must not run behind its back.
            EXPECT_EQ(pool.threadCount(), 0u);
            EXPECT_EQ(ran.load(), 0);
            pool.resume();
        } else {
            // No resume here: the post made during the suspension has to bring a thread back by
            // itself, and that thread then serves the older queued task too.
            ASSERT_TRUE(postedRan.wait());
        }
        ASSERT_TRUE(queuedRan.wait());
        // Exactly one run shows that the suspension neither lost the queued task nor ran it twice.
        EXPECT_EQ(ran.load(), 1);
    }
}

TEST(GlobalThreadPool, StartsTheSerialThreadButNoGeneralThread) {
    GlobalThreadPool pool;
    EXPECT_TRUE(pool.serialPool().waitForThreadCount(1, 5s));
    EXPECT_EQ(pool.generalPool().threadCount(), 0u);
    EXPECT_EQ(pool.generalPool().maximum(), 20u);
}

TEST(GlobalThreadPool, TimersRunOnceInExpiryOrderAndCancelledOnesNever) {
    GlobalThreadPool pool;
    std::mutex m;
    std::vector<std::string> ran;
    auto record = [&](std::string name) {
        std::lock_guard<std::mutex> lock(m);
        ran.push_back(std::move(name));
    };
    Gate last(1);
    // Timers are scheduled out of order, 30 ms before 2 ms, so the expected sequence shows
    // ordering by expiry and not by scheduling. The 60 ms timer ends the test after the others
    // have had their turn.
    auto cancelled = pool.scheduleTimer([&] { record("cancelled"); }, 1000us);
    cancelled->cancel();
    pool.scheduleTimer([&] { record("second"); }, 30000us);
    // Dropping the returned pointer must not cancel the timer.
    pool.scheduleTimer([&] { record("first"); }, 2000us).reset();
    pool.scheduleTimer(
        [&] {
            record("last");
            last.release();
        },
        60000us);
    ASSERT_TRUE(last.wait());
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "last"}));
}

TEST(GlobalThreadPool, TimerCancelledWhileQueuedBehindAnotherNeverRuns) {
    GlobalThreadPool pool;
    // Both timers expire while the serial thread is busy, so both are due when it comes back.
    Gate serialBusy(1), freeSerial;
    // An ordinary task on the serial pool keeps the timers from running, since they share its
    // single thread.
    pool.serialPool().post([&] {
        serialBusy.release();
        freeSerial.wait();
    });
    ASSERT_TRUE(serialBusy.wait());
    Gate firstRunning(1), finishFirst;
    std::atomic<bool> secondRan{false};
    pool.scheduleTimer(
        [&] {
            firstRunning.release();
            finishFirst.wait();
        },
        0us);
    auto second = pool.scheduleTimer([&] { secondRan = true; }, 0us);
    freeSerial.release();
    ASSERT_TRUE(firstRunning.wait());
    // At this point the second timer has expired and waits behind the first, so the cancellation
    // must still be honoured when its turn comes, not just before expiry.
    second->cancel();
    finishFirst.release();
    // A third timer serves as a marker: once it has run, the turn of the cancelled one has passed
    // and the flag can be judged.
    Gate after(1);
    pool.scheduleTimer([&] { after.release(); }, 0us);
    ASSERT_TRUE(after.wait());
    EXPECT_FALSE(secondRan.load());
}

TEST(GlobalThreadPool, ThrowingTimerIsLoggedAndLaterTimersStillRun) {
    CapturedLog log;
    GlobalThreadPool pool;
    Gate done(1);
    pool.scheduleTimer([] { throw std::runtime_error("late"); }, 0us);
    // Due a millisecond after the throwing timer on the same thread, so the failure is already
    // logged when done is released.
    pool.scheduleTimer([&] { done.release(); }, 1000us);
    ASSERT_TRUE(done.wait());
    int count = 0;
    for (auto& [level, text] : log.lines())
        if (text == "Uncaught exception running timer task: late") ++count;
    EXPECT_EQ(count, 1);
}

TEST(GlobalThreadPool, DestroyingWithAPendingTimerDoesNotWaitForIt) {
    // Held by pointer so that the destruction can be triggered and timed inside the test.
    auto pool = std::make_unique<GlobalThreadPool>();
    bool ran = false;
    pool->scheduleTimer([&] { ran = true; }, std::chrono::microseconds(3600s));
    auto start = std::chrono::steady_clock::now();
    pool.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(ran);
}

TEST(GlobalThreadPool, SuspendedPoolsEndTheirThreadsAndKeepTheirWorkForTheResume) {
    GlobalThreadPool pool;
    // Once a timer has run on the serial thread, the task the pool starts it with has finished:
    // nothing queued would bring the threads back at once.
    Gate started(1);
    pool.scheduleTimer([&] { started.release(); }, 0us);
    ASSERT_TRUE(started.wait());
    Gate timer(1);
    // The 50 ms delay keeps this timer pending while the pools are suspended right after.
    pool.scheduleTimer([&] { timer.release(); }, 50000us);
    pool.suspend();
    // Read without waiting: both pools must have given up their threads by the time suspend
    // returns.
    EXPECT_EQ(pool.serialPool().threadCount(), 0u);
    EXPECT_EQ(pool.generalPool().threadCount(), 0u);
    pool.suspend();  // harmless again
    pool.resume();
    EXPECT_TRUE(pool.serialPool().waitForThreadCount(1, 5s));
    ASSERT_TRUE(timer.wait());  // the pending timer survived the suspension

    // Work posted to a suspended pool brings its threads back.
    pool.suspend();
    Gate task(1);
    pool.generalPool().post([&] { task.release(); });
    ASSERT_TRUE(task.wait());
    Gate late(1);
    // There was no resume since the last suspension, so a timer that falls due must bring the
    // serial thread back as the post did for the general pool.
    pool.scheduleTimer([&] { late.release(); }, 0us);
    ASSERT_TRUE(late.wait());
}
