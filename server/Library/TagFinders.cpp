// The tag lookups of the query engine and the section filter values.
#include "server/Library/LibraryHelpers.h"
#include "server/Library/ModelConversions.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelSettings.h"
#include "server/base/Dates.h"

namespace vorn::server {

using namespace modelrows;

std::shared_ptr<Tag> Tag::findByTypeAndName(Database& db, int tagType, const std::string& text) {
    Tag found;
    Binds binds;
    binds.add(tagType).add(text);
    if (!fetchOne(db, "select " + aliasedColumns(kTagTable) + " from tags where tag_type=? and tag=?", binds, found, readTag))
        return nullptr;
    return std::make_shared<Tag>(found);
}

void Tag::findSameText(Database& db, int tagType, const std::string& text, std::vector<std::shared_ptr<Tag>>& out) {
    // LIKE already ignores the case of ASCII letters; each run of other characters matches any
    // run at all, and the comparison below decides.
    std::string pattern;
    bool wild = false;
    for (const char c : composedText(text)) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            if (!wild) pattern += '%';
            wild = true;
            continue;
        }
        wild = false;
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    Binds binds;
    binds.add(tagType).add(pattern);
    std::vector<std::shared_ptr<Tag>> candidates;
    Tag prototype;
    fetchAllWithTiming(db,
                       "select " + aliasedColumns(kTagTable) + " from tags where tag_type=? and tag like ? escape '\\' order by tags.id",
                       binds, candidates, prototype, readTag);
    const std::string wanted = caselessText(text);
    for (const auto& candidate : candidates)
        if (caselessText(candidate->tag) == wanted) out.push_back(candidate);
}

std::shared_ptr<Tag> Tag::findOrCreateForEdit(Database& db, int tagType, const std::string& text) {
    if (auto exact = findByTypeAndName(db, tagType, text)) return exact;
    // Tags are shown with their first letter capitalised and an item holds a text once whatever
    // its case: a text typed in other letters names the tag already there, not a second one.
    std::vector<std::shared_ptr<Tag>> same;
    findSameText(db, tagType, text, same);
    if (!same.empty()) return same.front();
    return findOrCreate(db, tagType, text);
}

std::shared_ptr<Tag> Tag::findOrCreateForRule(Database& db, const std::shared_ptr<Tag>& tag) {
    std::shared_ptr<Tag> result;
    DATABASE_TRANSACTION_BEGIN(db)
    result = findByTypeAndName(db, tag->tag_type, tag->tag);
    if (!result) {
        tag->created_at = currentLocalTime();
        tag->updated_at = tag->created_at;
        NamedParams params;
        kTagTable.write(*tag, params);
        executeNamed(db, insertStatement(kTagTable), params);
        tag->id = db.lastInsertId();
        result = tag;
    }
    DATABASE_TRANSACTION_END()
    return result;
}

void Tag::findByTypeInSection(Database& db, int tagType, int sectionId, std::vector<std::shared_ptr<Tag>>& out, int maxIndex,
                              const SqlFragment& condition) {
    SqlFragment sql("select distinct " + aliasedColumns(kTagTable) +
                    " from tags  join taggings on taggings.tag_id=tags.id  join metadata_items on "
                    "metadata_items.id=taggings.metadata_item_id  left join metadata_item_settings on metadata_item_settings.guid = "
                    "metadata_items.guid  left join media_items on media_items.metadata_item_id=metadata_items.id where tag_type=");
    sql.bind(static_cast<int64_t>(tagType));
    sql += " and metadata_items.library_section_id=";
    sql.bind(static_cast<int64_t>(sectionId));
    sql += " ";
    if (condition.empty()) sql += " and metadata_items.metadata_type in (1,2,8,13) ";
    sql += " and (taggings.`index` <= ";
    sql.bind(static_cast<int64_t>(maxIndex));
    sql += " or -1 = ";
    sql.bind(static_cast<int64_t>(maxIndex));
    sql += ") ";
    if (!condition.empty()) sql += " and " + condition;
    Binds binds;
    binds.add(sql);
    Tag prototype;
    fetchAllWithTiming(db, sql.text(), binds, out, prototype, readTag);
}

}  // namespace vorn::server
