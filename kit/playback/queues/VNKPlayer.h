#pragma once
// What the queues need of a player: its queue of a content type. The players themselves build
// on this.

#include <cstdint>
#include <memory>
#include <string>

class VNKPlayQueue;

class VNKPlayer {
public:
    virtual ~VNKPlayer() = default;
    // Null for a type the player keeps no queue of.
    virtual std::shared_ptr<VNKPlayQueue> playQueueWithContentType(int64_t contentType) const = 0;
};

// The keys under which player and engine notifications carry their data.
inline const std::string VNKPlayerContentTypeUserInfoKey = "VNKPlayerContentTypeUserInfoKey";
inline const std::string VNKPlayerMetadataUserInfoKey = "VNKPlayerMetadataUserInfoKey";
inline const std::string VNKPlayerPartUserInfoKey = "VNKPlayerPartUserInfoKey";
inline const std::string VNKPlayerStopReasonUserInfoKey = "VNKPlayerStopReasonUserInfoKey";
inline const std::string VNKPlayerContinuingUserInfoKey = "VNKPlayerContinuingUserInfoKey";
inline const std::string VNKPlayerErrorUserInfoKey = "VNKPlayerErrorUserInfoKey";
