/*
 * Keeps a sync item's cloud copy, server copy and running jobs together and turns them into
 * progress figures, state answers and update notifications. A job's progress callback, a finished
 * job or a replaced item leads to updateProgress, which recomputes the progress objects and posts
 * an update; the controller hears that post, derives one display state and reports changes on the
 * main queue. stateLock_ guards the items, errors and counter windows, while jobsLock_ guards the
 * jobs and their observers; both are recursive, and an item's own lock is taken inside stateLock_.
 * init needs an object already owned by a shared_ptr, because the callbacks hold weak references
 * to it.
 */
#include "kit/sync/VNKSyncListEntry.h"

#include "kit/Foundation/VNKUtils.h"
#include "kit/servers/VNKServerDevice.h"
#include "kit/sync/VNKSyncDataMigrator.h"
#include "kit/sync/VNKSyncListManager.h"
#include "kit/sync/VNKSyncServerMappingManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>
#include <cstdio>
#include <limits>

using platform::ErrorPtr;
using platform::foundation::Date;
using platform::foundation::Value;

namespace {

constexpr int64_t unitsPerItem = 1000;

// The counts come from the server's answer: a count beyond what the units can tell is told as
// the most they can.
int64_t unitsOfItems(int64_t items) {
    if (items <= 0) return 0;
    // The limit is tested by division before multiplying, so the product cannot overflow: 3 items
    // give 3000 units, and a count above the maximum divided by 1000 gives the maximum itself.
    return items > std::numeric_limits<int64_t>::max() / unitsPerItem ? std::numeric_limits<int64_t>::max() : items * unitsPerItem;
}

// Cuts a computed value to the range 0 to total and drops the fraction, so 5500.9 of 10000 becomes
// 5500. The upper test comes before the cast, because converting a double beyond the 64-bit range
// to an integer is undefined.
int64_t clampUnits(double units, int64_t total) {
    if (units < 0) return 0;
    if (units >= double(total)) return total;
    return int64_t(units);
}

using platform::dispatch::Clock;

Clock::TimePoint monotonicNow() { return Clock::shared()->monotonic(); }

// Tells whether a lower server count is still to be overruled. No date means the device never
// raised the counter, so the server's count stands; a date without a time is a window with no end;
// with both, the window closes 90 seconds after the time.
bool withinWindow(const std::optional<Date>& date, const std::optional<Clock::TimePoint>& time) {
    if (!date) return false;
    if (!time) return true;
    return Clock::seconds(monotonicNow() - *time) < VNKSyncListEntryCounterWindow;
}

// A copy of the counters taken at one moment, so that callers can compare and calculate after the
// item's lock is released. A missing item or status reads as all zeros.
struct Counts {
    int64_t items = 0, downloaded = 0, failed = 0, successful = 0;
};

// The item is shared with the list manager, so its counters are read under its lock.
Counts countsOf(const VNKSyncItemPtr& item) {
    if (!item || !item->status) return {};
    std::lock_guard guard(item->lock());
    const auto& status = *item->status;
    return {status.itemsCount, status.itemsDownloadedCount, status.itemsFailedCount, status.itemsSuccessfulCount};
}

}  // namespace

VNKSyncListEntry::VNKSyncListEntry(int64_t syncItemID) : syncItemID_(syncItemID) {
    progress_ = std::make_shared<platform::net::TransferProgress>();
    downloadProgress_ = std::make_shared<platform::net::TransferProgress>();
    transcodeProgress_ = std::make_shared<platform::net::TransferProgress>();
}

std::shared_ptr<VNKSyncListEntry> VNKSyncListEntry::initWithSyncItem(VNKSyncItemPtr cloudSyncItem, VNKSyncListEntryContext context) {
    return vn::make<VNKSyncListEntry>(std::move(cloudSyncItem), std::move(context));
}

// The identifier is read from the item before the body moves the item away. A null item gives the
// identifier 0, and init then sets up nothing.
VNKSyncListEntry::VNKSyncListEntry(VNKSyncItemPtr cloudSyncItem, VNKSyncListEntryContext context)
    : VNKSyncListEntry(cloudSyncItem ? cloudSyncItem->iden : 0) {
    cloudSyncItem_ = std::move(cloudSyncItem);
    context_ = std::move(context);
}

// Separate from the constructor because shared_from_this needs an owning shared_ptr, which does
// not exist yet during construction. The center is filled in first, since both the observer and
// the post in updateProgress use it.
void VNKSyncListEntry::init() {
    if (!cloudSyncItem_) return;
    if (!context_.center) context_.center = platform::foundation::NotificationCenter::defaultCenter();
    std::weak_ptr<VNKSyncListEntry> weakSelf = std::static_pointer_cast<VNKSyncListEntry>(shared_from_this());
    // The callback holds the entry weakly, so the registration does not keep it alive. The
    // notification may concern a job of another entry; jobDidFinish sorts those out.
    observations_.push_back(context_.center->addObserver(VNKSyncEngineJobDidFinish, nullptr, [weakSelf](const auto& notification) {
        auto self = weakSelf.lock();
        auto job = notification.userInfo.objectForKey("job").template objectAs<VNKSyncJob>();
        if (!self || !job) return;
        std::vector<ErrorPtr> errors;
        if (auto* list = notification.userInfo.objectForKey("errors").array())
            for (auto& error : *list)
                if (auto e = VNKSyncErrorFromValue(error)) errors.push_back(e);
        self->jobDidFinish(job, errors);
    }));
    updateServerSyncItem();
    updateProgress();
}

// Jobs are shared and may outlive the entry, so their progress observers are taken off here. A job
// added to an entry that was not a shared object has no observer and is passed over.
VNKSyncListEntry::~VNKSyncListEntry() {
    std::lock_guard lock(jobsLock_);
    for (auto& job : jobs_) {
        auto found = jobObservers_.find(job.get());
        if (found != jobObservers_.end()) job->progress().removeObserver(found->second);
    }
}

int64_t VNKSyncListEntry::syncItemID() const {
    std::lock_guard lock(stateLock_);
    // The current item goes before the identifier given at construction, because setCloudSyncItem
    // may have put in an item with another one.
    return cloudSyncItem_ ? cloudSyncItem_->iden : syncItemID_;
}

VNKSyncItemPtr VNKSyncListEntry::cloudSyncItem() const {
    std::lock_guard lock(stateLock_);
    return cloudSyncItem_;
}

void VNKSyncListEntry::setCloudSyncItem(VNKSyncItemPtr item) {
    {
        std::lock_guard lock(stateLock_);
        cloudSyncItem_ = std::move(item);
    }
    // The server copy is looked up again before the progress is computed, because the counters
    // come from the server copy when there is one. The other order would post figures from the old
    // copy.
    updateServerSyncItem();
    updateProgress();
}

VNKSyncItemPtr VNKSyncListEntry::serverSyncItem() const {
    std::lock_guard lock(stateLock_);
    return serverSyncItem_;
}

VNKSyncItemPtr VNKSyncListEntry::syncItem() const {
    std::lock_guard lock(stateLock_);
    return serverSyncItem_ ? serverSyncItem_ : cloudSyncItem_;
}

std::shared_ptr<VNKServerDevice> VNKSyncListEntry::server() const {
    auto item = syncItem();
    // Null is the answer when a link of the chain is missing: the item, its server, the machine
    // identifier or the lookup function.
    if (!item || !item->server || !item->server->machineIdentifier || !context_.deviceWithIdentifier) return nullptr;
    return context_.deviceWithIdentifier(*item->server->machineIdentifier);
}

std::string VNKSyncListEntry::composite() const {
    auto item = syncItem();
    auto server = this->server();
    auto mapping = context_.mappingManager.lock();
    // Without a known server or a mapping manager the changestamp is 0. With item 42 and
    // changestamp 7 the path is /sync/items/42/composite/7.
    int64_t changestamp = server && mapping ? mapping->changestampForServer(*server) : 0;
    return "/sync/items/" + std::to_string(item ? item->iden : syncItemID_) + "/composite/" + std::to_string(changestamp);
}

bool VNKSyncListEntry::isTranscoded() const {
    std::lock_guard lock(stateLock_);
    const auto counts = countsOf(serverSyncItem_ ? serverSyncItem_ : cloudSyncItem_);
    // An item with no items is not transcoded, although 0 successful of 0 would compare equal.
    return counts.items > 0 && counts.successful == counts.items;
}

// Answers from the counter first, then from the progress of the running jobs. With 3 items all
// transcoded, 2 counted as downloaded and the last job at its full size, the progress stands at
// 3000 of 3000 units, so the entry is downloaded before jobDidFinish raises the counter. The
// nested isTranscoded call takes stateLock_ again, which its recursive type allows.
bool VNKSyncListEntry::isDownloaded() const {
    std::lock_guard lock(stateLock_);
    const auto counts = countsOf(serverSyncItem_ ? serverSyncItem_ : cloudSyncItem_);
    if (counts.items <= 0) return false;
    if (counts.downloaded == counts.items) return true;
    return isTranscoded() && downloadProgress_->totalUnitCount() > 0 && downloadProgress_->fractionCompleted() == 1.0;
}

bool VNKSyncListEntry::isCompleted() const { return isTranscoded() && isDownloaded(); }

bool VNKSyncListEntry::hasFailedItems() const {
    std::lock_guard lock(stateLock_);
    return countsOf(serverSyncItem_ ? serverSyncItem_ : cloudSyncItem_).failed > 0;
}

bool VNKSyncListEntry::isSuspended() const {
    auto jobs = allJobs();
    if (jobs.empty()) return false;
    // One suspended download is enough; suspended transcode jobs do not count.
    return std::any_of(jobs.begin(), jobs.end(), [](auto& job) { return job->type() == VNKSyncJobType::Download && job->isSuspended(); });
}

// A finished download may stay in the job list until its notification arrives, so isDownloaded is
// asked first and wins over a job still listed.
bool VNKSyncListEntry::isDownloading() const { return !isDownloaded() && numberOfJobsWithType(VNKSyncJobType::Download) > 0; }

bool VNKSyncListEntry::isTranscoding() const { return numberOfJobsWithType(VNKSyncJobType::Transcode) > 0; }

bool VNKSyncListEntry::needsMigration() const {
    auto migrator = context_.migrator.lock();
    auto server = this->server();
    auto identifier = server ? server->identifier() : std::nullopt;
    return migrator && identifier && migrator->hasMigratedDataForServerWithIdentifier(*identifier);
}

std::vector<ErrorPtr> VNKSyncListEntry::errors() const {
    std::lock_guard lock(stateLock_);
    return errors_;
}

// Stores the errors without posting an update, so a controller takes them into its state at the
// next updateProgress.
void VNKSyncListEntry::setErrors(std::vector<ErrorPtr> errors) {
    std::lock_guard lock(stateLock_);
    errors_ = std::move(errors);
}

bool VNKSyncListEntry::hasErrorWithCode(int64_t code) const {
    for (auto& error : errors())
        if (error && error->domain() == VNKSyncErrorDomain && error->code() == code) return true;
    return false;
}

bool VNKSyncListEntry::hasQueuedDownloads() const {
    std::lock_guard lock(stateLock_);
    return hasQueuedDownloads_;
}

void VNKSyncListEntry::setHasQueuedDownloads(bool queued) {
    std::lock_guard lock(stateLock_);
    hasQueuedDownloads_ = queued;
}

// Needs a shared entry, as shared_from_this throws otherwise. The token is kept under the job's
// raw address, which stays valid as a key because jobs_ holds the job until removeJob or the
// destructor takes the observer off.
void VNKSyncListEntry::observe(const std::shared_ptr<VNKSyncJob>& job) {
    std::weak_ptr<VNKSyncListEntry> weakSelf = std::static_pointer_cast<VNKSyncListEntry>(shared_from_this());
    auto token = job->progress().addObserver([weakSelf](const platform::net::TransferProgress&) {
        if (auto self = weakSelf.lock()) self->updateProgress();
    });
    std::lock_guard lock(jobsLock_);
    jobObservers_[job.get()] = token;
}

void VNKSyncListEntry::stopObserving(const std::shared_ptr<VNKSyncJob>& job) {
    std::lock_guard lock(jobsLock_);
    auto found = jobObservers_.find(job.get());
    if (found == jobObservers_.end()) return;
    job->progress().removeObserver(found->second);
    jobObservers_.erase(found);
}

void VNKSyncListEntry::addJob(const std::shared_ptr<VNKSyncJob>& job) { addJobs({job}); }

void VNKSyncListEntry::addJobs(const std::vector<std::shared_ptr<VNKSyncJob>>& jobs) {
    // Read before the new jobs go in: if a download of the entry is suspended, the newcomers are
    // suspended too, whatever their type, so that one of them does not run on in a paused entry.
    const bool suspended = isSuspended();
    // Entries made only to gather jobs are not shared objects of their own.
    const bool shared = !weak_from_this().expired();
    bool added = false;
    {
        std::lock_guard lock(jobsLock_);
        for (auto& job : jobs) {
            if (!job || std::find(jobs_.begin(), jobs_.end(), job) != jobs_.end()) continue;
            // An announced finish never reaches this entry. One still on its way does, if the entry
            // listened in time; if not, the rebuild that made the entry takes the job out again.
            if (auto download = std::dynamic_pointer_cast<VNKSyncDownloadJob>(job); download && download->hasAnnouncedFinish()) continue;
            if (suspended) job->suspend();
            jobs_.push_back(job);
            // Observed before the lock is let go: a job that ends meanwhile is removed after its
            // observer is in place, and takes the observer with it.
            if (shared) observe(job);
            added = true;
        }
    }
    // One update for the whole batch, after jobsLock_ is released, and none when every job was
    // null, already present or finished.
    if (added && shared) updateProgress();
}

// Looks up, erases and stops observing under one hold of jobsLock_; stopObserving and
// updateProgress take it again. The progress is computed after the erase, so the job's partial
// share no longer counts.
void VNKSyncListEntry::removeJob(const std::shared_ptr<VNKSyncJob>& job) {
    std::lock_guard lock(jobsLock_);
    auto found = std::find(jobs_.begin(), jobs_.end(), job);
    if (found == jobs_.end()) return;
    jobs_.erase(found);
    stopObserving(job);
    if (!weak_from_this().expired()) updateProgress();
}

// Hands out a copy, so callers can call into the jobs without holding jobsLock_, and a job that
// leaves the entry meanwhile does not disturb their loop.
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

void VNKSyncListEntry::jobDidFinish(const std::shared_ptr<VNKSyncJob>& job, const std::vector<ErrorPtr>& errors) {
    auto jobs = allJobs();
    // The notification also reaches entries that do not own the job. As removeJob takes the job
    // out, a second announcement of the same job stops here as well and does not count twice.
    if (std::find(jobs.begin(), jobs.end(), job) == jobs.end()) return;
    auto download = std::dynamic_pointer_cast<VNKSyncDownloadJob>(job);
    // The counter rises only for a download that ended without errors, has media and expects no
    // further parts. It must rise before removeJob, which recomputes the progress: with 4 items
    // downloaded and a fifth job complete, the value is 5000 units before and after, while
    // removing first would post a drop to 4000.
    if (download && errors.empty() && download->hasMedia() && !download->hasPartsToCome()) incrementItemsDownloadedCount();
    removeJob(job);
}

void VNKSyncListEntry::changeEachSyncItemStatus(const std::function<void(VNKSyncItemStatus&)>& change) {
    // The items are shared with the list manager and with other entries made for them.
    for (auto* item : {serverSyncItem_.get(), cloudSyncItem_.get()}) {
        if (!item) continue;
        std::lock_guard guard(item->lock());
        change(*item->status);
    }
}

// Raises the counters at once instead of waiting for the server, and starts a 90-second window in
// which updateServerSyncItem keeps the raised complete count against a lower one. Each counter
// stops at itemsCount on its own.
void VNKSyncListEntry::incrementItemsCompleteCount() {
    std::lock_guard lock(stateLock_);
    itemsCompleteCountIncrementDate_ = Date::now();
    itemsCompleteCountIncrementTime_ = monotonicNow();
    changeEachSyncItemStatus([](VNKSyncItemStatus& status) {
        if (status.itemsCompleteCount < status.itemsCount) ++status.itemsCompleteCount;
        if (status.itemsSuccessfulCount < status.itemsCount) ++status.itemsSuccessfulCount;
    });
}

void VNKSyncListEntry::incrementItemsDownloadedCount() {
    std::lock_guard lock(stateLock_);
    // Until the device has reported its downloads, the server's own count is behind.
    itemsDownloadedCountIncrementDate_ = Date(std::numeric_limits<double>::max());
    // A set date without a time holds the window open until allowItemsDownloadedCountToDecrease
    // supplies one.
    itemsDownloadedCountIncrementTime_.reset();
    changeEachSyncItemStatus([](VNKSyncItemStatus& status) {
        if (status.itemsDownloadedCount < status.itemsCount) ++status.itemsDownloadedCount;
        // A downloaded item is no longer among the ready ones; the test keeps the count from
        // falling below zero.
        if (status.itemsReadyCount >= 1) --status.itemsReadyCount;
    });
}

// Does not let the lower count through immediately: it turns the open-ended window into one that
// closes 90 seconds from now.
void VNKSyncListEntry::allowItemsDownloadedCountToDecrease() {
    std::lock_guard lock(stateLock_);
    itemsDownloadedCountIncrementDate_ = Date::now();
    itemsDownloadedCountIncrementTime_ = monotonicNow();
}

// Swaps in the list manager's current server item and carries over counters the device raised
// recently. The manager is asked before stateLock_ is taken. When it has no item, the server copy
// becomes null and readers fall back to the cloud item.
void VNKSyncListEntry::updateServerSyncItem() {
    auto manager = context_.listManager.lock();
    auto cloud = cloudSyncItem();
    auto fresh = manager && cloud ? manager->serverItemForCloudItem(*cloud) : nullptr;
    std::lock_guard lock(stateLock_);
    if (fresh && serverSyncItem_ && fresh != serverSyncItem_) {
        // Both items are locked together so that two threads locking the same pair in opposite
        // order cannot deadlock. The test above has ruled out that they are one object, whose lock
        // would otherwise be taken twice.
        std::scoped_lock guard(fresh->lock(), serverSyncItem_->lock());
        auto& now = *fresh->status;
        const auto& before = *serverSyncItem_->status;
        // A count kept from before holds no more items than the item holds now: a lowered limit
        // takes items away, and what the device did for those no longer counts.
        const auto kept = [&now](int64_t count) { return std::min(count, std::max<int64_t>(now.itemsCount, 0)); };
        // With 5 complete before and 3 in the fresh item, 5 is kept while the window is open. If
        // the fresh item holds only 4 items, 4 is kept. A fresh count that is equal or higher
        // stands as it is.
        if (now.itemsCompleteCount < kept(before.itemsCompleteCount) &&
            withinWindow(itemsCompleteCountIncrementDate_, itemsCompleteCountIncrementTime_))
            now.itemsCompleteCount = kept(before.itemsCompleteCount);
        if (now.itemsDownloadedCount < kept(before.itemsDownloadedCount) &&
            withinWindow(itemsDownloadedCountIncrementDate_, itemsDownloadedCountIncrementTime_)) {
            now.itemsDownloadedCount = kept(before.itemsDownloadedCount);
            // The ready count goes along with the downloaded count, since the fresh one may still
            // list as ready what the device has already downloaded.
            now.itemsReadyCount = before.itemsReadyCount;
        }
    }
    serverSyncItem_ = fresh;
}

// Adds the jobs' partial work to the finished items. The summed completed and total units give one
// shared fraction, which counts once per job: with 10 items, 4 downloaded and two downloads at 300
// of 400 bytes together, the value is 4 + 2 * 0.75 = 5.5 items, or 5500 of 10000 units. Larger
// files therefore weigh more within the fraction.
void VNKSyncListEntry::updateProgress() {
    // Summed as doubles: the byte counts follow the server's part sizes, whose sum may pass 64
    // bits, and only their ratio is used.
    double downloadDone = 0, downloadTotal = 0, transcodeDone = 0, transcodeTotal = 0;
    int downloads = 0, transcodes = 0;
    for (auto& job : allJobs()) {
        const auto total = job->progress().totalUnitCount();
        // A job that does not know its size yet is left out of both the sums and the job count;
        // counting it could lead to a division of zero by zero.
        if (total == 0) continue;
        if (job->type() == VNKSyncJobType::Transcode) {
            transcodeDone += double(job->progress().completedUnitCount());
            transcodeTotal += double(total);
            ++transcodes;
        } else if (auto download = std::dynamic_pointer_cast<VNKSyncDownloadJob>(job); download && download->hasMedia()) {
            downloadDone += double(job->progress().completedUnitCount());
            downloadTotal += double(total);
            ++downloads;
        }
    }
    int64_t itemsCount = 0, downloaded = 0, successful = 0;
    {
        std::lock_guard lock(stateLock_);
        const auto counts = countsOf(serverSyncItem_ ? serverSyncItem_ : cloudSyncItem_);
        itemsCount = counts.items;
        downloaded = counts.downloaded;
        successful = counts.successful;
    }
    const int64_t total = unitsOfItems(itemsCount);
    double downloadValue = double(downloaded);
    if (downloads > 0) downloadValue += double(downloads) * (downloadDone / downloadTotal);
    double transcodeValue = double(successful);
    if (transcodes > 0) transcodeValue += double(transcodes) * (transcodeDone / transcodeTotal);
    // The clamp matters when the server's counter already includes an item whose job is still
    // listed: 10 of 10 items plus one running job would otherwise pass the total.
    const int64_t downloadUnits = clampUnits(downloadValue * double(unitsPerItem), total);
    const int64_t transcodeUnits = clampUnits(transcodeValue * double(unitsPerItem), total);
    // Downloading and transcoding weigh half each: 5500 and 8000 units give 6750. They are added
    // as doubles because two values near the 64-bit maximum would overflow as integers.
    const int64_t overall = clampUnits((double(downloadUnits) + double(transcodeUnits)) * 0.5, total);
    downloadProgress_->setUnitCounts(total, downloadUnits);
    transcodeProgress_->setUnitCounts(total, transcodeUnits);
    progress_->setUnitCounts(total, overall);
    // Posted after all three progress objects are set, so an observer reads figures of the same
    // computation. An entry that only gathers jobs has no center and posts nothing.
    if (context_.center && !weak_from_this().expired()) context_.center->post(VNKSyncListEntryDidUpdateNotification, shared_from_this());
}

std::string VNKSyncListEntry::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    auto item = syncItem();
    return "<VNKSyncListEntry:" + std::string(address) + " syncItem=" + (item ? item->description() : "(null)") +
           " numberOfJobs=" + std::to_string(numberOfJobs()) + " transcoding=" + (isTranscoding() ? "1" : "0") +
           " downloading=" + (isDownloading() ? "1" : "0") + ">";
}

// MARK: - Controller

std::shared_ptr<VNKSyncListEntryController> VNKSyncListEntryController::initWithSyncListEntry(std::shared_ptr<VNKSyncListEntry> entry) {
    return vn::make<VNKSyncListEntryController>(std::move(entry));
}

VNKSyncListEntryController::VNKSyncListEntryController(std::shared_ptr<VNKSyncListEntry> entry) : entry_(std::move(entry)) {}

// Sets the first state directly, without telling the delegate, and then listens to updates of this
// entry alone. A controller without an entry stays Pending and observes nothing.
void VNKSyncListEntryController::init() {
    if (!entry_) return;
    state_ = stateForSyncListEntry(*entry_);
    std::weak_ptr<VNKSyncListEntryController> weakSelf = std::static_pointer_cast<VNKSyncListEntryController>(shared_from_this());
    auto center = entry_->notificationCenter();
    observation_ = center->addObserver(VNKSyncListEntryDidUpdateNotification, entry_.get(), [weakSelf](const auto&) {
        auto self = weakSelf.lock();
        if (!self) return;
        // State and fractions are taken on the thread that posted the update, then handed over to
        // the main queue, where the delegate is called. The queued block holds the controller
        // strongly, so it lives until the block has run.
        auto state = stateForSyncListEntry(*self->entry_);
        double download = self->entry_->downloadProgress().fractionCompleted();
        double transcode = self->entry_->transcodeProgress().fractionCompleted();
        double overall = self->entry_->progress().fractionCompleted();
        platform::dispatch::DispatchQueue::main()->async([self, state, download, transcode, overall] {
            self->setState(state);
            auto delegate = self->delegate();
            // A fraction is reported only if it differs from the stored one, so an update that
            // changed nothing but the jobs or the state brings no progress call.
            if (download != self->oldDownloadProgress_ && delegate)
                delegate->syncListEntryControllerDidUpdateDownloadProgress(*self, download);
            if (transcode != self->oldTranscodeProgress_ && delegate)
                delegate->syncListEntryControllerDidUpdateTranscodeProgress(*self, transcode);
            if (overall != self->oldProgress_ && delegate) delegate->syncListEntryControllerDidUpdateProgress(*self, overall);
            self->oldDownloadProgress_ = self->entry_->downloadProgress().fractionCompleted();
            self->oldTranscodeProgress_ = self->entry_->transcodeProgress().fractionCompleted();
            self->oldProgress_ = self->entry_->progress().fractionCompleted();
        });
    });
}

// The order of the tests is the priority of the states, and the first match wins. A completed
// entry with errors left over shows Completed, and a running download hides failures until no work
// is active or queued.
VNKSyncListEntryState VNKSyncListEntryController::stateForSyncListEntry(VNKSyncListEntry& entry) {
    if (entry.needsMigration()) return VNKSyncListEntryState::NeedsMigration;
    if (entry.isCompleted()) return VNKSyncListEntryState::Completed;
    if (entry.isDownloading()) return VNKSyncListEntryState::Downloading;
    if (entry.hasQueuedDownloads()) return VNKSyncListEntryState::Queued;
    if (entry.isTranscoding()) return VNKSyncListEntryState::Transcoding;
    auto item = entry.syncItem();
    // The failure text counts only when it is present and not empty.
    bool failureText = item && item->status && item->status->failure && !VNKIsEmpty(Value(*item->status->failure));
    if (!entry.errors().empty() || entry.hasFailedItems() || failureText) return VNKSyncListEntryState::Failed;
    // Here no work is active or queued and nothing has failed. Progress above zero, such as 4 of
    // 10 items downloaded earlier, gives Waiting; none at all gives Pending.
    return entry.progress().fractionCompleted() > 0.0 ? VNKSyncListEntryState::Waiting : VNKSyncListEntryState::Pending;
}

// The new state is stored before the delegate is called, so the delegate reads it through state().
// Setting the same state again makes no call.
void VNKSyncListEntryController::setState(VNKSyncListEntryState state) {
    if (state == state_) return;
    state_ = state;
    if (auto delegate = this->delegate()) delegate->syncListEntryControllerDidChangeState(*this);
}
