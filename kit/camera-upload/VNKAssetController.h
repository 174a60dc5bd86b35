#pragma once
// Turns one camera-roll asset into a temporary file the upload can send, and on request a second
// file holding the same bytes from an offset, so an interrupted upload sends only the rest. All
// controllers share "CameraRollAssets" under Application Support, emptied at every launch.

#include "kit/camera-upload/VNKAsset.h"
#include "kit/camera-upload/VNKFileCopier.h"
#include "platform/dispatch/DispatchQueue.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class VNKAssetController : public VNKFileCopierDelegate, public std::enable_shared_from_this<VNKAssetController> {
public:
    // How long a write waits for the copier, and for a video's export, before it gives up.
    static constexpr std::chrono::minutes kCopyWaitBound{10};
    static constexpr std::chrono::minutes kExportWaitBound{30};

    static void start();
    static void clearTemporaryDirectory();
    static void removeAllTemporaryFiles() { clearTemporaryDirectory(); }
    static void removeLegacyDirectories();
    static std::string temporaryStoragePath();
    static platform::dispatch::DispatchQueuePtr dirScheduler();

    static std::shared_ptr<VNKAssetController> createWithAsset(std::shared_ptr<VNKAsset> asset);
    ~VNKAssetController() override;

    const std::shared_ptr<VNKAsset>& asset() const { return asset_; }
    bool networkAccessAllowed() const { return asset_->networkAccessAllowed(); }
    void setNetworkAccessAllowed(bool allowed) { asset_->setNetworkAccessAllowed(allowed); }

    bool hasAssetDataBeenWrittenToTemporaryFile() const;
    void writeAssetDataToTemporaryFileWithProgressHandler(std::function<void(double)> progress,
                                                          std::function<void(std::shared_ptr<VNKAsset>)> completion);
    void generateFileURLForDataFromByteOffset(uint64_t offset, std::function<void(std::optional<std::string> path)> completion);
    void cancelAllRequests();
    void removeTemporaryFiles();

    void retrieveImageDataForAssetWithSize(const platform::graphics::Size& size, const VNKAsset::DataCompletion& completion);
    void retrieveFileURLForAssetWithCompletionHandler(const VNKAsset::URLCompletion& completion);

    std::optional<bool> fileCopierShouldContinueCopyingFileToPath(VNKFileCopier& copier, const std::string& path) override;

    std::optional<std::string> originalFileURL() const;
    std::optional<std::string> byteOffsetFileURL() const;

    // The whole-asset file's path, and the one of the file from an offset; nothing for an asset
    // whose identifier cannot name a file inside the directory.
    std::optional<std::string> originalFileURLPath() const;
    std::optional<std::string> byteOffsetFileURLPathWithOffset(uint64_t offset) const;

private:
    explicit VNKAssetController(std::shared_ptr<VNKAsset> asset);
    void restoreFileURLs();
    void finishRequest(const std::function<void()>& work);
    bool copyAssetToTemporaryFileFromData(std::vector<uint8_t> data);
    bool copyAssetToTemporaryFileFromExportSession(const platform::photos::AssetExportSessionPtr& session,
                                                   const std::function<void(double)>& progress);
    std::optional<std::string> encodedName() const;

    std::shared_ptr<VNKAsset> asset_;
    std::shared_ptr<VNKFileCopier> fileCopier_;
    platform::dispatch::DispatchQueuePtr backgroundScheduler_;
    platform::dispatch::DispatchQueuePtr copyingScheduler_;
    mutable std::mutex m_;
    std::optional<std::string> originalFileURL_;
    std::optional<std::string> byteOffsetFileURL_;
    std::function<void(std::shared_ptr<VNKAsset>)> completionHandler_;
    platform::photos::AssetExportSessionPtr currentExportSession_;
    std::atomic<bool> cancelled_{false};
    // The latest data request; an answer to an earlier one is dropped.
    std::atomic<uint64_t> request_{0};
};
