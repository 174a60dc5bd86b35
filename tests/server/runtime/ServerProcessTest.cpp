// Runs the built vorn-media-server as a child process against a private data root.
#include "RuntimeTestSupport.h"

#include "runtime/Preferences.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

using runtime_test::readWholeFile;
using runtime_test::seededResources;
using runtime_test::TempDir;
using namespace std::chrono_literals;

extern char** environ;

namespace {

// Compared with the whole end of the first log line, repeated spaces included, so a new version or
// build text in the server has to be entered here too.
const std::string kVersionLine = "INFO - Vorn Media Server v0.9.12.9.1-d80948a -    - build: ios-arm64 macosx";

// Owns one server process. The constructor starts it, the two wait functions poll it until a
// deadline, and the destructor kills it if it is still running, so a failed assertion leaves no
// server behind. An exit status can be collected only once, so whichever function gets it keeps it
// in status_ and sets reaped_ for the others.
class ServerProcess {
public:
    ServerProcess(const std::string& dataRoot, const std::string& resources) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            // Drops the server's own variables inherited from the caller's environment, so that
            // only the three set below apply. rfind with position 0 matches at the start of the
            // text only.
            if (entry.rfind("VORN_MEDIA_SERVER_", 0) != 0) env.push_back(entry);
        }
        env.push_back("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR=" + dataRoot);
        env.push_back("VORN_MEDIA_SERVER_RESOURCES_DIR=" + resources);
        // Never the fixed port: runs of this program may overlap with other servers.
        env.push_back("VORN_MEDIA_SERVER_PORT=0");
        std::vector<char*> envp;
        // The array points into the strings of env, so env must not change after this. execve
        // finds its end by the null pointer.
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        logPath_ = dataRoot + "/Vorn Media Server/Logs/Vorn Media Server.log";
        struct stat st;
        // Must be read before the fork, because the new process may rotate the log at once.
        if (stat(logPath_.c_str(), &st) == 0) previousLogInode_ = st.st_ino;
        pid_ = fork();
        if (pid_ == 0) {
            freopen("/dev/null", "w", stdout);
            char* argv[] = {const_cast<char*>(VORN_MEDIA_SERVER_BINARY), nullptr};
            execve(argv[0], argv, envp.data());
            // Reached only if execve fails. _exit ends the child without running the exit handlers
            // and static destructors copied from the test program, and waitForExit then reports
            // 127.
            _exit(127);
        }
    }
    ~ServerProcess() {
        // After a failed fork pid_ is -1, and kill with -1 would signal every process the user may
        // signal. Once the child is reaped its number may belong to another process, so it must
        // not be signalled either. The waitpid leaves no zombie.
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Waits, with a deadline, until this run's log holds the text. The log of an earlier run
    // may still sit at the same path until the new process rotates it, so the file must be
    // a new one.
    bool waitForLog(const std::string& text, std::chrono::seconds timeout = 20s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (isNewLog() && readWholeFile(logPath_).find(text) != std::string::npos) return true;
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                status_ = status;
                // The text may have been written between the check above and the end of the
                // process, so the log is read one last time.
                return readWholeFile(logPath_).find(text) != std::string::npos;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Exit status, or -1 when the process did not end normally within the deadline.
    int waitForExit(std::chrono::seconds timeout = 20s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        // Skipped when waitForLog has already collected the status, as a second waitpid on that
        // process would fail.
        while (!reaped_ && std::chrono::steady_clock::now() < deadline) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                status_ = status;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        // A server killed by a signal also gives -1, so a crash cannot pass for status 0 or 1.
        if (!reaped_ || !WIFEXITED(status_)) return -1;
        return WEXITSTATUS(status_);
    }

    void signal(int s) { kill(pid_, s); }
    pid_t pid() const { return pid_; }
    std::string log() const { return readWholeFile(logPath_); }

private:
    bool isNewLog() const {
        struct stat st;
        // A file keeps its inode when it is renamed, so the log of the last run is recognised by
        // its number until it has been moved away. With no earlier log the number stays 0 and the
        // first log counts as new.
        return stat(logPath_.c_str(), &st) == 0 && st.st_ino != previousLogInode_;
    }

    ino_t previousLogInode_ = 0;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string logPath_;
};

// Each search starts one character after the last match, so overlapping matches count too: "aa"
// occurs twice in "aaa".
int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

} // namespace

TEST(ServerProcess, StartsWithTheVersionLineAndStopsOnSigtermWithStatusZero) {
    TempDir dir;
    std::string resources = seededResources(dir.path);
    ServerProcess server(dir.path, resources);
    // The signal is sent only after this line is logged, so it meets a running server and not one
    // that is still setting up.
    ASSERT_TRUE(server.waitForLog("Starting HTTP server.")) << server.log();
    server.signal(SIGTERM);
    EXPECT_EQ(server.waitForExit(), 0);
    std::string log = server.log();
    std::string first = log.substr(0, log.find('\n'));
    EXPECT_NE(first.find("] " + kVersionLine), std::string::npos) << first;
    EXPECT_EQ(first.substr(first.size() - kVersionLine.size()), kVersionLine);
    // 15 is SIGTERM. The line end in the text makes sure that the number stops there.
    EXPECT_NE(log.find("DEBUG - Shutting down with signal 15\n"), std::string::npos);
    EXPECT_NE(log.find("DEBUG - Database: Shutting down."), std::string::npos);
    EXPECT_EQ(log.find("already in shutdown mode"), std::string::npos);
}

TEST(ServerProcess, SecondSignalIsLoggedAndIgnored) {
    TempDir dir;
    std::string resources = seededResources(dir.path);
    ServerProcess server(dir.path, resources);
    ASSERT_TRUE(server.waitForLog("Starting HTTP server.")) << server.log();
    // Stopped, the process receives both signals at once when it continues, so the second
    // certainly arrives while the first is being handled.
    server.signal(SIGSTOP);
    int status;
    // kill returns before the process has actually stopped. WUNTRACED makes waitpid report the
    // stop as well as an exit, so both signals are sent to a process that is already standing
    // still.
    ASSERT_EQ(waitpid(server.pid(), &status, WUNTRACED), server.pid());
    server.signal(SIGTERM);
    // It has to be a different signal: a second SIGTERM would merge with the one already pending
    // and arrive only once.
    server.signal(SIGINT);
    server.signal(SIGCONT);
    EXPECT_EQ(server.waitForExit(), 0);
    std::string log = server.log();
    // The signal number is left out, because either of the two may be handled first.
    EXPECT_EQ(occurrences(log, "DEBUG - Shutting down with signal "), 1) << log;
    EXPECT_EQ(occurrences(log, "DEBUG - Server is already in shutdown mode, ignoring this signal..."), 1) << log;
}

TEST(ServerProcess, SixRunsKeepFiveOldLogsAndPreferencesCarryOver) {
    TempDir dir;
    std::string resources = seededResources(dir.path);
    std::string prefsFile = dir.path + "/Vorn Media Server/Preferences.dat";
    std::string machineId;
    std::string logs = dir.path + "/Vorn Media Server/Logs/";
    for (int run = 1; run <= 6; ++run) {
        ServerProcess server(dir.path, resources);
        ASSERT_TRUE(server.waitForLog("Starting HTTP server.")) << "run " << run << "\n" << server.log();
        server.signal(SIGTERM);
        ASSERT_EQ(server.waitForExit(), 0);
        // Read from the file after the server has exited, through a store with no table
        // registered, so the identifier is the one the server saved.
        std::string id = MacPreferences(prefsFile).platformGetString("MachineIdentifier", "");
        // 32 hex digits and 4 hyphens.
        EXPECT_EQ(id.size(), 36u);
        if (run == 1) machineId = id;
        EXPECT_EQ(id, machineId) << "run " << run;
    }
    for (int n = 0; n <= 5; ++n) {
        // 0 stands for the current log, which has no number. Run 1 finds nothing to rotate and
        // runs 2 to 6 each move the older logs on by one, so the log of run 1 ends up as .5.
        std::string path = logs + "Vorn Media Server.log" + (n ? "." + std::to_string(n) : "");
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        std::string text = readWholeFile(path);
        EXPECT_NE(text.find(kVersionLine), std::string::npos) << path;
        EXPECT_NE(text.find("Shutting down with signal 15"), std::string::npos) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(logs + "Vorn Media Server.log.6"));
}

TEST(ServerProcess, StartUpFailureIsReportedAndEndsWithStatusOne) {
    TempDir dir;
    // The directory exists but is empty, so the start fails on what is missing inside it and not
    // on the path.
    std::filesystem::create_directories(dir.path + "/empty-resources");
    ServerProcess server(dir.path, dir.path + "/empty-resources");
    EXPECT_EQ(server.waitForExit(), 1);
    std::string log = server.log();
    EXPECT_NE(log.find(kVersionLine), std::string::npos) << log;
    // The cause is logged first and then the general error. The texts stop at the colon, so the
    // details after it may vary.
    EXPECT_NE(log.find("ERROR - Database corruption: "), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR - Error: Unable to set up server: "), std::string::npos) << log;
    EXPECT_EQ(log.find("Starting HTTP server."), std::string::npos) << log;
}
