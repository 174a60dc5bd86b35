#include "kit/sync/VNKSyncListEntry.h"

#include <algorithm>

void VNKSyncListEntry::addJob(const std::shared_ptr<VNKSyncJob>& job) {
    if (!job) return;
    std::lock_guard lock(jobsLock_);
    if (std::find(jobs_.begin(), jobs_.end(), job) == jobs_.end()) jobs_.push_back(job);
}

void VNKSyncListEntry::addJobs(const std::vector<std::shared_ptr<VNKSyncJob>>& jobs) {
    for (auto& job : jobs) addJob(job);
}

void VNKSyncListEntry::removeJob(const std::shared_ptr<VNKSyncJob>& job) {
    std::lock_guard lock(jobsLock_);
    jobs_.erase(std::remove(jobs_.begin(), jobs_.end(), job), jobs_.end());
}

std::vector<std::shared_ptr<VNKSyncJob>> VNKSyncListEntry::allJobs() const {
    std::lock_guard lock(jobsLock_);
    return jobs_;
}

std::vector<std::shared_ptr<VNKSyncJob>> VNKSyncListEntry::jobsWithType(VNKSyncJobType type) const {
    std::vector<std::shared_ptr<VNKSyncJob>> matching;
    for (auto& job : allJobs())
        if (job->type() == type) matching.push_back(job);
    return matching;
}

size_t VNKSyncListEntry::numberOfJobs() const {
    std::lock_guard lock(jobsLock_);
    return jobs_.size();
}

void VNKSyncListEntry::suspendAllJobs() {
    for (auto& job : allJobs()) job->suspend();
}

void VNKSyncListEntry::resumeAllJobs() {
    for (auto& job : allJobs()) job->resume();
}
