/*
 * Builds the server's OpenSSL contexts and runs TLS over a non-blocking socket for each
 * connection. A custom BIO carries the encrypted bytes to and from the descriptor, and its retry
 * flags tell OpenSSL when the socket would block. The asynchronous calls all go through drive,
 * which tries an OpenSSL operation, waits for the socket if needed, tries again and then hands
 * over the result. The blocking write does the same with poll and a deadline. Buffers passed to
 * the asynchronous calls, and the channel itself, must stay alive until the handler has run.
 */
#include "server/http/ServerTls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "server/runtime/DeviceCertificate.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

// TLS 1.3 suites are not named here; they stay OpenSSL's defaults. Forward-secret AEAD suites
// first; no 3DES, RC4, export, anonymous or MD5 suites at all.
constexpr const char* kCipherList =
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "DHE-RSA-AES128-GCM-SHA256:kEDH+AESGCM:ECDHE-RSA-AES128-SHA256:ECDHE-ECDSA-AES128-SHA256:ECDHE-RSA-AES128-SHA:"
    "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES256-SHA384:ECDHE-ECDSA-AES256-SHA384:ECDHE-RSA-AES256-SHA:ECDHE-ECDSA-AES256-SHA:"
    "DHE-RSA-AES128-SHA256:DHE-RSA-AES128-SHA:DHE-RSA-AES256-SHA256:DHE-RSA-AES256-SHA:AES128-GCM-SHA256:AES256-GCM-SHA384:"
    "AES128-SHA256:AES256-SHA256:AES128-SHA:AES256-SHA:AES:CAMELLIA:"
    "!aNULL:!eNULL:!EXPORT:!DES:!3DES:!RC4:!MD5:!PSK:!aECDH";
constexpr const char* kGroups = "X25519:P-256:P-384";
constexpr const char kSessionContext[] = "Vorn Media Server";

// Takes the oldest entry from OpenSSL's error queue and puts the step's name before it. The error
// code is the same for each step, so only the text tells which one failed.
[[noreturn]] void throwStep(const char* step) {
    char detail[256] = {0};
    ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
    throw std::system_error(std::make_error_code(std::errc::invalid_argument), std::string(step) + ": " + detail);
}

// The socket below TLS, written with MSG_NOSIGNAL: a peer that went away must give an error,
// not a signal that ends the process.
int socketBioWrite(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    ssize_t n = ::send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    // Without the retry flag SSL_get_error would report a failed system call instead of
    // SSL_ERROR_WANT_WRITE, and a full send buffer would end the connection.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

// A return of 0 means that the peer closed its side; no retry flag is set for it, so it is not
// mistaken for a socket that has no data yet.
int socketBioRead(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    ssize_t n = ::recv(fd, data, static_cast<size_t>(length), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

// OpenSSL flushes the BIO during the handshake and takes a result of 0 or less as failure. Nothing
// is buffered here, so the flush reports success at once; other commands are answered with 0 as
// unsupported.
long socketBioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int socketBioCreate(BIO* bio) {
    // OpenSSL refuses to read from or write to a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

// The descriptor is stored in the BIO's data pointer and is only borrowed: there is no destroy
// callback, so freeing the BIO leaves the socket open for its owner to close.
BIO* newSocketBio(int fd) {
    // The method table is built once, on first use, and shared by the BIOs of all connections;
    // BIO_get_new_index would otherwise use up a type number on each call.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vorn socket");
        BIO_meth_set_write(m, socketBioWrite);
        BIO_meth_set_read(m, socketBioRead);
        BIO_meth_set_ctrl(m, socketBioControl);
        BIO_meth_set_create(m, socketBioCreate);
        return m;
    }();
    BIO* bio = BIO_new(method);
    if (bio) BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    return bio;
}

// Failure here only logs a warning, so a missing or unreadable file leaves the context usable
// without the intermediate.
void installIntermediate(SSL_CTX* context, const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    X509* intermediate = file ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
    if (file) std::fclose(file);
    if (!intermediate) {
        logMessage(LOG_LEVEL_WARN, "CERT: Failed to parse intermediate certificate.");
        return;
    }
    // Adding appends to the chain, so earlier extra certificates are dropped first.
    SSL_CTX_clear_extra_chain_certs(context);
    // On success the context owns the certificate.
    if (SSL_CTX_add_extra_chain_cert(context, intermediate) == 1) {
        logMessage(LOG_LEVEL_DEBUG, "CERT: Installed intermediate certificate.");
        return;
    }
    // Ownership passes only when the add succeeds; after a failure the certificate is still ours
    // to free.
    X509_free(intermediate);
    logMessage(LOG_LEVEL_WARN, "CERT: Failed to install intermediate certificate.");
}

}  // namespace

// Sets up the protocol rules without a certificate. A refused setting throws std::system_error,
// and the smart pointer frees the half-built context.
TlsContextPtr makeServerTlsContext() {
    TlsContextPtr context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    if (!context) throwStep("context");
    SSL_CTX* ctx = context.get();
    // The minimum version and the security level stay the system's; only older ones are
    // refused on top, in case a system allows them.
    SSL_CTX_set_options(ctx, SSL_OP_ALL | SSL_OP_NO_SSLv3 | SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // The getter returns 0 when no minimum is set, which also counts as lower than TLS 1.2. A
    // system minimum of TLS 1.3 is higher and is left as it is.
    if (SSL_CTX_get_min_proto_version(ctx) < TLS1_2_VERSION && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1)
        throwStep("set_min_proto_version");
    // The DHE suites in the list need Diffie-Hellman parameters; this lets OpenSSL choose them to
    // suit the key's strength.
    if (SSL_CTX_set_dh_auto(ctx, 1) != 1) throwStep("set_dh_auto");
    if (SSL_CTX_set1_groups_list(ctx, kGroups) != 1) throwStep("set1_groups_list");
    if (SSL_CTX_set_cipher_list(ctx, kCipherList) != 1) throwStep("set_cipher_list");
    // Ties resumable sessions to this server. The length leaves out the terminating zero, and
    // OpenSSL accepts at most 32 bytes here.
    SSL_CTX_set_session_id_context(ctx, reinterpret_cast<const unsigned char*>(kSessionContext), sizeof kSessionContext - 1);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, verifyPeerCertificate);
    // Partial writes let SSL_write return after some of the data, which is why both write paths
    // keep count of what is written. The moving buffer mode lets a retry pass the same bytes from
    // another address.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return context;
}

// Returns null when the bundle does not load or its key and certificate do not match, but lets the
// exception from makeServerTlsContext through, so a caller has both outcomes to handle.
TlsContextPtr makeDeviceTlsContext(const std::string& bundlePath, const std::string& intermediatePath) {
    CertificateBundle bundle;
    if (!bundle.load(bundlePath, certificateBundlePassword())) {
        logMessage(LOG_LEVEL_ERROR, "CERT: Found a certificate, but couldn't install it.");
        return nullptr;
    }
    TlsContextPtr context = makeServerTlsContext();
    SSL_CTX* ctx = context.get();
    // A certificate or key that is refused does not end the function here; the key check at the
    // end fails if either is missing. The context takes its own references, so the bundle may go
    // out of scope afterwards.
    if (bundle.certificate() && SSL_CTX_use_certificate(ctx, bundle.certificate()) == 1)
        logMessage(LOG_LEVEL_DEBUG, "CERT: Installed certificate with fingerprint %s.",
                   certificateFingerprint(bundle.certificate()).c_str());
    if (bundle.privateKey() && SSL_CTX_use_PrivateKey(ctx, bundle.privateKey()) == 1)
        logMessage(LOG_LEVEL_DEBUG, "CERT: Installed new private key.");
    logMessage(LOG_LEVEL_DEBUG, "CERT: Subject name is %s", bundle.subjectLine().c_str());
    installIntermediate(ctx, intermediatePath);
    // A context whose key does not fit its certificate would fail every handshake.
    if (SSL_CTX_check_private_key(ctx) != 1) {
        logMessage(LOG_LEVEL_ERROR, "CERT: Found a certificate, but couldn't install it.");
        return nullptr;
    }
    return context;
}

// The return value decides whether verification goes on: 1 accepts and 0 stops. The cases that log
// return preverified, so the message does not change OpenSSL's verdict.
int verifyPeerCertificate(int preverified, x509_store_ctx_st* context) {
    switch (X509_STORE_CTX_get_error(context)) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
            logMessage(LOG_LEVEL_ERROR, "CERT: Unknown issuer certificate for client certificate.");
            return preverified;
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD: logMessage(LOG_LEVEL_ERROR, "CERT: Certificate not yet valid."); return preverified;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: logMessage(LOG_LEVEL_ERROR, "CERT: Certificate expired."); return preverified;
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return 1;
        default: return preverified;
    }
}

// ---- one connection

TlsChannel::TlsChannel(TlsContextPtr context, Socket& socket) : context_(std::move(context)), socket_(socket) {
    boost::system::error_code ignored;
    // OpenSSL calls the BIO from inside its own functions, so a blocking descriptor would hold the
    // thread there instead of giving a result to wait on.
    socket_.native_non_blocking(true, ignored);
    ssl_ = SSL_new(context_.get());
    BIO* bio = ssl_ ? newSocketBio(socket_.native_handle()) : nullptr;
    // One BIO serves both directions. SSL_set_bio then takes over a single reference, which
    // SSL_free releases.
    if (bio) SSL_set_bio(ssl_, bio, bio);
}

// Frees the BIO as well and does nothing for a null pointer.
TlsChannel::~TlsChannel() { SSL_free(ssl_); }

// Prefers the queued OpenSSL error, which is the most precise, and falls back to the kind of
// error. The result is never empty for a failed call, and asyncHandshake relies on that because an
// empty string means success there.
std::string TlsChannel::errorText(int error) const {
    unsigned long code = ERR_get_error();
    if (code != 0) {
        char text[256] = {0};
        ERR_error_string_n(code, text, sizeof text);
        return text;
    }
    if (error == SSL_ERROR_ZERO_RETURN) return "closed by peer";
    // drive sets errno to 0 before the attempt, so a value left here comes from that attempt; 0
    // means that the stream ended without a socket error.
    if (error == SSL_ERROR_SYSCALL) return errno ? std::string(std::strerror(errno)) : "unexpected end of stream";
    return "TLS error " + std::to_string(error);
}

// Runs attempt until it succeeds or fails for good, then calls done once with the result and an
// error text. done is posted or called from a wait handler, never from inside the first call, so
// callers need not expect it to run before drive returns.
void TlsChannel::drive(std::function<int()> attempt, std::function<void(int, const std::string&)> done) {
    if (!ssl_) {
        boost::asio::post(socket_.get_executor(), [done] { done(-1, "no TLS state"); });
        return;
    }
    // A closed socket's descriptor number may already belong to another connection.
    if (!socket_.is_open()) {
        boost::asio::post(socket_.get_executor(), [done] { done(-1, "connection closed"); });
        return;
    }
    // SSL_get_error also looks at this thread's error queue, so an entry left by another
    // connection could make a plain would-block look like a fatal error.
    ERR_clear_error();
    errno = 0;
    int result = attempt();
    int error = result > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        // The direction follows what OpenSSL asks for, not the operation: a read may have to send
        // first, and a write may have to receive.
        auto wait = error == SSL_ERROR_WANT_READ ? Socket::wait_read : Socket::wait_write;
        socket_.async_wait(wait, [this, attempt = std::move(attempt), done = std::move(done)](const boost::system::error_code& ec) mutable {
            if (ec) {
                done(-1, ec.message());
                return;
            }
            drive(std::move(attempt), std::move(done));
        });
        return;
    }
    // The error queue belongs to this thread, so its text is taken before the hop.
    std::string text = result > 0 ? std::string() : errorText(error);
    boost::asio::post(socket_.get_executor(), [done = std::move(done), result, text = std::move(text)] { done(result, text); });
}

void TlsChannel::asyncHandshake(HandshakeHandler done) {
    drive([this] { return SSL_accept(ssl_); },
          [done = std::move(done)](int result, const std::string& error) { done(result > 0 ? std::string() : error); });
}

void TlsChannel::asyncReadSome(char* data, std::size_t size, IoHandler done) {
    // Any failure reaches the handler as end of file, be it a clean close or a broken connection,
    // and the error text is dropped.
    drive([this, data, size] { return SSL_read(ssl_, data, static_cast<int>(size)); },
          [done = std::move(done)](int result, const std::string&) {
              if (result > 0) return done({}, static_cast<std::size_t>(result));
              done(boost::asio::error::eof, 0);
          });
}

void TlsChannel::asyncWrite(const char* data, std::size_t size, IoHandler done) { writeFrom(data, size, 0, std::move(done)); }

// Writes the rest of the buffer piece by piece. If 40000 bytes are to go and SSL_write takes
// 16384, the next round starts at 16384 with 23616 left. Each round begins from a posted or wait
// handler, so a long buffer does not deepen the stack.
void TlsChannel::writeFrom(const char* data, std::size_t size, std::size_t written, IoHandler done) {
    if (written == size) {
        boost::asio::post(socket_.get_executor(), [done = std::move(done), written] { done({}, written); });
        return;
    }
    drive([this, data, size, written] { return SSL_write(ssl_, data + written, static_cast<int>(size - written)); },
          [this, data, size, written, done = std::move(done)](int result, const std::string&) mutable {
              // The handler gets the count of bytes accepted before the failure, not 0.
              if (result <= 0) return done(boost::asio::error::connection_aborted, written);
              writeFrom(data, size, written + static_cast<std::size_t>(result), std::move(done));
          });
}

// Blocks the calling thread until all bytes are accepted, an error occurs or limit runs out. The
// deadline covers the whole call, but is checked only when the socket would block, so a write that
// keeps making progress is not cut short.
bool TlsChannel::write(const char* data, std::size_t size, std::chrono::milliseconds limit, std::unique_lock<std::mutex>* heldLock) {
    if (!ssl_ || !socket_.is_open()) return false;
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t written = 0;
    while (written < size) {
        ERR_clear_error();
        int result = SSL_write(ssl_, data + written, static_cast<int>(size - written));
        if (result > 0) {
            written += static_cast<std::size_t>(result);
            continue;
        }
        int error = SSL_get_error(ssl_, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd watch{socket_.native_handle(), static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        // The caller's lock is given up only while waiting, so other threads can take it in the
        // meantime. It is held again on each way out after the wait.
        if (heldLock) heldLock->unlock();
        const int ready = ::poll(&watch, 1, static_cast<int>(left));
        // Taking the lock back may change errno, so the value from poll is saved first.
        const int pollError = errno;
        if (heldLock) heldLock->lock();
        // The socket may have been closed while the lock was free, so it is checked again. A
        // timeout or an interrupted poll goes round once more, and the deadline test above ends
        // the loop if the socket still blocks.
        if ((ready < 0 && pollError != EINTR) || !socket_.is_open()) return false;
    }
    return true;
}

// OpenSSL treats a shutdown during the handshake as an error, so nothing is sent before it is
// finished. The single call sends our notice without waiting for the peer's, and its result is
// ignored because the connection is ending anyway.
void TlsChannel::sendCloseNotify() {
    if (!ssl_ || !socket_.is_open() || !SSL_is_init_finished(ssl_)) return;
    ERR_clear_error();
    SSL_shutdown(ssl_);
}

}  // namespace vorn::server
