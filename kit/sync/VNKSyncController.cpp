/*
 * Answers questions about sync state and carries out the user's changes by delegating to a
 * VNKChangeStreamSyncEngine, and turns the notifications of the engine and its list manager into
 * delegate calls. Queries tolerate a missing engine or manager and then fall back to a plain value
 * such as false, zero or an empty list. Adding, updating or removing an item runs in a fixed
 * order: a permission check, the list manager's request, then a refresh of the item's server and a
 * new sync. Refused requests complete with an error before the call returns.
 */
#include "kit/sync/VNKSyncController.h"

#include "kit/model/VNKLibrary.h"
#include "kit/network/VNKReachabilityManager.h"
#include "kit/servers/VNKAccountManager.h"
#include "kit/servers/VNKServerDevice.h"
#include "kit/sync/VNKChangeStreamSyncEngine.h"
#include "kit/sync/VNKServerSyncOperation.h"
#include "kit/sync/VNKSyncClient.h"
#include "kit/sync/VNKSyncDataMigrator.h"
#include "kit/sync/VNKSyncListEntry.h"
#include "kit/sync/VNKSyncListManager.h"
#include "kit/sync/VNKSyncServerMappingManager.h"
#include "kit/sync/VNKSyncStorageManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>

using platform::ErrorPtr;

// Observers are registered after construction rather than in the constructor, because observe()
// calls shared_from_this(), which needs a shared_ptr that already owns the object. The engine has
// to be set by then too, as two observers are registered with it as the sender.
std::shared_ptr<VNKSyncController> VNKSyncController::initWithSyncEngine(std::shared_ptr<VNKChangeStreamSyncEngine> engine,
                                                                         std::shared_ptr<VNKLocalServer> localServer,
                                                                         ServerSyncSupportLookup serverSyncSupport) {
    auto controller = vn::make<VNKSyncController>();
    controller->engine_ = std::move(engine);
    controller->localServer_ = std::move(localServer);
    controller->serverSyncSupport_ = std::move(serverSyncSupport);
    controller->observe();
    return controller;
}

VNKSyncController::~VNKSyncController() = default;

// Builds small adapters that turn a delegate member function into a notification handler, then
// registers one handler for each event. The handlers capture the controller weakly, so the
// notification center does not keep it alive, and an event that arrives after it is gone, or while
// no delegate is set, is dropped.
void VNKSyncController::observe() {
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    std::weak_ptr<VNKSyncController> weakSelf = std::static_pointer_cast<VNKSyncController>(shared_from_this());
    // For progress and for the begin and end of a sync: the delegate is called later, on the main
    // queue. Both weak pointers are locked inside the queued block, so a controller or delegate
    // released between the notification and the block is simply skipped.
    auto onMain = [weakSelf](void (VNKSyncControllerDelegate::*call)(VNKSyncController&)) {
        return [weakSelf, call](const platform::foundation::Notification&) {
            platform::dispatch::DispatchQueue::main()->async([weakSelf, call] {
                auto self = weakSelf.lock();
                auto delegate = self ? self->delegate_.lock() : nullptr;
                if (delegate) (delegate.get()->*call)(*self);
            });
        };
    };
    // Calls the delegate directly within the notification callback, without a hop to the main
    // queue. A delegate that touches main-thread state in these methods has to switch queues
    // itself.
    auto here = [weakSelf](void (VNKSyncControllerDelegate::*call)(VNKSyncController&)) {
        return [weakSelf, call](const platform::foundation::Notification&) {
            auto self = weakSelf.lock();
            auto delegate = self ? self->delegate_.lock() : nullptr;
            if (delegate) (delegate.get()->*call)(*self);
        };
    };
    observations_.push_back(center->addObserver(VNKSyncEngineJobProgressDidChange, nullptr,
                                                onMain(&VNKSyncControllerDelegate::syncControllerProgressDidChange)));
    observations_.push_back(
        center->addObserver(VNKSyncEngineSyncDidBegin, nullptr, onMain(&VNKSyncControllerDelegate::syncControllerDidBeginSyncProcess)));
    observations_.push_back(
        center->addObserver(VNKSyncEngineSyncDidEnd, nullptr, onMain(&VNKSyncControllerDelegate::syncControllerDidEndSyncProcess)));
    // The activity events are tied to this controller's own engine, while the other registrations
    // name no sender.
    observations_.push_back(center->addObserver(VNKSyncEngineActivityDidBegin, engine_.get(),
                                                here(&VNKSyncControllerDelegate::syncControllerActivityDidBegin)));
    observations_.push_back(
        center->addObserver(VNKSyncEngineActivityDidEnd, engine_.get(), here(&VNKSyncControllerDelegate::syncControllerActivityDidEnd)));
    using ItemCall = void (VNKSyncControllerDelegate::*)(VNKSyncController&, const VNKSyncItemPtr&);
    using FailedItemCall = void (VNKSyncControllerDelegate::*)(VNKSyncController&, const VNKSyncItemPtr&, const ErrorPtr&);
    auto itemOf = [](const platform::foundation::Notification& notification) {
        return notification.userInfo.objectForKey(VNKSyncListManagerNotificationInfoKeySyncItem).objectAs<VNKSyncItem>();
    };
    // Same direct call as above, with the item from the notification's user info as an extra
    // argument. The local strong references keep the controller and the delegate alive until the
    // call returns.
    auto itemCall = [weakSelf, itemOf](ItemCall call) {
        return [weakSelf, itemOf, call](const platform::foundation::Notification& notification) {
            auto self = weakSelf.lock();
            auto delegate = self ? self->delegate_.lock() : nullptr;
            if (delegate) (delegate.get()->*call)(*self, itemOf(notification));
        };
    };
    // Failure events carry the item and an error, which is stored in the user info as a generic
    // value and has to be converted before the delegate sees it.
    auto failedItemCall = [weakSelf, itemOf](FailedItemCall call) {
        return [weakSelf, itemOf, call](const platform::foundation::Notification& notification) {
            auto self = weakSelf.lock();
            auto delegate = self ? self->delegate_.lock() : nullptr;
            if (delegate)
                (delegate.get()->*call)(
                    *self, itemOf(notification),
                    VNKSyncErrorFromValue(notification.userInfo.objectForKey(VNKSyncListManagerNotificationInfoKeyError)));
        };
    };
    // Pairs each list notification with its delegate method. The two tables are separate because
    // the failure methods take an error as well and so have a different member pointer type; a new
    // event belongs in the table that matches its signature.
    const std::vector<std::pair<std::string, ItemCall>> itemCalls{
        {VNKSyncListManagerWillAddSyncItemNotification, &VNKSyncControllerDelegate::syncControllerWillAddNewItem},
        {VNKSyncListManagerDidAddSyncItemNotification, &VNKSyncControllerDelegate::syncControllerDidAddNewItem},
        {VNKSyncListManagerWillRemoveSyncItemNotification, &VNKSyncControllerDelegate::syncControllerWillDeleteItem},
        {VNKSyncListManagerDidRemoveSyncItemNotification, &VNKSyncControllerDelegate::syncControllerDidDeleteItem},
        {VNKSyncListManagerWillUpdateSyncItemNotification, &VNKSyncControllerDelegate::syncControllerWillUpdateItem},
        {VNKSyncListManagerDidUpdateSyncItemNotification, &VNKSyncControllerDelegate::syncControllerDidUpdateItem},
    };
    for (auto& [name, call] : itemCalls) observations_.push_back(center->addObserver(name, nullptr, itemCall(call)));
    const std::vector<std::pair<std::string, FailedItemCall>> failedCalls{
        {VNKSyncListManagerFailedToAddSyncItemNotification, &VNKSyncControllerDelegate::syncControllerFailedToAddNewItemWithError},
        {VNKSyncListManagerFailedToRemoveSyncItemNotification, &VNKSyncControllerDelegate::syncControllerFailedToDeleteItemWithError},
        {VNKSyncListManagerFailedToUpdateSyncItemNotification, &VNKSyncControllerDelegate::syncControllerFailedToUpdateItemWithError},
    };
    for (auto& [name, call] : failedCalls) observations_.push_back(center->addObserver(name, nullptr, failedItemCall(call)));
    observations_.push_back(center->addObserver(VNKSyncEngineWillResetNotification, nullptr,
                                                here(&VNKSyncControllerDelegate::syncControllerWillDeleteAllContent)));
    observations_.push_back(center->addObserver(VNKSyncEngineDidResetNotification, nullptr,
                                                here(&VNKSyncControllerDelegate::syncControllerDidDeleteAllContent)));
    // A failed reset reports a list under "errors", but the delegate method takes one error, so
    // the first is passed on. With three errors the delegate sees the first; with an empty or
    // absent list it is still called, with a null error, so it must accept null.
    observations_.push_back(center->addObserver(
        VNKSyncEngineFailedToResetNotification, nullptr, [weakSelf](const platform::foundation::Notification& notification) {
            auto self = weakSelf.lock();
            auto delegate = self ? self->delegate_.lock() : nullptr;
            if (!delegate) return;
            auto errors = notification.userInfo.objectForKey("errors");
            ErrorPtr error = errors.array() && !errors.array()->empty() ? VNKSyncErrorFromValue(errors.array()->front()) : nullptr;
            delegate->syncControllerFailedToDeleteAllContentWithError(*self, error);
        }));
}

// The copy shares the engine, the local server and the support lookup, but registers observers of
// its own. The delegate is not carried over, so the copy notifies nobody until it is given one.
std::shared_ptr<VNKSyncController> VNKSyncController::copy() const {
    auto copied = initWithSyncEngine(engine_, localServer_, serverSyncSupport_);
    copied->itemSources_ = itemSources_;
    return copied;
}

// Swaps an item for the instance already in the sync list when both have a location with the same
// URI, so that callers work on the listed object. With no match the argument itself is returned,
// and a null argument comes back as null.
VNKSyncItemPtr VNKSyncController::existingItemOrNewItem(const VNKSyncItemPtr& item) const {
    if (!item) return item;
    for (auto& entry : allSyncListEntries()) {
        auto listed = entry->syncItem();
        if (listed && listed->location && item->location && listed->location->uri == item->location->uri) return listed;
    }
    return item;
}

void VNKSyncController::resetWithCompletionHandler(Completion completion) {
    if (!engine_) {
        if (completion) completion(platform::Error::make(VNKSyncErrorDomain, VNKSyncErrorNotOwner));
        return;
    }
    engine_->resetWithCompletionHandler(std::move(completion));
}

// Checks the conditions in a fixed order and reports the first that fails: a signed-out user with
// a full disk gets SignedOut, not NoStorageSpace. `reason` is optional and is written only on
// failure, so a caller must not read it after a true result.
bool VNKSyncController::canSyncItemFailureReason(const VNKSyncableItem& item, VNKSyncFailureReason* reason) const {
    VN_LOG_VERBOSE("Validating if the user can sync.");
    auto ownership = engine_ ? engine_->ownershipManager() : nullptr;
    auto accounts = ownership ? ownership->accountController() : nullptr;
    auto account = accounts ? accounts->account() : nullptr;
    auto server = item.server();
    // Without a server or a lookup function the default-constructed values stay in force.
    ServerSyncSupport support;
    if (server && serverSyncSupport_) support = serverSyncSupport_(*server);
    auto container = item.containerIdentifier();

    std::optional<VNKSyncFailureReason> failure;
    // Without an engine there is no account either, so that case ends here as SignedOut. The order
    // of this chain decides which reason the user is given; moving a branch changes the answer
    // when several conditions fail together.
    if (!account)
        failure = VNKSyncFailureReason::SignedOut;
    else if (!ownedByCurrentUser() && !currentUserCanBecomeOwner())
        failure = VNKSyncFailureReason::NotOwner;
    else if (!server || !support.supportsSync)
        failure = VNKSyncFailureReason::ServerDoesNotSupportSync;
    else if (container && *container != VNKSourceIdentifierLibrary)
        failure = VNKSyncFailureReason::NotLibraryContent;
    else if (!item.allowsSync() || !support.allowsSync)
        failure = VNKSyncFailureReason::NotAllowed;
    else if (availableDiskSpace() == 0)
        failure = VNKSyncFailureReason::NoStorageSpace;

    auto yes = [](bool v) { return std::string(v ? "YES" : "NO"); };
    std::string text = std::string("Sync validation ") + (failure ? "failed" : "passed") + " with the following conditions:\n";
    if (failure) text += "\t\t Reason: " + std::to_string(int64_t(*failure)) + "\n";
    text += "\t\t Signed in: " + (account ? "YES (" + std::to_string(account->iden) + ")" : std::string("NO")) + "\n";
    text += "\t\t Owned by current user: " + yes(ownedByCurrentUser()) + "\n";
    text += "\t\t Current user can become owner: " + yes(currentUserCanBecomeOwner()) + "\n";
    text += "\t\t Server supports sync: " + yes(server && support.supportsSync) + "\n";
    text += "\t\t Item allows sync: " + yes(item.allowsSync()) + "\n";
    text += "\t\t Server allows sync: " + yes(support.allowsSync) + "\n";
    // An item without a container identifier counts as library content, in this line as in the
    // check above; only an identifier that is present and different fails.
    text += "\t\t Container identifier: " + container.value_or("(null)") + " (" +
            yes(!container || *container == VNKSourceIdentifierLibrary) + ")\n";
    VN_LOG_VERBOSE(text);
    if (failure && reason) *reason = *failure;
    return !failure;
}

// False without an engine. The methods that change the list rely on this: once the ownership check
// has passed, engine_ is known to be set and is used without a further test.
bool VNKSyncController::ownedByCurrentUser() const {
    auto ownership = engine_ ? engine_->ownershipManager() : nullptr;
    return ownership && ownership->ownedByCurrentUser();
}

bool VNKSyncController::currentUserCanBecomeOwner() const {
    auto ownership = engine_ ? engine_->ownershipManager() : nullptr;
    return ownership && ownership->currentUserCanBecomeOwner();
}

bool VNKSyncController::currentUserCanSync() const { return ownedByCurrentUser() || currentUserCanBecomeOwner(); }

bool VNKSyncController::canSyncWithCurrentNetworkConditions() const { return engine_ && engine_->canSyncWithCurrentNetworkConditions(); }

// Without a reachability manager the answer is true: only a manager that reports being offline
// makes this false.
bool VNKSyncController::isOnline() const {
    auto reachability = engine_ ? engine_->downloadParts().reachabilityManager : nullptr;
    return !reachability || !reachability->isOffline();
}

bool VNKSyncController::dataWasMigrated() const {
    auto migrator = engine_ ? engine_->downloadParts().dataMigrator : nullptr;
    return migrator && migrator->dataWasMigrated();
}

bool VNKSyncController::downloadUsingCellularData() const { return engine_ && engine_->useCellularData(); }

void VNKSyncController::setDownloadUsingCellularData(bool use) {
    if (engine_) engine_->setUseCellularData(use);
}

// Returns what the engine answers to the request, and false without an engine.
bool VNKSyncController::sync() { return engine_ && engine_->syncAfterRefreshingSyncListRefreshServers(true, true); }

bool VNKSyncController::isSyncing() const { return engine_ && engine_->isSyncing(); }

// Derived from the list entries on each call; one downloading entry is enough, and an empty list
// gives false.
bool VNKSyncController::isDownloading() const {
    auto entries = allSyncListEntries();
    return std::any_of(entries.begin(), entries.end(), [](auto& entry) { return entry->isDownloading(); });
}

bool VNKSyncController::isTranscoding() const {
    auto entries = allSyncListEntries();
    return std::any_of(entries.begin(), entries.end(), [](auto& entry) { return entry->isTranscoding(); });
}

bool VNKSyncController::metadataIsSynced(const VNKMetadata& metadata) const { return engine_ && engine_->hasSyncedMetadata(metadata); }

std::optional<std::string> VNKSyncController::localServerKeyForMetadata(const VNKMetadata& metadata) const {
    return engine_ ? engine_->localServerKeyForMetadata(metadata) : std::nullopt;
}

bool VNKSyncController::hasContentFromLibrary(const VNKLibrary& library) const {
    return engine_ && engine_->client() && engine_->client()->hasSyncedLibrary(library);
}

std::shared_ptr<VNKServer> VNKSyncController::serverForSyncLibrary(const VNKLibrary& library) const {
    return engine_ ? engine_->serverForSyncLibrary(library) : nullptr;
}

// Builds the path of a synced library in the embedded server, whose section numbers differ from
// those of the original server. The library key is read as a number and mapped for its device: if
// key "3" maps to 2003, the result is "/library/sections/2003". Without an engine, client or
// device the section number is 0, and a missing or non-numeric key is looked up as 0.
std::string VNKSyncController::basePathForSyncedLibrary(const VNKLibrary& library) const {
    auto server = library.device();
    int64_t mapped = 0;
    if (engine_ && engine_->client() && server)
        mapped = engine_->client()->mappingManager()->mappedIDForOriginalIDServer(std::atoll(library.key.value_or("0").c_str()), *server);
    return "/library/sections/" + std::to_string(mapped);
}

// True for errors of the last sync as well as for entries with failed items, so it can be true
// while numberOfErrors() is 0.
bool VNKSyncController::hasErrors() const {
    if (numberOfErrors() > 0) return true;
    auto entries = allSyncListEntries();
    return std::any_of(entries.begin(), entries.end(), [](auto& entry) { return entry->hasFailedItems(); });
}

size_t VNKSyncController::numberOfErrors() const { return engine_ ? engine_->lastSyncErrors().size() : 0; }

// Looks the code up in the engine's counts; a code that did not occur gives 0 rather than a
// missing value.
int64_t VNKSyncController::numberOfErrorsWithCode(int64_t code) const {
    if (!engine_) return 0;
    auto counts = engine_->lastSyncErrorCounts();
    auto found = counts.find(code);
    return found == counts.end() ? 0 : found->second;
}

std::vector<ErrorPtr> VNKSyncController::errorsWithCode(int64_t code) const {
    std::vector<ErrorPtr> errors;
    if (!engine_) return errors;
    for (auto& error : engine_->lastSyncErrors())
        if (error->code() == code) errors.push_back(error);
    return errors;
}

std::vector<ErrorPtr> VNKSyncController::allErrors() const { return engine_ ? engine_->lastSyncErrors() : std::vector<ErrorPtr>(); }

// Takes the keys of the per-code counts, so a code that occurred five times is listed once. Use
// numberOfErrorsWithCode() for how often it occurred.
std::vector<int64_t> VNKSyncController::allErrorCodes() const {
    std::vector<int64_t> codes;
    if (!engine_) return codes;
    for (auto& counted : engine_->lastSyncErrorCounts()) codes.push_back(counted.first);
    return codes;
}

// Compares with isEqualToSyncItem(), not by location URI as existingItemOrNewItem() does. The
// first matching entry wins, and null means that the item is not listed.
std::shared_ptr<VNKSyncListEntry> VNKSyncController::syncListEntryForSyncItem(const VNKSyncItem& item) const {
    for (auto& entry : allSyncListEntries())
        if (auto listed = entry->syncItem(); listed && listed->isEqualToSyncItem(item)) return entry;
    return nullptr;
}

std::vector<std::shared_ptr<VNKSyncListEntry>> VNKSyncController::syncListEntriesWithCompletedState(bool completed) const {
    std::vector<std::shared_ptr<VNKSyncListEntry>> entries;
    for (auto& entry : allSyncListEntries())
        if (entry->isCompleted() == completed) entries.push_back(entry);
    return entries;
}

std::vector<std::shared_ptr<VNKSyncListEntry>> VNKSyncController::allSyncListEntries() const {
    return engine_ ? engine_->syncListEntries() : std::vector<std::shared_ptr<VNKSyncListEntry>>();
}

size_t VNKSyncController::numberOfDownloadJobs() const { return engine_ ? engine_->downloadJobs().numberOfDownloadJobs() : 0; }

std::vector<std::shared_ptr<VNKSyncDownloadJob>> VNKSyncController::allDownloadJobs() const {
    return engine_ ? engine_->downloadJobs().allDownloadJobs() : std::vector<std::shared_ptr<VNKSyncDownloadJob>>();
}

size_t VNKSyncController::numberOfTranscodeJobs() const { return engine_ ? engine_->numberOfTranscodeJobs() : 0; }

// The list comes from the transcode manager, while numberOfTranscodeJobs() asks the engine.
// Without a manager the list is empty.
std::vector<std::shared_ptr<VNKSyncTranscodeJob>> VNKSyncController::allTranscodeJobs() const {
    auto transcodes = engine_ ? engine_->downloadParts().transcodeManager : nullptr;
    return transcodes ? transcodes->allTranscodeJobs() : std::vector<std::shared_ptr<VNKSyncTranscodeJob>>();
}

std::vector<std::shared_ptr<VNKSyncTranscodeJob>> VNKSyncController::transcodeJobsForSyncItem(const VNKSyncItem& item) const {
    auto transcodes = engine_ ? engine_->downloadParts().transcodeManager : nullptr;
    return transcodes ? transcodes->transcodeJobsForSyncItem(item) : std::vector<std::shared_ptr<VNKSyncTranscodeJob>>();
}

// Null when either the engine or its storage manager is absent; the space getters below then
// answer 0 and setStorageLimit() does nothing.
std::shared_ptr<VNKSyncStorageManager> VNKSyncController::storage() const {
    return engine_ ? engine_->downloadParts().storageManager : nullptr;
}

// A negative value from the storage manager becomes 0, which the checks for space rely on because
// they compare with exactly 0: -500 would otherwise pass as space left. A missing storage manager
// also gives 0 and therefore blocks new items.
int64_t VNKSyncController::availableDiskSpace() const {
    auto s = storage();
    return s ? std::max<int64_t>(0, s->available()) : 0;
}

int64_t VNKSyncController::freeDiskSpace() const { return storage() ? storage()->free() : 0; }

// Caps the reported use at the limit, so that it never exceeds a limit that is set: with 12 used
// and a limit of 10 the answer is 10. A limit of 0 means no cap, and the same 12 is reported as it
// is.
int64_t VNKSyncController::usedDiskSpace() const {
    auto s = storage();
    if (!s) return 0;
    return s->limit() != 0 ? std::min(s->used(), s->limit()) : s->used();
}

int64_t VNKSyncController::totalDiskSpace() const { return storage() ? storage()->total() : 0; }

int64_t VNKSyncController::storageLimit() const { return storage() ? storage()->limit() : 0; }

void VNKSyncController::setStorageLimit(int64_t limit) {
    if (auto s = storage()) s->setLimit(limit);
}

// Ends a request that is not allowed. The completion, if there is one, runs before the caller
// returns, so callers must be ready for it to arrive synchronously. Only the ownership code is
// logged.
void VNKSyncController::refuse(const Completion& completion, int64_t code) const {
    if (code == VNKSyncErrorNotOwner) VN_LOG_ERROR("Assertion failure: Sync is already owned by a different user");
    if (completion) completion(platform::Error::make(VNKSyncErrorDomain, code));
}

// Second half of an add, update or removal, run once the list manager has succeeded. It looks up
// the item's server by machine identifier, refreshes that server's sync lists and then starts a
// sync.
void VNKSyncController::afterChange(const VNKSyncItemPtr& item, const std::string& logText, Completion completion) {
    // Held weakly so that a pending refresh does not keep the engine alive. If the engine is gone
    // by then, no sync starts but the completion still runs.
    std::weak_ptr<VNKChangeStreamSyncEngine> weakEngine = engine_;
    auto identifier = item && item->server ? item->server->machineIdentifier : std::nullopt;
    auto server = identifier && engine_ ? engine_->serverWithIdentifier(*identifier) : nullptr;
    // An error here comes from the refresh, not from the change to the item, which has already
    // succeeded; it suppresses the sync and is handed to the completion. Without an error the
    // completion runs after sync() has returned, and the result of that call is not passed on.
    auto proceed = [weakEngine, logText, completion](const ErrorPtr& error) {
        if (!error) {
            if (auto e = weakEngine.lock()) {
                VN_LOG_DEBUG(logText);
                e->sync();
            }
        }
        if (completion) completion(error);
    };
    // An item without a server, or one whose server the engine does not know, has nothing to
    // refresh, so the sync starts straight away.
    if (!server) return proceed(nullptr);
    refreshSyncListsWithCompletionHandler(server, proceed);
}

// Unlike update, removal and move, adding is also open to a user who does not own sync yet but can
// become its owner. It is also the only change that requires free space.
void VNKSyncController::addSyncItemWithCompletionHandler(const VNKSyncItemPtr& item, Completion completion) {
    if (!currentUserCanSync()) return refuse(completion, VNKSyncErrorNotOwner);
    if (availableDiskSpace() == 0) return refuse(completion, VNKSyncErrorNotEnoughSpace);
    // Ownership is taken before the list manager is asked for, and therefore before the item is
    // added. The permission check above guarantees that the engine and its ownership manager
    // exist.
    if (currentUserCanBecomeOwner()) engine_->ownershipManager()->becomeOwner();
    auto lists = engine_->listManager();
    if (!lists) return refuse(completion, VNKSyncErrorNotOwner);
    // The strong reference keeps the controller alive until the list manager answers, so that
    // afterChange() can still run.
    auto self = std::static_pointer_cast<VNKSyncController>(shared_from_this());
    lists->addItem(item, [self, item, completion](ErrorPtr error) {
        if (error) {
            if (completion) completion(error);
            return;
        }
        self->afterChange(item, "Syncing in response to successful item addition", completion);
    });
}

// Requires existing ownership; being able to become owner is not enough. On an error from the list
// manager the completion gets that error, and neither a refresh nor a sync follows.
void VNKSyncController::updateSyncItemWithCompletionHandler(const VNKSyncItemPtr& item, Completion completion) {
    if (!ownedByCurrentUser()) return refuse(completion, VNKSyncErrorNotOwner);
    auto self = std::static_pointer_cast<VNKSyncController>(shared_from_this());
    engine_->listManager()->updateItem(item, [self, item, completion](ErrorPtr error) {
        if (error) {
            if (completion) completion(error);
            return;
        }
        self->afterChange(item, "Syncing in response to successful item update", completion);
    });
}

// Follows the same path as an update. The item is captured by the callback because afterChange()
// still needs its server after the entry has been removed.
void VNKSyncController::removeSyncItemWithCompletionHandler(const VNKSyncItemPtr& item, Completion completion) {
    if (!ownedByCurrentUser()) return refuse(completion, VNKSyncErrorNotOwner);
    auto self = std::static_pointer_cast<VNKSyncController>(shared_from_this());
    engine_->listManager()->removeItem(item, [self, item, completion](ErrorPtr error) {
        if (error) {
            if (completion) completion(error);
            return;
        }
        self->afterChange(item, "Syncing in response to successful item removal", completion);
    });
}

// Passes the list manager's answer straight on; a change of order does not go through
// afterChange(), so no refresh or sync is started from here.
void VNKSyncController::moveSyncItemAfterItemWithCompletionHandler(const VNKSyncItemPtr& item, const VNKSyncItemPtr& afterItem,
                                                                   Completion completion) {
    if (!ownedByCurrentUser()) return refuse(completion, VNKSyncErrorNotOwner);
    engine_->listManager()->moveItemAfterItem(item, afterItem, [completion](ErrorPtr error) {
        if (completion) completion(error);
    });
}

// Open to a user who could become owner as well, but does not take ownership. The wrapper lets
// callers pass an empty completion.
void VNKSyncController::refreshSyncItemsWithCompletionHandler(Completion completion) {
    if (!currentUserCanSync()) return refuse(completion, VNKSyncErrorNotOwner);
    engine_->listManager()->refreshWithCompletionHandler([completion](ErrorPtr error) {
        if (completion) completion(error);
    });
}
