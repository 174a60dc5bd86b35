#pragma once
// The real embedded server inside a kit test program, as the app runs it: its main function on
// the starter's queue, on a free loopback port, with its data below a private root. Kit tests
// reach the server only through these helpers.
#include "server/http/HttpServer.h"
#include "server/program/ServerMain.h"
#include "server/runtime/Paths.h"
#include "server/runtime/ServerEventManager.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace vorn::test {

// Told when the server has started; subscribe before the server runs.
class EmbeddedServerStartup : public vorn::server::IServerEventSink {
public:
    EmbeddedServerStartup() { vorn::server::ServerEventManager::GetSingleton()->subscribe("vorn.event.server.startup", this); }
    ~EmbeddedServerStartup() override { vorn::server::ServerEventManager::GetSingleton()->unsubscribe("vorn.event.server.startup", this); }
    void onServerStartup() override {
        std::lock_guard<std::mutex> guard(lock_);
        started_ = true;
        condition_.notify_all();
    }
    // The port the started server listens on; 0 when it did not start in time.
    uint16_t waitForPort(std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> guard(lock_);
        if (!condition_.wait_for(guard, timeout, [this] { return started_; })) return 0;
        auto* server = vorn::server::HttpServer::instance();
        return server ? uint16_t(server->boundPort()) : 0;
    }

private:
    std::mutex lock_;
    std::condition_variable condition_;
    bool started_ = false;
};

// Listen on any free port; the resources hold the generated seed.
inline void prepareEmbeddedServer(const std::string& resourcesDirectory) {
    vorn::server::setResourcesDirectory(resourcesDirectory);
    vorn::server::setServerPort("0");
}

inline bool runEmbeddedServer() { return vorn::server::serverMain(); }
inline void restartEmbeddedServer() { vorn::server::restartServer(); }
inline bool embeddedServerIsRunning() { return vorn::server::isServerRunning(); }
inline void stopEmbeddedServer() { vorn::server::requestServerStop(); }
inline bool embeddedServerRuns() { return vorn::server::HttpServer::instance() != nullptr; }
// The library file the started server reads, which the kit's sync writes into.
inline std::string embeddedLibraryPath() { return vorn::server::getDatabasesDirectory() + "/com.vornapp.plugins.library.db"; }

}  // namespace vorn::test
