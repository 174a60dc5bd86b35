#pragma once
// The embedded media server as a source of one device: its descriptor with a loopback connection
// while the local web server in front of it runs, and a Wi-Fi connection while Wi-Fi is up as
// well, both to the web server's port. Each change of Wi-Fi or of the web server replaces the
// Wi-Fi connection with a fresh one and has the connection publisher tell the account service.
// Nothing is kept across launches.

#include "kit/accounts/VNKConnectionPublisher.h"
#include "kit/network/VNKWifiConnectionManager.h"
#include "kit/servers/VNKResourceManager.h"
#include "kit/webserver/VNKWebServer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class VNKEmbeddedResourceManager : public VNKResourceManager, public VNKConnectionPublisherDelegate {
    VN_CLASS(VNKEmbeddedResourceManager, VNKResourceManager)

    // Becomes the publisher's delegate, configures the descriptors once and follows the Wi-Fi
    // manager's and the web server's notifications. `localServerDescriptor` is the local server's
    // device descriptor.
    static std::shared_ptr<VNKEmbeddedResourceManager> create(std::shared_ptr<VNKWifiConnectionManager> wifiConnectionManager,
                                                              std::shared_ptr<VNKConnectionPublisher> connectionPublisher,
                                                              std::shared_ptr<VNKWebServer> webServer,
                                                              VNKDeviceDescriptorPtr localServerDescriptor);

    const std::shared_ptr<VNKWifiConnectionManager>& wifiConnectionManager() const { return wifiConnectionManager_; }
    const std::shared_ptr<VNKConnectionPublisher>& connectionPublisher() const { return connectionPublisher_; }
    const std::shared_ptr<VNKWebServer>& webServer() const { return webServer_; }
    const VNKDeviceDescriptorPtr& localServerDescriptor() const { return localServerDescriptor_; }
    const VNKConnectionDescriptorPtr& loopbackConnectionDescriptor() const { return loopbackConnectionDescriptor_; }
    // The local web server's port as configured (VNKLocalPorts), or the one it bound when told to
    // take any.
    int64_t webServerPort() const;
    // Both read on the scheduler.
    bool loopbackConnectionEnabled() const { return loopbackConnectionEnabled_; }
    VNKConnectionDescriptorPtr lastWifiConnectionDescriptor() const { return lastWifiConnectionDescriptor_; }

    // Synchronous on the scheduler; never call it from the scheduler or a device manager's.
    void configureConnectionDescriptors();
    // On the scheduler: adds or removes the loopback connection when the value changes.
    void setLoopbackConnectionEnabled(bool enabled);
    // A new descriptor for the current Wi-Fi address.
    VNKConnectionDescriptorPtr wifiConnectionDescriptor() const;

    // VNKConnectionPublisherDelegate
    std::optional<std::string> connectionURIForPublisher(VNKConnectionPublisher& publisher) override;
    std::optional<std::string> clientIdentifierForConnectionPublisher(VNKConnectionPublisher& publisher) override;

    // Made through create(); public only for the two-phase construction.
    VNKEmbeddedResourceManager() : VNKResourceManager(nullptr) {}

private:
    void _configureConnectionDescriptors();
    void handleConfigurationNotification(const platform::foundation::Notification&) { configureConnectionDescriptors(); }

    std::shared_ptr<VNKWifiConnectionManager> wifiConnectionManager_;
    std::shared_ptr<VNKConnectionPublisher> connectionPublisher_;
    std::shared_ptr<VNKWebServer> webServer_;
    VNKDeviceDescriptorPtr localServerDescriptor_;
    VNKConnectionDescriptorPtr loopbackConnectionDescriptor_;
    // On the scheduler.
    bool loopbackConnectionEnabled_ = false;
    // Written on the scheduler; the publisher reads it on the main thread.
    mutable std::mutex wifiMutex_;
    VNKConnectionDescriptorPtr lastWifiConnectionDescriptor_;
};
