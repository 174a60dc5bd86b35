#pragma once
// One item of the device's camera roll in the form camera upload and the local web server use:
// a stable identifier, a type, a creation time stamp, the upload file name, a display title, the
// byte size of its exported data and a small thumbnail, plus the requests for its data.

#include "kit/images/VNKImage.h"
#include "platform/base/Object.h"
#include "platform/photos/PhotoLibrary.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

enum VNKAssetType : int64_t { VNKAssetTypePhoto = 0, VNKAssetTypeVideo = 1 };
enum VNKAssetFileNameFormat : int64_t { VNKAssetFileNameFormatOriginal = 0, VNKAssetFileNameFormatCreationDate = 1 };

inline constexpr const char* VNKAssetOnlyInCloudErrorNotification = "VNKAssetOnlyInCloudErrorNotification";

class VNKAssetUtils {
public:
    static std::optional<std::string> fileExtensionForUTI(const std::string& uti);
    static std::optional<std::string> videoContentTypeForUTIExtension(const std::string& uti, const std::string& extension);
    static std::optional<std::string> contentTypeForExtension(const std::string& extension);
    static std::string photoTitleForDate(int64_t secondsSince1970);
    static std::string videoTitleForDate(int64_t secondsSince1970);
    // "yyyy-MM-dd HH.mm.ss" in the device's time zone.
    static std::string fileNameForDate(int64_t secondsSince1970);
    // How many items of the fetch (ordered by creation date, either way) would take the same
    // creation-date file name as the item at the index and come before it: items of its media
    // type and extension created earlier in the same second, or at the same moment and listed
    // first, and those of the earlier second with the same wall-clock time where the clocks went
    // back. A burst takes several photos a second, and the server knows an upload by its name.
    static uint64_t creationDateNameRank(const platform::photos::FetchResult& results, size_t index);
};

// What an archive of an asset keeps; everything else is rebuilt from the library.
struct VNKAssetArchive {
    std::string uniqueID;
    int64_t fileNameFormat = 0;
    uint64_t fileSize = 0;
    std::vector<uint8_t> thumbnail;  // VNKImage archive; empty for none
};

class VNKAsset : public platform::runtime::Object {
    VN_CLASS(VNKAsset, Object)

public:
    using ProgressHandler = std::function<void(double progress)>;
    // (failed, image data for photos, export session for videos)
    using InfoCompletion =
        std::function<void(bool failed, std::optional<std::vector<uint8_t>> data, platform::photos::AssetExportSessionPtr exportSession)>;
    using ImageCompletion = std::function<void(std::shared_ptr<const VNKImage>)>;
    using DataCompletion = std::function<void(std::optional<std::vector<uint8_t>>)>;
    using URLCompletion = std::function<void(std::optional<std::string> fileURL)>;

    // The asset of the item's media type (photo or video); nothing for another type. Any thread.
    // A creation-date name of rank N above 0 (creationDateNameRank) ends its stem in "-N", so the
    // first item of a second keeps the plain name it was always uploaded under.
    static std::shared_ptr<VNKAsset> assetWithSystemAsset(const platform::photos::AssetPtr& systemAsset, int64_t fileNameFormat,
                                                          uint64_t sameNameRank = 0);
    // A bare asset: no identifier and no file name, so camera upload skips it.
    VNKAsset() = default;
    VNKAsset(platform::photos::AssetPtr systemAsset, int64_t fileNameFormat, uint64_t sameNameRank = 0);

    const platform::photos::AssetPtr& systemAsset() const { return systemAsset_; }
    const std::optional<platform::photos::AssetResource>& assetResource() const { return assetResource_; }
    uint64_t timeStamp() const { return timeStamp_; }
    const std::string& uniqueID() const { return uniqueID_; }
    int64_t fileNameFormat() const { return fileNameFormat_; }
    const std::string& filename() const { return filename_; }
    const std::string& title() const { return title_; }
    virtual int64_t type() const;

    uint64_t fileSize() const;
    void setFileSize(uint64_t size);
    std::shared_ptr<const VNKImage> thumbnail() const;
    void setThumbnail(std::shared_ptr<const VNKImage> image);
    bool networkAccessAllowed() const;
    void setNetworkAccessAllowed(bool allowed);

    // An identifier that can name the asset's temporary files and a file name to upload under.
    bool isValid() const;

    bool isEqualToAsset(const VNKAsset& other) const;
    // Two objects of the same camera-roll item are one asset.
    bool isEqual(const platform::runtime::Object& other) const override;
    size_t hash() const override;

    virtual platform::photos::ImageRequestID requestAssetInfoFromImageManager(
        const std::shared_ptr<platform::photos::ImageManager>& manager, ProgressHandler progress, InfoCompletion completion);
    // Synchronous: the completion runs before the call returns.
    void retrieveImageDataFromImageManager(const std::shared_ptr<platform::photos::ImageManager>& manager,
                                           const platform::graphics::Size& size, const DataCompletion& completion);
    virtual void retrieveFileURLFromImageManager(const std::shared_ptr<platform::photos::ImageManager>& manager,
                                                 const URLCompletion& completion);

    VNKAssetArchive encode() const;
    // Rebuilt from the library; a bare asset when the identifier is empty or unknown.
    static std::shared_ptr<VNKAsset> decode(const VNKAssetArchive& archive, const platform::photos::PhotoLibrary& library);
    // A new asset of the same item and format; size, thumbnail and cloud permission start over.
    std::shared_ptr<VNKAsset> copy() const;
    uint64_t sameNameRank() const { return sameNameRank_; }
    // As copy(), named with another creation-date rank (the same name in the other formats).
    std::shared_ptr<VNKAsset> copyWithSameNameRank(uint64_t rank) const;

protected:
    // The item as a picture, as the photo library draws it for a sized request: a photo's own
    // image; `info` says where its data is.
    virtual std::shared_ptr<VNKImage> imageFromImageManager(const std::shared_ptr<platform::photos::ImageManager>& manager,
                                                            const platform::photos::ImageRequestOptions& options,
                                                            platform::photos::ImageResultInfo& info);

    platform::photos::AssetPtr systemAsset_;
    std::optional<platform::photos::AssetResource> assetResource_;
    uint64_t timeStamp_ = 0;
    // The second the item was created in, before 1970 too: its name and title show it.
    int64_t creationSecond_ = 0;
    std::string uniqueID_;
    int64_t fileNameFormat_ = 0;
    uint64_t sameNameRank_ = 0;
    std::string filename_;
    std::string title_;

private:
    void retrieveImageData(const std::shared_ptr<platform::photos::ImageManager>& manager, const platform::graphics::Size& size,
                           bool mayRepeat, const DataCompletion& completion);
    mutable std::mutex m_;
    uint64_t fileSize_ = 0;
    std::shared_ptr<const VNKImage> thumbnail_;
    bool networkAccessAllowed_ = false;
};

class VNKPhotoAsset : public VNKAsset {
    VN_CLASS(VNKPhotoAsset, VNKAsset)

public:
    VNKPhotoAsset(platform::photos::AssetPtr systemAsset, int64_t fileNameFormat, uint64_t sameNameRank = 0);
    int64_t type() const override { return VNKAssetTypePhoto; }
    std::string description() const override;
    platform::photos::ImageRequestID requestAssetInfoFromImageManager(const std::shared_ptr<platform::photos::ImageManager>& manager,
                                                                      ProgressHandler progress, InfoCompletion completion) override;
    void retrieveFileURLFromImageManager(const std::shared_ptr<platform::photos::ImageManager>& manager,
                                         const URLCompletion& completion) override;
};

class VNKVideoAsset : public VNKAsset {
    VN_CLASS(VNKVideoAsset, VNKAsset)

public:
    VNKVideoAsset(platform::photos::AssetPtr systemAsset, int64_t fileNameFormat, uint64_t sameNameRank = 0);
    int64_t type() const override { return VNKAssetTypeVideo; }
    const std::optional<std::string>& contentType() const { return contentType_; }
    double duration() const { return duration_; }
    platform::graphics::Size resolution() const { return resolution_; }
    std::string container() const;
    std::string audioCodec() const { return "aac"; }
    std::string videoCodec() const { return "h264"; }
    unsigned numberOfAudioChannels() const { return 2; }
    // Completes with an export session of the whole video, its output type chosen, once the
    // thumbnail (the frame at 5 s, or the first for a clip of 5 s or less) is set.
    platform::photos::ImageRequestID requestAssetInfoFromImageManager(const std::shared_ptr<platform::photos::ImageManager>& manager,
                                                                      ProgressHandler progress, InfoCompletion completion) override;
    void retrieveFileURLFromImageManager(const std::shared_ptr<platform::photos::ImageManager>& manager,
                                         const URLCompletion& completion) override;

    // The first of the preferred type, QuickTime movie, M4V and MPEG-4 the session can write.
    static std::optional<std::string> outputFileTypeForExportSessionWithPreferredValue(const platform::photos::AssetExportSession& session,
                                                                                       const std::string& preferredValue);
    // One still frame, at most the size given; nothing (and a warning) when it cannot be made.
    static void generateImageForAVAssetWithSize(const platform::photos::AVAssetPtr& asset, const platform::graphics::Size& size,
                                                ImageCompletion completion);

protected:
    // A video draws as a still: the frame its thumbnail shows.
    std::shared_ptr<VNKImage> imageFromImageManager(const std::shared_ptr<platform::photos::ImageManager>& manager,
                                                    const platform::photos::ImageRequestOptions& options,
                                                    platform::photos::ImageResultInfo& info) override;

private:
    std::optional<std::string> contentType_;
    double duration_ = 0;
    platform::graphics::Size resolution_;
};
