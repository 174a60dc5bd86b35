#include "server/program/ServerMain.h"

#include "platform/runtime/SignalWatcher.h"
#include "server/Library/Endpoints/LibraryFileReplies.h"
#include "server/database/Database.h"
#include "server/decision/TranscodeUniversalRequest.h"
#include "server/program/ServerServices.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace vorn::server {

using platform::runtime::SignalWatcher;

namespace {

const char* const kBuildPlatform = "ios-arm64";
const char* const kBuildHost = "macosx";

std::atomic<bool> gShuttingDown{false};

std::mutex& serverPortLock() {
    static std::mutex m;
    return m;
}
std::string& serverPort() {
    static std::string port = "32400";
    return port;
}

// The owner serverMain is running, set only while it exists: under this lock it cannot be
// destroyed while a restart re-opens its listener or a stop is ordered. A stop ordered while no
// server runs is kept for the next serverMain, which then skips its run.
std::mutex gRunningLock;
ServerServices* gRunning = nullptr;
bool gStopPending = false;

struct RunningScope {
    explicit RunningScope(ServerServices* services) {
        std::lock_guard<std::mutex> guard(gRunningLock);
        gRunning = services;
        if (gStopPending) services->requestStop();
        gStopPending = false;
    }
    ~RunningScope() {
        std::lock_guard<std::mutex> guard(gRunningLock);
        gRunning = nullptr;
    }
};

void setSignalAction(int signalNumber, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(signalNumber, &action, nullptr);
}

void installSignalHandlers() {
    setSignalAction(SIGHUP, SIG_IGN);
    setSignalAction(SIGPIPE, SIG_IGN);
    setSignalAction(SIGCHLD, SIG_DFL);
    SignalWatcher::instance().watch({SIGINT, SIGQUIT, SIGTERM}, onSignal);
}

// Tells the signal watcher on every way out of serverMain that the server has finished. The
// watcher may end the process at once, and lines reach the log file from its writer thread, so
// they are flushed first.
struct FinishedNotice {
    ~FinishedNotice() {
        flushLog();
        SignalWatcher::instance().finished();
    }
};

}  // namespace

void requestServerStop() {
    std::lock_guard<std::mutex> guard(gRunningLock);
    if (gRunning)
        gRunning->requestStop();
    else
        gStopPending = true;
}

void setServerPort(const std::string& port) {
    std::lock_guard<std::mutex> guard(serverPortLock());
    serverPort() = port;
}

std::string getServerPort() {
    std::lock_guard<std::mutex> guard(serverPortLock());
    return serverPort();
}

uint16_t listeningPort() {
    std::lock_guard<std::mutex> guard(gRunningLock);
    return gRunning ? gRunning->port() : 0;
}

std::optional<PortRefusal> serverPortRefusal(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    std::optional<PortRefusal> refusal;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        refusal = PortRefusal{errno == EADDRINUSE, std::strerror(errno)};
    ::close(fd);
    return refusal;
}

void setKnownDocumentServers(const std::vector<std::string>& origins) { setKnownDecisionServers(origins); }

void setSyncedCopyReaders(std::function<bool(const std::string& peerAddress)> mayRead) { setSyncedCopyPeerCheck(std::move(mayRead)); }

bool isShuttingDown() { return gShuttingDown; }

void onSignal(int signalNumber) {
    if (gShuttingDown) {
        logMessage(LOG_LEVEL_DEBUG, "Server is already in shutdown mode, ignoring this signal...");
        return;
    }
    logMessage(LOG_LEVEL_DEBUG, "Shutting down with signal %d", signalNumber);
    gShuttingDown = true;
    requestServerStop();
    SignalWatcher::instance().exitWhenFinished(std::chrono::seconds(5), [] {
        logMessage(LOG_LEVEL_WARN, "Timed out waiting for server to finish.");
        // The server is stuck; a log writer that is stuck too must not keep the process alive.
        flushLog(std::chrono::seconds(2));
    });
}

bool restartServer() {
    // Before serverMain has built its server, or after it has returned, there is no listener to
    // re-open: the call does nothing.
    std::lock_guard<std::mutex> guard(gRunningLock);
    return gRunning && gRunning->restartListener();
}

void configureSQLite() { Database::configureSQLite(); }

bool isServerRunning() {
    std::lock_guard<std::mutex> guard(gRunningLock);
    return gRunning && gRunning->state() == ServerServices::State::running;
}

bool serverMain() {
    FinishedNotice notice;
    setProductName("Vorn Media Server");

    std::string os1, os2, os3;
    getOperatingSystemInfo(os1, os2, os3);
    logMessage(LOG_LEVEL_INFO, "Vorn Media Server v%s - %s %s %s - build: %s %s", getServerVersion(), os1.c_str(), os2.c_str(), os3.c_str(),
               kBuildPlatform, kBuildHost);
    installSignalHandlers();

    ServerServicesOptions options;
    options.port = getServerPort();
    ServerServices services(options);
    RunningScope running(&services);
    try {
        services.start();
        services.waitForStopOrder();
        services.stop();
    } catch (const std::exception& e) {
        logMessage(LOG_LEVEL_ERROR, "Error: Unable to set up server: %s", e.what());
        printf("Error: Unable to set up server: %s\n", e.what());
        fflush(stdout);
        return false;
    }
    return true;
}

}  // namespace vorn::server
