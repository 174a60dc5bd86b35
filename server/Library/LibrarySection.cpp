/*
 * Loads, saves and deletes library sections and tells the registered observers of additions,
 * changes and removals. Rows pass through one reader, which fills the fields and then derives the
 * image and theme addresses from them. Saving inserts or updates depending on the id. Deleting
 * clears the dependent tables in one transaction and sends its notifications afterwards. The
 * remaining methods work on a section's contents: purging what is marked deleted, taking a tag off
 * items and listing the sections that take part in global views.
 */
#include "server/Library/LibrarySection.h"

#include <algorithm>

#include "server/Library/Dir.h"
#include "server/Library/LibraryHooks.h"
#include "server/Library/MediaItem.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelConversions.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelSettings.h"
#include "server/base/Dates.h"
#include "server/base/Text.h"
#include "server/base/Uuid.h"
#include "server/database/ChangestampAllocator.h"
#include "server/database/Database.h"
#include "server/runtime/Log.h"
#include "server/runtime/ServerEventManager.h"

namespace vorn::server {

using namespace modelrows;

namespace {

const std::string& selectText() {
    static const std::string text = "select " + aliasedColumns(kLibrarySectionTable) + " from library_sections";
    return text;
}

std::string unixTime(const std::tm& time) {
    // mktime reads the fields as local time and may rewrite them, so it works on a copy.
    std::tm copy = time;
    return std::to_string(static_cast<long long>(mktime(&copy)));
}

std::string replaceSpaces(const std::string& text) {
    std::string out;
    for (char c : text) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
}

void readLibrarySection(LibrarySection& s, const RowView& row) {
    // The fields are read first because the addresses below are built from them.
    kLibrarySectionTable.read(s, row);

    s.setAttribute("art", LibrarySection::getArtUrl(s.id, s.section_type, s.user_art_url, s.updated_at));
    s.setAttribute("thumb", replaceSpaces(LibrarySection::getThumbUrl(s.id, s.section_type, s.agent, s.user_thumb_url, s.updated_at)));
    const std::string theme = LibrarySection::getThemeUrl(s.id, s.user_theme_music_url, s.updated_at);
    // The list fetch reuses one record for every row: a theme left from the row before must
    // not stay on a section that has none.
    if (theme.empty())
        s.attributes.erase("theme");
    else
        s.setAttribute("theme", theme);
    s.setAttribute("composite", timestampedImageUrl(s.id, "composite", "composite", s.created_at, s.updated_at, "/library/sections/"));
}

std::vector<std::shared_ptr<LibrarySection>> fetchSorted(Database& db, const std::string& sql, Binds& binds) {
    std::vector<std::shared_ptr<LibrarySection>> out;
    LibrarySection prototype;
    fetchAllWithTiming(db, sql, binds, out, prototype, readLibrarySection);
    // The sort happens here and not in SQL, so the order is that of nameLess. Names that differ
    // only in case may come in either order, since std::sort is not stable.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return LibrarySection::nameLess(a->name, b->name); });
    return out;
}

}  // namespace

ListObservable<LibrarySection>& sectionObservers() {
    // Built on the first call, so observers can be registered even while other files' statics are
    // being set up.
    static ListObservable<LibrarySection> observers;
    return observers;
}

bool LibrarySection::nameLess(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // Letters compare without case, so "alpha" comes before "Beta". The signed cast gives
        // bytes above 127 the same place on every platform, before ASCII: a name starting with
        // byte 0xC3 counts as -61 and precedes "A" at 65.
        const auto upper = [](char c) { return static_cast<signed char>(upperAscii(c)); };
        return upper(x) < upper(y);
    });
}

std::string LibrarySection::getArtUrl(int id, int sectionType, const std::string& userArtUrl, const std::tm& updatedAt) {
    // The update time is part of the address, so a saved change gives a new one: section 3 updated
    // at 1700000000 has "/library/sections/3/art/1700000000". Without art of its own, a section
    // gets the stock picture for its type.
    if (!userArtUrl.empty()) return "/library/sections/" + std::to_string(id) + "/art/" + unixTime(updatedAt);
    return "/:/resources/" + metadataTypeName(sectionType) + "-fanart.jpg";
}

std::string LibrarySection::getThumbUrl(int id, int sectionType, const std::string& agent, const std::string& userThumbUrl,
                                        const std::tm& updatedAt) {
    if (!userThumbUrl.empty()) return "/library/sections/" + std::to_string(id) + "/thumb/" + unixTime(updatedAt);
    // A type 1 section with this agent gets the general video picture instead of the one for its
    // type.
    const std::string word = sectionType == 1 && agent == "com.vornapp.agents.none" ? "video" : metadataTypeName(sectionType);
    return "/:/resources/" + word + ".png";
}

std::string LibrarySection::getThemeUrl(int id, const std::string& userThemeMusicUrl, const std::tm& updatedAt) {
    if (userThemeMusicUrl.empty()) return "";
    return "/library/sections/" + std::to_string(id) + "/theme/" + unixTime(updatedAt);
}

std::shared_ptr<LibrarySection> LibrarySection::find(Database& db, int id) {
    LibrarySection prototype;
    Binds binds;
    binds.add(id);
    fetchOne(db, selectText() + " where id=?", binds, prototype, readLibrarySection);
    // The prototype's id stays -1 when no row was read, which is how a missing section is told
    // from a found one.
    return prototype.id != -1 ? std::make_shared<LibrarySection>(prototype) : nullptr;
}

std::vector<std::shared_ptr<LibrarySection>> LibrarySection::findAll(Database& db) {
    Binds binds;
    return fetchSorted(db, selectText(), binds);
}

// The section must already be owned by a shared_ptr, because shared_from_this throws otherwise,
// and by then the row has been written.
void LibrarySection::save(Database& db) {
    changed_at = ChangestampAllocator::GetSingleton()->allocate();
    NamedParams params;
    if (id >= 1) {
        // The times are set before write copies the fields into the parameters. Set later, they
        // would reach the object but not the row.
        updated_at = currentLocalTime();
        kLibrarySectionTable.write(*this, params);
        executeNamed(db, updateStatement(kLibrarySectionTable), params);
        sectionObservers().notifyChanged(db, shared_from_this());
        return;
    }
    // Given at insertion only, so the uuid stays the same through later updates.
    uuid = generateUuid();
    created_at = currentLocalTime();
    updated_at = created_at;
    kLibrarySectionTable.write(*this, params);
    executeNamed(db, insertStatement(kLibrarySectionTable), params);
    // Taken straight after the insert, before another one can change it, and before the observers
    // are told, since they receive this object.
    id = db.lastInsertId();
    sectionObservers().notifyAdded(db, shared_from_this());
}

void LibrarySection::destroy(Database& db, int id) {
    // Loaded before the rows go, because the playlist cleanup and the notifications still need it.
    // If there is no such section, the deletions run all the same and clear leftover rows, but
    // nobody is notified.
    auto section = find(db, id);
    // The order matters: streams, part settings and parts find their section by joining
    // media_items, so that table is emptied last.
    static const char* const kMediaDeletions[] = {
        "delete from media_streams where id in (select media_streams.id from media_streams join media_items on "
        "media_items.id=media_streams.media_item_id where library_section_id=?)",
        "delete from media_part_settings where id in (select media_part_settings.id from media_part_settings join "
        "media_parts on media_parts.id=media_part_settings.media_part_id join media_items on "
        "media_items.id=media_parts.media_item_id where library_section_id=?)",
        "delete from media_parts where id in (select media_parts.id from media_parts join media_items on "
        "media_items.id=media_parts.media_item_id where library_section_id=?)",
        "delete from media_items where library_section_id=?",
    };
    // Taggings go before metadata_items for the same reason, as their section is known only
    // through the item.
    static const char* const kItemDeletions[] = {
        "delete from taggings where id in (select taggings.id from taggings join metadata_items on "
        "metadata_items.id=taggings.metadata_item_id where metadata_items.library_section_id=?)",
        "delete from metadata_items where library_section_id=?",
        "delete from library_timeline_entries where library_section_id=?",
        "delete from section_locations where library_section_id=?",
        "delete from library_sections where id=?",
        "delete from directories where library_section_id=?",
    };
    DATABASE_TRANSACTION_BEGIN(db)
    for (const char* sql : kMediaDeletions) db.session() << sql, soci::use(id);
    MetadataRelation::destroyForSection(db, id);
    // The subquery reads metadata_items, so this has to run before the item rows are deleted.
    PlayQueueRows::removeItems(db, "select id from metadata_items where library_section_id=?", id);
    for (const char* sql : kItemDeletions) db.session() << sql, soci::use(id);
    if (section) MetadataItemPlaylist::destroyForSection(db, section);
    DATABASE_TRANSACTION_END()
    if (!section) return;
    // Sent after the transaction block, so that observers who query the database find the section
    // gone. A failed deletion throws before reaching this point.
    sectionObservers().notifyRemoved(db, section);
    ServerEventManager::GetSingleton()->fireLibrarySectionDeleted(section->id, section->uuid);
}

// No transaction is opened around the two loops, so a failure midway can leave earlier rows
// destroyed. The rest are still marked deleted, and a later call finds them.
void LibrarySection::destroyDeletedItems(Database& db) {
    std::vector<std::shared_ptr<MediaItem>> media;
    MediaItem::findDeletedInSection(db, media, id);
    logMessage(LOG_LEVEL_DEBUG, "About to destroy %zu deleted items.", media.size());
    for (const auto& item : media) MediaItem::destroy(db, item->id);
    const auto folders = Dir::findBySection(db, id, {.deleted = true});
    logMessage(LOG_LEVEL_DEBUG, "About to destroy %zu deleted directories.", folders.size());
    for (const auto& folder : folders) Dir::destroy(db, folder->id);
}

bool LibrarySection::removeTagFromItems(Database& db, int sectionId, const std::shared_ptr<Tag>& tag, const ItemExclusion& exclusive) {
    if (!tag) return true;
    std::vector<std::shared_ptr<MetadataItem>> items;
    // This list serves only for its ids, as the items may have changed by the time their turn
    // comes.
    MetadataItem::findByTag(db, items, tag->id, sectionId, 1);
    TagAssignment assignment;
    assignment.tag = tag;
    for (const auto& item : items) {
        auto remove = [&] {
            // The item is saved whole: it is read under the transaction lock of that save, so
            // that a bulk edit of the section (which takes no item lock) saved meanwhile is not
            // undone. An item deleted since the first read has no tag left to lose.
            DATABASE_TRANSACTION_BEGIN(db)
            auto loaded = MetadataItem::findFull(db, item->id, 1);
            if (loaded) loaded->removeTag(db, assignment);
            DATABASE_TRANSACTION_END()
        };
        if (!exclusive) {
            remove();
            continue;
        }
        // The caller's function decides when remove runs for the item. If it answers false, the
        // loop stops, and the items before this one have already lost the tag.
        if (!exclusive(item->id, remove)) return false;
    }
    return true;
}

void LibrarySection::collectGlobalSections(Database& db, std::map<int, std::pair<std::string, std::string>>& names, std::vector<int>& ids) {
    for (const auto& section : findAll(db)) {
        names[section->id] = {section->uuid, section->name};
        // Every section gets a name entry, but only those included in global views add their id. A
        // section without the setting counts as included. The ids are appended in name order,
        // since findAll sorts.
        if (section->user_fields.getBool(SectionSettings::kGroup, SectionSettings::kIncludeInGlobal, true)) ids.push_back(section->id);
    }
}

}  // namespace vorn::server
