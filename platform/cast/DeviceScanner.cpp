/*
 * Turns the transport's list of sightings into online, changed and offline events by comparing
 * each look with the devices kept from the last one. The first look after startScan() and later
 * change notices both go through refreshDevices(), which filters, compares, stores and only then
 * notifies. discovery_ holds the transport's number for the running scan, 0 when stopped. A
 * scanner must be owned by a shared_ptr.
 */
#include "platform/cast/DeviceScanner.h"

#include "platform/cast/CastLogger.h"
#include "platform/dispatch/RunLoop.h"

#include <algorithm>

namespace platform::cast {

std::shared_ptr<DeviceScanner> DeviceScanner::create(std::optional<FilterCriteria> criteria, std::shared_ptr<CastTransport> transport) {
    return std::make_shared<DeviceScanner>(std::move(criteria), std::move(transport));
}

DeviceScanner::DeviceScanner(std::optional<FilterCriteria> criteria, std::shared_ptr<CastTransport> transport)
    : criteria_(std::move(criteria)), transport_(transport ? std::move(transport) : CastTransport::shared()) {}

DeviceScanner::~DeviceScanner() {
    if (discovery_) transport_->stopDiscovery(discovery_);
}

void DeviceScanner::addListener(std::weak_ptr<DeviceScannerListener> listener) { listeners_.push_back(std::move(listener)); }

void DeviceScanner::removeListener(const DeviceScannerListener* listener) {
    std::erase_if(listeners_, [listener](const auto& weak) {
        auto strong = weak.lock();
        // Expired entries go too, which covers a listener that removes itself from its destructor,
        // when its weak reference no longer locks.
        return !strong || strong.get() == listener;
    });
}

void DeviceScanner::setPassiveScan(bool passive) {
    if (passiveScan_ == passive) return;
    passiveScan_ = passive;
    // The transport asks about active, the opposite of passive. While stopped only the flag
    // changes, and startScan() passes it on.
    if (discovery_) transport_->setDiscoveryActive(discovery_, !passive);
}

void DeviceScanner::startScan() {
    if (discovery_) return;
    Logger::sharedInstance().log(__func__, passiveScan_ ? "Starting a passive scan" : "Starting an active scan");
    auto self = std::static_pointer_cast<DeviceScanner>(shared_from_this());
    discovery_ = transport_->startDiscovery(std::weak_ptr<DiscoveryObserver>(self), !passiveScan_);
    // A new scan reports every receiver it sees as newly online, so listeners that forgot what
    // the last scan found learn it again. The first look comes on the next turn of the run loop:
    // a listener starting a scan has not finished its own bookkeeping yet.
    devices_.clear();
    dispatch::RunLoop::main().perform([weak = std::weak_ptr<DeviceScanner>(self)] {
        if (auto scanner = weak.lock(); scanner && scanner->scanning()) scanner->refreshDevices();
    });
}

void DeviceScanner::stopScan() {
    if (!discovery_) return;
    Logger::sharedInstance().log(__func__, "Stopping the scan");
    transport_->stopDiscovery(discovery_);
    // With 0 here, a late change notice or a first look still waiting in the run loop does
    // nothing.
    discovery_ = 0;
}

DevicePtr DeviceScanner::deviceWithID(const std::string& deviceID) const {
    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const DevicePtr& d) { return d->deviceID() == deviceID; });
    return it == devices_.end() ? nullptr : *it;
}

void DeviceScanner::castTransportSightingsDidChange() {
    if (discovery_) refreshDevices();
}

template <class F>
void DeviceScanner::tellListeners(F&& call) {
    std::erase_if(listeners_, [](const auto& weak) { return weak.expired(); });
    auto listeners = listeners_;  // a listener may add or remove listeners while being told
    // A listener removed during the round is still in the copy and hears this event if it is
    // alive; one added during it waits for the next.
    for (const auto& weak : listeners)
        if (auto listener = weak.lock()) call(*listener);
}

void DeviceScanner::refreshDevices() {
    std::vector<DevicePtr> seen;
    for (const auto& sighting : transport_->sightings()) {
        if (!sighting.device) continue;
        if (criteria_ && !criteria_->admits(sighting)) continue;
        seen.push_back(sighting.device);
    }

    // Devices are matched by identifier. If the last look had "hall" and "kitchen" and this one
    // has "kitchen" at a new address and "attic", then "attic" is online, "kitchen" changed and
    // "hall" offline.
    std::vector<DevicePtr> online, changed, offline;
    for (const auto& device : seen) {
        auto known = deviceWithID(device->deviceID());
        if (!known)
            online.push_back(device);
        else if (!known->isSameAs(*device))
            changed.push_back(device);
    }
    for (const auto& known : devices_) {
        bool stillSeen = std::any_of(seen.begin(), seen.end(), [&](const DevicePtr& d) { return d->deviceID() == known->deviceID(); });
        if (!stillSeen) offline.push_back(known);
    }
    // Stored after the comparison, which needs the old list, and before the notices, so a listener
    // calling devices() sees the new one.
    devices_ = std::move(seen);

    auto self = shared_from_this();  // a listener may release the scanner
    for (const auto& device : online) tellListeners([&](DeviceScannerListener& l) { l.deviceDidComeOnline(device); });
    for (const auto& device : changed) tellListeners([&](DeviceScannerListener& l) { l.deviceDidChange(device); });
    for (const auto& device : offline) tellListeners([&](DeviceScannerListener& l) { l.deviceDidGoOffline(device); });
}

}  // namespace platform::cast
