// VornMobile sent to the background and back in quick succession, asked for its window tree in
// between, and told to terminate at awkward moments (in the background, mid-restart, while players
// stream a large synced part and requests are relayed to the embedded server, as it launches, and
// followed by more signals): both servers answer again, players finish or are cut cleanly, the
// process's descriptors and threads come back, and a termination ends the process at once with
// status 0 and no crash left for the next launch to report.

#include "tests/app/shell/VornMobileProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Named, not anonymous: the test program's unity batches join this file with the other process
// tests, whose helpers share these names.
namespace vornmobile::lifecycle {

namespace fs = std::filesystem;

constexpr uint64_t kPartSize = 64ull << 20;
// How long a client waits for the next byte before it calls the connection hung.
constexpr time_t kClientPatienceSeconds = 10;
// Told it terminates, the app ends within 5 s whatever it waits for; the rest is for a busy machine.
constexpr auto kExitBound = std::chrono::seconds(12);
// What descriptors and threads may stay above their count before a moment of the cycles table:
// the relay's loopback connections to the embedded server kept for reuse (two descriptors each)
// and idle workers of the dispatch queues, which retire some seconds later. Far below what one
// descriptor or thread left behind per cycle would add.
constexpr size_t kSlack = 8;

size_t entries(pid_t pid, const char* folder) {
    std::error_code ec;
    size_t count = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/" + folder, ec), end; !ec && it != end; it.increment(ec)) ++count;
    return count;
}

size_t occurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

// Whether a signal sent to the running process still waits to be delivered (/proc's ShdPnd).
bool signalPending(pid_t pid, int number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos) return false;
        if (line.rfind("ShdPnd:", 0) == 0) return (std::strtoull(line.c_str() + 7, nullptr, 16) >> (number - 1)) & 1;
    }
    return false;
}

// Sends a signal as soon as the last one of its number has been delivered: the system merges a
// signal with a pending one of its number, and each of a user's moves counts.
void sendSignal(AppProcess& app, int number) {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (signalPending(app.pid(), number) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
    app.signal(number);
}

enum class Ending { whole, cut, hung };

struct Fetched {
    Ending ending = Ending::cut;
    int status = 0;
};

// One request on a connection whose every wait is bounded, read until the server ends it. Given
// `pacedUntil`, the body is read as a player does, a piece at a time, and let go once that is set.
// A body of `expectedBody` bytes or more (the head adds a few hundred) came whole.
Fetched fetch(uint16_t port, const std::string& target, uint64_t expectedBody, const std::atomic<bool>* pacedUntil = nullptr) {
    Fetched fetched;
    int fd = vorn::test::connectedSocket(port);
    if (fd < 0) return fetched;  // refused while the server restarts
    timeval timeout{kClientPatienceSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string head;
    uint64_t received = 0;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n > 0) {
            if (head.size() < 12) head.append(buffer.data(), std::min<size_t>(size_t(n), 12));
            received += uint64_t(n);
            if (!pacedUntil) continue;
            if (*pacedUntil) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) fetched.ending = Ending::hung;
        if (n == 0 && received >= expectedBody) fetched.ending = Ending::whole;
        break;
    }
    ::close(fd);
    if (head.rfind("HTTP/1.1 ", 0) == 0 && head.size() >= 12) fetched.status = std::atoi(head.c_str() + 9);
    return fetched;
}

// Players streaming the whole synced part over and over, and clients asking the embedded server
// through the relay, until stopped; how their requests ended.
class Traffic {
public:
    Traffic(uint16_t webPort, int players, int relayed) {
        for (int i = 0; i < players + relayed; ++i) {
            const bool player = i < players;
            threads_.emplace_back([this, webPort, player] {
                while (!stop_) {
                    record(player ? fetch(webPort, "/library/parts/7/file.mp4", kPartSize, &stop_).ending
                                  : fetch(webPort, "/library/sections", 1).ending);
                }
            });
        }
    }
    ~Traffic() { stop(); }
    // Each request in flight ends within the clients' patience.
    void stop() {
        stop_ = true;
        for (auto& thread : threads_)
            if (thread.joinable()) thread.join();
    }
    size_t count(Ending ending) const {
        std::lock_guard lock(mutex_);
        return counts_[int(ending)];
    }

private:
    void record(Ending ending) {
        std::lock_guard lock(mutex_);
        ++counts_[int(ending)];
    }

    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
    mutable std::mutex mutex_;
    size_t counts_[3] = {0, 0, 0};
};

// VornMobile on a fresh sandbox whose sync storage holds a large part (part 7).
class VornMobileLifecycle : public ::testing::Test {
protected:
    void SetUp() override { freshSandbox(); }
    void TearDown() override { finish(); }

    void freshSandbox() {
        finish();
        sandbox_ = std::make_unique<vorn::test::TempDir>("vorn-mobile-lifecycle");
        const fs::path part = fs::path(sandbox_->path) / "Library" / "Application Support" / "_Global" / "Sync" / "media_parts" / "7";
        fs::create_directories(part);
        std::ofstream(part / "key.mp4", std::ios::binary).close();
        fs::resize_file(part / "key.mp4", kPartSize);
    }
    // Started; its standard output read until it ends (the console log shares it: unread, a full
    // pipe would stop the app).
    void start() {
        mediaPort_ = vorn::test::closedPort();
        webPort_ = vorn::test::closedPort();
        // The system may hand the same free port out twice in a row.
        for (int tries = 0; tries < 20 && webPort_ == mediaPort_; ++tries) webPort_ = vorn::test::closedPort();
        ASSERT_NE(mediaPort_, webPort_);
        app_ = std::make_unique<AppProcess>(sandbox_->path, mediaPort_, webPort_);
        drain_ = std::thread([app = app_.get()] { app->allOutput(std::chrono::seconds(300)); });
    }
    // Launched, both servers answering and the app connected to its embedded server (until then it
    // restarts both servers on each failed test of that connection, restarts of its own).
    void launch() {
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(app_->reachesEmbeddedServer());
        expectServersAnswer();
    }
    // The exit status once the app has ended, or -1 (not by exit, or not within the bound).
    int exitStatus(std::chrono::seconds bound = kExitBound) {
        const int status = app_->waitForExit(bound);
        finish();
        return status;
    }
    void finish() {
        if (!app_) return;
        if (app_->waitForExit(std::chrono::milliseconds(0)) == -1) {
            app_->signal(SIGKILL);
            app_->waitForExit(std::chrono::seconds(30));
        }
        if (drain_.joinable()) drain_.join();
        app_.reset();
    }

    // The local web server's root, a request it relays, and the embedded server itself, each
    // answered within the bound.
    void expectServersAnswer() {
        const std::vector<std::pair<uint16_t, std::string>> requests = {
            {webPort_, "/"}, {webPort_, "/library/sections"}, {mediaPort_, "/identity"}};
        for (const auto& [port, target] : requests) {
            int status = 0;
            for (auto deadline = Clock::now() + std::chrono::seconds(30); status != 200 && Clock::now() < deadline;) {
                status = fetch(port, target, 1).status;
                if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            EXPECT_EQ(status, 200) << target << recentErrors();
        }
    }
    // Waits (bounded) until the app's log holds `text` more than `times` times.
    bool waitForMore(const std::string& text, size_t times, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        for (auto deadline = Clock::now() + timeout; Clock::now() < deadline;) {
            if (occurrences(app_->errors(), text) > times) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    size_t logged(const std::string& text) const { return occurrences(app_->errors(), text); }
    // Waits (bounded) until the signals sent have been taken: no more restarts for a while.
    void waitForRestartsToEnd() {
        size_t last = logged("Restarting Vorn Media Server");
        for (auto deadline = Clock::now() + std::chrono::seconds(30); Clock::now() < deadline;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const size_t now = logged("Restarting Vorn Media Server");
            if (now == last) return;
            last = now;
        }
    }
    // Descriptors and threads once they hold still (two readings alike), waiting a bounded time.
    std::pair<size_t, size_t> steadyCounts() const {
        std::pair<size_t, size_t> last{entries(app_->pid(), "fd"), entries(app_->pid(), "task")};
        for (int i = 0; i < 25; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::pair<size_t, size_t> now{entries(app_->pid(), "fd"), entries(app_->pid(), "task")};
            if (now == last) break;
            last = now;
        }
        return last;
    }
    // Descriptors and threads once they come down to the bounds, or at the deadline.
    std::pair<size_t, size_t> settledCounts(size_t fds, size_t threads) const {
        const auto deadline = Clock::now() + std::chrono::seconds(15);
        for (;;) {
            const size_t f = entries(app_->pid(), "fd"), t = entries(app_->pid(), "task");
            if ((f <= fds && t <= threads) || Clock::now() > deadline) return {f, t};
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // The run ended cleanly: no session left open for the next launch to report as a crash.
    void expectNoCrashLeft() const {
        const fs::path reports = fs::path(sandbox_->path) / "Library" / "CrashReports";
        EXPECT_FALSE(fs::exists(reports / "session.running"));
        std::error_code ec;
        EXPECT_TRUE(!fs::exists(reports / "outbox") || fs::is_empty(reports / "outbox", ec));
    }

    std::string recentErrors() const {
        std::string errors = app_ ? app_->errors() : std::string();
        size_t at = errors.size();
        for (int lines = 0; lines < 20 && at != std::string::npos && at > 0; ++lines) at = errors.rfind('\n', at - 1);
        return "\n" + (at == std::string::npos ? errors : errors.substr(at));
    }

    std::unique_ptr<vorn::test::TempDir> sandbox_;
    uint16_t mediaPort_ = 0;
    uint16_t webPort_ = 0;
    std::unique_ptr<AppProcess> app_;
    std::thread drain_;
};

// Cycles as a user's thumb makes them, each moment of the table in turn on one running app: signals
// back to back (each return arriving while the restart before it still runs), returns repeated, and
// cycles while players stream and requests are relayed; window trees asked for in between. At the
// end the app terminates from the background.
TEST_F(VornMobileLifecycle, RapidBackgroundAndForegroundCyclesLeaveBothServersAnswering) {
    ASSERT_NO_FATAL_FAILURE(launch());
    // After one cycle: the first restart makes what the later ones reuse.
    const size_t restarts = logged("Restarting Vorn Media Server");
    sendSignal(*app_, SIGUSR1);
    ASSERT_TRUE(waitForMore("Application did enter background", 0)) << recentErrors();
    sendSignal(*app_, SIGUSR2);
    ASSERT_TRUE(waitForMore("Restarting Vorn Media Server", restarts)) << recentErrors();
    const auto [fds, threads] = steadyCounts();

    struct Moment {
        const char* what;
        std::vector<int> signals;  // sent back to back
        int repeats;
        std::chrono::milliseconds pause;  // after each repeat
        bool traffic;
    };
    const std::vector<Moment> moments = {
        {"back to back", {SIGUSR1, SIGUSR2}, 25, std::chrono::milliseconds(0), false},
        {"returns repeated, trees asked for", {SIGUSR1, SIGUSR2, SIGUSR2, SIGHUP, SIGUSR2}, 10, std::chrono::milliseconds(0), false},
        {"while players stream and requests are relayed", {SIGUSR1, SIGUSR2, SIGHUP}, 15, std::chrono::milliseconds(30), true},
    };
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.what);
        const size_t before = logged("Restarting Vorn Media Server");
        auto traffic = moment.traffic ? std::make_unique<Traffic>(webPort_, 3, 3) : nullptr;
        if (traffic) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int i = 0; i < moment.repeats; ++i) {
            for (int number : moment.signals) sendSignal(*app_, number);
            std::this_thread::sleep_for(moment.pause);
        }
        // Signals of different numbers sent together may reach the app in either order: one more
        // return, a moment later, leaves it in the foreground either way.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sendSignal(*app_, SIGUSR2);
        // A starved app may not have begun the moment's first restart yet: quiet from the start
        // would read as the end.
        EXPECT_TRUE(waitForMore("Restarting Vorn Media Server", before)) << recentErrors();
        waitForRestartsToEnd();
        // Signals of one number still pending together reach the app once: on a loaded machine
        // (or under a sanitizer) more cycles fold into one. Sent with no pause, nearly all of them
        // may (3 restarts of 25 on two busy cores), so only the restart waited for above is counted
        // on; with a pause after each, a quarter.
        const size_t counted = moment.pause.count() > 0 ? size_t(moment.repeats) / 4 : 0;
        EXPECT_GT(logged("Restarting Vorn Media Server"), before + counted) << recentErrors();
        if (traffic) {
            traffic->stop();
            EXPECT_EQ(traffic->count(Ending::hung), 0u) << recentErrors();
            std::cout << "[ clients ] " << traffic->count(Ending::whole) << " requests answered whole, " << traffic->count(Ending::cut)
                      << " cut by a restart\n";
        }
        expectServersAnswer();
        const auto [fdsAfter, threadsAfter] = settledCounts(fds + kSlack, threads + kSlack);
        std::cout << "[ counts  ] " << fds << " descriptors and " << threads << " threads before, " << fdsAfter << " and " << threadsAfter
                  << " after\n";
        EXPECT_LE(fdsAfter, fds + kSlack);
        EXPECT_LE(threadsAfter, threads + kSlack);
    }
    EXPECT_GE(logged("controller=VNAppViewController"), 1u);

    const size_t backgrounds = logged("Application did enter background");
    sendSignal(*app_, SIGUSR1);
    EXPECT_TRUE(waitForMore("Application did enter background", backgrounds));
    sendSignal(*app_, SIGTERM);
    EXPECT_EQ(exitStatus(), 0);
    expectNoCrashLeft();
}

// Told to terminate at each moment of the table, each on an app of its own: the process ends within
// the bound with status 0, leaving no crash to report; players and relayed requests end with it.
TEST_F(VornMobileLifecycle, TerminationEndsTheAppAtOnceWhateverItIsDoing) {
    struct Moment {
        const char* what;
        std::vector<int> before;  // sent back to back before the termination
        bool traffic;
        std::vector<int> after;  // sent back to back after it
    };
    const std::vector<Moment> moments = {
        {"mid-restart", {SIGUSR1, SIGUSR2}, false, {}},
        {"mid-cycle while players stream and requests are relayed", {SIGUSR1, SIGUSR2, SIGHUP}, true, {}},
        // All after the app's main loop has stopped for good: none may hold up the exit.
        {"followed by more signals",
         {},
         false,
         {SIGUSR1, SIGUSR2, SIGHUP, SIGINT, SIGUSR1, SIGUSR2, SIGHUP, SIGTERM, SIGUSR1, SIGUSR2, SIGHUP, SIGINT}},
    };
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.what);
        freshSandbox();
        ASSERT_NO_FATAL_FAILURE(launch());
        auto traffic = moment.traffic ? std::make_unique<Traffic>(webPort_, 3, 3) : nullptr;
        if (traffic) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const size_t restarts = logged("Restarting Vorn Media Server");
        for (int number : moment.before) sendSignal(*app_, number);
        if (!moment.before.empty()) waitForMore("Restarting Vorn Media Server", restarts, std::chrono::seconds(5));
        const auto start = Clock::now();
        sendSignal(*app_, SIGTERM);
        for (int number : moment.after) sendSignal(*app_, number);
        EXPECT_EQ(exitStatus(), 0);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        std::cout << "[ ended   ] " << moment.what << ": in " << took.count() << " ms\n";
        EXPECT_LT(took, kExitBound);
        if (traffic) {
            traffic->stop();
            EXPECT_EQ(traffic->count(Ending::hung), 0u);
        }
        expectNoCrashLeft();
    }
}

// Each signal the process takes as an orderly end is the app's termination too: the app hears it
// will terminate and keeps what it must, and leaves no open session for the next launch to report
// as a crash of this run.
TEST_F(VornMobileLifecycle, EveryStopSignalIsATerminationOfTheApp) {
    for (int number : {SIGINT, SIGQUIT}) {
        SCOPED_TRACE("signal " + std::to_string(number));
        freshSandbox();
        ASSERT_NO_FATAL_FAILURE(launch());
        sendSignal(*app_, number);
        const bool heard = waitForMore("Application will terminate", 0, std::chrono::seconds(10));
        EXPECT_TRUE(heard) << recentErrors();
        EXPECT_EQ(exitStatus(), 0);
        expectNoCrashLeft();
    }
}

// Told to terminate in the moment between taking the system's signals and launching: the app
// launches first and then ends as an app told to terminate does, leaving no crash behind. The
// moment is a few milliseconds wide, from a point a little after the app writes its vendor
// identifier, and found by halving: a trial ended by the signal itself came too early, one ended
// by exit at or after the moment.
TEST_F(VornMobileLifecycle, TerminationAsItLaunchesLeavesNoCrashBehind) {
    using Microseconds = std::chrono::microseconds;
    Microseconds delay{0}, early{0};
    std::optional<Microseconds> late;
    int exits = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(40);
    for (int trial = 0; trial < 16 && Clock::now() < deadline && !HasFailure(); ++trial) {
        SCOPED_TRACE("signal " + std::to_string(delay.count()) + " us after the vendor identifier");
        freshSandbox();
        ASSERT_NO_FATAL_FAILURE(start());
        const fs::path identifier = fs::path(sandbox_->path) / ".identifierForVendor";
        for (auto wait = Clock::now() + std::chrono::seconds(30); !fs::exists(identifier) && Clock::now() < wait;)
            std::this_thread::sleep_for(Microseconds(50));
        ASSERT_TRUE(fs::exists(identifier));
        std::this_thread::sleep_for(delay);
        app_->signal(SIGTERM);
        // The launch itself comes first, however long it takes.
        const int status = exitStatus(std::chrono::seconds(60));
        if (status == 0) {
            ++exits;
            expectNoCrashLeft();
            late = delay;
        } else {
            early = delay;
        }
        delay = late ? (early + *late) / 2 : delay * 2 + Microseconds(500);
    }
    // At least one trial came to the moment (each that did was checked above). More are not
    // asked for: on a slow machine the search may spend its trials below the moment.
    if (!HasFailure()) {
        EXPECT_GE(exits, 1);
    }
}

}  // namespace vornmobile::lifecycle
