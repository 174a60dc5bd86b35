#include "kit/servers/VNKDiscoveredResourceManager.h"

#include "kit/Foundation/VNKScheduler.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>

namespace {

bool discoveredContains(const std::vector<VNKConnectionDescriptorPtr>& list, const VNKConnectionDescriptor& descriptor) {
    return std::any_of(list.begin(), list.end(), [&](const auto& d) { return d->isEqualToConnectionDescriptor(descriptor); });
}

// Only letters, digits and "-" in dot-separated labels: the name becomes the host part of a URL,
// where a "@", "/", ":" or "?" would move the real host elsewhere while the suffix still matched.
bool discoveredHostNameIsPlain(const std::string& name) {
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.find("..") != std::string::npos) return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

}  // namespace

std::shared_ptr<VNKDiscoveredResourceManager> VNKDiscoveredResourceManager::create(std::shared_ptr<VNKServiceFinder> finder,
                                                                                   VNKDeviceKind deviceKind,
                                                                                   std::shared_ptr<VNKSerialScheduler> scheduler,
                                                                                   std::string ownIdentifier,
                                                                                   std::string secureDomainSuffix) {
    auto manager = vn::make<VNKDiscoveredResourceManager>();
    if (scheduler) manager->replaceScheduler(std::move(scheduler));
    manager->serviceFinder_ = std::move(finder);
    manager->deviceKind_ = deviceKind;
    manager->ownIdentifier_ = std::move(ownIdentifier);
    manager->secureDomainSuffix_ = std::move(secureDomainSuffix);
    manager->serviceFinder_->setDelegate(manager);
    for (const auto& record : manager->serviceFinder_->services()) manager->serviceFinderDidAddService(*manager->serviceFinder_, record);
    // A failed start leaves the restored records; the owner retries by stopping and starting.
    manager->serviceFinder_->startWithError();
    return manager;
}

VNKDeviceDescriptorPtr VNKDiscoveredResourceManager::deviceDescriptorForRecord(const VNKDiscoveredDeviceRecord& record) const {
    auto identifier = record.header("Resource-Identifier");
    if (identifier == ownIdentifier_) return nullptr;
    return std::make_shared<VNKDeviceDescriptor>(identifier, record.header("Name"), deviceKind_, VNKDeviceType::Standard);
}

std::vector<VNKConnectionDescriptorPtr> VNKDiscoveredResourceManager::connectionDescriptorsForRecord(
    const VNKDiscoveredDeviceRecord& record) const {
    auto port = static_cast<int64_t>(record.port());
    auto hostName = record.header("Host");
    // Any peer on the network can send a datagram, so a certificate name is believed only inside
    // the account service's domain, where the name carries the very address it is checked against.
    if (hostName && (secureDomainSuffix_.empty() || !hostName->ends_with(secureDomainSuffix_) || !discoveredHostNameIsPlain(*hostName)))
        hostName.reset();
    auto plain = [&](std::optional<std::string> uri, bool secure) {
        return VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Discovered, VNKConnectionMethod::Direct,
                                               VNKConnectionAvailability::Any, record.host(), port, std::move(uri), secure);
    };
    if (!hostName) return {plain(std::nullopt, false)};
    std::string address = record.host();
    std::replace(address.begin(), address.end(), '.', '-');
    std::string secureHost = address + "." + *hostName;
    std::string uri = "https://" + secureHost + ":" + std::to_string(record.port());
    return {plain(uri, true),
            VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Discovered, VNKConnectionMethod::Direct,
                                            VNKConnectionAvailability::Any, secureHost, port, uri, true)};
}

std::vector<VNKConnectionDescriptorPtr> VNKDiscoveredResourceManager::connectionDescriptorsForDeviceIdentifier(
    const std::string& identifier) const {
    auto probe = std::make_shared<VNKDeviceDescriptor>(identifier, std::nullopt, deviceKind_, VNKDeviceType::Standard);
    return _connectionDescriptorsForDeviceWithDescriptor(probe).value_or(std::vector<VNKConnectionDescriptorPtr>{});
}

std::vector<std::string> VNKDiscoveredResourceManager::deviceIdentifiers() const {
    std::vector<std::string> identifiers;
    for (const auto& device : _allDeviceDescriptors()) identifiers.push_back(device->identifier().value_or(""));
    return identifiers;
}

void VNKDiscoveredResourceManager::serviceFinderDidAddService(VNKServiceFinder&, const VNKDiscoveredDeviceRecordPtr& record) {
    // A copy: the finder keeps changing its record on the main thread.
    auto snapshot = std::make_shared<VNKDiscoveredDeviceRecord>(*record);
    std::weak_ptr<VNKDiscoveredResourceManager> weak = discoveredSelf();
    scheduler()->scheduleAsync([weak, snapshot] {
        if (auto manager = weak.lock()) manager->addConnectionDescriptorsWithServiceRecord(*snapshot);
    });
}

void VNKDiscoveredResourceManager::serviceFinderDidUpdateService(VNKServiceFinder& finder, const VNKDiscoveredDeviceRecordPtr& record) {
    // An update adds what the new headers give and removes nothing; expiry removes the rest.
    serviceFinderDidAddService(finder, record);
}

void VNKDiscoveredResourceManager::serviceFinderDidRemoveService(VNKServiceFinder&, const VNKDiscoveredDeviceRecordPtr& record) {
    auto snapshot = std::make_shared<VNKDiscoveredDeviceRecord>(*record);
    std::weak_ptr<VNKDiscoveredResourceManager> weak = discoveredSelf();
    scheduler()->scheduleAsync([weak, snapshot] {
        if (auto manager = weak.lock()) manager->removeConnectionDescriptorsWithServiceRecord(*snapshot);
    });
}

void VNKDiscoveredResourceManager::addConnectionDescriptorsWithServiceRecord(const VNKDiscoveredDeviceRecord& record) {
    auto device = deviceDescriptorForRecord(record);
    if (!device) return;
    auto current = _connectionDescriptorsForDeviceWithDescriptor(device).value_or(std::vector<VNKConnectionDescriptorPtr>{});
    for (const auto& descriptor : connectionDescriptorsForRecord(record)) {
        if (discoveredContains(current, *descriptor)) continue;
        if (current.size() >= VNKDiscoveredResourceManagerMaximumConnectionsPerDevice) {
            VN_LOG_VERBOSE("Not adding connection " + descriptor->description() + " for " + device->description() + ": it has " +
                           std::to_string(current.size()) + " already");
            return;
        }
        _addConnectionDescriptorForDeviceWithDescriptor(descriptor, device);
        current.push_back(descriptor);
    }
}

void VNKDiscoveredResourceManager::removeConnectionDescriptorsWithServiceRecord(const VNKDiscoveredDeviceRecord& record) {
    auto device = deviceDescriptorForRecord(record);
    if (!device) return;
    auto current = _connectionDescriptorsForDeviceWithDescriptor(device).value_or(std::vector<VNKConnectionDescriptorPtr>{});
    // Updates only add, so the service may hold connections its last headers no longer give (a
    // certificate name gained, lost or renamed). A service going away takes all of them: each was
    // made from its address and port, which no other service of the device shares.
    auto port = static_cast<int64_t>(record.port());
    std::string dashed = record.host();
    std::replace(dashed.begin(), dashed.end(), '.', '-');
    dashed += ".";
    for (const auto& descriptor : current) {
        const auto& host = descriptor->host();
        if (descriptor->port() != port || !host || (*host != record.host() && !host->starts_with(dashed))) continue;
        _removeConnectionDescriptorForDeviceWithDescriptor(descriptor, device);
    }
}
