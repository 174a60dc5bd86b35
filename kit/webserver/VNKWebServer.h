#pragma once
// The app's own HTTP server. Other players control this device through it, and it stands in
// front of the media server running inside the app: what no route of its handlers takes goes to
// that server over loopback, and selected answers of that server are rewritten on their way back.
// Every reply carries the cross-origin headers and the app's client identifier.
//
// Who counts as "this device": a request from 127.0.0.1 or from the listener's own address,
// unless a browser made it (an Origin header, a cross-site Sec-Fetch-Site, or a Host that is
// neither an address nor "localhost"), so that no web page reaches what only the device may.

#include "kit/Foundation/VNKAppInfo.h"
#include "kit/Foundation/VNKLocalPorts.h"
#include "kit/Foundation/VNKWebRequestHandler.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/servers/VNKAccountManager.h"
#include "kit/webserver/VNKWebServerLocalResponse.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/XMLDocument.h"
#include "platform/net/URLSession.h"
#include "platform/net/WebServer.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

inline const std::string VNKWebServerDidStartNotification = "VNKWebServerDidStartNotification";
inline const std::string VNKWebServerDidStopNotification = "VNKWebServerDidStopNotification";

// What an override's response handler answers with: nothing (404 "Not found"), a reply as it
// is, an XML document, or bytes (a text's UTF-8 bytes, data, a JSON text) sent with the content
// type of the embedded server's answer.
using VNKWebServerOverrideReply =
    std::variant<std::monostate, platform::net::WebServerResponsePtr, platform::foundation::XMLDocument, std::string>;
using VNKWebServerOverrideCompletion = std::function<void(VNKWebServerOverrideReply)>;
using VNKWebServerOverrideHandler =
    std::function<void(const platform::net::WebServerRequestPtr& request, const VNKResponseObject& responseObject,
                       const std::string& rawBody, VNKWebServerOverrideCompletion completion)>;

class VNKWebServer : public platform::runtime::Object,
                     public platform::net::WebServer,
                     public platform::net::URLSessionDataDelegate,
                     public platform::net::WebServerDelegate,
                     public VNKWebRequestHandlerHost {
    VN_CLASS(VNKWebServer, Object)

    static std::shared_ptr<VNKWebServer> create(std::shared_ptr<VNKAppInfo> appInfo, std::shared_ptr<VNKAccountManager> accountManager,
                                                VNKLocalPorts ports = VNKLocalPorts::shared());
    // A server without loopback session (stand-ins in tests); create() makes the real one.
    VNKWebServer() = default;
    ~VNKWebServer() override;

    virtual bool isRunning() const { return WebServer::isRunning(); }
    const VNKLocalPorts& ports() const { return ports_; }
    void setEmbeddedServerPort(uint16_t port);
    // Whether the embedded server is still starting up: running, but not yet listening (its
    // starter answers). A request for it that arrives meanwhile waits until it listens, for at
    // most kEmbeddedServerStartupWait, rather than failing at once; one that arrives while it does
    // not run at all fails at once.
    void setEmbeddedServerStarting(std::function<bool()> starting);
    static constexpr double kEmbeddedServerStartupWait = 15.0;

    void addRequestHandler(std::shared_ptr<VNKWebRequestHandler> handler) override;
    std::vector<std::shared_ptr<VNKWebRequestHandler>> requestHandlers() const;

    // Every route ends here, so that no reply leaves without the default headers.
    void addHandlerWithMatchBlock(platform::net::WebServerMatchBlock match, platform::net::WebServerAsyncProcessBlock process) override;
    // `admission`, when given, judges the request before anything reaches the embedded server: a
    // reply it returns is the answer. `embeddedAnswerOptional` is for a route whose answer stands
    // without the embedded server's (it lists no channels, for one): when the embedded server has
    // nothing readable at the path (an error page), the response handler gets no object rather than
    // the request failing; a transfer that fails still answers 500.
    using Admission = std::function<platform::net::WebServerResponsePtr(const platform::net::WebServerRequest&)>;
    void overrideVornMediaServerRequestsWithMethodPathRegexResponseHandler(const std::string& method, const std::string& pathRegex,
                                                                           VNKWebServerOverrideHandler responseHandler,
                                                                           Admission admission = nullptr,
                                                                           bool embeddedAnswerOptional = false);
    // Who may have the embedded server answer through this server (the bridge to it sets the
    // rule): an override that forwards on behalf of another handler judges its requests with it.
    // None set admits every request.
    void setRelayAdmission(Admission admission);
    Admission relayAdmission() const;
    void addHandlerForTimelineUpdatesWithAsyncProcessBlock(platform::net::WebServerAsyncProcessBlock process);
    void addHandlerForRemoteControllerCommandsWithProcessBlock(platform::net::WebServerProcessBlock process);

    // Query parameters named "X-Vorn-..." become headers of the same name.
    static platform::net::WebServerRequestPtr sanitizedRequestWithClass(platform::net::WebServerRequestKind kind, const std::string& method,
                                                                        const std::string& URL,
                                                                        const platform::net::HTTPHeaderFields& headers,
                                                                        const std::string& path,
                                                                        const platform::net::WebServerQuery& query);

    // The loopback request for an incoming one (see the file comment for the account header).
    platform::net::URLRequest localRequestForWebServerRequest(const platform::net::WebServerRequest& request) const;
    // Not resumed. Without completion the task feeds the reply registered for it.
    platform::net::URLSessionDataTaskPtr localDataTaskForWebServerRequestCompletionHandler(
        const platform::net::WebServerRequest& request, platform::net::URLSessionDataTask::Completion completion);
    // Streams the embedded server's answer to `request` back through `completion`.
    void forwardRequestToEmbeddedServer(const platform::net::WebServerRequestPtr& request, platform::net::WebServerCompletion completion);

    void setCurrentResponseForTaskIdentifier(std::shared_ptr<VNKWebServerLocalResponse> response, uint64_t taskIdentifier);
    std::shared_ptr<VNKWebServerLocalResponse> currentResponseForTaskIdentifier(uint64_t taskIdentifier) const;
    void removeCurrentResponseForTaskIdentifier(uint64_t taskIdentifier);
    size_t currentResponseCount() const;

    void addDefaultHeadersToResponseWithRequest(platform::net::WebServerResponse& response,
                                                const platform::net::WebServerRequest& request) const;
    static void addDefaultHeaders(platform::net::WebServerResponse& response, const platform::net::WebServerRequest& request,
                                  const std::shared_ptr<VNKAppInfo>& appInfo);
    static std::vector<std::string> supportedMethods();
    static std::vector<std::pair<std::string, std::string>> defaultHeaders();

    bool startWithOptions(const platform::net::WebServerOptions& options, platform::ErrorPtr* error) override;
    void stop() override;

    // The address texts without their port.
    static std::string localHost(const platform::net::WebServerRequest& request);
    static std::string remoteHost(const platform::net::WebServerRequest& request);
    static bool isLocal(const platform::net::WebServerRequest& request);

    // URL-session delegate
    bool URLSessionDataTaskDidReceiveResponse(platform::net::URLSession&, const platform::net::URLSessionDataTaskPtr& task,
                                              const platform::net::HTTPURLResponse& response) override;
    void URLSessionDataTaskDidReceiveData(platform::net::URLSession&, const platform::net::URLSessionDataTaskPtr& task,
                                          const std::string& data) override;
    void URLSessionTaskDidCompleteWithError(platform::net::URLSession&, const platform::net::URLSessionDataTaskPtr& task,
                                            const platform::ErrorPtr& error) override;

    // Server delegate: the started and stopped notifications.
    void webServerDidStart(platform::net::WebServer&) override;
    void webServerDidStop(platform::net::WebServer&) override;

private:
    // Runs `go` at once, or, while the embedded server starts up, once it listens or the wait is over.
    void whenEmbeddedServerCanAnswer(std::function<void()> go);
    // Looks again every kStartupPause seconds whether the embedded server still starts up.
    static void goOnceListening(const platform::dispatch::DispatchQueuePtr& queue, const std::function<bool()>& starting,
                                const std::function<void()>& go, int pausesLeft);
    static constexpr double kStartupPause = 0.025;
    void forwardRequestToEmbeddedServerNow(const platform::net::WebServerRequestPtr& request,
                                           platform::net::WebServerCompletion completion);

    std::shared_ptr<VNKAppInfo> appInfo_;
    std::shared_ptr<VNKAccountManager> accountManager_;
    VNKLocalPorts ports_;
    platform::net::URLSessionPtr localSession_;
    std::shared_ptr<VNKHTTPResponseSerializer> responseSerializer_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<VNKWebRequestHandler>> requestHandlers_;
    std::map<uint64_t, std::shared_ptr<VNKWebServerLocalResponse>> currentResponses_;
    Admission relayAdmission_;
    std::function<bool()> embeddedServerStarting_;
    platform::dispatch::DispatchQueuePtr startupWaitQueue_;
};
