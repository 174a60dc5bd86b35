// Tag rows: lookups, autocomplete, the section's tag list and most used tags, creation and the
// element forms.
#include <algorithm>

#include "server/Library/LibraryHelpers.h"
#include "server/Library/ModelConversions.h"
#include "server/Library/ModelSettings.h"
#include "server/base/Dates.h"
#include "server/base/Text.h"
#include "server/serialization/SerializationFormatter.h"

namespace vorn::server {

using namespace modelrows;

namespace {

constexpr int kTagTypeActor = 6;
constexpr int kTagTypeChapter = 9;
constexpr int kTagTypeReview = 10;
constexpr int kTagTypeConcert = 306;

void readTagWithCount(Tag& tag, const RowView& row) {
    const int id = row.getInt("tags_id");
    if (id == tag.id && id > 0) return;  // a joined row repeating the same tag
    readTag(tag, row);
    if (row.has("tags_count")) tag.count = row.getInt("tags_count", -1);
}

void fetchTags(Database& db, const SqlFragment& sql, std::vector<std::shared_ptr<Tag>>& out) {
    Binds binds;
    binds.add(sql);
    Tag prototype;
    fetchAllWithTiming(db, sql.text(), binds, out, prototype, readTagWithCount);
}

}  // namespace

std::shared_ptr<Tag> Tag::find(Database& db, int id) {
    auto found = std::make_shared<Tag>();
    Binds binds;
    binds.add(id);
    if (!fetchOne(db, "select " + aliasedColumns(kTagTable) + " from tags where id=?", binds, *found, readTag) || found->id < 1)
        return nullptr;
    return found;
}

void Tag::findByType(Database& db, int tagType, std::vector<std::shared_ptr<Tag>>& out) {
    SqlFragment sql("select " + aliasedColumns(kTagTable) + " from tags where tag_type=");
    sql.bind(int64_t{tagType});
    fetchTags(db, sql, out);
}

void Tag::search(Database& db, int tagType, std::vector<std::shared_ptr<Tag>>& out, const std::string& query, const SqlFragment& condition,
                 int limit, const std::string& otherSpelling) {
    const std::string literal = sqlLikeLiteral(query);
    SqlFragment sql("select " + aliasedColumns(kTagTable) +
                    " from tags  join taggings on taggings.tag_id=tags.id  join metadata_items on "
                    "metadata_items.id=taggings.metadata_item_id  left join metadata_items as parents on "
                    "parents.id=metadata_items.parent_id  left join metadata_items as grandparents on grandparents.id=parents.parent_id "
                    "where tag_type=");
    sql.bind(int64_t{tagType});
    sql += " and (tag like ";
    sql.bind(literal + "%");
    sql += " escape '\\' or tag like ";
    sql.bind("% " + literal + "%");
    sql += " escape '\\'";
    if (!otherSpelling.empty() && otherSpelling != query) {
        const std::string other = sqlLikeLiteral(otherSpelling);
        sql += " or tag like ";
        sql.bind(other + "%");
        sql += " escape '\\' or tag like ";
        sql.bind("% " + other + "%");
        sql += " escape '\\'";
    }
    sql += ")";
    if (!condition.empty()) {
        sql += " and ";
        sql += condition;
        sql += " ";
    }
    sql += " group by tags.id order by tag limit ";
    sql.bind(int64_t{limit});
    fetchTags(db, sql, out);
}

bool Tag::lessForSectionList(const Tag& a, const Tag& b) {
    const bool aValued = a.tag_value != -1, bValued = b.tag_value != -1;
    if (aValued != bValued) return aValued;
    if (aValued && a.tag_value != b.tag_value) return a.tag_value < b.tag_value;
    return std::lexicographical_compare(a.tag.begin(), a.tag.end(), b.tag.begin(), b.tag.end(), [](char x, char y) {
        return static_cast<unsigned char>(upperAscii(x)) < static_cast<unsigned char>(upperAscii(y));
    });
}

void Tag::findInSection(Database& db, int tagType, int sectionId, std::vector<std::shared_ptr<Tag>>& out, int maxIndex,
                        const SqlFragment& condition) {
    std::vector<std::shared_ptr<Tag>> found;
    findByTypeInSection(db, tagType, sectionId, found, maxIndex, condition);
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return lessForSectionList(*a, *b); });
    out.insert(out.end(), found.begin(), found.end());
}

void Tag::findPopular(Database& db, int tagType, int sectionId, std::vector<std::shared_ptr<Tag>>& out, bool unwatchedOnly, int limit,
                      int accountID, const SqlFragment& condition) {
    SqlFragment sql("select " + aliasedColumns(kTagTable) +
                    ",count(*) as tags_count from taggings  join tags on tags.id=taggings.tag_id join metadata_items on "
                    "metadata_items.id=taggings.metadata_item_id left join metadata_item_settings on "
                    "metadata_item_settings.guid=metadata_items.guid");
    // Another account's marks would otherwise hide what this one has not seen, and count twice
    // what neither has.
    if (accountID != -1) {
        sql += " and metadata_item_settings.account_id=";
        sql.bind(int64_t{accountID});
    }
    sql += " where library_section_id=";
    sql.bind(int64_t{sectionId});
    sql += " and tag_type=";
    sql.bind(int64_t{tagType});
    sql += " ";
    if (unwatchedOnly) sql += " and (metadata_item_settings.view_count=0 or metadata_item_settings.view_count is null)";
    if (!condition.empty()) {
        sql += " and ";
        sql += condition;
    }
    sql += " group by tag order by count(*) desc limit ";
    sql.bind(int64_t{limit});
    fetchTags(db, sql, out);
}

std::shared_ptr<Tag> Tag::findOrCreate(Database& db, int tagType, const std::string& text) {
    std::shared_ptr<Tag> found = findByTypeAndName(db, tagType, text);
    if (found) return found;
    DATABASE_TRANSACTION_BEGIN(db)
    // Another request may have created it since the first look.
    found = findByTypeAndName(db, tagType, text);
    if (!found) {
        found = std::make_shared<Tag>(text);
        found->tag_type = tagType;
        found->save(db);
    }
    DATABASE_TRANSACTION_END()
    return found;
}

void Tag::save(Database& db) {
    const std::tm now = currentLocalTime();
    updated_at = now;
    if (id < 1) created_at = now;
    NamedParams params;
    kTagTable.write(*this, params);
    if (id < 1) {
        executeNamed(db, insertStatement(kTagTable), params);
        id = db.lastInsertId();
        return;
    }
    executeNamed(db, updateStatement(kTagTable), params);
}

void Tag::serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) {
    writeFieldAttribute(formatter, "id", formatter->formatInt(id));
    writeFieldAttribute(formatter, "tag", formatter->formatString(capitalizeFirst(tag)));
    writeFieldAttribute(formatter, "tagType", formatter->formatInt(tag_type));
    if (!user_thumb_url.empty()) writeFieldAttribute(formatter, "thumb", formatter->formatString(user_thumb_url));
    if (!user_art_url.empty()) writeFieldAttribute(formatter, "art", formatter->formatString(user_art_url));
    if (!user_music_url.empty()) writeFieldAttribute(formatter, "music", formatter->formatString(user_music_url));
    if (count != -1) writeFieldAttribute(formatter, "count", formatter->formatInt(count));
}

void Tag::serializeAsItemTag(const std::shared_ptr<SerializationFormatter>& formatter, const std::string& name) {
    formatter->openElement(name);
    for (const auto& [attribute, value] : attributes) formatter->writeAttribute(attribute, formatter->formatString(value));
    if (id != -1) writeFieldAttribute(formatter, "id", formatter->formatInt(id));
    writeFieldAttribute(formatter, "tag", formatter->formatString(capitalizeFirst(tag)));
    if (tagging && tagging->count >= 2 && tag_type != kTagTypeChapter)
        writeFieldAttribute(formatter, "count", formatter->formatInt(tagging->count));
    formatter->closeEmptyElement();
}

void Tag::serializeAsDetailTag(const std::shared_ptr<SerializationFormatter>& formatter, const std::string& name) {
    formatter->openElement(name);
    for (const auto& [attribute, value] : attributes) formatter->writeAttribute(attribute, formatter->formatString(value));
    if (id != -1) writeFieldAttribute(formatter, "id", formatter->formatInt(id));
    writeFieldAttribute(formatter, "tag", formatter->formatString(capitalizeFirst(tag)));
    if (tagging && tagging->count >= 2 && tag_type != kTagTypeChapter && tag_type != kTagTypeConcert)
        writeFieldAttribute(formatter, "count", formatter->formatInt(tagging->count));
    // Without an attached link only the tag's own values can be written.
    switch (tag_type) {
        case kTagTypeConcert:
            if (!tagging) break;
            writeFieldAttribute(formatter, "venue", formatter->formatString(tagging->text));
            writeFieldAttribute(formatter, "at", formatter->formatLongLong(localSecondsSinceEpoch(tagging->created_at)));
            tagging->writeExtraDataAttributes(formatter);
            break;
        case kTagTypeReview:
            if (!tagging) break;
            writeFieldAttribute(formatter, "text", formatter->formatString(tagging->text));
            tagging->writeExtraDataAttributes(formatter);
            break;
        case kTagTypeActor:
            if (tagging) writeFieldAttribute(formatter, "role", formatter->formatString(capitalizeFirst(tagging->text)));
            if (!user_thumb_url.empty()) writeFieldAttribute(formatter, "thumb", formatter->formatString(user_thumb_url));
            break;
        case kTagTypeChapter:
            if (!tagging) break;
            writeFieldAttribute(formatter, "index", formatter->formatInt(tagging->index));
            writeFieldAttribute(formatter, "startTimeOffset", formatter->formatInt(tagging->time_offset));
            writeFieldAttribute(formatter, "endTimeOffset", formatter->formatInt(tagging->end_time_offset));
            break;
        default: break;
    }
    formatter->closeEmptyElement();
}

}  // namespace vorn::server
