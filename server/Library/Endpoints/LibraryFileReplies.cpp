#include "server/Library/Endpoints/LibraryFileReplies.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include <arpa/inet.h>

#include "server/Library/MediaItem.h"
#include "server/Library/MediaPart.h"
#include "server/Library/MediaStream.h"
#include "server/Library/SectionLocation.h"
#include "server/base/RequestText.h"
#include "server/base/Text.h"
#include "server/base/UrlSplitting.h"
#include "server/database/Database.h"
#include "server/http/ConfinedPath.h"
#include "server/runtime/FileHashes.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"

namespace vorn::server {

namespace {

namespace fs = std::filesystem;

// A ".strm" file holds one address; anything longer is not one.
constexpr long long kMaxStrmBytes = 4096;

int wholeInteger(const std::string& text) {
    int value = 0;
    if (!tryParseInt32(text, value)) throw std::invalid_argument("'" + text + "' is not an integer");
    return value;
}

// The text from the last "." of the file name, the dot included; "" without one.
std::string fileExtension(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return path.substr(dot);
}

// The section of the media item a part or stream belongs to, -1 when there is none.
int sectionOfMediaItem(Database& db, int mediaItemId) {
    std::shared_ptr<MediaItem> media = MediaItem::Find(db, mediaItemId);
    return media ? media->library_section_id : -1;
}

bool accessRefused(HttpRequest& request, int sectionId) {
    return request.accessFilter && !request.accessFilter->allowsSection(request.headerMap, sectionId);
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The copy the device's sync store keeps of a synced part: "_Global/Sync/media_parts/<id>/key"
// with an optional extension, relative to the working directory, which the app sets to its
// storage root before this server starts. Only the part's own copy there is served: the stored
// path is written by the sync client, but a synced server's change stream can name one too.
std::string syncedCopyOfPart(const std::string& stored, int partId) {
    static const std::string kPrefix = "_Global/Sync/media_parts/";
    const std::string folder = kPrefix + std::to_string(partId) + "/key";
    if (stored.compare(0, folder.size(), folder) != 0) return "";
    const std::string extension = stored.substr(folder.size());
    if (!extension.empty()) {
        if (extension[0] != '.' || extension.size() < 2 || extension.size() > 11) return "";
        for (std::size_t i = 1; i < extension.size(); ++i)
            if (!std::isalnum(static_cast<unsigned char>(extension[i]))) return "";
    }
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    if (ec) return "";
    return confinedToRoots((here / stored).string(), {(here / kPrefix).string()});
}

std::mutex gSyncedCopyPeerCheckMutex;
SyncedCopyPeerCheck gSyncedCopyPeerCheck;

// The peer's address with an IPv4-mapped one in dotted form, "" when it is none.
std::string plainPeerAddress(const std::string& remote) {
    in_addr v4{};
    if (::inet_pton(AF_INET, remote.c_str(), &v4) == 1) return remote;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, remote.substr(0, remote.find('%')).c_str(), &v6) != 1) return "";
    if (!IN6_IS_ADDR_V4MAPPED(&v6)) return remote;
    char text[INET_ADDRSTRLEN] = {0};
    std::memcpy(&v4.s_addr, &v6.s6_addr[12], 4);
    return ::inet_ntop(AF_INET, &v4, text, sizeof text) ? text : "";
}

// The synced copies are the user's, shared with the network by the user's choice alone: a peer on
// the same subnet counts as local for the rest of this server, but not for these.
bool peerMayReadSyncedCopy(const HttpRequest& request) {
    if (request.isFromLoopback()) return true;
    const std::string peer = plainPeerAddress(request.remoteAddress);
    if (peer.empty()) return false;
    SyncedCopyPeerCheck check;
    {
        std::lock_guard lock(gSyncedCopyPeerCheckMutex);
        check = gSyncedCopyPeerCheck;
    }
    return check && check(peer);
}

// The file's hash as it is on disk now (at most 128 KiB read); "" when it cannot be read.
std::string currentHashOf(const std::string& file) {
    std::string hash;
    std::string openSubtitleHash;
    try {
        computeFileHashes(file, hash, openSubtitleHash);
    } catch (const std::exception& e) {
        logMessage(LOG_LEVEL_WARN, "Could not hash %s: %s", loggableRequestText(file).c_str(), e.what());
        return "";
    }
    return hash;
}

}  // namespace

void setSyncedCopyPeerCheck(SyncedCopyPeerCheck check) {
    std::lock_guard lock(gSyncedCopyPeerCheckMutex);
    gSyncedCopyPeerCheck = std::move(check);
}

bool isSubtitleExtension(const std::string& extension) {
    static const char* const kExtensions[] = {".srt", ".ass", ".ssa", ".vtt", ".smi", ".sub", ".idx", ".sup"};
    const std::string lower = lowerCase(extension);
    return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const char* known) { return lower == known; });
}

std::string confinedToRoots(const std::string& path, const std::vector<std::string>& roots) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return "";
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(fs::path(path), ec);
    if (ec) return "";
    const std::string text = resolved.string();
    for (const std::string& root : roots) {
        if (root.empty()) continue;
        std::string base = fs::weakly_canonical(fs::path(root), ec).string();
        if (ec || base.empty()) continue;
        if (base.back() != '/') base += '/';
        if (text.size() > base.size() && text.compare(0, base.size(), base) == 0) return text;
    }
    return "";
}

std::string inLibraryRoots(const std::string& path, const std::vector<std::string>& roots) {
    std::string file = confinedToRoots(path, roots);
    if (!file.empty() || path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return file;
    // A library may hold links to files or folders kept elsewhere (another disk): walking down
    // from a root through names alone, each link passed is one the library's owner put there, so
    // the file it leads to is theirs to serve. Without "." or "..", a stored path cannot climb out.
    const fs::path named(path);
    for (const fs::path& component : named)
        if (component.empty() || component == "." || component == "..") return "";
    std::error_code ec;
    for (const std::string& root : roots) {
        if (root.empty() || root[0] != '/') continue;
        fs::path base = fs::path(root).lexically_normal();
        if (!base.has_filename()) base = base.parent_path();
        auto r = base.begin();
        auto p = named.begin();
        for (; r != base.end() && p != named.end() && *r == *p; ++r, ++p) {
        }
        if (r != base.end() || p == named.end()) continue;
        const fs::path resolved = fs::weakly_canonical(named, ec);
        if (!ec) return resolved.string();
    }
    return "";
}

std::vector<std::string> sectionRoots(Database& db, int sectionId) {
    std::vector<std::string> roots;
    if (sectionId < 0) return roots;
    for (const auto& location : SectionLocation::findBySection(db, sectionId)) {
        // A synced server's location names a folder on that server: here it is no library, and a
        // root there would let that server pick any file this process can read (or delete, or
        // write beside). Its synced copies live in the sync store, which the relay serves.
        if (location->id >= kFirstSyncedRowId) continue;
        roots.push_back(location->root_path);
    }
    return roots;
}

HttpReplyPtr replyPartFile(HttpRequest& request, const std::vector<std::string>& components) {
    const int partId = wholeInteger(components[1]);
    Database db;
    std::shared_ptr<MediaPart> part = MediaPart::find(db, partId);
    if (!part) {
        logMessage(LOG_LEVEL_ERROR, "Requested a part that doesn't exist: %d", partId);
        return HttpReply::create(404);
    }
    const int sectionId = sectionOfMediaItem(db, part->media_item_id);
    if (sectionId >= 0 && accessRefused(request, sectionId)) return HttpReply::create(403);
    // Sidecar thumbnails share the part's URL space but are never served through it.
    if (components.size() > 2) {
        const std::size_t dot = components[2].find('.');
        if (dot != std::string::npos && components[2].substr(dot + 1) == "tbn") return HttpReply::create(404);
        // So do the preview images a player asks for while the user scrubs. This server keeps
        // none to hand out; the film in their place would be fetched whole for every step.
        if (components[2] == "indexes") {
            logMessage(LOG_LEVEL_DEBUG, "No preview images of part %d are served", partId);
            return HttpReply::create(404);
        }
    }
    std::string file = inLibraryRoots(part->file, sectionRoots(db, sectionId));
    // A player on another device reaches a phone's library files on this port (the kit moves
    // them off the relay's), synced copies among them.
    if (file.empty() && partId >= kFirstSyncedRowId) {
        file = syncedCopyOfPart(part->file, partId);
        if (!file.empty() && fs::is_regular_file(file) && !peerMayReadSyncedCopy(request)) {
            logMessage(LOG_LEVEL_WARN, "Refused synced part %d to %s: synced content is not shared with it", partId,
                       request.remoteAddress.c_str());
            return HttpReply::create(403);
        }
    }
    if (file.empty() || !fs::is_regular_file(file)) {
        logMessage(LOG_LEVEL_WARN, "Part %d has no servable file inside its section's locations", partId);
        return HttpReply::create(404);
    }
    if (lowerCase(fileExtension(file)) == ".strm") {
        // The file names where the media lives; only a web address is followed, so a library
        // file cannot send a client to another scheme or back into this server.
        std::string content = readFile(file, 0, kMaxStrmBytes + 1);
        if (static_cast<long long>(content.size()) > kMaxStrmBytes) {
            logMessage(LOG_LEVEL_WARN, "Part %d: %s is too long to hold an address", partId, loggableRequestText(file).c_str());
            return HttpReply::create(404);
        }
        // Editors on Windows start the file with a byte-order mark.
        if (content.rfind("\xEF\xBB\xBF", 0) == 0) content.erase(0, 3);
        const std::string target = trimmed(content);
        if (!isHttpAddress(target)) return HttpReply::create(404);
        return HttpReply::createRedirect(request, target, 301);
    }
    HttpReplyPtr reply = HttpReply::createFileReply(file, -1, -1, "");
    // A link put at the name since leads to another file, which may be older than what was
    // made of the one it replaced: those who keep such copies look at the name too.
    if (file != part->file) std::get<ReplyFile>(reply->source).named = part->file;
    // The stored hash is taken once, when the part is saved: a file replaced in place since
    // then (a better copy of the film under the same name) keeps it. A tag that no longer
    // names these bytes would let a player resume its old copy with a range of the new one.
    if (!part->hash.empty() && part->hash == currentHashOf(file)) reply->addHeader("ETag", "\"" + part->hash + "\"");
    return reply;
}

HttpReplyPtr replyStreamFile(HttpRequest& request, const std::vector<std::string>& components) {
    const std::string& name = components[1];
    const std::size_t dot = name.rfind('.');
    const std::string requestedExtension = dot == std::string::npos ? "" : name.substr(dot);
    const int streamId = wholeInteger(name.substr(0, dot));
    Database db;
    std::shared_ptr<MediaStream> stream = MediaStream::find(db, streamId);
    if (!stream) {
        logMessage(LOG_LEVEL_ERROR, "Requested a stream that doesn't exist: %d", streamId);
        return HttpReply::create(404);
    }
    int sectionId = -1;
    if (std::shared_ptr<MediaPart> part = MediaPart::find(db, stream->media_part_id)) {
        sectionId = sectionOfMediaItem(db, part->media_item_id);
        if (sectionId >= 0 && accessRefused(request, sectionId)) return HttpReply::create(403);
    }
    if (stream->index != -1) return HttpReply::create(501);

    std::string path;
    if (stream->url.rfind("file://", 0) == 0) {
        path = inLibraryRoots(stream->url.substr(7), sectionRoots(db, sectionId));
    } else if (stream->url.rfind("media://", 0) == 0) {
        path = resolveUnder(getApplicationSupportPath("Media/localhost"), stream->url.substr(8));
    }
    // A different extension asks for the sibling file of that format; only subtitle formats,
    // so the swap cannot reach the media file itself or anything else beside it. Clients ask in
    // small letters for the format they know, and "Film.SRT" is that format: it is served as is.
    if (!path.empty() && !requestedExtension.empty() && lowerCase(requestedExtension) != lowerCase(fileExtension(path))) {
        const std::string stem = path.substr(0, path.size() - fileExtension(path).size());
        path = stem + requestedExtension;
        path = inLibraryRoots(path, {fs::path(stem).parent_path().string()});
    }
    if (path.empty() || !isSubtitleExtension(fileExtension(path)) || !fs::is_regular_file(path)) {
        logMessage(LOG_LEVEL_ERROR, "Requested a stream that doesn't exist: %d", streamId);
        return HttpReply::create(404);
    }
    return HttpReply::createFileReply(path, -1, -1, "");
}

}  // namespace vorn::server
