#pragma once
// Test players made the way the kit makes its players: over a queue group of their own queue
// provider, as the standard player "player-1", with the weak self handed in after construction.

#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayer.h"
#include "kit/servers/VNKDeviceDescriptor.h"

#include <memory>

namespace vorn::test {

inline std::shared_ptr<VNKDeviceDescriptor> testPlayerDescriptor() {
    return std::make_shared<VNKDeviceDescriptor>("player-1", "Test Player", VNKDeviceKind::Player, VNKDeviceType::Standard);
}

// Player is constructed from its queue group and makes initPlayer public; Queues is the provider
// that makes its queues.
template <class Player, class Queues>
std::shared_ptr<Player> makeTestPlayer() {
    Queues queues;
    auto player = std::make_shared<Player>(vn::make<VNKPlayQueueGroup>(queues));
    player->initPlayer(player, nullptr);
    return player;
}

}  // namespace vorn::test
