#pragma once
// A server's answer to its root path (its identity, version, transcoders, owner permissions and
// optional services), the small "Response" element of answers without a container, and the
// server's offer of an update of its own software.

#include "kit/Foundation/VNKVersion.h"
#include "kit/model/VNKContainer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

using OptString = std::optional<std::string>;

class VNKRootContainer : public VNKContainer {
    VNK_MODEL(VNKRootContainer, VNKContainer)
    static void declareProperties(VNKModelPropertyList& list);
    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override;
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    static platform::foundation::ValueTransformerPtr myVornSigninStateValueTransformer();
    static platform::foundation::ValueTransformerPtr ownerFeaturesValueTransformer();

    bool allowCameraUpload = false, allowChannelAccess = false, allowMediaDeletion = false;
    OptString friendlyName;
    int64_t liveTVVersion = 0;  // "livetv"
    OptString machineIdentifier, maxTranscoderResolution, maxTranscoderResolutionReason, maxTranscoderResolutionReasonMessage;
    uint64_t maxUploadBitrate = 0;
    OptString maxUploadBitrateReason, maxUploadBitrateReasonMessage;
    bool multiuser = false, myVorn = false;
    uint64_t myVornSigninState = 0;  // 0 unknown, 1 none, 2 invalid, 3 ok
    bool myVornSubscription = false;
    OptString myVornUsername;
    std::optional<platform::foundation::Array> ownerFeatures;
    bool photoAutoTag = false;
    OptString platformName, platformVersion;  // "platform": the member name would hide the namespace
    bool readOnlyPlaylists = false;
    OptString serverClass;
    uint64_t streamingTenzoABRVersion = 0, streamingTenzoVersion = 0;
    bool supportsSync = false;  // "sync"
    bool transcoderAudio = false, transcoderLyrics = false, transcoderPhoto = false, transcoderSubtitles = false, transcoderVideo = false,
         transcoderVideoRemuxOnly = false;
    std::shared_ptr<VNKVersion> version;
};

class VNKResponse : public VNKModel {
    VNK_MODEL(VNKResponse, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Response"; }
    static std::shared_ptr<VNKResponse> responseWithCodeStatus(int64_t code, OptString status);
    int64_t code = 0;
    OptString status;
};

class VNKVornMediaServerRelease : public VNKModel {
    VNK_MODEL(VNKVornMediaServerRelease, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Release"; }
    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override;
    OptString key, version, state, added, fixed;
    // The version text before its first "-".
    OptString readableVersion() const;
    bool isAutoUpdateable() const;
    std::string description() const override;
};

class VNKVornMediaServerUpdatesContainer : public VNKContainer {
    VNK_MODEL(VNKVornMediaServerUpdatesContainer, VNKContainer)
    static void declareProperties(VNKModelPropertyList& list);
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;
    bool canInstall = false;
    int64_t autoUpdateVersion = 0;
    // The first child when the server lets it be installed; more than one offer is logged.
    std::shared_ptr<VNKVornMediaServerRelease> serverRelease() const;
};
