// Indexes of our own, after the inherited migrations: they let a listing's first page read only
// its page. Readers of the file that do not know them lose nothing.
#include "server/database/Database.h"
#include "server/database/TableChanges.h"
#include "server/database/migrations/LibraryMigrationSteps.h"
#include "server/database/migrations/MigrationSupport.h"

namespace vorn::server {

using namespace MigrationSupport;

void DatabaseMigrationsAddListingIndexes::run(Database& db) {
    // A section's items of one type in sort-title order: a first page by title walks its first
    // entries instead of sorting the whole section.
    executeTolerating(db, "DROP INDEX 'index_metadata_items_on_library_section_id_and_metadata_type_and_title_sort'");
    execute(db,
            "CREATE INDEX 'index_metadata_items_on_library_section_id_and_metadata_type_and_title_sort' ON 'metadata_items' "
            "('library_section_id', 'metadata_type', 'title_sort', 'absolute_index', 'index')");
    // A tag filter reads the tagged items from the index alone.
    executeTolerating(db, "DROP INDEX 'index_taggings_on_tag_id_and_metadata_item_id'");
    execute(db, "CREATE INDEX 'index_taggings_on_tag_id_and_metadata_item_id' ON 'taggings' ('tag_id', 'metadata_item_id')");
}

void DatabaseMigrationsAddTableChangeCounters::run(Database& db) {
    // The tables listings read. Every connection's writes fire the triggers, so a listing's total
    // survives commits to other tables even when another program made them; a table left out
    // here is still safe, its readers just count again after any commit.
    static const char* const kWatched[] = {"metadata_items",         "media_items", "media_parts", "media_streams",
                                           "metadata_item_settings", "taggings",    "tags",        "library_sections",
                                           "metadata_item_accounts"};
    const std::string counters = tablechanges::kCounterTable;
    execute(db, "CREATE TABLE IF NOT EXISTS '" + counters +
                    "' ('name' varchar(255) PRIMARY KEY NOT NULL, 'changes' integer NOT NULL DEFAULT 0) WITHOUT ROWID");
    for (const char* table : kWatched) {
        const std::string name = table;
        execute(db, "INSERT OR IGNORE INTO '" + counters + "' ('name') VALUES ('" + name + "')");
        for (const char* action : {"insert", "update", "delete"}) {
            const std::string trigger = counters + "_" + action + "_" + name;
            execute(db, "DROP TRIGGER IF EXISTS '" + trigger + "'");
            execute(db, "CREATE TRIGGER '" + trigger + "' AFTER " + action + " ON '" + name + "' BEGIN UPDATE '" + counters +
                            "' SET changes=changes+1 WHERE name='" + name + "'; END");
        }
    }
}

}  // namespace vorn::server
