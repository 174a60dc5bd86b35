#include "platform/dispatch/RunLoop.h"

#include "platform/runtime/Assert.h"
#include "platform/runtime/Runtime.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::dispatch {

struct Timer::Shared {
    std::atomic<bool> valid{true};
    std::mutex m;
    Clock::TimePoint fireDate;
    std::weak_ptr<RunLoop::State> loop;
};

struct RunLoop::State {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    // Jobs ever posted and ever taken off the front: a round runs those posted before it began.
    uint64_t posted = 0;
    uint64_t taken = 0;

    struct Scheduled {
        std::shared_ptr<Timer> timer;  // set for timers
        std::shared_ptr<void> owner;   // set for delayed performs
        std::string name;
        std::function<void()> job;
        uint64_t epoch = 0;
    };
    // Due time, then insertion order.
    std::multimap<std::pair<Clock::TimePoint, uint64_t>, Scheduled> scheduled;
    uint64_t sequence = 0;
    std::thread::id thread;
    uint64_t wakeHandler = 0;
    uint64_t epoch = 0;  // the clock epoch the scheduled entries were last checked against

    // Drops entries set on an earlier clock; answers them so they are released outside the lock.
    std::vector<Scheduled> purgeStaleLocked(uint64_t current) {
        std::vector<Scheduled> stale;
        if (epoch == current) return stale;
        epoch = current;
        for (auto it = scheduled.begin(); it != scheduled.end();) {
            if (it->second.epoch != current) {
                if (it->second.timer) it->second.timer->invalidateQuietly();
                stale.push_back(std::move(it->second));
                it = scheduled.erase(it);
            } else {
                ++it;
            }
        }
        return stale;
    }

    void wake() {
        std::lock_guard g(m);
        cv.notify_all();
    }
};

namespace {

std::shared_ptr<RunLoop::State> makeState() {
    auto state = std::make_shared<RunLoop::State>();
    std::weak_ptr<RunLoop::State> weak = state;
    state->wakeHandler = Clock::addWakeHandler([weak] {
        if (auto s = weak.lock()) s->wake();
    });
    return state;
}

Clock::TimePoint nextFire(Clock::TimePoint fired, double interval, Clock::TimePoint now) {
    auto step = Clock::duration(interval);
    if (step <= Clock::Duration::zero()) step = std::chrono::milliseconds(1);
    auto next = fired + step;
    if (next <= now) {
        // Missed firings are skipped, not replayed in a burst.
        auto missed = (now - next) / step + 1;
        next += step * missed;
    }
    return next;
}

}  // namespace

struct Timer::Access {
    static void arm(Timer& t, const std::shared_ptr<RunLoop::State>& loop, Clock::TimePoint at) {
        std::lock_guard g(t.shared_->m);
        t.shared_->fireDate = at;
        t.shared_->loop = loop;
    }
};

std::shared_ptr<Timer> Timer::scheduledTimer(double interval, bool repeats, Handler handler) {
    auto timer = std::shared_ptr<Timer>(new Timer(interval, repeats, std::move(handler)));
    timer->shared_ = std::make_shared<Shared>();
    RunLoop::current().addTimer(timer);
    return timer;
}

void Timer::invalidate() {
    if (!shared_->valid.exchange(false)) return;
    std::shared_ptr<RunLoop::State> loop;
    {
        std::lock_guard g(shared_->m);
        loop = shared_->loop.lock();
    }
    if (!loop) return;
    std::vector<RunLoop::State::Scheduled> removed;  // released outside the loop's lock
    std::lock_guard g(loop->m);
    for (auto it = loop->scheduled.begin(); it != loop->scheduled.end();) {
        if (it->second.timer.get() == this) {
            removed.push_back(std::move(it->second));
            it = loop->scheduled.erase(it);
        } else {
            ++it;
        }
    }
}

bool Timer::isValid() const { return shared_->valid.load(); }

void Timer::invalidateQuietly() { shared_->valid.store(false); }

Clock::TimePoint Timer::fireDate() const {
    std::lock_guard g(shared_->m);
    return shared_->fireDate;
}

RunLoop& RunLoop::main() {
    static RunLoop* loop = new RunLoop(makeState());  // never destroyed: other threads post to it until exit
    return *loop;
}

RunLoop& RunLoop::current() {
    if (runtime::Runtime::isMainThread()) return main();
    thread_local RunLoop* loop = nullptr;
    thread_local std::unique_ptr<RunLoop> owned;
    if (!loop) {
        owned.reset(new RunLoop(makeState()));
        owned->state_->thread = std::this_thread::get_id();
        loop = owned.get();
    }
    return *loop;
}

RunLoop::~RunLoop() { Clock::removeWakeHandler(state_->wakeHandler); }

bool RunLoop::isCurrent() const { return &current() == this; }

void RunLoop::perform(std::function<void()> job) {
    if (!job) return;
    std::lock_guard g(state_->m);
    state_->jobs.push_back(std::move(job));
    ++state_->posted;
    state_->cv.notify_all();
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer) {
    if (!timer || !timer->isValid()) return;
    auto epoch = Clock::epoch();
    auto at = Clock::shared()->monotonic() + Clock::duration(timer->timeInterval());
    Timer::Access::arm(*timer, state_, at);
    std::lock_guard g(state_->m);
    state_->scheduled.emplace(std::make_pair(at, state_->sequence++), State::Scheduled{timer, nullptr, {}, nullptr, epoch});
    state_->cv.notify_all();
}

void RunLoop::performAfterDelay(std::shared_ptr<void> owner, const std::string& name, double delay, std::function<void()> job) {
    if (!job) return;
    auto epoch = Clock::epoch();
    auto at = Clock::shared()->monotonic() + Clock::duration(delay);
    std::lock_guard g(state_->m);
    state_->scheduled.emplace(std::make_pair(at, state_->sequence++),
                              State::Scheduled{nullptr, std::move(owner), name, std::move(job), epoch});
    state_->cv.notify_all();
}

void RunLoop::cancelPerforms(const void* owner, const std::string& name) {
    std::vector<State::Scheduled> removed;  // owners may die here; release them outside the lock
    std::lock_guard g(state_->m);
    for (auto it = state_->scheduled.begin(); it != state_->scheduled.end();) {
        if (!it->second.timer && it->second.owner.get() == owner && it->second.name == name) {
            removed.push_back(std::move(it->second));
            it = state_->scheduled.erase(it);
        } else {
            ++it;
        }
    }
}

size_t RunLoop::pendingPerformCount(const void* owner, const std::string& name) const {
    std::lock_guard g(state_->m);
    size_t n = 0;
    for (auto& [key, s] : state_->scheduled) n += (!s.timer && s.owner.get() == owner && s.name == name) ? 1 : 0;
    return n;
}

size_t RunLoop::drain() {
    if (!isCurrent()) {
        // Another thread's jobs must never run here (main-queue work off the main thread).
        runtime::assertionFailure(__func__, __FILE__, __LINE__, "A run loop can only be run by its own thread");
        return 0;
    }
    size_t ran = 0;
    // Jobs posted so far, in order; jobs they post wait for the next round. Each stays queued
    // until its turn, so a job that runs the loop again (a nested run) still finds those posted
    // before it first, and a job that throws leaves the rest queued.
    uint64_t end;
    {
        std::lock_guard g(state_->m);
        end = state_->posted;
    }
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard g(state_->m);
            if (state_->jobs.empty() || state_->taken >= end) break;
            job = std::move(state_->jobs.front());
            state_->jobs.pop_front();
            ++state_->taken;
        }
        job();
        ++ran;
    }
    // Timers and performs due now, in due order; one that re-arms itself comes back next round.
    auto epoch = Clock::epoch();
    auto now = Clock::shared()->monotonic();
    std::vector<State::Scheduled> stale;
    {
        std::lock_guard g(state_->m);
        stale = state_->purgeStaleLocked(epoch);
    }
    stale.clear();
    for (;;) {
        State::Scheduled item;
        Clock::TimePoint due;
        {
            std::lock_guard g(state_->m);
            auto it = state_->scheduled.begin();
            if (it == state_->scheduled.end() || it->first.first > now) break;
            due = it->first.first;
            item = std::move(it->second);
            state_->scheduled.erase(it);
        }
        ++ran;
        if (item.job) {
            item.job();
            continue;
        }
        auto& timer = item.timer;
        if (!timer->isValid()) continue;
        if (timer->repeats()) {
            auto next = nextFire(due, timer->timeInterval(), now);
            {
                std::lock_guard g(timer->shared_->m);
                timer->shared_->fireDate = next;
            }
            std::lock_guard g(state_->m);
            state_->scheduled.emplace(std::make_pair(next, state_->sequence++), State::Scheduled{timer, nullptr, {}, nullptr, epoch});
        } else {
            timer->shared_->valid.store(false);
        }
        if (timer->handler_) timer->handler_(*timer);
    }
    return ran;
}

size_t RunLoop::discardPending() {
    std::deque<std::function<void()>> jobs;
    std::multimap<std::pair<Clock::TimePoint, uint64_t>, State::Scheduled> scheduled;
    {
        std::lock_guard g(state_->m);
        jobs.swap(state_->jobs);
        state_->taken += jobs.size();
        scheduled.swap(state_->scheduled);
    }
    for (auto& [key, item] : scheduled) {
        if (item.timer) item.timer->invalidateQuietly();
    }
    return jobs.size() + scheduled.size();  // both released here, outside the lock
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds realTimeLimit) {
    return pump(predicate, realTimeLimit, true);
}

bool RunLoop::runUntilSetByJobs(const std::function<bool()>& predicate, std::chrono::milliseconds realTimeLimit) {
    return pump(predicate, realTimeLimit, false);
}

bool RunLoop::pump(const std::function<bool()>& predicate, std::chrono::milliseconds realTimeLimit, bool pollPredicate) {
    if (!isCurrent()) {
        runtime::assertionFailure(__func__, __FILE__, __LINE__, "A run loop can only be run by its own thread");
        return predicate ? predicate() : false;
    }
    auto realDeadline = std::chrono::steady_clock::now() + realTimeLimit;
    for (;;) {
        drain();
        if (predicate && predicate()) return true;
        auto realNow = std::chrono::steady_clock::now();
        if (realNow >= realDeadline) return predicate ? predicate() : false;
        auto clock = Clock::shared();
        auto epoch = Clock::epoch();
        std::unique_lock lk(state_->m);
        if (!state_->jobs.empty() || state_->epoch != epoch) continue;
        // The predicate may depend on other threads, which do not wake this loop: look again soon.
        auto wakeAt = predicate && pollPredicate ? std::min(realDeadline, realNow + std::chrono::milliseconds(2)) : realDeadline;
        if (!state_->scheduled.empty()) {
            auto due = state_->scheduled.begin()->first.first;
            if (due <= clock->monotonic()) continue;
            if (auto real = clock->realDeadlineFor(due)) wakeAt = std::min(wakeAt, *real);
        }
        // Woken early by a post, a new timer or a clock advance; every round re-checks all.
        state_->cv.wait_until(lk, wakeAt);
    }
}

void RunLoop::runFor(std::chrono::milliseconds realDuration) { runUntil(nullptr, realDuration); }

}  // namespace platform::dispatch
