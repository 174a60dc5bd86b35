/*
 * Keeps devices and their connections in two maps under a common key and turns changes into
 * notifications. The underscore operations touch the maps directly and must already be on the
 * scheduler; the public readers and the key-value methods used for saving and loading get there
 * themselves. Adding or removing a connection changes the maps, calls save() and then posts. A
 * controller's observer takes the descriptors out of the notification, drops those of another
 * device kind and calls its delegate.
 */
#include "kit/servers/VNKResourceManager.h"

#include "kit/Foundation/VNKGCDScheduler.h"
#include "platform/runtime/Assert.h"

#include <algorithm>

using platform::foundation::Array;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// The address is the key; the value only has to be non-null.
char kDeviceManagerQueueKey;

// Compares by descriptor equality, not by pointer, so a separately built but equal descriptor
// counts as present. Null entries never match.
bool resourceListContains(const std::vector<VNKConnectionDescriptorPtr>& list, const VNKConnectionDescriptor& connection) {
    return std::any_of(list.begin(), list.end(), [&](const auto& c) { return c && c->isEqualToConnectionDescriptor(connection); });
}

}  // namespace

void VNKSchedulerWaitRules::markDeviceManagerScheduler(const std::shared_ptr<VNKScheduler>& scheduler) {
    // Only a scheduler with a dispatch queue behind it can carry the mark; any other kind, or
    // null, is passed over silently.
    if (auto gcd = std::dynamic_pointer_cast<VNKGCDScheduler>(scheduler))
        gcd->internalQueue()->setSpecific(&kDeviceManagerQueueKey, &kDeviceManagerQueueKey);
}

bool VNKSchedulerWaitRules::isOnDeviceManagerScheduler() {
    return platform::dispatch::DispatchQueue::getSpecific(&kDeviceManagerQueueKey) != nullptr;
}

VNKResourceManager::VNKResourceManager(std::shared_ptr<VNKStorageController> storageController, std::optional<std::string> objectName)
    : VNKPersistentObject(std::move(storageController), std::move(objectName)) {
    // The stored dictionaries hold both kinds of descriptor; loading must know how to make them.
    VNKDeviceDescriptor::registerArchiving();
    VNKConnectionDescriptor::registerForArchiving();
}

// The name must match the one the scheduler() getter passes to schedulerProperty.
void VNKResourceManager::declareSchedulerProperties(VNKSchedulerPropertyList& list) {
    list.serial("scheduler", scheduler_);
    VNKPersistentObject::declareSchedulerProperties(list);
}

void VNKResourceManager::waitOnScheduler(const std::function<void()>& job) const {
    // A device manager's scheduler may be waited for from here (a controller hands every change
    // on synchronously), so waiting the other way would close the circle.
    VNK_ASSERT(!VNKSchedulerWaitRules::isOnDeviceManagerScheduler(), "A device manager must not wait for a resource manager");
    // Loading runs inside init, before the scheduler may exist; the platform queue reports (and
    // runs inline) a wait on the queue the caller already runs on.
    if (auto serial = scheduler_) return serial->scheduleSync(job);
    // With no scheduler yet, the job runs on the calling thread.
    job();
}

void VNKResourceManager::setDefaultValuesForPersistentKeys() {
    VNKPersistentObject::setDefaultValuesForPersistentKeys();
    auto clear = [this] {
        deviceDescriptors_.clear();
        connectionDescriptors_.clear();
    };
    // The checked form is used here and in the key-value methods because they may be entered from
    // the scheduler itself, where a plain synchronous wait would be a wait on the caller's own
    // queue.
    if (auto serial = scheduler_) return serial->checkedScheduleSync(clear);
    clear();
}

// Gives the stored form of a map: device key to descriptor for the first name, device key to an
// array of connections for the second. The dictionary is built on the scheduler, so it shows one
// consistent state of that map.
Value VNKResourceManager::valueForKey(const std::string& key) const {
    if (key != "deviceDescriptors" && key != "connectionDescriptors") return VNKPersistentObject::valueForKey(key);
    Dictionary result;
    auto read = [&] {
        if (key == "deviceDescriptors") {
            for (const auto& [k, device] : deviceDescriptors_) result.setObjectForKey(Value(device), k);
            return;
        }
        for (const auto& [k, list] : connectionDescriptors_) {
            Array array;
            for (const auto& connection : list) array.emplace_back(connection);
            result.setObjectForKey(Value(std::move(array)), k);
        }
    };
    // Saving reads from the scheduler itself; a stray reader elsewhere hops onto it.
    if (auto serial = scheduler_)
        serial->checkedScheduleSync(read);
    else
        read();
    return Value(std::move(result));
}

// The inverse of valueForKey, and a replacement rather than a merge: the map is cleared first, so
// a value that isn't a dictionary leaves it empty. Entries of the wrong type are dropped one by
// one without giving up the rest.
void VNKResourceManager::setValueForKey(const Value& value, const std::string& key) {
    if (key != "deviceDescriptors" && key != "connectionDescriptors") return VNKPersistentObject::setValueForKey(value, key);
    auto write = [&] {
        const Dictionary* dictionary = value.dictionary();
        if (key == "deviceDescriptors") {
            deviceDescriptors_.clear();
            if (!dictionary) return;
            for (const auto& [k, v] : *dictionary)
                if (auto device = v.objectAs<VNKDeviceDescriptor>()) deviceDescriptors_[k] = device;
            return;
        }
        connectionDescriptors_.clear();
        if (!dictionary) return;
        for (const auto& [k, v] : *dictionary) {
            std::vector<VNKConnectionDescriptorPtr> list;
            if (const Array* array = v.array())
                for (const auto& item : *array)
                    if (auto connection = item.objectAs<VNKConnectionDescriptor>()) list.push_back(connection);
            // A list with nothing usable gets no entry, so a later lookup answers nullopt instead
            // of an empty vector.
            if (!list.empty()) connectionDescriptors_[k] = std::move(list);
        }
    };
    if (auto serial = scheduler_)
        serial->checkedScheduleSync(write);
    else
        write();
}

// Identifier "abc" with kind number 2 gives "abc-2". Without an identifier the key is "(null)-2",
// so such devices of one kind share an entry. These keys are also what gets stored, so changing
// the format would orphan saved entries.
std::string VNKResourceManager::keyForDeviceDescriptor(const VNKDeviceDescriptor& device) {
    return device.identifier().value_or("(null)") + "-" + std::to_string(static_cast<int64_t>(device.kind()));
}

std::optional<std::vector<VNKConnectionDescriptorPtr>> VNKResourceManager::connectionDescriptorsForDeviceWithDescriptor(
    const VNKDeviceDescriptorPtr& device) {
    std::optional<std::vector<VNKConnectionDescriptorPtr>> result;
    // Capturing the local by reference works because the wait ends only after the job has run.
    waitOnScheduler([&] { result = _connectionDescriptorsForDeviceWithDescriptor(device); });
    return result;
}

std::vector<VNKDeviceDescriptorPtr> VNKResourceManager::allDeviceDescriptors() {
    std::vector<VNKDeviceDescriptorPtr> result;
    waitOnScheduler([&] { result = _allDeviceDescriptors(); });
    return result;
}

std::vector<VNKDeviceDescriptorPtr> VNKResourceManager::deviceDescriptorsOfKind(VNKDeviceKind kind) {
    auto all = allDeviceDescriptors();
    // Filters the copy after the wait, off the scheduler. The entries need no null test, as both
    // places that fill the map refuse null descriptors.
    std::erase_if(all, [kind](const auto& device) { return device->kind() != kind; });
    return all;
}

// The order is that of the string keys, not of insertion: "a-10" comes before "a-2".
std::vector<VNKDeviceDescriptorPtr> VNKResourceManager::_allDeviceDescriptors() const {
    std::vector<VNKDeviceDescriptorPtr> result;
    for (const auto& [key, device] : deviceDescriptors_) result.push_back(device);
    return result;
}

// Null and unknown devices both give nullopt. The list is returned as a copy, which lets callers
// remove connections while walking through it.
std::optional<std::vector<VNKConnectionDescriptorPtr>> VNKResourceManager::_connectionDescriptorsForDeviceWithDescriptor(
    const VNKDeviceDescriptorPtr& device) const {
    if (!device) return std::nullopt;
    auto found = connectionDescriptors_.find(keyForDeviceDescriptor(*device));
    if (found == connectionDescriptors_.end()) return std::nullopt;
    return found->second;
}

void VNKResourceManager::_addConnectionDescriptorForDeviceWithDescriptor(const VNKConnectionDescriptorPtr& connection,
                                                                         const VNKDeviceDescriptorPtr& device,
                                                                         const Completion& completion) {
    VNK_PARAMETER_ASSERT_TEXT(connection, "connectionDescriptor");
    VNK_PARAMETER_ASSERT_TEXT(device, "deviceDescriptor");
    if (!connection || !device) return;
    auto key = keyForDeviceDescriptor(*device);
    // The newest descriptor replaces the one stored under this key, so a changed name or attribute
    // is taken over with the next connection added.
    deviceDescriptors_[key] = device;
    // Creates an empty list for a device's first connection, which keeps the two maps in step.
    auto& list = connectionDescriptors_[key];
    VNK_ASSERT(!resourceListContains(list, *connection), "![array containsObject:connectionDescriptor]");
    list.push_back(connection);
    save();
    // Posted last, so an observer finds the maps already changed.
    _didAddConnectionDescriptorForDeviceWithDescriptor(connection, device, completion);
}

void VNKResourceManager::_didAddConnectionDescriptorForDeviceWithDescriptor(const VNKConnectionDescriptorPtr& connection,
                                                                            const VNKDeviceDescriptorPtr& device,
                                                                            const Completion& completion) {
    postDescriptorNotification(VNKResourceManagerDidAddDescriptorNotification, connection, device);
    if (completion) completion();
}

// Takes out every equal connection, and the device along with its last one. From [A, B], removing
// A leaves [B] and the device; removing B then erases the key from both maps.
void VNKResourceManager::_removeConnectionDescriptorForDeviceWithDescriptor(const VNKConnectionDescriptorPtr& connection,
                                                                            const VNKDeviceDescriptorPtr& device) {
    VNK_PARAMETER_ASSERT_TEXT(connection, "connectionDescriptor");
    VNK_PARAMETER_ASSERT_TEXT(device, "deviceDescriptor");
    if (!connection || !device) return;
    auto key = keyForDeviceDescriptor(*device);
    auto found = connectionDescriptors_.find(key);
    bool present = found != connectionDescriptors_.end() && resourceListContains(found->second, *connection);
    VNK_ASSERT(present, "[array containsObject:connectionDescriptor]");
    if (found != connectionDescriptors_.end())
        std::erase_if(found->second, [&](const auto& c) { return c && c->isEqualToConnectionDescriptor(*connection); });
    if (found == connectionDescriptors_.end() || found->second.empty()) {
        // Erasing by key rather than by iterator also covers an unknown device, where there is no
        // entry and both calls do nothing.
        connectionDescriptors_.erase(key);
        deviceDescriptors_.erase(key);
    }
    // Saved and announced even when unknown: a device manager may still hold the connection.
    save();
    postDescriptorNotification(VNKResourceManagerDidRemoveDescriptorNotification, connection, device);
}

// Leaves both maps alone and posts without a connection, which is why controllers observe this
// notification with a handler of their own.
void VNKResourceManager::_updateDeviceDescriptor(const VNKDeviceDescriptorPtr& device) {
    VNK_PARAMETER_ASSERT_TEXT(device, "deviceDescriptor");
    if (!device) return;
    postNotificationWithNameObjectUserInfo(VNKResourceManagerDidUpdateDescriptorNotification, self(),
                                           Dictionary{{VNKResourceManagerNotificationDeviceDescriptorKey, Value(device)}});
}

// Goes through the single removal for each connection, so each is saved and announced separately;
// the device entry disappears with the last. An unknown device posts nothing.
void VNKResourceManager::_removeDeviceDescriptor(const VNKDeviceDescriptorPtr& device) {
    auto connections = _connectionDescriptorsForDeviceWithDescriptor(device);
    if (!connections) return;
    // Walks a copy; the call shrinks and finally erases the stored list.
    for (const auto& connection : *connections) _removeConnectionDescriptorForDeviceWithDescriptor(connection, device);
}

void VNKResourceManager::_removeAllDescriptors() {
    // The vector is a snapshot, so erasing from the map underneath doesn't disturb the loop.
    for (const auto& device : _allDeviceDescriptors()) _removeDeviceDescriptor(device);
}

// Only posts, with no change to the maps and no save. The inner vector is returned by value and
// kept alive by the loop, so it doesn't depend on the stored list.
void VNKResourceManager::_didAddAllStoredDescriptors() {
    for (const auto& device : _allDeviceDescriptors())
        for (const auto& connection :
             _connectionDescriptorsForDeviceWithDescriptor(device).value_or(std::vector<VNKConnectionDescriptorPtr>{}))
            _didAddConnectionDescriptorForDeviceWithDescriptor(connection, device);
}

void VNKResourceManager::postDescriptorNotification(const std::string& name, const VNKConnectionDescriptorPtr& connection,
                                                    const VNKDeviceDescriptorPtr& device) {
    // The sender is the manager itself, which controllers filter on. self() needs a manager
    // already owned by a shared pointer, so nothing can be posted from a constructor.
    postNotificationWithNameObjectUserInfo(name, self(),
                                           Dictionary{{VNKResourceManagerNotificationConnectionDescriptorKey, Value(connection)},
                                                      {VNKResourceManagerNotificationDeviceDescriptorKey, Value(device)}});
}

VNKResourceController::VNKResourceController(std::shared_ptr<VNKResourceManager> resourceManager, VNKDeviceKind deviceKind)
    : resourceManager_(std::move(resourceManager)), deviceKind_(deviceKind) {}

void VNKResourceController::init() {
    using Handler =
        void (VNKResourceControllerDelegate::*)(VNKResourceController&, const VNKConnectionDescriptorPtr&, const VNKDeviceDescriptorPtr&);
    // Observers hold the controller weakly: they don't keep it alive, and a notification arriving
    // after its end is ignored. Getting this pointer needs shared ownership, so observing can't
    // start in the constructor.
    std::weak_ptr<VNKResourceController> weak = std::static_pointer_cast<VNKResourceController>(shared_from_this());
    // Makes an observer around a delegate method, so additions and removals share the same
    // unpacking and kind check and differ only in the method called.
    auto handOn = [weak](Handler handler) {
        return [weak, handler](const platform::foundation::Notification& note) {
            auto self = weak.lock();
            if (!self) return;
            auto device = note.userInfo.objectForKey(VNKResourceManagerNotificationDeviceDescriptorKey).objectAs<VNKDeviceDescriptor>();
            auto connection =
                note.userInfo.objectForKey(VNKResourceManagerNotificationConnectionDescriptorKey).objectAs<VNKConnectionDescriptor>();
            VNK_PARAMETER_ASSERT_TEXT(device, "deviceDescriptor");
            VNK_PARAMETER_ASSERT_TEXT(connection, "connectionDescriptor");
            // A missing descriptor has kind 0, which no controller passes on.
            if (!device || !connection || device->kind() != self->deviceKind_) return;
            // delegate() returns a strong reference and has released its mutex by then, so the
            // delegate lives through the call and may itself call setDelegate.
            if (auto delegate = self->delegate()) ((*delegate).*handler)(*self, connection, device);
        };
    };
    // Additions and removals are heard from this controller's own manager only.
    observeNotificationObjectWithBlock(
        VNKResourceManagerDidAddDescriptorNotification, resourceManager_.get(),
        handOn(&VNKResourceControllerDelegate::resourceControllerDidAddConnectionDescriptorForDeviceWithDescriptor));
    observeNotificationObjectWithBlock(
        VNKResourceManagerDidRemoveDescriptorNotification, resourceManager_.get(),
        handOn(&VNKResourceControllerDelegate::resourceControllerDidRemoveConnectionDescriptorForDeviceWithDescriptor));
    // From any manager: news about a device reaches every controller of its kind.
    observeNotificationWithBlock(VNKResourceManagerDidUpdateDescriptorNotification, [weak](const platform::foundation::Notification& note) {
        auto self = weak.lock();
        if (!self) return;
        auto device = note.userInfo.objectForKey(VNKResourceManagerNotificationDeviceDescriptorKey).objectAs<VNKDeviceDescriptor>();
        VNK_PARAMETER_ASSERT_TEXT(device, "deviceDescriptor");
        if (!device || device->kind() != self->deviceKind_) return;
        if (auto delegate = self->delegate()) delegate->resourceControllerDidUpdateDeviceDescriptor(*self, device);
    });
}

// Waits on the manager's scheduler, so the manager's rule about where its readers may be called
// from holds here too.
std::vector<VNKDeviceDescriptorPtr> VNKResourceController::allDeviceDescriptors() const {
    return resourceManager_->deviceDescriptorsOfKind(deviceKind_);
}
