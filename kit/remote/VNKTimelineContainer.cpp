#include "kit/remote/VNKTimelineContainer.h"

#include <charconv>

namespace {

std::optional<int64_t> integerAttribute(const platform::foundation::XMLElement& element, const std::string& name) {
    auto text = element.attributeForName(name);
    if (!text) return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

}  // namespace

VNKTimelineContainer::VNKTimelineContainer(const platform::foundation::XMLElement& element)
    : commandID_(integerAttribute(element, "commandID")), machineIdentifier_(element.attributeForName("machineIdentifier")) {
    location_ = element.attributeForName("location");
    disconnected_ = element.attributeForName("disconnected") == std::optional<std::string>("1");
    for (const auto& child : element.elementsForName("Timeline")) {
        VNKTimeline timeline;
        timeline.type = child.attributeForName("type").value_or("");
        timeline.state = child.attributeForName("state").value_or("");
        timeline.time = integerAttribute(child, "time");
        timeline.duration = integerAttribute(child, "duration");
        timeline.key = child.attributeForName("key");
        timeline.ratingKey = child.attributeForName("ratingKey");
        timeline.playQueueID = child.attributeForName("playQueueID");
        timeline.machineIdentifier = child.attributeForName("machineIdentifier");
        timeline.address = child.attributeForName("address");
        timeline.port = integerAttribute(child, "port");
        timeline.protocol = child.attributeForName("protocol");
        timeline.token = child.attributeForName("token");
        timeline.guid = child.attributeForName("guid");
        timeline.containerKey = child.attributeForName("containerKey");
        timeline.playQueueItemID = child.attributeForName("playQueueItemID");
        timeline.playQueueVersion = integerAttribute(child, "playQueueVersion");
        timeline.volume = integerAttribute(child, "volume");
        timeline.shuffle = child.attributeForName("shuffle");
        timeline.repeat = integerAttribute(child, "repeat");
        timeline.controllable = child.attributeForName("controllable");
        timeline.audioStreamID = integerAttribute(child, "audioStreamID");
        timeline.videoStreamID = integerAttribute(child, "videoStreamID");
        timeline.subtitleStreamID = integerAttribute(child, "subtitleStreamID");
        timeline.videoBitrate = integerAttribute(child, "videoBitrate");
        timeline.seekRange = child.attributeForName("seekRange");
        for (const char* name : {"Video", "Track", "Photo"}) {
            auto items = child.elementsForName(name);
            if (!items.empty() && !timeline.metadataElement) timeline.metadataElement = items.front();
        }
        timelines_.push_back(std::move(timeline));
    }
}
