#pragma once
// Players on other devices and the connections that control them, as this floor knows them. The
// real players and connections are made on the playback floors and reach the device component
// factory through a maker the app registers (VNKRemotePlayerMaker). A factory without one makes
// the stand-ins below: they give the devices and connections of those kinds an identity, so they
// can be listed and tested, and do nothing more.

#include "kit/network/VNKConnection.h"
#include "kit/network/VNKReachabilityManager.h"
#include "kit/servers/VNKDevice.h"
#include "kit/servers/VNKDeviceBase.h"

#include <memory>
#include <mutex>

class VNKServerManager;
class VNKTimelineContainer;
class VNKRemoteTimelineManager;
class VNKHTTPSessionManagerProvider;

// What remote players and cast connections are handed by the app. They are defined on the
// floors of the queues and the playback options; this floor only holds them.
class VNKPlaybackOptionsProvider;
class VNKPlayQueueGroup;
class VNKPlayRequestEvaluatorFactory;
class VNKPlayQueueGroupProvider {
public:
    virtual ~VNKPlayQueueGroupProvider() = default;
    virtual std::shared_ptr<VNKPlayQueueGroup> playQueueGroup() { return nullptr; }
};

// A connection to which a remote player posts its timelines (through the local web server).
class VNKTimelineContainerReceiver {
public:
    virtual ~VNKTimelineContainerReceiver() = default;
    // Any thread.
    virtual void updateStateWithTimelineContainer(std::shared_ptr<VNKTimelineContainer> container) = 0;
    // The last container posted, whether or not it was applied.
    virtual std::shared_ptr<VNKTimelineContainer> lastTimelineContainer() const = 0;
};

// Makes the real remote players, their companion connections and timeline managers.
class VNKRemotePlayerMaker {
public:
    virtual ~VNKRemotePlayerMaker() = default;
    virtual std::shared_ptr<VNKDeviceBase> remotePlayerWithDescriptor(
        std::shared_ptr<VNKAccountController> accountController,
        const std::shared_ptr<VNKConnectionManagerProvider>& connectionManagerProvider, VNKDeviceDescriptorPtr descriptor,
        std::shared_ptr<VNKPlayerInfo> info, std::shared_ptr<VNKPlayQueueGroup> playQueueGroup,
        std::shared_ptr<VNKPlayRequestEvaluatorFactory> playRequestEvaluatorFactory) = 0;
    virtual VNKConnectionPtr vornPlayerConnection(const std::shared_ptr<VNKHTTPSessionManagerProvider>& sessionManagerProvider,
                                                  std::shared_ptr<VNKReachabilityManager> reachabilityManager,
                                                  std::weak_ptr<VNKConnectionDevice> device, VNKConnectionDescriptorPtr descriptor) = 0;
    virtual std::shared_ptr<VNKRemoteTimelineManager> remoteTimelineManager() = 0;
};

// Makes the real connections to cast receivers.
class VNKCastPlayerConnectionMaker {
public:
    virtual ~VNKCastPlayerConnectionMaker() = default;
    virtual VNKConnectionPtr castPlayerConnection(std::shared_ptr<VNKAccountController> accountController,
                                                  std::shared_ptr<VNKServerManager> serverManager,
                                                  std::shared_ptr<VNKPlaybackOptionsProvider> playbackOptionsProvider,
                                                  std::weak_ptr<VNKConnectionDevice> device, VNKConnectionDescriptorPtr descriptor) = 0;
};

class VNKRemotePlayerStandIn : public VNKDevice, public VNKDeviceBase {
public:
    VN_CLASS(VNKRemotePlayerStandIn, VNKDevice)

    static std::shared_ptr<VNKRemotePlayerStandIn> create(std::shared_ptr<VNKAccountController> accountController,
                                                          std::shared_ptr<VNKConnectionManagerProvider> connectionManagerProvider,
                                                          VNKDeviceDescriptorPtr descriptor, std::shared_ptr<VNKPlayerInfo> info,
                                                          std::shared_ptr<VNKPlayQueueGroup> playQueueGroup,
                                                          std::shared_ptr<VNKPlayRequestEvaluatorFactory> playRequestEvaluatorFactory);
    VNKRemotePlayerStandIn(std::shared_ptr<VNKAccountController> accountController, VNKDeviceDescriptorPtr descriptor,
                           std::shared_ptr<VNKPlayerInfo> info);

    bool owned() const override { return deviceOwned(); }
    std::shared_ptr<VNKDeviceDescriptor> descriptor() const override { return deviceDescriptor(); }
    std::shared_ptr<VNKConnectionDescriptor> connectionDescriptor() const override;
    VNKConnectionRoute connectionRoute() const override;
    const std::shared_ptr<VNKPlayQueueGroup>& playQueueGroup() const { return playQueueGroup_; }
    const std::shared_ptr<VNKPlayRequestEvaluatorFactory>& playRequestEvaluatorFactory() const { return playRequestEvaluatorFactory_; }

private:
    std::shared_ptr<VNKPlayQueueGroup> playQueueGroup_;
    std::shared_ptr<VNKPlayRequestEvaluatorFactory> playRequestEvaluatorFactory_;
};

// What every connection to a player carries: the timeline manager made for it alone (none from
// a factory without a maker). The test of either kind passes at once, as the base's does.
class VNKRemotePlayerConnection : public VNKConnection {
    VN_CLASS(VNKRemotePlayerConnection, VNKConnection)

    VNKRemotePlayerConnection(std::shared_ptr<VNKRemoteTimelineManager> remoteTimelineManager, std::weak_ptr<VNKConnectionDevice> device,
                              VNKConnectionDescriptorPtr descriptor)
        : VNKConnection(std::move(device), std::move(descriptor)), remoteTimelineManager_(std::move(remoteTimelineManager)) {}

    const std::shared_ptr<VNKRemoteTimelineManager>& remoteTimelineManager() const { return remoteTimelineManager_; }

private:
    std::shared_ptr<VNKRemoteTimelineManager> remoteTimelineManager_;
};

// Remote control of a player speaking our protocol: keeps what the player posts.
class VNKVornPlayerConnectionStandIn : public VNKRemotePlayerConnection, public VNKTimelineContainerReceiver {
    VN_CLASS(VNKVornPlayerConnectionStandIn, VNKRemotePlayerConnection)

    VNKVornPlayerConnectionStandIn(std::shared_ptr<VNKReachabilityManager> reachabilityManager,
                                   std::shared_ptr<VNKRemoteTimelineManager> remoteTimelineManager,
                                   std::weak_ptr<VNKConnectionDevice> device, VNKConnectionDescriptorPtr descriptor)
        : VNKRemotePlayerConnection(std::move(remoteTimelineManager), std::move(device), std::move(descriptor)),
          reachabilityManager_(std::move(reachabilityManager)) {}

    void updateStateWithTimelineContainer(std::shared_ptr<VNKTimelineContainer> container) override {
        std::lock_guard lock(timelineMutex_);
        lastTimelineContainer_ = std::move(container);
    }
    std::shared_ptr<VNKTimelineContainer> lastTimelineContainer() const override {
        std::lock_guard lock(timelineMutex_);
        return lastTimelineContainer_;
    }

private:
    std::shared_ptr<VNKReachabilityManager> reachabilityManager_;
    mutable std::mutex timelineMutex_;
    std::shared_ptr<VNKTimelineContainer> lastTimelineContainer_;
};

// A cast receiver, without a maker.
class VNKCastPlayerConnectionStandIn : public VNKRemotePlayerConnection {
    VN_CLASS(VNKCastPlayerConnectionStandIn, VNKRemotePlayerConnection)

    VNKCastPlayerConnectionStandIn(std::shared_ptr<VNKAccountController> accountController,
                                   std::shared_ptr<VNKRemoteTimelineManager> remoteTimelineManager,
                                   std::shared_ptr<VNKServerManager> serverManager,
                                   std::shared_ptr<VNKPlaybackOptionsProvider> playbackOptionsProvider,
                                   std::weak_ptr<VNKConnectionDevice> device, VNKConnectionDescriptorPtr descriptor)
        : VNKRemotePlayerConnection(std::move(remoteTimelineManager), std::move(device), std::move(descriptor)),
          accountController_(std::move(accountController)),
          serverManager_(std::move(serverManager)),
          playbackOptionsProvider_(std::move(playbackOptionsProvider)) {}

    const std::shared_ptr<VNKServerManager>& serverManager() const { return serverManager_; }

private:
    std::shared_ptr<VNKAccountController> accountController_;
    std::shared_ptr<VNKServerManager> serverManager_;
    std::shared_ptr<VNKPlaybackOptionsProvider> playbackOptionsProvider_;
};
