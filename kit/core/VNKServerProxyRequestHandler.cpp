#include "kit/core/VNKServerProxyRequestHandler.h"

#include "kit/Foundation/StringAdditions.h"
#include "kit/network/VNKConnectionManager.h"
#include "kit/network/VNKURLRedaction.h"
#include "kit/network/VNKVornConnection.h"
#include "kit/servers/VNKDeviceBase.h"
#include "kit/servers/VNKServer.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log/LogFacility.h"
#include "platform/net/ContentRange.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <strings.h>

using platform::ErrorPtr;
using platform::net::HTTPURLResponse;
using platform::net::URLSession;
using platform::net::URLSessionDataTaskPtr;
using platform::net::URLSessionPtr;
using platform::net::WebServerCompletion;
using platform::net::WebServerErrorResponse;
using platform::net::WebServerRequest;
using platform::net::WebServerRequestPtr;

namespace {

constexpr int64_t kCancelledCode = -999;

std::string withoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }
std::string text(const std::optional<std::string>& value) { return value.value_or("(null)"); }

// An error as the transfer's log lines show it: the URL it failed on goes without its query,
// which may hold the server's token.
std::string loggedError(const ErrorPtr& error) {
    if (!error) return "(null)";
    std::string line = "Error Domain=" + error->domain() + " Code=" + std::to_string(error->code()) + " \"" +
                       vnk_redactedURLString(error->localizedDescription()) + "\"";
    std::string failing = error->userInfo().objectForKey("NSErrorFailingURLStringKey").stringValue();
    if (!failing.empty()) line += " URL=" + withoutQuery(failing);
    return line;
}

// Absolute upstream texts may only name http or https: anything else (file:, ftp:, ...) would be
// read by the URL session and handed to a loopback caller.
bool isAllowedUpstream(const std::string& URLString) {
    auto colon = URLString.find(':');
    auto slash = URLString.find('/');
    if (colon == std::string::npos || (slash != std::string::npos && slash < colon)) return true;  // relative to the connection
    std::string scheme = URLString.substr(0, colon);
    return strcasecmp(scheme.c_str(), "http") == 0 || strcasecmp(scheme.c_str(), "https") == 0;
}

// The upstream text from the proxy path as the player wrote it, still encoded. The route matched
// the decoded path, and a media path's own escapes decoded there ("Vol.%202%20-%20100%25.mp4",
// "a%3Fb.mp4") would be decoded a second time or make no URL at all. The last written "/" ends the
// middle part; of that part only a leading base text (scheme://host:port, one segment) is
// decoded, since the media's path goes upstream as written. Nothing when the written path does
// not name the server as the route's captures do.
std::optional<std::string> writtenUpstreamText(const std::string& target, const std::string& identifier) {
    static const std::string prefix = "/serverproxy/";
    std::string path = target.substr(0, target.find('?'));
    if (path.size() < prefix.size() || strncasecmp(path.c_str(), prefix.c_str(), prefix.size()) != 0) return std::nullopt;
    if (path.compare(prefix.size(), identifier.size(), identifier) != 0) return std::nullopt;
    size_t restStart = prefix.size() + identifier.size();
    if (restStart >= path.size() || path[restStart] != '/') return std::nullopt;
    std::string rest = path.substr(restStart + 1);
    size_t last = rest.rfind('/');
    if (last == std::string::npos) return std::nullopt;
    std::string middle = rest.substr(0, last);
    std::string tail = rest.substr(last);
    if (middle.empty() || middle.front() == '/') return middle + tail;
    size_t baseEnd = middle.find('/');
    auto base = vnk_URLDecodedString(middle.substr(0, baseEnd));
    if (!base || base->empty()) return tail;
    return *base + (baseEnd == std::string::npos ? std::string() : middle.substr(baseEnd)) + tail;
}

std::optional<uint64_t> number(std::string_view text) {
    uint64_t value = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Whether a partial answer's "Content-Range: bytes a-b/size" is the part a "bytes=S-E",
// "bytes=S-" or "bytes=-N" asked for begins where that part does. An answer that names no range
// cannot be judged and passes. `continuesAt` is the file offset the client's body has reached,
// when known.
bool partStartsWhereAsked(const std::optional<std::string>& contentRange, const std::string& asked, std::optional<uint64_t> continuesAt) {
    if (!contentRange) return true;
    auto range = platform::net::parseContentRange(*contentRange);
    if (!range) return false;
    std::string_view wanted(asked);
    wanted.remove_prefix(std::min(wanted.size(), std::string_view("bytes=").size()));
    auto wantedDash = wanted.find('-');
    if (wantedDash == std::string_view::npos) return false;
    if (wantedDash > 0) return number(wanted.substr(0, wantedDash)) == range->first;
    // The last N bytes of a file shorter than N are all of it, so a suffix asked again says
    // nothing of where the client stands: the file's start, or a place before the client's.
    if (continuesAt) return range->first == *continuesAt;
    // The last N bytes begin N before the end, when the size is known.
    auto suffix = number(wanted.substr(1));
    if (!suffix || !range->total) return true;
    return range->first == *range->total - std::min(*suffix, *range->total);
}

}  // namespace

// MARK: Response handler

std::shared_ptr<VNKServerProxyResponseHandler> VNKServerProxyResponseHandler::create(URLSessionPtr session,
                                                                                     std::shared_ptr<VNKDeviceBase> server,
                                                                                     WebServerRequestPtr request, std::string URLString,
                                                                                     WebServerCompletion completion) {
    auto handler = std::shared_ptr<VNKServerProxyResponseHandler>(new VNKServerProxyResponseHandler());
    handler->session_ = std::move(session);
    handler->server_ = std::move(server);
    handler->request_ = std::move(request);
    handler->URLString_ = std::move(URLString);
    handler->localResponse_ = VNKWebServerLocalResponse::create(std::move(completion));
    handler->localResponse_->setDelegate(handler);
    // The server keeps its active connection while the transfer lives.
    if (handler->server_) {
        handler->server_->startActivity();
        handler->activityStarted_ = true;
    }
    std::weak_ptr<VNKDeviceBase> weakServer = handler->server_;
    handler->connectionProvider_ = [weakServer](std::function<void(std::shared_ptr<VNKVornConnection>)> block) {
        auto server = weakServer.lock();
        auto manager = server ? server->connectionManager() : nullptr;
        if (!manager) return block(nullptr);
        manager->withConnectionScheduler([block](const VNKConnectionPtr& connection,
                                                 const ErrorPtr&) { block(std::dynamic_pointer_cast<VNKVornConnection>(connection)); },
                                         nullptr);
    };
    return handler;
}

VNKServerProxyResponseHandler::~VNKServerProxyResponseHandler() {
    if (activityStarted_ && server_) server_->stopActivity();
}

uint64_t VNKServerProxyResponseHandler::identifier() const {
    std::lock_guard lock(mutex_);
    return task_ ? task_->taskIdentifier() : 0;
}

std::shared_ptr<VNKVornConnection> VNKServerProxyResponseHandler::currentConnection() const {
    std::lock_guard lock(mutex_);
    return connection_.lock();
}

void VNKServerProxyResponseHandler::resumeWithRemainingRetries(unsigned remainingRetries) {
    auto self = shared_from_this();
    connectionProvider_(
        [self, remainingRetries](std::shared_ptr<VNKVornConnection> connection) { self->attempt(connection, remainingRetries); });
}

void VNKServerProxyResponseHandler::attempt(const std::shared_ptr<VNKVornConnection>& connection, unsigned remainingRetries) {
    // The player went away while a retry waited: nobody would read what the next task fetches.
    if (localResponse_->isClosed()) return;
    ErrorPtr error;
    std::optional<platform::net::URLRequest> request;
    if (connection) {
        platform::foundation::Dictionary parameters;
        for (const auto& [name, value] : request_->query()) parameters.setObjectForKey(platform::foundation::Value(value), name);
        // A HEAD asks the server for the head alone: fetched as a GET, the body would start
        // flowing only to be thrown away.
        const char* method = request_->method() == "HEAD" ? "HEAD" : "GET";
        request = connection->requestWithMethod(method, URLString_, parameters.empty() ? nullptr : &parameters, &error);
    }
    if (request && !error) {
        // The connection's time-out stands: it is the longest the upstream may stay silent, not a
        // limit on the transfer, and it does not run while the player holds the body back. Without
        // it a server that accepted and then said nothing would hold the relay for good.
        for (const auto& [name, value] : request_->headers().fields()) {
            if (strcasecmp(name.c_str(), "Host") == 0) continue;
            request->setValueForHTTPHeaderField(value, name);
        }
        if (auto range = nextByteRange()) request->setValueForHTTPHeaderField(*range, "Range");
        {
            std::lock_guard lock(mutex_);
            askedRange_ = request->valueForHTTPHeaderField("Range");
        }
        request->setValueForHTTPHeaderField("disable", "X-Vorn-Http-Pipeline");
        // The media as stored, never a content coding. An empty value would say the same, but it
        // goes out as "Accept-Encoding:" with nothing after the colon, and Vorn servers refuse
        // such a request (400).
        request->setValueForHTTPHeaderField("identity", "Accept-Encoding");
    }
    if (!request || error) {
        if (!error) error = platform::Error::make("VNKServerProxyErrorDomain", 1);
        VN_LOG_ERROR("Couldn't create a proxied request for " + withoutQuery(request_->URL()) + ". Error: " + loggedError(error));
        return handleErrorWithRemainingRetries(error, remainingRetries);
    }
    auto task = session_->dataTaskWithRequest(*request, nullptr);
    {
        std::lock_guard lock(mutex_);
        task_ = task;
        connection_ = connection;
    }
    discardingBody_ = false;
    VN_LOG_INFO("Proxying request " + std::to_string(task->taskIdentifier()) +
                " (written already: " + std::to_string(bytesWritten_.load()) + ") from " + withoutQuery(request_->URL()) + " (" +
                text(request_->headerValue("Range")) + ") to " + withoutQuery(request->URL) + " (" +
                text(request->valueForHTTPHeaderField("Range")) + ")");
    std::weak_ptr<VNKServerProxyResponseHandler> weak = shared_from_this();
    localResponse_->setCompletionBlock([weak, remainingRetries](VNKWebServerLocalResponse& response, const ErrorPtr& error) {
        auto strong = weak.lock();
        if (!strong) return response.finishWithError(error);
        std::string head = std::to_string(strong->identifier()) + " " + withoutQuery(strong->request_->URL()) + " (" +
                           text(strong->request_->headerValue("Range")) + ")";
        if (error) {
            VN_LOG_ERROR("Error for proxied request " + head + " after writing " + std::to_string(strong->bytesWritten_.load()) +
                         " bytes: " + loggedError(error));
            return strong->handleErrorWithRemainingRetries(error, remainingRetries);
        }
        VN_LOG_INFO("Completed proxied request " + head + " after writing " + std::to_string(strong->bytesWritten_.load()) + " bytes");
        response.finishWithError(nullptr);
    });
    if (auto delegate = delegate_.lock()) delegate->serverProxyResponseHandlerWillResumeWithTask(shared_from_this(), task);
    // Set last: a client that went away since the check above has the task cancelled here, and its
    // end then finds the transfer registered and its completion in place.
    localResponse_->setTask(task);
    task->resume();
}

std::optional<std::string> VNKServerProxyResponseHandler::nextByteRange() const {
    return nextByteRange(request_->byteRange(), bytesWritten_);
}

std::optional<std::string> VNKServerProxyResponseHandler::nextByteRange(const std::optional<platform::net::WebServerByteRange>& range,
                                                                        uint64_t written) {
    // bytes=a-b: start a, length b-a+1; bytes=a-: start a, open; bytes=-n: no start, length n.
    bool hasStart = true;
    uint64_t start = 0;
    bool hasLength = false;
    uint64_t length = 0;
    if (range && range->suffixLength) {
        hasStart = false;
        hasLength = true;
        length = *range->suffixLength;
    } else if (range) {
        start = range->first.value_or(0);
        if (range->last && *range->last >= start) {
            hasLength = true;
            length = *range->last - start + 1;
        }
    }
    if (written == 0 && start == 0 && hasStart && !hasLength) return std::nullopt;
    if (!hasLength) return "bytes=" + std::to_string(start + written) + "-";
    uint64_t remaining = written < length ? length - written : 0;
    if (!hasStart) return "bytes=-" + std::to_string(remaining);
    uint64_t from = start + written;
    uint64_t end = remaining > 1 ? from + remaining - 1 : from;
    return "bytes=" + std::to_string(from) + "-" + std::to_string(end);
}

void VNKServerProxyResponseHandler::handleErrorWithRemainingRetries(const ErrorPtr& error, unsigned remainingRetries) {
    if (remainingRetries == 0) {
        VN_LOG_ERROR("Maximum number of retries (" + std::to_string(kMaximumRetries) + ") reached...");
        return finishWithError(error);
    }
    if (error && error->code() == kCancelledCode) return finishWithError(error);
    unsigned delay = std::min(5u * (kMaximumRetries + 1 - remainingRetries), 15u);
    // The pending retry holds the transfer. It is scheduled before the line is written, so whoever
    // acts on the line finds the retry already counting down.
    auto self = shared_from_this();
    platform::dispatch::RunLoop::main().performAfterDelay(
        self, "VNKServerProxyRetry", double(delay), [self, remainingRetries] { self->resumeWithRemainingRetries(remainingRetries - 1); });
    VN_LOG_ERROR("Trying again in " + std::to_string(delay) + " seconds. Retry " + std::to_string(kMaximumRetries + 1 - remainingRetries) +
                 "/" + std::to_string(kMaximumRetries));
}

void VNKServerProxyResponseHandler::finishWithError(const ErrorPtr& error) { localResponse_->finishWithError(error); }

bool VNKServerProxyResponseHandler::taskDidReceiveResponse(const HTTPURLResponse& response) {
    const int64_t clientStatus = clientStatusCode_.load();
    if (bytesWritten_ != 0 || clientStatus != 0) {
        VN_LOG_INFO("Received response but we're resuming after writing " + std::to_string(bytesWritten_.load()) + " bytes...");
        // Only partial content is the rest the client lacks; a whole file or an error page would
        // land in its body at the wrong offset. With nothing of the body sent yet, the client's
        // head stands, so only the same answer again is its body. Otherwise its answer ends short
        // instead, and the player asks again from where it stands.
        const int64_t expected = bytesWritten_ != 0 ? 206 : clientStatus;
        std::optional<std::string> asked;
        std::optional<uint64_t> continuesAt;
        {
            std::lock_guard lock(mutex_);
            asked = askedRange_;
            if (clientFirstByte_) continuesAt = *clientFirstByte_ + bytesWritten_;
        }
        // A part that begins elsewhere than asked (the file's start, a block boundary) is no
        // continuation either.
        const bool continues = response.statusCode != 206 || !asked ||
                               partStartsWhereAsked(response.allHeaderFields.valueForField("Content-Range"), *asked, continuesAt);
        if (response.statusCode != expected || !continues) {
            VN_LOG_ERROR("Proxied request " + std::to_string(identifier()) + " resumed with status code " +
                         std::to_string(response.statusCode) + " instead of the bytes asked for");
            discardingBody_ = true;
            return false;
        }
        return true;
    }
    VN_LOG_INFO("Response for proxied request " + std::to_string(identifier()) + " " + withoutQuery(response.URL) + " (" +
                text(request_->headerValue("Range")) + "), status code: " + std::to_string(response.statusCode) +
                " (byte range: " + text(response.allHeaderFields.valueForField("Content-Range")) +
                ", length: " + text(response.allHeaderFields.valueForField("Content-Length")) + ")");
    clientStatusCode_ = response.statusCode;
    if (response.statusCode == 206) {
        if (auto header = response.allHeaderFields.valueForField("Content-Range")) {
            if (auto range = platform::net::parseContentRange(*header)) {
                std::lock_guard lock(mutex_);
                clientFirstByte_ = range->first;
            }
        }
    }
    localResponse_->taskDidReceiveResponse(response);
    return true;
}

void VNKServerProxyResponseHandler::taskDidReceiveData(const std::string& data) {
    if (discardingBody_) return;
    localResponse_->taskDidReceiveData(data);
    bytesWritten_ += data.size();
}

void VNKServerProxyResponseHandler::taskDidCompleteWithError(const ErrorPtr& error) { localResponse_->taskDidCompleteWithError(error); }

void VNKServerProxyResponseHandler::webServerLocalResponseDidClose(VNKWebServerLocalResponse&) {
    URLSessionDataTaskPtr task;
    {
        std::lock_guard lock(mutex_);
        task = task_;
    }
    VN_LOG_INFO("Proxied request " + std::to_string(identifier()) + " " + withoutQuery(request_->URL()) + " (" +
                text(request_->headerValue("Range")) + ") was cancelled after writing " + std::to_string(bytesWritten_.load()) + " bytes");
    if (task) task->cancel();
}

// MARK: Request handler

VNKServerProxyRequestHandler::VNKServerProxyRequestHandler(ServerLookup serverManager, std::weak_ptr<VNKWebServer> webServer)
    : serverManager_(std::move(serverManager)), webServer_(std::move(webServer)) {}

void VNKServerProxyRequestHandler::configureRequestHandlerWithServer(const std::shared_ptr<VNKWebServer>& server) {
    if (!server) return;
    if (webServer_.expired()) webServer_ = server;
    std::weak_ptr<VNKServerProxyRequestHandler> weak = std::static_pointer_cast<VNKServerProxyRequestHandler>(shared_from_this());
    // A HEAD is the player's too: left to the catch-all, it would reach the embedded server, which
    // has no such path and answers 404 for media the GET plays.
    for (const char* method : {"GET", "HEAD"}) {
        server->addHandlerForMethodPathRegex(method, "^/serverproxy/([0-9a-fA-F-]*)/(.*)(/.*)$", platform::net::WebServerRequestKind::Plain,
                                             [weak](const WebServerRequestPtr& request, WebServerCompletion completion) {
                                                 auto strong = weak.lock();
                                                 if (!strong) return completion(nullptr);
                                                 strong->handleProxiedRequestWithCompletionBlock(request, std::move(completion));
                                             });
    }
}

void VNKServerProxyRequestHandler::handleProxiedRequestWithCompletionBlock(const WebServerRequestPtr& request,
                                                                           WebServerCompletion completion) {
    // This device only; a web page open on it is not.
    if (request->remoteAddressString().rfind("127.0.0.1:", 0) != 0 || !VNKWebServer::isLocal(*request)) {
        VN_LOG_ERROR("Invalid request");
        return completion(std::make_shared<WebServerErrorResponse>(400, "Invalid request"));
    }
    auto captures = request->attributeForKey(platform::net::WebServerRequestAttributeRegexCaptures);
    if (captures.size() != 3) {
        std::string joined;
        for (const auto& c : captures) joined += (joined.empty() ? "" : ", ") + c;
        VN_LOG_ERROR("Incorrect number of captures in (" + joined + ")");
        return completion(std::make_shared<WebServerErrorResponse>(400, "Incorrect number of captures"));
    }
    auto server = serverWithIdentifier(captures[0]);
    if (!server) {
        VN_LOG_ERROR("Unable to find server with identifier " + captures[0]);
        return completion(std::make_shared<WebServerErrorResponse>(400, "Couldn't find server"));
    }
    std::string URLString;
    if (auto written = writtenUpstreamText(request->rawTarget(), captures[0])) {
        URLString = *written;
    } else {
        std::string prefix = vnk_URLDecodedString(captures[1]).value_or("");
        URLString = prefix.empty() ? captures[2] : prefix + captures[2];
    }
    if (!isAllowedUpstream(URLString)) {
        VN_LOG_ERROR("Invalid request");
        return completion(std::make_shared<WebServerErrorResponse>(400, "Invalid request"));
    }
    auto handler =
        VNKServerProxyResponseHandler::create(sessionWithIdentifier(captures[0]), server, request, URLString, std::move(completion));
    handler->setDelegate(std::static_pointer_cast<VNKServerProxyRequestHandler>(shared_from_this()));
    if (connectionSource_) {
        handler->setConnectionProvider([source = connectionSource_, weakServer = std::weak_ptr<VNKDeviceBase>(server)](
                                           std::function<void(std::shared_ptr<VNKVornConnection>)> block) {
            auto strong = weakServer.lock();
            if (!strong) return block(nullptr);
            source(strong, std::move(block));
        });
    }
    handler->resume();
}

std::optional<platform::foundation::URL> VNKServerProxyRequestHandler::proxiedURLWithURLServer(const platform::foundation::URL& URL,
                                                                                               const VNKServer& server) const {
    auto identifier = server.identifier().value_or("");
    auto descriptor = server.connectionDescriptor();
    auto base = descriptor ? descriptor->baseURL() : std::nullopt;
    std::string absolute = URL.absoluteString();
    bool baseKnown = base && base->host() && !base->host()->empty();
    bool shortForm = !URL.host() || (baseKnown && vnk_URLStringLiesUnderBase(absolute, base->absoluteString()));
    platform::foundation::URLComponents components(URL);
    auto webServer = webServer_.lock();
    components.scheme = "http";
    components.percentEncodedHost = "127.0.0.1";
    components.port = webServer ? int64_t(webServer->port() ? webServer->port() : webServer->ports().webServer) : 32500;
    std::string path = URL.percentEncodedPath();
    if (shortForm) {
        components.percentEncodedPath = "/serverproxy/" + identifier + "/" + path;
    } else {
        components.percentEncodedPath = "/serverproxy/" + identifier + "/" + vnk_URLEncodedString(vnk_baseURLString(URL)) + path;
    }
    return components.url();
}

std::shared_ptr<VNKDeviceBase> VNKServerProxyRequestHandler::serverWithIdentifier(const std::string& identifier) const {
    if (!serverManager_) return nullptr;
    auto known = serverManager_(identifier, false);
    auto transient = serverManager_(identifier, true);
    if (known && known->state() == VNKDeviceState::Online) return known;
    std::string fallback = transient ? transient->deviceIdentifier().value_or("") : std::string("(null)");
    if (!known) {
        VN_LOG_INFO("Couldn't find a server with ID " + identifier + ", falling back to transient server (" + fallback + ")");
    } else {
        VN_LOG_INFO("Server " + identifier + " doesn't have an active connection, falling back to transient server (" + fallback + ")");
    }
    return transient;
}

URLSessionPtr VNKServerProxyRequestHandler::sessionWithIdentifier(const std::string& identifier) {
    std::lock_guard lock(sessionsMutex_);
    if (auto it = sessions_.find(identifier); it != sessions_.end()) return it->second;
    auto configuration = platform::net::URLSessionConfiguration::ephemeralSessionConfiguration();
    configuration.certificateAuthorityFile = certificateAuthorityFile_;
    std::weak_ptr<VNKServerProxyRequestHandler> weak = std::static_pointer_cast<VNKServerProxyRequestHandler>(shared_from_this());
    // Decided from the connection the current attempt was built with; none means no trust.
    auto trust = [weak, identifier](const platform::net::URLAuthenticationChallenge& challenge) {
        platform::net::URLSessionTrustDecision cancel;
        cancel.disposition = platform::net::URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge;
        auto strong = weak.lock();
        if (!strong) return cancel;
        std::shared_ptr<VNKServerProxyResponseHandler> source;
        {
            std::lock_guard lock(strong->sessionsMutex_);
            if (auto it = strong->trustSources_.find(identifier); it != strong->trustSources_.end()) source = it->second.lock();
        }
        auto connection = source ? source->currentConnection() : nullptr;
        return connection ? connection->validateTrustForAuthenticationChallenge(challenge) : cancel;
    };
    auto session = URLSession::sessionWithConfiguration(configuration, nullptr, trust);
    session->setDelegate(std::static_pointer_cast<VNKServerProxyRequestHandler>(shared_from_this()));
    sessions_[identifier] = session;
    return session;
}

size_t VNKServerProxyRequestHandler::currentResponseCount() const {
    std::lock_guard lock(responsesMutex_);
    return currentResponses_.size();
}

void VNKServerProxyRequestHandler::serverProxyResponseHandlerWillResumeWithTask(
    const std::shared_ptr<VNKServerProxyResponseHandler>& handler, const URLSessionDataTaskPtr& task) {
    const URLSession* session = handler->session().get();
    {
        std::lock_guard lock(sessionsMutex_);
        for (const auto& [identifier, candidate] : sessions_) {
            if (candidate.get() == session) trustSources_[identifier] = handler;
        }
    }
    std::lock_guard lock(responsesMutex_);
    currentResponses_[{session, task->taskIdentifier()}] = handler;
}

std::shared_ptr<VNKServerProxyResponseHandler> VNKServerProxyRequestHandler::localResponseHandlerForTask(const URLSession& session,
                                                                                                         const URLSessionDataTaskPtr& task,
                                                                                                         bool remove) {
    std::lock_guard lock(responsesMutex_);
    auto it = currentResponses_.find({&session, task->taskIdentifier()});
    if (it == currentResponses_.end()) return nullptr;
    auto handler = it->second;
    if (remove) currentResponses_.erase(it);
    return handler;
}

bool VNKServerProxyRequestHandler::URLSessionDataTaskDidReceiveResponse(URLSession& session, const URLSessionDataTaskPtr& task,
                                                                        const HTTPURLResponse& response) {
    auto handler = localResponseHandlerForTask(session, task);
    return !handler || handler->taskDidReceiveResponse(response);
}

void VNKServerProxyRequestHandler::URLSessionDataTaskDidReceiveData(URLSession& session, const URLSessionDataTaskPtr& task,
                                                                    const std::string& data) {
    if (auto handler = localResponseHandlerForTask(session, task)) handler->taskDidReceiveData(data);
}

void VNKServerProxyRequestHandler::URLSessionTaskDidCompleteWithError(URLSession& session, const URLSessionDataTaskPtr& task,
                                                                      const ErrorPtr& error) {
    if (auto handler = localResponseHandlerForTask(session, task, true)) handler->taskDidCompleteWithError(error);
}
