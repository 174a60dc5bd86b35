// Runs the built vorn-media-server as a child process against a private data root.
#include "tests/server/program/ProgramTestSupport.h"

#include "server/program/ServerMain.h"
#include "server/runtime/Preferences.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/ServerProcessSupport.h"
#include "tests/support/WithoutFileRights.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace vorn::server;
using namespace vorn::test;

namespace {

// Never the fixed port: runs of this program may overlap with other servers.
class AnyPortServer : public ServerProcess {
public:
    AnyPortServer(const std::string& dataRoot, const std::string& resources, const std::string& errorPath = "")
        : ServerProcess(dataRoot, resources, 0, errorPath) {}
};

const std::string kVersionLine = "INFO - Vorn Media Server v0.9.12.9.1-d80948a -    - build: ios-arm64 macosx";

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

// A named pipe for the program's output, already full, so that the program is held at its first
// write until the test reads or lets go. Neither end is inherited by the program: a copy of the
// reader there would keep the pipe open.
struct FullOutputPipe {
    explicit FullOutputPipe(const std::string& folder) : path(folder + "/stdout") {
        if (::mkfifo(path.c_str(), 0600) != 0) return;
        reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        filler = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (filler < 0) return;
        ::fcntl(filler, F_SETPIPE_SZ, 4096);
        const std::string block(4096, '.');
        for (int i = 0; i < 64 && ::write(filler, block.data(), block.size()) > 0; ++i) {
        }
    }
    ~FullOutputPipe() { closeBoth(); }
    bool opened() const { return reader >= 0 && filler >= 0; }
    void closeBoth() {
        if (filler >= 0) ::close(filler);
        if (reader >= 0) ::close(reader);
        filler = reader = -1;
    }
    // Whether the program came to block on its first write before the wait ran out.
    static bool holds(const ServerProcess& server) {
        for (auto deadline = std::chrono::steady_clock::now() + kServerProcessWait; std::chrono::steady_clock::now() < deadline;) {
            if (readWholeFile("/proc/" + std::to_string(server.pid()) + "/wchan").find("pipe_write") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    std::string path;
    int reader = -1;
    int filler = -1;
};

}  // namespace

TEST(ServerProcess, StartsWithTheVersionLineAndStopsOnSigtermWithStatusZero) {
    TempDir dir;
    std::string resources = seededResources(dir.path);
    AnyPortServer server(dir.path, resources);
    ASSERT_TRUE(server.waitForLog("Starting HTTP server.")) << server.log();
    server.signal(SIGTERM);
    EXPECT_EQ(server.waitForExit(), 0);
    std::string log = server.log();
    std::string first = log.substr(0, log.find('\n'));
    EXPECT_NE(first.find("] " + kVersionLine), std::string::npos) << first;
    EXPECT_EQ(first.substr(first.size() - kVersionLine.size()), kVersionLine);
    EXPECT_NE(log.find("DEBUG - Shutting down with signal 15\n"), std::string::npos);
    EXPECT_NE(log.find("DEBUG - Database: Shutting down."), std::string::npos);
    EXPECT_EQ(log.find("already in shutdown mode"), std::string::npos);
}

TEST(ServerProcess, SecondSignalIsLoggedAndIgnored) {
    TempDir dir;
    std::string resources = seededResources(dir.path);
    AnyPortServer server(dir.path, resources);
    ASSERT_TRUE(server.waitForLog("Starting HTTP server.")) << server.log();
    // Stopped, the process receives both signals at once when it continues, so the second
    // certainly arrives while the first is being handled.
    server.signal(SIGSTOP);
    int status;
    ASSERT_EQ(waitpid(server.pid(), &status, WUNTRACED), server.pid());
    server.signal(SIGTERM);
    server.signal(SIGINT);
    server.signal(SIGCONT);
    EXPECT_EQ(server.waitForExit(), 0);
    std::string log = server.log();
    EXPECT_EQ(occurrences(log, "DEBUG - Shutting down with signal "), 1) << log;
    EXPECT_EQ(occurrences(log, "DEBUG - Server is already in shutdown mode, ignoring this signal..."), 1) << log;
}

// A starter may hand the program its stop signals blocked (the mask survives exec): a service
// manager's stop must still be an orderly one, each of them, not a wait for the kill that follows.
TEST(ServerProcess, StopSignalsBlockedByItsStarterStillStopIt) {
    for (int signalNumber : {SIGTERM, SIGINT, SIGQUIT}) {
        TempDir dir;
        std::string resources = seededResources(dir.path);
        sigset_t stops, previous;
        sigemptyset(&stops);
        for (int s : {SIGTERM, SIGINT, SIGQUIT, SIGHUP}) sigaddset(&stops, s);
        // The child inherits this thread's mask; this test program gets it back at once.
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stops, &previous), 0);
        AnyPortServer server(dir.path, resources);
        ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &previous, nullptr), 0);
        ASSERT_TRUE(server.waitForLog("Starting HTTP server.")) << server.log();
        server.signal(signalNumber);
        EXPECT_EQ(server.waitForExit(std::chrono::seconds(10)), 0) << "signal " << signalNumber;
        EXPECT_NE(server.log().find("DEBUG - Shutting down with signal " + std::to_string(signalNumber) + "\n"), std::string::npos)
            << server.log();
    }
}

// A starter that reads the program's output may stop it as soon as the first lines come, before
// the server has begun to start: that stop is as clean as any, and a hang-up then is ignored as it
// is once the server runs. The program is held right there, at its first write to standard output,
// by a pipe left full until the signal has been sent.
TEST(ServerProcess, AStopAsTheProgramFirstSpeaksIsACleanStop) {
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        TempDir dir;
        std::string resources = seededResources(dir.path);
        FullOutputPipe output(dir.path);
        ASSERT_TRUE(output.opened()) << std::strerror(errno);
        ServerProcess server(dir.path, resources, 0, "", output.path);
        ASSERT_TRUE(FullOutputPipe::holds(server)) << "the program never wrote its first lines";
        server.signal(signalNumber);
        // Let the signal land before the write goes on.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        char drain[4096];
        while (::read(output.reader, drain, sizeof drain) > 0) {
        }
        int stopSignal = signalNumber;
        if (signalNumber == SIGHUP) {
            EXPECT_TRUE(server.waitForLog("Starting HTTP server.")) << "the hang-up ended the program";
            stopSignal = SIGTERM;
            server.signal(stopSignal);
        }
        EXPECT_EQ(server.waitForExit(), 0) << "signal " << signalNumber;
        EXPECT_NE(server.log().find("DEBUG - Shutting down with signal " + std::to_string(stopSignal) + "\n"), std::string::npos)
            << server.log();
    }
}

// A reader of the program's output that goes away before its first lines (a log pipe whose
// reader ended) ends no server: the lines fail unread and the server starts and stops as ever, as
// it does once it ignores SIGPIPE. The program is held at its first write by a full pipe, and the
// pipe's reader closes then.
TEST(ServerProcess, AnOutputReaderThatWentAwayEndsNoServer) {
    TempDir dir;
    std::string resources = seededResources(dir.path);
    FullOutputPipe output(dir.path);
    ASSERT_TRUE(output.opened()) << std::strerror(errno);
    ServerProcess server(dir.path, resources, 0, "", output.path);
    ASSERT_TRUE(FullOutputPipe::holds(server)) << "the program never wrote its first lines";
    output.closeBoth();
    ASSERT_TRUE(server.waitForLog("Starting HTTP server.")) << "the server ended as its output went unread\n" << server.log();
    server.signal(SIGTERM);
    EXPECT_EQ(server.waitForExit(), 0);
}

TEST(ServerProcess, SixRunsKeepFiveOldLogsAndPreferencesCarryOver) {
    TempDir dir;
    std::string resources = seededResources(dir.path);
    std::string prefsFile = dir.path + "/Vorn Media Server/Preferences.dat";
    std::string machineId;
    std::string logs = dir.path + "/Vorn Media Server/Logs/";
    for (int run = 1; run <= 6; ++run) {
        AnyPortServer server(dir.path, resources);
        ASSERT_TRUE(server.waitForLog("Starting HTTP server.")) << "run " << run << "\n" << server.log();
        server.signal(SIGTERM);
        ASSERT_EQ(server.waitForExit(), 0);
        std::string id = MacPreferences(prefsFile).platformGetString("MachineIdentifier", "");
        EXPECT_EQ(id.size(), 36u);
        if (run == 1) machineId = id;
        EXPECT_EQ(id, machineId) << "run " << run;
    }
    for (int n = 0; n <= 5; ++n) {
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
    std::filesystem::create_directories(dir.path + "/empty-resources");
    AnyPortServer server(dir.path, dir.path + "/empty-resources");
    EXPECT_EQ(server.waitForExit(), 1);
    std::string log = server.log();
    EXPECT_NE(log.find(kVersionLine), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR - Database corruption: "), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR - Error: Unable to set up server: "), std::string::npos) << log;
    EXPECT_EQ(log.find("Starting HTTP server."), std::string::npos) << log;
}

TEST(ServerProcess, DataRootThatIsNoFolderEndsWithStatusOneInsteadOfAnAbort) {
    TempDir dir;
    std::string resources = seededResources(dir.path);
    for (const std::string& blocked : {dir.path + "/root-file", dir.path + "/root/Vorn Media Server"}) {
        std::filesystem::create_directories(std::filesystem::path(blocked).parent_path());
        std::ofstream(blocked) << "not a folder";
        const std::string root = blocked.ends_with("/Vorn Media Server") ? dir.path + "/root" : blocked;
        AnyPortServer server(root, resources);
        EXPECT_EQ(server.waitForExit(), 1) << root;
    }
}

// The program takes no options: one given (a port, say) would otherwise be passed over and the
// server run as if it had not been, with nothing to tell the user. It is refused before the data
// folder is touched.
TEST(ServerProcess, AnyCommandLineArgumentIsRefusedBeforeAnythingIsMade) {
    TempDir dir;
    std::string resources = seededResources(dir.path);
    const std::vector<std::vector<std::string>> cases = {{"--port", "9000"}, {"--help"}, {"9000"}, {""}};
    for (const auto& arguments : cases) {
        const std::string root = dir.path + "/root";
        const std::string errorPath = dir.path + "/stderr.txt";
        ServerProcess server(root, resources, ServerProcess::PortText{"0"}, errorPath, "", false, arguments);
        EXPECT_EQ(server.waitForExit(std::chrono::seconds(10)), 2) << arguments.front();
        const std::string errors = readWholeFile(errorPath);
        EXPECT_NE(errors.find("Unknown option: \"" + arguments.front() + "\""), std::string::npos) << errors;
        EXPECT_NE(errors.find("Usage: vorn-media-server\n"), std::string::npos) << errors;
        EXPECT_FALSE(std::filesystem::exists(root)) << arguments.front();
    }
}

// A data folder this user may not write fails the set-up with its own cause, not with the "no
// such file" of the library file in the folder that could not be made.
TEST(ServerProcess, ADataFolderThisUserMayNotWriteIsNamedAsTheCause) {
    TempDir dir;
    if (!permissionsAreEnforced(dir.path)) GTEST_SKIP() << "file permissions are not enforced for this process";
    std::string resources = seededResources(dir.path);
    giveToUnprivilegedUser(dir.path);
    const std::string root = dir.path + "/locked";
    ASSERT_EQ(::mkdir(root.c_str(), 0555), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(root.c_str(), 0555), 0);
    const std::string outputPath = dir.path + "/stdout.txt";
    ServerProcess server(root, resources, ServerProcess::PortText{"0"}, dir.path + "/stderr.txt", outputPath, true);
    EXPECT_EQ(server.waitForExit(), 1);
    const std::string output = readWholeFile(outputPath);
    const auto at = output.find("Error: Unable to set up server: ");
    ASSERT_NE(at, std::string::npos) << output;
    const std::string error = output.substr(at, output.find('\n', at) - at);
    EXPECT_NE(error.find("Permission denied [" + root + "/Vorn Media Server/"), std::string::npos) << error;
    EXPECT_EQ(error.find("No such file"), std::string::npos) << error;
}

// A launcher's umask that takes the owner's own rights (0777) would leave the server folders and
// files it cannot open, now or at any later start: it starts and serves, and what it makes stays
// closed to everyone else, as that umask asks.
TEST(ServerProcess, AUmaskThatDeniesTheOwnerStillLeavesItsFilesToIt) {
    TempDir dir;
    if (!permissionsAreEnforced(dir.path)) GTEST_SKIP() << "file permissions are not enforced for this process";
    std::string resources = seededResources(dir.path);
    const std::string root = dir.path + "/root";
    std::filesystem::create_directories(root);
    giveToUnprivilegedUser(dir.path);
    // The child takes this process's umask with it; this test program gets its own back at once.
    const mode_t previous = ::umask(0777);
    ServerProcess server(root, resources, ServerProcess::PortText{"0"}, dir.path + "/stderr.txt", "", true);
    ::umask(previous);
    ASSERT_TRUE(server.waitForLog("Starting HTTP server.")) << readWholeFile(dir.path + "/stderr.txt") << server.log();
    server.signal(SIGTERM);
    EXPECT_EQ(server.waitForExit(), 0);
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat info {};
        ASSERT_EQ(::lstat(it->path().c_str(), &info), 0);
        const mode_t owner = S_ISDIR(info.st_mode) ? 0700 : 0600;
        EXPECT_EQ(info.st_mode & 0777, owner) << it->path();
    }
}

// A second server on a data folder in use would rotate the running one's log away and write its
// own view of the preferences and the library over the running one's. It is turned away before it
// touches anything, saying which folder; the running one goes on; a killed holder keeps no one out.
TEST(ServerProcess, ASecondServerOnADataFolderInUseIsTurnedAway) {
    TempDir dir;
    std::string resources = seededResources(dir.path);
    const std::string folder = dir.path + "/Vorn Media Server/";
    const std::string logPath = folder + "Logs/Vorn Media Server.log";
    AnyPortServer first(dir.path, resources);
    ASSERT_TRUE(first.waitForLog("Starting HTTP server.")) << first.log();
    struct stat before {};
    ASSERT_EQ(stat(logPath.c_str(), &before), 0);
    {
        AnyPortServer second(dir.path, resources, dir.path + "/second-stderr.txt");
        EXPECT_EQ(second.waitForExit(std::chrono::seconds(10)), 1);
        const std::string errors = readWholeFile(dir.path + "/second-stderr.txt");
        EXPECT_NE(errors.find("another Vorn Media Server (process " + std::to_string(first.pid()) + ") runs on the data folder " + folder),
                  std::string::npos)
            << errors;
    }
    struct stat after {};
    ASSERT_EQ(stat(logPath.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_FALSE(std::filesystem::exists(logPath + ".1"));
    first.signal(SIGKILL);
    EXPECT_EQ(first.waitForExit(), -1);
    AnyPortServer next(dir.path, resources);
    EXPECT_TRUE(next.waitForLog("Starting HTTP server.")) << next.log();
    next.signal(SIGTERM);
    EXPECT_EQ(next.waitForExit(), 0);
}

// The lock file removed while the server runs (by hand, by a cleaner of stray files) leaves the
// folder claimed all the same: a second server would otherwise make a new lock, take it, and run
// on the first one's library, preferences and log.
TEST(ServerProcess, ASecondServerIsTurnedAwayAfterTheLockFileWasRemoved) {
    TempDir dir;
    std::string resources = seededResources(dir.path);
    const std::string folder = dir.path + "/Vorn Media Server/";
    const std::string logPath = folder + "Logs/Vorn Media Server.log";
    AnyPortServer first(dir.path, resources);
    ASSERT_TRUE(first.waitForLog("Starting HTTP server.")) << first.log();
    ASSERT_TRUE(std::filesystem::remove(folder + vorn::server::dataFolderLockName));
    {
        AnyPortServer second(dir.path, resources, dir.path + "/second-stderr.txt");
        EXPECT_EQ(second.waitForExit(std::chrono::seconds(10)), 1);
        const std::string errors = readWholeFile(dir.path + "/second-stderr.txt");
        EXPECT_NE(errors.find("Not starting: another Vorn Media Server runs on the data folder " + folder), std::string::npos) << errors;
    }
    EXPECT_FALSE(std::filesystem::exists(logPath + ".1"));
    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(), 0);
}

// A lock file this user may not open (left by another user, or by a run as root) is no free
// folder: a server that went on without its claim would let a second one in, which rotates the
// first one's log away and writes over its preferences and library. It is turned away, naming
// the lock and the reason, before it touches the folder.
TEST(ServerProcess, ADataFolderWhoseLockThisUserMayNotOpenIsRefused) {
    TempDir dir;
    if (!permissionsAreEnforced(dir.path)) GTEST_SKIP() << "file permissions are not enforced for this process";
    std::string resources = seededResources(dir.path);
    const std::string folder = dir.path + "/Vorn Media Server/";
    const std::string logPath = folder + "Logs/Vorn Media Server.log";
    const std::string lockPath = folder + vorn::server::dataFolderLockName;
    std::filesystem::create_directories(folder + "Logs");
    std::ofstream(logPath) << "an earlier run\n";
    std::ofstream(lockPath) << "1\n";
    giveToUnprivilegedUser(dir.path);
    ASSERT_EQ(::chmod(lockPath.c_str(), 0), 0);
    {
        ServerProcess server(dir.path, resources, ServerProcess::PortText{"0"}, dir.path + "/stderr.txt", "", true);
        EXPECT_EQ(server.waitForExit(std::chrono::seconds(10)), 1);
    }
    ASSERT_EQ(::chmod(lockPath.c_str(), 0600), 0);
    const std::string errors = readWholeFile(dir.path + "/stderr.txt");
    EXPECT_NE(errors.find("Not starting: the data folder " + folder + " cannot be claimed: its lock " + lockPath +
                          " cannot be taken (Permission denied)"),
              std::string::npos)
        << errors;
    EXPECT_EQ(readWholeFile(logPath), "an earlier run\n");
    EXPECT_FALSE(std::filesystem::exists(logPath + ".1"));
}

// The server goes on without a listener when its port is taken; run as a program it would seem
// to serve there while the other program answers. It says so and ends, however the number is
// written: the listener reads "0" + port as the same port.
TEST(ServerProcess, APortAnotherProgramListensOnIsRefusedAtStart) {
    TempDir dir;
    std::string resources = seededResources(dir.path);
    uint16_t taken = 0;
    const int holder = loopbackListener(taken, 4);
    ASSERT_GE(holder, 0);
    for (const std::string& spelling : {std::to_string(taken), "0" + std::to_string(taken), "0000" + std::to_string(taken)}) {
        ServerProcess server(dir.path, resources, ServerProcess::PortText{spelling}, dir.path + "/stderr.txt");
        EXPECT_EQ(server.waitForExit(std::chrono::seconds(10)), 1) << spelling;
        const std::string errors = readWholeFile(dir.path + "/stderr.txt");
        EXPECT_NE(errors.find("the port " + spelling + " is in use"), std::string::npos) << errors;
    }
    ::close(holder);
}

// A port this user may not take (below the first unprivileged one) fails the listener's bind
// as a taken one does, and the server would go on listening nowhere, its "Port:" line naming a
// port no one answers on. It says why and ends.
TEST(ServerProcess, APortThisUserMayNotTakeIsRefusedAtStart) {
    const uint16_t port = privilegedPort();
    if (port == 0) GTEST_SKIP() << "every port may be taken by every user here";
    TempDir dir;
    std::string resources = seededResources(dir.path);
    giveToUnprivilegedUser(dir.path);
    const std::string errorPath = dir.path + "/stderr.txt";
    ServerProcess server(dir.path, resources, ServerProcess::PortText{std::to_string(port)}, errorPath, "", true);
    EXPECT_EQ(server.waitForExit(std::chrono::seconds(10)), 1);
    const std::string errors = readWholeFile(errorPath);
    EXPECT_NE(errors.find("may not listen on the port " + std::to_string(port) + " ("), std::string::npos) << errors;
    EXPECT_EQ(errors.find("in use"), std::string::npos) << errors;
}

// A logs folder this user may not write leaves the server without its log file, and it runs on
// so; its "Log:" line says the log is unavailable and why, instead of naming a file that is not
// there.
TEST(ServerProcess, ALogsFolderThisUserMayNotWriteIsNamedUnavailable) {
    TempDir dir;
    if (!permissionsAreEnforced(dir.path)) GTEST_SKIP() << "file permissions are not enforced for this process";
    std::string resources = seededResources(dir.path);
    const std::string logs = dir.path + "/Vorn Media Server/Logs/";
    std::filesystem::create_directories(logs);
    giveToUnprivilegedUser(dir.path);
    ASSERT_EQ(::chmod(logs.c_str(), 0555), 0);
    const std::string outputPath = dir.path + "/stdout.txt";
    ServerProcess server(dir.path, resources, ServerProcess::PortText{"0"}, dir.path + "/stderr.txt", outputPath, true);
    std::string output;
    for (auto deadline = std::chrono::steady_clock::now() + kServerProcessWait; std::chrono::steady_clock::now() < deadline;) {
        output = readWholeFile(outputPath);
        if (auto at = output.find("Port: "); at != std::string::npos && output.find('\n', at) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(output.find("\nLog:  unavailable: " + logs + " may not be written (Permission denied)\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Port: "), std::string::npos) << output;
    server.signal(SIGTERM);
    EXPECT_EQ(server.waitForExit(), 0);
    ASSERT_EQ(::chmod(logs.c_str(), 0755), 0);
    EXPECT_FALSE(std::filesystem::exists(logs + "Vorn Media Server.log"));
}

// The "Port:" line is what whoever started the program reads to reach it. A value that is no port
// ends the program, so no line may name it; a number spelled with leading zeros is named as the
// listener reads it, not as text a script could take for another number.
TEST(ServerProcess, ThePortLineNamesOnlyThePortTheServerListensOn) {
    TempDir dir;
    std::string resources = seededResources(dir.path);
    const std::string outputPath = dir.path + "/stdout.txt";
    for (const char* spelling : {"abc", "70000", "99999999999999999999"}) {
        ServerProcess server(dir.path, resources, ServerProcess::PortText{spelling}, "", outputPath);
        EXPECT_EQ(server.waitForExit(), 1) << spelling;
        const std::string output = readWholeFile(outputPath);
        EXPECT_NE(output.find(std::string("Invalid port: ") + spelling), std::string::npos) << output;
        EXPECT_EQ(output.find("Port: "), std::string::npos) << output;
    }
    const uint16_t port = closedPort();
    ServerProcess server(dir.path, resources, ServerProcess::PortText{"00" + std::to_string(port)}, "", outputPath);
    ASSERT_TRUE(server.waitForLog("Starting HTTP server.")) << server.log();
    const std::string output = readWholeFile(outputPath);
    EXPECT_NE(output.find("\nPort: " + std::to_string(port) + "\n"), std::string::npos) << output;
    server.signal(SIGTERM);
    EXPECT_EQ(server.waitForExit(), 0);
}

// With port 0 the listener takes any free port; the program's "Port:" line is how whoever started
// it learns which, so it names the one taken, where the server answers, never 0.
TEST(ServerProcess, AnyFreePortIsPrintedAsThePortTaken) {
    TempDir dir;
    std::string resources = seededResources(dir.path);
    const std::string outputPath = dir.path + "/stdout.txt";
    ServerProcess server(dir.path, resources, 0, "", outputPath);
    ASSERT_TRUE(server.waitForLog("Starting HTTP server.")) << server.log();
    std::string portLine;
    for (auto deadline = std::chrono::steady_clock::now() + kServerProcessWait; std::chrono::steady_clock::now() < deadline;) {
        const std::string output = readWholeFile(outputPath);
        if (auto at = output.find("Port: "); at != std::string::npos && output.find('\n', at) != std::string::npos) {
            portLine = output.substr(at + 6, output.find('\n', at) - at - 6);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(portLine.empty()) << readWholeFile(outputPath);
    ASSERT_EQ(portLine.find_first_not_of("0123456789"), std::string::npos) << portLine;
    const unsigned long port = std::stoul(portLine);
    ASSERT_GT(port, 0u);
    ASSERT_LE(port, 65535u);

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    const std::string request = "GET /identity HTTP/1.0\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), ssize_t(request.size()));
    std::string answer;
    char buffer[4096];
    for (ssize_t n; answer.size() < (1 << 20) && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, size_t(n));
    ::close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("machineIdentifier="), std::string::npos) << answer;
    server.signal(SIGTERM);
    EXPECT_EQ(server.waitForExit(), 0);
}
