#pragma once
// The one place that decides which classes make up a device: devices from descriptors, their
// connection managers and connections, and each connection's session manager and request
// serializer. Every call makes a new object; the factory keeps none of them.

#include "kit/network/VNKConnectionManager.h"
#include "kit/network/VNKHTTPRequestSerializer.h"
#include "kit/network/VNKHTTPSessionManager.h"
#include "kit/servers/VNKDeviceBase.h"
#include "kit/servers/VNKDeviceInfo.h"
#include "kit/servers/VNKDeviceProvider.h"
#include "kit/servers/VNKRemotePlayer.h"
#include "kit/servers/VNKServerComponents.h"

#include <memory>
#include <mutex>

class VNKServerManager;
class VNKEmbeddedServerManager;
class VNKCloud;
class VNKTokenManager;

class VNKAccountControllerProvider {
public:
    virtual ~VNKAccountControllerProvider() = default;
    virtual std::shared_ptr<VNKAccountController> accountController() = 0;
};

class VNKDeviceComponentFactory : public platform::runtime::Object,
                                  public VNKConnectionManagerProvider,
                                  public VNKConnectionProvider,
                                  public VNKHTTPSessionManagerProvider,
                                  public VNKHTTPRequestSerializerProvider,
                                  public VNKHTTPRequestSerializerDelegate,
                                  public VNKServerContentSourceProvider,
                                  public VNKDeviceProvider,
                                  public VNKActivityManagerProvider,
                                  public VNKMediaProviderManagerProvider,
                                  public VNKMediaSubscriptionScheduleManagerProvider,
                                  public VNKEventSourceManagerProvider {
    VN_CLASS(VNKDeviceComponentFactory, Object)

    // The app's parts that players, cast receivers and the embedded server's connections are handed.
    struct Neighbours {
        std::shared_ptr<VNKEmbeddedServerManager> embeddedServerManager;
        std::shared_ptr<VNKPlaybackOptionsProvider> playbackOptionsProvider;
        std::shared_ptr<VNKPlayQueueGroupProvider> playQueueGroupProvider;
        std::shared_ptr<VNKPlayRequestEvaluatorFactory> playRequestEvaluatorFactory;
        // The real remote players and their connections; stand-ins without it.
        std::shared_ptr<VNKRemotePlayerMaker> remotePlayerMaker;
        // The real connections to cast receivers; stand-ins without it.
        std::shared_ptr<VNKCastPlayerConnectionMaker> castPlayerConnectionMaker;
    };

    // `requestSources` gives the request serializers the identity headers, tokens and the signed-in
    // user (the app info, the account controller and the token manager behind one interface).
    VNKDeviceComponentFactory(std::shared_ptr<VNKAccountControllerProvider> accountControllerProvider,
                              std::shared_ptr<VNKHTTPRequestSerializerSources> requestSources,
                              std::shared_ptr<VNKDeviceInfoManager> deviceInfoManager,
                              std::shared_ptr<VNKReachabilityManager> reachabilityManager,
                              std::shared_ptr<VNKWifiConnectionManager> wifiConnectionManager, Neighbours neighbours = {});

    const std::shared_ptr<VNKDeviceInfoManager>& deviceInfoManager() const { return deviceInfoManager_; }
    const Neighbours& neighbours() const { return neighbours_; }
    const std::shared_ptr<VNKReachabilityManager>& reachabilityManager() const { return reachabilityManager_; }
    const std::shared_ptr<VNKWifiConnectionManager>& wifiConnectionManager() const { return wifiConnectionManager_; }
    std::shared_ptr<VNKServerManager> serverManager() const;
    void setServerManager(std::shared_ptr<VNKServerManager> serverManager);
    // The account service as a server. Held weakly: the cloud's connections come from this
    // factory, and whoever made the cloud keeps it.
    std::shared_ptr<VNKCloud> cloud() const;
    void setCloud(const std::shared_ptr<VNKCloud>& cloud);
    // Every serializer the factory made asks the factory for extra headers, which passes the
    // question on to this delegate, so serializers made earlier see a delegate set later.
    void setRequestSerializerDelegate(std::weak_ptr<VNKHTTPRequestSerializerDelegate> delegate);
    // Sessions of the connections and event channels made from now on use this configuration
    // (tests point it at loopback names).
    void setSessionConfiguration(platform::net::URLSessionConfiguration configuration);
    // Handed to the content sources the factory makes, which answer their server's token from it.
    std::shared_ptr<VNKTokenManager> tokenManager() const;
    void setTokenManager(std::shared_ptr<VNKTokenManager> tokenManager);

    std::shared_ptr<VNKDeviceBase> deviceWithDescriptor(const VNKDeviceDescriptorPtr& descriptor) override;
    std::shared_ptr<VNKDeviceInfo> infoForDeviceWithDescriptor(const VNKDeviceDescriptorPtr& descriptor);
    VNKConnectionManagerPtr connectionManagerForDevice(const std::shared_ptr<VNKConnectionManagerDevice>& device) override;
    VNKConnectionPtr connectionWithDescriptorForDevice(const VNKConnectionDescriptorPtr& descriptor,
                                                       const std::shared_ptr<VNKConnectionManagerDevice>& device) override;
    VNKHTTPSessionManagerPtr HTTPSessionManagerForConnection(const std::shared_ptr<VNKVornConnection>& connection) override;
    VNKHTTPRequestSerializerPtr HTTPRequestSerializerForConnection(const std::shared_ptr<VNKVornConnection>& connection) override;
    std::optional<platform::foundation::Dictionary> headersForHTTPRequestSerializer(const VNKHTTPRequestSerializer& serializer) override;
    std::shared_ptr<VNKServerContentSource> contentSourceForServer(const std::shared_ptr<VNKServerDevice>& server) override;
    std::shared_ptr<VNKActivityManager> activityManagerForServer(const std::shared_ptr<VNKServerDevice>& server) override;
    std::shared_ptr<VNKMediaProviderManager> mediaProviderManagerForServer(const std::shared_ptr<VNKServerDevice>& server) override;
    std::shared_ptr<VNKMediaSubscriptionScheduleActivation> mediaSubscriptionScheduleManagerForServer(
        const std::shared_ptr<VNKServerDevice>& server) override;
    // With an account controller of its own; its stream uses the sessions' configuration.
    std::shared_ptr<VNKEventSourceManager> eventSourceManagerForServer(const std::shared_ptr<VNKServerDevice>& server) override;

private:
    std::shared_ptr<VNKDeviceComponentFactory> self() { return std::static_pointer_cast<VNKDeviceComponentFactory>(shared_from_this()); }

    const std::shared_ptr<VNKAccountControllerProvider> accountControllerProvider_;
    const std::shared_ptr<VNKHTTPRequestSerializerSources> requestSources_;
    const std::shared_ptr<VNKDeviceInfoManager> deviceInfoManager_;
    const std::shared_ptr<VNKReachabilityManager> reachabilityManager_;
    const std::shared_ptr<VNKWifiConnectionManager> wifiConnectionManager_;
    const Neighbours neighbours_;
    mutable std::mutex mutex_;
    std::shared_ptr<VNKServerManager> serverManager_;
    std::shared_ptr<VNKTokenManager> tokenManager_;
    std::weak_ptr<VNKCloud> cloud_;
    std::weak_ptr<VNKHTTPRequestSerializerDelegate> requestSerializerDelegate_;
    platform::net::URLSessionConfiguration sessionConfiguration_ = platform::net::URLSessionConfiguration::ephemeralSessionConfiguration();
};
