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

void DatabaseMigrationsAddItemChangeLog::run(Database& db) {
    // Which items each write touched, named by the item whose listing membership the written row
    // can decide: a listing's kept total is then brought up to date by reading those items again
    // instead of the whole section. Rows that hang below an item name it through their parents as
    // they stand at the write; when a parent is written later it names the item itself.
    struct Logged {
        const char* table;
        const char* item;  // selects the item of a row as item, with ROW standing for new or old
    };
    static const Logged kLogged[] = {
        {"metadata_items", "select ROW.id as item"},
        {"media_items", "select ROW.metadata_item_id as item"},
        {"media_parts", "select metadata_item_id as item from media_items where id=ROW.media_item_id"},
        {"media_streams",
         "select media_items.metadata_item_id as item from media_parts join media_items on media_items.id=media_parts.media_item_id where "
         "media_parts.id=ROW.media_part_id"},
        {"taggings", "select ROW.metadata_item_id as item"},
        {"metadata_item_settings", "select id as item from metadata_items where guid=ROW.guid"},
        {"metadata_item_accounts", "select ROW.metadata_item_id as item"},
    };
    const std::string log = tablechanges::kItemLogTable;
    execute(db, "CREATE TABLE IF NOT EXISTS '" + log + "' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, 'metadata_item_id' integer)");
    auto rowsOf = [](std::string select, const char* row) {
        for (std::size_t at = select.find("ROW"); at != std::string::npos; at = select.find("ROW", at)) select.replace(at, 3, row);
        return select;
    };
    for (const Logged& logged : kLogged) {
        const std::string name = logged.table;
        for (const char* action : {"insert", "update", "delete"}) {
            const std::string trigger = log + "_" + action + "_" + name;
            std::string items;
            if (std::string(action) != "delete") items = rowsOf(logged.item, "new");
            if (std::string(action) != "insert") items += (items.empty() ? "" : " union ") + rowsOf(logged.item, "old");
            execute(db, "DROP TRIGGER IF EXISTS '" + trigger + "'");
            execute(db, "CREATE TRIGGER '" + trigger + "' AFTER " + action + " ON '" + name + "' BEGIN INSERT INTO '" + log +
                            "' ('metadata_item_id') select item from (" + items + ") where item is not null; END");
        }
    }
    // The log keeps its newest entries only; a reader whose place was dropped counts again.
    const std::string trim = log + "_trim";
    execute(db, "DROP TRIGGER IF EXISTS '" + trim + "'");
    execute(db, "CREATE TRIGGER '" + trim + "' AFTER INSERT ON '" + log + "' BEGIN DELETE FROM '" + log + "' WHERE id<=new.id-" +
                    std::to_string(tablechanges::kItemChangeLogLength) + "; END");
}

void DatabaseMigrationsAddAddedAtListingIndex::run(Database& db) {
    // A first page by date added walks its section newest first. Dates added need not follow
    // ids (an import keeps the files' own dates), so each step of that walk may read another
    // page of the table, and after a commit (which empties the page cache of every other
    // connection) those pages come from the file again. This index holds what such a walk reads
    // of an item (the year filter and the keys that break ties in the order), so the walk never
    // leaves it. The id follows the date so that, for statements that order by the date alone,
    // rows of one date come in the order the older index gives.
    const std::string name = "index_metadata_items_on_library_section_id_and_metadata_type_and_added_at_covering";
    executeTolerating(db, "DROP INDEX '" + name + "'");
    execute(db, "CREATE INDEX '" + name +
                    "' ON 'metadata_items' ('library_section_id', 'metadata_type', 'added_at', 'id', 'year', 'absolute_index', "
                    "'index', 'title_sort', 'originally_available_at')");
    // Without statistics of its own beside the others' the planner takes the new index for one
    // that narrows a section to a few rows, and sorts a whole section by title through it.
    execute(db, "ANALYZE metadata_items");
}

void DatabaseMigrationsAddTitleListingIndexWithoutCase::run(Database& db) {
    // Listings by sort title compare letters without case, as the letter index counts them; a
    // first page by title walks this index as it walked the one in byte order, which the
    // statements that still order or compare in byte order keep.
    const std::string name = "index_metadata_items_on_library_section_id_and_metadata_type_and_title_sort_nocase";
    executeTolerating(db, "DROP INDEX '" + name + "'");
    execute(db, "CREATE INDEX '" + name +
                    "' ON 'metadata_items' ('library_section_id', 'metadata_type', 'title_sort' COLLATE NOCASE, 'absolute_index', "
                    "'index')");
    execute(db, "ANALYZE metadata_items");
}

}  // namespace vorn::server
