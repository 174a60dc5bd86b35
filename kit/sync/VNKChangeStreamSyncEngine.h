#pragma once
// The sync engine as far as it reaches today: one user owns sync, and each run walks the servers
// that hold a slot in the identifier space, applies their pending deletions, then reads one page
// of each server's change stream into the embedded server's library database and acknowledges
// it, running again while a page reports more. Download jobs are kept by item and join the list
// entry of their sync item. Downloads, the sync list and the run's bookkeeping come later and
// plug in here.

#include "kit/sync/VNKOwnershipManager.h"
#include "kit/sync/VNKSyncDownloadJobs.h"
#include "kit/sync/VNKSyncEngineInterface.h"
#include "kit/sync/VNKSyncListEntry.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class VNKServerDevice;
class VNKSyncClient;
class VNKSyncListEntry;

namespace platform::dispatch {
class DispatchQueue;
}

class VNKChangeStreamSyncEngine : public VNKSyncEngine,
                                  public VNKSyncJobDelegate,
                                  public VNKOwnershipManagerDelegate,
                                  public VNKSyncListManagerDelegate {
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
    void sync() override;
    std::shared_ptr<VNKSyncListManager> listManager() override { return listManager_; }
    // Set once while the engine is wired, before the first run: the engine keeps one list entry
    // per item of the list, made with `context`.
    void setListManager(std::shared_ptr<VNKSyncListManager> listManager, VNKSyncListEntryContext context);
    // Entries follow the sync list: kept for items still listed (with the new item), made for new
    // ones, dropped for items gone.
    void refreshSyncListEntries();
    void syncListManagerDidRefreshSyncList(VNKSyncListManager&) override { refreshSyncListEntries(); }
    bool isSyncing() const;

    // The entries of the device's sync list, one per sync item.
    std::vector<std::shared_ptr<VNKSyncListEntry>> syncListEntries() const;
    void setSyncListEntries(std::vector<std::shared_ptr<VNKSyncListEntry>> entries);
    std::shared_ptr<VNKSyncListEntry> syncListEntryWithSyncItemID(int64_t syncItemID) const;

    void ownershipManagerOwnerDidBecomeActiveUser(VNKOwnershipManager& manager) override;

private:
    void run();
    // False when the run must stop (the user does not own sync).
    bool takeOwnershipIfFree();
    // True when the server's page reported more.
    bool syncServer(const std::shared_ptr<VNKServerDevice>& server);

    const std::shared_ptr<VNKSyncClient> client_;
    const std::shared_ptr<VNKOwnershipManager> ownershipManager_;
    const DeviceLookup deviceWithIdentifier_;
    const std::shared_ptr<platform::foundation::NotificationCenter> center_;
    const std::shared_ptr<platform::dispatch::DispatchQueue> syncQueue_;
    std::shared_ptr<VNKSyncListManager> listManager_;
    VNKSyncListEntryContext entryContext_;
    std::unique_ptr<VNKSyncDownloadJobs> downloadJobs_;

    // Taken before the ownership manager's own lock, never inside it.
    mutable std::mutex syncLock_;
    bool syncing_ = false;
    bool again_ = false;
    std::vector<std::shared_ptr<VNKSyncListEntry>> syncListEntries_;
};
