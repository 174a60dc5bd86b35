#pragma once
// Turns the changes of a manager's selection into three de-duplicated messages: the selection
// itself (at once, except a change to nothing, which may be replaced a moment later), the state
// of the selected device (online and a first connect at once, offline after a quarter second)
// and its route (one second after the last change). Everything happens on the main thread.
//
// After each change of selection the last reported state and route are forgotten, so the first
// state and route of the new selection are always reported.

#include "kit/Foundation/VNKBlockDebouncer.h"
#include "kit/servermanager/VNKServerManager.h"

#include <memory>

class VNKDeviceSelectionMonitor;

class VNKDeviceSelectionMonitorDelegate {
public:
    using DevicePtr = VNKDeviceManager::DevicePtr;
    virtual ~VNKDeviceSelectionMonitorDelegate() = default;
    virtual void deviceSelectionMonitorSelectedDeviceDidChange(VNKDeviceSelectionMonitor&, const DevicePtr& /*from*/,
                                                               const DevicePtr& /*to*/) {}
    virtual void deviceSelectionMonitorSelectedDeviceStateDidChange(VNKDeviceSelectionMonitor&, const DevicePtr&, VNKDeviceState) {}
    virtual void deviceSelectionMonitorSelectedDeviceRouteDidChange(VNKDeviceSelectionMonitor&, const DevicePtr&, VNKConnectionRoute) {}
};

class VNKDeviceSelectionMonitor : public platform::runtime::Object, public VNKSchedulingParticipant {
    VN_CLASS(VNKDeviceSelectionMonitor, Object)

    using DevicePtr = VNKDeviceManager::DevicePtr;

    explicit VNKDeviceSelectionMonitor(std::shared_ptr<VNKDeviceManager> deviceManager) : deviceManager_(std::move(deviceManager)) {}
    void init() override;

    const std::shared_ptr<VNKDeviceManager>& deviceManager() const { return deviceManager_; }
    void setDelegate(std::weak_ptr<VNKDeviceSelectionMonitorDelegate> delegate) { delegate_ = std::move(delegate); }
    // Main thread.
    VNKDeviceState lastNotifiedState() const { return lastNotifiedState_; }
    VNKConnectionRoute lastNotifiedRoute() const { return lastNotifiedRoute_; }
    const std::shared_ptr<VNKBlockDebouncer>& deviceStateDebouncer() const { return deviceStateDebouncer_; }

    // The manager's waiting for its preferred device ended: with nothing selected, that nothing
    // is reported (debounced). Main thread.
    void waitingForPreferredDeviceDidEnd();

protected:
    // A monitor of content sources: a missing previous selection never matches, so an empty
    // selection at the start is reported too.
    void setReportsEmptyInitialSelection(bool reports) { reportsEmptyInitialSelection_ = reports; }

private:
    friend class VNKContentSourceSelectionMonitor;
    void selectionDidChange(DevicePtr from, DevicePtr to, bool initial);
    void observeStateChangesOfDevice(const DevicePtr& device);
    void observeRouteChangesOfDevice(const DevicePtr& device);
    void stateDidChange(const DevicePtr& device, uint64_t generation);
    void routeDidChange(const DevicePtr& device, uint64_t generation);
    void notifyStateChange();
    void notifyRouteChange();
    void reportSelection(const DevicePtr& from, const DevicePtr& to);
    void reportStateAndRouteAnew(const DevicePtr& device);

    const std::shared_ptr<VNKDeviceManager> deviceManager_;
    std::weak_ptr<VNKDeviceSelectionMonitorDelegate> delegate_;
    std::shared_ptr<VNKBlockDebouncer> deviceStateDebouncer_;
    std::shared_ptr<VNKBlockDebouncer> deviceRouteDebouncer_;
    bool reportsEmptyInitialSelection_ = false;

    // Main thread only. Observations of an earlier selection carry an older generation and are
    // ignored until their observation goes with the next selection.
    DevicePtr current_;
    uint64_t generation_ = 0;
    VNKConnectionManager::StatusObservation routeObservation_;
    VNKDeviceState seenState_ = VNKDeviceState::Unknown;
    VNKConnectionRoute seenRoute_ = VNKConnectionRoute::Unknown;
    VNKDeviceState lastNotifiedState_ = VNKDeviceState::Unknown;
    VNKConnectionRoute lastNotifiedRoute_ = VNKConnectionRoute::Unknown;
};

class VNKContentSourceSelectionMonitor;

class VNKContentSourceSelectionMonitorDelegate {
public:
    using ContentSourcePtr = std::shared_ptr<VNKServerContentSource>;
    using ServerPtr = VNKServerManager::ServerPtr;
    virtual ~VNKContentSourceSelectionMonitorDelegate() = default;
    virtual void contentSourceSelectionMonitorSelectedContentSourceDidChange(VNKContentSourceSelectionMonitor&,
                                                                             const ContentSourcePtr& /*from*/,
                                                                             const ContentSourcePtr& /*to*/) {}
    virtual void contentSourceSelectionMonitorSelectedContentSourceStateDidChange(VNKContentSourceSelectionMonitor&,
                                                                                  const ContentSourcePtr&, const ServerPtr&,
                                                                                  VNKDeviceState) {}
    virtual void contentSourceSelectionMonitorSelectedContentSourceRouteDidChange(VNKContentSourceSelectionMonitor&,
                                                                                  const ContentSourcePtr&, const ServerPtr&,
                                                                                  VNKConnectionRoute) {}
};

// The same watch over the server manager, reported as content sources and their servers. The
// selected content source is the selected server's choice: it changes with the server, and also
// while the cloud stays selected and another of its media providers is chosen.
class VNKContentSourceSelectionMonitor : public platform::runtime::Object, public VNKDeviceSelectionMonitorDelegate {
    VN_CLASS(VNKContentSourceSelectionMonitor, Object)

    explicit VNKContentSourceSelectionMonitor(std::shared_ptr<VNKServerManager> serverManager) : serverManager_(std::move(serverManager)) {}
    void init() override;

    const std::shared_ptr<VNKServerManager>& serverManager() const { return serverManager_; }
    void setDelegate(std::weak_ptr<VNKContentSourceSelectionMonitorDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<VNKContentSourceSelectionMonitorDelegate> delegate() const { return delegate_.lock(); }
    // Virtual so a screen's tests can stand in for the whole server manager.
    virtual std::shared_ptr<VNKServerContentSource> selectedContentSource() const {
        return serverManager_ ? serverManager_->selectedContentSource() : nullptr;
    }
    virtual void selectContentSource(const std::shared_ptr<VNKServerContentSource>& contentSource,
                                     VNKDeviceManager::Completion completion) {
        if (serverManager_) serverManager_->selectContentSource(contentSource, std::move(completion));
    }
    VNKDeviceState lastNotifiedState() const { return monitor_->lastNotifiedState(); }
    VNKConnectionRoute lastNotifiedRoute() const { return monitor_->lastNotifiedRoute(); }
    void waitingForPreferredDeviceDidEnd() { monitor_->waitingForPreferredDeviceDidEnd(); }

    void deviceSelectionMonitorSelectedDeviceDidChange(VNKDeviceSelectionMonitor&, const DevicePtr& from, const DevicePtr& to) override;
    void deviceSelectionMonitorSelectedDeviceStateDidChange(VNKDeviceSelectionMonitor&, const DevicePtr& device,
                                                            VNKDeviceState state) override;
    void deviceSelectionMonitorSelectedDeviceRouteDidChange(VNKDeviceSelectionMonitor&, const DevicePtr& device,
                                                            VNKConnectionRoute route) override;

private:
    static std::shared_ptr<VNKServerContentSource> contentSourceOf(const DevicePtr& device);
    void selectedContentSourceOfServerDidChange(const DevicePtr& device);

    const std::shared_ptr<VNKServerManager> serverManager_;
    std::shared_ptr<VNKDeviceSelectionMonitor> monitor_;
    std::weak_ptr<VNKContentSourceSelectionMonitorDelegate> delegate_;
    // Main thread only: the source last reported, and which selection the server watch is for.
    std::shared_ptr<VNKServerContentSource> reported_;
    uint64_t generation_ = 0;
    // The server whose choice of source is watched. The report of a change names the server
    // selected before, which after a short empty selection is nothing, not the one watched.
    const platform::runtime::Object* watched_ = nullptr;
};
