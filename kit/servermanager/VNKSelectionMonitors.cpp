#include "kit/servermanager/VNKSelectionMonitors.h"

#include "kit/Foundation/ObjectObserving.h"
#include "kit/Foundation/VNKScheduler.h"
#include "platform/runtime/Idioms.h"

using platform::foundation::Notification;

namespace {

platform::runtime::ObjectPtr VNKSelectionMonitorObjectOf(const VNKDeviceManager::DevicePtr& device) {
    return std::dynamic_pointer_cast<platform::runtime::Object>(device);
}

VNKConnectionRoute VNKSelectionMonitorRouteOf(const VNKDeviceManager::DevicePtr& device) {
    auto connection = device ? device->activeConnection() : nullptr;
    return connection ? connection->route() : VNKConnectionRoute::Unknown;
}

}  // namespace

void VNKDeviceSelectionMonitor::init() {
    Object::init();
    configureSchedulerProperties();
    deviceStateDebouncer_ = VNKBlockDebouncer::create();
    deviceRouteDebouncer_ = VNKBlockDebouncer::create();
    deviceRouteDebouncer_->setDelay(1.0);
    auto main = mainThreadScheduler();
    deviceStateDebouncer_->setTargetScheduler(main);
    deviceRouteDebouncer_->setTargetScheduler(main);

    std::weak_ptr<VNKDeviceSelectionMonitor> weak = std::static_pointer_cast<VNKDeviceSelectionMonitor>(shared_from_this());
    // The manager posts on the main thread, after the change; the previous selection is the one
    // this monitor saw last.
    vnk_observeNotificationObjectWithBlock(*this, VNKDeviceManagerSelectedDeviceDidChange, deviceManager_.get(),
                                           [weak](const Notification& notification) {
                                               auto self = weak.lock();
                                               if (!self) return;
                                               auto to = std::dynamic_pointer_cast<VNKDeviceBase>(
                                                   notification.userInfo.objectForKey("device").objectAs<platform::runtime::Object>());
                                               self->selectionDidChange(self->current_, to, false);
                                           });
    // An empty selection held back while the manager waited is reported once the wait is over.
    vnk_observeKeyPathObjectOptionsBlock(*this, "waitingForPreferredDevice", deviceManager_, 0,
                                         [weak, main](const platform::runtime::ObjectPtr&, const auto&) {
                                             main->scheduleAsync([weak] {
                                                 if (auto self = weak.lock()) self->waitingForPreferredDeviceDidEnd();
                                             });
                                         });
    // The manager's announcement of a selection made just before may reach the monitor first:
    // the first look starts from what that announcement reported, so one selection is told once.
    main->scheduleAsync([weak] {
        if (auto self = weak.lock()) self->selectionDidChange(self->current_, self->deviceManager_->selectedDevice(), true);
    });
}

// By value: `from` is often current_ itself, which changes below.
void VNKDeviceSelectionMonitor::selectionDidChange(DevicePtr from, DevicePtr to, bool initial) {
    bool emptyStart = initial && reportsEmptyInitialSelection_ && !from;
    if (from == to && !emptyStart) return;
    lastNotifiedState_ = VNKDeviceState::Unknown;
    lastNotifiedRoute_ = VNKConnectionRoute::Unknown;
    deviceStateDebouncer_->dismissBlock();
    deviceRouteDebouncer_->dismissBlock();
    if (auto old = VNKSelectionMonitorObjectOf(from)) vnk_unobserveAllKeyPathsOfObject(*this, old.get());
    routeObservation_.reset();
    ++generation_;
    current_ = to;
    if (to) {
        reportSelection(from, to);
        observeStateChangesOfDevice(to);
        observeRouteChangesOfDevice(to);
        return;
    }
    // A manager still looking for its preferred device will select something soon.
    if (deviceManager_->waitingForPreferredDevice()) return;
    std::weak_ptr<VNKDeviceSelectionMonitor> weak = std::static_pointer_cast<VNKDeviceSelectionMonitor>(shared_from_this());
    // A report handed to the main queue cannot be dismissed any more: one whose selection has
    // since given way to another must not announce nothing after the newer one.
    uint64_t generation = generation_;
    deviceStateDebouncer_->callBlock([weak, from, generation] {
        if (auto self = weak.lock(); self && generation == self->generation_) self->reportSelection(from, nullptr);
    });
}

void VNKDeviceSelectionMonitor::waitingForPreferredDeviceDidEnd() {
    if (deviceManager_->selectedDevice() || deviceManager_->waitingForPreferredDevice()) return;
    std::weak_ptr<VNKDeviceSelectionMonitor> weak = std::static_pointer_cast<VNKDeviceSelectionMonitor>(shared_from_this());
    uint64_t generation = generation_;
    deviceStateDebouncer_->callBlock([weak, generation] {
        if (auto self = weak.lock(); self && generation == self->generation_) self->reportSelection(nullptr, nullptr);
    });
}

void VNKDeviceSelectionMonitor::reportSelection(const DevicePtr& from, const DevicePtr& to) {
    if (auto delegate = delegate_.lock()) delegate->deviceSelectionMonitorSelectedDeviceDidChange(*this, from, to);
}

void VNKDeviceSelectionMonitor::reportStateAndRouteAnew(const DevicePtr& device) {
    if (!device || device != current_) return;
    lastNotifiedState_ = VNKDeviceState::Unknown;
    lastNotifiedRoute_ = VNKConnectionRoute::Unknown;
    deviceStateDebouncer_->dismissBlock();
    deviceRouteDebouncer_->dismissBlock();
    seenState_ = VNKDeviceState::Unknown;
    seenRoute_ = VNKConnectionRoute::Unknown;
    stateDidChange(device, generation_);
    routeDidChange(device, generation_);
}

void VNKDeviceSelectionMonitor::observeStateChangesOfDevice(const DevicePtr& device) {
    seenState_ = VNKDeviceState::Unknown;
    auto object = VNKSelectionMonitorObjectOf(device);
    if (!object) return;
    std::weak_ptr<VNKDeviceSelectionMonitor> weak = std::static_pointer_cast<VNKDeviceSelectionMonitor>(shared_from_this());
    std::weak_ptr<VNKDeviceBase> weakDevice = device;
    uint64_t generation = generation_;
    auto main = mainThreadScheduler();
    vnk_observeKeyPathObjectOptionsBlock(*this, "state", object, platform::runtime::KeyValueObservingOptionNew,
                                         [weak, weakDevice, generation, main](const platform::runtime::ObjectPtr&, const auto&) {
                                             main->scheduleAsync([weak, weakDevice, generation] {
                                                 auto self = weak.lock();
                                                 auto device = weakDevice.lock();
                                                 if (self && device) self->stateDidChange(device, generation);
                                             });
                                         });
    stateDidChange(device, generation);
}

void VNKDeviceSelectionMonitor::stateDidChange(const DevicePtr& device, uint64_t generation) {
    if (generation != generation_ || device != current_) return;
    VNKDeviceState old = seenState_;
    VNKDeviceState state = device->state();
    if (old == state) return;
    seenState_ = state;
    deviceStateDebouncer_->dismissBlock();
    if (state == VNKDeviceState::Online || (state == VNKDeviceState::Connecting && old != VNKDeviceState::Online))
        return notifyStateChange();
    // A working connection being tested again is no news.
    if (state == VNKDeviceState::Connecting) return;
    std::weak_ptr<VNKDeviceSelectionMonitor> weak = std::static_pointer_cast<VNKDeviceSelectionMonitor>(shared_from_this());
    deviceStateDebouncer_->callBlock([weak] {
        if (auto self = weak.lock()) self->notifyStateChange();
    });
}

void VNKDeviceSelectionMonitor::notifyStateChange() {
    auto device = deviceManager_->selectedDevice();
    if (!device) return;
    auto state = device->state();
    if (state == lastNotifiedState_) return;
    lastNotifiedState_ = state;
    if (auto delegate = delegate_.lock()) delegate->deviceSelectionMonitorSelectedDeviceStateDidChange(*this, device, state);
}

void VNKDeviceSelectionMonitor::observeRouteChangesOfDevice(const DevicePtr& device) {
    seenRoute_ = VNKConnectionRoute::Unknown;
    // The route is the active connection's, which changes only with the connection status.
    if (auto manager = device->connectionManager()) {
        std::weak_ptr<VNKDeviceSelectionMonitor> weak = std::static_pointer_cast<VNKDeviceSelectionMonitor>(shared_from_this());
        std::weak_ptr<VNKDeviceBase> weakDevice = device;
        uint64_t generation = generation_;
        auto main = mainThreadScheduler();
        routeObservation_ = manager->observeStatus([weak, weakDevice, generation, main](VNKConnectionManagerStatus) {
            main->scheduleAsync([weak, weakDevice, generation] {
                auto self = weak.lock();
                auto device = weakDevice.lock();
                if (self && device) self->routeDidChange(device, generation);
            });
        });
    }
    routeDidChange(device, generation_);
}

void VNKDeviceSelectionMonitor::routeDidChange(const DevicePtr& device, uint64_t generation) {
    if (generation != generation_ || device != current_) return;
    auto route = VNKSelectionMonitorRouteOf(device);
    if (route == seenRoute_) return;
    seenRoute_ = route;
    std::weak_ptr<VNKDeviceSelectionMonitor> weak = std::static_pointer_cast<VNKDeviceSelectionMonitor>(shared_from_this());
    deviceRouteDebouncer_->callBlock([weak] {
        if (auto self = weak.lock()) self->notifyRouteChange();
    });
}

void VNKDeviceSelectionMonitor::notifyRouteChange() {
    auto device = deviceManager_->selectedDevice();
    if (!device) return;
    auto route = VNKSelectionMonitorRouteOf(device);
    if (route == lastNotifiedRoute_) return;
    lastNotifiedRoute_ = route;
    if (auto delegate = delegate_.lock()) delegate->deviceSelectionMonitorSelectedDeviceRouteDidChange(*this, device, route);
}

void VNKContentSourceSelectionMonitor::init() {
    Object::init();
    monitor_ = vn::make<VNKDeviceSelectionMonitor>(serverManager_);
    monitor_->setReportsEmptyInitialSelection(true);
    monitor_->setDelegate(std::static_pointer_cast<VNKContentSourceSelectionMonitor>(shared_from_this()));
}

std::shared_ptr<VNKServerContentSource> VNKContentSourceSelectionMonitor::contentSourceOf(const DevicePtr& device) {
    auto server = std::dynamic_pointer_cast<VNKServerDevice>(device);
    return server ? server->selectedContentSource() : nullptr;
}

void VNKContentSourceSelectionMonitor::deviceSelectionMonitorSelectedDeviceDidChange(VNKDeviceSelectionMonitor&, const DevicePtr&,
                                                                                     const DevicePtr& to) {
    if (watched_) vnk_unobserveAllKeyPathsOfObject(*this, watched_);
    watched_ = nullptr;
    ++generation_;
    // A server that keeps a choice of sources (the cloud) may change it while it stays selected.
    if (auto object = VNKSelectionMonitorObjectOf(to)) {
        watched_ = object.get();
        std::weak_ptr<VNKContentSourceSelectionMonitor> weak =
            std::static_pointer_cast<VNKContentSourceSelectionMonitor>(shared_from_this());
        std::weak_ptr<VNKDeviceBase> weakDevice = to;
        uint64_t generation = generation_;
        auto main = monitor_->mainThreadScheduler();
        vnk_observeKeyPathObjectOptionsBlock(*this, "selectedContentSource", object, 0,
                                             [weak, weakDevice, generation, main](const platform::runtime::ObjectPtr&, const auto&) {
                                                 main->scheduleAsync([weak, weakDevice, generation] {
                                                     auto self = weak.lock();
                                                     auto device = weakDevice.lock();
                                                     if (self && device && generation == self->generation_)
                                                         self->selectedContentSourceOfServerDidChange(device);
                                                 });
                                             });
    }
    auto previous = std::move(reported_);
    reported_ = contentSourceOf(to);
    if (auto delegate = delegate_.lock()) delegate->contentSourceSelectionMonitorSelectedContentSourceDidChange(*this, previous, reported_);
}

void VNKContentSourceSelectionMonitor::selectedContentSourceOfServerDidChange(const DevicePtr& device) {
    auto source = contentSourceOf(device);
    bool same = source && reported_ ? source->isEqual(*reported_) : source == reported_;
    if (same) return;
    auto previous = std::move(reported_);
    reported_ = source;
    if (auto delegate = delegate_.lock()) delegate->contentSourceSelectionMonitorSelectedContentSourceDidChange(*this, previous, reported_);
    // Another source of the same server is a new selection all the same: its listeners wait for
    // its server's state (the app builds the source's home screen on "reachable"), which the
    // server keeping its state would otherwise never tell them.
    monitor_->reportStateAndRouteAnew(device);
}

void VNKContentSourceSelectionMonitor::deviceSelectionMonitorSelectedDeviceStateDidChange(VNKDeviceSelectionMonitor&,
                                                                                          const DevicePtr& device, VNKDeviceState state) {
    if (auto delegate = delegate_.lock())
        delegate->contentSourceSelectionMonitorSelectedContentSourceStateDidChange(
            *this, contentSourceOf(device), std::dynamic_pointer_cast<VNKServerDevice>(device), state);
}

void VNKContentSourceSelectionMonitor::deviceSelectionMonitorSelectedDeviceRouteDidChange(VNKDeviceSelectionMonitor&,
                                                                                          const DevicePtr& device,
                                                                                          VNKConnectionRoute route) {
    if (auto delegate = delegate_.lock())
        delegate->contentSourceSelectionMonitorSelectedContentSourceRouteDidChange(
            *this, contentSourceOf(device), std::dynamic_pointer_cast<VNKServerDevice>(device), route);
}
