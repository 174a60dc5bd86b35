// Loading, saving and deleting metadata items.
#include <algorithm>
#include <sstream>
#include <unordered_map>

#include "server/Library/LibraryHooks.h"
#include "server/Library/MediaItem.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelConversions.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelSettings.h"
#include "server/base/Dates.h"
#include "server/database/ChangestampAllocator.h"
#include "server/runtime/Log.h"
#include "server/runtime/ServerEventManager.h"

namespace vorn::server {

using namespace modelrows;

namespace {

// The finders take an item's columns from this one list, so readMetadataItem meets the same
// aliases whichever query produced the row.
std::string itemColumns() { return aliasedColumns("metadata_items", kMetadataItemColumns); }

// Select list for findWithMedia. It reads media, parts, streams and the two media setting tables,
// but no metadata_item_settings and no parent columns, so its from clause needs no joins for
// those. The static text is built once, on the first call.
const std::string& withMediaSelect() {
    static const std::string text =
        "select " + aliasedColumns("media_items", kMediaItemColumns) + ", " + itemColumns() + ", " +
        aliasedColumns("media_item_settings", kMediaItemSettingColumns) + ", " + aliasedColumns("media_parts", kMediaPartColumns) + ", " +
        aliasedColumns("media_part_settings", kMediaPartSettingColumns) + ", " + aliasedColumns("media_streams", kMediaStreamColumns);
    return text;
}

// Select list for findFull and findFullByIds. It names the aliases parents and grandparents, which
// exist only in kFullJoins, so the two texts have to be used together and changed together. A
// column added for a new table here needs its join there.
const std::string& fullSelect() {
    static const std::string text =
        "select " + aliasedColumns("media_items", kMediaItemColumns) + ", " + itemColumns() + ", " +
        aliasedColumns("media_parts", kMediaPartColumns) + ", " + aliasedColumns("metadata_item_settings", kMetadataItemSettingColumns) +
        ", " + aliasedColumns("media_item_settings", kMediaItemSettingColumns) + ", " +
        aliasedColumns("media_part_settings", kMediaPartSettingColumns) + ", " + aliasedColumns("media_streams", kMediaStreamColumns) +
        ", grandparents.id as metadata_items_grandparents_id, grandparents.title as metadata_items_grandparents_title,"
        " grandparents.user_thumb_url as metadata_items_grandparents_user_thumb_url, grandparents.user_art_url as "
        "metadata_items_grandparents_user_art_url, grandparents.user_music_url as "
        "metadata_items_grandparents_user_music_url, grandparents.content_rating as "
        "metadata_items_grandparents_content_rating, grandparents.updated_at as "
        "metadata_items_grandparents_updated_at, parents.user_thumb_url as metadata_items_parents_user_thumb_url, "
        "parents.user_art_url as metadata_items_parents_user_art_url, parents.user_music_url as "
        "metadata_items_parents_user_music_url, parents.added_at as metadata_items_parents_added_at, "
        "parents.updated_at as metadata_items_parents_updated_at, parents.`index` as metadata_items_parents_index, "
        "parents.title as metadata_items_parents_title";
    return text;
}

// Holds three account placeholders, in the order item settings, media settings, part settings.
// Callers bind the account three times before any value of their own where clause. The account
// tests sit in the on clauses because the same tests in a where clause would drop items the
// account has no settings for. The joins multiply rows: an item with one media of one part with
// three streams comes back as three rows.
const char* kFullJoins =
    " from metadata_items   left join media_items on media_items.metadata_item_id=metadata_items.id   left join "
    "media_parts on media_parts.media_item_id=media_items.id   left join metadata_item_settings on "
    "metadata_item_settings.guid=metadata_items.guid and metadata_item_settings.account_id=?   left join "
    "metadata_items as parents on parents.id=metadata_items.parent_id  left join metadata_items as grandparents on "
    "grandparents.id=parents.parent_id  left join media_item_settings on "
    "media_item_settings.media_item_id=media_items.id and media_item_settings.account_id=?  left join "
    "media_part_settings on media_part_settings.media_part_id=media_parts.id and media_part_settings.account_id=?  "
    "left join media_streams on media_streams.media_part_id=media_parts.id";

// Only the not-decoded state is acted on. A dirty item is left alone, because decoding the stored
// text again would overwrite field edits that have not been encoded yet.
void decodeIfNeeded(MetadataItem& item) {
    if (item.userFieldsState == UserFieldsNotDecoded) {
        item.decodeUserFields();
        item.userFieldsState = UserFieldsClean;
    }
}

}  // namespace

// Reads the plain columns of one row: no media, tags or settings, and the user fields stay
// undecoded. An id of -1 is how a row says it has no parent, so callers can pass a parent_id
// straight in and get null without a query.
std::shared_ptr<MetadataItem> MetadataItem::find(Database& db, int id) {
    if (id == -1) return nullptr;
    MetadataItem prototype;
    Binds binds;
    binds.add(id);
    fetchOne(db, "select " + itemColumns() + " from metadata_items where id=?", binds, prototype, readMetadataItem);
    // The prototype keeps its initial id when no row was read, so an id that is not positive is
    // taken as not found.
    return prototype.id > 0 ? std::make_shared<MetadataItem>(prototype) : nullptr;
}

// Loads an item with its media tree and the account's media and part settings, but without tags or
// decoded user fields. Returns null when the id has no row.
std::shared_ptr<MetadataItem> MetadataItem::findWithMedia(Database& db, int id, int accountId) {
    std::vector<std::shared_ptr<MetadataItem>> out;
    MetadataItem prototype;
    Binds binds;
    // Placeholders fill by position: the two settings joins come first in the text and take the
    // account, then the where clause takes the id.
    binds.add(accountId).add(accountId).add(id);
    fetchAllWithTiming(db,
                       withMediaSelect() +
                           " from metadata_items  left join media_items on media_items.metadata_item_id=metadata_items.id  left "
                           "join media_parts on media_parts.media_item_id=media_items.id  left join media_item_settings on "
                           "media_item_settings.media_item_id=media_items.id and media_item_settings.account_id=?  left join "
                           "media_part_settings on media_part_settings.media_part_id=media_parts.id and "
                           "media_part_settings.account_id=?  left join media_streams on media_streams.media_part_id=media_parts.id"
                           "  where metadata_items.id=? order by media_items.width desc,metadata_items.originally_available_at ",
                       binds, out, prototype, readMetadataItem);
    return out.empty() ? nullptr : out.front();
}

// The most complete single load: media, parts, streams, the account's settings, parent and
// grandparent fields, tags, and decoded user fields. Null when the id has no row.
std::shared_ptr<MetadataItem> MetadataItem::findFull(Database& db, int id, int accountId) {
    std::vector<std::shared_ptr<MetadataItem>> out;
    MetadataItem prototype;
    Binds binds;
    binds.add(accountId).add(accountId).add(accountId).add(id);
    fetchAllWithTiming(db,
                       fullSelect() + kFullJoins +
                           " where metadata_items.id=? order by media_items.width "
                           "desc,metadata_items.originally_available_at ",
                       binds, out, prototype, readMetadataItem);
    if (out.empty()) return nullptr;
    auto item = out.front();
    // Tag counts cost a second, grouped query, so they are asked for type 1 only; for other types
    // the count is not set here. The item was just read, which matters because loadTags appends to
    // the item's tag lists.
    loadTags(db, *item, item->metadata_type == 1);
    decodeIfNeeded(*item);
    return item;
}

// Loads many items in one query and returns them in the order of ids. On an empty id list, or when
// no id matches, it returns early and leaves out as the caller passed it; otherwise the previous
// contents of out are replaced.
void MetadataItem::findFullByIds(Database& db, const std::vector<int>& ids, std::vector<std::shared_ptr<MetadataItem>>& out,
                                 int accountId) {
    if (ids.empty()) return;
    std::vector<std::shared_ptr<MetadataItem>> list;
    MetadataItem prototype;
    Binds binds;
    // Three account values only, for the joins; the ids are already part of the query text and
    // need no placeholder.
    binds.add(accountId).add(accountId).add(accountId);
    // The ids are integers rendered by us, never request text.
    fetchAllWithTiming(db,
                       fullSelect() + kFullJoins + " where metadata_items.id in (" + joinIds(ids) +
                           ") order by metadata_items.id,media_items.width desc,metadata_items.originally_available_at ",
                       binds, list, prototype, readMetadataItem);
    if (list.empty()) return;
    // Tags are read with one query per item, so the cost grows with the number of items found.
    // Counts are not requested here.
    for (auto& item : list) {
        loadTags(db, *item, false);
        decodeIfNeeded(*item);
    }
    // The query sorts by id, which keeps the rows of one item together, so the order the caller
    // asked for has to be restored afterwards.
    orderByIds(list, ids);
    out = std::move(list);
}

// Rebuilds the list to follow ids. Ids without an item are skipped, and items whose id is not
// listed are dropped. With items 3 and 7 and ids 7, 9, 3, 7 the result is item 7, item 3 and a
// copy of item 7.
void MetadataItem::orderByIds(std::vector<std::shared_ptr<MetadataItem>>& items, const std::vector<int>& ids) {
    std::unordered_map<int, std::shared_ptr<MetadataItem>> byId;
    for (auto& item : items) byId[item->id] = item;
    std::vector<std::shared_ptr<MetadataItem>> ordered;
    std::unordered_map<int, bool> used;
    for (int id : ids) {
        auto it = byId.find(id);
        if (it == byId.end()) continue;
        // A repeated id gets an item object of its own, so changing a plain field at one position
        // does not change the other. The first lookup in used inserts false, which makes the first
        // occurrence take the original object.
        if (used[id])
            ordered.push_back(std::make_shared<MetadataItem>(*it->second));
        else
            ordered.push_back(it->second);
        used[id] = true;
    }
    items = std::move(ordered);
}

// Appends the items carrying a tag to out, ordered by sort title. A sectionId of -1 means all
// sections.
void MetadataItem::findByTag(Database& db, std::vector<std::shared_ptr<MetadataItem>>& out, int tagId, int sectionId, int accountId) {
    // The caller's list may already hold items; this index lets the loop at the end touch only
    // those added by this call.
    const std::size_t before = out.size();
    MetadataItem prototype;
    Binds binds;
    // The section is bound twice: once for the test against -1, which switches the filter off, and
    // once for the comparison with library_section_id. The account comes first because its join
    // precedes the where clause.
    binds.add(accountId).add(tagId).add(sectionId).add(sectionId);
    fetchAllWithTiming(db,
                       "select " + aliasedColumns("media_items", kMediaItemColumns) + ", " + itemColumns() + ", " +
                           aliasedColumns("media_parts", kMediaPartColumns) + ", " +
                           aliasedColumns("metadata_item_settings", kMetadataItemSettingColumns) +
                           " from metadata_items   left join media_items on media_items.metadata_item_id=metadata_items.id   left "
                           "join media_parts on media_parts.media_item_id=media_items.id   left join metadata_item_settings on "
                           "metadata_item_settings.guid=metadata_items.guid and metadata_item_settings.account_id=?   left join "
                           "taggings on taggings.metadata_item_id=metadata_items.id   left join tags on tags.id=taggings.tag_id "
                           "where tag_id=? and (?=-1 or metadata_items.library_section_id=?) order by title_sort",
                       binds, out, prototype, readMetadataItem);
    // Tags come from the text columns already read with each item, which avoids a tag query per
    // item. The price is that these tags have no index or count from the taggings table.
    for (std::size_t i = before; i < out.size(); ++i) out[i]->rebuildTagsFromCachedColumns();
}

// Appends the items whose given column equals the given value. Parent and grandparent fields are
// read too, but not streams or media settings, and user fields are not decoded here.
void MetadataItem::findFullWhere(Database& db, std::vector<std::shared_ptr<MetadataItem>>& out, const ColumnEquals& condition,
                                 int accountId) {
    const std::vector<std::string>& columns = kMetadataItemTable.columns();
    // The column name becomes part of the SQL text, where a placeholder cannot stand, so it must
    // match a name in the field table exactly. An unknown name throws before any query runs; the
    // value itself is bound.
    if (std::find(columns.begin(), columns.end(), condition.column) == columns.end())
        throw std::runtime_error("Invalid field used: " + condition.column);
    const std::size_t before = out.size();
    MetadataItem prototype;
    Binds binds;
    binds.add(accountId).add(condition.value);
    fetchAllWithTiming(db,
                       "select " + aliasedColumns("media_items", kMediaItemColumns) + ", " + itemColumns() + ", " +
                           aliasedColumns("media_parts", kMediaPartColumns) + ", " +
                           aliasedColumns("metadata_item_settings", kMetadataItemSettingColumns) +
                           ", grandparents.id as metadata_items_grandparents_id, grandparents.title as "
                           "metadata_items_grandparents_title, grandparents.user_thumb_url as "
                           "metadata_items_grandparents_user_thumb_url, grandparents.user_art_url as "
                           "metadata_items_grandparents_user_art_url, grandparents.user_music_url as "
                           "metadata_items_grandparents_user_music_url, grandparents.content_rating as "
                           "metadata_items_grandparents_content_rating, grandparents.updated_at as "
                           "metadata_items_grandparents_updated_at, parents.`index` as metadata_items_parents_index, parents.title as "
                           "metadata_items_parents_title, parents.updated_at as metadata_items_parents_updated_at, "
                           "parents.user_thumb_url as metadata_items_parents_user_thumb_url"
                           " from metadata_items   left join media_items on media_items.metadata_item_id=metadata_items.id   left "
                           "join media_parts on media_parts.media_item_id=media_items.id   left join metadata_item_settings on "
                           "metadata_item_settings.guid=metadata_items.guid and metadata_item_settings.account_id=?   left join "
                           "metadata_items as parents on parents.id=metadata_items.parent_id  left join metadata_items as "
                           "grandparents on grandparents.id=parents.parent_id where metadata_items." +
                           quotedColumn(condition.column) + "=?",
                       binds, out, prototype, readMetadataItem);
    for (std::size_t i = before; i < out.size(); ++i) out[i]->rebuildTagsFromCachedColumns();
}

// Splits the cached tag columns into Tag objects, keyed by tag type. The text "Action||Drama" in
// tags_genre gives two tags of type 1, since empty pieces are skipped.
void MetadataItem::rebuildTagsFromCachedColumns() {
    const std::pair<int, const std::string*> columns[] = {{1, &tags_genre},  {2, &tags_collection}, {4, &tags_director},
                                                          {5, &tags_writer}, {6, &tags_star},       {8, &tags_country}};
    for (const auto& [type, text] : columns) {
        std::vector<std::shared_ptr<Tag>> list;
        std::stringstream pieces(*text);
        for (std::string piece; std::getline(pieces, piece, '|');) {
            if (piece.empty()) continue;
            auto tag = std::make_shared<Tag>(piece);
            tag->tag_type = type;
            list.push_back(tag);
        }
        // A type with pieces replaces the list the item had for it. A type whose column is empty
        // leaves the map as it was, so no empty entry is created.
        if (!list.empty()) tags[type] = list;
    }
}

// Reads the item's tags from the tables, ordered by type and then by their index on the item, and
// appends them to item.tags. Running it twice on the same item without clearing the map would list
// each tag twice.
void MetadataItem::loadTags(Database& db, MetadataItem& item, bool withCounts) {
    const std::string sql = "select " + aliasedColumns(kTagTable) + "," + aliasedColumns(kTaggingTable) +
                            " from tags   join taggings on taggings.tag_id=tags.id   join metadata_items as items on "
                            "taggings.metadata_item_id=items.id  where taggings.metadata_item_id=?  order by "
                            "tags.tag_type,taggings.`index`";
    struct Row {
        int id = -1;
        std::shared_ptr<Tag> tag;
    };
    std::vector<std::shared_ptr<Row>> rows;
    Row prototype;
    Binds binds;
    binds.add(item.id);
    // The prototype's tag pointer is null, so the reader has to allocate a Tag and a Tagging
    // before filling them. The row takes the tagging's id rather than the tag's, as the tagging is
    // the link belonging to this item.
    fetchAllWithTiming(db, sql, binds, rows, prototype, [](Row& r, const RowView& view) {
        r.tag = std::make_shared<Tag>();
        readTag(*r.tag, view);
        r.tag->tagging = std::make_shared<Tagging>();
        readTagging(*r.tag->tagging, view);
        r.id = r.tag->tagging->id;
    });
    // For each of the item's taggings, counts the taggings of the same tag on items in the same
    // section. The item's own tagging is included: a genre on this item and on four others in the
    // section gives 5. Tags with empty text are left out and get no count.
    if (withCounts) {
        std::unordered_map<int, std::shared_ptr<Tagging>> byTagging;
        // The map shares its Tagging objects with the rows, so a count written through it is seen
        // on the tags that are added to the item below.
        for (auto& r : rows) byTagging[r->tag->tagging->id] = r->tag->tagging;
        int taggingId = 0, count = 0;
        int itemId = item.id, sectionId = item.library_section_id;
        // SOCI keeps references to the bound variables, and each fetch overwrites taggingId and
        // count. These locals must therefore live as long as the statement.
        soci::statement st = (db.session().prepare << "select taggings.id, count(*) as taggings_count from tags   join taggings on "
                                                      "taggings.tag_id=tags.id   join taggings as related on "
                                                      "taggings.tag_id=related.tag_id   join metadata_items on "
                                                      "metadata_items.id=related.metadata_item_id  where taggings.metadata_item_id=? "
                                                      "and metadata_items.library_section_id=?  and tags.tag != ''  group by "
                                                      "taggings.id;",
                              soci::use(itemId), soci::use(sectionId), soci::into(taggingId), soci::into(count));
        st.execute();
        while (st.fetch()) {
            auto it = byTagging.find(taggingId);
            if (it != byTagging.end()) it->second->count = count;
        }
    }
    for (auto& r : rows) item.tags[r->tag->tag_type].push_back(r->tag);
}

// Refreshes this object in place from its row. withMedia takes precedence over full; with neither,
// only the plain columns are read.
void MetadataItem::reload(Database& db, bool withMedia, bool full) {
    // The account has to be taken before the setting is reset below, or the reload would fall back
    // to account 1 for everyone.
    const int account = setting ? setting->account_id : 1;
    media.clear();
    tags.clear();
    setting.reset();
    std::shared_ptr<MetadataItem> loaded = withMedia ? findWithMedia(db, id, account) : full ? findFull(db, id, account) : find(db, id);
    // If the row no longer exists, the plain columns keep their old values while media, tags and
    // setting stay empty.
    if (loaded) copyFrom(*loaded);
    // Set after copying, also when findFull decoded its own object, so decodeIfNeeded would decode
    // this item again from its stored text.
    userFieldsState = UserFieldsNotDecoded;
}

// Writes the whole row: an insert when id is below 1, an update otherwise. Sort title, encoded
// user fields and change stamp are settled first, because the table's write takes the values from
// this object.
void MetadataItem::save(Database& db) {
    // The sort title follows the title unless field 2 is locked or the item carries the
    // titleSortRead attribute; in those cases the present title_sort is stored as it is.
    if (!title.empty() && !isFieldLocked(2) && !hasAttribute("titleSortRead")) title_sort = makeSortTitle(title);
    if (userFieldsState == UserFieldsDirty) {
        logMessage(LOG_LEVEL_DEBUG, "Encoding user fields for ID %d as preface to save.", id);
        user_fields = encodeUserFields();
        userFieldsState = UserFieldsClean;
    }
    changed_at = ChangestampAllocator::GetSingleton()->allocate();
    if (id < 1) {
        // A new row starts with both stamps equal; the update branch does not touch
        // resources_changed_at.
        resources_changed_at = changed_at;
        // A tm_year of 0 stands for a date not set. Dates the caller did fill in are kept.
        if (created_at.tm_year == 0) created_at = currentLocalTime();
        if (added_at.tm_year == 0) added_at = currentLocalTime();
        DATABASE_TRANSACTION_BEGIN(db)
        NamedParams params;
        kMetadataItemTable.write(*this, params);
        executeNamed(db, insertStatement(kMetadataItemTable), params);
        id = db.lastInsertId();
        // An item without a guid gets a local one only now, when its id is known from the insert.
        // The second statement runs inside the same transaction, so the row is not committed with
        // an empty guid.
        if (guid.empty()) {
            guid = localGuid();
            hash = guidDigest();
            db.session() << "update metadata_items set guid=?,hash=? where id=?", soci::use(guid), soci::use(hash), soci::use(id);
        }
        DATABASE_TRANSACTION_END()
        logMessage(LOG_LEVEL_DEBUG, "Added new metadata item (%s) with ID %d", loggableTitle().c_str(), id);
        // Sent after the transaction block, when the new row and its id are in place. An update
        // sends no notification from here.
        LibraryTimeline::notifyItemChange(library_section_id, id, metadata_type, 0, "created", "", -1, -1);
    } else {
        logMessage(LOG_LEVEL_DEBUG, "Updating metadata item (save) (%s) with ID %d", loggableTitle().c_str(), id);
        DATABASE_TRANSACTION_BEGIN(db)
        NamedParams params;
        kMetadataItemTable.write(*this, params);
        executeNamed(db, updateStatement(kMetadataItemTable), params);
        DATABASE_TRANSACTION_END()
    }
    if (metadata_type != 1 && metadata_type != 10 && metadata_type != 13) LeafCountCache::instance()->clear();
}

// Writes only the listed columns, so a caller that wants a recomputed title_sort or freshly
// encoded user_fields stored must list those as well. The item must already have a row and the
// list must not be empty, since it forms the whole set clause. Unlike save, it allocates no change
// stamp.
void MetadataItem::saveFields(Database& db, const std::vector<std::string>& columns) {
    if (!title.empty() && !isFieldLocked(2)) title_sort = makeSortTitle(title);
    if (userFieldsState == UserFieldsDirty) {
        logMessage(LOG_LEVEL_DEBUG, "Encoding user fields for ID %d as preface to save.", id);
        user_fields = encodeUserFields();
        userFieldsState = UserFieldsClean;
    }
    logMessage(LOG_LEVEL_DEBUG, "Updating metadata item (saveFields) (%s) with ID %d", loggableTitle().c_str(), id);
    std::string sql = "update metadata_items set ";
    bool first = true;
    for (const std::string& column : columns) {
        // Column names come from the field table; anything else cannot name a parameter.
        bool known = false;
        for (const std::string& c : kMetadataItemColumns) known = known || c == column;
        if (!known) throw std::runtime_error("Invalid field used: " + column);
        // For the column title this adds the quoted name followed by =:metadata_items_title. The
        // prefix has to match the parameter names that the table's write produces, as must
        // metadata_items_id in the where clause.
        sql += (first ? "" : ", ") + quotedColumn(column) + "=:metadata_items_" + column;
        first = false;
    }
    logMessage(LOG_LEVEL_DEBUG, "Updating metadata item fields: %s", sql.c_str());
    sql += " where id=:metadata_items_id";
    DATABASE_TRANSACTION_BEGIN(db)
    NamedParams params;
    kMetadataItemTable.write(*this, params);
    executeNamed(db, sql, params);
    DATABASE_TRANSACTION_END()
    if (metadata_type != 10 && metadata_type != 13) LeafCountCache::instance()->clear();
}

// Deletes an item with the rows that refer to it, then repairs its ancestors. When the last child
// goes, the parent is destroyed by the same method, so removing the only type 4 item of a type 3
// item that is itself an only child removes all three levels.
void MetadataItem::destroy(Database& db, int id) {
    auto item = find(db, id);
    if (!item) {
        logMessage(LOG_LEVEL_WARN, "Asked to destroy a non-existent metadata item %d", id);
        QueryIdCache::clear();
        return;
    }
    logMessage(LOG_LEVEL_DEBUG, "Destroying metadata item %d (%s)", id, item->describe().c_str());
    // The item was loaded before the delete, so its parent, type, section and title remain
    // available for the steps after its row is gone.
    int parentId = item->parent_id;
    int grandparentId = -1;
    DATABASE_TRANSACTION_BEGIN(db)
    if (item->metadata_type == 4 || item->metadata_type == 10) {
        soci::indicator ind = soci::i_null;
        int value = -1;
        db.session() << "select parent_id from metadata_items where id=?", soci::use(parentId), soci::into(value, ind);
        grandparentId = db.session().got_data() && ind == soci::i_ok ? value : -1;
    }
    MetadataRelation::destroyRelatedMedia(db, id);
    db.session() << "delete from metadata_items where id=?", soci::use(id);
    db.session() << "delete from taggings where metadata_item_id=?", soci::use(id);
    PlayQueueRows::removeItems(db, "?", id);
    db.session() << "delete from play_queue_generators where metadata_item_id=?", soci::use(id);
    db.session() << "delete from metadata_item_accounts where metadata_item_id=?", soci::use(id);
    DATABASE_TRANSACTION_END()

    int siblings = 0;
    // Counted after the delete, so the item itself is no longer included and 0 means the parent
    // has become empty.
    db.session() << "select count(*) from metadata_items where parent_id=?", soci::use(parentId), soci::into(siblings);
    // Types 15 and 16 never affect their parent, and -1 means there is none. If siblings remain,
    // the parent's mark is worked out again, because the removed child may have been the last one
    // with deleted_at set.
    if (item->metadata_type != 15 && item->metadata_type != 16 && parentId != -1) {
        if (siblings == 0)
            destroy(db, parentId);
        else
            updateDeletionState(db, parentId, "metadata_items where parent_id");
    }
    if (item->metadata_type != 10 && item->metadata_type != 13) LeafCountCache::instance()->clear();
    // The recursion above has finished by now, so the notices for destroyed ancestors go out
    // before the one for this item.
    LibraryTimeline::notifyItemChange(item->library_section_id, id, item->metadata_type, 9, "deleted", "", parentId, grandparentId);
    ServerEventManager::GetSingleton()->fireMetadataItemDeleted(item->library_section_id, item);
    ServerEventManager::GetSingleton()->fireLibrarySectionChanged(item->library_section_id, 2);
    QueryIdCache::clear();
}

// Brings an item's deleted_at in line with its children, or with its media when counted names
// media_items, then does the same for each ancestor. A missing item ends the walk.
void MetadataItem::updateDeletionState(Database& db, int id, const std::string& counted) {
    auto item = find(db, id);
    if (!item) return;
    // Only the two fixed texts of this module reach here; they name a table and a column.
    if (counted != "media_items where metadata_item_id" && counted != "metadata_items where parent_id")
        throw std::runtime_error("Invalid field used: " + counted);
    int dead = 0;
    db.session() << "select count(*) from " + counted + "=? and deleted_at is not null", soci::use(id), soci::into(dead);
    logMessage(LOG_LEVEL_DEBUG, "Updating deletion state for metadata item %d, is has a dead item count of %d.", id, dead);
    // One dead child is enough. With three children of which one has deleted_at set, the count is
    // 1 and the item is marked; when that child is removed or restored, the count is 0 and the
    // mark is cleared. If the mark already agrees, nothing is written and no notice is sent.
    if (dead >= 1 && item->deleted_at.tm_year == 0) {
        logMessage(LOG_LEVEL_DEBUG, "Marking item %d as deleted.", id);
        std::tm now = currentLocalTime();
        db.session() << "update metadata_items set deleted_at=? where id=?", soci::use(now), soci::use(id);
        LibraryTimeline::notifyItemUpdated(item->library_section_id, id);
    } else if (dead == 0 && item->deleted_at.tm_year != 0) {
        logMessage(LOG_LEVEL_DEBUG, "Marking item %d as alive and well.", id);
        db.session() << "update metadata_items set deleted_at=null where id=?", soci::use(id);
        LibraryTimeline::notifyItemUpdated(item->library_section_id, id);
    }
    // The parent counts this item's deleted_at from the database, so the update above must come
    // first. The walk goes on even when this item did not change, and ends at a parent_id of -1.
    if (item->parent_id != -1) updateDeletionState(db, item->parent_id, "metadata_items where parent_id");
}

}  // namespace vorn::server
