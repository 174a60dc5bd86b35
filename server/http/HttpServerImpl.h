#pragma once
// What the listener shares with the sessions it accepts. Only the HTTP server's own files
// include this header: it brings in the socket library.
#include <sched.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/http/HttpServer.h"
#include "server/http/RequestHandlerRegistry.h"
#include "server/http/ServerTls.h"
#include "server/runtime/ThreadPool.h"

namespace vorn::server {

// The cores this process may run on: a server confined to a few of the machine's cores wakes
// as many eager workers as those can run, not as many as the machine has.
inline unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

class StreamSession;

struct HttpServer::Impl {
    Impl(HttpServerOptions opts, size_t threads)
        : options(opts),
          ioThreadCount(threads == 0 ? 1 : threads),
          dispatch(std::make_shared<Dispatch>(options.builtinAnswers)),
          handlers(dispatch->handlers),
          filters(dispatch->filters) {
        // One event loop per I/O thread: the threads never meet on a shared scheduler lock, and
        // each connection stays on the loop it was given at accept.
        for (size_t i = 0; i < ioThreadCount; ++i) {
            contexts.push_back(std::make_unique<boost::asio::io_context>(1));
            work.emplace_back(boost::asio::make_work_guard(*contexts.back()));
        }
    }

    // The loop of the listener and of the next accepted connection, round-robin.
    boost::asio::io_context& listenerContext() { return *contexts.front(); }
    // Only the loops that have a thread: fewer than asked for when the process refused some.
    boost::asio::io_context& nextContext() {
        return *contexts[nextContextIndex.fetch_add(1, std::memory_order_relaxed) % servingContexts.load(std::memory_order_relaxed)];
    }

    HttpServerOptions options;
    size_t ioThreadCount;
    std::vector<std::unique_ptr<boost::asio::io_context>> contexts;
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::atomic<size_t> nextContextIndex{0};
    std::atomic<size_t> servingContexts{1};
    std::shared_ptr<boost::asio::ip::tcp::acceptor> listener;
    // What a request reaches of the server on its road: the handlers, the filters and the count
    // of requests in flight. A request the server makes to itself runs on its caller's thread (a
    // loader on the global pool), which the destructor cannot join once its wait has run out:
    // such a request shares these, and they go with the last one to end.
    struct Dispatch {
        explicit Dispatch(std::shared_ptr<BuiltinAnswers> answers) : handlers(std::move(answers)) {}
        void requestStarted() { inFlight.fetch_add(1); }
        void requestEnded() {
            // A waiter that sees none left may destroy the server at once: the last one leaves
            // under the mutex, so that its wake-up is done before the waiter can see the count at 0.
            int count = inFlight.load();
            while (count > 1)
                if (inFlight.compare_exchange_weak(count, count - 1)) return;
            std::lock_guard<std::mutex> lock(inFlightMutex);
            if (inFlight.fetch_sub(1) == 1) inFlightCondition.notify_all();
        }
        RequestHandlerRegistry handlers;
        std::vector<SecurityFilter*> filters;
        // Requests on the pool and the server's requests to itself; the destructor waits for
        // none. Counted without the mutex, which only the last one to end takes, to pair its
        // wake-up with the waiter.
        std::mutex inFlightMutex;
        std::condition_variable inFlightCondition;
        std::atomic<int> inFlight{0};
    };
    std::shared_ptr<Dispatch> dispatch;
    RequestHandlerRegistry& handlers;
    std::vector<SecurityFilter*>& filters;
    std::atomic<bool> stopped{false};
    std::atomic<bool> certificateInstalled{false};
    std::atomic<bool> plainLoopbackOnly{false};
    bool pipeliningEnabled = true;
    std::string address;
    uint16_t requestedPort = 0;
    std::atomic<uint16_t> boundPort{0};
    std::mutex startLock;
    std::thread serverThread;
    std::promise<void> serverThreadDone;
    // Set once the owner begins to stop: a request not yet begun is refused with 503, one
    // already running finishes.
    std::atomic<bool> draining{false};
    // The context with the installed device certificate; null while none is installed. Each
    // installation swaps in a new one, so a connection keeps the one its handshake began with.
    TlsContextPtr currentTlsContext() {
        std::lock_guard<std::mutex> lock(tlsLock);
        return deviceTls;
    }
    void setTlsContext(TlsContextPtr context) {
        std::lock_guard<std::mutex> lock(tlsLock);
        deviceTls = std::move(context);
        certificateInstalled = deviceTls != nullptr;
    }
    std::mutex tlsLock;
    TlsContextPtr deviceTls;

    // Bytes that each peer address may still spool: a grant is taken when a spooled body's
    // head is accepted and given back when its request ends. Shared with the sessions, which
    // may go as the loops are torn down, after this object.
    struct SpoolBudget {
        explicit SpoolBudget(uint64_t perPeer) : maxPerPeer(perPeer) {}
        bool reserve(const std::string& peer, uint64_t bytes) {
            std::lock_guard<std::mutex> lock(mutex);
            uint64_t& used = byPeer[peer];
            if (bytes > maxPerPeer - used) {
                if (used == 0) byPeer.erase(peer);
                return false;
            }
            used += bytes;
            return true;
        }
        void release(const std::string& peer, uint64_t bytes) {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = byPeer.find(peer);
            if (it == byPeer.end()) return;
            it->second -= std::min(it->second, bytes);
            if (it->second == 0) byPeer.erase(it);
        }
        const uint64_t maxPerPeer;
        std::mutex mutex;
        std::map<std::string, uint64_t> byPeer;
    };
    std::shared_ptr<SpoolBudget> spool = std::make_shared<SpoolBudget>(options.maxSpoolPerPeer);

    // Live streams by peer address and in all, and the streams themselves. Shared with each
    // stream, which gives its place back when it goes: that may be as the loops are torn down,
    // after this object.
    struct StreamCounts {
        StreamCounts(std::size_t perPeer, std::size_t all) : maxPerPeer(perPeer), maxAll(all) {}
        // 0 when one more may open, else the refusal's status (429 for a peer at its cap, 503
        // for a server at its own).
        int open(const std::string& peer) {
            std::lock_guard<std::mutex> lock(mutex);
            if (count >= maxAll) return 503;
            std::size_t& mine = byPeer[peer];
            if (mine >= maxPerPeer) return 429;
            ++mine;
            ++count;
            return 0;
        }
        void track(const std::shared_ptr<StreamSession>& session) {
            std::lock_guard<std::mutex> lock(mutex);
            live.push_back(session);
        }
        void close(const std::string& peer) {
            std::lock_guard<std::mutex> lock(mutex);
            // The closing stream is already past its last owner.
            std::erase_if(live, [](const std::weak_ptr<StreamSession>& session) { return session.expired(); });
            auto it = byPeer.find(peer);
            if (it == byPeer.end()) return;
            if (--it->second == 0) byPeer.erase(it);
            --count;
        }
        std::vector<std::shared_ptr<StreamSession>> liveSessions() {
            std::lock_guard<std::mutex> lock(mutex);
            std::vector<std::shared_ptr<StreamSession>> sessions;
            for (const auto& session : live)
                if (auto alive = session.lock()) sessions.push_back(std::move(alive));
            return sessions;
        }
        const std::size_t maxPerPeer;
        const std::size_t maxAll;
        std::mutex mutex;
        std::map<std::string, std::size_t> byPeer;
        std::size_t count = 0;
        std::vector<std::weak_ptr<StreamSession>> live;
    };
    std::shared_ptr<StreamCounts> streams = std::make_shared<StreamCounts>(options.maxStreamsPerPeer, options.maxStreams);

    // The pool that runs this server's requests: it ends with the server, so a server that
    // stops leaves no worker behind. Its end waits for the tasks still running, which is all
    // the destructor can do once its own wait has run out: declared after every member above,
    // all of which a task may still reach, so that it ends first.
    ElasticThreadPool requestPool{1, 50, std::chrono::seconds(10), std::max(2u, usableCores() / 2)};

    void listen(bool ipv6);
    void acceptNext(const std::shared_ptr<boost::asio::ip::tcp::acceptor>& acceptor);
    // The next accept after a pause, when the last one failed for want of resources.
    void acceptLater(const std::shared_ptr<boost::asio::ip::tcp::acceptor>& acceptor);
    // Serves the clients still queued on a listener about to be closed.
    void takeQueuedConnections(boost::asio::ip::tcp::acceptor& acceptor);
    void runIoThreads();
    void requestStarted() { dispatch->requestStarted(); }
    void requestEnded() { dispatch->requestEnded(); }
};

}  // namespace vorn::server
