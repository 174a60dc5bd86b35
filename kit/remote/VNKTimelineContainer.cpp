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
        timelines_.push_back(std::move(timeline));
    }
}
