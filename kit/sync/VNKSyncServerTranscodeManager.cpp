/*
 * Polls the transcode queues of the monitored servers and keeps a list of sync jobs in step with
 * the answers. monitorServer adds a server and polls at once, and the timer started by init
 * repeats the polls. An answer stores the server's container, drops the server or counts as a
 * failure; refreshSyncTranscodeJobs then compares the stored containers with jobs_ and reports
 * beginnings and ends to the delegate on the main queue. lock_ guards this shared state and is
 * released before one method calls another that takes it.
 */
#include "kit/sync/VNKSyncServerTranscodeManager.h"

#include "kit/model/VNKContainer.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/servers/VNKServerDevice.h"
#include "kit/sync/VNKChangeStreamSyncEngine.h"
#include "kit/sync/VNKSyncItem.h"
#include "kit/sync/VNKSyncListEntry.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>

using platform::ErrorPtr;

namespace {

std::string identifierOf(const VNKServerDevice& server) { return server.identifier().value_or(""); }

}  // namespace

std::shared_ptr<VNKSyncServerTranscodeManager> VNKSyncServerTranscodeManager::create(std::string clientIdentifier) {
    auto manager = vn::make<VNKSyncServerTranscodeManager>();
    manager->clientIdentifier_ = std::move(clientIdentifier);
    return manager;
}

// A server's queue holds the conversions of every device it syncs to, each naming its device.
bool VNKSyncServerTranscodeManager::isForThisDevice(const VNKTranscodeJob& job) const {
    // A job is turned away only when both sides name a device and the names differ. When either
    // name is missing the job counts as ours.
    return clientIdentifier_.empty() || !job.clientIdentifier || job.clientIdentifier->empty() ||
           *job.clientIdentifier == clientIdentifier_;
}

void VNKSyncServerTranscodeManager::init() {
    // The manager must already be owned by a shared pointer here, so this cannot run from the
    // constructor. The timer holds it weakly; a strong reference would keep it alive and the
    // destructor that stops the timer would not run.
    std::weak_ptr<VNKSyncServerTranscodeManager> weakSelf = std::static_pointer_cast<VNKSyncServerTranscodeManager>(shared_from_this());
    auto start = [weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        self->timer_ = platform::dispatch::Timer::scheduledTimer(VNKSyncServerTranscodePollInterval, true, [weakSelf](auto&) {
            if (auto self = weakSelf.lock()) self->refreshJobs();
        });
    };
    // The queues are polled from the main run loop whoever makes the manager.
    if (platform::dispatch::RunLoop::main().isCurrent())
        start();
    else
        platform::dispatch::RunLoop::main().perform(start);
}

VNKSyncServerTranscodeManager::~VNKSyncServerTranscodeManager() {
    // There is no timer if the manager goes away before the main run loop has run the start block.
    if (timer_) timer_->invalidate();
}

void VNKSyncServerTranscodeManager::monitorServer(const std::shared_ptr<VNKServerDevice>& server) {
    if (!server) return;
    {
        std::lock_guard lock(lock_);
        // The same server object is listed once however often it is monitored; the comparison is
        // by pointer, not by identifier.
        if (std::find(servers_.begin(), servers_.end(), server) == servers_.end()) servers_.push_back(server);
    }
    refreshJobs();
}

// Stops polling the server and forgets its container and failure count; the server must not be
// null. Its jobs stay in jobs_ until the next refreshSyncTranscodeJobs finds them unreported.
// answeredPolls_ is kept, so a late answer is still recognised as old if the server is monitored
// again.
void VNKSyncServerTranscodeManager::dropServer(const std::shared_ptr<VNKServerDevice>& server) {
    std::lock_guard lock(lock_);
    servers_.erase(std::remove(servers_.begin(), servers_.end(), server), servers_.end());
    const auto identifier = identifierOf(*server);
    failedPolls_.erase(identifier);
    containers_.erase(std::remove_if(containers_.begin(), containers_.end(), [&](auto& entry) { return entry.first == identifier; }),
                      containers_.end());
}

void VNKSyncServerTranscodeManager::refreshJobsWithCompletionHandler(std::function<void()> completion) {
    auto servers = this->servers();
    // With no server to ask, no answer would come to run the completion, so it is queued here.
    if (servers.empty()) {
        if (completion) platform::dispatch::DispatchQueue::main()->async(completion);
        return;
    }
    auto pending = std::make_shared<size_t>(servers.size());
    std::weak_ptr<VNKSyncServerTranscodeManager> weakSelf = std::static_pointer_cast<VNKSyncServerTranscodeManager>(shared_from_this());
    for (auto& server : servers) {
        uint64_t poll;
        {
            std::lock_guard lock(lock_);
            // Numbers are shared by all servers and only grow, so of two polls to one server the
            // later has the larger number.
            poll = ++polls_;
        }
        server->defaultContentSource()->containerWithPathCompletionHandler(
            "/sync/transcodeQueue",
            [weakSelf, server, pending, completion, poll](const std::shared_ptr<VNKNetworkTask>&,
                                                          const std::shared_ptr<VNKContainer>& container, const ErrorPtr& error) {
                auto self = weakSelf.lock();
                if (!self) return;
                bool overtaken = false;
                bool gone = false;
                {
                    std::lock_guard lock(self->lock_);
                    const auto identifier = identifierOf(*server);
                    if (!error && container) {
                        auto& answered = self->answeredPolls_[identifier];
                        // If polls 4 and 7 go to one server and 7 answers first, 7 is recorded and
                        // the answer to 4 is ignored, so an old queue cannot replace a newer one.
                        // A server's first answer is compared with 0 and passes.
                        overtaken = poll < answered;
                        if (!overtaken) answered = poll;
                        // Even an overtaken answer shows that the server can be read, so it ends
                        // the run of failures.
                        self->failedPolls_.erase(identifier);
                    } else {
                        gone = ++self->failedPolls_[identifier] >= VNKSyncServerTranscodeFailedPollLimit;
                    }
                }
                // The outcome is acted on after the lock is released, because loseServer,
                // dropServer and the refresh take it themselves.
                if (overtaken) {
                    VN_LOG_DEBUG("Ignoring a transcode queue of " + server->description() + " that a later poll has replaced");
                } else if (gone) {
                    // Polled for good otherwise, its conversions would keep the sync from ever ending.
                    VN_LOG_WARNING("The transcode queue of " + server->description() + " could not be read " +
                                   std::to_string(VNKSyncServerTranscodeFailedPollLimit) + " times in a row - no longer polling it");
                    self->loseServer(server);
                } else if (error || !container) {
                    // Nothing says the conversions ended: keep the server, its last answer and its jobs.
                    VN_LOG_WARNING("Could not read the transcode queue of " + server->description() + ": " +
                                   (error ? error->localizedDescription() : std::string("no answer")));
                } else if (std::ranges::any_of(container->childrenOfKind<VNKTranscodeJob>(),
                                               [&](const auto& job) { return job && self->isForThisDevice(*job); })) {
                    // Keeps one container per server identifier, the newest answer replacing the
                    // one before.
                    std::lock_guard lock(self->lock_);
                    const auto identifier = identifierOf(*server);
                    auto found = std::find_if(self->containers_.begin(), self->containers_.end(),
                                              [&](auto& entry) { return entry.first == identifier; });
                    if (found == self->containers_.end())
                        self->containers_.emplace_back(identifier, container);
                    else
                        found->second = container;
                } else {
                    // A readable queue with nothing for this device means its conversions are
                    // over: the server is not polled again until monitorServer is called, and the
                    // refresh below ends its jobs without an error.
                    self->dropServer(server);
                }
                self->refreshSyncTranscodeJobs();
                // Failed and overtaken answers count down too, and the job list is brought up to
                // date before the completion is queued.
                if (--*pending == 0 && completion) platform::dispatch::DispatchQueue::main()->async(completion);
            });
    }
}

void VNKSyncServerTranscodeManager::loseServer(const std::shared_ptr<VNKServerDevice>& server) {
    {
        // The keys have to be collected before dropServer erases the container that holds them;
        // the next refresh uses them to tell lost jobs from finished ones.
        std::lock_guard lock(lock_);
        const auto identifier = identifierOf(*server);
        for (auto& [owner, container] : containers_) {
            if (owner != identifier) continue;
            for (auto& job : container->childrenOfKind<VNKTranscodeJob>())
                if (job && job->key) lostConversionKeys_.insert(*job->key);
        }
    }
    dropServer(server);
}

// Containers are stored whole, with other devices' jobs in them, so the device test is repeated
// here.
std::vector<std::shared_ptr<VNKTranscodeJob>> VNKSyncServerTranscodeManager::allServerTranscodeJobs() const {
    std::lock_guard lock(lock_);
    std::vector<std::shared_ptr<VNKTranscodeJob>> reported;
    for (auto& [identifier, container] : containers_)
        for (auto& job : container->childrenOfKind<VNKTranscodeJob>())
            if (job && isForThisDevice(*job)) reported.push_back(job);
    return reported;
}

// The item is matched through the server's report, so a job without a report is left out.
std::vector<std::shared_ptr<VNKSyncTranscodeJob>> VNKSyncServerTranscodeManager::transcodeJobsForSyncItem(const VNKSyncItem& item) const {
    std::vector<std::shared_ptr<VNKSyncTranscodeJob>> matching;
    for (auto& job : allTranscodeJobs())
        if (auto report = job->transcodeJob(); report && report->syncItemID == item.iden) matching.push_back(job);
    return matching;
}

void VNKSyncServerTranscodeManager::refreshSyncTranscodeJobs() {
    // Collected before lock_ is taken below, since allServerTranscodeJobs locks it too.
    auto reported = allServerTranscodeJobs();
    std::unique_lock lock(lock_);
    // The jobs known before this round. With A and B known and B and C reported, C begins, B gets
    // its new report and A ends. Looping over this copy also allows erasing from jobs_ on the way.
    auto snapshot = jobs_;
    // A strong reference, so the manager lives until the queued delegate calls have run.
    auto self = std::static_pointer_cast<VNKSyncServerTranscodeManager>(shared_from_this());
    auto main = platform::dispatch::DispatchQueue::main();
    auto keyOf = [](const std::shared_ptr<VNKTranscodeJob>& job) { return job ? job->key : std::nullopt; };
    for (auto& conversion : reported) {
        // Matched by key, so a job already handed out stays the same object and only receives the
        // newer report.
        auto found = std::find_if(jobs_.begin(), jobs_.end(), [&](auto& job) { return keyOf(job->transcodeJob()) == conversion->key; });
        if (found != jobs_.end()) {
            (*found)->setTranscodeJob(conversion);
            continue;
        }
        auto job = VNKSyncTranscodeJob::initWithTranscodeJob(conversion);
        jobs_.push_back(job);
        // Queued because lock_ is held here. The delegate is looked up when the block runs, so one
        // removed by then is not called.
        main->async([self, job] {
            if (auto delegate = self->delegate()) delegate->syncServerTranscodeManagerJobDidBegin(*self, job);
        });
    }
    for (auto& job : snapshot) {
        const auto key = keyOf(job->transcodeJob());
        bool stillReported = std::any_of(reported.begin(), reported.end(), [&](auto& conversion) { return conversion->key == key; });
        if (stillReported) continue;
        // Its server stopped answering: nothing says the conversion finished.
        if (key && lostConversionKeys_.count(*key)) job->addError(platform::Error::make(VNKSyncErrorDomain, VNKSyncErrorServerUnreachable));
        jobs_.erase(std::remove(jobs_.begin(), jobs_.end(), job), jobs_.end());
        // Any error is already on the job when the delegate hears of its end.
        main->async([self, job] {
            if (auto delegate = self->delegate()) delegate->syncServerTranscodeManagerJobDidEnd(*self, job);
        });
    }
    // The keys serve this round only: left in place, they would mark a later conversion with the
    // same key as unreachable when it ends normally.
    lostConversionKeys_.clear();
    lock.unlock();
    // Rounds with no jobs before or after stay quiet, while the round in which the last job ends
    // is still announced because the snapshot holds it.
    if (!reported.empty() || !snapshot.empty()) {
        main->async([self] {
            if (auto delegate = self->delegate()) delegate->syncServerTranscodeManagerDidRefreshJobs(*self);
        });
    }
}
