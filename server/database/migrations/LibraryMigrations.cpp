/*
 * Lists the library's schema migrations and hands them out as new objects on each call, typed by
 * their common base so that a caller can run them without knowing the concrete steps. Position in
 * the list carries the dependencies: later steps alter tables and read columns that earlier ones
 * create, and nothing here sorts or checks them. No database is passed in while the list is built;
 * the work on one is left to the run methods, which receive it. The last five entries add the
 * indexes, counters and triggers that serve listings, so they come after the steps that shape the
 * tables they watch.
 */
#include "server/database/migrations/LibraryMigrations.h"

#include "server/database/migrations/LibraryMigrationSteps.h"

namespace vorn::server {

// Registry order, not version order: entry 14 precedes 15 and entry 50 follows 49 although
// their versions sort the other way. Databases in the field recorded them in this order.
std::vector<std::shared_ptr<DatabaseMigration>> libraryMigrations() {
    // Moving an entry can lose data or stop an upgrade. Entry 2 drops and recreates media_streams,
    // entry 8 adds its channels column and entry 20 its bitrate; run after them, entry 2 would
    // throw both columns away. Entry 17 reads deleted_at from metadata_items, added by entry 6,
    // and from media_items, added by entry 9, so it fails if it comes before either. The two names
    // ending in DELETED, entries 12 and 14, do nothing when run but still hold their places in the
    // recorded order. A new migration therefore belongs at the end, where it finds the schema the
    // others leave.
    return {
        std::make_shared<DatabaseMigrationAddScanState>(),
        std::make_shared<DatabaseMigrationAddPartIDToStreamState>(),
        std::make_shared<DatabaseMigrationFixHashesOnBigFiles>(),
        std::make_shared<DatabaseMigrationFixPersonalMediaSectionLanguages>(),
        std::make_shared<DatabaseMigrationAddMediaSettings>(),
        std::make_shared<DatabaseMigrationAddAccountColumns>(),
        std::make_shared<DatabaseMigrationAddCountryColumn>(),
        std::make_shared<DatabaseMigrationAddChannelCountToStreams>(),
        std::make_shared<DatabaseMigrationAddSoftDeletionColumns>(),
        std::make_shared<DatabaseMigrationAddSoftDeletionColumnForDirectories>(),
        std::make_shared<DatabaseMigrationFixMinusOneGuids>(),
        std::make_shared<DatabaseMigrationFixPartiallyDeletedItemsDELETED>(),
        std::make_shared<DatabaseMigrationMakeSureDirectoryHasSoftDeletion>(),
        std::make_shared<DatabaseMigrationFixAncestorDeletionStateDELETED>(),
        std::make_shared<DatabaseMigrationEnhanceLibrarySections>(),
        std::make_shared<DatabaseMigrationFixSmallViewOffsets>(),
        std::make_shared<DatabaseMigrationFixPartiallyDeletedItems>(),
        std::make_shared<DatabaseMigrationFixAncestorDeletionState>(),
        std::make_shared<DatabaseMigrationFixMediaStreams>(),
        std::make_shared<DatabaseMigrationAddFieldsToStreams>(),
        std::make_shared<DatabaseMigrationsAddIndexForRecentlyAddedQueries>(),
        std::make_shared<DatabaseMigrationsMoveToPrecomposedUtf8Filenames>(),
        std::make_shared<DatabaseMigrationsFixEpisodeGuidsWithoutIndexes>(),
        std::make_shared<DatabaseMigrationsAddEnhancedMediaAnalysis>(),
        std::make_shared<DatabaseMigrationsAddEnhancedMediaAnalysis2>(),
        std::make_shared<DatabaseMigrationsAddAnalyzeInformation>(),
        std::make_shared<DatabaseMigrationsWhackLibraryTimeline>(),
        std::make_shared<DatabaseMigrationsAddLibrarySectionsUuid>(),
        std::make_shared<DatabaseMigrationsAddSynchronizationFilesTable>(),
        std::make_shared<DatabaseMigrationsAddTagValue>(),
        std::make_shared<DatabaseMigrationsAddHashToMetadataItem>(),
        std::make_shared<DatabaseMigrationsFixShortOpenSubtitlesHashes>(),
        std::make_shared<DatabaseMigrationsAddCloudSyncFilesTable>(),
        std::make_shared<DatabaseMigrationsFixAFewThings>(),
        std::make_shared<DatabaseMigrationsAddPlaylists>(),
        std::make_shared<DatabaseMigrationsAddScanningIndexes>(),
        std::make_shared<DatabaseMigrationsFixBogusDirectories>(),
        std::make_shared<DatabaseMigrationsRedoPlaylistsSchema>(),
        std::make_shared<DatabaseMigrationsFixBadlyEncodedSyncItemUuids>(),
        std::make_shared<DatabaseMigrationsAddStreamLanguageIndex>(),
        std::make_shared<DatabaseMigrationsComputeLastViewedTree>(),
        std::make_shared<DatabaseMigrationsAddTotalQueueSize>(),
        std::make_shared<DatabaseMigrationsAddMetadataItemAccounts>(),
        std::make_shared<DatabaseMigrationsAddMissingAddedAtIndex>(),
        std::make_shared<DatabaseMigrationsAddSkipCountColumns>(),
        std::make_shared<DatabaseMigrationsEnhanceRatings>(),
        std::make_shared<DatabaseMigrationsFixViewCountsBustedByZMR>(),
        std::make_shared<DatabaseMigrationsComputeViewCounts>(),
        std::make_shared<DatabaseMigrationsAddIndexAndEnhanceTaggings>(),
        std::make_shared<DatabaseMigrationsAddSync2Schema>(),
        std::make_shared<DatabaseMigrationsDeuniqueifyTagsIndex>(),
        std::make_shared<DatabaseMigrationsFixSync2Schema>(),
        std::make_shared<DatabaseMigrationsAddSyncSchemaVersions>(),
        std::make_shared<DatabaseMigrationsFixNullCreationTimestamps>(),
        std::make_shared<DatabaseMigrationsAddSyncAncestorFirstPackagedAt>(),
        std::make_shared<DatabaseMigrationsAddListingIndexes>(),
        std::make_shared<DatabaseMigrationsAddTableChangeCounters>(),
        std::make_shared<DatabaseMigrationsAddItemChangeLog>(),
        std::make_shared<DatabaseMigrationsAddAddedAtListingIndex>(),
        std::make_shared<DatabaseMigrationsAddTitleListingIndexWithoutCase>(),
    };
}

}  // namespace vorn::server
