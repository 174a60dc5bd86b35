/*
 * Builds one select for item ids from the listing's fragments and the joins MetadataItem derives
 * from them, then reads the single column into out.
 */
#include "server/Library/DistinctItemIds.h"

#include "server/Library/MetadataItem.h"
#include "server/Library/ModelRows.h"

namespace vorn::server {

void selectDistinctItemIds(Database& db, std::vector<int>& out, int type, const SqlFragment& where, const std::string& order,
                           const std::string& limit, int accountID, const std::string& groupBy) {
    const std::string defaultOrder = MetadataItem::defaultOrderBy(type);
    // The default order follows the caller's as a tie-breaker: " order by x" becomes " order by
    // x," plus the default.
    const std::string ordering = order.empty() ? " order by " + defaultOrder : order + "," + defaultOrder;
    SqlFragment from, filter, rows;
    std::string select;
    MetadataItem::buildJoins(accountID, type, where, ordering, false, from, filter, rows, select);
    SqlFragment statement("select distinct(metadata_items.id)  from metadata_items ");
    statement += from + filter + " where " + where + groupBy + ordering + limit;
    modelrows::fetchIntColumn(db, statement, out);
}

}  // namespace vorn::server
