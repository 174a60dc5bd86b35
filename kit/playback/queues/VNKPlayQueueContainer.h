#pragma once
// The answer of every play-queue call: a container whose children, whatever their element
// names, are the loaded window of queue entries, with the queue's identity, counts, capability
// flags and the station attributes of a radio-like queue. Queues built on the device describe
// themselves in the same shape.

#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"

#include <cstdint>
#include <optional>
#include <string>

// One entry of a queue. The same library item can appear twice: entries are told apart by the
// server's playQueueItemID.
class VNKPlayQueueMetadata : public VNKMetadata {
    VNK_MODEL(VNKPlayQueueMetadata, VNKMetadata)
    static void declareProperties(VNKModelPropertyList& list);
    // Hands the finished item to the construction hook, when one is installed.
    bool initWithXMLElement(const platform::foundation::XMLElement& element) override;

    const std::optional<std::string>& playQueueItemID() const { return playQueueItemID_; }
    void setPlayQueueItemID(std::optional<std::string> v) { playQueueItemID_ = std::move(v); }

    // The item equality, and equal identifiers when both entries have one.
    using VNKMetadata::isEqualToMetadata;
    bool isEqualToMetadata(const VNKMetadata& other) const override;
    bool isEqual(const platform::runtime::Object& other) const override;
    size_t hash() const override;
    std::string description() const override;

private:
    std::optional<std::string> playQueueItemID_;
};

using VNKPlayQueueMetadataPtr = std::shared_ptr<VNKPlayQueueMetadata>;

class VNKPlayQueueContainer : public VNKContainer {
    VNK_MODEL(VNKPlayQueueContainer, VNKContainer)
    static void declareProperties(VNKModelPropertyList& list);
    static std::shared_ptr<VNKPlayQueueContainer> create() { return vn::make<VNKPlayQueueContainer>(); }

    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;

    // The entries of the window, in server order.
    std::vector<VNKPlayQueueMetadataPtr> entries() const;

    std::optional<std::string> playQueueID, playQueueLastAddedItemID, playQueuePlaylistID, playQueuePlaylistTitle, playQueueSelectedItemID,
        stationService, stationThumb, stationTitle;
    int64_t playQueueSelectedItemOffset = 0;
    int64_t playQueueTotalCount = 0;
    int64_t playQueueVersion = 0;
    bool playQueueShuffled = false;

    // Capability flags and the station limit arrive as text among the unmapped attributes; an
    // absent flag allows, an absent limit is no limit (all ones).
    std::optional<std::string> allowShuffleString() const { return extraText("allowShuffle"); }
    std::optional<std::string> allowRepeatString() const { return extraText("allowRepeat"); }
    std::optional<std::string> allowSeekString() const { return extraText("allowSeek"); }
    std::optional<std::string> allowSkipPreviousString() const { return extraText("allowSkipPrevious"); }
    std::optional<std::string> stationSkipsPerHourString() const { return extraText("stationSkipsPerHour"); }
    bool allowShuffle() const { return flag(allowShuffleString()); }
    bool allowRepeat() const { return flag(allowRepeatString()); }
    bool allowSeek() const { return flag(allowSeekString()); }
    bool allowSkipPrevious() const { return flag(allowSkipPreviousString()); }
    uint64_t stationSkipsPerHour() const;

private:
    std::optional<std::string> extraText(const std::string& name) const;
    static bool flag(const std::optional<std::string>& text);
};

using VNKPlayQueueContainerPtr = std::shared_ptr<VNKPlayQueueContainer>;
