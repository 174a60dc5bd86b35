#pragma once
// A server's live TV answers: its DVRs with their devices and channel mappings, media
// subscriptions with their grab operation, settings and airings, and the server's activities.
// All are read-only snapshots of server XML; nothing here talks to the server.

#include "kit/model/VNKContainer.h"
#include "kit/model/VNKModel.h"
#include "kit/model/VNKRecordingSchedule.h"

#include <optional>
#include <string>
#include <vector>

class VNKServerSettingModel;

// One live-TV channel of a DVR device and the lineup it comes from.
class VNKChannelMappingModel : public VNKModel {
    VNK_MODEL(VNKChannelMappingModel, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "ChannelMapping"; }
    std::optional<std::string> deviceIdentifier;
    bool enabled = false;
    std::optional<std::string> lineupIdentifier;
};

class VNKDVRDeviceModel : public VNKModel {
    VNK_MODEL(VNKDVRDeviceModel, VNKModel)
    std::string defaultElementName() const override { return "Device"; }
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;
};

class VNKDVRModel : public VNKModel {
    VNK_MODEL(VNKDVRModel, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Dvr"; }
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;
    // Fills the DVR part of the tune path.
    std::optional<std::string> key;
};

// The items airing on other channels at the same time as a subscription's.
class VNKMediaSubscriptionAlsoAiringModel : public VNKContainer {
    VNK_MODEL(VNKMediaSubscriptionAlsoAiringModel, VNKContainer)
    std::string defaultElementName() const override { return "AlsoAiring"; }
};

// The airings of a subscribed channel, each an item whose first media names begin and end.
class VNKMediaSubscriptionTimelineModel : public VNKContainer {
    VNK_MODEL(VNKMediaSubscriptionTimelineModel, VNKContainer)
    std::string defaultElementName() const override { return "Timeline"; }
};

class VNKMediaSubscriptionModel : public VNKModel {
    VNK_MODEL(VNKMediaSubscriptionModel, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "MediaSubscription"; }
    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override;
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;
    bool propertyIsSerializable(const std::string& key) const override;

    std::optional<std::string> key;
    std::optional<std::string> title;
    int64_t type = 0;
    int64_t targetLibrarySectionID = 0;
    // 0 or less: no folder.
    int64_t targetSectionLocationID = 0;
    // Among templates, the one the server proposes.
    bool selected = false;
    // The subscription's own parameters as query text (the attribute "parameters").
    std::optional<std::string> parameterString;

    const std::optional<std::string>& mediaSubscriptionID() const { return key; }
    std::shared_ptr<VNKMediaGrabOperationModel> grabOperation() const;
    void setGrabOperation(std::shared_ptr<VNKMediaGrabOperationModel> operation);
    std::vector<std::shared_ptr<VNKServerSettingModel>> settings() const;
    std::shared_ptr<VNKMetadata> metadata() const;
    std::vector<std::shared_ptr<VNKMetadata>> alsoAiringMetadata() const;
    std::vector<std::shared_ptr<VNKMetadata>> timelineMetadata() const;

    // What creates or updates this subscription on the server: the parsed parameter text, then
    // type, section, folder (when set) and "prefs[<id>]" per setting, later ones winning.
    platform::foundation::Dictionary parameters() const;
    // The timeline item airing at now plus the offset.
    std::shared_ptr<VNKMetadata> timelineMetadataWithCurrentTimeOffset(double offset) const;
    std::shared_ptr<VNKMetadata> currentTimelineMetadata() const { return timelineMetadataWithCurrentTimeOffset(0); }

private:
    std::optional<std::shared_ptr<VNKMediaGrabOperationModel>> grabOperationOverride_;
};

// The "/activities" answer: every attribute of "Context" and "Response" lands in extraData.
class VNKActivityContextModel : public VNKModel {
    VNK_MODEL(VNKActivityContextModel, VNKModel)
    std::string defaultElementName() const override { return "Context"; }
};
class VNKActivityResponseModel : public VNKModel {
    VNK_MODEL(VNKActivityResponseModel, VNKModel)
    std::string defaultElementName() const override { return "Response"; }
};

class VNKActivityModel : public VNKModel {
    VNK_MODEL(VNKActivityModel, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Activity"; }
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;
    std::optional<std::string> uuid, type, title, subtitle;
    int64_t progress = 0;
    bool cancellable = false;
    int64_t userID = 0;
    platform::foundation::Dictionary contextInfo() const;
    platform::foundation::Dictionary responseInfo() const;
};
