#include "kit/model/VNKAccountModels.h"

#include "kit/model/VNKModelClassRegistry.h"
#include "kit/model/VNKModelDescription.h"
#include "kit/model/VNKUserServerRecord.h"

using platform::foundation::ValueTransformerPtr;

VNK_MODEL_REGISTER_BY_NAME(VNKContentProviderDescriptor);
VNK_MODEL_REGISTER_BY_NAME(VNKContentProviderReference);
VNK_MODEL_REGISTER_BY_NAME(VNKUser);
VNK_MODEL_REGISTER_BY_NAME(VNKBandwidthContainerModel);
VNK_MODEL_REGISTER_BY_NAME(VNKBandwidthModel);
VNK_MODEL_REGISTER_BY_NAME(VNKTranscodeSession);

namespace {

template <class T>
std::shared_ptr<T> firstChildOfKind(const VNKModel& model) {
    auto all = model.childrenOfKind<T>();
    return all.empty() ? nullptr : all.front();
}

}  // namespace

// MARK: Content providers

void VNKContentProviderFeature::declareProperties(VNKModelPropertyList& list) {
    list.add("iden", &VNKContentProviderFeature::iden);
    list.add("key", &VNKContentProviderFeature::key);
}

void VNKContentProviderExchangeInput::declareProperties(VNKModelPropertyList& list) {
    list.add("type", &VNKContentProviderExchangeInput::type);
}

void VNKContentProviderExchangeOutput::declareProperties(VNKModelPropertyList& list) {
    list.add("type", &VNKContentProviderExchangeOutput::type);
}

void VNKContentProviderExchange::declareProperties(VNKModelPropertyList& list) {
    list.add("key", &VNKContentProviderExchange::key);
    list.add("prebind", &VNKContentProviderExchange::prebind);
    list.add("title", &VNKContentProviderExchange::title);
}

std::optional<const VNKModelClass*> VNKContentProviderExchange::classHookForElementName(const std::string& elementName) const {
    if (elementName == "Input") return &VNKContentProviderExchangeInput::staticModelClass();
    if (elementName == "Output") return &VNKContentProviderExchangeOutput::staticModelClass();
    return VNKModel::classHookForElementName(elementName);
}

std::shared_ptr<VNKContentProviderExchangeInput> VNKContentProviderExchange::input() const {
    return firstChildOfKind<VNKContentProviderExchangeInput>(*this);
}

std::shared_ptr<VNKContentProviderExchangeOutput> VNKContentProviderExchange::output() const {
    return firstChildOfKind<VNKContentProviderExchangeOutput>(*this);
}

void VNKContentProviderDescriptor::declareProperties(VNKModelPropertyList& list) {
    list.add("iden", &VNKContentProviderDescriptor::iden);
    list.add("thumb", &VNKContentProviderDescriptor::thumb);
    list.add("title", &VNKContentProviderDescriptor::title);
    list.add("types", &VNKContentProviderDescriptor::types);
}

std::optional<const VNKModelClass*> VNKContentProviderDescriptor::classHookForElementName(const std::string& elementName) const {
    if (elementName == "Feature") return &VNKContentProviderFeature::staticModelClass();
    if (elementName == "Exchange") return &VNKContentProviderExchange::staticModelClass();
    return VNKModel::classHookForElementName(elementName);
}

std::optional<ValueTransformerPtr> VNKContentProviderDescriptor::valueTransformerHookForKey(const std::string& key) const {
    if (key == "types") return VNKValueTransformers::named(VNKStringListToContentTypeArrayTransformer);
    return VNKModel::valueTransformerHookForKey(key);
}

std::shared_ptr<VNKContentProviderFeature> VNKContentProviderDescriptor::featureWithID(const std::string& identifier) const {
    for (auto& feature : features()) {
        if (feature->iden == identifier) return feature;
    }
    return nullptr;
}

void VNKContentProviderReference::declareProperties(VNKModelPropertyList& list) {
    list.add("key", &VNKContentProviderReference::key);
    list.add("token", &VNKContentProviderReference::token);
}

void VNKContentProviderReference::writeXMLElement(platform::foundation::XMLElement& element) const {
    VNKModel::writeXMLElement(element);
    element.removeAttributeForName("token");
}

// MARK: Users

void VNKUser::declareProperties(VNKModelPropertyList& list) {
    list.add("admin", &VNKUser::admin);
    list.add("email", &VNKUser::email);
    list.add("iden", &VNKUser::iden);
    list.add("hasPIN", &VNKUser::hasPIN);
    list.add("recommendationsPlaylistID", &VNKUser::recommendationsPlaylistID);
    list.add("restricted", &VNKUser::restricted);
    list.add("thumb", &VNKUser::thumb);
    list.add("title", &VNKUser::title);
    list.add("username", &VNKUser::username);
}

std::vector<std::pair<std::string, std::string>> VNKUser::propertyKeysForAttributeNames() const {
    return {{"id", "iden"}, {"recommendationsPlaylistId", "recommendationsPlaylistID"}, {"protected", "hasPIN"}};
}

const VNKModelClass* VNKUser::classForServerElement() { return &VNKUserServerRecord::staticModelClass(); }

std::optional<const VNKModelClass*> VNKUser::classHookForElementName(const std::string& elementName) const {
    if (elementName == "Server") return classForServerElement();
    return VNKModel::classHookForElementName(elementName);
}

bool VNKUser::isEqual(const Object& other) const {
    if (this == &other) return true;
    auto user = dynamic_cast<const VNKUser*>(&other);
    return user && user->isKindOfClassNamed(className()) && user->iden == iden;
}

std::string VNKUser::description() const {
    return VNKDebugDescription(className(), this, {{"iden", std::to_string(iden)}, {"title", VNKDescriptionText(title)}});
}

// MARK: Bandwidths

void VNKBandwidthModel::declareProperties(VNKModelPropertyList& list) {
    list.add("offset", &VNKBandwidthModel::offset);
    list.add("bitrate", &VNKBandwidthModel::bitrate);
    list.add("resolution", &VNKBandwidthModel::resolution);
}

std::vector<std::pair<std::string, std::string>> VNKBandwidthModel::propertyKeysForAttributeNames() const {
    auto names = VNKModel::propertyKeysForAttributeNames();
    names.emplace_back("time", "offset");
    names.emplace_back("bandwidth", "bitrate");
    names.emplace_back("resolution", "resolution");
    return names;
}

ValueTransformerPtr VNKBandwidthModel::offsetValueTransformer() {
    return VNKValueTransformers::named(VNKMillisecondStringToTimeIntervalTransformer);
}

std::optional<ValueTransformerPtr> VNKBandwidthModel::valueTransformerHookForKey(const std::string& key) const {
    if (key == "offset") return offsetValueTransformer();
    return VNKModel::valueTransformerHookForKey(key);
}

std::string VNKBandwidthModel::description() const {
    char offsetText[32];
    std::snprintf(offsetText, sizeof offsetText, "%g", offset);
    return VNKDebugDescription(
        className(), this, {{"offset", offsetText}, {"bitrate", std::to_string(bitrate)}, {"resolution", VNKDescriptionText(resolution)}});
}

std::optional<const VNKModelClass*> VNKBandwidthContainerModel::classHookForElementName(const std::string& elementName) const {
    if (elementName == "Bandwidth") return &VNKBandwidthModel::staticModelClass();
    return VNKModel::classHookForElementName(elementName);
}

std::string VNKBandwidthContainerModel::description() const {
    std::string list = "(";
    for (auto& sample : bandwidths()) list += (list.size() > 1 ? ", " : "") + sample->description();
    return VNKDebugDescription(className(), this, {{"bandwidths", list + ")"}});
}

// MARK: Transcode sessions

void VNKTranscodeSession::declareProperties(VNKModelPropertyList& list) {
    using T = VNKTranscodeSession;
    list.add("audioChannels", &T::audioChannels);
    list.add("audioCodec", &T::audioCodec);
    list.add("audioDecision", &T::audioDecision);
    list.add("container", &T::containerFormat);
    list.add("height", &T::height);
    list.add("key", &T::key);
    list.add("progress", &T::progress);
    list.add("protocol", &T::protocol);
    list.add("speed", &T::speed);
    list.add("throttled", &T::throttled);
    list.add("videoDecision", &T::videoDecision);
    list.add("videoCodec", &T::videoCodec);
    list.add("width", &T::width);
}

std::optional<ValueTransformerPtr> VNKTranscodeSession::valueTransformerHookForKey(const std::string& key) const {
    if (key == "audioDecision" || key == "videoDecision") return VNKValueTransformers::named(VNKStringToPartDecisionType);
    return VNKModel::valueTransformerHookForKey(key);
}
