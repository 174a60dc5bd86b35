#include "runtime/ServerMain.h"

#include "database/ChangestampAllocator.h"
#include "database/Database.h"
#include "database/DatabaseFixups.h"
#include "database/DatabaseMigrations.h"
#include "runtime/Log.h"
#include "runtime/Paths.h"
#include "runtime/Preferences.h"
#include "runtime/SignalWatcher.h"
#include "runtime/ThreadPool.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace {

const char* const kServerVersion = "0.9.12.9.1-d80948a";
const char* const kBuildPlatform = "ios-arm64";
const char* const kBuildHost = "macosx";

std::mutex& productNameLock() {
    static std::mutex m;
    return m;
}
std::string& productName() {
    static std::string name = "Vorn Media Server";
    return name;
}

std::atomic<bool> gShuttingDown{false};

// Until the HTTP server is wired in, the run step waits on this stop order; the signal path
// gives it the way HttpServer::requestStop will.
std::mutex gStopLock;
std::condition_variable gStopCondition;
bool gStopRequested = false;

bool isStopRequested() {
    std::lock_guard<std::mutex> guard(gStopLock);
    return gStopRequested;
}

void runUntilStopped() {
    std::unique_lock<std::mutex> guard(gStopLock);
    gStopCondition.wait(guard, [] { return gStopRequested; });
}

void seedRandomGenerator() {
    unsigned int seed = 0;
    std::ifstream random("/dev/urandom", std::ios::binary);
    if (random) random.read(reinterpret_cast<char*>(&seed), sizeof seed);
    srand(seed);
}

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

// Tells the signal watcher on every way out of serverMain that the server has finished.
struct FinishedNotice {
    ~FinishedNotice() { SignalWatcher::instance().finished(); }
};

} // namespace

void requestServerStop() {
    logMessage(LOG_LEVEL_DEBUG, "Ordered to stop server.");
    std::lock_guard<std::mutex> guard(gStopLock);
    gStopRequested = true;
    gStopCondition.notify_all();
}

const char* getServerVersion() { return kServerVersion; }

std::string getProductName() {
    std::lock_guard<std::mutex> guard(productNameLock());
    return productName();
}

void setProductName(const std::string& name) {
    std::lock_guard<std::mutex> guard(productNameLock());
    productName() = name;
}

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
    });
}

void restartServer() {
    // Re-opens the HTTP server's listener once the HTTP server is wired in; without a running
    // server there is nothing to restart.
}

bool serverMain() {
    FinishedNotice notice;
    setProductName("Vorn Media Server");

    std::string os1, os2, os3;
    getOperatingSystemInfo(os1, os2, os3);
    logMessage(LOG_LEVEL_INFO, "Vorn Media Server v%s - %s %s %s - build: %s %s", getServerVersion(), os1.c_str(),
               os2.c_str(), os3.c_str(), kBuildPlatform, kBuildHost);

    DatabaseFixups::GetSingleton();
    GlobalThreadPool::GetSingleton();

    try {
        try {
            { Database open(Database::ThreadBound); }
            DatabaseMigrations::instance()->run();
            ChangestampAllocator::GetSingleton()->initialize();
        } catch (const std::exception& e) {
            logMessage(LOG_LEVEL_ERROR, "Database corruption: %s", e.what());
            throw;
        }

        // Machine identifiers are set up here once they exist.
        seedRandomGenerator();
        installSignalHandlers();

        // ---- HTTP server ----
        // Here the HTTP server is built on "0.0.0.0", port "32400", with 2 I/O threads and TLS,
        // started ("Started HTTP server %s."), given the timeline, library, authentication and
        // websocket handlers, then (unless a stop was already ordered) the transcode, idle
        // manager, now-playing, search, log, playlist, play-queue and hubs handlers, and run
        // ("Starting HTTP server.") until a stop is ordered.
        if (!isStopRequested()) {
            logMessage(LOG_LEVEL_DEBUG, "Starting HTTP server.");
            runUntilStopped();
        }
        // ---- end of the HTTP server ----

        if (Preferences::instance()->getBool("GdmEnabled")) {
            // The network-services advertiser is stopped here once it exists.
        }
        Database::shutdown();
    } catch (const std::exception& e) {
        logMessage(LOG_LEVEL_ERROR, "Error: Unable to set up server: %s", e.what());
        printf("Error: Unable to set up server: %s\n", e.what());
        fflush(stdout);
        return false;
    }
    return true;
}
