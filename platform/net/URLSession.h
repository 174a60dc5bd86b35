#pragma once
// The URL loading stand-in: ephemeral sessions over libcurl. Bodies sent gzip- or
// deflate-encoded arrive decoded (the headers stay as the server sent them); the session asks for
// an encoding only when the request names one itself. A session owns one multi handle
// driven by one I/O thread, so the connections of a session are kept alive and reused across
// its tasks; completions run on the session's serial queue, never on the I/O thread.
// Redirects are followed as the platform follows them, hop by hop and at most eight, and the
// caller sees only the final answer; a hop to another origin goes without the request's
// credentials (platform/runtime/HttpRedirects.h). Every hop passes the loopback-only guard.

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::net {

inline const std::string URLErrorDomain = "NSURLErrorDomain";
enum URLErrorCode : int64_t {
    URLErrorUnknown = -1,
    URLErrorCancelled = -999,
    URLErrorBadURL = -1000,
    URLErrorUnsupportedURL = -1002,
    URLErrorTimedOut = -1001,
    URLErrorCannotFindHost = -1003,
    URLErrorCannotConnectToHost = -1004,
    URLErrorNetworkConnectionLost = -1005,
    URLErrorHTTPTooManyRedirects = -1007,
    URLErrorBadServerResponse = -1011,
    URLErrorDataLengthExceedsMaximum = -1103,
    URLErrorSecureConnectionFailed = -1200,
    URLErrorServerCertificateUntrusted = -1202,
};

// Header names compare without regard to case; the first spelling set is kept.
class HTTPHeaderFields {
public:
    std::optional<std::string> valueForField(const std::string& name) const;
    void setValueForField(std::optional<std::string> value, const std::string& name);
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
    bool operator==(const HTTPHeaderFields&) const = default;

private:
    std::vector<std::pair<std::string, std::string>> fields_;
    // Each field's place by its name in lower case: a head may carry tens of thousands of fields,
    // each looked up as it is recorded.
    std::unordered_map<std::string, size_t> places_;
};

struct URLRequest {
    std::string URL;  // absolute
    std::string HTTPMethod = "GET";
    HTTPHeaderFields allHTTPHeaderFields;
    std::string HTTPBody;
    double timeoutInterval = 60;  // seconds the exchange may go without receiving anything; 0: none

    std::optional<std::string> valueForHTTPHeaderField(const std::string& name) const { return allHTTPHeaderFields.valueForField(name); }
    void setValueForHTTPHeaderField(std::optional<std::string> value, const std::string& name) {
        allHTTPHeaderFields.setValueForField(std::move(value), name);
    }
};

struct HTTPURLResponse {
    std::string URL;
    int64_t statusCode = 0;
    HTTPHeaderFields allHeaderFields;
};

enum class URLSessionTaskState : int64_t { Running = 0, Suspended = 1, Canceling = 2, Completed = 3 };

// What a session's trust hook answers for a TLS connection.
enum class URLSessionAuthChallengeDisposition : int64_t {
    UseCredential = 0,
    PerformDefaultHandling = 1,
    CancelAuthenticationChallenge = 2
};
struct URLAuthenticationChallenge {
    std::string host;  // the host the connection is opened on
    int64_t port = 0;
};
struct URLSessionTrustDecision {
    URLSessionAuthChallengeDisposition disposition = URLSessionAuthChallengeDisposition::PerformDefaultHandling;
    // With UseCredential: the name the certificate must carry instead of the host. The whole chain
    // is still verified; only the name checked changes (standard rules: a wildcard covers one label).
    std::string certificateName;
};
using URLSessionTrustHandler = std::function<URLSessionTrustDecision(const URLAuthenticationChallenge&)>;

struct URLSessionConfiguration {
    // No cookies, cache or credentials are kept by any session; the name says what callers expect.
    static URLSessionConfiguration ephemeralSessionConfiguration() { return {}; }
    // Trust anchors (a PEM file) used in place of the system's; tests put their own root here.
    std::string certificateAuthorityFile;
    // "host:port" to "address:port": where a connection to that endpoint is really opened, while
    // URLs, Host headers and certificate checks keep the name.
    std::map<std::string, std::string> connectTo;
    // The most body a task collects for its completion, counted as it arrives decoded; a longer
    // answer fails with URLErrorDataLengthExceedsMaximum rather than fill memory (a few megabytes
    // of gzip inflate to gigabytes). 256 MiB is far above the largest listing or picture a server
    // answers with (tens of MiB), yet an amount the device's memory still holds. Bodies taken by
    // a data handler or a delegate are not collected and not limited here.
    size_t maximumBodyBytes = size_t(256) << 20;
};

class URLSession;
class URLSessionDataTask;

// Told of the tasks a session made without a completion, on the session's delegate queue, in
// order: the response once its head is in, each piece of the body, then the end.
class URLSessionDataDelegate {
public:
    virtual ~URLSessionDataDelegate() = default;
    // Answer false to cancel the task.
    virtual bool URLSessionDataTaskDidReceiveResponse(URLSession&, const std::shared_ptr<URLSessionDataTask>&, const HTTPURLResponse&) {
        return true;
    }
    virtual void URLSessionDataTaskDidReceiveData(URLSession&, const std::shared_ptr<URLSessionDataTask>&, const std::string&) {}
    virtual void URLSessionTaskDidCompleteWithError(URLSession&, const std::shared_ptr<URLSessionDataTask>&, const ErrorPtr&) {}
};

class URLSessionDataTask : public std::enable_shared_from_this<URLSessionDataTask> {
public:
    using Completion = std::function<void(const std::string& data, const std::optional<HTTPURLResponse>& response, ErrorPtr error)>;

    uint64_t taskIdentifier() const { return identifier_; }
    URLSessionTaskState state() const;
    const URLRequest& originalRequest() const { return request_; }
    const URLRequest& currentRequest() const { return request_; }
    std::optional<HTTPURLResponse> response() const;
    ErrorPtr error() const;

    // Bytes of the body as they arrive, handed to `handler` on the session's I/O thread instead of
    // being collected for the completion (whose body is then empty); the response carries the
    // status and headers. The handler must not block. Answering false ends the transfer, which then
    // completes as cancelled (-999). Set before the first resume.
    using DataHandler = std::function<bool(const HTTPURLResponse& response, std::string_view bytes)>;
    void setDataHandler(DataHandler handler);

    // Tasks are made suspended; the first resume starts the exchange. On a running task that
    // suspend paused, resume lets the body flow again; otherwise it does nothing.
    void resume();
    // Stops taking body bytes of a running task until the next resume; the connection is kept and
    // the peer is held back by the transport.
    void suspend();
    bool isSuspendedWhileRunning() const;
    // Completes the task with -999 unless it has completed already.
    void cancel();

    struct Impl;
    URLSessionDataTask(uint64_t identifier, URLRequest request, std::weak_ptr<URLSession> session, Completion completion);
    ~URLSessionDataTask();

private:
    friend class URLSession;
    friend struct URLSessionTaskDelivery;
    // Lets the body flow again once the transport may deliver it.
    void unpause();
    uint64_t identifier_;
    URLRequest request_;
    std::weak_ptr<URLSession> session_;
    std::unique_ptr<Impl> impl_;
};

using URLSessionDataTaskPtr = std::shared_ptr<URLSessionDataTask>;

class URLSession : public std::enable_shared_from_this<URLSession> {
public:
    // Completions run on `delegateQueue` (a new serial queue when null).
    static std::shared_ptr<URLSession> sessionWithConfiguration(URLSessionConfiguration configuration,
                                                                dispatch::DispatchQueuePtr delegateQueue = nullptr,
                                                                URLSessionTrustHandler trustHandler = nullptr);
    // Invalidates and cancels, as invalidateAndCancel: what still runs completes with -999.
    ~URLSession();

    const dispatch::DispatchQueuePtr& delegateQueue() const;
    // A task without completion reports to the delegate, when one is set.
    URLSessionDataTaskPtr dataTaskWithRequest(URLRequest request, URLSessionDataTask::Completion completion);
    void setDelegate(std::weak_ptr<URLSessionDataDelegate> delegate);
    // Cancels every task (each completes with -999) and refuses new ones; the I/O thread ends.
    void invalidateAndCancel();
    bool isInvalidated() const;
    // The tasks the session keeps track of: the live ones, and at most as many again already
    // released that are not swept yet.
    size_t trackedTaskCount() const;

    struct Impl;
    URLSession(URLSessionConfiguration configuration, dispatch::DispatchQueuePtr delegateQueue, URLSessionTrustHandler trustHandler);

private:
    friend class URLSessionDataTask;
    std::unique_ptr<Impl> impl_;
};

using URLSessionPtr = std::shared_ptr<URLSession>;

// The error a finished libcurl transfer maps to (URLErrorDomain), null for success.
ErrorPtr URLErrorForCurlCode(int curlCode, const std::string& URL, const std::string& detail);

}  // namespace platform::net
