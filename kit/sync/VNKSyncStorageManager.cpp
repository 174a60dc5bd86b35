/*
 * Measures what sync occupies, combines that with the file system's sizes and the limit setting,
 * and publishes the result as one set of four numbers. A full update measures on the caller's
 * thread, computes and saves on the serial queue_, then tells the delegate and the completion
 * handler on callbackQueue_. addToUsedSpace() shifts the same numbers between full updates without
 * measuring again. The getters and didUpdateDiskSpace() enter queue_ synchronously, so none of
 * them may run on it. The path functions at the end use none of these numbers.
 */
#include "kit/sync/VNKSyncStorageManager.h"

#include "kit/storage/VNKStorageController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// For log lines only. Counts units of 1048576 bytes and drops the rest, so 209715200 gives "200"
// and 1048575 gives "0".
std::string megabytes(int64_t bytes) { return std::to_string(bytes / 1048576); }

}  // namespace

std::shared_ptr<VNKSyncStorageManager> VNKSyncStorageManager::initWithClient(
    Measurement measurement, PendingTransfers pendingTransfers, std::shared_ptr<VNKStorageController> storageController,
    LimitSetting limitSetting, std::string privateDataPath, std::shared_ptr<platform::dispatch::DispatchQueue> callbackQueue,
    AttributeSource attributes) {
    return vn::make<VNKSyncStorageManager>(std::move(measurement), std::move(pendingTransfers), std::move(storageController),
                                           std::move(limitSetting), std::move(privateDataPath), std::move(callbackQueue),
                                           std::move(attributes));
}

VNKSyncStorageManager::VNKSyncStorageManager(Measurement measurement, PendingTransfers pendingTransfers,
                                             std::shared_ptr<VNKStorageController> storageController, LimitSetting limitSetting,
                                             std::string privateDataPath, std::shared_ptr<platform::dispatch::DispatchQueue> callbackQueue,
                                             AttributeSource attributes)
    : measurement_(std::move(measurement)),
      pendingTransfers_(std::move(pendingTransfers)),
      storageController_(std::move(storageController)),
      limitSetting_(std::move(limitSetting)),
      privateDataPath_(std::move(privateDataPath)),
      callbackQueue_(callbackQueue ? std::move(callbackQueue) : platform::dispatch::DispatchQueue::main()),
      attributes_(attributes ? std::move(attributes) : AttributeSource([storage = storageController_]() -> std::optional<Dictionary> {
          // Captures the controller, not this, so the source does not depend on the manager's
          // address. It reads the member because the parameter has been moved from by now;
          // storageController_ is declared before attributes_ and is therefore already set.
          return storage ? storage->fileSystemAttributes() : std::nullopt;
      })),
      queue_(platform::dispatch::DispatchQueue::createSerial("SyncStorageManager")) {}

// Loads the last saved numbers first, so the getters have something to return while the update
// started below is still running. That update calls shared_from_this(), which needs an owning
// shared_ptr and so could not be started from the constructor.
void VNKSyncStorageManager::init() {
    if (storageController_) {
        if (auto stored = storageController_->dictionaryWithName(VNKSyncStorageFileName)) {
            numbers_.total = stored->objectForKey("total").intValue();
            numbers_.free = stored->objectForKey("free").intValue();
            numbers_.used = stored->objectForKey("used").intValue();
            numbers_.available = stored->objectForKey("available").intValue();
        }
    }
    updateDiskSpaceInformationWithCompletionHandler(nullptr);
}

int64_t VNKSyncStorageManager::total() const {
    int64_t value = 0;
    queue_->sync([&] { value = numbers_.total; });
    return value;
}

int64_t VNKSyncStorageManager::free() const {
    int64_t value = 0;
    queue_->sync([&] { value = numbers_.free; });
    return value;
}

int64_t VNKSyncStorageManager::used() const {
    int64_t value = 0;
    queue_->sync([&] { value = numbers_.used; });
    return value;
}

int64_t VNKSyncStorageManager::available() const {
    int64_t value = 0;
    queue_->sync([&] { value = numbers_.available; });
    return value;
}

// Returns the raw setting, where 0 means that no limit is set. The limit that 0 stands for in the
// calculation is worked out only during an update.
int64_t VNKSyncStorageManager::limit() const {
    int64_t value = 0;
    queue_->sync([&] { value = limitSetting_.value ? limitSetting_.value() : 0; });
    return value;
}

// Writes the setting and nothing else. The available number follows at the next full update, such
// as the one limitSettingDidChange() starts.
void VNKSyncStorageManager::setLimit(int64_t limit) {
    if (limitSetting_.setValue) limitSetting_.setValue(limit);
}

void VNKSyncStorageManager::limitSettingDidChange() { updateDiskSpaceInformationWithCompletionHandler(nullptr); }

// Both callers run this on queue_, so saves happen in the order the numbers changed. The four keys
// must match those init() reads.
void VNKSyncStorageManager::saveNumbers(const Numbers& numbers) {
    if (!storageController_) return;
    storageController_->writeDictionaryWithName(Dictionary{{"total", Value(numbers.total)},
                                                           {"free", Value(numbers.free)},
                                                           {"used", Value(numbers.used)},
                                                           {"available", Value(numbers.available)}},
                                                VNKSyncStorageFileName);
}

// A failed measurement or unreadable file system attributes end the update early: the handler gets
// the error, the numbers stay as they were and the delegate is not called. The handler runs on
// callbackQueue_ in every case.
void VNKSyncStorageManager::updateDiskSpaceInformationWithCompletionHandler(std::function<void(ErrorPtr)> completion) {
    VN_LOG_DEBUG("Updating disk space information");
    ErrorPtr error;
    // Runs on the calling thread before anything is queued, so a slow measurement holds up the
    // caller but not the getters waiting for queue_.
    int64_t synced = measurement_ ? measurement_(&error) : 0;
    auto self = std::static_pointer_cast<VNKSyncStorageManager>(shared_from_this());
    if (error) {
        if (completion) callbackQueue_->async([completion, error] { completion(error); });
        return;
    }
    // The captured self keeps the manager alive until the queued work and its callback have run.
    queue_->async([self, synced, completion] {
        auto attributes = self->attributes_();
        if (!attributes) {
            // The file system could not be asked: every number stays as it was.
            auto failure = platform::Error::make("VNKSyncStorageManager", 1,
                                                 Dictionary{{platform::LocalizedDescriptionKey, Value("The file system size is unknown")}});
            if (completion) self->callbackQueue_->async([completion, failure] { completion(failure); });
            return;
        }
        Numbers numbers;
        // Pending transfers count as used before their bytes are on disk, so space already claimed
        // is not offered again.
        numbers.used = synced + (self->pendingTransfers_ ? self->pendingTransfers_() : 0);
        numbers.total = attributes->objectForKey(platform::foundation::FileSystemSize).intValue();
        numbers.free = attributes->objectForKey(platform::foundation::FileSystemFreeSize).intValue();
        int64_t limit = self->limitSetting_.value ? self->limitSetting_.value() : 0;
        // With no limit set, sync may fill the whole file system except the reserve.
        if (limit == 0) limit = numbers.total - VNKSyncStorageReservedBytes;
        // The tighter bound wins. In megabytes, with 10000 free, 5000 used and a reserve of 200, a
        // limit of 8000 gives min(9800, 3000) = 3000, and a limit of 4000 gives -1000, meaning
        // sync is already over it.
        numbers.available = std::min(numbers.free - VNKSyncStorageReservedBytes, limit - numbers.used);
        self->numbers_ = numbers;
        self->saveNumbers(numbers);
        // Posted, not called directly: didUpdateDiskSpace() waits for queue_ and would deadlock if
        // it ran here. The delegate hears of the new numbers before the completion handler does.
        self->callbackQueue_->async([self, completion] {
            self->didUpdateDiskSpace();
            if (completion) completion(nullptr);
        });
    });
}

bool VNKSyncStorageManager::updateDiskSpaceInformationWithError(ErrorPtr* error) {
    // The handler is delivered on callbackQueue_, so waiting for it there would block the very
    // queue that has to run it. The call is refused, and *error is left untouched.
    if (callbackQueue_->isCurrent()) {
        VN_LOG_ERROR("Assertion failure: updateDiskSpaceInformationWithError: called on its callback queue");
        return false;
    }
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    ErrorPtr result;
    updateDiskSpaceInformationWithCompletionHandler([&](ErrorPtr failure) {
        std::lock_guard lock(mutex);
        result = failure;
        finished = true;
        // Notifying while the lock is held keeps the waiting thread from returning, and destroying
        // these locals, before notify_all() is done with them.
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    // The predicate covers a handler that finished before the wait began, as well as spurious
    // wakeups.
    done.wait(lock, [&] { return finished; });
    if (error) *error = result;
    return !result;
}

// Used space grows by what free and available lose. Both bounds behind available fall by the same
// amount, so the result agrees with the full calculation: min(9800, 3000) becomes min(9300, 2500)
// after adding 500.
void VNKSyncStorageManager::addToUsedSpace(int64_t bytes) {
    VN_LOG_DEBUG("Incrementing used space by " + megabytes(bytes) + " MB");
    queue_->sync([&] {
        numbers_.used += bytes;
        numbers_.free -= bytes;
        numbers_.available -= bytes;
        saveNumbers(numbers_);
    });
    auto self = std::static_pointer_cast<VNKSyncStorageManager>(shared_from_this());
    callbackQueue_->async([self] { self->didUpdateDiskSpace(); });
}

// Takes a copy of the numbers on queue_ and lets go of the queue before calling the delegate,
// which can therefore use the getters.
void VNKSyncStorageManager::didUpdateDiskSpace() {
    Numbers numbers;
    queue_->sync([&] { numbers = numbers_; });
    int64_t limit = limitSetting_.value ? limitSetting_.value() : 0;
    VN_LOG_DEBUG("Total: " + megabytes(numbers.total) + " Mb   Limit: " + megabytes(limit) +
                 " Mb   Used by Sync: " + megabytes(numbers.used) + " Mb   Free: " + megabytes(numbers.free) +
                 " Mb   Available: " + megabytes(numbers.available) + " Mb");
    if (auto delegate = delegate_.lock()) delegate->storageManagerDidUpdateDiskSpace(*this);
}

// The path is built from table, identifier and key in that order, for example {"items", "7",
// "thumb"}. Without a storage controller there is no path.
std::optional<std::string> VNKSyncStorageManager::fullPathForIDKeyInTable(int64_t iden, const std::string& key,
                                                                          const std::string& table) const {
    if (!storageController_) return std::nullopt;
    return storageController_->pathForFileWithComponents({table, std::to_string(iden), key});
}

std::optional<std::string> VNKSyncStorageManager::relativePathForIDKeyInTable(int64_t iden, const std::string& key,
                                                                              const std::string& table) const {
    auto full = fullPathForIDKeyInTable(iden, key, table);
    if (!full) return std::nullopt;
    return relativePathForFullPath(*full);
}

std::string VNKSyncStorageManager::relativePathForFullPath(const std::string& path) const {
    if (path.rfind(privateDataPath_, 0) != 0) VN_LOG_ERROR("Assertion failure: [path hasPrefix:self.fileManager.privateDataPath]");
    // The extra 1 removes the slash after the prefix: with "/data" as the private path,
    // "/data/items/7/thumb" becomes "items/7/thumb". The min() matters when the path is the prefix
    // itself, since substr() throws for a start beyond the end; the result is then empty.
    size_t cut = std::min(path.size(), privateDataPath_.size() + 1);
    return path.substr(cut);
}
