/*
 * Ships formatted log lines to a remote syslog service over TLS from one background thread, so
 * callers that log wait only for a mutex and not for the network. A line passes from write() into
 * a bounded queue; the worker takes the whole queue as a batch, connects if it has no usable
 * stream, and writes the batch. A failed batch goes back to the front of the queue and the worker
 * sleeps for a growing back-off. Settings, queue and counters are shared under one mutex, while
 * the stream belongs to the worker. Cancellation works through a generation number that the worker
 * compares with its own.
 */
#include "platform/log/RemoteSyslogSink.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform::log {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

namespace {
// Applied separately to the TCP connect, the TLS handshake and each batch write, so one attempt
// can spend up to 3 x 15 = 45 seconds in them, name lookup not counted.
constexpr auto kOperationTimeout = std::chrono::seconds(15);
// Set on the worker while it reports its own failure: error lines reach every sink on the
// logging thread before the call returns, so this sink sees its own report and drops it.
thread_local const void* tReportingSink = nullptr;
}  // namespace

// State shared by the sink and its detached worker. It must be owned by a shared_ptr, because
// startWorkerLocked() calls shared_from_this() to keep it alive for the thread.
struct RemoteSyslogSink::Impl : std::enable_shared_from_this<Impl> {
    mutable std::mutex m;
    std::condition_variable cv;
    std::string host;
    uint16_t port = 0;
    std::shared_ptr<LogFormatter> formatter;
    std::string extraAnchors;
    AddressGuard guard;
    double initialBackoff = 1.0;
    double maximumBackoff = 60.0;
    size_t queueLimit = 10000;
    std::deque<std::string> queue;
    bool workerStarted = false;
    uint64_t generation = 0;  // raised by cancelPending: older lines are not retried
    uint64_t sent = 0;
    uint64_t connections = 0;
    uint64_t failures = 0;

    // Worker state (the worker thread alone touches these).
    asio::io_context io;
    std::unique_ptr<asio::ssl::context> tls;
    std::unique_ptr<asio::ssl::stream<tcp::socket>> stream;
    std::string connectedTo;
    uint64_t connectedGeneration = 0;
    // cancelPending() also resets this and outageReported from other threads, so both are read and
    // written with m held.
    double backoff = 0;
    bool outageReported = false;

    // The caller holds m, which keeps two threads from both starting a worker.
    void startWorkerLocked() {
        if (workerStarted) return;
        // The sink lives for the process, as the logging framework's sinks do. Refused a thread
        // (the process's limit), logging must not fail: the lines wait in the bounded queue, and
        // the next line tries again.
        try {
            std::thread([self = shared_from_this()] { self->run(); }).detach();
            workerStarted = true;
        } catch (const std::system_error&) {
        }
    }

    void run() {
        for (;;) {
            std::vector<std::string> batch;
            std::string target;
            uint16_t targetPort = 0;
            uint64_t batchGeneration = 0;
            {
                std::unique_lock lk(m);
                // The generation is part of the condition so that a cancellation wakes an idle
                // worker and closes its connection even though no line is queued.
                cv.wait(lk, [&] { return !queue.empty() || connectedGeneration != generation; });
                // Handled before any batch is taken, so lines queued after the cancellation go out
                // on a new connection. Several cancellations in a row collapse into one
                // disconnect.
                if (connectedGeneration != generation) {
                    connectedGeneration = generation;
                    lk.unlock();
                    disconnect();
                    continue;
                }
                batchGeneration = generation;
                target = host;
                targetPort = port;
                // The destination may have been cleared after write() accepted these lines; they
                // are dropped, since there is nowhere to send them.
                if (target.empty() || targetPort == 0) {
                    queue.clear();
                    continue;
                }
                // The batch is taken under the lock but sent without it, so write() can go on
                // queueing during a slow connect or send.
                batch.assign(queue.begin(), queue.end());
                queue.clear();
            }
            const std::string destination = target + ":" + std::to_string(targetPort);
            // Setting a new host or port does not close the old connection by itself; that happens
            // here, when the next batch is due.
            if (stream && connectedTo != destination) disconnect();
            std::string error;
            if (!stream && !connect(target, targetPort, error)) {
                fail(destination, error, std::move(batch), batchGeneration);
                continue;
            }
            if (!send(batch, error)) {
                // After a failed write the peer may hold part of the data, so the stream cannot be
                // continued and the retry needs a new one.
                disconnect();
                fail(destination, error, std::move(batch), batchGeneration);
                continue;
            }
            std::lock_guard g(m);
            sent += batch.size();
            // Only a completed write ends an outage. A service that accepts connections but fails
            // the writes keeps its back-off growing and is reported once.
            outageReported = false;
            backoff = 0;
        }
    }

    // Puts the lines back in front of newer ones and waits out the back-off.
    void fail(const std::string& destination, const std::string& error, std::vector<std::string> batch, uint64_t batchGeneration) {
        bool report = false;
        double wait = 0;
        {
            std::lock_guard g(m);
            ++failures;
            // A batch cancelled while under way is dropped, and so is the news of its failure:
            // the sink is out of the log, and telling now would say its destination failed it.
            if (batchGeneration == generation) {
                // Order is kept by inserting at the front, and the trim then drops the oldest.
                // With a limit of 3, a failed batch A, B and newer lines C, D give A, B, C, D, and
                // A is dropped.
                queue.insert(queue.begin(), batch.begin(), batch.end());
                report = !outageReported;
                outageReported = true;
            }
            while (queue.size() > queueLimit) queue.pop_front();
            // With the defaults the waits are 1, 2, 4, 8, 16, 32 and then 60 seconds, as 64 is
            // capped.
            backoff = backoff <= 0 ? initialBackoff : std::min(backoff * 2, maximumBackoff);
            wait = backoff;
        }
        // Reported with m released, so threads that log meanwhile are not held up by the other
        // sinks' work.
        if (report) {
            tReportingSink = this;
            LogFacility::shared().log(LogFlagError, "Remote syslog connection to " + destination + " failed: " + error, __FILE__, __func__,
                                      __LINE__);
            tReportingSink = nullptr;
        }
        std::unique_lock lk(m);
        // A fixed deadline: each write() notifies cv, and those wake-ups must neither shorten nor
        // extend the wait.
        auto until = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(wait));
        // Only a change of destination or a cancellation cuts the wait short.
        const std::string before = host + ":" + std::to_string(port);
        cv.wait_until(lk, until, [&] { return host + ":" + std::to_string(port) != before || generation != batchGeneration; });
    }

    // Runs the pending operation on `socket` for at most the operation timeout. One still pending
    // then is cancelled and its handler run here, while what it refers to still exists.
    bool runFor(const std::function<bool()>& done, asio::ssl::stream<tcp::socket>& socket) {
        // An io_context that ran out of work stays stopped, and without a restart the next run
        // would return at once.
        io.restart();
        io.run_for(kOperationTimeout);
        if (!done()) {
            boost::system::error_code ignored;
            socket.lowest_layer().close(ignored);
            io.restart();
            io.run();
        }
        return done();
    }

    // Called only while stream is empty, so replacing tls here disturbs no live connection.
    // Anchors and guard are read afresh each time, so changes to them take effect at the next
    // connection.
    bool connect(const std::string& target, uint16_t targetPort, std::string& error) {
        boost::system::error_code ec;
        tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
        SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
        tls->set_default_verify_paths(ec);
        std::string anchors;
        AddressGuard addressGuard;
        {
            std::lock_guard g(m);
            anchors = extraAnchors;
            addressGuard = guard;
        }
        if (!anchors.empty()) {
            tls->load_verify_file(anchors, ec);
            if (ec) {
                error = "cannot read trust anchors: " + ec.message();
                return false;
            }
        }
        tls->set_verify_mode(asio::ssl::verify_peer);

        tcp::resolver resolver(io);
        auto endpoints = resolver.resolve(target, std::to_string(targetPort), ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        std::vector<tcp::endpoint> allowed;
        // Each resolved address is judged on its own: refused ones are skipped, and the attempt
        // fails only if none is left, with the last refusal as its error.
        for (const auto& entry : endpoints) {
            auto endpoint = entry.endpoint();
            std::string refusal = addressGuard ? addressGuard(endpoint.data()) : std::string();
            if (refusal.empty()) {
                allowed.push_back(endpoint);
            } else {
                error = refusal;
            }
        }
        if (allowed.empty()) {
            if (error.empty()) error = "no address";
            return false;
        }

        auto next = std::make_unique<asio::ssl::stream<tcp::socket>>(io, *tls);
        SSL* ssl = next->native_handle();
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        // A wildcard must fill a whole label: *.example.com can match, f*.example.com cannot.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // Parsing decides the kind of name check. An IP literal is matched against the
        // certificate's IP entries and sends no server name, because SNI carries host names only.
        asio::ip::make_address(target, ec);
        if (!ec) {
            X509_VERIFY_PARAM_set1_ip_asc(param, target.c_str());
        } else {
            X509_VERIFY_PARAM_set1_host(param, target.c_str(), 0);
            SSL_set_tlsext_host_name(ssl, target.c_str());
        }

        bool finished = false;
        boost::system::error_code result = asio::error::timed_out;
        // Tries the allowed addresses in turn, all within one timeout. The handler refers to
        // locals of this function, which is why runFor() must not return while it is pending.
        asio::async_connect(next->lowest_layer(), allowed, [&](const boost::system::error_code& e, const tcp::endpoint&) {
            result = e;
            finished = true;
        });
        if (!runFor([&] { return finished; }, *next) || result) {
            error = result.message();
            return false;
        }
        finished = false;
        result = asio::error::timed_out;
        next->async_handshake(asio::ssl::stream_base::client, [&](const boost::system::error_code& e) {
            result = e;
            finished = true;
        });
        if (!runFor([&] { return finished; }, *next) || result) {
            // When the chain or name check failed, its verify code says why; the handshake's own
            // error would be less specific.
            long verify = SSL_get_verify_result(ssl);
            error =
                verify != X509_V_OK ? std::string("certificate not trusted: ") + X509_verify_cert_error_string(verify) : result.message();
            return false;
        }
        // Only a verified stream is published, so send() cannot write to an unverified one. On the
        // earlier returns the local object closes its socket as it is destroyed.
        stream = std::move(next);
        connectedTo = target + ":" + std::to_string(targetPort);
        std::lock_guard g(m);
        ++connections;
        return true;
    }

    // Writes the batch as one buffer, so a failure does not tell which lines arrived. The whole
    // batch is retried, and the service may receive some lines twice.
    bool send(const std::vector<std::string>& batch, std::string& error) {
        std::string data;
        for (const auto& line : batch) data += line;
        bool finished = false;
        boost::system::error_code result = asio::error::timed_out;
        asio::async_write(*stream, asio::buffer(data), [&](const boost::system::error_code& e, size_t) {
            result = e;
            finished = true;
        });
        if (!runFor([&] { return finished; }, *stream) || result) {
            error = result.message();
            return false;
        }
        return true;
    }

    void disconnect() {
        if (!stream) return;
        boost::system::error_code ec;
        stream->lowest_layer().close(ec);
        stream.reset();
        connectedTo.clear();
    }
};

RemoteSyslogSink::RemoteSyslogSink() : impl_(std::make_shared<Impl>()) {}

// Does not stop a started worker, which holds its own reference to the Impl.
RemoteSyslogSink::~RemoteSyslogSink() = default;

std::shared_ptr<RemoteSyslogSink> RemoteSyslogSink::shared() {
    static auto sink = std::make_shared<RemoteSyslogSink>();
    return sink;
}

std::string RemoteSyslogSink::host() const {
    std::lock_guard g(impl_->m);
    return impl_->host;
}

void RemoteSyslogSink::setHost(std::string host) {
    std::lock_guard g(impl_->m);
    impl_->host = std::move(host);
    impl_->cv.notify_all();
}

uint16_t RemoteSyslogSink::port() const {
    std::lock_guard g(impl_->m);
    return impl_->port;
}

void RemoteSyslogSink::setPort(uint16_t port) {
    std::lock_guard g(impl_->m);
    impl_->port = port;
    impl_->cv.notify_all();
}

// Returns a shared reference, so write() can format without the lock while another thread replaces
// the formatter.
std::shared_ptr<LogFormatter> RemoteSyslogSink::formatter() const {
    std::lock_guard g(impl_->m);
    return impl_->formatter;
}

void RemoteSyslogSink::setFormatter(std::shared_ptr<LogFormatter> formatter) {
    std::lock_guard g(impl_->m);
    impl_->formatter = std::move(formatter);
}

void RemoteSyslogSink::setExtraTrustAnchorsFile(std::string path) {
    std::lock_guard g(impl_->m);
    impl_->extraAnchors = std::move(path);
}

void RemoteSyslogSink::setAddressGuard(AddressGuard guard) {
    std::lock_guard g(impl_->m);
    impl_->guard = std::move(guard);
}

// The maximum is raised to the initial wait if it is lower, so (5, 2) becomes (5, 5) and the
// second wait is not shorter than the first.
void RemoteSyslogSink::setBackoff(double initialSeconds, double maximumSeconds) {
    std::lock_guard g(impl_->m);
    impl_->initialBackoff = initialSeconds;
    impl_->maximumBackoff = std::max(initialSeconds, maximumSeconds);
}

// At least one line is kept, since a limit of 0 would discard each line as it is queued. A lower
// limit trims the queue at the next write or failure, not here.
void RemoteSyslogSink::setQueueLimit(size_t lines) {
    std::lock_guard g(impl_->m);
    impl_->queueLimit = std::max<size_t>(1, lines);
}

void RemoteSyslogSink::write(const LogMessage& message) {
    if (tReportingSink == impl_.get()) return;
    auto f = formatter();
    std::string line = f ? f->formatLogMessage(message) : message.message;
    // The line end separates messages within a batch. An empty text becomes a bare newline, and
    // testing empty() first keeps back() valid.
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    std::lock_guard g(impl_->m);
    if (impl_->host.empty() || impl_->port == 0) return;
    impl_->queue.push_back(std::move(line));
    while (impl_->queue.size() > impl_->queueLimit) impl_->queue.pop_front();
    impl_->startWorkerLocked();
    impl_->cv.notify_all();
}

// A batch already under way is not interrupted: it may still be sent and counted. If it fails, the
// raised generation makes fail() drop it; taken at 3, it no longer matches 4.
void RemoteSyslogSink::cancelPending() {
    std::lock_guard g(impl_->m);
    impl_->queue.clear();
    ++impl_->generation;
    impl_->outageReported = false;
    impl_->backoff = 0;
    impl_->cv.notify_all();
}

// Counts lines whose write completed locally; the service sends no acknowledgement that is read
// here.
uint64_t RemoteSyslogSink::linesSent() const {
    std::lock_guard g(impl_->m);
    return impl_->sent;
}

uint64_t RemoteSyslogSink::connectionsMade() const {
    std::lock_guard g(impl_->m);
    return impl_->connections;
}

// Counts failed batches, whether the connect or the write failed, including those cancelled
// meanwhile.
uint64_t RemoteSyslogSink::failedAttempts() const {
    std::lock_guard g(impl_->m);
    return impl_->failures;
}

}  // namespace platform::log
