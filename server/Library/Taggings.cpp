// Links between items and tags, the edits of many items at once, and the tag texts each item
// caches in its own row.
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelConversions.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelSettings.h"
#include "server/base/Dates.h"

namespace vorn::server {

using namespace modelrows;

namespace {

// The cached texts an item row keeps of a tag type; 0 when the type has no column.
int cachedTagCount(int tagType) {
    switch (tagType) {
        case 1:
        case 2:
        case 5:
        case 8: return 2;
        case 4:
        case 6: return 3;
        default: return 0;
    }
}

void readTaggingWithTag(Tagging& tagging, const RowView& row) {
    if (row.getInt("taggings_id") != tagging.id || tagging.id < 1) {
        readTagging(tagging, row);
        tagging.count = row.has("taggings_count") ? row.getInt("taggings_count", -1) : -1;
    }
    tagging.tag.reset();
    if (row.has("tags_id") && row.getInt("tags_id") != -1) {
        tagging.tag = std::make_shared<Tag>();
        readTag(*tagging.tag, row);
    }
}

const std::string& taggingSelect() {
    static const std::string select = "select " + aliasedColumns(kTaggingTable) + " from taggings ";
    return select;
}

}  // namespace

void Tagging::save(Database& db) {
    NamedParams params;
    if (id < 1) {
        if (created_at.tm_year <= 0) created_at = currentLocalTime();
        kTaggingTable.write(*this, params);
        executeNamed(db, insertStatement(kTaggingTable), params);
        id = db.lastInsertId();
        return;
    }
    kTaggingTable.write(*this, params);
    executeNamed(db, updateStatement(kTaggingTable), params);
}

std::shared_ptr<Tagging> Tagging::findByTagAndItem(Database& db, int tagId, int itemId) {
    auto found = std::make_shared<Tagging>();
    Binds binds;
    binds.add(tagId).add(itemId);
    if (!fetchOne(db, taggingSelect() + "where taggings.tag_id=? and taggings.metadata_item_id=? limit 1", binds, *found,
                  readTaggingWithTag))
        return nullptr;
    return found;
}

void Tagging::findByItemAndType(Database& db, int tagType, int itemId, std::vector<std::shared_ptr<Tagging>>& out) {
    Binds binds;
    binds.add(itemId).add(tagType);
    Tagging prototype;
    fetchAllWithTiming(db,
                       taggingSelect() +
                           "inner join tags on taggings.tag_id=tags.id where taggings.metadata_item_id=? and tags.tag_type=? "
                           "order by taggings.`index`",
                       binds, out, prototype, readTaggingWithTag);
}

void Tagging::refreshItemTagColumn(Database& db, int itemId, int tagType) {
    const int kept = cachedTagCount(tagType);
    if (kept == 0) return;
    SqlFragment sql(
        "select tags.tag from tags   join taggings on taggings.tag_id=tags.id   join metadata_items as items on "
        "taggings.metadata_item_id=items.id  where taggings.metadata_item_id=");
    sql.bind(int64_t{itemId});
    sql += " and tags.tag_type=";
    sql.bind(int64_t{tagType});
    // The texts are parted by "|" in the column: one holding it would be read back as several
    // tags that do not exist, so it is left to the item's full tag list.
    sql += " and instr(tags.tag,'|')=0 order by taggings.`index` limit ";
    sql.bind(int64_t{kept});
    std::string joined;
    forEachRow(db, sql, [&](const soci::row& row) { joined += (joined.empty() ? "" : "|") + cellText(row, 0); });
    // The column name comes from our own field table, never from a request.
    const std::string column = MetadataItem::columnForField(MetadataItem::fieldForTagType(tagType));
    db.session() << "UPDATE metadata_items SET " + column + "=? WHERE metadata_items.id=?", soci::use(joined), soci::use(itemId);
}

void Tagging::deleteForItems(Database& db, int tagType, const std::vector<int>& itemIds) {
    if (itemIds.empty()) return;
    const std::string items = joinIds(itemIds);
    db.session() << "DELETE FROM taggings WHERE id IN (select distinct taggings.id from taggings INNER JOIN metadata_items ON "
                    "taggings.metadata_item_id=metadata_items.id INNER JOIN tags ON taggings.tag_id=tags.id WHERE metadata_items.id in (" +
                        items + ") AND tag_type=?)",
        soci::use(tagType);
    // Only the types with a cached column have an item field to empty.
    if (cachedTagCount(tagType) == 0) return;
    MetadataItem::bulkUpdateFields(db, {{MetadataItem::fieldForTagType(tagType), ""}}, itemIds, 1);
}

void Tagging::removeTags(Database& db, int tagType, const std::vector<std::string>& texts, const std::vector<int>& itemIds) {
    if (texts.empty() || itemIds.empty()) return;
    // Tags are shown with their first letter capitalised, and clients send back what they were
    // shown: the texts match regardless of case, as the removal of one tag from an item does.
    std::vector<int> tagIds;
    for (const std::string& text : texts) {
        std::vector<std::shared_ptr<Tag>> same;
        Tag::findSameText(db, tagType, text, same);
        for (const auto& tag : same) tagIds.push_back(tag->id);
    }
    if (!tagIds.empty())
        db.session() << "DELETE FROM taggings WHERE tag_id IN (" + joinIds(tagIds) + ") AND metadata_item_id IN (" + joinIds(itemIds) + ")";
    for (int itemId : itemIds) refreshItemTagColumn(db, itemId, tagType);
}

void Tagging::addTags(Database& db, int tagType, const std::vector<std::shared_ptr<Tagging>>& given, const std::vector<int>& itemIds) {
    for (int itemId : itemIds) {
        for (const auto& wanted : given) {
            std::shared_ptr<Tagging> link = findByTagAndItem(db, wanted->tag_id, itemId);
            if (!link) {
                link = std::make_shared<Tagging>();
                link->metadata_item_id = itemId;
                link->tag_id = wanted->tag_id;
            }
            link->text = wanted->text;
            link->index = wanted->index;
            link->save(db);
        }
        refreshItemTagColumn(db, itemId, tagType);
    }
}

void Tagging::shiftIndexes(Database& db, int tagType, int highestNewIndex, int itemId) {
    std::vector<std::shared_ptr<Tagging>> links;
    findByItemAndType(db, tagType, itemId, links);
    for (const auto& link : links) {
        link->index += highestNewIndex + 1;
        link->save(db);
    }
}

void Tagging::writeExtraDataAttributes(const std::shared_ptr<SerializationFormatter>& formatter) const {
    extra_data.writeAttributes(formatter, true);
}

}  // namespace vorn::server
