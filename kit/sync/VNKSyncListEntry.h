#pragma once
// One row of the sync screens: the jobs (downloads and server transcodes) that work now for one
// sync item of the device's sync list. The engine adds a download job to its item's entry when it
// creates the job and takes it out when it forgets the job.

#include "kit/sync/VNKSyncJob.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class VNKSyncListEntry : public platform::runtime::Object {
    VN_CLASS(VNKSyncListEntry, Object)
    explicit VNKSyncListEntry(int64_t syncItemID) : syncItemID_(syncItemID) {}

    // The identifier of the sync item the entry stands for.
    int64_t syncItemID() const { return syncItemID_; }

    // A job already present is not added twice.
    void addJob(const std::shared_ptr<VNKSyncJob>& job);
    void addJobs(const std::vector<std::shared_ptr<VNKSyncJob>>& jobs);
    // An absent job is ignored.
    void removeJob(const std::shared_ptr<VNKSyncJob>& job);
    std::vector<std::shared_ptr<VNKSyncJob>> allJobs() const;
    std::vector<std::shared_ptr<VNKSyncJob>> jobsWithType(VNKSyncJobType type) const;
    size_t numberOfJobsWithType(VNKSyncJobType type) const { return jobsWithType(type).size(); }
    size_t numberOfJobs() const;
    void suspendAllJobs();
    void resumeAllJobs();

private:
    const int64_t syncItemID_;
    mutable std::mutex jobsLock_;
    std::vector<std::shared_ptr<VNKSyncJob>> jobs_;
};
