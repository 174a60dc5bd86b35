// Leaf and child counts of an item, and its grandchildren and grandparent.
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelRows.h"

namespace vorn::server {

using namespace modelrows;

namespace {

// Answers questions about an item's relatives by following parent_id links in metadata_items: how
// many leaves lie one or two levels below it, how many children each parent in a section has,
// which ids lie two levels down and which item lies two levels up. Both leaf counts go through one
// helper, which binds two integers by position and reads back a single number. The counts are
// handed to the caller and not kept on the item.
int countOf(Database& db, const std::string& sql, int first, int second) {
    int count = 0;
    db.session() << sql, soci::use(first), soci::use(second), soci::into(count);
    return count;
}

// The test on view_count drops leaves without a settings row, although the join is a left one. The
// %s stands for a column name, which cannot be bound; the item id is bound first and the account
// second.
constexpr const char* kViewedLeavesBelow =
    "select count(*) from metadata_items as leaves   join metadata_items as parents on leaves.parent_id=parents.id   left join "
    "metadata_item_settings on metadata_item_settings.guid = leaves.guid where (parents.%s=?) and metadata_item_settings.view_count>0 "
    "and metadata_item_settings.account_id=? and leaves.metadata_type in (1, 4, 10)";

std::string viewedLeavesStatement(const char* parentColumn) {
    std::string sql = kViewedLeavesBelow;
    sql.replace(sql.find("%s"), 2, parentColumn);
    return sql;
}

}  // namespace

// The id is bound twice to reach both depths. For a show 10 with seasons 11 and 12, the parents
// are 10, 11 and 12; the seasons found below 10 fall out because type 3 is not among the leaf
// types, and the episodes below 11 and 12 are counted.
int MetadataItem::getLeafCount(Database& db) const {
    return countOf(db,
                   "select count(*) from metadata_items as parents   left join metadata_items as leaves on leaves.parent_id=parents.id "
                   "where (parents.parent_id=? or parents.id=?) and leaves.metadata_type in (1, 4, 10)",
                   id, id);
}

// Each depth has its own statement, built once on first use, and the two results are added. Views
// are matched by guid, so items sharing a guid share their viewed state.
int MetadataItem::getViewedLeafCount(Database& db, int accountID) const {
    static const std::string twoBelow = viewedLeavesStatement("parent_id");
    static const std::string oneBelow = viewedLeavesStatement("id");
    return countOf(db, twoBelow, id, accountID) + countOf(db, oneBelow, id, accountID);
}

// Entries are added to or overwritten in the map, which is not cleared. A parent without children
// of this type gets no entry, so a missing key means zero.
void MetadataItem::countChildrenByParent(Database& db, std::map<int, int>& out, int sectionID, int type) {
    SqlFragment sql("select metadata_items.parent_id,count(parent_id) from metadata_items where library_section_id=");
    sql.bind(static_cast<int64_t>(sectionID)).append(" and metadata_type=").bind(static_cast<int64_t>(type)).append(" group by parent_id");
    forEachRow(db, sql, [&](const soci::row& row) { out[static_cast<int>(cellNumber(row, 0))] = static_cast<int>(cellNumber(row, 1)); });
}

// The extra fragment is pasted in as it stands and must bring its own leading "and"; the order
// text must not be empty, since "order by" is written regardless.
void MetadataItem::findGrandchildIds(Database& db, int id, std::vector<int>& out, const std::string& orderBy, const SqlFragment& extra) {
    SqlFragment sql(
        "select grandchildren.id from metadata_items as grandchildren join metadata_items as children on "
        "grandchildren.parent_id=children.id where children.parent_id=");
    sql.bind(static_cast<int64_t>(id)).append(" ").append(extra).append(" order by " + orderBy);
    fetchIntColumn(db, sql, out);
}

// Null when the item has no parent or the parent cannot be found.
std::shared_ptr<MetadataItem> MetadataItem::getGrandparent(Database& db) const {
    if (parent_id == -1) return nullptr;
    auto parentItem = find(db, parent_id);
    return parentItem ? find(db, parentItem->parent_id) : nullptr;
}

}  // namespace vorn::server
