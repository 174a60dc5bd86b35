/*
 * Moves an item from one guid to another, clears what its earlier match filled in, and reads or
 * fills its fields by number or by name. Unmatching drops the field locks, resets the item and its
 * descendants to local guids, then matches it with the none agent. The reset goes through the guid
 * change, which carries the accounts' settings and views along, and it saves the record only if
 * the guid really changed. The same field numbers serve the lock checks, the tag table,
 * autocompletion and the text lookup, so they must agree everywhere.
 */
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "server/Library/MetadataItem.h"
#include "server/Library/MetadataItemView.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelRows.h"
#include "server/Library/ModelSettings.h"
#include "server/base/Dates.h"
#include "server/base/Digest.h"
#include "server/base/Text.h"
#include "server/database/Database.h"
#include "server/runtime/Log.h"
#include "server/serialization/MediaContainer.h"

namespace vorn::server {

namespace {

constexpr const char* kNoneAgent = "com.vornapp.agents.none";
constexpr const char* kNoneLanguage = "xn";

// Tag fields in reset order, with the cached column each keeps on the record (if any).
struct TagFieldReset {
    MetadataField field;
    int tagType;
    // A member pointer lets one loop clear a different string per row; null means there is no
    // column to clear.
    std::string MetadataItem::*column;
};
const TagFieldReset kTagFieldResets[] = {
    {20, 0, nullptr},
    {22, 3, nullptr},
    {23, 7, nullptr},
    {15, 1, &MetadataItem::tags_genre},
    {16, 2, &MetadataItem::tags_collection},
    {17, 4, &MetadataItem::tags_director},
    {18, 5, &MetadataItem::tags_writer},
    {19, 6, &MetadataItem::tags_star},
    {24, 8, &MetadataItem::tags_country},
};

// Wildcards are removed, not escaped: "50%_off" becomes "50off", and "%" alone becomes empty.
std::string withoutLikeWildcards(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '%' && c != '_') out += c;
    return out;
}

// The byte offset of the first occurrence of needle in text, ignoring ASCII case.
std::string::size_type findIgnoringCase(const std::string& text, const std::string& needle) {
    auto lower = [](char c) { return lowerAscii(c); };
    // The search gives an empty needle offset 0 in a non-empty text, so autocomplete rules out
    // empty input before calling.
    auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(), [&](char a, char b) { return lower(a) == lower(b); });
    return it == text.end() ? std::string::npos : static_cast<std::string::size_type>(it - text.begin());
}

std::tm readAgentDate(const std::string& text) { return parseDateTime(text, true); }

}  // namespace

// Returns false and touches nothing when the guid is already the new one. Otherwise the settings
// and views move in the database, but the item's own guid and hash change only in memory: the
// caller has to save it.
bool MetadataItem::changeGuid(Database& db, const std::string& newGuid) {
    if (newGuid == guid) return false;
    // An account may already hold state under the new guid: the settings merge rather than
    // leaving two rows of one account and guid.
    DATABASE_TRANSACTION_BEGIN(db)
    MetadataItemSetting::migrateGuid(db, guid, newGuid);
    MetadataItemView::migrateGuid(db, guid, newGuid);
    DATABASE_TRANSACTION_END()
    guid = newGuid;
    // The digest is given no guid, so the new one must already be on the record.
    hash = guidDigest();
    return true;
}

// The result is empty for every name, so resetToLocal clears the thumbnail and art through it.
std::string MetadataItem::findBundleResource(const std::string&) const { return std::string(); }

// Only the links between this item and its tags go; the tags themselves stay for other items. The
// subquery is needed because the type is stored on the tag, not on the link.
void MetadataItem::removeTaggingsOfType(Database& db, int tagType) {
    int type = tagType, item = id;
    db.session() << "delete from taggings where id in (select taggings.id from taggings   join tags on tags.id=taggings.tag_id where "
                    "tag_type=? and taggings.metadata_item_id=?)",
        soci::use(type), soci::use(item);
}

void MetadataItem::unmatch(Database& db) {
    // The emptied locks are decoded before resetToLocal runs, because that asks isFieldLocked
    // about almost every field it clears.
    user_fields.clear();
    userFieldsState = UserFieldsNotDecoded;
    decodeUserFields();
    userFieldsState = UserFieldsClean;
    resetToLocal(db, localGuid(), true);
    matchWithAgent(db, kNoneAgent, kNoneLanguage, 0, 0);
}

// With an unchanged guid the item's own fields stay as they are, yet a recursive call still goes
// on to the children.
void MetadataItem::resetToLocal(Database& db, const std::string& newGuid, bool recursive) {
    // Must be read before changeGuid replaces the guid, or every item would be judged by its new
    // one.
    const bool wasLocal = isLocalGuid(guid);
    if (changeGuid(db, newGuid)) {
        // Only an episode loses its title; other types keep theirs even when unlocked.
        if (!isFieldLocked(1) && metadata_type == 4) title.clear();
        if (!isFieldLocked(4)) studio.clear();
        if (!isFieldLocked(5)) rating = -1.0;
        if (!isFieldLocked(30)) audience_rating = -1.0;
        rating_count = -1;
        if (!isFieldLocked(7)) summary.clear();
        if (!isFieldLocked(6)) tagline.clear();
        if (!isFieldLocked(14)) year = -1;
        if (!isFieldLocked(21)) duration = -1;
        if (!isFieldLocked(8)) content_rating.clear();
        content_rating_age = -1;
        // A matched item's images came from its agent: they go whatever their locks say.
        if (!wasLocal || !isFieldLocked(9)) user_thumb_url = findBundleResource("Thumbnails");
        if (!wasLocal || !isFieldLocked(10)) user_art_url = findBundleResource("Art");
        if (!wasLocal || !isFieldLocked(11)) user_banner_url.clear();
        if (!wasLocal || !isFieldLocked(12)) user_music_url.clear();
        available_at = zeroTime();
        expires_at = zeroTime();
        refreshed_at = zeroTime();
        updated_at = currentLocalTime();
        db.transaction(__FILE__, __LINE__, __LINE__, [&] {
            for (const TagFieldReset& reset : kTagFieldResets) {
                // A locked field keeps both its links and its cached column: with field 15 locked,
                // tags of type 1 and tags_genre stay.
                if (isFieldLocked(reset.field)) continue;
                removeTaggingsOfType(db, reset.tagType);
                if (reset.column) (this->*reset.column).clear();
            }
            // Saved after the resets, so the emptied tag columns reach the row with the taggings
            // they cache: lists read their tags from those columns alone.
            save(db);
        });
    }
    if (!recursive) return;
    for (const auto& child : findChildrenWithStreams(db)) {
        // Each child gets its own local guid. One that already has it is passed over along with
        // everything below it.
        const std::string childGuid = child->localGuid();
        if (child->guid != childGuid) child->resetToLocal(db, childGuid, true);
    }
}

int MetadataItem::autocomplete(Database& db, std::vector<std::shared_ptr<MetadataItem>>& out, MetadataField field, const std::string& typed,
                               const SqlFragment& where, const std::string& limit, int type, int accountID) {
    // A column name cannot be bound, so it is spliced in; it comes from the field number, not from
    // typed text.
    const std::string column = "metadata_items." + columnForField(field);
    // The typed text is bound, never part of the statement; LIKE wildcards in it are dropped so
    // that it matches as plain letters.
    const std::string letters = withoutLikeWildcards(typed);
    // Matches the start of the value or of a word after a space: "par" finds "park" and "the park"
    // but not "spark". The brackets keep the "or" from escaping the caller's filter.
    SqlFragment condition("(" + column + " like ");
    condition.bind(letters + "%");
    condition += " or " + column + " like ";
    condition.bind("% " + letters + "%");
    condition += ") ";
    SqlFragment filter = where.empty() ? condition : where + " and " + condition;

    MediaContainer container;
    findByQuery(db, container, type, filter, std::string(), accountID, false, limit, std::string());
    const std::string name = nameForField(field);
    // The list may already hold items from the caller; only those appended here get a range.
    const std::size_t first = out.size();
    for (const auto& child : container.children)
        if (auto item = std::dynamic_pointer_cast<MetadataItem>(child)) out.push_back(item);
    for (std::size_t i = first; i < out.size(); ++i) {
        const std::string value = out[i]->getFieldText(field);
        const auto at = typed.empty() ? std::string::npos : findIgnoringCase(value, typed);
        if (at == std::string::npos) continue;
        // Both ends are inclusive byte offsets: "park" in "the park" starts at 4 and gives "4,7".
        out[i]->setAttribute(name + ".queryRange", std::to_string(at) + "," + std::to_string(at + typed.size() - 1));
    }
    return 1;
}

std::string MetadataItem::getFieldText(MetadataField field) const {
    switch (field) {
        case 1: return title;
        case 2: return title_sort;
        case 3: return original_title;
        case 4: return studio;
        // Seventeen digits keep the exact double, so 7.5 prints as "7.5" but 7.3 as
        // "7.2999999999999998".
        case 5: return formatString("%.17g", rating);
        case 30: return formatString("%.17g", audience_rating);
        case 6: return tagline;
        case 7: return summary;
        case 8: return content_rating;
        case 9: return user_thumb_url;
        case 10: return user_art_url;
        case 11: return user_banner_url;
        case 12: return user_music_url;
        case 13: return formatDateTime(originally_available_at, true);
        case 14: return std::to_string(year);
        default: break;
    }
    logMessage(LOG_LEVEL_ERROR, "Trying to get unknown field %d.", field);
    return std::string();
}

// A missing key and an empty value count the same. Title and summary are then emptied, while guid,
// year and the first two dates keep what the item had.
void MetadataItem::setFieldsFromValues(const std::map<std::string, std::string>& values) {
    auto present = [&](const char* key) -> std::string {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };
    if (!present("guid").empty()) guid = present("guid");
    title = present("name");
    summary = present("summary");
    if (!present("year").empty()) {
        try {
            // Leading digits are enough, so "1999-05" gives 1999; text without a number, or one
            // too large for an int, throws and leaves the year alone.
            year = std::stoi(present("year"));
        } catch (const std::exception&) {
        }
    }
    if (!present("released_at").empty()) available_at = readAgentDate(present("released_at"));
    if (!present("expires_at").empty()) expires_at = readAgentDate(present("expires_at"));
    // Comes after released_at is read, since that date stands in when no original date is given.
    originally_available_at = present("originally_available_at").empty() ? available_at : readAgentDate(present("originally_available_at"));
}

}  // namespace vorn::server
