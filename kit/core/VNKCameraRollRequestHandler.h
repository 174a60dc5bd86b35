#pragma once
// The device's camera roll as the local web server serves it: two channels (Photos and Videos)
// in the channel list, pages of 200 items, newest first, with a "More" entry to the next page,
// an info answer per item, thumbnails, photos, the channels' artwork and video files with byte
// ranges. This device, the player it controls and, with sharing on, everyone else may read it.

#include "kit/camera-upload/VNKCameraRollAssetsProcessor.h"
#include "kit/core/VNKAppCoreServices.h"
#include "kit/model/VNKMetadata.h"
#include "kit/webserver/VNKWebServer.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class VNKContainer;
class VNKWifiConnectionManager;

class VNKCameraRollRequestHandler : public VNKWebRequestHandler {
    VN_CLASS(VNKCameraRollRequestHandler, VNKWebRequestHandler)

    // Reads a setting by key path from the settings store (which keeps its own lock).
    using SettingReader = std::function<platform::foundation::Value(const std::string& keyPath)>;
    using Completion = platform::net::WebServerCompletion;

    static constexpr uint64_t kPageSize = 200;
    static constexpr const char* kIdentifier = "com.vornapp.ios.cameraroll";
    // The sharing setting, by its key path.
    static constexpr const char* kSharingKeyPath = "localServer.shareLocalAssets";

    VNKCameraRollRequestHandler(SettingReader appSettings, std::shared_ptr<VNKCameraRollAssetsProcessorProvider> processorProvider,
                                std::shared_ptr<VNKWifiConnectionManager> wifiConnectionManager,
                                std::shared_ptr<VNKAppPlayerManager> playerManager);

    // Metadata of a camera-roll video: "/:/cameraroll/video/info...".
    static bool isCameraRollVideoPath(const std::string& path) { return path.rfind("/:/cameraroll/video/info", 0) == 0; }
    // Anything the camera-roll channels serve: "/:/cameraroll...".
    static bool isCameraRollChannelPath(const std::string& path) { return path.rfind("/:/cameraroll", 0) == 0; }

    static std::string photosPathForPage(uint64_t page);
    static std::string videosPathForPage(uint64_t page);
    static std::string cameraRollPhotoURLStringForURI(const std::string& uri);
    static std::string cameraRollVideoURLStringForURI(const std::string& uri);
    static std::string cameraRollPhotoThumbnailURLStringForURI(const std::string& uri);
    static std::string cameraRollVideoThumbnailURLStringForURI(const std::string& uri);
    static uint64_t pageForItemAtIndex(uint64_t index) { return index / kPageSize + 1; }

    void configureRequestHandlerWithServer(const std::shared_ptr<VNKWebServer>& server) override;

    bool shouldHandleCameraRollRequest(const platform::net::WebServerRequest& request) const;
    // (start, length) of the page the request names.
    static VNKCameraRollRange cameraRollAssetRangeFromRequest(const platform::net::WebServerRequest& request);
    void cameraRollAssetsInRangeWithType(VNKCameraRollRange range, int64_t type, Completion completion);
    // The channel list: the camera-roll channels when the request may see them.
    std::shared_ptr<VNKContainer> handleChannelsRequest(const platform::net::WebServerRequest& request);
    void metadataFromCameraRollAssetWithURI(const std::string& uri, int64_t type, Completion completion);
    void thumbnailImageDataFromCameraRollAssetWithURI(const std::string& uri, int64_t type, Completion completion);
    void imageDataFromCameraRollPhotoWithURI(const std::string& uri, const platform::graphics::Size& size, Completion completion);
    void handleVideoFileRequest(const platform::net::WebServerRequestPtr& request, Completion completion);
    // The bundle image at the path, resized to fit the size (never enlarged; a zero size keeps it)
    // as JPEG; nothing when it cannot be read. Resizing and encoding run in the background; the
    // completion comes on the main queue.
    static void retrieveImageDataFromResourcePath(const std::string& path, const platform::graphics::Size& size,
                                                  std::function<void(std::optional<std::string>)> completion);

    // Item descriptions, kept in assetMetadatas under the asset's identifier.
    VNKMetadataPtr metadataForAsset(const std::shared_ptr<VNKAsset>& asset);
    static VNKMetadataPtr metadataForPhotoAsset(const VNKAsset& asset);
    static VNKMetadataPtr metadataForVideoAsset(const VNKVideoAsset& asset);
    static VNKModelPtr moreDirectoryForPage(uint64_t page, int64_t assetType);
    VNKMetadataPtr assetMetadataForIdentifier(const std::string& identifier) const;
    size_t assetMetadataCount() const;

    // A new processor of the type, newest first.
    std::shared_ptr<VNKCameraRollAssetsProcessor> assetsProcessorWithType(int64_t type) const;

private:
    SettingReader appSettings_;
    std::shared_ptr<VNKCameraRollAssetsProcessorProvider> processorProvider_;
    std::shared_ptr<VNKWifiConnectionManager> wifiConnectionManager_;
    std::shared_ptr<VNKAppPlayerManager> playerManager_;
    std::weak_ptr<VNKWebServer> server_;
    // Written by pages and info answers on connection threads and enumeration queues alike.
    mutable std::mutex metadataMutex_;
    std::map<std::string, VNKMetadataPtr> assetMetadatas_;
};
