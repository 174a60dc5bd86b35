#include "server/Library/Endpoints/PutRoutes.h"

#include <soci/soci.h>

#include <cctype>
#include <filesystem>
#include <mutex>
#include <vector>

#include "server/Library/Endpoints/LibraryRequestHandler.h"
#include "server/Library/Endpoints/LibraryRequestHelpers.h"
#include "server/Library/Endpoints/LibraryWideLists.h"
#include "server/Library/Endpoints/PutSectionAll.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MediaItem.h"
#include "server/Library/MediaPart.h"
#include "server/Library/MediaStream.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelSettings.h"
#include "server/Library/PartStreamSelection.h"
#include "server/database/Database.h"
#include "server/database/DatabaseFixups.h"
#include "server/http/HttpRequest.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"
#include "server/runtime/ThreadPool.h"

namespace vorn::server {

namespace {

using Parameters = VornRequestHandler::Parameters;

constexpr int kPlaylistType = 15;

HttpReplyPtr putStatus(int code) { return HttpReply::create(code); }

HttpReplyPtr editTags(LibraryRequestHandler& handler, HttpRequest& request, Parameters& route) {
    if (!request.hasFullAccess()) return putStatus(403);
    const MetadataField field = MetadataItem::fieldIndexForName(route["field"]);
    // Only tag fields: any other field number would pass for a tag type of the same number.
    if (field == -1 || !MetadataItem::isTagField(field)) return putStatus(400);
    const int tagType = MetadataItem::tagTypeForField(field);
    std::vector<int> ids;
    if (!parseIdList(route["ids"], ids)) return putStatus(400);
    const std::string& action = route["action"];
    if (action != "add" && action != "remove") return putStatus(400);
    auto tag = request.parameters.find("tag");
    if (tag == request.parameters.end() || tag->second.empty()) return putStatus(400);
    // The library keeps a text only up to a NUL: past one, the text would pass for another tag
    // than the one it is stored as, and link that tag to the item a second time.
    if (tag->second.find('\0') != std::string::npos) return putStatus(400);

    for (int id : ids) {
        LibraryRequestHandler::ItemLock lock(handler, id);
        if (!lock.held()) return putStatus(503);
        Database db;
        // The edit saves the whole item: it is read under the same transaction lock, so that a
        // bulk edit of the section (which takes no item lock) saved meanwhile is not undone.
        bool found = false;
        DATABASE_TRANSACTION_BEGIN(db)
        std::shared_ptr<MetadataItem> item = MetadataItem::findFull(db, id, request.accountId);
        found = item != nullptr;
        if (found) {
            TagAssignment assignment;
            assignment.tag->tag = tag->second;
            assignment.tag->tag_type = tagType;
            if (action == "add")
                item->addTag(db, assignment);
            else
                item->removeTag(db, assignment);
        }
        DATABASE_TRANSACTION_END()
        if (!found) return putStatus(404);
    }
    return nullptr;
}

HttpReplyPtr checkEditable(LibraryRequestHandler& handler, HttpRequest& request, Parameters& route) {
    std::vector<int> ids;
    if (!parseIdList(route["ids"], ids)) return putStatus(400);
    for (int id : ids) {
        LibraryRequestHandler::ItemLock lock(handler, id);
        if (!lock.held()) return putStatus(503);
        Database db;
        std::shared_ptr<MetadataItem> item = MetadataItem::find(db, id);
        if (!item) return putStatus(404);
        if (request.hasFullAccess()) continue;
        // Without full access an account may edit only its own playlists.
        if (item->metadata_type != kPlaylistType || findItemOwnerAccount(db, id) != request.accountId) return putStatus(403);
    }
    return putStatus(200);
}

HttpReplyPtr selectStreams(HttpRequest& request, Parameters& route) {
    Database db;
    const int partId = getIntFromMap(route, "part");
    std::shared_ptr<MediaPart> part = MediaPart::find(db, partId);
    if (!part) return putStatus(404);
    std::shared_ptr<MediaItem> mediaItem = MediaItem::Find(db, part->media_item_id);
    if (mediaItem && request.accessFilter && !request.accessFilter->allowsSection(request.headerMap, mediaItem->library_section_id))
        return putStatus(403);
    // The save writes the part's whole row: it is read under the same transaction lock, so that
    // a choice another request saves meanwhile is not put back as it was.
    std::shared_ptr<MediaPartSetting> setting;
    bool chosen = false;
    DATABASE_TRANSACTION_BEGIN(db)
    setting = MediaPartSetting::findOrCreate(db, request.accountId, part->id);
    chosen = selectPartStreams(*setting, db, request.parameters);
    if (chosen) setting->save(db);
    DATABASE_TRANSACTION_END()
    if (!chosen) return putStatus(400);
    if (request.getIntParameter("allParts", 0) != 0 && mediaItem) {
        const bool audioGiven = request.parameters.count("audioStreamID") > 0;
        const bool subtitleGiven = request.parameters.count("subtitleStreamID") > 0;
        selectSimilarStreams(mediaItem, part, db, request.accountId, audioGiven, setting->selected_audio_stream_id, subtitleGiven,
                             setting->selected_subtitle_stream_id);
    }
    return putStatus(200);
}

HttpReplyPtr emptyTrash(HttpRequest& request, Parameters& route) {
    if (!request.hasFullAccess()) return putStatus(403);
    Database db;
    std::shared_ptr<LibrarySection> section = LibrarySection::find(db, getIntFromMap(route, "sectionId"));
    if (!section) return putStatus(404);
    section->destroyDeletedItems(db);
    return putStatus(200);
}

HttpReplyPtr optimizeDatabase(HttpRequest& request) {
    if (!request.hasFullAccess()) return putStatus(403);
    // Optimizing takes every pooled session, so no scope of ours may hold one.
    Database::optimize();
    DatabaseFixups::GetSingleton()->run(1);
    return putStatus(200);
}

// One sweep at a time, on the general pool: a thread of its own for each request let a client
// asking again and again start sweeps without end, each holding a session. A request made while
// a sweep runs asks for one more after it, since the running one may have passed its bundles.
struct BundleCleanUps {
    std::mutex lock;
    bool running = false;
    bool again = false;
};

BundleCleanUps& bundleCleanUps() {
    static BundleCleanUps cleanUps;
    return cleanUps;
}

void runBundleCleanUps() {
    BundleCleanUps& cleanUps = bundleCleanUps();
    for (;;) {
        cleanMetadataBundles();
        std::lock_guard guard(cleanUps.lock);
        if (!cleanUps.again) {
            cleanUps.running = false;
            return;
        }
        cleanUps.again = false;
    }
}

HttpReplyPtr startBundleCleanUp(HttpRequest& request) {
    if (!request.hasFullAccess()) return putStatus(403);
    BundleCleanUps& cleanUps = bundleCleanUps();
    {
        std::lock_guard guard(cleanUps.lock);
        if (cleanUps.running) {
            cleanUps.again = true;
            return putStatus(200);
        }
        cleanUps.running = true;
    }
    GlobalThreadPool::GetSingleton().generalPool().post(runBundleCleanUps);
    return putStatus(200);
}

HttpReplyPtr acceptItemChange(HttpRequest& request, Parameters& route, bool merge) {
    if (!request.hasFullAccess()) return putStatus(403);
    std::vector<int> ids;
    if (merge && !parseIdList(request.parameters["ids"], ids)) return putStatus(400);
    Database db;
    std::shared_ptr<MetadataItem> target = MetadataItem::find(db, getIntFromMap(route, "id"));
    if (!target) return putStatus(404);
    for (int id : ids) {
        std::shared_ptr<MetadataItem> other = MetadataItem::find(db, id);
        if (!other) return putStatus(404);
        // Only like items merge: a film never takes in an episode, nor an item of another section.
        if (other->metadata_type != target->metadata_type || other->library_section_id != target->library_section_id) return putStatus(400);
    }
    return putStatus(200);
}

bool isBundleFolder(const std::filesystem::directory_entry& entry) {
    std::error_code ec;
    // A link to a folder elsewhere is not part of the bundle tree.
    return entry.is_directory(ec) && !entry.is_symlink(ec);
}

// The folder of a digest's first character, as bundles of items without a type folder have it.
bool isDigestFolder(const std::filesystem::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    return name.size() == 1 && std::isxdigit(static_cast<unsigned char>(name[0]));
}

}  // namespace

HttpReplyPtr servePutRoute(LibraryRequestHandler& handler, HttpRequest& request) {
    Parameters route;
    if (handler.matchesPath(request, route, "/metadata/{ids}/{field}/{action}")) return editTags(handler, request, route);
    if (handler.matchesPath(request, route, "/metadata/{ids}")) return checkEditable(handler, request, route);
    if (handler.matchesPath(request, route, "/parts/{part}")) return selectStreams(request, route);
    if (handler.matchesPath(request, route, "/items/{anything}")) return putStatus(200);
    if (handler.matchesPath(request, route, "/sections/{sectionId}/emptyTrash")) return emptyTrash(request, route);
    if (handler.matchesPath(request, route, "/optimize")) return optimizeDatabase(request);
    if (handler.matchesPath(request, route, "/clean/bundles")) return startBundleCleanUp(request);
    if (handler.matchesPath(request, route, "/metadata/{id}/split")) return acceptItemChange(request, route, false);
    if (handler.matchesPath(request, route, "/metadata/{id}/merge") && request.parameters.count("ids"))
        return acceptItemChange(request, route, true);
    // Served here rather than by the GET routes, whose PUT route needs the request's own method
    // to be PUT: a POST that names PUT through "_method" would be answered 200 with nothing kept.
    if (handler.matchesPath(request, route, "/sections/{section}/prefs")) return storeSectionPreferences(request, route["section"]);
    // The endpoints answer a PUT of the bulk edit; a POST naming PUT reaches here instead, and
    // the GET routes would take its edits for filters. The verb is no filter of the items.
    if (handler.matchesPath(request, route, "/sections/{section}/all")) {
        HttpRequest edit = request;
        edit.parameters.erase("_method");
        return PutSectionAll().create()->handle(edit, {{"section", route["section"]}});
    }
    return nullptr;
}

int cleanMetadataBundles() {
    namespace fs = std::filesystem;
    int deleted = 0;
    try {
        Database db;
        const fs::path root = getApplicationSupportPath("Metadata");
        auto sweepPrefix = [&](const fs::path& prefix) {
            for (const auto& bundle : fs::directory_iterator(prefix)) {
                const std::string hash = prefix.stem().string() + bundle.path().stem().string();
                int id = -1;
                soci::indicator null = soci::i_ok;
                db.session() << "select id from metadata_items where hash=?", soci::use(hash), soci::into(id, null);
                if (db.session().got_data()) continue;
                db.releaseSession();
                removeFileNoThrow(bundle.path().string());
                ++deleted;
                db.acquireSession();
            }
        };
        for (const auto& kind : fs::directory_iterator(root)) {
            if (!isBundleFolder(kind)) continue;
            // Items of a kind without a type folder keep their bundles straight under the digest
            // folders; taken for a type folder, a sweep would delete what is inside each bundle.
            if (isDigestFolder(kind)) {
                sweepPrefix(kind.path());
                continue;
            }
            for (const auto& prefix : fs::directory_iterator(kind.path()))
                if (isBundleFolder(prefix)) sweepPrefix(prefix.path());
        }
    } catch (const std::exception& e) {
        logMessage(LOG_LEVEL_ERROR, "Error cleaning metadata bundles: %s", e.what());
    }
    logMessage(LOG_LEVEL_DEBUG, "Deleted %d metadata bundles.", deleted);
    return deleted;
}

}  // namespace vorn::server
