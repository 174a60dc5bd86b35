/*
 * Builds requests from paths, sends them and sorts their answers into objects and errors.
 * requestWithMethod resolves the path against the descriptor's base URL, has a serializer build
 * the request and clears the token when the target does not qualify for it; dataTaskWithRequest
 * then creates the task and passes the outcome to the caller's queue. Route, priority, certificate
 * name and cache keys are worked out from the descriptor on each call, not stored. Connections
 * must be made through create, because the session manager is attached after construction. The two
 * domain names are shared by all connections, under one mutex.
 */
#include "kit/network/VNKVornConnection.h"

#include "kit/Foundation/StringAdditions.h"
#include "kit/Foundation/VNKLocalizedString.h"
#include "kit/Foundation/VNKPrivateAddress.h"
#include "kit/network/VNKHTTPHeaderNames.h"
#include "kit/network/VNKURLRedaction.h"
#include "platform/dispatch/DispatchQueueIdle.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <cctype>
#include <mutex>

using platform::foundation::URL;
using platform::foundation::URLComponents;
using platform::net::URLAuthenticationChallenge;
using platform::net::URLSessionAuthChallengeDisposition;
using platform::net::URLSessionTrustDecision;

namespace {

// Guards both domain strings. The getters return copies made under the lock, so no caller holds a
// reference into a string that setAccountServiceDomains is replacing.
std::mutex vornDomainsMutex;
std::string vornAccountServiceDomain = "vorn.tv";
std::string vornConnectionDomain = ".vorn.direct";

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A published connection name carries its address in the first label ("10-0-0-5.<id>.<domain>").
bool isPrivateConnectionHost(std::string host) {
    if (endsWith(host, VNKVornConnection::connectionDomain())) {
        host = host.substr(0, host.find('.'));
        for (auto& c : host) {
            if (c == '-') c = '.';
        }
    }
    return VNKIsPrivateIPAddress(host);
}

std::optional<URL> requestURL(const platform::net::URLRequest& request) { return URL::URLWithString(request.URL); }

// The scheme and host of a URL compared the way hosts compare: without regard to case.
std::string lowercased(std::string text) {
    // The cast matters: tolower is undefined for negative values, which a plain char holds for
    // non-ASCII bytes where char is signed.
    for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

VNKVornConnection::VNKVornConnection(std::shared_ptr<VNKReachabilityManager> reachabilityManager, std::weak_ptr<VNKConnectionDevice> device,
                                     VNKConnectionDescriptorPtr descriptor)
    : VNKConnection(std::move(device), std::move(descriptor)), reachabilityManager_(std::move(reachabilityManager)) {}

// The handler given to the session manager holds the connection weakly, so it can be destroyed
// while requests are under way; the session and its tasks are ended here. Without a provider there
// was never a session to end.
VNKVornConnection::~VNKVornConnection() {
    if (sessionManager_) sessionManager_->invalidateSessionCancelingTasks();
}

// shared_from_this needs a shared_ptr that already owns the object, so this cannot move into the
// constructor; create calls it right after make_shared. Without a provider sessionManager_ stays
// null, and no request can be built or sent.
void VNKVornConnection::attachSessionManager(const std::shared_ptr<VNKHTTPSessionManagerProvider>& provider) {
    if (provider)
        sessionManager_ = provider->HTTPSessionManagerForConnection(std::static_pointer_cast<VNKVornConnection>(shared_from_this()));
}

std::string VNKVornConnection::accountServiceDomain() {
    std::lock_guard lock(vornDomainsMutex);
    return vornAccountServiceDomain;
}

std::string VNKVornConnection::connectionDomain() {
    std::lock_guard lock(vornDomainsMutex);
    return vornConnectionDomain;
}

void VNKVornConnection::setAccountServiceDomains(std::string accountServiceDomain, std::string connectionDomain) {
    std::lock_guard lock(vornDomainsMutex);
    vornAccountServiceDomain = std::move(accountServiceDomain);
    vornConnectionDomain = std::move(connectionDomain);
}

std::optional<std::string> VNKVornConnection::host() const {
    auto components = baseURLComponents();
    return components ? components->percentEncodedHost : std::nullopt;
}

std::optional<std::string> VNKVornConnection::scheme() const {
    auto components = baseURLComponents();
    return components ? components->scheme : std::nullopt;
}

// 0 means that there is no base URL or that it names no port; the scheme's default is not filled
// in here.
uint64_t VNKVornConnection::port() const {
    auto components = baseURLComponents();
    return components && components->port ? uint64_t(*components->port) : 0;
}

// A higher value ranks first. A discovered, verified and secure LAN connection that is not
// relayed, with availability Any, gets 100 + 3 + 5 = 108; a remote one that is relayed, verified
// and secure but not discovered gets 90 + 5 - 10 = 85. Every route other than LAN starts from 90,
// so a change between Wi-Fi and cellular does not alter the rank.
int64_t VNKVornConnection::priority() const {
    const auto& d = *descriptor();
    int64_t value = route() == VNKConnectionRoute::LAN ? 100 : 90;
    if (d.source() == VNKConnectionSource::Discovered) value += 3;
    if (d.isVerified() && d.isSecure()) value += 5;
    if (d.method() == VNKConnectionMethod::Relayed) value -= 10;
    if (d.availability() != VNKConnectionAvailability::Any) value += 2;
    return value;
}

VNKConnectionRoute VNKVornConnection::route() const {
    // The address is tested before the link type, so a private host counts as LAN whatever link
    // the device is on. The link only tells the remaining hosts apart.
    if (auto baseHost = host(); baseHost && isPrivateConnectionHost(*baseHost)) return VNKConnectionRoute::LAN;
    if (!reachabilityManager_) return VNKConnectionRoute::Unknown;
    switch (reachabilityManager_->linkType()) {
        case VNKReachabilityLinkTypeWiFi: return VNKConnectionRoute::Remote;
        case VNKReachabilityLinkTypeCellular: return VNKConnectionRoute::Cellular;
        default: return VNKConnectionRoute::Unknown;
    }
}

uint64_t VNKVornConnection::defaultPortForScheme(const std::string& scheme) {
    if (scheme == "https") return 443;
    if (scheme == "http") return 80;
    VNK_ASSERT(false, "Unknown scheme '" + scheme + "'");
    return 0;
}

// An empty path and "/" both mean the root. Without this, a URL that leaves the slash out would
// not match a base URL that has it.
std::string VNKVornConnection::sanitizedPathForURL(const URL& url) {
    auto path = url.path();
    return path.empty() ? "/" : path;
}

bool VNKVornConnection::isRequestURLInsideBaseURL(const URL& url) const {
    auto base = baseURL();
    // With no base URL nothing lies inside it, so this rule grants neither the headers nor the
    // token.
    if (!base) return false;
    auto scheme = url.scheme();
    if (!scheme || scheme != base->scheme() || url.host() != base->host()) return false;
    // Both schemes are present and equal by now, so value_or never supplies its empty string. A
    // missing port counts as the scheme's default: an https URL without a port and one with :443
    // both give 443.
    auto portOf = [](const URL& u) { return u.port() ? uint64_t(*u.port()) : defaultPortForScheme(u.scheme().value_or("")); };
    if (portOf(url) != portOf(*base)) return false;
    return sanitizedPathForURL(url).rfind(sanitizedPathForURL(*base), 0) == 0;
}

bool VNKVornConnection::shouldAddVornHeadersToRequest(const platform::net::URLRequest& request) const {
    auto url = requestURL(request);
    return url && isRequestURLInsideBaseURL(*url);
}

bool VNKVornConnection::shouldIncludeTokenForRequest(const platform::net::URLRequest& request) const {
    // The call is virtual, so a subclass that widens the rule for the headers widens the one for
    // the token as well.
    return shouldAddVornHeadersToRequest(request);
}

std::optional<URL> VNKVornConnection::fullURLForURLString(const std::string& URLString) const {
    auto base = baseURL();
    auto resolve = [&](const std::string& text) -> std::optional<URL> {
        auto url = base ? URL::URLWithStringRelativeToURL(text, *base) : URL::URLWithString(text);
        return url ? url->absoluteURL() : std::nullopt;
    };
    // The text is tried as it stands first, so a well-formed URL is not altered; an absolute one
    // replaces the base under the usual rules for resolving references.
    if (auto url = resolve(URLString)) return url;
    // The second try escapes what the parser refused. '%' and '#' are kept, so an existing "%20"
    // does not become "%2520" and a fragment stays a fragment.
    return resolve(platform::foundation::percentEncode(URLString, [](unsigned char c) {
        return c == '%' || c == '#' || platform::foundation::isAllowedInURL(platform::foundation::URLCharacterSet::QueryAllowed, c);
    }));
}

VNKHTTPRequestSerializerPtr VNKVornConnection::requestSerializerForURLString(const std::string&) const {
    return sessionManager_ ? sessionManager_->requestSerializer() : nullptr;
}

std::optional<platform::net::URLRequest> VNKVornConnection::requestWithMethod(const std::string& method, const std::string& URLString,
                                                                              const platform::foundation::Dictionary* parameters,
                                                                              platform::ErrorPtr* error) {
    auto full = fullURLForURLString(URLString);
    if (!full) {
        if (error) *error = platform::Error::make(platform::net::URLErrorDomain, platform::net::URLErrorBadURL);
        return std::nullopt;
    }
    // The serializer is chosen by the absolute URL because the override in VNKVornCloudConnection
    // compares hosts, and a relative path has none.
    auto absolute = full->absoluteString();
    auto requestSerializer = requestSerializerForURLString(absolute);
    VNK_PARAMETER_ASSERT(requestSerializer);
    if (!requestSerializer) return std::nullopt;
    auto request = requestSerializer->requestWithMethod(method, absolute, parameters, error);
    // This has to follow the serializer, which may have put the token in. The test runs on the
    // finished request's URL, so it judges the address that will really be contacted.
    if (request && !shouldIncludeTokenForRequest(*request)) request->setValueForHTTPHeaderField(std::nullopt, VNKHTTPHeaderNameXVornToken);
    return request;
}

platform::net::URLSessionDataTaskPtr VNKVornConnection::dataTaskWithRequest(const platform::net::URLRequest& request,
                                                                            platform::dispatch::DispatchQueuePtr completionQueue,
                                                                            VNKConnectionCompletion completion) {
    // A null return means that nothing was started, and the completion will not run.
    if (!sessionManager_) return nullptr;
    if (!completionQueue) completionQueue = platform::dispatch::DispatchQueue::main();
    // Held weakly so that a slow request does not keep the connection alive. The owner is needed
    // only for a log line; the completion is delivered even when it is gone.
    std::weak_ptr<VNKVornConnection> weakSelf = std::static_pointer_cast<VNKVornConnection>(shared_from_this());
    // The answer is read where it was parsed when the caller's queue has nothing else to do. On
    // a worker taken at random it would wait for that thread to wake and read a document parsed
    // in another core's cache, and the models it builds would come from whichever thread's heap
    // that worker uses: each heap then grows to hold a whole list again, at a page fault for
    // every new page, where one heap reuses what the last list let go.
    auto deliver = [completionQueue](std::function<void()> job) {
        // job is not moved into runIfIdle, because async still needs it whole when the queue turns
        // out to be busy. When runIfIdle takes it, the completion runs inside the session's
        // callback.
        if (!platform::dispatch::runIfIdle(completionQueue, job)) completionQueue->async(std::move(job));
    };
    return sessionManager_->dataTaskWithRequest(
        request, [weakSelf, deliver, completion = std::move(completion), url = request.URL](
                     const auto& task, const auto& response, const VNKResponseObject& object, const platform::ErrorPtr& error) {
            if (!completion) return;
            platform::ErrorPtr failure = error;
            // A session error takes precedence and keeps its own domain and code. Otherwise the
            // status decides: 299 passes, while 304 or 404 becomes an error with that number as
            // its code, and the parsed object is dropped.
            if (!failure && response && (response->statusCode < 200 || response->statusCode > 299)) {
                failure = platform::Error::make(
                    VNKHTTPResponseErrorDomain, response->statusCode,
                    platform::foundation::Dictionary{
                        {platform::LocalizedDescriptionKey, VNKLocalizedString("Response error", "Response error message description")}});
            }
            if (failure) {
                VN_LOG_DEBUG("Request " + vnk_redactedURLString(url) + " failed: " + vnk_redactedURLString(failure->description()));
                auto owner = weakSelf.lock();
                // This only adds a log line; the failure goes to the caller below like any other.
                // The URI is checked because it is dereferenced for the message.
                if (owner && failure->domain() == platform::net::URLErrorDomain &&
                    failure->code() == platform::net::URLErrorServerCertificateUntrusted && owner->descriptor()->URI()) {
                    auto device = owner->device();
                    VN_LOG_WARNING("Not trusting unexpected hostname for " + *owner->descriptor()->URI() + " for device " +
                                   (device ? device->connectionDeviceDescription() : "(null)"));
                }
                deliver([completion, task, failure] { completion(task, nullptr, failure); });
                return;
            }
            deliver([completion, task, object] { completion(task, object, nullptr); });
        });
}

// The completion can run in two ways: at once on the calling thread, with a null return, when the
// request cannot be built, or on a global queue after the returned task has finished. The caller
// must resume that task.
platform::net::URLSessionDataTaskPtr VNKVornConnection::connectWithCompletionHandler(const VNKConnectionCompletion& completion) {
    platform::ErrorPtr error;
    auto request = requestWithMethod("GET", pathForConnectionTest(), nullptr, &error);
    if (!request) {
        if (completion) completion(nullptr, nullptr, error);
        return nullptr;
    }
    auto owner = device();
    if (owner && owner->connectionDeviceKind() == 2 && descriptor()->kind() == VNKConnectionKind::Vorn) {
        request->setValueForHTTPHeaderField(owner->connectionDeviceIdentifier(), VNKHTTPHeaderNameXVornTargetClientIdentifier);
    }
    request->timeoutInterval = 15;
    return dataTaskWithRequest(*request, platform::dispatch::DispatchQueue::global(), completion);
}

// A connection opened on an address whose URI names the certificate: the whole chain is verified
// and the certificate must carry that name by the standard rules (a wildcard covers one label).
// Everything else is left to the platform's own checks.
URLSessionTrustDecision VNKVornConnection::validateTrustForAuthenticationChallenge(const URLAuthenticationChallenge& challenge) const {
    const URLSessionTrustDecision platformDecides{URLSessionAuthChallengeDisposition::PerformDefaultHandling, ""};
    const auto& d = *descriptor();
    if (!d.URI()) return platformDecides;
    auto certificateURL = URLComponents::componentsWithString(*d.URI());
    if (!certificateURL || !certificateURL->percentEncodedHost || certificateURL->percentEncodedHost->empty()) return platformDecides;
    // The comparison with the base URL below is between exact strings, so the port is written out
    // here to match a base URL that spells out :443. The certificate name is taken from the host
    // alone.
    if (!certificateURL->port) certificateURL->port = 443;
    // The name applies only to the address the descriptor was opened on. A challenge from another
    // host, for instance after a redirect, is left to the platform.
    if (!d.host() || lowercased(challenge.host) != lowercased(*d.host())) return platformDecides;
    auto base = baseURL();
    auto named = certificateURL->url();
    // When the base URL is the URI itself, the host being contacted is already the name wanted, so
    // the platform's ordinary check covers it.
    if (base && named && named->absoluteString() == base->absoluteString()) return platformDecides;
    auto name = lowercased(*certificateURL->percentEncodedHost);
    auto owner = device();
    VN_LOG_VERBOSE("Checking connection " + description() + " for device " + (owner ? owner->connectionDeviceDescription() : "(null)") +
                   " against certificate name " + name);
    return {URLSessionAuthChallengeDisposition::UseCredential, name};
}

std::string VNKVornConnection::cacheKeyForURLString(const std::string& URLString) const {
    auto full = fullURLForURLString(URLString);
    // Text that cannot be resolved even after escaping still gets a key, from the raw string.
    return full ? cacheKeyForFullURL(*full) : vnk_sha1(URLString);
}

std::string VNKVornConnection::cacheKeyForFullURL(const URL& url) const {
    auto absolute = url.absoluteString();
    auto base = baseURL();
    // A URL outside the base belongs to some other host or path, so its whole address is the key
    // and the device plays no part.
    if (!base || !vnk_URLStringLiesUnderBase(absolute, base->absoluteString())) return vnk_sha1(absolute);
    auto owner = device();
    // Scheme, host and port are left out, so an answer fetched over the LAN is found again over a
    // remote address of the same device. For device "d1", path "/a" and no query the hashed text
    // is "d1/a?(null)". A change to this layout changes every such key.
    return vnk_sha1((owner ? owner->connectionDeviceIdentifier() : "(null)") + url.path() + "?" + url.query().value_or("(null)"));
}

std::shared_ptr<VNKVornCloudConnection> VNKVornCloudConnection::create(
    const std::shared_ptr<VNKHTTPSessionManagerProvider>& sessionManagerProvider,
    std::shared_ptr<VNKReachabilityManager> reachabilityManager,
    const std::shared_ptr<VNKHTTPRequestSerializerProvider>& serializerProvider, std::weak_ptr<VNKConnectionDevice> device,
    VNKConnectionDescriptorPtr descriptor) {
    auto connection = VNKVornConnection::create<VNKVornCloudConnection>(sessionManagerProvider, std::move(reachabilityManager),
                                                                        std::move(device), std::move(descriptor));
    // The provider is handed the connection itself, so this waits until the base create has
    // returned it with its session manager attached.
    if (serializerProvider) connection->externalRequestSerializer_ = serializerProvider->HTTPRequestSerializerForConnection(connection);
    if (connection->externalRequestSerializer_) connection->externalRequestSerializer_->setShouldEncodeParametersInURIForPOSTRequests(true);
    return connection;
}

VNKHTTPRequestSerializerPtr VNKVornCloudConnection::requestSerializerForURLString(const std::string& URLString) const {
    auto url = URL::URLWithString(URLString);
    // The external serializer is used only for a URL that names a host different from the base
    // URL's. A relative path, or a connection given no external serializer, falls through to the
    // session's own.
    if (url && url->host() && !url->host()->empty() && url->host() != host() && externalRequestSerializer_)
        return externalRequestSerializer_;
    return VNKVornServerConnection::requestSerializerForURLString(URLString);
}

bool VNKVornCloudConnection::requestContainsAdditionalVornTVHost(const platform::net::URLRequest& request) const {
    auto url = requestURL(request);
    if (!url || url->scheme() != "https" || !url->host()) return false;
    // The added dot keeps the match on a label boundary: with the default domain "api.vorn.tv"
    // qualifies, while "notvorn.tv" and the bare "vorn.tv" do not. Only the host is lowercased
    // here, so the domain has to be set in lower case.
    return endsWith(lowercased(*url->host()), "." + accountServiceDomain());
}

bool VNKVornCloudConnection::shouldAddVornHeadersToRequest(const platform::net::URLRequest& request) const {
    return VNKVornServerConnection::shouldAddVornHeadersToRequest(request) || requestContainsAdditionalVornTVHost(request);
}

// requestWithMethod asks this before clearing the token, so requests to other https hosts of the
// domain keep theirs.
bool VNKVornCloudConnection::shouldIncludeTokenForRequest(const platform::net::URLRequest& request) const {
    return VNKVornServerConnection::shouldIncludeTokenForRequest(request) || requestContainsAdditionalVornTVHost(request);
}

platform::net::URLSessionDataTaskPtr VNKVornCloudConnection::connectWithCompletionHandler(const VNKConnectionCompletion& completion) {
    platform::ErrorPtr error;
    // At launch the first evaluation may still be on its way, and "not known yet" reads as offline.
    if (reachabilityManager()) reachabilityManager()->waitForInitializationWithTimeout(20);
    if (reachabilityManager() && reachabilityManager()->isOffline()) {
        error = platform::Error::make(
            VNKVornCloudConnectionErrorDomain, -1,
            platform::foundation::Dictionary{{platform::LocalizedDescriptionKey,
                                              std::string("VNKVornCloudConnection connection test failure due to no reachability.")}});
    }
    // The completion runs before this method returns, and a null error means the test passed, as
    // it also does without a reachability manager. The returned task is null in either case, so it
    // says nothing about the result.
    if (completion) completion(nullptr, nullptr, error);
    return nullptr;
}
