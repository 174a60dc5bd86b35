#include "kit/model/VNKLiveTVModels.h"

#include "kit/Foundation/StringAdditions.h"
#include "kit/Foundation/VNKDates.h"
#include "kit/Foundation/VNKLocalizedString.h"
#include "kit/model/VNKMedia.h"
#include "kit/model/VNKModelClassRegistry.h"
#include "kit/model/VNKServerSettingModel.h"
#include "kit/model/VNKValueTransformers.h"
#include "platform/foundation/XMLDocument.h"

#include <cstdio>

using platform::foundation::Date;
using platform::foundation::Dictionary;
using platform::foundation::Value;
using platform::foundation::XMLElement;

VNK_MODEL_REGISTER_BY_NAME(VNKMediaGrabOperationModel);
VNK_MODEL_REGISTER_BY_NAME(VNKMediaGrabConflictsModel);
VNK_MODEL_REGISTER_BY_NAME(VNKChannelMappingModel);
VNK_MODEL_REGISTER_BY_NAME(VNKDVRDeviceModel);
VNK_MODEL_REGISTER_BY_NAME(VNKDVRModel);
VNK_MODEL_REGISTER_BY_NAME(VNKMediaSubscriptionAlsoAiringModel);
VNK_MODEL_REGISTER_BY_NAME(VNKMediaSubscriptionTimelineModel);
VNK_MODEL_REGISTER_BY_NAME(VNKMediaSubscriptionModel);
VNK_MODEL_REGISTER_BY_NAME(VNKActivityContextModel);
VNK_MODEL_REGISTER_BY_NAME(VNKActivityResponseModel);
VNK_MODEL_REGISTER_BY_NAME(VNKActivityModel);

namespace {

bool liveTVIsItemElement(const std::string& name) { return name == "Video" || name == "Track" || name == "Photo" || name == "Directory"; }

template <class T>
std::shared_ptr<T> liveTVFirstOfKind(const VNKModel& model) {
    auto all = model.childrenOfKind<T>();
    return all.empty() ? nullptr : all.front();
}

}  // namespace

// MARK: Grab operations

const VNKModelClass* VNKMediaGrabConflictsModel::classForChildElement(const platform::foundation::XMLElement& element) const {
    if (element.hasName("MediaGrabOperation")) return &VNKMediaGrabOperationModel::staticModelClass();
    return VNKModel::classForChildElement(element);
}

std::vector<std::shared_ptr<VNKMediaGrabOperationModel>> VNKMediaGrabConflictsModel::operations() const {
    return childrenOfKind<VNKMediaGrabOperationModel>();
}

void VNKMediaGrabOperationModel::declareProperties(VNKModelPropertyList& list) {
    using M = VNKMediaGrabOperationModel;
    list.add("key", &M::key);
    list.add("linkedKey", &M::linkedKey);
    list.add("mediaSubscriptionID", &M::mediaSubscriptionID);
    list.add("status", &M::status);
    list.add("mediaIndex", &M::mediaIndex);
    list.add("rolling", &M::rolling);
    list.add("error", &M::error);
}

const VNKModelClass* VNKMediaGrabOperationModel::classForChildElement(const platform::foundation::XMLElement& element) const {
    auto name = element.name();
    if (name == "Video" || name == "Track" || name == "Photo") return &VNKMetadata::staticModelClass();
    if (name == "Conflicts") return &VNKMediaGrabConflictsModel::staticModelClass();
    return VNKModel::classForChildElement(element);
}

std::optional<platform::foundation::ValueTransformerPtr> VNKMediaGrabOperationModel::valueTransformerHookForKey(
    const std::string& key) const {
    if (key == "status") return VNKValueTransformers::named(VNKStringToMediaGrabStatusTransformer);
    return VNKModel::valueTransformerHookForKey(key);
}

bool VNKMediaGrabOperationModel::propertyIsSerializable(const std::string& key) const {
    if (key == "airingDescription" || key == "conflictingOperations" || key == "metadata" || key == "media") return false;
    return VNKModel::propertyIsSerializable(key);
}

std::shared_ptr<VNKMetadata> VNKMediaGrabOperationModel::metadata() const { return liveTVFirstOfKind<VNKMetadata>(*this); }

std::optional<std::vector<std::shared_ptr<VNKMediaGrabOperationModel>>> VNKMediaGrabOperationModel::conflictingOperations() const {
    auto conflicts = liveTVFirstOfKind<VNKMediaGrabConflictsModel>(*this);
    if (!conflicts) return std::nullopt;
    return conflicts->operations();
}

std::shared_ptr<VNKMedia> VNKMediaGrabOperationModel::media() const {
    auto item = metadata();
    if (!item || mediaIndex < 0) return nullptr;
    auto medias = item->medias();
    return mediaIndex < static_cast<int64_t>(medias.size()) ? medias[static_cast<size_t>(mediaIndex)] : nullptr;
}

std::string VNKMediaGrabOperationModel::airingDescription() const {
    auto airing = media();
    std::string when;
    if (airing && airing->airingNow()) {
        when = VNKLocalizedString("Now", "String describing that content is airing now");
        if (when.empty()) when = "Now";
    } else if (airing && airing->beginsAt) {
        when = VNKAirDateString(*airing->beginsAt);
    }
    std::string format = VNKLocalizedString(
        "%@ on %@",
        "String describing when and where DVR content airs. %@s will be replaced with date and channel (eg. Today at 10:00am on FOX");
    if (format.empty()) format = "%@ on %@";
    std::string channel = airing ? airing->channelTitle.value_or("") : "";
    std::string out;
    int filled = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format.compare(i, 2, "%@") == 0) {
            out += filled++ == 0 ? when : channel;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

std::string VNKMediaGrabOperationModel::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    auto item = metadata();
    return "<" + std::string(className()) + ":" + address + " key=" + key.value_or("(null)") + " rolling=" + (rolling ? "1" : "0") +
           " metadata=" + (item ? item->description() : "(null)") + ">";
}

// MARK: DVRs

void VNKChannelMappingModel::declareProperties(VNKModelPropertyList& list) {
    list.add("deviceIdentifier", &VNKChannelMappingModel::deviceIdentifier);
    list.add("enabled", &VNKChannelMappingModel::enabled);
    list.add("lineupIdentifier", &VNKChannelMappingModel::lineupIdentifier);
}

const VNKModelClass* VNKDVRDeviceModel::classForChildElement(const platform::foundation::XMLElement& element) const {
    if (element.hasName("ChannelMapping")) return &VNKChannelMappingModel::staticModelClass();
    if (element.hasName("Setting")) return &VNKServerSettingModel::staticModelClass();
    return VNKModel::classForChildElement(element);
}

void VNKDVRModel::declareProperties(VNKModelPropertyList& list) { list.add("key", &VNKDVRModel::key); }

const VNKModelClass* VNKDVRModel::classForChildElement(const platform::foundation::XMLElement& element) const {
    if (element.hasName("Device")) return &VNKDVRDeviceModel::staticModelClass();
    if (element.hasName("Setting")) return &VNKServerSettingModel::staticModelClass();
    return VNKModel::classForChildElement(element);
}

// MARK: Media subscriptions

void VNKMediaSubscriptionModel::declareProperties(VNKModelPropertyList& list) {
    using M = VNKMediaSubscriptionModel;
    list.add("key", &M::key);
    list.add("title", &M::title);
    list.add("type", &M::type);
    list.add("targetLibrarySectionID", &M::targetLibrarySectionID);
    list.add("targetSectionLocationID", &M::targetSectionLocationID);
    list.add("selected", &M::selected);
    list.add("parameterString", &M::parameterString);
}

std::vector<std::pair<std::string, std::string>> VNKMediaSubscriptionModel::propertyKeysForAttributeNames() const {
    auto names = VNKModel::propertyKeysForAttributeNames();
    names.emplace_back("parameters", "parameterString");
    return names;
}

const VNKModelClass* VNKMediaSubscriptionModel::classForChildElement(const platform::foundation::XMLElement& element) const {
    auto name = element.name();
    if (name == "MediaGrabOperation") return &VNKMediaGrabOperationModel::staticModelClass();
    if (name == "Setting") return &VNKServerSettingModel::staticModelClass();
    if (liveTVIsItemElement(name)) return &VNKMetadata::staticModelClass();
    if (name == "AlsoAiring") return &VNKMediaSubscriptionAlsoAiringModel::staticModelClass();
    if (name == "Timeline") return &VNKMediaSubscriptionTimelineModel::staticModelClass();
    return VNKModel::classForChildElement(element);
}

bool VNKMediaSubscriptionModel::propertyIsSerializable(const std::string& key) const {
    if (key == "grabOperation" || key == "metadata" || key == "settings") return false;
    return VNKModel::propertyIsSerializable(key);
}

std::shared_ptr<VNKMediaGrabOperationModel> VNKMediaSubscriptionModel::grabOperation() const {
    if (grabOperationOverride_) return *grabOperationOverride_;
    return liveTVFirstOfKind<VNKMediaGrabOperationModel>(*this);
}

void VNKMediaSubscriptionModel::setGrabOperation(std::shared_ptr<VNKMediaGrabOperationModel> operation) {
    grabOperationOverride_ = std::move(operation);
}

std::vector<std::shared_ptr<VNKServerSettingModel>> VNKMediaSubscriptionModel::settings() const {
    return childrenOfKind<VNKServerSettingModel>();
}

std::shared_ptr<VNKMetadata> VNKMediaSubscriptionModel::metadata() const { return liveTVFirstOfKind<VNKMetadata>(*this); }

std::vector<std::shared_ptr<VNKMetadata>> VNKMediaSubscriptionModel::alsoAiringMetadata() const {
    auto list = liveTVFirstOfKind<VNKMediaSubscriptionAlsoAiringModel>(*this);
    return list ? list->childrenOfKind<VNKMetadata>() : std::vector<std::shared_ptr<VNKMetadata>>{};
}

std::vector<std::shared_ptr<VNKMetadata>> VNKMediaSubscriptionModel::timelineMetadata() const {
    auto list = liveTVFirstOfKind<VNKMediaSubscriptionTimelineModel>(*this);
    return list ? list->childrenOfKind<VNKMetadata>() : std::vector<std::shared_ptr<VNKMetadata>>{};
}

Dictionary VNKMediaSubscriptionModel::parameters() const {
    Dictionary out = parameterString ? vnk_URLQueryParameters(*parameterString) : Dictionary();
    out.setObjectForKey(Value(type), "type");
    out.setObjectForKey(Value(targetLibrarySectionID), "targetLibrarySectionID");
    if (targetSectionLocationID > 0) out.setObjectForKey(Value(targetSectionLocationID), "targetSectionLocationID");
    for (const auto& setting : settings()) {
        if (!setting || !setting->iden) continue;
        out.setObjectForKey(setting->rawValue ? Value(*setting->rawValue) : Value(""), "prefs[" + *setting->iden + "]");
    }
    return out;
}

std::shared_ptr<VNKMetadata> VNKMediaSubscriptionModel::timelineMetadataWithCurrentTimeOffset(double offset) const {
    Date at = Date::now().dateByAddingTimeInterval(offset);
    for (const auto& item : timelineMetadata()) {
        auto medias = item ? item->medias() : std::vector<std::shared_ptr<VNKMedia>>{};
        if (medias.empty() || !medias.front()->beginsAt || !medias.front()->endsAt) continue;
        if (*medias.front()->beginsAt < at && *medias.front()->endsAt >= at) return item;
    }
    return nullptr;
}

// MARK: Activities

void VNKActivityModel::declareProperties(VNKModelPropertyList& list) {
    using M = VNKActivityModel;
    list.add("uuid", &M::uuid);
    list.add("type", &M::type);
    list.add("title", &M::title);
    list.add("subtitle", &M::subtitle);
    list.add("progress", &M::progress);
    list.add("cancellable", &M::cancellable);
    list.add("userID", &M::userID);
}

const VNKModelClass* VNKActivityModel::classForChildElement(const platform::foundation::XMLElement& element) const {
    if (element.hasName("Context")) return &VNKActivityContextModel::staticModelClass();
    if (element.hasName("Response")) return &VNKActivityResponseModel::staticModelClass();
    return VNKModel::classForChildElement(element);
}

Dictionary VNKActivityModel::contextInfo() const {
    auto context = liveTVFirstOfKind<VNKActivityContextModel>(*this);
    return context ? context->extraData() : Dictionary();
}

Dictionary VNKActivityModel::responseInfo() const {
    auto response = liveTVFirstOfKind<VNKActivityResponseModel>(*this);
    return response ? response->extraData() : Dictionary();
}
