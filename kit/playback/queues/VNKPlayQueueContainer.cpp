/*
 * Turns the XML answer of a play-queue call into a container and its entries, and decides when two
 * entries count as the same. Parsing builds each child as a queue entry and hands the parsed entry
 * to the construction hook if one is set. Queue identity, counts and station texts are mapped
 * properties, while the capability flags and the skip limit are read on demand from the extra data
 * through one text lookup.
 */
#include "kit/playback/queues/VNKPlayQueueContainer.h"

#include "kit/model/VNKModelClassRegistry.h"
#include "kit/model/VNKValueTransformers.h"

#include <functional>
#include <limits>

void VNKPlayQueueMetadata::declareProperties(VNKModelPropertyList& list) {
    list.add("playQueueItemID", &VNKPlayQueueMetadata::playQueueItemID_);
}

bool VNKPlayQueueMetadata::initWithXMLElement(const platform::foundation::XMLElement& element) {
    // An element the base class rejects never reaches the hook, so the hook sees only items whose
    // base parsing succeeded.
    if (!VNKMetadata::initWithXMLElement(element)) return false;
    if (auto hook = playQueueXMLConstructionHook()) {
        // The hook takes a shared pointer, so an entry that no shared pointer owns yet is parsed
        // without it.
        auto self = std::dynamic_pointer_cast<VNKMetadata>(weak_from_this().lock());
        if (self) hook(self);
    }
    return true;
}

bool VNKPlayQueueMetadata::isEqualToMetadata(const VNKMetadata& other) const {
    if (!VNKMetadata::isEqualToMetadata(other)) return false;
    auto entry = dynamic_cast<const VNKPlayQueueMetadata*>(&other);
    // Identifiers "7" and "8" keep two otherwise equal entries apart, but "7" equals an entry
    // without an identifier, or a plain library item.
    if (!entry || !playQueueItemID_ || !entry->playQueueItemID_) return true;
    return *playQueueItemID_ == *entry->playQueueItemID_;
}

bool VNKPlayQueueMetadata::isEqual(const platform::runtime::Object& other) const {
    if (this == &other) return true;
    // The cast is to the base item type, so an entry can also be compared with a plain library
    // item.
    auto item = dynamic_cast<const VNKMetadata*>(&other);
    return item && isEqualToMetadata(*item);
}

size_t VNKPlayQueueMetadata::hash() const {
    return VNKMetadata::hash() + (playQueueItemID_ ? std::hash<std::string>{}(*playQueueItemID_) : 0);
}

std::string VNKPlayQueueMetadata::description() const {
    return "{ " + VNKMetadata::description() + " }, playQueueItemID:" + playQueueItemID_.value_or("(null)");
}

void VNKPlayQueueContainer::declareProperties(VNKModelPropertyList& list) {
    list.add("playQueueID", &VNKPlayQueueContainer::playQueueID);
    list.add("playQueueVersion", &VNKPlayQueueContainer::playQueueVersion);
    list.add("playQueueShuffled", &VNKPlayQueueContainer::playQueueShuffled);
    list.add("playQueueSelectedItemID", &VNKPlayQueueContainer::playQueueSelectedItemID);
    list.add("playQueueSelectedItemOffset", &VNKPlayQueueContainer::playQueueSelectedItemOffset);
    list.add("playQueueTotalCount", &VNKPlayQueueContainer::playQueueTotalCount);
    list.add("playQueueLastAddedItemID", &VNKPlayQueueContainer::playQueueLastAddedItemID);
    list.add("playQueuePlaylistID", &VNKPlayQueueContainer::playQueuePlaylistID);
    list.add("playQueuePlaylistTitle", &VNKPlayQueueContainer::playQueuePlaylistTitle);
    list.add("stationService", &VNKPlayQueueContainer::stationService);
    list.add("stationTitle", &VNKPlayQueueContainer::stationTitle);
    list.add("stationThumb", &VNKPlayQueueContainer::stationThumb);
}

const VNKModelClass* VNKPlayQueueContainer::classForChildElement(const platform::foundation::XMLElement&) const {
    return &VNKPlayQueueMetadata::staticModelClass();
}

std::vector<VNKPlayQueueMetadataPtr> VNKPlayQueueContainer::entries() const { return childrenOfKind<VNKPlayQueueMetadata>(); }

std::optional<std::string> VNKPlayQueueContainer::extraText(const std::string& name) const {
    auto value = extraData().objectForKey(name);
    // A value that isn't text counts as absent, which for a flag means allowed.
    if (auto s = value.string()) return *s;
    return std::nullopt;
}

bool VNKPlayQueueContainer::flag(const std::optional<std::string>& text) {
    return !text || vnk_model_detail::boolFromValue(platform::foundation::Value(*text));
}

uint64_t VNKPlayQueueContainer::stationSkipsPerHour() const {
    auto text = stationSkipsPerHourString();
    if (!text) return std::numeric_limits<uint64_t>::max();
    // Text "6" gives 6; a parsed -1 would wrap to all ones, the same value as no limit.
    return uint64_t(vnk_text::longLongValue(*text));
}

VNK_MODEL_REGISTER_BY_NAME(VNKPlayQueueMetadata);
VNK_MODEL_REGISTER_BY_NAME(VNKPlayQueueContainer);
