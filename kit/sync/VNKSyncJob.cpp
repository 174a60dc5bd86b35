/*
 * Tracks the work on one synced item and passes its start, progress and end to a weakly held
 * delegate. A download job gathers transfer tasks and learns of their ends from notifications;
 * when the last one leaves, it queues its finish on the main queue. A transcode job has no tasks:
 * each new server report it is given is turned into progress. Both kinds write to the progress
 * object of their base, whose observer tells the delegate. Task list, finish flags and timer share
 * one lock, errors and transcode report have one each, and delegate calls are made with none of
 * these held.
 */
#include "kit/sync/VNKSyncJob.h"

#include "kit/Foundation/VNKSaturatingMath.h"
#include "kit/model/VNKModelClassRegistry.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/transfers/VNKDataTransferManager.h"
#include "kit/transfers/VNKDataTransferTask.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"
#include "platform/net/URLSession.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>
#include <cstdio>
#include <utility>

using platform::ErrorPtr;
using platform::foundation::Value;

VNK_MODEL_REGISTER_BY_NAME(VNKTranscodeJob);

namespace {

// Used for both the first tick and the repeat of a download job's timer.
constexpr double jobProgressInterval = 0.5;

}  // namespace

// MARK: - VNKSyncJob

VNKSyncJob::VNKSyncJob() : progress_(std::make_shared<platform::net::TransferProgress>()) {
    // The observer holds the job only by address: it is removed before the job goes away.
    progressObservation_ = progress_->addObserver([this](const platform::net::TransferProgress&) {
        if (auto delegate = delegate_.lock()) delegate->syncJobProgressDidChange(*this);
    });
}

VNKSyncJob::~VNKSyncJob() { progress_->removeObserver(progressObservation_); }

// Returns a copy, so a caller can walk the list while another thread adds an error.
std::vector<ErrorPtr> VNKSyncJob::errors() const {
    std::lock_guard lock(errorsLock_);
    return errors_;
}

void VNKSyncJob::addError(const ErrorPtr& error) {
    std::lock_guard lock(errorsLock_);
    errors_.push_back(error);
}

void VNKSyncJob::didStart() {
    if (auto delegate = delegate_.lock()) delegate->syncJobDidStart(*this);
}

void VNKSyncJob::didFinish() {
    // The copy is taken before the delegate is called, so the delegate may itself call errors() or
    // addError() without blocking on the lock. A run without errors is told as nullopt, not as an
    // empty list.
    auto errors = this->errors();
    if (auto delegate = delegate_.lock())
        delegate->syncJobDidFinishWithErrors(*this, errors.empty() ? std::nullopt : std::optional<std::vector<ErrorPtr>>(errors));
}

// MARK: - VNKSyncDownloadJob

std::shared_ptr<VNKSyncDownloadJob> VNKSyncDownloadJob::create(int64_t group, int64_t iden,
                                                               std::shared_ptr<platform::foundation::NotificationCenter> center) {
    return vn::make<VNKSyncDownloadJob>(group, iden,
                                        center ? std::move(center) : platform::foundation::NotificationCenter::defaultCenter());
}

VNKSyncDownloadJob::VNKSyncDownloadJob(int64_t group, int64_t iden, std::shared_ptr<platform::foundation::NotificationCenter> center)
    : group_(group), iden_(iden), center_(std::move(center)) {}

// The timer is set up here and not in the constructor, because shared_from_this() needs a shared
// pointer that already owns the job.
void VNKSyncDownloadJob::init() {
    VNKSyncJob::init();
    std::weak_ptr<VNKSyncDownloadJob> weak = std::static_pointer_cast<VNKSyncDownloadJob>(shared_from_this());
    platform::dispatch::DispatchQueue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->tasksLock_);
        // The block may run after the job has finished. A timer made then would go on ticking,
        // since the finish that cancels it has already passed.
        if (self->finished_) return;
        self->timer_ = platform::dispatch::DispatchTimerSource::create(platform::dispatch::DispatchQueue::main());
        self->timer_->setTimer(jobProgressInterval, jobProgressInterval);
        // The job owns the timer and the timer its handler, so a strong reference here would keep
        // the job alive through itself.
        self->timer_->setEventHandler([weak] {
            if (auto job = weak.lock()) job->updateProgress();
        });
        self->timer_->resume();
    });
}

VNKSyncDownloadJob::~VNKSyncDownloadJob() {
    // Covers a job that goes away without finishing, such as one that never got a task.
    if (timer_) timer_->cancel();
}

// Observers are registered first and the task joins the list last, both tied to the same refusal
// test. The early test merely spares the registration; the one under the second lock decides. On
// false the task is not in the list and the caller still has to place it.
bool VNKSyncDownloadJob::addDataTransferTask(const std::shared_ptr<VNKDataTransferTask>& task) {
    {
        std::lock_guard lock(tasksLock_);
        if (finished_ || finishing_) return false;
    }
    std::weak_ptr<VNKSyncDownloadJob> weak = std::static_pointer_cast<VNKSyncDownloadJob>(shared_from_this());
    std::weak_ptr<VNKDataTransferTask> weakTask = task;
    auto complete = center_->addObserver(VNKDataTransferTaskDidComplete, task.get(), [weak, weakTask](const auto&) {
        auto self = weak.lock();
        auto t = weakTask.lock();
        if (self && t) self->removeTask(t);
    });
    auto fail =
        center_->addObserver(VNKDataTransferTaskDidFail, task.get(), [weak, weakTask](const platform::foundation::Notification& note) {
            auto self = weak.lock();
            auto t = weakTask.lock();
            if (!self || !t) return;
            auto error = note.userInfo.objectForKey("error").objectAs<VNKErrorBox>();
            if (auto delegate = self->delegate()) delegate->syncJobDataTransferTaskDidFail(*self, t, error ? error->error : nullptr);
            // Stored before the task is removed: removing the last task queues the finish, which
            // reads the error list on the main queue and could otherwise miss this one.
            if (error) self->addError(error->error);
            self->removeTask(t);
        });
    // Runs for each task that begins, so a job with three tasks can tell its delegate of a start
    // three times.
    auto begin = center_->addObserver(VNKDataTransferTaskDidBegin, task.get(), [weak](const auto&) {
        if (auto self = weak.lock()) self->didStart();
    });
    // A task joining a suspended job is suspended to match it. This stays outside the lock below,
    // as isSuspended() takes the same non-recursive mutex through allTasks(). The first task of a
    // job finds an empty list and is left as it is.
    if (isSuspended()) task->suspend();
    {
        std::lock_guard lock(tasksLock_);
        // Checked again under the lock where the last task's end marks the job, so the two never
        // cross; the observations end with their tokens, after the lock.
        if (finished_ || finishing_) return false;
        observations_.push_back(std::move(complete));
        observations_.push_back(std::move(fail));
        observations_.push_back(std::move(begin));
        tasks_.push_back(task);
    }
    // Counts the new task at once instead of at the next tick; called after the lock is released
    // because it takes it again.
    updateProgress();
    return true;
}

bool VNKSyncDownloadJob::hasDataTransferTaskWithURLString(const std::string& URLString) const {
    auto tasks = allTasks();
    return std::any_of(tasks.begin(), tasks.end(), [&](const auto& task) { return task->URLString() == URLString; });
}

std::vector<std::shared_ptr<VNKDataTransferTask>> VNKSyncDownloadJob::allTasks() const {
    std::lock_guard lock(tasksLock_);
    return tasks_;
}

void VNKSyncDownloadJob::removeTask(const std::shared_ptr<VNKDataTransferTask>& task) {
    bool empty = false;
    {
        std::lock_guard lock(tasksLock_);
        auto it = std::find(tasks_.begin(), tasks_.end(), task);
        // A task already gone, through an earlier end or through cancel(), stops here, so it
        // cannot queue another finish.
        if (it == tasks_.end()) return;
        tasks_.erase(it);
        empty = tasks_.empty();
        // Set under the same lock that saw the list become empty, so no task can join between the
        // last removal and the queued finish.
        if (empty) finishing_ = true;
    }
    if (empty) finishOnMainQueue();
}

void VNKSyncDownloadJob::finishOnMainQueue() {
    // Held until it has run: the list of jobs may let a finishing job go meanwhile (a pass makes the
    // item's next job in its place), and the end of its tasks would then never be told.
    auto self = std::static_pointer_cast<VNKSyncDownloadJob>(shared_from_this());
    platform::dispatch::DispatchQueue::main()->async([self] { self->didFinish(); });
}

bool VNKSyncDownloadJob::isFinished() const {
    std::lock_guard lock(tasksLock_);
    return finished_ || finishing_;
}

bool VNKSyncDownloadJob::hasAnnouncedFinish() const {
    std::lock_guard lock(tasksLock_);
    return finishAnnounced_;
}

void VNKSyncDownloadJob::markFinishAnnounced() {
    std::lock_guard lock(tasksLock_);
    finishAnnounced_ = true;
}

void VNKSyncDownloadJob::cancel() {
    std::vector<std::shared_ptr<VNKDataTransferTask>> cancelled;
    {
        std::lock_guard lock(tasksLock_);
        // The list is emptied before any task is cancelled, and the lock is released first: a
        // failure reported from inside task->cancel() can then enter removeTask(), where it finds
        // nothing to remove. A job without tasks gets neither an error nor a finish from this
        // call.
        cancelled.swap(tasks_);
        if (!cancelled.empty()) finishing_ = true;
    }
    for (auto& task : cancelled) {
        VN_LOG_DEBUG("Cancelling task " + task->description());
        task->cancel();
    }
    // Out of the list, the cancelled tasks' failures no longer reach the job: it finishes here, or it
    // would stay among the engine's jobs and keep the engine from ever going idle. It finishes with
    // the cancellation those failures would have brought, or its item would count as downloaded.
    if (cancelled.empty()) return;
    addError(platform::Error::make(platform::net::URLErrorDomain, platform::net::URLErrorCancelled));
    finishOnMainQueue();
}

void VNKSyncDownloadJob::suspend() {
    // Works on a copy of the list, so the lock is not held while the tasks are called.
    for (auto& task : allTasks()) task->suspend();
}

void VNKSyncDownloadJob::resume() {
    for (auto& task : allTasks()) task->resume();
}

bool VNKSyncDownloadJob::isSuspended() const {
    auto tasks = allTasks();
    // The first task speaks for the whole job, as suspend() and resume() go through the full list.
    // A job without tasks counts as not suspended.
    return !tasks.empty() && tasks.front()->state() == 1;
}

// An announced length wins over the claimed size: 8000 announced and 5000 claimed gives 8000,
// while -1 announced gives 5000. With neither known the result is 0.
int64_t VNKSyncDownloadJob::expectedBytesOfTask(const VNKDataTransferTask& task) {
    auto progress = task.progress();
    // An answer without a length counts -1, which would take bytes off the total.
    const int64_t announced = progress ? progress->totalUnitCount() : 0;
    if (announced > 0) return announced;
    const auto* info = task.userInfo().dictionary();
    if (!info) return 0;
    auto size = info->objectForKey("size");
    // The size may be held as text or as a number; text that does not start with a number reads as
    // 0.
    const int64_t claimed = size.isString() ? std::atoll(size.stringValue().c_str()) : size.intValue();
    return std::max<int64_t>(0, claimed);
}

// Sums afresh over the tasks still in the list, so one that has left counts on neither side. Tasks
// for other tables are skipped. Two media parts, one with 400 of 1000 bytes and one unanswered
// with a claimed size of 500, give 400 of 1500.
void VNKSyncDownloadJob::updateProgress() {
    int64_t total = 0, completed = 0;
    for (auto& task : allTasks()) {
        auto info = task->userInfo().dictionary();
        if (!info || info->objectForKey("table").stringValue() != "media_parts") continue;
        auto progress = task->progress();
        // The sizes are the server's: a sum past the 64-bit range stops at its end.
        total = VNKSaturatingSum(total, expectedBytesOfTask(*task));
        completed = VNKSaturatingSum(completed, progress ? progress->completedUnitCount() : 0);
    }
    // Unchanged counts are not set again, so a tick without news does not reach the delegate.
    if (progress().totalUnitCount() != total || progress().completedUnitCount() != completed) progress().setUnitCounts(total, completed);
}

void VNKSyncDownloadJob::didFinish() {
    {
        std::lock_guard lock(tasksLock_);
        // Each cancelled task's failure can finish the job again; the first finish is the one.
        if (finished_) return;
        finished_ = true;
        // Done under the lock that init()'s queued block also takes: either the timer exists and
        // is cancelled here, or that block sees finished_ and makes none.
        if (timer_) timer_->cancel();
        timer_.reset();
    }
    // Called after the lock is released, since the delegate may ask the job for its tasks or its
    // finished state, which takes it again.
    VNKSyncJob::didFinish();
}

std::string VNKSyncDownloadJob::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + std::string(className()) + ":" + address + " taskCount=" + std::to_string(allTasks().size()) +
           " progress=" + std::to_string(progress().fractionCompleted()) + " group=" + std::to_string(group_) +
           " iden=" + std::to_string(iden_) + " hasMedia=" + (hasMedia_.load() ? "1" : "0") + ">";
}

// MARK: - Transcode jobs

void VNKTranscodeJob::declareProperties(VNKModelPropertyList& list) {
    list.add("clientIdentifier", &VNKTranscodeJob::clientIdentifier);
    list.add("deviceName", &VNKTranscodeJob::deviceName);
    list.add("key", &VNKTranscodeJob::key);
    list.add("partCount", &VNKTranscodeJob::partCount);
    list.add("partIndex", &VNKTranscodeJob::partIndex);
    list.add("progress", &VNKTranscodeJob::progress);
    list.add("ratingKey", &VNKTranscodeJob::ratingKey);
    list.add("speed", &VNKTranscodeJob::speed);
    list.add("syncItemID", &VNKTranscodeJob::syncItemID);
    list.add("syncItemTitle", &VNKTranscodeJob::syncItemTitle);
    list.add("thumb", &VNKTranscodeJob::thumb);
    list.add("title", &VNKTranscodeJob::title);
}

std::vector<std::pair<std::string, std::string>> VNKTranscodeJob::propertyKeysForAttributeNames() const {
    auto keys = VNKModel::propertyKeysForAttributeNames();
    // The attribute and the property differ in the case of the last letter, so the pair is added
    // to those of the base class.
    keys.emplace_back("syncItemId", "syncItemID");
    return keys;
}

std::shared_ptr<VNKSyncTranscodeJob> VNKSyncTranscodeJob::initWithTranscodeJob(std::shared_ptr<VNKTranscodeJob> transcodeJob) {
    auto job = vn::make<VNKSyncTranscodeJob>();
    // Goes through the setter, so the progress matches the report before the job is handed out.
    job->setTranscodeJob(std::move(transcodeJob));
    return job;
}

// The returned pointer keeps the report alive for the reader even if a new one replaces it
// meanwhile.
std::shared_ptr<VNKTranscodeJob> VNKSyncTranscodeJob::transcodeJob() const {
    std::lock_guard lock(transcodeJobLock_);
    return transcodeJob_;
}

void VNKSyncTranscodeJob::setTranscodeJob(std::shared_ptr<VNKTranscodeJob> transcodeJob) {
    // Declared outside the locked block so that the old report, if this was its last owner, is
    // destroyed after the lock is released.
    std::shared_ptr<VNKTranscodeJob> replaced;
    {
        std::lock_guard lock(transcodeJobLock_);
        replaced = std::exchange(transcodeJob_, std::move(transcodeJob));
    }
    // Needs the lock to be free, because it reads the report back through transcodeJob().
    updateProgress();
}

void VNKSyncTranscodeJob::updateProgress() {
    auto report = transcodeJob();
    // The percentage comes from the server: kept to 0-100 (no number counts as none), or a figure
    // beyond the count's range would turn into any count at all.
    double percent = report ? double(report->progress) : 0;
    // Written as a negation because every comparison with NaN is false: NaN ends up as 0 here, as
    // do negative figures.
    if (!(percent > 0)) percent = 0;
    // Counts in tenths of a percent, to keep one decimal: 42.5 becomes 425 of 1000, and 130 is cut
    // to 1000.
    int64_t completed = int64_t(std::min(percent, 100.0) * 10);
    progress().setUnitCounts(1000, completed);
}

int64_t VNKSyncTranscodeJob::metadataItemID() const {
    auto report = transcodeJob();
    // 0 stands for no item: no report, no key, or a key that does not start with a number.
    return report && report->ratingKey ? std::atoll(report->ratingKey->c_str()) : 0;
}

float VNKSyncTranscodeJob::speed() const {
    auto report = transcodeJob();
    return report ? report->speed : 0;
}
