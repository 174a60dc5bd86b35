#pragma once
// A run loop per thread: posted jobs, timers and named delayed performs, all timed by the shared
// Clock. The main run loop belongs to the thread that called Runtime::load(); the app drives it
// and tests pump it with runUntil / runFor.

#include "platform/base/Clock.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform::dispatch {

class RunLoop;

class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Handler = std::function<void(Timer&)>;

    // A timer on the current thread's run loop, first firing `interval` seconds from now.
    static std::shared_ptr<Timer> scheduledTimer(double interval, bool repeats, Handler handler);

    void invalidate();
    bool isValid() const;
    bool repeats() const { return repeats_; }
    double timeInterval() const { return interval_; }
    Clock::TimePoint fireDate() const;

    struct Access;

private:
    friend struct Access;
    friend class RunLoop;
    void invalidateQuietly();
    Timer(double interval, bool repeats, Handler handler) : interval_(interval), repeats_(repeats), handler_(std::move(handler)) {}

    double interval_;
    bool repeats_;
    Handler handler_;
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

class RunLoop {
public:
    static RunLoop& main();
    // The calling thread's run loop, made on first use (the main run loop on the main thread).
    static RunLoop& current();

    bool isCurrent() const;

    // Runs the job on this loop's thread, after the jobs posted before it. Thread-safe.
    void perform(std::function<void()> job);
    void addTimer(const std::shared_ptr<Timer>& timer);

    // A job run `delay` seconds from now, tagged by owner and name so it can be cancelled.
    // The loop keeps `owner` alive until the job has run or been cancelled.
    void performAfterDelay(std::shared_ptr<void> owner, const std::string& name, double delay, std::function<void()> job);
    // Cancels every pending delayed perform with that owner and name.
    void cancelPerforms(const void* owner, const std::string& name);
    size_t pendingPerformCount(const void* owner, const std::string& name) const;

    // Pumps until `predicate` holds or the real-time limit passes; answers the predicate's last value.
    bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds realTimeLimit = std::chrono::seconds(5));
    // Pumps for a span of real time.
    void runFor(std::chrono::milliseconds realDuration);
    // As runUntil, for a predicate that only jobs run by this loop change: it is looked at after
    // each round alone, so an idle loop sleeps until a post, a timer or a clock advance (runUntil
    // looks again every few milliseconds, for predicates that other threads change).
    bool runUntilSetByJobs(const std::function<bool()>& predicate, std::chrono::milliseconds realTimeLimit);
    // Runs every job posted and every timer due at this moment, without waiting; answers how many ran.
    size_t drain();
    // Drops every posted job, timer and delayed perform without running them (between tests:
    // leftovers may refer to a finished test's locals). Answers how many were dropped.
    size_t discardPending();

    struct State;

private:
    explicit RunLoop(std::shared_ptr<State> state) : state_(std::move(state)) {}
    friend struct std::default_delete<RunLoop>;
    ~RunLoop();
    bool pump(const std::function<bool()>& predicate, std::chrono::milliseconds realTimeLimit, bool pollPredicate);
    std::shared_ptr<State> state_;
};

}  // namespace platform::dispatch
