// Single-tag edits of an item and the comparison of two items by one field.
#include <algorithm>

#include <soci/soci.h>

#include "server/Library/LibraryHelpers.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelSettings.h"
#include "server/base/Dates.h"
#include "server/base/Text.h"
#include "server/database/Database.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

// The index after the item's last link of the type.
int nextTagIndex(Database& db, int itemId, int tagType) {
    std::vector<std::shared_ptr<Tagging>> links;
    Tagging::findByItemAndType(db, tagType, itemId, links);
    // Without links the result is 0. Links at 0, 1 and 4 give 5: gaps are not refilled, and the
    // order in which the links were loaded does not matter.
    int next = 0;
    for (const auto& link : links) next = std::max(next, link->index + 1);
    return next;
}

// Locks the field of the tag type so that automatic updates keep the edit, saves the row and
// rebuilds its cached tag column.
void saveTagEdit(MetadataItem& item, Database& db, int tagType) {
    // Type -1 has no field to lock and no column to rebuild, so only the row is saved. The lock is
    // set before the save so that the same save covers it.
    if (tagType != -1) {
        const MetadataField field = MetadataItem::fieldForTagType(tagType);
        if (!item.isFieldLocked(field)) item.setFieldLocked(field, true);
    }
    item.save(db);
    if (tagType != -1) Tagging::refreshItemTagColumn(db, item.id, tagType);
}

}  // namespace

// Looks only at the tags held in memory, so they have to be loaded first. The type must match
// exactly and the text without regard to case: with "Action" held, "action" of the same type is
// found.
bool MetadataItem::hasTag(const Tag& tag) const {
    auto list = tags.find(tag.tag_type);
    if (list == tags.end()) return false;
    const std::string wanted = caselessText(tag.tag);
    return std::any_of(list->second.begin(), list->second.end(),
                       [&](const std::shared_ptr<Tag>& held) { return held && caselessText(held->tag) == wanted; });
}

// Returns true when an edit was made, false when there is no tag or the item already holds it. For
// type -1 nothing is linked, but the row is still saved.
bool MetadataItem::addTag(Database& db, const TagAssignment& assignment) {
    if (!assignment.tag || hasTag(*assignment.tag)) return false;
    const int type = assignment.tag->tag_type;
    DATABASE_TRANSACTION_BEGIN(db)
    if (type != -1) {
        std::shared_ptr<Tag> stored = Tag::findOrCreateForEdit(db, type, assignment.tag->tag);
        // A link passed in by the caller is filled in and saved itself, not copied, so the caller
        // sees the ids and index it receives.
        auto link = assignment.tagging ? assignment.tagging : std::make_shared<Tagging>();
        link->metadata_item_id = id;
        link->tag_id = stored->id;
        // A negative index asks for the end of the list; a caller's index from 0 up is kept.
        if (link->index < 0) link->index = nextTagIndex(db, id, type);
        link->save(db);
        // The item holds its own copy of the tag, so that attaching this link does not alter the
        // stored tag object.
        auto held = std::make_shared<Tag>(*stored);
        held->tagging = link;
        tags[type].push_back(held);
    }
    // This runs inside the transaction so that the link, the item's row and the cached column
    // change together.
    saveTagEdit(*this, db, type);
    DATABASE_TRANSACTION_END()
    return true;
}

// Undoes addTag for a tag the item holds, and returns false without touching the database when
// there is none.
bool MetadataItem::removeTag(Database& db, const TagAssignment& assignment) {
    if (!assignment.tag || !hasTag(*assignment.tag)) return false;
    const int type = assignment.tag->tag_type;
    const std::string& text = assignment.tag->tag;
    DATABASE_TRANSACTION_BEGIN(db)
    if (type != -1) {
        // Several tag rows can match the same text, so the links to all of them are deleted;
        // removing one id alone could leave the tag attached through another.
        std::vector<std::shared_ptr<Tag>> same;
        Tag::findSameText(db, type, text, same);
        std::vector<int> tagIds;
        for (const auto& tag : same) tagIds.push_back(tag->id);
        int itemId = id;
        // An empty list would produce "in ()", hence the check.
        if (!tagIds.empty())
            db.session() << "delete from taggings where metadata_item_id=? and tag_id in (" + joinIds(tagIds) + ")", soci::use(itemId);
        const std::string wanted = caselessText(text);
        auto& list = tags[type];
        // The same caseless comparison as in hasTag, so a later hasTag for this text returns
        // false.
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const std::shared_ptr<Tag>& held) { return held && caselessText(held->tag) == wanted; }),
                   list.end());
    }
    saveTagEdit(*this, db, type);
    DATABASE_TRANSACTION_END()
    return true;
}

// True only when a comes strictly before b; equal values give false in either order. Text is
// compared character by character, without case folding or locale rules.
bool MetadataItem::compareField(const MetadataItem& a, const MetadataItem& b, MetadataField field) {
    switch (field) {
        case 1: return a.title < b.title;
        case 2: return a.title_sort < b.title_sort;
        case 3: return a.original_title < b.original_title;
        case 4: return a.studio < b.studio;
        case 6: return a.tagline < b.tagline;
        case 7: return a.summary < b.summary;
        case 8: return a.content_rating < b.content_rating;
        case 5: return a.rating < b.rating;
        case 30: return a.audience_rating < b.audience_rating;
        case 14: return a.year < b.year;
        case 13: return localSecondsSinceEpoch(a.originally_available_at) < localSecondsSinceEpoch(b.originally_available_at);
        case 100: return localSecondsSinceEpoch(a.added_at) < localSecondsSinceEpoch(b.added_at);
        case 1001:
        case 1010:
            // These two fields live on the account's setting, which may be absent; if either item
            // lacks it, the answer is false in both directions.
            if (!a.setting || !b.setting) return false;
            return field == 1001 ? localSecondsSinceEpoch(a.setting->last_viewed_at) < localSecondsSinceEpoch(b.setting->last_viewed_at)
                                 : localSecondsSinceEpoch(a.setting->updated_at) < localSecondsSinceEpoch(b.setting->updated_at);
        // An unknown field is logged and treated as a tie, so the caller gets no other sign of it.
        default: logMessage(LOG_LEVEL_ERROR, "Trying to compare unknown field %d.", field); return false;
    }
}

}  // namespace vorn::server
