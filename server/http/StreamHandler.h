#pragma once
// An object a connection hands itself over to after a request, so that the two exchange data
// for as long as the stream lasts (WebSocket notification streams). The connection attaches it,
// lets it answer the upgrade, then feeds it every byte read and tells it when it may write.
#include <boost/circular_buffer.hpp>
#include <cstddef>
#include <memory>
#include <mutex>

namespace vorn::server {

class HttpRequest;
class HttpReply;

// The connection side a stream handler talks to; the HTTP connection implements it.
class StreamConnection {
public:
    virtual ~StreamConnection() = default;
    // Starts one asynchronous write; the data must stay unchanged until the handler's
    // onWritable (or onError) call.
    virtual void streamWrite(const void* data, std::size_t length) = 0;
    // onWritable after the delay, unless a write or wake-up is already pending.
    virtual void scheduleWakeUp(int delayMilliseconds) = 0;
    virtual void shutdown() = 0;
};

class StreamHandler {
public:
    static constexpr std::size_t kInputRingCapacity = 4096;

    StreamHandler();
    virtual ~StreamHandler();
    StreamHandler(const StreamHandler&) = delete;
    StreamHandler& operator=(const StreamHandler&) = delete;

    // Bytes read from the connection (runs under the connection's write lock). The base keeps
    // the newest 4,096 of them in inputRing and calls processInput.
    virtual void onData(const char* data, std::size_t length);
    virtual void onError() = 0;
    // No write is pending: the handler may write (runs under the connection's write lock).
    virtual void onWritable() {}
    // Right after the connection was set or cleared.
    virtual void onAttached() {}
    // Fills the reply to the request that opened the stream; a stream goes on only on 101.
    virtual void handshake(HttpRequest& request, HttpReply& reply) {}
    virtual void processInput() = 0;
    // The client has sent nothing for a while; a handler whose protocol has a keep-alive asks
    // for a sign of life here (the connection drops the stream if none comes).
    virtual void onIdle() {}

    // 0 and nothing sent when no connection is attached; otherwise the length handed over.
    int write(const void* data, std::size_t length);
    void requestWakeUp(int delayMilliseconds);

    // Sets (or, with null, clears) the connection, then calls onAttached.
    void attach(std::shared_ptr<StreamConnection> connection);
    std::shared_ptr<StreamConnection> connection() const;

protected:
    boost::circular_buffer<char> inputRing;

private:
    // write and requestWakeUp may come from any thread while the connection attaches or
    // detaches.
    mutable std::mutex connectionMutex_;
    std::shared_ptr<StreamConnection> connection_;
};

}  // namespace vorn::server
