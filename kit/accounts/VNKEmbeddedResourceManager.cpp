#include "kit/accounts/VNKEmbeddedResourceManager.h"

#include "kit/Foundation/VNKScheduler.h"
#include "platform/runtime/Idioms.h"

namespace {

VNKConnectionDescriptorPtr embeddedConnectionDescriptor(VNKConnectionAvailability availability, std::string host, int64_t port) {
    return VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Static, VNKConnectionMethod::Direct, availability,
                                           std::move(host), port, std::nullopt, false);
}

}  // namespace

std::shared_ptr<VNKEmbeddedResourceManager> VNKEmbeddedResourceManager::create(
    std::shared_ptr<VNKWifiConnectionManager> wifiConnectionManager, std::shared_ptr<VNKConnectionPublisher> connectionPublisher,
    std::shared_ptr<VNKWebServer> webServer, VNKDeviceDescriptorPtr localServerDescriptor) {
    auto manager = vn::make<VNKEmbeddedResourceManager>();
    manager->wifiConnectionManager_ = std::move(wifiConnectionManager);
    manager->connectionPublisher_ = std::move(connectionPublisher);
    manager->webServer_ = std::move(webServer);
    manager->localServerDescriptor_ = std::move(localServerDescriptor);
    // The Wi-Fi-only counterpart is made anew for each address.
    manager->loopbackConnectionDescriptor_ =
        embeddedConnectionDescriptor(VNKConnectionAvailability::NotOnWiFi, "127.0.0.1", manager->webServerPort());
    if (manager->connectionPublisher_) manager->connectionPublisher_->setDelegate(manager);
    manager->configureConnectionDescriptors();

    if (manager->wifiConnectionManager_) {
        manager->observeNotificationsObjectWithTargetAction<VNKEmbeddedResourceManager>(
            {VNKWifiConnectionManagerDidConnectNotification, VNKWifiConnectionManagerDidChangeAddressNotification,
             VNKWifiConnectionManagerDidDisconnectNotification},
            manager->wifiConnectionManager_.get(), manager, &VNKEmbeddedResourceManager::handleConfigurationNotification);
    }
    if (manager->webServer_) {
        manager->observeNotificationsObjectWithTargetAction<VNKEmbeddedResourceManager>(
            {VNKWebServerDidStartNotification, VNKWebServerDidStopNotification}, manager->webServer_.get(), manager,
            &VNKEmbeddedResourceManager::handleConfigurationNotification);
    }
    return manager;
}

void VNKEmbeddedResourceManager::configureConnectionDescriptors() {
    waitOnScheduler([this] { _configureConnectionDescriptors(); });
}

void VNKEmbeddedResourceManager::_configureConnectionDescriptors() {
    bool webServerRunning = webServer_ && webServer_->isRunning();
    setLoopbackConnectionEnabled(webServerRunning);

    VNKConnectionDescriptorPtr previous;
    {
        std::lock_guard lock(wifiMutex_);
        previous = std::move(lastWifiConnectionDescriptor_);
        lastWifiConnectionDescriptor_ = nullptr;
    }
    if (previous) _removeConnectionDescriptorForDeviceWithDescriptor(previous, localServerDescriptor_);
    if (!webServerRunning || !wifiConnectionManager_ || !wifiConnectionManager_->isConnected()) return;
    auto descriptor = wifiConnectionDescriptor();
    if (!descriptor) return;
    _addConnectionDescriptorForDeviceWithDescriptor(descriptor, localServerDescriptor_);
    {
        std::lock_guard lock(wifiMutex_);
        lastWifiConnectionDescriptor_ = descriptor;
    }
    std::weak_ptr<VNKConnectionPublisher> publisher = connectionPublisher_;
    if (auto main = mainThreadScheduler()) {
        main->scheduleAsync([publisher] {
            if (auto strong = publisher.lock()) strong->publishConnection();
        });
    }
}

void VNKEmbeddedResourceManager::setLoopbackConnectionEnabled(bool enabled) {
    if (enabled == loopbackConnectionEnabled_) return;
    loopbackConnectionEnabled_ = enabled;
    // A server on "any free port" may take another one at each start.
    if (enabled && loopbackConnectionDescriptor_->port() != webServerPort()) {
        loopbackConnectionDescriptor_ = embeddedConnectionDescriptor(VNKConnectionAvailability::NotOnWiFi, "127.0.0.1", webServerPort());
    }
    if (enabled) return _addConnectionDescriptorForDeviceWithDescriptor(loopbackConnectionDescriptor_, localServerDescriptor_);
    _removeConnectionDescriptorForDeviceWithDescriptor(loopbackConnectionDescriptor_, localServerDescriptor_);
}

VNKConnectionDescriptorPtr VNKEmbeddedResourceManager::wifiConnectionDescriptor() const {
    auto address = wifiConnectionManager_ ? wifiConnectionManager_->wifiIPAddress() : std::nullopt;
    // A connected Wi-Fi without an address yet has nothing to reach.
    if (!address) return nullptr;
    return embeddedConnectionDescriptor(VNKConnectionAvailability::WiFiOnly, *address, webServerPort());
}

std::optional<std::string> VNKEmbeddedResourceManager::connectionURIForPublisher(VNKConnectionPublisher&) {
    std::lock_guard lock(wifiMutex_);
    if (!lastWifiConnectionDescriptor_ || !lastWifiConnectionDescriptor_->host()) return std::nullopt;
    return "http://" + *lastWifiConnectionDescriptor_->host() + ":" + std::to_string(lastWifiConnectionDescriptor_->port());
}

std::optional<std::string> VNKEmbeddedResourceManager::clientIdentifierForConnectionPublisher(VNKConnectionPublisher&) {
    return localServerDescriptor_ ? localServerDescriptor_->identifier() : std::nullopt;
}

int64_t VNKEmbeddedResourceManager::webServerPort() const {
    if (!webServer_) return VNKLocalPorts::shared().webServer;
    // A server told to take any free port is reached on the one it took.
    uint16_t bound = webServer_->port();
    return bound ? bound : webServer_->ports().webServer;
}
