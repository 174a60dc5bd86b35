/*
 * Hands out the download job of an item or section and keeps it until it is removed. A lookup by
 * table or media part is first reduced to a group and a row, so the parts of one item meet in one
 * job. Jobs live in both a map, which finds them by key, and a vector, which is counted and
 * copied; both change within the same block on the access queue. Item jobs are also added to and
 * removed from a list entry, found through the lookup set by setListEntryLookup.
 */
#include "kit/sync/VNKSyncDownloadJobs.h"

#include "kit/sync/VNKDatabaseManager.h"
#include "kit/sync/VNKSyncListEntry.h"
#include "kit/sync/VNKSyncMetadataManager.h"
#include "kit/sync/VNKSyncServerMappingManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"

#include <algorithm>

VNKSyncDownloadJobs::VNKSyncDownloadJobs(std::shared_ptr<VNKSyncMetadataManager> metadataManager,
                                         std::shared_ptr<VNKSyncServerMappingManager> mappingManager,
                                         std::weak_ptr<VNKSyncJobDelegate> delegate,
                                         std::shared_ptr<platform::foundation::NotificationCenter> center)
    : metadataManager_(std::move(metadataManager)),
      mappingManager_(std::move(mappingManager)),
      delegate_(std::move(delegate)),
      center_(std::move(center)),
      accessQueue_(platform::dispatch::DispatchQueue::createSerial("SyncDownloadJobAccess")) {}

VNKSyncDownloadJobs::~VNKSyncDownloadJobs() = default;

std::shared_ptr<VNKSyncDownloadJob> VNKSyncDownloadJobs::downloadJobWithGroupIden(int64_t group, int64_t iden) {
    std::shared_ptr<VNKSyncDownloadJob> job;
    accessQueue_->sync([&] {
        auto& jobs = downloadJobMap_[group];
        if (auto it = jobs.find(iden); it != jobs.end()) {
            job = it->second;
            // Leaves only the block; the job found is still returned below.
            return;
        }
        VN_LOG_DEBUG(std::string("Creating download job for ") + (group == 1 ? "library section" : "metadata") + " item " +
                     std::to_string(iden));
        job = VNKSyncDownloadJob::create(group, iden, center_);
        if (auto delegate = delegate_.lock()) job->setDelegate(delegate);
        downloadJobs_.push_back(job);
        if (group == 0) {
            if (auto entry = listEntryForItem(iden)) entry->addJob(job);
        }
        jobs[iden] = job;
    });
    return job;
}

void VNKSyncDownloadJobs::setListEntryLookup(ListEntryLookup lookup) {
    accessQueue_->sync([&] { listEntryLookup_ = std::move(lookup); });
}

// Runs on the access queue, called from the blocks of downloadJobWithGroupIden and removeJob. The
// lookup therefore must not call back into this object, whose methods wait for that same queue.
std::shared_ptr<VNKSyncListEntry> VNKSyncDownloadJobs::listEntryForItem(int64_t metadataItemID) const {
    if (!listEntryLookup_ || !metadataManager_) return nullptr;
    int64_t syncItemID = metadataManager_->syncItemIDForMetadataItemID(metadataItemID);
    if (syncItemID == platform::NotFound) return nullptr;
    return listEntryLookup_(syncItemID);
}

std::shared_ptr<VNKSyncDownloadJob> VNKSyncDownloadJobs::downloadJobWithIDForTableInDatabase(int64_t iden, const std::string& table,
                                                                                             platform::data::Database& db) {
    if (table == VNKLibraryTableMetadataItems) return downloadJobWithGroupIden(0, iden);
    if (table == VNKLibraryTableMediaParts) return downloadJobWithMediaPartIDInDatabase(iden, db);
    if (table == VNKLibraryTableLibrarySections) return downloadJobWithGroupIden(1, iden);
    return nullptr;
}

std::shared_ptr<VNKSyncDownloadJob> VNKSyncDownloadJobs::downloadJobWithMediaPartIDInDatabase(int64_t partID,
                                                                                              platform::data::Database& db) {
    auto serverIdentifier = mappingManager_ ? mappingManager_->serverIdentifierForMappedID(partID) : std::nullopt;
    std::shared_ptr<VNKSyncDownloadTaskRecord> record;
    if (metadataManager_ && serverIdentifier)
        record = metadataManager_->downloadTaskRecordWithActionIDActionTableKeyServer(partID, VNKLibraryTableMediaParts, "key",
                                                                                      *serverIdentifier);
    int64_t itemID;
    // A waiting part may have no library row yet, as its row can be written when the file lands.
    // The record's held values then name its media; without a record the library's own row has to
    // lead to the item.
    if (record) {
        auto mediaID = record->actionValues().objectForKey("media_item_id");
        // The held ID may be text or a number: "42" and 42 both give media 42.
        itemID = LibraryDatabase::metadataItemIDForMediaID(
            db, mediaID.isString() ? std::atoll(mediaID.stringValue().c_str()) : mediaID.intValue());
    } else {
        itemID = LibraryDatabase::metadataItemIDForPartID(db, partID);
    }
    // Parts 11 and 12 of item 5 both end here as group 0, row 5, and share one job.
    return downloadJobWithGroupIden(0, itemID);
}

void VNKSyncDownloadJobs::removeJob(const std::shared_ptr<VNKSyncDownloadJob>& job) {
    if (!job) return;
    accessQueue_->sync([&] {
        downloadJobs_.erase(std::remove(downloadJobs_.begin(), downloadJobs_.end(), job), downloadJobs_.end());
        auto& jobs = downloadJobMap_[job->group()];
        // The key may already belong to a newer job: the engine replaces a finished job before its
        // finish is handled, and that finish removes the old job again. Erasing by key alone would
        // drop the newer job from the map but leave it in the vector.
        if (auto it = jobs.find(job->iden()); it != jobs.end() && it->second == job) jobs.erase(it);
        if (job->group() == 0) {
            if (auto entry = listEntryForItem(job->iden())) entry->removeJob(job);
        }
    });
}

void VNKSyncDownloadJobs::removeAllJobs() {
    accessQueue_->sync([&] {
        for (auto& job : downloadJobs_) job->setDelegate(nullptr);
        downloadJobs_.clear();
        downloadJobMap_.clear();
    });
}

size_t VNKSyncDownloadJobs::removeJobsWithoutTasks() {
    size_t dropped = 0;
    // Walks a copy, since removeJob erases from the vector and enters the access queue itself.
    for (auto& job : allDownloadJobs()) {
        // A finished job stays, because the engine removes it when handling its finish.
        if (job->hasTasks() || job->isFinished()) continue;
        VN_LOG_DEBUG("Dropping download job without tasks " + job->description());
        removeJob(job);
        ++dropped;
    }
    return dropped;
}

size_t VNKSyncDownloadJobs::numberOfDownloadJobs() const {
    size_t n = 0;
    accessQueue_->sync([&] { n = downloadJobs_.size(); });
    return n;
}

size_t VNKSyncDownloadJobs::numberOfActiveDownloadJobs() const {
    size_t n = 0;
    // Counts jobs, not tasks, and a job still without tasks counts unless suspended: three jobs
    // with one suspended give 2.
    accessQueue_->sync(
        [&] { n = size_t(std::count_if(downloadJobs_.begin(), downloadJobs_.end(), [](auto& job) { return !job->isSuspended(); })); });
    return n;
}

std::vector<std::shared_ptr<VNKSyncDownloadJob>> VNKSyncDownloadJobs::allDownloadJobs() const {
    std::vector<std::shared_ptr<VNKSyncDownloadJob>> jobs;
    accessQueue_->sync([&] { jobs = downloadJobs_; });
    return jobs;
}
