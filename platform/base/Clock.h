#pragma once
// The one process-wide source of time. Every timer, delayed job, date and media clock reads it,
// so a test that installs a ManualClock controls time everywhere at once.
// Kept free of dependencies beyond the standard library: the embedded server includes it too.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::dispatch {

class Clock {
public:
    using WallTime = std::chrono::system_clock::time_point;
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;

    // Wall-clock time (dates, log stamps).
    virtual WallTime now() const = 0;
    // Monotonic time (timers, delays, durations).
    virtual TimePoint monotonic() const = 0;
    // The real instant at which a monotonic deadline of this clock falls due, or nothing when
    // only an explicit advance can bring it (a manual clock): waiters then sleep until woken.
    virtual std::optional<TimePoint> realDeadlineFor(TimePoint deadline) const = 0;

    // The process-wide clock; a SystemClock until someone installs another.
    static std::shared_ptr<Clock> shared();
    // Timers and delayed jobs belong to the clock they were set on: installing a clock (even an
    // equal one) discards every pending timer, so fake time from one test never fires into the next.
    static void setShared(std::shared_ptr<Clock> clock);
    // Changes with every setShared; pending timers remember the epoch they were set in.
    static uint64_t epoch();

    // Workers that wait for a deadline register here; a manual advance or a change of the
    // shared clock calls every handler so they re-read the time.
    static uint64_t addWakeHandler(std::function<void()> handler);
    static void removeWakeHandler(uint64_t id);
    static void wakeAll();

    static double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }
    // Delays beyond a century wait as long as a century: a longer one would not fit the clock's
    // count and would fall due at once.
    static Duration duration(double seconds) {
        constexpr double farFuture = 100.0 * 365 * 24 * 3600;
        return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::min(std::max(0.0, seconds), farFuture)));
    }

private:
    struct Registry {
        std::mutex clockMutex;
        std::shared_ptr<Clock> clock;
        uint64_t epoch = 1;
        std::mutex wakeMutex;  // held while handlers run, so a removed handler is never called later
        std::map<uint64_t, std::function<void()>> handlers;
        uint64_t nextId = 1;
    };
    static Registry& registry() {
        static Registry* r = new Registry;  // never destroyed: worker threads may outlive static teardown
        return *r;
    }
};

class SystemClock final : public Clock {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
    TimePoint monotonic() const override { return std::chrono::steady_clock::now(); }
    std::optional<TimePoint> realDeadlineFor(TimePoint deadline) const override { return deadline; }
};

// Time that moves only when told to. Starts at the real wall time of its creation unless given one.
class ManualClock final : public Clock {
public:
    ManualClock() : ManualClock(std::chrono::system_clock::now()) {}
    explicit ManualClock(WallTime start) : wall_(start), mono_(TimePoint{} + std::chrono::hours(24)) {}

    WallTime now() const override {
        std::lock_guard g(m_);
        return wall_;
    }
    TimePoint monotonic() const override {
        std::lock_guard g(m_);
        return mono_;
    }
    std::optional<TimePoint> realDeadlineFor(TimePoint) const override { return std::nullopt; }

    void advance(Duration d) {
        {
            std::lock_guard g(m_);
            wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
            mono_ += d;
        }
        wakeAll();
    }
    void advance(double secs) { advance(duration(secs)); }
    void setNow(WallTime t) {
        {
            std::lock_guard g(m_);
            wall_ = t;
        }
        wakeAll();
    }

private:
    mutable std::mutex m_;
    WallTime wall_;
    TimePoint mono_;
};

// Installs a clock for the life of the scope and restores the previous one after.
class ScopedClock {
public:
    explicit ScopedClock(std::shared_ptr<Clock> clock) : previous_(Clock::shared()) { Clock::setShared(std::move(clock)); }
    ~ScopedClock() { Clock::setShared(previous_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    std::shared_ptr<Clock> previous_;
};

inline std::shared_ptr<Clock> Clock::shared() {
    auto& r = registry();
    std::lock_guard g(r.clockMutex);
    if (!r.clock) r.clock = std::make_shared<SystemClock>();
    return r.clock;
}

inline void Clock::setShared(std::shared_ptr<Clock> clock) {
    auto& r = registry();
    {
        std::lock_guard g(r.clockMutex);
        r.clock = clock ? std::move(clock) : std::make_shared<SystemClock>();
        ++r.epoch;
    }
    wakeAll();
}

inline uint64_t Clock::epoch() {
    auto& r = registry();
    std::lock_guard g(r.clockMutex);
    return r.epoch;
}

inline uint64_t Clock::addWakeHandler(std::function<void()> handler) {
    auto& r = registry();
    std::lock_guard g(r.wakeMutex);
    uint64_t id = r.nextId++;
    r.handlers.emplace(id, std::move(handler));
    return id;
}

inline void Clock::removeWakeHandler(uint64_t id) {
    auto& r = registry();
    std::lock_guard g(r.wakeMutex);
    r.handlers.erase(id);
}

inline void Clock::wakeAll() {
    auto& r = registry();
    std::lock_guard g(r.wakeMutex);
    for (auto& [id, handler] : r.handlers) handler();
}

}  // namespace platform::dispatch
