#include "server/http/HttpSession.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <new>
#include <optional>
#include <set>
#include <thread>

#include "server/base/RequestText.h"
#include "server/base/Text.h"
#include "server/http/IdleManager.h"
#include "server/http/MimeTypes.h"
#include "server/http/SecurityFilter.h"
#include "server/http/StreamSession.h"
#include "server/runtime/Log.h"
#include "server/runtime/NetworkServices.h"
#include "server/runtime/Paths.h"
#include "server/runtime/ThreadPool.h"

namespace vorn::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// If-Range holds when its entity tag equals the reply's strongly (a weak tag never does), or its
// date is the reply's Last-Modified exactly; a reply without that validator never matches.
bool ifRangeHolds(const std::string& validator, const HttpReply& reply) {
    auto headerOf = [&](const char* name) -> std::optional<std::string> {
        for (const auto& [key, value] : reply.headers)
            if (equalsIgnoreCase(key, name)) return value;
        return std::nullopt;
    };
    if (!validator.empty() && (validator[0] == '"' || validator.rfind("W/", 0) == 0)) {
        if (validator[0] != '"') return false;
        const std::optional<std::string> tag = headerOf("ETag");
        return tag && *tag == validator;
    }
    const std::optional<std::string> modified = headerOf("Last-Modified");
    return modified && *modified == validator;
}

// The registry is touched only when a session comes and goes and by the listing; the count
// the log lines show is read without it.
std::mutex gSessionRegistryMutex;
std::set<const HttpSession*> gSessions;
std::atomic<long> gSessionCount{0};

// Thousands of connections that come and go leave the allocator's arenas large. Once most of
// them are gone the freed memory is handed back, off the I/O threads and a moment after the
// fall began, so that the rest of a burst has closed too; the peak then starts over from
// what is left.
constexpr long kTrimPeak = 256;
constexpr std::chrono::seconds kTrimDelay{1};
std::atomic<long> gSessionPeak{0};
std::atomic<bool> gTrimScheduled{false};

void noteSessionCount(long count) {
    long peak = gSessionPeak.load(std::memory_order_relaxed);
    while (count > peak && !gSessionPeak.compare_exchange_weak(peak, count, std::memory_order_relaxed)) {
    }
    if (peak < kTrimPeak || count >= peak / 2 || gTrimScheduled.exchange(true)) return;
    GlobalThreadPool::GetSingleton().scheduleTimer(
        [] {
            gSessionPeak.store(gSessionCount.load(), std::memory_order_relaxed);
            ::malloc_trim(0);
            gTrimScheduled = false;
        },
        kTrimDelay);
}

// Set while this thread answers a request where it read it: the next request of that connection
// is then taken up by a task of its own. The session's next read may already run elsewhere by
// the time the answer returns, so this is the thread's to keep, not the session's.
thread_local bool tAnsweringInPlace = false;

// Most requests take a fraction of a millisecond, and then a few workers that find the next
// request already queued beat many that each must be woken for it (on a busy machine the
// wake-ups cost more than the requests). So the pool grows at once to half the cores, and past
// that only when queued requests see none start for a while: when requests are long, blocked
// on a disk or a remote server or simply heavy, and more workers do help.

// An answer over TLS goes out in pieces of this size, each one moving the send deadline.
constexpr size_t kTlsWritePiece = 256 * 1024;

// The head and body bytes not sent yet, as one message over the two parts.
msghdr unsentPartsOf(const std::string& head, std::string_view body, size_t sent, iovec (&parts)[2]) {
    int count = 0;
    if (sent < head.size()) parts[count++] = {const_cast<char*>(head.data()) + sent, head.size() - sent};
    const size_t bodySent = sent > head.size() ? sent - head.size() : 0;
    if (bodySent < body.size()) parts[count++] = {const_cast<char*>(body.data()) + bodySent, body.size() - bodySent};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<size_t>(count);
    return message;
}

}  // namespace

HttpSession::HttpSession(HttpServer::Impl& server)
    : server_(server),
      loop_(server.nextContext().get_executor()),
      deadlineTimer_(loop_),
      spool_(server.spool),
      socket_(loop_),
      reader_(RequestReaderLimits{server.options.maxHeaderBlock, server.options.maxBodyInMemory, server.options.maxSpooledBody, true}) {
    std::lock_guard<std::mutex> lock(gSessionRegistryMutex);
    gSessions.insert(this);
    noteSessionCount(++gSessionCount);
}

HttpSession::~HttpSession() {
    endFileDelivery();
    releaseSpoolGrant();
    {
        std::lock_guard<std::mutex> lock(gSessionRegistryMutex);
        gSessions.erase(this);
    }
    noteSessionCount(--gSessionCount);
}

long HttpSession::liveCount() { return gSessionCount.load(std::memory_order_relaxed); }

std::string HttpSession::describeAll() {
    std::lock_guard<std::mutex> lock(gSessionRegistryMutex);
    std::string text;
    std::string line;
    int i = 1;
    for (const HttpSession* session : gSessions) {
        session->describe(line);
        text += std::to_string(i++) + " " + line + "\n";
    }
    return text;
}

void HttpSession::describe(std::string& line) const {
    std::lock_guard<std::mutex> lock(statusMutex_);
    const SessionStatus& s = status_;
    // The listing goes to clients: another client's token or password in its target stays masked.
    if (s.state == SessionStatus::State::processing)
        line = s.clientAddress + " - processing - " + s.method + " " + loggableRequestText(s.uri);
    else if (s.requestsServed >= 1)
        line = s.clientAddress + " - waiting for pipelined request - " + std::to_string(s.requestsServed) + " " +
               (s.noTimeout ? "forever" : "");
    else if (s.state == SessionStatus::State::waiting)
        line = s.clientAddress + " - waiting for request ";
    else
        line = "- internal";
    if (s.state == SessionStatus::State::processing && !s.deviceName.empty()) line += " (" + loggableRequestText(s.deviceName) + ")";
}

void HttpSession::setStatusWaiting() {
    std::lock_guard<std::mutex> lock(statusMutex_);
    status_.state = SessionStatus::State::waiting;
    status_.requestsServed = requestsServed_;
    status_.noTimeout = noTimeout_;
}

void HttpSession::setStatusProcessing() {
    std::lock_guard<std::mutex> lock(statusMutex_);
    status_.state = SessionStatus::State::processing;
    status_.clientAddress = clientAddress_;
    status_.method = request_.method;
    status_.uri = request_.uri;
    status_.deviceName.clear();
    for (const auto& [name, value] : request_.headers)
        if (equalsIgnoreCase(name, "X-Vorn-Device-Name")) {
            status_.deviceName = value;
            break;
        }
}

// ---- the read side, on the session's I/O thread

void HttpSession::start() {
    asio::dispatch(loop_, [self = shared_from_this()] { self->readFirstByte(); });
}

void HttpSession::readFirstByte() {
    armDeadline();
    setStatusWaiting();
    ::fcntl(socket_.native_handle(), F_SETFD, FD_CLOEXEC);
    // Replies go out as one gather write; waiting to coalesce them only adds latency.
    boost::system::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    // Peeked, not taken: a TLS hello must reach the handshake whole.
    socket_.async_receive(asio::buffer(&firstByte_, 1), Socket::message_peek,
                          [self = shared_from_this()](auto ec, size_t) { self->handleFirstByte(ec); });
}

void HttpSession::handleFirstByte(const boost::system::error_code& ec) {
    if (ec) {
        closeSocket();
        return;
    }
    // Every HTTP method starts with a capital letter; anything else is taken for a TLS hello.
    if (firstByte_ < 'A' || firstByte_ > 'Z') {
        startTls();
        return;
    }
    if (server_.plainLoopbackOnly) {
        boost::system::error_code peerError;
        auto peer = socket_.remote_endpoint(peerError);
        if (peerError || !isLoopbackAddress(peer.address().to_string())) {
            closeSocket();
            return;
        }
    }
    asyncRead();
}

void HttpSession::startTls() {
    // Until a device certificate is installed there is nothing to offer a TLS client.
    TlsContextPtr context = server_.currentTlsContext();
    if (!context) {
        closeSocket();
        return;
    }
    tls_ = std::make_unique<TlsChannel>(std::move(context), socket_);
    secure_ = true;
    tls_->asyncHandshake([self = shared_from_this()](const std::string& error) {
        if (!error.empty()) {
            logMessage(LOG_LEVEL_ERROR, "CERT: Error in TLS handshake: %s", error.c_str());
            self->closeSocket();
            return;
        }
        self->waitForRequest();
    });
}

void HttpSession::waitForRequest() {
    armDeadline();
    setStatusWaiting();
    if (!pending_.empty()) {
        // Answers given on the loop would otherwise nest one call deeper per pipelined request.
        if (tAnsweringInPlace)
            asio::post(loop_, [self = shared_from_this()] { self->processInput(); });
        else
            processInput();
        return;
    }
    asyncRead();
}

void HttpSession::asyncRead() {
    std::lock_guard<std::mutex> lock(ioMutex_);
    if (tls_) {
        tls_->asyncReadSome(readBuffer_.data(), readBuffer_.size(),
                            [self = shared_from_this()](const boost::system::error_code& ec, size_t n) { self->handleRead(ec, n); });
        return;
    }
    socket_.async_read_some(asio::buffer(readBuffer_), [self = shared_from_this()](auto ec, size_t n) { self->handleRead(ec, n); });
}

void HttpSession::handleRead(const boost::system::error_code& ec, size_t count) {
    if (ec) {
        closeSocket();
        return;
    }
    pending_.append(readBuffer_.data(), count);
    lastRead_.assign(readBuffer_.data(), count);
    processInput();
}

void HttpSession::processInput() {
    size_t consumed = 0;
    RequestReader::Result result;
    try {
        result = reader_.feed(request_, pending_.data(), pending_.size(), consumed);
    } catch (const std::bad_alloc&) {
        // A body within its cap may still be more than the process can have now. Left to the
        // I/O loop, the connection would neither read on nor answer until its time-out.
        logMessage(LOG_LEVEL_ERROR, "No memory to read the body of %s %s, refusing it.", loggableRequestText(request_.method).c_str(),
                   loggableRequestText(request_.uri).c_str());
        std::string().swap(request_.content);
        refuseUnread(HttpReply::create(503));
        return;
    }
    if (result == RequestReader::Result::more) {
        pending_.erase(0, consumed);
        if (reader_.readingBody())
            logMessage(LOG_LEVEL_VERBOSE, "More POST data to read (%zu) bytes.", static_cast<size_t>(reader_.remaining()));
        asyncRead();
        return;
    }
    if (result == RequestReader::Result::head) {
        pending_.erase(0, consumed);
        // Its answer may be a refusal given from the head alone, logged with the time it took.
        requestStartTime_ = std::chrono::steady_clock::now();
        server_.requestStarted();
        const bool taken = server_.requestPool.tryPost([self = shared_from_this()]() mutable {
            HttpServer::Impl& server = self->server_;
            self->checkHead();
            self.reset();
            server.requestEnded();
        });
        if (!taken) refuseForWantOfWorker();
        return;
    }
    if (result != RequestReader::Result::complete) {
        refuseBadRequest(result);
        return;
    }
    pending_.erase(0, consumed);
    lastRead_.clear();
    {
        std::lock_guard<std::mutex> lock(ioMutex_);
        waiting_ = false;
    }
    requestStartTime_ = std::chrono::steady_clock::now();
    if (server_.draining) {
        refuseWhileStopping();
        return;
    }
    prepareRequest();
    server_.requestStarted();
    // A hop to the pool and back costs more than such an answer itself: it is given here.
    if (HttpServer::answersFromMemory(server_.handlers, request_)) {
        const bool nested = tAnsweringInPlace;
        tAnsweringInPlace = true;
        handleRequest();
        tAnsweringInPlace = nested;
        server_.requestEnded();
        return;
    }
    const bool taken = server_.requestPool.tryPost([self = shared_from_this()]() mutable {
        HttpServer::Impl& server = self->server_;
        self->handleRequest();
        // The last reference may go here; it must go while the server still exists.
        self.reset();
        server.requestEnded();
    });
    if (!taken) refuseForWantOfWorker();
}

void HttpSession::refuseWhileStopping() {
    keepAlive_ = false;
    reply_ = HttpReply::create(503);
    reply_->addHeader("Connection", "close");
    writeReply();
}

// The request pool has no worker and the process gives it none (out of threads, or of memory
// for a stack): the request is answered now, since no later worker would be started for it
// unless another request came.
void HttpSession::refuseForWantOfWorker() {
    logMessage(LOG_LEVEL_ERROR, "No thread to handle %s %s, refusing it.", loggableRequestText(request_.method).c_str(),
               loggableRequestText(request_.uri).c_str());
    refuseUnread(HttpReply::create(503));
    server_.requestEnded();
}

void HttpSession::refuseBadRequest(RequestReader::Result result) {
    std::string shown = lastRead_.empty() ? pending_ : lastRead_;
    if (result == RequestReader::Result::tooLarge)
        logMessage(LOG_LEVEL_ERROR, "Request body too large, refusing: %s", loggableRequestText(request_.uri).c_str());
    else
        logMessage(LOG_LEVEL_ERROR, "Error parsing HTTP request: %s", loggableRequestText(shown).c_str());
    int status = 400;
    if (result == RequestReader::Result::tooLarge) status = 413;
    if (result == RequestReader::Result::uriTooLong) status = 414;
    if (result == RequestReader::Result::headerTooLarge) status = 431;
    refuseUnread(HttpReply::create(status));
}

// The rest of a refused request must never be read as the next one: the reply closes.
void HttpSession::refuseUnread(HttpReplyPtr reply) {
    pending_.clear();
    {
        std::lock_guard<std::mutex> lock(ioMutex_);
        waiting_ = false;
    }
    keepAlive_ = false;
    reply_ = std::move(reply);
    reply_->addHeader("Connection", "close");
    writeReply();
}

// On the request pool, between the header block and the body: the body is read only for a
// request the filters let in and within what its route and its peer may send.
void HttpSession::checkHead() {
    if (!endpointsRead_) {
        readEndpoints(endpoints_);
        endpointsRead_ = true;
    }
    HttpRequest head = request_;
    head.prepare(&endpoints_);
    head.scheme = secure_ ? "https" : "http";
    HttpReplyPtr refusal;
    uint64_t routeLimit = UINT64_MAX;
    try {
        refusal = HttpServer::checkRequestHead(server_.handlers, server_.filters, head, routeLimit);
        if (refusal)
            for (SecurityFilter* filter : server_.filters) filter->filterReply(head, refusal);
    } catch (const std::exception& e) {
        logMessage(LOG_LEVEL_ERROR, "Exception handled: %s", e.what());
        refusal = HttpReply::create(500);
    }
    if (refusal) {
        logMessage(LOG_LEVEL_WARN, "Refusing the body of %s %s from %s unread (%d).", loggableRequestText(head.method).c_str(),
                   loggableRequestText(head.uri).c_str(), clientAddress_.c_str(), refusal->status);
        refuseUnread(refusal);
        return;
    }
    if (reader_.declaredLength() > routeLimit || (reader_.chunkedBody() && routeLimit == 0)) {
        logMessage(LOG_LEVEL_WARN, "Refusing a body of %llu bytes for %s %s unread: its route takes at most %llu.",
                   static_cast<unsigned long long>(reader_.declaredLength()), loggableRequestText(head.method).c_str(),
                   loggableRequestText(head.uri).c_str(), static_cast<unsigned long long>(routeLimit));
        refuseUnread(HttpReply::create(413));
        return;
    }
    reader_.limitBody(routeLimit);
    if (request_.spoolsContent()) {
        // A chunked body may grow to its whole cap, so it holds that much of the budget.
        uint64_t want = reader_.chunkedBody() ? std::min<uint64_t>(server_.options.maxSpooledBody, routeLimit) : reader_.declaredLength();
        if (!spool_->reserve(endpoints_.remoteAddress, want)) {
            logMessage(LOG_LEVEL_WARN, "Refusing a body of %llu bytes for %s: %s already spools all it may.",
                       static_cast<unsigned long long>(want), loggableRequestText(head.uri).c_str(), clientAddress_.c_str());
            refuseUnread(HttpReply::create(413));
            return;
        }
        spoolGrant_ = want;
    }
    // A client that asked to be told before it sends its body would otherwise wait for the word
    // until it gives up on its own, or until the read time-out drops it. One of HTTP/1.0 never
    // waits for it.
    const bool continueAsked = equalsIgnoreCase(request_.getHeader("Expect"), "100-continue") &&
                               (request_.versionMajor > 1 || (request_.versionMajor == 1 && request_.versionMinor >= 1));
    if (continueAsked && !sendDirect(socket_, "HTTP/1.1 100 Continue\r\n\r\n", {})) return;
    asio::dispatch(loop_, [self = shared_from_this()] { self->processInput(); });
}

void HttpSession::releaseSpoolGrant() {
    if (spoolGrant_ == 0) return;
    spool_->release(endpoints_.remoteAddress, spoolGrant_);
    spoolGrant_ = 0;
}

void HttpSession::armDeadline() {
    std::lock_guard<std::mutex> lock(ioMutex_);
    // An endless connection never times out while it waits.
    waiting_ = !noTimeout_;
    if (!waiting_) return;
    moveDeadlineLocked(std::chrono::steady_clock::now() + server_.options.readTimeout);
}

// Before each asynchronous write of an answer, with ioMutex_ held: the deadline moves with every
// write the client lets through, so only a client that takes nothing for that long is dropped.
void HttpSession::armSendDeadlineLocked() {
    sending_ = true;
    moveDeadlineLocked(std::chrono::steady_clock::now() + server_.options.sendTimeout);
}

// A later deadline only moves the time the timer's wake-up checks against; an earlier one (the
// read time-out after a send's, or the other way round) needs the timer itself to wake sooner.
void HttpSession::moveDeadlineLocked(std::chrono::steady_clock::time_point at) {
    deadline_ = at;
    if (deadlineArmed_ && deadlineTimer_.expiry() <= at) return;
    deadlineArmed_ = true;
    deadlineTimer_.expires_at(at);
    deadlineTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) { self->handleDeadline(ec); });
}

void HttpSession::endSendWait() {
    std::lock_guard<std::mutex> lock(ioMutex_);
    sending_ = false;
}

void HttpSession::handleDeadline(const boost::system::error_code& ec) {
    std::lock_guard<std::mutex> lock(ioMutex_);
    // Cancelled: a sooner wait took this one's place, or the connection is closing.
    if (ec == asio::error::operation_aborted) return;
    deadlineArmed_ = false;
    if (ec || !(waiting_ || sending_) || !socket_.is_open()) return;
    if (std::chrono::steady_clock::now() < deadline_) {
        deadlineArmed_ = true;
        deadlineTimer_.expires_at(deadline_);
        deadlineTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& e) { self->handleDeadline(e); });
        return;
    }
    if (sending_)
        logMessage(LOG_LEVEL_WARN, "%s took none of its answer in time, dropping connection.", clientAddress_.c_str());
    else
        logMessage(LOG_LEVEL_VERBOSE, "We didn't receive any data from %s in time, dropping connection.", clientAddress_.c_str());
    closeSocketLocked();
}

void HttpSession::closeSocket() {
    std::lock_guard<std::mutex> lock(ioMutex_);
    closeSocketLocked();
}

void HttpSession::closeSocketLocked() {
    waiting_ = false;
    sending_ = false;
    deadlineTimer_.cancel();
    if (tls_) tls_->sendCloseNotify();
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

// ---- the request, on the request pool (or on the loop, for answers made from memory)

void HttpSession::readEndpoints(RequestEndpoints& endpoints) {
    clientAddress_ = "???";
    boost::system::error_code ec;
    auto remote = socket_.remote_endpoint(ec);
    if (ec) {
        logMessage(LOG_LEVEL_ERROR, "Couldn't get remote endpoint: %s", ec.message().c_str());
    } else {
        endpoints.remoteAddress = remote.address().to_string();
        clientAddress_ = endpoints.remoteAddress + ":" + std::to_string(remote.port());
    }
    auto local = socket_.local_endpoint(ec);
    if (ec) {
        logMessage(LOG_LEVEL_ERROR, "Couldn't get local endpoint: %s", ec.message().c_str());
    } else {
        endpoints.localAddress = local.address().to_string();
        endpoints.localPort = local.port();
        endpoints.localPortKnown = true;
    }
}

std::string HttpSession::maskedUri() const { return loggableRequestText(request_.uri); }

std::string HttpSession::pageSuffix() const {
    std::string start = request_.getParameter("X-Vorn-Container-Start");
    std::string size = request_.getParameter("X-Vorn-Container-Size");
    int s = 0, n = 0;
    if (start.empty() || size.empty() || !tryParseInt32(start, s) || !tryParseInt32(size, n)) return "";
    return " Page " + std::to_string(s) + "-" + std::to_string(static_cast<long long>(s) + n - 1);
}

// On the session's I/O thread, before the request goes on to be answered.
void HttpSession::prepareRequest() {
    // The ends of a kept-alive connection do not change between its requests.
    if (!endpointsRead_) {
        readEndpoints(endpoints_);
        endpointsRead_ = true;
    }
    request_.prepare(&endpoints_);
    request_.scheme = secure_ ? "https" : "http";
    setStatusProcessing();
}

void HttpSession::handleRequest() {
    bool wantsNoTimeout = false;
    if (server_.pipeliningEnabled) {
        std::string connection = lowerCase(request_.getHeader("Connection"));
        if (request_.versionMajor == 1 && request_.versionMinor == 1)
            clientWantsKeepAlive_ = connection != "close";
        else
            clientWantsKeepAlive_ = connection == "keep-alive";
        std::string pipeline = request_.getParameter("X-Vorn-Http-Pipeline");
        if (pipeline == "disable")
            clientWantsKeepAlive_ = false;
        else if (pipeline == "infinite")
            wantsNoTimeout = true;
    }
    if (logsRequest()) {
        std::string& line = requestLine("Request: [");
        line += pageSuffix();
        line += gzipText();
        logText(LOG_LEVEL_DEBUG, line);
    }
    reply_ = std::make_shared<HttpReply>();
    HttpServer::answerRequest(server_.handlers, server_.filters, request_, reply_, true);
    // An endless connection is granted only to clients the filters let in for who they are: a
    // path open to everyone would otherwise let any peer hold sockets without end.
    if (wantsNoTimeout && request_.passedSecurityFilters && !request_.admittedForPathOnly) noTimeout_ = true;
    deliverReply();
}

void HttpSession::setKeepAliveHeaders(HttpReply& reply, bool allow) {
    // A reply that ends its connection itself (a preflight's) is taken at its word: a second
    // Connection field would contradict it, and the connection would be held for nothing.
    if (equalsIgnoreCase(reply.getHeader("Connection"), "close")) {
        keepAlive_ = false;
        return;
    }
    keepAlive_ = allow && clientWantsKeepAlive_;
    reply.addHeader("Connection", keepAlive_ ? "Keep-Alive" : "close");
    if (keepAlive_) reply.addHeader("Keep-Alive", "timeout=20");
}

// Applies the request's range to a reply of the given content size; false (with a 416 put in
// reply_) when the range cannot be satisfied.
bool HttpSession::applyRange(HttpReply& reply, int64_t size) {
    // A range of a representation that has changed since the client's copy would splice old and
    // new bytes: unless If-Range still names this reply, the whole body goes out.
    RangeAsked asked = RangeAsked::of(request_);
    if (request_.hasHeader("If-Range") && !ifRangeHolds(request_.getHeader("If-Range"), reply)) asked = RangeAsked{};
    ByteRange range = resolveByteRange(asked, size, request_.strictRanges(), reply.compressed);
    if (!range.clipWarning.empty()) logMessage(LOG_LEVEL_WARN, "%s", range.clipWarning.c_str());
    if (range.status == 416) {
        logMessage(LOG_LEVEL_WARN, "%s", range.refusalWarning.c_str());
        reply_ = HttpReply::create(416);
        return false;
    }
    reply.status = range.status;
    if (range.status == 206) reply.addHeader("Content-Range", range.contentRange);
    if (!range.keepAlive) {
        reply.addHeader("Connection", "close");
        keepAlive_ = false;
    } else {
        setKeepAliveHeaders(reply, true);
        if (range.status == 206) {
            std::erase_if(reply.headers, [](const auto& h) { return h.first == "Content-Length"; });
            reply.addHeader("Content-Length", std::to_string(range.length));
        } else if (!reply.hasHeader("Content-Length")) {
            reply.addHeader("Content-Length", std::to_string(size));
        }
    }
    rangeStart_ = range.start;
    rangeLength_ = range.length;
    return true;
}

void HttpSession::deliverReply() {
    if (!reply_) reply_ = HttpReply::create(500);
    switch (reply_->kind()) {
        case ReplyKind::file: {
            ReplyFile file = *reply_->file();
            try {
                deliverFile(file);
            } catch (const std::exception& e) {
                logMessage(LOG_LEVEL_ERROR, "Caught exception trying to stream file: %s", e.what());
                reply_ = HttpReply::create(500);
                setKeepAliveHeaders(*reply_, true);
                writeReply();
            }
            return;
        }
        case ReplyKind::stream: {
            ReplyStream stream = *reply_->stream();
            deliverStream(stream);
            return;
        }
        case ReplyKind::memory: break;
    }
    if (reply_->status == 200) {
        if (applyRange(*reply_, static_cast<int64_t>(reply_->body.size()))) {
            if (request_.hasRangeStart || request_.hasRangeEnd)
                reply_->body = reply_->body.substr(static_cast<size_t>(rangeStart_), static_cast<size_t>(rangeLength_));
            writeReply();
            return;
        }
    }
    setKeepAliveHeaders(*reply_, true);
    writeReply();
}

void HttpSession::deliverFile(const ReplyFile& file) {
    const std::string& path = file.path;
    activityName_ = "http_download - " + request_.originalUri;
    IdleManager::instance()->addWork(activityName_);
    if (!reply_->hasHeader("Cache-Control")) reply_->addHeader("Cache-Control", "no-cache");
    if (!reply_->hasHeader("Accept-Ranges")) reply_->addHeader("Accept-Ranges", "bytes");
    struct stat info {};
    // Only a regular file has bytes to stream: a folder's size is no body, and reading it fails
    // after the headers have promised one.
    if (!fileExists(path) || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        logMessage(LOG_LEVEL_ERROR, "Couldn't find the file to stream: %s", loggableRequestText(path).c_str());
        reply_ = HttpReply::create(404);
        setKeepAliveHeaders(*reply_, true);
        writeReply();
        return;
    }
    // Measured on the file opened: a newer copy moved over the name after it was measured (a
    // download of the part landing again) would send its own bytes under the head of this one.
    if (!fileBody_.open(path)) {
        logMessage(LOG_LEVEL_ERROR, "Failed to open file for streaming: %s", loggableRequestText(path).c_str());
        reply_ = HttpReply::create(500);
        setKeepAliveHeaders(*reply_, true);
        writeReply();
        return;
    }
    int64_t size = file.length == -1 ? fileBody_.size() : file.length;
    int64_t skip = 0;
    if (!request_.parameters.count("stripTags") || request_.getIntParameter("stripTags", 0) == 1) {
        skip = id3TagSize(path, fileBody_.fd());
        // A tag that claims more than the file holds is no tag: serve the file whole.
        if (skip > size) skip = 0;
        if (skip > 0) size -= skip;
    }

    auto out = std::make_shared<HttpReply>();
    out->headers = reply_->headers;
    out->status = 200;
    if (!applyRange(*out, size)) {
        fileBody_.close();
        // Unlike an in-memory reply nothing of the file was sent yet, so the connection
        // stays usable after the 416.
        setKeepAliveHeaders(*reply_, true);
        writeReply();
        return;
    }
    logMessage(LOG_LEVEL_DEBUG, "Content-Length of %s is %lld.", loggableRequestText(path).c_str(), static_cast<long long>(size));
    if (!out->hasHeader("Content-Type")) {
        size_t slash = path.rfind('/');
        std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
        size_t dot = name.rfind('.');
        out->addHeader("Content-Type", getMimeTypeForExtension(dot == std::string::npos ? "" : name.substr(dot + 1)));
    }
    reply_ = out;
    if (request_.method == "HEAD" || (out->status != 200 && out->status != 206)) {
        fileBody_.close();
        if (!writeDirect(socket_, *out)) return;
        asio::dispatch(loop_, [self = shared_from_this()] { self->finish(); });
        return;
    }
    int64_t start = (file.offset < 1 ? skip : skip + file.offset) + rangeStart_;
    fileBody_.select(start, rangeLength_);
    if (!writeDirect(socket_, *out)) return;
    asio::dispatch(loop_, [self = shared_from_this()] { self->sendFileChunk({}, 0); });
}

void HttpSession::sendFileChunk(const boost::system::error_code& ec, size_t count) {
    bytesWritten_ += static_cast<int64_t>(count);
    endSendWait();
    if (ec) {
        logMessage(LOG_LEVEL_ERROR, "Error writing media: %d - %s", ec.value(), ec.message().c_str());
        logCompleted();
        // The client is gone: its socket and the file go now, not when a pending timer lets go
        // of the session.
        endFileDelivery();
        closeSocket();
        return;
    }
    ssize_t n = fileBody_.readChunk();
    if (n < 0) {
        logMessage(LOG_LEVEL_ERROR, "An error occurred reading the file: %s (%d).", loggableRequestText(fileBody_.path()).c_str(), errno);
        // The client still waits for the rest of the announced body: only closing tells it.
        keepAlive_ = false;
        finish();
        return;
    }
    if (n == 0) {
        if (!fileBody_.complete()) {
            logMessage(LOG_LEVEL_ERROR, "The file %s ended before the length its reply announced.",
                       loggableRequestText(fileBody_.path()).c_str());
            keepAlive_ = false;
        }
        finish();
        return;
    }
    auto next = [self = shared_from_this()](const boost::system::error_code& e, size_t written) { self->sendFileChunk(e, written); };
    std::lock_guard<std::mutex> lock(ioMutex_);
    armSendDeadlineLocked();
    if (tls_) {
        tls_->asyncWrite(fileBody_.data(), static_cast<size_t>(n), next);
        return;
    }
    asio::async_write(socket_, asio::buffer(fileBody_.data(), static_cast<size_t>(n)), next);
}

void HttpSession::endFileDelivery() {
    fileBody_.close();
    if (!activityName_.empty()) {
        IdleManager::instance()->removeWork(activityName_);
        activityName_.clear();
    }
}

// Status line and headers (and an in-memory body) written synchronously; only while no other
// operation of the connection is pending. A wait for the client to take them goes without
// ioMutex_: the deadline's handler takes that on the session's I/O thread, which would serve
// none of the other connections of its loop until this write ended. With no read or write of
// the connection pending and no wait for a request, that handler leaves the socket alone.
bool HttpSession::writeDirect(Socket& socket, HttpReply& reply) {
    reply.writeHead(request_, head_, headWithBody_);
    return sendDirect(socket, head_, headWithBody_ ? std::string_view(reply.body) : std::string_view());
}

bool HttpSession::sendDirect(Socket& socket, const std::string& head, std::string_view body) {
    std::unique_lock<std::mutex> lock(ioMutex_, std::defer_lock);
    const bool own = &socket == &socket_;
    if (own) lock.lock();
    if (tls_ && own) {
        std::string out = head;
        out += body;
        bool written = tls_->write(out.data(), out.size(), server_.options.readTimeout, &lock);
        bytesWritten_ += written ? static_cast<int64_t>(out.size()) : 0;
        if (!written) {
            logMessage(LOG_LEVEL_ERROR, "Error writing reply over TLS");
            closeSocketLocked();
        }
        return written;
    }
    // This thread is one of the few that answer every client: a client that stops reading gets
    // the read time-out to take the head, as over TLS, and is then dropped.
    const size_t total = head.size() + body.size();
    const auto deadline = std::chrono::steady_clock::now() + server_.options.readTimeout;
    size_t sent = 0;
    boost::system::error_code ec;
    while (sent < total) {
        iovec parts[2];
        msghdr message = unsentPartsOf(head, body, sent, parts);
        ssize_t n = ::sendmsg(socket.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            ec.assign(errno, boost::system::system_category());
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            ec = asio::error::timed_out;
            break;
        }
        pollfd watch{socket.native_handle(), POLLOUT, 0};
        if (own) lock.unlock();
        const int ready = ::poll(&watch, 1, static_cast<int>(left));
        if (own) {
            lock.lock();
            if (!socket_.is_open()) {
                ec = asio::error::operation_aborted;
                break;
            }
        }
        if (ready == 0 && std::chrono::steady_clock::now() >= deadline) {
            ec = asio::error::timed_out;
            break;
        }
    }
    bytesWritten_ += static_cast<int64_t>(sent);
    if (ec) {
        logMessage(LOG_LEVEL_ERROR, "Error writing reply: %d - %s", ec.value(), ec.message().c_str());
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        return false;
    }
    return true;
}

void HttpSession::deliverStream(const ReplyStream& stream) {
    auto out = std::make_shared<HttpReply>();
    out->headers = reply_->headers;
    // A stream takes the bare socket over; it has no TLS layer of its own.
    if (!stream.handler || tls_) {
        if (tls_) logMessage(LOG_LEVEL_ERROR, "Streams are not offered over TLS: %s", loggableRequestText(request_.uri).c_str());
        // Whoever registered the stream hears that it will never run.
        if (stream.handler) stream.handler->onError();
        asio::dispatch(loop_, [self = shared_from_this()] { self->closeSocket(); });
        return;
    }
    // Streams outlive the read time-out, so each peer and the server may hold only so many.
    const std::string peer = endpoints_.remoteAddress;
    if (int refusal = server_.streams->open(peer)) {
        logMessage(LOG_LEVEL_WARN, "Refusing a stream for %s: %s (%d).", clientAddress_.c_str(),
                   refusal == 429 ? "the peer holds all it may" : "the server holds all it may", refusal);
        stream.handler->onError();
        reply_ = HttpReply::create(refusal);
        setKeepAliveHeaders(*reply_, false);
        writeReply();
        return;
    }
    reply_ = out;
    // From here on the socket is the stream's; this session only stays listed while it lasts.
    std::unique_lock<std::mutex> lock(ioMutex_);
    auto session =
        std::make_shared<StreamSession>(std::move(socket_), stream.handler, shared_from_this(), server_.options.streamIdleTimeout,
                                        [streams = server_.streams, peer] { streams->close(peer); });
    lock.unlock();
    server_.streams->track(session);
    // A request that outlasted the server's loops: the server has already ended the streams it
    // had, and this one would stay open with no loop left to read from or close it.
    if (server_.stopped) {
        session->endWithServer();
        return;
    }
    session->begin(request_, *out, [this](StreamSession::Socket& socket, HttpReply& reply) { return writeDirect(socket, reply); });
}

// ---- writing the reply back

// The thread that built the reply writes it: in the normal case the whole reply fits in the
// socket's buffer at once, and the next request needs no hop through the I/O threads. Only
// what does not fit goes out asynchronously.
void HttpSession::writeReply() {
    reply_->writeHead(request_, head_, headWithBody_);
    const std::string& body = reply_->body;
    if (tls_) {
        tlsOut_ = head_;
        if (headWithBody_) tlsOut_ += body;
        replySent_ = 0;
        replyTotal_ = tlsOut_.size();
        std::lock_guard<std::mutex> lock(ioMutex_);
        writeRestLocked();
        return;
    }
    size_t total = head_.size() + (headWithBody_ ? body.size() : 0);
    size_t sent = 0;
    std::unique_lock<std::mutex> lock(ioMutex_);
    while (sent < total) {
        iovec parts[2];
        msghdr message = unsentPartsOf(head_, headWithBody_ ? body : std::string_view(), sent, parts);
        ssize_t n = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        bytesWritten_ += static_cast<int64_t>(sent);
        closeSocketLocked();
        return;
    }
    bytesWritten_ += static_cast<int64_t>(sent);
    if (sent == total) {
        lock.unlock();
        finish();
        return;
    }
    replySent_ = sent;
    replyTotal_ = total;
    writeRestLocked();
}

// What did not go out at once goes one write at a time, with ioMutex_ held: the send deadline
// moves with each piece the client takes, as with a file's chunks, so a large answer made in
// memory is not cut from a client that reads it slowly but steadily.
void HttpSession::writeRestLocked() {
    armSendDeadlineLocked();
    auto next = [self = shared_from_this()](const boost::system::error_code& ec, size_t n) { self->handleWriteComplete(ec, n); };
    if (tls_) {
        tls_->asyncWrite(tlsOut_.data() + replySent_, std::min(kTlsWritePiece, replyTotal_ - replySent_), next);
        return;
    }
    const std::string& body = reply_->body;
    std::array<asio::const_buffer, 2> rest{};
    if (replySent_ < head_.size()) {
        rest[0] = asio::buffer(head_.data() + replySent_, head_.size() - replySent_);
        if (headWithBody_) rest[1] = asio::buffer(body);
    } else {
        size_t bodySent = replySent_ - head_.size();
        rest[0] = asio::buffer(body.data() + bodySent, body.size() - bodySent);
    }
    socket_.async_write_some(rest, next);
}

void HttpSession::handleWriteComplete(const boost::system::error_code& ec, size_t count) {
    bytesWritten_ += static_cast<int64_t>(count);
    replySent_ += count;
    if (!ec && replySent_ < replyTotal_) {
        std::lock_guard<std::mutex> lock(ioMutex_);
        writeRestLocked();
        return;
    }
    endSendWait();
    std::string().swap(tlsOut_);
    if (ec) {
        closeSocket();
        return;
    }
    finish();
}

void HttpSession::logCompleted() {
    if (!logsRequest()) return;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - requestStartTime_).count();
    std::string& line = requestLine("Completed: [");
    line += gzipText();
    line += pageSuffix();
    line += ' ';
    line += std::to_string(static_cast<int>(elapsed));
    line += "ms ";
    line += std::to_string(static_cast<long long>(bytesWritten_));
    line += " bytes ";
    line += std::to_string(reply_ ? reply_->status % 1000 : 0);
    if (requestsServed_ >= 1) {
        line += " (pipelined: ";
        line += std::to_string(requestsServed_ + 1);
        line += ')';
    }
    logText(LOG_LEVEL_DEBUG, line);
}

// "<lead><client>] <method> <uri> (<n> live)" and " TLS" on a secure connection, in a buffer of
// the thread's that the two lines of every request reuse.
std::string& HttpSession::requestLine(const char* lead) const {
    thread_local std::string line;
    line.assign(lead);
    line += clientAddress_;
    line += "] ";
    line += request_.method;
    line += ' ';
    line += maskedUri();
    line += " (";
    line += std::to_string(liveCount() - 1);
    line += " live)";
    if (secure_) line += " TLS";
    return line;
}

void HttpSession::finish() {
    logCompleted();
    if (!keepAlive_) {
        closeSocket();
        return;
    }
    if (reply_ && reply_->heldObject) reply_->heldObject->deliveryEnded();
    endFileDelivery();
    request_.reset();
    releaseSpoolGrant();
    reader_.reset();
    reply_.reset();
    bytesWritten_ = 0;
    ++requestsServed_;
    waitForRequest();
}

}  // namespace vorn::server
