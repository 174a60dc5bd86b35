/*
 * Declares the data classes for one media provider and what it offers, filled from XML and written
 * back through the hooks they override. A provider element's children get their class from
 * classForChildElement and are then offered to shouldAddChildObject, which puts features into
 * typed fields. Features form a small hierarchy: a bare base, one with a key, and specialised ones
 * that add fields or child elements of their own. The provider's accessors give null for a feature
 * that was never filled in, so callers test the pointer before they use the feature or its key.
 */
#pragma once
// A media provider as it describes itself: the server's own library, a provider installed on a
// server, or one in the cloud. Its "Feature" children name the paths of what it offers; the
// media-provider content source maps its numbered features onto them.

#include "kit/model/VNKModel.h"
#include "kit/model/VNKValueTransformers.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKContentSource;

using OptString = std::optional<std::string>;

class VNKMediaProviderFeatureModel : public VNKModel {
    VNK_MODEL(VNKMediaProviderFeatureModel, VNKModel)
    std::string defaultElementName() const override { return "Feature"; }
};

class VNKMediaProviderBasicFeatureModel : public VNKMediaProviderFeatureModel {
    VNK_MODEL(VNKMediaProviderBasicFeatureModel, VNKMediaProviderFeatureModel)
    static void declareProperties(VNKModelPropertyList& list);
    // Unset and empty are different states: an optional without a value means no key was set, so
    // test it before dereferencing.
    OptString key;
};

// Follow and mute, with the path that undoes them.
class VNKMediaProviderActionFeatureModel : public VNKMediaProviderBasicFeatureModel {
    VNK_MODEL(VNKMediaProviderActionFeatureModel, VNKMediaProviderBasicFeatureModel)
    static void declareProperties(VNKModelPropertyList& list);
    OptString reverseKey, iden;
};

class VNKMediaProviderContentSectionModel;

// Its children are the sections, which is why it overrides the child class lookup. It derives from
// the bare feature and so has no key.
class VNKMediaProviderContentFeatureModel : public VNKMediaProviderFeatureModel {
    VNK_MODEL(VNKMediaProviderContentFeatureModel, VNKMediaProviderFeatureModel)
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;
    bool propertyIsSerializable(const std::string& key) const override;
    // Hands out all children as base pointers; a caller that wants section fields such as hubKey
    // has to cast each one and allow for a failed cast.
    std::vector<VNKModelPtr> sections() const { return allChildren(); }
};

// For features that differ from their base only by type. The body has no place for fields or
// overrides, so one that needs either is written out in full, as the play queue feature is. The
// macro is undefined straight after its last use so that the name cannot leak into files that
// include this header.
#define VNK_MEDIA_PROVIDER_FEATURE(Name, Super) \
    class Name : public Super { \
        VNK_MODEL(Name, Super) \
    };
// The second argument decides whether the feature has a key: Manage and Subscribe take the bare
// base and have none, so code that handles features in general cannot assume one.
VNK_MEDIA_PROVIDER_FEATURE(VNKMediaProviderDecisionFeatureModel, VNKMediaProviderBasicFeatureModel)
VNK_MEDIA_PROVIDER_FEATURE(VNKMediaProviderImageTranscoderFeatureModel, VNKMediaProviderBasicFeatureModel)
VNK_MEDIA_PROVIDER_FEATURE(VNKMediaProviderLocationFeatureModel, VNKMediaProviderBasicFeatureModel)
VNK_MEDIA_PROVIDER_FEATURE(VNKMediaProviderManageFeatureModel, VNKMediaProviderFeatureModel)
VNK_MEDIA_PROVIDER_FEATURE(VNKMediaProviderMatchFeatureModel, VNKMediaProviderBasicFeatureModel)
VNK_MEDIA_PROVIDER_FEATURE(VNKMediaProviderPlaylistFeatureModel, VNKMediaProviderBasicFeatureModel)
VNK_MEDIA_PROVIDER_FEATURE(VNKMediaProviderRateFeatureModel, VNKMediaProviderBasicFeatureModel)
VNK_MEDIA_PROVIDER_FEATURE(VNKMediaProviderSearchFeatureModel, VNKMediaProviderBasicFeatureModel)
VNK_MEDIA_PROVIDER_FEATURE(VNKMediaProviderSubscribeFeatureModel, VNKMediaProviderFeatureModel)
#undef VNK_MEDIA_PROVIDER_FEATURE

class VNKMediaProviderPlayQueueFeatureModel : public VNKMediaProviderBasicFeatureModel {
    VNK_MODEL(VNKMediaProviderPlayQueueFeatureModel, VNKMediaProviderBasicFeatureModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    // 2 universal, 1 any other text, 0 when the attribute is absent.
    int64_t flavor = 0;
};

class VNKMediaProviderSettingsFeatureModel : public VNKMediaProviderBasicFeatureModel {
    VNK_MODEL(VNKMediaProviderSettingsFeatureModel, VNKMediaProviderBasicFeatureModel)
    static void declareProperties(VNKModelPropertyList& list);
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;
    bool propertyIsSerializable(const std::string& key) const override;
    // Plain booleans start false, so a flag that was never set reads the same as one set to false;
    // onboardingSummary, being optional, keeps that difference.
    bool onboardingComplete = false;
    bool more = false;
    OptString onboardingSummary;
    std::vector<VNKModelPtr> settings() const { return allChildren(); }
};

class VNKMediaProviderTimelineFeatureModel : public VNKMediaProviderBasicFeatureModel {
    VNK_MODEL(VNKMediaProviderTimelineFeatureModel, VNKMediaProviderBasicFeatureModel)
    static void declareProperties(VNKModelPropertyList& list);
    OptString scrobbleKey, unscrobbleKey;
};

class VNKMediaProviderContentSectionModel : public VNKModel {
    VNK_MODEL(VNKMediaProviderContentSectionModel, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Directory"; }
    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override;
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    OptString agent, hubKey, key, language;
    VNKMetadataType metadataType = VNKMetadataType::Unknown;
    OptString scanner, title, uuid, icon;
    // Presence decides, not content: a key set to an empty string still counts as browsable, and a
    // section with hubKey but no key supports discovery without browsing.
    bool supportsBrowsing() const { return key.has_value(); }
    bool supportsDiscovery() const { return hubKey.has_value(); }
};

class VNKMediaProviderModel : public VNKModel {
    VNK_MODEL(VNKMediaProviderModel, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "MediaProvider"; }
    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override;
    // Only the provider's own fields are read: any other attribute is dropped, not kept.
    bool propertyIsSerializable(const std::string& key) const override;
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;
    // Features go into their fields, never into the children.
    bool shouldAddChildObject(const VNKModelPtr& child) override;
    // The access token is read but never written: written XML ends up in archives and logs.
    void writeXMLElement(platform::foundation::XMLElement& element) const override;

    OptString identifier, title;
    // No value and an empty array are separate states, so a list that was never given can be told
    // from one that names nothing.
    std::optional<platform::foundation::Array> contentTypes, protocols;
    OptString token, baseURL, icon;

    // These accessors return a reference to the member pointer, which spares a reference count
    // change but lasts only as long as the provider and follows later changes to the field; copy
    // the shared_ptr to keep the feature. The const covers the pointer, not the feature, which can
    // still be changed through it.
    const std::shared_ptr<VNKMediaProviderContentFeatureModel>& contentFeature() const { return contentFeature_; }
    const std::shared_ptr<VNKMediaProviderDecisionFeatureModel>& decisionFeature() const { return decisionFeature_; }
    const std::shared_ptr<VNKMediaProviderImageTranscoderFeatureModel>& imageTranscoderFeature() const { return imageTranscoderFeature_; }
    const std::shared_ptr<VNKMediaProviderLocationFeatureModel>& locationFeature() const { return locationFeature_; }
    const std::shared_ptr<VNKMediaProviderManageFeatureModel>& manageFeature() const { return manageFeature_; }
    const std::shared_ptr<VNKMediaProviderMatchFeatureModel>& matchFeature() const { return matchFeature_; }
    const std::shared_ptr<VNKMediaProviderPlaylistFeatureModel>& playlistFeature() const { return playlistFeature_; }
    const std::shared_ptr<VNKMediaProviderPlayQueueFeatureModel>& playQueueFeature() const { return playQueueFeature_; }
    const std::shared_ptr<VNKMediaProviderRateFeatureModel>& rateFeature() const { return rateFeature_; }
    const std::shared_ptr<VNKMediaProviderSearchFeatureModel>& searchFeature() const { return searchFeature_; }
    const std::shared_ptr<VNKMediaProviderSettingsFeatureModel>& settingsFeature() const { return settingsFeature_; }
    const std::shared_ptr<VNKMediaProviderSubscribeFeatureModel>& subscribeFeature() const { return subscribeFeature_; }
    const std::shared_ptr<VNKMediaProviderTimelineFeatureModel>& timelineFeature() const { return timelineFeature_; }
    // Follow and mute share one class, so the type of a feature object cannot tell which of the
    // two fields it belongs in; something other than its class has to decide.
    const std::shared_ptr<VNKMediaProviderActionFeatureModel>& followFeature() const { return followFeature_; }
    const std::shared_ptr<VNKMediaProviderActionFeatureModel>& muteFeature() const { return muteFeature_; }

    bool providesContentType(int64_t contentType) const;
    bool providesProtocol(int64_t protocol) const;
    // The content source of the container holding the provider.
    std::shared_ptr<VNKContentSource> parentContentSource() const;

private:
    // The accessors only read, so filling these fields is left to the class's own code. A new kind
    // of feature needs a field and an accessor here as well as handling in classForChildElement
    // and shouldAddChildObject.
    std::shared_ptr<VNKMediaProviderContentFeatureModel> contentFeature_;
    std::shared_ptr<VNKMediaProviderDecisionFeatureModel> decisionFeature_;
    std::shared_ptr<VNKMediaProviderImageTranscoderFeatureModel> imageTranscoderFeature_;
    std::shared_ptr<VNKMediaProviderLocationFeatureModel> locationFeature_;
    std::shared_ptr<VNKMediaProviderManageFeatureModel> manageFeature_;
    std::shared_ptr<VNKMediaProviderMatchFeatureModel> matchFeature_;
    std::shared_ptr<VNKMediaProviderPlaylistFeatureModel> playlistFeature_;
    std::shared_ptr<VNKMediaProviderPlayQueueFeatureModel> playQueueFeature_;
    std::shared_ptr<VNKMediaProviderRateFeatureModel> rateFeature_;
    std::shared_ptr<VNKMediaProviderSearchFeatureModel> searchFeature_;
    std::shared_ptr<VNKMediaProviderSettingsFeatureModel> settingsFeature_;
    std::shared_ptr<VNKMediaProviderSubscribeFeatureModel> subscribeFeature_;
    std::shared_ptr<VNKMediaProviderTimelineFeatureModel> timelineFeature_;
    std::shared_ptr<VNKMediaProviderActionFeatureModel> followFeature_;
    std::shared_ptr<VNKMediaProviderActionFeatureModel> muteFeature_;
};
