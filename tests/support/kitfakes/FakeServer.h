/*
 * Plays the server side of a data request without a network. A request is built from the session
 * headers, passed through the caller's modifier, paired with a task and stored; then its
 * completion either runs before the call returns or stays in the stored record for the test to
 * run. Scripted fields must be set before the request is sent, because headers and status are
 * copied into the task at that moment. Nothing is locked, so requests and checks must not overlap
 * across threads.
 */
#pragma once
// A media server for kit tests: identity, ownership, connection and capabilities are plain
// fields; plain data requests are recorded (with the headers the request modifier left) and
// answered at once with the scripted answer, or later when the test says so.

#include "kit/network/VNKDataTask.h"
#include "kit/network/VNKReachabilityManager.h"
#include "kit/servers/VNKCloud.h"
#include "kit/servers/VNKServer.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class FakeDataTask : public VNKDataTask {
public:
    int64_t statusCode() const override { return status; }
    platform::foundation::Dictionary allHeaderFields() const override { return headerFields; }
    // Only sets the flag: a stored completion can still be run afterwards, which lets a test
    // deliver an answer to a cancelled request.
    void cancel() override { cancelled = true; }
    void setNumberOfRetriesRemaining(int64_t count) override { retriesRemaining = count; }

    int64_t status = 0;
    platform::foundation::Dictionary headerFields;
    bool cancelled = false;
    // Starts at -1 so that an explicit 0 can be told from a count that was never set.
    int64_t retriesRemaining = -1;
};

class FakeServer : public VNKServer {
public:
    VN_CLASS(FakeServer, VNKServer)

    struct DataRequest {
        std::string method;
        std::string URLString;
        std::optional<platform::foundation::Dictionary> parameters;
        // The request as the modifier left it.
        platform::foundation::Dictionary request;
        std::shared_ptr<FakeDataTask> task;
        DataTaskCompletion completion;
    };

    // A server reached at `baseURL` (for example "http://127.0.0.1:32400").
    static std::shared_ptr<FakeServer> withBaseURL(std::optional<std::string> baseURL, std::string identifier = "server-1") {
        auto server = std::make_shared<FakeServer>();
        server->descriptor_ =
            std::make_shared<VNKDeviceDescriptor>(std::move(identifier), std::nullopt, VNKDeviceKind::Server, VNKDeviceType::Standard);
        // Without a base URL the connection stays null, which gives a server that has an identity
        // but cannot be reached.
        if (baseURL) {
            server->connection_ =
                VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Unknown, VNKConnectionMethod::Direct,
                                                VNKConnectionAvailability::Any, std::nullopt, 0, std::move(baseURL), false);
        }
        return server;
    }

    bool owned() const override { return owned_; }
    std::shared_ptr<VNKDeviceDescriptor> descriptor() const override { return descriptor_; }
    std::shared_ptr<VNKConnectionDescriptor> connectionDescriptor() const override { return connection_; }
    VNKConnectionRoute connectionRoute() const override { return route_; }
    bool supportsLiveTV() const override { return liveTV_; }
    uint64_t maxUploadBitrate() const override { return maxUpload; }
    std::optional<std::string> maxUploadBitrateReason() const override { return reason; }

    uint64_t maxUpload = 0;
    std::optional<std::string> reason;

    VNKDataTaskPtr dataTaskWithMethodURLStringParametersRequestModifierCompletionHandler(const std::string& method,
                                                                                         const std::string& URLString,
                                                                                         const platform::foundation::Dictionary* parameters,
                                                                                         RequestModifier requestModifier,
                                                                                         DataTaskCompletion completion) override {
        DataRequest r;
        r.method = method;
        r.URLString = URLString;
        // Copied because the pointer belongs to the caller. Null is kept as nullopt, so a test can
        // tell no parameters from an empty dictionary.
        if (parameters) r.parameters = *parameters;
        // What a session would have put on the request before the caller's modifier runs.
        r.request.setObjectForKey(platform::foundation::Value(URLString), VNKURLRequestURLKey);
        r.request.setObjectForKey(platform::foundation::Value(method), VNKURLRequestHTTPMethodKey);
        r.request.setObjectForKey(platform::foundation::Value(sessionHeaders), VNKURLRequestHTTPHeaderFieldsKey);
        // Runs after the session values are in place, so it can add to or replace them. The method
        // and URLString fields keep what the caller passed, even if the modifier rewrites the
        // request.
        if (requestModifier) requestModifier(r.request);
        r.task = std::make_shared<FakeDataTask>();
        r.task->headerFields = scriptedHeaderFields;
        // Chosen when the request is sent: 0 if an error is scripted by then, otherwise 200. For
        // an answer given later with an error, the test has to change the task's status itself.
        r.task->status = scriptedError ? 0 : 200;
        r.completion = std::move(completion);
        // Stores a copy and keeps the local record, which shares the same task, so a test and the
        // caller see one object.
        dataRequests.push_back(r);
        if (answersAtOnce) {
            // Like a session, keep no completion once it ran: it may hold its caller.
            dataRequests.back().completion = nullptr;
            // Called through the local record, not the stored one: the completion may send another
            // request, and growing the vector would move the stored records while it runs.
            if (r.completion) r.completion(r.task, scriptedResponse, scriptedError);
        }
        return r.task;
    }

    // The headers a session adds to every request (the fake's stand-in for identity headers).
    platform::foundation::Dictionary sessionHeaders{{"X-Vorn-Token", platform::foundation::Value("secret-token")},
                                                    {"X-Vorn-Client-Identifier", platform::foundation::Value("client-1")}};
    // When false, the completion stays in its entry of dataRequests and the test calls it with a
    // task, response and error of its choice.
    bool answersAtOnce = true;
    platform::foundation::Value scriptedResponse;
    platform::foundation::Dictionary scriptedHeaderFields;
    platform::ErrorPtr scriptedError;
    std::vector<DataRequest> dataRequests;

    bool owned_ = true;
    bool liveTV_ = false;
    VNKConnectionRoute route_ = VNKConnectionRoute(1);
    std::shared_ptr<VNKDeviceDescriptor> descriptor_;
    std::shared_ptr<VNKConnectionDescriptor> connection_;
};

// Link type and offline state are independent fields: setting offline leaves the link at WiFi
// unless the test changes that as well, and assigning either one announces nothing.
class FakeReachabilityManager : public VNKReachabilityManager {
public:
    int64_t linkType() const override { return link; }
    bool isOffline() const override { return offline; }
    int64_t link = VNKReachabilityLinkTypeWiFi;
    bool offline = false;
};
