// The kit's host program as a user starts it: a child process on a fresh sandbox, both servers
// on loopback ports free at test time, signals for the app's lifecycle.

#include "tests/support/HttpExchange.h"
#include "tests/support/ServerTestSupport.h"

#include "platform/foundation/XMLDocument.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Starts the host binary as a child process and checks it from outside: its two port lines on
// standard output, its HTTP answers, its messages on standard error and its exit status.
// HostProcess owns the child, reading standard output through a pipe and standard error through a
// file in the sandbox. The single test relies on order: the port lines are read first, then both
// servers are queried, then the signals are sent one at a time, with SIGTERM last because it ends
// the process.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

class HostProcess {
public:
    HostProcess(const std::string& sandbox, uint16_t mediaServerPort, uint16_t webServerPort) : errorPath_(sandbox + "/host-stderr.txt") {
        std::vector<std::string> env;
        // Inherited variables with this prefix are left out, so settings of the calling shell
        // neither reach the child nor appear twice beside the values added below.
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (entry.rfind("VORN_", 0) != 0) env.push_back(entry);
        }
        env.push_back("VORN_SANDBOX=" + sandbox);
        // The build tree's resources hold the kit bundle with the seed library and the server's own.
        env.push_back("VORN_RESOURCES_DIR=" + std::string(VORN_SERVER_RESOURCES_DIR));
        env.push_back("VORN_MEDIA_SERVER_RESOURCES_DIR=" + std::string(VORN_SERVER_RESOURCES_DIR));
        env.push_back("VORN_MEDIA_SERVER_PORT=" + std::to_string(mediaServerPort));
        env.push_back("VORN_LOCAL_WEB_SERVER_PORT=" + std::to_string(webServerPort));
        env.push_back("VORN_LOCAL_BIND_ADDRESS=127.0.0.1");
        env.push_back("VORN_NET_LOOPBACK_ONLY=1");
        // The pointers lead into the strings of env, so nothing may be added to env from here on.
        // The array is built before the fork, which leaves the child little to do before execve.
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int out[2];
        // On failure pid_ and stdout_ keep their -1 and the destructor has nothing to release.
        // O_CLOEXEC closes both pipe ends at execve, while the copy dup2 makes on standard output
        // stays open. With the parent's write end closed too, reading reaches end of file once the
        // child is gone.
        if (pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            int err = ::open(errorPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) dup2(err, STDERR_FILENO);
            char* argv[] = {const_cast<char*>(VORNKIT_HOST_BINARY), nullptr};
            execve(argv[0], argv, envp.data());
            // Reached only when execve failed. _exit skips the exit handlers and stream buffers
            // copied from the test process, and 127 then shows up in waitForExit.
            _exit(127);
        }
        ::close(out[1]);
        stdout_ = out[0];
    }
    ~HostProcess() {
        // Once a child is reaped its pid may be given to another process, so only an unreaped one
        // is killed. The blocking waitpid then leaves no zombie.
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0) ::close(stdout_);
    }

    // The next line of standard output, waiting for it until the deadline.
    std::optional<std::string> readLine(std::chrono::seconds timeout) {
        auto deadline = Clock::now() + timeout;
        for (;;) {
            // One read may bring several lines: from "a\nb\n" this call returns "a", and "b\n"
            // stays in output_ for the next call, which then needs no read.
            if (auto end = output_.find('\n'); end != std::string::npos) {
                std::string line = output_.substr(0, end);
                output_.erase(0, end + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd pfd{stdout_, POLLIN, 0};
            // A timeout or an interrupted poll goes round again, and the check of the time left
            // decides whether to give up.
            if (::poll(&pfd, 1, int(left)) <= 0) continue;
            char buffer[4096];
            ssize_t n = ::read(stdout_, buffer, sizeof buffer);
            // At end of file an unfinished last line is not returned; it stays in output_.
            if (n <= 0) return std::nullopt;
            output_.append(buffer, size_t(n));
        }
    }

    // True once standard error holds the text; false at the deadline or when the process ended.
    bool waitForError(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (errors().find(text) != std::string::npos) return true;
            // The file is read again after the process has ended, since the text may have been
            // written between the first look and the exit.
            if (reap()) return errors().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Reads the file from its start each time, so waitForError also finds text written before it
    // was called.
    std::string errors() const { return vorn::test::readWholeFile(errorPath_); }

    // Exit status, or -1 when the process did not end normally within the deadline.
    int waitForExit(std::chrono::milliseconds timeout) {
        auto deadline = Clock::now() + timeout;
        while (!reap() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A process ended by a signal gives -1 as well, the same as one still running.
        if (!reaped_ || !WIFEXITED(status_)) return -1;
        return WEXITSTATUS(status_);
    }
    void signal(int number) { kill(pid_, number); }

private:
    bool reap() {
        // waitpid hands over a child's status only once, so the result is kept in status_ and
        // later calls answer from reaped_.
        if (reaped_) return true;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            status_ = status;
        }
        return reaped_;
    }

    std::string errorPath_;
    pid_t pid_ = -1;
    int stdout_ = -1;
    std::string output_;
    bool reaped_ = false;
    int status_ = 0;
};

// The answer once the server gives one, trying until the deadline (the embedded server opens its
// listener on its own queue after the launch).
vorn::test::Answer firstAnswer(uint16_t port, const std::string& target, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    // Only status 200 ends the wait early. Any other answer is retried, and the last one is
    // returned at the deadline so that the caller's check can show it.
    auto deadline = Clock::now() + timeout;
    vorn::test::Answer answer;
    while (Clock::now() < deadline) {
        answer = vorn::test::exchange("127.0.0.1", port, "GET", target);
        if (answer.status == 200) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return answer;
}

TEST(HostProcess, LaunchesBothServersFollowsTheLifecycleSignalsAndExitsOnTerm) {
    vorn::test::TempDir sandbox("vornkit-host");
    uint16_t mediaPort = vorn::test::closedPort();
    uint16_t webPort = vorn::test::closedPort();
    ASSERT_NE(mediaPort, webPort);
    HostProcess host(sandbox.path, mediaPort, webPort);

    // readLine gives no value on a timeout, which never equals a string, so a missing line fails
    // here. The lines are taken in order: the media server's must come first.
    EXPECT_EQ(host.readLine(std::chrono::seconds(30)), "Embedded media server port: " + std::to_string(mediaPort)) << host.errors();
    EXPECT_EQ(host.readLine(std::chrono::seconds(5)), "Local web server port: " + std::to_string(webPort)) << host.errors();

    auto identity = firstAnswer(mediaPort, "/identity");
    EXPECT_EQ(identity.status, 200) << host.errors();
    EXPECT_TRUE(std::filesystem::is_regular_file(sandbox.path + "/Library/Application Support/Vorn Media Server/Plug-in Support/Databases/"
                                                                "com.vornapp.plugins.library.db"));

    auto root = firstAnswer(webPort, "/");
    ASSERT_EQ(root.status, 200) << root.body;
    auto document = platform::foundation::XMLDocument::documentWithXMLString(root.body);
    ASSERT_TRUE(document);
    auto clientIdentifier = root.headers.valueForField("X-Vorn-Client-Identifier");
    ASSERT_TRUE(clientIdentifier);
    EXPECT_EQ(document.rootElement().attributeForName("machineIdentifier"), *clientIdentifier);

    EXPECT_EQ(vorn::test::exchange("127.0.0.1", webPort, "GET", "/serverproxy/0000-abcd//library/parts/1/file.mp4").status, 400);

    // Two signals sent together may reach the watcher in either order: the second waits.
    host.signal(SIGUSR1);
    EXPECT_TRUE(host.waitForError("Application did enter background"));
    host.signal(SIGUSR2);
    EXPECT_TRUE(host.waitForError("Restarting Vorn Media Server"));
    EXPECT_TRUE(host.waitForError("Web server already running, stopping first"));
    EXPECT_EQ(firstAnswer(webPort, "/").status, 200);

    auto term = Clock::now();
    host.signal(SIGTERM);
    // The wait is longer than the limit checked next: an exit after 7 seconds passes here with
    // status 0 and fails below, which tells a slow exit from a hung one.
    EXPECT_EQ(host.waitForExit(std::chrono::seconds(10)), 0) << host.errors();
    EXPECT_LT(Clock::now() - term, std::chrono::seconds(5));
}

}  // namespace
