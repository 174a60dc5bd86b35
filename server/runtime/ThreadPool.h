#pragma once
// Elastic worker pools and the process-wide pool that owns the serial timer thread.
// Asio stays behind the pimpl so that every user of a pool does not pay for its headers.
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

namespace boost::system {
class error_code;
}

namespace vorn::server {

// Kept for code that names it; a surplus worker now simply leaves its loop instead of throwing.
class ThreadSuicideException : public std::exception {
public:
    const char* what() const noexcept override { return "thread ends"; }
};

// A pool that starts with no threads, adds one when work arrives and every thread is busy
// (up to `maximum`), and lets a surplus thread end after an idle period (10 s by default).
//
// `eagerThreads` (0: all of `maximum`) is how far the pool grows at once. Past it a thread is
// added only when tasks wait and none has started for a short while, that is when the workers
// are blocked rather than busy: more runnable threads than cores would only take turns on them,
// and a request preempted in mid-flight waits for its turn again, which is what lengthens the
// slowest answers under load.
class ElasticThreadPool {
public:
    using Task = std::function<void()>;

    ElasticThreadPool(std::size_t minimum, std::size_t maximum, std::chrono::milliseconds idleTimeout = std::chrono::seconds(10),
                      std::size_t eagerThreads = 0);
    ~ElasticThreadPool();
    ElasticThreadPool(const ElasticThreadPool&) = delete;
    ElasticThreadPool& operator=(const ElasticThreadPool&) = delete;

    // Queues a task; may be called from any thread.
    void post(Task task);
    // As post(), but a pool that has no thread and cannot start one does not take the task:
    // nothing would run it until a later post, so false hands it back to the caller to answer.
    bool tryPost(Task task);

    std::size_t minimum() const;
    std::size_t maximum() const;
    std::size_t threadCount() const;
    std::size_t pending() const;

    // Blocks until the pool has exactly `count` threads or the timeout passes; true when reached.
    bool waitForThreadCount(std::size_t count, std::chrono::milliseconds timeout) const;

    // Stops the task queue at once; queued tasks and pending timers are dropped.
    void stopNow();

    // Ends every thread once its task is done; queued tasks and pending timers wait, and a task
    // posted meanwhile brings the threads back (so does resume()). Not from a pool thread.
    void suspend();
    void resume();

private:
    friend class GlobalThreadPool;
    struct Impl;
    void runner(const Task& task);
    void run();
    bool leaveIfSurplus();
    void watchForStalls();
    void addThreadLocked();
    void resumeLocked();
    std::unique_ptr<Impl> impl_;
};

// A deadline timer scheduled on the serial pool. Cancelling it before it fires means its
// function never runs.
class ServerTimer {
public:
    ~ServerTimer();
    void cancel();

private:
    friend class GlobalThreadPool;
    struct Impl;
    ServerTimer();
    std::unique_ptr<Impl> impl_;
};

// Process-wide holder of the general pool (0..20 threads) and the serial pool (exactly one
// thread), which runs every timer of the server in expiry order.
class GlobalThreadPool {
public:
    static GlobalThreadPool& GetSingleton();

    // Public for tests that want a private instance; the server uses GetSingleton.
    GlobalThreadPool();
    ~GlobalThreadPool();

    ElasticThreadPool& generalPool() { return general_; }
    ElasticThreadPool& serialPool() { return serial_; }

    // Runs `function` once on the serial thread after `delay`.
    std::shared_ptr<ServerTimer> scheduleTimer(std::function<void()> function, std::chrono::microseconds delay);

    // The server's runtime stage: a stopped server leaves no worker or timer thread behind.
    // Timers still pending fire once the pools resume (the next start, or the next timer or
    // task someone schedules).
    void suspend();
    void resume();

    static void noop() {}

private:
    static void timer_callback(const std::function<void()>& function, const std::shared_ptr<ServerTimer>& timer,
                               const boost::system::error_code& error);
    ElasticThreadPool general_;
    ElasticThreadPool serial_;
};

}  // namespace vorn::server
