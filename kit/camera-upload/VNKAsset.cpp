/*
 * Wraps photo library items as photo and video assets, with a name, title, time stamp, thumbnail
 * and ways to fetch their bytes. assetWithSystemAsset picks the class by media type, and the base
 * constructor then derives the identifier and file name that validity, equality and archiving rest
 * on. Names built from the creation date repeat within a second, so creationDateNameRank works out
 * a number from the item's place in a fetch, and that number must be known before the asset is
 * made. Data requests go through an ImageManager passed in by the caller and end in a completion.
 * File size, thumbnail and network permission may change later and share one mutex.
 */
#include "kit/camera-upload/VNKAsset.h"

#include "kit/Foundation/ObjectAdditions.h"
#include "kit/Foundation/VNKLocalizedString.h"
#include "kit/Foundation/VNKSaturatingMath.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TimeZone.h"
#include "platform/log/LogFacility.h"
#include "platform/photos/UTType.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <optional>

using platform::photos::AssetPtr;
using platform::photos::ImageManager;
using platform::photos::MediaType;

namespace {

// The frame at 5 s shows what a clip is about better than its often black first frame.
int64_t stillSecond(const platform::photos::AVAssetPtr& asset) { return asset && asset->duration() > 5 ? 5 : 0; }

// Only the pixel buffer is moved out of the frame; its width and height stay readable. The fourth
// byte of each pixel is declared as padding, so it is never taken for transparency.
std::shared_ptr<VNKImage> imageFromFrame(platform::photos::Bitmap&& frame) {
    return VNKImage::imageWithPixels(frame.width, frame.height, std::move(frame.rgba), VNKImageAlphaInfo::NoneSkipLast);
}

// Uses localtime_r, which fills the caller's own struct, so calls on several threads do not
// overwrite each other. A text that does not fit in 64 bytes makes strftime return 0, which gives
// an empty string.
std::string formatLocal(int64_t seconds, const char* format) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buffer[64];
    size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
    return std::string(buffer, n);
}

// The system zone's, as the names are written in (formatLocal).
int zoneOffset(int64_t seconds) {
    // Seconds from wholeSecond are at most 1e15 in size, below 2^53, so the conversion to double
    // loses nothing.
    return platform::foundation::TimeZone::systemTimeZone().secondsFromGMTForDate(platform::foundation::Date(double(seconds)));
}

// The other, earlier second that reads as the same wall-clock time as this one, when the clocks
// went back over it; a day is further than any zone has set its clocks back at once.
std::optional<int64_t> earlierSecondOfTheSameWallClock(int64_t second) {
    constexpr int64_t kDay = 86400;
    const int offset = zoneOffset(second);
    const int before = zoneOffset(second - kDay);
    // An offset no smaller than this one a day before means the clocks did not go back in between,
    // so no earlier second can read the same.
    if (before <= offset) return std::nullopt;
    // Equal wall clocks mean second + offset == earlier + before. Example: the offset falls from
    // 7200 to 3600 at T. For T+600 this gives T-3000, and both read as T+4200 on the wall clock.
    const int64_t earlier = second + offset - before;
    // The candidate must itself lie before the change. With the same change at T, second T+5000
    // gives T+1400, whose offset is already 3600 and not 7200, so that wall-clock time happened
    // only once.
    if (zoneOffset(earlier) != before) return std::nullopt;
    return earlier;
}

// Returns the text after the last dot in its original case: "IMG_1.JPG" gives "JPG". A dot inside
// a directory name ("a.b/c") or at the very end ("name.") gives an empty string.
std::string pathExtension(const std::string& name) {
    auto slash = name.rfind('/');
    auto dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == name.size()) return {};
    return name.substr(dot + 1);
}

// The whole second a moment falls in; 0 for no moment or one far beyond any calendar.
int64_t wholeSecond(const std::optional<double>& seconds) {
    if (!seconds || !std::isfinite(*seconds) || std::fabs(*seconds) > 1e15) return 0;
    // Rounds down, not toward zero, so that moments before 1970 also fall in the second they
    // belong to: -0.5 becomes -1, where a plain cast would put it in second 0.
    return static_cast<int64_t>(std::floor(*seconds));
}

// Whole seconds since 1970, none before it. A date past what the stamp holds names no moment, as
// in the asset's name, and stamps none: cast as it is, it would be undefined.
uint64_t timeStampOf(double seconds) { return seconds >= 0x1p64 ? 0 : VNKSaturatingUnsignedOfDouble(seconds); }

std::string lower(std::string s) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The key doubles as the English word, used when the lookup yields nothing. The date follows in
// the locale's short form with hours and minutes, without seconds.
std::string titleForDate(const char* key, const char* context, int64_t seconds) {
    std::string word = VNKLocalizedString(key, context);
    if (word.empty()) word = key;
    return word + " (" + formatLocal(seconds, "%x %R") + ")";
}

// Null when the bytes do not decode as an image; callers store that null as "no thumbnail".
std::shared_ptr<const VNKImage> thumbnailFromData(const std::vector<uint8_t>& data) {
    auto image = VNKImage::imageWithData(data);
    if (!image) return nullptr;
    return image->vnk_resizedImageWithSize({100, 100});
}

}  // namespace

std::optional<std::string> VNKAssetUtils::fileExtensionForUTI(const std::string& uti) {
    if (platform::photos::UTTypeEqual(uti, platform::photos::UTTypeJPEG)) return "jpg";
    if (platform::photos::UTTypeEqual(uti, platform::photos::UTTypePNG)) return "png";
    return std::nullopt;
}

// The extension is matched without regard to case. An empty or unknown one gives no type, and css
// is answered here before the system's type table is asked.
std::optional<std::string> VNKAssetUtils::contentTypeForExtension(const std::string& extension) {
    if (extension.empty()) return std::nullopt;
    std::string ext = lower(extension);
    if (ext == "css") return "text/css";
    auto uti = platform::photos::UTTypePreferredIdentifierForExtension(ext);
    if (!uti) return std::nullopt;
    return platform::photos::UTTypePreferredMIMEType(*uti);
}

// The type identifier takes precedence; the extension is consulted only when the identifier has no
// MIME type. Failing both is logged and leaves the result empty.
std::optional<std::string> VNKAssetUtils::videoContentTypeForUTIExtension(const std::string& uti, const std::string& extension) {
    if (auto mime = platform::photos::UTTypePreferredMIMEType(uti)) return mime;
    if (auto mime = contentTypeForExtension(extension)) return mime;
    VN_LOG_ERROR("Couldn't get a MIME type for UTI (" + uti + ") or extension (" + extension + ")");
    return std::nullopt;
}

std::string VNKAssetUtils::photoTitleForDate(int64_t seconds) {
    return titleForDate("Photo", "Photo title in camera roll channel", seconds);
}
std::string VNKAssetUtils::videoTitleForDate(int64_t seconds) {
    return titleForDate("Video", "Video title in camera roll channel", seconds);
}
// Dots separate the time parts, as in "2020-05-01 14.03.09". The name is only as fine as one
// second, which is why items of the same second need a rank.
std::string VNKAssetUtils::fileNameForDate(int64_t seconds) { return formatLocal(seconds, "%Y-%m-%d %H.%M.%S"); }

// Counts the items that take the same date-based name and come before this one. The results must
// be ordered by date, ascending or descending, because the walks stop at the first item outside
// the wanted seconds. A bad index, a null entry or an item without resources gets 0, the rank that
// adds no suffix.
uint64_t VNKAssetUtils::creationDateNameRank(const platform::photos::FetchResult& results, size_t index) {
    const auto& items = results.assets();
    if (index >= items.size() || !items[index] || items[index]->resources.empty()) return 0;
    const auto& item = *items[index];
    const int64_t second = wholeSecond(item.creationDate);
    const std::string extension = pathExtension(item.resources.front().originalFilename);
    // Undated items count as the earliest, as the fetch orders them.
    const double moment = item.creationDate.value_or(-1e300);
    // Only items that would get an identical name compete: same media type and same extension. The
    // comparison is case-sensitive, so "JPG" and "jpg" are counted apart, as the names built from
    // them differ.
    auto sharesTheName = [&](const platform::photos::Asset& other) {
        return other.mediaType == item.mediaType && !other.resources.empty() &&
               pathExtension(other.resources.front().originalFilename) == extension;
    };
    // Ordered by date, the items of one second stand together on either side of the item; a tie
    // keeps the library's order whichever way the fetch runs, so the one listed first comes first.
    uint64_t rank = 0;
    // The index is tested before it is decremented, so the walk starts at index-1 and ends after 0
    // without wrapping. Example with dates 100.2, 100.5, 100.5 and one extension: the second item
    // counts one before it and gets 1, the third counts two and gets 2.
    for (size_t i = index; i-- > 0 && items[i] && wholeSecond(items[i]->creationDate) == second;)
        if (sharesTheName(*items[i]) && items[i]->creationDate.value_or(-1e300) <= moment) ++rank;
    // Strictly less here, against less-or-equal in the walk before the item, so two items with
    // equal dates never both count each other and never end up with the same rank.
    for (size_t i = index + 1; i < items.size() && items[i] && wholeSecond(items[i]->creationDate) == second; ++i)
        if (sharesTheName(*items[i]) && items[i]->creationDate.value_or(-1e300) < moment) ++rank;
    // Undated items are all named from second 0 and have no real moment to compare across a clock
    // change.
    if (!item.creationDate) return rank;
    // The name is the wall-clock second, which the hour before the clocks go back shares with the
    // hour after: the items of that earlier second come before this one as well.
    const auto earlier = earlierSecondOfTheSameWallClock(second);
    // The usual case: the clocks did not go back over this second, so the count is complete.
    if (!earlier) return rank;
    // Both counts and decides whether to walk on. Items between the two seconds are passed over
    // without counting, since they read differently on the clock; the walk ends at the first one
    // outside that span. The date check keeps out undated items, which wholeSecond also maps to 0.
    auto countAt = [&](size_t i) {
        const int64_t other = wholeSecond(items[i]->creationDate);
        if (other == *earlier && items[i]->creationDate && sharesTheName(*items[i])) ++rank;
        return other >= *earlier && other <= second;
    };
    // The loop bodies are empty because countAt does the work in the condition. Both directions
    // are walked since the earlier second may lie on either side, depending on the fetch order.
    // Two matching items at T-3000 push the first item of T+600 from rank 0 to 2.
    for (size_t i = index; i-- > 0 && items[i] && countAt(i);) {
    }
    for (size_t i = index + 1; i < items.size() && items[i] && countAt(i); ++i) {
    }
    return rank;
}

// Returns null for a null item and for media types other than image and video, so callers must
// check the result.
std::shared_ptr<VNKAsset> VNKAsset::assetWithSystemAsset(const AssetPtr& systemAsset, int64_t fileNameFormat, uint64_t sameNameRank) {
    if (!systemAsset) return nullptr;
    switch (systemAsset->mediaType) {
        case MediaType::Image: return std::make_shared<VNKPhotoAsset>(systemAsset, fileNameFormat, sameNameRank);
        case MediaType::Video: return std::make_shared<VNKVideoAsset>(systemAsset, fileNameFormat, sameNameRank);
        default: VN_LOG_ERROR("Unreachable code"); return nullptr;
    }
}

VNKAsset::VNKAsset(AssetPtr systemAsset, int64_t fileNameFormat, uint64_t sameNameRank)
    : systemAsset_(std::move(systemAsset)), fileNameFormat_(fileNameFormat), sameNameRank_(sameNameRank) {
    // The member is tested, not the parameter, which has already been moved from. Without an item
    // the fields below keep their defaults.
    if (!systemAsset_) return;
    if (!systemAsset_->resources.empty()) assetResource_ = systemAsset_->resources.front();
    if (systemAsset_->creationDate) timeStamp_ = timeStampOf(*systemAsset_->creationDate);
    // Kept apart from the time stamp because it may be negative: an item from before 1970 still
    // gets its proper date in names and titles, while its unsigned stamp is 0.
    creationSecond_ = wholeSecond(systemAsset_->creationDate);
    uniqueID_ = systemAsset_->localIdentifier;
    // Without a resource there is no extension to keep, so the asset has no file name.
    if (!assetResource_) return;
    // Any other format value leaves the file name empty, which makes the asset invalid.
    if (fileNameFormat == VNKAssetFileNameFormatOriginal) {
        filename_ = assetResource_->originalFilename;
    } else if (fileNameFormat == VNKAssetFileNameFormatCreationDate) {
        // Rank 0 adds nothing; rank 2 gives "2020-05-01 14.03.09-2.JPG". The extension keeps its
        // original case, which the rank count relies on when it compares names.
        filename_ = VNKAssetUtils::fileNameForDate(creationSecond_) + (sameNameRank_ ? "-" + std::to_string(sameNameRank_) : "") + "." +
                    pathExtension(assetResource_->originalFilename);
    }
}

// The base class has no kind of its own, so it logs a warning and answers -1.
int64_t VNKAsset::type() const {
    VN_LOG_WARNING(std::string("type is not implemented in ") + className());
    return -1;
}

// The mutex m_ guards the three values with setters below. Getters return copies, so a caller's
// thumbnail pointer stays usable after another thread replaces the image.
uint64_t VNKAsset::fileSize() const {
    std::lock_guard lock(m_);
    return fileSize_;
}
void VNKAsset::setFileSize(uint64_t size) {
    std::lock_guard lock(m_);
    fileSize_ = size;
}
std::shared_ptr<const VNKImage> VNKAsset::thumbnail() const {
    std::lock_guard lock(m_);
    return thumbnail_;
}
void VNKAsset::setThumbnail(std::shared_ptr<const VNKImage> image) {
    std::lock_guard lock(m_);
    thumbnail_ = std::move(image);
}
bool VNKAsset::networkAccessAllowed() const {
    std::lock_guard lock(m_);
    return networkAccessAllowed_;
}
void VNKAsset::setNetworkAccessAllowed(bool allowed) {
    std::lock_guard lock(m_);
    networkAccessAllowed_ = allowed;
}

// False for an asset without an identifier, and for one left without a file name because it had no
// resource or an unknown name format.
bool VNKAsset::isValid() const {
    // The identifier names the asset's temporary files, so it must not name a directory. A slash
    // is encoded in those names, and the camera roll's own identifiers hold some.
    return !uniqueID_.empty() && uniqueID_ != "." && uniqueID_ != ".." && !filename_.empty();
}

// Identity is the class plus the library identifier; name, rank, size and thumbnail play no part.
// Two assets without identifiers are equal only if they are the same object.
bool VNKAsset::isEqualToAsset(const VNKAsset& other) const {
    if (this == &other) return true;
    return other.isKindOfClassNamed(className()) && !other.uniqueID_.empty() && other.uniqueID_ == uniqueID_;
}

bool VNKAsset::isEqual(const platform::runtime::Object& other) const {
    const auto* asset = dynamic_cast<const VNKAsset*>(&other);
    return asset ? isEqualToAsset(*asset) : false;
}

// Built from the identifier alone, so equal assets hash alike. Adding a field that isEqualToAsset
// ignores would break that.
size_t VNKAsset::hash() const { return std::hash<std::string>{}(uniqueID_); }

platform::photos::ImageRequestID VNKAsset::requestAssetInfoFromImageManager(const std::shared_ptr<ImageManager>&, ProgressHandler,
                                                                            InfoCompletion) {
    vnk_subclassResponsibility(*this, "requestAssetInfoFromImageManager");
}

void VNKAsset::retrieveFileURLFromImageManager(const std::shared_ptr<ImageManager>&, const URLCompletion&) {
    vnk_subclassResponsibility(*this, "retrieveFileURLFromImageManager");
}

void VNKAsset::retrieveImageDataFromImageManager(const std::shared_ptr<ImageManager>& manager, const platform::graphics::Size& size,
                                                 const DataCompletion& completion) {
    retrieveImageData(manager, size, true, completion);
}

// Delivers a JPEG fitted to the size, or the stored bytes for size 0 x 0. If a picture cannot be
// had without the network, it asks once more for a 100 x 100 preview, which may be downloaded.
// Example: 800 x 600 of an item held only in the cloud first fails with the network off, then
// yields the small preview, so the caller may get less than it asked for.
void VNKAsset::retrieveImageData(const std::shared_ptr<ImageManager>& manager, const platform::graphics::Size& size, bool mayRepeat,
                                 const DataCompletion& completion) {
    platform::photos::ImageRequestOptions options;
    options.networkAccessAllowed = networkAccessAllowed();
    if (size.width == 0 && size.height == 0) {
        // The handler captures the completion by reference, so this relies on the manager calling
        // it before the request returns.
        manager->requestImageDataForAsset(systemAsset_, options,
                                          [&](std::optional<std::vector<uint8_t>> data, const auto&) { completion(std::move(data)); });
        return;
    }
    // Small sizes may come from the cloud; medium ones never do, so a screen never waits on a
    // download for a preview; large ones follow the asset's own permission.
    if (size.width <= 1024 && size.height <= 1024) options.networkAccessAllowed = size.width <= 100 && size.height <= 100;
    // Set only when the failed attempt had the network off. The 100 x 100 attempt always has it
    // on, so it never asks for another.
    bool repeat = false;
    platform::photos::ImageResultInfo info;
    std::shared_ptr<VNKImage> image;
    // imageFromImageManager is overridden for videos: a photo is decoded from its data, a video
    // supplies a frame.
    if (auto drawn = imageFromImageManager(manager, options, info)) image = drawn->vnk_resizedImageWithSize(size);
    if (image) {
        auto jpeg = image->vnk_jpgRepresentation(0.85);
        // An empty JPEG from an attempt that already had the network ends here with no data, since
        // repeating would gain nothing.
        if (!jpeg.empty() || options.networkAccessAllowed) return completion(jpeg.empty() ? std::nullopt : std::optional(std::move(jpeg)));
        repeat = true;
    } else if (info.isInCloud && !options.networkAccessAllowed) {
        repeat = true;
    }
    if (!repeat) return completion(std::nullopt);
    if (mayRepeat)
        retrieveImageData(manager, {100, 100}, false, completion);
    else
        completion(std::nullopt);
}

std::shared_ptr<VNKImage> VNKAsset::imageFromImageManager(const std::shared_ptr<ImageManager>& manager,
                                                          const platform::photos::ImageRequestOptions& options,
                                                          platform::photos::ImageResultInfo& info) {
    std::shared_ptr<VNKImage> image;
    manager->requestImageDataForAsset(systemAsset_, options,
                                      [&](std::optional<std::vector<uint8_t>> data, const platform::photos::ImageResultInfo& result) {
                                          // Passed back even when there is no data: the caller
                                          // needs isInCloud to tell an item waiting in the cloud
                                          // from one that cannot be read.
                                          info = result;
                                          if (data) image = VNKImage::imageWithData(*data);
                                      });
    return image;
}

// The name, its rank and the network permission are not archived. Decoding works the name out
// again from the library.
VNKAssetArchive VNKAsset::encode() const {
    VNKAssetArchive archive;
    archive.uniqueID = uniqueID_;
    archive.fileNameFormat = fileNameFormat_;
    archive.fileSize = fileSize();
    if (auto image = thumbnail()) archive.thumbnail = image->archive();
    return archive;
}

// Never returns null: an empty identifier, a missing item or an unsupported media type gives a
// default-constructed VNKAsset instead.
std::shared_ptr<VNKAsset> VNKAsset::decode(const VNKAssetArchive& archive, const platform::photos::PhotoLibrary& library) {
    if (archive.uniqueID.empty()) {
        VN_LOG_ERROR("Could not fetch asset with nil unique ID");
        return std::make_shared<VNKAsset>();
    }
    auto found = library.fetchAssetsWithLocalIdentifiers({archive.uniqueID});
    if (found.count() == 0) {
        VN_LOG_ERROR("Could not fetch asset by unique ID: " + archive.uniqueID);
        return std::make_shared<VNKAsset>();
    }
    // With several matches the first one is used.
    if (found.count() > 1) VN_LOG_WARNING("Found more than one asset with unique ID: " + archive.uniqueID);
    const auto& item = found.firstObject();
    // Named as the camera roll names it, among the items of its kind.
    uint64_t rank = 0;
    // The rank matters only to date-based names, so the fetch of all items of the kind is skipped
    // for other formats. It reflects the library at decoding time, so items added or removed since
    // encoding can change the name.
    if (archive.fileNameFormat == VNKAssetFileNameFormatCreationDate) {
        auto ofItsKind = library.fetchAssets({item->mediaType});
        rank = VNKAssetUtils::creationDateNameRank(ofItsKind, ofItsKind.indexOfIdentifier(item->localIdentifier));
    }
    auto asset = assetWithSystemAsset(item, archive.fileNameFormat, rank);
    if (!asset) return std::make_shared<VNKAsset>();
    asset->setFileSize(archive.fileSize);
    if (!archive.thumbnail.empty()) asset->setThumbnail(VNKImage::imageWithArchive(archive.thumbnail));
    return asset;
}

// Builds a new asset from the same library item. File size, thumbnail and network permission are
// not carried over.
std::shared_ptr<VNKAsset> VNKAsset::copy() const {
    if (!systemAsset_) return std::make_shared<VNKAsset>();
    return assetWithSystemAsset(systemAsset_, fileNameFormat_, sameNameRank_);
}

// The way to correct a rank, since the name is derived from it in the constructor. Under the
// original-name format the file name stays the same.
std::shared_ptr<VNKAsset> VNKAsset::copyWithSameNameRank(uint64_t rank) const {
    if (!systemAsset_) return std::make_shared<VNKAsset>();
    return assetWithSystemAsset(systemAsset_, fileNameFormat_, rank);
}

VNKPhotoAsset::VNKPhotoAsset(AssetPtr systemAsset, int64_t fileNameFormat, uint64_t sameNameRank)
    : VNKAsset(std::move(systemAsset), fileNameFormat, sameNameRank) {
    // Relies on the base constructor having set creationSecond_; an undated item is titled with
    // second 0.
    title_ = VNKAssetUtils::photoTitleForDate(creationSecond_);
}

std::string VNKPhotoAsset::description() const {
    auto thumb = thumbnail();
    return Object::description() + "{ filename: " + filename_ + "  thumb: " + (thumb ? thumb->description() : std::string("(null)")) +
           "  timeStamp: " + std::to_string(timeStamp_) + "  uniqueID: " + uniqueID_ + " }";
}

// Makes two requests: the first only fills the thumbnail, the second delivers the data and reports
// progress. The returned ID belongs to the second. The completion's first argument is true on
// failure, and its session is always null for photos.
platform::photos::ImageRequestID VNKPhotoAsset::requestAssetInfoFromImageManager(const std::shared_ptr<ImageManager>& manager,
                                                                                 ProgressHandler progress, InfoCompletion completion) {
    // The thumbnail comes from the item's own data, downloaded if need be, whatever the
    // permission of the data request.
    manager->requestImageDataForAsset(systemAsset_, {true, nullptr}, [this](std::optional<std::vector<uint8_t>> data, const auto&) {
        // Missing or undecodable data clears an earlier thumbnail.
        setThumbnail(data ? thumbnailFromData(*data) : nullptr);
    });
    platform::photos::ImageRequestOptions options;
    options.networkAccessAllowed = networkAccessAllowed();
    options.progressHandler = std::move(progress);
    return manager->requestImageDataForAsset(systemAsset_, options,
                                             [&](std::optional<std::vector<uint8_t>> data, const platform::photos::ImageResultInfo& info) {
                                                 if (data) {
                                                     completion(false, std::move(data), nullptr);
                                                     return;
                                                 }
                                                 // Both cases fail alike for the caller; the cloud
                                                 // flag only chooses the log message.
                                                 if (info.isInCloud)
                                                     VN_LOG_WARNING("Image exists in iCloud but network access is not allowed.");
                                                 else
                                                     VN_LOG_WARNING("Image data was nil");
                                                 completion(true, std::nullopt, nullptr);
                                             });
}

// The data is ignored; only the file URL reported beside it is wanted. The completion runs once,
// after the request, with nothing if no URL was given.
void VNKPhotoAsset::retrieveFileURLFromImageManager(const std::shared_ptr<ImageManager>& manager, const URLCompletion& completion) {
    std::optional<std::string> url;
    manager->requestImageDataForAsset(systemAsset_, {}, [&](const auto&, const platform::photos::ImageResultInfo& info) {
        if (!info.fileURL.empty()) url = info.fileURL;
    });
    completion(url);
}

VNKVideoAsset::VNKVideoAsset(AssetPtr systemAsset, int64_t fileNameFormat, uint64_t sameNameRank)
    : VNKAsset(std::move(systemAsset), fileNameFormat, sameNameRank) {
    title_ = VNKAssetUtils::videoTitleForDate(creationSecond_);
    if (!systemAsset_) return;
    // Without a resource both the identifier and the file name are empty, so the content type
    // stays unset.
    contentType_ = VNKAssetUtils::videoContentTypeForUTIExtension(assetResource_ ? assetResource_->uniformTypeIdentifier : std::string(),
                                                                  pathExtension(filename_));
    duration_ = systemAsset_->duration;
    resolution_ = {double(systemAsset_->pixelWidth), double(systemAsset_->pixelHeight)};
}

// QuickTime and M4V names are reported as mp4, others by their own lower-case extension:
// "Clip.MOV" gives "mp4", "clip.AVI" gives "avi". An asset with no file name also counts as mp4.
std::string VNKVideoAsset::container() const {
    if (filename_.empty()) return "mp4";
    std::string ext = lower(pathExtension(filename_));
    return ext == "mov" || ext == "m4v" ? "mp4" : ext;
}

// Obtains an export session, then a thumbnail, then chooses the output type, and only then calls
// the completion, so a successful caller receives a configured session. Unlike a photo, a video
// delivers no data here, only the session.
platform::photos::ImageRequestID VNKVideoAsset::requestAssetInfoFromImageManager(const std::shared_ptr<ImageManager>& manager,
                                                                                 ProgressHandler progress, InfoCompletion completion) {
    platform::photos::ImageRequestOptions options;
    options.networkAccessAllowed = networkAccessAllowed();
    options.progressHandler = std::move(progress);
    // Keeps the asset alive until the still frame arrives, so the asset must be owned by a
    // shared_ptr when this is called.
    auto self = std::static_pointer_cast<VNKVideoAsset>(shared_from_this());
    std::string preferred = assetResource_ ? assetResource_->uniformTypeIdentifier : std::string();
    return manager->requestExportSessionForVideo(
        systemAsset_, options, platform::photos::AssetExportPresetHighestQuality,
        [&](platform::photos::AssetExportSessionPtr session, const platform::photos::ImageResultInfo& info) {
            if (!session && info.isInCloud) VN_LOG_WARNING("Video exists in iCloud but network access is not allowed.");
            if (!session || !session->asset()) {
                VN_LOG_WARNING("Video asset is nil.");
                completion(true, std::nullopt, nullptr);
                return;
            }
            // The inner handler copies all it needs, because the frame is generated asynchronously
            // and may arrive after this function and its locals are gone.
            generateImageForAVAssetWithSize(session->asset(), {100, 100},
                                            [self, session, preferred, completion](std::shared_ptr<const VNKImage> image) {
                                                // A failed still only leaves the thumbnail null; the
                                                // export goes on.
                                                self->setThumbnail(std::move(image));
                                                auto type = outputFileTypeForExportSessionWithPreferredValue(*session, preferred);
                                                // No usable file type is a failure, yet the session
                                                // is still handed over.
                                                if (!type) return completion(true, std::nullopt, session);
                                                session->setOutputFileType(*type);
                                                session->setTimeRange({});
                                                completion(false, std::nullopt, session);
                                            });
        });
}

// Returns the first candidate the session supports: the item's own type, then QuickTime, M4V and
// MPEG-4. If a QuickTime item's session supports only M4V and MPEG-4, the result is M4V. An empty
// preference is logged and skipped.
std::optional<std::string> VNKVideoAsset::outputFileTypeForExportSessionWithPreferredValue(
    const platform::photos::AssetExportSession& session, const std::string& preferredValue) {
    if (preferredValue.empty()) VN_LOG_ERROR("preferredValue != nil");
    auto supported = session.supportedFileTypes();
    for (const std::string& type : {preferredValue, std::string(platform::photos::FileTypeQuickTimeMovie),
                                    std::string(platform::photos::FileTypeAppleM4V), std::string(platform::photos::FileTypeMPEG4)})
        if (!type.empty() && std::find(supported.begin(), supported.end(), type) != supported.end()) return type;
    return std::nullopt;
}

void VNKVideoAsset::generateImageForAVAssetWithSize(const platform::photos::AVAssetPtr& asset, const platform::graphics::Size& size,
                                                    ImageCompletion completion) {
    platform::photos::AssetImageGenerator generator(asset);
    // Applies the track's stored rotation, without which clips filmed upright would come out lying
    // on their side.
    generator.setAppliesPreferredTrackTransform(true);
    generator.setMaximumSize(size);
    // The time is a count of thirtieths: a 12 s clip asks for 150/30, which is 5 s, and a 4 s clip
    // for 0.
    generator.generateImageAsynchronously(
        stillSecond(asset) * 30, 30,
        [completion = std::move(completion)](platform::photos::AssetImageGenerator::Result result,
                                             std::optional<platform::photos::Bitmap> bitmap, const std::string& error) {
            if (result != platform::photos::AssetImageGenerator::Result::Succeeded || !bitmap) {
                VN_LOG_WARNING("couldn't generate thumbnail, error:" + error);
                return completion(nullptr);
            }
            completion(imageFromFrame(std::move(*bitmap)));
        });
}

// Replaces the base's decoding of stored bytes with a frame from the clip. No maximum size is set
// because retrieveImageData resizes the result.
std::shared_ptr<VNKImage> VNKVideoAsset::imageFromImageManager(const std::shared_ptr<ImageManager>& manager,
                                                               const platform::photos::ImageRequestOptions& options,
                                                               platform::photos::ImageResultInfo& info) {
    // The stored bytes of a video are no picture.
    platform::photos::AVAssetPtr avAsset;
    manager->requestAVAssetForVideo(systemAsset_, options,
                                    [&](platform::photos::AVAssetPtr answer, const platform::photos::ImageResultInfo& result) {
                                        avAsset = std::move(answer);
                                        // Filled in even without a clip, so that the caller can
                                        // retry an item held in the cloud.
                                        info = result;
                                    });
    if (!avAsset) return nullptr;
    platform::photos::AssetImageGenerator generator(avAsset);
    generator.setAppliesPreferredTrackTransform(true);
    std::string error;
    auto frame = generator.copyImageAtTime(double(stillSecond(avAsset)), &error);
    if (!frame) {
        VN_LOG_WARNING("couldn't generate image, error:" + error);
        return nullptr;
    }
    return imageFromFrame(std::move(*frame));
}

// Each path calls the completion once. The notification about a cloud-only video is posted in
// addition to the empty answer, not instead of it.
void VNKVideoAsset::retrieveFileURLFromImageManager(const std::shared_ptr<ImageManager>& manager, const URLCompletion& completion) {
    platform::photos::ImageRequestOptions options;
    options.networkAccessAllowed = networkAccessAllowed();
    manager->requestAVAssetForVideo(
        systemAsset_, options, [&](platform::photos::AVAssetPtr avAsset, const platform::photos::ImageResultInfo& info) {
            if (auto composition = std::dynamic_pointer_cast<const platform::photos::Composition>(avAsset)) {
                auto video = composition->tracksWithMediaType(platform::photos::CompositionTrack::MediaType::Video);
                // A composition is put together from pieces of other files, so the source of the
                // first segment in its first video track stands for the whole.
                if (!video.empty() && !video.front()->segments.empty()) return completion(video.front()->segments.front().sourceURL);
                return completion(std::nullopt);
            }
            if (auto file = std::dynamic_pointer_cast<const platform::photos::URLAsset>(avAsset)) return completion(file->URL());
            if (info.isInCloud) platform::foundation::NotificationCenter::defaultCenter()->post(VNKAssetOnlyInCloudErrorNotification);
            VN_LOG_ERROR("Video asset type (nil) not supported!");
            completion(std::nullopt);
        });
}
