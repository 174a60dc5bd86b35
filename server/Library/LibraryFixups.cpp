/*
 * Registers the library's data repairs with the DatabaseFixups registry, each as a name paired
 * with a function that takes the database. The repairs that work row by row first read the ids
 * they need into a vector and only then write, so no select is still open on a table that is being
 * changed. The others run one or two set-wide statements inside a transaction. The repairs pass
 * nothing to each other except through the tables, which is why their order of registration
 * matters.
 */
#include "server/Library/LibraryFixups.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "server/Library/LibrarySection.h"
#include "server/Library/MediaItem.h"
#include "server/Library/ModelRows.h"
#include "server/base/Digest.h"
#include "server/base/Uuid.h"
#include "server/database/Database.h"
#include "server/database/DatabaseFixups.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

// The lookup in updateSyncSchemaVersion is by this value, so changing it adds a second row beside
// the old one.
constexpr int kSyncSchemaVersion = 0;

// SOCI throws when a column is read as another type than the one reported, or when it is null, so
// both are checked before the read. Null becomes -1, and a 64-bit value is narrowed to int.
int fixupRowInteger(const soci::row& row, std::size_t column) {
    if (row.get_indicator(column) == soci::i_null) return -1;
    if (row.get_properties(column).get_data_type() == soci::dt_long_long) return static_cast<int>(row.get<long long>(column));
    return row.get<int>(column);
}

int countItems(Database& db) {
    int count = 0;
    db.session() << "select count(*) from metadata_items", soci::into(count);
    return count;
}

void ensureLibrarySectionUuids(Database& db) {
    std::vector<int> ids;
    modelrows::fetchIntColumn(db, SqlFragment("select id from library_sections where uuid is null"), ids);
    for (int id : ids) {
        auto section = LibrarySection::find(db, id);
        // The section can no longer be loaded, so there is nothing to give a uuid to.
        if (!section) continue;
        section->uuid = generateUuid();
        // A save takes an id below 1 for a section never stored and would insert a copy of the
        // row, one more on every start, leaving the row itself without uuid.
        if (section->id < 1) {
            std::string uuid = section->uuid;
            int sectionId = section->id;
            db.session() << "update library_sections set uuid=? where id=?", soci::use(uuid), soci::use(sectionId);
            continue;
        }
        section->save(db);
    }
}

// Each row written here has a hash afterwards, so the next run selects only items added without
// one since.
void ensureMetadataItemHashes(Database& db) {
    std::vector<std::pair<int, std::string>> rows;
    modelrows::forEachRow(db, SqlFragment("SELECT id,guid FROM metadata_items where hash is null"), [&](const soci::row& row) {
        // A null guid is read as empty text, because get would throw on it. The item still
        // receives a hash and is not selected again.
        rows.emplace_back(fixupRowInteger(row, 0), row.get_indicator(1) == soci::i_null ? std::string() : row.get<std::string>(1));
    });
    for (const auto& [id, guid] : rows) {
        std::string hash = CryptoHash(1, guid).getText();
        int itemId = id;
        db.session() << "UPDATE metadata_items set hash=? where id=?", soci::use(hash), soci::use(itemId);
    }
}

void garbageCollectTransientItems(Database& db) {
    std::vector<int> mediaIds;
    // Picks media of items in section -2 that neither a play queue nor a queue generator names.
    // The "is not null" in the second subquery matters: one null in a "not in" list makes the test
    // unknown, and no row would be selected.
    modelrows::fetchIntColumn(db,
                              SqlFragment("select media_items.id from metadata_items join media_items on "
                                          "media_items.metadata_item_id=metadata_items.id where metadata_items.library_section_id=-2 and  "
                                          "metadata_items.id not in (select metadata_item_id from play_queue_items) and  "
                                          "metadata_items.id not in (select metadata_item_id from play_queue_generators where "
                                          "metadata_item_id is not null)"),
                              mediaIds);
    // The log counts metadata_items rows that went, not media destroyed: two media destroyed with
    // one item gone logs 1.
    const int before = countItems(db);
    db.transaction(__FILE__, __LINE__, __LINE__, [&] {
        for (int id : mediaIds) MediaItem::destroy(db, id);
    });
    logMessage(LOG_LEVEL_DEBUG, "Database Fixups: Destroyed %d transient items.", before - countItems(db));
}

// Taggings of missing items go first, so that their tags count as unused.
void deleteUnusedTagsAndTaggings(Database& db) {
    db.transaction(__FILE__, __LINE__, __LINE__, [&] {
        db.session() << "delete from taggings where taggings.id in (select taggings.id from taggings left join metadata_items on "
                        "taggings.metadata_item_id=metadata_items.id where metadata_items.id is null)";
        // count(taggings.tag_id) skips the null that the left join yields for a tag without
        // taggings and gives 0, where count(*) would give 1 and keep the tag.
        db.session() << "delete from tags where tags.id in (select tags.id from tags left join taggings on taggings.tag_id=tags.id "
                        "group by tags.id having count(taggings.tag_id)=0)";
    });
}

void updateSyncSchemaVersion(Database& db) {
    db.transaction(__FILE__, __LINE__, __LINE__, [&] {
        int version = kSyncSchemaVersion;
        int id = -1;
        soci::indicator indicator = soci::i_null;
        db.session() << "select id from sync_schema_versions where version=?", soci::use(version), soci::into(id, indicator);
        // Leaves only the lambda: the version is already recorded and no second row is added.
        if (db.session().got_data() && indicator == soci::i_ok) return;
        long long changedAt = 0;
        db.session() << "insert into sync_schema_versions(version,changed_at) values(?,?)", soci::use(version), soci::use(changedAt);
    });
}

}  // namespace

void registerLibraryFixups() {
    static std::once_flag once;
    // Concurrent callers wait here until the first has registered everything. If registration
    // throws, the flag stays unset and a later call tries again.
    std::call_once(once, [] {
        DatabaseFixups* fixups = DatabaseFixups::GetSingleton();
        fixups->addFixup(0, "EnsureLibrarySectionUuids", ensureLibrarySectionUuids);
        fixups->addFixup(0, "EnsureMetadataItemHashes", ensureMetadataItemHashes);
        // Account languages come from the cloud account; nothing to set locally.
        fixups->addFixup(0, "SetDefaultAccountLanguage", [](Database&) {});
        fixups->addFixup(0, "GarbageCollectTransientItems", garbageCollectTransientItems);
        // Registered after GarbageCollectTransientItems: run in that order, it also finds taggings
        // left behind by items destroyed there.
        fixups->addFixup(1, "DeleteUnusedTagsAndTaggings", deleteUnusedTagsAndTaggings);
        fixups->addFixup(0, "UpdateSyncSchemaVersion", updateSyncSchemaVersion);
    });
}

}  // namespace vorn::server
