#pragma once
// Ties one connection to one ephemeral URL session: the connection's base URL, a serial
// completion queue of its own (so the raw completions of a connection never overlap), its two
// serializers, and every TLS connection handed to the connection's trust rule.

#include "kit/network/VNKConnection.h"
#include "kit/network/VNKHTTPRequestSerializer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/URLSession.h"

#include <memory>
#include <optional>
#include <string>

class VNKVornConnection;

// Turns an answer into the object handed to completions.
class VNKHTTPResponseSerialization {
public:
    virtual ~VNKHTTPResponseSerialization() = default;
    virtual VNKResponseObject responseObjectForResponse(const platform::net::HTTPURLResponse& response, const std::string& data,
                                                        platform::ErrorPtr* error) = 0;
};

// The answer as it came, for callers that read it themselves.
class VNKHTTPRawResponse : public platform::runtime::Object {
    VN_CLASS(VNKHTTPRawResponse, Object)
    VNKHTTPRawResponse(platform::net::HTTPURLResponse response, std::string data) : response(std::move(response)), data(std::move(data)) {}
    platform::net::HTTPURLResponse response;
    std::string data;
};

class VNKHTTPRawResponseSerializer : public VNKHTTPResponseSerialization {
public:
    VNKResponseObject responseObjectForResponse(const platform::net::HTTPURLResponse& response, const std::string& data,
                                                platform::ErrorPtr* error) override;
};

class VNKHTTPSessionManager {
public:
    using Completion =
        std::function<void(const platform::net::URLSessionDataTaskPtr& task, const std::optional<platform::net::HTTPURLResponse>& response,
                           const VNKResponseObject& responseObject, const platform::ErrorPtr& error)>;

    // The configuration is the ephemeral one unless a test points the session elsewhere.
    VNKHTTPSessionManager(
        const std::shared_ptr<VNKVornConnection>& connection, VNKHTTPRequestSerializerPtr requestSerializer,
        std::shared_ptr<VNKHTTPResponseSerialization> responseSerializer,
        platform::net::URLSessionConfiguration configuration = platform::net::URLSessionConfiguration::ephemeralSessionConfiguration());
    ~VNKHTTPSessionManager();

    std::shared_ptr<VNKVornConnection> connection() const { return connection_.lock(); }
    const std::optional<platform::foundation::URL>& baseURL() const { return baseURL_; }
    const VNKHTTPRequestSerializerPtr& requestSerializer() const { return requestSerializer_; }
    const std::shared_ptr<VNKHTTPResponseSerialization>& responseSerializer() const { return responseSerializer_; }
    const platform::dispatch::DispatchQueuePtr& completionQueue() const { return completionQueue_; }
    const platform::net::URLSessionPtr& session() const { return session_; }

    // Not resumed; the completion runs on the completion queue.
    platform::net::URLSessionDataTaskPtr dataTaskWithRequest(const platform::net::URLRequest& request, Completion completion);
    void invalidateSessionCancelingTasks();

private:
    std::weak_ptr<VNKVornConnection> connection_;
    std::optional<platform::foundation::URL> baseURL_;
    VNKHTTPRequestSerializerPtr requestSerializer_;
    std::shared_ptr<VNKHTTPResponseSerialization> responseSerializer_;
    platform::dispatch::DispatchQueuePtr completionQueue_;
    platform::net::URLSessionPtr session_;
};

using VNKHTTPSessionManagerPtr = std::shared_ptr<VNKHTTPSessionManager>;

class VNKHTTPSessionManagerProvider {
public:
    virtual ~VNKHTTPSessionManagerProvider() = default;
    virtual VNKHTTPSessionManagerPtr HTTPSessionManagerForConnection(const std::shared_ptr<VNKVornConnection>& connection) = 0;
};
