#pragma once
// Dispatch queues: serial (one job at a time, in order), concurrent, and the main queue whose
// jobs the main run loop runs. Jobs run on a shared, elastic pool of worker threads.
// Queue-specific values are seen from the queue a job runs on (the main queue on the main thread).

#include "platform/base/Object.h"

#include <functional>
#include <memory>
#include <string>

namespace platform::dispatch {

class DispatchQueue : public runtime::Object {
    VN_CLASS(DispatchQueue, Object)

    enum class Kind { Serial, Concurrent, Main };

    static std::shared_ptr<DispatchQueue> createSerial(std::string label);
    static std::shared_ptr<DispatchQueue> createConcurrent(std::string label);
    static std::shared_ptr<DispatchQueue> main();
    // The shared concurrent queue for work that belongs to no queue of its own.
    static std::shared_ptr<DispatchQueue> global();
    // The queue running the calling code: the innermost job's queue, the main queue on the main
    // thread outside any job, else null.
    static std::shared_ptr<DispatchQueue> current();

    const std::string& label() const;
    Kind kind() const;
    bool isSerial() const { return kind() != Kind::Concurrent; }
    bool isCurrent() const;

    void async(std::function<void()> job);
    // Returns after the job has run on the queue. A sync onto the serial queue the caller is
    // running on would wait for itself: it is reported and the job runs inline instead.
    void sync(const std::function<void()>& job);
    // The job is submitted `seconds` from now, measured on the shared Clock.
    void after(double seconds, std::function<void()> job);

    // Values under opaque keys (not owned), as the platform's queue-specific data.
    void setSpecific(const void* key, void* value);
    void* specific(const void* key) const;
    // The value under `key` of the queue running the calling code (see current()).
    static void* getSpecific(const void* key);

    struct State;
    explicit DispatchQueue(std::shared_ptr<State> state);
    ~DispatchQueue() override;

private:
    std::shared_ptr<State> state_;
};

using DispatchQueuePtr = std::shared_ptr<DispatchQueue>;

// Runs `job` on `queue` after `seconds` on the shared Clock.
void dispatchAfter(double seconds, const DispatchQueuePtr& queue, std::function<void()> job);

// A timer that submits its handler to a queue; one-shot when the interval is 0.
class DispatchTimerSource : public runtime::Object {
    VN_CLASS(DispatchTimerSource, Object)

    static std::shared_ptr<DispatchTimerSource> create(DispatchQueuePtr queue);

    // Arms the timer: first event `startDelay` seconds from now, then every `interval` seconds
    // (none when 0). Re-arming replaces the previous schedule. Leeway is accepted and ignored.
    void setTimer(double startDelay, double interval, double leeway = 0);
    void setEventHandler(std::function<void()> handler);
    void resume();
    void suspend();
    void cancel();
    bool isCancelled() const;

    struct State;
    explicit DispatchTimerSource(std::shared_ptr<State> state);
    ~DispatchTimerSource() override;

private:
    std::shared_ptr<State> state_;
};

}  // namespace platform::dispatch
