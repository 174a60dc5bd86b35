#include "runtime/ThreadPool.h"

#include "runtime/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A count-down that tests wait on with a deadline instead of sleeping.
class Latch {
public:
    explicit Latch(int count) : count_(count) {}
    void countDown() {
        std::lock_guard<std::mutex> lock(m_);
        if (--count_ <= 0) cv_.notify_all();
    }
    bool wait(std::chrono::milliseconds timeout = 5s) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, timeout, [&] { return count_ <= 0; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int count_;
};

// A gate that holds tasks until the test opens it.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait_for(lock, 5s, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

struct PoolCapturedLog {
    PoolCapturedLog() {
        setLogSinkForTests([this](int level, const std::string& text) {
            std::lock_guard<std::mutex> lock(m);
            lines.push_back({level, text});
        });
    }
    ~PoolCapturedLog() { setLogSinkForTests({}); }
    std::vector<std::pair<int, std::string>> snapshot() {
        std::lock_guard<std::mutex> lock(m);
        return lines;
    }
    std::mutex m;
    std::vector<std::pair<int, std::string>> lines;
};

} // namespace

TEST(ElasticThreadPool, StartsNoThreadUntilWorkAndOneForTheFirstTask) {
    ElasticThreadPool pool(0, 4);
    EXPECT_EQ(pool.threadCount(), 0u);
    Gate gate;
    Latch done(1);
    pool.post([&] {
        gate.pass();
        done.countDown();
    });
    EXPECT_EQ(pool.threadCount(), 1u);
    gate.open();
    ASSERT_TRUE(done.wait());
}

TEST(ElasticThreadPool, SerialPoolRunsSecondTaskAfterFirstWithoutNewThread) {
    ElasticThreadPool pool(1, 1);
    Gate gate;
    std::mutex m;
    std::vector<int> order;
    Latch done(2);
    pool.post([&] {
        gate.pass();
        std::lock_guard<std::mutex> lock(m);
        order.push_back(1);
        done.countDown();
    });
    pool.post([&] {
        std::lock_guard<std::mutex> lock(m);
        order.push_back(2);
        done.countDown();
    });
    EXPECT_EQ(pool.threadCount(), 1u);
    gate.open();
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(ElasticThreadPool, GrowsToMaximumThenQueuesAndRunsEverything) {
    ElasticThreadPool pool(1, 3);
    Gate gate;
    const int tasks = 10;
    Latch done(tasks);
    for (int i = 0; i < tasks; ++i)
        pool.post([&] {
            gate.pass();
            done.countDown();
        });
    EXPECT_EQ(pool.threadCount(), 3u);
    EXPECT_EQ(pool.pending(), static_cast<std::size_t>(tasks));
    gate.open();
    ASSERT_TRUE(done.wait());
}

TEST(ElasticThreadPool, ThrowingTaskIsLoggedOnceAndWorkerGoesOn) {
    PoolCapturedLog log;
    ElasticThreadPool pool(1, 1);
    Latch done(1);
    pool.post([] { throw std::runtime_error("boom"); });
    pool.post([] { throw 42; });
    pool.post([&] { done.countDown(); });
    ASSERT_TRUE(done.wait());
    auto lines = log.snapshot();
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
    ElasticThreadPool pool(1, 50, 20ms);
    Gate gate;
    Latch started(3), done(3);
    for (int i = 0; i < 3; ++i)
        pool.post([&] {
            started.countDown();
            gate.pass();
            done.countDown();
        });
    ASSERT_TRUE(started.wait());
    EXPECT_EQ(pool.threadCount(), 3u);
    gate.open();
    ASSERT_TRUE(done.wait());
    // Every worker decides to wait before the others have left, so all of them may go.
    ASSERT_TRUE(pool.waitForThreadCount(0, 5s) || pool.waitForThreadCount(1, 5s));
    Latch again(1);
    pool.post([&] { again.countDown(); });
    EXPECT_GE(pool.threadCount(), 1u);
    ASSERT_TRUE(again.wait());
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
    Latch last(1);
    auto cancelled = pool.scheduleTimer([&] { record("cancelled"); }, 1000us);
    cancelled->cancel();
    pool.scheduleTimer([&] { record("second"); }, 30000us);
    // Dropping the returned pointer must not cancel the timer.
    pool.scheduleTimer([&] { record("first"); }, 2000us).reset();
    pool.scheduleTimer(
        [&] {
            record("last");
            last.countDown();
        },
        60000us);
    ASSERT_TRUE(last.wait());
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "last"}));
}

TEST(GlobalThreadPool, ThrowingTimerIsLoggedAndLaterTimersStillRun) {
    PoolCapturedLog log;
    GlobalThreadPool pool;
    Latch done(1);
    pool.scheduleTimer([] { throw std::runtime_error("late"); }, 0us);
    pool.scheduleTimer([&] { done.countDown(); }, 1000us);
    ASSERT_TRUE(done.wait());
    int count = 0;
    for (auto& [level, text] : log.snapshot())
        if (text == "Uncaught exception running timer task: late") ++count;
    EXPECT_EQ(count, 1);
}

TEST(GlobalThreadPool, DestroyingWithAPendingTimerDoesNotWaitForIt) {
    auto pool = std::make_unique<GlobalThreadPool>();
    bool ran = false;
    pool->scheduleTimer([&] { ran = true; }, std::chrono::microseconds(3600s));
    auto start = std::chrono::steady_clock::now();
    pool.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(ran);
}
