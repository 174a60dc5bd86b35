/*
 * Gives each library migration its own final subclass of DatabaseMigration, stamped out by a macro
 * that exists only within this header. An entry fixes two things at compile time, the version
 * string handed to the base constructor and the answer of needsOptimize; the work itself sits in
 * run, which is only declared here and gets the Database to change as its argument. The classes
 * add no data members, so nothing passes from one step to another through them. The deletion-state
 * helper at the end is a free function, which lets two migrations call it without sharing a base
 * class of their own.
 */
#pragma once
// The concrete library migrations. Only the registry and tests need the classes; everyone
// else goes through libraryMigrations().
#include "server/database/DatabaseMigration.h"

namespace vorn::server {

// AddMediaSettings below, for example, becomes a class whose constructor passes "20110123005345"
// to DatabaseMigration and whose needsOptimize returns true. The expansion already ends in "};",
// so the entries carry no semicolon. run has no body here: a new entry needs a definition of its
// own run in namespace vorn::server, or the program fails to link once the class is constructed.
// Both overrides are marked as such, so a changed signature in the base class stops the build
// instead of quietly adding a second method. Keep line comments out of the body, because the
// trailing backslash would pull the next line into them.
#define VORN_LIBRARY_MIGRATION(Name, Version, Optimize) \
    class Name final : public DatabaseMigration { \
    public: \
        Name() : DatabaseMigration(Version) {} \
        bool needsOptimize() override { return Optimize; } \
        void run(Database& db) override; \
    };

// The lines only declare classes, so their order runs nothing, and it isn't strictly by version:
// "20110409010721" stands before "20110403060904". The versions all have fourteen digits, so
// comparing them as text or as numbers gives the same order. A repeated class name fails to
// compile, but a repeated version does not. SQLite drops a table's triggers along with the table,
// so a step that rebuilds a counted table has to create its counting and logging triggers again;
// until then TableChangeTracker treats it as uncounted, and any commit renews the numbers of
// statements reading it.
VORN_LIBRARY_MIGRATION(DatabaseMigrationAddScanState, "20101001034731", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationAddPartIDToStreamState, "20101106014611", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationFixHashesOnBigFiles, "20101108123901", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationFixPersonalMediaSectionLanguages, "20101213214640", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationAddMediaSettings, "20110123005345", true)
VORN_LIBRARY_MIGRATION(DatabaseMigrationAddAccountColumns, "20110208224235", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationAddCountryColumn, "20110210210219", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationAddChannelCountToStreams, "20110213224325", true)
VORN_LIBRARY_MIGRATION(DatabaseMigrationAddSoftDeletionColumns, "20110228205754", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationAddSoftDeletionColumnForDirectories, "20110303103325", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationFixMinusOneGuids, "20110318010108", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationFixPartiallyDeletedItemsDELETED, "20110318042447", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationMakeSureDirectoryHasSoftDeletion, "20110321192336", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationFixAncestorDeletionStateDELETED, "20110409010721", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationEnhanceLibrarySections, "20110403060904", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationFixSmallViewOffsets, "20110419033239", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationFixPartiallyDeletedItems, "20110609004841", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationFixAncestorDeletionState, "20110609004928", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationFixMediaStreams, "20110609004946", true)
VORN_LIBRARY_MIGRATION(DatabaseMigrationAddFieldsToStreams, "20110627212748", true)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsAddIndexForRecentlyAddedQueries, "20110824001751", true)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsMoveToPrecomposedUtf8Filenames, "20111210074434", true)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsFixEpisodeGuidsWithoutIndexes, "20120128005603", true)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsAddEnhancedMediaAnalysis, "20120328011928", true)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsAddEnhancedMediaAnalysis2, "20120430195613", true)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsAddAnalyzeInformation, "20120601092900", true)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsWhackLibraryTimeline, "20120621065053", true)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsAddLibrarySectionsUuid, "20120621223321", true)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsAddSynchronizationFilesTable, "20120807024646", true)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsAddTagValue, "20120924061056", true)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsAddHashToMetadataItem, "20120926052159", true)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsFixShortOpenSubtitlesHashes, "20121011035113", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsAddCloudSyncFilesTable, "20130419192604", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsFixAFewThings, "20130725054748", true)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsAddPlaylists, "20130809052006", true)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsAddScanningIndexes, "20130828040137", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsFixBogusDirectories, "20131026213608", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsRedoPlaylistsSchema, "20131110155400", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsFixBadlyEncodedSyncItemUuids, "20131120000000", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsAddStreamLanguageIndex, "20140115061336", true)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsComputeLastViewedTree, "20140203073610", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsAddTotalQueueSize, "20140227213926", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsAddMetadataItemAccounts, "20140406023548", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsAddMissingAddedAtIndex, "20140708200053", true)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsAddSkipCountColumns, "20140720200657", true)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsEnhanceRatings, "20140810002525", true)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsFixViewCountsBustedByZMR, "20140811001121", true)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsComputeViewCounts, "20140811002027", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsAddIndexAndEnhanceTaggings, "20140829040944", true)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsAddSync2Schema, "20140617214540", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsDeuniqueifyTagsIndex, "20150116180125", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsFixSync2Schema, "20150414163622", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsAddSyncSchemaVersions, "20150505122642", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsFixNullCreationTimestamps, "20150523204431", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsAddSyncAncestorFirstPackagedAt, "20150608182542", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsAddListingIndexes, "20261214180000", true)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsAddTableChangeCounters, "20261215120000", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsAddItemChangeLog, "20261215160000", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsAddAddedAtListingIndex, "20261216020000", false)
VORN_LIBRARY_MIGRATION(DatabaseMigrationsAddTitleListingIndexWithoutCase, "20261230200000", false)

#undef VORN_LIBRARY_MIGRATION

// The deletion-state walk shared by two repairs: recomputes one item's soft-deletion mark
// from a count of deleted rows and continues with its parent.
void updateDeletionState(Database& db, int itemId, const char* countSource);

}  // namespace vorn::server
