#pragma once
// What a server's library, a media provider or the account service offers: its kind, identifier,
// server, protocols, numbered features and their paths, and loading containers from it. The
// content-source classes implement it; models only read it.

#include "platform/base/Value.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class VNKServer;
class VNKContainer;
class VNKNetworkTask;

enum VNKContentSourceType : int64_t {
    VNKContentSourceTypeMediaProvider = 1,  // online
    VNKContentSourceTypeServer = 2,         // a server's own library; every kind but 1 counts as this
};

enum VNKContentSourceProtocol : int64_t {
    VNKContentSourceProtocolStream = 1,
    VNKContentSourceProtocolDownload = 2,
    VNKContentSourceProtocolLiveTV = 3,
};

constexpr int64_t VNKContentSourceFeatureLibrarySections = 2;
constexpr int64_t VNKContentSourceFeatureSubscribe = 11;

class VNKContentSource {
public:
    using ContainerCompletion = std::function<void(const std::shared_ptr<VNKNetworkTask>& task,
                                                   const std::shared_ptr<VNKContainer>& container, const platform::ErrorPtr& error)>;
    using RequestModifier = std::function<void(platform::foundation::Dictionary& request)>;

    virtual ~VNKContentSource() = default;

    virtual int64_t type() const = 0;
    virtual std::string identifier() const = 0;
    virtual std::shared_ptr<VNKServer> server() const = 0;
    virtual bool providesProtocol(int64_t protocol) const = 0;
    virtual bool supportsFeature(int64_t feature) const = 0;
    virtual std::string pathForFeature(int64_t feature) const = 0;

    // 1 with live TV, else 2 for the news provider, else 0.
    virtual int64_t preferredPresentationStyle() const {
        if (providesProtocol(VNKContentSourceProtocolLiveTV)) return 1;
        if (identifier() == "tv.vorn.provider.news") return 2;
        return 0;
    }

    // Completions run on the main thread.
    virtual std::shared_ptr<VNKNetworkTask> containerWithMethodPathParametersRequestModifierCompletionHandler(
        const std::string& method, const std::string& path, const platform::foundation::Dictionary* parameters,
        RequestModifier requestModifier, ContainerCompletion completion) = 0;
    std::shared_ptr<VNKNetworkTask> containerWithPathParametersCompletionHandler(const std::string& path,
                                                                                 const platform::foundation::Dictionary* parameters,
                                                                                 ContainerCompletion completion) {
        return containerWithMethodPathParametersRequestModifierCompletionHandler("GET", path, parameters, nullptr, std::move(completion));
    }
    std::shared_ptr<VNKNetworkTask> containerWithPathCompletionHandler(const std::string& path, ContainerCompletion completion) {
        return containerWithPathParametersCompletionHandler(path, nullptr, std::move(completion));
    }
};
