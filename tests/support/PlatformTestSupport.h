#pragma once
// Waiting helpers every test program may use: pumping the main run loop until a condition
// holds, a gate that worker jobs wait at, and a capture of the platform log. Every wait is
// bounded, so a fault fails the test instead of hanging it.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log/LogFacility.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorn::test {

// ThreadSanitizer slows the threads a wait depends on many times over, and more so on a busy
// machine: there a slow pass is not a fault, so its waits get longer bounds.
#if defined(VORN_THREAD_SANITIZER)
inline constexpr std::chrono::seconds kWaitLimit{30};
#else
inline constexpr std::chrono::seconds kWaitLimit{5};
#endif

// Runs the main run loop until predicate holds; false when the limit passed first.
inline bool pumpUntil(const std::function<bool()>& predicate) {
    return platform::dispatch::RunLoop::main().runUntil(predicate, kWaitLimit);
}

// Runs what the main queue holds now (work other threads handed to it before this call).
inline bool drainMainQueue() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    platform::dispatch::DispatchQueue::main()->async([done] { *done = true; });
    return pumpUntil([done] { return done->load(); });
}

// While alive, every new thread of the process fails to start, as it would at the process's
// thread limit: the default stack is one no system can map.
struct RefusedThreads {
    RefusedThreads() {
        ::pthread_getattr_default_np(&saved);
        pthread_attr_t refused;
        ::pthread_attr_init(&refused);
        ::pthread_attr_setstacksize(&refused, size_t(1) << 44);
        ::pthread_setattr_default_np(&refused);
        ::pthread_attr_destroy(&refused);
    }
    ~RefusedThreads() { release(); }
    void release() {
        if (released) return;
        released = true;
        ::pthread_setattr_default_np(&saved);
        ::pthread_attr_destroy(&saved);
    }
    RefusedThreads(const RefusedThreads&) = delete;
    RefusedThreads& operator=(const RefusedThreads&) = delete;
    pthread_attr_t saved;
    bool released = false;
};

// A gate worker jobs wait at until the test opens it. With a count it is a count-down latch:
// it opens once release has been called that many times.
struct Gate {
    explicit Gate(int count = 1) : remaining(count) {}
    std::mutex m;
    std::condition_variable cv;
    int remaining;
    void release() {
        std::lock_guard g(m);
        if (--remaining <= 0) cv.notify_all();
    }
    bool wait() {
        std::unique_lock lk(m);
        return cv.wait_for(lk, kWaitLimit, [&] { return remaining <= 0; });
    }
};

// Collects the platform log's lines while alive; reads flush the asynchronous sinks first.
struct LogCapture {
    std::shared_ptr<platform::log::MemorySink> sink = std::make_shared<platform::log::MemorySink>();
    LogCapture() { platform::log::LogFacility::shared().addSink(sink); }
    ~LogCapture() { platform::log::LogFacility::shared().removeSink(sink); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::vector<std::string> lines() {
        platform::log::LogFacility::shared().flush();
        return sink->lines();
    }
    // Lines containing text.
    size_t count(const std::string& text) {
        platform::log::LogFacility::shared().flush();
        return sink->countContaining(text);
    }
};

}  // namespace vorn::test
