#include "kit/assembly/VNKServerComponentAssembly.h"
#include "kit/servermanager/VNKDeviceManagerAppSettings.h"

#include "kit/device/VNKDeviceFunctions.h"
#include "kit/network/VNKVornConnection.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"

VNKServerComponentAssembly::VNKServerComponentAssembly(std::shared_ptr<VNKServerAssemblyAccountComponents> accountComponents,
                                                       std::shared_ptr<VNKServerAssemblyMainComponents> mainAssembly,
                                                       std::shared_ptr<VNKStorageControllerProvider> storageComponents,
                                                       VNKServerDiscoverySettings settings)
    : accountComponents_(std::move(accountComponents)),
      mainAssembly_(std::move(mainAssembly)),
      storageComponents_(std::move(storageComponents)),
      settings_(std::move(settings)) {}

VNKServerComponentAssembly::~VNKServerComponentAssembly() {
    if (serverServiceAdvertizer_) serverServiceAdvertizer_->stop();
    if (serverServiceFinder_) serverServiceFinder_->stop();
}

VNKDeviceDescriptorPtr VNKServerComponentAssembly::localServerDeviceDescriptor() const {
    if (settings_.clientIdentifier.empty() && settings_.deviceName.empty()) return VNKLocalServer::localServerDeviceDescriptor();
    return VNKLocalServer::localServerDeviceDescriptorWithIdentifierName(
        settings_.clientIdentifier.empty() ? VNKUniqueClientIdentifier() : settings_.clientIdentifier,
        settings_.deviceName.empty() ? VNKDeviceName() : settings_.deviceName);
}

std::shared_ptr<VNKLocalServer> VNKServerComponentAssembly::localServer() {
    std::lock_guard lock(mutex_);
    if (localServer_) return localServer_;
    auto factory = mainAssembly_->deviceComponentFactory();
    localServer_ = VNKLocalServer::create(accountComponents_->accountController(), factory, {factory, factory, factory, factory, factory},
                                          localServerDeviceDescriptor(), localServerInfo());
    if (serverManager_) localServer_->setDelegate(serverManager_);
    return localServer_;
}

std::shared_ptr<VNKServerInfo> VNKServerComponentAssembly::localServerInfo() {
    return vn::make<VNKServerInfo>(mainAssembly_->deviceInfoManager(), localServerDeviceDescriptor());
}

std::shared_ptr<VNKConnectionPublisher> VNKServerComponentAssembly::connectionPublisher() {
    auto publisher = makeConnectionPublisher();
    if (!publisher->cloud()) publisher->setCloud(mainAssembly_->cloud());
    return publisher;
}

std::shared_ptr<VNKConnectionPublisher> VNKServerComponentAssembly::makeConnectionPublisher() {
    std::lock_guard lock(mutex_);
    if (!connectionPublisher_) connectionPublisher_ = VNKConnectionPublisher::create(accountComponents_->accountController());
    return connectionPublisher_;
}

std::shared_ptr<VNKWifiConnectionManager> VNKServerComponentAssembly::wifiConnectionManager() {
    std::lock_guard lock(mutex_);
    if (wifiConnectionManager_) return wifiConnectionManager_;
    // The device component factory's connection managers already follow one monitor; a second
    // would poll the same interface and could disagree with it for up to a polling interval.
    wifiConnectionManager_ = mainAssembly_->existingWifiConnectionManager();
    if (!wifiConnectionManager_) wifiConnectionManager_ = vn::make<VNKWifiConnectionManager>();
    return wifiConnectionManager_;
}

std::shared_ptr<VNKServerClaimController> VNKServerComponentAssembly::serverClaimController() {
    return vn::make<VNKServerClaimController>(mainAssembly_->cloud());
}

std::shared_ptr<VNKServerManager> VNKServerComponentAssembly::serverManager() {
    std::lock_guard lock(mutex_);
    if (serverManager_) return serverManager_;
    auto local = localServer();
    auto advertizer = serverServiceAdvertizer();
    serverManager_ = vn::make<VNKServerManager>(kServerManagerName, storageComponents_->storageControllerInCurrentUserScopeWithGroup({}),
                                                serverResourceControllers(), mainAssembly_->deviceComponentFactory(), local, advertizer,
                                                settings_.metrics);
    // Weak on both sides' terms: the manager holds the local server and the responder.
    local->setDelegate(serverManager_);
    advertizer->setDelegate(serverManager_);
    serverManager_->setServiceAdvertizerSettings(settings_.advertizerSettings ? settings_.advertizerSettings
                                                                              : std::make_shared<VNKDeviceManagerAppSettings>());
    return serverManager_;
}

std::vector<std::shared_ptr<VNKResourceController>> VNKServerComponentAssembly::serverResourceControllers() {
    std::vector<std::shared_ptr<VNKResourceController>> controllers{
        embeddedServerResourceController(), publishedServerResourceController(), discoveredServerResourceController(),
        manuallyConfiguredServerResourceController(), transientServerResourceController()};
    // A source the main assembly does not have yet is left out rather than handed on as nothing.
    std::erase(controllers, nullptr);
    return controllers;
}

std::shared_ptr<VNKResourceController> VNKServerComponentAssembly::resourceControllerFor(std::shared_ptr<VNKResourceManager> manager) {
    // A controller without a manager would fail at its first use; say so where it is made.
    VNK_PARAMETER_ASSERT_TEXT(manager, "resourceManager");
    if (!manager) return nullptr;
    return vn::make<VNKResourceController>(std::move(manager), kDeviceKind);
}

std::shared_ptr<VNKResourceController> VNKServerComponentAssembly::embeddedServerResourceController() {
    return resourceControllerFor(mainAssembly_->embeddedResourceManager());
}
std::shared_ptr<VNKResourceController> VNKServerComponentAssembly::publishedServerResourceController() {
    return resourceControllerFor(mainAssembly_->publishedResourceManager());
}
std::shared_ptr<VNKResourceController> VNKServerComponentAssembly::discoveredServerResourceController() {
    return resourceControllerFor(discoveredServerResourceManager());
}
std::shared_ptr<VNKResourceController> VNKServerComponentAssembly::manuallyConfiguredServerResourceController() {
    return resourceControllerFor(mainAssembly_->manuallyConfiguredResourceManager());
}
std::shared_ptr<VNKResourceController> VNKServerComponentAssembly::transientServerResourceController() {
    return resourceControllerFor(mainAssembly_->transientResourceManager());
}

std::shared_ptr<VNKDiscoveredResourceManager> VNKServerComponentAssembly::discoveredServerResourceManager() {
    std::lock_guard lock(mutex_);
    if (discoveredServerResourceManager_) return discoveredServerResourceManager_;
    std::string ownIdentifier = localServerDeviceDescriptor()->identifier().value_or("");
    // Unset, the domain is the one the app's secure connections use: without it no discovered
    // server would ever be reached by its certificate name.
    std::string secureDomain = settings_.secureDomainSuffix.empty() ? VNKVornConnection::connectionDomain() : settings_.secureDomainSuffix;
    discoveredServerResourceManager_ = VNKDiscoveredResourceManager::create(
        serverServiceFinder(), kDeviceKind, settings_.discoveryScheduler, std::move(ownIdentifier), std::move(secureDomain));
    return discoveredServerResourceManager_;
}

std::shared_ptr<VNKServiceAdvertizer> VNKServerComponentAssembly::serverServiceAdvertizer() {
    std::lock_guard lock(mutex_);
    if (serverServiceAdvertizer_) return serverServiceAdvertizer_;
    serverServiceAdvertizer_ = VNKServiceAdvertizer::create(kServerServiceName, settings_.advertizerPort, settings_.bindAddress);
    if (serverManager_) serverServiceAdvertizer_->setDelegate(serverManager_);
    return serverServiceAdvertizer_;
}

std::shared_ptr<VNKServiceFinder> VNKServerComponentAssembly::serverServiceFinder() {
    std::lock_guard lock(mutex_);
    if (serverServiceFinder_) return serverServiceFinder_;
    serverServiceFinder_ =
        VNKServiceFinder::create(kServerServiceName, settings_.searchHost, settings_.serverServicePort, settings_.searchResponsePort,
                                 std::nullopt, settings_.bindAddress, storageComponents_->storageControllerInCurrentUserScopeWithGroup({}));
    return serverServiceFinder_;
}

std::shared_ptr<VNKContentSourceListController> VNKServerComponentAssembly::contentSourceListController() {
    return vn::make<VNKContentSourceListController>(mainAssembly_->cloud(), serverListController());
}

std::shared_ptr<VNKContentSourceSelectionMonitor> VNKServerComponentAssembly::contentSourceSelectionMonitor() {
    return vn::make<VNKContentSourceSelectionMonitor>(serverManager());
}

std::shared_ptr<VNKServerListController> VNKServerComponentAssembly::serverListController() {
    return vn::make<VNKServerListController>(serverManager());
}

void VNKServerComponentAssembly::registerDefinitions(platform::di::Registry& registry) {
    using platform::di::Container;
    using platform::di::Scope;
    registry.define<VNKLocalServer>("localServer").scope(Scope::Singleton).initializer([this](Container&) { return localServer(); });
    // The cloud is a property: the cloud's own making reaches the publisher (through the device
    // component factory and the server manager), so asking for it in the initializer would be a cycle.
    registry.define<VNKConnectionPublisher>("connectionPublisher")
        .scope(Scope::Singleton)
        .initializer([this](Container&) { return makeConnectionPublisher(); })
        .injectProperty<VNKCloudDevice>("cloud", "cloud", [](VNKConnectionPublisher& publisher, std::shared_ptr<VNKCloudDevice> cloud) {
            publisher.setCloud(std::move(cloud));
        });
    registry.define<VNKWifiConnectionManager>("wifiConnectionManager").scope(Scope::Singleton).initializer([this](Container&) {
        return wifiConnectionManager();
    });
    registry.define<VNKServerManager>("serverManager").scope(Scope::Singleton).initializer([this](Container&) { return serverManager(); });
    registry.define<VNKDiscoveredResourceManager>("discoveredServerResourceManager")
        .scope(Scope::Singleton)
        .initializer([this](Container&) { return discoveredServerResourceManager(); });
    registry.define<VNKServiceAdvertizer>("serverServiceAdvertizer").scope(Scope::Singleton).initializer([this](Container&) {
        return serverServiceAdvertizer();
    });
    registry.define<VNKServiceFinder>("serverServiceFinder").scope(Scope::Singleton).initializer([this](Container&) {
        return serverServiceFinder();
    });
    registry.define<VNKServerInfo>("localServerInfo").scope(Scope::Prototype).initializer([this](Container&) { return localServerInfo(); });
    registry.define<VNKServerClaimController>("serverClaimController").scope(Scope::Prototype).initializer([this](Container&) {
        return serverClaimController();
    });
    registry.define<VNKContentSourceListController>("contentSourceListController").scope(Scope::Prototype).initializer([this](Container&) {
        return contentSourceListController();
    });
    registry.define<VNKContentSourceSelectionMonitor>("contentSourceSelectionMonitor")
        .scope(Scope::Prototype)
        .initializer([this](Container&) { return contentSourceSelectionMonitor(); });
    registry.define<VNKServerListController>("serverListController").scope(Scope::Prototype).initializer([this](Container&) {
        return serverListController();
    });
}
