/*
 * Turns the kernel's reports of memory stalls into app warnings spaced out in time. start opens
 * the pressure file and writes the trigger, and the private constructor then runs watch on a
 * thread. That thread sleeps in poll on two descriptors, the trigger and an event descriptor that
 * only the destructor writes to. Each trigger event goes through pressureReported, which drops
 * those that follow the last warning too closely.
 */
#include "platform/device/MemoryPressureMonitor.h"

#include "platform/base/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Application.h"
#include "platform/log/LogFacility.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::device {

std::unique_ptr<MemoryPressureMonitor> MemoryPressureMonitor::start(Options options) {
    if (!options.warn) {
        options.warn = [] {
            dispatch::DispatchQueue::main()->async([] { foundation::Application::sharedApplication()->receiveMemoryWarning(); });
        };
    }
    const int fd = ::open(options.pressureFile.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        VN_LOG_INFO("No memory warnings: cannot open " + options.pressureFile + " (" + std::strerror(errno) + ")");
        return nullptr;
    }
    // With the default options the text is "some 150000 2000000": 150 ms of stall within a 2 s
    // window. The write below includes the terminating zero, hence size() + 1.
    const std::string trigger = "some " + std::to_string(options.stallMicroseconds) + " " + std::to_string(options.windowMicroseconds);
    // The kernel keeps the trigger for as long as this descriptor stays open.
    if (::write(fd, trigger.c_str(), trigger.size() + 1) < 0) {
        VN_LOG_INFO("No memory warnings: " + options.pressureFile + " refuses the trigger \"" + trigger + "\" (" + std::strerror(errno) +
                    ")");
        ::close(fd);
        return nullptr;
    }
    const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) {
        VN_LOG_INFO(std::string("No memory warnings: no event descriptor (") + std::strerror(errno) + ")");
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<MemoryPressureMonitor>(new MemoryPressureMonitor(std::move(options), fd, stopFd));
}

MemoryPressureMonitor::MemoryPressureMonitor(Options options, int triggerFd, int stopFd)
    : options_(std::move(options)), triggerFd_(triggerFd), stopFd_(stopFd) {
    // The thread reads the options and both descriptors at once, so it starts only after the
    // initializer list has set them.
    thread_ = std::thread([this] { watch(); });
}

MemoryPressureMonitor::~MemoryPressureMonitor() {
    const uint64_t one = 1;
    if (::write(stopFd_, &one, sizeof one) < 0) {
        // The thread would never learn to stop; leaving it is better than waiting for ever.
        thread_.detach();
    } else if (thread_.joinable()) {
        thread_.join();
    }
    ::close(triggerFd_);
    ::close(stopFd_);
}

bool MemoryPressureMonitor::pressureReported() {
    {
        std::lock_guard g(m_);
        const double now = dispatch::Clock::seconds(dispatch::Clock::shared()->monotonic().time_since_epoch());
        // With an interval of 10 and a warning at second 100, a report at 105 is dropped and
        // leaves lastWarning_ at 100, so one at 110 warns again.
        if (lastWarning_ && now - *lastWarning_ < options_.minimumInterval) return false;
        lastWarning_ = now;
    }
    ++warnings_;
    VN_LOG_WARNING("Memory pressure: warning the app");
    // Runs after the lock is released, so a slow handler does not hold up another caller of
    // pressureReported.
    options_.warn();
    return true;
}

void MemoryPressureMonitor::watch() {
    for (;;) {
        pollfd fds[2] = {{triggerFd_, POLLPRI, 0}, {stopFd_, POLLIN, 0}};
        // The wait has no timeout, so a quiet system costs nothing and a write to stopFd_ is what
        // ends it.
        const int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            VN_LOG_ERROR(std::string("Memory warnings stop: ") + std::strerror(errno));
            return;
        }
        // Stop is looked at first: pressure that arrives together with it gives no warning.
        if (fds[1].revents) return;
        // The trigger's file went away (a cgroup removed): nothing more will come.
        if (fds[0].revents & (POLLERR | POLLNVAL)) {
            VN_LOG_ERROR("Memory warnings stop: " + options_.pressureFile + " went away");
            return;
        }
        if (fds[0].revents & POLLPRI) pressureReported();
    }
}

}  // namespace platform::device
