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
    // What a controller follows besides the above.
    std::optional<std::string> guid;
    std::optional<std::string> containerKey;
    std::optional<std::string> playQueueItemID;
    std::optional<int64_t> playQueueVersion;
    std::optional<int64_t> volume;
    std::optional<std::string> shuffle;
    std::optional<int64_t> repeat;
    std::optional<std::string> controllable;
    std::optional<int64_t> audioStreamID;
    std::optional<int64_t> videoStreamID;
    std::optional<int64_t> subtitleStreamID;
    std::optional<int64_t> videoBitrate;
    std::optional<std::string> seekRange;
    // The first "Video", "Track" or "Photo" child: the item itself, when a poll asked for it.
    platform::foundation::XMLElement metadataElement;
};

class VNKTimelineContainer : public platform::runtime::Object {
    VN_CLASS(VNKTimelineContainer, Object)

    // Unknown attributes and children other than "Timeline" are ignored.
    explicit VNKTimelineContainer(const platform::foundation::XMLElement& element);

    const std::optional<int64_t>& commandID() const { return commandID_; }
    const std::optional<std::string>& machineIdentifier() const { return machineIdentifier_; }
    const std::vector<VNKTimeline>& timelines() const { return timelines_; }
    // The screen the player shows ("fullScreenVideo", "navigation", ...).
    const std::optional<std::string>& location() const { return location_; }
    // The player no longer serves this controller (only "1" says so).
    bool isDisconnected() const { return disconnected_; }

private:
    std::optional<std::string> location_;
    bool disconnected_ = false;
    std::optional<int64_t> commandID_;
    std::optional<std::string> machineIdentifier_;
    std::vector<VNKTimeline> timelines_;
};
