#pragma once
// The account service as a server device: one fixed https connection to the service's host, no
// root-container check, paths under "/system/" sent to the node service, app-wide notices for
// 401 and 503 answers, and an event channel on the pub/sub service. Every account-service
// request of the kit goes through it, so the token only ever leaves over https to the service's
// own hosts.

#include "kit/servers/VNKCloud.h"
#include "kit/servers/VNKServerDevice.h"

class VNKCloudDevice;
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

inline const std::string VNKCloudUnauthorizedRequestNotification = "VNKCloudUnauthorizedRequestNotification";
inline const std::string VNKCloudServiceUnavailableNotification = "VNKCloudServiceUnavailableNotification";
inline const std::string VNKCloudBadResponseRequestNotificationUserInfoKey = "VNKCloudBadResponseRequestNotificationUserInfoKey";
inline const std::string VNKCloudBadResponseErrorNotificationUserInfoKey = "VNKCloudBadResponseErrorNotificationUserInfoKey";

// Where the account service lives. The node service and the pub/sub service are https hosts of
// the service's domain: the connection only adds the token for https hosts of that domain.
struct VNKCloudHosts {
    std::string vornTVHost = "accounts.vorn.tv";
    uint64_t port = 443;
    std::string nodeServiceBaseURL = "https://node.vorn.tv:32400";
    std::string pubSubHost = "pubsub.vorn.tv";
};

// The account service's configured node endpoint, the one that serves its media: its host, its
// scheme (https unless configured otherwise) and its port (the scheme's own when none is given).
struct VNKCloudNodeEndpoint {
    std::optional<std::string> host;
    uint64_t port = 443;
    std::string protocol = "https";
};
VNKCloudNodeEndpoint VNKCloudNodeEndpointOfServer(const std::shared_ptr<VNKServer>& server);

// The device half: a server whose connection answers are accepted as they come, whose event
// channel runs on the pub/sub service and whose media providers (podcasts, news) are the
// account's own. It never has activities, so it takes no activity-manager provider.
class VNKCloudServerDevice : public VNKServerDevice {
public:
    VN_CLASS(VNKCloudServerDevice, VNKServerDevice)
    VNKCloudServerDevice(std::shared_ptr<VNKAccountController> accountController, VNKDeviceDescriptorPtr descriptor,
                         std::shared_ptr<VNKServerInfo> info, std::shared_ptr<VNKConnectionManagerProvider> provider, VNKCloudHosts hosts,
                         std::string clientIdentifier, VNKServerComponentProviders providers = {});

    bool supportsMediaProviders() const override { return true; }
    bool supportsEventSource() const override { return true; }
    // The cloud's own source, so that the managers' requests are routed and reported as every
    // other cloud request is.
    std::shared_ptr<VNKServerContentSource> defaultContentSource() override;
    void setCloud(const std::shared_ptr<VNKCloudDevice>& cloud);
    const VNKCloudHosts& hosts() const { return hosts_; }

    std::optional<VNKResponseObject> connectionManagerValidateResponseObjectFromURLFailureReason(
        VNKConnectionManager& manager, const VNKResponseObject& responseObject, const std::string& URL,
        VNKConnectionFailureReason* reason) override;
    // No facts to keep; only the news of a route for those who wait for one (the providers' list).
    void connectionManagerDidSetActiveConnectionWithValidatedResponseObjectFromURL(const std::shared_ptr<VNKConnectionManager>&,
                                                                                   const VNKResponseObject&, const std::string&) override;
    void generateURLRequestForEventSourceManager(VNKEventSourceManager& manager,
                                                 std::function<void(std::optional<platform::net::URLRequest>)> completion) override;

    // Every "X-Vorn-" header moves into the query, after the items already there.
    static void moveVornHeadersIntoQuery(platform::net::URLRequest& request);
    // Who is signed in, asked each time the channel's request is built.
    void setAccountSource(std::function<std::shared_ptr<VNKAccount>()> source);
    // Public here: the cloud's factory runs it.
    void init() override { VNKServerDevice::init(); }

    // The media provider chosen last (nothing at first). Only one of the cloud's providers
    // belongs here: anything else is logged and still taken. Observers of
    // "selectedContentSource" hear the change around the completion.
    std::shared_ptr<VNKServerContentSource> selectedContentSource() override;
    void selectContentSource(const std::shared_ptr<VNKServerContentSource>& contentSource, std::function<void()> completion) override;
    platform::foundation::Value valueForKey(const std::string& key) const override;

private:
    std::weak_ptr<VNKCloudDevice> cloud_;
    const VNKCloudHosts hosts_;
    const std::string clientIdentifier_;
    mutable std::mutex accountSourceMutex_;
    std::function<std::shared_ptr<VNKAccount>()> accountSource_;
    mutable std::mutex selectionMutex_;
    std::shared_ptr<VNKServerContentSource> selectedContentSource_;
};

class VNKCloudDevice;

// The cloud's content source. Its requests pass through the cloud device, so "/system/" paths
// reach the node service and 401/503 answers are announced like any other cloud request. Call
// it through this type: the server content source's request methods are not virtual, and the
// base's would skip the cloud.
class VNKCloudContentSource : public VNKServerContentSource {
public:
    VN_CLASS(VNKCloudContentSource, VNKServerContentSource)
    explicit VNKCloudContentSource(const std::shared_ptr<VNKCloudDevice>& cloud);

    std::shared_ptr<VNKCloudDevice> cloud() const { return cloud_.lock(); }
    // A task that fails with no connection when the cloud is gone.
    VNKNetworkTaskPtr networkTaskWithMethod(const std::string& method, const std::string& path,
                                            std::optional<platform::foundation::Dictionary> parameters,
                                            VNKNetworkTask::RequestModifier requestModifier,
                                            VNKNetworkTask::CompletionHandler completion) override;

private:
    const std::weak_ptr<VNKCloudDevice> cloud_;
};

class VNKCloudDevice : public VNKCloud {
public:
    VN_CLASS(VNKCloudDevice, VNKCloud)
    using NetworkTaskCompletion = VNKNetworkTask::CompletionHandler;
    using ContentSourcePtr = std::shared_ptr<platform::runtime::Object>;
    // The first metadata item of a container answer, or nothing; the model floor knows which
    // children those are.
    using MetadataReader = std::function<VNKResponseObject(const VNKResponseObject& container, const std::string& path)>;
    using MetadataCompletion = std::function<void(const VNKResponseObject& metadataItem, const platform::ErrorPtr& error)>;

    // The components are those of any server but the activity manager, which the cloud never
    // gets; without them the cloud has no event channel and no media providers.
    static std::shared_ptr<VNKCloudDevice> create(std::shared_ptr<VNKConnectionManagerProvider> provider,
                                                  std::shared_ptr<VNKServerInfo> info, std::string clientIdentifier,
                                                  VNKCloudHosts hosts = {}, VNKServerComponentProviders components = {});

    static VNKDeviceDescriptorPtr cloudDeviceDescriptor(const VNKCloudHosts& hosts = {});
    static VNKConnectionDescriptorPtr cloudConnectionDescriptor(const VNKCloudHosts& hosts = {});
    // The service's environment is fixed: the setters only log, the getter answers -1.
    static void setVornTVEnvironment(int64_t environment);
    static int64_t vornTVEnvironment();

    const std::shared_ptr<VNKCloudServerDevice>& server() const { return server_; }
    const VNKCloudHosts& hosts() const { return hosts_; }
    VNKDeviceState state() const { return server_->state(); }
    std::shared_ptr<VNKAccountController> accountController() const;
    // The event channel opens once there is an account controller to ask for the account.
    void setAccountController(std::shared_ptr<VNKAccountController> controller);
    bool supportsMediaProviders() const { return true; }
    bool supportsEventSource() const { return true; }
    void addEventSourceMessageHandler(VNKEventSourceMessageHandlerPtr handler) {
        server_->addEventSourceMessageHandler(std::move(handler));
    }

    // VNKDevice and VNKServer
    bool owned() const override { return true; }
    bool supportsLiveTV() const override { return false; }
    std::shared_ptr<VNKDeviceDescriptor> descriptor() const override { return server_->descriptor(); }
    std::shared_ptr<VNKConnectionDescriptor> connectionDescriptor() const override { return server_->connectionDescriptor(); }
    VNKConnectionRoute connectionRoute() const override { return server_->connectionRoute(); }
    VNKDataTaskPtr dataTaskWithMethodURLStringParametersRequestModifierCompletionHandler(const std::string& method,
                                                                                         const std::string& URLString,
                                                                                         const platform::foundation::Dictionary* parameters,
                                                                                         RequestModifier requestModifier,
                                                                                         DataTaskCompletion completion) override;
    std::shared_ptr<VNKNetworkTask> GETParametersCompletionHandler(const std::string& path,
                                                                   const platform::foundation::Dictionary* parameters,
                                                                   Completion completion) override;

    // Requests: "/system/" paths go to the node service, the rest to the account service; the
    // completion runs after the 401/503 notices and receives the unchanged result.
    VNKNetworkTaskPtr networkTaskWithMethod(const std::string& method, const std::string& URLString,
                                            std::optional<platform::foundation::Dictionary> parameters,
                                            VNKNetworkTask::RequestModifier requestModifier, bool usingCache,
                                            NetworkTaskCompletion completion);
    VNKNetworkTaskPtr GET(const std::string& path, std::optional<platform::foundation::Dictionary> parameters,
                          NetworkTaskCompletion completion);
    VNKNetworkTaskPtr POST(const std::string& path, std::optional<platform::foundation::Dictionary> parameters,
                           NetworkTaskCompletion completion);
    VNKNetworkTaskPtr PUT(const std::string& path, std::optional<platform::foundation::Dictionary> parameters,
                          NetworkTaskCompletion completion);
    VNKNetworkTaskPtr DELETE(const std::string& path, std::optional<platform::foundation::Dictionary> parameters,
                             NetworkTaskCompletion completion);
    std::string routedURLString(const std::string& URLString) const;
    // Runs the 401/503 notices before handing the unchanged result on.
    NetworkTaskCompletion completionReportingBadResponses(NetworkTaskCompletion completion);
    void handleBadResponse(int64_t statusCode, const std::optional<platform::net::URLRequest>& request, const platform::ErrorPtr& error);

    // Content sources. A new default content source at every call.
    std::shared_ptr<VNKCloudContentSource> defaultContentSource();
    // The server's providers; observers of the cloud's "mediaProviderContentSources" hear them
    // change.
    std::vector<ContentSourcePtr> mediaProviderContentSources() const;
    // The cloud server's choice (see there); observers of either object hear it change.
    ContentSourcePtr selectedContentSource() const;
    void selectContentSource(const ContentSourcePtr& contentSource, std::function<void()> completion);
    platform::foundation::Value valueForKey(const std::string& key) const override;

    // Metadata of an outside web address, looked up by the node service: the answer's first
    // metadata item (nothing without one) and the error.
    void setMetadataReader(MetadataReader reader);
    void loadMetadataWithURL(const std::string& URL, MetadataCompletion completion);

    VNKCloudDevice(std::shared_ptr<VNKCloudServerDevice> server, VNKCloudHosts hosts);

private:
    const std::shared_ptr<VNKCloudServerDevice> server_;
    const VNKCloudHosts hosts_;
    mutable std::mutex mutex_;
    std::shared_ptr<VNKAccountController> accountController_;
    MetadataReader metadataReader_;
    platform::runtime::ObservationToken mediaProviderSourcesObservation_;
};
