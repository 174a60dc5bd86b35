#pragma once
// A test's child program, run with its standard output (and, when asked, its error) in files,
// that the test kills at a moment of its choosing or waits for within a bound. Ended with the
// object, killed if it still runs, its files removed.

#include "platform/base/FileContents.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vorn::test {

class SandboxChild {
public:
    // errors apart: the child's standard error goes to output + ".err"; otherwise it is the test's.
    SandboxChild(std::vector<std::string> arguments, std::string output, bool errorsApart = false)
        : output_(std::move(output)), errorsApart_(errorsApart) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (errorsApart_)
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (output_ + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    SandboxChild(const SandboxChild&) = delete;
    SandboxChild& operator=(const SandboxChild&) = delete;
    ~SandboxChild() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove(output_, ignored);
        if (errorsApart_) std::filesystem::remove(output_ + ".err", ignored);
    }

    bool started() const { return pid_ > 0; }
    bool running() {
        if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
        return !ended_;
    }
    void killNow() {
        if (pid_ <= 0 || ended_) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        ended_ = true;
    }
    // Exit status, -1 when it did not end normally within the bound.
    int waitForExit(std::chrono::seconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (pid_ > 0 && !ended_ && std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_)
                ended_ = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ended_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    std::string output() const {
        std::string text = platform::readFileContents(output_).value_or(std::string());
        if (errorsApart_) text += platform::readFileContents(output_ + ".err").value_or(std::string());
        return text;
    }

private:
    std::string output_;
    bool errorsApart_ = false;
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

}  // namespace vorn::test
