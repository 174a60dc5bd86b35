#include "server/Library/Endpoints/DeleteRoutes.h"

#include <soci/soci.h>

#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <vector>

#include "server/Library/Endpoints/LibraryFileReplies.h"
#include "server/Library/Endpoints/LibraryRequestHandler.h"
#include "server/Library/Endpoints/LibraryRequestHelpers.h"
#include "server/Library/Endpoints/MetadataRoutes.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MediaItem.h"
#include "server/Library/MediaPart.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelSettings.h"
#include "server/base/Dates.h"
#include "server/base/RequestText.h"
#include "server/base/Text.h"
#include "server/database/Database.h"
#include "server/http/HttpRequest.h"
#include "server/runtime/Log.h"
#include "server/runtime/Preferences.h"
#include "server/runtime/ThreadPool.h"

namespace vorn::server {

namespace {

using Parameters = VornRequestHandler::Parameters;

constexpr int kCollectionTagType = 2;

HttpReplyPtr deleteStatus(int code) { return HttpReply::create(code); }

bool isMediaLeafType(int type) { return type == 1 || type == 4 || type == 10 || type == 12 || type == 13; }
// A show or an artist is walked through its grandchildren, a season or an album through its children.
bool walksChildren(int type) { return type == 2 || type == 8 || type == 3 || type == 9; }

// The section of the route, or the status that refuses it.
int findRouteSection(Database& db, HttpRequest& request, int sectionId) {
    if (!LibrarySection::find(db, sectionId)) return 404;
    return allowsSection(request, sectionId) ? 0 : 403;
}

HttpReplyPtr deleteSection(HttpRequest& request, Parameters& route) {
    int sectionId = 0;
    if (!tryParseInt32(route["sectionId"], sectionId)) return deleteStatus(404);
    {
        Database db;
        if (int refused = findRouteSection(db, request, sectionId)) return deleteStatus(refused);
        LibrarySection::destroy(db, sectionId);
    }
    // Optimizing takes every pooled session, so it runs once the scope above has let go of its own.
    // It only gives back the room the section took: the section is gone whether it succeeds or not
    // (another writer of the file may hold it too long), and a client told otherwise would keep
    // showing a section that no longer exists.
    try {
        Database::optimize();
    } catch (const std::exception& error) {
        logMessage(LOG_LEVEL_ERROR, "Couldn't optimize the database after deleting section %d: %s", sectionId, error.what());
    }
    return deleteStatus(200);
}

HttpReplyPtr deleteMedia(HttpRequest& request, Parameters& route) {
    if (!Preferences::instance()->getBool("allowMediaDeletion")) return deleteStatus(403);
    Database db;
    std::shared_ptr<MetadataItem> item = MetadataItem::find(db, getIntFromMap(route, "id"));
    if (!item) return deleteStatus(400);
    if (!allowsSection(request, item->library_section_id)) return deleteStatus(403);
    // A photo album, a playlist or a collection would answer done while nothing of it went,
    // and a client would stop showing what is still there.
    if (!isMediaLeafType(item->metadata_type) && !walksChildren(item->metadata_type)) return deleteStatus(400);
    const int mediaId = getIntFromMapOr(route, "media", -1);
    return deleteStatus(deleteItemMedia(db, *item, mediaId) ? 200 : 400);
}

HttpReplyPtr removeCollection(LibraryRequestHandler& handler, HttpRequest& request, Parameters& route) {
    int sectionId = 0, collectionId = 0;
    if (!tryParseInt32(route["sectionId"], sectionId) || !tryParseInt32(route["collectionId"], collectionId)) return deleteStatus(404);
    Database db;
    if (int refused = findRouteSection(db, request, sectionId)) return deleteStatus(refused);
    std::shared_ptr<Tag> tag = Tag::find(db, collectionId);
    if (!tag || tag->tag_type != kCollectionTagType) return deleteStatus(404);
    // Each item is saved whole: beside a tag edit, an image choice or an unmatch of the same item,
    // one of the two saves would undo the other.
    const bool removed = LibrarySection::removeTagFromItems(db, sectionId, tag, [&](int itemId, const std::function<void()>& work) {
        // Waited for without a database session: the request holding the item may need one to
        // finish, and with every session held by waiters it would get none until they gave up.
        db.releaseSession();
        LibraryRequestHandler::ItemLock lock(handler, itemId);
        db.acquireSession();
        if (!lock.held()) return false;
        work();
        return true;
    });
    return deleteStatus(removed ? 200 : 503);
}

HttpReplyPtr startIndexDeletion(HttpRequest& request, Parameters& route) {
    const int sectionId = tryParseInt(route["sectionId"], -1);
    {
        Database db;
        if (int refused = findRouteSection(db, request, sectionId)) return deleteStatus(refused);
    }
    logMessage(LOG_LEVEL_DEBUG, "triggering background deletion of indexes in section %d", sectionId);
    GlobalThreadPool::GetSingleton().scheduleTimer([sectionId] { LibrarySection::deleteIndexes(sectionId); }, std::chrono::microseconds(0));
    return deleteStatus(200);
}

bool deleteAll(Database& db, const std::vector<std::shared_ptr<MetadataItem>>& items) {
    for (const auto& child : items)
        if (!deleteItemMedia(db, *child, -1)) return false;
    return true;
}

bool nothingAt(const std::string& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found;
}

// A part's row is marked before its file goes: a deletion cut off before the records go (the
// server killed, the library file held too long by another writer) leaves a part without its
// file, which the mark tells from a file lost some other way, so that the next request finishes
// the deletion instead of refusing the item for good.
void markPartDeleting(Database& db, int partId, bool deleting) {
    if (deleting) {
        std::tm now = currentLocalTime();
        db.session() << "update media_parts set deleted_at=? where id=?", soci::use(now), soci::use(partId);
    } else {
        db.session() << "update media_parts set deleted_at=null where id=?", soci::use(partId);
    }
}

bool markedDeleting(Database& db, int partId) {
    int marked = 0;
    db.session() << "select count(*) from media_parts where id=? and deleted_at is not null", soci::use(partId), soci::into(marked);
    return marked > 0;
}

// Only the part's own file: a part path that names a folder (or a link to one) never takes a
// whole tree with it, and one that leads out of the section's folders (or is relative, read
// against the working folder) names no file of the library.
bool removePartFile(Database& db, const MediaPart& part, const std::vector<std::string>& roots) {
    const std::string& path = part.file;
    const bool marked = !path.empty() && markedDeleting(db, part.id);
    if (marked && nothingAt(path)) return true;
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return false;
    const std::string file = confinedToRoots(path, roots);
    if (file.empty()) {
        // A file's name may hold any byte but "/" and NUL: logged escaped, one line.
        logMessage(LOG_LEVEL_WARN, "Not deleting %s: it lies outside its section's folders.",
                   loggableRequestText(path, std::string::npos).c_str());
        return false;
    }
    if (!marked) markPartDeleting(db, part.id, true);
    if (std::filesystem::remove(file, ec) && !ec) return true;
    if (nothingAt(file)) return true;
    if (!marked) markPartDeleting(db, part.id, false);
    return false;
}

}  // namespace

bool deleteItemMedia(Database& db, MetadataItem& item, int mediaId) {
    // A show, season, artist or album has no version of its own: a version named under it is
    // none of its episodes' or tracks', and deleting them all would take what nobody asked for.
    if (walksChildren(item.metadata_type) && mediaId != -1) return false;
    if (item.metadata_type == 2 || item.metadata_type == 8) return deleteAll(db, item.findGrandchildren(db, SqlFragment()));
    if (item.metadata_type == 3 || item.metadata_type == 9) return deleteAll(db, item.findChildRows(db));
    if (!isMediaLeafType(item.metadata_type)) return true;

    item.reload(db, true, false);
    int destroyed = 0;
    for (const auto& media : item.media) {
        if (mediaId != -1 && media->id != mediaId) continue;
        // The media item knows its section also for an extra, which belongs to no section itself.
        const std::vector<std::string> roots =
            sectionRoots(db, media->library_section_id != -1 ? media->library_section_id : item.library_section_id);
        bool removedAFile = false;
        for (const auto& part : media->parts)
            if (removePartFile(db, *part, roots)) removedAFile = true;
        if (!removedAFile) continue;
        MediaItem::destroy(db, media->id);
        ++destroyed;
    }
    return destroyed > 0;
}

HttpReplyPtr serveDeleteRoute(LibraryRequestHandler& handler, HttpRequest& request) {
    if (!request.hasFullAccess()) return deleteStatus(403);
    Parameters route;
    if (handler.matchesPath(request, route, "/sections/{sectionId}")) return deleteSection(request, route);
    if (handler.matchesPath(request, route, "/metadata/{id}") || handler.matchesPath(request, route, "/metadata/{id}/media/{media}"))
        return deleteMedia(request, route);
    if (handler.matchesPath(request, route, "/sections/{sectionId}/collection/{collectionId}"))
        return removeCollection(handler, request, route);
    if (handler.matchesPath(request, route, "/sections/{sectionId}/indexes")) return startIndexDeletion(request, route);
    return deleteStatus(404);
}

}  // namespace vorn::server
