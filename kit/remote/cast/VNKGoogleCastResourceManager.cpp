/*
 * Keeps the registered connection descriptors of cast devices in line with what a scanner reports,
 * and turns active scanning on for a limited time at each refresh. Found, updated and lost devices
 * flow from the scanner's callbacks into blocks run through waitOnScheduler, where the descriptors
 * are looked up and changed. A refresh flows the other way, to the main thread. Each device is
 * expected to have at most one connection descriptor, except briefly while a new address replaces
 * an old one.
 */
#include "kit/remote/cast/VNKGoogleCastResourceManager.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"
#include "platform/runtime/Runtime.h"

std::shared_ptr<VNKGoogleCastResourceManager> VNKGoogleCastResourceManager::initWithCastDeviceScanner(
    std::shared_ptr<VNKCastDeviceScanner> scanner, std::shared_ptr<VNKSerialScheduler> scheduler) {
    auto manager = vn::make<VNKGoogleCastResourceManager>();
    // A null scheduler leaves the manager with the one it already has.
    if (scheduler) manager->replaceScheduler(std::move(scheduler));
    manager->castDeviceScanner_ = std::move(scanner);
    // Done here and not in a constructor because the delegate is passed as a shared_ptr, which
    // exists only after make has returned. A missing scanner is tolerated, and refreshes then do
    // nothing.
    if (manager->castDeviceScanner_)
        manager->castDeviceScanner_->setDelegate(std::static_pointer_cast<VNKCastDeviceScannerDelegate>(manager));
    manager->activeDiscoveryDebouncer_ = VNKBlockDebouncer::create();
    manager->activeDiscoveryDebouncer_->setDelay(kActiveDiscoveryDuration);
    return manager;
}

void VNKGoogleCastResourceManager::refresh() {
    // The scanner lives on the main thread; a refresh from a device manager's scheduler goes there.
    if (platform::runtime::Runtime::isMainThread()) return turnOnActiveDiscovery();
    // Held weakly, so a manager destroyed before the main loop reaches the block simply drops the
    // refresh.
    std::weak_ptr<VNKGoogleCastResourceManager> weak = std::static_pointer_cast<VNKGoogleCastResourceManager>(shared_from_this());
    platform::dispatch::RunLoop::main().perform([weak] {
        if (auto manager = weak.lock()) manager->turnOnActiveDiscovery();
    });
}

void VNKGoogleCastResourceManager::turnOnActiveDiscovery() {
    if (!castDeviceScanner_) return;
    // With refreshes at 0 s and 20 s, scanning stops at 50 s and not at 30 s.
    castDeviceScanner_->setEnableActiveDiscovery(true);
    // The pending block can outlast the scanner, so it must not keep it alive.
    std::weak_ptr<VNKCastDeviceScanner> scanner = castDeviceScanner_;
    // Each refresh replaces the pending block and restarts the wait, so scanning ends 30 s after the last one.
    activeDiscoveryDebouncer_->callBlock([scanner] {
        if (auto s = scanner.lock()) s->setEnableActiveDiscovery(false);
    });
}

void VNKGoogleCastResourceManager::castDeviceScannerDidFindDeviceWithDescriptor(VNKCastDeviceScanner&,
                                                                                const VNKCastDeviceDescriptorPtr& descriptor) {
    // Finds and updates share one path that compares with what is registered: an update for an
    // unknown device adds it, and a repeated find changes nothing.
    addOrUpdateConnectionFromCastDeviceDescriptor(descriptor);
}

void VNKGoogleCastResourceManager::castDeviceScannerDidUpdateDeviceWithDescriptor(VNKCastDeviceScanner&,
                                                                                  const VNKCastDeviceDescriptorPtr& descriptor) {
    addOrUpdateConnectionFromCastDeviceDescriptor(descriptor);
}

void VNKGoogleCastResourceManager::castDeviceScannerDidLoseDeviceWithDescriptor(VNKCastDeviceScanner&,
                                                                                const VNKCastDeviceDescriptorPtr& descriptor) {
    if (!descriptor) return;
    // Capturing by reference relies on waitOnScheduler returning only after the block has run; a
    // block left to run later would need its own copy of the descriptor.
    waitOnScheduler(
        [&] { _removeConnectionDescriptorForDeviceWithDescriptor(descriptor->connectionDescriptor(), descriptor->deviceDescriptor()); });
}

void VNKGoogleCastResourceManager::addOrUpdateConnectionFromCastDeviceDescriptor(const VNKCastDeviceDescriptorPtr& descriptor) {
    if (!descriptor) return;
    // Lookup, comparison and change stay in one block, so no other block on a serial scheduler can
    // alter the entry between them.
    waitOnScheduler([&] {
        auto existing = _connectionDescriptorsForDeviceWithDescriptor(descriptor->deviceDescriptor())
                            .value_or(std::vector<VNKConnectionDescriptorPtr>{});
        VNK_ASSERT(existing.size() <= 1, "existingConnections.count <= 1");
        if (existing.empty()) return addConnectionFromCastDeviceDescriptor(descriptor);
        // Refers into the local copy that value_or returned, so it stays valid while the calls
        // below change the registered descriptors.
        const auto& old = existing.front();
        // An unchanged address must stop here: after adding an equal descriptor, the removal below
        // could take out the entry just added.
        if (old->isEqualToConnectionDescriptor(*descriptor->connectionDescriptor())) return;
        // The receiver moved: the new address goes in before the old one goes, so the player
        // (and a selection of it) never disappears in between.
        addConnectionFromCastDeviceDescriptor(descriptor);
        // If A was registered and B is reported, the device has A, then A and B, then B alone.
        _removeConnectionDescriptorForDeviceWithDescriptor(old, descriptor->deviceDescriptor());
    });
}

// Tests neither for null nor for the scheduler: a new caller must do both first, as
// addOrUpdateConnectionFromCastDeviceDescriptor does.
void VNKGoogleCastResourceManager::addConnectionFromCastDeviceDescriptor(const VNKCastDeviceDescriptorPtr& descriptor) {
    _addConnectionDescriptorForDeviceWithDescriptor(descriptor->connectionDescriptor(), descriptor->deviceDescriptor());
}
