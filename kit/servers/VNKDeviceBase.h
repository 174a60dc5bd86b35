#pragma once
// What every connected device shares: a descriptor, its stored facts, one connection manager,
// a state that follows the manager's status (debounced on the main thread), the active flag of
// its activities, selection, and who owns it. Concrete devices (servers, players) derive from it
// next to their model-facing interface.

#include "kit/Foundation/VNKBlockDebouncer.h"
#include "kit/network/VNKConnectionManager.h"
#include "kit/servers/VNKAccountManager.h"
#include "kit/servers/VNKDeviceDescriptor.h"
#include "kit/servers/VNKDeviceInfo.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

enum class VNKDeviceState : int64_t { Unknown = 0, Offline = 1, Connecting = 2, Online = 3 };

inline const std::string VNKDeviceErrorDomain = "VNKDeviceError";

VNKDeviceState VNKDeviceStateForConnectionManagerStatus(VNKConnectionManagerStatus status);

class VNKConnectionManagerProvider {
public:
    virtual ~VNKConnectionManagerProvider() = default;
    virtual VNKConnectionManagerPtr connectionManagerForDevice(const std::shared_ptr<VNKConnectionManagerDevice>& device) = 0;
};

// Whoever holds a device and hears from it. The base device has nothing to tell; kinds of devices
// extend it with their own messages, which reach the delegate only when it is one of theirs.
class VNKDeviceDelegate {
public:
    virtual ~VNKDeviceDelegate() = default;
};

class VNKDeviceBase : public VNKConnectionManagerDevice, public VNKConnectionManagerDelegate, public VNKConnectionDelegate {
public:
    VNKDeviceBase(std::shared_ptr<VNKAccountController> accountController, VNKDeviceDescriptorPtr descriptor,
                  std::shared_ptr<VNKDeviceInfo> info);
    ~VNKDeviceBase() override;

    const VNKDeviceDescriptorPtr& deviceDescriptor() const { return descriptor_; }
    const std::shared_ptr<VNKDeviceInfo>& info() const { return info_; }
    const std::shared_ptr<VNKAccountController>& accountController() const { return accountController_; }
    const VNKConnectionManagerPtr& connectionManager() const { return connectionManager_; }
    std::optional<std::string> deviceIdentifier() const { return descriptor_->identifier(); }
    std::optional<std::string> name() const { return descriptor_->name(); }

    // Held weakly; the device manager that lists the device sets itself.
    std::shared_ptr<VNKDeviceDelegate> delegate() const {
        std::lock_guard lock(mutex_);
        return delegate_.lock();
    }
    void setDelegate(std::weak_ptr<VNKDeviceDelegate> delegate) {
        std::lock_guard lock(mutex_);
        delegate_ = std::move(delegate);
    }

    VNKDeviceState state() const { return state_.load(); }
    bool isActive() const override { return active_.load(); }
    bool selected() const;
    bool deviceOwned() const;

    // The descriptor must carry this device's identifier; its attributes and name are copied.
    void updateInformationWithDescriptor(const VNKDeviceDescriptor& descriptor);
    void startActivity();
    void stopActivity();
    void becomeSelectedDevice();
    void resignSelectedDevice();
    // The block runs on the main thread with nothing once a connection is active, else with the
    // connection manager's error.
    void whenActivationComplete(std::function<void(const platform::ErrorPtr&)> block);

    VNKConnectionPtr activeConnection() const { return connectionManager_ ? connectionManager_->activeConnection() : nullptr; }
    VNKConnectionFailureReason connectionFailureReason() const;
    VNKConnectionRecoverySuggestion connectionRecoverySuggestion() const;

    // VNKConnectionManagerDevice
    std::string connectionDeviceIdentifier() const override { return descriptor_->identifier().value_or(""); }
    int64_t connectionDeviceKind() const override { return static_cast<int64_t>(descriptor_->kind()); }
    int64_t connectionDeviceType() const override { return static_cast<int64_t>(descriptor_->type()); }
    std::string connectionDeviceDescription() const override { return descriptor_->description(); }
    bool deviceHasPresence() const override { return descriptor_->attributes() & VNKDeviceAttributeHasPresence; }
    void didBecomeActive() override { active_ = true; }
    void didResignActive() override { active_ = false; }

protected:
    // The second construction phase: the manager needs the device's weak self.
    void initDevice(const std::shared_ptr<VNKDeviceBase>& self, const std::shared_ptr<VNKConnectionManagerProvider>& provider);

private:
    void setStateFromStatus(VNKConnectionManagerStatus status);
    void announceLostConnectionRoute();

    const std::shared_ptr<VNKAccountController> accountController_;
    const VNKDeviceDescriptorPtr descriptor_;
    const std::shared_ptr<VNKDeviceInfo> info_;
    std::weak_ptr<VNKDeviceBase> weakSelf_;
    VNKConnectionManagerPtr connectionManager_;
    std::shared_ptr<VNKBlockDebouncer> stateUpdateDebouncer_;
    std::shared_ptr<VNKSerialScheduler> scheduler_;
    platform::runtime::ObservationToken activeConnectionObservation_;
    std::atomic<VNKDeviceState> state_{VNKDeviceState::Unknown};
    std::atomic<bool> active_{false};
    mutable std::mutex mutex_;
    bool selected_ = false;
    std::weak_ptr<VNKDeviceDelegate> delegate_;
};

// Keeps a set of devices in use while it holds them.
class VNKDeviceActivator {
public:
    explicit VNKDeviceActivator(std::vector<std::shared_ptr<VNKDeviceBase>> devices = {}) { setDevices(std::move(devices)); }
    ~VNKDeviceActivator() { setDevices({}); }
    VNKDeviceActivator(const VNKDeviceActivator&) = delete;
    VNKDeviceActivator& operator=(const VNKDeviceActivator&) = delete;

    const std::vector<std::shared_ptr<VNKDeviceBase>>& devices() const { return devices_; }
    void setDevices(std::vector<std::shared_ptr<VNKDeviceBase>> devices);

private:
    std::vector<std::shared_ptr<VNKDeviceBase>> devices_;
};
