#pragma once
// The collaborators a connection needs, as tests supply them: a device, the identity, token and
// account sources, a reachability value, and a factory that builds sessions pointed at loopback.

#include "kit/network/VNKHTTPRequestSerializer.h"
#include "kit/network/VNKHTTPSessionManager.h"
#include "kit/network/VNKReachabilityManager.h"
#include "kit/network/VNKVornConnection.h"

#include <future>
#include <map>

namespace vorn::test {

// The identifier is also the key under which TestSources looks up this device's token, so the two
// must agree.
struct TestDevice : VNKConnectionDevice {
    TestDevice(std::string identifier, int64_t kind = 1, int64_t type = 1) : identifier(std::move(identifier)), kind(kind), type(type) {}
    std::string connectionDeviceIdentifier() const override { return identifier; }
    int64_t connectionDeviceKind() const override { return kind; }
    int64_t connectionDeviceType() const override { return type; }
    std::string identifier;
    int64_t kind;
    int64_t type;
};

struct TestSources : VNKHTTPRequestSerializerSources {
    platform::foundation::Dictionary HTTPHeaderDictionary() const override {
        return {{"X-Vorn-Client-Identifier", "client-1"}, {"X-Vorn-Platform", "Linux"}, {"X-Vorn-Device-Name", "My Phone+1"}};
    }
    platform::foundation::Dictionary advertisingHTTPHeaderDictionary() const override { return {{"X-Vorn-Advertising-DoNotTrack", "1"}}; }
    // Lasting and transient tokens share one map: for "server-1" the keys are "server-1" and
    // "server-1/transient". A missing entry gives nullopt, with no fallback from one kind to the
    // other.
    std::optional<std::string> tokenForDevice(const VNKConnectionDevice& device, bool transient) const override {
        auto found = tokens.find(device.connectionDeviceIdentifier() + (transient ? "/transient" : ""));
        if (found == tokens.end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::string> currentAccountUserName() const override { return userName; }
    std::map<std::string, std::string> tokens;
    std::optional<std::string> userName;
};

// Both fields are read at each call, so a test can change the link or go offline halfway through.
struct TestReachability : VNKReachabilityManager {
    int64_t linkType() const override { return link; }
    bool isOffline() const override { return offline; }
    int64_t link = VNKReachabilityLinkTypeWiFi;
    bool offline = false;
};

struct TestConnectionFactory : VNKHTTPSessionManagerProvider, VNKHTTPRequestSerializerProvider {
    VNKHTTPRequestSerializerPtr HTTPRequestSerializerForConnection(const std::shared_ptr<VNKVornConnection>& connection) override {
        return std::make_shared<VNKHTTPRequestSerializer>(sources, connection);
    }
    // Each call makes a new manager with a serializer of its own. Changes to configuration should
    // be made before a connection asks for its manager.
    VNKHTTPSessionManagerPtr HTTPSessionManagerForConnection(const std::shared_ptr<VNKVornConnection>& connection) override {
        return std::make_shared<VNKHTTPSessionManager>(connection, HTTPRequestSerializerForConnection(connection), nullptr, configuration);
    }
    std::shared_ptr<TestSources> sources = std::make_shared<TestSources>();
    platform::net::URLSessionConfiguration configuration;
};

// The defaults describe a discovered, unencrypted endpoint without a URI; method and availability
// are fixed to Direct and Any.
inline VNKConnectionDescriptorPtr vornDescriptor(std::string host, int64_t port, bool secure = false,
                                                 std::optional<std::string> URI = std::nullopt,
                                                 VNKConnectionSource source = VNKConnectionSource::Discovered) {
    return VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, source, VNKConnectionMethod::Direct, VNKConnectionAvailability::Any,
                                           std::move(host), port, std::move(URI), secure);
}

struct TaskOutcome {
    VNKResponseObject object;
    platform::ErrorPtr error;
};

// Resumes the task the starter makes and waits (bounded) for the completion it was given.
inline TaskOutcome runTask(const std::function<platform::net::URLSessionDataTaskPtr(VNKConnectionCompletion)>& starter) {
    // Shared with the completion, so one that arrives after the wait has given up still finds a
    // promise to fill. A second call would throw, as a promise takes one value.
    auto promise = std::make_shared<std::promise<TaskOutcome>>();
    auto task = starter([promise](const auto&, const VNKResponseObject& object, const platform::ErrorPtr& error) {
        promise->set_value({object, error});
    });
    // The starter may return no task and report through the completion at once; the promise then
    // already holds the result when the future is taken.
    if (task) task->resume();
    auto future = promise->get_future();
    // The made-up error with domain "test" and code -1 tells a wait that ran out from a failure
    // the request reported.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {nullptr, platform::Error::make("test", -1)};
    return future.get();
}

}  // namespace vorn::test
