#include "server/Library/MetadataRelation.h"

#include <map>
#include <string>

#include "server/Library/LibraryHooks.h"
#include "server/Library/LibraryRequest.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/ListingJoins.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelRows.h"
#include "server/Library/Query.h"
#include "server/base/Text.h"
#include "server/serialization/MediaContainer.h"

namespace vorn::server {

using namespace modelrows;

void MetadataRelation::findRelated(Database& db, int ownerID, std::vector<std::shared_ptr<MetadataItem>>& out, int excludedType,
                                   int accountID) {
    SqlFragment sql(
        "select metadata_relations.related_metadata_item_id,metadata_relations.relation_type from metadata_items join "
        "metadata_relations on metadata_relations.metadata_item_id=metadata_items.id join metadata_items as related_items on "
        "related_items.id=metadata_relations.related_metadata_item_id where metadata_relations.metadata_item_id=");
    sql.bind(static_cast<int64_t>(ownerID)).append(" order by related_items.`index`");
    std::vector<std::pair<int, long long>> related;
    forEachRow(db, sql, [&](const soci::row& row) { related.emplace_back(static_cast<int>(cellNumber(row, 0)), cellNumber(row, 1)); });
    for (const auto& [id, type] : related) {
        // A NULL type reads as -1: an untyped link is no extra.
        if (type == -1 || (excludedType != -1 && type == excludedType)) continue;
        if (auto item = MetadataItem::findFull(db, id, accountID)) out.push_back(item);
    }
}

void MetadataRelation::handOverExtras(Database& db, const std::vector<int>& fromIDs, int ownerID) {
    std::vector<int> from;
    for (int id : fromIDs)
        if (id != ownerID) from.push_back(id);
    if (from.empty() || ownerID <= 0) return;
    const std::string owned = "(select related_metadata_item_id from metadata_relations where metadata_item_id=?)";
    const std::string fromList = "metadata_item_id in (" + joinIds(from) + ")";
    db.session() << "delete from metadata_relations where " + fromList + " and related_metadata_item_id in " + owned, soci::use(ownerID);
    db.session() << "update metadata_relations set metadata_item_id=? where " + fromList, soci::use(ownerID);
}

std::shared_ptr<MetadataItem> MetadataRelation::findOwner(Database& db, int relatedID) {
    SqlFragment sql("select metadata_item_id from metadata_relations where related_metadata_item_id=");
    sql.bind(static_cast<int64_t>(relatedID));
    std::vector<int> owners;
    fetchIntColumn(db, sql, owners);
    return owners.empty() ? nullptr : MetadataItem::find(db, owners.front());
}

void MetadataRelation::findExtras(Database& db, MediaContainer& container, const LibraryRequest& request, const LibrarySection& section,
                                  const SqlFragment& ownerCondition) {
    static const std::string kPrefix = "extra.";
    // Both queries read their own copies of the parameters, so the caller's request is never
    // rewritten and nothing has to be put back when a query throws.
    LibraryRequest owners;
    owners.accountID = request.accountID;
    std::map<std::string, std::string> extras;
    for (const auto& [name, value] : request.parameters) {
        if (name.compare(0, kPrefix.size(), kPrefix) == 0)
            extras[name.substr(kPrefix.size())] = value;
        else
            owners.parameters[name] = value;
    }
    // The account's restriction is no client's filter: the limit of an artist or a show names
    // its albums or episodes, which the owners' subquery below does not join, so the owners it
    // leaves are chosen with their own listing's joins.
    const std::string restriction = RestrictionFilters::instance()->get(request.accountID, section.section_type);
    SqlFragment allowed;
    if (!restriction.empty()) {
        const std::string types = owners.parameters.count("type") ? owners.parameters.at("type") : std::string();
        int ownerType = section.section_type;
        if (!tryParseInt32(types.substr(0, types.find(',')), ownerType)) ownerType = section.section_type;
        allowed = LibrarySection::restrictedItems(db, request.accountID, restriction, ownerType);
    }
    const auto ownerQuery = restriction.empty() ? section.queryForRequest(db, owners, 0, -1)
                                                : LibrarySection::buildQuerySQL(db, section.id, owners.accountID, owners.parameters, "");
    const auto extraQuery = LibrarySection::buildQuerySQL(db, -1, request.accountID, extras, "");
    // The extras are listed as clips (type 12): their own filter and order get the joins of clips.
    requireJoinedTables(*extraQuery, 12, request.accountID, true);
    SqlFragment owned = ownerQuery->getWhere();
    if (!ownerCondition.empty()) owned = owned.empty() ? ownerCondition : "(" + owned + ") and " + ownerCondition;
    if (!allowed.empty()) owned = owned.empty() ? allowed : "(" + owned + ") and " + allowed;
    // The owners are read in a subquery that joins them only to their relations and their
    // settings: a clause on their tags, media or relatives would find no such table there, or
    // read the extra's own rows of the statement around it.
    requireJoined(owned.text() + " " + ownerQuery->getOrderBy(), {"metadata_relations"});
    MetadataItem::findRelatedExtras(db, container, owned, ownerQuery->getOrderBy(), extraQuery->getWhere(), extraQuery->getOrderBy(),
                                    request.accountID, extraQuery->getLimit());
}

}  // namespace vorn::server
