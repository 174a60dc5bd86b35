#pragma once
// Follows the sync transcode queues of the servers the engine has just synced: one job per
// conversion a server reports, begun when first reported and ended when an answered queue no
// longer lists it. A server is polled every 5 seconds until its queue answers empty. A poll that
// fails keeps the server and its jobs, since nothing says the conversions ended; a server whose
// polls keep failing is gone, though, and is dropped, its conversions ending with an error rather
// than as finished. Main thread only.

#include "kit/sync/VNKSyncJob.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

class VNKContainer;
class VNKServerDevice;
class VNKSyncItem;
class VNKSyncServerTranscodeManager;

namespace platform::dispatch {
class Timer;
}

inline constexpr double VNKSyncServerTranscodePollInterval = 5.0;
// Failed polls in a row (a minute's worth) after which a server is taken as gone.
inline constexpr int VNKSyncServerTranscodeFailedPollLimit = 12;

class VNKSyncServerTranscodeManagerDelegate {
public:
    virtual ~VNKSyncServerTranscodeManagerDelegate() = default;
    virtual void syncServerTranscodeManagerJobDidBegin(VNKSyncServerTranscodeManager&, const std::shared_ptr<VNKSyncTranscodeJob>&) {}
    virtual void syncServerTranscodeManagerJobDidEnd(VNKSyncServerTranscodeManager&, const std::shared_ptr<VNKSyncTranscodeJob>&) {}
    virtual void syncServerTranscodeManagerDidRefreshJobs(VNKSyncServerTranscodeManager&) {}
};

class VNKSyncServerTranscodeManager : public platform::runtime::Object {
    VN_CLASS(VNKSyncServerTranscodeManager, Object)
    // The client identifier names this device in the servers' queues; without one every
    // conversion counts as this device's.
    static std::shared_ptr<VNKSyncServerTranscodeManager> create(std::string clientIdentifier = "");
    void init() override;
    ~VNKSyncServerTranscodeManager() override;

    std::shared_ptr<VNKSyncServerTranscodeManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VNKSyncServerTranscodeManagerDelegate>& delegate) { delegate_ = delegate; }

    void monitorServer(const std::shared_ptr<VNKServerDevice>& server);
    std::vector<std::shared_ptr<VNKServerDevice>> servers() const {
        std::lock_guard lock(lock_);
        return servers_;
    }
    void refreshJobs() { refreshJobsWithCompletionHandler(nullptr); }
    void refreshJobsWithCompletionHandler(std::function<void()> completion);

    std::vector<std::shared_ptr<VNKTranscodeJob>> allServerTranscodeJobs() const;
    std::vector<std::shared_ptr<VNKSyncTranscodeJob>> allTranscodeJobs() const {
        std::lock_guard lock(lock_);
        return jobs_;
    }
    size_t numberOfTranscodeJobs() const {
        std::lock_guard lock(lock_);
        return jobs_.size();
    }
    std::vector<std::shared_ptr<VNKSyncTranscodeJob>> transcodeJobsForSyncItem(const VNKSyncItem& item) const;
    void refreshSyncTranscodeJobs();

private:
    void dropServer(const std::shared_ptr<VNKServerDevice>& server);
    // Drops a server whose polls keep failing; its conversions then end as failed.
    void loseServer(const std::shared_ptr<VNKServerDevice>& server);
    bool isForThisDevice(const VNKTranscodeJob& job) const;

    std::string clientIdentifier_;

    std::weak_ptr<VNKSyncServerTranscodeManagerDelegate> delegate_;
    // The sync engine asks for the jobs and adds servers from its own queues; the polls run on
    // the main loop.
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<VNKServerDevice>> servers_;
    // By server identifier, in the order first stored.
    std::vector<std::pair<std::string, std::shared_ptr<VNKContainer>>> containers_;
    std::vector<std::shared_ptr<VNKSyncTranscodeJob>> jobs_;
    std::shared_ptr<platform::dispatch::Timer> timer_;
    // Polls are numbered as they are sent; by server identifier, the number of the latest one
    // whose answer was taken. A slow answer overtaken by a later poll's tells an older queue.
    uint64_t polls_ = 0;
    std::map<std::string, uint64_t> answeredPolls_;
    // By server identifier, the polls that failed since the last one answered.
    std::map<std::string, int> failedPolls_;
    // Keys of the conversions of servers just lost, until the jobs that end with them are told.
    std::set<std::string> lostConversionKeys_;
};
