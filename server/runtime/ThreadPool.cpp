#include "server/runtime/ThreadPool.h"

#include "server/runtime/Log.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace vorn::server {

namespace asio = boost::asio;

// How long queued tasks may see no task start before the pool grows past its eager size.
constexpr std::chrono::milliseconds kStallInterval{2};

struct ElasticThreadPool::Impl {
    Impl(std::size_t min, std::size_t max, std::chrono::milliseconds idle, std::size_t eager)
        : guard(asio::make_work_guard(io)),
          minimum(min),
          maximum(max),
          eagerThreads(eager == 0 || eager > max ? max : eager),
          idleTimeout(idle) {}

    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::map<std::thread::id, std::shared_ptr<std::thread>> threads;
    // Taken only to add or remove a thread and to wait on the pool size; posting and finishing a
    // task touch nothing but the atomics below and the task queue.
    mutable std::mutex lock;
    // Signalled whenever a thread starts or ends, so waits on the pool size need no polling.
    mutable std::condition_variable sizeChanged;
    // Tasks posted and not yet finished (queued or running).
    std::atomic<std::size_t> pending{0};
    // threads.size() for post(), which reads it without the lock. A leaving thread lowers it
    // before it reads `pending`, and post() raises `pending` before it reads this, so at least
    // one of the two sees the other (sequentially consistent order).
    std::atomic<std::size_t> threadCount{0};
    // Threads whose body has not returned yet, including ones already removed from the map:
    // destruction must outlive them because they still touch the task queue while unwinding.
    std::size_t live = 0;
    const std::size_t minimum;
    const std::size_t maximum;
    const std::size_t eagerThreads;
    const std::chrono::milliseconds idleTimeout;

    // Growth past the eager size. The watcher runs only while a post found every thread busy at
    // that size; it adds a thread when no task started during a stall interval.
    std::atomic<std::uint64_t> started{0};
    std::atomic<bool> stallWatchArmed{false};
    std::condition_variable stallWake;
    std::thread stallWatcher;
    bool stopping = false;
    bool suspended = false;
    // A task was posted after the suspension began: it must not wait for the next resume().
    bool postedWhileSuspended = false;
};

ElasticThreadPool::ElasticThreadPool(std::size_t minimum, std::size_t maximum, std::chrono::milliseconds idleTimeout,
                                     std::size_t eagerThreads)
    : impl_(std::make_unique<Impl>(minimum, maximum, idleTimeout, eagerThreads)) {}

ElasticThreadPool::~ElasticThreadPool() {
    std::map<std::thread::id, std::shared_ptr<std::thread>> threads;
    std::thread watcher;
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        impl_->guard.reset();
        impl_->stopping = true;
        impl_->stallWake.notify_all();
        watcher = std::move(impl_->stallWatcher);
        threads = impl_->threads;
    }
    if (watcher.joinable()) watcher.join();
    std::size_t self = 0;
    for (auto& [id, thread] : threads) {
        if (id == std::this_thread::get_id()) {
            self = 1;
            logMessage(LOG_LEVEL_ERROR, "A thread pool cannot be destroyed from one of its own threads");
            thread->detach();
            continue;
        }
        if (thread->joinable()) thread->join();
    }
    {
        std::unique_lock<std::mutex> guard(impl_->lock);
        impl_->sizeChanged.wait(guard, [&] { return impl_->live <= self; });
    }
    impl_->io.stop();
}

std::size_t ElasticThreadPool::minimum() const { return impl_->minimum; }
std::size_t ElasticThreadPool::maximum() const { return impl_->maximum; }

std::size_t ElasticThreadPool::threadCount() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->threads.size();
}

std::size_t ElasticThreadPool::pending() const { return impl_->pending.load(); }

bool ElasticThreadPool::waitForThreadCount(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> guard(impl_->lock);
    return impl_->sizeChanged.wait_for(guard, timeout, [&] { return impl_->threads.size() == count; });
}

void ElasticThreadPool::stopNow() { impl_->io.stop(); }

void ElasticThreadPool::suspend() {
    std::map<std::thread::id, std::shared_ptr<std::thread>> threads;
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        if (impl_->suspended || !impl_->guard) return;
        impl_->suspended = true;
        impl_->postedWhileSuspended = false;
        impl_->io.stop();
        threads.swap(impl_->threads);
        impl_->threadCount.store(0);
        impl_->sizeChanged.notify_all();
    }
    for (auto& [id, thread] : threads)
        if (thread->joinable()) thread->join();
    std::unique_lock<std::mutex> guard(impl_->lock);
    impl_->sizeChanged.wait(guard, [&] { return impl_->live == 0; });
    // A task posted while the threads were ending found them still there. Tasks queued before
    // the suspension wait for the resume: the server stops its runtime after its database.
    if (impl_->postedWhileSuspended) resumeLocked();
}

void ElasticThreadPool::resume() {
    std::lock_guard<std::mutex> guard(impl_->lock);
    resumeLocked();
}

void ElasticThreadPool::resumeLocked() {
    // Only once every thread of the suspension has ended: the loop restarts idle.
    if (!impl_->suspended || impl_->live > 0) return;
    impl_->suspended = false;
    impl_->postedWhileSuspended = false;
    impl_->io.restart();
    std::size_t wanted = std::min(impl_->maximum, std::max(impl_->minimum, impl_->pending.load()));
    while (impl_->threads.size() < wanted && impl_->live < wanted) addThreadLocked();
}

void ElasticThreadPool::post(Task task) {
    std::size_t unfinished = impl_->pending.fetch_add(1) + 1;
    asio::post(impl_->io, [this, task = std::move(task)] { runner(task); });
    // While the unfinished tasks, this one included, do not outnumber the threads, a thread is
    // free to take it; only when every thread has a task is a new one worth its start-up.
    std::size_t threads = impl_->threadCount.load();
    if (unfinished <= threads || threads >= impl_->maximum) return;
    if (threads >= impl_->eagerThreads) {
        if (impl_->stallWatchArmed.exchange(true)) return;
        std::lock_guard<std::mutex> guard(impl_->lock);
        if (!impl_->guard) return;
        if (!impl_->stallWatcher.joinable()) {
            try {
                impl_->stallWatcher = std::thread([this] { watchForStalls(); });
            } catch (const std::exception& e) {
                logMessage(LOG_LEVEL_ERROR, "Couldn't add a new thread to the pool of size %zu: %s", impl_->threads.size(), e.what());
            }
        }
        impl_->stallWake.notify_all();
        return;
    }
    std::lock_guard<std::mutex> guard(impl_->lock);
    if (impl_->suspended) {
        impl_->postedWhileSuspended = true;
        resumeLocked();
        return;
    }
    threads = impl_->threads.size();
    if (threads < impl_->maximum && impl_->pending.load() > threads && impl_->guard) addThreadLocked();
}

bool ElasticThreadPool::tryPost(Task task) {
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        if (impl_->threads.empty() && !impl_->suspended && impl_->guard) {
            addThreadLocked();
            if (impl_->threads.empty()) return false;
        }
    }
    post(std::move(task));
    return true;
}

void ElasticThreadPool::watchForStalls() {
    std::unique_lock<std::mutex> guard(impl_->lock);
    while (!impl_->stopping) {
        if (!impl_->stallWatchArmed.load()) {
            impl_->stallWake.wait(guard, [&] { return impl_->stopping || impl_->stallWatchArmed.load(); });
            continue;
        }
        std::uint64_t before = impl_->started.load();
        impl_->stallWake.wait_for(guard, kStallInterval, [&] { return impl_->stopping; });
        if (impl_->stopping) break;
        std::size_t threads = impl_->threads.size();
        bool waiting = impl_->pending.load() > threads && threads < impl_->maximum;
        if (waiting && impl_->started.load() == before) addThreadLocked();
        if (waiting) continue;
        // Disarm, then look again: a post that saw the watch armed did not wake it.
        impl_->stallWatchArmed.store(false);
        threads = impl_->threads.size();
        if (impl_->pending.load() > threads && threads < impl_->maximum) impl_->stallWatchArmed.store(true);
    }
}

void ElasticThreadPool::addThreadLocked() {
    try {
        auto thread = std::make_shared<std::thread>([this] { run(); });
        impl_->threads[thread->get_id()] = thread;
        impl_->threadCount.store(impl_->threads.size());
        ++impl_->live;
        impl_->sizeChanged.notify_all();
    } catch (const std::exception& e) {
        logMessage(LOG_LEVEL_ERROR, "Couldn't add a new thread to the pool of size %zu: %s", impl_->threads.size(), e.what());
    }
}

void ElasticThreadPool::run() {
    // The thread is recorded in the map by its creator under the pool lock; taking the lock
    // once here makes sure that has happened before this thread can remove itself.
    { std::lock_guard<std::mutex> guard(impl_->lock); }
    // A finished task's thread goes straight back to the queue; whether it is surplus is
    // decided only once it has waited the whole idle period without getting a task.
    while (impl_->io.run_one_for(impl_->idleTimeout) > 0 || (!impl_->io.stopped() && !leaveIfSurplus())) {
    }
    std::lock_guard<std::mutex> guard(impl_->lock);
    --impl_->live;
    impl_->sizeChanged.notify_all();
}

bool ElasticThreadPool::leaveIfSurplus() {
    std::lock_guard<std::mutex> guard(impl_->lock);
    std::size_t threads = impl_->threads.size();
    if (threads <= impl_->minimum || !impl_->guard) return false;
    // Stay when the others could not take every unfinished task: a post that counted this
    // thread as free has added none for its task.
    impl_->threadCount.store(threads - 1);
    if (impl_->pending.load() > threads - 1) {
        impl_->threadCount.store(threads);
        return false;
    }
    auto it = impl_->threads.find(std::this_thread::get_id());
    if (it != impl_->threads.end()) {
        // Detach before dropping the last owner; destroying a joinable std::thread terminates.
        it->second->detach();
        impl_->threads.erase(it);
        impl_->sizeChanged.notify_all();
    }
    return true;
}

void ElasticThreadPool::runner(const Task& task) {
    impl_->started.fetch_add(1, std::memory_order_relaxed);
    try {
        task();
    } catch (const std::exception& e) {
        logMessage(LOG_LEVEL_ERROR, "Uncaught exception running threadpool task: %s", e.what());
    } catch (...) {
        // Anything else escaping a worker would end the whole process.
        logMessage(LOG_LEVEL_ERROR, "Uncaught exception running threadpool task: %s", "unknown exception");
    }
    impl_->pending.fetch_sub(1);
}

struct ServerTimer::Impl {
    explicit Impl(asio::io_context& io) : timer(io) {}
    asio::steady_timer timer;
    // A wait that has expired is already queued behind the serial thread's current work, and
    // the timer's own cancel no longer reaches it.
    std::atomic<bool> cancelled{false};
};

ServerTimer::ServerTimer() = default;
ServerTimer::~ServerTimer() = default;

void ServerTimer::cancel() {
    impl_->cancelled.store(true);
    impl_->timer.cancel();
}

GlobalThreadPool& GlobalThreadPool::GetSingleton() {
    // Lives for the whole process: its serial thread must outlive every timer user.
    static GlobalThreadPool* pool = new GlobalThreadPool();
    return *pool;
}

GlobalThreadPool::GlobalThreadPool() : general_(0, 20), serial_(1, 1) { serial_.post(&GlobalThreadPool::noop); }

void GlobalThreadPool::suspend() {
    general_.suspend();
    serial_.suspend();
}

void GlobalThreadPool::resume() {
    serial_.resume();
    general_.resume();
}

GlobalThreadPool::~GlobalThreadPool() {
    // Pending timers would otherwise keep the serial pool's queue busy until they expire.
    serial_.stopNow();
}

std::shared_ptr<ServerTimer> GlobalThreadPool::scheduleTimer(std::function<void()> function, std::chrono::microseconds delay) {
    std::shared_ptr<ServerTimer> timer(new ServerTimer());
    serial_.resume();
    timer->impl_ = std::make_unique<ServerTimer::Impl>(serial_.impl_->io);
    timer->impl_->timer.expires_after(delay);
    timer->impl_->timer.async_wait(
        [function = std::move(function), timer](const boost::system::error_code& ec) { timer_callback(function, timer, ec); });
    return timer;
}

void GlobalThreadPool::timer_callback(const std::function<void()>& function, const std::shared_ptr<ServerTimer>& timer,
                                      const boost::system::error_code& error) {
    if (error || timer->impl_->cancelled.load()) return;
    try {
        function();
    } catch (const std::exception& e) {
        logMessage(LOG_LEVEL_ERROR, "Uncaught exception running timer task: %s", e.what());
    }
}

}  // namespace vorn::server
