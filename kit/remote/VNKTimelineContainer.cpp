/*
 * Turns "Timeline" elements and the container around them into typed models and back. The property
 * lists name the fields, the transformer hooks convert attribute texts into numbers, enum values
 * and flags, and the class hooks pick the model that each child element becomes. Writing runs the
 * base class first and then puts in the zeros that a live timeline must still report. The lookups
 * at the end of each class only read what parsing has filled in.
 */
#include "kit/remote/VNKTimelineContainer.h"

#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKModelClassRegistry.h"
#include "kit/model/VNKValueTransformers.h"
#include "platform/foundation/URL.h"

#include <mutex>

using platform::foundation::Value;
using platform::foundation::ValueTransformerPtr;

VNK_MODEL_REGISTER_BY_NAME(VNKTimeline);
VNK_MODEL_REGISTER(VNKTimelineContainer);

void VNKTimeline::declareProperties(VNKModelPropertyList& list) {
    using T = VNKTimeline;
    list.add("state", &T::state);
    list.add("contentType", &T::contentType);
    list.add("progress", &T::progress);
    list.add("duration", &T::duration);
    list.add("key", &T::key);
    list.add("ratingKey", &T::ratingKey);
    list.add("guid", &T::guid);
    list.add("containerKey", &T::containerKey);
    list.add("playQueueID", &T::playQueueID);
    list.add("playQueueItemID", &T::playQueueItemID);
    list.add("playQueueVersion", &T::playQueueVersion);
    list.add("machineIdentifier", &T::machineIdentifier);
    list.add("address", &T::address);
    list.add("port", &T::port);
    list.add("protocol", &T::protocol);
    list.add("token", &T::token);
    list.add("volume", &T::volume);
    list.add("shuffle", &T::shuffle);
    list.add("repeat", &T::repeat);
    list.add("controllable", &T::controllable);
    list.add("audioStreamID", &T::audioStreamID);
    list.add("videoStreamID", &T::videoStreamID);
    list.add("subtitleStreamID", &T::subtitleStreamID);
    list.add("videoBitrate", &T::videoBitrate);
    list.add("seekRange", &T::seekRange);
}

// Pairs an attribute name with the property it fills where the two differ. The other hooks get the
// property key: "time" is handled there as "progress" and "type" as "contentType".
std::vector<std::pair<std::string, std::string>> VNKTimeline::propertyKeysForAttributeNames() const {
    return {{"time", "progress"}, {"type", "contentType"}};
}

// Item elements become metadata children, which is where metadata() later finds them. Other names
// are left to the base class.
const VNKModelClass* VNKTimeline::classForChildElement(const platform::foundation::XMLElement& element) const {
    const std::string name = element.name();
    if (name == "Video" || name == "Track" || name == "Photo") return &VNKMetadata::staticModelClass();
    return VNKModel::classForChildElement(element);
}

std::optional<ValueTransformerPtr> VNKTimeline::valueTransformerHookForKey(const std::string& key) const {
    if (key == "contentType") return VNKValueTransformers::named(VNKTimelineTypeStringToContentTypeTransformer);
    // The wire carries milliseconds while the fields hold seconds, so time="90000" is read as a
    // progress of 90.
    if (key == "progress" || key == "duration") return VNKValueTransformers::named(VNKMillisecondStringToTimeIntervalTransformer);
    if (key == "repeat") return VNKValueTransformers::named(VNKStringToIntegerTransformer);
    if (key == "shuffle") return VNKValueTransformers::named(VNKStringToBooleanTransformer);
    if (key == "state") return VNKValueTransformers::named(VNKStringToPlayerStateTransformer);
    if (key == "controllable") return VNKValueTransformers::named(VNKTimelineControllableStringToControllableOptionsTransformer);
    return VNKModel::valueTransformerHookForKey(key);
}

// The state is tested before the key, so a stopped timeline gets no forced zeros at all. A paused
// one with volume 0 still writes volume="0", which tells a controller that the player is muted
// rather than silent about its volume.
bool VNKTimeline::shouldSerializeEmptyPropertyValueForKey(const std::string& key) const {
    if (state == VNKPlayerState::Stopped) return false;
    return key == "progress" || key == "duration" || key == "shuffle" || key == "repeat" || key == "volume";
}

void VNKTimeline::writeXMLElement(platform::foundation::XMLElement& element) const {
    VNKModel::writeXMLElement(element);
    for (const auto& entry : propertyTable().entries) {
        // The key decides whether an empty value is kept, but the attribute name is what gets
        // written below: an empty progress goes out as time="0".
        if (entry.ignored || !shouldSerializeEmptyPropertyValueForKey(entry.key)) continue;
        if (!VNKIsEmpty(entry.property->get(*this))) continue;
        // Removing first keeps the attribute single when the base class has already written one
        // for this property.
        element.removeAttributeForName(entry.attributeName);
        element.addAttribute(entry.attributeName, "0");
    }
}

// Works on the path alone: "/playQueues/42?own=1" gives "42", while a key such as "/library/7"
// gives nothing. A key that does not parse as a URL is cut at its first "?", or used whole when it
// has none.
std::optional<std::string> VNKTimeline::playQueueIDFromContainerKey() const {
    if (!containerKey) return std::nullopt;
    auto url = platform::foundation::URL::URLWithString(*containerKey);
    std::string path = url ? url->path() : containerKey->substr(0, containerKey->find('?'));
    static const std::string prefix = "/playQueues/";
    if (path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    // The prefix test above guarantees a slash, so the search cannot fail here. A bare
    // "/playQueues/" leaves an empty segment, which the next line turns into no identifier.
    auto last = path.substr(path.find_last_of('/') + 1);
    if (last.empty()) return std::nullopt;
    return last;
}

// The first metadata child wins if there are several; null when the timeline carries no item.
std::shared_ptr<VNKMetadata> VNKTimeline::metadata() const {
    auto items = childrenOfKind<VNKMetadata>();
    return items.empty() ? nullptr : items.front();
}

void VNKTimelineContainer::declareProperties(VNKModelPropertyList& list) {
    using T = VNKTimelineContainer;
    list.add("location", &T::location);
    list.add("commandID", &T::commandID);
    list.add("textFieldFocused", &T::textFieldFocused);
    list.add("disconnected", &T::disconnected);
}

std::shared_ptr<VNKTimelineContainer> VNKTimelineContainer::containerWithXMLElement(const platform::foundation::XMLElement& element) {
    return VNKModel::createWithXMLElement<VNKTimelineContainer>(element);
}

std::shared_ptr<VNKTimelineContainer> VNKTimelineContainer::containerWithXMLString(std::string_view text) {
    return VNKModel::modelWithXMLString<VNKTimelineContainer>(text);
}

const VNKModelClass* VNKTimelineContainer::classForChildElement(const platform::foundation::XMLElement&) const {
    return &VNKTimeline::staticModelClass();
}

// Registers the transformer under its name on first use; call_once makes simultaneous first
// callers wait until it is there. "navigation" reads as 4, a text outside the map reads as 0, and
// a number outside it converts back to no value.
ValueTransformerPtr VNKTimelineContainer::locationValueTransformer() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto n = [](int64_t v) { return Value(v); };
        VNKValueTransformers::registerValueTransformerWithNameTransformedValueClassValueMapDefaultValueReverseDefaultValue(
            VNKTimelineLocationValueTransformerName, "number",
            {{"unknown", n(0)}, {"fullScreenVideo", n(1)}, {"fullScreenPhoto", n(2)}, {"fullScreenMusic", n(3)}, {"navigation", n(4)}},
            n(0), Value());
    });
    return VNKValueTransformers::named(VNKTimelineLocationValueTransformerName);
}

std::optional<ValueTransformerPtr> VNKTimelineContainer::valueTransformerHookForKey(const std::string& key) const {
    // Goes through the function instead of a plain lookup by name, because the function is what
    // ensures the registration has happened.
    if (key == "location") return locationValueTransformer();
    if (key == "disconnected") return VNKValueTransformers::named(VNKStringToBooleanTransformer);
    return VNKContainer::valueTransformerHookForKey(key);
}

// A linear search in document order: with two timelines of the same type the first is returned,
// and null when none matches.
std::shared_ptr<VNKTimeline> VNKTimelineContainer::timelineWithContentType(int64_t contentType) const {
    for (auto& timeline : timelines())
        if (timeline->contentType == contentType) return timeline;
    return nullptr;
}
