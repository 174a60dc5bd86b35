/*
 * Builds a loopback account service and a device factory whose HTTP sessions trust its
 * certificate, then hands out kit devices made by that factory. The constructor issues the
 * certificate, starts the service and points the account domain at it, so all of this is in place
 * before cloud() or server() can be called. Both calls also store the device they make, so it
 * lives until the destructor even if the test drops its own pointer. The destructor releases the
 * devices first and puts the account domain back last.
 */
#pragma once
// The kit's devices as the app's services meet them, on loopback: a device factory with a test
// identity and token, always reachable, no Wi-Fi, no account controller (so every server counts
// as owned), whose sessions trust a throw-away authority and reach the account service by name.

#include "kit/network/VNKConnectionDescriptor.h"
#include "kit/network/VNKVornConnection.h"
#include "kit/network/VNKWifiConnectionManager.h"
#include "kit/servers/VNKCloudDevice.h"
#include "kit/servers/VNKDeviceComponentFactory.h"
#include "kit/servers/VNKServerDevice.h"
#include "kit/storage/VNKStorageController.h"
#include "platform/runtime/Idioms.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/services/FakeService.h"
#include "tests/support/services/TestPki.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace vorn::test {

// The account domain is set through static functions and so is shared by the whole process.
// Instances that overlap must be destroyed in reverse order of creation, or the wrong domain is
// restored.
class LoopbackDevices {
public:
    struct Sources : VNKHTTPRequestSerializerSources {
        platform::foundation::Dictionary HTTPHeaderDictionary() const override { return {{"X-Vorn-Client-Identifier", "client-1"}}; }
        platform::foundation::Dictionary advertisingHTTPHeaderDictionary() const override { return {}; }
        std::optional<std::string> tokenForDevice(const VNKConnectionDevice&, bool) const override { return "test-token"; }
        std::optional<std::string> currentAccountUserName() const override { return std::nullopt; }
    };
    struct Reachable : VNKReachabilityManager {
        int64_t linkType() const override { return VNKReachabilityLinkTypeWiFi; }
        bool isOffline() const override { return false; }
    };
    struct NoInterfaces : VNKNetworkInterfaceProvider {
        std::optional<std::vector<VNKNetworkInterface>> interfaces() const override { return std::vector<VNKNetworkInterface>{}; }
    };
    struct NoControllers : VNKAccountControllerProvider {
        std::shared_ptr<VNKAccountController> accountController() override { return nullptr; }
    };

    // The certificate, the fake service and the hosts in cloud() all use this one name; if they
    // differed, the TLS host check would fail.
    static constexpr const char* accountHost = "accounts.vorn.test";

    // `storage` keeps the devices' info; `pkiDir` is where the authority and certificate go.
    LoopbackDevices(std::shared_ptr<VNKStorageController> storage, const std::string& pkiDir) : pki_(pkiDir) {
        // The leaf comes before the service, which is given the paths of its certificate and key.
        leaf_ = pki_.makeLeaf("services", {accountHost});
        previousDomain_ = VNKVornConnection::accountServiceDomain();
        previousConnectionDomain_ = VNKVornConnection::connectionDomain();
        VNKVornConnection::setAccountServiceDomains("vorn.test", previousConnectionDomain_);
        accountService = std::make_unique<FakeAccountService>(FakeService::Tls{leaf_.certificatePath, leaf_.keyPath}, accountHost);
        platform::net::URLSessionConfiguration configuration;
        configuration.certificateAuthorityFile = pki_.rootPath();
        // Requests keep the host name the certificate was issued for, while this entry leads the
        // connection to the fake.
        configuration.connectTo.insert(accountService->connectTo());
        infoManager_ = vn::make<VNKDeviceInfoManager>(std::move(storage));
        components = vn::make<VNKDeviceComponentFactory>(std::make_shared<NoControllers>(), std::make_shared<Sources>(), infoManager_,
                                                         std::make_shared<Reachable>(),
                                                         vn::make<VNKWifiConnectionManager>(std::make_shared<NoInterfaces>(), "en0"));
        components->setSessionConfiguration(configuration);
    }
    ~LoopbackDevices() {
        // The stored devices go before the empty block is run on the save scheduler, while the
        // info manager still exists.
        devices_.clear();
        infoManager_->saveScheduler()->scheduleSync([] {});
        VNKVornConnection::setAccountServiceDomains(previousDomain_, previousConnectionDomain_);
    }

    // The account service as the cloud device.
    std::shared_ptr<VNKCloudDevice> cloud() {
        VNKCloudHosts hosts{accountHost, 443, "https://node.vorn.test:32400", "pubsub.vorn.test"};
        auto info =
            std::static_pointer_cast<VNKServerInfo>(components->infoForDeviceWithDescriptor(VNKCloudDevice::cloudDeviceDescriptor(hosts)));
        auto device = VNKCloudDevice::create(components, info, "client-1", hosts);
        devices_.push_back(device);
        return device;
    }

    // A standard media server named `name` on the fake's port, its connection tested.
    std::shared_ptr<VNKServerDevice> server(const FakeMediaServer& service, const std::string& name) {
        auto server = std::dynamic_pointer_cast<VNKServerDevice>(components->deviceWithDescriptor(
            std::make_shared<VNKDeviceDescriptor>(service.machineIdentifier(), name, VNKDeviceKind::Server, VNKDeviceType::Standard)));
        if (!server) return nullptr;
        // The address is added before activation is awaited, so the connection test has something
        // to try.
        server->connectionManager()->addConnectionWithDescriptor(
            VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Discovered, VNKConnectionMethod::Direct,
                                            VNKConnectionAvailability::Any, "127.0.0.1", service.port(), std::nullopt, service.secure()));
        devices_.push_back(server);
        // The flag is shared because the callback may still run after a timed-out wait has
        // returned from this function.
        auto done = std::make_shared<std::atomic<bool>>(false);
        server->whenActivationComplete([done](const platform::ErrorPtr&) { *done = true; });
        // The callback ignores its error, so an ended test does not prove a reachable server. A
        // timeout fails the test but still returns the server.
        EXPECT_TRUE(pumpUntil([&] { return done->load(); })) << "the server's connection test did not end";
        return server;
    }

    std::unique_ptr<FakeAccountService> accountService;
    std::shared_ptr<VNKDeviceComponentFactory> components;

private:
    TestPki pki_;
    TestPki::Leaf leaf_;
    std::string previousDomain_, previousConnectionDomain_;
    std::shared_ptr<VNKDeviceInfoManager> infoManager_;
    // Holding void pointers lets both device types share one list; each shared_ptr still runs the
    // right destructor.
    std::vector<std::shared_ptr<void>> devices_;
};

}  // namespace vorn::test
