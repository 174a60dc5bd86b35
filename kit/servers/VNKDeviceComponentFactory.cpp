#include "kit/servers/VNKDeviceComponentFactory.h"

#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/network/VNKVornConnection.h"
#include "kit/network/VNKVornEmbeddedServerConnection.h"
#include "kit/servers/VNKCloud.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"

VNKDeviceComponentFactory::VNKDeviceComponentFactory(std::shared_ptr<VNKAccountControllerProvider> accountControllerProvider,
                                                     std::shared_ptr<VNKHTTPRequestSerializerSources> requestSources,
                                                     std::shared_ptr<VNKDeviceInfoManager> deviceInfoManager,
                                                     std::shared_ptr<VNKReachabilityManager> reachabilityManager,
                                                     std::shared_ptr<VNKWifiConnectionManager> wifiConnectionManager, Neighbours neighbours)
    : accountControllerProvider_(std::move(accountControllerProvider)),
      requestSources_(std::move(requestSources)),
      deviceInfoManager_(std::move(deviceInfoManager)),
      reachabilityManager_(std::move(reachabilityManager)),
      wifiConnectionManager_(std::move(wifiConnectionManager)),
      neighbours_(std::move(neighbours)) {}

std::shared_ptr<VNKServerManager> VNKDeviceComponentFactory::serverManager() const {
    std::lock_guard g(mutex_);
    VNK_ASSERT(serverManager_ != nullptr, "Server manager is not set yet");
    return serverManager_;
}

void VNKDeviceComponentFactory::setServerManager(std::shared_ptr<VNKServerManager> serverManager) {
    std::lock_guard g(mutex_);
    serverManager_ = std::move(serverManager);
}

std::shared_ptr<VNKCloud> VNKDeviceComponentFactory::cloud() const {
    std::lock_guard g(mutex_);
    return cloud_.lock();
}

void VNKDeviceComponentFactory::setCloud(const std::shared_ptr<VNKCloud>& cloud) {
    std::lock_guard g(mutex_);
    cloud_ = cloud;
}

void VNKDeviceComponentFactory::setRequestSerializerDelegate(std::weak_ptr<VNKHTTPRequestSerializerDelegate> delegate) {
    std::lock_guard g(mutex_);
    requestSerializerDelegate_ = std::move(delegate);
}

void VNKDeviceComponentFactory::setSessionConfiguration(platform::net::URLSessionConfiguration configuration) {
    std::lock_guard g(mutex_);
    sessionConfiguration_ = std::move(configuration);
}

std::optional<platform::foundation::Dictionary> VNKDeviceComponentFactory::headersForHTTPRequestSerializer(
    const VNKHTTPRequestSerializer& serializer) {
    std::shared_ptr<VNKHTTPRequestSerializerDelegate> delegate;
    {
        std::lock_guard g(mutex_);
        delegate = requestSerializerDelegate_.lock();
    }
    return delegate ? delegate->headersForHTTPRequestSerializer(serializer) : std::nullopt;
}

std::shared_ptr<VNKDeviceBase> VNKDeviceComponentFactory::deviceWithDescriptor(const VNKDeviceDescriptorPtr& descriptor) {
    auto accountController = [this] { return accountControllerProvider_ ? accountControllerProvider_->accountController() : nullptr; };
    if (descriptor && descriptor->kind() == VNKDeviceKind::Server) {
        auto info = std::static_pointer_cast<VNKServerInfo>(infoForDeviceWithDescriptor(descriptor));
        auto me = self();
        return VNKServerDevice::create(accountController(), me, descriptor, std::move(info), {me, me, me, me, me});
    }
    if (descriptor && descriptor->kind() == VNKDeviceKind::Player && descriptor->type() == VNKDeviceType::Standard) {
        auto info = std::static_pointer_cast<VNKPlayerInfo>(infoForDeviceWithDescriptor(descriptor));
        auto group = neighbours_.playQueueGroupProvider ? neighbours_.playQueueGroupProvider->playQueueGroup() : nullptr;
        if (neighbours_.remotePlayerMaker)
            return neighbours_.remotePlayerMaker->remotePlayerWithDescriptor(accountController(), self(), descriptor, std::move(info),
                                                                             std::move(group), neighbours_.playRequestEvaluatorFactory);
        return VNKRemotePlayerStandIn::create(accountController(), self(), descriptor, std::move(info), std::move(group),
                                              neighbours_.playRequestEvaluatorFactory);
    }
    VNK_ASSERT(false, "Unable to create device for descriptor " + (descriptor ? descriptor->description() : std::string("(null)")));
    return nullptr;
}

std::shared_ptr<VNKDeviceInfo> VNKDeviceComponentFactory::infoForDeviceWithDescriptor(const VNKDeviceDescriptorPtr& descriptor) {
    if (descriptor && descriptor->kind() == VNKDeviceKind::Server) return vn::make<VNKServerInfo>(deviceInfoManager_, descriptor);
    if (descriptor && descriptor->kind() == VNKDeviceKind::Player) return vn::make<VNKPlayerInfo>(deviceInfoManager_, descriptor);
    VNK_ASSERT(false, "Couldn't create device info for descriptor " + (descriptor ? descriptor->description() : std::string("(null)")));
    return nullptr;
}

VNKConnectionManagerPtr VNKDeviceComponentFactory::connectionManagerForDevice(const std::shared_ptr<VNKConnectionManagerDevice>& device) {
    int64_t options = 0;
    if (device && (device->connectionDeviceType() == static_cast<int64_t>(VNKDeviceType::Embedded) ||
                   device->connectionDeviceKind() == static_cast<int64_t>(VNKDeviceKind::Player))) {
        options = VNKConnectionSelectionOptionAllowInsecure;
    }
    return VNKConnectionManager::create(self(), reachabilityManager_, wifiConnectionManager_, device, options);
}

VNKConnectionPtr VNKDeviceComponentFactory::connectionWithDescriptorForDevice(const VNKConnectionDescriptorPtr& descriptor,
                                                                              const std::shared_ptr<VNKConnectionManagerDevice>& device) {
    bool server = device && device->connectionDeviceKind() == static_cast<int64_t>(VNKDeviceKind::Server);
    bool player = device && device->connectionDeviceKind() == static_cast<int64_t>(VNKDeviceKind::Player);
    if (descriptor && server && descriptor->kind() == VNKConnectionKind::Vorn) {
        if (device->connectionDeviceType() == static_cast<int64_t>(VNKDeviceType::CloudService)) {
            return VNKVornCloudConnection::create(self(), reachabilityManager_, self(), device, descriptor);
        }
        if (device->connectionDeviceType() == static_cast<int64_t>(VNKDeviceType::Embedded)) {
            return VNKVornEmbeddedServerConnection::create(self(), reachabilityManager_, neighbours_.embeddedServerManager, device,
                                                           descriptor);
        }
        return VNKVornConnection::create<VNKVornServerConnection>(self(), reachabilityManager_, device, descriptor);
    }
    const auto& maker = neighbours_.remotePlayerMaker;
    if (descriptor && player && descriptor->kind() == VNKConnectionKind::Vorn) {
        if (maker) return maker->vornPlayerConnection(self(), reachabilityManager_, device, descriptor);
        return std::make_shared<VNKVornPlayerConnectionStandIn>(reachabilityManager_, nullptr, device, descriptor);
    }
    if (descriptor && player && descriptor->kind() == VNKConnectionKind::GoogleCast) {
        auto accountController = accountControllerProvider_ ? accountControllerProvider_->accountController() : nullptr;
        if (neighbours_.castPlayerConnectionMaker)
            return neighbours_.castPlayerConnectionMaker->castPlayerConnection(std::move(accountController), serverManager(),
                                                                               neighbours_.playbackOptionsProvider, device, descriptor);
        return std::make_shared<VNKCastPlayerConnectionStandIn>(std::move(accountController),
                                                                maker ? maker->remoteTimelineManager() : nullptr, serverManager(),
                                                                neighbours_.playbackOptionsProvider, device, descriptor);
    }
    VNK_ASSERT(false, "Unable to create connection for descriptor " + (descriptor ? descriptor->description() : std::string("(null)")));
    return nullptr;
}

VNKHTTPRequestSerializerPtr VNKDeviceComponentFactory::HTTPRequestSerializerForConnection(
    const std::shared_ptr<VNKVornConnection>& connection) {
    auto serializer = std::make_shared<VNKHTTPRequestSerializer>(requestSources_, connection);
    serializer->setDelegate(std::static_pointer_cast<VNKHTTPRequestSerializerDelegate>(self()));
    return serializer;
}

VNKHTTPSessionManagerPtr VNKDeviceComponentFactory::HTTPSessionManagerForConnection(const std::shared_ptr<VNKVornConnection>& connection) {
    platform::net::URLSessionConfiguration configuration;
    {
        std::lock_guard g(mutex_);
        configuration = sessionConfiguration_;
    }
    return std::make_shared<VNKHTTPSessionManager>(connection, HTTPRequestSerializerForConnection(connection),
                                                   std::make_shared<VNKHTTPResponseSerializer>(), configuration);
}

std::shared_ptr<VNKTokenManager> VNKDeviceComponentFactory::tokenManager() const {
    std::lock_guard g(mutex_);
    return tokenManager_;
}

void VNKDeviceComponentFactory::setTokenManager(std::shared_ptr<VNKTokenManager> tokenManager) {
    std::lock_guard g(mutex_);
    tokenManager_ = std::move(tokenManager);
}

std::shared_ptr<VNKServerContentSource> VNKDeviceComponentFactory::contentSourceForServer(const std::shared_ptr<VNKServerDevice>& server) {
    return std::make_shared<VNKServerContentSource>(server, tokenManager());
}

std::shared_ptr<VNKActivityManager> VNKDeviceComponentFactory::activityManagerForServer(const std::shared_ptr<VNKServerDevice>& server) {
    return vn::make<VNKActivityManager>(server);
}

std::shared_ptr<VNKMediaProviderManager> VNKDeviceComponentFactory::mediaProviderManagerForServer(
    const std::shared_ptr<VNKServerDevice>& server) {
    return vn::make<VNKMediaProviderManager>(server);
}

std::shared_ptr<VNKMediaSubscriptionScheduleActivation> VNKDeviceComponentFactory::mediaSubscriptionScheduleManagerForServer(
    const std::shared_ptr<VNKServerDevice>& server) {
    return vn::make<VNKMediaSubscriptionScheduleActivation>(server);
}

std::shared_ptr<VNKEventSourceManager> VNKDeviceComponentFactory::eventSourceManagerForServer(
    const std::shared_ptr<VNKServerDevice>& server) {
    auto accountController = accountControllerProvider_ ? accountControllerProvider_->accountController() : nullptr;
    auto manager = vn::make<VNKEventSourceManager>(std::move(accountController), server);
    std::lock_guard g(mutex_);
    manager->setStreamConfiguration(sessionConfiguration_);
    return manager;
}
