#pragma once
// VornMobile as a child process for tests: a fresh sandbox, both of its servers on loopback ports
// the test picks, its standard output read line by line and its standard error kept in a file;
// and what a controller on the network uses to talk to it.

#include "tests/support/ChildProcess.h"
#include "tests/support/HttpExchange.h"
#include "tests/support/LibraryAnswers.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/ServerTestSupport.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vornmobile {

using Clock = std::chrono::steady_clock;

class AppProcess : public vorn::test::ChildProcess {
public:
    // `environment`: further "NAME=value" entries, each replacing one of the same name above.
    // `withoutFileRights`: as root, the program runs as user and group 65534, where file permissions hold.
    // `streamsClosed`: it starts with standard input, output and error closed (nothing to read).
    AppProcess(const std::string& sandbox, uint16_t mediaServerPort, uint16_t webServerPort, std::vector<std::string> arguments = {},
               const std::vector<std::string>& environment = {}, bool withoutFileRights = false, bool streamsClosed = false)
        : sandbox_(sandbox), errorPath_(sandbox + "/app-stderr.txt") {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (entry.rfind("VORN_", 0) != 0 && entry.rfind("XCInjectBundle=", 0) != 0) env.push_back(entry);
        }
        env.push_back("VORN_SANDBOX=" + sandbox);
        // The build tree's resources hold the kit bundle with the seed library and the server's own.
        env.push_back("VORN_RESOURCES_DIR=" + std::string(VORN_SERVER_RESOURCES_DIR));
        env.push_back("VORN_MEDIA_SERVER_RESOURCES_DIR=" + std::string(VORN_SERVER_RESOURCES_DIR));
        env.push_back("VORN_MEDIA_SERVER_PORT=" + std::to_string(mediaServerPort));
        env.push_back("VORN_LOCAL_WEB_SERVER_PORT=" + std::to_string(webServerPort));
        env.push_back("VORN_LOCAL_BIND_ADDRESS=127.0.0.1");
        // Discovery too, on ports of its own: copies side by side would otherwise share the app's.
        env.push_back("VORN_SERVER_DISCOVERY_PORT=" + std::to_string(vorn::test::closedPort(SOCK_DGRAM)));
        env.push_back("VORN_PLAYER_DISCOVERY_PORT=" + std::to_string(vorn::test::closedPort(SOCK_DGRAM)));
        env.push_back("VORN_NET_LOOPBACK_ONLY=1");
        for (const auto& entry : environment) {
            const std::string name = entry.substr(0, entry.find('=') + 1);
            std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
            env.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argvStrings{VORN_MOBILE_BINARY};
        argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : argvStrings) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            int err = ::open(errorPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) dup2(err, STDERR_FILENO);
            if (streamsClosed) {
                for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::close(fd);
            }
            if (withoutFileRights && ::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        ::close(out[1]);
        stdout_ = out[0];
    }
    ~AppProcess() {
        if (stdout_ >= 0) ::close(stdout_);
    }

    // The next standard-output line that starts with the prefix (the console log shares the
    // stream), waiting for it until the deadline.
    std::optional<std::string> lineStartingWith(const std::string& prefix, std::chrono::seconds timeout) {
        auto deadline = Clock::now() + timeout;
        for (;;) {
            for (auto end = output_.find('\n'); end != std::string::npos; end = output_.find('\n')) {
                std::string line = output_.substr(0, end);
                output_.erase(0, end + 1);
                if (line.rfind(prefix, 0) == 0) return line;
            }
            if (!readMore(deadline)) return std::nullopt;
        }
    }
    // Everything on standard output until the process closes it.
    std::string allOutput(std::chrono::seconds timeout) {
        auto deadline = Clock::now() + timeout;
        while (readMore(deadline)) {
        }
        return output_;
    }

    // Stops reading standard output for good, as a reader that went away (`| head`) does.
    void closeOutput() {
        if (stdout_ >= 0) ::close(stdout_);
        stdout_ = -1;
    }

    bool waitForError(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (errors().find(text) != std::string::npos) return true;
            if (reap()) return errors().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string errors() const { return vorn::test::readWholeFile(errorPath_); }

    // Whether the app reached its own embedded server in time. Failing, it tells why from the
    // app's lines about that connection and both servers, and from the embedded server's own log:
    // a port another program took, tests that timed out, restarts that ran out, a server that
    // never opened its library. Short enough to survive a CI log that keeps only its tail.
    ::testing::AssertionResult reachesEmbeddedServer(std::chrono::seconds timeout = std::chrono::seconds(60)) {
        if (waitForError("Activating connection <VNKVornEmbeddedServerConnection", timeout)) return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure();
        failure << "no connection to the embedded server after " << timeout.count() << " s; what the app said of it:\n";
        const auto quote = [&failure](const std::string& text, const std::vector<std::string>& words, size_t most) {
            std::istringstream lines(text);
            size_t quoted = 0;
            for (std::string line; quoted < most && std::getline(lines, line);) {
                if (std::none_of(words.begin(), words.end(), [&](const std::string& w) { return line.find(w) != std::string::npos; }))
                    continue;
                failure << "  " << line.substr(0, 220) << "\n";
                ++quoted;
            }
        };
        quote(errors(),
              {"VNKConnectionManager", "EmbeddedServer", "Web Server", "web server", "Media Server", "embedded server:", "Maximum"}, 30);
        failure << "what the embedded server logged beyond its debug lines:\n";
        quote(vorn::test::readWholeFile(sandbox_ + "/Library/Application Support/Vorn Media Server/Logs/Vorn Media Server.log"),
              {" INFO - ", " WARN - ", " ERROR - "}, 15);
        return failure;
    }

private:
    bool readMore(Clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd pfd{stdout_, POLLIN, 0};
        if (::poll(&pfd, 1, int(left)) <= 0) return Clock::now() < deadline;
        char buffer[4096];
        ssize_t n = ::read(stdout_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, size_t(n));
        return true;
    }

    std::string sandbox_;
    std::string errorPath_;
    int stdout_ = -1;
    std::string output_;
};

// The answer once the server gives one, trying until the deadline (the embedded server opens its
// listener on its own queue after the launch).
inline vorn::test::Answer firstAnswer(uint16_t port, const std::string& target, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    auto deadline = Clock::now() + timeout;
    vorn::test::Answer answer;
    while (Clock::now() < deadline) {
        answer = vorn::test::exchange("127.0.0.1", port, "GET", target);
        if (answer.status == 200) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return answer;
}

// The first answer of any status. While the embedded server is still starting, the app's test of
// its connection fails and the app restarts both servers, as it does on every such failure: a
// request in flight then loses its connection (no status) and is sent again.
inline vorn::test::Answer answerAcrossRestarts(uint16_t port, const std::string& target,
                                               const std::vector<std::pair<std::string, std::string>>& headers,
                                               std::chrono::seconds timeout = std::chrono::seconds(30)) {
    auto deadline = Clock::now() + timeout;
    vorn::test::Answer answer;
    while (Clock::now() < deadline) {
        answer = vorn::test::exchange("127.0.0.1", port, "GET", target, headers);
        if (answer.status != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return answer;
}

// Polls the app's timelines as the controller until the video timeline satisfies `done` or the
// deadline passes; the last answer's body either way.
inline std::string pollVideoTimelineUntil(uint16_t port, const std::vector<std::pair<std::string, std::string>>& controller, int& commandID,
                                          const std::function<bool(const vorn::test::XmlAnswer&)>& done,
                                          std::chrono::seconds timeout = std::chrono::seconds(15)) {
    auto deadline = Clock::now() + timeout;
    std::string body;
    while (Clock::now() < deadline) {
        auto poll = vorn::test::exchange("127.0.0.1", port, "GET", "/player/timeline/poll?wait=0&commandID=" + std::to_string(++commandID),
                                         controller);
        if (poll.status == 200) {
            body = poll.body;
            if (done(vorn::test::XmlAnswer(body))) return body;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return body;
}

inline std::string videoAttribute(const vorn::test::XmlAnswer& timelines, const std::string& name) {
    return timelines.value("/MediaContainer/Timeline[@type='video']/@" + name);
}

inline std::function<bool(const vorn::test::XmlAnswer&)> videoState(const std::string& state) {
    return [state](const vorn::test::XmlAnswer& timelines) { return videoAttribute(timelines, "state") == state; };
}

// A subscribed controller's own listener: the timelines the player posts to it.
class TimelineListener {
public:
    TimelineListener() {
        server_.Post("/:/timeline", [this](const httplib::Request& request, httplib::Response&) {
            std::lock_guard lock(mutex_);
            posted_.push_back(request.body);
            senders_.push_back(request.get_header_value("X-Vorn-Client-Identifier"));
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop before the listener runs would not end it.
        for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~TimelineListener() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    // The first timelines posted after the ones already seen for which `done` holds, waiting
    // until the deadline; empty when none came.
    std::string nextWhere(const std::function<bool(const vorn::test::XmlAnswer&)>& done,
                          std::chrono::seconds timeout = std::chrono::seconds(10)) {
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            {
                std::lock_guard lock(mutex_);
                for (; seen_ < posted_.size(); ++seen_)
                    if (done(vorn::test::XmlAnswer(posted_[seen_]))) return posted_[seen_++];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }

    // The client identifier each post so far named as its sender.
    std::vector<std::string> senders() {
        std::lock_guard lock(mutex_);
        return senders_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> posted_;
    std::vector<std::string> senders_;
    size_t seen_ = 0;
};
}  // namespace vornmobile
