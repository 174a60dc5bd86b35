#include "server/Library/Endpoints/ExtrasDownload.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/Library/Endpoints/LibraryFileReplies.h"
#include "server/Library/Endpoints/LibraryRequestHelpers.h"
#include "server/Library/Endpoints/MediaDownloader.h"
#include "server/Library/MediaItem.h"
#include "server/Library/MediaPart.h"
#include "server/Library/MetadataItem.h"
#include "server/base/Text.h"
#include "server/base/UrlCoding.h"
#include "server/base/UrlSplitting.h"
#include "server/database/Database.h"
#include "server/http/HttpRequest.h"
#include "server/http/MimeTypes.h"
#include "server/remote/RemoteDocument.h"
#include "server/runtime/Log.h"
#include "server/runtime/Preferences.h"
#include "server/runtime/ThreadPool.h"

namespace vorn::server {

namespace {

constexpr std::size_t kMaxTitleBytes = 100;
constexpr int64_t kDefaultExtraMaxBytes = int64_t{1} << 30;

// The lookup answer's first item with a downloadable first part, indirect media resolved.
VornItemPtr lookedUpItem(const VornContainerPtr& answer, std::string& key) {
    if (!answer || answer->items.empty()) return nullptr;
    VornItemPtr item = answer->items.front();
    if (item->media.empty()) return nullptr;
    VornMediaPtr media = item->media.front();
    if (media->parts.empty() || !media->parts.front()->getProperty("key", key)) return nullptr;
    if (media->isIndirect() && answer->document) {
        VornContainerPtr resolved = answer->document->resolveIndirectItem(item, media->parts.front());
        if (resolved && resolved->items.size() == 1 && resolved->items.front()->media.size() == 1) {
            media->parts = resolved->items.front()->media.front()->parts;
            media->removeProperty("indirect");
            answer->mergeMissingProperties(resolved->properties());
            if (media->parts.empty() || !media->parts.front()->getProperty("key", key)) return nullptr;
        }
    }
    return item;
}

void downloadExtra(const std::shared_ptr<MetadataItem>& item, const std::shared_ptr<MediaDownloader>& downloader) {
    const auto start = std::chrono::steady_clock::now();
    const bool stored = downloader->run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logMessage(LOG_LEVEL_DEBUG, "Downloaded extra in %.1f sec.", seconds);
    if (!stored) logMessage(LOG_LEVEL_WARN, "The extra of item %d was not stored.", item->id);
}

}  // namespace

std::string extraTypeName(int extraType) {
    static const char* const kNames[] = {"trailer", "deleted", "interview", "video",  "behindthescenes",
                                         "scene",   "live",    "lyrics",    "concert"};
    return extraType >= 1 && extraType <= 9 ? kNames[extraType - 1] : "";
}

namespace {

constexpr std::size_t kMaxFileNameBytes = MediaDownloader::kMaxFinalNameBytes;

// At most the given number of bytes, never cutting a UTF-8 sequence in half.
std::string utf8Prefix(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    return text.substr(0, wholeUtf8Length(std::string_view(text).substr(0, bytes)));
}

}  // namespace

std::string safeFileNameComponent(const std::string& text) {
    std::string name;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '/' || c == '\\') continue;
        name += c;
    }
    name = trim(name, " .");
    if (name.size() > kMaxTitleBytes) {
        std::size_t cut = kMaxTitleBytes;
        // Back off to the first byte of a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name = trim(name.substr(0, cut), " .");
    }
    return name;
}

std::string extraFilePath(const std::string& partFile, int extraType, const std::string& extension, const std::string& title) {
    namespace fs = std::filesystem;
    const fs::path part(partFile);
    const fs::path folder = part.parent_path();
    std::string stem = part.stem().string();
    std::string safeTitle = safeFileNameComponent(title);
    const std::string suffix = "-" + extraTypeName(extraType) + "." + safeFileNameComponent(extension);
    // File systems take names of at most 255 bytes, and a body copied in from another file
    // system waits beside the file under a longer name still; a name without that room would be
    // fetched in full and then lost when moved into place, after the request was answered 200.
    // The title gives way first, then the end of the film's name.
    if (suffix.size() >= kMaxFileNameBytes) return "";
    const std::size_t titleRoom = kMaxFileNameBytes - suffix.size();
    if (!safeTitle.empty() && stem.size() + 3 + safeTitle.size() > titleRoom)
        safeTitle = stem.size() + 3 < titleRoom ? trim(utf8Prefix(safeTitle, titleRoom - stem.size() - 3), " .") : "";
    if (stem.size() > titleRoom) stem = utf8Prefix(stem, titleRoom);
    std::string name = stem;
    if (!safeTitle.empty()) name += " - " + safeTitle;
    name += suffix;
    const fs::path target = folder / name;
    if (name.find('/') != std::string::npos || target.lexically_normal().parent_path() != folder.lexically_normal()) return "";
    return target.string();
}

HttpReplyPtr postExtrasDownload(HttpRequest& request, const std::string& itemIdText) {
    std::map<std::string, std::string> route{{"id", itemIdText}};
    const int itemId = getIntFromMap(route, "id");
    // The lookup and the headers below may wait minutes on a remote service: the database
    // session is given back before them, or a few such requests would hold every session.
    std::shared_ptr<MetadataItem> item;
    std::vector<std::string> roots;
    {
        Database db;
        item = MetadataItem::findWithMedia(db, itemId, request.accountId);
        if (!item || item->media.empty() || item->media.front()->parts.empty()) return HttpReply::create(404);
        const int mediaSection = item->media.front()->library_section_id;
        roots = sectionRoots(db, mediaSection != -1 ? mediaSection : item->library_section_id);
    }
    const std::string storedPartFile = item->media.front()->parts.front()->file;

    const int defaultType = item->metadata_type == 1 ? 1 : item->metadata_type == 10 ? 4 : -1;
    const int extraType = request.getIntParameter("extraType", defaultType);
    if (extraType == -1) return HttpReply::create(400);

    const std::string lookupServer = Preferences::instance()->getString(kExtrasLookupServerPreference);
    if (!isHttpAddress(lookupServer)) {
        logMessage(LOG_LEVEL_WARN, "No extras lookup service is set up (preference %s).", kExtrasLookupServerPreference);
        return HttpReply::create(503);
    }
    // The extra is stored beside the item's file, so that file must lie in one of the section's
    // folders: beside a file elsewhere (or a relative path, read against the working folder) the
    // download would land outside the library.
    const std::string partFile = confinedToRoots(storedPartFile, roots);
    if (partFile.empty()) {
        logMessage(LOG_LEVEL_WARN, "Item %d has no file inside its section's folders to store an extra beside.", itemId);
        return HttpReply::create(404);
    }
    auto document = RemoteDocument::create({"extras-lookup", lookupServer, ""}, nullptr, 120, 3);
    VornContainerPtr answer = document->downloadContainer("/system/services/url/lookup?url=" + urlEncode(request.getParameter("url")));
    std::string key;
    VornItemPtr found = lookedUpItem(answer, key);
    if (!found) return HttpReply::create(405);
    const std::string address = found->getAbsoluteUrl(key, false);
    if (!isHttpAddress(address)) {
        logMessage(LOG_LEVEL_ERROR, "Refusing to download an extra from %s.", address.c_str());
        return HttpReply::create(405);
    }

    int64_t maxBytes = Preferences::instance()->getInt(kExtrasMaxBytesPreference);
    if (maxBytes <= 0) maxBytes = kDefaultExtraMaxBytes;
    auto downloader = std::make_shared<MediaDownloader>(answer, address, maxBytes);
    std::map<std::string, std::string> headers;
    const bool answered = downloader->fetchHeaders(headers);
    std::string contentType;
    long long announced = -1;
    for (const auto& [name, value] : headers) {
        const std::string lower = lowerCase(name);
        if (lower == "content-type") contentType = value;
        if (lower == "content-length" && !tryParseInt64(value, announced)) announced = -1;
    }
    if (!answered || contentType.empty()) {
        logMessage(LOG_LEVEL_ERROR, "Response error or headers missing Content-Type.");
        return HttpReply::create(500);
    }
    if (announced > maxBytes) {
        logMessage(LOG_LEVEL_ERROR, "The extra at %s is larger (%lld bytes) than the limit of %lld bytes.", address.c_str(), announced,
                   static_cast<long long>(maxBytes));
        return HttpReply::create(500);
    }

    const std::string mimeType = trim(contentType.substr(0, contentType.find(';')));
    const std::string finalPath = extraFilePath(partFile, extraType, getExtensionForMimeType(mimeType), request.getParameter("title"));
    if (finalPath.empty()) return HttpReply::create(400);
    downloader->setFinalPath(finalPath);
    if (!downloader->openTarget()) return HttpReply::create(500);
    // A download may take minutes: it runs on the general pool, never on the timer thread.
    GlobalThreadPool::GetSingleton().generalPool().post([item, downloader] { downloadExtra(item, downloader); });
    return HttpReply::create(200);
}

}  // namespace vorn::server
