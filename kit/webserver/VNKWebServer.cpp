#include "kit/webserver/VNKWebServer.h"

#include "kit/Foundation/StringAdditions.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/log/LogFacility.h"

#include <algorithm>
#include <arpa/inet.h>
#include <set>
#include <strings.h>

using platform::ErrorPtr;
using platform::net::HTTPHeaderFields;
using platform::net::URLRequest;
using platform::net::URLSessionDataTaskPtr;
using platform::net::WebServerAsyncProcessBlock;
using platform::net::WebServerCompletion;
using platform::net::WebServerErrorResponse;
using platform::net::WebServerQuery;
using platform::net::WebServerRequest;
using platform::net::WebServerRequestKind;
using platform::net::WebServerRequestPtr;
using platform::net::WebServerResponse;
using platform::net::WebServerResponsePtr;

namespace {

bool sameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

bool isAccountHeaderName(const std::string& name) { return sameName(name, "X-Vorn-Account-ID"); }

// Headers that belong to the incoming connection, or that the loopback request sets itself,
// never go on: a Content-Length without the body it counted would stall the embedded server.
bool isConnectionHeader(const std::string& name) {
    for (const char* own : {"Host", "Connection", "Keep-Alive", "Content-Length", "Transfer-Encoding", "Expect", "Upgrade", "TE",
                            "Proxy-Connection", "Accept-Encoding"}) {
        if (sameName(name, own)) return true;
    }
    return false;
}

// The embedded server reads a "vornRequestParameters" cookie as more of the query, which the
// routes and the relay's check here never see: a peer could name in it what its query may not.
std::string withoutCookieParameters(const std::string& cookie) {
    std::string kept;
    size_t start = 0;
    while (start <= cookie.size()) {
        size_t end = cookie.find(';', start);
        if (end == std::string::npos) end = cookie.size();
        std::string piece = cookie.substr(start, end - start);
        size_t first = piece.find_first_not_of(" \t\r\n");
        std::string trimmed = first == std::string::npos ? std::string() : piece.substr(first);
        if (!trimmed.empty() && trimmed.rfind("vornRequestParameters=", 0) != 0) kept += (kept.empty() ? "" : "; ") + trimmed;
        start = end + 1;
    }
    return kept;
}

// The embedded server is sent a path whose leading slashes are one "/" ("//:/scrobble" is
// "/:/scrobble" there), and a route judges that same path: one that matched only the path as it
// came would leave "//:/scrobble" to the catch-all, and the embedded server would act on a request
// the route meant to hear (or rewrite, or refuse) never reached it.
std::string withOneLeadingSlash(const std::string& path) {
    size_t first = path.find_first_not_of('/');
    return "/" + (first == std::string::npos ? std::string() : path.substr(first));
}

// Where the leading slashes of a still encoded path end: an encoded one ("%2F") decodes to the
// slash the routes saw.
size_t leadingSlashesEnd(const std::string& rawPath) {
    size_t end = 0;
    while (end < rawPath.size()) {
        if (rawPath[end] == '/') {
            ++end;
        } else if (rawPath.compare(end, 3, "%2F") == 0 || rawPath.compare(end, 3, "%2f") == 0) {
            end += 3;
        } else {
            break;
        }
    }
    return end;
}

std::string withoutPort(const std::string& address) {
    if (!address.empty() && address.front() == '[') {
        auto end = address.find(']');
        return end == std::string::npos ? address : address.substr(1, end - 1);
    }
    return address.substr(0, address.find(':'));
}

bool isAddressLiteral(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

std::shared_ptr<VNKWebServer> VNKWebServer::create(std::shared_ptr<VNKAppInfo> appInfo, std::shared_ptr<VNKAccountManager> accountManager,
                                                   VNKLocalPorts ports) {
    auto server = std::make_shared<VNKWebServer>();
    server->appInfo_ = std::move(appInfo);
    server->accountManager_ = std::move(accountManager);
    server->ports_ = std::move(ports);
    server->responseSerializer_ = std::make_shared<VNKHTTPResponseSerializer>();
    server->localSession_ = platform::net::URLSession::sessionWithConfiguration(
        platform::net::URLSessionConfiguration::ephemeralSessionConfiguration(),
        platform::dispatch::DispatchQueue::createSerial("com.vornapp.VNKWebServer.localSessionDelegateQueue"));
    server->localSession_->setDelegate(std::static_pointer_cast<platform::net::URLSessionDataDelegate>(server));
    server->setDelegate(std::static_pointer_cast<platform::net::WebServerDelegate>(server));
    return server;
}

VNKWebServer::~VNKWebServer() {
    WebServer::stop();
    if (localSession_) localSession_->invalidateAndCancel();
}

void VNKWebServer::setEmbeddedServerPort(uint16_t port) {
    std::lock_guard lock(mutex_);
    ports_.embeddedServer = port;
}

void VNKWebServer::addRequestHandler(std::shared_ptr<VNKWebRequestHandler> handler) {
    if (!handler) return;
    {
        std::lock_guard lock(mutex_);
        requestHandlers_.push_back(handler);
    }
    handler->configureRequestHandlerWithServer(std::static_pointer_cast<VNKWebServer>(shared_from_this()));
}

std::vector<std::shared_ptr<VNKWebRequestHandler>> VNKWebServer::requestHandlers() const {
    std::lock_guard lock(mutex_);
    return requestHandlers_;
}

void VNKWebServer::addHandlerWithMatchBlock(platform::net::WebServerMatchBlock match, WebServerAsyncProcessBlock process) {
    // A route may answer after the server has gone (its answer is then dropped): the completion
    // holds what the headers need, not the server.
    auto onForwardedPath = [match = std::move(match)](const std::string& method, const std::string& URL, const HTTPHeaderFields& headers,
                                                      const std::string& path, const WebServerQuery& query) {
        return match(method, URL, headers, withOneLeadingSlash(path), query);
    };
    WebServer::addHandlerWithMatchBlock(
        std::move(onForwardedPath),
        [appInfo = appInfo_, process = std::move(process)](const WebServerRequestPtr& request, WebServerCompletion completion) {
            process(request, [appInfo, request, completion = std::move(completion)](WebServerResponsePtr response) {
                if (response) addDefaultHeaders(*response, *request, appInfo);
                completion(std::move(response));
            });
        });
}

void VNKWebServer::overrideVornMediaServerRequestsWithMethodPathRegexResponseHandler(const std::string& method,
                                                                                     const std::string& pathRegex,
                                                                                     VNKWebServerOverrideHandler responseHandler,
                                                                                     Admission admission, bool embeddedAnswerOptional) {
    addHandlerForMethodPathRegex(
        method, pathRegex, WebServerRequestKind::Plain,
        WebServerAsyncProcessBlock([this, responseHandler, admission, embeddedAnswerOptional](const WebServerRequestPtr& request,
                                                                                              WebServerCompletion completion) {
            if (admission) {
                if (auto refused = admission(*request)) return completion(refused);
            }
            // A request that waits for the embedded server keeps this server alive meanwhile. One
            // taken while the last owner lets the server go finds none: it is left unanswered, for
            // the stop that follows ends its connection, where an empty answer could still beat
            // that stop onto the wire as a server error.
            auto self = std::static_pointer_cast<VNKWebServer>(weak_from_this().lock());
            if (!self) return;
            whenEmbeddedServerCanAnswer([self, request, responseHandler, completion, embeddedAnswerOptional] {
                auto serializer = self->responseSerializer_;
                auto task = self->localDataTaskForWebServerRequestCompletionHandler(
                    *request, [serializer, request, responseHandler, completion, embeddedAnswerOptional](
                                  const std::string& data, const std::optional<platform::net::HTTPURLResponse>& response, ErrorPtr error) {
                        if (error || !response) {
                            completion(std::make_shared<WebServerErrorResponse>(500, "Error accessing Vorn Media Server", error));
                            return;
                        }
                        ErrorPtr parseError;
                        auto object = serializer->responseObjectForResponse(*response, data, &parseError);
                        if (!object && !embeddedAnswerOptional) {
                            completion(std::make_shared<WebServerErrorResponse>(500, "Error when handling response from Vorn Media Server",
                                                                                parseError));
                            return;
                        }
                        std::string contentType = response->allHeaderFields.valueForField("Content-Type").value_or("text/xml");
                        responseHandler(request, object, data, [completion, contentType](VNKWebServerOverrideReply reply) {
                            if (std::holds_alternative<std::monostate>(reply)) {
                                completion(std::make_shared<WebServerErrorResponse>(404, "Not found"));
                            } else if (auto* answer = std::get_if<WebServerResponsePtr>(&reply)) {
                                completion(*answer);
                            } else if (auto* document = std::get_if<platform::foundation::XMLDocument>(&reply)) {
                                auto bytes = document->XMLData();
                                completion(std::make_shared<platform::net::WebServerDataResponse>(
                                    std::string(bytes.bytes().begin(), bytes.bytes().end()), contentType));
                            } else {
                                completion(
                                    std::make_shared<platform::net::WebServerDataResponse>(std::get<std::string>(reply), contentType));
                            }
                        });
                    });
                if (!task) {
                    completion(std::make_shared<WebServerErrorResponse>(500, "Error accessing Vorn Media Server"));
                    return;
                }
                task->resume();
            });
        }));
}

void VNKWebServer::setRelayAdmission(Admission admission) {
    std::lock_guard lock(mutex_);
    relayAdmission_ = std::move(admission);
}

VNKWebServer::Admission VNKWebServer::relayAdmission() const {
    std::lock_guard lock(mutex_);
    return relayAdmission_;
}

WebServerRequestPtr VNKWebServer::sanitizedRequestWithClass(WebServerRequestKind kind, const std::string& method, const std::string& URL,
                                                            const HTTPHeaderFields& headers, const std::string& path,
                                                            const WebServerQuery& query) {
    HTTPHeaderFields newHeaders = headers;
    WebServerQuery newQuery;
    for (const auto& [name, value] : query) {
        if (name.rfind("X-Vorn-", 0) == 0) {
            newHeaders.setValueForField(value, name);
        } else {
            newQuery.emplace(name, value);
        }
    }
    if (kind == WebServerRequestKind::Data) {
        return std::make_shared<platform::net::WebServerDataRequest>(method, URL, newHeaders, path, newQuery);
    }
    return std::make_shared<WebServerRequest>(method, URL, newHeaders, path, newQuery);
}

void VNKWebServer::addHandlerForTimelineUpdatesWithAsyncProcessBlock(WebServerAsyncProcessBlock process) {
    addHandlerWithMatchBlock(
        [](const std::string& method, const std::string& URL, const HTTPHeaderFields& headers, const std::string& path,
           const WebServerQuery& query) -> WebServerRequestPtr {
            if (method != "POST" || path.rfind("/:/timeline", 0) != 0) return nullptr;
            return sanitizedRequestWithClass(WebServerRequestKind::Data, method, URL, headers, path, query);
        },
        std::move(process));
}

void VNKWebServer::addHandlerForRemoteControllerCommandsWithProcessBlock(platform::net::WebServerProcessBlock process) {
    addHandlerWithMatchBlock(
        [](const std::string& method, const std::string& URL, const HTTPHeaderFields& headers, const std::string& path,
           const WebServerQuery& query) -> WebServerRequestPtr {
            if (method != "GET" || path.rfind("/player/", 0) != 0) return nullptr;
            return sanitizedRequestWithClass(WebServerRequestKind::Plain, method, URL, headers, path, query);
        },
        [process = std::move(process)](const WebServerRequestPtr& request, WebServerCompletion completion) {
            completion(process(request));
        });
}

URLRequest VNKWebServer::localRequestForWebServerRequest(const WebServerRequest& request) const {
    // The target goes on as it came, still encoded: a decoded "%3F" or "&" cannot add parameters,
    // and with exactly one leading "/", as the routes saw it, it stays a path on the embedded server
    // ("//host" is no authority here). Only a query a route rewrote is encoded again.
    const std::string& target = request.rawTarget();
    auto mark = target.find('?');
    std::string rawPath = target.empty() ? request.path() : target.substr(0, mark);
    std::string rawQuery = mark == std::string::npos ? std::string() : target.substr(mark + 1);
    rawPath = "/" + rawPath.substr(leadingSlashesEnd(rawPath));

    std::string query;
    auto append = [&query](const std::string& pair) { query += (query.empty() ? "" : "&") + pair; };
    if (!target.empty() && request.query() == platform::net::WebServerParseQuery(rawQuery)) {
        // A name given twice reaches the routes and the admission here with its first value, but
        // the embedded server keeps its last: only the value judged here goes on.
        std::set<std::string> names;
        size_t start = 0;
        while (start <= rawQuery.size()) {
            size_t end = rawQuery.find('&', start);
            if (end == std::string::npos) end = rawQuery.size();
            std::string pair = rawQuery.substr(start, end - start);
            std::string name = platform::net::WebServerUnescape(pair.substr(0, pair.find('=')), true);
            if (!pair.empty() && !isAccountHeaderName(name) && names.insert(name).second) append(pair);
            start = end + 1;
        }
    } else {
        for (const auto& [name, value] : request.query()) {
            if (!isAccountHeaderName(name)) append(vnk_URLEncodedString(name) + "=" + vnk_URLEncodedString(value));
        }
    }

    VNKLocalPorts ports;
    {
        std::lock_guard lock(mutex_);
        ports = ports_;
    }
    URLRequest local;
    local.URL = ports.embeddedServerOrigin() + rawPath + (query.empty() ? "" : "?" + query);
    local.HTTPMethod = request.method();
    const bool fromThisDevice = isLocal(request);
    for (const auto& [name, value] : request.headers().fields()) {
        // Whoever sent it, the account header is the kit's own to set.
        if (isConnectionHeader(name) || isAccountHeaderName(name)) continue;
        if (!fromThisDevice && sameName(name, "Cookie")) {
            std::string kept = withoutCookieParameters(value);
            if (!kept.empty()) local.setValueForHTTPHeaderField(kept, name);
            continue;
        }
        local.setValueForHTTPHeaderField(value, name);
    }
    local.setValueForHTTPHeaderField("disable", "X-Vorn-Http-Pipeline");
    local.setValueForHTTPHeaderField(remoteHost(request), "X-Forwarded-For");
    auto account = accountManager_ ? accountManager_->account() : nullptr;
    if (account && isLocal(request)) local.setValueForHTTPHeaderField(std::to_string(account->iden), "X-Vorn-Account-ID");
    return local;
}

URLSessionDataTaskPtr VNKWebServer::localDataTaskForWebServerRequestCompletionHandler(
    const WebServerRequest& request, platform::net::URLSessionDataTask::Completion completion) {
    if (!localSession_) return nullptr;
    return localSession_->dataTaskWithRequest(localRequestForWebServerRequest(request), std::move(completion));
}

void VNKWebServer::setEmbeddedServerStarting(std::function<bool()> starting) {
    std::lock_guard lock(mutex_);
    embeddedServerStarting_ = std::move(starting);
}

void VNKWebServer::whenEmbeddedServerCanAnswer(std::function<void()> go) {
    std::function<bool()> starting;
    platform::dispatch::DispatchQueuePtr queue;
    {
        std::lock_guard lock(mutex_);
        starting = embeddedServerStarting_;
        if (starting && !startupWaitQueue_)
            startupWaitQueue_ = platform::dispatch::DispatchQueue::createSerial("com.vornapp.VNKWebServer.startupWaitQueue");
        queue = startupWaitQueue_;
    }
    if (!starting || !starting()) return go();
    // The embedded server opens its listener once its library is open and migrated: a request
    // sent before then is refused, and the kit's connection test would take that refusal for a
    // server that is down and restart it, again and again while it starts.
    constexpr int kPauses = static_cast<int>(kEmbeddedServerStartupWait / kStartupPause);
    queue->after(kStartupPause,
                 [queue, starting = std::move(starting), go = std::move(go)] { goOnceListening(queue, starting, go, kPauses); });
}

void VNKWebServer::goOnceListening(const platform::dispatch::DispatchQueuePtr& queue, const std::function<bool()>& starting,
                                   const std::function<void()>& go, int pausesLeft) {
    if (pausesLeft <= 0 || !starting()) return go();
    queue->after(kStartupPause, [queue, starting, go, pausesLeft] { goOnceListening(queue, starting, go, pausesLeft - 1); });
}

void VNKWebServer::forwardRequestToEmbeddedServer(const WebServerRequestPtr& request, WebServerCompletion completion) {
    auto self = std::static_pointer_cast<VNKWebServer>(shared_from_this());
    whenEmbeddedServerCanAnswer([self, request, completion = std::move(completion)]() mutable {
        self->forwardRequestToEmbeddedServerNow(request, std::move(completion));
    });
}

void VNKWebServer::forwardRequestToEmbeddedServerNow(const WebServerRequestPtr& request, WebServerCompletion completion) {
    auto task = localDataTaskForWebServerRequestCompletionHandler(*request, nullptr);
    if (!task) {
        completion(std::make_shared<WebServerErrorResponse>(500, "Failed to forward request"));
        return;
    }
    auto response = VNKWebServerLocalResponse::create(std::move(completion));
    response->setTask(task);
    setCurrentResponseForTaskIdentifier(response, task->taskIdentifier());
    task->resume();
}

void VNKWebServer::setCurrentResponseForTaskIdentifier(std::shared_ptr<VNKWebServerLocalResponse> response, uint64_t taskIdentifier) {
    std::lock_guard lock(mutex_);
    currentResponses_[taskIdentifier] = std::move(response);
}

std::shared_ptr<VNKWebServerLocalResponse> VNKWebServer::currentResponseForTaskIdentifier(uint64_t taskIdentifier) const {
    std::lock_guard lock(mutex_);
    auto found = currentResponses_.find(taskIdentifier);
    return found == currentResponses_.end() ? nullptr : found->second;
}

void VNKWebServer::removeCurrentResponseForTaskIdentifier(uint64_t taskIdentifier) {
    std::lock_guard lock(mutex_);
    currentResponses_.erase(taskIdentifier);
}

size_t VNKWebServer::currentResponseCount() const {
    std::lock_guard lock(mutex_);
    return currentResponses_.size();
}

std::vector<std::string> VNKWebServer::supportedMethods() { return {"OPTIONS", "HEAD", "GET", "POST", "DELETE", "PUT"}; }

std::vector<std::pair<std::string, std::string>> VNKWebServer::defaultHeaders() {
    std::string methods;
    for (const auto& method : supportedMethods()) methods += (methods.empty() ? "" : ",") + method;
    return {{"Access-Control-Allow-Methods", methods}, {"Access-Control-Allow-Origin", "*"}, {"Access-Control-Max-Age", "1209600"}};
}

void VNKWebServer::addDefaultHeadersToResponseWithRequest(WebServerResponse& response, const WebServerRequest& request) const {
    addDefaultHeaders(response, request, appInfo_);
}

void VNKWebServer::addDefaultHeaders(WebServerResponse& response, const WebServerRequest& request,
                                     const std::shared_ptr<VNKAppInfo>& appInfo) {
    for (const auto& [name, value] : defaultHeaders()) response.setValueForAdditionalHeader(value, name);
    if (auto requested = request.headerValue("Access-Control-Request-Headers")) {
        response.setValueForAdditionalHeader(*requested, "Access-Control-Allow-Headers");
    }
    response.setValueForAdditionalHeader("X-Vorn-Client-Identifier", "Access-Control-Expose-Headers");
    response.setValueForAdditionalHeader(appInfo ? appInfo->clientIdentifier() : std::string(), "X-Vorn-Client-Identifier");
}

bool VNKWebServer::startWithOptions(const platform::net::WebServerOptions& options, ErrorPtr* error) {
    // A companion command holds its handler thread while it waits for the main thread, a waiting
    // poll for up to 95 s: with the platform's few threads a handful of waiting polls would leave
    // none for any other request. Room for every waiting poll the controller registry admits (32)
    // and for the requests around them.
    constexpr size_t kHandlerThreads = 40;
    platform::net::WebServerOptions withRoom = options;
    withRoom.handlerThreads = std::max(options.handlerThreads, kHandlerThreads);
    bool started = WebServer::startWithOptions(withRoom, error);
    if (started) VN_LOG_DEBUG("Web server started at port " + std::to_string(port()));
    // The debug file server is never made, so there is nothing else to start.
    return started;
}

void VNKWebServer::stop() { WebServer::stop(); }

std::string VNKWebServer::localHost(const WebServerRequest& request) { return withoutPort(request.localAddressString()); }
std::string VNKWebServer::remoteHost(const WebServerRequest& request) { return withoutPort(request.remoteAddressString()); }

bool VNKWebServer::isLocal(const WebServerRequest& request) {
    std::string remote = remoteHost(request);
    if (remote != "127.0.0.1" && remote != localHost(request)) return false;
    // A page in a browser on this device reaches loopback too; it is a web page, not the device.
    if (request.headerValue("Origin")) return false;
    if (auto site = request.headerValue("Sec-Fetch-Site"); site && *site != "none" && *site != "same-origin") return false;
    if (auto host = request.headerValue("Host")) {
        std::string name = withoutPort(*host);
        if (!host->empty() && host->front() == '[') name = host->substr(1, host->find(']') - 1);
        if (strcasecmp(name.c_str(), "localhost") != 0 && !isAddressLiteral(name)) return false;
    }
    return true;
}

bool VNKWebServer::URLSessionDataTaskDidReceiveResponse(platform::net::URLSession&, const URLSessionDataTaskPtr& task,
                                                        const platform::net::HTTPURLResponse& response) {
    if (auto reply = currentResponseForTaskIdentifier(task->taskIdentifier())) reply->taskDidReceiveResponse(response);
    return true;
}

void VNKWebServer::URLSessionDataTaskDidReceiveData(platform::net::URLSession&, const URLSessionDataTaskPtr& task,
                                                    const std::string& data) {
    if (auto reply = currentResponseForTaskIdentifier(task->taskIdentifier())) reply->taskDidReceiveData(data);
}

void VNKWebServer::URLSessionTaskDidCompleteWithError(platform::net::URLSession&, const URLSessionDataTaskPtr& task,
                                                      const ErrorPtr& error) {
    auto reply = currentResponseForTaskIdentifier(task->taskIdentifier());
    if (!reply) return;
    reply->taskDidCompleteWithError(error);
    removeCurrentResponseForTaskIdentifier(task->taskIdentifier());
}

void VNKWebServer::webServerDidStart(platform::net::WebServer&) {
    platform::foundation::NotificationCenter::defaultCenter()->post(VNKWebServerDidStartNotification, shared_from_this());
}

void VNKWebServer::webServerDidStop(platform::net::WebServer&) {
    platform::foundation::NotificationCenter::defaultCenter()->post(VNKWebServerDidStopNotification, shared_from_this());
}
