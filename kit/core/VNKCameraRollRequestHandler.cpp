#include "kit/core/VNKCameraRollRequestHandler.h"
#include "platform/base/FileContents.h"

#include "kit/Foundation/DataAdditions.h"
#include "kit/Foundation/StringAdditions.h"
#include "kit/Foundation/VNKLocalizedString.h"
#include "kit/images/VNKImage.h"
#include "kit/model/VNKAuxiliaryModels.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMedia.h"
#include "kit/model/VNKPart.h"
#include "kit/model/VNKStream.h"
#include "kit/network/VNKURLRedaction.h"
#include "platform/foundation/Bundle.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

using platform::net::WebServerDataResponse;
using platform::net::WebServerRequest;
using platform::net::WebServerRequestKind;
using platform::net::WebServerRequestPtr;
using platform::net::WebServerResponse;
using platform::net::WebServerResponsePtr;

namespace {

std::string typeName(int64_t type) { return type == VNKCameraRollAssetsProcessorAssetTypeVideo ? "video" : "photo"; }

std::string withURI(const std::string& path, const std::string& uri) { return path + "?uri=" + vnk_URLEncodedString(uri); }

// A request that names no asset is the client's fault, and one that names an asset the library
// does not have is a miss; neither is the server failing.
std::shared_ptr<platform::net::WebServerResponse> missingURI() {
    return std::make_shared<platform::net::WebServerErrorResponse>(400, "Missing uri parameter");
}
std::shared_ptr<platform::net::WebServerResponse> unknownAsset() {
    return std::make_shared<platform::net::WebServerErrorResponse>(404, "Not Found");
}

std::string queryValue(const WebServerRequest& request, const std::string& name) {
    auto it = request.query().find(name);
    return it == request.query().end() ? std::string() : it->second;
}

WebServerResponsePtr xmlResponse(const VNKModel& model) {
    auto response = std::make_shared<WebServerDataResponse>(model.XMLString(), "text/xml");
    response->setValueForAdditionalHeader("*", "Access-Control-Allow-Origin");
    return response;
}

WebServerResponsePtr jpegResponse(std::string data) {
    auto response = std::make_shared<WebServerDataResponse>(std::move(data), "image/jpeg");
    response->setValueForAdditionalHeader("*", "Access-Control-Allow-Origin");
    return response;
}

std::shared_ptr<VNKContainer> cameraRollContainer() {
    auto container = vn::make<VNKContainer>();
    container->setElementName("MediaContainer");
    container->setIdentifier(std::string(VNKCameraRollRequestHandler::kIdentifier));
    return container;
}

// The item wrapped in the container an info answer is.
WebServerResponsePtr responseFromAssetMetadata(const VNKMetadataPtr& metadata) {
    auto container = cameraRollContainer();
    // The table's item is shared by concurrent requests: wrapping it would give it a new parent
    // under another request's feet, so the answer wraps a copy.
    container->setChildren(std::vector<VNKModelPtr>{metadata->copy()});
    return xmlResponse(*container);
}

std::shared_ptr<VNKChannel> cameraRollChannel(const std::string& key, const std::string& name, const std::string& iconURI) {
    auto channel = vn::make<VNKChannel>();
    channel->setElementName("Directory");
    channel->key = key;
    channel->name = name;
    channel->icon = VNKCameraRollRequestHandler::cameraRollPhotoURLStringForURI(iconURI);
    channel->art = VNKCameraRollRequestHandler::cameraRollPhotoURLStringForURI("channel-art");
    channel->identifier = std::string(VNKCameraRollRequestHandler::kIdentifier);
    channel->type = std::string("channel");
    channel->lastAccessedAt = platform::foundation::Date::now();
    channel->platforms = platform::foundation::Array{platform::foundation::Value(std::string("*"))};
    channel->hasPreferences = false;
    return channel;
}

// The bundle image an artwork identifier names, if any.
std::optional<std::string> channelArtworkName(const std::string& uri) {
    if (uri == "channel-art") return std::string("cameraroll_art");
    if (uri == "channel-photo-icon") return std::string("cameraroll_photos_icon");
    if (uri == "channel-video-icon") return std::string("cameraroll_videos_icon");
    return std::nullopt;
}

}  // namespace

VNKCameraRollRequestHandler::VNKCameraRollRequestHandler(SettingReader appSettings,
                                                         std::shared_ptr<VNKCameraRollAssetsProcessorProvider> processorProvider,
                                                         std::shared_ptr<VNKWifiConnectionManager> wifiConnectionManager,
                                                         std::shared_ptr<VNKAppPlayerManager> playerManager)
    : appSettings_(std::move(appSettings)),
      processorProvider_(std::move(processorProvider)),
      wifiConnectionManager_(std::move(wifiConnectionManager)),
      playerManager_(std::move(playerManager)) {}

std::string VNKCameraRollRequestHandler::photosPathForPage(uint64_t page) { return "/photos/cameraroll?page=" + std::to_string(page); }
std::string VNKCameraRollRequestHandler::videosPathForPage(uint64_t page) { return "/video/cameraroll?page=" + std::to_string(page); }
std::string VNKCameraRollRequestHandler::cameraRollPhotoURLStringForURI(const std::string& uri) {
    return withURI("/:/cameraroll/photo", uri);
}
std::string VNKCameraRollRequestHandler::cameraRollVideoURLStringForURI(const std::string& uri) {
    return withURI("/:/cameraroll/video", uri);
}
std::string VNKCameraRollRequestHandler::cameraRollPhotoThumbnailURLStringForURI(const std::string& uri) {
    return withURI("/:/cameraroll/photo/thumb", uri);
}
std::string VNKCameraRollRequestHandler::cameraRollVideoThumbnailURLStringForURI(const std::string& uri) {
    return withURI("/:/cameraroll/video/thumb", uri);
}

void VNKCameraRollRequestHandler::configureRequestHandlerWithServer(const std::shared_ptr<VNKWebServer>& server) {
    if (!server) return;
    server_ = server;
    std::weak_ptr<VNKCameraRollRequestHandler> weak = std::static_pointer_cast<VNKCameraRollRequestHandler>(shared_from_this());

    // The embedded server has no channel list of its own (it answers 404): the list is the camera
    // roll's whatever the embedded server answers, as long as it answers.
    server->overrideVornMediaServerRequestsWithMethodPathRegexResponseHandler(
        "GET", "^/channels/all/?$",
        [weak](const WebServerRequestPtr& request, const VNKResponseObject&, const std::string&,
               VNKWebServerOverrideCompletion completion) {
            auto strong = weak.lock();
            if (!strong) return completion(std::monostate{});
            auto list = strong->handleChannelsRequest(*request);
            completion(xmlResponse(*list));
        },
        nullptr, /*embeddedAnswerOptional=*/true);

    // Every other route answers only whom the access rule lets in. A HEAD is a player's too (it
    // asks for a file's head before it plays it): left to the catch-all, it would reach the
    // embedded server, which has no such path and answers 404 for what the GET serves.
    auto route = [&](const std::string& pattern,
                     std::function<void(VNKCameraRollRequestHandler&, const WebServerRequestPtr&, Completion)> body) {
        for (const char* method : {"GET", "HEAD"})
            server->addHandlerForMethodPathRegex(
                method, pattern, WebServerRequestKind::Plain, [weak, body](const WebServerRequestPtr& request, Completion completion) {
                    auto strong = weak.lock();
                    if (!strong) return completion(nullptr);
                    if (!strong->shouldHandleCameraRollRequest(*request)) {
                        // A peer's token in the query must not land in the log.
                        VN_LOG_WARNING("Unauthorized Camera Roll request: " + request->method() + " " +
                                       vnk_redactedURLString(request->URL()) + " from " + request->remoteAddressString());
                        return completion(std::make_shared<WebServerResponse>(404));
                    }
                    body(*strong, request, std::move(completion));
                });
    };
    constexpr int64_t photo = VNKCameraRollAssetsProcessorAssetTypePhoto;
    constexpr int64_t video = VNKCameraRollAssetsProcessorAssetTypeVideo;
    route("^/photos/cameraroll/?$", [](VNKCameraRollRequestHandler& h, const WebServerRequestPtr& r, Completion c) {
        h.cameraRollAssetsInRangeWithType(cameraRollAssetRangeFromRequest(*r), photo, std::move(c));
    });
    route("^/video/cameraroll/?$", [](VNKCameraRollRequestHandler& h, const WebServerRequestPtr& r, Completion c) {
        h.cameraRollAssetsInRangeWithType(cameraRollAssetRangeFromRequest(*r), video, std::move(c));
    });
    route("^/:/cameraroll/photo/thumb/?$", [](VNKCameraRollRequestHandler& h, const WebServerRequestPtr& r, Completion c) {
        h.thumbnailImageDataFromCameraRollAssetWithURI(queryValue(*r, "uri"), photo, std::move(c));
    });
    route("^/:/cameraroll/video/thumb/?$", [](VNKCameraRollRequestHandler& h, const WebServerRequestPtr& r, Completion c) {
        h.thumbnailImageDataFromCameraRollAssetWithURI(queryValue(*r, "uri"), video, std::move(c));
    });
    route("^/:/cameraroll/photo/?$", [](VNKCameraRollRequestHandler& h, const WebServerRequestPtr& r, Completion c) {
        h.imageDataFromCameraRollPhotoWithURI(queryValue(*r, "uri"), {}, std::move(c));
    });
    route("^/:/cameraroll/video/?$",
          [](VNKCameraRollRequestHandler& h, const WebServerRequestPtr& r, Completion c) { h.handleVideoFileRequest(r, std::move(c)); });
    route("^/:/cameraroll/photo/info/?$", [](VNKCameraRollRequestHandler& h, const WebServerRequestPtr& r, Completion c) {
        h.metadataFromCameraRollAssetWithURI(queryValue(*r, "uri"), photo, std::move(c));
    });
    route("^/:/cameraroll/video/info/?$", [](VNKCameraRollRequestHandler& h, const WebServerRequestPtr& r, Completion c) {
        h.metadataFromCameraRollAssetWithURI(queryValue(*r, "uri"), video, std::move(c));
    });
}

bool VNKCameraRollRequestHandler::shouldHandleCameraRollRequest(const WebServerRequest& request) const {
    auto activeHost = playerManager_ ? playerManager_->activePlayerHost() : std::nullopt;
    if (activeHost && *activeHost == VNKWebServer::remoteHost(request)) return true;
    if (VNKWebServer::isLocal(request)) return true;
    return appSettings_ && appSettings_(kSharingKeyPath).boolValue();
}

VNKCameraRollRange VNKCameraRollRequestHandler::cameraRollAssetRangeFromRequest(const WebServerRequest& request) {
    std::string text = queryValue(request, "page");
    int64_t page = 0;
    if (!text.empty()) {
        char* end = nullptr;
        long long value = std::strtoll(text.c_str(), &end, 10);
        if (end != text.c_str()) page = value;
    }
    // A page beyond any library starts past the end rather than wrapping round to an earlier one.
    // Pages from 1 down are the first: compared before the subtraction, which the lowest number
    // would overflow.
    uint64_t index = page > 1 ? uint64_t(page - 1) : 0;
    if (index > std::numeric_limits<uint64_t>::max() / kPageSize) return {std::numeric_limits<uint64_t>::max(), kPageSize};
    return {index * kPageSize, kPageSize};
}

std::shared_ptr<VNKCameraRollAssetsProcessor> VNKCameraRollRequestHandler::assetsProcessorWithType(int64_t type) const {
    auto processor = processorProvider_ ? processorProvider_->assetsProcessorWithAssetType(type) : nullptr;
    if (processor) processor->setOrder(VNKCameraRollAssetsProcessorOrderNewestFirst);
    return processor;
}

void VNKCameraRollRequestHandler::cameraRollAssetsInRangeWithType(VNKCameraRollRange range, int64_t type, Completion completion) {
    auto processor = assetsProcessorWithType(type);
    VN_LOG_DEBUG("Getting number of assets (" + typeName(type) + ") in camera roll\u2026");
    int64_t code = processor ? processor->serviceCodeForCurrentEnvironment() : VNKCameraRollServiceCodeDenied;
    if (code != VNKCameraRollServiceCodeReady) {
        VN_LOG_ERROR("Couldn't retrieve number of assets (" + typeName(type) + ") with error code: " + std::to_string(code));
        return completion(nullptr);
    }
    uint64_t total = processor->totalNumberOfAssets();
    VN_LOG_DEBUG("Found " + std::to_string(total) + " assets (" + typeName(type) + ")");
    VN_LOG_DEBUG("Requested assets (" + typeName(type) + ") in range: " + VNKStringFromCameraRollRange(range));
    VNKCameraRollRange clamped;
    clamped.location = std::min(range.location, total);
    clamped.length = std::min(range.length, total - clamped.location);
    VN_LOG_DEBUG("Enumerating assets (" + typeName(type) + ") in range: " + VNKStringFromCameraRollRange(clamped));
    std::weak_ptr<VNKCameraRollRequestHandler> weak = std::static_pointer_cast<VNKCameraRollRequestHandler>(shared_from_this());
    processor->processAssetsInRange(
        clamped, [weak, processor, clamped, total, type, completion](std::optional<VNKCameraRollAssetsProcessor::Assets> assets) {
            auto strong = weak.lock();
            if (!strong || !assets) return completion(nullptr);
            VN_LOG_DEBUG("Total count of enumerated assets (" + typeName(type) + "): " + std::to_string(assets->size()));
            auto container = cameraRollContainer();
            std::vector<VNKModelPtr> children;
            for (const auto& asset : *assets) {
                // Copies: the table's items are shared with other requests (see the info answer).
                if (auto metadata = strong->metadataForAsset(asset)) children.push_back(metadata->copy());
            }
            if (clamped.location + clamped.length < total) {
                children.push_back(moreDirectoryForPage((clamped.location + clamped.length) / kPageSize + 1, type));
            }
            container->setChildren(std::move(children));
            auto response = xmlResponse(*container);
            response->setValueForAdditionalHeader(std::to_string(clamped.location), "X-Vorn-Container-Start");
            response->setValueForAdditionalHeader(std::to_string(assets->size()), "X-Vorn-Container-Size");
            response->setValueForAdditionalHeader(std::to_string(total), "X-Vorn-Container-Total-Size");
            completion(response);
        });
}

std::shared_ptr<VNKContainer> VNKCameraRollRequestHandler::handleChannelsRequest(const WebServerRequest& request) {
    // The override hands over the embedded server's reply as a document, never as a channel
    // model: the list holds what is added here.
    auto list = vn::make<VNKChannelContainer>();
    list->setElementName("MediaContainer");
    std::vector<VNKModelPtr> channels;
    if (shouldHandleCameraRollRequest(request)) {
        channels.push_back(
            cameraRollChannel(photosPathForPage(1), VNKLocalizedString("Photos", "Camera Roll Photos channel name"), "channel-photo-icon"));
        channels.push_back(
            cameraRollChannel(videosPathForPage(1), VNKLocalizedString("Videos", "Camera Roll Videos channel name"), "channel-video-icon"));
    }
    list->setChildren(std::move(channels));
    return list;
}

VNKModelPtr VNKCameraRollRequestHandler::moreDirectoryForPage(uint64_t page, int64_t assetType) {
    auto more = vn::make<VNKMetadata>();
    more->setElementName("Directory");
    bool videos = assetType == VNKCameraRollAssetsProcessorAssetTypeVideo;
    more->thumb = cameraRollPhotoURLStringForURI(videos ? "channel-video-icon" : "channel-photo-icon");
    more->key = videos ? videosPathForPage(page) : photosPathForPage(page);
    more->setTitle(VNKLocalizedString("More", "More entry title for camera roll channel"));
    return more;
}

VNKMetadataPtr VNKCameraRollRequestHandler::metadataForAsset(const std::shared_ptr<VNKAsset>& asset) {
    VNKMetadataPtr metadata;
    if (auto video = std::dynamic_pointer_cast<VNKVideoAsset>(asset)) {
        metadata = metadataForVideoAsset(*video);
    } else if (std::dynamic_pointer_cast<VNKPhotoAsset>(asset)) {
        metadata = metadataForPhotoAsset(*asset);
    } else {
        VNK_ASSERT(false, "Unreachable code");
        return nullptr;
    }
    std::lock_guard lock(metadataMutex_);
    assetMetadatas_[asset->uniqueID()] = metadata;
    return metadata;
}

VNKMetadataPtr VNKCameraRollRequestHandler::metadataForPhotoAsset(const VNKAsset& asset) {
    const std::string& id = asset.uniqueID();
    auto item = vn::make<VNKMetadata>();
    item->setElementName("Photo");
    item->setTitle(asset.title());
    item->key = withURI("/:/cameraroll/photo/info", id);
    item->ratingKey = id;
    item->setType(VNKMetadataType::Photo);
    item->thumb = cameraRollPhotoThumbnailURLStringForURI(id);
    item->art = item->thumb;
    auto media = vn::make<VNKMedia>();
    media->origin = std::string("scanner");
    auto part = vn::make<VNKPart>();
    part->key = cameraRollPhotoURLStringForURI(id);
    media->setChildren(std::vector<VNKModelPtr>{part});
    item->setChildren(std::vector<VNKModelPtr>{media});
    return item;
}

VNKMetadataPtr VNKCameraRollRequestHandler::metadataForVideoAsset(const VNKVideoAsset& asset) {
    const std::string& id = asset.uniqueID();
    auto resolution = asset.resolution();
    auto width = int64_t(resolution.width);
    auto height = int64_t(resolution.height);
    auto item = vn::make<VNKMetadata>();
    item->setElementName("Video");
    item->setTitle(asset.title());
    item->key = withURI("/:/cameraroll/video/info", id);
    item->ratingKey = id;
    item->setType(VNKMetadataType::Clip);
    item->thumb = cameraRollVideoThumbnailURLStringForURI(id);
    item->art = item->thumb;
    item->duration = asset.duration();

    auto media = vn::make<VNKMedia>();
    media->duration = asset.duration();
    media->width = width;
    media->height = height;
    media->videoResolution = std::to_string(height);
    media->audioCodec = asset.audioCodec();
    media->videoCodec = asset.videoCodec();
    media->audioChannels = asset.numberOfAudioChannels();
    media->optimizedForStreaming = true;
    media->containerName = asset.container();
    media->origin = std::string("scanner");

    auto part = vn::make<VNKPart>();
    part->key = cameraRollVideoURLStringForURI(id);
    part->duration = asset.duration();
    part->containerName = asset.container();
    part->optimizedForStreaming = true;
    part->width = width;
    part->height = height;

    auto videoStream = vn::make<VNKStream>();
    videoStream->setElementName("Stream");
    videoStream->index = 0;
    videoStream->type = VNKStreamType::Video;
    videoStream->selected = true;
    videoStream->codec = asset.videoCodec();
    videoStream->width = width;
    videoStream->height = height;
    auto audioStream = vn::make<VNKStream>();
    audioStream->setElementName("Stream");
    audioStream->index = 1;
    audioStream->type = VNKStreamType::Audio;
    audioStream->selected = true;
    audioStream->codec = asset.audioCodec();
    audioStream->channels = asset.numberOfAudioChannels();

    part->setChildren(std::vector<VNKModelPtr>{videoStream, audioStream});
    media->setChildren(std::vector<VNKModelPtr>{part});
    item->setChildren(std::vector<VNKModelPtr>{media});
    return item;
}

VNKMetadataPtr VNKCameraRollRequestHandler::assetMetadataForIdentifier(const std::string& identifier) const {
    std::lock_guard lock(metadataMutex_);
    auto it = assetMetadatas_.find(identifier);
    return it == assetMetadatas_.end() ? nullptr : it->second;
}

size_t VNKCameraRollRequestHandler::assetMetadataCount() const {
    std::lock_guard lock(metadataMutex_);
    return assetMetadatas_.size();
}

void VNKCameraRollRequestHandler::metadataFromCameraRollAssetWithURI(const std::string& uri, int64_t type, Completion completion) {
    if (auto known = assetMetadataForIdentifier(uri)) return completion(responseFromAssetMetadata(known));
    if (uri.empty()) return completion(missingURI());
    auto processor = assetsProcessorWithType(type);
    if (!processor) return completion(nullptr);
    auto asset = processor->assetWithUniqueID(uri);
    if (!asset) return completion(unknownAsset());
    auto metadata = metadataForAsset(asset);
    completion(metadata ? responseFromAssetMetadata(metadata) : nullptr);
}

void VNKCameraRollRequestHandler::thumbnailImageDataFromCameraRollAssetWithURI(const std::string& uri, int64_t type,
                                                                               Completion completion) {
    if (uri.empty()) return completion(missingURI());
    auto processor = assetsProcessorWithType(type);
    if (!processor) return completion(nullptr);
    if (!processor->assetWithUniqueID(uri)) return completion(unknownAsset());
    processor->setNetworkAccessAllowed(true);
    processor->retrieveImageDataForAssetWithUniqueID(uri, {1024, 1024}, [completion](std::optional<std::vector<uint8_t>> data) {
        if (!data) return completion(nullptr);
        completion(jpegResponse(std::string(data->begin(), data->end())));
    });
}

void VNKCameraRollRequestHandler::retrieveImageDataFromResourcePath(const std::string& path, const platform::graphics::Size& size,
                                                                    std::function<void(std::optional<std::string>)> completion) {
    auto bytes = platform::readFileBytes(path);
    auto image = bytes ? VNKImage::imageWithData(*bytes) : nullptr;
    if (!image) return completion(std::nullopt);
    // A size missing one side keeps the image as it is, as the zero size does.
    const platform::graphics::Size target = size.width > 0 && size.height > 0 ? size : platform::graphics::Size{0, 0};
    image->vnk_asyncResizedImageWithContentMode(VNKViewContentMode::ScaleAspectFit, false, target,
                                                [completion = std::move(completion)](std::shared_ptr<const VNKImage> fitted) mutable {
                                                    if (!fitted) return completion(std::nullopt);
                                                    fitted->vnk_jpgRepresentationWithQuality(
                                                        0.85, [completion = std::move(completion)](std::vector<uint8_t> jpeg) {
                                                            if (jpeg.empty()) return completion(std::nullopt);
                                                            completion(std::string(jpeg.begin(), jpeg.end()));
                                                        });
                                                });
}

void VNKCameraRollRequestHandler::imageDataFromCameraRollPhotoWithURI(const std::string& uri, const platform::graphics::Size& size,
                                                                      Completion completion) {
    if (uri.empty()) return completion(missingURI());
    if (auto name = channelArtworkName(uri)) {
        auto bundle = vornKitBundle();
        std::optional<std::string> localImagePath;
        if (bundle) {
            std::string candidate = bundle->bundlePath() + "/Images/" + *name + ".png";
            // An image that cannot be looked at (a link loop, a folder without search rights) is
            // one the bundle lacks: the throwing form ended the app from the web server's thread.
            std::error_code unreadable;
            if (std::filesystem::is_regular_file(candidate, unreadable)) localImagePath = candidate;
        }
        VNK_PARAMETER_ASSERT(localImagePath);
        if (localImagePath) {
            return retrieveImageDataFromResourcePath(*localImagePath, size, [completion](std::optional<std::string> data) {
                completion(data ? jpegResponse(std::move(*data)) : nullptr);
            });
        }
    }
    auto processor = assetsProcessorWithType(VNKCameraRollAssetsProcessorAssetTypePhoto);
    if (!processor) return completion(nullptr);
    if (!processor->assetWithUniqueID(uri)) return completion(unknownAsset());
    processor->setNetworkAccessAllowed(true);
    processor->retrieveImageDataForAssetWithUniqueID(uri, size, [completion](std::optional<std::vector<uint8_t>> data) {
        if (!data) return completion(nullptr);
        completion(jpegResponse(std::string(data->begin(), data->end())));
    });
}

void VNKCameraRollRequestHandler::handleVideoFileRequest(const WebServerRequestPtr& request, Completion completion) {
    // A range is always passed: without a Range header the whole file goes as bytes 0-.
    platform::net::WebServerByteRange range;
    range.first = 0;
    if (request->byteRange()) range = *request->byteRange();
    auto requested = request->byteRange();
    std::string uri = queryValue(*request, "uri");
    if (uri.empty()) return completion(missingURI());
    auto processor = assetsProcessorWithType(VNKCameraRollAssetsProcessorAssetTypeVideo);
    if (!processor) return completion(nullptr);
    processor->setNetworkAccessAllowed(false);
    processor->retrieveVideoAssetURLWithUniqueID(
        uri, [range, requested, completion](std::optional<std::string> fileURL, std::optional<std::string> type) {
            if (!fileURL) return completion(std::make_shared<WebServerResponse>(400));
            std::string path = *fileURL;
            if (path.rfind("file://", 0) == 0) path.erase(0, 7);
            auto response = VNKWebServerFileResponse::responseWithFileURLByteRangeContentType(path, range, type);
            if (!response) return completion(platform::net::WebServerFileResponse::failureResponse(path, requested));
            response->setValueForAdditionalHeader("*", "Access-Control-Allow-Origin");
            if (response->statusCode() == 206) response->setValueForAdditionalHeader("bytes", "Accept-Ranges");
            completion(response);
        });
}
