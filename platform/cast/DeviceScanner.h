#pragma once
// Finds receivers through the process's cast transport and tells its listeners which came
// online, changed or went offline. Main thread only.

#include "platform/base/Object.h"
#include "platform/cast/CastDevice.h"
#include "platform/cast/CastTransport.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::cast {

// Which receivers a scanner admits: those that can run the named application.
class FilterCriteria {
public:
    static FilterCriteria criteriaForAvailableApplicationWithID(std::string applicationID) {
        return FilterCriteria(std::move(applicationID));
    }
    const std::string& applicationID() const { return applicationID_; }
    bool admits(const DeviceSighting& sighting) const { return sighting.availableApplicationIDs.count(applicationID_) != 0; }

private:
    explicit FilterCriteria(std::string applicationID) : applicationID_(std::move(applicationID)) {}
    std::string applicationID_;
};

class DeviceScannerListener {
public:
    virtual ~DeviceScannerListener() = default;
    virtual void deviceDidComeOnline(const DevicePtr&) {}
    // The same identifier with another name, model, address or port; `device` is the new object.
    virtual void deviceDidChange(const DevicePtr&) {}
    virtual void deviceDidGoOffline(const DevicePtr&) {}
};

class DeviceScanner : public runtime::Object, public DiscoveryObserver {
    VN_CLASS(DeviceScanner, runtime::Object)

    // Without criteria every receiver is admitted. The transport is the shared one unless given.
    static std::shared_ptr<DeviceScanner> create(std::optional<FilterCriteria> criteria,
                                                 std::shared_ptr<CastTransport> transport = nullptr);
    ~DeviceScanner() override;

    void addListener(std::weak_ptr<DeviceScannerListener> listener);
    void removeListener(const DeviceScannerListener* listener);

    // A passive scan is the cheap background kind; switching while scanning takes effect at once.
    bool passiveScan() const { return passiveScan_; }
    void setPassiveScan(bool passive);

    void startScan();
    void stopScan();
    bool scanning() const { return discovery_ != 0; }

    // The admitted receivers seen by the latest look at the network (kept while stopped).
    const std::vector<DevicePtr>& devices() const { return devices_; }
    bool hasDiscoveredDevices() const { return !devices_.empty(); }
    DevicePtr deviceWithID(const std::string& deviceID) const;

    const std::optional<FilterCriteria>& filterCriteria() const { return criteria_; }

    void castTransportSightingsDidChange() override;

    DeviceScanner(std::optional<FilterCriteria> criteria, std::shared_ptr<CastTransport> transport);

private:
    template <class F>
    void tellListeners(F&& call);
    void refreshDevices();

    std::optional<FilterCriteria> criteria_;
    std::shared_ptr<CastTransport> transport_;
    std::vector<std::weak_ptr<DeviceScannerListener>> listeners_;
    std::vector<DevicePtr> devices_;
    bool passiveScan_ = false;
    uint64_t discovery_ = 0;
};

}  // namespace platform::cast
