#pragma once
// The devices found on the local network: each record a finder reports becomes a device
// descriptor and one or two connection descriptors of source "discovered". The descriptors are
// made, compared, added and removed on the manager's serial scheduler; the finder's messages only
// hand records over to it.

#include "kit/network/VNKConnectionDescriptor.h"
#include "kit/servers/VNKDeviceDescriptor.h"
#include "kit/servers/VNKResourceManager.h"
#include "kit/servers/VNKServiceFinder.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// Updates only add connections (expiry removes all a service gave), so a device keeps at
// most this many: past it, an update's new connections are turned away.
inline constexpr size_t VNKDiscoveredResourceManagerMaximumConnectionsPerDevice = 16;

class VNKDiscoveredResourceManager : public VNKResourceManager, public VNKServiceFinderDelegate {
    VN_CLASS(VNKDiscoveredResourceManager, VNKResourceManager)

public:
    // Becomes the finder's delegate, takes over the records it already holds, then starts it.
    // `ownIdentifier` is this installation's client identifier: its own server and player answer
    // its searches too and are never listed. `secureDomainSuffix` is the account service's
    // domain of secure connections. A given scheduler replaces the manager's own (tests run
    // everything inline); the manager keeps nothing itself, the finder stores what it found.
    static std::shared_ptr<VNKDiscoveredResourceManager> create(std::shared_ptr<VNKServiceFinder> finder, VNKDeviceKind deviceKind,
                                                                std::shared_ptr<VNKSerialScheduler> scheduler, std::string ownIdentifier,
                                                                std::string secureDomainSuffix);

    const std::shared_ptr<VNKServiceFinder>& serviceFinder() const { return serviceFinder_; }
    VNKDeviceKind deviceKind() const { return deviceKind_; }

    VNKDeviceDescriptorPtr deviceDescriptorForRecord(const VNKDiscoveredDeviceRecord& record) const;
    std::vector<VNKConnectionDescriptorPtr> connectionDescriptorsForRecord(const VNKDiscoveredDeviceRecord& record) const;

    // The connection descriptors held for a device identifier; call on the scheduler.
    std::vector<VNKConnectionDescriptorPtr> connectionDescriptorsForDeviceIdentifier(const std::string& identifier) const;
    // Device identifiers with at least one connection; call on the scheduler.
    std::vector<std::string> deviceIdentifiers() const;

    void serviceFinderDidAddService(VNKServiceFinder&, const VNKDiscoveredDeviceRecordPtr& record) override;
    void serviceFinderDidUpdateService(VNKServiceFinder&, const VNKDiscoveredDeviceRecordPtr& record) override;
    void serviceFinderDidRemoveService(VNKServiceFinder&, const VNKDiscoveredDeviceRecordPtr& record) override;

    // Made through create(); public only for the two-phase construction.
    VNKDiscoveredResourceManager() : VNKResourceManager(nullptr) {}

private:
    std::shared_ptr<VNKDiscoveredResourceManager> discoveredSelf() {
        return std::static_pointer_cast<VNKDiscoveredResourceManager>(shared_from_this());
    }
    void addConnectionDescriptorsWithServiceRecord(const VNKDiscoveredDeviceRecord& record);
    void removeConnectionDescriptorsWithServiceRecord(const VNKDiscoveredDeviceRecord& record);

    std::shared_ptr<VNKServiceFinder> serviceFinder_;
    VNKDeviceKind deviceKind_ = VNKDeviceKind::Unknown;
    std::string ownIdentifier_;
    std::string secureDomainSuffix_;
};
