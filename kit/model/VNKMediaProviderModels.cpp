#include "kit/model/VNKMediaProviderModels.h"

#include "kit/model/VNKContainer.h"
#include "kit/model/VNKModelClassRegistry.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

using platform::foundation::Value;
using platform::foundation::ValueTransformerPtr;

VNK_MODEL_REGISTER_BY_NAME(VNKMediaProviderModel);
VNK_MODEL_REGISTER_BY_NAME(VNKMediaProviderContentSectionModel);

namespace {

bool arrayHoldsNumber(const std::optional<platform::foundation::Array>& list, int64_t number) {
    if (!list) return false;
    return std::any_of(list->begin(), list->end(), [&](const Value& v) { return v.isNumber() && v.intValue() == number; });
}

// A child that is not a "Setting" (or, for the content feature, not a "Directory") is skipped.
const VNKModelClass* onlyChildNamed(const platform::foundation::XMLElement& element, const char* name, const char* className) {
    if (element.name() != name) return nullptr;
    auto cls = VNKModelClassNamed(className);
    return cls ? cls : &VNKModel::staticModelClass();
}

}  // namespace

// MARK: Features

void VNKMediaProviderBasicFeatureModel::declareProperties(VNKModelPropertyList& list) {
    list.add("key", &VNKMediaProviderBasicFeatureModel::key);
}

void VNKMediaProviderActionFeatureModel::declareProperties(VNKModelPropertyList& list) {
    list.add("reverseKey", &VNKMediaProviderActionFeatureModel::reverseKey);
    list.add("iden", &VNKMediaProviderActionFeatureModel::iden);
}

const VNKModelClass* VNKMediaProviderContentFeatureModel::classForChildElement(const platform::foundation::XMLElement& element) const {
    return onlyChildNamed(element, "Directory", "VNKMediaProviderContentSectionModel");
}

bool VNKMediaProviderContentFeatureModel::propertyIsSerializable(const std::string& key) const {
    return key != "sections" && VNKMediaProviderFeatureModel::propertyIsSerializable(key);
}

void VNKMediaProviderPlayQueueFeatureModel::declareProperties(VNKModelPropertyList& list) {
    list.add("flavor", &VNKMediaProviderPlayQueueFeatureModel::flavor);
}

std::optional<ValueTransformerPtr> VNKMediaProviderPlayQueueFeatureModel::valueTransformerHookForKey(const std::string& key) const {
    if (key == "flavor") return VNKValueTransformers::named(VNKStringToPlayQueueFlavorTransformerName);
    return VNKMediaProviderBasicFeatureModel::valueTransformerHookForKey(key);
}

void VNKMediaProviderSettingsFeatureModel::declareProperties(VNKModelPropertyList& list) {
    list.add("onboardingComplete", &VNKMediaProviderSettingsFeatureModel::onboardingComplete);
    list.add("more", &VNKMediaProviderSettingsFeatureModel::more);
    list.add("onboardingSummary", &VNKMediaProviderSettingsFeatureModel::onboardingSummary);
}

const VNKModelClass* VNKMediaProviderSettingsFeatureModel::classForChildElement(const platform::foundation::XMLElement& element) const {
    return onlyChildNamed(element, "Setting", "VNKServerSettingModel");
}

bool VNKMediaProviderSettingsFeatureModel::propertyIsSerializable(const std::string& key) const {
    return key != "settings" && VNKMediaProviderBasicFeatureModel::propertyIsSerializable(key);
}

void VNKMediaProviderTimelineFeatureModel::declareProperties(VNKModelPropertyList& list) {
    list.add("scrobbleKey", &VNKMediaProviderTimelineFeatureModel::scrobbleKey);
    list.add("unscrobbleKey", &VNKMediaProviderTimelineFeatureModel::unscrobbleKey);
}

// MARK: Content sections

void VNKMediaProviderContentSectionModel::declareProperties(VNKModelPropertyList& list) {
    using S = VNKMediaProviderContentSectionModel;
    list.add("agent", &S::agent);
    list.add("hubKey", &S::hubKey);
    list.add("key", &S::key);
    list.add("language", &S::language);
    list.add("metadataType", &S::metadataType);
    list.add("scanner", &S::scanner);
    list.add("title", &S::title);
    list.add("uuid", &S::uuid);
    list.add("icon", &S::icon);
}

std::vector<std::pair<std::string, std::string>> VNKMediaProviderContentSectionModel::propertyKeysForAttributeNames() const {
    auto names = VNKModel::propertyKeysForAttributeNames();
    names.emplace_back("type", "metadataType");
    return names;
}

std::optional<ValueTransformerPtr> VNKMediaProviderContentSectionModel::valueTransformerHookForKey(const std::string& key) const {
    if (key == "metadataType") return VNKValueTransformers::named(VNKStringToMetadataTypeTransformer);
    return VNKModel::valueTransformerHookForKey(key);
}

// MARK: Provider

void VNKMediaProviderModel::declareProperties(VNKModelPropertyList& list) {
    using P = VNKMediaProviderModel;
    list.add("identifier", &P::identifier);
    list.add("title", &P::title);
    list.add("contentTypes", &P::contentTypes);
    list.add("protocols", &P::protocols);
    list.add("token", &P::token);
    list.add("baseURL", &P::baseURL);
    list.add("icon", &P::icon);
}

std::vector<std::pair<std::string, std::string>> VNKMediaProviderModel::propertyKeysForAttributeNames() const {
    auto names = VNKModel::propertyKeysForAttributeNames();
    names.emplace_back("types", "contentTypes");
    return names;
}

bool VNKMediaProviderModel::propertyIsSerializable(const std::string& key) const {
    static const std::unordered_set<std::string> serialized = {
        "contentTypes", "identifier", "parentContentSource", "protocols", "title", "token", "baseURL", "icon"};
    return serialized.count(key) != 0;
}

std::optional<ValueTransformerPtr> VNKMediaProviderModel::valueTransformerHookForKey(const std::string& key) const {
    if (key == "contentTypes") return VNKValueTransformers::named(VNKStringListToContentTypeArrayTransformer);
    if (key == "protocols") return VNKValueTransformers::named(VNKStringListToMediaProviderProtocolArrayTransformer);
    return VNKModel::valueTransformerHookForKey(key);
}

const VNKModelClass* VNKMediaProviderModel::classForChildElement(const platform::foundation::XMLElement& element) const {
    static const std::unordered_map<std::string, const VNKModelClass*> byType = {
        {"content", &VNKMediaProviderContentFeatureModel::staticModelClass()},
        {"decision", &VNKMediaProviderDecisionFeatureModel::staticModelClass()},
        {"imagetranscoder", &VNKMediaProviderImageTranscoderFeatureModel::staticModelClass()},
        {"location", &VNKMediaProviderLocationFeatureModel::staticModelClass()},
        {"manage", &VNKMediaProviderManageFeatureModel::staticModelClass()},
        {"match", &VNKMediaProviderMatchFeatureModel::staticModelClass()},
        {"playlist", &VNKMediaProviderPlaylistFeatureModel::staticModelClass()},
        {"playqueue", &VNKMediaProviderPlayQueueFeatureModel::staticModelClass()},
        {"rate", &VNKMediaProviderRateFeatureModel::staticModelClass()},
        {"search", &VNKMediaProviderSearchFeatureModel::staticModelClass()},
        {"settings", &VNKMediaProviderSettingsFeatureModel::staticModelClass()},
        {"subscribe", &VNKMediaProviderSubscribeFeatureModel::staticModelClass()},
        {"timeline", &VNKMediaProviderTimelineFeatureModel::staticModelClass()},
        {"action", &VNKMediaProviderActionFeatureModel::staticModelClass()},
    };
    if (element.name() != "Feature") return nullptr;
    auto type = element.attributeForName("type");
    if (!type) return nullptr;
    auto it = byType.find(*type);
    return it == byType.end() ? nullptr : it->second;
}

bool VNKMediaProviderModel::shouldAddChildObject(const VNKModelPtr& child) {
    auto store = [&](auto& field) {
        using T = typename std::remove_reference_t<decltype(field)>::element_type;
        if (&child->modelClass() != &T::staticModelClass()) return false;
        field = std::static_pointer_cast<T>(child);
        return true;
    };
    if (auto action = std::dynamic_pointer_cast<VNKMediaProviderActionFeatureModel>(child)) {
        if (action->iden == "follow") followFeature_ = action;
        if (action->iden == "mute") muteFeature_ = action;
        return false;
    }
    store(contentFeature_) || store(decisionFeature_) || store(imageTranscoderFeature_) || store(locationFeature_) ||
        store(manageFeature_) || store(matchFeature_) || store(playlistFeature_) || store(playQueueFeature_) || store(rateFeature_) ||
        store(searchFeature_) || store(settingsFeature_) || store(subscribeFeature_) || store(timelineFeature_);
    return false;
}

void VNKMediaProviderModel::writeXMLElement(platform::foundation::XMLElement& element) const {
    VNKModel::writeXMLElement(element);
    element.removeAttributeForName("token");
}

bool VNKMediaProviderModel::providesContentType(int64_t contentType) const { return arrayHoldsNumber(contentTypes, contentType); }

bool VNKMediaProviderModel::providesProtocol(int64_t protocol) const { return arrayHoldsNumber(protocols, protocol); }

std::shared_ptr<VNKContentSource> VNKMediaProviderModel::parentContentSource() const {
    auto container = std::dynamic_pointer_cast<VNKContainer>(parent());
    return container ? container->contentSource() : nullptr;
}
