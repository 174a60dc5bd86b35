#pragma once
// What the queues need of a player: its queue of a content type. The players themselves build
// on this.

#include <cstdint>
#include <memory>

class VNKPlayQueue;

class VNKPlayer {
public:
    virtual ~VNKPlayer() = default;
    // Null for a type the player keeps no queue of.
    virtual std::shared_ptr<VNKPlayQueue> playQueueWithContentType(int64_t contentType) const = 0;
};
