#pragma once
// The socket of a connection after a stream (a WebSocket notification stream) took it over:
// the stream's bytes in and out, its wake-ups, until an error or the handler's own shutdown.
// Only the HTTP session and the server that ends its streams include this header.
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "server/http/StreamHandler.h"

namespace vorn::server {

class HttpReply;
class HttpRequest;

class StreamSession : public StreamConnection, public std::enable_shared_from_this<StreamSession> {
public:
    using Socket = boost::asio::ip::tcp::socket;
    // Writes the upgrade reply's status line and headers on the socket, synchronously.
    using HeadWriter = std::function<bool(Socket&, HttpReply&)>;

    // owner is kept alive as long as the stream lasts (the HTTP session, for the listing);
    // onEnd runs once, when the session goes. A stream that sends nothing for idleTimeout is
    // dropped; half-way the handler is asked for a sign of life (onIdle).
    StreamSession(Socket socket, std::shared_ptr<StreamHandler> handler, std::shared_ptr<void> owner, std::chrono::milliseconds idleTimeout,
                  std::function<void()> onEnd);
    ~StreamSession() override;

    // Attaches the handler, lets it answer the request in reply and writes that answer; the
    // stream goes on only when the answer is 101. Called while nothing else uses the socket.
    void begin(HttpRequest& request, HttpReply& reply, const HeadWriter& writeHead);

    void streamWrite(const void* data, std::size_t length) override;
    void scheduleWakeUp(int delayMilliseconds) override;
    void shutdown() override;
    // For the server whose loops have stopped: the handler hears that the stream failed and lets
    // go of it, and the socket closes. Called only while no loop runs this stream's handlers.
    void endWithServer();

private:
    void detach();
    void asyncRead();
    void handleRead(const boost::system::error_code& ec, std::size_t count);
    void handleWrite(const boost::system::error_code& ec);
    void close();
    void armIdleTimer();
    void handleIdleTimer(const boost::system::error_code& ec);

    Socket socket_;
    boost::asio::strand<Socket::executor_type> strand_;
    boost::asio::steady_timer wakeUpTimer_;
    boost::asio::steady_timer idleTimer_;
    std::chrono::milliseconds idleTimeout_;
    // On the strand only.
    std::chrono::steady_clock::time_point lastRead_;
    // When the peer was last asked for a sign of life.
    std::optional<std::chrono::steady_clock::time_point> askedAt_;
    std::function<void()> onEnd_;
    std::shared_ptr<StreamHandler> handler_;
    std::shared_ptr<void> owner_;
    std::array<char, 8192> readBuffer_{};
    // Recursive: onWritable runs under it and may write again at once.
    std::recursive_mutex writeLock_;
    bool writeInProgress_ = false;
};

}  // namespace vorn::server
