#include "server/http/HttpServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/system/system_error.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <soci/error.h>
#include <thread>

#include "server/base/Text.h"
#include "server/http/HttpPreferences.h"
#include "server/http/IdleManager.h"
#include "server/http/MimeTypes.h"
#include "server/http/RequestHandlerRegistry.h"
#include "server/http/RequestReader.h"
#include "server/http/SecurityFilter.h"
#include "server/http/StreamHandler.h"
#include "server/http/VornRequestHandler.h"
#include "server/runtime/Log.h"
#include "server/runtime/NetworkServices.h"
#include "server/runtime/Paths.h"
#include "server/runtime/ServerEventManager.h"
#include "server/runtime/ThreadPool.h"

namespace vorn::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

class Connection;

std::atomic<HttpServer*> gHttpServerInstance{nullptr};

// The class-wide stop order: run() waits on it, a signal watcher sets it.
std::mutex gStopMutex;
std::condition_variable gStopCondition;
bool gStopRequested = false;

// Live connections, for the listing and the "(n live)" log counts.
std::mutex gRegistryMutex;
std::set<Connection*> gLiveConnections;
long gLiveCount = 0;

ElasticThreadPool& requestPool() {
    static ElasticThreadPool pool(1, 50);
    return pool;
}

std::string addressText(const asio::ip::address& address) { return address.to_string(); }

}  // namespace

struct HttpServer::Impl {
    Impl(HttpServerOptions opts, size_t threads) : options(opts), ioThreadCount(threads) {}

    HttpServerOptions options;
    size_t ioThreadCount;
    asio::io_context io;
    asio::ssl::context serverTlsContext{asio::ssl::context::tls_server};
    std::shared_ptr<tcp::acceptor> listener;
    RequestHandlerRegistry handlers;
    std::vector<SecurityFilter*> filters;
    std::atomic<bool> stopped{false};
    std::atomic<bool> certificateInstalled{false};
    std::atomic<bool> plainLoopbackOnly{false};
    bool pipeliningEnabled = true;
    std::string address;
    uint16_t requestedPort = 0;
    std::atomic<uint16_t> boundPort{0};
    std::mutex startLock;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::thread serverThread;
    std::promise<void> serverThreadDone;
    std::mutex inFlightMutex;
    std::condition_variable inFlightCondition;
    int inFlight = 0;

    void listen(bool ipv6);
    void acceptNext(const std::shared_ptr<tcp::acceptor>& acceptor);
    void runIoThreads();
    void requestStarted() {
        std::lock_guard<std::mutex> lock(inFlightMutex);
        ++inFlight;
    }
    void requestEnded() {
        std::lock_guard<std::mutex> lock(inFlightMutex);
        if (--inFlight == 0) inFlightCondition.notify_all();
    }
};

namespace {

// One accepted client. Every socket and timer completion runs through its strand; request
// handling runs on the request pool while no socket operation is pending.
class Connection : public std::enable_shared_from_this<Connection>, public StreamConnection {
public:
    explicit Connection(HttpServer::Impl& server)
        : server_(server),
          strand_(asio::make_strand(server.io)),
          readTimer_(server.io),
          wakeUpTimer_(server.io),
          socket_(server.io),
          tls_(socket_, server.serverTlsContext),
          reader_(RequestReaderLimits{server.options.maxHeaderBlock, server.options.maxBodyInMemory}),
          reply_(std::make_shared<HttpReply>()) {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        ++gLiveCount;
        gLiveConnections.insert(this);
    }

    ~Connection() override {
        endFileDelivery();
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        --gLiveCount;
        gLiveConnections.erase(this);
    }

    tcp::socket& socket() { return socket_; }

    void start() {
        asio::dispatch(strand_, [self = shared_from_this()] { self->startFirstRequest(); });
    }

    // The listing runs on any thread; it reads the line the connection last published rather
    // than the request and counters the connection's own threads are changing.
    std::string describe() const {
        std::lock_guard<std::mutex> lock(descriptionMutex_);
        return description_;
    }

private:
    // Called by whichever thread owns the connection's state, after changing what describe() shows.
    void publishDescription() {
        std::string line;
        if (!request_.method.empty())
            line = clientAddress_ + " - processing - " + request_.method + " " + request_.uri;
        else if (requestsServed_ >= 1)
            line = clientAddress_ + " - waiting for pipelined request - " + std::to_string(requestsServed_) + " " +
                   (noTimeout_ ? "forever" : "");
        else if (waitingForRequest_)
            line = clientAddress_ + " - waiting for request ";
        else
            line = "- internal";
        if (request_.hasHeader("X-Vorn-Device-Name")) line += " (" + request_.getHeader("X-Vorn-Device-Name") + ")";
        std::lock_guard<std::mutex> lock(descriptionMutex_);
        description_ = std::move(line);
    }

    void startFirstRequest() {
        armReadTimeout();
        ::fcntl(socket_.native_handle(), F_SETFD, FD_CLOEXEC);
        // Replies go out as one gather write; waiting to coalesce them only adds latency.
        boost::system::error_code ignored;
        socket_.set_option(tcp::no_delay(true), ignored);
        socket_.async_read_some(asio::buffer(&firstByte_, 1), asio::bind_executor(strand_, [self = shared_from_this()](auto ec, size_t n) {
                                    self->handleReadFirstByte(ec, n);
                                }));
    }

    void handleReadFirstByte(const boost::system::error_code& ec, size_t) {
        if (ec) {
            cancelTimer();
            return;
        }
        if (firstByte_ >= 'A' && firstByte_ <= 'Z') {
            pending_.assign(1, firstByte_);
            if (server_.plainLoopbackOnly) {
                boost::system::error_code peerError;
                auto peer = socket_.remote_endpoint(peerError);
                if (peerError || !isLoopbackAddress(addressText(peer.address()))) {
                    closeSocket();
                    return;
                }
            }
            processInput();
            return;
        }
        // A TLS client. Until a device certificate is installed there is nothing to offer it.
        closeSocket();
    }

    void startNextRequest() {
        armReadTimeout();
        if (!pending_.empty()) {
            processInput();
            return;
        }
        asyncRead();
    }

    void asyncRead() {
        socket_.async_read_some(asio::buffer(readBuffer_),
                                asio::bind_executor(strand_, [self = shared_from_this()](auto ec, size_t n) { self->handleRead(ec, n); }));
    }

    void handleRead(const boost::system::error_code& ec, size_t count) {
        if (ec) {
            cancelTimer();
            return;
        }
        pending_.append(readBuffer_.data(), count);
        lastRead_.assign(readBuffer_.data(), count);
        processInput();
    }

    void processInput() {
        size_t consumed = 0;
        RequestReader::Result result = reader_.feed(request_, pending_.data(), pending_.size(), consumed);
        publishDescription();
        if (result == RequestReader::Result::more) {
            pending_.erase(0, consumed);
            if (request_.readingContent)
                logMessage(LOG_LEVEL_VERBOSE, "More POST data to read (%zu) bytes.", static_cast<size_t>(reader_.remaining(request_)));
            asyncRead();
            return;
        }
        if (result != RequestReader::Result::complete) {
            std::string shown = (lastRead_.empty() ? pending_ : lastRead_).substr(0, 1024);
            if (result == RequestReader::Result::tooLarge)
                logMessage(LOG_LEVEL_ERROR, "Request body too large, refusing: %s", request_.uri.c_str());
            else
                logMessage(LOG_LEVEL_ERROR, "Error parsing HTTP request: %s", shown.c_str());
            pending_.clear();
            cancelTimer();
            // The rest of a garbled request must never be read as the next one.
            keepAlive_ = false;
            reply_ = HttpReply::create(400);
            reply_->addHeader("Connection", "close");
            writeReply();
            return;
        }
        pending_.erase(0, consumed);
        lastRead_.clear();
        if (request_.contentFileDescriptor >= 0) {
            ::close(request_.contentFileDescriptor);
            request_.contentFileDescriptor = -1;
        }
        waitingForRequest_ = false;
        requestStartTime_ = std::chrono::steady_clock::now();
        cancelTimer();
        server_.requestStarted();
        requestPool().post([self = shared_from_this()]() mutable {
            HttpServer::Impl& server = self->server_;
            self->handleRequest();
            // The last reference may go here; it must go while the server still exists.
            self.reset();
            server.requestEnded();
        });
    }

    void armReadTimeout() {
        waitingForRequest_ = true;
        publishDescription();
        uint64_t generation = ++timerGeneration_;
        if (noTimeout_) {
            readTimer_.cancel();
            return;
        }
        readTimer_.expires_after(server_.options.readTimeout);
        readTimer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this(), generation](const boost::system::error_code& ec) {
            if (ec || generation != self->timerGeneration_) return;
            logMessage(LOG_LEVEL_VERBOSE, "We didn't receive any data from %s in time, dropping connection.", self->clientAddress_.c_str());
            self->closeSocket();
        }));
    }

    void cancelTimer() {
        ++timerGeneration_;
        readTimer_.cancel();
    }

    // ---- on the request pool

    void computeRemoteAddress(RequestEndpoints& endpoints) {
        clientAddress_ = "???";
        boost::system::error_code ec;
        auto remote = socket_.remote_endpoint(ec);
        if (ec) {
            logMessage(LOG_LEVEL_ERROR, "Couldn't get remote endpoint: %s", ec.message().c_str());
        } else {
            endpoints.remoteAddress = addressText(remote.address());
            clientAddress_ = endpoints.remoteAddress + ":" + std::to_string(remote.port());
        }
        auto local = socket_.local_endpoint(ec);
        if (ec) {
            logMessage(LOG_LEVEL_ERROR, "Couldn't get local endpoint: %s", ec.message().c_str());
        } else {
            endpoints.localAddress = addressText(local.address());
            endpoints.localPort = local.port();
            endpoints.localPortKnown = true;
        }
    }

    std::string maskedUri() const {
        std::string uri = request_.uri;
        size_t pos = uri.find("password=");
        if (pos != std::string::npos) uri = uri.substr(0, pos + 9) + "<secret>";
        return uri;
    }

    std::string pageSuffix() const {
        std::string start = request_.getParameter("X-Vorn-Container-Start");
        std::string size = request_.getParameter("X-Vorn-Container-Size");
        int s = 0, n = 0;
        if (start.empty() || size.empty() || !tryParseInt32(start, s) || !tryParseInt32(size, n)) return "";
        return " Page " + std::to_string(s) + "-" + std::to_string(static_cast<long long>(s) + n - 1);
    }

    bool logsRequest() const { return request_.uri.compare(0, 5, "/log?") != 0; }
    const char* gzipText() const { return request_.acceptEncodings.count("gzip") ? " GZIP" : ""; }
    long liveOthers() const {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        return gLiveCount - 1;
    }

    void handleRequest() {
        RequestEndpoints endpoints;
        computeRemoteAddress(endpoints);
        request_.prepare(&endpoints);
        request_.scheme = secure_ ? "https" : "http";
        publishDescription();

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
        if (logsRequest())
            logMessage(LOG_LEVEL_DEBUG, "Request: [%s] %s %s (%ld live)%s%s%s", clientAddress_.c_str(), request_.method.c_str(),
                       maskedUri().c_str(), liveOthers(), secure_ ? " TLS" : "", pageSuffix().c_str(), gzipText());
        try {
            HttpServer::dispatchRequest(server_.handlers, server_.filters, request_, reply_);
            for (SecurityFilter* filter : server_.filters) filter->filterReply(request_, reply_);
        } catch (const soci::soci_error& e) {
            logMessage(LOG_LEVEL_ERROR, "Soci Exception handled: %s", e.what());
            reply_ = HttpReply::create(500);
        } catch (const std::exception& e) {
            logMessage(LOG_LEVEL_ERROR, "Exception handled: %s", e.what());
            reply_ = HttpReply::create(500);
        } catch (...) {
            logMessage(LOG_LEVEL_ERROR, "Unknown exception handled.");
            reply_ = HttpReply::create(500);
        }
        // An endless connection is granted only to clients the filters let in.
        if (wantsNoTimeout && request_.passedSecurityFilters) noTimeout_ = true;
        deliverReply();
    }

    void setKeepAliveHeaders(HttpReply& reply, bool allow) {
        keepAlive_ = allow && clientWantsKeepAlive_;
        reply.addHeader("Connection", keepAlive_ ? "Keep-Alive" : "close");
        if (keepAlive_) reply.addHeader("Keep-Alive", "timeout=20");
    }

    std::string contentRangeValue(int64_t size) const {
        return "bytes " + (request_.hasRangeStart ? std::to_string(request_.rangeStart) : std::string("0")) + "-" +
               (request_.hasRangeEnd ? std::to_string(request_.rangeEnd) : std::to_string(size - 1)) + "/" + std::to_string(size);
    }

    bool prepareRangeReply(HttpReplyPtr& holder, int64_t size) {
        HttpReply& reply = *holder;
        reply.length = size;
        if (request_.hasRangeEnd) {
            if (request_.rangeEnd >= size) {
                logMessage(LOG_LEVEL_WARN, "Overzealous client asked for end range of %lld, content size is %lld; we'll clip.",
                           static_cast<long long>(request_.rangeEnd), static_cast<long long>(size));
                request_.rangeEnd = size - 1;
            }
            if (request_.rangeEnd < 0) {
                request_.hasRangeStart = true;
                request_.rangeStart = size + request_.rangeEnd;
                request_.rangeEnd = size - 1;
            }
        }
        if (!request_.hasRangeStart && !request_.hasRangeEnd) {
            reply.status = 200;
            if (size >= 0 && !reply.compressed) {
                setKeepAliveHeaders(reply, true);
                if (!reply.hasHeader("Content-Length")) reply.addHeader("Content-Length", std::to_string(size));
            } else {
                reply.addHeader("Connection", "close");
                keepAlive_ = false;
            }
            return true;
        }
        if (size < 0 && !request_.strictRanges()) {
            reply.status = 200;
            reply.addHeader("Connection", "close");
            keepAlive_ = false;
            return true;
        }
        reply.status = 206;
        int64_t n = size;
        if (request_.hasRangeStart && request_.hasRangeEnd)
            n = request_.rangeEnd + 1 - request_.rangeStart;
        else if (request_.hasRangeStart)
            n = size - request_.rangeStart;
        bool ok = true;
        if (request_.hasRangeStart) ok = request_.rangeStart >= 0 && (request_.rangeStart < size || request_.rangeStart < 1);
        if (ok && request_.hasRangeEnd) ok = request_.rangeEnd < size || request_.rangeEnd < 1;
        if (ok && n <= 0) ok = !(request_.hasRangeStart && request_.rangeStart >= 1) && !(request_.hasRangeEnd && request_.rangeEnd >= 1);
        // An inverted range ("200-100") has nothing to send.
        if (ok && n < 0) ok = false;
        if (!ok) {
            logMessage(LOG_LEVEL_WARN, "Range could not be satisfied %lld - %lld (total size=%lld)",
                       static_cast<long long>(request_.rangeStart), static_cast<long long>(request_.rangeEnd),
                       static_cast<long long>(size));
            holder = HttpReply::create(416);
            return false;
        }
        reply.addHeader("Content-Range", contentRangeValue(size));
        if (!reply.compressed) {
            setKeepAliveHeaders(reply, true);
            std::erase_if(reply.headers, [](const auto& h) { return h.first == "Content-Length"; });
            reply.addHeader("Content-Length", std::to_string(n));
        } else {
            reply.addHeader("Connection", "close");
            keepAlive_ = false;
        }
        reply.length = n;
        return true;
    }

    void deliverReply() {
        if (!reply_) reply_ = HttpReply::create(500);
        if (reply_->status == 200) {
            if (prepareRangeReply(reply_, static_cast<int64_t>(reply_->body.size()))) {
                if (request_.hasRangeStart || request_.hasRangeEnd)
                    reply_->body = reply_->body.substr(static_cast<size_t>(request_.rangeStart), static_cast<size_t>(reply_->length));
                writeReply();
                return;
            }
        } else if (reply_->status == HttpReply::kFileReply) {
            try {
                deliverFile();
            } catch (const std::exception& e) {
                logMessage(LOG_LEVEL_ERROR, "Caught exception trying to stream file: %s", e.what());
                reply_ = HttpReply::create(500);
                setKeepAliveHeaders(*reply_, true);
                writeReply();
            }
            return;
        } else if (reply_->status == HttpReply::kNotificationStreamReply) {
            deliverStream();
            return;
        }
        setKeepAliveHeaders(*reply_, true);
        writeReply();
    }

    // ---- file replies (the reply body is the path)

    void deliverFile() {
        const std::string path = reply_->body;
        activityName_ = "http_download - " + request_.originalUri;
        IdleManager::instance()->addWork(activityName_);
        if (!reply_->hasHeader("Cache-Control")) reply_->addHeader("Cache-Control", "no-cache");
        if (!reply_->hasHeader("Accept-Ranges")) reply_->addHeader("Accept-Ranges", "bytes");
        struct stat info {};
        if (!fileExists(path) || ::stat(path.c_str(), &info) != 0) {
            logMessage(LOG_LEVEL_ERROR, "Couldn't find the file to stream: %s", path.c_str());
            reply_ = HttpReply::create(404);
            setKeepAliveHeaders(*reply_, true);
            writeReply();
            return;
        }
        reply_->status = 200;
        int64_t size = reply_->length == -1 ? static_cast<int64_t>(info.st_size) : reply_->length;
        int64_t skip = 0;
        if (!request_.parameters.count("stripTags") || request_.getIntParameter("stripTags", 0) == 1) {
            skip = id3TagSize(path);
            // A tag that claims more than the file holds is no tag: serve the file whole.
            if (skip > size) skip = 0;
            if (skip > 0) size -= skip;
        }

        auto out = std::make_shared<HttpReply>();
        out->headers = reply_->headers;
        out->status = 200;
        out->body.clear();
        int64_t offset = reply_->offset;
        if (!prepareRangeReply(out, size)) {
            // Unlike an in-memory reply nothing of the file was sent yet, so the connection
            // stays usable after the 416.
            reply_ = out;
            setKeepAliveHeaders(*reply_, true);
            writeReply();
            return;
        }
        logMessage(LOG_LEVEL_DEBUG, "Content-Length of %s is %lld.", path.c_str(), static_cast<long long>(size));
        if (!out->hasHeader("Content-Type")) {
            std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
            size_t dot = name.rfind('.');
            out->addHeader("Content-Type", getMimeTypeForExtension(dot == std::string::npos ? "" : name.substr(dot + 1)));
        }
        reply_ = out;
        if (request_.method == "HEAD" || (out->status != 200 && out->status != 206)) {
            if (!writeDirect(*out)) return;
            asio::dispatch(strand_, [self = shared_from_this()] { self->finish(); });
            return;
        }

        streamedFilePath_ = path;
        fileDescriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fileDescriptor_ < 0) {
            logMessage(LOG_LEVEL_ERROR, "Failed to open file for streaming: %s", path.c_str());
            reply_ = HttpReply::create(500);
            setKeepAliveHeaders(*reply_, true);
            writeReply();
            return;
        }
        if (!writeDirect(*out)) return;
        fileBytesSent_ = 0;
        // Never more than the announced length: a body longer than Content-Length would be
        // read by the client as the start of the next reply.
        fileBytesToSend_ = out->length;
        int64_t start = (offset < 1 ? skip : skip + offset) + request_.rangeStart;
        if (start > 0) seekFile(fileDescriptor_, start, SEEK_SET);
        asio::dispatch(strand_, [self = shared_from_this()] { self->sendFileChunk({}, 0); });
    }

    void sendFileChunk(const boost::system::error_code& ec, size_t count) {
        bytesWritten_ += static_cast<int64_t>(count);
        if (ec) {
            logMessage(LOG_LEVEL_ERROR, "Error writing media: %d - %s", ec.value(), ec.message().c_str());
            logCompleted();
            return;
        }
        size_t chunk = kFileChunkSize;
        if (fileBytesToSend_ >= 0) {
            int64_t remaining = fileBytesToSend_ - fileBytesSent_;
            if (remaining <= 0) {
                finish();
                return;
            }
            if (remaining < static_cast<int64_t>(kFileChunkSize)) chunk = static_cast<size_t>(remaining);
        }
        if (fileBuffer_.size() < kFileChunkSize) fileBuffer_.resize(kFileChunkSize);
        ssize_t n = ::read(fileDescriptor_, fileBuffer_.data(), chunk);
        if (n < 0) {
            logMessage(LOG_LEVEL_ERROR, "An error occurred reading the file: %s (%d).", streamedFilePath_.c_str(), errno);
            finish();
            return;
        }
        if (n == 0) {
            finish();
            return;
        }
        fileBytesSent_ += n;
        asio::async_write(socket_, asio::buffer(fileBuffer_.data(), static_cast<size_t>(n)),
                          asio::bind_executor(strand_, [self = shared_from_this()](const boost::system::error_code& e, size_t written) {
                              self->sendFileChunk(e, written);
                          }));
    }

    void endFileDelivery() {
        if (fileDescriptor_ >= 0) {
            ::close(fileDescriptor_);
            fileDescriptor_ = -1;
        }
        streamedFilePath_.clear();
        fileBytesToSend_ = -1;
        if (!activityName_.empty()) {
            IdleManager::instance()->removeWork(activityName_);
            activityName_.clear();
        }
    }

    // Status line and headers (and an in-memory body) written synchronously; only while no
    // other operation of the connection is pending.
    bool writeDirect(HttpReply& reply) {
        std::vector<std::string> pieces = reply.writeHeaders(request_);
        std::vector<asio::const_buffer> buffers;
        buffers.reserve(pieces.size());
        for (const std::string& piece : pieces) buffers.emplace_back(asio::buffer(piece));
        boost::system::error_code ec;
        size_t n = asio::write(socket_, buffers, ec);
        bytesWritten_ += static_cast<int64_t>(n);
        if (ec) {
            logMessage(LOG_LEVEL_ERROR, "Error writing reply: %d - %s", ec.value(), ec.message().c_str());
            closeSocket();
            return false;
        }
        return true;
    }

    // ---- notification streams

    void deliverStream() {
        auto out = std::make_shared<HttpReply>();
        out->headers = reply_->headers;
        streamHandler_ = reply_->streamHandler;
        if (!streamHandler_) {
            closeSocket();
            return;
        }
        try {
            streamHandler_->attach(shared_from_this());
            streamHandler_->handshake(request_, *out);
            reply_ = out;
            if (!writeDirect(*out)) {
                detachStream();
                return;
            }
            if (out->status != 101) {
                // The stream was refused; nothing else will ever read from this socket.
                detachStream();
                closeSocket();
                return;
            }
            handleStreamWrite({}, 0);
            logMessage(LOG_LEVEL_DEBUG, "Beginning read from WebSocket");
            asio::dispatch(strand_, [self = shared_from_this()] { self->asyncStreamRead(); });
        } catch (const boost::system::system_error&) {
            logMessage(LOG_LEVEL_WARN, "Caught a system exception setting up WebSocket, ignoring.");
            detachStream();
        }
    }

    void detachStream() {
        if (streamHandler_) streamHandler_->attach(nullptr);
        streamHandler_.reset();
    }

    void asyncStreamRead() {
        socket_.async_read_some(asio::buffer(readBuffer_), asio::bind_executor(strand_, [self = shared_from_this()](auto ec, size_t n) {
                                    self->handleStreamRead(ec, n);
                                }));
    }

    void handleStreamRead(const boost::system::error_code& ec, size_t count) {
        std::shared_ptr<StreamHandler> handler = streamHandler_;
        if (ec) {
            logMessage(LOG_LEVEL_ERROR, "handle_stream_read error %d %s", ec.value(), ec.message().c_str());
            if (handler) {
                handler->onError();
                // Both let go: a handler still holding the connection would keep it (and its
                // socket and timers) past the server's I/O context.
                detachStream();
            }
            closeSocket();
            return;
        }
        if (count > 0 && handler) {
            // Under the write lock, as onWritable is: a handler that locks its own state in both
            // then always takes the two locks in the same order.
            std::lock_guard<std::recursive_mutex> lock(streamWriteLock_);
            handler->onData(readBuffer_.data(), count);
        }
        asyncStreamRead();
    }

    void handleStreamWrite(const boost::system::error_code& ec, size_t count) {
        bytesWritten_ += static_cast<int64_t>(count);
        std::shared_ptr<StreamHandler> handler = streamHandler_;
        if (ec) {
            logMessage(LOG_LEVEL_ERROR, "handle_stream_read error %d %s", ec.value(), ec.message().c_str());
            if (handler) handler->onError();
            return;
        }
        std::lock_guard<std::recursive_mutex> lock(streamWriteLock_);
        streamWriteInProgress_ = false;
        if (handler) handler->onWritable();
    }

public:
    void streamWrite(const void* data, std::size_t length) override {
        std::lock_guard<std::recursive_mutex> lock(streamWriteLock_);
        streamWriteInProgress_ = true;
        // Socket operations are started on the strand only: a read may be in flight there.
        asio::dispatch(strand_, [self = shared_from_this(), data, length] {
            asio::async_write(self->socket_, asio::buffer(data, length),
                              asio::bind_executor(self->strand_, [self](const boost::system::error_code& ec, size_t n) {
                                  self->handleStreamWrite(ec, n);
                              }));
        });
    }

    void scheduleWakeUp(int delayMilliseconds) override {
        std::lock_guard<std::recursive_mutex> lock(streamWriteLock_);
        if (streamWriteInProgress_) return;
        streamWriteInProgress_ = true;
        asio::dispatch(strand_, [self = shared_from_this(), delayMilliseconds] {
            self->wakeUpTimer_.expires_after(std::chrono::milliseconds(delayMilliseconds));
            self->wakeUpTimer_.async_wait(
                asio::bind_executor(self->strand_, [self](const boost::system::error_code& ec) { self->handleStreamWrite(ec, 0); }));
        });
    }

    void shutdown() override {
        asio::dispatch(strand_, [self = shared_from_this()] { self->closeSocket(); });
    }

private:
    void writeReply() {
        auto wire = std::make_shared<std::vector<std::string>>(reply_->writeHeaders(request_));
        asio::dispatch(strand_, [self = shared_from_this(), wire] {
            self->wire_ = std::move(*wire);
            std::vector<asio::const_buffer> buffers;
            buffers.reserve(self->wire_.size());
            for (const std::string& piece : self->wire_) buffers.emplace_back(asio::buffer(piece));
            asio::async_write(self->socket_, buffers,
                              asio::bind_executor(self->strand_, [self](const boost::system::error_code& ec, size_t n) {
                                  self->handleWriteComplete(ec, n);
                              }));
        });
    }

    void handleWriteComplete(const boost::system::error_code& ec, size_t count) {
        bytesWritten_ += static_cast<int64_t>(count);
        if (ec) return;
        finish();
    }

    void logCompleted() {
        if (!logsRequest()) return;
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - requestStartTime_).count();
        std::string pipelined = requestsServed_ >= 1 ? " (pipelined: " + std::to_string(requestsServed_ + 1) + ")" : std::string();
        logMessage(LOG_LEVEL_DEBUG, "Completed: [%s] %s %s (%ld live)%s%s%s %dms %lld bytes %d%s", clientAddress_.c_str(),
                   request_.method.c_str(), maskedUri().c_str(), liveOthers(), secure_ ? " TLS" : "", gzipText(), pageSuffix().c_str(),
                   static_cast<int>(elapsed), static_cast<long long>(bytesWritten_), reply_ ? reply_->status % 1000 : 0, pipelined.c_str());
    }

    void finish() {
        logCompleted();
        if (!keepAlive_) {
            closeSocket();
            return;
        }
        if (reply_ && reply_->heldObject) reply_->heldObject->deliveryEnded();
        endFileDelivery();
        request_.reset();
        reader_.reset();
        reply_ = std::make_shared<HttpReply>();
        bytesWritten_ = 0;
        ++requestsServed_;
        startNextRequest();
    }

    void closeSocket() {
        cancelTimer();
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    static constexpr size_t kFileChunkSize = 65536;

    HttpServer::Impl& server_;
    asio::strand<asio::io_context::executor_type> strand_;
    asio::steady_timer readTimer_;
    asio::steady_timer wakeUpTimer_;
    tcp::socket socket_;
    asio::ssl::stream<tcp::socket&> tls_;
    bool secure_ = false;
    char firstByte_ = 0;
    std::array<char, 8192> readBuffer_{};
    std::string pending_;
    std::string lastRead_;
    HttpRequest request_;
    RequestReader reader_;
    HttpReplyPtr reply_;
    std::vector<std::string> wire_;
    std::string clientAddress_;
    std::chrono::steady_clock::time_point requestStartTime_;
    int64_t bytesWritten_ = 0;
    bool waitingForRequest_ = false;
    int requestsServed_ = 0;
    bool clientWantsKeepAlive_ = false;
    bool keepAlive_ = false;
    bool noTimeout_ = false;
    uint64_t timerGeneration_ = 0;

    std::string activityName_;
    std::string streamedFilePath_;
    int fileDescriptor_ = -1;
    std::vector<char> fileBuffer_;
    int64_t fileBytesSent_ = 0;
    int64_t fileBytesToSend_ = -1;

    std::shared_ptr<StreamHandler> streamHandler_;
    std::recursive_mutex streamWriteLock_;
    bool streamWriteInProgress_ = false;

    mutable std::mutex descriptionMutex_;
    std::string description_ = "- internal";
};

}  // namespace

int64_t id3TagSize(const std::string& path) {
    size_t n = path.size();
    if (n < 4 || (path.compare(n - 4, 4, ".mp3") != 0 && path.compare(n - 4, 4, ".MP3") != 0)) return 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    unsigned char header[10];
    size_t got = 0;
    while (got < sizeof header) {
        ssize_t r = ::read(fd, header + got, sizeof header - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    if (got != sizeof header) return 0;
    if (header[0] != 'I' || header[1] != 'D' || header[2] != '3' || header[3] == 255 || header[4] == 255) return 0;
    for (int i = 6; i < 10; ++i)
        if (header[i] >= 128) return 0;
    int64_t size = (static_cast<int64_t>(header[6]) << 21) | (header[7] << 14) | (header[8] << 7) | header[9];
    size += 10;
    logMessage(LOG_LEVEL_DEBUG, "Found an ID3v2 tag at start of MP3 file with size %lld, skipping.", static_cast<long long>(size));
    return size;
}

// ---- listener

void HttpServer::Impl::listen(bool ipv6) {
    if (listener && listener->is_open()) {
        boost::system::error_code ignored;
        listener->close(ignored);
    }
    auto acceptor = std::make_shared<tcp::acceptor>(io);
    listener = acceptor;
    logMessage(LOG_LEVEL_DEBUG, "Listening on port %d with queue of %d connections.", requestedPort, 128);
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
    acceptor->listen(128, ec);
    if (ec) throw boost::system::system_error(ec, "listen");
    ::fcntl(acceptor->native_handle(), F_SETFD, FD_CLOEXEC);
    boundPort = acceptor->local_endpoint(ec).port();
    // A later start (return to the foreground) must come back on the same port.
    if (requestedPort == 0) requestedPort = boundPort;
    acceptNext(acceptor);
}

void HttpServer::Impl::acceptNext(const std::shared_ptr<tcp::acceptor>& acceptor) {
    auto connection = std::make_shared<Connection>(*this);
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
        acceptNext(acceptor);
    });
}

void HttpServer::Impl::runIoThreads() {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ioThreadCount; ++i) {
        threads.emplace_back([this] {
            for (;;) {
                try {
                    io.run();
                    return;
                } catch (const std::exception& e) {
                    logMessage(LOG_LEVEL_ERROR, "Exception in HTTP I/O thread: %s", e.what());
                }
            }
        });
    }
    logMessage(LOG_LEVEL_DEBUG, "Set up a thread pool for HTTP server with %zu threads.", threads.size());
    ServerEventManager::GetSingleton()->fireServerStartup();
    for (auto& thread : threads) thread.join();
    ServerEventManager::GetSingleton()->fireServerShutdown();
    stopped = true;
}

HttpServer::HttpServer(const std::string& address, const std::string& port, size_t ioThreadCount, bool tlsEnabled,
                       HttpServerOptions options)
    : impl_(std::make_unique<Impl>(options, ioThreadCount)) {
    impl_->work.emplace(asio::make_work_guard(impl_->io));
    gHttpServerInstance = this;
    impl_->address = address;
    int parsed = -1;
    if (!tryParseInt32(port, parsed) || parsed < 0 || parsed > 65535 || port[0] == '+' || port[0] == '-')
        throw std::invalid_argument("Invalid port: " + port);
    impl_->requestedPort = static_cast<uint16_t>(parsed);
    impl_->pipeliningEnabled = httpPreferenceBool("enableHttpPipelining", true);
    impl_->plainLoopbackOnly = httpPreferenceInt("secureConnections", 1) == 0;
    if (tlsEnabled) start();
}

HttpServer::~HttpServer() {
    stop();
    if (impl_->serverThread.joinable()) impl_->serverThread.join();
    {
        std::lock_guard<std::mutex> lock(impl_->startLock);
        boost::system::error_code ignored;
        if (impl_->listener) impl_->listener->close(ignored);
    }
    // Requests still running on the pool use this server; let them end first.
    std::unique_lock<std::mutex> lock(impl_->inFlightMutex);
    impl_->inFlightCondition.wait_for(lock, std::chrono::seconds(10), [this] { return impl_->inFlight == 0; });
    lock.unlock();
    HttpServer* self = this;
    gHttpServerInstance.compare_exchange_strong(self, nullptr);
}

bool HttpServer::start() {
    std::lock_guard<std::mutex> lock(impl_->startLock);
    bool ipv6 = false;
    if (httpPreferenceBool("EnableIPv6", false)) {
        int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
        if (probe > 0) {
            logMessage(LOG_LEVEL_DEBUG, "Listening on IPv6 as well as IPv4.");
            ipv6 = true;
            ::close(probe);
        }
    }
    try {
        impl_->listen(ipv6);
        return true;
    } catch (const std::exception& e) {
        logMessage(LOG_LEVEL_ERROR, "Couldn't start server: %s", e.what());
        return false;
    }
}

bool HttpServer::run() {
    try {
        logMessage(LOG_LEVEL_DEBUG, "Running server...");
        std::future<void> done = impl_->serverThreadDone.get_future();
        impl_->serverThread = std::thread([this] {
            impl_->runIoThreads();
            impl_->serverThreadDone.set_value();
        });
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

void HttpServer::stop() {
    impl_->io.stop();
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

void HttpServer::resetStopRequestForTests() {
    std::lock_guard<std::mutex> lock(gStopMutex);
    gStopRequested = false;
}

HttpServer* HttpServer::instance() { return gHttpServerInstance.load(); }
uint16_t HttpServer::boundPort() const { return impl_->boundPort.load(); }
void HttpServer::addHandler(const std::shared_ptr<VornRequestHandler>& handler) { impl_->handlers.add(handler); }
void HttpServer::addFilter(SecurityFilter* filter) { impl_->filters.push_back(filter); }
const std::vector<SecurityFilter*>& HttpServer::filters() const { return impl_->filters; }
RequestHandlerRegistry& HttpServer::handlers() { return impl_->handlers; }
bool HttpServer::certificateInstalled() const { return impl_->certificateInstalled; }
bool HttpServer::plainLoopbackOnly() const { return impl_->plainLoopbackOnly; }
bool HttpServer::pipeliningEnabled() const { return impl_->pipeliningEnabled; }

HttpReplyPtr HttpServer::handleInternalRequest(const std::string& method, const std::string& url, const HttpRequest::HeaderList& headers) {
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
    RequestEndpoints endpoints{"127.0.0.1", "127.0.0.1", boundPort(), true};
    if (!request.prepare(&endpoints)) {
        logMessage(LOG_LEVEL_ERROR, "Bogus internal request: %s", url.c_str());
        return HttpReply::create(400);
    }
    HttpReplyPtr reply = std::make_shared<HttpReply>();
    dispatchRequest(impl_->handlers, impl_->filters, request, reply);
    return reply;
}

std::string HttpServer::describeConnections() {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    std::string text;
    int i = 1;
    for (Connection* connection : gLiveConnections) text += std::to_string(i++) + " " + connection->describe() + "\n";
    return text;
}

}  // namespace vorn::server
