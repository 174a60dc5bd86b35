#include "server/program/ServerServices.h"

#include "server/Library/Endpoints/HubsRequestHandler.h"
#include "server/Library/Endpoints/LibraryAccountDirectory.h"
#include "server/Library/Endpoints/LibraryContainerFetcher.h"
#include "server/Library/Endpoints/LibraryRequestHandler.h"
#include "server/Library/Endpoints/PlayStateRoutes.h"
#include "server/Library/Endpoints/SearchRequestHandler.h"
#include "server/Library/LibraryHooks.h"
#include "server/Library/LibraryPathEvaluator.h"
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

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace vorn::server {

namespace {

void seedRandomGenerator() {
    unsigned int seed = 0;
    std::ifstream random("/dev/urandom", std::ios::binary);
    if (random) random.read(reinterpret_cast<char*>(&seed), sizeof seed);
    srand(seed);
}

// The filter is a sink of the event bus, which calls its sinks without holding them: one
// destroyed at a stop could still be called by an event fired on another thread meanwhile. It
// keeps nothing of a run, so one filter made once serves every start of the process.
AuthenticationFilter* processAuthenticationFilter() {
    static AuthenticationFilter* const filter = new AuthenticationFilter(libraryAccountDirectory());
    return filter;
}

const char* stageName(int stage) {
    static const char* const names[] = {"runtime", "database", "identity", "library", "http"};
    return names[stage];
}

}  // namespace

const std::vector<HandlerEntry>& serverHandlerTable() {
    static const std::vector<HandlerEntry> table = {
        {"timeline", true,
         [] {
             std::shared_ptr<TimelineRequestHandler> timeline = TimelineRequestHandler::GetSingleton();
             timeline->setPlayQueueUpdate(
                 [](HttpRequest& request) { PlayQueueRequestHandler::GetSingleton()->updateFromTimeline(request); });
             return std::shared_ptr<VornRequestHandler>(timeline);
         }},
        {"library", true,
         [] { return std::shared_ptr<VornRequestHandler>(std::make_shared<LibraryRequestHandler>(libraryPlayStateRecorder())); }},
        {"websocket", true, [] { return std::shared_ptr<VornRequestHandler>(std::make_shared<WebSocketRequestHandler>()); }},
        {"transcode", false, [] { return std::shared_ptr<VornRequestHandler>(std::make_shared<TranscodeRequestHandler>()); }},
        {"nowPlaying", false, [] { return std::shared_ptr<VornRequestHandler>(NowPlayingRequestHandler::GetSingleton()); }},
        {"search", false, [] { return std::shared_ptr<VornRequestHandler>(std::make_shared<SearchRequestHandler>()); }},
        {"log", false,
         [] {
             return std::shared_ptr<VornRequestHandler>(
                 std::make_shared<LogRequestHandler>([](int minutes) { return Logger::instance()->enableNetworkedLogging(minutes); }));
         }},
        {"playlist", false, [] { return std::shared_ptr<VornRequestHandler>(std::make_shared<PlaylistRequestHandler>()); }},
        {"playQueue", false, [] { return std::shared_ptr<VornRequestHandler>(PlayQueueRequestHandler::GetSingleton()); }},
        {"hubs", false, [] { return std::shared_ptr<VornRequestHandler>(HubsRequestHandler::GetSingleton()); }},
    };
    return table;
}

ServerServices::ServerServices(ServerServicesOptions options) : options_(std::move(options)) {
    if (options_.handlers.empty()) options_.handlers = serverHandlerTable();
}

ServerServices::~ServerServices() { stop(); }

void ServerServices::start() {
    {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return state_ == State::stopped || state_ == State::running; });
        if (state_ == State::running) return;
        state_ = State::starting;
    }
    try {
        for (Stage stage : {runtime, database, identity, library, http}) {
            startStage(stage);
            std::lock_guard<std::mutex> guard(lock_);
            started_.push_back(stage);
        }
    } catch (...) {
        abandonStart();
        throw;
    }
    std::lock_guard<std::mutex> guard(lock_);
    state_ = State::running;
    changed_.notify_all();
}

void ServerServices::stop() {
    {
        std::unique_lock<std::mutex> guard(lock_);
        if (state_ == State::starting) {
            stopOrdered_ = true;
            changed_.notify_all();
        }
        changed_.wait(guard, [this] { return state_ == State::stopped || state_ == State::running; });
        if (state_ == State::stopped) return;
    }
    unwind();
}

void ServerServices::unwind() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        state_ = State::stopping;
    }
    for (;;) {
        Stage stage;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (started_.empty()) break;
            stage = started_.back();
        }
        try {
            stopStage(stage);
        } catch (const std::exception& e) {
            logMessage(LOG_LEVEL_ERROR, "Error stopping the %s services: %s", stageName(stage), e.what());
        }
        std::lock_guard<std::mutex> guard(lock_);
        started_.pop_back();
    }
    // Lines logged before the stop reach the file before the stop returns.
    flushLog();
    std::lock_guard<std::mutex> guard(lock_);
    state_ = State::stopped;
    stopOrdered_ = false;
    changed_.notify_all();
}

void ServerServices::abandonStart() {
    // A failed start skips the teardown of the stages below: only the listener and its handlers
    // go. The stages keep what they made (open sessions, identifiers) for the next start.
    try {
        stopHttp();
    } catch (const std::exception& e) {
        logMessage(LOG_LEVEL_ERROR, "Error stopping the %s services: %s", stageName(http), e.what());
    }
    flushLog();
    std::lock_guard<std::mutex> guard(lock_);
    started_.clear();
    state_ = State::stopped;
    stopOrdered_ = false;
    changed_.notify_all();
}

void ServerServices::requestStop() {
    logMessage(LOG_LEVEL_DEBUG, "Ordered to stop server.");
    std::lock_guard<std::mutex> guard(lock_);
    stopOrdered_ = true;
    changed_.notify_all();
}

bool ServerServices::stopRequested() const {
    std::lock_guard<std::mutex> guard(lock_);
    return stopOrdered_;
}

void ServerServices::waitForStopOrder() {
    std::unique_lock<std::mutex> guard(lock_);
    while (!stopOrdered_ && state_ != State::stopped) {
        logMessage(LOG_LEVEL_DEBUG, "Waiting for server condition to be signaled.");
        changed_.wait(guard);
    }
    guard.unlock();
    logMessage(LOG_LEVEL_DEBUG, "Stopping server...");
}

bool ServerServices::restartListener() {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_ != State::running || !httpServer_) return false;
    return httpServer_->start();
}

ServerServices::State ServerServices::state() const {
    std::lock_guard<std::mutex> guard(lock_);
    return state_;
}

uint16_t ServerServices::port() const {
    std::lock_guard<std::mutex> guard(lock_);
    return state_ == State::running && httpServer_ ? httpServer_->boundPort() : 0;
}

void ServerServices::startStage(Stage stage) {
    switch (stage) {
        case runtime:
            if (!options_.resourcesDirectory.empty()) setResourcesDirectory(options_.resourcesDirectory);
            DatabaseFixups::GetSingleton();
            Logger::instance()->startWriter();
            GlobalThreadPool::GetSingleton().resume();
            return;
        case database:
            try {
                { Database open(Database::ThreadBound); }
                DatabaseMigrations::instance()->run();
                ChangestampAllocator::GetSingleton()->initialize();
            } catch (const std::exception& e) {
                logMessage(LOG_LEVEL_ERROR, "Database corruption: %s", e.what());
                throw;
            }
            return;
        case identity:
            setupMachineIdentifiers();
            // From here on a written account token links the account and fetches the certificate.
            MyVornManager::instance();
            seedRandomGenerator();
            return;
        case library:
            // The library reports item activity to the timeline that notification streams observe.
            LibraryTimelineRecord::install();
            MetadataItemPlaylist::installSectionCleanup();
            // Library URIs naming a listing the database cannot answer directly are asked of this
            // server itself, once its HTTP stage listens.
            installLibraryContainerFetcher();
            return;
        case http: startHttp(); return;
    }
}

void ServerServices::stopStage(Stage stage) {
    switch (stage) {
        case runtime:
            // The pools and the log writer live for the process but their threads end with the
            // stop: pending timers of objects that outlive it (sweeps, caches) wait for the next
            // start, and lines logged from now on are written by the thread that logs them. The
            // pools ended with the database already; a task posted since brought them back.
            GlobalThreadPool::GetSingleton().suspend();
            flushLog();
            Logger::instance()->stopWriter();
            return;
        case database:
            // Every request has ended with the stages above. A pool task or timer still at work
            // may yet open a handle: it ends first, or it would open the library again behind
            // the stop. The sessions then close after their last transaction.
            GlobalThreadPool::GetSingleton().suspend();
            Database::shutdown();
            return;
        case identity:
            // The identifiers and the account manager stay with the data root.
            return;
        case library:
            // A next start may open another library: no listing answer carries across.
            QueryIdCache::clear();
            LibraryPathEvaluator::setContainerFetcher({});
            LibraryTimeline::setObserver({});
            return;
        case http: stopHttp(); return;
    }
}

void ServerServices::startHttp() {
    auto server = std::make_unique<HttpServer>(options_.address, options_.port, options_.ioThreads, options_.tls);
    bool started = server->start();
    logMessage(LOG_LEVEL_DEBUG, "Started HTTP server %s.", started ? "successfully" : "failed");
    // Decision requests read their items from this server itself, on whatever port it listens.
    if (started) setLocalServerBaseUrl("http://127.0.0.1:" + std::to_string(server->boundPort()) + "/");
    {
        std::lock_guard<std::mutex> guard(lock_);
        httpServer_ = std::move(server);
    }
    auto add = [this](const HandlerEntry& entry) {
        std::shared_ptr<VornRequestHandler> handler = entry.make();
        httpServer_->addHandler(handler);
        handlers_.push_back(std::move(handler));
    };
    bool filterAdded = false;
    for (const HandlerEntry& entry : options_.handlers) {
        if (!entry.beforeStopCheck) continue;
        add(entry);
        // The filter joins after the library handler, whose accounts it checks.
        if (!filterAdded && std::string(entry.name) == "library") {
            httpServer_->addFilter(processAuthenticationFilter());
            filterAdded = true;
        }
    }
    if (!filterAdded) httpServer_->addFilter(processAuthenticationFilter());
    // A stop ordered before this point skips the other handlers and the serving.
    if (stopRequested()) return;
    idleManager_ = IdleManager::instance();
    for (const HandlerEntry& entry : options_.handlers)
        if (!entry.beforeStopCheck) add(entry);
    logMessage(LOG_LEVEL_DEBUG, "Starting HTTP server.");
    httpServer_->startServing();
    serving_ = true;
}

void ServerServices::stopHttp() {
    std::unique_ptr<HttpServer> server;
    {
        std::lock_guard<std::mutex> guard(lock_);
        server = std::move(httpServer_);
    }
    if (!server) return;
    if (serving_) {
        // The network services answer for a serving server only.
        if (Preferences::instance()->getBool("GdmEnabled")) NetworkServices::Get()->stop();
        server->finishServing(options_.stopGrace);
    }
    serving_ = false;
    setLocalServerBaseUrl("");
    handlers_.clear();
    idleManager_.reset();
    server->stop();
    server.reset();
}

}  // namespace vorn::server
