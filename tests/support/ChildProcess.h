#pragma once
// A program a test started as its child: killed and collected should the test leave it running,
// its exit status collected without blocking, every wait bounded.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace vorn::test {

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void signal(int number) { kill(pid_, number); }
    // For what /proc tells of the process (memory, descriptors, threads).
    pid_t pid() const { return pid_; }

    // Exit status, or -1 when the process did not end normally within the deadline.
    int waitForExit(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!reap() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!reaped_ || !WIFEXITED(status_)) return -1;
        return WEXITSTATUS(status_);
    }

protected:
    // True once the process has ended.
    bool reap() {
        if (reaped_) return true;
        int status;
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            status_ = status;
        }
        return reaped_;
    }

    pid_t pid_ = -1;

private:
    bool reaped_ = false;
    int status_ = 0;
};

}  // namespace vorn::test
