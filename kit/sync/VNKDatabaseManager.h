#pragma once
// The sync engine's writer of the embedded server's library database: one connection on a serial
// queue, row actions turned into SQL, and two identifier lookups. Only the library tables named
// below ever reach SQL text; column names from a server reach it only after the file confirmed
// them, quoted; every value is bound.

#include "platform/base/Object.h"
#include "platform/data/DatabaseQueue.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class VNKDatabaseAction;
class VNKDatabaseChange;

inline const std::string VNKDatabaseErrorDomain = "VNKDatabaseErrorDomain";
inline constexpr int64_t VNKDatabaseErrorUnknownActionType = 1;

// Table names of the library database.
inline const std::string VNKLibraryTableDirectories = "directories";
inline const std::string VNKLibraryTableLibrarySections = "library_sections";
inline const std::string VNKLibraryTableLibrarySectionPermissions = "library_section_permissions";
inline const std::string VNKLibraryTableLibraryTimelineEntries = "library_timeline_entries";
inline const std::string VNKLibraryTableMediaItems = "media_items";
inline const std::string VNKLibraryTableMediaItemSettings = "media_item_settings";
inline const std::string VNKLibraryTableMediaParts = "media_parts";
inline const std::string VNKLibraryTableMediaPartSettings = "media_part_settings";
inline const std::string VNKLibraryTableMediaStreams = "media_streams";
inline const std::string VNKLibraryTableMetadataItems = "metadata_items";
inline const std::string VNKLibraryTableMetadataItemAccounts = "metadata_item_accounts";
inline const std::string VNKLibraryTableMetadataItemSettings = "metadata_item_settings";
inline const std::string VNKLibraryTableMetadataItemViews = "metadata_item_views";
inline const std::string VNKLibraryTableMetadataRelations = "metadata_relations";
inline const std::string VNKLibraryTablePlayQueueGenerators = "play_queue_generators";
inline const std::string VNKLibraryTablePlayQueueItems = "play_queue_items";
inline const std::string VNKLibraryTablePlayQueues = "play_queues";
inline const std::string VNKLibraryTableSectionLocations = "section_locations";
inline const std::string VNKLibraryTableSchemaMigrations = "schema_migrations";
inline const std::string VNKLibraryTableTaggings = "taggings";
inline const std::string VNKLibraryTableTags = "tags";

// Whether a table name from a server may be written by the sync engine.
bool VNKLibraryTableIsSyncable(const std::string& table);

// The library-database writers on an open handle (inside the manager's queue).
namespace LibraryDatabase {
bool applyAction(platform::data::Database& db, const VNKDatabaseAction& action, platform::ErrorPtr* error);
int64_t metadataItemIDForMediaID(platform::data::Database& db, int64_t mediaID);
int64_t metadataItemIDForPartID(platform::data::Database& db, int64_t partID);
}  // namespace LibraryDatabase

class VNKDatabaseManager : public platform::runtime::Object {
    VN_CLASS(VNKDatabaseManager, Object)
    using TransactionBlock = std::function<void(platform::data::Database& db, bool& rollback)>;

    // Null when the file cannot be opened.
    static std::shared_ptr<VNKDatabaseManager> initWithPath(const std::string& path);
    static std::shared_ptr<VNKDatabaseManager> initWithQueue(std::shared_ptr<platform::data::DatabaseQueue> queue);
    explicit VNKDatabaseManager(std::shared_ptr<platform::data::DatabaseQueue> queue);

    const std::shared_ptr<platform::data::DatabaseQueue>& queue() const { return queue_; }

    bool applyActionWithError(const VNKDatabaseAction& action, platform::ErrorPtr* error);
    bool applyActionsWithError(const std::vector<std::shared_ptr<VNKDatabaseAction>>& actions, platform::ErrorPtr* error);
    bool applyChangeWithError(const VNKDatabaseChange& change, platform::ErrorPtr* error);
    bool applyChangesWithError(const std::vector<std::shared_ptr<VNKDatabaseChange>>& changes, platform::ErrorPtr* error);
    // True when the block's transaction committed.
    bool executeTransaction(const TransactionBlock& block);
    // Reads outside a transaction.
    bool inDatabase(const std::function<void(platform::data::Database&)>& block);

    bool hasSyncedMetadataWithID(int64_t metadataItemID);
    // Whether the part's row names a file that is on disk.
    bool hasFileForPartWithID(int64_t partID);
    std::vector<int64_t> mediaItemIDsForMetadataItemID(int64_t metadataItemID);
    // The identifiers that are rows of the table; empty with the error when the table cannot be read.
    std::vector<int64_t> arrayOfIDsCommonWithArrayInTable(const std::vector<int64_t>& identifiers, const std::string& table,
                                                          platform::ErrorPtr* error = nullptr);

    static bool applyActionsToDatabase(platform::data::Database& db, const std::vector<std::shared_ptr<VNKDatabaseAction>>& actions,
                                       platform::ErrorPtr* error);
    static std::optional<platform::data::Rows> valuesMatchingFromTable(const platform::foundation::Dictionary& values,
                                                                       const std::string& table, platform::data::Database& db,
                                                                       platform::ErrorPtr* error);

private:
    const std::shared_ptr<platform::data::DatabaseQueue> queue_;
};
