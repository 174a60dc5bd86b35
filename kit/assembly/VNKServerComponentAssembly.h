#pragma once
// The server side of the kit, made and wired in one place: the embedded server as a device, the
// server manager with its five resource controllers, LAN discovery of servers (finder and
// responder), the connection publisher, the Wi-Fi monitor, the claim controller, and the list and
// selection controllers over the server manager.
//
// Singletons are made at their first request and kept for the assembly's life; prototypes are
// new at every request. The server manager is built from the local server and the responder and
// becomes the delegate of both when it is made.

#include "kit/accounts/VNKConnectionPublisher.h"
#include "kit/accounts/VNKServerClaimController.h"
#include "kit/network/VNKWifiConnectionManager.h"
#include "kit/servermanager/VNKContentSourceListController.h"
#include "kit/servermanager/VNKSelectionMonitors.h"
#include "kit/servermanager/VNKServerListController.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/servers/VNKDeviceComponentFactory.h"
#include "kit/servers/VNKDiscoveredResourceManager.h"
#include "kit/servers/VNKLocalServer.h"
#include "kit/servers/VNKServiceAdvertizer.h"
#include "kit/servers/VNKServiceFinder.h"
#include "platform/di/Container.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VNKMetricsEventProvider;

// What the assembly takes from the account components: a new account controller per holder.
class VNKServerAssemblyAccountComponents {
public:
    virtual ~VNKServerAssemblyAccountComponents() = default;
    virtual std::shared_ptr<VNKAccountController> accountController() = 0;
};

// What the assembly takes from the kit's main assembly: its singletons.
class VNKServerAssemblyMainComponents {
public:
    virtual ~VNKServerAssemblyMainComponents() = default;
    virtual std::shared_ptr<VNKDeviceComponentFactory> deviceComponentFactory() = 0;
    virtual std::shared_ptr<VNKDeviceInfoManager> deviceInfoManager() = 0;
    virtual std::shared_ptr<VNKCloudDevice> cloud() = 0;
    virtual std::shared_ptr<VNKResourceManager> embeddedResourceManager() = 0;
    virtual std::shared_ptr<VNKResourceManager> publishedResourceManager() = 0;
    virtual std::shared_ptr<VNKResourceManager> manuallyConfiguredResourceManager() = 0;
    virtual std::shared_ptr<VNKResourceManager> transientResourceManager() = 0;
    // A Wi-Fi monitor the device component factory already follows, for the assembly to share;
    // null when the factory takes the assembly's own (as in the kit's container, where asking
    // the factory here would ask for it while it is being made).
    virtual std::shared_ptr<VNKWifiConnectionManager> existingWifiConnectionManager() {
        auto factory = deviceComponentFactory();
        return factory ? factory->wifiConnectionManager() : nullptr;
    }
};

// Where discovery listens and searches, and who this installation is. The defaults are the
// app's; tests bind loopback and free ports so nothing is ever broadcast.
struct VNKServerDiscoverySettings {
    static constexpr uint16_t kServerServicePort = 32414;

    // Empty: the finder's broadcast address.
    std::string searchHost;
    // Where searches go and where the responder listens.
    uint16_t serverServicePort = kServerServicePort;
    // Where answers arrive; 0: the finder's default (the search port + 1).
    uint16_t searchResponsePort = 0;
    // Where the responder listens (the responder's port) and the finder receives.
    uint16_t advertizerPort = kServerServicePort;
    // Where players are searched for, and where their answers arrive (0: the search port + 1).
    uint16_t playerServicePort = 32412;
    uint16_t playerSearchResponsePort = 0;
    std::string bindAddress = "0.0.0.0";
    // Empty: this installation's client identifier and device name.
    std::string clientIdentifier;
    std::string deviceName;
    // The account service's domain of secure connections, believed in discovery answers; empty:
    // the domain of the app's secure connections.
    std::string secureDomainSuffix;
    // Null: the discovered resource manager's own scheduler.
    std::shared_ptr<VNKSerialScheduler> discoveryScheduler;
    // Null: no server selection is counted.
    std::shared_ptr<VNKMetricsEventProvider> metrics;
    // The switches that run the responder; null: the app settings.
    std::shared_ptr<VNKDeviceManagerSettings> advertizerSettings;
};

class VNKServerComponentAssembly : public platform::di::Assembly {
public:
    // Container keys: the singletons and prototypes below by their names.
    std::string assemblyName() const override { return "VNKServerComponentAssembly"; }
    void registerDefinitions(platform::di::Registry& registry) override;

    // Kind 1 of every resource controller: the server kind.
    static constexpr VNKDeviceKind kDeviceKind = VNKDeviceKind::Server;
    inline static const std::string kServerManagerName = "Server";
    inline static const std::string kServerServiceName = "ServerService";

    VNKServerComponentAssembly(std::shared_ptr<VNKServerAssemblyAccountComponents> accountComponents,
                               std::shared_ptr<VNKServerAssemblyMainComponents> mainAssembly,
                               std::shared_ptr<VNKStorageControllerProvider> storageComponents, VNKServerDiscoverySettings settings = {});
    VNKServerComponentAssembly(const VNKServerComponentAssembly&) = delete;
    VNKServerComponentAssembly& operator=(const VNKServerComponentAssembly&) = delete;
    // Stops discovery: the finder and responder hold sockets and threads of their own.
    ~VNKServerComponentAssembly();

    const VNKServerDiscoverySettings& settings() const { return settings_; }

    // Singletons.
    std::shared_ptr<VNKLocalServer> localServer();
    std::shared_ptr<VNKConnectionPublisher> connectionPublisher();
    std::shared_ptr<VNKWifiConnectionManager> wifiConnectionManager();
    std::shared_ptr<VNKServerManager> serverManager();
    std::shared_ptr<VNKDiscoveredResourceManager> discoveredServerResourceManager();
    std::shared_ptr<VNKServiceAdvertizer> serverServiceAdvertizer();
    std::shared_ptr<VNKServiceFinder> serverServiceFinder();

    // Prototypes.
    std::shared_ptr<VNKServerInfo> localServerInfo();
    std::shared_ptr<VNKServerClaimController> serverClaimController();
    // Embedded, published, discovered, manually configured, transient: five new controllers.
    std::vector<std::shared_ptr<VNKResourceController>> serverResourceControllers();
    std::shared_ptr<VNKResourceController> embeddedServerResourceController();
    std::shared_ptr<VNKResourceController> publishedServerResourceController();
    std::shared_ptr<VNKResourceController> discoveredServerResourceController();
    std::shared_ptr<VNKResourceController> manuallyConfiguredServerResourceController();
    std::shared_ptr<VNKResourceController> transientServerResourceController();
    std::shared_ptr<VNKContentSourceListController> contentSourceListController();
    std::shared_ptr<VNKContentSourceSelectionMonitor> contentSourceSelectionMonitor();
    std::shared_ptr<VNKServerListController> serverListController();

private:
    VNKDeviceDescriptorPtr localServerDeviceDescriptor() const;
    // The publisher without its cloud.
    std::shared_ptr<VNKConnectionPublisher> makeConnectionPublisher();
    std::shared_ptr<VNKResourceController> resourceControllerFor(std::shared_ptr<VNKResourceManager> manager);

    const std::shared_ptr<VNKServerAssemblyAccountComponents> accountComponents_;
    const std::shared_ptr<VNKServerAssemblyMainComponents> mainAssembly_;
    const std::shared_ptr<VNKStorageControllerProvider> storageComponents_;
    const VNKServerDiscoverySettings settings_;

    // A definition may ask for others while it is being made.
    std::recursive_mutex mutex_;
    std::shared_ptr<VNKLocalServer> localServer_;
    std::shared_ptr<VNKConnectionPublisher> connectionPublisher_;
    std::shared_ptr<VNKWifiConnectionManager> wifiConnectionManager_;
    std::shared_ptr<VNKServerManager> serverManager_;
    std::shared_ptr<VNKDiscoveredResourceManager> discoveredServerResourceManager_;
    std::shared_ptr<VNKServiceAdvertizer> serverServiceAdvertizer_;
    std::shared_ptr<VNKServiceFinder> serverServiceFinder_;
};
