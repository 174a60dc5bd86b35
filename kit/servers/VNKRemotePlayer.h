#pragma once
// Players on other devices and the connections that control them. Remote control and casting
// are not part of the app yet: these classes give the devices and connections of those kinds an
// identity, so they can be listed and tested, and do nothing more.

#include "kit/network/VNKConnection.h"
#include "kit/network/VNKReachabilityManager.h"
#include "kit/servers/VNKDevice.h"
#include "kit/servers/VNKDeviceBase.h"

#include <memory>
#include <mutex>

class VNKServerManager;
class VNKTimelineContainer;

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

// One per player connection.
class VNKRemoteTimelineManager : public platform::runtime::Object {
    VN_CLASS(VNKRemoteTimelineManager, Object)
};

class VNKRemotePlayer : public VNKDevice, public VNKDeviceBase {
public:
    VN_CLASS(VNKRemotePlayer, VNKDevice)

    static std::shared_ptr<VNKRemotePlayer> create(std::shared_ptr<VNKAccountController> accountController,
                                                   std::shared_ptr<VNKConnectionManagerProvider> connectionManagerProvider,
                                                   VNKDeviceDescriptorPtr descriptor, std::shared_ptr<VNKPlayerInfo> info,
                                                   std::shared_ptr<VNKPlayQueueGroup> playQueueGroup,
                                                   std::shared_ptr<VNKPlayRequestEvaluatorFactory> playRequestEvaluatorFactory);
    VNKRemotePlayer(std::shared_ptr<VNKAccountController> accountController, VNKDeviceDescriptorPtr descriptor,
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

// What every connection to a player carries: the timeline manager made for it alone. The test
// of either kind passes at once, as the base's does.
class VNKRemotePlayerConnection : public VNKConnection {
    VN_CLASS(VNKRemotePlayerConnection, VNKConnection)

    VNKRemotePlayerConnection(std::shared_ptr<VNKRemoteTimelineManager> remoteTimelineManager, std::weak_ptr<VNKConnectionDevice> device,
                              VNKConnectionDescriptorPtr descriptor)
        : VNKConnection(std::move(device), std::move(descriptor)), remoteTimelineManager_(std::move(remoteTimelineManager)) {}

    const std::shared_ptr<VNKRemoteTimelineManager>& remoteTimelineManager() const { return remoteTimelineManager_; }

private:
    std::shared_ptr<VNKRemoteTimelineManager> remoteTimelineManager_;
};

// Remote control of a player speaking our protocol.
class VNKVornPlayerConnection : public VNKRemotePlayerConnection {
    VN_CLASS(VNKVornPlayerConnection, VNKRemotePlayerConnection)

    VNKVornPlayerConnection(std::shared_ptr<VNKReachabilityManager> reachabilityManager,
                            std::shared_ptr<VNKRemoteTimelineManager> remoteTimelineManager, std::weak_ptr<VNKConnectionDevice> device,
                            VNKConnectionDescriptorPtr descriptor)
        : VNKRemotePlayerConnection(std::move(remoteTimelineManager), std::move(device), std::move(descriptor)),
          reachabilityManager_(std::move(reachabilityManager)) {}

    // A timeline the player posted. Any thread; the newest one is kept until the timeline
    // manager takes them.
    void updateStateWithTimelineContainer(std::shared_ptr<VNKTimelineContainer> container) {
        std::lock_guard lock(timelineMutex_);
        lastTimelineContainer_ = std::move(container);
    }
    std::shared_ptr<VNKTimelineContainer> lastTimelineContainer() const {
        std::lock_guard lock(timelineMutex_);
        return lastTimelineContainer_;
    }

private:
    std::shared_ptr<VNKReachabilityManager> reachabilityManager_;
    mutable std::mutex timelineMutex_;
    std::shared_ptr<VNKTimelineContainer> lastTimelineContainer_;
};

// A cast receiver.
class VNKCastPlayerConnection : public VNKRemotePlayerConnection {
    VN_CLASS(VNKCastPlayerConnection, VNKRemotePlayerConnection)

    VNKCastPlayerConnection(std::shared_ptr<VNKAccountController> accountController,
                            std::shared_ptr<VNKRemoteTimelineManager> remoteTimelineManager,
                            std::shared_ptr<VNKServerManager> serverManager,
                            std::shared_ptr<VNKPlaybackOptionsProvider> playbackOptionsProvider, std::weak_ptr<VNKConnectionDevice> device,
                            VNKConnectionDescriptorPtr descriptor)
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
