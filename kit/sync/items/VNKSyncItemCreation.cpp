/*
 * Builds sync items from a library item or from a content controller's list, and translates
 * between an item's stored media settings and encoding quality objects. Both builders copy titles
 * and types, log whatever is missing, set the location and then fill in server, playback and
 * quality values through one shared function. The quality functions write and read the same
 * mediaSettings fields, so a change to one side has to be matched on the other. Missing input is
 * logged or replaced by a default, and the builders still return an item.
 */
#include "kit/Foundation/VNKUtils.h"
#include "kit/Settings/VNKAppSettings.h"
#include "kit/Settings/VNKMediaEncodingQuality.h"
#include "kit/content/VNKContentController.h"
#include "kit/content/VNKURIGenerator.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/servers/VNKServer.h"
#include "kit/sync/VNKSyncItem.h"
#include "platform/log/LogFacility.h"

namespace {

// Building goes on after each of these: the item then lacks what was missing, and its form
// fields leave those keys out.
void checkBuildInputs(const std::optional<std::string>& uri, int64_t contentType, int64_t metadataType) {
    // Each check stands alone, so one call can log several missing inputs.
    if (!uri) VN_LOG_ERROR("Assertion failure: URI");
    if (contentType == VNKContentTypeUnknown) VN_LOG_ERROR("Assertion failure: contentType != VNKContentTypeUnknown");
    if (metadataType == int64_t(VNKMetadataType::Unknown)) VN_LOG_ERROR("Assertion failure: metadataType != VNKMetadataTypeUnknown");
}

}  // namespace

// The item is created fresh and is not compared with existing ones here; the sync controller does
// that with the result.
std::shared_ptr<VNKSyncItem> VNKSyncItem::syncItemWithMetadataURIGeneratorPlaybackOptionsAppSettings(
    const VNKMetadata& metadata, const VNKURIGenerator& generator, const std::shared_ptr<VNKPlaybackOptions>& playbackOptions,
    const std::shared_ptr<VNKAppSettings>& appSettings) {
    auto server = metadata.device();
    // A missing server does not stop the build; the item then ends up without a machine
    // identifier.
    if (!server) VN_LOG_ERROR("Assertion failure: metadata.device");
    auto uri = generator.URIForMetadata(metadata);

    auto item = std::make_shared<VNKSyncItem>();
    item->title = metadata.titleForSyncItem();
    item->rootTitle = metadata.rootTitleForSyncItem();
    item->contentType = metadata.contentType();
    item->metadataType = int64_t(metadata.type());
    // A folder is synced as what its container lists.
    if (metadata.type() == VNKMetadataType::Folder) {
        // The cast gives null both when there is no container and when it is of another class. The
        // type then becomes Unknown, which the check below logs, so this has to come before that
        // check.
        auto container = std::dynamic_pointer_cast<VNKContainer>(metadata.container());
        item->metadataType = container ? int64_t(container->type()) : int64_t(VNKMetadataType::Unknown);
    }
    checkBuildInputs(uri, item->contentType, item->metadataType);
    // May be empty, as the check above only logs a missing URI.
    item->location->uri = uri;
    item->setValuesFromPlaybackOptionsServerAppSettings(playbackOptions, server, appSettings);
    return item;
}

// Same steps as for a single library item, but the controller supplies the types directly, so
// folders need no special case here.
std::shared_ptr<VNKSyncItem> VNKSyncItem::syncItemWithContentControllerURIGeneratorPlaybackOptionsAppSettings(
    const VNKContentController& controller, const VNKURIGenerator& generator, const std::shared_ptr<VNKPlaybackOptions>& playbackOptions,
    const std::shared_ptr<VNKAppSettings>& appSettings) {
    auto uri = controller.URIWithGenerator(generator);
    auto item = std::make_shared<VNKSyncItem>();
    item->title = controller.contentTitle();
    item->rootTitle = controller.rootTitle();
    item->contentType = controller.contentType();
    item->metadataType = controller.metadataType();
    checkBuildInputs(uri, item->contentType, item->metadataType);
    item->location->uri = uri;
    item->setValuesFromPlaybackOptionsServerAppSettings(playbackOptions, controller.device(), appSettings);
    return item;
}

// Writes through the item's server and mediaSettings pointers without checking them, so both must
// exist once the item is constructed. Options, server and app settings may each be null.
void VNKSyncItem::setValuesFromPlaybackOptionsServerAppSettings(const std::shared_ptr<VNKPlaybackOptions>& playbackOptions,
                                                                const std::shared_ptr<VNKServer>& server,
                                                                const std::shared_ptr<VNKAppSettings>& appSettings) {
    // The parameter hides the member of the same name, hence the explicit this.
    this->server->machineIdentifier = server ? server->identifier() : std::nullopt;
    // The service counts boost from 100 (no boost); the player from 0.
    mediaSettings->audioBoost = (playbackOptions ? playbackOptions->audioBoost() : 0) + 100;
    mediaSettings->subtitleSize = playbackOptions ? playbackOptions->subtitleSize() : 0;
    // All three qualities are stored whatever the item's own content type is, so
    // encodingQualities() finds values for each. The user's setting is preferred, and the built-in
    // default applies only when there are no app settings at all.
    for (auto type : {VNKContentTypeAudio, VNKContentTypeImage, VNKContentTypeVideo}) {
        auto quality = appSettings ? appSettings->syncItemEncodingQualityForContentType(type)
                                   : VNKMediaEncodingQuality::defaultEncodingQualityForSyncWithContentType(type);
        setEncodingQuality(quality);
    }
}

// The order is fixed: audio, image, video.
std::vector<std::shared_ptr<VNKMediaEncodingQuality>> VNKSyncItem::encodingQualities() const {
    return {encodingQualityForContentType(VNKContentTypeAudio), encodingQualityForContentType(VNKContentTypeImage),
            encodingQualityForContentType(VNKContentTypeVideo)};
}

// The item stores plain numbers and resolution strings, not quality objects, so a matching quality
// is looked up from them on each call. It need not be the object that was last passed to
// setEncodingQuality(). Other content types give null.
std::shared_ptr<VNKMediaEncodingQuality> VNKSyncItem::encodingQualityForContentType(int64_t type) const {
    const auto& settings = *mediaSettings;
    switch (type) {
        case VNKContentTypeVideo:
            // Negative values are raised to 0 before the cast, here and in the cases below. Cast
            // directly, -1 would turn into 18446744073709551615 and ask for the highest quality
            // there is.
            return VNKVideoEncodingQuality::mostSimilarEncodingQualityWithMaxBitrateQualityResolution(
                uint64_t(std::max<int64_t>(settings.maxVideoBitrate, 0)), uint64_t(std::max<int64_t>(settings.videoQuality, 0)),
                VNKMediaEncodingQuality::resolutionFromString(settings.videoResolution.value_or("")));
        case VNKContentTypeAudio:
            return VNKAudioEncodingQuality::mostSimilarEncodingQualityWithBitRate(uint64_t(std::max<int64_t>(settings.audioBitrate, 0)));
        case VNKContentTypeImage:
            return VNKPhotoEncodingQuality::mostSimilarEncodingQualityWithQualityResolution(
                uint64_t(std::max<int64_t>(settings.imageQuality, 0)),
                VNKMediaEncodingQuality::resolutionFromString(settings.imageResolution.value_or("")));
        default: return nullptr;
    }
}

// The object's class, not its contentType(), decides which fields are written, and the fields of
// the other two kinds keep their values. A null quality changes nothing.
void VNKSyncItem::setEncodingQuality(const std::shared_ptr<VNKMediaEncodingQuality>& quality) {
    if (!quality) return;
    auto& settings = *mediaSettings;
    if (auto video = std::dynamic_pointer_cast<VNKVideoEncodingQuality>(quality)) {
        settings.videoQuality = int64_t(video->quality());
        settings.videoResolution = video->resolutionString();
        settings.maxVideoBitrate = int64_t(video->maxBitRate());
    } else if (auto audio = std::dynamic_pointer_cast<VNKAudioEncodingQuality>(quality)) {
        settings.audioBitrate = int64_t(audio->bitRate());
    } else if (auto photo = std::dynamic_pointer_cast<VNKPhotoEncodingQuality>(quality)) {
        settings.imageQuality = int64_t(photo->quality());
        settings.imageResolution = photo->resolutionString();
    } else {
        // Reached by a quality that is none of the three classes; the settings stay as they were.
        VN_LOG_ERROR("Assertion failure: Unreachable code");
    }
}

// Applies a chosen quality to this item and, while the item is still new, also records it in the
// app settings, from which later items take their starting qualities. Changing an item that is no
// longer new leaves those settings alone.
void VNKSyncItem::setEncodingQualityWithAppSettings(const std::shared_ptr<VNKMediaEncodingQuality>& quality,
                                                    const std::shared_ptr<VNKAppSettings>& appSettings) {
    setEncodingQuality(quality);
    // The null test is needed again because setEncodingQuality() accepts null and simply returns.
    if (isNew() && appSettings && quality && quality->contentType() != VNKContentTypeUnknown)
        appSettings->setSyncItemEncodingQuality(quality);
}
