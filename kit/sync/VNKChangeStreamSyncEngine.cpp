#include "kit/sync/VNKChangeStreamSyncEngine.h"

#include "kit/servers/VNKServerDevice.h"
#include "kit/sync/VNKDatabaseChange.h"
#include "kit/sync/VNKServerSyncOperation.h"
#include "kit/sync/VNKSyncClient.h"
#include "kit/sync/VNKSyncController.h"
#include "kit/sync/VNKSyncListEntry.h"
#include "kit/sync/VNKSyncServerMappingManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>
#include <chrono>

using platform::ErrorPtr;

namespace {

// A step of a run waits this long for its requests; their own time-outs are far shorter, so only
// a completion that never comes reaches it.
constexpr auto stepTimeout = std::chrono::minutes(5);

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
        return changed.wait_for(lock, stepTimeout, [&] { return done; });
    }
};

struct PageOutcome {
    VNKSyncClient::ChangeList changes;
    bool more = false;
    ErrorPtr error;
};

std::string errorText(const ErrorPtr& error) { return error ? error->localizedDescription() : "(null)"; }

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
      syncQueue_(platform::dispatch::DispatchQueue::createSerial("Sync")) {}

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
}

VNKChangeStreamSyncEngine::~VNKChangeStreamSyncEngine() = default;

bool VNKChangeStreamSyncEngine::isSyncing() const {
    std::lock_guard lock(syncLock_);
    return syncing_;
}

std::vector<std::shared_ptr<VNKSyncListEntry>> VNKChangeStreamSyncEngine::syncListEntries() const {
    std::lock_guard lock(syncLock_);
    return syncListEntries_;
}

void VNKChangeStreamSyncEngine::setSyncListEntries(std::vector<std::shared_ptr<VNKSyncListEntry>> entries) {
    std::lock_guard lock(syncLock_);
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
    if (!listManager_) return;
    listManager_->setDelegate(
        std::static_pointer_cast<VNKSyncListManagerDelegate>(std::static_pointer_cast<VNKChangeStreamSyncEngine>(shared_from_this())));
    refreshSyncListEntries();
}

void VNKChangeStreamSyncEngine::refreshSyncListEntries() {
    if (!listManager_) return;
    auto existing = syncListEntries();
    std::vector<std::shared_ptr<VNKSyncListEntry>> entries;
    for (auto& item : listManager_->allItems()) {
        auto found = std::find_if(existing.begin(), existing.end(), [&](auto& entry) {
            auto cloud = entry->cloudSyncItem();
            return cloud && cloud->isEqualToSyncItem(*item);
        });
        if (found != existing.end()) {
            (*found)->setCloudSyncItem(item);
            entries.push_back(*found);
        } else {
            entries.push_back(VNKSyncListEntry::initWithSyncItem(item, entryContext_));
        }
    }
    setSyncListEntries(std::move(entries));
}

void VNKChangeStreamSyncEngine::ownershipManagerOwnerDidBecomeActiveUser(VNKOwnershipManager&) { sync(); }

void VNKChangeStreamSyncEngine::sync() {
    {
        std::lock_guard lock(syncLock_);
        if (syncing_) {
            again_ = true;
            return;
        }
        syncing_ = true;
        again_ = false;
    }
    auto self = std::static_pointer_cast<VNKChangeStreamSyncEngine>(shared_from_this());
    syncQueue_->async([self] { self->run(); });
}

void VNKChangeStreamSyncEngine::run() {
    VN_LOG_INFO("Starting sync");
    while (true) {
        {
            std::lock_guard lock(syncLock_);
            again_ = false;
        }
        bool more = false;
        if (client_ && takeOwnershipIfFree()) {
            for (auto& identifier : client_->mappingManager()->allServerIdentifiers()) {
                auto server = deviceWithIdentifier_ ? deviceWithIdentifier_(identifier) : nullptr;
                if (!server) {
                    VN_LOG_INFO("Server " + identifier + " is not known now; it is synced in a later run");
                    continue;
                }
                more = syncServer(server) || more;
            }
        }
        std::lock_guard lock(syncLock_);
        if (!more && !again_) {
            syncing_ = false;
            break;
        }
    }
    VN_LOG_INFO("Sync finished");
    auto self = shared_from_this();
    auto center = center_;
    platform::dispatch::DispatchQueue::main()->async([center, self] { center->post(VNKSyncEngineSyncDidEnd, self); });
}

bool VNKChangeStreamSyncEngine::takeOwnershipIfFree() {
    if (!ownershipManager_) return false;
    if (ownershipManager_->ownedByCurrentUser()) return true;
    if (ownershipManager_->currentUserCanBecomeOwner() && ownershipManager_->becomeOwner()) return true;
    VN_LOG_INFO("Not syncing: sync is owned by another user or nobody is signed in");
    return false;
}

bool VNKChangeStreamSyncEngine::syncServer(const std::shared_ptr<VNKServerDevice>& server) {
    auto mapping = client_->mappingManager();
    int64_t changestamp = mapping->changestampForServer(*server);
    if (changestamp == platform::NotFound) changestamp = 0;

    // Deletions first, so that rows the server removed never meet the full stream's additions.
    auto deletions =
        VNKServerSyncOperation::initWithSyncClientServerInitialChangestampActionProcessor(client_, server, uint64_t(changestamp), nullptr);
    auto deletionsDone = std::make_shared<Awaited<bool>>();
    deletions->setCompletionBlock([deletionsDone] { deletionsDone->deliver(true); });
    auto queue = platform::dispatch::OperationQueue::create("ServerSync");
    queue->addOperation(deletions);
    if (!deletionsDone->wait()) {
        VN_LOG_ERROR("Deletions of " + server->description() + " did not finish in time");
        deletions->cancel();
        return false;
    }

    auto page = std::make_shared<Awaited<PageOutcome>>();
    client_->syncFromServer(server, changestamp, nullptr,
                            [page](const VNKSyncClient::ChangeList& changes, bool more, const ErrorPtr& error) {
                                page->deliver(PageOutcome{changes, more, error});
                            });
    if (!page->wait()) {
        VN_LOG_ERROR("The change stream of " + server->description() + " did not answer in time");
        return false;
    }
    if (page->result.error) {
        VN_LOG_ERROR("Error syncing " + server->description() + ": " + errorText(page->result.error));
        return false;
    }
    if (page->result.changes.empty()) return false;

    int64_t last = page->result.changes.back()->changestamp;
    auto ack = std::make_shared<Awaited<ErrorPtr>>();
    client_->acknowledgeChangestampForServer(last, server, [ack](const ErrorPtr& error) { ack->deliver(error ? error : nullptr); });
    bool acknowledged = ack->wait() && !ack->result;
    // Without the acknowledgement the next page would start from the same changestamp: reading on
    // now would only fetch the same page again, so the run ends and a later one tries again.
    return acknowledged && page->result.more && last > changestamp;
}
