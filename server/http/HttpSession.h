#pragma once
// One accepted client of the HTTP server: tells plain HTTP from TLS by its first byte, reads
// requests (pipelined ones included), hands each to the request pool and writes the reply
// back, keeps the connection alive between requests and drops it when a request is late.
// Only the server's own files include this header: it brings in the socket library.
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "server/http/ByteRange.h"
#include "server/http/FileBody.h"
#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"
#include "server/http/HttpServerImpl.h"
#include "server/http/RequestReader.h"
#include "server/http/ServerTls.h"

namespace vorn::server {

// What the connection listing shows of a session. Written by the session's own threads at
// each change of state, read by the listing on any thread, always under the session's mutex.
struct SessionStatus {
    enum class State { internal, waiting, processing };
    State state = State::internal;
    std::string clientAddress;
    std::string method;
    std::string uri;
    std::string deviceName;
    int requestsServed = 0;
    bool noTimeout = false;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    using Socket = boost::asio::ip::tcp::socket;

    explicit HttpSession(HttpServer::Impl& server);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    Socket& socket() { return socket_; }
    void start();

    // One line of the listing, without its number and line end.
    void describe(std::string& line) const;
    // Sessions alive now, this one included.
    static long liveCount();
    // The listing of every live session, one numbered line each.
    static std::string describeAll();

private:
    // On the session's I/O thread.
    void readFirstByte();
    void handleFirstByte(const boost::system::error_code& ec);
    void startTls();
    void waitForRequest();
    void asyncRead();
    void handleRead(const boost::system::error_code& ec, size_t count);
    void processInput();
    void refuseBadRequest(RequestReader::Result result);
    void refuseWhileStopping();
    void checkHead();
    void refuseUnread(HttpReplyPtr reply);
    void refuseForWantOfWorker();
    void releaseSpoolGrant();
    void armDeadline();
    void armSendDeadlineLocked();
    void moveDeadlineLocked(std::chrono::steady_clock::time_point at);
    void endSendWait();
    void handleDeadline(const boost::system::error_code& ec);
    void writeReply();
    void writeRestLocked();
    void handleWriteComplete(const boost::system::error_code& ec, size_t count);
    void finish();
    void closeSocket();
    void closeSocketLocked();

    void prepareRequest();

    // On the request pool, or on the I/O thread for answers made from memory alone.
    void handleRequest();
    void readEndpoints(RequestEndpoints& endpoints);
    void deliverReply();
    void deliverFile(const ReplyFile& file);
    void deliverStream(const ReplyStream& stream);
    bool applyRange(HttpReply& reply, int64_t size);
    void setKeepAliveHeaders(HttpReply& reply, bool allow);
    bool writeDirect(Socket& socket, HttpReply& reply);
    bool sendDirect(Socket& socket, const std::string& head, std::string_view body);

    // File bodies, on the session's I/O thread.
    void sendFileChunk(const boost::system::error_code& ec, size_t count);
    void endFileDelivery();

    void logCompleted();
    std::string& requestLine(const char* lead) const;
    std::string maskedUri() const;
    std::string pageSuffix() const;
    bool logsRequest() const { return request_.uri.compare(0, 5, "/log?") != 0; }
    const char* gzipText() const { return request_.acceptEncodings.count("gzip") ? " GZIP" : ""; }

    void setStatusWaiting();
    void setStatusProcessing();

    HttpServer::Impl& server_;
    // The event loop the session was given at accept. One thread runs it, so its completions
    // are serialised without a strand (a strand would hop each completion through the loop's
    // queue a second time).
    boost::asio::io_context::executor_type loop_;
    boost::asio::steady_timer deadlineTimer_;
    std::shared_ptr<HttpServer::Impl::SpoolBudget> spool_;
    Socket socket_;
    // Made only when a client opens with a TLS record; plain connections carry no TLS state.
    std::unique_ptr<TlsChannel> tls_;
    bool secure_ = false;
    char firstByte_ = 0;
    std::array<char, 8192> readBuffer_{};
    std::string pending_;
    std::string lastRead_;
    HttpRequest request_;
    RequestReader reader_;
    HttpReplyPtr reply_;
    // The wire text of the reply being written: status line and headers in one buffer, the
    // body (when it goes out) straight from the reply.
    std::string head_;
    bool headWithBody_ = false;
    // How much of the answer being written went out, of how much; over TLS the answer is one
    // buffer, head and body.
    size_t replySent_ = 0;
    size_t replyTotal_ = 0;
    std::string tlsOut_;
    std::string clientAddress_;
    RequestEndpoints endpoints_;
    bool endpointsRead_ = false;
    // Where the reply's body starts in its content and how long it is, after the range.
    int64_t rangeStart_ = 0;
    int64_t rangeLength_ = -1;
    std::chrono::steady_clock::time_point requestStartTime_;
    int64_t bytesWritten_ = 0;
    int requestsServed_ = 0;
    bool clientWantsKeepAlive_ = false;
    bool keepAlive_ = false;
    bool noTimeout_ = false;
    // What this request holds of its peer's spool budget.
    uint64_t spoolGrant_ = 0;

    // The read time-out without a timer operation per request: the deadline is moved when a
    // wait for a request begins, and the one timer of the session, when it fires, either
    // waits on until the current deadline or drops a connection that is still waiting past it.
    // Guards the socket, the deadline and its timer: the request-pool thread writes the reply
    // and starts the next read itself, while the timer may fire on an I/O thread. Not
    // contended in the normal flow, where the two never meet.
    std::mutex ioMutex_;
    bool waiting_ = false;
    // An answer's write is pending: the deadline then bounds how long the client may take
    // none of it.
    bool sending_ = false;
    bool deadlineArmed_ = false;
    std::chrono::steady_clock::time_point deadline_;

    std::string activityName_;
    FileBody fileBody_;

    mutable std::mutex statusMutex_;
    SessionStatus status_;
};

}  // namespace vorn::server
