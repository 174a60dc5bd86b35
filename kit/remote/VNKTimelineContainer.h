#pragma once
// A player's timelines as they travel between companion players and their controllers: a
// "MediaContainer" holding one "Timeline" element per content type, naming what plays, its state
// and position, what a controller may change and the server the item comes from. Both sides read
// and write them: this device answers its own controllers with them and reads those that remote
// players post to it.

#include "kit/Foundation/VNKUtils.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class VNKMetadata;

// Which screen a player shows.
enum VNKTimelineLocation : int64_t {
    VNKTimelineLocationUnknown = 0,
    VNKTimelineLocationFullScreenVideo = 1,
    VNKTimelineLocationFullScreenPhoto = 2,
    VNKTimelineLocationFullScreenMusic = 3,
    VNKTimelineLocationNavigation = 4,
};

inline const std::string VNKTimelineLocationValueTransformerName = "VNKTimelineLocationValueTransformer";

class VNKTimeline : public VNKModel {
    VNK_MODEL(VNKTimeline, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    static std::shared_ptr<VNKTimeline> create() { return vn::make<VNKTimeline>(); }

    std::string defaultElementName() const override { return "Timeline"; }
    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override;
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    // A live timeline keeps its position, length, volume and queue modes even at 0; a stopped one
    // carries only what is set.
    bool shouldSerializeEmptyPropertyValueForKey(const std::string& key) const override;
    // Empty values that are kept are written as "0" (a position under a second included).
    void writeXMLElement(platform::foundation::XMLElement& element) const override;

    // The play queue a "/playQueues/<id>" container key names (its query ignored), else nothing.
    std::optional<std::string> playQueueIDFromContainerKey() const;
    // The item playing, when the timeline carries it.
    std::shared_ptr<VNKMetadata> metadata() const;

    // Plain values, filled and read on one thread at a time.
    VNKPlayerState state = VNKPlayerState::Unknown;
    int64_t contentType = 0;
    double progress = 0;  // seconds
    double duration = 0;  // seconds
    std::optional<std::string> key, ratingKey, guid, containerKey, playQueueID, playQueueItemID;
    int64_t playQueueVersion = 0;
    std::optional<std::string> machineIdentifier, address;
    int64_t port = 0;
    std::optional<std::string> protocol, token;
    uint64_t volume = 0;
    bool shuffle = false;
    int64_t repeat = 0;
    uint64_t controllable = 0;  // VNKTimelineControllableOptions bits
    int64_t audioStreamID = 0, videoStreamID = 0, subtitleStreamID = 0, videoBitrate = 0;
    std::optional<std::string> seekRange;
};

class VNKTimelineContainer : public VNKContainer {
    VNK_MODEL(VNKTimelineContainer, VNKContainer)
    static void declareProperties(VNKModelPropertyList& list);
    static std::shared_ptr<VNKTimelineContainer> create() { return vn::make<VNKTimelineContainer>(); }
    // Reads a root element; every child becomes a timeline, whatever its name.
    static std::shared_ptr<VNKTimelineContainer> containerWithXMLElement(const platform::foundation::XMLElement& element);
    // Null when the text is not XML.
    static std::shared_ptr<VNKTimelineContainer> containerWithXMLString(std::string_view text);

    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    static platform::foundation::ValueTransformerPtr locationValueTransformer();

    std::vector<std::shared_ptr<VNKTimeline>> timelines() const { return childrenOfKind<VNKTimeline>(); }
    std::shared_ptr<VNKTimeline> timelineWithContentType(int64_t contentType) const;

    int64_t location = VNKTimelineLocationUnknown;
    std::optional<std::string> commandID;
    std::optional<std::string> textFieldFocused;
    bool disconnected = false;
    bool isDisconnected() const { return disconnected; }
};
