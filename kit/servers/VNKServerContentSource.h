#pragma once
// The content of one whole server: the numbered features it offers and their paths, and every
// browse request of the kit for that server, run on the server's active connection without
// caching. Container answers are mapped by the reader the model floor installs, so a source of
// this floor hands out stamped containers without knowing their classes.

#include "kit/Foundation/VNKContentSource.h"
#include "kit/network/VNKNetworkTask.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class VNKServerDevice;
class VNKTokenManager;

class VNKServerContentSource : public platform::runtime::Object, public VNKContentSource {
public:
    VN_CLASS(VNKServerContentSource, Object)

    using ResponseCompletion =
        std::function<void(const VNKNetworkTaskPtr& task, const VNKResponseObject& container, const platform::ErrorPtr& error)>;
    // Turns a raw answer into a stamped container (or the "VNKDeviceError" 2 error) and calls the
    // completion on the main thread, with the container also seen as an object. Called on the
    // request's own queue, or on the main thread when the request completed there.
    using ReaderCompletion = std::function<void(const VNKNetworkTaskPtr& task, const std::shared_ptr<VNKContainer>& container,
                                                const std::shared_ptr<platform::runtime::Object>& object, const platform::ErrorPtr& error)>;
    using ContainerReader = std::function<void(
        const VNKNetworkTaskPtr& task, const VNKResponseObject& responseObject, const std::shared_ptr<VNKContentSource>& source,
        const std::string& path, const std::optional<platform::foundation::Dictionary>& parameters, ReaderCompletion completion)>;
    static void setContainerReader(ContainerReader reader);
    static ContainerReader containerReader();

    explicit VNKServerContentSource(std::weak_ptr<VNKServerDevice> server, std::shared_ptr<VNKTokenManager> tokenManager = nullptr)
        : server_(std::move(server)), tokenManager_(std::move(tokenManager)) {}
    std::shared_ptr<VNKServerDevice> serverDevice() const { return server_.lock(); }
    const std::shared_ptr<VNKTokenManager>& tokenManager() const { return tokenManager_; }

    // VNKContentSource
    int64_t type() const override { return VNKContentSourceTypeServer; }
    std::string identifier() const override;
    std::shared_ptr<VNKServer> server() const override;
    std::optional<std::string> name() const override;
    bool providesProtocol(int64_t protocol) const override {
        return protocol == VNKContentSourceProtocolStream || protocol == VNKContentSourceProtocolDownload;
    }
    bool supportsFeature(int64_t feature) const override;
    std::string pathForFeature(int64_t feature) const override;
    // The token stored for this server, the transient one while the server is reached over a
    // transient connection; nothing without a token manager.
    std::optional<std::string> token() const override;

    // Equal to a source of this class (or a subclass) with the same identifier on the very same
    // server object.
    bool isEqual(const platform::runtime::Object& other) const override;
    size_t hash() const override;

    // The Part's container request: the answer mapped and stamped (see ContainerReader).
    std::shared_ptr<VNKNetworkTask> containerWithMethodPathParametersRequestModifierCompletionHandler(
        const std::string& method, const std::string& path, const platform::foundation::Dictionary* parameters,
        RequestModifier requestModifier, ContainerCompletion completion) override;
    // The same with a request modifier that sees the real request.
    virtual VNKNetworkTaskPtr containerWithMethodURLRequestModifier(const std::string& method, const std::string& path,
                                                                    std::optional<platform::foundation::Dictionary> parameters,
                                                                    VNKNetworkTask::RequestModifier requestModifier,
                                                                    ContainerCompletion completion);

    // The raw road the account and server-list code reads its own answers from: the response
    // object unmapped. A true parameter is sent as 1.
    VNKNetworkTaskPtr containerWithPath(const std::string& path, std::optional<platform::foundation::Dictionary> parameters,
                                        ResponseCompletion completion);
    VNKNetworkTaskPtr containerWithMethod(const std::string& method, const std::string& path,
                                          std::optional<platform::foundation::Dictionary> parameters,
                                          VNKNetworkTask::RequestModifier requestModifier, ResponseCompletion completion);
    // Every request goes through here, so a source whose server takes another road (the account
    // service) overrides this one and is reached the same way through any pointer.
    virtual VNKNetworkTaskPtr networkTaskWithMethod(const std::string& method, const std::string& path,
                                                    std::optional<platform::foundation::Dictionary> parameters,
                                                    VNKNetworkTask::RequestModifier requestModifier,
                                                    VNKNetworkTask::CompletionHandler completion);
    // A task already failing as one with no connection does ("Vorn", 999): the request of a
    // source whose server is gone.
    static VNKNetworkTaskPtr networkTaskFailingWithoutServer(const std::string& method, const std::string& path,
                                                             std::optional<platform::foundation::Dictionary> parameters,
                                                             VNKNetworkTask::RequestModifier requestModifier,
                                                             VNKNetworkTask::CompletionHandler completion);

    // Live TV: a POST of ".../tune" with a 60 second time-out; the answer is the tuned item.
    VNKNetworkTaskPtr tuneChannelOnDVRWithIdentifier(const std::string& DVRKey, const std::string& channelIdentifier,
                                                     ContainerCompletion completion);
    // The block runs whenever the server reports that an airing started or stopped ("type" 1).
    void observeAiringStartedOrStoppedEventWithOwner(platform::runtime::Object& owner, std::function<void()> block);

    // Playback paths and the client-profile extra string.
    static std::string playbackClientProfileExtraForAACTranscoding();
    static std::string playbackClientProfileExtraForALACDirectPlay();
    static std::string playbackClientProfileExtraForAC3Audio(int64_t operatingSystemMajorVersion);
    static std::string playbackClientProfileExtra(int64_t operatingSystemMajorVersion);
    static std::optional<std::string> actionStringWithContentTypePlaybackAction(int64_t contentType, int64_t action);
    std::string playbackURLStringWithContentTypeAction(int64_t contentType, int64_t action) const;

    // A delegation token from "/security/token". The blocking form is for threads other than the
    // main thread: it waits at most `waitSeconds`. On the main thread it cannot wait (the answer
    // arrives there): it asserts and fails at once.
    void transientTokenWithCompletionHandler(TokenCompletion completion) override;
    std::optional<std::string> transientTokenWithError(platform::ErrorPtr* error, double waitSeconds = kTransientTokenWaitSeconds);
    // The request time-out plus five seconds.
    static constexpr double kTransientTokenWaitSeconds = 65;

private:
    VNKNetworkTaskPtr readContainer(const std::string& method, const std::string& path,
                                    std::optional<platform::foundation::Dictionary> parameters,
                                    VNKNetworkTask::RequestModifier requestModifier, ReaderCompletion completion);
    std::shared_ptr<VNKServerContentSource> self() { return std::static_pointer_cast<VNKServerContentSource>(shared_from_this()); }

    std::weak_ptr<VNKServerDevice> server_;
    const std::shared_ptr<VNKTokenManager> tokenManager_;
};
