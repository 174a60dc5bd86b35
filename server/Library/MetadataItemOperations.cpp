// Smaller item operations: the title notifications show, the file checks of an item's parts,
// its image lists, and where its stored image references point.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/format.hpp>
#include <filesystem>
#include <set>

#include "server/Library/LibraryHelpers.h"
#include "server/Library/MediaItem.h"
#include "server/Library/MediaPart.h"
#include "server/Library/MetadataItem.h"
#include "server/base/Digest.h"
#include "server/base/RequestText.h"
#include "server/base/UrlCoding.h"
#include "server/database/Database.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"

namespace vorn::server {

namespace {

// A chain of references between items may loop; a few hops is all a real chain needs.
constexpr int kMaxIdReferenceHops = 4;

bool hasScheme(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

int64_t modificationSeconds(const std::filesystem::path& folder) {
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_mtime) : -1;
}

// The path when it lies inside the root once both are resolved (symbolic links included); empty
// otherwise. References come from synced rows and client edits, so a ".." or a link must not
// lead a later file reply out of the library's own folders.
std::string confinedTo(const std::filesystem::path& root, const std::filesystem::path& path) {
    for (const auto& component : path)
        if (component == "..") return "";
    std::error_code error;
    std::filesystem::path realRoot = std::filesystem::weakly_canonical(root, error);
    if (error) return "";
    if (!realRoot.has_filename()) realRoot = realRoot.parent_path();
    const std::filesystem::path realPath = std::filesystem::weakly_canonical(path, error);
    if (error) return "";
    auto r = realRoot.begin();
    auto p = realPath.begin();
    for (; r != realRoot.end(); ++r, ++p)
        if (p == realPath.end() || *p != *r) return "";
    return realPath.string();
}

}  // namespace

std::string MetadataItem::getDisplayTitle(Database& db) const {
    if (metadata_type == 1) return title;
    if (metadata_type == 4 || metadata_type == 10) {
        auto parentItem = find(db, parent_id);
        auto grandparentItem = parentItem ? find(db, parentItem->parent_id) : nullptr;
        if (parentItem && grandparentItem) {
            if (metadata_type == 4) return (boost::format("%s S%02d E%02d") % grandparentItem->title % parentItem->index % index).str();
            return (boost::format("%s / %s (track %d)") % grandparentItem->title % parentItem->title % index).str();
        }
    }
    return getElementTitle(std::locale());
}

void MetadataItem::checkFiles() {
    for (const auto& version : media) {
        for (const auto& part : version->parts) {
            bool exists = true;
            bool accessible = true;
            if (!part->file.empty()) {
                exists = fileExists(part->file);
                // Clients ask for this check whenever they open an item: opening a pipe would
                // wait for a writer and hold the request for good. Only a regular file has bytes
                // for the part's stream, so a pipe, a device or a folder is not accessible.
                const int descriptor = openFile(part->file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                struct stat info {};
                accessible = descriptor >= 0 && ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
                if (descriptor >= 0) ::close(descriptor);
            }
            part->setAttribute("exists", exists ? "1" : "0");
            part->setAttribute("accessible", accessible ? "1" : "0");
        }
    }
}

int64_t MetadataItem::getLatestDirectoryChangeTime(std::string& folder) const {
    int64_t latest = -1;
    auto consider = [&](const std::filesystem::path& path) {
        const int64_t time = modificationSeconds(path);
        if (time < 0) return;
        folder = path.string();
        latest = std::max(latest, time);
    };
    for (const auto& version : media)
        for (const auto& part : version->parts) consider(std::filesystem::path(part->file).parent_path());
    const std::filesystem::path subtitles(getResourcePath("Subtitles"));
    std::error_code error;
    if (std::filesystem::exists(subtitles, error)) consider(subtitles);
    return latest;
}

void MetadataItem::getImageList(Database&, const std::string&, std::vector<std::shared_ptr<Serializable>>& out) const {
    // No agent supplies alternative images in this server.
    out.clear();
}

std::string MetadataItem::getBundlePath(std::string& usedGuid, bool bare) const {
    const char* folder = nullptr;
    usedGuid = guid;
    switch (metadata_type) {
        case 1: folder = "Movies"; break;
        case 2: folder = "TV Shows"; break;
        case 3:
            folder = "TV Shows";
            usedGuid = dropLastPathComponents(guid, 1);
            break;
        case 4:
            folder = "TV Shows";
            usedGuid = dropLastPathComponents(guid, 2);
            break;
        case 8: folder = "Artists"; break;
        case 9:
        case 10: folder = "Albums"; break;
        default: break;
    }
    const std::string digest = CryptoHash(CryptoHash::SHA1, usedGuid).getText();
    std::filesystem::path path(getApplicationSupportPath("Metadata"));
    if (folder) path /= folder;
    path /= digest.substr(0, 1);
    path /= digest.substr(1) + ".bundle";
    if (!bare) path = path / "Contents" / "_combined";
    return path.string();
}

std::string MetadataItem::resolveIdReference(Database& db, const std::string& reference) const {
    std::set<int> visited{id};
    const MetadataItem* current = this;
    std::shared_ptr<MetadataItem> holder;
    std::string text = reference;
    for (int hop = 0; hop < kMaxIdReferenceHops && hasScheme(text, "id://"); ++hop) {
        std::vector<std::string> parts;
        std::size_t begin = 0;
        for (std::size_t slash; (slash = text.find('/', begin)) != std::string::npos; begin = slash + 1)
            parts.push_back(text.substr(begin, slash - begin));
        parts.push_back(text.substr(begin));
        if (parts.size() != 4) return "";
        const int target = std::stoi(parts[2]);
        if (target == current->id || !visited.insert(target).second) return "";
        holder = findFull(db, target, 1);
        if (!holder) return "";
        current = holder.get();
        const std::string& kind = parts[3];
        if (kind == "thumb") {
            text = current->user_thumb_url;
        } else if (kind == "art") {
            text = current->user_art_url;
        } else if (kind == "media") {
            if (current->media.empty() || current->media.front()->parts.empty()) return "";
            return "/library/parts/" + std::to_string(current->media.front()->parts.front()->id);
        } else {
            return "";
        }
    }
    return hasScheme(text, "id://") ? "" : text;
}

std::string MetadataItem::buildAgentMediaUrl(const std::string& reference) const {
    return "http://127.0.0.1:32400/system/agents/media/get?guid=" + urlEncode(guid) + "&mediaType=" + std::to_string(metadata_type) +
           "&url=" + urlEncode(reference);
}

std::string MetadataItem::computeMediaUrl(Database& db, const std::string& reference, bool& fromAgent) const {
    fromAgent = false;
    std::string url;
    if (hasScheme(reference, "metadata://")) {
        url = buildAgentMediaUrl(reference);
        fromAgent = true;
    } else if (hasScheme(reference, "internal://")) {
        url = reference.substr(10);
    } else if (hasScheme(reference, "http://") || hasScheme(reference, "https://")) {
        url = reference;
    } else if (hasScheme(reference, "id://")) {
        const std::string resolved = resolveIdReference(db, reference);
        // The resolved text is never an id:// reference, so this cannot recurse further.
        if (!resolved.empty()) url = computeMediaUrl(db, resolved, fromAgent);
        return url;
    }
    // The reference may be a client's pick, as it came: its line takes it escaped.
    if (!url.empty())
        logMessage(LOG_LEVEL_DEBUG, "Computed media url for item %d: %s", id, loggableRequestText(url, std::string::npos).c_str());
    return url;
}

std::string MetadataItem::libraryMediaFilePath(Database& db, const std::string& reference) const {
    namespace fs = std::filesystem;
    const fs::path mediaRoot = fs::path(getApplicationSupportPath("Media")) / "localhost";
    const fs::path metadataRoot(getApplicationSupportPath("Metadata"));
    std::string used;
    std::string path;
    if (hasScheme(reference, "metadata://")) {
        const fs::path bundle(getBundlePath(used, false));
        path = confinedTo(bundle, fs::path(bundle.string() + reference.substr(10)));
    } else if (hasScheme(reference, "media://")) {
        path = confinedTo(mediaRoot, fs::path(mediaRoot.string() + reference.substr(7)));
    } else if (hasScheme(reference, "upload://")) {
        const fs::path uploads = fs::path(getBundlePath(used, true)) / "Uploads";
        path = confinedTo(uploads, uploads / reference.substr(9));
    } else if (hasScheme(reference, "file://")) {
        std::string rest = reference.substr(7);
        if (hasScheme(rest, "localhost/")) rest = rest.substr(9);
        std::string decoded;
        if (rest.empty() || !urlDecode(rest, decoded, false)) return "";
        path = confinedTo(metadataRoot, decoded);
        if (path.empty()) path = confinedTo(mediaRoot, decoded);
    } else if (hasScheme(reference, "id://")) {
        const std::string resolved = resolveIdReference(db, reference);
        return resolved.empty() ? "" : libraryMediaFilePath(db, resolved);
    } else if (reference.find("://") == std::string::npos && !reference.empty()) {
        // The app's sync engine stores the artwork it downloads by a path relative to the
        // server's working directory; other bare paths are no library file of ours.
        std::error_code error;
        const fs::path cwd = fs::current_path(error);
        if (error) return "";
        path = confinedTo(cwd / "_Global" / "Sync", cwd / reference);
        if (!path.empty() && !fs::exists(path, error)) path.clear();
    }
    // Other schemes name no library file.
    if (!path.empty())
        logMessage(LOG_LEVEL_DEBUG, "Calculated media file path for item %d: %s", id, loggableRequestText(path, std::string::npos).c_str());
    return path;
}

}  // namespace vorn::server
