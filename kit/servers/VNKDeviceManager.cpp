/*
 * Builds devices out of connection descriptors and decides which of them is selected. Descriptors
 * come in from the resource controllers and are carried to the serial scheduler, where each finds
 * or creates its device, hands it the connection and may lead to a selection. Requests through
 * selectDevice are queued there too, and _selectDevice does the swap, stores the preference and
 * sends the notifications. Startup and the end of a user change begin a wait on the main thread; a
 * selection or the timeout ends it through the flushing block. Lists, selection and preference are
 * shared under mutex_, which is not recursive, so it is released before calling methods that lock
 * it again.
 */
#include "kit/servers/VNKDeviceManager.h"

#include "platform/base/MainThread.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <algorithm>

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// While alive on a thread, the selections asked for there are made only if no device is selected
// by the time they run: the end of the wait for the preferred device decides on the main thread,
// but selections are made on the scheduler, where a pick or the preferred device may come first.
// Kinds of managers that add rules around a selection still see it as an ordinary one.
struct SelectionUnlessSelected {
    // Scopes on one thread must not nest: the end of an inner one clears the flag for the outer
    // one as well.
    SelectionUnlessSelected() { active = true; }
    ~SelectionUnlessSelected() { active = false; }
    SelectionUnlessSelected(const SelectionUnlessSelected&) = delete;
    SelectionUnlessSelected& operator=(const SelectionUnlessSelected&) = delete;
    // Per thread, so a pick requested on another thread during the scope stays unconditional.
    static thread_local bool active;
};
thread_local bool SelectionUnlessSelected::active = false;

}  // namespace

// Only stores what it is given. The hookups need shared_from_this, which does not work before a
// shared_ptr owns the object, so they wait for init.
VNKDeviceManager::VNKDeviceManager(std::string name, std::shared_ptr<VNKStorageController> storageController,
                                   std::vector<std::shared_ptr<VNKResourceController>> resourceControllers,
                                   std::shared_ptr<VNKDeviceProvider> deviceProvider, DevicePtr localDevice,
                                   std::shared_ptr<VNKServiceAdvertizer> serviceAdvertizer)
    : VNKPersistentObject(std::move(storageController), std::move(name)),
      resourceControllers_(std::move(resourceControllers)),
      deviceProvider_(std::move(deviceProvider)),
      serviceAdvertizer_(std::move(serviceAdvertizer)),
      localDevice_(std::move(localDevice)) {}

VNKDeviceManager::~VNKDeviceManager() = default;

// The name must stay the same as the one scheduler() passes to schedulerProperty.
void VNKDeviceManager::declareSchedulerProperties(VNKSchedulerPropertyList& list) {
    list.serial("scheduler", scheduler_);
    VNKPersistentObject::declareSchedulerProperties(list);
}

void VNKDeviceManager::init() {
    VNKPersistentObject::init();
    VNKSchedulerWaitRules::markDeviceManagerScheduler(scheduler_);
    auto me = self();
    if (serviceAdvertizer_) serviceAdvertizer_->setDelegate(me);
    if (auto local = localDevice()) local->setDelegate(std::static_pointer_cast<VNKDeviceDelegate>(me));
    // Both helpers must exist before the loop below: adding a connection can select a device, and
    // _selectDevice uses the debouncer without checking for null.
    selectPreferredDeviceCompletionBlockAggregator_ =
        VNKBlockAggregator::initWithName(std::string(className()) + " selectPreferredDeviceCompletionBlockAggregator");
    selectPreferredDeviceTimeoutDebouncer_ = VNKBlockDebouncer::create();
    selectPreferredDeviceTimeoutDebouncer_->setDelay(10);
    // What the sources knew before this manager existed; later changes arrive as notifications.
    for (const auto& controller : resourceControllers_) {
        // Set before the lists are read, so that a connection appearing in between is reported
        // rather than missed. It may then be seen twice, which the add method allows for.
        controller->setDelegate(me);
        for (const auto& device : controller->allDeviceDescriptors()) {
            auto connections = controller->connectionDescriptorsForDeviceWithDescriptor(device);
            // A device without a connection list is passed over, as devices are created only
            // together with a connection.
            if (!connections) continue;
            for (const auto& connection : *connections) addConnectionDescriptorForDeviceWithDescriptor(connection, device);
        }
    }
    // No settings are attached yet, so the base's answer is no and the advertizer is told to stop.
    updateServiceAdvertizerState();
    std::weak_ptr<VNKDeviceManager> weak = me;
    // Queued instead of run here, so the first search starts after the connections already known
    // have been added. The weak reference lets the manager go away before then.
    if (auto main = mainThreadScheduler())
        main->scheduleAsync([weak] {
            if (auto manager = weak.lock()) manager->selectPreferredDeviceWithCompletionHandler();
        });
}

// Returns after the job has run, which is why callers may capture locals by reference and read
// results straight afterwards. Without a scheduler the job runs on the calling thread.
void VNKDeviceManager::onScheduler(const std::function<void()>& job) const {
    if (auto serial = scheduler_) return serial->checkedScheduleSync(job);
    job();
}

// Reads the fields directly because the getters would lock mutex_ a second time. The first two
// keys are the persistent ones; an unset preferred identifier gives an empty value.
Value VNKDeviceManager::valueForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (key == "preferredDeviceIdentifier") return preferredDeviceIdentifier_ ? Value(*preferredDeviceIdentifier_) : Value();
    if (key == "preferredDeviceConnectionSelectionOptions") return Value(preferredDeviceConnectionSelectionOptions_);
    if (key == "selectedDevice") return Value(std::dynamic_pointer_cast<platform::runtime::Object>(selectedDevice_));
    if (key == "waitingForPreferredDevice") return Value(waitingForPreferredDevice_);
    return VNKPersistentObject::valueForKey(key);
}

// Takes the two persistent keys only. "selectedDevice" and "waitingForPreferredDevice" can be read
// by key, but a write to them goes to the base like an unknown key.
void VNKDeviceManager::setValueForKey(const Value& value, const std::string& key) {
    std::lock_guard lock(mutex_);
    if (key == "preferredDeviceIdentifier") {
        // A value that is not a string clears the preference, so the next search has no identifier
        // to look for.
        preferredDeviceIdentifier_ = value.string() ? std::optional<std::string>(*value.string()) : std::nullopt;
        return;
    }
    if (key == "preferredDeviceConnectionSelectionOptions") {
        preferredDeviceConnectionSelectionOptions_ = value.intValue();
        return;
    }
    VNKPersistentObject::setValueForKey(value, key);
}

std::vector<VNKDeviceManager::DevicePtr> VNKDeviceManager::devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

std::vector<VNKDeviceManager::DevicePtr> VNKDeviceManager::transientDevices() const {
    std::lock_guard lock(mutex_);
    return transientDevices_;
}

VNKDeviceManager::DevicePtr VNKDeviceManager::localDevice() const {
    std::lock_guard lock(mutex_);
    return localDevice_;
}

VNKDeviceManager::DevicePtr VNKDeviceManager::selectedDevice() const {
    std::lock_guard lock(mutex_);
    return selectedDevice_;
}

std::optional<std::string> VNKDeviceManager::preferredDeviceIdentifier() const {
    std::lock_guard lock(mutex_);
    return preferredDeviceIdentifier_;
}

int64_t VNKDeviceManager::preferredDeviceConnectionSelectionOptions() const {
    std::lock_guard lock(mutex_);
    return preferredDeviceConnectionSelectionOptions_;
}

bool VNKDeviceManager::waitingForPreferredDevice() const {
    std::lock_guard lock(mutex_);
    return waitingForPreferredDevice_;
}

bool VNKDeviceManager::isSwitchingUser() const {
    std::lock_guard lock(mutex_);
    return switchingUser_;
}

VNKDeviceManager::DevicePtr VNKDeviceManager::deviceSelectionCandidate() const {
    std::lock_guard lock(mutex_);
    return deviceSelectionCandidate_;
}

// Compares objects, not identifiers: a new device object with the identifier of a removed one does
// not count as removed.
bool VNKDeviceManager::hasRemovedDevice(const DevicePtr& device) const {
    // An expired weak entry locks to null and would equal a null device. Without this check,
    // clearing the selection could be taken for selecting a removed device, and selectDevice would
    // then dereference null for its log line.
    if (!device) return false;
    std::lock_guard lock(mutex_);
    return std::any_of(removedDevices_.begin(), removedDevices_.end(), [&](const auto& removed) { return removed.lock() == device; });
}

// Blocks the caller until the lookup has run on the scheduler.
VNKDeviceManager::DevicePtr VNKDeviceManager::deviceWithIdentifierTransient(const std::string& identifier, bool transient) {
    DevicePtr found;
    onScheduler([&] { found = _deviceWithIdentifier(identifier, transient); });
    return found;
}

// Searches one list only. A transient and a listed device may share an identifier, and neither is
// returned in place of the other.
VNKDeviceManager::DevicePtr VNKDeviceManager::_deviceWithIdentifier(const std::optional<std::string>& identifier, bool transient) const {
    std::lock_guard lock(mutex_);
    const auto& list = transient ? transientDevices_ : devices_;
    auto found = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d->deviceIdentifier() == identifier; });
    return found == list.end() ? nullptr : *found;
}

// Picks the device a descriptor belongs to. An embedded descriptor means the local device whatever
// its identifier says, unless the connection is transient; then it is looked up among the
// transient devices like any other. Null means that no such device exists yet.
VNKDeviceManager::DevicePtr VNKDeviceManager::_deviceForDescriptor(const VNKDeviceDescriptor& device,
                                                                   const VNKConnectionDescriptor& connection) const {
    bool transient = connection.source() == VNKConnectionSource::Transient;
    if (device.type() == VNKDeviceType::Embedded && !transient) {
        std::lock_guard lock(mutex_);
        return localDevice_;
    }
    return _deviceWithIdentifier(device.identifier(), transient);
}

// Finds or creates the device, adds the connection unless it is already held, then considers the
// device for selection. The work is done when the call returns.
void VNKDeviceManager::addConnectionDescriptorForDeviceWithDescriptor(const VNKConnectionDescriptorPtr& connection,
                                                                      const VNKDeviceDescriptorPtr& descriptor) {
    if (!connection || !descriptor) return;
    onScheduler([&] {
        VN_LOG_VERBOSE("Adding connection descriptor '" + connection->description() + "' for device with descriptor '" +
                       descriptor->description() + "'");
        auto device = _deviceForDescriptor(*descriptor, *connection);
        if (!device) {
            // The provider may decline by returning null; the connection is then dropped and
            // nothing is listed.
            device = deviceProvider_ ? deviceProvider_->deviceWithDescriptor(descriptor) : nullptr;
            if (!device) return;
            bool transient = connection->source() == VNKConnectionSource::Transient;
            if (descriptor->type() == VNKDeviceType::Embedded && !transient) {
                // Not listed, observed or announced, but it reports here like the local device it replaces.
                device->setDelegate(std::static_pointer_cast<VNKDeviceDelegate>(self()));
                std::lock_guard lock(mutex_);
                // For an embedded, non-transient descriptor the lookup returns localDevice_
                // itself, so this branch is reached only when that was empty.
                VNK_ASSERT(!localDevice_, "Can't add more than one embedded device");
                localDevice_ = device;
            } else {
                _addDevice(device, transient);
            }
        }
        // Held once: a manager starting up may hear of a connection and then find it in its source
        // as well, and each removal takes only one away, so a copy would keep the device forever.
        if (auto manager = device->connectionManager()) {
            auto held = manager->allConnections();
            bool known = std::any_of(held.begin(), held.end(), [&](const auto& c) {
                return c && c->descriptor() && c->descriptor()->isEqualToConnectionDescriptor(*connection);
            });
            if (!known) manager->addConnectionWithDescriptor(connection);
        }
        // Comes after the connection is in place, so a device selected here has something to
        // connect over. It also runs for devices known before, which gives them another chance
        // while nothing is selected.
        _selectDeviceIfRequired(device);
    });
}

void VNKDeviceManager::removeConnectionDescriptorForDeviceWithDescriptor(const VNKConnectionDescriptorPtr& connection,
                                                                         const VNKDeviceDescriptorPtr& descriptor) {
    if (!connection || !descriptor) return;
    onScheduler([&] {
        VN_LOG_VERBOSE("Removing connection descriptor '" + connection->description() + "' for device with descriptor '" +
                       descriptor->description() + "'");
        // The same lookup as for adding, so the connection's source leads back to the list the
        // device was put on.
        auto device = _deviceForDescriptor(*descriptor, *connection);
        if (!device) return;
        auto manager = device->connectionManager();
        // Must come before the count below. With two connections held, the first removal leaves 1
        // and the device stays; the second leaves 0 and the device goes. A device without a
        // connection manager counts as having none.
        if (manager) manager->removeConnectionWithDescriptor(connection);
        // The local device stays whatever happens to its connections.
        if (descriptor->type() != VNKDeviceType::Embedded && (!manager || manager->numberOfConnections() == 0)) _removeDevice(device);
    });
}

// Searches devices_ only, so transient devices and the local device are not updated this way.
void VNKDeviceManager::updateDeviceWithDescriptor(const VNKDeviceDescriptorPtr& descriptor) {
    if (!descriptor) return;
    onScheduler([&] {
        auto device = _deviceWithIdentifier(descriptor->identifier(), false);
        if (!device) return;
        VN_LOG_VERBOSE("Updating information for device with descriptor '" + descriptor->description() + "'");
        device->updateInformationWithDescriptor(*descriptor);
        // Announced after the update, so receivers read the new information from the device.
        postOnMainThread(VNKDeviceManagerDidUpdateDevice, device);
    });
}

// Compares addresses. No lock is needed, since the list of controllers is const from construction
// on.
bool VNKDeviceManager::ownsController(const VNKResourceController& controller) const {
    return std::any_of(resourceControllers_.begin(), resourceControllers_.end(), [&](const auto& c) { return c.get() == &controller; });
}

// The three delegate methods check that the caller is one of this manager's own controllers and
// then do the work synchronously, so the controller is held up until the scheduler has finished.
void VNKDeviceManager::resourceControllerDidAddConnectionDescriptorForDeviceWithDescriptor(VNKResourceController& controller,
                                                                                           const VNKConnectionDescriptorPtr& connection,
                                                                                           const VNKDeviceDescriptorPtr& device) {
    VNK_ASSERT(ownsController(controller), "[self.resourceControllers containsObject:resourceController]");
    addConnectionDescriptorForDeviceWithDescriptor(connection, device);
}

void VNKDeviceManager::resourceControllerDidRemoveConnectionDescriptorForDeviceWithDescriptor(VNKResourceController& controller,
                                                                                              const VNKConnectionDescriptorPtr& connection,
                                                                                              const VNKDeviceDescriptorPtr& device) {
    VNK_ASSERT(ownsController(controller), "[self.resourceControllers containsObject:resourceController]");
    removeConnectionDescriptorForDeviceWithDescriptor(connection, device);
}

void VNKDeviceManager::resourceControllerDidUpdateDeviceDescriptor(VNKResourceController& controller,
                                                                   const VNKDeviceDescriptorPtr& device) {
    VNK_ASSERT(ownsController(controller), "[self.resourceControllers containsObject:resourceController]");
    updateDeviceWithDescriptor(device);
}

// The delegate, the subclass hook and the state observation are in place before the device is
// listed, so whoever finds it in devices() gets one that is fully hooked up. The announcement
// follows last, when the lists already contain it.
void VNKDeviceManager::_addDevice(const DevicePtr& device, bool transient) {
    device->setDelegate(std::static_pointer_cast<VNKDeviceDelegate>(self()));
    willAddDevice(device);
    if (auto object = std::dynamic_pointer_cast<platform::runtime::Object>(device)) {
        // Both are held weakly, so that the observation keeps neither the manager nor the device
        // alive.
        std::weak_ptr<VNKDeviceManager> weak = self();
        std::weak_ptr<VNKDeviceBase> weakDevice = device;
        // Keyed by raw address, so the entry has to be erased when the device is removed: a later
        // device may be given the same address.
        stateObservations_[device.get()] = object->addObserverForKeyPath(
            "state", 0, [weak, weakDevice](const platform::runtime::ObjectPtr&, const std::string&, const Dictionary&) {
                auto manager = weak.lock();
                auto changed = weakDevice.lock();
                if (manager && changed) manager->postOnMainThread(VNKDeviceManagerDidUpdateDevice, changed);
            });
    }
    {
        std::lock_guard lock(mutex_);
        // If the provider hands out an object that was removed earlier, it is available again;
        // left in this list, selectDevice would refuse it.
        std::erase_if(removedDevices_, [&](const auto& removed) { return removed.lock() == device; });
        (transient ? transientDevices_ : devices_).push_back(device);
    }
    postOnMainThread(VNKDeviceManagerDidAddDevice, device);
}

// Takes the device off its list, remembers it as removed and, if it was selected, moves the
// selection to the local device. The device must be on one of the two lists.
void VNKDeviceManager::_removeDevice(const DevicePtr& device) {
    bool wasSelected = false;
    DevicePtr fallback;
    {
        std::lock_guard lock(mutex_);
        bool listed = std::find(devices_.begin(), devices_.end(), device) != devices_.end() ||
                      std::find(transientDevices_.begin(), transientDevices_.end(), device) != transientDevices_.end();
        VNK_ASSERT(listed, "[self.mutableDevices containsObject:device] || [self.mutableTransientDevices containsObject:device]");
        stateObservations_.erase(device.get());
        std::erase(devices_, device);
        std::erase(transientDevices_, device);
        // Left in place, the candidate would be tried when the wait times out and refused as
        // removed, and the local device would not get its turn.
        if (deviceSelectionCandidate_ == device) deviceSelectionCandidate_.reset();
        // Pruned at each removal, so the list does not grow with devices that nobody holds any
        // more.
        std::erase_if(removedDevices_, [](const auto& removed) { return removed.expired(); });
        removedDevices_.push_back(device);
        // Both values are noted under the lock and used after it is released, because
        // _selectDevice locks mutex_ itself.
        wasSelected = selectedDevice_ == device;
        fallback = localDevice_;
    }
    // Done before the removal is announced, so listeners hear of it when the device is no longer
    // selected. Without a local device this clears the selection. The fallback reason leaves the
    // stored preference alone.
    if (wasSelected) _selectDevice(fallback, VNKDeviceSelectionReason::Fallback, nullptr);
    postOnMainThread(VNKDeviceManagerDidRemoveDevice, device);
}

// Queues the request. If the manager is gone when the job runs, the request is dropped together
// with its completion.
void VNKDeviceManager::selectDevice(DevicePtr device, VNKDeviceSelectionReason reason, Completion completion) {
    std::weak_ptr<VNKDeviceManager> weak = self();
    // Read now, on the caller's thread: the flag is thread-local and its scope has usually ended
    // by the time the job runs elsewhere.
    const bool unlessSelected = SelectionUnlessSelected::active;
    scheduler()->scheduleAsync([weak, device = std::move(device), reason, completion = std::move(completion), unlessSelected] {
        auto manager = weak.lock();
        if (!manager) return;
        // A device removed since the caller saw it would be selected with nothing to connect over,
        // listed nowhere, and stay the selection until the user picks another.
        const bool gone = manager->hasRemovedDevice(device);
        if (gone) VN_LOG_INFO("Not selecting " + device->deviceDescriptor()->description() + ": it is no longer available");
        // For example, the timeout asks for the local device while the user's pick is already
        // queued. The pick is made first, this request then finds a selected device and leaves it,
        // and its completion still ends the wait.
        if (gone || (unlessSelected && manager->selectedDevice())) {
            // What the caller waits for still happens; only the selection is not made.
            if (!completion) return;
            if (auto main = manager->mainThreadScheduler()) main->scheduleAsync(completion);
            return;
        }
        manager->_selectDevice(device, reason, completion);
    });
}

// Runs on the scheduler; a null device clears the selection. Choosing the device that is already
// selected skips the swap and its notifications, but a picker or startup reason still stores the
// preference, and the completion still runs.
void VNKDeviceManager::_selectDevice(const DevicePtr& device, VNKDeviceSelectionReason reason, const Completion& completion) {
    Dictionary userInfo;
    if (device) userInfo.setObjectForKey(Value(std::dynamic_pointer_cast<platform::runtime::Object>(device)), "device");
    // Clearing the selection chooses nothing, so the wait for the preferred device goes on. At a
    // change of user the clearing is queued here while the new user's wait begins on the main
    // thread, and it may well come second: calling the wait off then left nothing selected.
    if (device) selectPreferredDeviceTimeoutDebouncer_->dismissBlock();
    DevicePtr old = selectedDevice();
    if (device != old) {
        VN_LOG_DEBUG("Selecting " + (device ? device->deviceDescriptor()->description() : std::string("(null)")));
        // Observers of the will-change still see the old device as selected.
        postNotificationWithNameObjectUserInfo(VNKDeviceManagerSelectedDeviceWillChange, self(), userInfo);
        // Dropped first: resetting the old device's options must not overwrite the stored ones.
        observeSelectionOptionsOfSelectedDevice(nullptr);
        // The old device is told to resign and stop before the new one is started further down.
        if (old) {
            if (auto manager = old->connectionManager()) manager->resetSelectionOptions();
            old->resignSelectedDevice();
            old->stopActivity();
        }
        // Key-value observers of "selectedDevice" (the proxied players follow it) hear of it here.
        willChangeValueForKey("selectedDevice");
        {
            // Held for the assignment alone: observers told by the didChange call may read
            // selectedDevice(), which takes the same lock.
            std::lock_guard lock(mutex_);
            selectedDevice_ = device;
        }
        didChangeValueForKey("selectedDevice");
        if (device) {
            device->startActivity();
            device->becomeSelectedDevice();
        }
        // Observed from here on, so option changes made while the device was starting do not each
        // cause a save.
        observeSelectionOptionsOfSelectedDevice(device);
        std::weak_ptr<VNKDeviceManager> weak = self();
        if (auto main = mainThreadScheduler())
            main->scheduleAsync([weak, userInfo] {
                // The selection may have moved on by the time this runs; userInfo still names the
                // device of this particular change.
                if (auto manager = weak.lock())
                    manager->postNotificationWithNameObjectUserInfo(VNKDeviceManagerSelectedDeviceDidChange, manager, userInfo);
            });
    }
    // Say A is preferred and disappears: the local device is selected as a fallback, the stored
    // identifier stays A, and the next launch looks for A again.
    if (device && (reason == VNKDeviceSelectionReason::Picker || reason == VNKDeviceSelectionReason::Startup)) {
        {
            std::lock_guard lock(mutex_);
            preferredDeviceIdentifier_ = device->deviceIdentifier();
            preferredDeviceConnectionSelectionOptions_ = device->connectionManager() ? device->connectionManager()->selectionOptions() : 0;
        }
        // Called with the lock released, since valueForKey takes it to read the persistent keys.
        save();
    }
    if (!completion) return;
    // Queued after the did-change notification of the same selection.
    if (auto main = mainThreadScheduler()) main->scheduleAsync(completion);
}

// Keeps a single observation. The previous one is ended first, and a null device or one without a
// connection manager leaves none in place.
void VNKDeviceManager::observeSelectionOptionsOfSelectedDevice(const DevicePtr& device) {
    selectionOptionsObservation_.invalidate();
    auto manager = device ? device->connectionManager() : nullptr;
    if (!manager) return;
    std::weak_ptr<VNKDeviceManager> weak = self();
    selectionOptionsObservation_ = manager->addObserverForKeyPath(
        "selectionOptions", 0, [weak](const platform::runtime::ObjectPtr&, const std::string&, const Dictionary&) {
            auto owner = weak.lock();
            if (!owner) return;
            // Moved to the scheduler because the preference is changed there; the options may
            // change on another thread.
            owner->scheduler()->scheduleAsync([weak] {
                auto owner = weak.lock();
                if (!owner) return;
                // Checked when it runs: the selection may have moved on since the change.
                auto selected = owner->selectedDevice();
                auto connections = selected ? selected->connectionManager() : nullptr;
                if (!connections) return;
                {
                    std::lock_guard lock(owner->mutex_);
                    // The options belong to the stored identifier. If the local device is selected
                    // as a fallback while another device is preferred, its options must not be
                    // saved under that other device.
                    if (!owner->preferredDeviceIdentifier_ || selected->deviceIdentifier() != owner->preferredDeviceIdentifier_) return;
                    owner->preferredDeviceConnectionSelectionOptions_ = connections->selectionOptions();
                }
                owner->save();
            });
        });
}

// Chooses a device automatically as it turns up. The preferred one is selected at once; with no
// preference stored, an owned standard device is selected too, and a standard device that is not
// owned becomes the candidate for the timeout.
void VNKDeviceManager::_selectDeviceIfRequired(const DevicePtr& device) {
    std::optional<std::string> preferred;
    int64_t options = 0;
    {
        std::lock_guard lock(mutex_);
        // A fallback counts as a selection: once the local device was taken at the timeout, a
        // preferred device that turns up later does not replace it.
        if (selectedDevice_) return;
        // A transient server is a stand-in made for one request or command and is listed nowhere;
        // taken as the remembered or an automatic choice, it would keep the listed server of its
        // identifier from being selected when that one turns up.
        if (std::find(transientDevices_.begin(), transientDevices_.end(), device) != transientDevices_.end()) return;
        // Copied so that the lock is free again before _selectDevice, which takes it itself.
        preferred = preferredDeviceIdentifier_;
        options = preferredDeviceConnectionSelectionOptions_;
    }
    if (preferred && device->deviceIdentifier() == preferred) {
        // Restored before selecting, because the startup reason makes _selectDevice store the
        // device's current options. Without this step the remembered ones would be overwritten.
        if (auto manager = device->connectionManager()) manager->setSelectionOptions(options);
        return _selectDevice(device, VNKDeviceSelectionReason::Startup, flushingBlock());
    }
    // While a preference is stored, no other device is chosen or kept as candidate, even if the
    // preferred one never appears.
    if (preferred || device->deviceDescriptor()->type() != VNKDeviceType::Standard) return;
    // The startup reason also stores this device as the preferred one.
    if (device->deviceOwned()) return _selectDevice(device, VNKDeviceSelectionReason::Startup, flushingBlock());
    std::lock_guard lock(mutex_);
    // The latest arrival wins: if B and then C turn up, neither of them owned, C is the one taken
    // at the timeout.
    deviceSelectionCandidate_ = device;
}

// The completion that ends a wait. It holds the manager weakly, so a queued selection does not
// keep it alive.
VNKDeviceManager::Completion VNKDeviceManager::flushingBlock() {
    std::weak_ptr<VNKDeviceManager> weak = self();
    return [weak] {
        if (auto manager = weak.lock()) manager->flushSelectPreferredDeviceCompletionBlocks();
    };
}

// Begins a wait, then either requests the preferred device at once or starts the timeout. In the
// second case a device that turns up meanwhile is selected through _selectDeviceIfRequired.
void VNKDeviceManager::selectPreferredDeviceWithCompletionHandler(Completion completion) {
    auto preferred = preferredDeviceIdentifier();
    VN_LOG_DEBUG(std::string("Selecting preferred device for ") + className() + " (" + preferred.value_or("(null)") + ")");
    setWaitingForPreferredDevice(true);
    // Added before any selection is queued, so the flush that follows finds it. Several callers
    // can wait together and are all called by the same flush.
    if (completion) selectPreferredDeviceCompletionBlockAggregator_->addBlock(std::any(std::move(completion)));
    DevicePtr found;
    auto local = localDevice();
    // The local device is compared separately because it is not in devices_, where
    // deviceWithIdentifier looks.
    if (local && preferred && local->deviceIdentifier() == preferred)
        found = local;
    else if (preferred)
        found = deviceWithIdentifier(*preferred);
    if (found) {
        VN_LOG_DEBUG("Found preferred " + found->deviceDescriptor()->description() + " ");
        return selectDevice(found, VNKDeviceSelectionReason::Startup, flushingBlock());
    }
    VN_LOG_DEBUG("Waiting for preferred device...");
    std::weak_ptr<VNKDeviceManager> weak = self();
    selectPreferredDeviceTimeoutDebouncer_->callBlock([weak] {
        auto manager = weak.lock();
        if (!manager || manager->selectedDevice()) return;
        // Checked again where the selection is made: a pick or the preferred device may already be
        // queued there.
        SelectionUnlessSelected unlessSelected;
        // The picker reason stores the candidate as the preferred device, so the next search looks
        // for it. The local device below is taken as a fallback and not stored.
        if (auto candidate = manager->deviceSelectionCandidate())
            return manager->selectDevice(candidate, VNKDeviceSelectionReason::Picker, manager->flushingBlock());
        manager->selectDevice(manager->localDevice(), VNKDeviceSelectionReason::Fallback, manager->flushingBlock());
    });
}

// Announced: selection monitors report an empty selection only once the wait is over.
void VNKDeviceManager::setWaitingForPreferredDevice(bool waiting) {
    // Both announcements are made without the lock, because an observer reading the key goes
    // through valueForKey, which takes it.
    willChangeValueForKey("waitingForPreferredDevice");
    {
        std::lock_guard lock(mutex_);
        waitingForPreferredDevice_ = waiting;
    }
    didChangeValueForKey("waitingForPreferredDevice");
}

// Ends the wait on the main thread as the completion of a selection, whether or not that selection
// was made. It cancels the timeout, clears the candidate so that the next wait starts without it,
// and only then calls the collected blocks, which already see the wait as over.
void VNKDeviceManager::flushSelectPreferredDeviceCompletionBlocks() {
    selectPreferredDeviceTimeoutDebouncer_->dismissBlock();
    {
        std::lock_guard lock(mutex_);
        deviceSelectionCandidate_.reset();
    }
    setWaitingForPreferredDevice(false);
    selectPreferredDeviceCompletionBlockAggregator_->flushBlocks([](const std::any& block) {
        // The cast needs exactly the type that was stored, and gives null for anything else; an
        // empty function is skipped.
        if (auto call = std::any_cast<Completion>(&block); call && *call) (*call)();
    });
}

void VNKDeviceManager::refresh() {
    for (const auto& controller : resourceControllers_) controller->refresh();
}

// True until the last controller has finished, and false when there are no controllers.
bool VNKDeviceManager::isRefreshing() const {
    return std::any_of(resourceControllers_.begin(), resourceControllers_.end(), [](const auto& c) { return c->isRefreshing(); });
}

Dictionary VNKDeviceManager::headersForServiceAdvertizer(VNKServiceAdvertizer& advertizer) {
    auto owner = delegate();
    if (!owner) return {};
    Dictionary headers = owner->headersForServiceAdvertizer(advertizer);
    // Replaces or removes any "Port" the delegate's own headers carry. A port of 8080 is written;
    // 0, a negative number or no port at all removes the key.
    if (auto port = owner->webServerPortForDeviceManager(*this); port && *port > 0)
        headers.setObjectForKey(Value(*port), "Port");
    else
        headers.removeObjectForKey("Port");
    return headers;
}

void VNKDeviceManager::setServiceAdvertizerSettings(std::shared_ptr<VNKDeviceManagerSettings> settings) {
    {
        // Stored before observing, because the block runs at once and reads the settings from this
        // field.
        std::lock_guard lock(mutex_);
        serviceAdvertizerSettings_ = settings;
    }
    // Without settings the base's answer is no, so the advertizer stops here.
    if (!settings) return updateServiceAdvertizerState();
    std::weak_ptr<VNKDeviceManager> weak = self();
    // Each change reads every setting again, so a replaced set of settings only repeats the same
    // answer. The advertizer starts and stops on the main thread, wherever a setting changed.
    settings->observeSettingsWithKeyPaths(keyPathsForServiceAdvertizerSettings(), [weak] {
        auto manager = weak.lock();
        if (!manager) return;
        auto main = manager->mainThreadScheduler();
        // On the main thread it runs directly, so a first call made there takes effect before
        // setServiceAdvertizerSettings returns.
        if (platform::runtime::MainThread::isCurrent() || !main) return manager->updateServiceAdvertizerState();
        main->scheduleAsync([weak] {
            if (auto later = weak.lock()) later->updateServiceAdvertizerState();
        });
    });
}

bool VNKDeviceManager::shouldEnableServiceAdvertizer() const {
    std::shared_ptr<VNKDeviceManagerSettings> settings;
    {
        // Held only to copy the pointer; the settings are queried with the lock released.
        std::lock_guard lock(mutex_);
        settings = serviceAdvertizerSettings_;
    }
    if (!settings) return false;
    auto keyPaths = keyPathsForServiceAdvertizerSettings();
    // One true setting is enough. The base names no key paths, so it answers false even when
    // settings are attached.
    return std::any_of(keyPaths.begin(), keyPaths.end(),
                       [&](const std::string& keyPath) { return settings->objectForSettingWithKeyPath(keyPath).boolValue(); });
}

// Runs for each change of an observed setting, so a start or stop may be requested several times
// in a row.
void VNKDeviceManager::updateServiceAdvertizerState() {
    if (!serviceAdvertizer_) return;
    if (!shouldEnableServiceAdvertizer()) return serviceAdvertizer_->stop();
    platform::ErrorPtr error;
    if (!serviceAdvertizer_->startWithError(&error))
        VN_LOG_ERROR(std::string("Error starting service advertizer for ") + className() + ": " +
                     (error ? error->description() : "(null)"));
}

// Marks the user change as under way until the next user's data is loaded, and asks for the
// selection to be cleared.
void VNKDeviceManager::storageControllerWillUnloadUserData(VNKStorageController& controller) {
    VNKPersistentObject::storageControllerWillUnloadUserData(controller);
    {
        std::lock_guard lock(mutex_);
        switchingUser_ = true;
    }
    // A null device stores nothing, so the leaving user's preference is kept. The clearing is
    // queued and may run after this method has returned.
    selectDevice(nullptr, VNKDeviceSelectionReason::Fallback);
}

// The base handles the load first, and the search queued below reads the preferred identifier only
// when it runs.
void VNKDeviceManager::storageControllerDidLoadUserData(VNKStorageController& controller) {
    VNKPersistentObject::storageControllerDidLoadUserData(controller);
    {
        std::lock_guard lock(mutex_);
        switchingUser_ = false;
    }
    std::weak_ptr<VNKDeviceManager> weak = self();
    if (auto main = mainThreadScheduler())
        main->scheduleAsync([weak] {
            if (auto manager = weak.lock()) manager->selectPreferredDeviceWithCompletionHandler();
        });
}

// The block holds the device strongly, so a removed device stays alive until its removal has been
// announced, but the manager weakly. Without a main scheduler the notification is posted at once
// on the calling thread.
void VNKDeviceManager::postOnMainThread(const std::string& name, const DevicePtr& device) {
    std::weak_ptr<VNKDeviceManager> weak = self();
    auto post = [weak, name, device] {
        auto manager = weak.lock();
        if (!manager) return;
        Dictionary userInfo;
        if (device) userInfo.setObjectForKey(Value(std::dynamic_pointer_cast<platform::runtime::Object>(device)), "device");
        manager->postNotificationWithNameObjectUserInfo(name, manager, std::move(userInfo));
    };
    if (auto main = mainThreadScheduler()) return main->scheduleAsync(post);
    post();
}
