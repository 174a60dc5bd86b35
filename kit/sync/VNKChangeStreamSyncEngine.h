#pragma once
// The sync engine: one user owns sync, and each run walks the servers of the sync list and those
// that still hold a slot in the identifier space, reports finished downloads, applies their
// pending deletions, then reads one page of each server's change stream into the embedded
// server's library database and acknowledges it, running again while a page reports more. Rows
// that name files become download records; part rows wait until their media file has landed.
// Downloads run through the data-transfer manager, so they outlive the process. Download jobs are
// kept by item and join the list entry of their sync item.

#include "kit/sync/VNKOwnershipManager.h"
#include "kit/sync/VNKSyncDownloadJobs.h"
#include "kit/sync/VNKSyncEngineInterface.h"
#include "kit/sync/VNKSyncListEntry.h"
#include "kit/sync/VNKSyncMetadataManager.h"
#include "kit/sync/VNKSyncServerTranscodeManager.h"
#include "kit/sync/VNKSyncedMetadataSource.h"
#include "kit/transfers/VNKDataTransferManager.h"
#include "platform/base/Value.h"
#include "platform/foundation/NotificationCenter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class VNKDatabaseAction;
class VNKReachabilityManager;
class VNKSyncEventManager;
class VNKLibrary;
class VNKServer;
class VNKServerDevice;
class VNKSyncClient;
class VNKSyncDataMigrator;
class VNKSyncGarbageCollector;
class VNKSyncListEntry;
class VNKMetadata;
class VNKSyncStorageManager;

namespace platform::data {
class Database;
}

enum : int64_t {
    VNKSyncErrorNoMappingSlot = 1,
    VNKSyncErrorServerUnreachable = 2,
    VNKSyncErrorNotEnoughSpace = 3,
    VNKSyncErrorDownloadFailed = 4,
    VNKSyncErrorNotOwner = 5,
};
inline const std::string VNKSyncEngineSyncDidBegin = "VNKSyncEngineSyncDidBegin";
inline const std::string VNKSyncEngineActivityDidBegin = "VNKSyncEngineActivityDidBegin";
inline const std::string VNKSyncEngineActivityDidEnd = "VNKSyncEngineActivityDidEnd";
inline const std::string VNKSyncEngineJobDidStart = "VNKSyncEngineJobDidStart";
inline const std::string VNKSyncEngineJobProgressDidChange = "VNKSyncEngineJobProgressDidChange";
inline const std::string VNKSyncEngineWillResetNotification = "VNKSyncEngineWillResetNotification";
inline const std::string VNKSyncEngineFailedToResetNotification = "VNKSyncEngineFailedToResetNotification";

namespace platform::foundation {
class Application;
}

// What the engine needs besides the change stream: the parts that fetch and land files, and those
// a run calls on its way (play events, server transcodes, the network, the background time).
struct VNKSyncEngineDownloadParts {
    std::shared_ptr<VNKDataTransferManager> dataTransferManager;
    std::shared_ptr<VNKSyncStorageManager> storageManager;
    std::shared_ptr<VNKSyncGarbageCollector> garbageCollector;
    std::shared_ptr<VNKSyncDataMigrator> dataMigrator;
    // The folder the library database's relative file paths start from.
    std::string privateDataPath;
    // The embedded server, asked to optimize its database after changes were applied.
    std::string embeddedServerURL = "http://127.0.0.1:32400";
    // Replays the play events cached while a server was offline.
    std::shared_ptr<VNKSyncEventManager> eventManager;
    // Follows the conversions a server makes for this device; the engine becomes its delegate.
    std::shared_ptr<VNKSyncServerTranscodeManager> transcodeManager;
    // Watches the account service's host. Without one, the network never holds a run back.
    std::shared_ptr<VNKReachabilityManager> reachabilityManager;
    // The device-wide "SyncUseCellularData" setting, read and written.
    std::function<bool()> useCellularData;
    std::function<void(bool)> setUseCellularData;
    // Holds a background task for each run; the shared application when none is given.
    std::shared_ptr<platform::foundation::Application> application;
};

namespace platform::dispatch {
class DispatchQueue;
}

class VNKChangeStreamSyncEngine : public VNKSyncEngine,
                                  public VNKSyncJobDelegate,
                                  public VNKOwnershipManagerDelegate,
                                  public VNKSyncListManagerDelegate,
                                  public VNKDataTransferManagerDelegate,
                                  public VNKSyncServerTranscodeManagerDelegate,
                                  public VNKSyncedMetadataSource {
    VN_CLASS(VNKChangeStreamSyncEngine, VNKSyncEngine)
    // The server with that identifier, from the server manager; none when it is not known now.
    using DeviceLookup = std::function<std::shared_ptr<VNKServerDevice>(const std::string& identifier)>;

    static std::shared_ptr<VNKChangeStreamSyncEngine> initWithClient(std::shared_ptr<VNKSyncClient> client,
                                                                     std::shared_ptr<VNKOwnershipManager> ownershipManager,
                                                                     DeviceLookup deviceWithIdentifier,
                                                                     std::shared_ptr<platform::foundation::NotificationCenter> center);
    VNKChangeStreamSyncEngine(std::shared_ptr<VNKSyncClient> client, std::shared_ptr<VNKOwnershipManager> ownershipManager,
                              DeviceLookup deviceWithIdentifier, std::shared_ptr<platform::foundation::NotificationCenter> center);
    void init() override;
    ~VNKChangeStreamSyncEngine() override;

    const std::shared_ptr<VNKSyncClient>& client() const { return client_; }
    const std::shared_ptr<VNKOwnershipManager>& ownershipManager() const { return ownershipManager_; }
    VNKSyncDownloadJobs& downloadJobs() { return *downloadJobs_; }

    // Starts a run unless one is under way; then the running one goes round once more.
    void sync() override { syncAfterRefreshingSyncListRefreshServers(true, false); }
    // False when no run was started: one is under way (it runs once more, refreshing nothing),
    // another user owns sync, or nobody may take it.
    bool syncAfterRefreshingSyncListRefreshServers(bool refreshSyncList, bool refreshServers);
    bool isIdle() const;
    // The serial queue runs and landed downloads go through; whoever tears the engine down waits
    // on it for the work a finished or failed download left there.
    const std::shared_ptr<platform::dispatch::DispatchQueue>& syncQueue() const { return syncQueue_; }
    // The servers of the sync list's items, then those that only hold a slot in the mapping.
    std::vector<std::shared_ptr<VNKServerDevice>> serversWithSyncContent() const;
    std::vector<std::shared_ptr<VNKServerDevice>> serversWithoutSyncContent() const;
    std::shared_ptr<VNKServerDevice> serverWithIdentifier(const std::string& identifier) const {
        return deviceWithIdentifier_ ? deviceWithIdentifier_(identifier) : nullptr;
    }
    std::shared_ptr<VNKSyncListManager> listManager() override { return listManager_; }
    // Set once while the engine is wired, before the first run: the engine keeps one list entry
    // per item of the list, made with `context`.
    void setListManager(std::shared_ptr<VNKSyncListManager> listManager, VNKSyncListEntryContext context);
    // Entries follow the sync list: kept for items still listed (with the new item), made for new
    // ones, dropped for items gone.
    void refreshSyncListEntries();
    void syncListManagerDidRefreshSyncList(VNKSyncListManager&) override {
        refreshSyncListEntries();
        updateProgress();
    }
    // Moved to the main queue: the overall progress, then VNKSyncEngineJobProgressDidChange with
    // the job.
    void syncJobProgressDidChange(VNKSyncJob& job) override;
    // The whole sync list: 1000 units per item of each entry's sync item, done as far as the
    // entry's own progress. With no download job left, the download counts start over.
    platform::net::TransferProgress& progress() { return *progress_; }
    void updateProgress();
    // Asks the connected servers with sync content (1.1.0 and later) for the rows whose parent
    // the library lost; true when rows were restored, which calls for another run.
    bool checkForOrphanedDatabaseRows();
    bool isSyncing() const;
    // Test seam: runs on the transfers' queue once a failed download has been handed to its job,
    // before the failure callback returns.
    void setAfterDownloadFailureHandedToJobForTesting(std::function<void()> seam) { afterFailureHandedToJobForTesting_ = std::move(seam); }
    // Test seam: runs on the transfers' queue as they report a failed download, before the engine
    // handles the report.
    void setBeforeDownloadFailureReportHandledForTesting(std::function<void()> seam) {
        beforeFailureReportHandledForTesting_ = std::move(seam);
    }
    // Test seam: runs on the engine's queue as a download pass is about to add the download of a
    // record it read, inside the pass's transaction. Set while no pass runs.
    void setBeforeDownloadAddedForTesting(std::function<void()> seam) { beforeDownloadAddedForTesting_ = std::move(seam); }
    // Test seam: runs on the transfers' queue as a download that came is about to be stored, once
    // its record has been read.
    void setBeforeDownloadLandsForTesting(std::function<void()> seam) { beforeDownloadLandsForTesting_ = std::move(seam); }
    // Test seam: how long a run waits for any one of its steps (a page, a refresh, an
    // acknowledgement) before it gives the step up; five minutes unless a test shortens it.
    static void setStepTimeoutForTesting(std::chrono::milliseconds bound);

    // The entries of the device's sync list, one per sync item.
    std::vector<std::shared_ptr<VNKSyncListEntry>> syncListEntries() const;
    void setSyncListEntries(std::vector<std::shared_ptr<VNKSyncListEntry>> entries);
    std::shared_ptr<VNKSyncListEntry> syncListEntryWithSyncItemID(int64_t syncItemID) const;

    void ownershipManagerOwnerDidBecomeActiveUser(VNKOwnershipManager& manager) override;
    // A run belongs to the account it started for: when the owner is about to leave, the run is
    // cancelled before another account's answers can reach it.
    void ownershipManagerOwnerWillResignActiveUser(VNKOwnershipManager& manager) override;

    // MARK: Downloads

    // Set once while the engine is wired; the engine becomes the transfer manager's delegate and
    // takes back the download tasks that outlived an earlier process.
    void setDownloadParts(VNKSyncEngineDownloadParts parts);
    const VNKSyncEngineDownloadParts& downloadParts() const { return parts_; }

    // Answers VNKSyncActionResultNone, ...External (held until its file lands) or ...Migrated.
    // `unrecorded`, when given, is set when a file's download record could not be stored: the
    // page must then not be acknowledged, or the file would never be fetched. `takenOver`, when
    // given, hears each file moved in from the earlier layout that the action takes over, which
    // then stays known as moved in until the caller says otherwise: the page may yet be rolled back
    // or come again, and must then find the file again. `aheadOfTheStream` is set for the pending
    // removals a run applies before the rest of the stream, which then comes again from the same
    // changestamp: what a removal leaves to the rows of that time waits for the stream's own order.
    int64_t performAdditionalProcessingForDatabaseActionFromServerInDatabaseErrorHandler(
        VNKDatabaseAction& action, const VNKServer& server, platform::data::Database& db,
        const std::function<void(const platform::ErrorPtr&)>& errorHandler, std::atomic<bool>* unrecorded = nullptr,
        const std::function<void(const std::string& relativePath)>& takenOver = nullptr, bool aheadOfTheStream = false);
    static std::string databaseColumnForKeyInTable(const std::string& key, const std::string& table);
    // The file of a row under the sync storage (table/id/key[.extension]); none when a part of it
    // is not one the engine writes: a table it does not sync, a key or extension outside the
    // allowed characters, or a path that would leave the sync storage.
    std::optional<std::string> syncFilePathForIDKeyInTable(int64_t iden, const std::string& key, const std::string& table,
                                                           const std::string& extension) const;
    void enqueuePendingDownloads();
    void sendDownloadNotificationsForServer(const std::shared_ptr<VNKServerDevice>& server);
    VNKSyncMetadataManager::Record recordForTask(const VNKDataTransferTaskPtr& task);
    void optimizeDatabaseWithCompletionHandler(std::function<void(const platform::ErrorPtr&)> completion);

    // Cellular sync allowed, or the account service known to be reachable over Wi-Fi.
    bool canSyncWithCurrentNetworkConditions() const;
    bool useCellularData() const { return parts_.useCellularData && parts_.useCellularData(); }
    void setUseCellularData(bool use) const {
        if (parts_.setUseCellularData) parts_.setUseCellularData(use);
    }
    size_t numberOfTranscodeJobs() const { return parts_.transcodeManager ? parts_.transcodeManager->numberOfTranscodeJobs() : 0; }
    // Only the owner may: forgets every job, download and sync item, then runs once asking the
    // servers to refresh. Synced files and rows go in the runs that follow.
    void resetWithCompletionHandler(std::function<void(const platform::ErrorPtr&)> completion);

    // VNKSyncServerTranscodeManagerDelegate
    void syncServerTranscodeManagerJobDidBegin(VNKSyncServerTranscodeManager& manager,
                                               const std::shared_ptr<VNKSyncTranscodeJob>& job) override;
    void syncServerTranscodeManagerJobDidEnd(VNKSyncServerTranscodeManager& manager,
                                             const std::shared_ptr<VNKSyncTranscodeJob>& job) override;
    void syncServerTranscodeManagerDidRefreshJobs(VNKSyncServerTranscodeManager& manager) override;

    bool isActive() const { return active_.load(); }
    void setActive(bool active);
    bool wasCancelled() const;
    bool cancelSync();
    std::vector<platform::ErrorPtr> cumulativeErrors() const;
    std::vector<platform::ErrorPtr> lastSyncErrors() const;
    std::map<int64_t, int64_t> lastSyncErrorCounts() const;
    void setLastSyncErrors(std::vector<platform::ErrorPtr> errors);
    // Server identifier -> when its last change-stream pass finished.
    std::map<std::string, platform::foundation::Date> lastSyncDates() const;
    // Writes "SyncEngineInfo" (the last sync dates) and "SyncEngineState" (the last run's errors)
    // into the sync storage; the engine reads both back when it is made.
    void saveInfo();
    int64_t totalDownloadSize() const { return totalDownloadSize_.load(); }
    int64_t downloadJobSuccessCount() const { return downloadJobSuccessCount_.load(); }

    // VNKDataTransferManagerDelegate
    std::optional<std::string> dataTransferManagerDownloadDidFinishForTask(VNKDataTransferManager& manager,
                                                                           const VNKDataTransferTaskPtr& task,
                                                                           const std::string& location) override;
    void dataTransferManagerTaskDidFailWithError(VNKDataTransferManager& manager, const VNKDataTransferTaskPtr& task,
                                                 const platform::ErrorPtr& error) override;
    void dataTransferManagerDownloadTaskDidBegin(VNKDataTransferManager& manager, const VNKDataTransferTaskPtr& task) override;
    bool dataTransferManagerShouldStartRestartedHeldTask(VNKDataTransferManager& manager, const VNKDataTransferTaskPtr& held,
                                                         const VNKDataTransferTaskPtr& replacement) override;

    // VNKSyncJobDelegate
    // A download job's first transfer began: VNKSyncEngineJobDidStart with the job, on the main
    // queue. Server transcodes announce their start through the transcode manager instead.
    void syncJobDidStart(VNKSyncJob& job) override;
    void syncJobDidFinishWithErrors(VNKSyncJob& job, const std::optional<std::vector<platform::ErrorPtr>>& errors) override;
    // The transfers tell a download's job of its failure before they tell the engine: its record
    // is set to wait for a later run, or failed, here already.
    void syncJobDataTransferTaskDidFail(VNKSyncJob& job, const VNKDataTransferTaskPtr& task, const platform::ErrorPtr& error) override;

    // Lookups for screens and playback.
    bool hasSyncedMetadata(const VNKMetadata& metadata) const override;
    std::optional<std::string> localServerKeyForMetadata(const VNKMetadata& metadata) const override;
    // Whether the server holds a slot in the server mapping.
    bool hasSyncedContentFromServer(const VNKServer& server) const;
    // The server a library of the embedded server was synced from: the library's key is a mapped
    // identifier, whose block names the server's slot. None when the slot or the server is unknown.
    std::shared_ptr<VNKServer> serverForSyncLibrary(const VNKLibrary& library) const;
    // The synced file of the item, as the embedded server's library names it.
    std::optional<std::string> localFilePathForMetadata(const VNKMetadata& metadata) const;

private:
    bool addDownloadFromServerWithRecord(const std::shared_ptr<VNKServerDevice>& server, const VNKSyncMetadataManager::Record& record,
                                         platform::data::Database& db);
    std::optional<std::string> landDownload(const VNKDataTransferTaskPtr& task);
    enum class Landing { Stored, Withdrawn, Failed };
    // Writes a landed file's row with `write` and marks its record as landed, in one transaction of
    // the library, unless the record was removed (or names another file) by then.
    Landing storeLanding(const VNKDataTransferTaskPtr& task, const VNKSyncMetadataManager::Record& record, platform::ErrorPtr& error,
                         const std::function<bool(platform::data::Database&, const VNKSyncMetadataManager::Record&)>& write);
    std::optional<std::string> withdrawnLanding(const VNKDataTransferTaskPtr& task);
    // The transfers start a download they held while its server had no connection as a new task,
    // and the old one, which its job still waits on, never ends: the new one takes its place (or,
    // given a failure, ends the job's wait with it). False when no job waits on an old one.
    bool adoptRestartedTask(const VNKDataTransferTaskPtr& task, const platform::ErrorPtr& failure);
    // A download of the record's file that the transfers run or hold and no job has taken on.
    VNKDataTransferTaskPtr transferWithoutJobForRecord(const VNKSyncDownloadTaskRecord& record) const;
    // A failed download's record waits for a later run (a passing failure or a full disk) or is
    // marked failed with the failure's details.
    void handleDownloadFailure(const VNKDataTransferTaskPtr& task, const platform::ErrorPtr& error);
    // A landed file the library could not take: nothing is placed.
    std::optional<std::string> landingFailed(const VNKDataTransferTaskPtr& task, const platform::ErrorPtr& error);
    // The job the task works for ends with this error, not as a download done.
    void addErrorToJobOfTask(const VNKDataTransferTaskPtr& task, const platform::ErrorPtr& error);
    // Whether a media part of that library item still waits for its download.
    bool hasWaitingMediaPartsForItem(int64_t metadataItemID) const;
    // A file's path as the library database names it: relative to the private data folder.
    std::string relativeSyncPath(const std::string& fullPath) const;
    void addCumulativeError(const platform::ErrorPtr& error);
    void addRunError(const platform::ErrorPtr& error);
    // The public entry above; a run asked for by a finished download job consumes its request in
    // the same locked step that starts or defers the run, so no end of a run falls in between.
    bool startRun(bool refreshSyncList, bool refreshServers, bool consumesRunRequest);
    void finishRun();
    void checkForCompletion();
    void beginBackgroundTask();
    std::pair<std::shared_ptr<platform::foundation::Application>, std::optional<uint64_t>> takeBackgroundTask();
    void endBackgroundTask();

    void run(bool refreshSyncList, bool refreshServers);
    // The signed-in account's id, 0 when nobody is signed in.
    int64_t currentAccountID() const;
    // True when the run must stop here: it was cancelled, or the signed-in account is no longer
    // the one the run started for (which cancels it).
    bool runMustStop();
    // False when the server cannot take part in the run (no slot left, or no connection).
    bool prepareServer(const std::shared_ptr<VNKServerDevice>& server);
    // False when the server's pass ended early.
    bool syncServer(const std::shared_ptr<VNKServerDevice>& server, bool refreshServers);
    std::vector<std::string> identifiersOfServersWithSyncContent() const;

    const std::shared_ptr<VNKSyncClient> client_;
    const std::shared_ptr<VNKOwnershipManager> ownershipManager_;
    const DeviceLookup deviceWithIdentifier_;
    const std::shared_ptr<platform::foundation::NotificationCenter> center_;
    const std::shared_ptr<platform::dispatch::DispatchQueue> syncQueue_;
    // The servers' passes of a run go on side by side here, so that a slow server holds up no other.
    const std::shared_ptr<platform::dispatch::DispatchQueue> serverQueue_;
    std::shared_ptr<VNKSyncListManager> listManager_;
    VNKSyncListEntryContext entryContext_;
    std::unique_ptr<VNKSyncDownloadJobs> downloadJobs_;

    // Taken before the ownership manager's own lock, never inside it.
    mutable std::mutex syncLock_;
    bool syncing_ = false;
    bool again_ = false;
    bool cancelled_ = false;
    bool idle_ = true;
    // The account the current run started for: answers read for any other account (a sign-in or a
    // switch of home user during the run) must not change this account's synced content.
    int64_t runAccount_ = 0;
    // Runs asked for by finished download jobs and not started yet: until then the engine is not idle,
    // or callers would take a sync as done before the run that reports the downloads.
    int runRequests_ = 0;
    bool shouldOptimizeDatabase_ = false;
    // The entries have a lock of their own, taken last: job lookups read them on the jobs' queue,
    // which the run's lock waits for.
    mutable std::mutex listEntriesLock_;
    std::vector<std::shared_ptr<VNKSyncListEntry>> syncListEntries_;
    VNKSyncEngineDownloadParts parts_;
    // Reads the storage numbers again on each return to the foreground.
    platform::foundation::NotificationToken foregroundObservation_;
    std::atomic<bool> active_{false};
    std::atomic<int64_t> totalDownloadSize_{0};
    std::atomic<int64_t> downloadJobSuccessCount_{0};
    mutable std::mutex errorsLock_;
    std::vector<platform::ErrorPtr> cumulativeErrors_;
    std::vector<platform::ErrorPtr> runErrors_;
    std::vector<platform::ErrorPtr> lastSyncErrors_;
    // Records whose download the server refused for now (503) or that failed for a passing
    // reason: retried by the next run that refreshes the list, not by the pass after their own
    // outcome, which would ask the same server again at once and for ever.
    const std::shared_ptr<platform::net::TransferProgress> progress_ = std::make_shared<platform::net::TransferProgress>();
    mutable std::mutex datesLock_;
    std::map<std::string, platform::foundation::Date> lastSyncDates_;
    void loadInfo();
    std::optional<std::string> engineFilePath(const std::string& name) const;
    mutable std::mutex backgroundLock_;
    std::optional<uint64_t> backgroundTask_;
    std::shared_ptr<platform::foundation::Application> backgroundApplication_;
    mutable std::mutex deferredLock_;
    std::set<std::string> deferredRecords_;
    // What hung below an item when its row went: a run applies a server's pending deletions first
    // and then reads its whole stream again from the same changestamp, so the item's removal comes
    // a second time after rows that hang below it were written again, and finds no row to lead
    // to them. Kept for the process, by the item's device identifier.
    struct RemovedItem {
        std::optional<std::string> guid;
        std::set<int64_t> mediaIDs;
    };
    std::mutex removedItemsLock_;
    std::map<int64_t, RemovedItem> removedItems_;
    // Likewise the parts a removed media row led to, by the media's device identifier.
    std::map<int64_t, std::set<int64_t>> removedMediaParts_;
    void deferRecordOfTask(const VNKDataTransferTaskPtr& task);
    bool isRecordDeferred(const VNKSyncDownloadTaskRecord& record) const;
    // Failures handled as the job heard of them, by task, until the transfers' report of the same
    // failure (the same error) comes.
    std::mutex earlyFailuresLock_;
    std::map<std::string, platform::ErrorPtr> failuresHandledForJobs_;
    std::function<void()> afterFailureHandedToJobForTesting_;
    std::function<void()> beforeFailureReportHandledForTesting_;
    std::function<void()> beforeDownloadAddedForTesting_;
    std::function<void()> beforeDownloadLandsForTesting_;
};
