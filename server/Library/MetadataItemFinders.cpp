// Item lists with fixed SQL: the items of a section, children, leaves, folders, childless items.
#include "server/Library/LibraryRequest.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelConversions.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelSettings.h"
#include "server/Library/Query.h"
#include "server/base/UrlCoding.h"
#include "server/serialization/MediaContainer.h"

namespace vorn::server {

using namespace modelrows;

namespace {

// Loads lists of items through fixed SQL in which ids and types are bound as numbers. Many of the
// queries join versions, parts and one account's settings, so one item can come back as several
// rows, and the shared reader merges only rows that follow each other. The orders used with those
// joins therefore place the item's id ahead of the version's width. Most finders collect into a
// list of their own, and some then expand the tag columns before adding it to the caller's. The
// first-character lookup at the end builds a condition and hands it to the section finder.
const char* const kItemDefaultOrder =
    " order by metadata_items.absolute_index,metadata_items.`index`,metadata_items.title_sort,metadata_items.id,media_items.width "
    "desc,metadata_items.originally_available_at ";
// Sorts by title before index, for type 9 and for the children of type 8. The id still keeps the
// rows of one item together when titles and indexes are equal.
const char* const kAlbumOrder =
    " order by metadata_items.title_sort,metadata_items.`index`,metadata_items.id,metadata_items.originally_available_at ";

// An empty condition stays empty, so callers can append the result without a check. No parentheses
// are added: a condition with "or" at its top level must bring its own, or the "and" in front
// would bind to its first part only.
SqlFragment andFragment(const SqlFragment& condition) {
    if (condition.empty()) return SqlFragment();
    return " and " + condition + " ";
}

// Text and values come from the same fragment, so values are bound in the order in which they were
// appended. Callers must therefore build their SQL from left to right.
void fetchItems(Database& db, const SqlFragment& sql, std::vector<std::shared_ptr<MetadataItem>>& out) {
    Binds binds;
    binds.add(sql);
    MetadataItem prototype;
    fetchAllWithTiming(db, sql.text(), binds, out, prototype, readMetadataItem);
}

// Cuts off the leading "select " so that the list can follow other columns. The list has to begin
// with exactly that word.
std::string columnsOf(const std::string& selectList) { return selectList.substr(std::string("select ").size()); }

}  // namespace

// A type of -1 lifts the type test. For type 4 the clause reads "type is 4 or 4=-1", which only
// type 4 passes; for -1 the second half becomes -1=-1 and is true for every row.
void MetadataItem::findBySectionAndType(Database& db, std::vector<std::shared_ptr<MetadataItem>>& out, int sectionID, int type,
                                        const SqlFragment& extra, const std::string& orderBy, int accountID) {
    SqlFragment joins(
        " from metadata_items   left join media_items on media_items.metadata_item_id=metadata_items.id   left join "
        "media_parts on media_parts.media_item_id=media_items.id   left join metadata_item_settings on "
        "metadata_item_settings.guid=metadata_items.guid and metadata_item_settings.account_id=");
    // The account is tested in the join and not in the where clause, so items this account has no
    // settings for stay in the result.
    joins.bind(static_cast<int64_t>(accountID));
    joins +=
        "   left join metadata_items as parents on parents.id=metadata_items.parent_id  left join metadata_items as grandparents on "
        "grandparents.id=parents.parent_id ";
    const std::string defaultOrder = type == 9 ? kAlbumOrder : kItemDefaultOrder;
    const SqlFragment head(mediaSelectList() + " ," + ancestorColumns());
    SqlFragment where(" where (metadata_items.metadata_type=");
    where.bind(static_cast<int64_t>(type));
    where += " or ";
    where.bind(static_cast<int64_t>(type));
    where += "=-1) and metadata_items.library_section_id=";
    where.bind(static_cast<int64_t>(sectionID));
    where += " ";
    where += andFragment(extra);
    // Kept apart from the caller's list, so that reordering and tag expansion touch only the items
    // found here.
    std::vector<std::shared_ptr<MetadataItem>> list;
    if (orderBy.empty()) {
        fetchItems(db, head + joins + where + defaultOrder, list);
    } else {
        // A client's order may rank by rows an item has several of (its versions and parts, a
        // show's episodes for episode.addedAt), which then lie apart, while the reader joins only
        // an item's consecutive rows into it. So the items are ranked first, each once by its
        // greatest value of every key (ties as by default), and then read whole in that rank.
        SqlFragment ranking(" select metadata_items.id");
        ranking += joins;
        // The joins are added only when the order names them, as they multiply the rows.
        // "grandchildren." also contains "children.", so an order by grandchildren brings in the
        // children join that the next one builds on.
        if (orderBy.find("children.") != std::string::npos)
            ranking += " left join metadata_items as children on children.parent_id=metadata_items.id ";
        if (orderBy.find("grandchildren.") != std::string::npos)
            ranking += " left join metadata_items as grandchildren on grandchildren.parent_id=children.id ";
        ranking += where;
        // The default order follows the client's keys to break ties, with its " order by " cut
        // off. An order of "a desc" thus becomes "a desc,metadata_items.absolute_index" and so on,
        // which is why both default orders must start with exactly those characters.
        ranking +=
            " group by metadata_items.id" + orderByGreatestOfRows(orderBy + "," + defaultOrder.substr(std::string(" order by ").size()));
        std::vector<int> ids;
        fetchIntColumn(db, ranking, ids);
        // Without this return the next query would contain "in ()". The caller's list is left as
        // it was.
        if (ids.empty()) return;
        // The ids have already passed the where clause, so it is not repeated, and each item comes
        // with all its versions. The default order brings an item's rows together for the reader;
        // orderByIds then restores the rank.
        fetchItems(db, head + joins + " where metadata_items.id in (" + joinIds(ids) + ")" + defaultOrder, list);
        orderByIds(list, ids);
    }
    expandTagColumns(list);
    out.insert(out.end(), list.begin(), list.end());
}

// A parentID of -1 asks for items at the top: rows whose parent is stored as -1 or as null. For
// any other value the null branch is false, as 12=-1 is for parent 12.
void MetadataItem::findChildren(Database& db, std::vector<std::shared_ptr<MetadataItem>>& out, int sectionID, int parentID, int accountID) {
    SqlFragment sql(mediaSelectList() +
                    " from metadata_items   left join media_items on media_items.metadata_item_id=metadata_items.id   left join "
                    "media_parts on media_parts.media_item_id=media_items.id   left join metadata_item_settings on "
                    "metadata_item_settings.guid=metadata_items.guid and metadata_item_settings.account_id=");
    sql.bind(static_cast<int64_t>(accountID));
    sql += " where (metadata_items.parent_id=";
    sql.bind(static_cast<int64_t>(parentID));
    sql += " or (";
    sql.bind(static_cast<int64_t>(parentID));
    sql += "=-1 and metadata_items.parent_id is null))   and metadata_items.library_section_id=";
    sql.bind(static_cast<int64_t>(sectionID));
    sql += " ";
    // The parent's type is looked up only when there is a parent; children of type 8 are sorted by
    // title, others by index.
    sql += parentID != -1 && getMetadataType(db, parentID) == 8 ? kAlbumOrder : kItemDefaultOrder;
    std::vector<std::shared_ptr<MetadataItem>> list;
    fetchItems(db, sql, list);
    expandTagColumns(list);
    out.insert(out.end(), list.begin(), list.end());
}

// Called on the item at the top, it finds the items two levels below. The inner joins leave out
// rows that lack a parent or grandparent. The ancestors' columns are selected under aliases of
// their own, since their names are the same as the item's.
void MetadataItem::findLeavesOfGrandparent(Database& db, std::vector<std::shared_ptr<MetadataItem>>& out, const SqlFragment& extra,
                                           int accountID) const {
    SqlFragment sql(
        "select grandparents.title as metadata_items_grandparents_title,grandparents.studio as "
        "metadata_items_grandparents_studio,grandparents.content_rating as metadata_items_grandparents_content_rating,parents.title as "
        "metadata_items_parents_title,parents.year as metadata_items_parents_year,parents.user_thumb_url as "
        "metadata_items_parents_user_thumb_url,parents.added_at as metadata_items_parents_added_at,parents.updated_at as "
        "metadata_items_parents_updated_at,parents.`index` as metadata_items_parents_index, " +
        columnsOf(mediaSelectList()) +
        " from metadata_items   join metadata_items as parents on parents.id=metadata_items.parent_id  join metadata_items as "
        "grandparents on grandparents.id=parents.parent_id   left join media_items on media_items.metadata_item_id=metadata_items.id   "
        "left join media_parts on media_parts.media_item_id=media_items.id   left join metadata_item_settings on "
        "metadata_item_settings.guid=metadata_items.guid and metadata_item_settings.account_id=");
    // The account is the caller's if it is not negative, else that of the setting loaded on this
    // item, else 1. With accountID -1 and a setting of account 7, account 7 is used.
    sql.bind(static_cast<int64_t>(accountID >= 0 ? accountID : setting ? setting->account_id : 1));
    sql += " where grandparents.id=";
    sql.bind(static_cast<int64_t>(id));
    sql += " ";
    sql += andFragment(extra);
    // Rows of one episode (a row per version and part) merge only while they follow each other:
    // the id keeps them together when two episodes share a season and an index.
    sql += "order by parents.`index`,parents.`title_sort`,metadata_items.`index`,metadata_items.id, media_items.width desc";
    std::vector<std::shared_ptr<MetadataItem>> list;
    fetchItems(db, sql, list);
    expandTagColumns(list);
    out.insert(out.end(), list.begin(), list.end());
}

// Reads plain item rows without media or settings, so each item is one row and the order needs no
// id to hold rows together. Tag columns are not expanded here.
std::vector<std::shared_ptr<MetadataItem>> MetadataItem::findGrandchildren(Database& db, const SqlFragment& extra) const {
    SqlFragment sql(plainItemSelectList() +
                    " from metadata_items  join metadata_items as parents on parents.id=metadata_items.parent_id  join metadata_items "
                    "as grandparents on grandparents.id=parents.parent_id where grandparents.id=");
    sql.bind(static_cast<int64_t>(id));
    sql += andFragment(extra);
    sql += " order by parents.`index`, metadata_items.`index`";
    std::vector<std::shared_ptr<MetadataItem>> list;
    fetchItems(db, sql, list);
    return list;
}

// Unlike findChildren, this takes the children from any section and joins neither media nor
// settings.
std::vector<std::shared_ptr<MetadataItem>> MetadataItem::findChildRows(Database& db) const {
    SqlFragment sql(plainItemSelectList() + " from metadata_items where parent_id=");
    sql.bind(static_cast<int64_t>(id));
    sql += metadata_type == 8 ? "  order by metadata_items.title_sort,metadata_items.`index`,metadata_items.id"
                              : "  order by metadata_items.`index`,metadata_items.title_sort,metadata_items.id";
    std::vector<std::shared_ptr<MetadataItem>> list;
    fetchItems(db, sql, list);
    return list;
}

// Each stream is a row: a child with two versions of one part and three streams each comes back as
// six rows, which the reader merges again. The left joins keep children that have no media at all.
std::vector<std::shared_ptr<MetadataItem>> MetadataItem::findChildrenWithStreams(Database& db) const {
    SqlFragment sql("select " + aliasedColumns("media_items", kMediaItemColumns) + ", " +
                    aliasedColumns("metadata_items", kMetadataItemColumns) + ", " + aliasedColumns("media_parts", kMediaPartColumns) +
                    ", " + aliasedColumns("media_streams", kMediaStreamColumns) +
                    " from metadata_items  left join media_items on media_items.metadata_item_id=metadata_items.id  left join "
                    "media_parts on media_parts.media_item_id=media_items.id  left join media_streams on "
                    "media_streams.media_part_id=media_parts.id  where parent_id=");
    sql.bind(static_cast<int64_t>(id));
    sql += " ";
    sql += metadata_type == 8 ? kAlbumOrder : kItemDefaultOrder;
    std::vector<std::shared_ptr<MetadataItem>> list;
    fetchItems(db, sql, list);
    return list;
}

// Returns one match, or null. There is no order, so when several rows match, the database decides
// which one comes back; the extra condition has to narrow it down. A prototype id still at -1
// means that no row was read.
std::shared_ptr<MetadataItem> MetadataItem::findByType(Database& db, int type, const SqlFragment& extra) {
    SqlFragment sql(plainItemSelectList() + " from metadata_items where metadata_type=");
    sql.bind(static_cast<int64_t>(type));
    sql += andFragment(extra);
    Binds binds;
    binds.add(sql);
    MetadataItem prototype;
    fetchOne(db, sql.text(), binds, prototype, readMetadataItem);
    return prototype.id != -1 ? std::make_shared<MetadataItem>(prototype) : nullptr;
}

void MetadataItem::findInDirectory(Database& db, const LibraryRequest& request, int sectionID,
                                   std::vector<std::shared_ptr<MetadataItem>>& out, int directoryID) {
    const std::shared_ptr<LibrarySection> section = LibrarySection::find(db, sectionID);
    // An unknown section leaves the output list untouched.
    if (!section) return;
    // Only the where clause of this query is used below, which limits the folder to what the
    // account's query for the section's leaf type lets through.
    const auto restriction = LibrarySection::queryForType(db, section->section_type, request.accountID, leafTypeFor(section->section_type));
    SqlFragment sql(mediaSelectList() +
                    " from metadata_items   left join media_items on media_items.metadata_item_id=metadata_items.id   left join "
                    "media_parts on media_parts.media_item_id=media_items.id   left join directories on "
                    "directories.id=media_parts.directory_id   left join metadata_items as parents on "
                    "parents.id=metadata_items.parent_id   left join metadata_items as grandparents on grandparents.id=parents.parent_id   "
                    "left join metadata_item_settings on metadata_item_settings.guid=metadata_items.guid and "
                    "metadata_item_settings.account_id=");
    sql.bind(static_cast<int64_t>(request.accountID));
    // This test on the joined folder turns the left joins before it into a filter: items without
    // parts drop out, and an item with parts in several folders is read only with the parts in
    // this one.
    sql += " where directories.id=";
    sql.bind(static_cast<int64_t>(directoryID));
    sql += " ";
    sql += andFragment(restriction->getWhere());
    sql += kItemDefaultOrder;
    fetchItems(db, sql, out);
}

// Counts the children of every row in a subquery and tests the count by its alias, which SQLite
// accepts in a where clause and standard SQL does not. No section is fixed here, so the extra
// condition has to set any such limit.
void MetadataItem::findChildless(Database& db, std::vector<std::shared_ptr<MetadataItem>>& out, const SqlFragment& extra) {
    SqlFragment sql(plainItemSelectList() +
                    ", (select count(*) from metadata_items as children where children.parent_id=metadata_items.id) as num_children"
                    " from metadata_items where num_children=0 ");
    sql += andFragment(extra);
    fetchItems(db, sql, out);
}

// Combines the request's own filter and order with a test on the first character of the sort
// title, and appends the matches to the container.
void LibrarySection::getItemsByFirstCharacter(Database& db, LibraryRequest& request, MediaContainer& container,
                                              const std::string& character) const {
    const auto emitter = queryForRequest(db, request, 0, -1);
    SqlFragment condition;
    // The character is still URL-encoded at this point, so "#" arrives as "%23".
    if (character == "%23") {
        // Every sort title the index counts under "#": control characters before the blank, and
        // none at all (an article alone, an emptied one that is locked), as well.
        condition = SqlFragment(
            "(substr(metadata_items.title_sort, 1, 1)<='@' "
            "or(substr(metadata_items.title_sort, 1, 1)>='[' and substr(metadata_items.title_sort, 1, 1)<='`') "
            "or(substr(metadata_items.title_sort, 1, 1)>='{' and substr(metadata_items.title_sort, 1, 1)<='~') or "
            "ifnull(metadata_items.title_sort, '')='')");
    } else {
        std::string decoded;
        // Text that does not decode is used as it came. Only the stored title is upper-cased, so
        // the character has to arrive in upper case: "B" finds titles starting with "b" or "B",
        // while "b" finds none.
        if (!urlDecode(character, decoded, false)) decoded = character;
        condition += "upper(substr(metadata_items.title_sort, 1, 1))=";
        condition.bind(decoded);
        condition += " ";
    }
    const SqlFragment where = emitter->getWhere();
    // The request's filter is appended after the character test, so its bound values also come
    // second. The "#" condition has its own outer parentheses because of this "and".
    condition += andFragment(where);
    // A request that already filters by metadata_type turns off the finder's type test with -1;
    // otherwise the section's own type applies. Without this, a request for episodes in a show
    // section would ask for both types at once and find nothing.
    const int type = where.text().find("metadata_type") != std::string::npos ? -1 : section_type;
    std::vector<std::shared_ptr<MetadataItem>> items;
    // An empty order from the request makes the finder take its default-order path.
    MetadataItem::findBySectionAndType(db, items, id, type, condition, emitter->getOrderBy(), request.accountID);
    for (auto& item : items) container.children.push_back(item);
}

}  // namespace vorn::server
