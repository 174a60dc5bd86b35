/*
 * Sleeps and reads process CPU time through replaceable hooks, falling back to the real system
 * calls when a hook is empty; one mutex guards both hooks.
 */
#include "server/database/DatabaseTiming.h"

#include <ctime>
#include <mutex>
#include <thread>

namespace vorn::server {

namespace databasetiming {
namespace {

std::mutex& hooksMutex() {
    static std::mutex m;
    return m;
}
Sleeper& sleeperHook() {
    static Sleeper hook;
    return hook;
}
CpuClock& clockHook() {
    static CpuClock hook;
    return hook;
}

}  // namespace

void setSleeperForTests(Sleeper sleeper) {
    std::lock_guard<std::mutex> lock(hooksMutex());
    sleeperHook() = std::move(sleeper);
}

void setCpuClockForTests(CpuClock clock) {
    std::lock_guard<std::mutex> lock(hooksMutex());
    clockHook() = std::move(clock);
}

void sleepMicros(int64_t micros) {
    Sleeper hook;
    {
        std::lock_guard<std::mutex> lock(hooksMutex());
        // Copied under the lock but called after it is released, so a slow hook, or one that
        // installs another, does not block on the mutex.
        hook = sleeperHook();
    }
    if (hook) {
        hook(micros);
        return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

int64_t processCpuNanos() {
    CpuClock hook;
    {
        std::lock_guard<std::mutex> lock(hooksMutex());
        hook = clockHook();
    }
    if (hook) return hook();
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    // Widened before multiplying so the product is computed in 64 bits: 2 s and 5 ns give
    // 2000000005.
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace databasetiming

}  // namespace vorn::server
