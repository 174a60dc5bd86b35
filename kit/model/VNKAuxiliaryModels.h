#pragma once
// The small models that describe an item or stand beside items in a list: a photo's geolocation
// with its places and coordinates, file locations, a video overlay, related directories, search
// providers, channels, recording subscription templates and the grouped entries of the sync list.

#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMedia.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKPart.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using OptString = std::optional<std::string>;

class VNKCoordinates : public VNKModel {
    VNK_MODEL(VNKCoordinates, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    double longitude = 0;
    double latitude = 0;
};

class VNKPlace : public VNKModel {
    VNK_MODEL(VNKPlace, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    // Replaces the inherited table: "id" is the place's text identifier, "type" its place type.
    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override;
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    OptString iden, filter, tag;
    int64_t placeType = 0;
};

class VNKGeolocation : public VNKModel {
    VNK_MODEL(VNKGeolocation, VNKModel)
    std::string defaultElementName() const override { return "Geolocation"; }
    std::optional<const VNKModelClass*> classHookForElementName(const std::string& elementName) const override;
    bool propertyIsSerializable(const std::string& key) const override;
    // The first coordinates child and the place children, looked up on first use and kept.
    std::shared_ptr<VNKCoordinates> coordinates() const;
    const std::vector<std::shared_ptr<VNKPlace>>& places() const;

private:
    mutable std::shared_ptr<VNKCoordinates> coordinates_;
    mutable std::optional<std::vector<std::shared_ptr<VNKPlace>>> places_;
};

class VNKLocation : public VNKModel {
    VNK_MODEL(VNKLocation, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    int64_t iden = 0;
    OptString path;
    std::string description() const override;
};

class VNKOverlay : public VNKModel {
    VNK_MODEL(VNKOverlay, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Overlay"; }
    OptString key;
    int64_t marginLeft = 0, marginRight = 0, marginTop = 0, marginBottom = 0;
    int64_t width = 0, height = 0;
    OptString relative, alignHorizontal, alignVertical, imageScaling, marginScaling;
};

class VNKRelatedDirectory : public VNKModel {
    VNK_MODEL(VNKRelatedDirectory, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Directory"; }
    bool browse = false;
    OptString title, key;
    bool isGracenoteCollection() const;
    std::string description() const override;
};

class VNKProvider : public VNKModel {
    VNK_MODEL(VNKProvider, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    OptString machineIdentifier, key;
    std::string description() const override;
};

class VNKChannel : public VNKModel {
    VNK_MODEL(VNKChannel, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Directory"; }
    // Replaces the inherited table, so an "id" attribute stays "id" in extraData.
    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override;
    OptString art;
    bool hasPreferences = false;
    OptString icon, identifier, key;
    std::optional<platform::foundation::Date> lastAccessedAt;
    OptString name, type;
    std::optional<platform::foundation::Array> platforms;
    std::string description() const override;
};

class VNKChannelContainer : public VNKContainer {
    VNK_MODEL(VNKChannelContainer, VNKContainer)
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;
};

class VNKSubscriptionTemplateModel : public VNKModel {
    VNK_MODEL(VNKSubscriptionTemplateModel, VNKModel)
    std::string defaultElementName() const override { return "SubscriptionTemplate"; }
    std::optional<const VNKModelClass*> classHookForElementName(const std::string& elementName) const override;
    static const VNKModelClass* classForMediaSubscriptionElement();
    std::vector<VNKModelPtr> subscriptions() const;
};

// The synced-item models as far as the model layer needs them; the sync engine completes them.
class VNKSyncPart : public VNKPart {
    VNK_MODEL(VNKSyncPart, VNKPart)
    static void declareProperties(VNKModelPropertyList& list);
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override;
    int64_t syncItemID = 0;
    int64_t syncState = 0;
    // Why the server holds the file in that state.
    int64_t syncStateContext = 0;
};

class VNKSyncMedia : public VNKMedia {
    VNK_MODEL(VNKSyncMedia, VNKMedia)
    std::optional<const VNKModelClass*> classHookForElementName(const std::string& elementName) const override;
};

class VNKSyncMetadata : public VNKMetadata {
    VNK_MODEL(VNKSyncMetadata, VNKMetadata)
    std::optional<const VNKModelClass*> classHookForElementName(const std::string& elementName) const override;
    // The sync state of the first part when it is a synced part, else 0.
    virtual int64_t syncState() const;
    int64_t syncStateContext() const;
    virtual bool isGrouped() const { return false; }
};

class VNKGroupedSyncMetadata : public VNKSyncMetadata {
    VNK_MODEL(VNKGroupedSyncMetadata, VNKSyncMetadata)
    bool propertyIsSerializable(const std::string& key) const override;
    std::vector<std::shared_ptr<VNKSyncMetadata>> childMetadatas;
    bool isGrouped() const override { return true; }
    // The greatest state among the grouped items; 0 when there are none or all are below 0.
    int64_t syncState() const override;
};
