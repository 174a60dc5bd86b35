#pragma once
// Cast receivers that can run our receiver application, as device and connection descriptors.
// The scanner scans only while one of its discovery flags is on, and reports a receiver that
// went away only when it is still gone 30 seconds later. Main thread only.

#include "kit/network/VNKConnectionDescriptor.h"
#include "kit/servers/VNKDeviceDescriptor.h"
#include "platform/base/Object.h"
#include "platform/cast/CastLogger.h"
#include "platform/cast/DeviceScanner.h"

#include <map>
#include <memory>
#include <string>

class VNKCastDeviceDescriptor : public platform::runtime::Object {
    VN_CLASS(VNKCastDeviceDescriptor, Object)

    VNKCastDeviceDescriptor(VNKDeviceDescriptorPtr deviceDescriptor, VNKConnectionDescriptorPtr connectionDescriptor)
        : deviceDescriptor_(std::move(deviceDescriptor)), connectionDescriptor_(std::move(connectionDescriptor)) {}

    // A player (kind 2, standard) reached directly at the receiver's address and service port;
    // the connection carries the receiver itself under "castDevice".
    static std::shared_ptr<VNKCastDeviceDescriptor> descriptorWithCastDevice(const platform::cast::DevicePtr& castDevice);

    const VNKDeviceDescriptorPtr& deviceDescriptor() const { return deviceDescriptor_; }
    const VNKConnectionDescriptorPtr& connectionDescriptor() const { return connectionDescriptor_; }

private:
    const VNKDeviceDescriptorPtr deviceDescriptor_;
    const VNKConnectionDescriptorPtr connectionDescriptor_;
};

using VNKCastDeviceDescriptorPtr = std::shared_ptr<VNKCastDeviceDescriptor>;

// The key of the receiver in a cast connection descriptor's user info.
inline const std::string VNKCastDeviceUserInfoKey = "castDevice";

class VNKCastDeviceScanner;

class VNKCastDeviceScannerDelegate {
public:
    virtual ~VNKCastDeviceScannerDelegate() = default;
    virtual void castDeviceScannerDidFindDeviceWithDescriptor(VNKCastDeviceScanner&, const VNKCastDeviceDescriptorPtr&) {}
    virtual void castDeviceScannerDidUpdateDeviceWithDescriptor(VNKCastDeviceScanner&, const VNKCastDeviceDescriptorPtr&) {}
    virtual void castDeviceScannerDidLoseDeviceWithDescriptor(VNKCastDeviceScanner&, const VNKCastDeviceDescriptorPtr&) {}
};

class VNKCastDeviceScanner : public platform::runtime::Object,
                             public platform::cast::DeviceScannerListener,
                             public platform::cast::LoggerDelegate {
    VN_CLASS(VNKCastDeviceScanner, Object)

    // How long a receiver that went offline has to come back before it counts as lost.
    static constexpr unsigned long kOfflineGraceSeconds = 30;

    // For receivers that can run the application with this identifier; made through vn::make.
    explicit VNKCastDeviceScanner(std::string applicationID) : applicationID_(std::move(applicationID)) {}
    void init() override;
    ~VNKCastDeviceScanner() override;

    std::shared_ptr<VNKCastDeviceScannerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKCastDeviceScannerDelegate> delegate) { delegate_ = std::move(delegate); }

    bool enableAutoDiscovery() const { return enableAutoDiscovery_; }
    void setEnableAutoDiscovery(bool enable);
    bool enableActiveDiscovery() const { return enableActiveDiscovery_; }
    void setEnableActiveDiscovery(bool enable);

    const std::shared_ptr<platform::cast::DeviceScanner>& deviceScanner() const { return deviceScanner_; }
    const std::map<std::string, VNKCastDeviceDescriptorPtr>& deviceDescriptors() const { return deviceDescriptors_; }
    const std::string& applicationID() const { return applicationID_; }

    void startScan();
    void stopScan();
    bool isScanning() const;

    void updateDeviceScanner();
    void recreateDeviceScanner();

    // The cast library's listener and logger.
    void deviceDidComeOnline(const platform::cast::DevicePtr& device) override;
    void deviceDidChange(const platform::cast::DevicePtr& device) override;
    void deviceDidGoOffline(const platform::cast::DevicePtr& device) override;
    void logFromFunction(const char* function, const std::string& message) override;

private:
    std::shared_ptr<VNKCastDeviceScanner> self() { return std::static_pointer_cast<VNKCastDeviceScanner>(shared_from_this()); }
    void removeAllPlayers();
    // Gives the receiver its grace, then judges it; `known` is what it was known as when the grace
    // began, for a new scan may have forgotten it since. `wentOffline`: the library reported it gone.
    void checkDeviceAgainAfterGrace(const platform::cast::DevicePtr& device, const VNKCastDeviceDescriptorPtr& known, bool wentOffline);
    void checkDeviceAgain(const platform::cast::DevicePtr& device, uint64_t vanishing, const VNKCastDeviceDescriptorPtr& known,
                          bool wentOffline);

    const std::string applicationID_;
    std::weak_ptr<VNKCastDeviceScannerDelegate> delegate_;
    bool enableAutoDiscovery_ = false;
    bool enableActiveDiscovery_ = false;
    std::shared_ptr<platform::cast::DeviceScanner> deviceScanner_;
    std::map<std::string, VNKCastDeviceDescriptorPtr> deviceDescriptors_;
    // Owner of the delayed offline checks, so they do not keep the scanner alive.
    std::shared_ptr<int> offlineCheckToken_ = std::make_shared<int>(0);
    // How often each receiver has vanished: only the check of its latest vanishing judges it, a
    // receiver back and gone again meanwhile having its grace from then.
    std::map<std::string, uint64_t> vanishings_;
};
