#pragma once
// The HTTP connection to a media server or the account service: it turns relative paths into
// full URLs, builds requests through its serializer, maps answers outside 2xx to errors, tests
// itself with a GET of "/", ranks itself for the connection manager, keys cached answers by
// device rather than by address, and decides which certificate name a TLS connection must carry.

#include "kit/network/VNKConnection.h"
#include "kit/network/VNKHTTPRequestSerializer.h"
#include "kit/network/VNKHTTPSessionManager.h"
#include "kit/network/VNKReachabilityManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/URL.h"
#include "platform/net/URLSession.h"

#include <memory>
#include <optional>
#include <string>

inline const std::string VNKHTTPResponseErrorDomain = "VNKHTTPResponseError";
inline const std::string VNKVornCloudConnectionErrorDomain = "VNKVornCloudConnectionError";

class VNKVornConnectionDelegate : public VNKConnectionDelegate {
public:
    virtual void connectionReachabilityDidChange(const std::shared_ptr<VNKConnection>&) {}
};

class VNKVornConnection : public VNKConnection {
    VN_CLASS(VNKVornConnection, VNKConnection)

    template <class T = VNKVornConnection>
    static std::shared_ptr<T> create(const std::shared_ptr<VNKHTTPSessionManagerProvider>& sessionManagerProvider,
                                     std::shared_ptr<VNKReachabilityManager> reachabilityManager, std::weak_ptr<VNKConnectionDevice> device,
                                     VNKConnectionDescriptorPtr descriptor) {
        auto connection = std::make_shared<T>(std::move(reachabilityManager), std::move(device), std::move(descriptor));
        connection->attachSessionManager(sessionManagerProvider);
        return connection;
    }
    VNKVornConnection(std::shared_ptr<VNKReachabilityManager> reachabilityManager, std::weak_ptr<VNKConnectionDevice> device,
                      VNKConnectionDescriptorPtr descriptor);
    ~VNKVornConnection() override;

    // The account service's domain (hosts of the account service end with "." and it) and the
    // domain of its published connection names, whose first label carries the address.
    static std::string accountServiceDomain();
    static std::string connectionDomain();
    static void setAccountServiceDomains(std::string accountServiceDomain, std::string connectionDomain);
    static uint64_t servicePort() { return 0; }

    const std::shared_ptr<VNKReachabilityManager>& reachabilityManager() const { return reachabilityManager_; }
    const VNKHTTPSessionManagerPtr& sessionManager() const { return sessionManager_; }
    std::optional<platform::foundation::URL> baseURL() const { return descriptor()->baseURL(); }
    std::optional<platform::foundation::URLComponents> baseURLComponents() const { return descriptor()->baseURLComponents(); }
    std::optional<std::string> host() const;
    std::optional<std::string> scheme() const;
    uint64_t port() const;

    int64_t priority() const override;
    VNKConnectionRoute route() const override;
    platform::net::URLSessionDataTaskPtr connectWithCompletionHandler(const VNKConnectionCompletion& completion) override;
    platform::net::URLSessionTrustDecision validateTrustForAuthenticationChallenge(
        const platform::net::URLAuthenticationChallenge& challenge) const;

    std::optional<platform::net::URLRequest> requestWithMethod(const std::string& method, const std::string& URLString,
                                                               const platform::foundation::Dictionary* parameters,
                                                               platform::ErrorPtr* error);
    virtual VNKHTTPRequestSerializerPtr requestSerializerForURLString(const std::string& URLString) const;
    bool isRequestURLInsideBaseURL(const platform::foundation::URL& url) const;
    virtual bool shouldAddVornHeadersToRequest(const platform::net::URLRequest& request) const;
    virtual bool shouldIncludeTokenForRequest(const platform::net::URLRequest& request) const;
    static std::string sanitizedPathForURL(const platform::foundation::URL& url);
    static uint64_t defaultPortForScheme(const std::string& scheme);
    std::optional<platform::foundation::URL> fullURLForURLString(const std::string& URLString) const;

    // Not resumed. The completion runs on `completionQueue` (the main queue without one) with the
    // response serializer's object, or with the session's error, or with a "VNKHTTPResponseError"
    // whose code is the status when that is outside 200...299.
    platform::net::URLSessionDataTaskPtr dataTaskWithRequest(const platform::net::URLRequest& request,
                                                             platform::dispatch::DispatchQueuePtr completionQueue,
                                                             VNKConnectionCompletion completion);
    platform::net::URLSessionDataTaskPtr dataTaskWithRequest(const platform::net::URLRequest& request, VNKConnectionCompletion completion) {
        return dataTaskWithRequest(request, nullptr, std::move(completion));
    }
    virtual std::string pathForConnectionTest() const { return "/"; }
    std::string cacheKeyForURLString(const std::string& URLString) const;
    std::string cacheKeyForFullURL(const platform::foundation::URL& url) const;

protected:
    void attachSessionManager(const std::shared_ptr<VNKHTTPSessionManagerProvider>& provider);

private:
    std::shared_ptr<VNKReachabilityManager> reachabilityManager_;
    VNKHTTPSessionManagerPtr sessionManager_;
};

// An ordinary media server.
class VNKVornServerConnection : public VNKVornConnection {
    VN_CLASS(VNKVornServerConnection, VNKVornConnection)
    using VNKVornConnection::VNKVornConnection;
};

// The account service: never sends a test request, and carries requests to other hosts of its
// domain with a second serializer.
class VNKVornCloudConnection : public VNKVornServerConnection {
    VN_CLASS(VNKVornCloudConnection, VNKVornServerConnection)

    static std::shared_ptr<VNKVornCloudConnection> create(const std::shared_ptr<VNKHTTPSessionManagerProvider>& sessionManagerProvider,
                                                          std::shared_ptr<VNKReachabilityManager> reachabilityManager,
                                                          const std::shared_ptr<VNKHTTPRequestSerializerProvider>& serializerProvider,
                                                          std::weak_ptr<VNKConnectionDevice> device, VNKConnectionDescriptorPtr descriptor);
    using VNKVornServerConnection::VNKVornServerConnection;

    const VNKHTTPRequestSerializerPtr& externalRequestSerializer() const { return externalRequestSerializer_; }
    VNKHTTPRequestSerializerPtr requestSerializerForURLString(const std::string& URLString) const override;
    // An https URL on a host that ends with "." and the account service's domain. Plain http never
    // qualifies, so the token is never sent in clear to another host of the domain.
    bool requestContainsAdditionalVornTVHost(const platform::net::URLRequest& request) const;
    bool shouldAddVornHeadersToRequest(const platform::net::URLRequest& request) const override;
    bool shouldIncludeTokenForRequest(const platform::net::URLRequest& request) const override;
    platform::net::URLSessionDataTaskPtr connectWithCompletionHandler(const VNKConnectionCompletion& completion) override;

private:
    VNKHTTPRequestSerializerPtr externalRequestSerializer_;
};
