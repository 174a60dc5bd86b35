#pragma once
// Turns what the resource controllers offer into devices: one device per identifier, fed with the
// connections of every source that knows it, a separate list of transient devices, and the local
// device for embedded descriptors. It selects a device and remembers the choice per user scope,
// looks for the preferred device again at launch and whenever another user's data is loaded, and
// tells the app on the main thread.
//
// Lists, selection and preference change only on the manager's scheduler. Resource controllers
// call in from their resource manager's scheduler and wait; code on this scheduler never waits
// for a resource manager (the wait rules report it).

#include "kit/Foundation/VNKBlockDebouncer.h"
#include "kit/servers/VNKDeviceBase.h"
#include "kit/servers/VNKDeviceProvider.h"
#include "kit/servers/VNKResourceManager.h"
#include "kit/servers/VNKServiceAdvertizer.h"
#include "kit/storage/VNKPersistentObject.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

inline const std::string VNKDeviceManagerDidAddDevice = "VNKDeviceManagerDidAddDevice";
inline const std::string VNKDeviceManagerDidRemoveDevice = "VNKDeviceManagerDidRemoveDevice";
inline const std::string VNKDeviceManagerDidUpdateDevice = "VNKDeviceManagerDidUpdateDevice";
inline const std::string VNKDeviceManagerSelectedDeviceWillChange = "VNKDeviceManagerSelectedDeviceWillChange";
inline const std::string VNKDeviceManagerSelectedDeviceDidChange = "VNKDeviceManagerSelectedDeviceDidChange";

enum class VNKDeviceSelectionReason : int64_t {
    Picker = 1,    // the user's choice, or the candidate taken when the wait times out
    Fallback = 2,  // the local device or nothing; never remembered
    Startup = 3,   // the preferred device found again, or an owned device chosen automatically
};

class VNKDeviceManager;

// The app's side of a device manager: the headers it advertises (product and version) and the
// port of its local web server. Asked on the advertizer's receiving thread.
class VNKDeviceManagerDelegate : public VNKServiceAdvertizerDelegate {
public:
    // Nothing when the app has no web server to name.
    virtual std::optional<int64_t> webServerPortForDeviceManager(VNKDeviceManager&) { return std::nullopt; }
};

// The app's settings as a device manager reads them; the settings themselves live above it.
class VNKDeviceManagerSettings {
public:
    virtual ~VNKDeviceManagerSettings() = default;
    virtual platform::foundation::Value objectForSettingWithKeyPath(const std::string& keyPath) = 0;
    // `block` runs at once and after every change of one of the key paths, for as long as these settings live.
    virtual void observeSettingsWithKeyPaths(const std::vector<std::string>& keyPaths, std::function<void()> block) = 0;
};

class VNKDeviceManager : public VNKPersistentObject,
                         public VNKResourceControllerDelegate,
                         public VNKServiceAdvertizerDelegate,
                         public VNKDeviceDelegate {
    VN_CLASS(VNKDeviceManager, VNKPersistentObject)

    using DevicePtr = std::shared_ptr<VNKDeviceBase>;
    using Completion = std::function<void()>;

    // Made through vn::make. The advertizer may be null (nothing answers discovery for this kind).
    VNKDeviceManager(std::string name, std::shared_ptr<VNKStorageController> storageController,
                     std::vector<std::shared_ptr<VNKResourceController>> resourceControllers,
                     std::shared_ptr<VNKDeviceProvider> deviceProvider, DevicePtr localDevice,
                     std::shared_ptr<VNKServiceAdvertizer> serviceAdvertizer);
    void init() override;
    ~VNKDeviceManager() override;

    std::vector<std::string> persistentKeys() const override {
        return {"preferredDeviceIdentifier", "preferredDeviceConnectionSelectionOptions"};
    }
    platform::foundation::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::foundation::Value& value, const std::string& key) override;
    void declareSchedulerProperties(VNKSchedulerPropertyList& list) override;
    std::shared_ptr<VNKSerialScheduler> scheduler() const { return schedulerProperty(scheduler_, "scheduler"); }

    std::shared_ptr<VNKDeviceManagerDelegate> delegate() const {
        std::lock_guard lock(mutex_);
        return delegate_.lock();
    }
    void setDelegate(std::weak_ptr<VNKDeviceManagerDelegate> delegate) {
        std::lock_guard lock(mutex_);
        delegate_ = std::move(delegate);
    }
    const std::vector<std::shared_ptr<VNKResourceController>>& resourceControllers() const { return resourceControllers_; }
    const std::shared_ptr<VNKServiceAdvertizer>& serviceAdvertizer() const { return serviceAdvertizer_; }

    // Copies, taken under the lock that guards every change made on the scheduler.
    std::vector<DevicePtr> devices() const;
    std::vector<DevicePtr> transientDevices() const;
    DevicePtr localDevice() const;
    DevicePtr selectedDevice() const;
    std::optional<std::string> preferredDeviceIdentifier() const;
    int64_t preferredDeviceConnectionSelectionOptions() const;
    bool waitingForPreferredDevice() const;
    bool isSwitchingUser() const;
    DevicePtr deviceSelectionCandidate() const;
    // Whether this manager has taken the device off its lists: a picker may still show it, but
    // it has no connections left and will not come back as the same object.
    bool hasRemovedDevice(const DevicePtr& device) const;

    DevicePtr deviceWithIdentifier(const std::string& identifier) { return deviceWithIdentifierTransient(identifier, false); }
    DevicePtr deviceWithIdentifierTransient(const std::string& identifier, bool transient);

    // Asynchronous on the scheduler; the block runs on the main thread. Kinds of managers may add
    // rules around it; the base's own fall-backs on removal go straight to `_selectDevice`. A
    // device this manager has removed is not selected; the block still runs.
    virtual void selectDevice(DevicePtr device, VNKDeviceSelectionReason reason, Completion completion = nullptr);
    // Main thread: selects the preferred device as soon as it is known, or after a 10-second wait
    // the best candidate, else the local device.
    void selectPreferredDeviceWithCompletionHandler(Completion completion = nullptr);
    void refresh();
    bool isRefreshing() const;

    // Synchronous on the scheduler.
    void addConnectionDescriptorForDeviceWithDescriptor(const VNKConnectionDescriptorPtr& connection, const VNKDeviceDescriptorPtr& device);
    void removeConnectionDescriptorForDeviceWithDescriptor(const VNKConnectionDescriptorPtr& connection,
                                                           const VNKDeviceDescriptorPtr& device);
    void updateDeviceWithDescriptor(const VNKDeviceDescriptorPtr& device);

    // VNKResourceControllerDelegate
    void resourceControllerDidAddConnectionDescriptorForDeviceWithDescriptor(VNKResourceController& controller,
                                                                             const VNKConnectionDescriptorPtr& connection,
                                                                             const VNKDeviceDescriptorPtr& device) override;
    void resourceControllerDidRemoveConnectionDescriptorForDeviceWithDescriptor(VNKResourceController& controller,
                                                                                const VNKConnectionDescriptorPtr& connection,
                                                                                const VNKDeviceDescriptorPtr& device) override;
    void resourceControllerDidUpdateDeviceDescriptor(VNKResourceController& controller, const VNKDeviceDescriptorPtr& device) override;

    // The delegate's headers with "Port" set to its web server's port; no port line when it names
    // none, since a searcher would take a port of 0 for an address. Nothing without a delegate.
    platform::foundation::Dictionary headersForServiceAdvertizer(VNKServiceAdvertizer& advertizer) override;
    // The settings whose truth turns the advertizer on; none in the base.
    virtual std::vector<std::string> keyPathsForServiceAdvertizerSettings() const { return {}; }
    // Main thread. The advertizer follows these settings from now on: it answers while any of
    // `keyPathsForServiceAdvertizerSettings` is true and is stopped when all are false. Without
    // settings it stays stopped.
    void setServiceAdvertizerSettings(std::shared_ptr<VNKDeviceManagerSettings> settings);
    std::shared_ptr<VNKDeviceManagerSettings> serviceAdvertizerSettings() const {
        std::lock_guard lock(mutex_);
        return serviceAdvertizerSettings_;
    }
    virtual bool shouldEnableServiceAdvertizer() const;
    // Starts the advertizer (a failure is logged; the next change of a setting tries again) or stops it.
    void updateServiceAdvertizerState();

    void storageControllerWillUnloadUserData(VNKStorageController& controller) override;
    void storageControllerDidLoadUserData(VNKStorageController& controller) override;

protected:
    // On the scheduler; overrides call the base first.
    virtual void _selectDevice(const DevicePtr& device, VNKDeviceSelectionReason reason, const Completion& completion);
    // On the manager's scheduler, before a new device is listed: a subclass hooks it up.
    virtual void willAddDevice(const DevicePtr&) {}

private:
    std::shared_ptr<VNKDeviceManager> self() { return std::static_pointer_cast<VNKDeviceManager>(shared_from_this()); }
    bool ownsController(const VNKResourceController& controller) const;
    DevicePtr _deviceForDescriptor(const VNKDeviceDescriptor& device, const VNKConnectionDescriptor& connection) const;
    // A descriptor without an identifier is one device, as it is one entry for its source.
    DevicePtr _deviceWithIdentifier(const std::optional<std::string>& identifier, bool transient) const;
    void _addDevice(const DevicePtr& device, bool transient);
    void _removeDevice(const DevicePtr& device);
    void _selectDeviceIfRequired(const DevicePtr& device);
    void flushSelectPreferredDeviceCompletionBlocks();
    void setWaitingForPreferredDevice(bool waiting);
    Completion flushingBlock();
    void postOnMainThread(const std::string& name, const DevicePtr& device);
    void onScheduler(const std::function<void()>& job) const;
    void observeSelectionOptionsOfSelectedDevice(const DevicePtr& device);

    const std::vector<std::shared_ptr<VNKResourceController>> resourceControllers_;
    const std::shared_ptr<VNKDeviceProvider> deviceProvider_;
    const std::shared_ptr<VNKServiceAdvertizer> serviceAdvertizer_;
    std::shared_ptr<VNKSerialScheduler> scheduler_;
    std::shared_ptr<VNKBlockAggregator> selectPreferredDeviceCompletionBlockAggregator_;
    std::shared_ptr<VNKBlockDebouncer> selectPreferredDeviceTimeoutDebouncer_;

    // Written on the scheduler under the lock; read anywhere under it. The delegate and the
    // settings are set on the main thread and read on the advertizer's thread, under it as well.
    mutable std::mutex mutex_;
    std::weak_ptr<VNKDeviceManagerDelegate> delegate_;
    std::shared_ptr<VNKDeviceManagerSettings> serviceAdvertizerSettings_;
    std::vector<DevicePtr> devices_;
    std::vector<DevicePtr> transientDevices_;
    DevicePtr localDevice_;
    DevicePtr selectedDevice_;
    DevicePtr deviceSelectionCandidate_;
    std::vector<std::weak_ptr<VNKDeviceBase>> removedDevices_;
    std::optional<std::string> preferredDeviceIdentifier_;
    int64_t preferredDeviceConnectionSelectionOptions_ = 0;
    bool waitingForPreferredDevice_ = false;
    bool switchingUser_ = false;
    // Touched only on the scheduler.
    std::map<const VNKDeviceBase*, platform::runtime::ObservationToken> stateObservations_;
    platform::runtime::ObservationToken selectionOptionsObservation_;
};
