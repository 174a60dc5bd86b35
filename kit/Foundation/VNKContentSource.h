#pragma once
// What a server's library, a media provider or the account service offers: its kind, identifier,
// server, protocols, numbered features and their paths, and loading containers from it. Every
// browse request of the kit is addressed to a content source rather than to a raw server. The
// content-source classes implement it; models only read it.

#include "platform/base/Value.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class VNKServer;
class VNKContainer;
class VNKNetworkTask;

enum VNKContentSourceType : int64_t {
    VNKContentSourceTypeNone = 0,           // the abstract base itself
    VNKContentSourceTypeMediaProvider = 1,  // online
    VNKContentSourceTypeServer = 2,         // a server's own library; every kind but 1 counts as this
};

enum VNKContentSourceProtocol : int64_t {
    VNKContentSourceProtocolUnknown = 0,
    VNKContentSourceProtocolStream = 1,
    VNKContentSourceProtocolDownload = 2,
    VNKContentSourceProtocolLiveTV = 3,
};

// The numbered features a source may offer; each has a request path on the sources that do.
constexpr int64_t VNKContentSourceFeatureHubs = 1;
constexpr int64_t VNKContentSourceFeatureLibrarySections = 2;
constexpr int64_t VNKContentSourceFeatureTimeline = 3;
constexpr int64_t VNKContentSourceFeaturePlayQueues = 4;
constexpr int64_t VNKContentSourceFeatureUniversalPlayQueues = 5;
constexpr int64_t VNKContentSourceFeaturePlaylists = 6;
constexpr int64_t VNKContentSourceFeatureSearch = 7;
constexpr int64_t VNKContentSourceFeatureSettings = 8;
constexpr int64_t VNKContentSourceFeatureScrobble = 9;
constexpr int64_t VNKContentSourceFeatureUnscrobble = 10;
constexpr int64_t VNKContentSourceFeatureSubscribe = 11;
constexpr int64_t VNKContentSourceFeatureMusicDecision = 12;
constexpr int64_t VNKContentSourceFeatureVideoDecision = 13;
constexpr int64_t VNKContentSourceFeatureMusicTranscoding = 14;
constexpr int64_t VNKContentSourceFeatureVideoTranscoding = 15;
constexpr int64_t VNKContentSourceFeatureImageTranscoding = 16;
constexpr int64_t VNKContentSourceFeatureLocation = 17;
constexpr int64_t VNKContentSourceFeatureFollow = 18;
constexpr int64_t VNKContentSourceFeatureMute = 19;

enum VNKContentSourcePresentationStyle : int64_t {
    VNKContentSourcePresentationStyleStandard = 0,
    VNKContentSourcePresentationStyleLiveTV = 1,
    VNKContentSourcePresentationStyleInlinePlayer = 2,
};

enum VNKPlaybackAction : int64_t {
    VNKPlaybackActionDecision = 0,
    VNKPlaybackActionPing = 1,
    VNKPlaybackActionStop = 2,
    VNKPlaybackActionStart = 3,
};

// Unexpected answers of content-source requests: domain "VNKDeviceError", this code, the answer
// under "responseObject".
constexpr int64_t VNKDeviceErrorUnexpectedResponse = 2;
inline const std::string VNKDeviceErrorResponseObjectKey = "responseObject";

class VNKContentSource {
public:
    using ContainerCompletion = std::function<void(const std::shared_ptr<VNKNetworkTask>& task,
                                                   const std::shared_ptr<VNKContainer>& container, const platform::ErrorPtr& error)>;
    // Edits the request as a dictionary under the VNKURLRequest...Key names of kit/network.
    using RequestModifier = std::function<void(platform::foundation::Dictionary& request)>;
    using TokenCompletion = std::function<void(const std::optional<std::string>& token, const platform::ErrorPtr& error)>;

    virtual ~VNKContentSource() = default;

    virtual int64_t type() const = 0;
    virtual std::string identifier() const = 0;
    virtual std::shared_ptr<VNKServer> server() const = 0;
    virtual std::optional<std::string> name() const { return std::nullopt; }
    // Nothing for server sources: their paths stay relative and their connection resolves them.
    virtual std::optional<std::string> baseURLString() const { return std::nullopt; }
    virtual std::optional<std::string> iconURLString() const { return std::nullopt; }
    virtual std::optional<std::string> token() const { return std::nullopt; }
    virtual bool providesProtocol(int64_t protocol) const = 0;
    virtual bool supportsFeature(int64_t feature) const = 0;
    // Empty when the feature is not offered.
    virtual std::string pathForFeature(int64_t feature) const = 0;
    // Only media providers have action features (follow, mute).
    virtual std::optional<std::string> pathForActionFeature(int64_t feature, bool reverse) const { return std::nullopt; }

    // 1 with live TV, else 2 for the news provider, else 0.
    virtual int64_t preferredPresentationStyle() const {
        if (providesProtocol(VNKContentSourceProtocolLiveTV)) return VNKContentSourcePresentationStyleLiveTV;
        if (identifier() == "tv.vorn.provider.news") return VNKContentSourcePresentationStyleInlinePlayer;
        return VNKContentSourcePresentationStyleStandard;
    }

    // The path unchanged without a base URL; else the path resolved against the base (a leading
    // "/" replaces the base's path, a name its last segment, a full URL stays whole).
    std::string URLStringForPath(const std::string& path) const {
        auto base = baseURLString();
        if (!base) return path;
        auto baseURL = platform::foundation::URL::URLWithString(*base);
        if (!baseURL) return path;
        auto resolved = platform::foundation::URL::URLWithStringRelativeToURL(path, *baseURL);
        return resolved ? resolved->absoluteString() : path;
    }

    // Completions run on the main thread. The container is stamped with the caller's path, the
    // parameters, this source and the answer's activity.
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

    // A short-lived delegation token of the source's server. Sources that cannot make one answer
    // an error.
    virtual void transientTokenWithCompletionHandler(TokenCompletion completion) {
        if (completion) completion(std::nullopt, platform::Error::make("VNKContentSource", 1));
    }
    // Asks for the token and blocks the calling thread for its answer, at most `seconds`; false
    // when no answer came in time. Never on the main thread: the answer is delivered there.
    bool waitForTransientToken(double seconds, std::optional<std::string>& token, platform::ErrorPtr& error);
};

// Two sources are the same when they are one object or equal as objects (the same server reached
// through another object); a null source equals only another null one.
bool VNKContentSourcesEqual(const std::shared_ptr<VNKContentSource>& a, const std::shared_ptr<VNKContentSource>& b);
