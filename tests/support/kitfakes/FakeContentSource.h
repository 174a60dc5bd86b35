#pragma once
// A content source for kit tests: its kind, identifier, server, protocols, features and paths
// are plain fields, and container requests are recorded and answered when the test says so
// (or at once, with the scripted answer, when `answersAtOnce` is set).

#include "kit/Foundation/VNKContentSource.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class FakeContentSource : public VNKContentSource {
public:
    struct Request {
        std::string method;
        std::string path;
        std::optional<platform::foundation::Dictionary> parameters;
        bool hasRequestModifier = false;
        ContainerCompletion completion;
    };

    // A server's own library: streams and downloads, no subscriptions, sections at "/library/sections".
    static std::shared_ptr<FakeContentSource> serverLibrary(std::shared_ptr<VNKServer> server = nullptr) {
        auto source = std::make_shared<FakeContentSource>();
        source->type_ = VNKContentSourceTypeServer;
        source->server_ = std::move(server);
        source->protocols = {VNKContentSourceProtocolStream, VNKContentSourceProtocolDownload};
        source->paths[VNKContentSourceFeatureLibrarySections] = "/library/sections";
        return source;
    }
    // An online provider with the given identifier and protocols.
    static std::shared_ptr<FakeContentSource> mediaProvider(std::string identifier, std::set<int64_t> protocols = {}) {
        auto source = std::make_shared<FakeContentSource>();
        source->type_ = VNKContentSourceTypeMediaProvider;
        source->identifier_ = std::move(identifier);
        source->protocols = std::move(protocols);
        return source;
    }

    int64_t type() const override { return type_; }
    std::string identifier() const override { return identifier_; }
    std::shared_ptr<VNKServer> server() const override { return server_; }
    std::optional<std::string> token() const override { return token_; }
    bool providesProtocol(int64_t protocol) const override { return protocols.count(protocol) != 0; }
    bool supportsFeature(int64_t feature) const override { return features.count(feature) != 0; }
    std::string pathForFeature(int64_t feature) const override {
        auto it = paths.find(feature);
        return it == paths.end() ? std::string() : it->second;
    }

    std::shared_ptr<VNKNetworkTask> containerWithMethodPathParametersRequestModifierCompletionHandler(
        const std::string& method, const std::string& path, const platform::foundation::Dictionary* parameters,
        RequestModifier requestModifier, ContainerCompletion completion) override {
        Request request{method, path, parameters ? std::optional(*parameters) : std::nullopt, bool(requestModifier), std::move(completion)};
        if (answersAtOnce) {
            // Like a session, keep no completion once it ran: it may hold its caller.
            if (auto answer = std::exchange(request.completion, nullptr)) answer(nullptr, scriptedContainer, scriptedError);
            requests.push_back(std::move(request));
            return nullptr;
        }
        requests.push_back(std::move(request));
        pending.push_back(requests.size() - 1);
        return nullptr;
    }

    // Completes the oldest unanswered request; false when none is waiting.
    bool answerNext(const std::shared_ptr<VNKContainer>& container, const platform::ErrorPtr& error = nullptr) {
        if (pending.empty()) return false;
        size_t index = pending.front();
        pending.erase(pending.begin());
        if (auto answer = std::exchange(requests[index].completion, nullptr)) answer(nullptr, container, error);
        return true;
    }

    int64_t type_ = VNKContentSourceTypeServer;
    std::string identifier_;
    std::shared_ptr<VNKServer> server_;
    std::optional<std::string> token_;
    std::set<int64_t> protocols;
    std::set<int64_t> features;
    std::map<int64_t, std::string> paths;

    bool answersAtOnce = false;
    std::shared_ptr<VNKContainer> scriptedContainer;
    platform::ErrorPtr scriptedError;

    std::vector<Request> requests;
    std::vector<size_t> pending;  // indexes into requests
};
