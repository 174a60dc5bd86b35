#pragma once
// One entry of the device's sync list on the account service: what to hold on the device (an item,
// a list or a playlist), in which qualities and under which policy, with the progress the service
// or the owning server reports. Read from and written back to the service's "SyncItem" XML; sent
// as form fields when added or changed.

#include "kit/model/VNKModel.h"
#include "platform/foundation/Error.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VNKAppSettings;
class VNKContentController;
class VNKMediaEncodingQuality;
class VNKMetadata;
class VNKPlaybackOptions;
class VNKServer;
class VNKURIGenerator;

// The audio setting that keeps the source audio unconverted.
inline constexpr int64_t VNKSyncItemOriginalAudioBitrate = 2147483647;

class VNKSyncItemLocation : public VNKModel {
    VNK_MODEL(VNKSyncItemLocation, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Location"; }
    std::optional<std::string> uri;
};

class VNKSyncItemMediaSettings : public VNKModel {
    VNK_MODEL(VNKSyncItemMediaSettings, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "MediaSettings"; }
    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override;
    // An element without "musicBitrate" means unconverted audio, not 0.
    bool initWithXMLElement(const platform::foundation::XMLElement& element) override;
    // So a bit rate of 0 is written too, and reads back as 0 rather than as unconverted audio.
    bool shouldSerializeEmptyPropertyValueForKey(const std::string& key) const override { return key == "audioBitrate"; }

    int64_t audioBitrate = 0;
    int64_t audioBoost = 0;
    int64_t imageQuality = 0;
    std::optional<std::string> imageResolution;
    int64_t maxVideoBitrate = 0;
    int64_t subtitleSize = 0;
    int64_t videoQuality = 0;
    std::optional<std::string> videoResolution;
};

class VNKSyncItemPolicy : public VNKModel {
    VNK_MODEL(VNKSyncItemPolicy, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Policy"; }
    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override;
    // How many items to hold; 0 holds all of them.
    int64_t count = 0;
    bool unwatched = false;
};

class VNKSyncItemServer : public VNKModel {
    VNK_MODEL(VNKSyncItemServer, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Server"; }
    std::optional<std::string> machineIdentifier;
};

class VNKSyncItemStatus : public VNKModel {
    VNK_MODEL(VNKSyncItemStatus, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Status"; }
    std::string description() const override;

    std::optional<std::string> state;
    std::optional<std::string> failure;
    std::optional<std::string> failureCode;
    int64_t itemsCount = 0;
    int64_t itemsCompleteCount = 0;
    int64_t itemsDownloadedCount = 0;
    int64_t itemsFailedCount = 0;
    int64_t itemsReadyCount = 0;
    int64_t itemsSuccessfulCount = 0;
};

// A number of a sync item that the account service's answer to an add or a change sets on the
// main thread while the sync queues read it (the engine rebuilds its list entries from the items).
class VNKSyncItemSharedNumber {
public:
    explicit VNKSyncItemSharedNumber(int64_t value = 0) : value_(value) {}
    VNKSyncItemSharedNumber(const VNKSyncItemSharedNumber& other) : value_(int64_t(other)) {}
    VNKSyncItemSharedNumber& operator=(const VNKSyncItemSharedNumber& other) { return *this = int64_t(other); }
    VNKSyncItemSharedNumber& operator=(int64_t value) {
        value_.store(value, std::memory_order_relaxed);
        return *this;
    }
    operator int64_t() const { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<int64_t> value_;
};

class VNKSyncItem : public VNKModel {
    VNK_MODEL(VNKSyncItem, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    // Every part is present from the start, empty.
    VNKSyncItem();

    std::string defaultElementName() const override { return "SyncItem"; }
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;
    // Keeps a recognised part in its property; a sync item holds no generic children.
    bool shouldAddChildObject(const VNKModelPtr& child) override;
    bool initWithXMLElement(const platform::foundation::XMLElement& element) override;
    void writeXMLElement(platform::foundation::XMLElement& element) const override;
    std::string description() const override;

    bool isNew() const { return version == 0; }
    // Held to read or change the status counters once the item is shared: finished jobs raise
    // them from the sync queues while the list is written out on the main queue.
    std::mutex& lock() const { return lock_; }
    bool isDirectoryItem() const;
    bool isMetadataItem() const;
    // Same server, same location and same identifier.
    bool isEqualToSyncItem(const VNKSyncItem& other) const;
    // Same server and same location: the item a fresh add (with no identifier yet) stands for.
    bool hasSameContentAs(const VNKSyncItem& other) const;
    size_t hash() const;
    // The form fields the account service takes for an add or a change.
    std::map<std::string, std::string> parameters() const;

    // MARK: Building and qualities (defined in kit/sync/items, which sees the content and
    // playback layers these take)

    // A new item for one library item, with the user's default sync qualities.
    static std::shared_ptr<VNKSyncItem> syncItemWithMetadataURIGeneratorPlaybackOptionsAppSettings(
        const VNKMetadata& metadata, const VNKURIGenerator& generator, const std::shared_ptr<VNKPlaybackOptions>& playbackOptions,
        const std::shared_ptr<VNKAppSettings>& appSettings);
    // A new item for the whole list a controller shows.
    static std::shared_ptr<VNKSyncItem> syncItemWithContentControllerURIGeneratorPlaybackOptionsAppSettings(
        const VNKContentController& controller, const VNKURIGenerator& generator,
        const std::shared_ptr<VNKPlaybackOptions>& playbackOptions, const std::shared_ptr<VNKAppSettings>& appSettings);
    void setValuesFromPlaybackOptionsServerAppSettings(const std::shared_ptr<VNKPlaybackOptions>& playbackOptions,
                                                       const std::shared_ptr<VNKServer>& server,
                                                       const std::shared_ptr<VNKAppSettings>& appSettings);
    // Audio, photo, video.
    std::vector<std::shared_ptr<VNKMediaEncodingQuality>> encodingQualities() const;
    // The ladder entry of that kind nearest to the media settings; none for unknown content.
    std::shared_ptr<VNKMediaEncodingQuality> encodingQualityForContentType(int64_t contentType) const;
    void setEncodingQuality(const std::shared_ptr<VNKMediaEncodingQuality>& quality);
    // A new item's choice also becomes the default for the next new item of that kind.
    void setEncodingQualityWithAppSettings(const std::shared_ptr<VNKMediaEncodingQuality>& quality,
                                           const std::shared_ptr<VNKAppSettings>& appSettings);

    int64_t limit() const { return policy->count; }
    void setLimit(int64_t limit) { policy->count = limit; }
    bool isUnwatched() const { return policy->unwatched; }
    void setUnwatched(bool unwatched) { policy->unwatched = unwatched; }

    VNKSyncItemSharedNumber iden{0};
    int64_t contentType = 0;
    int64_t metadataType = 0;
    std::optional<std::string> rootTitle;
    std::optional<std::string> title;
    VNKSyncItemSharedNumber version{0};

    std::shared_ptr<VNKSyncItemLocation> location;
    std::shared_ptr<VNKSyncItemMediaSettings> mediaSettings;
    std::shared_ptr<VNKSyncItemPolicy> policy;
    std::shared_ptr<VNKSyncItemServer> server;
    std::shared_ptr<VNKSyncItemStatus> status;

private:
    int64_t idenValue() const { return iden; }
    void setIdenValue(int64_t value) { iden = value; }
    int64_t versionValue() const { return version; }
    void setVersionValue(int64_t value) { version = value; }

    mutable std::mutex lock_;
};

using VNKSyncItemPtr = std::shared_ptr<VNKSyncItem>;

// An error carried in a notification's user info.
class VNKSyncErrorBox : public platform::runtime::Object {
    VN_CLASS(VNKSyncErrorBox, Object)
    explicit VNKSyncErrorBox(platform::ErrorPtr error) : error(std::move(error)) {}
    platform::ErrorPtr error;
};
inline platform::foundation::Value VNKSyncErrorValue(platform::ErrorPtr error) {
    return platform::foundation::Value(std::make_shared<VNKSyncErrorBox>(std::move(error)));
}
inline platform::ErrorPtr VNKSyncErrorFromValue(const platform::foundation::Value& value) {
    auto box = value.objectAs<VNKSyncErrorBox>();
    return box ? box->error : nullptr;
}
