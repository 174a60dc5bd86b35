#include "server/http/HttpServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>

#include <boost/asio.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include "server/base/Text.h"
#include "server/http/HttpPreferences.h"
#include "server/http/HttpServerImpl.h"
#include "server/http/HttpSession.h"
#include "server/http/SecurityFilter.h"
#include "server/http/SessionPages.h"
#include "server/http/StreamSession.h"
#include "server/http/VornRequestHandler.h"
#include "server/runtime/Log.h"
#include "server/runtime/MyVornManager.h"
#include "server/runtime/ServerEventManager.h"

namespace vorn::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

std::atomic<HttpServer*> gHttpServerInstance{nullptr};
// Pairs a look at the instance with counting a request on it: a server that begins to go stops
// being the instance under it, so that every request it must wait for is already counted.
std::mutex gInstanceMutex;

// The class-wide stop order: run() waits on it, a signal watcher sets it.
std::mutex gStopMutex;
std::condition_variable gStopCondition;
bool gStopRequested = false;

}  // namespace

int listenBacklog() {
    // A burst of connects beyond the queue waits for the client's SYN retry, a second or more.
    int backlog = SOMAXCONN;
    std::ifstream limit("/proc/sys/net/core/somaxconn");
    int system = 0;
    if (limit >> system && system > backlog) backlog = system;
    return backlog;
}

// ---- listener

void HttpServer::Impl::listen(bool ipv6) {
    if (listener && listener->is_open()) {
        takeQueuedConnections(*listener);
        boost::system::error_code ignored;
        listener->close(ignored);
    }
    auto acceptor = std::make_shared<tcp::acceptor>(listenerContext());
    listener = acceptor;
    const int backlog = listenBacklog();
    logMessage(LOG_LEVEL_DEBUG, "Listening on port %d with queue of %d connections.", requestedPort, backlog);
    asio::ip::address bindAddress = ipv6 ? asio::ip::address(asio::ip::address_v6::any()) : asio::ip::address(asio::ip::address_v4::any());
    if (!address.empty() && address != "0.0.0.0" && address != "::") bindAddress = asio::ip::make_address(address);
    tcp::endpoint endpoint(bindAddress, requestedPort);
    boost::system::error_code ec;
    acceptor->open(endpoint.protocol(), ec);
    if (ec) throw boost::system::system_error(ec, "open");
    acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (ec) throw boost::system::system_error(ec, "set_option");
    acceptor->bind(endpoint, ec);
    if (ec) throw boost::system::system_error(ec, "bind");
    acceptor->listen(backlog, ec);
    if (ec) throw boost::system::system_error(ec, "listen");
    ::fcntl(acceptor->native_handle(), F_SETFD, FD_CLOEXEC);
    boundPort = acceptor->local_endpoint(ec).port();
    // A later start (return to the foreground) must come back on the same port.
    if (requestedPort == 0) requestedPort = boundPort;
    acceptNext(acceptor);
}

namespace {

// Out of descriptors or memory, the client stays queued and asking again at once fails again at
// once: the listener waits this long instead of spinning on its loop and flooding the log.
constexpr std::chrono::milliseconds kAcceptShortageDelay{100};

bool isResourceShortage(const boost::system::error_code& ec) {
    return ec == boost::system::errc::too_many_files_open || ec == boost::system::errc::too_many_files_open_in_system ||
           ec == boost::system::errc::no_buffer_space || ec == boost::system::errc::not_enough_memory;
}

}  // namespace

void HttpServer::Impl::acceptNext(const std::shared_ptr<tcp::acceptor>& acceptor) {
    // Making the next connection can fail for want of the same resources (a loop's first socket
    // needs descriptors of its own); the listener must not end its accepts for good then.
    std::shared_ptr<HttpSession> connection;
    try {
        connection = std::allocate_shared<HttpSession>(SessionPageAllocator<HttpSession>(), *this);
    } catch (const std::exception& e) {
        logMessage(LOG_LEVEL_ERROR, "HttpServer: Exception handling accept: %s", e.what());
        acceptLater(acceptor);
        return;
    }
    acceptor->async_accept(connection->socket(), [this, connection, acceptor](const boost::system::error_code& ec) {
        try {
            if (ec)
                logMessage(LOG_LEVEL_ERROR, "Couldn't accept new TLS connection: %s", ec.message().c_str());
            else
                connection->start();
        } catch (const std::exception& e) {
            logMessage(LOG_LEVEL_ERROR, "HttpServer: Exception handling accept: %s", e.what());
        }
        if (!acceptor->is_open()) return;
        if (isResourceShortage(ec))
            acceptLater(acceptor);
        else
            acceptNext(acceptor);
    });
}

void HttpServer::Impl::takeQueuedConnections(tcp::acceptor& acceptor) {
    // A client on the listener's queue has connected and may have sent its request already;
    // closing the socket under it would reset it, though a restart leaves open connections
    // alone. A stopping server takes no one new.
    if (draining) return;
    boost::system::error_code ec;
    acceptor.non_blocking(true, ec);
    if (ec) return;
    // The queue holds at most its backlog; a client connecting meanwhile does not keep this going.
    const int backlog = listenBacklog();
    for (int taken = 0; taken < backlog; ++taken) {
        std::shared_ptr<HttpSession> connection;
        try {
            connection = std::allocate_shared<HttpSession>(SessionPageAllocator<HttpSession>(), *this);
        } catch (const std::exception& e) {
            logMessage(LOG_LEVEL_ERROR, "HttpServer: Exception handling accept: %s", e.what());
            return;
        }
        acceptor.accept(connection->socket(), ec);
        if (ec) return;
        try {
            connection->start();
        } catch (const std::exception& e) {
            logMessage(LOG_LEVEL_ERROR, "HttpServer: Exception handling accept: %s", e.what());
        }
    }
}

void HttpServer::Impl::acceptLater(const std::shared_ptr<tcp::acceptor>& acceptor) {
    auto pause = std::make_shared<asio::steady_timer>(listenerContext(), kAcceptShortageDelay);
    pause->async_wait([this, acceptor, pause](const boost::system::error_code&) {
        if (acceptor->is_open()) acceptNext(acceptor);
    });
}

void HttpServer::Impl::runIoThreads() {
    // The loops start together once it is known how many threads the process would give: a
    // connection must not be handed to a loop that no thread runs, and a refused thread must not
    // end the process.
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    std::vector<std::thread> threads;
    auto serve = [](asio::io_context& context) {
        for (;;) {
            try {
                context.run();
                return;
            } catch (const std::exception& e) {
                logMessage(LOG_LEVEL_ERROR, "Exception in HTTP I/O thread: %s", e.what());
            }
        }
    };
    try {
        for (size_t i = 0; i < ioThreadCount; ++i) {
            threads.emplace_back([&context = *contexts[i], started, serve] {
                started.wait();
                serve(context);
            });
        }
    } catch (const std::exception& e) {
        logMessage(LOG_LEVEL_ERROR, "Couldn't start HTTP I/O thread %zu of %zu: %s", threads.size() + 1, ioThreadCount, e.what());
    }
    servingContexts = std::max<size_t>(threads.size(), 1);
    go.set_value();
    logMessage(LOG_LEVEL_DEBUG, "Set up a thread pool for HTTP server with %zu threads.", threads.size());
    ServerEventManager::GetSingleton()->fireServerStartup();
    // With no I/O thread at all the listener's loop would run nowhere, and every connection would
    // wait in the backlog of a server that counts as running: this thread serves it instead.
    if (threads.empty()) serve(*contexts.front());
    for (auto& thread : threads) thread.join();
    // A stream's handler holds its connection and is held by whoever it notifies: left alone, it
    // would go on writing to loops that are about to be destroyed. With no loop running, each
    // ends here as a failed connection would.
    for (const auto& session : streams->liveSessions()) session->endWithServer();
    ServerEventManager::GetSingleton()->fireServerShutdown();
    stopped = true;
}

HttpServer::HttpServer(const std::string& address, const std::string& port, size_t ioThreadCount, bool tlsEnabled,
                       HttpServerOptions options)
    : impl_(std::make_unique<Impl>(options, ioThreadCount)) {
    {
        std::lock_guard<std::mutex> lock(gInstanceMutex);
        gHttpServerInstance = this;
    }
    impl_->address = address;
    int parsed = -1;
    if (!tryParseInt32(port, parsed) || parsed < 0 || parsed > 65535 || port[0] == '+' || port[0] == '-')
        throw std::invalid_argument("Invalid port: " + port);
    impl_->requestedPort = static_cast<uint16_t>(parsed);
    impl_->pipeliningEnabled = httpPreferenceBool("enableHttpPipelining", true);
    impl_->plainLoopbackOnly = httpPreferenceInt("secureConnections", 1) == 0;
    if (tlsEnabled) {
        makeServerTlsContext();
        installCertificate(false);
        start();
    }
    setCertificateHost(this);
}

HttpServer::~HttpServer() {
    {
        std::lock_guard<std::mutex> lock(gInstanceMutex);
        HttpServer* self = this;
        gHttpServerInstance.compare_exchange_strong(self, nullptr);
    }
    clearCertificateHost(this);
    stop();
    if (impl_->serverThread.joinable()) impl_->serverThread.join();
    {
        std::lock_guard<std::mutex> lock(impl_->startLock);
        boost::system::error_code ignored;
        if (impl_->listener) impl_->listener->close(ignored);
    }
    // Requests still running on the pool use this server; let them end first.
    Impl::Dispatch& dispatch = *impl_->dispatch;
    std::unique_lock<std::mutex> lock(dispatch.inFlightMutex);
    dispatch.inFlightCondition.wait_for(lock, std::chrono::seconds(10), [&dispatch] { return dispatch.inFlight == 0; });
    lock.unlock();
}

bool HttpServer::start() {
    bool ipv6 = false;
    if (httpPreferenceBool("EnableIPv6", false)) {
        // Descriptor 0 is a socket like any other: it is what a server started without standard
        // input gets.
        int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
        if (probe >= 0) {
            logMessage(LOG_LEVEL_DEBUG, "Listening on IPv6 as well as IPv4.");
            ipv6 = true;
            ::close(probe);
        }
    }
    auto open = [impl = impl_.get(), ipv6] {
        std::lock_guard<std::mutex> lock(impl->startLock);
        try {
            impl->listen(ipv6);
            return true;
        } catch (const std::exception& e) {
            logMessage(LOG_LEVEL_ERROR, "Couldn't start server: %s", e.what());
            return false;
        }
    };
    // While the loops run, the accept handler reads the listener on its loop: the old listener
    // is closed and the new one opened there too (a return to the foreground comes from any
    // thread).
    if (!impl_->serverThread.joinable() || impl_->stopped) return open();
    auto opened = std::make_shared<std::promise<bool>>();
    std::future<bool> result = opened->get_future();
    asio::post(impl_->listenerContext(), [open, opened] { opened->set_value(open()); });
    if (result.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return result.get();
    logMessage(LOG_LEVEL_ERROR, "Couldn't start server: its listener's loop did not answer.");
    return false;
}

bool HttpServer::run() {
    try {
        std::future<void> done = impl_->serverThreadDone.get_future();
        startServing();
        std::unique_lock<std::mutex> lock(gStopMutex);
        while (!gStopRequested) {
            logMessage(LOG_LEVEL_DEBUG, "Waiting for server condition to be signaled.");
            gStopCondition.wait(lock);
        }
        logMessage(LOG_LEVEL_DEBUG, "Stopping server...");
        stop();
        if (done.wait_for(std::chrono::seconds(1)) == std::future_status::ready) {
            impl_->serverThread.join();
        } else {
            logMessage(LOG_LEVEL_WARN, "Timed out waiting for server to finish.");
        }
        logMessage(LOG_LEVEL_DEBUG, "Server stopped.");
        return true;
    } catch (const std::exception& e) {
        logMessage(LOG_LEVEL_ERROR, "Exception running server: %s", e.what());
        return false;
    }
}

void HttpServer::startServing() {
    logMessage(LOG_LEVEL_DEBUG, "Running server...");
    impl_->serverThread = std::thread([this] {
        impl_->runIoThreads();
        impl_->serverThreadDone.set_value();
    });
}

void HttpServer::finishServing(std::chrono::milliseconds grace) {
    impl_->draining = true;
    auto closeListener = [impl = impl_.get()] {
        std::lock_guard<std::mutex> lock(impl->startLock);
        boost::system::error_code ignored;
        if (impl->listener) impl->listener->close(ignored);
    };
    // The accept handler reads the listener on its loop, so it is closed there too.
    bool closed = false;
    if (impl_->serverThread.joinable()) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> closing = done->get_future();
        asio::post(impl_->listenerContext(), [closeListener, done] {
            closeListener();
            done->set_value();
        });
        closed = closing.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    }
    if (!closed) closeListener();
    // The I/O threads stay up until the requests in flight have written their replies.
    {
        Impl::Dispatch& dispatch = *impl_->dispatch;
        std::unique_lock<std::mutex> lock(dispatch.inFlightMutex);
        if (!dispatch.inFlightCondition.wait_for(lock, grace, [&dispatch] { return dispatch.inFlight == 0; }))
            logMessage(LOG_LEVEL_WARN, "Stopping server with %d requests still running.", dispatch.inFlight.load());
    }
    // A finished request hands its reply to its connection's loop; one more turn of every loop
    // puts those replies on the wire before the loops end.
    if (impl_->serverThread.joinable()) {
        // Only the loops a thread runs can turn.
        const size_t serving = std::min(impl_->servingContexts.load(), impl_->contexts.size());
        for (size_t i = 0; i < serving; ++i) {
            auto& context = impl_->contexts[i];
            auto turned = std::make_shared<std::promise<void>>();
            std::future<void> done = turned->get_future();
            asio::post(*context, [turned] { turned->set_value(); });
            done.wait_for(std::chrono::seconds(1));
        }
    }
    stop();
    if (impl_->serverThread.joinable()) impl_->serverThread.join();
    logMessage(LOG_LEVEL_DEBUG, "Server stopped.");
}

void HttpServer::stop() {
    for (auto& context : impl_->contexts) context->stop();
    impl_->stopped = true;
}

void HttpServer::requestStop() {
    logMessage(LOG_LEVEL_DEBUG, "Ordered to stop server.");
    std::lock_guard<std::mutex> lock(gStopMutex);
    gStopRequested = true;
    gStopCondition.notify_all();
}

bool HttpServer::isStopRequested() {
    std::lock_guard<std::mutex> lock(gStopMutex);
    return gStopRequested;
}

std::atomic<std::size_t>& sessionPagesInUse() {
    static std::atomic<std::size_t> bytes{0};
    return bytes;
}

std::size_t HttpServer::sessionMemoryInUse() { return sessionPagesInUse().load(std::memory_order_relaxed); }

HttpServer* HttpServer::instance() { return gHttpServerInstance.load(); }
uint16_t HttpServer::boundPort() const { return impl_->boundPort.load(); }
void HttpServer::addHandler(const std::shared_ptr<VornRequestHandler>& handler) { impl_->handlers.add(handler); }
void HttpServer::addFilter(SecurityFilter* filter) { impl_->filters.push_back(filter); }
const std::vector<SecurityFilter*>& HttpServer::filters() const { return impl_->filters; }
RequestHandlerRegistry& HttpServer::handlers() { return impl_->handlers; }
bool HttpServer::certificateInstalled() const { return impl_->certificateInstalled; }
bool HttpServer::plainLoopbackOnly() const { return impl_->plainLoopbackOnly; }
bool HttpServer::pipeliningEnabled() const { return impl_->pipeliningEnabled; }
void HttpServer::setPlainLoopbackOnly(bool value) { impl_->plainLoopbackOnly = value; }

void HttpServer::installCertificate(bool fireEvent) {
    if (MyVornManager::hasCertificate()) {
        TlsContextPtr context = makeDeviceTlsContext(MyVornManager::certificatePath(), MyVornManager::caCertificatePath());
        if (context) impl_->setTlsContext(std::move(context));
    }
    if (fireEvent) ServerEventManager::GetSingleton()->fireHttpServerConfigured();
}

void HttpServer::removeCertificate() {
    impl_->setTlsContext(nullptr);
    MyVornManager::removeCertificates();
    ServerEventManager::GetSingleton()->fireHttpServerConfigured();
}

void HttpServer::scheduleInstallCertificate() {
    asio::post(impl_->listenerContext(), [this] {
        try {
            installCertificate(true);
        } catch (const std::exception& e) {
            logMessage(LOG_LEVEL_ERROR, "CERT: Couldn't install certificate: %s", e.what());
        }
    });
}

void HttpServer::scheduleRemoveCertificate() {
    asio::post(impl_->listenerContext(), [this] { removeCertificate(); });
}

namespace {

// Holds what an internal request reaches of its server until it has been counted out: the
// server itself may be gone by then.
struct InternalRequestEnded {
    std::shared_ptr<HttpServer::Impl::Dispatch> dispatch;
    ~InternalRequestEnded() { dispatch->requestEnded(); }
};

HttpReplyPtr answerInternalRequest(HttpServer::Impl::Dispatch& dispatch, uint16_t port, const std::string& method, const std::string& url,
                                   const HttpRequest::HeaderList& headers) {
    std::string target = url;
    size_t scheme = url.find("://");
    size_t from = scheme == std::string::npos ? 0 : scheme + 3;
    size_t slash = url.find('/', from);
    if (slash == std::string::npos)
        logMessage(LOG_LEVEL_ERROR, "Bizarre URL being passed to internal handler: %s", url.c_str());
    else
        target = url.substr(slash);
    HttpRequest request;
    request.method = method;
    request.uri = target;
    request.headers = headers;
    request.versionMajor = 1;
    request.versionMinor = 1;
    RequestEndpoints endpoints{"127.0.0.1", "127.0.0.1", port, true};
    if (!request.prepare(&endpoints)) {
        logMessage(LOG_LEVEL_ERROR, "Bogus internal request: %s", url.c_str());
        return HttpReply::create(400);
    }
    HttpReplyPtr reply = std::make_shared<HttpReply>();
    // The caller (a loader on a pool thread, the photo transcoder) takes the answer as a client
    // would: an exception escaping to it would end its work, and leave it marked as running.
    HttpServer::answerRequest(dispatch.handlers, dispatch.filters, request, reply, false);
    // A stream takes a connection's socket over, and this request has none (its path may be one
    // a client named): whoever registered the stream hears that it will never run, or it would
    // stay registered for good and collect every event.
    if (reply && reply->kind() == ReplyKind::stream) {
        if (const ReplyStream* stream = reply->stream(); stream->handler) stream->handler->onError();
        reply = HttpReply::create(501);
    }
    return reply;
}

}  // namespace

HttpReplyPtr HttpServer::handleInternalRequest(const std::string& method, const std::string& url, const HttpRequest::HeaderList& headers) {
    // Counted like a client's request: a server that stops waits for it before it goes, whatever
    // thread asked (the now-playing loader runs on one of its own).
    impl_->requestStarted();
    InternalRequestEnded ended{impl_->dispatch};
    return answerInternalRequest(*ended.dispatch, boundPort(), method, url, headers);
}

HttpReplyPtr HttpServer::handleInternalRequestToInstance(const std::string& method, const std::string& url,
                                                         const HttpRequest::HeaderList& headers) {
    std::shared_ptr<Impl::Dispatch> dispatch;
    uint16_t port = 0;
    {
        std::lock_guard<std::mutex> lock(gInstanceMutex);
        HttpServer* server = instance();
        if (!server) return nullptr;
        dispatch = server->impl_->dispatch;
        port = server->boundPort();
        dispatch->requestStarted();
    }
    // The server is not touched from here on: one whose wait for this request runs out goes
    // while it is still being answered.
    InternalRequestEnded ended{std::move(dispatch)};
    return answerInternalRequest(*ended.dispatch, port, method, url, headers);
}

std::string HttpServer::describeConnections() { return HttpSession::describeAll(); }

}  // namespace vorn::server
