// Library migrations of 2013 to 2015: registry entries 33 to 55.
#include "server/base/Dates.h"
#include "server/base/UrlCoding.h"
#include "server/database/Database.h"
#include "server/database/migrations/LibraryMigrationSteps.h"
#include "server/database/migrations/MigrationSupport.h"
#include "server/runtime/Log.h"

#include <soci/soci.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorn::server {

using namespace MigrationSupport;
using soci::into;
using soci::use;

namespace {

// Read without an indicator on purpose: a NULL account id fails the migration rather than
// silently merging view state into a made-up account.
std::vector<int> settingAccountIds(Database& db) {
    // Gathered into a vector so that the select is finished before callers write to
    // metadata_item_settings for each account.
    std::vector<int> accounts;
    int account = 0;
    // The statement is bound to one int that each fetch overwrites, so the value has to be copied
    // out before the next fetch.
    soci::statement st = (db.session().prepare << "select distinct account_id from metadata_item_settings", into(account));
    // Executed without asking for data exchange, so the first fetch() delivers the first row.
    // Asking for the exchange here would load row one early and the loop would skip it.
    st.execute();
    while (st.fetch()) accounts.push_back(account);
    return accounts;
}

// -1 when the account has no settings row for the guid.
int settingIdFor(Database& db, int account, const std::string& guid) {
    // SOCI leaves the target alone when the query finds no row, so this starting value is what the
    // callers test for.
    int settingId = -1;
    soci::indicator ind = soci::i_ok;
    // Placeholders are filled by position: account first, guid second. The order of the use()
    // calls must follow the order of the question marks.
    db.session() << "select id from metadata_item_settings where account_id=? and guid=?", into(settingId, ind), use(account), use(guid);
    return settingId;
}

// Gives the parent of each viewed item of the two types the latest last_viewed_at among its
// children, for one account. It goes one level up per call, so a deeper tree needs one call per
// level, lowest level first. Accounts are kept apart by the filter on account_id.
void computeLastViewedForParents(Database& db, int account, int typeA, int typeB) {
    // Pairs of parent guid and latest view time as text. The rows are copied so that the rowset is
    // closed, at the end of the inner block, before the same session writes to the table being
    // read.
    std::vector<std::pair<std::string, std::string>> parents;
    {
        // The settings table refers to items by guid while items refer to parents by id, hence two
        // joins on metadata_items. Children without a view time are filtered out, so max() has a
        // value for every group and a parent with no viewed child yields no row.
        soci::rowset<soci::row> rows =
            (db.session().prepare << "select parents.guid,max(last_viewed_at) from metadata_item_settings join metadata_items on "
                                     "metadata_items.guid=metadata_item_settings.guid join metadata_items as parents on "
                                     "parents.id=metadata_items.parent_id where metadata_item_settings.account_id=? and "
                                     "metadata_items.metadata_type in (?, ?) and last_viewed_at is not null group by parents.id",
             use(account), use(typeA), use(typeB));
        // Both columns are read without a default, so a parent with a NULL guid stops the
        // migration with an exception. The time comes as text because an aggregate has no declared
        // column type in SQLite.
        for (const soci::row& r : rows) parents.emplace_back(r.get<std::string>(0), r.get<std::string>(1));
    }
    for (auto& [guid, lastViewedText] : parents) {
        std::tm lastViewed = parseDateTime(lastViewedText, true);
        // std::tm counts years from 1900, so tm_year 0 is taken to mean that there is no usable
        // date, and the parent is left untouched.
        if (lastViewed.tm_year == 0) continue;
        // Looked up at write time rather than in the select above. When two parents share a guid,
        // the second finds the row the first has just inserted and updates it instead of adding a
        // duplicate.
        int settingId = settingIdFor(db, account, guid);
        if (settingId == -1) {
            // view_count is NULL and not 0: the parent has been seen, but its count is not known
            // here. computeViewCountsForParents fills it from the children.
            db.session() << "insert into metadata_item_settings(account_id, guid, view_count, last_viewed_at) "
                            "values(?, ?, null, ?)",
                use(account), use(guid), use(lastViewed);
        } else {
            // An existing parent row loses its own view_count and takes the children's latest
            // time, even if its former last_viewed_at was later. Other columns, such as a rating,
            // stay as they are.
            db.session() << "update metadata_item_settings set view_count=null, last_viewed_at=? where id=?", use(lastViewed),
                use(settingId);
        }
    }
}

// Sums the children's view counts into the parent's settings row, for one account and one level of
// the tree. As with the view times, the lower level has to be written first, because the next call
// up reads those sums as its input.
void computeViewCountsForParents(Database& db, int account, int typeA, int typeB) {
    std::vector<std::pair<std::string, std::string>> parents;
    {
        // The account test sits in the join condition, so the binds run account, typeA, typeB. The
        // inner join drops items without a settings row for this account, so they add nothing to
        // the sum.
        soci::rowset<soci::row> rows =
            (db.session().prepare << "select parents.guid,sum(view_count) from metadata_items join metadata_item_settings on "
                                     "metadata_item_settings.guid=metadata_items.guid and account_id=? join metadata_items as parents "
                                     "on parents.id=metadata_items.parent_id where metadata_items.metadata_type in (?,?) group by "
                                     "metadata_items.parent_id",
             use(account), use(typeA), use(typeB));
        // NULLs are turned into empty strings here. sum() skips NULL counts, and gives NULL only
        // when every child's count is NULL.
        for (const soci::row& r : rows) parents.emplace_back(r.get<std::string>(0, ""), r.get<std::string>(1, ""));
    }
    for (auto& [guid, sum] : parents) {
        // A parent without a guid cannot be keyed in the settings table, and an empty sum means
        // that no child has a count. In both cases a count already stored for the parent stays.
        if (guid.empty() || sum.empty()) continue;
        // For example, children with counts 2, NULL and 3 arrive as the text 5 and are stored as
        // 5.
        int count = parseStrictInt(sum);
        int settingId = settingIdFor(db, account, guid);
        if (settingId == -1) {
            // last_viewed_at is left out, so a parent first met here gets a count but no view
            // time.
            db.session() << "insert into metadata_item_settings(account_id, guid, view_count) values(?, ?, ?)", use(account), use(guid),
                use(count);
        } else {
            // Replaces the old value instead of adding to it, so running the computation again
            // over unchanged children gives the same result.
            db.session() << "update metadata_item_settings set view_count=? where id=?", use(count), use(settingId);
        }
    }
}

// Drops and rebuilds the table with its indexes. Two migrations share it, so a change to the
// columns here changes what both of them produce. Rows already in the table are lost, which suits
// a table only when its content can be built again.
void createSyncedMetadataItems(Database& db) {
    // DROP TABLE fails in SQLite when the table does not exist, as on a database that never had
    // it, so this goes through the tolerant call. Dropping a table also drops its indexes, which
    // frees their names for the statements below.
    executeTolerating(db, "DROP TABLE 'synced_metadata_items'");
    // The table has to come first, since the indexes name its columns. The unique index at the end
    // allows an item only once in each sync list, while the same item may appear in several lists.
    executeAll(db, {
                       "CREATE TABLE 'synced_metadata_items' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, 'sync_list_id' "
                       "integer(8), 'sync_item_id' integer(8), 'metadata_item_id' integer, 'changed_at' integer(8), "
                       "'first_packaged_at' integer(8), 'state' integer, 'state_context' integer, 'selected_media_id' integer, "
                       "'selected_part_id' integer, 'media_decision' integer, 'file_size' integer(8), 'media_analysis_extra_data' "
                       "varchar(255))",
                       "CREATE INDEX 'index_synced_metadata_items_on_sync_list_id' ON 'synced_metadata_items' ('sync_list_id' )",
                       "CREATE INDEX 'index_synced_metadata_items_on_sync_item_id' ON 'synced_metadata_items' ('sync_item_id' )",
                       "CREATE INDEX 'index_synced_metadata_items_on_metadata_item_id' ON 'synced_metadata_items' "
                       "('metadata_item_id' )",
                       "CREATE INDEX 'index_synced_metadata_items_on_changed_at' ON 'synced_metadata_items' ('changed_at' )",
                       "CREATE INDEX 'index_synced_metadata_items_on_first_packaged_at' ON 'synced_metadata_items' "
                       "('first_packaged_at' )",
                       "CREATE INDEX 'index_synced_metadata_items_on_state' ON 'synced_metadata_items' ('state' )",
                       "CREATE UNIQUE INDEX 'index_synced_metadata_items_on_sync_list_id_and_metadata_item_id' ON "
                       "'synced_metadata_items' ('sync_list_id', 'metadata_item_id' )",
                   });
}

// Position of the n-th "/" (1-based), or npos.
std::size_t nthSlash(const std::string& text, int n) {
    // npos doubles as the mark for nothing found yet, which is why the search below starts at 0 in
    // the first round. With n of 0 the loop does not run and npos is returned.
    std::size_t at = std::string::npos;
    for (int i = 0; i < n; ++i) {
        // Starting one past the last hit keeps adjacent slashes apart: in a//b the first is at 1
        // and the second at 2.
        at = text.find('/', at == std::string::npos ? 0 : at + 1);
        if (at == std::string::npos) return at;
    }
    return at;
}

}  // namespace

// Creates cloudsync_files anew, so rows from an earlier table of that name are discarded. The
// index covers device_identifier first, so it serves lookups by device alone as well as by device
// and original_url. It is not unique, so the same pair may be stored twice.
void DatabaseMigrationsAddCloudSyncFilesTable::run(Database& db) {
    executeTolerating(db, "DROP TABLE cloudsync_files");
    execute(db,
            "CREATE TABLE 'cloudsync_files' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, 'device_identifier' "
            "varchar(255), 'original_url' varchar(255), 'provider' varchar(255), 'new_key' varchar(255), "
            "'query_string' varchar(255))");
    executeTolerating(db, "DROP INDEX 'index_cloudsync_files_on_device_identifier_and_original_url'");
    execute(db,
            "CREATE INDEX 'index_cloudsync_files_on_device_identifier_and_original_url' ON 'cloudsync_files' "
            "('device_identifier', 'original_url')");
}

void DatabaseMigrationsFixAFewThings::run(Database& db) {
    // Turns automatic audio and subtitle selection off for every account except the one with id 1,
    // whose choice is kept.
    execute(db, "UPDATE accounts set auto_select_subtitle=0,auto_select_audio=0 where id<>1");
    // CREATE INDEX fails when the name is taken, so the old index is dropped first. The drop
    // itself fails where there was none, and that is tolerated. The same pair of steps recurs in
    // the later migrations.
    executeTolerating(db, "DROP INDEX 'index_plugin_prefixes_on_plugin_id'");
    execute(db, "CREATE INDEX 'index_plugin_prefixes_on_plugin_id' ON 'plugin_prefixes' ('plugin_id')");
    executeTolerating(db, "DROP INDEX 'index_media_streams_on_media_item_id'");
    execute(db, "CREATE INDEX index_media_streams_on_media_item_id ON media_streams (media_item_id)");
}

// Builds the play queue tables from nothing. Playlist_entries and playlists are only dropped here,
// while the generators, queues and queue items are dropped and created again. Each drop comes just
// before the matching create, so leftovers with other columns cannot clash.
void DatabaseMigrationsAddPlaylists::run(Database& db) {
    executeTolerating(db, "DROP TABLE 'playlist_entries'");
    executeTolerating(db, "DROP TABLE 'playlists'");
    executeTolerating(db, "DROP TABLE 'play_queue_generators'");
    // The words order and limit are SQL keywords, so these columns have to stay quoted wherever
    // they are named.
    executeAll(db, {
                       "CREATE TABLE 'play_queue_generators' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, 'playlist_id' integer, "
                       "'order' float, 'library_section_id' integer, 'library_section_filter' varchar(255), 'metadata_item_id' "
                       "integer, 'metadata_type' integer, 'limit' integer, 'created_at' datetime, 'updated_at' datetime)",
                       "CREATE INDEX 'index_play_queue_generators_on_playlist_id' ON 'play_queue_generators' ('playlist_id' )",
                       "CREATE INDEX 'index_play_queue_generators_on_library_section_id' ON 'play_queue_generators' "
                       "('library_section_id' )",
                       "CREATE INDEX 'index_play_queue_generators_on_metadata_item_id' ON 'play_queue_generators' "
                       "('metadata_item_id' )",
                       "CREATE INDEX 'index_play_queue_generators_on_order' ON 'play_queue_generators' ('order' )",
                   });
    executeTolerating(db, "DROP TABLE 'play_queues'");
    // The unique index allows one queue per client and account.
    // DatabaseMigrationsRedoPlaylistsSchema later widens that rule by metadata_type.
    executeAll(db, {
                       "CREATE TABLE 'play_queues' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, 'client_identifier' "
                       "varchar(255), 'account_id' integer, 'playlist_id' integer, 'sync_item_id' integer, 'play_queue_generator_id' "
                       "integer, 'generator_start_index' integer, 'generator_end_index' integer, 'generator_items_count' integer, "
                       "'generator_ids' blob, 'seed' integer, 'current_play_queue_item_id' integer, 'last_added_play_queue_item_id' "
                       "integer, 'version' integer, 'created_at' datetime, 'updated_at' datetime)",
                       "CREATE INDEX 'index_play_queues_on_account_id' ON 'play_queues' ('account_id' )",
                       "CREATE INDEX 'index_play_queues_on_playlist_id' ON 'play_queues' ('playlist_id' )",
                       "CREATE INDEX 'index_play_queues_on_sync_item_id' ON 'play_queues' ('sync_item_id' )",
                       "CREATE UNIQUE INDEX 'index_play_queues_on_client_identifier_and_account_id' ON 'play_queues' "
                       "('client_identifier', 'account_id' )",
                   });
    executeTolerating(db, "DROP TABLE 'play_queue_items'");
    // The order column is a float, so an item can be placed between two others without
    // renumbering: 1.5 fits between 1 and 2.
    executeAll(db, {
                       "CREATE TABLE 'play_queue_items' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, 'play_queue_id' integer, "
                       "'metadata_item_id' integer, 'order' float)",
                       "CREATE INDEX 'index_play_queue_items_on_play_queue_id' ON 'play_queue_items' ('play_queue_id' )",
                       "CREATE INDEX 'index_play_queue_items_on_metadata_item_id' ON 'play_queue_items' ('metadata_item_id' )",
                       "CREATE INDEX 'index_play_queue_items_on_order' ON 'play_queue_items' ('order' )",
                   });
}

void DatabaseMigrationsAddScanningIndexes::run(Database& db) {
    executeTolerating(db, "DROP INDEX 'index_media_parts_on_size'");
    execute(db, "create index 'index_media_parts_on_size' on media_parts (size)");
    executeTolerating(db, "DROP INDEX 'index_directories_on_path'");
    execute(db, "create index 'index_directories_on_path' on directories (path)");
}

// Repairs media parts that point at a directory row which is missing or has an empty path. For
// each one it works out the relative directory from the file path and the section root, and moves
// the part to another directory row with that path in the same section. Parts for which any step
// finds nothing are left as they are.
void DatabaseMigrationsFixBogusDirectories::run(Database& db) {
    struct Part {
        int id, directoryId, mediaItemId;
        std::string file;
    };
    // Copied out first so that the queries and updates in the loop do not run while a rowset over
    // media_parts is still open.
    std::vector<Part> parts;
    {
        // Only parts changed after the given day are examined. A NULL updated_at does not satisfy
        // the comparison, so those parts are passed over as well.
        soci::rowset<soci::row> rows = db.session().prepare
                                       << "SELECT id,directory_id,media_item_id,file FROM media_parts where updated_at > "
                                          "'2013-09-01'";
        // NULL ids become -1, which the steps below treat as absent, and a NULL file becomes an
        // empty string.
        for (const soci::row& r : rows)
            parts.push_back({r.get<int>(0, -1), r.get<int>(1, -1), r.get<int>(2, -1), r.get<std::string>(3, "")});
    }

    // Remembers directory ids already found bad, so many parts in one such directory cost one
    // lookup. Good ids are not remembered and are looked up again for each part.
    std::set<int> bogus;
    for (Part& part : parts) {
        // A part without a directory never enters the set and so is skipped just below. A
        // directory row whose path is NULL, as opposed to empty, is not counted as bogus either.
        if (part.directoryId != -1 && !bogus.count(part.directoryId)) {
            std::string path;
            soci::indicator ind = soci::i_ok;
            db.session() << "select path from directories where id=?", into(path, ind), use(part.directoryId);
            // A missing directory row counts as an empty path.
            if (!db.session().got_data() || (ind != soci::i_null && path.empty())) bogus.insert(part.directoryId);
        }
        if (!bogus.count(part.directoryId)) continue;

        int sectionLocationId = -1;
        int sectionId = -1;
        soci::indicator locationInd = soci::i_ok, sectionInd = soci::i_ok;
        // Leads from the part to its media item, which knows both the section and the location the
        // file was scanned under.
        db.session() << "select section_location_id,library_section_id from media_items where id=?", into(sectionLocationId, locationInd),
            into(sectionId, sectionInd), use(part.mediaItemId);
        // Without a location there is no root to measure the file path against, so the part keeps
        // its directory.
        if (sectionLocationId == -1) continue;

        std::string root;
        soci::indicator rootInd = soci::i_ok;
        db.session() << "select root_path from section_locations where id=?", into(root, rootInd), use(sectionLocationId);
        // Skips only a location row whose root_path is NULL. When no row is found at all, root
        // stays empty and the work goes on with that.
        if (db.session().got_data() && rootInd == soci::i_null) continue;

        std::string relative = relativeDirectoryUnderRoot(part.file, root);
        int correctId = -1;
        soci::indicator correctInd = soci::i_ok;
        // The path is compared within one library section, since different sections may hold equal
        // relative paths. Excluding the current id keeps the bogus row from being picked as its
        // own replacement.
        db.session() << "select id from directories where library_section_id=? and path=? and id<>?", into(correctId, correctInd),
            use(sectionId), use(relative), use(part.directoryId);
        // No other directory row matches, so nothing is changed. The migration never creates
        // directory rows.
        if (correctId == -1) continue;
        logMessage(LOG_LEVEL_DEBUG, "Found directory ID %d, correct one was ID %d.", part.directoryId, correctId);
        // Only the part is moved. The bogus directory row stays in the table, and other parts that
        // use it are handled in their own turn.
        db.session() << "update media_parts set directory_id=? where id=?", use(correctId), use(part.id);
    }
}

// Replaces the generators table with one that describes its source by uri instead of section,
// filter and type columns. Existing generators are lost, whereas play_queues and play_queue_items
// keep their rows and just gain a column. Those two tables must already exist.
void DatabaseMigrationsRedoPlaylistsSchema::run(Database& db) {
    executeTolerating(db, "DROP TABLE 'play_queue_generators'");
    // The two ALTER statements fail if their column is already there, so unlike the drop and
    // create steps they work only once on a given database.
    executeAll(db, {
                       "CREATE TABLE 'play_queue_generators' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, 'playlist_id' integer, "
                       "'metadata_item_id' integer, 'uri' varchar(255), 'limit' integer, 'continuous' boolean, 'order' float, "
                       "'created_at' datetime NOT NULL, 'updated_at' datetime NOT NULL)",
                       "CREATE INDEX 'index_play_queue_generators_on_playlist_id' ON 'play_queue_generators' ('playlist_id' )",
                       "CREATE INDEX 'index_play_queue_generators_on_metadata_item_id' ON 'play_queue_generators' "
                       "('metadata_item_id' )",
                       "CREATE INDEX 'index_play_queue_generators_on_order' ON 'play_queue_generators' ('order' )",
                       "ALTER TABLE 'play_queue_items' ADD 'up_next' boolean",
                       "ALTER TABLE 'play_queues' ADD 'metadata_type' integer",
                   });
    // The old index has to go, because it would still refuse a second queue for the same client
    // and account, even with another metadata_type.
    executeTolerating(db, "DROP INDEX 'index_play_queues_on_client_identifier_and_account_id'");
    execute(db,
            "CREATE UNIQUE INDEX 'index_play_queues_on_client_identifier_and_account_id_and_metadata_type' ON "
            "'play_queues' ('client_identifier', 'account_id', 'metadata_type')");
}

// Rewrites item URIs whose fourth slash is directly followed by another slash, which shows that
// the last portion was stored without encoding. All other URIs stay untouched, and so do rows
// already rewritten if the encoder turns slashes into escapes.
void DatabaseMigrationsFixBadlyEncodedSyncItemUuids::run(Database& db) {
    // The id is optional so that a NULL id can be read without failing. It matters only when that
    // row turns out to need a rewrite.
    std::vector<std::pair<std::optional<int>, std::string>> files;
    {
        soci::rowset<soci::row> rows = db.session().prepare << "select id,item_uri from 'synchronization_files'";
        for (const soci::row& r : rows) {
            std::optional<int> id;
            if (r.get_indicator(0) != soci::i_null) id = r.get<int>(0);
            // Read without a default, so a NULL item_uri stops the migration with an exception.
            files.emplace_back(id, r.get<std::string>(1));
        }
    }
    for (auto& [id, uri] : files) {
        std::size_t fourth = nthSlash(uri, 4);
        // Three cases are left alone: fewer than four slashes, nothing after the fourth, and a
        // fourth slash followed by some other character. The length test must precede the index
        // into the string.
        if (fourth == std::string::npos || fourth + 1 >= uri.size() || uri[fourth + 1] != '/') continue;
        // An update by id could not reach this row, so the migration fails instead of leaving a
        // bad URI behind unnoticed.
        if (!id) throw soci::soci_error("Null value not allowed for this type");
        std::string fixed = uri.substr(0, fourth + 1) + urlEncode(decodeUriComponent(uri.substr(fourth + 1)));
        int rowId = *id;
        db.session() << "update 'synchronization_files' set item_uri=? where id=?", use(fixed), use(rowId);
    }
}

void DatabaseMigrationsAddStreamLanguageIndex::run(Database& db) {
    executeTolerating(db, "DROP INDEX 'index_media_streams_on_language'");
    execute(db, "CREATE INDEX 'index_media_streams_on_language' ON 'media_streams' ('language')");
}

// Carries view times up two levels of the item tree for every account that has settings rows.
void DatabaseMigrationsComputeLastViewedTree::run(Database& db) {
    for (int account : settingAccountIds(db)) {
        // The macro pair brackets both passes of one account, so each account's tree is handled as
        // a unit.
        DATABASE_TRANSACTION_BEGIN(db)
        computeLastViewedForParents(db, account, 4, 10);
        // Has to follow the pass for types 4 and 10: a row which that pass wrote for a parent of
        // type 3 or 9 is read here as a child's view time.
        computeLastViewedForParents(db, account, 3, 9);
        DATABASE_TRANSACTION_END()
    }
}

// The column has no default, so queues that already exist hold NULL until something writes a
// total.
void DatabaseMigrationsAddTotalQueueSize::run(Database& db) { execute(db, "ALTER TABLE 'play_queues' ADD 'total_items_count' integer"); }

// A link table between accounts and metadata items. Neither index is unique, so the schema itself
// does not prevent the same pair from being stored twice.
void DatabaseMigrationsAddMetadataItemAccounts::run(Database& db) {
    executeTolerating(db, "DROP TABLE 'metadata_item_accounts'");
    executeAll(db, {
                       "CREATE TABLE 'metadata_item_accounts' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, 'account_id' "
                       "integer, 'metadata_item_id' integer)",
                       "CREATE INDEX 'index_metadata_item_accounts_on_account_id' ON 'metadata_item_accounts' ('account_id' )",
                       "CREATE INDEX 'index_metadata_item_accounts_on_metadata_item_id' ON 'metadata_item_accounts' "
                       "('metadata_item_id' )",
                   });
}

void DatabaseMigrationsAddMissingAddedAtIndex::run(Database& db) {
    executeTolerating(db, "DROP INDEX 'index_metadata_items_on_added_at'");
    execute(db, "CREATE INDEX 'index_metadata_items_on_added_at' ON 'metadata_items' ('added_at')");
}

void DatabaseMigrationsAddSkipCountColumns::run(Database& db) {
    // The columns must be added before the indexes, one of which covers the new skip_count. Rows
    // already present read as 0 skips and a NULL last_skipped_at.
    executeAll(db, {
                       "ALTER TABLE 'metadata_item_settings' ADD 'skip_count' integer DEFAULT 0",
                       "ALTER TABLE 'metadata_item_settings' ADD 'last_skipped_at' datetime DEFAULT NULL",
                       "CREATE INDEX 'index_metadata_item_settings_on_view_count' ON 'metadata_item_settings' ('view_count' )",
                       "CREATE INDEX 'index_metadata_item_settings_on_view_offset' ON 'metadata_item_settings' ('view_offset' )",
                       "CREATE INDEX 'index_metadata_item_settings_on_skip_count' ON 'metadata_item_settings' ('skip_count' )",
                       "CREATE INDEX 'index_metadata_item_settings_on_rating' ON 'metadata_item_settings' ('rating' )",
                       "CREATE INDEX 'index_metadata_item_settings_on_last_viewed_at' ON 'metadata_item_settings' "
                       "('last_viewed_at' )",
                   });
}

// Existing items get NULL, meaning no audience rating.
void DatabaseMigrationsEnhanceRatings::run(Database& db) { execute(db, "ALTER TABLE 'metadata_items' ADD 'audience_rating' float"); }

// Removes view records that repeat the one before them within seconds, then lowers the matching
// view counts by the number removed. It works in two phases: the walk over the views deletes and
// tallies, and the loop over the tally corrects metadata_item_settings.
void DatabaseMigrationsFixViewCountsBustedByZMR::run(Database& db) {
    struct View {
        int id, account;
        std::string guid;
        std::tm viewedAt;
    };
    std::vector<View> views;
    {
        // The ordering is what makes the comparison with only the previous row work: all views of
        // one item by one account stand next to each other, in the order they were written.
        soci::rowset<soci::row> rows = db.session().prepare << "select id,account_id,guid,viewed_at from metadata_item_views order by "
                                                               "account_id,guid,id";
        for (const soci::row& r : rows)
            views.push_back({r.get<int>(0, -1), r.get<int>(1, -1), r.get<std::string>(2, ""), r.get<std::tm>(3, zeroTime())});
    }

    // Number of deleted views by account and then by guid, so each settings row is corrected once,
    // whatever the number of repeats.
    std::map<int, std::map<std::string, int>> repeats;
    // A repeat is the same account's report of the same item: the walk goes on from one account's
    // views to the next one's, and another account watching that item a moment apart (or earlier)
    // watched it indeed; taken for a repeat, its view and one of its plays would be lost.
    int previousAccount = -1;
    std::string previousGuid;
    std::time_t previousT = 0;
    for (View& view : views) {
        // A copy, because mktime normalises the structure it is given.
        std::tm local = view.viewedAt;
        // A negative tm_isdst makes mktime decide itself whether daylight saving time applied at
        // that moment.
        local.tm_isdst = -1;
        std::time_t t = std::mktime(&local);
        // Ids follow the order views were written, not always their times (a clock put back, a
        // journey across time zones: the times are local). A view hours before the previous one
        // is another play, not a second report of it.
        const std::time_t apart = t > previousT ? t - previousT : previousT - t;
        // The limit is inclusive: views 19 seconds apart are a repeat, 20 seconds apart are two
        // plays.
        if (apart <= 19 && view.guid == previousGuid && view.account == previousAccount) {
            db.session() << "delete from metadata_item_views where id=?", use(view.id);
            ++repeats[view.account][view.guid];
        }
        previousAccount = view.account;
        previousGuid = view.guid;
        // Also advanced past a deleted view, so repeats chain. Views at seconds 0, 15 and 30 leave
        // only the first, although the third is 30 seconds after it.
        previousT = t;
    }

    for (auto& [account, guids] : repeats) {
        for (auto& [guid, repeated] : guids) {
            int viewCount = 0;
            soci::indicator ind = soci::i_ok;
            int accountId = account;
            std::string itemGuid = guid;
            db.session() << "select view_count from metadata_item_settings where guid=? and account_id=?", into(viewCount, ind),
                use(itemGuid), use(accountId);
            // A NULL count is treated like a missing settings row, for which viewCount keeps its
            // initial 0. Both are skipped by the next test.
            if (ind == soci::i_null) viewCount = 0;
            if (viewCount < 2) continue;
            // At least one play always remains. With 3 repeats and a count of 3, 2 are taken off
            // and 1 is left; with 1 repeat and a count of 5, the result is 4.
            int remove = std::min(repeated, viewCount - 1);
            db.session() << "update metadata_item_settings set view_count=view_count-? where guid=? and account_id=?", use(remove),
                use(itemGuid), use(accountId);
        }
    }
}

// Fills parent view counts for every account, including those that the last-viewed computation set
// to NULL. It sums whatever the children hold at this time, so corrections to their counts need to
// be made before it runs.
void DatabaseMigrationsComputeViewCounts::run(Database& db) {
    for (int account : settingAccountIds(db)) {
        DATABASE_TRANSACTION_BEGIN(db)
        computeViewCountsForParents(db, account, 4, 10);
        // Reads the sums just stored by the pass for types 4 and 10. For example, two type 3 items
        // given 5 and 2 there yield 7 for their common parent.
        computeViewCountsForParents(db, account, 3, 9);
        DATABASE_TRANSACTION_END()
    }
}

void DatabaseMigrationsAddIndexAndEnhanceTaggings::run(Database& db) {
    // The last statement clears every audience_rating, so the column starts out empty again while
    // the column itself stays. The index needs no prior drop as long as its name is new to the
    // database.
    executeAll(db, {
                       "ALTER TABLE 'taggings' ADD 'extra_data' varchar(255)",
                       "CREATE INDEX 'index_metadata_items_on_originally_available_at' ON 'metadata_items' "
                       "('originally_available_at' )",
                       "UPDATE metadata_items set audience_rating = null where audience_rating is not null",
                   });
}

// Creates the tables that record what each sync list contains, then adds change tracking columns
// to the library tables they refer to. The four synced tables start empty, while the altered
// tables keep their rows.
void DatabaseMigrationsAddSync2Schema::run(Database& db) {
    createSyncedMetadataItems(db);

    executeTolerating(db, "DROP TABLE 'synced_play_queue_generators'");
    // As with the synced items, the unique index allows a generator only once per sync list.
    executeAll(db, {
                       "CREATE TABLE 'synced_play_queue_generators' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, 'sync_list_id' "
                       "integer(8), 'sync_item_id' integer(8), 'playlist_id' integer, 'play_queue_generator_id' integer, "
                       "'changed_at' integer(8), 'state' integer, 'state_context' integer)",
                       "CREATE INDEX 'index_synced_play_queue_generators_on_sync_list_id' ON 'synced_play_queue_generators' "
                       "('sync_list_id' )",
                       "CREATE INDEX 'index_synced_play_queue_generators_on_sync_item_id' ON 'synced_play_queue_generators' "
                       "('sync_item_id' )",
                       "CREATE INDEX 'index_synced_play_queue_generators_on_playlist_id' ON 'synced_play_queue_generators' "
                       "('playlist_id' )",
                       "CREATE INDEX 'index_synced_play_queue_generators_on_play_queue_generator_id' ON "
                       "'synced_play_queue_generators' ('play_queue_generator_id' )",
                       "CREATE INDEX 'index_synced_play_queue_generators_on_changed_at' ON 'synced_play_queue_generators' "
                       "('changed_at' )",
                       "CREATE INDEX 'index_synced_play_queue_generators_on_state' ON 'synced_play_queue_generators' ('state' )",
                       "CREATE UNIQUE INDEX 'index_synced_play_queue_generators_on_sync_list_id_and_play_queue_generator_id' ON "
                       "'synced_play_queue_generators' ('sync_list_id', 'play_queue_generator_id' )",
                   });

    executeTolerating(db, "DROP TABLE 'synced_ancestor_items'");
    // One row per list and item, with a reference_count, so an ancestor shared by several synced
    // items needs no second row.
    executeAll(db, {
                       "CREATE TABLE 'synced_ancestor_items' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, 'sync_list_id' "
                       "integer(8), 'metadata_item_id' integer, 'changed_at' integer(8), 'reference_count' integer)",
                       "CREATE INDEX 'index_synced_ancestor_items_on_sync_list_id' ON 'synced_ancestor_items' ('sync_list_id' )",
                       "CREATE INDEX 'index_synced_ancestor_items_on_metadata_item_id' ON 'synced_ancestor_items' "
                       "('metadata_item_id' )",
                       "CREATE INDEX 'index_synced_ancestor_items_on_changed_at' ON 'synced_ancestor_items' ('changed_at' )",
                       "CREATE INDEX 'index_synced_ancestor_items_on_reference_count' ON 'synced_ancestor_items' "
                       "('reference_count' )",
                       "CREATE UNIQUE INDEX 'index_synced_ancestor_items_on_sync_list_id_and_metadata_item_id' ON "
                       "'synced_ancestor_items' ('sync_list_id', 'metadata_item_id' )",
                   });

    executeTolerating(db, "DROP TABLE 'synced_library_sections'");
    // Same shape as the ancestors table, with library sections in place of metadata items.
    executeAll(db, {
                       "CREATE TABLE 'synced_library_sections' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, 'sync_list_id' "
                       "integer(8), 'library_section_id' integer, 'changed_at' integer(8), 'reference_count' integer)",
                       "CREATE INDEX 'index_synced_library_sections_on_sync_list_id' ON 'synced_library_sections' ('sync_list_id' )",
                       "CREATE INDEX 'index_synced_library_sections_on_library_section_id' ON 'synced_library_sections' "
                       "('library_section_id' )",
                       "CREATE INDEX 'index_synced_library_sections_on_changed_at' ON 'synced_library_sections' ('changed_at' )",
                       "CREATE INDEX 'index_synced_library_sections_on_reference_count' ON 'synced_library_sections' "
                       "('reference_count' )",
                       "CREATE UNIQUE INDEX 'index_synced_library_sections_on_sync_list_id_and_library_section_id' ON "
                       "'synced_library_sections' ('sync_list_id', 'library_section_id' )",
                   });

    // Changestamp columns: 0 for the rows already there.
    executeAll(db, {
                       "ALTER TABLE 'metadata_items' ADD 'changed_at' integer(8) default '0'",
                       "CREATE INDEX 'index_metadata_items_on_changed_at' ON 'metadata_items' ('changed_at' )",
                       "ALTER TABLE 'metadata_items' ADD 'resources_changed_at' integer(8) default '0'",
                       "CREATE INDEX 'index_metadata_items_on_resources_changed_at' ON 'metadata_items' ('resources_changed_at' )",
                   });
    // The same two statements for each table, the index name being built from the table name:
    // library_sections gets index_library_sections_on_changed_at. All four tables must exist
    // beforehand, play_queue_generators included.
    for (std::string table : {"library_sections", "play_queue_generators", "metadata_item_settings", "media_part_settings"}) {
        // Must run before the index below, which names the new column. It fails if the column is
        // already there.
        execute(db, "ALTER TABLE '" + table + "' ADD 'changed_at' integer(8) default '0'");
        execute(db, "CREATE INDEX 'index_" + table + "_on_changed_at' ON '" + table + "' ('changed_at' )");
    }
}

void DatabaseMigrationsDeuniqueifyTagsIndex::run(Database& db) {
    // The replacement has the same name, so the old index must be gone before the create. Without
    // UNIQUE, several tags rows may share a type and text, while lookups by that pair stay
    // indexed.
    executeTolerating(db, "DROP INDEX 'index_tags_on_tag_type_and_tag'");
    execute(db, "CREATE INDEX 'index_tags_on_tag_type_and_tag' ON 'tags' ('tag_type', 'tag')");
}

// Rebuilds synced_metadata_items through the same helper as DatabaseMigrationsAddSync2Schema, so
// any rows collected since then are discarded. The other synced tables are not touched.
void DatabaseMigrationsFixSync2Schema::run(Database& db) { createSyncedMetadataItems(db); }

// Creates the version table empty; no first version row is inserted here.
void DatabaseMigrationsAddSyncSchemaVersions::run(Database& db) {
    executeTolerating(db, "DROP TABLE 'sync_schema_versions'");
    execute(db,
            "CREATE TABLE 'sync_schema_versions' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, 'version' "
            "integer, 'changed_at' integer(8))");
    executeTolerating(db, "DROP INDEX 'index_sync_schema_versions_on_changed_at'");
    execute(db, "CREATE INDEX 'index_sync_schema_versions_on_changed_at' ON 'sync_schema_versions' ('changed_at')");
}

void DatabaseMigrationsFixNullCreationTimestamps::run(Database& db) {
    // The order sets the preference: updated_at is used where it exists, and the second statement
    // reaches only rows still without a value. An item with neither date keeps its NULL.
    executeAll(db, {
                       "UPDATE metadata_items set created_at=updated_at where created_at is null",
                       "UPDATE metadata_items set created_at=added_at where created_at is null",
                   });
}

void DatabaseMigrationsAddSyncAncestorFirstPackagedAt::run(Database& db) {
    // Brings these three tables level with synced_metadata_items, whose create statement already
    // has first_packaged_at. Rows already present get NULL, and all three tables must exist by
    // now.
    executeAll(db, {
                       "ALTER TABLE 'synced_play_queue_generators' ADD 'first_packaged_at' integer(8)",
                       "ALTER TABLE 'synced_ancestor_items' ADD 'first_packaged_at' integer(8)",
                       "ALTER TABLE 'synced_library_sections' ADD 'first_packaged_at' integer(8)",
                   });
}

}  // namespace vorn::server
