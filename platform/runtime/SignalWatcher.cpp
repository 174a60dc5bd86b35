#include "platform/runtime/SignalWatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace platform::runtime {
namespace {

extern "C" void writeSignalToPipe(int signalNumber);

int gSignalPipe[2] = {-1, -1};
// Byte written by finished(); signal numbers are never 0.
constexpr unsigned char kWorkFinishedByte = 0;
// Byte that only wakes the loop to look at its exit state again; no signal number is this high.
constexpr unsigned char kWakeByte = 0xFF;

// The watcher thread is detached and runs until the process ends, through exit() too, so what
// it shares with other threads is never destroyed.
std::mutex& gSignalLock = *new std::mutex;
SignalWatcher::Handler& gSignalHandler = *new SignalWatcher::Handler;
std::set<int>& gWatchedSignals = *new std::set<int>;
struct Step {
    int order;
    std::string name;
    std::set<int> signals;
    SignalWatcher::Handler handler;
};
std::vector<Step>& gSteps = *new std::vector<Step>;

void installHandlers(std::initializer_list<int> signals) {
    struct sigaction action = {};
    action.sa_handler = writeSignalToPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigset_t wanted;
    sigemptyset(&wanted);
    for (int s : signals) {
        sigaction(s, &action, nullptr);
        sigaddset(&wanted, s);
    }
    // A starter may hand the process these signals blocked (the mask survives exec): they would
    // then stay pending for good, and a stop asked for by its service manager would never come.
    pthread_sigmask(SIG_UNBLOCK, &wanted, nullptr);
}
bool gExitArmed = false;
std::chrono::steady_clock::time_point gExitDeadline;
std::function<void()>& gExitOnTimeout = *new std::function<void()>;

// Signals whose byte found the pipe full. The loop handles each once after the bytes it read, as
// the kernel keeps one pending instance of a signal: repeats coalesce, no kind of signal is lost.
constexpr int kSignalSlots = 128;
std::atomic<bool> gOverflowed[kSignalSlots];
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void writeSignalToPipe(int signalNumber) {
    int savedErrno = errno;
    unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (write(gSignalPipe[1], &byte, 1) != 1 && signalNumber > 0 && signalNumber < kSignalSlots) gOverflowed[signalNumber] = true;
    errno = savedErrno;
}

}  // namespace

SignalWatcher& SignalWatcher::instance() {
    static SignalWatcher* watcher = new SignalWatcher();
    return *watcher;
}

SignalWatcher::SignalWatcher() {
    // The handler's write never waits: while the loop is busy in a step the pipe can fill, and a
    // thread stuck in the handler would stay stuck, whatever it was doing.
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    std::thread([this] { loop(); }).detach();
}

void SignalWatcher::watch(std::initializer_list<int> signals, Handler handler) {
    {
        std::lock_guard<std::mutex> guard(gSignalLock);
        gSignalHandler = std::move(handler);
        gWatchedSignals.insert(signals.begin(), signals.end());
    }
    installHandlers(signals);
}

void SignalWatcher::addStep(const std::string& name, int order, std::initializer_list<int> signals, Handler handler) {
    {
        std::lock_guard<std::mutex> guard(gSignalLock);
        gSteps.erase(std::remove_if(gSteps.begin(), gSteps.end(), [&](const Step& step) { return step.name == name; }), gSteps.end());
        gSteps.push_back({order, name, std::set<int>(signals), std::move(handler)});
        std::stable_sort(gSteps.begin(), gSteps.end(), [](const Step& a, const Step& b) { return a.order < b.order; });
    }
    installHandlers(signals);
}

void SignalWatcher::exitWhenFinished(std::chrono::milliseconds timeout, std::function<void()> onTimeout) {
    std::lock_guard<std::mutex> guard(gSignalLock);
    if (gExitArmed) return;
    gExitArmed = true;
    gExitDeadline = std::chrono::steady_clock::now() + timeout;
    gExitOnTimeout = std::move(onTimeout);
    // The loop may sleep with no deadline, and the work may have finished before this call: only
    // a wake makes it see either (a full pipe wakes it too, so this byte may be dropped then).
    unsigned char byte = kWakeByte;
    ssize_t ignored = write(gSignalPipe[1], &byte, 1);
    (void)ignored;
}

void SignalWatcher::finished() {
    // Unlike a signal's byte, this one must arrive: wait for room when the pipe is full.
    unsigned char byte = kWorkFinishedByte;
    while (write(gSignalPipe[1], &byte, 1) != 1) {
        if (errno != EAGAIN && errno != EINTR) return;
        pollfd pfd = {gSignalPipe[1], POLLOUT, 0};
        poll(&pfd, 1, -1);
    }
}

namespace {
// How long the exit waits for stdio's buffers to go out.
constexpr std::chrono::seconds kStreamFlushLimit{2};

// _exit drops what stdio buffers: the console log piped or written to a file would lose its last
// lines. But a stream whose reader stopped reading (a console piped to a program that no longer
// drains it) holds its writer, and with it a flush of every stream, for good: the flush gets a
// thread of its own and at most `limit`.
void flushStreams(std::chrono::milliseconds limit) {
    struct Flush {
        std::mutex m;
        std::condition_variable done;
        bool finished = false;
    };
    auto flush = std::make_shared<Flush>();
    try {
        std::thread([flush] {
            std::fflush(nullptr);
            std::lock_guard<std::mutex> guard(flush->m);
            flush->finished = true;
            flush->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        std::fflush(nullptr);
        return;
    }
    std::unique_lock<std::mutex> guard(flush->m);
    flush->done.wait_for(guard, limit, [&] { return flush->finished; });
}

void handleSignal(int signalNumber) {
    std::vector<SignalWatcher::Handler> handlers;
    {
        std::lock_guard<std::mutex> guard(gSignalLock);
        for (const auto& step : gSteps) {
            if (step.signals.count(signalNumber)) handlers.push_back(step.handler);
        }
        if (gWatchedSignals.count(signalNumber)) handlers.push_back(gSignalHandler);
    }
    for (const auto& handler : handlers) {
        if (handler) handler(signalNumber);
    }
}
}  // namespace

void SignalWatcher::loop() {
    bool workFinished = false;
    for (;;) {
        int timeoutMs = -1;
        bool exitNow = false;
        {
            std::lock_guard<std::mutex> guard(gSignalLock);
            if (gExitArmed) {
                exitNow = workFinished;
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(gExitDeadline - std::chrono::steady_clock::now());
                timeoutMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
            }
        }
        if (exitNow) {
            flushStreams(kStreamFlushLimit);
            _exit(0);
        }
        pollfd pfd = {gSignalPipe[0], POLLIN, 0};
        int ready = poll(&pfd, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            std::function<void()> onTimeout;
            {
                std::lock_guard<std::mutex> guard(gSignalLock);
                onTimeout = gExitOnTimeout;
            }
            if (onTimeout) onTimeout();
            // The work never reported back, but the console and log files still get their last
            // lines (the time-out's own among them).
            flushStreams(kStreamFlushLimit);
            _exit(0);
        }
        unsigned char bytes[64];
        ssize_t n = read(gSignalPipe[0], bytes, sizeof bytes);
        // Every byte already in the pipe is handled in arrival order before the exit check, so
        // a signal that came before the work finished is always handled.
        for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] == kWorkFinishedByte) {
                workFinished = true;
                continue;
            }
            if (bytes[i] == kWakeByte) continue;
            handleSignal(bytes[i]);
        }
        // Set only while the pipe is full, which keeps the loop awake until it gets here.
        for (int signalNumber = 1; signalNumber < kSignalSlots; ++signalNumber) {
            if (gOverflowed[signalNumber].exchange(false)) handleSignal(signalNumber);
        }
    }
}

}  // namespace platform::runtime
