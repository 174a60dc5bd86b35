#pragma once
// TLS on the server's one port: the fixed settings of the server's contexts, a context with
// the device certificate in it, and the TLS side of one accepted connection. Only the HTTP
// server's own files include this header; OpenSSL stays behind it.
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct ssl_ctx_st;
struct ssl_st;
struct x509_store_ctx_st;

namespace vorn::server {

using TlsContextPtr = std::shared_ptr<ssl_ctx_st>;

// A context with the server's protocol, cipher and key-exchange settings and no certificate.
// Throws std::system_error naming the step that failed.
TlsContextPtr makeServerTlsContext();

// A fresh context holding the device certificate and key from the bundle file and the
// intermediate from its own file, logging each step; null (logged) when the bundle does not
// load or its key does not match its certificate. A new context per installation means that
// handshakes running meanwhile never see one half changed.
TlsContextPtr makeDeviceTlsContext(const std::string& bundlePath, const std::string& intermediatePath);

// The verification callback every connection carries; the server asks no client for a
// certificate, so it only reports what a verification found.
int verifyPeerCertificate(int preverified, x509_store_ctx_st* context);

// The TLS layer of one accepted socket. Completions run on the socket's executor; callers keep
// the channel (and the buffers they pass) alive until their completion runs, and never start
// two reads or two writes at once.
class TlsChannel {
public:
    using Socket = boost::asio::ip::tcp::socket;
    using IoHandler = std::function<void(const boost::system::error_code&, std::size_t)>;
    // An empty text means success.
    using HandshakeHandler = std::function<void(const std::string& error)>;

    TlsChannel(TlsContextPtr context, Socket& socket);
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    void asyncHandshake(HandshakeHandler done);
    void asyncReadSome(char* data, std::size_t size, IoHandler done);
    void asyncWrite(const char* data, std::size_t size, IoHandler done);
    // Writes everything on the calling thread; false when the peer failed or the limit passed.
    // A lock the caller holds, when given, is let go of while the write waits for the peer.
    bool write(const char* data, std::size_t size, std::chrono::milliseconds limit, std::unique_lock<std::mutex>* heldLock = nullptr);
    // Sends the closing alert when the socket takes it at once; never waits for the peer's.
    void sendCloseNotify();

private:
    // Runs attempt until it gives a result other than "wait for the socket", then done with it
    // and, on failure, the error's text.
    void drive(std::function<int()> attempt, std::function<void(int result, const std::string& error)> done);
    void writeFrom(const char* data, std::size_t size, std::size_t written, IoHandler done);
    std::string errorText(int error) const;

    TlsContextPtr context_;
    Socket& socket_;
    ssl_st* ssl_ = nullptr;
};

}  // namespace vorn::server
