#include "server/Playlists/PlaylistRequestHandler.h"

#include <soci/error.h>

#include <stdexcept>

#include "server/Library/LibraryRequest.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/Query.h"
#include "server/Playlists/PlayQueueGenerator.h"
#include "server/Playlists/PlaylistModel.h"
#include "server/base/Text.h"
#include "server/database/Database.h"
#include "server/http/MimeTypes.h"
#include "server/runtime/Paths.h"
#include "server/runtime/Translator.h"

namespace vorn::server {

namespace {

// A number the client wrote into the path; a malformed one is the client's fault (400).
int playlistPathNumber(const std::string& text) {
    int value = 0;
    if (!tryParseInt32(text, value)) throw std::invalid_argument("'" + text + "' is not an integer");
    return value;
}

// Only the owner may see a playlist; another account learns no more than that there is none.
std::shared_ptr<MetadataItem> loadOwnedPlaylist(Database& db, const HttpRequest& request, int id) {
    std::shared_ptr<MetadataItem> item = MetadataItem::find(db, id);
    if (!item || MetadataItemPlaylist::ownerOf(db, id) != request.accountId) return nullptr;
    return item;
}

// "allowSync" as a library answer without a section writes it.
void markSyncable(Serializable& element) { element.setAttribute("allowSync", "1"); }

// The entries of a regular playlist, found through their generators.
SqlFragment entriesCondition(int playlistID) {
    SqlFragment where("play_queue_generators.playlist_id=");
    where.bind(int64_t{playlistID});
    return where;
}

}  // namespace

void PlaylistRequestHandler::getPrefixes(std::vector<std::string>& prefixes) const { prefixes.push_back("/playlists"); }

std::string PlaylistRequestHandler::getIdentifier() const { return "com.vornapp.plugins.playlists"; }

HttpReplyPtr PlaylistRequestHandler::handle(HttpRequest& request) {
    // A HEAD is a GET without its body: its status and length must be the ones the GET gets.
    if (request.method != "GET" && request.method != "HEAD") {
        auto container = std::make_shared<MediaContainer>();
        container->setAttribute("message", translate("You cannot create or edit playlists on this server.", request.locale));
        container->setAttribute("status", "-1");
        return createSerializedReply(container, request);
    }
    int syncVersion = 1;
    if (!tryParseInt32(request.getParameter("X-Vorn-Sync-Version"), syncVersion)) syncVersion = 1;
    try {
        return route(request, syncVersion > 1);
    } catch (const std::invalid_argument&) {
        return HttpReply::create(400);
    } catch (const std::out_of_range&) {
        return HttpReply::create(400);
    }
}

HttpReplyPtr PlaylistRequestHandler::route(HttpRequest& request, bool allowSync) {
    Parameters path;
    if (matchesRoute(request, path, "GET", "/all") || matchesRoute(request, path, "GET", "")) return list(request, allowSync);
    if (matchesRoute(request, path, "GET", "/sorts")) return sorts(request);
    path.clear();
    if (matchesRoute(request, path, "GET", "/{playlist}")) return show(request, playlistPathNumber(path["playlist"]), allowSync);
    path.clear();
    if (matchesRoute(request, path, "GET", "/{playlist}/composite/{timestamp}"))
        return composite(request, playlistPathNumber(path["playlist"]), playlistPathNumber(path["timestamp"]));
    path.clear();
    if (matchesRoute(request, path, "GET", "/{playlist}/items")) return items(request, playlistPathNumber(path["playlist"]), allowSync);
    return HttpReply::create(200);
}

HttpReplyPtr PlaylistRequestHandler::list(HttpRequest& request, bool allowSync) {
    Database db;
    auto container = std::make_shared<MediaContainer>();
    LibraryRequest listing;
    listing.parameters = request.parameters;
    listing.accountID = request.accountId;
    try {
        MetadataItemPlaylist::addPlaylists(db, listing, *container);
    } catch (const soci::soci_error&) {
        throw;
    } catch (const std::runtime_error&) {
        // An unknown field or a malformed value among the filters.
        return HttpReply::create(400);
    }
    if (allowSync)
        for (const auto& child : container->children) markSyncable(*child);
    applyContainerPaging(request, *container, -1);
    return createSerializedReply(container, request);
}

HttpReplyPtr PlaylistRequestHandler::sorts(HttpRequest& request) {
    struct Sort {
        const char* title;
        const char* key;
        bool ascending;
    };
    static const Sort kSorts[] = {
        {"Name", "titleSort", true},     {"Plays", "viewCount", false},    {"Last Played", "lastViewedAt", false},
        {"Duration", "duration", false}, {"Date Added", "addedAt", false},
    };
    auto container = std::make_shared<MediaContainer>();
    for (const Sort& sort : kSorts)
        container->addChild(std::make_shared<SortDirectory>(translate(sort.title, request.locale), sort.key, sort.ascending, false, ""));
    return createSerializedReply(container, request);
}

HttpReplyPtr PlaylistRequestHandler::show(HttpRequest& request, int id, bool allowSync) {
    Database db;
    std::shared_ptr<MetadataItem> item = loadOwnedPlaylist(db, request, id);
    if (!item) return HttpReply::create(404);
    MetadataItemPlaylist::updateDurationAndLeafCount(db, item);
    auto container = std::make_shared<MediaContainer>();
    container->addChild(item);
    if (allowSync) markSyncable(*item);
    if (MetadataItemPlaylist::isSmart(*item)) {
        std::vector<std::shared_ptr<PlayQueueGenerator>> generators;
        PlayQueueGenerator::findForPlaylist(db, item->id, generators);
        if (generators.size() == 1) item->setAttribute("content", generators.front()->uri);
    }
    return createSerializedReply(container, request);
}

HttpReplyPtr PlaylistRequestHandler::composite(HttpRequest& request, int id, int timestamp) {
    Database db;
    std::shared_ptr<MetadataItem> item = loadOwnedPlaylist(db, request, id);
    if (!item) return HttpReply::create(404);
    SqlFragment where;
    if (MetadataItemPlaylist::isSmart(*item)) {
        // A rule that gives no query selects nothing: an empty condition would draw the cover
        // from every item of the library, whatever the playlist holds.
        auto emitter = MetadataItemPlaylist::smartPlaylistEmitter(db, *item, request.accountId, -1);
        if (!emitter) return HttpReply::create(404);
        where = emitter->getWhere();
    } else {
        where = entriesCondition(item->id);
    }
    // The picture is drawn from the client's parameters, always cropped from the top; the
    // drawing bounds the sizes it is asked for.
    LibraryRequest shape;
    shape.accountID = request.accountId;
    shape.parameters = request.parameters;
    shape.parameters["crop"] = "top";
    const std::string file = MetadataItem::renderComposite(db, shape, where, timestamp, "");
    if (!fileExists(file)) return HttpReply::create(404);
    // It is drawn as PNG or else JPEG, whatever else the client names.
    const std::string format = request.getStringParameter("format", "jpg") == "png" ? "png" : "jpg";
    return HttpReply::createFileReply(file, -1, -1, getMimeTypeForExtension(format));
}

HttpReplyPtr PlaylistRequestHandler::items(HttpRequest& request, int id, bool allowSync) {
    int type = request.getIntParameter("type", -1);
    Database db;
    auto container = std::make_shared<MediaContainer>();
    std::shared_ptr<MetadataItem> item = loadOwnedPlaylist(db, request, id);
    if (!item) return HttpReply::create(404);
    SqlFragment where;
    std::string order;
    std::string limit;
    std::string group;
    if (MetadataItemPlaylist::isSmart(*item)) {
        int usedType = -1;
        std::shared_ptr<QueryEmitterSQL> emitter =
            MetadataItemPlaylist::smartPlaylistEmitter(db, *item, request.accountId, type, &usedType);
        if (!emitter) return HttpReply::create(500);
        where = emitter->getWhere();
        order = emitter->getOrderBy();
        limit = emitter->getLimit();
        // A rule's group keeps one item of each value, as the queue made from the playlist does.
        group = emitter->getGroupBy();
        // The rows are read in the type the query was written for.
        type = usedType;
    } else {
        where = entriesCondition(item->id);
        order = " order by `order`";
    }
    if (item->duration >= 0) container->setAttribute("duration", std::to_string(item->duration));
    if (item->media_item_count != -1) container->setAttribute("leafCount", std::to_string(item->media_item_count));
    container->setAttribute("smart", MetadataItemPlaylist::isSmart(*item) ? "1" : "0");
    container->setAttribute("title", item->title);
    if (request.hasHeader("X-Vorn-Container-Start")) applyContainerPaging(request, *container, -1);
    if (type == -1) type = item->absolute_index;
    MetadataItem::findByQuery(db, *container, type, where, order, request.accountId, true, limit, group);
    if (allowSync) markSyncable(*container);
    return createSerializedReply(container, request);
}

}  // namespace vorn::server
