// Library migrations of 2010 to 2012: registry entries 1 to 32.
#include "server/base/Dates.h"
#include "server/base/Digest.h"
#include "server/base/Uuid.h"
#include "server/database/Database.h"
#include "server/database/migrations/LibraryMigrationSteps.h"
#include "server/database/migrations/MigrationSupport.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"

#include <soci/soci.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace vorn::server {

using namespace MigrationSupport;
using soci::into;
using soci::use;

// Brings the deletion mark of an item and then of its ancestors into line with a count of deleted
// rows. countSource is the start of a query that ends in a column name, to which "=?" is added. It
// applies to the first item only; from its parent upwards the deleted children are counted. Given
// "metadata_items where id", the first count looks at the item's own mark, so that pass mainly
// serves to reach the parent.
void updateDeletionState(Database& db, int itemId, const char* countSource) {
    // Walked as a loop rather than by recursion, and never through the same item twice: a
    // parent chain that loops back on itself in a damaged library must not hang start-up.
    std::set<int> visited;
    std::string source = countSource;
    // insert reports false for an id already in the set, which ends the walk: with 5 under 6 and 6
    // under 5 it handles each once and stops.
    while (visited.insert(itemId).second) {
        int id = itemId;
        int parent = -1;
        std::tm deletedAt = zeroTime();
        // Without an indicator soci throws when it fetches a null, and deleted_at is null for
        // every item that is not deleted, as parent_id may be for one at the top.
        soci::indicator idInd = soci::i_ok, parentInd = soci::i_ok, deletedInd = soci::i_ok;
        db.session() << "select id,parent_id,deleted_at from metadata_items where id=?", into(id, idInd), into(parent, parentInd),
            into(deletedAt, deletedInd), use(itemId);
        if (id == -1) return;

        int count = 0;
        // With the parent form and id 7 this counts from metadata_items where parent_id=7 and
        // deleted_at is not null. The source is pasted into the SQL, so it has to be a literal
        // from this code; the id is bound.
        db.session() << "select count(*) from " + source + "=? and deleted_at is not null", into(count), use(id);
        logMessage(LOG_LEVEL_DEBUG, "Updating deletion state for metadata item %d, is has a dead item count of %d.", id, count);

        // tm_year counts from 1900, so a date in 2012 gives 112, and zero is read as no deletion
        // date.
        bool markedDeleted = deletedAt.tm_year != 0;
        // One deleted child is enough: a season with 1 deleted episode out of 10 is marked, and
        // the mark goes only when the count is back to 0. An item already marked keeps its first
        // deletion date, because neither branch applies to it.
        if (count >= 1 && !markedDeleted) {
            logMessage(LOG_LEVEL_DEBUG, "Marking item %d as deleted.", id);
            std::tm now = currentLocalTime();
            db.session() << "update metadata_items set deleted_at=? where id=?", use(now), use(id);
        } else if (count == 0 && markedDeleted) {
            logMessage(LOG_LEVEL_DEBUG, "Marking item %d as alive and well.", id);
            db.session() << "update metadata_items set deleted_at=null where id=?", use(id);
        }

        if (parent == -1) return;
        itemId = parent;
        // The parent is judged by its children, and the update above has already run, so a mark
        // just set or cleared on this item counts there. This is how a change climbs from episode
        // to season to show.
        source = "metadata_items where parent_id";
    }
}

// Swaps the old scan state table for a timeline table, without carrying rows over. Only the drops
// may fail; a library_timeline_entries table that already exists stops the migration.
void DatabaseMigrationAddScanState::run(Database& db) {
    executeTolerating(db, "DROP TABLE metadata_item_scan_states");
    execute(db,
            "CREATE TABLE 'library_timeline_entries' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
            "'library_section_id' integer, 'metadata_item_id' integer, 'state' integer, 'updated_at' datetime)");
    for (const char* column : {"library_section_id", "metadata_item_id", "state", "updated_at"}) {
        std::string index = std::string("'index_library_timeline_entries_on_") + column + "'";
        // Index names are shared by the whole database, so one left under this name would make the
        // CREATE fail. In the usual case there is none, and the missing index is ignored.
        executeTolerating(db, "DROP INDEX " + index);
        execute(db, "CREATE INDEX " + index + " ON 'library_timeline_entries' ('" + column + "')");
    }
}

// Drops the table with all its rows rather than altering it, so stream details have to be gathered
// again afterwards. The name index is an SQL keyword and needs its backticks.
void DatabaseMigrationAddPartIDToStreamState::run(Database& db) {
    executeTolerating(db, "DROP TABLE media_streams");
    executeAll(db, {
                       "CREATE TABLE media_streams (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, stream_type_id integer, "
                       "media_item_id integer, media_part_id integer, url varchar(255), `index` integer, codec varchar(255), "
                       "language varchar(255), created_at datetime, updated_at datetime)",
                       "CREATE INDEX index_media_streams_on_media_item_id ON media_streams (media_item_id)",
                       "CREATE INDEX index_media_streams_on_media_part_id ON media_streams (media_part_id)",
                   });
}

// Hashes large files again and moves each part's bundle to the name its new hash gives. Bundles
// are found only through the hash, so the folder and the row have to change together.
void DatabaseMigrationFixHashesOnBigFiles::run(Database& db) {
    struct Part {
        int id;
        std::string file, hash, openSubtitleHash;
    };
    std::vector<Part> parts;
    soci::rowset<soci::row> rows = db.session().prepare << "select id,file,hash,open_subtitle_hash from media_parts where size>2147483000";
    // The second argument of get is returned for a null column; without it soci throws. A part
    // that was never hashed arrives with empty strings.
    for (const soci::row& r : rows)
        parts.push_back({r.get<int>(0, -1), r.get<std::string>(1, ""), r.get<std::string>(2, ""), r.get<std::string>(3, "")});

    for (const Part& part : parts) {
        std::string oldBundle = bundlePathForHash(part.hash);
        std::string newHash, newOpenSubtitleHash;
        computeFileHashesSafely(part.file, newHash, newOpenSubtitleHash);
        // Also the result when the hash function throws before setting the hash, as that exception
        // is logged and swallowed. The row and its bundle then stay as they were, and the next
        // part is tried.
        if (newHash.empty()) {
            logMessage(LOG_LEVEL_WARN, "Couldn't compute hash, probably non-existent file [%s]", part.file.c_str());
            continue;
        }
        std::string newBundle = bundlePathForHash(newHash);
        // Two parts may share a hash: the first moves the bundle, and the second finds the old
        // path gone and skips the rename. A bundle already at the new path is left alone. A
        // database rollback does not undo a rename, and these same tests let a second run pass
        // over bundles that were moved before.
        if (!oldBundle.empty() && !newBundle.empty() && std::filesystem::path(oldBundle) != std::filesystem::path(newBundle) &&
            fileExists(oldBundle) && !fileExists(newBundle)) {
            std::error_code ec;
            std::filesystem::rename(oldBundle, newBundle, ec);
            // A failed rename does not hold back the row: it gets the new hash below, and the old
            // bundle stays where it was.
            if (ec) logMessage(LOG_LEVEL_WARN, "Couldn't rename bundle [%s] to [%s]", oldBundle.c_str(), newBundle.c_str());
        }
        if (newHash == part.hash && newOpenSubtitleHash == part.openSubtitleHash) continue;
        int id = part.id;
        db.session() << "update media_parts set hash=?,open_subtitle_hash=? where id=?", use(newHash), use(newOpenSubtitleHash), use(id);
    }
}

// The language is stored twice, in the section and inside each item's guid, and both have to say
// the same. The LIKE pattern keeps the change to guids that begin with this agent's name; those
// without "?lang=en" come out of REPLACE unchanged.
void DatabaseMigrationFixPersonalMediaSectionLanguages::run(Database& db) {
    executeAll(db, {
                       "UPDATE library_sections set language='xn' WHERE agent='com.vornapp.agents.none'",
                       "UPDATE metadata_items set guid=REPLACE(guid,'?lang=en', '?lang=xn') WHERE guid LIKE 'com.vornapp.agents.none%'",
                   });
}

// Settings tables left from before are dropped with their rows, then built anew. The added columns
// have no such allowance: SQLite cannot add a column twice, so a repeat of this step fails and
// must be rolled back.
void DatabaseMigrationAddMediaSettings::run(Database& db) {
    executeTolerating(db, "DROP TABLE media_item_settings");
    executeAll(db, {
                       "CREATE TABLE 'media_item_settings' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, 'account_id' integer, "
                       "'media_item_id' integer, 'settings' varchar(255), created_at datetime, updated_at datetime)",
                       "CREATE INDEX 'index_media_item_settings_on_account_id' ON 'media_item_settings' ('account_id' )",
                       "CREATE INDEX 'index_media_item_settings_on_media_item_id' ON 'media_item_settings' ('media_item_id' )",
                   });
    executeTolerating(db, "DROP TABLE media_part_settings");
    executeAll(db, {
                       "CREATE TABLE 'media_part_settings' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, 'account_id' integer, "
                       "'media_part_id' integer, 'selected_audio_stream_id' integer, 'selected_subtitle_stream_id' integer, "
                       "'settings' varchar(255), created_at datetime, updated_at datetime)",
                       "CREATE INDEX 'index_media_part_settings_on_account_id' ON 'media_part_settings' ('account_id' )",
                       "CREATE INDEX 'index_media_part_settings_on_media_part_id' ON 'media_part_settings' ('media_part_id' )",
                       "ALTER TABLE 'media_items' ADD 'optimized_for_streaming' boolean",
                       "ALTER TABLE 'accounts' ADD 'default_audio_language' varchar(255)",
                       "ALTER TABLE 'accounts' ADD 'default_subtitle_language' varchar(255)",
                   });
}

// Existing accounts read 1 for both new switches through the column default, so automatic
// selection starts switched on. The deleted_at column added here is the one updateDeletionState
// reads and writes.
void DatabaseMigrationAddAccountColumns::run(Database& db) {
    executeAll(db, {
                       "ALTER TABLE 'accounts' ADD 'auto_select_subtitle' boolean DEFAULT 1",
                       "ALTER TABLE 'accounts' ADD 'auto_select_audio' boolean DEFAULT 1",
                       "ALTER TABLE 'metadata_items' ADD 'deleted_at' datetime",
                       "CREATE INDEX 'index_metadata_items_on_metadata_type' ON 'metadata_items' ('metadata_type' )",
                       "CREATE INDEX 'index_metadata_items_on_deleted_at' ON 'metadata_items' ('deleted_at' )",
                   });
}

void DatabaseMigrationAddCountryColumn::run(Database& db) { execute(db, "ALTER TABLE 'metadata_items' ADD 'tags_country' varchar(255)"); }

void DatabaseMigrationAddChannelCountToStreams::run(Database& db) { execute(db, "ALTER TABLE 'media_streams' ADD 'channels' integer"); }

// Deletion dates start out null, which means not deleted.
// DatabaseMigrationFixPartiallyDeletedItems later selects media items by this column.
void DatabaseMigrationAddSoftDeletionColumns::run(Database& db) {
    executeAll(db, {
                       "ALTER TABLE 'media_items' ADD 'deleted_at' datetime",
                       "CREATE INDEX 'index_media_items_on_deleted_at' ON 'media_items' ('deleted_at' )",
                       "ALTER TABLE 'media_parts' ADD 'deleted_at' datetime",
                       "CREATE INDEX 'index_media_parts_on_deleted_at' ON 'media_parts' ('deleted_at' )",
                   });
}

void DatabaseMigrationAddSoftDeletionColumnForDirectories::run(Database& db) {
    executeAll(db, {
                       "ALTER TABLE 'directories' ADD 'deleted_at' datetime",
                       "CREATE INDEX 'index_directories_on_deleted_at' ON 'directories' ('deleted_at' )",
                   });
}

void DatabaseMigrationFixMinusOneGuids::run(Database& db) {
    execute(db, "UPDATE metadata_items SET guid=('local://' || id) WHERE guid = 'local://-1'");
}

// Does nothing, but keeps its place in the registry. The walk up from deleted media items is done
// by DatabaseMigrationFixPartiallyDeletedItems.
void DatabaseMigrationFixPartiallyDeletedItemsDELETED::run(Database&) {}

void DatabaseMigrationMakeSureDirectoryHasSoftDeletion::run(Database& db) {
    // Repeats the previous step for databases that missed it: an existing column or index
    // is expected here and is the only failure let through.
    executeTolerating(db, "ALTER TABLE 'directories' ADD 'deleted_at' datetime", Tolerate::MissingOrExisting);
    // Has to follow the column it covers. The index name is the same as in the previous soft
    // deletion step for directories, which is what makes SQLite answer "already exists" instead of
    // building a second index.
    executeTolerating(db, "CREATE INDEX 'index_directories_on_deleted_at' ON 'directories' ('deleted_at' )", Tolerate::MissingOrExisting);
}

// Does nothing either; ancestors are put right by DatabaseMigrationFixAncestorDeletionState.
void DatabaseMigrationFixAncestorDeletionStateDELETED::run(Database&) {}

void DatabaseMigrationEnhanceLibrarySections::run(Database& db) {
    executeAll(db, {
                       "ALTER TABLE 'library_sections' ADD 'user_fields' varchar(255)",
                       "ALTER TABLE 'library_sections' ADD 'query_xml' text",
                       "ALTER TABLE 'library_sections' ADD 'query_type' integer",
                   });
}

void DatabaseMigrationFixSmallViewOffsets::run(Database& db) {
    // An offset of 4999 is cleared and 5000 is kept. Rows without an offset do not match, since
    // comparing null gives null.
    execute(db, "UPDATE metadata_item_settings set view_offset = null where view_offset < 5000");
}

// Starts at the owner of each deleted media item and corrects the chain above it. An item with two
// deleted media items is listed twice; the second walk finds the marks already set and changes
// nothing.
void DatabaseMigrationFixPartiallyDeletedItems::run(Database& db) {
    std::vector<int> items;
    soci::rowset<soci::row> rows = db.session().prepare << "select metadata_item_id from media_items where deleted_at is not null";
    for (const soci::row& r : rows) items.push_back(r.get<int>(0));
    for (int item : items) updateDeletionState(db, item, "metadata_items where id");
}

// Rebuilds the marks above every deleted leaf, section by section. The walk starts at the leaf's
// parent and counts children from the first pass on, so the leaves themselves are read but never
// changed.
void DatabaseMigrationFixAncestorDeletionState::run(Database& db) {
    std::vector<std::pair<int, int>> sections;
    {
        soci::rowset<soci::row> rows = db.session().prepare << "select id,section_type from library_sections";
        for (const soci::row& r : rows) sections.emplace_back(r.get<int>(0), r.get<int>(1));
    }
    for (auto [sectionId, sectionType] : sections) {
        // Show sections walk up from episodes, artist sections from tracks.
        int leafType = sectionType == 2 ? 4 : sectionType == 8 ? 10 : sectionType;
        std::vector<int> parents;
        {
            // The outer parentheses keep the commas inside the expression; without them the
            // compiler would read each use as another variable being declared.
            soci::rowset<soci::row> rows = (db.session().prepare << "select parent_id from metadata_items where library_section_id=? and "
                                                                    "deleted_at is not null and metadata_type=?",
                                            use(sectionId), use(leafType));
            for (const soci::row& r : rows) parents.push_back(r.get<int>(0, -1));
        }
        // Ten deleted tracks of one album put that album in the list ten times, which costs
        // queries but gives the same result. Leaves without a parent were read as -1 and have
        // nothing above them to correct.
        for (int parent : parents)
            if (parent != -1) updateDeletionState(db, parent, "metadata_items where parent_id");
    }
}

// The first statement removes rows that have neither an index nor a url; a null url is kept, as
// its length is null and not 0. The second removes streams whose media item is gone, along with
// those that name none, because the left join finds no partner for either.
void DatabaseMigrationFixMediaStreams::run(Database& db) {
    executeAll(db, {
                       "delete from media_streams where `index` is null and length(url) = 0",
                       "delete from media_streams where id in (select media_streams.id from media_streams left join media_items on "
                       "media_items.id=media_streams.media_item_id where media_items.id is NULL)",
                   });
}

void DatabaseMigrationAddFieldsToStreams::run(Database& db) {
    executeAll(db, {
                       "ALTER TABLE 'media_streams' ADD 'bitrate' integer",
                       "ALTER TABLE 'media_streams' ADD 'url_index' integer",
                   });
}

void DatabaseMigrationsAddIndexForRecentlyAddedQueries::run(Database& db) {
    // Section and type lead because queries fix them to one value; within such a pair the entries
    // lie in added_at order, so the newest can be read from the end without a sort.
    execute(db,
            "CREATE INDEX index_metadata_items_on_library_section_id_and_metadata_type_and_added_at ON "
            "metadata_items (library_section_id,metadata_type,added_at)");
}

void DatabaseMigrationsMoveToPrecomposedUtf8Filenames::run(Database& db) {
    // Counted ahead of the walk because progress is a share of the total. The rows are also read
    // in full, and the select closed, before the updates to the same table begin.
    int total = countRows(db, "SELECT COUNT(*) FROM media_parts");
    std::vector<std::pair<int, std::string>> parts;
    {
        soci::rowset<soci::row> rows = db.session().prepare << "select id,file from media_parts";
        for (const soci::row& r : rows) parts.emplace_back(r.get<int>(0), r.get<std::string>(1));
    }
    int number = 0;
    for (auto& [id, file] : parts) {
        // File names on this platform are already stored precomposed: the conversion is the identity.
        db.session() << "UPDATE media_parts set file=? where id=?", use(file), use(id);
        reportRowProgress(++number, total);
    }
}

// Episodes without a number are told apart by air date instead: the -1 in the guid gives way to
// the date. Only episodes that have such a date are selected, as there is nothing to put in
// otherwise.
void DatabaseMigrationsFixEpisodeGuidsWithoutIndexes::run(Database& db) {
    struct Episode {
        int id;
        std::string guid;
        std::tm airDate;
    };
    std::vector<Episode> episodes;
    {
        // The backticks matter in this condition: in single quotes, as the CREATE and ALTER
        // statements write names, SQLite would take index as text and compare that with -1.
        soci::rowset<soci::row> rows = db.session().prepare
                                       << "select id,guid,originally_available_at from metadata_items where `index`=-1 and "
                                          "originally_available_at is not null and metadata_type=4";
        for (const soci::row& r : rows) episodes.push_back({r.get<int>(0), r.get<std::string>(1), r.get<std::tm>(2)});
    }
    for (Episode& episode : episodes) {
        std::size_t p = episode.guid.find("-1?");
        if (p == std::string::npos) continue;
        char date[32];
        std::strftime(date, sizeof date, "%Y-%m-%d", &episode.airDate);
        // With the date 2012-03-05, "show/1/-1?lang=en" becomes "show/1/2012-03-05?lang=en".
        // Skipping 2 characters drops the "-1" and keeps the question mark, which was matched only
        // to be sure the -1 ends the path.
        std::string guid = episode.guid.substr(0, p) + date + episode.guid.substr(p + 2);
        db.session() << "UPDATE metadata_items set guid=? where id=?", use(guid), use(episode.id);
    }
}

// Existing media items read version 0 through the column default, which the new index lets a query
// find. The column named default needs its quotes, being an SQL keyword.
void DatabaseMigrationsAddEnhancedMediaAnalysis::run(Database& db) {
    executeAll(db, {
                       "ALTER TABLE 'media_items' ADD 'media_analysis_version' integer DEFAULT 0",
                       "ALTER TABLE 'media_items' ADD 'sample_aspect_ratio' float",
                       "CREATE INDEX 'index_media_items_on_media_analysis_version' ON 'media_items' ('media_analysis_version')",
                       "ALTER TABLE 'media_streams' ADD 'default' boolean DEFAULT 0",
                       "ALTER TABLE 'media_streams' ADD 'forced' boolean DEFAULT 0",
                       "ALTER TABLE 'media_streams' ADD 'extra_data' varchar(255)",
                   });
}

void DatabaseMigrationsAddEnhancedMediaAnalysis2::run(Database& db) {
    executeAll(db, {
                       "ALTER TABLE 'metadata_items' ADD 'extra_data' varchar(255)",
                       "ALTER TABLE 'media_items' ADD 'extra_data' varchar(255)",
                       "ALTER TABLE 'media_parts' ADD 'extra_data' varchar(255)",
                   });
}

// Exists only for the ANALYZE and VACUUM that the runner runs after it.
void DatabaseMigrationsAddAnalyzeInformation::run(Database&) {}

// Empties the table but keeps it and its indexes. Its ids do not start again at 1, because
// AUTOINCREMENT remembers the highest one given out.
void DatabaseMigrationsWhackLibraryTimeline::run(Database& db) { execute(db, "DELETE FROM library_timeline_entries"); }

void DatabaseMigrationsAddLibrarySectionsUuid::run(Database& db) {
    execute(db, "ALTER TABLE 'library_sections' ADD 'uuid' varchar(255)");
    std::vector<int> ids;
    {
        soci::rowset<soci::row> rows = db.session().prepare << "SELECT id FROM library_sections";
        for (const soci::row& r : rows) ids.push_back(r.get<int>(0));
    }
    // One update per section, since the value is made here and not in SQL; a single statement with
    // one bound uuid would give all sections the same.
    for (int id : ids) {
        std::string uuid = generateUuid();
        db.session() << "UPDATE library_sections set uuid=? where id=?", use(uuid), use(id);
    }
}

void DatabaseMigrationsAddSynchronizationFilesTable::run(Database& db) {
    // Dropping a table takes its indexes with it, so the index drops below usually find nothing
    // and are ignored.
    executeTolerating(db, "DROP TABLE synchronization_files");
    execute(db,
            "CREATE TABLE 'synchronization_files' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
            "'client_identifier' varchar(255), 'sync_list_id' integer(8), 'sync_item_id' integer(8), "
            "'item_uri' varchar(255), 'num_parts' integer, 'state' integer, 'state_context' integer, "
            "'extra_data' varchar(255))");
    for (const char* column : {"client_identifier", "sync_list_id", "sync_item_id", "item_uri"}) {
        std::string index = std::string("'index_synchronization_files_on_") + column + "'";
        executeTolerating(db, "DROP INDEX " + index);
        execute(db, "CREATE INDEX " + index + " ON 'synchronization_files' ('" + column + "')");
    }
}

void DatabaseMigrationsAddTagValue::run(Database& db) { execute(db, "ALTER TABLE 'tags' ADD 'tag_value' integer"); }

// Stores the SHA-1 of each item's guid as text, so an item can be looked up by hash through the
// index. Equal guids give equal hashes, which the index allows because it is not unique. A guid of
// null would make get throw and end the migration.
void DatabaseMigrationsAddHashToMetadataItem::run(Database& db) {
    executeAll(db, {
                       "ALTER TABLE 'metadata_items' ADD 'hash' varchar(255)",
                       "CREATE INDEX 'index_metadata_items_on_hash' ON 'metadata_items' ('hash')",
                   });
    int total = countRows(db, "select count(*) from metadata_items");
    std::vector<std::pair<int, std::string>> items;
    {
        soci::rowset<soci::row> rows = db.session().prepare << "SELECT id,guid FROM metadata_items";
        for (const soci::row& r : rows) items.emplace_back(r.get<int>(0), r.get<std::string>(1));
    }
    int number = 0;
    for (auto& [id, guid] : items) {
        std::string hash = CryptoHash(CryptoHash::SHA1, guid).getText();
        db.session() << "UPDATE metadata_items set hash=? where id=?", use(hash), use(id);
        reportRowProgress(++number, total);
    }
}

// Restores leading zeros to hashes stored too short: one of 14 characters gets two in front to
// make 16. Empty hashes are passed over, since padding would turn "no hash" into a value of zeros.
void DatabaseMigrationsFixShortOpenSubtitlesHashes::run(Database& db) {
    const std::string condition =
        " from media_parts where length(open_subtitle_hash) > 0 and "
        "length(open_subtitle_hash) < 16";
    // The count and the select share one condition, so the progress total matches the rows walked.
    int total = countRows(db, "select count(*)" + condition);
    std::vector<std::pair<int, std::string>> parts;
    {
        soci::rowset<soci::row> rows = db.session().prepare << "SELECT id,open_subtitle_hash" + condition;
        for (const soci::row& r : rows) parts.emplace_back(r.get<int>(0), r.get<std::string>(1));
    }
    int number = 0;
    for (auto& [id, hash] : parts) {
        // SQLite's length counts characters and size counts bytes, so text with multibyte
        // characters can pass the query and still be 16 bytes or more; the unsigned subtraction
        // would then wrap to a huge count.
        if (hash.size() < 16) hash.insert(0, 16 - hash.size(), '0');
        db.session() << "UPDATE media_parts set open_subtitle_hash=? where id=?", use(hash), use(id);
        reportRowProgress(++number, total);
    }
}

}  // namespace vorn::server
