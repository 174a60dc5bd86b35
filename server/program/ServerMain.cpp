#include "server/program/ServerMain.h"

#include "platform/runtime/SignalWatcher.h"
#include "server/Library/Endpoints/HubsRequestHandler.h"
#include "server/Library/Endpoints/LibraryAccountDirectory.h"
#include "server/Library/Endpoints/LibraryContainerFetcher.h"
#include "server/Library/Endpoints/LibraryRequestHandler.h"
#include "server/Library/Endpoints/PlayStateRoutes.h"
#include "server/Library/Endpoints/SearchRequestHandler.h"
#include "server/Playlists/PlayQueueRequestHandler.h"
#include "server/Playlists/PlaylistModel.h"
#include "server/Playlists/PlaylistRequestHandler.h"
#include "server/database/ChangestampAllocator.h"
#include "server/database/Database.h"
#include "server/database/DatabaseFixups.h"
#include "server/database/DatabaseMigrations.h"
#include "server/decision/TranscodeRequestHandler.h"
#include "server/http/AuthenticationFilter.h"
#include "server/http/HttpServer.h"
#include "server/http/IdleManager.h"
#include "server/http/LibraryTimelineRecord.h"
#include "server/http/NotificationStreams.h"
#include "server/logging/LogRequestHandler.h"
#include "server/remote/RemoteDocument.h"
#include "server/runtime/Log.h"
#include "server/runtime/MachineIdentifier.h"
#include "server/runtime/MyVornManager.h"
#include "server/runtime/NetworkServices.h"
#include "server/runtime/Paths.h"
#include "server/runtime/Preferences.h"
#include "server/runtime/ThreadPool.h"
#include "server/timeline/NowPlayingRequestHandler.h"
#include "server/timeline/TimelineRequestHandler.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// The server restartServer may reach, set only while serverMain's server object exists. Under
// this lock the object cannot be destroyed while a restart re-opens its listener.
std::mutex gRunningServerLock;
HttpServer* gRunningServer = nullptr;

struct RunningServerScope {
    explicit RunningServerScope(HttpServer* server) {
        std::lock_guard<std::mutex> guard(gRunningServerLock);
        gRunningServer = server;
    }
    ~RunningServerScope() {
        std::lock_guard<std::mutex> guard(gRunningServerLock);
        gRunningServer = nullptr;
    }
};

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

void requestServerStop() { HttpServer::requestStop(); }

void setServerPort(const std::string& port) {
    std::lock_guard<std::mutex> guard(serverPortLock());
    serverPort() = port;
}

std::string getServerPort() {
    std::lock_guard<std::mutex> guard(serverPortLock());
    return serverPort();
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
        // The server is stuck; a log writer that is stuck too must not keep the process alive.
        flushLog(std::chrono::seconds(2));
    });
}

void restartServer() {
    // Before serverMain has built its server, or after it has returned, there is no listener to
    // re-open: the call does nothing.
    std::lock_guard<std::mutex> guard(gRunningServerLock);
    if (gRunningServer) gRunningServer->start();
}

bool serverMain() {
    FinishedNotice notice;
    setProductName("Vorn Media Server");

    std::string os1, os2, os3;
    getOperatingSystemInfo(os1, os2, os3);
    logMessage(LOG_LEVEL_INFO, "Vorn Media Server v%s - %s %s %s - build: %s %s", getServerVersion(), os1.c_str(), os2.c_str(), os3.c_str(),
               kBuildPlatform, kBuildHost);

    DatabaseFixups::GetSingleton();
    GlobalThreadPool::GetSingleton();

    // Declared before the server: the server keeps a plain pointer to the filter, so the filter
    // must outlive it on every way out.
    std::unique_ptr<AuthenticationFilter> authenticationFilter;
    std::unique_ptr<HttpServer> server;
    std::unique_ptr<RunningServerScope> runningScope;
    try {
        try {
            { Database open(Database::ThreadBound); }
            DatabaseMigrations::instance()->run();
            ChangestampAllocator::GetSingleton()->initialize();
        } catch (const std::exception& e) {
            logMessage(LOG_LEVEL_ERROR, "Database corruption: %s", e.what());
            throw;
        }

        setupMachineIdentifiers();
        // From here on a written account token links the account and fetches the certificate.
        MyVornManager::instance();
        seedRandomGenerator();
        installSignalHandlers();

        server = std::make_unique<HttpServer>("0.0.0.0", getServerPort(), 2, true);
        runningScope = std::make_unique<RunningServerScope>(server.get());
        bool started = server->start();
        logMessage(LOG_LEVEL_DEBUG, "Started HTTP server %s.", started ? "successfully" : "failed");
        // Decision requests read their items from this server itself, on whatever port it listens.
        if (started) setLocalServerBaseUrlForTests("http://127.0.0.1:" + std::to_string(server->boundPort()) + "/");
        // Library URIs naming a listing the database cannot answer directly are asked of it too.
        installLibraryContainerFetcher();

        // The library reports item activity to the timeline that notification streams observe.
        LibraryTimelineRecord::install();

        // Handlers stay referenced here until teardown; the server holds its own references too.
        std::vector<std::shared_ptr<VornRequestHandler>> handlers;
        auto addHandler = [&](std::shared_ptr<VornRequestHandler> handler) {
            server->addHandler(handler);
            handlers.push_back(std::move(handler));
        };
        std::shared_ptr<TimelineRequestHandler> timeline = TimelineRequestHandler::GetSingleton();
        timeline->setPlayQueueUpdate([](HttpRequest& request) { PlayQueueRequestHandler::GetSingleton()->updateFromTimeline(request); });
        addHandler(timeline);
        addHandler(std::make_shared<LibraryRequestHandler>(libraryPlayStateRecorder()));
        authenticationFilter = std::make_unique<AuthenticationFilter>(libraryAccountDirectory());
        server->addFilter(authenticationFilter.get());
        addHandler(std::make_shared<WebSocketRequestHandler>());

        if (!HttpServer::isStopRequested()) {
            addHandler(std::make_shared<TranscodeRequestHandler>());
            std::shared_ptr<IdleManager> idleManager = IdleManager::instance();
            addHandler(NowPlayingRequestHandler::GetSingleton());
            addHandler(std::make_shared<SearchRequestHandler>());
            addHandler(std::make_shared<LogRequestHandler>());
            setNetworkedLogSwitch([](int minutes) { return Logger::instance()->enableNetworkedLogging(minutes); });
            MetadataItemPlaylist::installSectionCleanup();
            addHandler(std::make_shared<PlaylistRequestHandler>());
            addHandler(PlayQueueRequestHandler::GetSingleton());
            addHandler(HubsRequestHandler::GetSingleton());

            logMessage(LOG_LEVEL_DEBUG, "Starting HTTP server.");
            server->run();

            if (Preferences::instance()->getBool("GdmEnabled")) NetworkServices::Get()->stop();
            setNetworkedLogSwitch({});
            handlers.clear();
            idleManager.reset();
        }

        runningScope.reset();
        server->stop();
        Database::shutdown();
        server.reset();
    } catch (const std::exception& e) {
        logMessage(LOG_LEVEL_ERROR, "Error: Unable to set up server: %s", e.what());
        printf("Error: Unable to set up server: %s\n", e.what());
        fflush(stdout);
        return false;
    }
    return true;
}

}  // namespace vorn::server
