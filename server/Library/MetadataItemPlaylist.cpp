#include "server/Library/MetadataItemPlaylist.h"

#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/Query.h"

namespace vorn::server {

namespace {
constexpr int kPlaylistType = 15;
}

void MetadataItemPlaylist::addPlaylists(Database& db, LibraryRequest& request, MediaContainer& container) {
    std::map<std::string, std::string> parameters = request.parameters;
    parameters["type"] = std::to_string(kPlaylistType);
    auto emitter = LibrarySection::buildQuerySQL(db, -1, request.accountID, parameters, "");
    SqlFragment where = emitter->getWhere();
    if (!where.empty()) where += " and ";
    where += "metadata_items.id in (select metadata_item_id from metadata_item_accounts where account_id=";
    where.bind(int64_t{request.accountID});
    where += ")";
    MetadataItem::findByQuery(db, container, kPlaylistType, where, emitter->getOrderBy(), request.accountID, false, emitter->getLimit(),
                              emitter->getGroupBy());
}

}  // namespace vorn::server
