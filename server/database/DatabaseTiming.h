#pragma once
// The waits and CPU-time measurements of the database layer go through here, so that
// tests can count the pauses of retry loops instead of sleeping through them.
#include <cstdint>
#include <functional>

namespace vorn::server {

namespace databasetiming {

using Sleeper = std::function<void(int64_t micros)>;
using CpuClock = std::function<int64_t()>;

// An empty function restores the real one.
void setSleeperForTests(Sleeper sleeper);
void setCpuClockForTests(CpuClock clock);

void sleepMicros(int64_t micros);
// CPU time of the whole process (user plus system), in nanoseconds.
int64_t processCpuNanos();

}  // namespace databasetiming

}  // namespace vorn::server
