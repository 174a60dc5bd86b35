#pragma once
// Sends each log line to a remote syslog service over one TLS connection. Lines wait in a
// bounded queue for a worker thread that connects, verifies the server (the whole chain against
// the system's trust store plus any extra anchors, and the host name or IP address the
// certificate must name), and writes them. There is never a plain-TCP fallback. A failed
// connection is retried with a doubling back-off; the failure is logged once per outage, to
// every sink but this one (the report is an error, handed over on the reporting thread, where the
// sink recognises and skips it). No line is queued while the host is empty or the port is 0.

#include "platform/log/LogSinks.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct sockaddr;

namespace platform::log {

class RemoteSyslogSink final : public LogSink {
public:
    // Empty when a connection to the resolved address may be made, else the reason it may not.
    using AddressGuard = std::function<std::string(const struct sockaddr*)>;

    RemoteSyslogSink();
    ~RemoteSyslogSink() override;
    // The process's one instance.
    static std::shared_ptr<RemoteSyslogSink> shared();

    std::string host() const;
    void setHost(std::string host);
    uint16_t port() const;
    void setPort(uint16_t port);
    std::shared_ptr<LogFormatter> formatter() const;
    void setFormatter(std::shared_ptr<LogFormatter> formatter);
    // A PEM file of further trust anchors (a private CA), besides the system's.
    void setExtraTrustAnchorsFile(std::string path);
    void setAddressGuard(AddressGuard guard);
    // The first wait after a failure, doubled after each further one up to the maximum.
    void setBackoff(double initialSeconds, double maximumSeconds);
    // Lines kept while the service cannot be reached; the oldest go first.
    void setQueueLimit(size_t lines);

    void write(const LogMessage& message) override;
    // Drops the lines not sent yet and closes the connection (the sink was taken out of the log).
    void cancelPending();
    // Lines written to the service so far, and connections made (for diagnostics and tests).
    uint64_t linesSent() const;
    uint64_t connectionsMade() const;
    uint64_t failedAttempts() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform::log
