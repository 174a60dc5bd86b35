#pragma once
// A remote player's timeline answer: a "MediaContainer" with one "Timeline" element per content
// type, naming what plays, its state and position, and the server it plays from.

#include "platform/base/Object.h"
#include "platform/foundation/XMLDocument.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct VNKTimeline {
    std::string type;   // "video", "music" or "photo"
    std::string state;  // "stopped", "playing", "paused", "buffering", "error"
    std::optional<int64_t> time;
    std::optional<int64_t> duration;
    std::optional<std::string> key;
    std::optional<std::string> ratingKey;
    std::optional<std::string> playQueueID;
    std::optional<std::string> machineIdentifier;
    std::optional<std::string> address;
    std::optional<int64_t> port;
    std::optional<std::string> protocol;
    std::optional<std::string> token;
};

class VNKTimelineContainer : public platform::runtime::Object {
    VN_CLASS(VNKTimelineContainer, Object)

    // Unknown attributes and children other than "Timeline" are ignored.
    explicit VNKTimelineContainer(const platform::foundation::XMLElement& element);

    const std::optional<int64_t>& commandID() const { return commandID_; }
    const std::optional<std::string>& machineIdentifier() const { return machineIdentifier_; }
    const std::vector<VNKTimeline>& timelines() const { return timelines_; }

private:
    std::optional<int64_t> commandID_;
    std::optional<std::string> machineIdentifier_;
    std::vector<VNKTimeline> timelines_;
};
