#pragma once
// Builds every request one connection sends: a 20-second time-out, the default Accept and
// pipelining headers, parameters in the URI for the methods servers expect there, and, for URLs
// the connection vouches for, the identity headers, the access token and the user name. The
// device name travels as a query item, and every "X-Vorn-" query item goes last.

#include "kit/network/VNKConnection.h"
#include "platform/net/HTTPRequestSerializer.h"

#include <memory>
#include <optional>
#include <string>

class VNKVornConnection;
class VNKHTTPRequestSerializer;

// Where the identity values, the token and the signed-in user name come from: the app info, the
// token manager and the account controller.
class VNKHTTPRequestSerializerSources {
public:
    virtual ~VNKHTTPRequestSerializerSources() = default;
    virtual platform::foundation::Dictionary HTTPHeaderDictionary() const = 0;
    virtual platform::foundation::Dictionary advertisingHTTPHeaderDictionary() const = 0;
    virtual std::optional<std::string> tokenForDevice(const VNKConnectionDevice& device, bool transient) const = 0;
    virtual std::optional<std::string> currentAccountUserName() const = 0;
};

class VNKHTTPRequestSerializerDelegate {
public:
    virtual ~VNKHTTPRequestSerializerDelegate() = default;
    virtual std::optional<platform::foundation::Dictionary> headersForHTTPRequestSerializer(const VNKHTTPRequestSerializer&) {
        return std::nullopt;
    }
};

class VNKHTTPRequestSerializer : public platform::net::HTTPRequestSerializer {
public:
    VNKHTTPRequestSerializer(std::shared_ptr<VNKHTTPRequestSerializerSources> sources, std::weak_ptr<VNKVornConnection> connection);

    std::shared_ptr<VNKVornConnection> connection() const { return connection_.lock(); }
    VNKConnectionDescriptorPtr connectionDescriptor() const;
    std::shared_ptr<VNKConnectionDevice> device() const;
    std::shared_ptr<VNKHTTPRequestSerializerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKHTTPRequestSerializerDelegate> delegate) { delegate_ = std::move(delegate); }

    bool shouldEncodeParametersInURIForPOSTRequests() const { return encodePOSTInURI_; }
    void setShouldEncodeParametersInURIForPOSTRequests(bool encode);

    std::optional<platform::net::URLRequest> requestBySerializingRequest(const platform::net::URLRequest& request,
                                                                         const platform::foundation::Dictionary* parameters,
                                                                         platform::ErrorPtr* error) override;
    void reformatPlusEncodedSpacesForRequest(platform::net::URLRequest& request) const;
    void addHeadersToRequest(platform::net::URLRequest& request) const;
    void moveXVornParametersToEndOfURLForRequest(platform::net::URLRequest& request) const;

private:
    void updateHTTPMethodsEncodingParametersInURI();

    std::shared_ptr<VNKHTTPRequestSerializerSources> sources_;
    std::weak_ptr<VNKVornConnection> connection_;
    std::weak_ptr<VNKHTTPRequestSerializerDelegate> delegate_;
    bool encodePOSTInURI_ = true;
};

using VNKHTTPRequestSerializerPtr = std::shared_ptr<VNKHTTPRequestSerializer>;

class VNKHTTPRequestSerializerProvider {
public:
    virtual ~VNKHTTPRequestSerializerProvider() = default;
    virtual VNKHTTPRequestSerializerPtr HTTPRequestSerializerForConnection(const std::shared_ptr<VNKVornConnection>& connection) = 0;
};
