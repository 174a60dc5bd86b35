#pragma once
// Lets this device's own player fetch a remote server's media through the local web server when
// that server's secure connection is not verified: http://127.0.0.1:<port>/serverproxy/<id>/<path>
// is fetched over the server's own connection (its identity headers, token and certificate
// checks) and streamed back. A broken transfer asks again for the bytes not yet delivered and
// appends them to the same answer, after 5, 10 and 15 seconds, at most three times.
//
// Only this device is served (a browser on it is not: see VNKWebServer::isLocal), and only http
// and https upstream URLs are fetched.

#include "kit/webserver/VNKWebServer.h"
#include "kit/webserver/VNKWebServerLocalResponse.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

class VNKDeviceBase;
class VNKServer;
class VNKVornConnection;
class VNKServerProxyResponseHandler;

class VNKServerProxyResponseHandlerDelegate {
public:
    virtual ~VNKServerProxyResponseHandlerDelegate() = default;
    // The handler's next task is about to run: its events go to the handler from now on.
    virtual void serverProxyResponseHandlerWillResumeWithTask(const std::shared_ptr<VNKServerProxyResponseHandler>& handler,
                                                              const platform::net::URLSessionDataTaskPtr& task) = 0;
};

// One proxied request: builds each upstream attempt, feeds the streamed answer, decides retries.
class VNKServerProxyResponseHandler : public VNKWebServerLocalResponseDelegate,
                                      public std::enable_shared_from_this<VNKServerProxyResponseHandler> {
public:
    static constexpr unsigned kMaximumRetries = 3;

    // The connection an attempt goes over, or none when the server has none.
    using ConnectionProvider = std::function<void(std::function<void(std::shared_ptr<VNKVornConnection>)> block)>;

    static std::shared_ptr<VNKServerProxyResponseHandler> create(platform::net::URLSessionPtr session,
                                                                 std::shared_ptr<VNKDeviceBase> server,
                                                                 platform::net::WebServerRequestPtr request, std::string URLString,
                                                                 platform::net::WebServerCompletion completion);
    ~VNKServerProxyResponseHandler() override;

    void setDelegate(std::weak_ptr<VNKServerProxyResponseHandlerDelegate> delegate) { delegate_ = std::move(delegate); }
    // Tests hand in the connection; by default it is the server's own.
    void setConnectionProvider(ConnectionProvider provider) { connectionProvider_ = std::move(provider); }

    void resume() { resumeWithRemainingRetries(kMaximumRetries); }
    void resumeWithRemainingRetries(unsigned remainingRetries);
    // The Range value of the next attempt, or none to keep the request's own.
    std::optional<std::string> nextByteRange() const;
    static std::optional<std::string> nextByteRange(const std::optional<platform::net::WebServerByteRange>& range, uint64_t bytesWritten);
    void handleErrorWithRemainingRetries(const platform::ErrorPtr& error, unsigned remainingRetries);

    // False when the task is to be cancelled: a resumed attempt answered with something other
    // than the bytes it asked for.
    bool taskDidReceiveResponse(const platform::net::HTTPURLResponse& response);
    void taskDidReceiveData(const std::string& data);
    void taskDidCompleteWithError(const platform::ErrorPtr& error);
    void webServerLocalResponseDidClose(VNKWebServerLocalResponse& response) override;

    // The current task's identifier, the key of its log lines.
    uint64_t identifier() const;
    uint64_t bytesWritten() const { return bytesWritten_; }
    const platform::net::URLSessionPtr& session() const { return session_; }
    const std::shared_ptr<VNKWebServerLocalResponse>& localResponse() const { return localResponse_; }
    // The connection of the attempt being made, for the session's certificate checks.
    std::shared_ptr<VNKVornConnection> currentConnection() const;

private:
    VNKServerProxyResponseHandler() = default;
    void attempt(const std::shared_ptr<VNKVornConnection>& connection, unsigned remainingRetries);
    void finishWithError(const platform::ErrorPtr& error);

    platform::net::URLSessionPtr session_;
    std::shared_ptr<VNKDeviceBase> server_;
    platform::net::WebServerRequestPtr request_;
    std::string URLString_;
    std::shared_ptr<VNKWebServerLocalResponse> localResponse_;
    std::weak_ptr<VNKServerProxyResponseHandlerDelegate> delegate_;
    ConnectionProvider connectionProvider_;
    mutable std::mutex mutex_;
    platform::net::URLSessionDataTaskPtr task_;
    std::weak_ptr<VNKVornConnection> connection_;
    // Grows on the session's queue; read when the next attempt is built, after the previous task
    // has completed.
    std::atomic<uint64_t> bytesWritten_{0};
    bool activityStarted_ = false;
    // The current attempt's body is not the rest of the client's: none of it is passed on.
    std::atomic<bool> discardingBody_{false};
    // The status of the head the client was given; 0 until one was.
    std::atomic<int64_t> clientStatusCode_{0};
    // The Range the current attempt asked for, if any; set before its task runs.
    std::optional<std::string> askedRange_;
    // Where in the file the client's body begins, when its head named it.
    std::optional<uint64_t> clientFirstByte_;
};

class VNKServerProxyRequestHandler : public VNKWebRequestHandler,
                                     public VNKServerProxyResponseHandlerDelegate,
                                     public platform::net::URLSessionDataDelegate {
    VN_CLASS(VNKServerProxyRequestHandler, VNKWebRequestHandler)

    // The known (transient false) or transient server of an identifier.
    using ServerLookup = std::function<std::shared_ptr<VNKDeviceBase>(const std::string& identifier, bool transient)>;

    VNKServerProxyRequestHandler(ServerLookup serverManager, std::weak_ptr<VNKWebServer> webServer);

    void configureRequestHandlerWithServer(const std::shared_ptr<VNKWebServer>& server) override;
    std::shared_ptr<VNKWebServer> webServer() const { return webServer_.lock(); }
    void handleProxiedRequestWithCompletionBlock(const platform::net::WebServerRequestPtr& request,
                                                 platform::net::WebServerCompletion completion);
    // The loopback URL through which this device's player fetches `URL` of `server`.
    std::optional<platform::foundation::URL> proxiedURLWithURLServer(const platform::foundation::URL& URL, const VNKServer& server) const;
    std::shared_ptr<VNKDeviceBase> serverWithIdentifier(const std::string& identifier) const;
    platform::net::URLSessionPtr sessionWithIdentifier(const std::string& identifier);
    // Where each attempt's connection comes from: by default the server's own connection manager.
    using ConnectionSource =
        std::function<void(const std::shared_ptr<VNKDeviceBase>& server, std::function<void(std::shared_ptr<VNKVornConnection>)> block)>;
    void setConnectionSource(ConnectionSource source) { connectionSource_ = std::move(source); }
    // The certificate file sessions trust besides the system's (tests, with their own root).
    void setCertificateAuthorityFile(std::string path) { certificateAuthorityFile_ = std::move(path); }
    size_t currentResponseCount() const;

    void serverProxyResponseHandlerWillResumeWithTask(const std::shared_ptr<VNKServerProxyResponseHandler>& handler,
                                                      const platform::net::URLSessionDataTaskPtr& task) override;

    bool URLSessionDataTaskDidReceiveResponse(platform::net::URLSession& session, const platform::net::URLSessionDataTaskPtr& task,
                                              const platform::net::HTTPURLResponse& response) override;
    void URLSessionDataTaskDidReceiveData(platform::net::URLSession& session, const platform::net::URLSessionDataTaskPtr& task,
                                          const std::string& data) override;
    void URLSessionTaskDidCompleteWithError(platform::net::URLSession& session, const platform::net::URLSessionDataTaskPtr& task,
                                            const platform::ErrorPtr& error) override;

private:
    // Task identifiers are unique within one session only, and there is one session per server.
    using TransferKey = std::pair<const platform::net::URLSession*, uint64_t>;
    std::shared_ptr<VNKServerProxyResponseHandler> localResponseHandlerForTask(const platform::net::URLSession& session,
                                                                               const platform::net::URLSessionDataTaskPtr& task,
                                                                               bool remove = false);

    ServerLookup serverManager_;
    std::weak_ptr<VNKWebServer> webServer_;
    std::string certificateAuthorityFile_;
    ConnectionSource connectionSource_;
    mutable std::mutex sessionsMutex_;
    std::map<std::string, platform::net::URLSessionPtr> sessions_;
    // The transfer whose connection a session's certificate checks ask, per server identifier.
    std::map<std::string, std::weak_ptr<VNKServerProxyResponseHandler>> trustSources_;
    mutable std::mutex responsesMutex_;
    std::map<TransferKey, std::shared_ptr<VNKServerProxyResponseHandler>> currentResponses_;
};
