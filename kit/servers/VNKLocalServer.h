#pragma once
// The media server running inside the app, seen as one more server: a device of this
// installation (type embedded), reached through the local web server, without an activity
// manager, and answering discovery searches for this device. Its connections come from the
// embedded resource manager, which the server manager routes to it as its local device.

#include "kit/servers/VNKDeviceManager.h"
#include "kit/servers/VNKServerDevice.h"
#include "kit/servers/VNKServiceAdvertizer.h"

#include <memory>
#include <optional>
#include <string>

class VNKLocalServer : public VNKServerDevice, public VNKServiceAdvertizerDelegate {
    VN_CLASS(VNKLocalServer, VNKServerDevice)

    // This installation's client identifier and device name, kind server, type embedded.
    static VNKDeviceDescriptorPtr localServerDeviceDescriptor();
    // The same descriptor for another identity (a second installation in a test process).
    static VNKDeviceDescriptorPtr localServerDeviceDescriptorWithIdentifierName(const std::string& identifier, const std::string& name);

    // The activity-manager provider of `providers` is not used: the embedded server reports no activities.
    static std::shared_ptr<VNKLocalServer> create(std::shared_ptr<VNKAccountController> accountController,
                                                  std::shared_ptr<VNKConnectionManagerProvider> connectionManagerProvider,
                                                  VNKServerComponentProviders providers, VNKDeviceDescriptorPtr descriptor,
                                                  std::shared_ptr<VNKServerInfo> info);
    VNKLocalServer(std::shared_ptr<VNKAccountController> accountController, VNKDeviceDescriptorPtr descriptor,
                   std::shared_ptr<VNKServerInfo> info);

    // The server manager; held weakly, as the manager holds this server as its local device.
    std::shared_ptr<VNKDeviceManager> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKDeviceManager> delegate) { delegate_ = std::move(delegate); }
    // Seconds since the epoch; nothing in the kit sets it, so the discovery answer goes without it.
    std::optional<double> updatedAt() const { return updatedAt_; }
    void setUpdatedAt(std::optional<double> updatedAt) { updatedAt_ = updatedAt; }

    // Content type, name, identifier and, when known, the update time; absent values are left out.
    platform::foundation::Dictionary headersForServiceAdvertizer(VNKServiceAdvertizer& advertizer) override;

    // The synced copy of a part ("/library/parts/<id>/<file>.<ext>"), relative to the working
    // directory the embedded server runs in; nothing when the URL names no part or no copy exists.
    std::optional<std::string> localFilePathForURLString(const std::string& URLString) const;
    // The same, looked up under `directory`; the answer stays relative.
    static std::optional<std::string> localFilePathForURLStringInDirectory(const std::string& URLString, const std::string& directory);

protected:
    void init() override;

private:
    std::weak_ptr<VNKDeviceManager> delegate_;
    std::optional<double> updatedAt_;
};
