#pragma once
// Interrupts one thread while it waits in a system call, as any signal the process takes may:
// the app's own lifecycle signals, a terminal's or a profiler's land on whichever thread does not
// block them, and their handlers ask for no restart. The handler installed here does nothing and
// asks for no restart either, so the interrupted call fails with EINTR.
#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace vorn::test {

class SystemCallInterrupt {
public:
    // SIGWINCH: no code of the project handles it, and left alone it does nothing.
    static constexpr int kSignal = SIGWINCH;

    SystemCallInterrupt() {
        struct sigaction action = {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(kSignal, &action, &saved_);
    }
    ~SystemCallInterrupt() { ::sigaction(kSignal, &saved_, nullptr); }
    SystemCallInterrupt(const SystemCallInterrupt&) = delete;
    SystemCallInterrupt& operator=(const SystemCallInterrupt&) = delete;

    // Waits (bounded) until the thread with kernel id `tid` sleeps in the system call `number`,
    // signals it there and waits until the kernel has delivered the signal, which ends that call.
    // False when the thread never got there or the signal stayed pending.
    bool interrupt(pthread_t thread, pid_t tid, long number, std::chrono::seconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (waitingIn(tid) != number) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        if (::pthread_kill(thread, kSignal) != 0) return false;
        while (pending(tid)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

private:
    static std::string task(pid_t tid, const char* file) { return "/proc/self/task/" + std::to_string(tid) + "/" + file; }

    // The system call the thread sleeps in; -1 while it runs or when it cannot be told.
    static long waitingIn(pid_t tid) {
        std::ifstream in(task(tid, "syscall"));
        std::string first;
        if (!(in >> first) || first.empty() || first.find_first_not_of("0123456789") != std::string::npos) return -1;
        return std::stol(first);
    }

    // Whether the signal still waits for the thread to take it.
    static bool pending(pid_t tid) {
        std::ifstream in(task(tid, "status"));
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("SigPnd:", 0) != 0) continue;
            std::istringstream mask(line.substr(7));
            uint64_t bits = 0;
            mask >> std::hex >> bits;
            return (bits >> (kSignal - 1)) & 1;
        }
        return false;
    }

    struct sigaction saved_ = {};
};

}  // namespace vorn::test
