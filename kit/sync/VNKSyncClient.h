#pragma once
// Reads a server's change stream for this device a page at a time, moves its row identifiers into
// the server's slot, writes each page into the embedded server's library database in one
// transaction, acknowledges the applied changestamp and reports finished downloads. Also answers
// what is synced, where synced files lie and how much they take, deletes everything a server
// brought and repairs rows whose parent never arrived.

#include "platform/base/Object.h"
#include "platform/base/Value.h"
#include "platform/foundation/Error.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class VNKDatabaseAction;
class VNKDatabaseChange;
class VNKDatabaseManager;
class VNKNetworkTask;
class VNKServer;
class VNKServerDevice;
class VNKStorageController;
class VNKSyncMetadataManager;
class VNKSyncServerMappingManager;
class VNKMetadata;
class VNKLibrary;

namespace platform::data {
class Database;
}
namespace platform::dispatch {
class DispatchQueue;
class OperationQueue;
}  // namespace platform::dispatch

inline const std::string VNKSyncClientErrorDomain = "VNKSyncClientError";
inline constexpr int64_t VNKSyncClientErrorServerNotRegistered = 0;

// What the engine's processor answers for one action.
enum : int64_t {
    VNKSyncActionResultNone = 0,      // nothing to add: written now
    VNKSyncActionResultExternal = 1,  // held by an external processor: not written now
    VNKSyncActionResultMigrated = 2,  // migrated by an external processor: written now
};

// A page is cut short once this many actions of it are held.
inline constexpr int64_t VNKSyncClientHeldActionLimit = 6;
inline constexpr int64_t VNKSyncClientPageLimit = 25;
// Orphan repair passes end after this many, or once a pass only finds identifiers already tried.
inline constexpr int VNKSyncClientMaximumOrphanPasses = 5;

class VNKSyncClient : public platform::runtime::Object {
    VN_CLASS(VNKSyncClient, Object)
    using ActionProcessor = std::function<int64_t(const VNKServer& server, platform::data::Database& db, VNKDatabaseAction& action)>;
    using ChangeList = std::vector<std::shared_ptr<VNKDatabaseChange>>;
    using SyncCompletion = std::function<void(const ChangeList& changes, bool more, const platform::ErrorPtr& error)>;
    using ErrorCompletion = std::function<void(const platform::ErrorPtr& error)>;

    static std::shared_ptr<VNKSyncClient> initWithIdentifier(std::string identifier, std::shared_ptr<VNKDatabaseManager> databaseManager,
                                                             std::shared_ptr<VNKSyncMetadataManager> metadataManager,
                                                             std::shared_ptr<VNKSyncServerMappingManager> mappingManager,
                                                             std::shared_ptr<VNKStorageController> storageController,
                                                             std::shared_ptr<platform::dispatch::DispatchQueue> callbackQueue = nullptr);
    VNKSyncClient(std::string identifier, std::shared_ptr<VNKDatabaseManager> databaseManager,
                  std::shared_ptr<VNKSyncMetadataManager> metadataManager, std::shared_ptr<VNKSyncServerMappingManager> mappingManager,
                  std::shared_ptr<VNKStorageController> storageController,
                  std::shared_ptr<platform::dispatch::DispatchQueue> callbackQueue);
    ~VNKSyncClient() override;

    const std::string& identifier() const { return identifier_; }
    const std::shared_ptr<VNKDatabaseManager>& databaseManager() const { return databaseManager_; }
    const std::shared_ptr<VNKSyncMetadataManager>& metadataManager() const { return metadataManager_; }
    const std::shared_ptr<VNKSyncServerMappingManager>& mappingManager() const { return mappingManager_; }
    const std::shared_ptr<VNKStorageController>& storageController() const { return storageController_; }
    const std::shared_ptr<platform::dispatch::DispatchQueue>& queue() const { return queue_; }
    const std::shared_ptr<platform::dispatch::OperationQueue>& operationQueue() const { return operationQueue_; }

    // "/sync/<identifier>/<components...>".
    std::string pathWithComponents(const std::vector<std::string>& components) const;

    // MARK: The change stream

    std::shared_ptr<VNKNetworkTask> syncFromServer(const std::shared_ptr<VNKServerDevice>& server, int64_t changestamp,
                                                   ActionProcessor actionProcessor, SyncCompletion completion);
    std::shared_ptr<VNKNetworkTask> syncFromServer(const std::shared_ptr<VNKServerDevice>& server, int64_t changestamp,
                                                   const std::optional<platform::foundation::Dictionary>& parameters,
                                                   ActionProcessor actionProcessor, SyncCompletion completion);
    std::shared_ptr<VNKNetworkTask> acknowledgeChangestampForServer(int64_t changestamp, const std::shared_ptr<VNKServerDevice>& server,
                                                                    ErrorCompletion completion);
    void notifyServerOfCompletedDownloadsForMetadataWithID(const std::shared_ptr<VNKServerDevice>& server, int64_t metadataItemID,
                                                           ErrorCompletion completion);
    int64_t handleActionForServer(VNKDatabaseAction& action, const VNKServer& server, platform::data::Database& db,
                                  const ActionProcessor& actionProcessor, platform::ErrorPtr* error);
    bool applyDatabaseChangesFromServer(const ChangeList& changes, const VNKServer& server, const ActionProcessor& actionProcessor,
                                        platform::ErrorPtr* error);

    // MARK: Identifier mapping

    // Rewrites every identifier of the change set into the server's block. False, with nothing
    // touched, when the server holds no slot or an identifier is not a row identifier that fits
    // a block.
    bool mapDatabaseChangeIDsForServer(VNKDatabaseChange& change, const VNKServer& server);
    std::string mapURIForServer(const std::string& uri, const VNKServer& server);
    // The columns of a table that hold identifiers of the same server (besides "id").
    static const std::vector<std::string>& identifierColumnsForTable(const std::string& table);

    // MARK: Synced content

    bool hasSyncedMetadata(const VNKMetadata& metadata);
    bool hasSyncedLibrary(const VNKLibrary& library);
    void setPathForPartWithID(const std::string& path, int64_t partID);
    void setPathForResourceWithIDInTable(const std::string& path, const std::string& column, int64_t rowID, const std::string& table);
    int64_t metadataIDForPartWithID(int64_t partID);
    std::optional<std::string> localFilePathForMetadataWithID(int64_t metadataItemID);
    // The "file" of one part: an item of several parts has one file for each.
    std::optional<std::string> localFilePathForPartWithID(int64_t partID);
    std::vector<std::string> mediaIDsForMetadatasWithIDs(const std::vector<int64_t>& metadataItemIDs);
    std::vector<std::string> partIDsForMetadatasWithIDs(const std::vector<int64_t>& metadataItemIDs);
    int64_t sizeOfAllMediaAndResourcesWithError(platform::ErrorPtr* error);
    // With `keepSlot` the server keeps its identifier block, so that what still names its items by
    // this device's identifiers can be mapped back later.
    bool deleteAllContentForServerWithError(const VNKServer& server, platform::ErrorPtr* error, bool keepSlot = false);
    using OrphanFetcher = std::function<void(const std::shared_ptr<VNKServerDevice>& server, const std::string& path,
                                             std::function<void(const ChangeList& changes, const platform::ErrorPtr& error)> done)>;
    // Asks the servers again for the parents the library lacks; true when a repair brought one back.
    bool checkForOrphanedRowsFromServersWithActionProcessor(const std::vector<std::shared_ptr<VNKServerDevice>>& servers,
                                                            const ActionProcessor& actionProcessor);
    bool restoreOrphanedRowsForServers(const std::vector<std::shared_ptr<VNKServerDevice>>& servers, platform::data::Database& db,
                                       const std::string& parentTable, const std::string& childTable, const std::string& column,
                                       const std::string& packagePath, const ActionProcessor& actionProcessor);

    // Test seam: runs once the content rows of a server have been deleted, before its files go
    // and its slot is freed.
    void setAfterContentRowsRemovedForTesting(std::function<void()> seam) { afterContentRowsRemovedForTesting_ = std::move(seam); }

private:
    bool hasPartWaitingForItsFile(int64_t metadataItemID);
    // Whether the server's content is being removed, so that its slot is about to be freed.
    bool isLosingSlot(const VNKServer& server);
    void applyPage(const std::shared_ptr<VNKServerDevice>& server, int64_t changestamp, const ChangeList& received,
                   const ActionProcessor& actionProcessor, const SyncCompletion& completion);
    void deliver(std::function<void()> job);
    // Fetches an orphan package and applies it; runs on the operation queue. A package that brings
    // the missing parent (device id `parentID` of `parentTable`) marks the check as restoring rows.
    void resolveOrphan(const std::shared_ptr<VNKServerDevice>& server, const std::string& path, const std::string& parentTable,
                       int64_t parentID, const ActionProcessor& actionProcessor);

    const std::string identifier_;
    const std::shared_ptr<VNKDatabaseManager> databaseManager_;
    const std::shared_ptr<VNKSyncMetadataManager> metadataManager_;
    const std::shared_ptr<VNKSyncServerMappingManager> mappingManager_;
    const std::shared_ptr<VNKStorageController> storageController_;
    const std::shared_ptr<platform::dispatch::DispatchQueue> callbackQueue_;
    const std::shared_ptr<platform::dispatch::DispatchQueue> queue_;
    const std::shared_ptr<platform::dispatch::OperationQueue> operationQueue_;
    // Orphan identifiers (table, device id) already asked for during the current check.
    std::set<std::pair<std::string, int64_t>> triedOrphans_;
    bool orphanPassQueuedNew_ = false;
    // Whether a repair of the current check brought a missing parent back.
    std::atomic<bool> orphanRestored_{false};
    std::mutex losingSlotLock_;
    std::multiset<std::string> losingSlot_;
    std::function<void()> afterContentRowsRemovedForTesting_;
};
