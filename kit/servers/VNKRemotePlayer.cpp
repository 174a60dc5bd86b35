/*
 * Builds a player device that carries its identity and the two objects handed to it, and answers
 * questions about its connection from whichever one is active at that moment.
 */
#include "kit/servers/VNKRemotePlayer.h"

std::shared_ptr<VNKRemotePlayerStandIn> VNKRemotePlayerStandIn::create(
    std::shared_ptr<VNKAccountController> accountController, std::shared_ptr<VNKConnectionManagerProvider> connectionManagerProvider,
    VNKDeviceDescriptorPtr descriptor, std::shared_ptr<VNKPlayerInfo> info, std::shared_ptr<VNKPlayQueueGroup> playQueueGroup,
    std::shared_ptr<VNKPlayRequestEvaluatorFactory> playRequestEvaluatorFactory) {
    auto player = std::make_shared<VNKRemotePlayerStandIn>(std::move(accountController), std::move(descriptor), std::move(info));
    player->playQueueGroup_ = std::move(playQueueGroup);
    player->playRequestEvaluatorFactory_ = std::move(playRequestEvaluatorFactory);
    // Takes the finished shared pointer, which doesn't exist yet inside the constructor; both
    // fields above are already filled when it runs.
    player->initDevice(player, connectionManagerProvider);
    return player;
}

VNKRemotePlayerStandIn::VNKRemotePlayerStandIn(std::shared_ptr<VNKAccountController> accountController, VNKDeviceDescriptorPtr descriptor,
                                               std::shared_ptr<VNKPlayerInfo> info)
    : VNKDeviceBase(std::move(accountController), std::move(descriptor), std::move(info)) {}

std::shared_ptr<VNKConnectionDescriptor> VNKRemotePlayerStandIn::connectionDescriptor() const {
    // Fetched once, so the null test and the call use the same connection; with none active the
    // answer is null.
    auto active = activeConnection();
    return active ? active->descriptor() : nullptr;
}

VNKConnectionRoute VNKRemotePlayerStandIn::connectionRoute() const {
    auto active = activeConnection();
    return active ? active->route() : VNKConnectionRoute::Unknown;
}
