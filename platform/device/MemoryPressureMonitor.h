#pragma once
// The system's memory warnings, as a phone delivers them to the app that runs in front. Here the
// kernel's pressure-stall information stands for them: a trigger on /proc/pressure/memory reports
// each window in which tasks waited for memory longer than the threshold, and each report becomes
// one warning on the main queue (Application::receiveMemoryWarning), no more often than the
// interval allows, since a box that thrashes reports every window.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform::device {

class MemoryPressureMonitor {
public:
    struct Options {
        std::string pressureFile = "/proc/pressure/memory";
        // Stall of some task over a window, in microseconds. Triggers of unprivileged processes
        // need a window that is a multiple of two seconds.
        int64_t stallMicroseconds = 150000;
        int64_t windowMicroseconds = 2000000;
        // Seconds of the shared clock between two warnings.
        double minimumInterval = 10.0;
        // What a warning does; the default tells the shared application on the main queue.
        std::function<void()> warn;
    };

    // Watches the file on a thread of its own. Answers null, with one log line saying why, when
    // the system takes no trigger there (an older kernel, or a sandbox without /proc/pressure).
    static std::unique_ptr<MemoryPressureMonitor> start(Options options);
    ~MemoryPressureMonitor();
    MemoryPressureMonitor(const MemoryPressureMonitor&) = delete;
    MemoryPressureMonitor& operator=(const MemoryPressureMonitor&) = delete;

    // The kernel reported a window of pressure: warns unless the last warning is too recent.
    // Answers whether it warned.
    bool pressureReported();
    uint64_t warningCount() const { return warnings_; }

private:
    MemoryPressureMonitor(Options options, int triggerFd, int stopFd);
    void watch();

    Options options_;
    int triggerFd_ = -1;
    int stopFd_ = -1;
    std::mutex m_;
    std::optional<double> lastWarning_;
    std::atomic<uint64_t> warnings_{0};
    std::thread thread_;
};

}  // namespace platform::device
