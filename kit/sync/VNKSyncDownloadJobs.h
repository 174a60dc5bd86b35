#pragma once
// The sync engine's download jobs by group and row: one job per synced item (group 0, a
// metadata_items row) or section (group 1), created on first lookup, changed only on the serial
// "SyncDownloadJobAccess" queue.

#include "kit/sync/VNKSyncJob.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class VNKSyncListEntry;
class VNKSyncMetadataManager;
class VNKSyncServerMappingManager;

namespace platform::data {
class Database;
}
namespace platform::dispatch {
class DispatchQueue;
}

class VNKSyncDownloadJobs {
public:
    // The list entry of a sync item, or none (the engine's syncListEntryWithSyncItemID).
    using ListEntryLookup = std::function<std::shared_ptr<VNKSyncListEntry>(int64_t syncItemID)>;

    VNKSyncDownloadJobs(std::shared_ptr<VNKSyncMetadataManager> metadataManager,
                        std::shared_ptr<VNKSyncServerMappingManager> mappingManager, std::weak_ptr<VNKSyncJobDelegate> delegate,
                        std::shared_ptr<platform::foundation::NotificationCenter> center = nullptr);
    ~VNKSyncDownloadJobs();

    std::shared_ptr<VNKSyncDownloadJob> downloadJobWithGroupIden(int64_t group, int64_t iden);
    // Nothing for a table other than "metadata_items", "media_parts" and "library_sections".
    std::shared_ptr<VNKSyncDownloadJob> downloadJobWithIDForTableInDatabase(int64_t iden, const std::string& table,
                                                                            platform::data::Database& db);
    std::shared_ptr<VNKSyncDownloadJob> downloadJobWithMediaPartIDInDatabase(int64_t partID, platform::data::Database& db);
    void removeJob(const std::shared_ptr<VNKSyncDownloadJob>& job);
    // Jobs that never got a task would never finish and keep the engine busy for ever: after an
    // enqueue pass they are forgotten. Answers how many were dropped.
    size_t removeJobsWithoutTasks();
    // A reset forgets every job; none of them reports to the engine any more.
    void removeAllJobs();

    size_t numberOfDownloadJobs() const;
    size_t numberOfActiveDownloadJobs() const;
    std::vector<std::shared_ptr<VNKSyncDownloadJob>> allDownloadJobs() const;

    // Jobs of library items join the entry of the sync item their item belongs to.
    void setListEntryLookup(ListEntryLookup lookup);

private:
    std::shared_ptr<VNKSyncListEntry> listEntryForItem(int64_t metadataItemID) const;

    const std::shared_ptr<VNKSyncMetadataManager> metadataManager_;
    const std::shared_ptr<VNKSyncServerMappingManager> mappingManager_;
    const std::weak_ptr<VNKSyncJobDelegate> delegate_;
    const std::shared_ptr<platform::foundation::NotificationCenter> center_;
    const std::shared_ptr<platform::dispatch::DispatchQueue> accessQueue_;
    std::map<int64_t, std::map<int64_t, std::shared_ptr<VNKSyncDownloadJob>>> downloadJobMap_;
    std::vector<std::shared_ptr<VNKSyncDownloadJob>> downloadJobs_;
    ListEntryLookup listEntryLookup_;
};
