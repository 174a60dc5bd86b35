// Replies to the discovery search fed as arbitrary datagrams from a few sender addresses: read
// each as the finder does and hand it to the discovered-resource manager, which turns it into a
// device and its connections and takes them away again. Nothing here may crash, hang or read out of bounds.

#include "bench/fuzz/FuzzQuiet.h"
#include "kit/Foundation/VNKFullySynchronousScheduler.h"
#include "kit/servers/VNKDiscoveredResourceManager.h"
#include "kit/servers/VNKServiceFinder.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const senders[] = {"192.168.1.20", "10.0.0.7", "fe80::1", "127.0.0.1"};
    vorn::fuzz::quietLog();
    if (size < 1) return 0;
    const std::string host = senders[data[0] % std::size(senders)];
    const std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto record = VNKDiscoveredDeviceRecord::recordFromDatagram(payload, host);
    if (!record) return 0;
    (void)record->port();
    (void)record->header("Resource-Identifier");
    (void)record->isEqual(*record);
    // An address no socket binds to: the manager is whole, and nothing goes on the network.
    auto finder = VNKServiceFinder::create("ServerService", "127.0.0.1", 9, 9, std::nullopt, "no-address");
    auto manager = VNKDiscoveredResourceManager::create(finder, VNKDeviceKind::Server, std::make_shared<VNKFullySynchronousScheduler>("d"),
                                                        "own-id", ".vorn.direct");
    if (auto device = manager->deviceDescriptorForRecord(*record)) (void)device->description();
    for (const auto& connection : manager->connectionDescriptorsForRecord(*record)) (void)connection->description();
    manager->serviceFinderDidAddService(*finder, record);
    manager->serviceFinderDidUpdateService(*finder, record);
    for (const auto& identifier : manager->deviceIdentifiers()) (void)manager->connectionDescriptorsForDeviceIdentifier(identifier);
    manager->serviceFinderDidRemoveService(*finder, record);
    finder->stop();
    return 0;
}
