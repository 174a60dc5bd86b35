#pragma once
// The built vorn-media-server program as a child process of a test, with its own data root,
// resources and port. The including test program defines VORN_MEDIA_SERVER_BINARY.
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/ServerTestSupport.h"

extern char** environ;

namespace vorn::test {

// A sanitized server program starts many times slower, more so while other sanitized tests share
// the cores: its start and end get a longer bound there, since a slow start is not a fault.
#if defined(VORN_THREAD_SANITIZER) || defined(VORN_ADDRESS_SANITIZER)
inline constexpr std::chrono::seconds kServerProcessWait{90};
#else
inline constexpr std::chrono::seconds kServerProcessWait{20};
#endif

class ServerProcess : public ChildProcess {
public:
    // port 0 lets the OS choose; the inherited VORN_MEDIA_SERVER_* settings never leak through.
    // With `errorPath`, the program's standard error goes to that file, with `outputPath` its
    // standard output.
    ServerProcess(const std::string& dataRoot, const std::string& resources, int port, const std::string& errorPath = "",
                  const std::string& outputPath = "")
        : ServerProcess(dataRoot, resources, PortText{std::to_string(port)}, errorPath, outputPath) {}

    // The port as the variable's text, for spellings a number does not keep ("032400").
    // `withoutRights`: as root, the program runs as user and group 65534 (giveToUnprivilegedUser
    // hands it the data root), which may take no port below the system's first unprivileged one.
    struct PortText {
        std::string text;
    };
    ServerProcess(const std::string& dataRoot, const std::string& resources, const PortText& port, const std::string& errorPath = "",
                  const std::string& outputPath = "", bool withoutRights = false, std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), VORN_MEDIA_SERVER_BINARY);
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (entry.rfind("VORN_MEDIA_SERVER_", 0) != 0) env.push_back(entry);
        }
        env.push_back("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR=" + dataRoot);
        env.push_back("VORN_MEDIA_SERVER_RESOURCES_DIR=" + resources);
        env.push_back("VORN_MEDIA_SERVER_PORT=" + port.text);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        logPath_ = dataRoot + "/Vorn Media Server/Logs/Vorn Media Server.log";
        struct stat st;
        if (stat(logPath_.c_str(), &st) == 0) previousLogInode_ = st.st_ino;
        pid_ = fork();
        if (pid_ == 0) {
            if (!freopen(outputPath.empty() ? "/dev/null" : outputPath.c_str(), "w", stdout)) _exit(126);
            if (!errorPath.empty() && !freopen(errorPath.c_str(), "w", stderr)) _exit(126);
            if (withoutRights && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }

    // True once this run's log holds the text; false at the deadline or when the process ended
    // without writing it. The log of an earlier run may still sit at the same path until the
    // new process rotates it, so only a new file counts while the process runs.
    bool waitForLog(const std::string& text, std::chrono::seconds timeout = kServerProcessWait) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (isNewLog() && readWholeFile(logPath_).find(text) != std::string::npos) return true;
            if (reap()) return readWholeFile(logPath_).find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    using ChildProcess::waitForExit;
    int waitForExit() { return ChildProcess::waitForExit(kServerProcessWait); }

    std::string log() const { return readWholeFile(logPath_); }

private:
    bool isNewLog() const {
        struct stat st;
        return stat(logPath_.c_str(), &st) == 0 && st.st_ino != previousLogInode_;
    }

    ino_t previousLogInode_ = 0;
    std::string logPath_;
};

}  // namespace vorn::test
