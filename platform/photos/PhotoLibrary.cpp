#include "platform/photos/PhotoLibrary.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/log/LogFacility.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::photos {
namespace {

// A resource names a file inside the library folder, never a path that leaves it.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// A whole-number field. A number it cannot hold is refused as a field of the wrong type: cast, a
// float beyond it is undefined and a large integer comes back as some other number.
int intField(const nlohmann::json& object, const char* key, int fallback) {
    auto field = object.find(key);
    if (field == object.end()) return fallback;
    if (field->is_number()) {
        const double number = field->get<double>();
        if (!(number > double(INT_MIN) - 1 && number < double(INT_MAX) + 1))
            throw nlohmann::json::out_of_range::create(406, std::string("number out of range for ") + key, nullptr);
    }
    return field->get<int>();
}

std::optional<Asset> readAsset(const nlohmann::json& item, const std::string& folder) {
    if (!item.is_object() || !item.contains("id") || !item["id"].is_string()) return std::nullopt;
    Asset asset;
    asset.localIdentifier = item["id"].get<std::string>();
    asset.mediaType = static_cast<MediaType>(intField(item, "mediaType", 0));
    if (item.contains("creationDate") && item["creationDate"].is_number()) asset.creationDate = item["creationDate"].get<double>();
    asset.duration = item.value("duration", 0.0);
    asset.pixelWidth = intField(item, "pixelWidth", 0);
    asset.pixelHeight = intField(item, "pixelHeight", 0);
    asset.inCloudOnly = item.value("inCloudOnly", false);
    asset.composition = item.value("composition", false);
    if (item.contains("resources") && item["resources"].is_array()) {
        for (const auto& r : item["resources"]) {
            std::string file = r.value("file", std::string());
            if (!isPlainFileName(file)) {
                VN_LOG_WARNING("Photo library resource outside the library folder ignored: " + file);
                continue;
            }
            asset.resources.push_back({r.value("originalFilename", file), r.value("uti", std::string()), folder + "/" + file});
        }
    }
    return asset;
}

// A field of the wrong type makes the JSON reader throw: that item is left out as a whole, since
// a partial one could name another resource as its first.
std::optional<Asset> assetFromJSON(const nlohmann::json& item, const std::string& folder) {
    try {
        return readAsset(item, folder);
    } catch (const nlohmann::json::exception& e) {
        VN_LOG_WARNING("Photo library item ignored: " + std::string(e.what()));
        return std::nullopt;
    }
}

// A photo's bytes come only from a regular file, and no more of them than its size: a pipe in the
// library folder would hold the caller in open() until some writer came, and a link to a device
// such as /dev/zero would be read until memory runs out.
std::optional<std::vector<uint8_t>> readPhotoFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(size_t(info.st_size));
    size_t used = 0;
    while (used < bytes.size()) {
        ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        used += size_t(got);
    }
    ::close(fd);
    bytes.resize(used);
    return bytes;
}

std::mutex gSharedMutex;
std::shared_ptr<PhotoLibrary> gShared;

}  // namespace

FetchResult::FetchResult(std::vector<AssetPtr> assets) : assets_(std::move(assets)) {
    for (size_t i = 0; i < assets_.size(); ++i) indexById_.emplace(assets_[i]->localIdentifier, i);
}

size_t FetchResult::indexOfIdentifier(const std::string& localIdentifier) const {
    auto it = indexById_.find(localIdentifier);
    return it == indexById_.end() ? NotFound : it->second;
}

FetchResultChangeDetails changeDetailsForFetchResult(const FetchResult& before, const FetchResult& after) {
    FetchResultChangeDetails details{before, after, {}, {}};
    for (const auto& a : before.assets())
        if (after.indexOfIdentifier(a->localIdentifier) == NotFound) details.removedIdentifiers.push_back(a->localIdentifier);
    for (const auto& a : after.assets())
        if (before.indexOfIdentifier(a->localIdentifier) == NotFound) details.insertedIdentifiers.push_back(a->localIdentifier);
    return details;
}

PhotoLibrary::PhotoLibrary(std::string folder) : folder_(std::move(folder)) {}

std::shared_ptr<PhotoLibrary> PhotoLibrary::createEmpty(const std::string& folder) {
    return std::shared_ptr<PhotoLibrary>(new PhotoLibrary(folder));
}

std::shared_ptr<PhotoLibrary> PhotoLibrary::openFolder(const std::string& folder) {
    std::ifstream in(folder + "/library.json");
    if (!in) {
        VN_LOG_ERROR("Photo library not found in " + folder);
        return nullptr;
    }
    auto json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        VN_LOG_ERROR("Photo library in " + folder + " is not valid JSON");
        return nullptr;
    }
    auto library = createEmpty(folder);
    try {
        if (json.contains("authorizationStatus"))
            library->status_ = static_cast<AuthorizationStatus>(intField(json, "authorizationStatus", 3));
        if (json.contains("promptAnswer")) {
            if (json["promptAnswer"].is_null())
                library->promptAnswer_.reset();
            else
                library->promptAnswer_ = static_cast<AuthorizationStatus>(intField(json, "promptAnswer", 3));
        }
    } catch (const nlohmann::json::exception& e) {
        VN_LOG_ERROR("Photo library in " + folder + " is malformed: " + e.what());
        return nullptr;
    }
    // A local identifier names one item of the library: an index that lists one twice keeps the
    // first, since the camera roll finds an item's place by its identifier.
    std::set<std::string> seen;
    if (json.contains("assets") && json["assets"].is_array())
        for (const auto& item : json["assets"]) {
            auto asset = assetFromJSON(item, folder);
            if (!asset) continue;
            if (!seen.insert(asset->localIdentifier).second) {
                VN_LOG_WARNING("Photo library item with a repeated identifier ignored: " + asset->localIdentifier);
                continue;
            }
            library->assets_.push_back(std::make_shared<const Asset>(std::move(*asset)));
        }
    return library;
}

std::shared_ptr<PhotoLibrary> PhotoLibrary::shared() {
    std::lock_guard lock(gSharedMutex);
    if (gShared) return gShared;
    // The device's own roll: the folder VORN_PHOTO_LIBRARY names, else an empty one.
    // A relative folder is the launch folder's: the app moves into its Application Support folder
    // once the embedded server starts, and the roll is first opened, and its files read, later.
    if (const char* folder = std::getenv("VORN_PHOTO_LIBRARY"); folder && *folder) {
        const auto absolute = foundation::SandboxPaths::absoluteFromLaunchDirectory(folder);
        gShared = openFolder(absolute);
        // An index that cannot be read now (another app is writing it, or it is not there yet) is
        // the roll's all the same: it is empty until the index can be read, as after a rewrite.
        if (!gShared) gShared = createEmpty(absolute);
        watchFolder(gShared);
    }
    if (!gShared) gShared = createEmpty("");
    return gShared;
}

void PhotoLibrary::setShared(std::shared_ptr<PhotoLibrary> library) {
    std::lock_guard lock(gSharedMutex);
    gShared = std::move(library);
}

FetchResult PhotoLibrary::fetchAssets(const std::set<MediaType>& mediaTypes, bool ascending) const {
    std::vector<AssetPtr> picked;
    {
        std::lock_guard lock(m_);
        std::copy_if(assets_.begin(), assets_.end(), std::back_inserter(picked),
                     [&](const AssetPtr& a) { return mediaTypes.count(a->mediaType) > 0; });
    }
    std::stable_sort(picked.begin(), picked.end(), [ascending](const AssetPtr& a, const AssetPtr& b) {
        double da = a->creationDate.value_or(-1e300), db = b->creationDate.value_or(-1e300);
        return ascending ? da < db : db < da;
    });
    return FetchResult(std::move(picked));
}

FetchResult PhotoLibrary::fetchAssetsWithLocalIdentifiers(const std::vector<std::string>& identifiers) const {
    std::vector<AssetPtr> picked;
    std::lock_guard lock(m_);
    // The camera upload looks up an item at every step of its walk over the roll: a pass over the
    // whole library for each made the walk grow with the square of the library.
    if (byIdentifierStale_) {
        byIdentifier_.clear();
        for (const auto& a : assets_) byIdentifier_[a->localIdentifier].push_back(a);
        byIdentifierStale_ = false;
    }
    for (const auto& id : identifiers)
        if (auto found = byIdentifier_.find(id); found != byIdentifier_.end())
            picked.insert(picked.end(), found->second.begin(), found->second.end());
    return FetchResult(std::move(picked));
}

bool PhotoLibrary::reloadFromFolder() {
    auto fresh = openFolder(folder_);
    if (!fresh) return false;
    std::vector<ChangeObserver> observers;
    {
        std::lock_guard lock(m_);
        std::map<std::string, AssetPtr> kept;
        for (const auto& asset : assets_) kept.emplace(asset->localIdentifier, asset);
        std::vector<AssetPtr> next;
        bool changed = false;
        for (const auto& asset : fresh->assets_) {
            // An item of the same identifier whose entry differs is an edit (a new version of the
            // photo, its original now on the device): its data are the new entry's.
            auto found = kept.find(asset->localIdentifier);
            const bool keep = found != kept.end() && *found->second == *asset;
            changed = changed || !keep;
            next.push_back(keep ? found->second : asset);
        }
        if (!changed && next.size() == assets_.size()) return false;
        assets_ = std::move(next);
        byIdentifierStale_ = true;
        for (auto& [token, o] : observers_) observers.push_back(o);
    }
    for (auto& o : observers) o();
    return true;
}

namespace {

// What tells one version of the index from the next. Its time of change alone does not: a writer
// that finishes within the tick of the file system's clock in which the half index was read
// leaves that time as it was.
struct IndexStamp {
    std::filesystem::file_time_type written;
    std::uintmax_t size = 0;
    bool operator==(const IndexStamp&) const = default;
};

std::optional<IndexStamp> stampOf(const std::filesystem::path& index) {
    std::error_code error;
    IndexStamp stamp;
    stamp.written = std::filesystem::last_write_time(index, error);
    if (!error) stamp.size = std::filesystem::file_size(index, error);
    if (error) return std::nullopt;
    return stamp;
}

void watchIndex(std::weak_ptr<PhotoLibrary> weak, std::filesystem::path index, std::optional<IndexStamp> seen, double interval) {
    dispatch::DispatchQueue::global()->after(interval, [weak, index = std::move(index), seen, interval] {
        auto library = weak.lock();
        if (!library) return;
        // Taken before the read: an index being rewritten may be caught half written, and what
        // its writer adds while it is read is a change the next look sees.
        const auto now = stampOf(index);
        if (now && now != seen) library->reloadFromFolder();
        watchIndex(weak, index, now, interval);
    });
}

}  // namespace

void PhotoLibrary::watchFolder(const std::shared_ptr<PhotoLibrary>& library, double interval) {
    if (!library || library->folder_.empty()) return;
    const auto index = std::filesystem::path(library->folder_) / "library.json";
    watchIndex(library, index, stampOf(index), interval);
}

void PhotoLibrary::addAsset(Asset asset) {
    std::vector<ChangeObserver> observers;
    {
        std::lock_guard lock(m_);
        assets_.push_back(std::make_shared<const Asset>(std::move(asset)));
        byIdentifierStale_ = true;
        for (auto& [token, o] : observers_) observers.push_back(o);
    }
    for (auto& o : observers) o();
}

void PhotoLibrary::deleteAsset(const std::string& localIdentifier) {
    std::vector<ChangeObserver> observers;
    {
        std::lock_guard lock(m_);
        std::erase_if(assets_, [&](const AssetPtr& a) { return a->localIdentifier == localIdentifier; });
        byIdentifierStale_ = true;
        for (auto& [token, o] : observers_) observers.push_back(o);
    }
    for (auto& o : observers) o();
}

int PhotoLibrary::addChangeObserver(ChangeObserver observer) {
    std::lock_guard lock(m_);
    observers_.emplace(nextToken_, std::move(observer));
    return nextToken_++;
}

void PhotoLibrary::removeChangeObserver(int token) {
    std::lock_guard lock(m_);
    observers_.erase(token);
}

AuthorizationStatus PhotoLibrary::authorizationStatus() const {
    std::lock_guard lock(m_);
    return status_;
}

void PhotoLibrary::setAuthorizationStatus(AuthorizationStatus status) {
    std::lock_guard lock(m_);
    status_ = status;
}

void PhotoLibrary::setScriptedPromptAnswer(std::optional<AuthorizationStatus> answer) {
    std::lock_guard lock(m_);
    promptAnswer_ = answer;
}

int PhotoLibrary::promptCount() const {
    std::lock_guard lock(m_);
    return prompts_;
}

void PhotoLibrary::requestAuthorization(std::function<void(AuthorizationStatus)> handler) {
    AuthorizationStatus answer;
    {
        std::lock_guard lock(m_);
        if (status_ == AuthorizationStatus::NotDetermined) {
            ++prompts_;
            if (!promptAnswer_) return;  // the user never answers
            status_ = *promptAnswer_;
        }
        answer = status_;
    }
    dispatch::DispatchQueue::global()->async([handler = std::move(handler), answer] { handler(answer); });
}

std::shared_ptr<ImageManager> ImageManager::defaultManager() {
    static auto manager = std::make_shared<ImageManager>();
    return manager;
}

std::optional<std::string> ImageManager::localFilePath(const AssetPtr& asset) {
    if (!asset || asset->resources.empty() || asset->resources.front().path.empty()) return std::nullopt;
    return asset->resources.front().path;
}

ImageRequestID ImageManager::requestImageDataForAsset(
    const AssetPtr& asset, const ImageRequestOptions& options,
    const std::function<void(std::optional<std::vector<uint8_t>>, const ImageResultInfo&)>& handler) {
    ImageRequestID id;
    {
        std::lock_guard lock(m_);
        id = nextID_++;
    }
    ImageResultInfo info;
    auto path = localFilePath(asset);
    info.isInCloud = asset && asset->inCloudOnly;
    if (path && !info.isInCloud) info.fileURL = "file://" + *path;
    if (!path || (info.isInCloud && !options.networkAccessAllowed)) {
        handler(std::nullopt, info);
        return id;
    }
    if (info.isInCloud && options.progressHandler) options.progressHandler(0.5);
    auto bytes = readPhotoFile(*path);
    if (!bytes) {
        handler(std::nullopt, info);
        return id;
    }
    if (info.isInCloud && options.progressHandler) options.progressHandler(1.0);
    handler(std::move(*bytes), info);
    return id;
}

}  // namespace platform::photos

namespace platform::photos {

ImageRequestID ImageManager::nextRequestID() {
    std::lock_guard lock(m_);
    return nextID_++;
}

std::optional<std::string> ImageManager::fileForVideo(const AssetPtr& asset, const ImageRequestOptions& options, ImageResultInfo& info) {
    auto path = localFilePath(asset);
    info.isInCloud = asset && asset->inCloudOnly;
    if (!path || asset->mediaType != MediaType::Video || (info.isInCloud && !options.networkAccessAllowed)) return std::nullopt;
    if (info.isInCloud && options.progressHandler) {
        options.progressHandler(0.5);
        options.progressHandler(1.0);
    }
    info.fileURL = "file://" + *path;
    return path;
}

ImageRequestID ImageManager::requestAVAssetForVideo(const AssetPtr& asset, const ImageRequestOptions& options,
                                                    const std::function<void(AVAssetPtr, const ImageResultInfo&)>& handler) {
    auto id = nextRequestID();
    ImageResultInfo info;
    auto path = fileForVideo(asset, options, info);
    if (!path) {
        handler(nullptr, info);
        return id;
    }
    if (asset->composition) {
        CompositionTrack video{CompositionTrack::MediaType::Video, {{info.fileURL}}};
        handler(std::make_shared<Composition>(std::vector<CompositionTrack>{video}), info);
        return id;
    }
    handler(std::make_shared<URLAsset>(info.fileURL), info);
    return id;
}

ImageRequestID ImageManager::requestExportSessionForVideo(
    const AssetPtr& asset, const ImageRequestOptions& options, const std::string& presetName,
    const std::function<void(AssetExportSessionPtr, const ImageResultInfo&)>& handler) {
    return requestAVAssetForVideo(asset, options, [&](AVAssetPtr avAsset, const ImageResultInfo& info) {
        handler(avAsset ? AssetExportSession::create(std::move(avAsset), presetName) : nullptr, info);
    });
}

}  // namespace platform::photos
