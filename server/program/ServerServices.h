#pragma once
// The owner of the running server's services. It makes them, starts them in stages and stops
// them in exactly the reverse order, waiting for each stage's work to end, so that one process
// can start, stop and start the server again (the app does on its way to the background and
// back; tests do it many times).
//
// Stages, in start order:
//   runtime   the fix-up registry, the global thread pool and the log writer (process-wide, made
//             on first use); its stop ends their threads, keeping pending timers for the next
//             start
//   database  the session pool, the migrations, the changestamp allocator; its stop ends the
//             pools' threads (their work may open the library) and then closes the sessions
//             after the last transaction has committed
//   identity  machine identifiers, the account manager (certificate), the random seed
//   library   timeline records of item changes, playlist clean-up
//   http      the listener, its filter (one for the process) and the handlers of the handler
//             table; its stop stops the network services, refuses new requests with 503, lets
//             those in flight finish, then ends the I/O threads
// A new service goes into the stage whose services it uses, a new handler into
// serverHandlerTable().
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorn::server {

class HttpServer;
class IdleManager;
class VornRequestHandler;

// One row of the handler table: makes the handler for one run of the server.
struct HandlerEntry {
    const char* name;
    // Registered before the server looks for a stop order given during start (those that make
    // a started server answer at all); the rest only when no stop was ordered.
    bool beforeStopCheck;
    std::function<std::shared_ptr<VornRequestHandler>()> make;
};

// The server's handlers, in the order they are registered.
const std::vector<HandlerEntry>& serverHandlerTable();

struct ServerServicesOptions {
    // "0.0.0.0" listens on every address; port "0" takes any free port (see port()).
    std::string address = "0.0.0.0";
    std::string port = "32400";
    std::size_t ioThreads = 2;
    bool tls = true;
    // Empty takes serverHandlerTable(); tests put their doubles here.
    std::vector<HandlerEntry> handlers;
    // The bundle's resource folder (seed database, catalogs, web files); empty keeps the one the
    // process has (the source tree's resources/ unless set).
    std::string resourcesDirectory;
    // How long a stop waits for the requests in flight.
    std::chrono::milliseconds stopGrace = std::chrono::seconds(10);
};

class ServerServices {
public:
    enum class State { stopped, starting, running, stopping };

    explicit ServerServices(ServerServicesOptions options = {});
    // Stops what is still running.
    ~ServerServices();
    ServerServices(const ServerServices&) = delete;
    ServerServices& operator=(const ServerServices&) = delete;

    // Starts every stage. Throws the error of a stage that failed, after removing the listener
    // and its handlers (the other stages' teardown is skipped; a later start reuses them). A stop ordered before the handler step leaves
    // the server listening with its first handlers but not serving (waitForStopOrder then returns at once). On a running server it does
    // nothing; while another thread starts it, it waits for that start.
    void start();
    // Stops the stages in reverse order and waits for their work. Stopping a stopped server does
    // nothing; while another thread starts it, the start is ordered to stop and finishes first;
    // while another thread stops it, it waits for that stop.
    void stop();
    // Orders a stop from any thread; it wakes waitForStopOrder. Given while stopped, the next
    // start sees it.
    void requestStop();
    bool stopRequested() const;
    void waitForStopOrder();
    // Re-opens the listener of a running server (return to the foreground); false otherwise.
    bool restartListener();

    State state() const;
    // The port the listener took; 0 while not running.
    uint16_t port() const;

private:
    enum Stage { runtime, database, identity, library, http };
    void startStage(Stage stage);
    void stopStage(Stage stage);
    void startHttp();
    void stopHttp();
    void unwind();
    void abandonStart();

    ServerServicesOptions options_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    State state_ = State::stopped;
    bool stopOrdered_ = false;
    std::vector<Stage> started_;

    // The http stage's services; its filter lives for the process.
    std::unique_ptr<HttpServer> httpServer_;
    std::vector<std::shared_ptr<VornRequestHandler>> handlers_;
    std::shared_ptr<IdleManager> idleManager_;
    bool serving_ = false;
};

}  // namespace vorn::server
