#pragma once
// Models read from the account service and from a server's answers about people and transcodes:
// content-provider descriptors and an account's references to them, home users and friends,
// bandwidth samples of a timeline answer and transcode sessions.

#include "kit/model/VNKModel.h"
#include "kit/model/VNKValueTransformers.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using OptString = std::optional<std::string>;

class VNKContentProviderFeature : public VNKModel {
    VNK_MODEL(VNKContentProviderFeature, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Feature"; }
    OptString iden, key;
};

class VNKContentProviderExchangeInput : public VNKModel {
    VNK_MODEL(VNKContentProviderExchangeInput, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Input"; }
    OptString type;
};

class VNKContentProviderExchangeOutput : public VNKModel {
    VNK_MODEL(VNKContentProviderExchangeOutput, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Output"; }
    OptString type;
};

class VNKContentProviderExchange : public VNKModel {
    VNK_MODEL(VNKContentProviderExchange, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Exchange"; }
    std::optional<const VNKModelClass*> classHookForElementName(const std::string& elementName) const override;
    OptString key;
    bool prebind = false;
    OptString title;
    std::shared_ptr<VNKContentProviderExchangeInput> input() const;
    std::shared_ptr<VNKContentProviderExchangeOutput> output() const;
};

class VNKContentProviderDescriptor : public VNKModel {
    VNK_MODEL(VNKContentProviderDescriptor, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "ContentProvider"; }
    std::optional<const VNKModelClass*> classHookForElementName(const std::string& elementName) const override;
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    OptString iden, thumb, title;
    std::optional<platform::foundation::Array> types;
    std::vector<std::shared_ptr<VNKContentProviderFeature>> features() const { return childrenOfKind<VNKContentProviderFeature>(); }
    std::vector<std::shared_ptr<VNKContentProviderExchange>> exchanges() const { return childrenOfKind<VNKContentProviderExchange>(); }
    std::shared_ptr<VNKContentProviderFeature> featureWithID(const std::string& identifier) const;
};

// An account's key and token for one provider. The token is read but never written: written
// XML ends up in archives and logs.
class VNKContentProviderReference : public VNKModel {
    VNK_MODEL(VNKContentProviderReference, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "content_provider"; }
    void writeXMLElement(platform::foundation::XMLElement& element) const override;
    OptString key, token;
};

class VNKUser : public VNKModel {
    VNK_MODEL(VNKUser, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override;
    std::optional<const VNKModelClass*> classHookForElementName(const std::string& elementName) const override;
    // The servers shared with the user.
    static const VNKModelClass* classForServerElement();
    bool admin = false;
    OptString email;
    int64_t iden = 0;
    bool hasPIN = false;  // "protected"
    OptString recommendationsPlaylistID;
    bool restricted = false;
    OptString thumb, title, username;
    // Users are the same user when their ids are.
    bool isEqual(const Object& other) const override;
    size_t hash() const override { return size_t(iden); }
    std::string description() const override;
};

class VNKBandwidthModel : public VNKModel {
    VNK_MODEL(VNKBandwidthModel, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Bandwidth"; }
    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override;
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    static platform::foundation::ValueTransformerPtr offsetValueTransformer();
    double offset = 0;  // seconds; "time" in milliseconds
    uint64_t bitrate = 0;
    OptString resolution;
    std::string description() const override;
};

class VNKBandwidthContainerModel : public VNKModel {
    VNK_MODEL(VNKBandwidthContainerModel, VNKModel)
    std::string defaultElementName() const override { return "Bandwidths"; }
    std::optional<const VNKModelClass*> classHookForElementName(const std::string& elementName) const override;
    std::vector<std::shared_ptr<VNKBandwidthModel>> bandwidths() const { return childrenOfKind<VNKBandwidthModel>(); }
    std::string description() const override;
};

class VNKTranscodeSession : public VNKModel {
    VNK_MODEL(VNKTranscodeSession, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "TranscodeSession"; }
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    int64_t audioChannels = 0;
    OptString audioCodec;
    uint64_t audioDecision = 0;  // 1 copy, 2 transcode
    OptString containerFormat;   // "container"
    int64_t height = 0;
    OptString key;
    float progress = 0;
    OptString protocol;
    float speed = 0;
    bool throttled = false;
    uint64_t videoDecision = 0;
    OptString videoCodec;
    int64_t width = 0;
};
