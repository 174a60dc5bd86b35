#pragma once
// A media server reached through its connection manager: it judges each connection test answer
// (the server's root container), keeps the server's facts, answers capability questions from
// them, and sends every request as a network task on the active connection, retesting the
// connections and running the task again after failures a fresh connection may cure.

#include "kit/network/VNKNetworkTask.h"
#include "kit/servers/VNKDeviceBase.h"
#include "kit/servers/VNKEventSourceManager.h"
#include "kit/servers/VNKServer.h"
#include "kit/servers/VNKServerComponents.h"
#include "platform/foundation/XMLDocument.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class VNKVersion;
class VNKActivatableObjectGroup;
class VNKXMLSerializable;

// Posted by a server (the object) as one of its activities begins or ends; user info "activity".
inline const std::string VNKServerActivityDidBegin = "VNKServerActivityDidBegin";
inline const std::string VNKServerActivityDidEnd = "VNKServerActivityDidEnd";

// Where a server gets its per-server parts; in the app every one is the device component factory.
struct VNKServerComponentProviders {
    std::shared_ptr<VNKActivityManagerProvider> activityManagerProvider;
    std::shared_ptr<VNKServerContentSourceProvider> contentSourceProvider;
    std::shared_ptr<VNKMediaProviderManagerProvider> mediaProviderManagerProvider;
    std::shared_ptr<VNKMediaSubscriptionScheduleManagerProvider> mediaSubscriptionScheduleManagerProvider;
    std::shared_ptr<VNKEventSourceManagerProvider> eventSourceManagerProvider;
};

// The facts a server's root container ("MediaContainer" answered for "/") states about it.
struct VNKServerRootFacts {
    std::string machineIdentifier;
    std::shared_ptr<VNKVersion> version;
    // Fact key to value, in the order the facts are stored.
    std::vector<std::pair<std::string, platform::foundation::Value>> facts;
    std::optional<std::string> myVornUsername;

    // Nothing when the object is not a root container answered for the root path.
    static std::optional<VNKServerRootFacts> fromResponseObject(const VNKResponseObject& responseObject, const std::string& URL);
};

// The parsed root container, handed from validation to the activation callback.
class VNKServerRootFactsObject : public platform::runtime::Object {
    VN_CLASS(VNKServerRootFactsObject, Object)
    explicit VNKServerRootFactsObject(VNKServerRootFacts facts) : facts(std::move(facts)) {}
    VNKServerRootFacts facts;
};

class VNKServerDevice : public VNKServer,
                        public VNKDeviceBase,
                        public VNKNetworkTaskDelegate,
                        public VNKEventSourceManagerDelegate,
                        public VNKAccountControllerDelegate,
                        public VNKActivityManagerDelegate {
public:
    VN_CLASS(VNKServerDevice, VNKServer)

    using NetworkTaskCompletion = VNKNetworkTask::CompletionHandler;
    // Servers acknowledge a change with an empty 2xx answer: whether the task's answer was one
    // (a 2xx status and no body).
    static bool answeredWithEmptySuccess(const VNKNetworkTaskPtr& task);
    using URLRequestModifier = VNKNetworkTask::RequestModifier;

    static std::shared_ptr<VNKServerDevice> create(std::shared_ptr<VNKAccountController> accountController,
                                                   std::shared_ptr<VNKConnectionManagerProvider> connectionManagerProvider,
                                                   VNKDeviceDescriptorPtr descriptor, std::shared_ptr<VNKServerInfo> info,
                                                   VNKServerComponentProviders providers = {});
    VNKServerDevice(std::shared_ptr<VNKAccountController> accountController, VNKDeviceDescriptorPtr descriptor,
                    std::shared_ptr<VNKServerInfo> info);

    static const VNKVersion& minimumVersion();
    // The response cache of every server, set once at launch.
    static std::shared_ptr<VNKObjectCache> sharedCache();
    static void setSharedCache(std::shared_ptr<VNKObjectCache> cache);
    // The live TV rollout flag; off until the remote features say otherwise. A change switches
    // every server's managers that depend on it.
    static void setLiveTVFeatureEnabled(bool enabled);
    static bool liveTVFeatureEnabled();

    // VNKDevice and VNKServer
    bool owned() const override { return deviceOwned(); }
    std::shared_ptr<VNKDeviceDescriptor> descriptor() const override { return deviceDescriptor(); }
    std::shared_ptr<VNKConnectionDescriptor> connectionDescriptor() const override;
    VNKConnectionRoute connectionRoute() const override;
    std::optional<std::string> identifier() const override { return deviceIdentifier(); }
    std::string description() const override;

    // Facts and capabilities.
    std::shared_ptr<VNKVersion> version() const;
    bool versionAtLeast(const std::string& text) const;
    bool isCloudServer() const;
    bool allowsPlaylistEditing() const;
    bool supportsPhotoTranscoding() const;
    bool supportsAudioTranscoding() const;
    bool supportsVideoTranscoding() const;
    bool supportsPhotoAutoTags() const;
    bool isSecondaryServer() const;
    bool supportsPlayQueueGeneration() const;
    bool supportsSubtitleTranscoding() const;
    bool supportsResumeAudioFromOffset() const { return versionAtLeast("0.9.14.0"); }
    bool supportsHubSearch() const { return versionAtLeast("0.9.16.0"); }
    // The account service answers both without a version fact of its own.
    virtual bool supportsMediaProviders() const;
    virtual bool supportsEventSource() const { return versionAtLeast("1.7") && owned(); }
    bool supportsActivities() const;
    bool supportsDVR() const { return supportsMediaProviders() && supportsActivities(); }
    bool supportsLiveTV() const override;
    bool supportsBasicTimeshifting() const;
    bool shouldHandleHostnameVerification() const { return deviceDescriptor()->type() == VNKDeviceType::Standard; }
    // Width and height from "<w>x<h>"; zero for any other text.
    std::pair<double, double> maxTranscoderResolution() const;
    uint64_t maxUploadBitrate() const override;
    std::optional<std::string> maxUploadBitrateReason() const override;
    std::optional<std::string> maxUploadBitrateReasonMessage() const override;
    bool supportsAutomaticBitrate() const override;
    void setHasPermissionToDowngradeSecurity();
    bool hasPermissionToDowngradeSecurity() const;

    // Per-server parts. A new content source at every call.
    virtual std::shared_ptr<VNKServerContentSource> defaultContentSource();
    // What the server shows when selected: a media server always its own content source (a new
    // object each time), the cloud the media provider chosen last. Observable as
    // "selectedContentSource" where it can change.
    virtual std::shared_ptr<VNKServerContentSource> selectedContentSource() { return defaultContentSource(); }
    // A media server has one source, so there is nothing to choose: the block runs at once.
    virtual void selectContentSource(const std::shared_ptr<VNKServerContentSource>& /*contentSource*/, std::function<void()> completion) {
        if (completion) completion();
    }
    std::shared_ptr<VNKActivityManager> activityManager() const { return activityManager_; }
    std::shared_ptr<VNKMediaProviderManager> mediaProviderManager() const { return mediaProviderManager_; }
    std::shared_ptr<VNKMediaSubscriptionScheduleActivation> mediaSubscriptionScheduleActivation() const {
        return mediaSubscriptionScheduleActivation_;
    }
    std::shared_ptr<platform::runtime::Object> activityWithUUID(const std::string& uuid) const;
    std::shared_ptr<VNKMediaSubscriptionScheduleManager> mediaSubscriptionScheduleManager() const override;
    std::vector<VNKMediaProviderContentSourcePtr> mediaProviderContentSources() const;
    std::vector<VNKMediaProviderContentSourcePtr> mediaProviderContentSourcesForProtocol(int64_t protocol) const;
    // Observers of the server's "mediaProviderContentSources" follow the manager's list.
    static std::vector<std::string> keyPathsForValuesAffectingMediaProviderContentSources() {
        return {"mediaProviderManager.mediaProviderContentSources"};
    }
    platform::foundation::Value valueForKey(const std::string& key) const override;

    void activityManagerActivityDidBegin(VNKActivityManager& manager, const std::shared_ptr<platform::runtime::Object>& activity) override;
    void activityManagerActivityDidEnd(VNKActivityManager& manager, const std::shared_ptr<platform::runtime::Object>& activity) override;
    // New account facts may switch managers on or off while the server is in use, and so may
    // another account: whether the server is the user's own decides its activities and events.
    void accountControllerDidUpdateAccount(VNKAccountController& controller) override;
    void accountControllerDidChangeAccount(VNKAccountController& controller) override;
    // The managers whose condition holds work while the server is in use.
    void didBecomeActive() override;
    void didResignActive() override;

    // Connection manager delegate.
    std::optional<VNKResponseObject> connectionManagerValidateResponseObjectFromURLFailureReason(
        VNKConnectionManager& manager, const VNKResponseObject& responseObject, const std::string& URL,
        VNKConnectionFailureReason* reason) override;
    void connectionManagerDidSetActiveConnectionWithValidatedResponseObjectFromURL(const std::shared_ptr<VNKConnectionManager>& manager,
                                                                                   const VNKResponseObject& validated,
                                                                                   const std::string& URL) override;

    // Requests. Each returns its task, already running; completions run on the main thread.
    VNKNetworkTaskPtr networkTaskWithMethod(const std::string& method, const std::string& URLString,
                                            std::optional<platform::foundation::Dictionary> parameters, URLRequestModifier requestModifier,
                                            bool usingCache, NetworkTaskCompletion completion);
    VNKNetworkTaskPtr GET(const std::string& path, std::optional<platform::foundation::Dictionary> parameters,
                          NetworkTaskCompletion completion);
    VNKNetworkTaskPtr POST(const std::string& path, std::optional<platform::foundation::Dictionary> parameters,
                           NetworkTaskCompletion completion);
    VNKNetworkTaskPtr PUT(const std::string& path, std::optional<platform::foundation::Dictionary> parameters,
                          NetworkTaskCompletion completion);
    VNKNetworkTaskPtr DELETE(const std::string& path, std::optional<platform::foundation::Dictionary> parameters,
                             NetworkTaskCompletion completion);
    // The XML document as the body, without form parameters.
    VNKNetworkTaskPtr POSTXMLDocument(const std::string& path, const platform::foundation::XMLDocument& document,
                                      NetworkTaskCompletion completion);
    // The model's XML as the body, without form parameters.
    VNKNetworkTaskPtr POSTModel(const std::string& path, const VNKXMLSerializable& model, NetworkTaskCompletion completion);
    void executeNetworkTask(const VNKNetworkTaskPtr& task);
    std::optional<std::string> cacheKeyForURLString(const std::string& URLString) const;
    std::optional<std::string> localFilePathForURLString(const std::string&) const { return std::nullopt; }
    bool networkTaskAttemptRecoveryFromError(const VNKNetworkTaskPtr& task, const platform::ErrorPtr& error) override;
    bool shouldAttemptRecoveryFromError(const platform::ErrorPtr& error) const;
    // The request of the server's event channel, or nothing when the server has none.
    void generateEventSourceURLRequest(std::function<void(const std::optional<platform::net::URLRequest>&)> completion);

    // The server's event channel: the server becomes the manager's delegate (it builds the
    // channel's request) and the channel opens when it should.
    // A replaced manager's channel closes and its handlers move to the new one.
    void setEventSourceManager(std::shared_ptr<VNKEventSourceManager> manager);
    std::shared_ptr<VNKEventSourceManager> eventSourceManager() const;
    void addEventSourceMessageHandler(VNKEventSourceMessageHandlerPtr handler);
    void removeEventSourceMessageHandler(const VNKEventSourceMessageHandlerPtr& handler);
    // The block gets the JSON object of every event of that name for as long as the owner lives;
    // there is no ending an observation earlier.
    void observeEventOwnerWithBlock(const std::string& eventName, platform::runtime::Object& owner,
                                    VNKEventSourceJSONMessageHandler::ProcessBlock block);
    void generateURLRequestForEventSourceManager(VNKEventSourceManager& manager,
                                                 std::function<void(std::optional<platform::net::URLRequest>)> completion) override;

    VNKDataTaskPtr dataTaskWithMethodURLStringParametersRequestModifierCompletionHandler(const std::string& method,
                                                                                         const std::string& URLString,
                                                                                         const platform::foundation::Dictionary* parameters,
                                                                                         RequestModifier requestModifier,
                                                                                         DataTaskCompletion completion) override;

protected:
    void init() override;
    // What a subclass's own factory hands over before it runs `init`.
    void setComponentProviders(std::shared_ptr<VNKConnectionManagerProvider> connectionManagerProvider,
                               VNKServerComponentProviders providers) {
        connectionManagerProvider_ = std::move(connectionManagerProvider);
        providers_ = std::move(providers);
    }

private:
    std::shared_ptr<VNKServerDevice> self() { return std::static_pointer_cast<VNKServerDevice>(shared_from_this()); }
    std::shared_ptr<VNKServerInfo> serverInfo() const { return std::static_pointer_cast<VNKServerInfo>(info()); }
    platform::foundation::Value fact(const std::string& key) const;

    void configureActivatableObjectGroup();
    void adoptEventSourceManager(const std::shared_ptr<VNKEventSourceManager>& manager);

    std::shared_ptr<VNKConnectionManagerProvider> connectionManagerProvider_;
    VNKServerComponentProviders providers_;
    std::shared_ptr<VNKActivityManager> activityManager_;
    std::shared_ptr<VNKMediaProviderManager> mediaProviderManager_;
    std::shared_ptr<VNKMediaSubscriptionScheduleActivation> mediaSubscriptionScheduleActivation_;
    std::shared_ptr<VNKActivatableObjectGroup> activatableObjects_;
    mutable std::mutex eventSourceMutex_;
    std::shared_ptr<VNKEventSourceManager> eventSourceManager_;
    platform::runtime::ObservationToken mediaProviderSourcesObservation_;
};

// Keeps one handler registered on a server while it lives; the server is held weakly.
class VNKServerEventSourceMessageHandlerWrapper {
public:
    VNKServerEventSourceMessageHandlerWrapper(const std::shared_ptr<VNKServerDevice>& server, VNKEventSourceMessageHandlerPtr handler);
    ~VNKServerEventSourceMessageHandlerWrapper();
    VNKServerEventSourceMessageHandlerWrapper(const VNKServerEventSourceMessageHandlerWrapper&) = delete;
    VNKServerEventSourceMessageHandlerWrapper& operator=(const VNKServerEventSourceMessageHandlerWrapper&) = delete;

    std::shared_ptr<VNKServerDevice> server() const { return server_.lock(); }
    const VNKEventSourceMessageHandlerPtr& handler() const { return handler_; }

private:
    const std::weak_ptr<VNKServerDevice> server_;
    const VNKEventSourceMessageHandlerPtr handler_;
};

// The wrappers an object owns, released with it (made on first use).
struct VNKServerEventSourceMessageHandlerWrappers {
    std::mutex mutex;
    std::vector<std::unique_ptr<VNKServerEventSourceMessageHandlerWrapper>> wrappers;
};
std::shared_ptr<VNKServerEventSourceMessageHandlerWrappers> vnk_eventSourceMessageHandlerWrappers(platform::runtime::Object& owner);
