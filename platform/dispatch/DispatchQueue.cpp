#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchQueueIdle.h"

#include "platform/base/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Runtime.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

namespace platform::dispatch {

struct DispatchQueue::State {
    std::string label;
    Kind kind = Kind::Serial;
    std::weak_ptr<DispatchQueue> owner;

    mutable std::mutex specificsMutex;
    std::map<const void*, void*> specifics;

    std::mutex m;  // serial queues: pending jobs and whether a drain is scheduled
    std::deque<std::function<void()>> jobs;
    bool draining = false;
};

namespace {

// The queues whose jobs the calling thread is running, innermost last.
thread_local std::vector<DispatchQueue::State*> tCurrentQueues;

struct CurrentQueueScope {
    explicit CurrentQueueScope(DispatchQueue::State* s) { tCurrentQueues.push_back(s); }
    ~CurrentQueueScope() { tCurrentQueues.pop_back(); }
};

// A new thread inherits the name of the thread that started it; pool threads name themselves so
// that none passes for the thread that happened to need one first.
void nameDispatchThread(const char* name) { pthread_setname_np(pthread_self(), name); }

// Elastic worker pool: a job never waits for a free worker while fewer than kMaxWorkers exist,
// so jobs that block in sync calls cannot starve the queues they wait for.
class WorkerPool {
public:
    static WorkerPool& shared() {
        static WorkerPool* pool = new WorkerPool;  // never destroyed: workers run until exit
        return *pool;
    }

    void submit(std::function<void()> task) {
        std::string refusal;
        {
            std::lock_guard g(m_);
            tasks_.push_back(std::move(task));
            if (idle_ < tasks_.size() && workers_ < kMaxWorkers) {
                try {
                    std::thread([this] { work(); }).detach();
                    ++workers_;
                    refusedLogged_ = false;
                    return;
                } catch (const std::exception& e) {
                    // Out of threads for now: the job waits for a worker that is already there,
                    // or for the next hand-over to start one. Handing over a job never fails.
                    if (!refusedLogged_) refusal = e.what();
                    refusedLogged_ = true;
                }
            }
            cv_.notify_one();
        }
        // Logged outside the lock: a sink may hand work to a queue itself.
        if (!refusal.empty()) VN_LOG_WARNING("Dispatch: cannot start a worker thread: " + refusal);
    }

private:
    static constexpr size_t kMaxWorkers = 128;
    static constexpr size_t kKeptWorkers = 4;

    void work() {
        nameDispatchThread("dispatch.worker");
        std::unique_lock lk(m_);
        for (;;) {
            ++idle_;
            bool got = cv_.wait_for(lk, std::chrono::seconds(10), [&] { return !tasks_.empty(); });
            --idle_;
            if (!got) {
                if (workers_ > kKeptWorkers) {
                    --workers_;
                    return;
                }
                continue;
            }
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lk.unlock();
            task();
            // The job's captures are released here, outside the lock: their destructors may
            // submit work themselves, and the lock is not recursive.
            task = nullptr;
            lk.lock();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    size_t workers_ = 0;
    size_t idle_ = 0;
    bool refusedLogged_ = false;
};

}  // namespace

// Named rather than file-local: the timer sources' state, a member of a public class, holds its
// entries, and a unity batch would otherwise warn about the anonymous type in that member.
namespace timer_detail {

// One thread that submits delayed jobs when their time on the shared Clock has come.
class TimerService {
public:
    static TimerService& shared() {
        static TimerService* service = new TimerService;
        return *service;
    }

    struct Entry {
        std::function<void()> fire;
        std::atomic<bool> cancelled{false};
        bool queued = true;  // in the heap; guarded by the service's lock
    };

    std::shared_ptr<Entry> schedule(double seconds, std::function<void()> fire) {
        auto entry = std::make_shared<Entry>();
        entry->fire = std::move(fire);
        auto epoch = Clock::epoch();
        auto at = Clock::shared()->monotonic() + Clock::duration(seconds);
        std::lock_guard g(m_);
        heap_.push(Item{at, sequence_++, entry, epoch});
        cv_.notify_all();
        return entry;
    }

    // A cancelled entry stays in the heap until its deadline; once they make up most of it, they
    // are swept out, so timers re-armed or cancelled far ahead of their deadlines hold no memory.
    void cancel(const std::shared_ptr<Entry>& entry) {
        if (!entry) return;
        std::vector<Item> swept;  // released outside the lock: what they hold may schedule again
        {
            std::lock_guard g(m_);
            if (entry->cancelled.exchange(true) || !entry->queued) return;
            if (++cancelled_ <= kSweepFloor || cancelled_ * 2 <= heap_.size()) return;
            std::vector<Item> kept;
            while (!heap_.empty()) {
                (heap_.top().entry->cancelled.load() ? swept : kept).push_back(heap_.top());
                heap_.pop();
            }
            for (auto& item : swept) item.entry->queued = false;
            for (auto& item : kept) heap_.push(std::move(item));
            cancelled_ = 0;
        }
    }

private:
    // Wake handlers run under the clock's lock and take ours, so ours is never held while
    // registering one.
    TimerService() {
        Clock::addWakeHandler([this] {
            std::lock_guard g(m_);
            cv_.notify_all();
        });
        std::thread([this] {
            nameDispatchThread("dispatch.timer");
            run();
        }).detach();
    }

    struct Item {
        Clock::TimePoint at;
        uint64_t sequence;
        std::shared_ptr<Entry> entry;
        uint64_t epoch = 0;
        bool operator>(const Item& o) const { return at != o.at ? at > o.at : sequence > o.sequence; }
    };

    void run() {
        std::unique_lock lk(m_);
        for (;;) {
            auto epoch = Clock::epoch();
            if (epoch != epoch_) {
                // Jobs set on an earlier clock are dropped (released outside the lock).
                epoch_ = epoch;
                std::vector<Item> kept, stale;
                while (!heap_.empty()) {
                    (heap_.top().epoch == epoch ? kept : stale).push_back(heap_.top());
                    heap_.pop();
                }
                for (auto& item : stale) left(item);
                for (auto& item : kept) heap_.push(std::move(item));
                lk.unlock();
                stale.clear();
                lk.lock();
                continue;
            }
            if (heap_.empty()) {
                cv_.wait(lk);
                continue;
            }
            auto clock = Clock::shared();
            auto now = clock->monotonic();
            if (heap_.top().epoch != epoch_) {
                // Set on an earlier clock but pushed after the purge above (its scheduler read the
                // epoch before the change): dropped like the rest. Waiting for the next change
                // instead spun here, holding the lock every scheduler needs.
                auto stale = heap_.top();
                heap_.pop();
                left(stale);
                lk.unlock();
                stale.entry.reset();
                lk.lock();
                continue;
            }
            if (heap_.top().at <= now) {
                auto entry = heap_.top().entry;
                left(heap_.top());
                heap_.pop();
                // Released outside the lock: what the entry holds may schedule again as it goes.
                lk.unlock();
                if (!entry->cancelled.load()) entry->fire();
                entry.reset();
                lk.lock();
                continue;
            }
            if (auto real = clock->realDeadlineFor(heap_.top().at)) {
                cv_.wait_until(lk, *real);
            } else {
                cv_.wait(lk);
            }
        }
    }

    // Called with m_ held for an entry leaving the heap.
    void left(const Item& item) {
        item.entry->queued = false;
        if (item.entry->cancelled.load()) --cancelled_;
    }

    static constexpr size_t kSweepFloor = 64;

    std::mutex m_;
    std::condition_variable cv_;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap_;
    // Entries in the heap cancelled through cancel().
    size_t cancelled_ = 0;
    uint64_t sequence_ = 0;
    uint64_t epoch_ = 0;
};

}  // namespace timer_detail

namespace {

using timer_detail::TimerService;

void runJob(const std::shared_ptr<DispatchQueue::State>& state, const std::function<void()>& job) {
    CurrentQueueScope scope(state.get());
    job();
}

void drainSerial(std::shared_ptr<DispatchQueue::State> state) {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard g(state->m);
            if (state->jobs.empty()) {
                state->draining = false;
                return;
            }
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        CurrentQueueScope scope(state.get());
        job();
        // Its captures go while the queue is still the running one: a destructor among them that
        // waits for the queue (an owner's queued writes) would otherwise wait for this very drain.
        job = nullptr;
    }
}

// Runs the job on this thread as the queue's own, when the serial queue is idle; false when it is
// busy. What arrives meanwhile runs after it on a worker, as it would have, rather than on this
// thread. A job's exception reaches the caller with the queue left usable.
bool runOnIdleSerial(const std::shared_ptr<DispatchQueue::State>& state, const std::function<void()>& job) {
    {
        std::lock_guard g(state->m);
        if (state->draining) return false;
        state->draining = true;
    }
    std::exception_ptr error;
    try {
        runJob(state, job);
    } catch (...) {
        error = std::current_exception();
    }
    bool more = false;
    {
        std::lock_guard g(state->m);
        more = !state->jobs.empty();
        if (!more) state->draining = false;
    }
    if (more) WorkerPool::shared().submit([state] { drainSerial(state); });
    if (error) std::rethrow_exception(error);
    return true;
}

// Where runIfIdle finds a queue's state: under this key among the queue's specifics.
const char kQueueStateKey = 0;

std::shared_ptr<DispatchQueue> makeQueue(std::string label, DispatchQueue::Kind kind) {
    auto state = std::make_shared<DispatchQueue::State>();
    state->label = std::move(label);
    state->kind = kind;
    auto queue = std::make_shared<DispatchQueue>(state);
    state->owner = queue;
    queue->setSpecific(&kQueueStateKey, state.get());
    return queue;
}

void submit(const std::shared_ptr<DispatchQueue::State>& state, std::function<void()> job) {
    switch (state->kind) {
        case DispatchQueue::Kind::Main: RunLoop::main().perform([state, job = std::move(job)] { runJob(state, job); }); return;
        case DispatchQueue::Kind::Concurrent: WorkerPool::shared().submit([state, job = std::move(job)] { runJob(state, job); }); return;
        case DispatchQueue::Kind::Serial: {
            std::lock_guard g(state->m);
            state->jobs.push_back(std::move(job));
            if (state->draining) return;
            state->draining = true;
        }
            WorkerPool::shared().submit([state] { drainSerial(state); });
            return;
    }
}

}  // namespace

DispatchQueue::DispatchQueue(std::shared_ptr<State> state) : state_(std::move(state)) {}
DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::createSerial(std::string label) { return makeQueue(std::move(label), Kind::Serial); }
std::shared_ptr<DispatchQueue> DispatchQueue::createConcurrent(std::string label) { return makeQueue(std::move(label), Kind::Concurrent); }

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    static auto* queue = new std::shared_ptr<DispatchQueue>(makeQueue("com.vornapp.main-thread", Kind::Main));
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global() {
    static auto* queue = new std::shared_ptr<DispatchQueue>(makeQueue("com.vornapp.global", Kind::Concurrent));
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::current() {
    if (!tCurrentQueues.empty()) return tCurrentQueues.back()->owner.lock();
    if (runtime::Runtime::isMainThread()) return main();
    return nullptr;
}

const std::string& DispatchQueue::label() const { return state_->label; }
DispatchQueue::Kind DispatchQueue::kind() const { return state_->kind; }

bool DispatchQueue::isCurrent() const {
    if (!tCurrentQueues.empty()) return tCurrentQueues.back() == state_.get();
    return state_->kind == Kind::Main && runtime::Runtime::isMainThread();
}

void DispatchQueue::async(std::function<void()> job) {
    if (job) submit(state_, std::move(job));
}

bool runIfIdle(const DispatchQueuePtr& queue, const std::function<void()>& job) {
    if (!queue || !job || queue->kind() != DispatchQueue::Kind::Serial) return false;
    auto* raw = static_cast<DispatchQueue::State*>(queue->specific(&kQueueStateKey));
    if (!raw) return false;
    // The queue owns its state: sharing the queue's ownership keeps the state alive.
    return runOnIdleSerial(std::shared_ptr<DispatchQueue::State>(queue, raw), job);
}

void DispatchQueue::sync(const std::function<void()>& job) {
    if (!job) return;
    bool waitsForItself = false;
    if (isSerial()) {
        waitsForItself = std::find(tCurrentQueues.begin(), tCurrentQueues.end(), state_.get()) != tCurrentQueues.end() ||
                         (state_->kind == Kind::Main && runtime::Runtime::isMainThread());
    }
    if (waitsForItself) {
        runtime::assertionFailure(__func__, __FILE__, __LINE__,
                                  "sync onto the serial queue \"" + state_->label + "\" from that queue itself");
        CurrentQueueScope scope(state_.get());
        job();
        return;
    }
    // An idle serial queue runs the job on the calling thread: handing it to a worker and waiting
    // would cost two thread switches and change nothing, since the caller waits either way.
    if (state_->kind == Kind::Serial && runOnIdleSerial(state_, job)) return;
    struct Latch {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::exception_ptr error;
    };
    auto latch = std::make_shared<Latch>();
    async([latch, &job] {
        try {
            job();
        } catch (...) {
            latch->error = std::current_exception();
        }
        std::lock_guard g(latch->m);
        latch->done = true;
        latch->cv.notify_all();
    });
    std::unique_lock lk(latch->m);
    latch->cv.wait(lk, [&] { return latch->done; });
    if (latch->error) std::rethrow_exception(latch->error);
}

void DispatchQueue::after(double seconds, std::function<void()> job) {
    if (!job) return;
    auto state = state_;  // the queue holds its delayed jobs as it holds submitted ones
    TimerService::shared().schedule(seconds, [state, job = std::move(job)]() mutable { submit(state, std::move(job)); });
}

void DispatchQueue::setSpecific(const void* key, void* value) {
    std::lock_guard g(state_->specificsMutex);
    if (value) {
        state_->specifics[key] = value;
    } else {
        state_->specifics.erase(key);
    }
}

void* DispatchQueue::specific(const void* key) const {
    std::lock_guard g(state_->specificsMutex);
    auto it = state_->specifics.find(key);
    return it == state_->specifics.end() ? nullptr : it->second;
}

void* DispatchQueue::getSpecific(const void* key) {
    auto queue = current();
    return queue ? queue->specific(key) : nullptr;
}

void dispatchAfter(double seconds, const DispatchQueuePtr& queue, std::function<void()> job) {
    if (queue) queue->after(seconds, std::move(job));
}

// ---- timer sources

struct DispatchTimerSource::State {
    std::mutex m;
    DispatchQueuePtr queue;
    std::function<void()> handler;
    double startDelay = 0;
    double interval = 0;
    bool armed = false;
    bool resumed = false;
    bool cancelled = false;
    uint64_t generation = 0;  // bumps on every re-arm, suspend and cancel; stale firings are dropped
    // The generation whose event waits on the queue: ticks that come while it waits merge into it,
    // so a busy queue gets one late event rather than a burst of them.
    uint64_t queuedGeneration = 0;
    std::shared_ptr<TimerService::Entry> pending;
};

namespace {

void scheduleFiring(const std::shared_ptr<DispatchTimerSource::State>& state, double delay, uint64_t generation);

void fire(const std::weak_ptr<DispatchTimerSource::State>& weak, uint64_t generation) {
    auto state = weak.lock();
    if (!state) return;
    DispatchQueuePtr queue;
    std::function<void()> handler;
    {
        std::lock_guard g(state->m);
        if (state->generation != generation || state->cancelled || !state->resumed) return;
        if (state->interval > 0) scheduleFiring(state, state->interval, generation);
        if (state->queuedGeneration == generation) return;
        queue = state->queue;
        handler = state->handler;
        if (queue && handler) state->queuedGeneration = generation;
    }
    if (queue && handler) {
        queue->async([weak, generation, handler] {
            auto s = weak.lock();
            if (!s) return;
            {
                std::lock_guard g(s->m);
                if (s->queuedGeneration == generation) s->queuedGeneration = 0;
                if (s->cancelled || s->generation != generation) return;
                // A one-shot that delivered its event is spent: a later resume does not arm it again.
                if (s->interval <= 0) s->armed = false;
            }
            handler();
        });
    }
}

// Called with state->m held.
void scheduleFiring(const std::shared_ptr<DispatchTimerSource::State>& state, double delay, uint64_t generation) {
    std::weak_ptr<DispatchTimerSource::State> weak = state;
    state->pending = TimerService::shared().schedule(delay, [weak, generation] { fire(weak, generation); });
}

}  // namespace

DispatchTimerSource::DispatchTimerSource(std::shared_ptr<State> state) : state_(std::move(state)) {}

DispatchTimerSource::~DispatchTimerSource() { cancel(); }

std::shared_ptr<DispatchTimerSource> DispatchTimerSource::create(DispatchQueuePtr queue) {
    auto state = std::make_shared<State>();
    state->queue = queue ? std::move(queue) : DispatchQueue::global();
    return std::make_shared<DispatchTimerSource>(state);
}

void DispatchTimerSource::setTimer(double startDelay, double interval, double) {
    std::lock_guard g(state_->m);
    if (state_->cancelled) return;
    TimerService::shared().cancel(state_->pending);
    state_->startDelay = startDelay;
    state_->interval = interval;
    state_->armed = true;
    ++state_->generation;
    if (state_->resumed) scheduleFiring(state_, startDelay, state_->generation);
}

void DispatchTimerSource::setEventHandler(std::function<void()> handler) {
    std::lock_guard g(state_->m);
    state_->handler = std::move(handler);
}

void DispatchTimerSource::resume() {
    std::lock_guard g(state_->m);
    if (state_->cancelled || state_->resumed) return;
    state_->resumed = true;
    if (state_->armed) {
        ++state_->generation;
        scheduleFiring(state_, state_->startDelay, state_->generation);
    }
}

void DispatchTimerSource::suspend() {
    std::lock_guard g(state_->m);
    state_->resumed = false;
    ++state_->generation;
    TimerService::shared().cancel(state_->pending);
}

void DispatchTimerSource::cancel() {
    std::lock_guard g(state_->m);
    state_->cancelled = true;
    ++state_->generation;
    TimerService::shared().cancel(state_->pending);
    state_->handler = nullptr;
}

bool DispatchTimerSource::isCancelled() const {
    std::lock_guard g(state_->m);
    return state_->cancelled;
}

}  // namespace platform::dispatch
