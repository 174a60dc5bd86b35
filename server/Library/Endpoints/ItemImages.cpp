#include "server/Library/Endpoints/ItemImages.h"

#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "server/Library/Endpoints/LibraryFileReplies.h"
#include "server/Library/Endpoints/LibraryRequestHandler.h"
#include "server/Library/Endpoints/MetadataRoutes.h"
#include "server/Library/MetadataItem.h"
#include "server/base/Dates.h"
#include "server/base/Text.h"
#include "server/base/UrlSplitting.h"
#include "server/database/Database.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"
#include "server/runtime/UsageReport.h"

namespace vorn::server {

namespace {

struct ImageKind {
    const char* kind;
    MetadataField field;
    std::string MetadataItem::*reference;
};

const ImageKind* imageKindNamed(const std::string& kind) {
    static const ImageKind kKinds[] = {
        {"thumb", 9, &MetadataItem::user_thumb_url},  {"poster", 9, &MetadataItem::user_thumb_url},
        {"art", 10, &MetadataItem::user_art_url},     {"banner", 11, &MetadataItem::user_banner_url},
        {"theme", 12, &MetadataItem::user_music_url},
    };
    for (const ImageKind& known : kKinds)
        if (kind == known.kind) return &known;
    return nullptr;
}

int itemIdOf(const std::string& text) {
    int id = 0;
    if (!tryParseInt32(text, id)) throw std::invalid_argument("Item id is not an integer: " + text);
    return id;
}

// A path of this server; "//" would name another host.
bool isServerPath(const std::string& text) { return text.size() > 1 && text[0] == '/' && text[1] != '/'; }

HttpReplyPtr replyWithLibraryFile(const std::string& file, const std::string& reference) {
    if (file.empty()) return HttpReply::create(404);
    return HttpReply::createFileReply(file, -1, -1, reference.find("/theme") != std::string::npos ? "audio/mpeg3" : "image/jpeg");
}

HttpReplyPtr serveStoredResource(HttpRequest& request, Database& db, const MetadataItem& item, const std::string& reference) {
    bool fromAgent = false;
    const std::string url = item.computeMediaUrl(db, reference, fromAgent);
    // This server runs no agent media service, so an agent's image is only ever the copy already
    // in the item's bundle.
    if (!fromAgent && !url.empty()) {
        if (isHttpAddress(url) || isServerPath(url)) return HttpReply::createRedirect(request, url, 302);
        return HttpReply::create(404);
    }
    return replyWithLibraryFile(item.getMediaFilePath(db, reference), reference);
}

// Whether the url is one the item may take as its image: a web address (fetched and checked by
// the client that shows it) or one of the images offered for the kind.
bool isPickableImage(Database& db, const MetadataItem& item, const std::string& kind, const std::string& url) {
    if (isHttpAddress(url)) return true;
    std::vector<std::shared_ptr<Serializable>> offered;
    item.getImageList(db, kind + "s", offered);
    for (const auto& entry : offered)
        if (entry->attributes.count("key") && entry->attributes.at("key") == url) return true;
    return false;
}

// Now, but always later than the previous time, so that the image's address changes with
// every pick and clients drop their cached copy.
std::tm laterUpdateTime(const std::tm& previous) {
    std::tm now = currentLocalTime();
    const long long previousSeconds = localSecondsSinceEpoch(previous);
    if (localSecondsSinceEpoch(now) > previousSeconds) return now;
    const std::time_t next = static_cast<std::time_t>(previousSeconds + 1);
    std::tm later{};
    localtime_r(&next, &later);
    return later;
}

HttpReplyPtr selectItemImage(Database& db, HttpRequest& request, MetadataItem& item, const std::string& kind, const std::string& url) {
    if (request.method != "PUT" && request.method != "POST") return HttpReply::create(405);
    if (!request.hasFullAccess()) return HttpReply::create(403);
    const ImageKind* known = imageKindNamed(kind);
    if (!known) return HttpReply::create(404);
    if (!isPickableImage(db, item, kind == "poster" ? "poster" : kind, url)) return HttpReply::create(400);
    item.*(known->reference) = url;
    item.setFieldLocked(known->field, true);
    item.updated_at = laterUpdateTime(item.updated_at);
    item.save(db);
    sendPickMediaReport(item.guid, kind, url);
    return HttpReply::create(200, item.buildImageUrl(kind == "poster" ? "thumb" : kind, url), "text/plain");
}

}  // namespace

std::string itemImageFieldForKind(const MetadataItem& item, const std::string& kind, bool& found) {
    const ImageKind* known = imageKindNamed(kind);
    found = known != nullptr;
    if (!known) {
        logMessage(LOG_LEVEL_ERROR, "Couldn't find field for element %s", kind.c_str());
        return "";
    }
    return item.*(known->reference);
}

int imageFieldNumberForKind(const std::string& kind) {
    const ImageKind* known = imageKindNamed(kind);
    return known ? known->field : -1;
}

HttpReplyPtr replyWithResourceUrl(HttpRequest& request, const std::string& location) {
    if (location.empty()) return HttpReply::create(404);
    if (isHttpAddress(location)) return HttpReply::createRedirect(request, location, 301);
    const std::string media = (std::filesystem::path(getApplicationSupportPath("Media")) / "localhost").string();
    const std::string file = confinedToRoots(location, {getApplicationSupportPath("Metadata"), media});
    if (file.empty() || !std::filesystem::is_regular_file(file)) return HttpReply::create(404);
    return HttpReply::createFileReply(file, -1, -1, "");
}

HttpReplyPtr replyItemImage(LibraryRequestHandler& handler, HttpRequest& request, const std::vector<std::string>& components) {
    const int id = itemIdOf(components[1]);
    const std::string& kind = components[2];
    LibraryRequestHandler::ItemLock lock(handler, id);
    if (!lock.held()) return HttpReply::create(503);
    Database db;
    const std::string url = request.getStringParameter("url", "");
    if (!url.empty()) {
        // A choice saves the whole item: it is read under the transaction lock the save takes,
        // so that a bulk edit of the section (which takes no item lock) saved meanwhile is not
        // undone.
        HttpReplyPtr reply;
        DATABASE_TRANSACTION_BEGIN(db)
        std::shared_ptr<MetadataItem> item = MetadataItem::findWithMedia(db, id, request.requestAccountID());
        if (!item || !allowsSection(request, item->library_section_id))
            reply = HttpReply::create(404);
        else
            reply = selectItemImage(db, request, *item, kind, url);
        DATABASE_TRANSACTION_END()
        return reply;
    }
    std::shared_ptr<MetadataItem> item = MetadataItem::findWithMedia(db, id, request.requestAccountID());
    if (!item || !allowsSection(request, item->library_section_id) || !mayShowPlaylist(db, request, *item)) return HttpReply::create(404);
    bool found = false;
    const std::string reference = itemImageFieldForKind(*item, kind, found);
    if (!found) return HttpReply::create(404);
    return serveStoredResource(request, db, *item, reference);
}

HttpReplyPtr replyItemFile(HttpRequest& request, const std::vector<std::string>& components) {
    Database db;
    std::shared_ptr<MetadataItem> item = MetadataItem::find(db, itemIdOf(components[1]));
    const std::string url = request.getStringParameter("url", "");
    if (!item || !allowsSection(request, item->library_section_id) || !mayShowPlaylist(db, request, *item) || url.empty())
        return HttpReply::create(404);
    // Only what the item itself refers to: a client cannot name any other file through it.
    const std::string* const references[] = {&item->user_thumb_url, &item->user_art_url, &item->user_banner_url, &item->user_music_url};
    for (const std::string* reference : references)
        if (*reference == url) return replyWithLibraryFile(item->getMediaFilePath(db, url), url);
    return HttpReply::create(404);
}

}  // namespace vorn::server
