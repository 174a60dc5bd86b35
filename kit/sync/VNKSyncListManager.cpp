#include "kit/sync/VNKSyncListManager.h"

#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/network/VNKNetworkTask.h"
#include "kit/servers/VNKCloudDevice.h"
#include "kit/servers/VNKServerDevice.h"
#include "kit/storage/VNKStorageController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"
#include "platform/net/URLSession.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>
#include <set>

using platform::ErrorPtr;
using platform::foundation::Array;
using platform::foundation::Dictionary;
using platform::foundation::Value;
using platform::foundation::XMLElement;

namespace {

std::string syncListErrorText(const ErrorPtr& error) { return error ? error->localizedDescription() : "(null)"; }

bool isCancellation(const ErrorPtr& error) {
    return error && error->domain() == platform::net::URLErrorDomain && error->code() == platform::net::URLErrorCancelled;
}

ErrorPtr unreadableListError() {
    return platform::Error::make(VNKSyncErrorDomainSync, 1,
                                 Dictionary{{platform::LocalizedDescriptionKey, Value("Unexpected response when updating sync list")}});
}

void collectSyncItems(const XMLElement& element, std::vector<VNKSyncItemPtr>& into) {
    for (auto& child : element.childElements()) {
        if (child.name() == "SyncItem") {
            if (auto item = VNKModel::createWithXMLElement<VNKSyncItem>(child)) into.push_back(item);
        }
        collectSyncItems(child, into);
    }
}

Dictionary formFields(const VNKSyncItem& item) {
    Dictionary fields;
    for (auto& [key, value] : item.parameters()) fields.setObjectForKey(Value(value), key);
    return fields;
}

std::shared_ptr<VNKSyncItem> rootItemOf(const VNKResponseObject& answer) {
    auto xml = std::dynamic_pointer_cast<VNKXMLDocumentResponse>(answer);
    if (!xml || !xml->document) return nullptr;
    return VNKModel::createWithXMLElement<VNKSyncItem>(xml->document.rootElement());
}

}  // namespace

std::shared_ptr<VNKSyncListManager> VNKSyncListManager::initWithCloud(std::shared_ptr<VNKCloudDevice> cloud, std::string clientIdentifier,
                                                                      DeviceLookup deviceWithIdentifier,
                                                                      std::shared_ptr<VNKStorageController> storageController,
                                                                      std::shared_ptr<platform::foundation::NotificationCenter> center) {
    return vn::make<VNKSyncListManager>(std::move(cloud), std::move(clientIdentifier), std::move(deviceWithIdentifier),
                                        std::move(storageController), std::move(center));
}

VNKSyncListManager::VNKSyncListManager(std::shared_ptr<VNKCloudDevice> cloud, std::string clientIdentifier,
                                       DeviceLookup deviceWithIdentifier, std::shared_ptr<VNKStorageController> storageController,
                                       std::shared_ptr<platform::foundation::NotificationCenter> center)
    : cloud_(std::move(cloud)),
      clientIdentifier_(std::move(clientIdentifier)),
      deviceWithIdentifier_(std::move(deviceWithIdentifier)),
      storageController_(std::move(storageController)),
      center_(center ? std::move(center) : platform::foundation::NotificationCenter::defaultCenter()),
      queue_(platform::dispatch::DispatchQueue::createSerial("SyncListManager")) {}

void VNKSyncListManager::init() {
    auto items = loadItems();
    std::lock_guard lock(itemsLock_);
    items_ = std::move(items);
}

VNKSyncListManager::~VNKSyncListManager() = default;

std::vector<VNKSyncItemPtr> VNKSyncListManager::loadItems() {
    std::vector<VNKSyncItemPtr> items;
    if (!storageController_) return items;
    auto stored = storageController_->dictionaryWithName(VNKSyncItemsFileName);
    if (!stored) return items;
    auto list = stored->objectForKey("items");
    if (!list.array()) {
        if (!list.isNil()) VN_LOG_ERROR("Exception unarchiving saved sync items: the archive holds no list");
        return items;
    }
    for (auto& text : *list.array()) {
        auto item = text.isString() ? VNKModel::modelWithXMLString<VNKSyncItem>(text.stringValue()) : nullptr;
        if (!item) {
            VN_LOG_ERROR("Exception unarchiving saved sync items: an entry does not read as a sync item");
            return {};
        }
        items.push_back(item);
    }
    return items;
}

std::vector<VNKSyncItemPtr> VNKSyncListManager::allItems() const {
    std::lock_guard lock(itemsLock_);
    return items_;
}

size_t VNKSyncListManager::numberOfItems() const {
    std::lock_guard lock(itemsLock_);
    return items_.size();
}

std::vector<VNKSyncItemPtr> VNKSyncListManager::itemsForServer(const VNKServer& server) const {
    auto identifier = server.identifier();
    if (!identifier) {
        VN_LOG_ERROR("Assertion failure: server.identifier");
        return {};
    }
    std::lock_guard lock(itemsLock_);
    auto found = serverItems_.find(*identifier);
    return found == serverItems_.end() ? std::vector<VNKSyncItemPtr>() : found->second;
}

VNKSyncItemPtr VNKSyncListManager::serverItemForCloudItem(const VNKSyncItem& cloudItem) const {
    if (!cloudItem.server || !cloudItem.server->machineIdentifier) return nullptr;
    std::lock_guard lock(itemsLock_);
    auto found = serverItems_.find(*cloudItem.server->machineIdentifier);
    if (found == serverItems_.end()) return nullptr;
    for (auto& item : found->second)
        if (item->iden == cloudItem.iden) return item;
    return nullptr;
}

void VNKSyncListManager::setItems(std::vector<VNKSyncItemPtr> items) {
    Array texts;
    for (auto& item : items) texts.push_back(Value(item->XMLString()));
    {
        std::lock_guard lock(itemsLock_);
        items_ = std::move(items);
    }
    if (storageController_) storageController_->writeDictionaryWithName(Dictionary{{"items", Value(texts)}}, VNKSyncItemsFileName);
}

void VNKSyncListManager::didRefresh() {
    if (auto delegate = delegate_.lock()) delegate->syncListManagerDidRefreshSyncList(*this);
}

void VNKSyncListManager::flushCompletionHandlersWithError(const ErrorPtr& error) {
    std::vector<ErrorHandler> handlers;
    {
        std::lock_guard lock(handlersLock_);
        handlers.swap(completionHandlers_);
    }
    // Run outside the lock: a handler may well start the next refresh.
    for (auto& handler : handlers) handler(error);
}

std::string VNKSyncListManager::pathForItem(const VNKSyncItem* item) const {
    if (!item) return "/devices/" + clientIdentifier_ + "/sync_items";
    return pathWithComponent(std::to_string(item->iden));
}

std::string VNKSyncListManager::pathWithComponent(const std::string& component) const {
    return "/devices/" + clientIdentifier_ + "/sync_items/" + component;
}

std::optional<std::vector<VNKSyncItemPtr>> VNKSyncListManager::syncItemsFromXMLDocument(
    const std::shared_ptr<platform::runtime::Object>& answer, ErrorPtr* error) {
    auto xml = std::dynamic_pointer_cast<VNKXMLDocumentResponse>(answer);
    if (!xml || !xml->document) {
        if (error) *error = unreadableListError();
        return std::nullopt;
    }
    auto root = xml->document.rootElement();
    if (root.name() != "SyncList") return std::nullopt;
    std::vector<VNKSyncItemPtr> items;
    collectSyncItems(root, items);
    return items;
}

void VNKSyncListManager::addTask(const std::shared_ptr<VNKNetworkTask>& task) {
    if (!task) return;
    std::lock_guard lock(tasksLock_);
    // The answer is handled on the main thread and may come before the request is noted here:
    // its removal then found nothing, and an ended request noted now would stay for good. A task
    // is finished before its answer is handled, and the removal waits for this lock.
    if (task->finished()) return;
    currentTasks_.push_back(task);
}

std::vector<std::shared_ptr<VNKNetworkTask>> VNKSyncListManager::currentTasks() const {
    std::lock_guard lock(tasksLock_);
    return currentTasks_;
}

void VNKSyncListManager::removeTask(const std::shared_ptr<VNKNetworkTask>& task) {
    std::lock_guard lock(tasksLock_);
    currentTasks_.erase(std::remove(currentTasks_.begin(), currentTasks_.end(), task), currentTasks_.end());
}

void VNKSyncListManager::refreshWithCompletionHandler(ErrorHandler completion) {
    VN_LOG_DEBUG("Refreshing sync list");
    auto self = std::static_pointer_cast<VNKSyncListManager>(shared_from_this());
    queue_->async([self, completion = std::move(completion)]() mutable { self->startRefresh(std::move(completion)); });
}

void VNKSyncListManager::startRefresh(ErrorHandler completion) {
    const auto path = pathForItem(nullptr);
    std::vector<std::shared_ptr<VNKNetworkTask>> cancelled;
    {
        std::lock_guard lock(tasksLock_);
        cancelled.swap(currentTasks_);
        // Answers of the older requests now count as superseded, whenever they arrive.
        restarting_ = true;
        ++generation_;
    }
    for (auto& task : cancelled) task->cancel();
    restarting_ = false;
    if (completion) {
        std::lock_guard lock(handlersLock_);
        completionHandlers_.push_back(std::move(completion));
    }
    if (!cloud_) {
        auto error =
            platform::Error::make(VNKSyncErrorDomainSync, 1,
                                  Dictionary{{platform::LocalizedDescriptionKey, Value("No account service to read the sync list from")}});
        platform::dispatch::DispatchQueue::main()->async([self = std::static_pointer_cast<VNKSyncListManager>(shared_from_this()), error] {
            self->flushCompletionHandlersWithError(error);
        });
        return;
    }
    std::weak_ptr<VNKSyncListManager> weakSelf = std::static_pointer_cast<VNKSyncListManager>(shared_from_this());
    const uint64_t generation = generation_.load();
    const uint64_t requestedAt = changeClock();
    auto task =
        cloud_->GET(path, std::nullopt,
                    [weakSelf, generation, requestedAt](const std::shared_ptr<VNKNetworkTask>& task, const VNKResponseObject& answer,
                                                        const ErrorPtr& error) {
                        auto self = weakSelf.lock();
                        if (!self) return;
                        // An ended request is never kept, superseded or not.
                        self->removeTask(task);
                        // A superseded request: the newer refresh answers the waiting callers.
                        if (generation != self->generation_.load()) return;
                        if (error) {
                            VN_LOG_ERROR("Sync: We got a HTTP error trying to refresh the sync list (" + syncListErrorText(error) + ").");
                            if (!isCancellation(error)) self->flushCompletionHandlersWithError(error);
                            return;
                        }
                        ErrorPtr readError;
                        auto items = syncItemsFromXMLDocument(answer, &readError);
                        if (!items) {
                            VN_LOG_ERROR("Sync: We weren't able to parse a sync list out of the data we got.");
                            // Nobody would ever end the callers' wait otherwise.
                            self->flushCompletionHandlersWithError(readError ? readError : unreadableListError());
                            return;
                        }
                        auto list = self->withLocalChanges(std::move(*items), requestedAt);
                        self->setItems(list);
                        self->queue_->async([self, list, generation] { self->serverPass(list, generation); });
                    });
    addTask(task);
}

void VNKSyncListManager::serverPass(const std::vector<VNKSyncItemPtr>& items, uint64_t generation) {
    struct Pass {
        std::mutex mutex;
        int pending = 1;
        bool allFinished = true;
    };
    auto pass = std::make_shared<Pass>();
    auto self = std::static_pointer_cast<VNKSyncListManager>(shared_from_this());
    auto leave = [pass, self, generation] {
        bool last;
        {
            std::lock_guard lock(pass->mutex);
            last = --pass->pending == 0;
        }
        if (!last) return;
        platform::dispatch::DispatchQueue::main()->async([pass, self, generation] {
            // A refresh asked for since this list was taken brings a newer one: its callers must not
            // hear they are done before it is in, and the delegate hears of that one.
            if (!pass->allFinished || generation != self->generation_.load()) return;
            self->flushCompletionHandlersWithError(nullptr);
            self->didRefresh();
        });
    };
    std::set<std::string> identifiers;
    for (auto& item : items)
        if (item->server && item->server->machineIdentifier) identifiers.insert(*item->server->machineIdentifier);
    for (auto& identifier : identifiers) {
        auto server = deviceWithIdentifier_ ? deviceWithIdentifier_(identifier) : nullptr;
        if (!server) continue;
        {
            std::lock_guard lock(pass->mutex);
            ++pass->pending;
        }
        refreshServerItemsForServer(server, [pass, leave](bool finished, ErrorPtr error) {
            if (!finished || isCancellation(error)) {
                std::lock_guard lock(pass->mutex);
                pass->allFinished = false;
            }
            leave();
        });
    }
    leave();
}

void VNKSyncListManager::refreshServerItemsForServer(const std::shared_ptr<VNKServerDevice>& server, ServerHandler completion) {
    if (!server) return;
    auto identifier = server->identifier();
    // Online means an active connection; the state follows it a moment later, and a run that
    // starts on a server just come back would otherwise drop what the server holds.
    if (server->state() != VNKDeviceState::Online && !server->activeConnection()) {
        if (identifier) {
            std::lock_guard lock(itemsLock_);
            serverItems_.erase(*identifier);
        }
        if (completion) completion(!restarting_.load(), nullptr);
        return;
    }
    std::weak_ptr<VNKSyncListManager> weakSelf = std::static_pointer_cast<VNKSyncListManager>(shared_from_this());
    const uint64_t generation = generation_.load();
    auto task = server->GET("/sync/" + clientIdentifier_ + "/status", std::nullopt,
                            [weakSelf, server, identifier, completion, generation](const std::shared_ptr<VNKNetworkTask>& task,
                                                                                   const VNKResponseObject& answer, const ErrorPtr& error) {
                                auto self = weakSelf.lock();
                                if (!self) return;
                                self->removeTask(task);
                                if (generation != self->generation_.load()) {
                                    if (completion) completion(false, error);
                                    return;
                                }
                                if (error) {
                                    if (completion) completion(true, error);
                                    return;
                                }
                                VN_LOG_DEBUG("Refreshed server sync items from " + server->description());
                                ErrorPtr readError;
                                auto items = syncItemsFromXMLDocument(answer, &readError);
                                if (items && identifier) {
                                    for (auto& item : *items) item->server->machineIdentifier = identifier;
                                    std::lock_guard lock(self->itemsLock_);
                                    self->serverItems_[*identifier] = *items;
                                }
                                if (completion) completion(true, readError);
                            });
    addTask(task);
}

void VNKSyncListManager::post(const std::string& name, const VNKSyncItemPtr& item, const ErrorPtr& error) {
    Dictionary info;
    if (item)
        info.setObjectForKey(Value(std::static_pointer_cast<platform::runtime::Object>(item)),
                             VNKSyncListManagerNotificationInfoKeySyncItem);
    if (error) info.setObjectForKey(VNKSyncErrorValue(error), VNKSyncListManagerNotificationInfoKeyError);
    center_->post(name, shared_from_this(), info);
}

namespace {

ErrorPtr noCloudError() {
    return platform::Error::make(platform::net::URLErrorDomain, platform::net::URLErrorCannotConnectToHost,
                                 Dictionary{{platform::LocalizedDescriptionKey, Value("The account service is not reachable")}});
}

// Where `item`, or the item a refresh has read again in its place, is in `items`.
std::vector<VNKSyncItemPtr>::iterator placeOf(std::vector<VNKSyncItemPtr>& items, const VNKSyncItemPtr& item) {
    return std::find_if(items.begin(), items.end(),
                        [&](const VNKSyncItemPtr& each) { return each == item || each->isEqualToSyncItem(*item); });
}

// Puts the items of `before` that `taken` picks, and `now` lacks, back where they were: each after
// the nearest item that preceded it then and is still listed. A change fails long after it was made
// when the network is gone, and other changes and refreshes of the list may have come meanwhile:
// putting the whole list of that moment back would take those back too.
std::vector<VNKSyncItemPtr> puttingBack(std::vector<VNKSyncItemPtr> now, const std::vector<VNKSyncItemPtr>& before,
                                        const std::function<bool(const VNKSyncItemPtr&)>& taken) {
    for (size_t i = 0; i < before.size(); ++i) {
        if (!taken(before[i]) || placeOf(now, before[i]) != now.end()) continue;
        auto at = now.begin();
        for (size_t j = i; j-- > 0;) {
            auto anchor = placeOf(now, before[j]);
            if (anchor == now.end()) continue;
            at = anchor + 1;
            break;
        }
        now.insert(at, before[i]);
    }
    return now;
}

}  // namespace

void VNKSyncListManager::noteChange(ChangeKind kind, const VNKSyncItemPtr& item, const VNKSyncItemPtr& after) {
    std::lock_guard lock(changesLock_);
    localChanges_.push_back({kind, item, std::nullopt, after});
}

std::optional<VNKSyncListManager::LocalChange> VNKSyncListManager::settleChange(ChangeKind kind, const VNKSyncItemPtr& item, bool agreed) {
    std::lock_guard lock(changesLock_);
    auto found = std::find_if(localChanges_.begin(), localChanges_.end(),
                              [&](const LocalChange& change) { return change.kind == kind && change.item == item && !change.agreedAt; });
    if (found == localChanges_.end()) return std::nullopt;
    if (!agreed) {
        auto refused = std::move(*found);
        localChanges_.erase(found);
        // A later change of the same item's settings stands over what the refresh held.
        const bool changedSince = std::any_of(localChanges_.begin(), localChanges_.end(), [&](const LocalChange& change) {
            return change.kind == ChangeKind::Settings && change.item->isEqualToSyncItem(*refused.item);
        });
        if (changedSince) refused.replaced.clear();
        return refused;
    }
    found->agreedAt = ++changeClock_;
    return std::nullopt;
}

uint64_t VNKSyncListManager::changeClock() {
    std::lock_guard lock(changesLock_);
    return changeClock_;
}

std::vector<VNKSyncItemPtr> VNKSyncListManager::withLocalChanges(std::vector<VNKSyncItemPtr> items, uint64_t requestedAt) {
    std::lock_guard lock(changesLock_);
    // What was agreed to before the request went out is in the list it brought, and in every later one.
    localChanges_.erase(std::remove_if(localChanges_.begin(), localChanges_.end(),
                                       [&](const LocalChange& change) { return change.agreedAt && *change.agreedAt <= requestedAt; }),
                        localChanges_.end());
    for (auto& change : localChanges_) {
        if (change.kind == ChangeKind::Settings) {
            // The list read the item again with the settings it had before: the user's stand, and
            // the next change of the item sends them rather than the old ones once more.
            change.replaced.clear();
            for (auto& each : items) {
                if (each == change.item || !each->isEqualToSyncItem(*change.item)) continue;
                change.replaced.push_back({each, each->mediaSettings, each->policy});
                each->mediaSettings = std::static_pointer_cast<VNKSyncItemMediaSettings>(change.item->mediaSettings->copy());
                each->policy = std::static_pointer_cast<VNKSyncItemPolicy>(change.item->policy->copy());
            }
            continue;
        }
        if (change.kind == ChangeKind::Move) {
            // The list came in the order from before the move: the user's order stands, and the
            // next move sends it rather than the old one once more.
            auto moving = placeOf(items, change.item);
            if (moving == items.end()) continue;
            auto item = *moving;
            items.erase(moving);
            size_t index = 0;
            if (change.after) {
                auto found = placeOf(items, change.after);
                index = found == items.end() ? items.size() : size_t(found - items.begin()) + 1;
            }
            items.insert(items.begin() + std::ptrdiff_t(index), item);
            continue;
        }
        if (change.kind == ChangeKind::Remove) {
            items.erase(std::remove_if(items.begin(), items.end(),
                                       [&](const VNKSyncItemPtr& each) { return each->isEqualToSyncItem(*change.item); }),
                        items.end());
            continue;
        }
        // An add the service took before it wrote the list is there, under the identifier it gave.
        const bool listed =
            std::any_of(items.begin(), items.end(), [&](const VNKSyncItemPtr& each) { return each->hasSameContentAs(*change.item); });
        if (!listed) items.push_back(change.item);
    }
    return items;
}

void VNKSyncListManager::addItem(const VNKSyncItemPtr& item, ErrorHandler completion) {
    if (!item) return;
    // Asked again for an item the list holds (a second tap while the first is on its way, or a
    // screen that kept the listed item): a second request would make the account service hold and
    // sync it twice. The pending request answers for both; one that went through needs nothing.
    auto old = allItems();
    auto listed = placeOf(old, item);
    if (listed != old.end()) {
        {
            std::lock_guard lock(addsLock_);
            auto pending = pendingAdds_.find(listed->get());
            if (pending != pendingAdds_.end()) {
                if (completion) pending->second.push_back(std::move(completion));
                return;
            }
        }
        if (completion) platform::dispatch::DispatchQueue::main()->async([completion] { completion(nullptr); });
        return;
    }
    {
        std::lock_guard lock(addsLock_);
        pendingAdds_[item.get()];
    }
    noteChange(ChangeKind::Add, item);
    post(VNKSyncListManagerWillAddSyncItemNotification, item);
    auto updated = old;
    updated.push_back(item);
    setItems(updated);
    auto self = std::static_pointer_cast<VNKSyncListManager>(shared_from_this());
    auto finish = [self, item, completion](const VNKResponseObject& answer, const ErrorPtr& error) {
        std::vector<ErrorHandler> waiting;
        {
            std::lock_guard lock(self->addsLock_);
            auto pending = self->pendingAdds_.find(item.get());
            if (pending != self->pendingAdds_.end()) {
                waiting = std::move(pending->second);
                self->pendingAdds_.erase(pending);
            }
        }
        if (error) {
            self->settleChange(ChangeKind::Add, item, false);
            auto now = self->allItems();
            now.erase(std::remove(now.begin(), now.end(), item), now.end());
            self->setItems(std::move(now));
            VN_LOG_ERROR("Error adding sync item " + item->description() + ": " + syncListErrorText(error));
            self->post(VNKSyncListManagerFailedToAddSyncItemNotification, item, error);
            self->didRefresh();
        } else {
            if (auto created = rootItemOf(answer)) {
                item->iden = created->iden;
                item->version = created->version;
                // The copy on disk still holds the item without them: started again before the
                // next list change, the app would remove or move an item the service never had.
                self->setItems(self->allItems());
            }
            self->settleChange(ChangeKind::Add, item, true);
            self->post(VNKSyncListManagerDidAddSyncItemNotification, item);
        }
        if (completion) completion(error);
        for (auto& handler : waiting) handler(error);
    };
    if (cloud_) {
        cloud_->POST(pathForItem(nullptr), formFields(*item),
                     [finish](const std::shared_ptr<VNKNetworkTask>&, const VNKResponseObject& answer, const ErrorPtr& error) {
                         finish(answer, error);
                     });
    }
    didRefresh();
    if (!cloud_) platform::dispatch::DispatchQueue::main()->async([finish] { finish(nullptr, noCloudError()); });
}

void VNKSyncListManager::updateItem(const VNKSyncItemPtr& item, ErrorHandler completion) {
    if (!item) return;
    noteChange(ChangeKind::Settings, item);
    post(VNKSyncListManagerWillUpdateSyncItemNotification, item);
    auto self = std::static_pointer_cast<VNKSyncListManager>(shared_from_this());
    auto finish = [self, item, completion](const VNKResponseObject& answer, const ErrorPtr& error) {
        auto refused = self->settleChange(ChangeKind::Settings, item, !error);
        if (refused && !refused->replaced.empty()) {
            // A refresh read the list meanwhile and the change was laid over it: what the service
            // holds is what that list said.
            auto now = self->allItems();
            for (auto& replaced : refused->replaced) {
                if (std::find(now.begin(), now.end(), replaced.item) == now.end()) continue;
                replaced.item->mediaSettings = replaced.mediaSettings;
                replaced.item->policy = replaced.policy;
            }
            self->setItems(std::move(now));
        }
        if (error) {
            VN_LOG_ERROR("Error updating sync item " + item->description() + ": " + syncListErrorText(error));
            self->post(VNKSyncListManagerFailedToUpdateSyncItemNotification, item, error);
        } else {
            if (auto changed = rootItemOf(answer)) item->version = changed->version;
            self->post(VNKSyncListManagerDidUpdateSyncItemNotification, item);
        }
        if (completion) completion(error);
    };
    if (!cloud_) {
        platform::dispatch::DispatchQueue::main()->async([finish] { finish(nullptr, noCloudError()); });
        return;
    }
    cloud_->PUT(pathForItem(item.get()), formFields(*item),
                [finish](const std::shared_ptr<VNKNetworkTask>&, const VNKResponseObject& answer, const ErrorPtr& error) {
                    finish(answer, error);
                });
}

void VNKSyncListManager::removeItem(const VNKSyncItemPtr& item, ErrorHandler completion) {
    if (!item) return;
    noteChange(ChangeKind::Remove, item);
    post(VNKSyncListManagerWillRemoveSyncItemNotification, item);
    auto old = allItems();
    std::vector<VNKSyncItemPtr> updated;
    for (auto& each : old)
        if (!each->isEqualToSyncItem(*item)) updated.push_back(each);
    setItems(updated);
    auto self = std::static_pointer_cast<VNKSyncListManager>(shared_from_this());
    auto finish = [self, item, old, completion](const ErrorPtr& error) {
        self->settleChange(ChangeKind::Remove, item, !error);
        if (error) {
            self->setItems(puttingBack(self->allItems(), old, [&](const VNKSyncItemPtr& each) { return each->isEqualToSyncItem(*item); }));
            VN_LOG_ERROR("Error removing sync item " + item->description() + ": " + syncListErrorText(error));
            self->post(VNKSyncListManagerFailedToRemoveSyncItemNotification, item, error);
            self->didRefresh();
        } else {
            self->post(VNKSyncListManagerDidRemoveSyncItemNotification, item);
        }
        if (completion) completion(error);
    };
    if (cloud_)
        cloud_->DELETE(
            pathForItem(item.get()), std::nullopt,
            [finish](const std::shared_ptr<VNKNetworkTask>&, const VNKResponseObject&, const ErrorPtr& error) { finish(error); });
    didRefresh();
    if (!cloud_) platform::dispatch::DispatchQueue::main()->async([finish] { finish(noCloudError()); });
}

void VNKSyncListManager::moveItemAfterItem(const VNKSyncItemPtr& item, const VNKSyncItemPtr& afterItem, ErrorHandler completion) {
    if (!item) return;
    auto old = allItems();
    // A screen may hold the items it showed before a refresh read the list into new objects: the
    // listed equal one is moved, never a second copy.
    auto updated = old;
    auto moving = item;
    if (auto listed = placeOf(updated, item); listed != updated.end()) {
        moving = *listed;
        updated.erase(listed);
    }
    size_t index = 0;
    if (afterItem) {
        auto found = placeOf(updated, afterItem);
        // An "after" item no longer in the list puts the item last.
        index = found == updated.end() ? updated.size() : size_t(found - updated.begin()) + 1;
    }
    updated.insert(updated.begin() + std::ptrdiff_t(index), moving);
    noteChange(ChangeKind::Move, moving, afterItem);
    setItems(updated);
    std::string ids;
    for (auto& each : updated) ids += (ids.empty() ? "" : ",") + std::to_string(each->iden);
    auto self = std::static_pointer_cast<VNKSyncListManager>(shared_from_this());
    auto finish = [self, item, moving, afterItem, old, completion](const ErrorPtr& error) {
        self->settleChange(ChangeKind::Move, moving, !error);
        if (error) {
            auto now = self->allItems();
            // A refresh read meanwhile had the move laid over its list, and holds the item in a
            // new object: that one goes back where the item was.
            if (auto listed = placeOf(now, moving); listed != now.end()) {
                auto current = *listed;
                now.erase(listed);
                now = puttingBack(std::move(now), old, [&](const VNKSyncItemPtr& each) { return each == moving; });
                std::replace(now.begin(), now.end(), moving, current);
                self->setItems(std::move(now));
            }
            VN_LOG_ERROR("Error moving sync item " + item->description() + " after item " +
                         (afterItem ? afterItem->description() : std::string("(null)")) + ": " + syncListErrorText(error));
            self->didRefresh();
        }
        if (completion) completion(error);
    };
    if (cloud_)
        cloud_->PUT(pathWithComponent("order"), Dictionary{{"ids", Value(ids)}},
                    [finish](const std::shared_ptr<VNKNetworkTask>&, const VNKResponseObject&, const ErrorPtr& error) { finish(error); });
    didRefresh();
    if (!cloud_) platform::dispatch::DispatchQueue::main()->async([finish] { finish(noCloudError()); });
}

void VNKSyncListManager::removeAllItemsWithCompletionHandlder(ErrorHandler completion) {
    auto old = allItems();
    // One removal at a time, a round trip each: a refresh read meanwhile brings the list from
    // before, and must not put back what the service has let go of since.
    for (auto& item : old) noteChange(ChangeKind::Remove, item);
    setItems({});
    auto self = std::static_pointer_cast<VNKSyncListManager>(shared_from_this());
    removeItemsInArray(old, [self, completion](ErrorPtr error) {
        if (error) VN_LOG_ERROR("Error removing all sync items: " + syncListErrorText(error));
        if (completion) completion(error);
        self->didRefresh();
    });
}

void VNKSyncListManager::removeItemsInArray(std::vector<VNKSyncItemPtr> items, ErrorHandler completion) {
    if (items.empty()) {
        if (completion) completion(nullptr);
        return;
    }
    auto last = items.back();
    items.pop_back();
    // The service still holds what it refused and what the chain never got to: the next list it
    // gives brings those back.
    auto keptByService = [this](const std::vector<VNKSyncItemPtr>& kept) {
        for (auto& item : kept) settleChange(ChangeKind::Remove, item, false);
    };
    if (!cloud_) {
        keptByService(items);
        keptByService({last});
        if (completion) completion(noCloudError());
        return;
    }
    auto self = std::static_pointer_cast<VNKSyncListManager>(shared_from_this());
    cloud_->DELETE(pathForItem(last.get()), std::nullopt,
                   [self, last, items, completion, keptByService](const std::shared_ptr<VNKNetworkTask>&, const VNKResponseObject&,
                                                                  const ErrorPtr& error) {
                       self->settleChange(ChangeKind::Remove, last, !error);
                       if (error) keptByService(items);
                       if (error || items.empty()) {
                           if (completion) completion(error);
                           return;
                       }
                       self->removeItemsInArray(items, completion);
                   });
}
