#include "kit/sync/VNKChangeStreamSyncEngine.h"

#include "kit/network/VNKNetworkTask.h"
#include "kit/network/VNKReachabilityManager.h"
#include "kit/servers/VNKServerDevice.h"
#include "kit/storage/VNKStorageController.h"
#include "kit/sync/VNKDatabaseChange.h"
#include "kit/sync/VNKDatabaseManager.h"
#include "kit/sync/VNKServerSyncOperation.h"
#include "kit/sync/VNKSyncClient.h"
#include "kit/sync/VNKSyncController.h"
#include "kit/sync/VNKSyncDataMigrator.h"
#include "kit/sync/VNKSyncEventManager.h"
#include "kit/sync/VNKSyncGarbageCollector.h"
#include "kit/sync/VNKSyncItem.h"
#include "kit/sync/VNKSyncListEntry.h"
#include "kit/sync/VNKSyncMetadataManager.h"
#include "kit/sync/VNKSyncServerMappingManager.h"
#include "kit/sync/VNKSyncStorageManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/PropertyList.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// The last run's errors are a set: every run of a cycle reports the same unreachable server or
// the same item short of space again, and each would otherwise count once more on the screens.
std::vector<ErrorPtr> distinctErrors(const std::vector<ErrorPtr>& errors) {
    std::vector<ErrorPtr> distinct;
    for (auto& error : errors) {
        if (!error) continue;
        const bool seen = std::any_of(distinct.begin(), distinct.end(), [&](const ErrorPtr& kept) {
            return kept->domain() == error->domain() && kept->code() == error->code() && kept->userInfo() == error->userInfo();
        });
        if (!seen) distinct.push_back(error);
    }
    return distinct;
}

// A step of a run waits this long for its requests. Their own time-outs end only silences, so an
// answer that keeps coming slowly reaches it, as does a completion that never comes.
std::atomic<std::chrono::milliseconds::rep> stepTimeoutMilliseconds{std::chrono::milliseconds(std::chrono::minutes(5)).count()};

// One completion handed from another queue to the run's thread.
template <class Result>
struct Awaited {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    Result result{};

    void deliver(Result value) {
        std::lock_guard lock(mutex);
        result = std::move(value);
        done = true;
        changed.notify_all();
    }
    // False when the bound passed first.
    bool wait() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(stepTimeoutMilliseconds.load()), [&] { return done; });
    }
};

struct PageOutcome {
    VNKSyncClient::ChangeList changes;
    bool more = false;
    ErrorPtr error;
};

// A refresh that does not answer within the step's bound counts as failed.
ErrorPtr refreshListAndWait(VNKSyncListManager& list) {
    auto refreshed = std::make_shared<Awaited<ErrorPtr>>();
    list.refreshWithCompletionHandler([refreshed](ErrorPtr error) { refreshed->deliver(error); });
    if (!refreshed->wait()) return platform::Error::make(VNKSyncErrorDomain, 0);
    return refreshed->result;
}

std::string engineErrorText(const ErrorPtr& error) { return error ? error->localizedDescription() : "(null)"; }

}  // namespace

std::shared_ptr<VNKChangeStreamSyncEngine> VNKChangeStreamSyncEngine::initWithClient(
    std::shared_ptr<VNKSyncClient> client, std::shared_ptr<VNKOwnershipManager> ownershipManager, DeviceLookup deviceWithIdentifier,
    std::shared_ptr<platform::foundation::NotificationCenter> center) {
    return vn::make<VNKChangeStreamSyncEngine>(std::move(client), std::move(ownershipManager), std::move(deviceWithIdentifier),
                                               std::move(center));
}

VNKChangeStreamSyncEngine::VNKChangeStreamSyncEngine(std::shared_ptr<VNKSyncClient> client,
                                                     std::shared_ptr<VNKOwnershipManager> ownershipManager,
                                                     DeviceLookup deviceWithIdentifier,
                                                     std::shared_ptr<platform::foundation::NotificationCenter> center)
    : client_(std::move(client)),
      ownershipManager_(std::move(ownershipManager)),
      deviceWithIdentifier_(std::move(deviceWithIdentifier)),
      center_(center ? std::move(center) : platform::foundation::NotificationCenter::defaultCenter()),
      syncQueue_(platform::dispatch::DispatchQueue::createSerial("Sync")),
      serverQueue_(platform::dispatch::DispatchQueue::createConcurrent("ServerSync")) {}

void VNKChangeStreamSyncEngine::init() {
    auto self = std::static_pointer_cast<VNKChangeStreamSyncEngine>(shared_from_this());
    downloadJobs_ =
        std::make_unique<VNKSyncDownloadJobs>(client_ ? client_->metadataManager() : nullptr, client_ ? client_->mappingManager() : nullptr,
                                              std::static_pointer_cast<VNKSyncJobDelegate>(self), center_);
    std::weak_ptr<VNKChangeStreamSyncEngine> weakSelf = self;
    downloadJobs_->setListEntryLookup([weakSelf](int64_t syncItemID) -> std::shared_ptr<VNKSyncListEntry> {
        auto engine = weakSelf.lock();
        return engine ? engine->syncListEntryWithSyncItemID(syncItemID) : nullptr;
    });
    if (ownershipManager_) ownershipManager_->setDelegate(std::static_pointer_cast<VNKOwnershipManagerDelegate>(self));
    // Synced media can always be fetched again, and it is large: it stays out of the backups. The
    // mark needs the folder, which the first downloaded file would otherwise make unmarked.
    if (auto storage = client_ ? client_->storageController() : nullptr) {
        if (auto folder = storage->pathForFileWithComponents({}))
            platform::foundation::FileManager::defaultManager()->createDirectoryAtPath(*folder, true);
        storage->setExcludeFilesFromBackup(true);
    }
    loadInfo();
}

VNKChangeStreamSyncEngine::~VNKChangeStreamSyncEngine() = default;

bool VNKChangeStreamSyncEngine::isSyncing() const {
    std::lock_guard lock(syncLock_);
    return syncing_;
}

std::vector<std::shared_ptr<VNKSyncListEntry>> VNKChangeStreamSyncEngine::syncListEntries() const {
    std::lock_guard lock(listEntriesLock_);
    return syncListEntries_;
}

void VNKChangeStreamSyncEngine::setSyncListEntries(std::vector<std::shared_ptr<VNKSyncListEntry>> entries) {
    std::lock_guard lock(listEntriesLock_);
    syncListEntries_ = std::move(entries);
}

std::shared_ptr<VNKSyncListEntry> VNKChangeStreamSyncEngine::syncListEntryWithSyncItemID(int64_t syncItemID) const {
    for (auto& entry : syncListEntries())
        if (entry->syncItemID() == syncItemID) return entry;
    return nullptr;
}

void VNKChangeStreamSyncEngine::setListManager(std::shared_ptr<VNKSyncListManager> listManager, VNKSyncListEntryContext context) {
    listManager_ = std::move(listManager);
    entryContext_ = std::move(context);
    if (!entryContext_.center) entryContext_.center = center_;
    if (entryContext_.clientIdentifier.empty() && client_) entryContext_.clientIdentifier = client_->identifier();
    if (!listManager_) return;
    listManager_->setDelegate(
        std::static_pointer_cast<VNKSyncListManagerDelegate>(std::static_pointer_cast<VNKChangeStreamSyncEngine>(shared_from_this())));
    refreshSyncListEntries();
}

void VNKChangeStreamSyncEngine::refreshSyncListEntries() {
    VN_LOG_DEBUG("Refreshing sync list entries");
    if (!listManager_) return;
    auto existing = syncListEntries();
    auto metadata = client_ ? client_->metadataManager() : nullptr;
    // Read once for every entry: the files still waiting and those that failed for good, each with
    // the library item whose media it is. A list of thousands of items then costs a few queries
    // per waiting file rather than some per synced item.
    VNKSyncMetadataManager::Records waiting, failed;
    if (metadata) {
        waiting = metadata->downloadTaskRecordsWithStatus(VNKSyncDownloadTaskStatus::Downloading);
        failed = metadata->downloadTaskRecordsWithStatus(VNKSyncDownloadTaskStatus::Failed);
    }
    std::map<const VNKSyncDownloadTaskRecord*, int64_t> itemOfRecord;
    if (!waiting.empty() || !failed.empty()) {
        client_->databaseManager()->inDatabase([&](platform::data::Database& db) {
            for (auto* records : {&waiting, &failed}) {
                for (auto& record : *records) {
                    auto media = record->actionValues().objectForKey("media_item_id");
                    int64_t item = platform::NotFound;
                    if (!media.isNilOrNull())
                        item = LibraryDatabase::metadataItemIDForMediaID(
                            db, media.isString() ? std::atoll(media.stringValue().c_str()) : media.intValue());
                    if (item == platform::NotFound && record->actionTable == VNKLibraryTableMediaParts)
                        item = LibraryDatabase::metadataItemIDForPartID(db, record->actionID);
                    if (item != platform::NotFound) itemOfRecord[record.get()] = item;
                }
            }
        });
    }
    const auto runErrors = lastSyncErrors();
    std::vector<std::shared_ptr<VNKSyncListEntry>> entries;
    std::vector<std::pair<std::shared_ptr<VNKSyncListEntry>, std::set<int64_t>>> made;
    for (auto& item : listManager_->allItems()) {
        const auto libraryIDs = metadata ? metadata->metadataItemIDsForSyncItemID(item->iden) : std::vector<int64_t>();
        const std::set<int64_t> library(libraryIDs.begin(), libraryIDs.end());
        const std::string serverIdentifier = item->server && item->server->machineIdentifier ? *item->server->machineIdentifier : "";
        auto isItems = [&](const VNKSyncMetadataManager::Record& record) {
            auto found = itemOfRecord.find(record.get());
            return record->serverIdentifier == serverIdentifier && found != itemOfRecord.end() && library.count(found->second);
        };

        // The screens show the item as failed or queued from these.
        std::vector<ErrorPtr> errors;
        for (auto& error : runErrors) {
            auto about = error ? error->userInfo().objectForKey("metadataID") : Value();
            if (!about.isNilOrNull() && library.count(about.intValue())) errors.push_back(error);
        }
        for (auto& record : failed)
            if (isItems(record))
                errors.push_back(platform::Error::make(VNKSyncErrorDomain, VNKSyncErrorDownloadFailed,
                                                       Dictionary{{"id", Value(record->actionID)}, {"table", Value(record->actionTable)}}));
        const bool queued = std::any_of(waiting.begin(), waiting.end(), isItems);

        auto found = std::find_if(existing.begin(), existing.end(), [&](auto& entry) {
            auto cloud = entry->cloudSyncItem();
            return cloud && cloud->isEqualToSyncItem(*item);
        });
        std::shared_ptr<VNKSyncListEntry> entry;
        if (found != existing.end()) {
            entry = *found;
            // Set before the new item, whose update tells the entry's controller.
            entry->setErrors(std::move(errors));
            entry->setHasQueuedDownloads(queued);
            entry->setCloudSyncItem(item);
        } else {
            entry = VNKSyncListEntry::initWithSyncItem(item, entryContext_);
            entry->setErrors(std::move(errors));
            entry->setHasQueuedDownloads(queued);
            // Downloads that began before the item had an entry join it now.
            std::vector<std::shared_ptr<VNKSyncJob>> jobs;
            for (auto& job : downloadJobs_->allDownloadJobs())
                if (job->group() == 0 && library.count(job->iden())) jobs.push_back(job);
            if (auto transcodes = parts_.transcodeManager)
                for (auto& job : transcodes->transcodeJobsForSyncItem(*item)) jobs.push_back(job);
            entry->addJobs(jobs);
            made.emplace_back(entry, library);
        }
        entries.push_back(entry);
    }
    setSyncListEntries(std::move(entries));
    // Jobs made or dropped since the new entries read them were told to the entries published
    // before, which had none for these items; from now on they find the new ones.
    const auto current = downloadJobs_->allDownloadJobs();
    for (auto& [entry, library] : made) {
        std::vector<std::shared_ptr<VNKSyncJob>> joining;
        for (auto& job : current)
            if (job->group() == 0 && library.count(job->iden())) joining.push_back(job);
        entry->addJobs(joining);
        for (auto& job : entry->jobsWithType(VNKSyncJobType::Download))
            if (std::find(current.begin(), current.end(), job) == current.end()) entry->removeJob(job);
    }
}

void VNKChangeStreamSyncEngine::ownershipManagerOwnerDidBecomeActiveUser(VNKOwnershipManager& manager) {
    if (&manager != ownershipManager_.get()) return;
    VN_LOG_DEBUG("Syncing in response to the sync owner becoming the active user");
    sync();
}

void VNKChangeStreamSyncEngine::ownershipManagerOwnerWillResignActiveUser(VNKOwnershipManager& manager) {
    if (&manager != ownershipManager_.get()) return;
    if (cancelSync()) VN_LOG_INFO("The sync owner is leaving - cancelling sync");
}

int64_t VNKChangeStreamSyncEngine::currentAccountID() const {
    auto controller = ownershipManager_ ? ownershipManager_->accountController() : nullptr;
    auto account = controller ? controller->account() : nullptr;
    return account ? account->iden : 0;
}

bool VNKChangeStreamSyncEngine::runMustStop() {
    const int64_t account = currentAccountID();
    std::lock_guard lock(syncLock_);
    if (account != runAccount_ && !cancelled_) {
        VN_LOG_INFO("The signed-in account changed during the sync - cancelling sync");
        cancelled_ = true;
    }
    return cancelled_;
}

bool VNKChangeStreamSyncEngine::isIdle() const {
    std::lock_guard lock(syncLock_);
    return idle_;
}

bool VNKChangeStreamSyncEngine::wasCancelled() const {
    std::lock_guard lock(syncLock_);
    return cancelled_;
}

void VNKChangeStreamSyncEngine::setStepTimeoutForTesting(std::chrono::milliseconds bound) { stepTimeoutMilliseconds = bound.count(); }

bool VNKChangeStreamSyncEngine::cancelSync() {
    std::lock_guard lock(syncLock_);
    if (!syncing_) return false;
    cancelled_ = true;
    return true;
}

void VNKChangeStreamSyncEngine::setActive(bool active) {
    if (active_.exchange(active) == active) return;
    VN_LOG_DEBUG(std::string("Sync engine became ") + (active ? "active" : "inactive"));
    auto self = shared_from_this();
    auto center = center_;
    platform::dispatch::DispatchQueue::main()->async(
        [center, self, active] { center->post(active ? VNKSyncEngineActivityDidBegin : VNKSyncEngineActivityDidEnd, self); });
}

void VNKChangeStreamSyncEngine::addCumulativeError(const ErrorPtr& error) {
    std::lock_guard lock(errorsLock_);
    cumulativeErrors_.push_back(error);
}

void VNKChangeStreamSyncEngine::addRunError(const ErrorPtr& error) {
    if (!error) return;
    std::lock_guard lock(errorsLock_);
    runErrors_.push_back(error);
}

std::vector<ErrorPtr> VNKChangeStreamSyncEngine::cumulativeErrors() const {
    std::lock_guard lock(errorsLock_);
    return cumulativeErrors_;
}

std::vector<ErrorPtr> VNKChangeStreamSyncEngine::lastSyncErrors() const {
    std::lock_guard lock(errorsLock_);
    return lastSyncErrors_;
}

void VNKChangeStreamSyncEngine::setLastSyncErrors(std::vector<ErrorPtr> errors) {
    std::lock_guard lock(errorsLock_);
    lastSyncErrors_ = std::move(errors);
}

void VNKChangeStreamSyncEngine::syncJobProgressDidChange(VNKSyncJob& job) {
    auto held = job.weak_from_this().lock();
    if (!held) return;
    auto self = std::static_pointer_cast<VNKChangeStreamSyncEngine>(shared_from_this());
    platform::dispatch::DispatchQueue::main()->async([self, held] {
        self->updateProgress();
        self->center_->post(VNKSyncEngineJobProgressDidChange, self, Dictionary{{"job", Value(held)}});
    });
}

void VNKChangeStreamSyncEngine::updateProgress() {
    if (downloadJobs_->numberOfDownloadJobs() == 0) {
        downloadJobSuccessCount_ = 0;
        totalDownloadSize_ = 0;
    }
    // The counts come from the servers' answers: each item's thousandths and their sum are held
    // within range.
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    int64_t total = 0;
    double completed = 0;
    for (auto& entry : syncListEntries()) {
        auto item = entry->syncItem();
        const int64_t count = item && item->status ? item->status->itemsCount : 0;
        if (count <= 0) continue;
        const int64_t units = count > most / 1000 ? most : 1000 * count;
        total = units > most - total ? most : total + units;
        completed += entry->progress().fractionCompleted() * double(units);
    }
    progress_->setUnitCounts(total, completed >= double(total) ? total : int64_t(completed));
}

bool VNKChangeStreamSyncEngine::checkForOrphanedDatabaseRows() {
    if (!client_ || !deviceWithIdentifier_) return false;
    std::vector<std::shared_ptr<VNKServerDevice>> servers;
    for (auto& identifier : identifiersOfServersWithSyncContent()) {
        auto server = deviceWithIdentifier_(identifier);
        if (server && server->activeConnection() && server->versionAtLeast("1.1.0")) servers.push_back(server);
    }
    if (servers.empty()) return false;
    std::weak_ptr<VNKChangeStreamSyncEngine> weakSelf = std::static_pointer_cast<VNKChangeStreamSyncEngine>(shared_from_this());
    VNKSyncClient::ActionProcessor processor = [weakSelf](const VNKServer& s, platform::data::Database& db, VNKDatabaseAction& action) {
        auto engine = weakSelf.lock();
        if (!engine) return int64_t(VNKSyncActionResultNone);
        return engine->performAdditionalProcessingForDatabaseActionFromServerInDatabaseErrorHandler(
            action, s, db, [](const ErrorPtr& error) {
                VN_LOG_ERROR("Error handling orphaned database row: " + (error ? error->description() : std::string("(null)")));
            });
    };
    return client_->checkForOrphanedRowsFromServersWithActionProcessor(servers, processor);
}

std::map<std::string, platform::foundation::Date> VNKChangeStreamSyncEngine::lastSyncDates() const {
    std::lock_guard lock(datesLock_);
    return lastSyncDates_;
}

std::optional<std::string> VNKChangeStreamSyncEngine::engineFilePath(const std::string& name) const {
    auto storage = client_ ? client_->storageController() : nullptr;
    return storage ? storage->pathForFileWithComponents({name}) : std::nullopt;
}

void VNKChangeStreamSyncEngine::saveInfo() {
    Dictionary dates;
    for (auto& [identifier, date] : lastSyncDates()) dates.setObjectForKey(Value(date), identifier);
    if (auto path = engineFilePath("SyncEngineInfo")) {
        auto data =
            platform::foundation::PropertyListSerialization::dataWithPropertyList(Value(Dictionary{{"lastSyncDates", Value(dates)}}));
        if (!data || !platform::foundation::writeFileAtomically(*data, *path)) VN_LOG_ERROR("Could not write the sync engine info");
    }
    // An error keeps its domain and code and only the details that can be stored.
    platform::foundation::Array errors;
    for (auto& error : lastSyncErrors()) {
        Dictionary details;
        for (auto& key : error->userInfo().allKeys()) {
            auto value = error->userInfo().objectForKey(key);
            if (platform::foundation::KeyedArchiver::archivedDataWithRootObject(value)) details.setObjectForKey(value, key);
        }
        errors.push_back(
            Value(Dictionary{{"domain", Value(error->domain())}, {"code", Value(error->code())}, {"userInfo", Value(details)}}));
    }
    if (auto path = engineFilePath("SyncEngineState")) {
        auto data = platform::foundation::KeyedArchiver::archivedDataWithRootObject(Value(Dictionary{{"lastSyncErrors", Value(errors)}}));
        if (!data || !platform::foundation::writeFileAtomically(*data, *path)) VN_LOG_ERROR("Could not write the sync engine state");
    }
}

void VNKChangeStreamSyncEngine::loadInfo() {
    auto files = platform::foundation::FileManager::defaultManager();
    if (auto path = engineFilePath("SyncEngineInfo")) {
        auto data = files->contentsAtPath(*path);
        auto info = data ? platform::foundation::PropertyListSerialization::propertyListWithData(*data) : Value();
        auto dates = info.isDictionary() ? info.dictionary()->objectForKey("lastSyncDates") : Value();
        std::lock_guard lock(datesLock_);
        lastSyncDates_.clear();
        if (dates.isDictionary())
            for (auto& identifier : dates.dictionary()->allKeys())
                if (auto date = dates.dictionary()->objectForKey(identifier); date.date()) lastSyncDates_[identifier] = *date.date();
    }
    auto path = engineFilePath("SyncEngineState");
    auto data = path ? files->contentsAtPath(*path) : std::nullopt;
    if (!data) return;
    // Stored errors are plain values: no object class may come back from the file.
    const std::set<std::string> noClasses;
    auto state = platform::foundation::KeyedUnarchiver::unarchivedObjectFromData(*data, &noClasses);
    auto stored = state.isDictionary() ? state.dictionary()->objectForKey("lastSyncErrors") : Value();
    if (!stored.array()) return;
    std::vector<ErrorPtr> errors;
    for (auto& entry : *stored.array()) {
        if (!entry.isDictionary()) continue;
        auto& error = *entry.dictionary();
        auto details = error.objectForKey("userInfo");
        errors.push_back(platform::Error::make(error.objectForKey("domain").stringValue(), error.objectForKey("code").intValue(),
                                               details.isDictionary() ? *details.dictionary() : Dictionary()));
    }
    setLastSyncErrors(std::move(errors));
}

std::map<int64_t, int64_t> VNKChangeStreamSyncEngine::lastSyncErrorCounts() const {
    std::map<int64_t, int64_t> counts;
    for (auto& error : lastSyncErrors()) ++counts[error->code()];
    return counts;
}

std::vector<std::string> VNKChangeStreamSyncEngine::identifiersOfServersWithSyncContent() const {
    std::vector<std::string> identifiers;
    if (!listManager_) return identifiers;
    for (auto& item : listManager_->allItems()) {
        if (!item->server || !item->server->machineIdentifier) continue;
        auto& identifier = *item->server->machineIdentifier;
        if (std::find(identifiers.begin(), identifiers.end(), identifier) == identifiers.end()) identifiers.push_back(identifier);
    }
    return identifiers;
}

std::vector<std::shared_ptr<VNKServerDevice>> VNKChangeStreamSyncEngine::serversWithSyncContent() const {
    std::vector<std::shared_ptr<VNKServerDevice>> servers;
    for (auto& identifier : identifiersOfServersWithSyncContent()) {
        auto server = deviceWithIdentifier_ ? deviceWithIdentifier_(identifier) : nullptr;
        if (server)
            servers.push_back(server);
        else
            VN_LOG_ERROR("Unable to find server with identifier " + identifier);
    }
    return servers;
}

std::vector<std::shared_ptr<VNKServerDevice>> VNKChangeStreamSyncEngine::serversWithoutSyncContent() const {
    std::vector<std::shared_ptr<VNKServerDevice>> servers;
    if (!client_) return servers;
    auto withContent = identifiersOfServersWithSyncContent();
    for (auto& identifier : client_->mappingManager()->allServerIdentifiers()) {
        if (std::find(withContent.begin(), withContent.end(), identifier) != withContent.end()) continue;
        auto server = deviceWithIdentifier_ ? deviceWithIdentifier_(identifier) : nullptr;
        if (server)
            servers.push_back(server);
        else
            VN_LOG_ERROR("Unable to find server with identifier " + identifier);
    }
    return servers;
}

bool VNKChangeStreamSyncEngine::syncAfterRefreshingSyncListRefreshServers(bool refreshSyncList, bool refreshServers) {
    return startRun(refreshSyncList, refreshServers, false);
}

bool VNKChangeStreamSyncEngine::startRun(bool refreshSyncList, bool refreshServers, bool consumesRunRequest) {
    bool postBegin = false;
    // A run that ended while this request was pending left the engine busy for it. So did a run
    // that left another due (a sync asked for during it): when that one cannot start either, say
    // for the account that came in since, nothing else would end the sync.
    auto refuse = [this, consumesRunRequest](std::unique_lock<std::mutex>& held) {
        const bool wasDue = std::exchange(again_, false);
        held.unlock();
        if (consumesRunRequest || wasDue) checkForCompletion();
        return false;
    };
    {
        std::unique_lock lock(syncLock_);
        if (consumesRunRequest) {
            --runRequests_;
            shouldOptimizeDatabase_ = true;
        }
        if (syncing_) {
            VN_LOG_INFO("Sync process is already running - deferred");
            // The running run sees this before it ends: it reads the flag where it stops syncing.
            again_ = true;
            return false;
        }
        if (!ownershipManager_ || !client_) return refuse(lock);
        bool owned = ownershipManager_->owned();
        if (owned && !ownershipManager_->ownedByCurrentUser()) {
            VN_LOG_INFO("Current user doesn't own sync - not syncing.");
            return refuse(lock);
        }
        if (!owned && !ownershipManager_->currentUserCanBecomeOwner()) {
            VN_LOG_INFO("Sync is not available - not syncing.");
            return refuse(lock);
        }
        if (!canSyncWithCurrentNetworkConditions()) {
            auto reachable = parts_.reachabilityManager && parts_.reachabilityManager->linkType() == VNKReachabilityLinkTypeWiFi;
            VN_LOG_INFO(std::string("Unable to sync with current network conditions (useCellularData=") +
                        (useCellularData() ? "YES" : "NO") + ", reachableViaWiFi=" + (reachable ? "YES" : "NO") + ")");
            return refuse(lock);
        }
        syncing_ = true;
        again_ = false;
        cancelled_ = false;
        runAccount_ = currentAccountID();
        VN_LOG_INFO("Starting sync");
        beginBackgroundTask();
        if (idle_) {
            std::lock_guard errors(errorsLock_);
            VN_LOG_DEBUG("Clearing cumulative errors");
            cumulativeErrors_.clear();
            postBegin = true;
        }
        idle_ = false;
    }
    if (postBegin) center_->post(VNKSyncEngineSyncDidBegin, shared_from_this());
    auto self = std::static_pointer_cast<VNKChangeStreamSyncEngine>(shared_from_this());
    syncQueue_->async([self, refreshSyncList, refreshServers] { self->run(refreshSyncList, refreshServers); });
    return true;
}

void VNKChangeStreamSyncEngine::run(bool refreshSyncList, bool refreshServers) {
    {
        std::lock_guard lock(errorsLock_);
        runErrors_.clear();
    }
    auto finish = [this] { finishRun(); };
    if (parts_.dataMigrator) parts_.dataMigrator->migrate();
    if (refreshSyncList) {
        std::lock_guard lock(deferredLock_);
        deferredRecords_.clear();
    }
    if (parts_.storageManager) {
        ErrorPtr error;
        if (!parts_.storageManager->updateDiskSpaceInformationWithError(&error)) {
            addRunError(error);
            return finish();
        }
    }
    if (runMustStop()) return finish();

    bool listError = false;
    if (refreshSyncList && listManager_) {
        const ErrorPtr listRefreshError = refreshListAndWait(*listManager_);
        if (listRefreshError) {
            if (listManager_->numberOfItems() == 0) {
                VN_LOG_INFO("Error updating sync list, and no cached data: " + engineErrorText(listRefreshError));
                addRunError(listRefreshError);
                return finish();
            }
            VN_LOG_INFO("Error updating sync list (sync will continue): " + engineErrorText(listRefreshError));
            listError = true;
        }
    }
    if (runMustStop()) return finish();
    // Without a sync list nothing tells whether there is anything to sync: the servers of the
    // mapping are synced all the same.
    if (listManager_ && !ownershipManager_->owned() && listManager_->numberOfItems() == 0) return finish();
    if (!ownershipManager_->ownedByCurrentUser() && !ownershipManager_->becomeOwner()) return finish();

    auto servers = serversWithSyncContent();
    auto without = serversWithoutSyncContent();
    servers.insert(servers.end(), without.begin(), without.end());
    // Each pass ends on its own: the run goes on once every pass it started has ended, however.
    struct Passes {
        std::mutex mutex;
        std::condition_variable ended;
        size_t outstanding = 0;
        std::vector<std::shared_ptr<VNKServer>> synced;
    };
    auto passes = std::make_shared<Passes>();
    bool stopped = false;
    for (auto& server : servers) {
        if (runMustStop()) {
            stopped = true;
            break;
        }
        if (!prepareServer(server)) continue;
        {
            std::lock_guard lock(passes->mutex);
            ++passes->outstanding;
        }
        auto self = std::static_pointer_cast<VNKChangeStreamSyncEngine>(shared_from_this());
        serverQueue_->async([self, server, refreshServers, passes] {
            const bool synced = self->syncServer(server, refreshServers);
            std::lock_guard lock(passes->mutex);
            if (synced) passes->synced.push_back(server);
            --passes->outstanding;
            passes->ended.notify_all();
        });
    }
    std::vector<std::shared_ptr<VNKServer>> synced;
    {
        std::unique_lock lock(passes->mutex);
        // Every step of a pass is bounded by its own wait, so the passes end.
        passes->ended.wait(lock, [&] { return passes->outstanding == 0; });
        synced = passes->synced;
    }
    if (stopped || runMustStop()) return finish();

    enqueuePendingDownloads();
    // A job that never got a task would never finish and keep the engine busy.
    downloadJobs_->removeJobsWithoutTasks();
    // Which servers lost their last item is read from the list as the account service has it now:
    // a run that trusted its cached list would delete the content of a server whose items were
    // added since, and a failed read keeps every server's content.
    if (listManager_) {
        const ErrorPtr listRefreshError = refreshListAndWait(*listManager_);
        if (listRefreshError) {
            if (!listError) VN_LOG_INFO("Error updating sync list: " + engineErrorText(listRefreshError));
            listError = true;
        }
        without = serversWithoutSyncContent();
    }
    // The list just read decides what is deleted: it must be the list of the run's own account.
    if (runMustStop()) return finish();
    bool again;
    {
        std::lock_guard lock(syncLock_);
        again = again_;
    }
    if (listManager_ && downloadJobs_->numberOfDownloadJobs() == 0 && !again) {
        VN_LOG_DEBUG("Performing garbage collection");
        if (parts_.garbageCollector) {
            auto collected = std::make_shared<Awaited<bool>>();
            if (parts_.garbageCollector->collectGarbageForServers(synced, [collected](ErrorPtr) { collected->deliver(true); }))
                collected->wait();
        }
        VN_LOG_DEBUG("Garbage collection complete");
        if (!listError) {
            for (auto& server : without) {
                if (runMustStop()) break;
                VN_LOG_INFO("No longer syncing from " + server->description() + " - deleting all content");
                // Play reports kept while the server was away name its items by their identifiers
                // here; without the slot they could never be mapped back, and the server would
                // never learn what was watched. The slot goes once they have been replayed.
                const bool reportsWaiting = parts_.eventManager && server->identifier() &&
                                            !parts_.eventManager->eventsForServerIdentifier(*server->identifier()).empty();
                ErrorPtr error;
                if (!client_->deleteAllContentForServerWithError(*server, &error, reportsWaiting)) addRunError(error);
            }
        }
    }
    finish();
}

void VNKChangeStreamSyncEngine::finishRun() {
    if (parts_.storageManager) parts_.storageManager->updateDiskSpaceInformationWithError(nullptr);
    bool optimize;
    {
        std::lock_guard lock(syncLock_);
        optimize = shouldOptimizeDatabase_ && !again_;
        if (optimize) shouldOptimizeDatabase_ = false;
    }
    if (optimize) {
        auto optimized = std::make_shared<Awaited<bool>>();
        optimizeDatabaseWithCompletionHandler([optimized](const ErrorPtr&) { optimized->deliver(true); });
        optimized->wait();
    }
    updateProgress();
    bool again;
    bool cancelled;
    bool lookForOrphans = false;
    bool runFailed;
    bool requested;
    {
        std::lock_guard lock(syncLock_);
        syncing_ = false;
        again = again_;
        requested = runRequests_ > 0;
        cancelled = cancelled_;
        std::lock_guard errors(errorsLock_);
        runFailed = !runErrors_.empty();
        if (cancelled) {
            VN_LOG_INFO("Sync cancelled");
        } else if (!runErrors_.empty()) {
            std::string listed;
            for (auto& error : runErrors_) listed += (listed.empty() ? "" : ", ") + (error ? error->description() : std::string("(null)"));
            VN_LOG_INFO("Sync finished with errors: (" + listed + ")");
        } else if (listManager_ && listManager_->numberOfItems() > 0) {
            const double fraction = progress_->fractionCompleted();
            // Only a list that is wholly on the device can show rows that lost their parent.
            lookForOrphans = fraction == 1.0;
            char percent[32];
            std::snprintf(percent, sizeof percent, "%.1f", fraction * 100);
            VN_LOG_INFO(std::string("Sync completed successfully (") + percent + "% complete)");
        } else {
            VN_LOG_INFO("Sync completed successfully (no sync items)");
        }
        cumulativeErrors_.insert(cumulativeErrors_.end(), runErrors_.begin(), runErrors_.end());
        lastSyncErrors_ = distinctErrors(cumulativeErrors_);
    }
    if (lookForOrphans && checkForOrphanedDatabaseRows()) {
        // The run for the restored rows is due: the cycle stays open for it.
        again = true;
        std::lock_guard lock(syncLock_);
        again_ = true;
    }
    refreshSyncListEntries();
    updateProgress();
    if (downloadJobs_->numberOfDownloadJobs() == 0 && numberOfTranscodeJobs() == 0 && !again && !requested) setActive(false);
    auto self = std::static_pointer_cast<VNKChangeStreamSyncEngine>(shared_from_this());
    // Nothing left to sync and nothing left to remove: the feature is free for another user.
    bool resign = !cancelled && !runFailed && listManager_ && listManager_->numberOfItems() == 0 && serversWithoutSyncContent().empty() &&
                  ownershipManager_ && ownershipManager_->owned();
    if (resign) {
        VN_LOG_INFO("Sync completed without errors, with no sync items and no servers left to unsync - resigning ownership.");
        platform::dispatch::DispatchQueue::main()->async([self] {
            {
                // Decided as the run ended: a run begun or asked for since, or an item added since,
                // still needs the feature.
                std::lock_guard lock(self->syncLock_);
                if (!self->syncing_ && !self->again_ && self->runRequests_ == 0 && self->listManager_->numberOfItems() == 0 &&
                    self->ownershipManager_->owned())
                    self->ownershipManager_->resignOwner();
            }
            self->checkForCompletion();
        });
    } else {
        checkForCompletion();
    }
    // This run's task, taken now: the run started below holds one of its own.
    auto held = takeBackgroundTask();
    platform::dispatch::DispatchQueue::main()->async([self, again, held] {
        if (again) {
            VN_LOG_INFO("Something may have changed during the last sync; syncing again.");
            self->syncAfterRefreshingSyncListRefreshServers(false, false);
        }
        if (held.first && held.second) {
            VN_LOG_DEBUG("Ending background task " + std::to_string(*held.second));
            held.first->endBackgroundTask(*held.second);
        }
    });
}

void VNKChangeStreamSyncEngine::beginBackgroundTask() {
    auto application = parts_.application ? parts_.application : platform::foundation::Application::sharedApplication();
    std::weak_ptr<VNKChangeStreamSyncEngine> weakSelf = std::static_pointer_cast<VNKChangeStreamSyncEngine>(shared_from_this());
    auto identifier = application->beginBackgroundTaskWithExpirationHandler([weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        std::optional<uint64_t> task;
        {
            std::lock_guard lock(self->backgroundLock_);
            task = self->backgroundTask_;
        }
        VN_LOG_WARNING("Sync background " + (task ? std::to_string(*task) : std::string("(null)")) + " task expired");
        self->cancelSync();
        self->endBackgroundTask();
    });
    std::lock_guard lock(backgroundLock_);
    // A task still held by the last run ends here: each run holds exactly one.
    if (backgroundTask_ && backgroundApplication_) backgroundApplication_->endBackgroundTask(*backgroundTask_);
    backgroundTask_ = identifier;
    backgroundApplication_ = application;
    VN_LOG_DEBUG("Started background task " + std::to_string(identifier));
}

std::pair<std::shared_ptr<platform::foundation::Application>, std::optional<uint64_t>> VNKChangeStreamSyncEngine::takeBackgroundTask() {
    std::lock_guard lock(backgroundLock_);
    return {std::exchange(backgroundApplication_, nullptr), std::exchange(backgroundTask_, std::nullopt)};
}

void VNKChangeStreamSyncEngine::endBackgroundTask() {
    auto [application, task] = takeBackgroundTask();
    if (!task || !application) return;
    VN_LOG_DEBUG("Ending background task " + std::to_string(*task));
    application->endBackgroundTask(*task);
}

bool VNKChangeStreamSyncEngine::canSyncWithCurrentNetworkConditions() const {
    if (!parts_.reachabilityManager || useCellularData()) return true;
    // Until the monitor has first reported, the host counts as not reachable.
    return parts_.reachabilityManager->linkType() == VNKReachabilityLinkTypeWiFi;
}

void VNKChangeStreamSyncEngine::checkForCompletion() {
    bool cancelled;
    {
        std::lock_guard lock(syncLock_);
        // A run started since the caller's run stopped syncing (a download job that finished
        // meanwhile asked for it) keeps the cycle open: its own end comes back here.
        if (syncing_ || downloadJobs_->numberOfDownloadJobs() > 0 || numberOfTranscodeJobs() > 0 || again_ || runRequests_ > 0) return;
        idle_ = true;
        cancelled = cancelled_;
    }
    Dictionary info{{"cancelled", Value(cancelled)}};
    auto errors = cumulativeErrors();
    if (!errors.empty()) {
        platform::foundation::Array list;
        for (auto& error : errors) list.push_back(VNKSyncErrorValue(error));
        info.setObjectForKey(Value(list), "errors");
    }
    auto self = shared_from_this();
    auto center = center_;
    auto post = [center, self, info] {
        platform::dispatch::DispatchQueue::main()->async([center, self, info] { center->post(VNKSyncEngineSyncDidEnd, self, info); });
    };
    // The cycle is over: the connected servers prepare what this device will ask for next.
    std::vector<std::shared_ptr<VNKServerDevice>> connected;
    for (auto& server : serversWithSyncContent())
        if (server->state() == VNKDeviceState::Online || server->activeConnection()) connected.push_back(server);
    if (connected.empty()) return post();
    struct Join {
        std::mutex lock;
        size_t outstanding;
    };
    auto join = std::make_shared<Join>();
    join->outstanding = connected.size();
    auto answered = [join, post](const ErrorPtr&) {
        {
            std::lock_guard lock(join->lock);
            if (--join->outstanding > 0) return;
        }
        post();
    };
    for (auto& server : connected) refreshSyncListsWithCompletionHandler(server, answered);
}

bool VNKChangeStreamSyncEngine::prepareServer(const std::shared_ptr<VNKServerDevice>& server) {
    auto mapping = client_->mappingManager();
    if (mapping->indexForServer(*server) == platform::NotFound) {
        // A slot that could not be kept is no slot: the server waits for a later run.
        if (mapping->isFull() || mapping->registerServer(*server) == platform::NotFound) {
            addRunError(
                platform::Error::make(VNKSyncErrorDomain, VNKSyncErrorNoMappingSlot, Dictionary{{"server", Value(server->description())}}));
            return false;
        }
    }
    // Online means an active connection; the state follows it asynchronously.
    if (!server->activeConnection()) {
        VN_LOG_DEBUG("Server '" + server->name().value_or("(null)") + "' (" + server->identifier().value_or("(null)") +
                     ") is unreachable - not syncing.");
        addRunError(
            platform::Error::make(VNKSyncErrorDomain, VNKSyncErrorServerUnreachable, Dictionary{{"server", Value(server->description())}}));
        return false;
    }
    return true;
}

bool VNKChangeStreamSyncEngine::syncServer(const std::shared_ptr<VNKServerDevice>& server, bool refreshServers) {
    auto mapping = client_->mappingManager();
    if (runMustStop()) return false;
    VN_LOG_DEBUG("Started syncing from " + server->description());
    sendDownloadNotificationsForServer(server);
    if (runMustStop()) return false;
    if (parts_.eventManager) parts_.eventManager->sendPendingEventsForServer(server);
    if (runMustStop()) return false;

    auto self = std::static_pointer_cast<VNKChangeStreamSyncEngine>(shared_from_this());
    std::weak_ptr<VNKChangeStreamSyncEngine> weakSelf = self;
    auto unrecorded = std::make_shared<std::atomic<bool>>(false);
    // Moved-in files the page takes over stay known as moved in until the server has the page
    // acknowledged: a page rolled back (the app ended while applying it, or a change it cannot
    // take) comes again and must find them again, not fetch them anew.
    struct TakenOver {
        std::mutex lock;
        std::vector<std::string> paths;
    };
    auto takenOver = std::make_shared<TakenOver>();
    auto processorFor = [weakSelf, unrecorded, takenOver](bool aheadOfTheStream) -> VNKSyncClient::ActionProcessor {
        return [weakSelf, unrecorded, takenOver, aheadOfTheStream](const VNKServer& s, platform::data::Database& db,
                                                                   VNKDatabaseAction& action) {
            auto engine = weakSelf.lock();
            if (!engine) return int64_t(VNKSyncActionResultNone);
            return engine->performAdditionalProcessingForDatabaseActionFromServerInDatabaseErrorHandler(
                action, s, db, [engine](const ErrorPtr& error) { engine->addRunError(error); }, unrecorded.get(),
                [takenOver](const std::string& path) {
                    std::lock_guard lock(takenOver->lock);
                    takenOver->paths.push_back(path);
                },
                aheadOfTheStream);
        };
    };
    auto processor = processorFor(false);

    int64_t changestamp = mapping->changestampForServer(*server);
    if (changestamp == platform::NotFound) changestamp = 0;
    // Deletions first, so that rows the server removed never meet the full stream's additions.
    auto deletions = VNKServerSyncOperation::initWithSyncClientServerInitialChangestampActionProcessor(
        client_, server, uint64_t(changestamp), processorFor(true));
    auto deletionsDone = std::make_shared<Awaited<bool>>();
    deletions->setCompletionBlock([deletionsDone] { deletionsDone->deliver(true); });
    auto queue = platform::dispatch::OperationQueue::create("ServerSync");
    queue->addOperation(deletions);
    if (!deletionsDone->wait()) {
        // Given up as a failed deletions page is: the change stream below brings the same
        // deletions in their order. Passing the server over instead would end every run as a
        // success that never synced it.
        VN_LOG_ERROR("Deletions of " + server->description() + " did not finish in time");
        deletions->cancel();
    }

    if (auto metadata = client_->metadataManager()) {
        int pending = 0;
        for (auto& record : metadata->downloadTaskRecordsWithStatusForServer(VNKSyncDownloadTaskStatus::Downloading, *server))
            pending += record->actionTable == VNKLibraryTableMediaParts;
        if (pending > 4) {
            VN_LOG_DEBUG("We already have enough media task records for " + server->description() +
                         " - let's wait for those to finish before starting more.");
            return false;
        }
    }
    if (refreshServers) {
        auto refreshed = std::make_shared<Awaited<ErrorPtr>>();
        refreshSyncListsWithCompletionHandler(server, [refreshed](const ErrorPtr& error) { refreshed->deliver(error); });
        if (!refreshed->wait() || refreshed->result) {
            addRunError(refreshed->result ? refreshed->result : platform::Error::make(VNKSyncErrorDomain, 0));
            return false;
        }
    }
    if (runMustStop()) return false;
    if (listManager_) {
        auto refreshed = std::make_shared<Awaited<bool>>();
        listManager_->refreshServerItemsForServer(server, [refreshed](bool, ErrorPtr) { refreshed->deliver(true); });
        refreshed->wait();
    }

    changestamp = mapping->changestampForServer(*server);
    if (changestamp == platform::NotFound) changestamp = 0;
    auto page = std::make_shared<Awaited<PageOutcome>>();
    auto task = client_->syncFromServer(server, changestamp, std::nullopt, processor,
                                        [page](const VNKSyncClient::ChangeList& changes, bool more, const ErrorPtr& error) {
                                            page->deliver(PageOutcome{changes, more, error});
                                        });
    if (runMustStop() && task) task->cancel();
    if (!page->wait()) {
        VN_LOG_ERROR("The change stream of " + server->description() + " did not answer in time");
        // A page that keeps coming slowly gets past the request's own time-out. Given up on here,
        // it would still be written when it came, behind the run's back, and the run would end as
        // a success: the pass fails as one whose page failed.
        if (task) task->cancel();
        if (listManager_ && !listManager_->itemsForServer(*server).empty())
            addRunError(platform::Error::make(platform::net::URLErrorDomain, platform::net::URLErrorTimedOut));
        return false;
    }
    if (page->result.error) {
        VN_LOG_ERROR("Error syncing " + server->description() + ": " + engineErrorText(page->result.error));
        // A server that only has content left to remove has nothing the user waits for.
        if (listManager_ && !listManager_->itemsForServer(*server).empty()) addRunError(page->result.error);
        return false;
    }
    // A page that was already on its way when the run stopped is applied, but nothing more is
    // done for it: an acknowledgement would go out under whatever account has signed in since,
    // and its "more" would start a run right behind the stop. Unacknowledged, it comes again.
    if (runMustStop()) return false;
    if (unrecorded->load()) {
        // A file of the page waits in no record, or an item is tied to no sync item: acknowledged,
        // the page would never come again and the file never be fetched nor the item shown under
        // its entry. A later run reads it again; the run's errors say why.
        VN_LOG_ERROR("Not acknowledging the changes of " + server->description() + ": a download record or sync item could not be stored");
        return false;
    }
    if (!page->result.changes.empty()) {
        {
            std::lock_guard lock(syncLock_);
            shouldOptimizeDatabase_ = true;
        }
        int64_t last = page->result.changes.back()->changestamp;
        auto ack = std::make_shared<Awaited<ErrorPtr>>();
        client_->acknowledgeChangestampForServer(last, server, [ack](const ErrorPtr& error) { ack->deliver(error ? error : nullptr); });
        bool acknowledged = ack->wait() && !ack->result;
        // Reading on would only fetch the same page again: its "more" asks for no further run. A
        // run asked for by anyone else still follows.
        if (!acknowledged) {
            addRunError(ack->result ? ack->result : platform::Error::make(VNKSyncErrorDomain, 0));
            return false;
        }
        if (auto migrator = parts_.dataMigrator) {
            std::lock_guard lock(takenOver->lock);
            for (auto& path : takenOver->paths) migrator->acknowledgeMigratedDataWithRelativePath(path);
        }
    }
    // A full page that ends where it was read from, or before, would be read again by the run it
    // asks for, and that run's page again by the next: the stream does not move on.
    if (page->result.more && !page->result.changes.empty() && page->result.changes.back()->changestamp > changestamp) {
        std::lock_guard lock(syncLock_);
        again_ = true;
    } else if (page->result.more) {
        VN_LOG_WARNING("The change stream of " + server->description() + " did not move on from changestamp " +
                       std::to_string(changestamp) + " - not reading on");
    }
    // The transcode manager lives on the main loop, where its polls answer.
    if (auto transcodes = parts_.transcodeManager)
        platform::dispatch::DispatchQueue::main()->async([transcodes, server] { transcodes->monitorServer(server); });
    {
        std::lock_guard lock(datesLock_);
        lastSyncDates_[server->identifier().value_or("")] = platform::foundation::Date::now();
    }
    if (auto migrator = parts_.dataMigrator;
        migrator && server->identifier() && migrator->hasMigratedDataForServerWithIdentifier(*server->identifier()))
        migrator->acknowledgeMigrationOfDataForServerWithIdentifier(*server->identifier());
    platform::dispatch::DispatchQueue::main()->async([self] { self->saveInfo(); });
    VN_LOG_INFO("Finished syncing from " + server->description());
    return true;
}

// MARK: Server transcodes

void VNKChangeStreamSyncEngine::syncServerTranscodeManagerJobDidBegin(VNKSyncServerTranscodeManager&,
                                                                      const std::shared_ptr<VNKSyncTranscodeJob>& job) {
    auto report = job ? job->transcodeJob() : nullptr;
    if (!report) return;
    if (auto entry = syncListEntryWithSyncItemID(report->syncItemID)) entry->addJob(job);
    auto self = shared_from_this();
    auto center = center_;
    platform::dispatch::DispatchQueue::main()->async([center, self, job] {
        center->post(VNKSyncEngineJobDidStart, self, Dictionary{{"job", Value(job)}});
    });
}

void VNKChangeStreamSyncEngine::syncServerTranscodeManagerJobDidEnd(VNKSyncServerTranscodeManager&,
                                                                    const std::shared_ptr<VNKSyncTranscodeJob>& job) {
    if (!job) return;
    auto report = job->transcodeJob();
    // A conversion that ended with an error (its server stopped answering) did not finish.
    const auto errors = job->errors();
    if (auto entry = report ? syncListEntryWithSyncItemID(report->syncItemID) : nullptr) {
        if (errors.empty()) entry->incrementItemsCompleteCount();
        entry->removeJob(job);
    }
    // The server has a converted file for the device now: a run fetches it.
    if (errors.empty()) syncAfterRefreshingSyncListRefreshServers(false, false);
    updateProgress();
    platform::foundation::Array told;
    for (auto& error : errors) told.push_back(VNKSyncErrorValue(error));
    center_->post(VNKSyncEngineJobDidFinish, shared_from_this(), Dictionary{{"job", Value(job)}, {"errors", Value(told)}});
}

void VNKChangeStreamSyncEngine::syncServerTranscodeManagerDidRefreshJobs(VNKSyncServerTranscodeManager&) {
    refreshSyncListEntries();
    updateProgress();
    center_->post(VNKSyncEngineJobProgressDidChange, shared_from_this());
}

// MARK: Reset

void VNKChangeStreamSyncEngine::resetWithCompletionHandler(std::function<void(const ErrorPtr&)> completion) {
    if (!ownershipManager_ || !ownershipManager_->ownedByCurrentUser()) {
        VN_LOG_ERROR("Assertion failure: Sync is already owned by a different user (" +
                     (ownershipManager_ ? ownershipManager_->ownerDisplayName().value_or("(null)") : std::string("(null)")) + ")");
        if (completion) completion(platform::Error::make(VNKSyncErrorDomain, VNKSyncErrorNotOwner));
        return;
    }
    VN_LOG_INFO("Resetting sync engine");
    auto self = std::static_pointer_cast<VNKChangeStreamSyncEngine>(shared_from_this());
    center_->post(VNKSyncEngineWillResetNotification, self);
    auto transfers = parts_.dataTransferManager;
    if (transfers) transfers->setDelegate(std::weak_ptr<VNKDataTransferManagerDelegate>());
    cancelSync();
    downloadJobs_->removeAllJobs();
    if (transfers) transfers->cancelAllTasks();
    setSyncListEntries({});
    // Taken before the items go: these servers still hold the device's lists.
    auto servers = serversWithSyncContent();

    auto afterRemoval = [self, servers, transfers, completion](const ErrorPtr&) {
        self->setSyncListEntries({});
        struct Join {
            std::mutex lock;
            size_t outstanding;
        };
        auto join = std::make_shared<Join>();
        join->outstanding = servers.size() + 1;
        auto answered = [self, transfers, completion, join](const ErrorPtr&) {
            {
                std::lock_guard lock(join->lock);
                if (--join->outstanding > 0) return;
            }
            platform::dispatch::DispatchQueue::global()->async([self, transfers, completion] {
                if (auto metadata = self->client_ ? self->client_->metadataManager() : nullptr) metadata->deleteAllRecords();
                auto done = [self, transfers, completion](const ErrorPtr& error) {
                    platform::dispatch::DispatchQueue::main()->async([self, transfers, completion, error] {
                        if (transfers) transfers->setDelegate(std::static_pointer_cast<VNKDataTransferManagerDelegate>(self));
                        self->syncAfterRefreshingSyncListRefreshServers(false, true);
                        if (error) {
                            self->center_->post(VNKSyncEngineFailedToResetNotification, self,
                                                Dictionary{{"errors", Value(platform::foundation::Array{VNKSyncErrorValue(error)})}});
                        } else {
                            if (!self->lastSyncErrors().empty() && self->listManager_ && self->listManager_->numberOfItems() == 0) {
                                std::string listed;
                                for (auto& error : self->lastSyncErrors())
                                    listed +=
                                        (listed.empty() ? "" : ", ") + (error ? error->localizedDescription() : std::string("(null)"));
                                VN_LOG_DEBUG("Sync errors after doing a delete all which left us with zero items: (" + listed + ")");
                                self->setLastSyncErrors({});
                            }
                            self->center_->post(VNKSyncEngineDidResetNotification, self);
                        }
                        if (completion) completion(error);
                    });
                };
                if (self->parts_.storageManager)
                    self->parts_.storageManager->updateDiskSpaceInformationWithCompletionHandler(done);
                else
                    done(nullptr);
            });
        };
        for (auto& server : servers) refreshSyncListsWithCompletionHandler(server, answered);
        answered(nullptr);
    };
    if (listManager_)
        listManager_->removeAllItemsWithCompletionHandlder(afterRemoval);
    else
        afterRemoval(nullptr);
}
