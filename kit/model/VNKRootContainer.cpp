#include "kit/model/VNKRootContainer.h"

#include "kit/model/VNKModelClassRegistry.h"
#include "kit/model/VNKModelDescription.h"
#include "platform/runtime/Assert.h"

using platform::foundation::ValueTransformerPtr;

VNK_MODEL_REGISTER_BY_NAME(VNKRootContainer);
VNK_MODEL_REGISTER_BY_NAME(VNKResponse);
VNK_MODEL_REGISTER_BY_NAME(VNKVornMediaServerRelease);
VNK_MODEL_REGISTER_BY_NAME(VNKVornMediaServerUpdatesContainer);

// MARK: Root container

void VNKRootContainer::declareProperties(VNKModelPropertyList& list) {
    using R = VNKRootContainer;
    list.add("allowCameraUpload", &R::allowCameraUpload);
    list.add("allowChannelAccess", &R::allowChannelAccess);
    list.add("allowMediaDeletion", &R::allowMediaDeletion);
    list.add("friendlyName", &R::friendlyName);
    list.add("liveTVVersion", &R::liveTVVersion);
    list.add("machineIdentifier", &R::machineIdentifier);
    list.add("maxTranscoderResolution", &R::maxTranscoderResolution);
    list.add("maxTranscoderResolutionReason", &R::maxTranscoderResolutionReason);
    list.add("maxTranscoderResolutionReasonMessage", &R::maxTranscoderResolutionReasonMessage);
    list.add("maxUploadBitrate", &R::maxUploadBitrate);
    list.add("maxUploadBitrateReason", &R::maxUploadBitrateReason);
    list.add("maxUploadBitrateReasonMessage", &R::maxUploadBitrateReasonMessage);
    list.add("multiuser", &R::multiuser);
    list.add("myVorn", &R::myVorn);
    list.add("myVornSigninState", &R::myVornSigninState);
    list.add("myVornSubscription", &R::myVornSubscription);
    list.add("myVornUsername", &R::myVornUsername);
    list.add("ownerFeatures", &R::ownerFeatures);
    list.add("photoAutoTag", &R::photoAutoTag);
    list.add("platform", &R::platformName);
    list.add("platformVersion", &R::platformVersion);
    list.add("readOnlyPlaylists", &R::readOnlyPlaylists);
    list.add("serverClass", &R::serverClass);
    list.add("streamingTenzoABRVersion", &R::streamingTenzoABRVersion);
    list.add("streamingTenzoVersion", &R::streamingTenzoVersion);
    list.add("supportsSync", &R::supportsSync);
    list.add("transcoderAudio", &R::transcoderAudio);
    list.add("transcoderLyrics", &R::transcoderLyrics);
    list.add("transcoderPhoto", &R::transcoderPhoto);
    list.add("transcoderSubtitles", &R::transcoderSubtitles);
    list.add("transcoderVideo", &R::transcoderVideo);
    list.add("transcoderVideoRemuxOnly", &R::transcoderVideoRemuxOnly);
    list.add("version", &R::version);
}

std::vector<std::pair<std::string, std::string>> VNKRootContainer::propertyKeysForAttributeNames() const {
    auto names = VNKContainer::propertyKeysForAttributeNames();
    names.emplace_back("sync", "supportsSync");
    names.emplace_back("livetv", "liveTVVersion");
    return names;
}

ValueTransformerPtr VNKRootContainer::myVornSigninStateValueTransformer() {
    return VNKValueTransformers::named(VNKStringToMyVornSigninStateTransformer);
}

ValueTransformerPtr VNKRootContainer::ownerFeaturesValueTransformer() {
    return VNKValueTransformers::named(VNKStringListToArrayTransformer);
}

std::optional<ValueTransformerPtr> VNKRootContainer::valueTransformerHookForKey(const std::string& key) const {
    if (key == "myVornSigninState") return myVornSigninStateValueTransformer();
    if (key == "ownerFeatures") return ownerFeaturesValueTransformer();
    return VNKContainer::valueTransformerHookForKey(key);
}

// MARK: Response

void VNKResponse::declareProperties(VNKModelPropertyList& list) {
    list.add("code", &VNKResponse::code);
    list.add("status", &VNKResponse::status);
}

std::shared_ptr<VNKResponse> VNKResponse::responseWithCodeStatus(int64_t code, OptString status) {
    auto response = vn::make<VNKResponse>();
    response->code = code;
    response->status = std::move(status);
    return response;
}

// MARK: Server releases

void VNKVornMediaServerRelease::declareProperties(VNKModelPropertyList& list) {
    using R = VNKVornMediaServerRelease;
    list.add("key", &R::key);
    list.add("version", &R::version);
    list.add("state", &R::state);
    list.add("added", &R::added);
    list.add("fixed", &R::fixed);
}

std::vector<std::pair<std::string, std::string>> VNKVornMediaServerRelease::propertyKeysForAttributeNames() const {
    auto names = VNKModel::propertyKeysForAttributeNames();
    for (const char* name : {"key", "version", "fixed", "state"}) names.emplace_back(name, name);
    return names;
}

OptString VNKVornMediaServerRelease::readableVersion() const {
    if (!version) return std::nullopt;
    return version->substr(0, version->find('-'));
}

bool VNKVornMediaServerRelease::isAutoUpdateable() const {
    auto updates = std::dynamic_pointer_cast<VNKVornMediaServerUpdatesContainer>(parent());
    return updates && updates->autoUpdateVersion > 0;
}

std::string VNKVornMediaServerRelease::description() const {
    return VNKDebugDescription(className(), this, {{"key", VNKDescriptionText(key)}, {"version", VNKDescriptionText(version)}});
}

void VNKVornMediaServerUpdatesContainer::declareProperties(VNKModelPropertyList& list) {
    list.add("canInstall", &VNKVornMediaServerUpdatesContainer::canInstall);
    list.add("autoUpdateVersion", &VNKVornMediaServerUpdatesContainer::autoUpdateVersion);
}

const VNKModelClass* VNKVornMediaServerUpdatesContainer::classForChildElement(const platform::foundation::XMLElement&) const {
    return &VNKVornMediaServerRelease::staticModelClass();
}

std::shared_ptr<VNKVornMediaServerRelease> VNKVornMediaServerUpdatesContainer::serverRelease() const {
    if (numberOfChildren() == 0 || !canInstall) return nullptr;
    VNK_ASSERT(numberOfChildren() == 1, "Server shouldn't offer more than one release");
    return std::dynamic_pointer_cast<VNKVornMediaServerRelease>(allChildren().front());
}
