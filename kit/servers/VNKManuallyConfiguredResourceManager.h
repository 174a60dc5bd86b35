#pragma once
// Servers the user added by typing an address and a port. An address is kept only after a media
// server answered the connection test to it with its root container; the server's own identifier
// and name then make the device, so a typed address of a server known from elsewhere joins that
// server's device. Typed text becomes a URL only from validated parts. The connections are stored
// per user under "ManuallyConfiguredConnections".
//
// A manual connection controller shows one device kind's manual connections as a list sorted by
// device name and adds and removes them; the factory makes one per screen.

#include "kit/network/VNKConnectionManager.h"
#include "kit/servers/VNKDeviceManager.h"
#include "kit/servers/VNKResourceManager.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Typed input that cannot become a URL; nothing is tried and nothing is stored.
inline const std::string VNKManualConnectionErrorDomain = "VNKManualConnectionError";
enum class VNKManualConnectionError : int64_t { InvalidHost = 1, InvalidPort = 2 };

// The host as it goes into a URL (an IPv6 address in brackets), or the error that refuses it.
struct VNKManualAddress {
    std::string host;
    platform::ErrorPtr error;
};
VNKManualAddress VNKManualAddressFromTypedHostAndPort(const std::string& typedHost, int64_t port);

class VNKManuallyConfiguredResourceManager : public VNKResourceManager {
    VN_CLASS(VNKManuallyConfiguredResourceManager, VNKResourceManager)

    using Completion = std::function<void(const platform::ErrorPtr& error)>;

    explicit VNKManuallyConfiguredResourceManager(std::shared_ptr<VNKStorageController> storageController);

    std::shared_ptr<VNKDeviceProvider> deviceProvider() const;
    void setDeviceProvider(std::shared_ptr<VNKDeviceProvider> provider) { deviceProvider_ = std::move(provider); }
    std::shared_ptr<VNKConnectionProvider> connectionProvider() const;
    void setConnectionProvider(std::shared_ptr<VNKConnectionProvider> provider) { connectionProvider_ = std::move(provider); }

    // Tests the address and keeps it once a media server answered; the handler runs on the main
    // thread with nothing or the error.
    void addConnectionWithHostPortForDeviceOfKind(const std::string& host, int64_t port, VNKDeviceKind kind, Completion completion);
    // Done when it returns.
    void removeConnectionDescriptorForDeviceWithDescriptor(const VNKConnectionDescriptorPtr& connection,
                                                           const VNKDeviceDescriptorPtr& device);

    // The server list holds the signed-in user's manual servers only: the departing user's leave
    // it (still stored for that user's return) and the next user's join it.
    void storageControllerWillUnloadUserData(VNKStorageController& controller) override;
    void storageControllerDidLoadUserData(VNKStorageController& controller) override;

private:
    void finishTest(const std::string& host, int64_t port, VNKDeviceKind kind, uint64_t userGeneration,
                    const VNKConnectionDescriptorPtr& connection, const platform::net::URLSessionDataTaskPtr& task,
                    const VNKResponseObject& responseObject, const platform::ErrorPtr& error, const Completion& completion);
    void complete(const Completion& completion, platform::ErrorPtr error);

    std::shared_ptr<VNKDeviceProvider> deviceProvider_;
    std::shared_ptr<VNKConnectionProvider> connectionProvider_;
    // Counts the user's data going away: a test that began for one user must not store its
    // address in the list of whoever is signed in when it answers.
    std::atomic<uint64_t> userGeneration_{0};
};

class VNKManualConnectionItem : public platform::runtime::Object {
    VN_CLASS(VNKManualConnectionItem, Object)

    VNKManualConnectionItem(VNKDeviceDescriptorPtr deviceDescriptor, VNKConnectionDescriptorPtr connectionDescriptor)
        : deviceDescriptor_(std::move(deviceDescriptor)), connectionDescriptor_(std::move(connectionDescriptor)) {}

    const VNKDeviceDescriptorPtr& deviceDescriptor() const { return deviceDescriptor_; }
    const VNKConnectionDescriptorPtr& connectionDescriptor() const { return connectionDescriptor_; }
    std::string host() const { return connectionDescriptor_->host().value_or(""); }
    int64_t port() const { return connectionDescriptor_->port(); }
    std::string description() const override;

private:
    const VNKDeviceDescriptorPtr deviceDescriptor_;
    const VNKConnectionDescriptorPtr connectionDescriptor_;
};

class VNKManualConnectionController;

class VNKManualConnectionControllerDelegate {
public:
    virtual ~VNKManualConnectionControllerDelegate() = default;
    virtual void manualConnectionControllerDidUpdateItems(VNKManualConnectionController&) {}
};

// Used on the main thread.
class VNKManualConnectionController : public platform::runtime::Object {
    VN_CLASS(VNKManualConnectionController, Object)

    // Made through vn::make; the list is built at once.
    VNKManualConnectionController(std::shared_ptr<VNKManuallyConfiguredResourceManager> resourceManager, VNKDeviceKind deviceKind);
    void init() override { refreshItems(); }

    const std::shared_ptr<VNKManuallyConfiguredResourceManager>& resourceManager() const { return resourceManager_; }
    VNKDeviceKind deviceKind() const { return deviceKind_; }
    const std::vector<std::shared_ptr<VNKManualConnectionItem>>& items() const { return items_; }
    std::shared_ptr<VNKManualConnectionControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKManualConnectionControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    // On success the list is rebuilt before the handler runs; a failure leaves it as it was.
    void addConnectionWithHostPort(const std::string& host, int64_t port, VNKManuallyConfiguredResourceManager::Completion completion);
    void removeConnectionForItem(const VNKManualConnectionItem& item);
    void refreshItems();
    // "items" is observable: refreshItems announces each new list.
    platform::foundation::Value valueForKey(const std::string& key) const override;

private:
    const std::shared_ptr<VNKManuallyConfiguredResourceManager> resourceManager_;
    const VNKDeviceKind deviceKind_;
    std::vector<std::shared_ptr<VNKManualConnectionItem>> items_;
    std::weak_ptr<VNKManualConnectionControllerDelegate> delegate_;
};

class VNKManualConnectionControllerFactory : public platform::runtime::Object {
    VN_CLASS(VNKManualConnectionControllerFactory, Object)

    explicit VNKManualConnectionControllerFactory(std::shared_ptr<VNKManuallyConfiguredResourceManager> resourceManager)
        : resourceManager_(std::move(resourceManager)) {}
    const std::shared_ptr<VNKManuallyConfiguredResourceManager>& resourceManager() const { return resourceManager_; }
    std::shared_ptr<VNKManualConnectionController> manualConnectionControllerWithDeviceKind(VNKDeviceKind kind) const;

private:
    const std::shared_ptr<VNKManuallyConfiguredResourceManager> resourceManager_;
};
