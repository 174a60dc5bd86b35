/*
 * Rewrites a playlist request's parameters in place into item columns, builds a query from them
 * and appends the matching rows to the container.
 */
#include "server/Library/MetadataItemPlaylist.h"

#include "server/Library/LibrarySection.h"
#include "server/Library/ListingJoins.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/Query.h"

namespace vorn::server {

int MetadataItemPlaylist::playlistTypeForName(const std::string& name) {
    if (name == "audio") return 10;
    if (name == "video") return 1;
    if (name == "photo") return 13;
    if (name == "folder") return 16;
    return -1;
}

void MetadataItemPlaylist::addPlaylists(Database& db, LibraryRequest& request, MediaContainer& container) {
    std::map<std::string, std::string>& parameters = request.parameters;
    if (auto smart = parameters.find("smart"); smart != parameters.end()) {
        // Overwrites any "index" already sent; the value is copied before the erase invalidates
        // the iterator.
        parameters["index"] = smart->second;
        parameters.erase("smart");
    }
    if (auto kind = parameters.find("playlistType"); kind != parameters.end()) {
        // An unknown name still filters, as "-1", instead of widening the listing; "audio" gives
        // "10".
        parameters["absoluteIndex"] = std::to_string(playlistTypeForName(kind->second));
        parameters.erase("playlistType");
    }
    // A listing by type reaches into folders; one without stays at the top level.
    if (parameters.count("parent") == 0 && parameters.count("type") == 0) parameters["parent"] = "-1";
    // Must follow the "parent" default, which tests whether "type" is absent.
    if (parameters.count("type") == 0) parameters["type"] = "15,16";
    // Replaces any account the client sent with the request's own.
    parameters["account"] = std::to_string(request.accountID);
    auto emitter = LibrarySection::buildQuerySQL(db, -1, request.accountID, parameters, "");
    requireJoinedTables(*emitter, kPlaylistType, request.accountID, true);
    // The type passed here picks joins and default order but adds no row condition, so folders can
    // be listed too.
    MetadataItem::findByQuery(db, container, kPlaylistType, emitter->getWhere(), emitter->getOrderBy(), request.accountID, false,
                              emitter->getLimit(), "");
}

}  // namespace vorn::server
