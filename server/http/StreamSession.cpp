#include "server/http/StreamSession.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "server/http/HttpReply.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace asio = boost::asio;

StreamSession::StreamSession(Socket socket, std::shared_ptr<StreamHandler> handler, std::shared_ptr<void> owner,
                             std::chrono::milliseconds idleTimeout, std::function<void()> onEnd)
    : socket_(std::move(socket)),
      strand_(asio::make_strand(socket_.get_executor())),
      wakeUpTimer_(socket_.get_executor()),
      idleTimer_(socket_.get_executor()),
      idleTimeout_(idleTimeout),
      lastRead_(std::chrono::steady_clock::now()),
      onEnd_(std::move(onEnd)),
      handler_(std::move(handler)),
      owner_(std::move(owner)) {}

StreamSession::~StreamSession() {
    boost::system::error_code ignored;
    socket_.close(ignored);
    if (onEnd_) onEnd_();
}

void StreamSession::begin(HttpRequest& request, HttpReply& reply, const HeadWriter& writeHead) {
    try {
        handler_->attach(shared_from_this());
        handler_->handshake(request, reply);
        if (reply.status != 101) {
            // The socket closes after a refusal: a client that keeps connections must hear that,
            // and that no body follows, or it sends its next request into the closed socket.
            if (reply.body.empty() && !reply.hasHeader("Content-Length")) reply.addHeader("Content-Length", "0");
            reply.addHeader("Connection", "close");
        }
        if (!writeHead(socket_, reply)) {
            // The handler may have taken the stream as open: it hears that the connection failed,
            // or it stays registered with nothing left to read from or close it.
            handler_->onError();
            detach();
            close();
            return;
        }
        if (reply.status != 101) {
            // The stream was refused; nothing else will ever read from this socket.
            detach();
            close();
            return;
        }
        handleWrite({});
        logMessage(LOG_LEVEL_DEBUG, "Beginning read from WebSocket");
        asio::dispatch(strand_, [self = shared_from_this()] {
            self->asyncRead();
            self->armIdleTimer();
        });
    } catch (const boost::system::system_error&) {
        logMessage(LOG_LEVEL_WARN, "Caught a system exception setting up WebSocket, ignoring.");
        detach();
    }
}

void StreamSession::detach() {
    if (handler_) handler_->attach(nullptr);
    handler_.reset();
}

void StreamSession::asyncRead() {
    socket_.async_read_some(asio::buffer(readBuffer_),
                            asio::bind_executor(strand_, [self = shared_from_this()](auto ec, std::size_t n) { self->handleRead(ec, n); }));
}

void StreamSession::handleRead(const boost::system::error_code& ec, std::size_t count) {
    std::shared_ptr<StreamHandler> handler = handler_;
    if (ec) {
        logMessage(LOG_LEVEL_ERROR, "handle_stream_read error %d %s", ec.value(), ec.message().c_str());
        if (handler) {
            handler->onError();
            // Both let go: a handler still holding the session would keep it (and its socket
            // and timer) past the server's I/O context.
            detach();
        }
        close();
        return;
    }
    lastRead_ = std::chrono::steady_clock::now();
    if (count > 0 && handler) {
        // Under the write lock, as onWritable is: a handler that locks its own state in both
        // then always takes the two locks in the same order.
        std::lock_guard<std::recursive_mutex> lock(writeLock_);
        handler->onData(readBuffer_.data(), count);
    }
    asyncRead();
}

void StreamSession::handleWrite(const boost::system::error_code& ec) {
    std::shared_ptr<StreamHandler> handler = handler_;
    if (ec) {
        logMessage(LOG_LEVEL_ERROR, "handle_stream_read error %d %s", ec.value(), ec.message().c_str());
        if (handler) handler->onError();
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(writeLock_);
    writeInProgress_ = false;
    if (handler) handler->onWritable();
}

void StreamSession::streamWrite(const void* data, std::size_t length) {
    std::lock_guard<std::recursive_mutex> lock(writeLock_);
    writeInProgress_ = true;
    // Socket operations start on the strand only: a read is in flight there.
    asio::dispatch(strand_, [self = shared_from_this(), data, length] {
        asio::async_write(
            self->socket_, asio::buffer(data, length),
            asio::bind_executor(self->strand_, [self](const boost::system::error_code& ec, std::size_t) { self->handleWrite(ec); }));
    });
}

void StreamSession::scheduleWakeUp(int delayMilliseconds) {
    std::lock_guard<std::recursive_mutex> lock(writeLock_);
    if (writeInProgress_) return;
    writeInProgress_ = true;
    asio::dispatch(strand_, [self = shared_from_this(), delayMilliseconds] {
        self->wakeUpTimer_.expires_after(std::chrono::milliseconds(delayMilliseconds));
        self->wakeUpTimer_.async_wait(
            asio::bind_executor(self->strand_, [self](const boost::system::error_code& ec) { self->handleWrite(ec); }));
    });
}

void StreamSession::shutdown() {
    asio::dispatch(strand_, [self = shared_from_this()] { self->close(); });
}

// One tick each half time-out: a stream silent for half of it is asked for a sign of life, one
// silent for all of it is dropped as a read error would drop it.
void StreamSession::armIdleTimer() {
    if (idleTimeout_.count() <= 0 || !socket_.is_open()) return;
    idleTimer_.expires_after(idleTimeout_ / 2);
    idleTimer_.async_wait(
        asio::bind_executor(strand_, [self = shared_from_this()](const boost::system::error_code& ec) { self->handleIdleTimer(ec); }));
}

void StreamSession::handleIdleTimer(const boost::system::error_code& ec) {
    if (ec || !socket_.is_open()) return;
    std::shared_ptr<StreamHandler> handler = handler_;
    auto now = std::chrono::steady_clock::now();
    auto silent = now - lastRead_;
    // Only a peer that was asked and then had half the time-out to answer is dropped: a tick that
    // comes late (the server itself stopped, or too busy to run it) may not have asked yet.
    bool asked = askedAt_ && *askedAt_ >= lastRead_;
    if (silent >= idleTimeout_ && asked && now - *askedAt_ >= idleTimeout_ / 2) {
        logMessage(LOG_LEVEL_DEBUG, "Dropping a stream that sent nothing for %lld ms.",
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(silent).count()));
        if (handler) {
            handler->onError();
            detach();
        }
        close();
        return;
    }
    if (silent >= idleTimeout_ / 2 && !asked) {
        askedAt_ = now;
        if (handler) handler->onIdle();
    }
    armIdleTimer();
}

void StreamSession::endWithServer() {
    if (std::shared_ptr<StreamHandler> handler = handler_) {
        handler->onError();
        detach();
    }
    close();
}

void StreamSession::close() {
    idleTimer_.cancel();
    boost::system::error_code ignored;
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);
}

}  // namespace vorn::server
