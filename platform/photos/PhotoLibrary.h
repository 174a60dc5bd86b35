#pragma once
// The device's photo library, kept as a folder: a "library.json" lists the items (identifier,
// media type, creation date, duration, pixel size, whether only the cloud holds the data, and
// the item's resources as file names inside the folder). Authorization is scripted: the
// library's status, and the answer a permission prompt would give.

#include "platform/photos/MediaExport.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::photos {

enum class AuthorizationStatus { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };
enum class MediaType { Unknown = 0, Image = 1, Video = 2, Audio = 3 };

struct AssetResource {
    std::string originalFilename;
    std::string uniformTypeIdentifier;
    std::string path;  // absolute; empty when only the cloud holds the data
    bool operator==(const AssetResource&) const = default;
};

struct Asset {
    std::string localIdentifier;
    MediaType mediaType = MediaType::Unknown;
    std::optional<double> creationDate;  // seconds since 1970
    double duration = 0;
    int pixelWidth = 0;
    int pixelHeight = 0;
    bool inCloudOnly = false;
    // A video kept as an edit of its file (slow motion, for one): its audiovisual asset is a
    // composition rather than the plain file.
    bool composition = false;
    std::vector<AssetResource> resources;
    bool operator==(const Asset&) const = default;
};
using AssetPtr = std::shared_ptr<const Asset>;

inline constexpr size_t NotFound = static_cast<size_t>(-1);

// A snapshot of a fetch: the items in order and an identifier -> index map.
class FetchResult {
public:
    FetchResult() = default;
    explicit FetchResult(std::vector<AssetPtr> assets);
    size_t count() const { return assets_.size(); }
    AssetPtr objectAtIndex(size_t index) const { return index < assets_.size() ? assets_[index] : nullptr; }
    AssetPtr firstObject() const { return objectAtIndex(0); }
    // NotFound when the identifier is not in this result.
    size_t indexOfIdentifier(const std::string& localIdentifier) const;
    const std::vector<AssetPtr>& assets() const { return assets_; }

private:
    std::vector<AssetPtr> assets_;
    std::map<std::string, size_t> indexById_;
};

// What changed between two fetches of the same kind.
struct FetchResultChangeDetails {
    FetchResult before;
    FetchResult after;
    std::vector<std::string> removedIdentifiers;
    std::vector<std::string> insertedIdentifiers;
};
// The details of a fetch made again after the library changed.
FetchResultChangeDetails changeDetailsForFetchResult(const FetchResult& before, const FetchResult& after);

class PhotoLibrary {
public:
    // Reads "<folder>/library.json"; nothing when it is missing or malformed (logged).
    static std::shared_ptr<PhotoLibrary> openFolder(const std::string& folder);
    // An empty library whose folder is the given one.
    static std::shared_ptr<PhotoLibrary> createEmpty(const std::string& folder);

    // The process's library: set by a program, else the folder VORN_PHOTO_LIBRARY names (watched,
    // and empty until its index can be read), else an empty one.
    static std::shared_ptr<PhotoLibrary> shared();
    static void setShared(std::shared_ptr<PhotoLibrary> library);

    const std::string& folder() const { return folder_; }

    // Items of the given media types, by creation date (items without a date first).
    FetchResult fetchAssets(const std::set<MediaType>& mediaTypes, bool ascending = true) const;
    FetchResult fetchAssetsWithLocalIdentifiers(const std::vector<std::string>& identifiers) const;

    // Reads "<folder>/library.json" again and takes over the items added, removed or edited there
    // since (the items left as they were stay the same objects); the change observers hear of a
    // change once. False when nothing changed or the index cannot be read.
    bool reloadFromFolder();
    // Reloads the library whenever its library.json changes, looking every `interval` seconds for
    // as long as the library lives: photos taken while the app runs reach it as they do on the
    // device.
    static void watchFolder(const std::shared_ptr<PhotoLibrary>& library, double interval = 2.0);

    // Library edits, as another app would make them; change observers hear of each.
    void addAsset(Asset asset);
    void deleteAsset(const std::string& localIdentifier);
    using ChangeObserver = std::function<void()>;
    // Observers are called on the thread of the edit; the token removes one.
    int addChangeObserver(ChangeObserver observer);
    void removeChangeObserver(int token);

    AuthorizationStatus authorizationStatus() const;
    void setAuthorizationStatus(AuthorizationStatus status);
    // The answer a prompt gives; nothing scripts a user who never answers.
    void setScriptedPromptAnswer(std::optional<AuthorizationStatus> answer);
    // Asynchronous: a prompt only while the status is not determined; the handler runs on a
    // background queue, or never when the scripted user does not answer.
    void requestAuthorization(std::function<void(AuthorizationStatus)> handler);
    int promptCount() const;

private:
    explicit PhotoLibrary(std::string folder);
    std::string folder_;
    mutable std::mutex m_;
    std::vector<AssetPtr> assets_;
    // The items by identifier, in library order; made again at the first lookup after an edit.
    mutable std::map<std::string, std::vector<AssetPtr>> byIdentifier_;
    mutable bool byIdentifierStale_ = true;
    std::map<int, ChangeObserver> observers_;
    int nextToken_ = 1;
    AuthorizationStatus status_ = AuthorizationStatus::Authorized;
    std::optional<AuthorizationStatus> promptAnswer_ = AuthorizationStatus::Authorized;
    int prompts_ = 0;
};

// Requests of an item's data. The info of an answer says whether only the cloud holds it and
// where its file is.
struct ImageRequestOptions {
    bool networkAccessAllowed = false;
    std::function<void(double progress)> progressHandler;
};

struct ImageResultInfo {
    bool isInCloud = false;
    std::string fileURL;  // "file://" + path of the item's first resource; empty when none
};

using ImageRequestID = int32_t;

class ImageManager {
public:
    static std::shared_ptr<ImageManager> defaultManager();

    // The stored bytes of the item's first resource. A cloud-only item gives nothing unless
    // network access is allowed, when it "downloads" (reports progress 0.5 and 1) from the file.
    // Answers on the calling thread.
    ImageRequestID requestImageDataForAsset(
        const AssetPtr& asset, const ImageRequestOptions& options,
        const std::function<void(std::optional<std::vector<uint8_t>>, const ImageResultInfo&)>& handler);
    // An export session over the video's audiovisual asset (nothing for a cloud-only video
    // without network access, or an item without a file), on the calling thread.
    ImageRequestID requestExportSessionForVideo(const AssetPtr& asset, const ImageRequestOptions& options, const std::string& presetName,
                                                const std::function<void(AssetExportSessionPtr, const ImageResultInfo&)>& handler);
    // The video's audiovisual asset: the file, or a composition for an edited video.
    ImageRequestID requestAVAssetForVideo(const AssetPtr& asset, const ImageRequestOptions& options,
                                          const std::function<void(AVAssetPtr, const ImageResultInfo&)>& handler);
    // Requests answer before they return, so there is never one left to stop.
    void cancelImageRequest(ImageRequestID) {}

    // The path of the item's first resource when it is on the device.
    static std::optional<std::string> localFilePath(const AssetPtr& asset);

private:
    ImageRequestID nextRequestID();
    // The item's file, "downloaded" first when only the cloud holds it and the options allow it.
    std::optional<std::string> fileForVideo(const AssetPtr& asset, const ImageRequestOptions& options, ImageResultInfo& info);
    std::mutex m_;
    ImageRequestID nextID_ = 1;
};

}  // namespace platform::photos
