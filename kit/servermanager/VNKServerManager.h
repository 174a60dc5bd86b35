#pragma once
// The device manager of servers: the selected content source is the selected server's choice, a
// search finds another owned server that can transcode when the current one cannot, and every
// selection the user or the app makes is counted once the server is reachable.
//
// Selection events are shaped so that an automatic choice at launch, which may be replaced a
// moment later, does not count: such a choice waits two seconds and yields to a newer one.

#include "kit/metrics/VNKMetricsAssistant.h"
#include "kit/servers/VNKDeviceManager.h"
#include "kit/servers/VNKServerDevice.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKMetricsEventProvider;
class VNKMutableSafeDictionary;

class VNKServerManager : public VNKDeviceManager, public VNKMetricsParticipant {
    VN_CLASS(VNKServerManager, VNKDeviceManager)

    using ServerPtr = std::shared_ptr<VNKServerDevice>;
    using ServerCompletion = std::function<void(const ServerPtr&)>;

    // Without a metrics provider the selection events go the way of every metrics participant's.
    VNKServerManager(std::string name, std::shared_ptr<VNKStorageController> storageController,
                     std::vector<std::shared_ptr<VNKResourceController>> resourceControllers,
                     std::shared_ptr<VNKDeviceProvider> deviceProvider, DevicePtr localDevice,
                     std::shared_ptr<VNKServiceAdvertizer> serviceAdvertizer, std::shared_ptr<VNKMetricsEventProvider> metrics);
    void init() override;
    ~VNKServerManager() override;

    std::vector<std::string> keyPathsForServiceAdvertizerSettings() const override;
    // The base headers with the local server's own headers laid over them.
    platform::foundation::Dictionary headersForServiceAdvertizer(VNKServiceAdvertizer& advertizer) override;

    ServerPtr selectedServer() const { return std::dynamic_pointer_cast<VNKServerDevice>(selectedDevice()); }
    // What the selected server shows: a media server's own source (a new object at every call),
    // the cloud's chosen media provider; nothing without a selected server.
    std::shared_ptr<VNKServerContentSource> selectedContentSource() const;
    // Hands the source to its server, then selects that server as the user's choice; the block
    // runs on the main thread.
    void selectContentSource(const std::shared_ptr<VNKServerContentSource>& contentSource, Completion completion);

    // Another owned server that transcodes audio and video: the first to answer on the local
    // network, else the last remote one, else nothing. The block runs once, on the main thread.
    void findFallbackServerForTranscoding(ServerCompletion completion);

    std::shared_ptr<VNKMutableSafeDictionary> defaultMetricsPropertiesForServer(const ServerPtr& server) const;

protected:
    void _selectDevice(const DevicePtr& device, VNKDeviceSelectionReason reason, const Completion& completion) override;

private:
    std::shared_ptr<VNKServerManager> me() { return std::static_pointer_cast<VNKServerManager>(shared_from_this()); }
    // The server as this manager holds it now: the listed server of the same identifier when
    // `server` is an object the manager no longer holds.
    ServerPtr listedServerFor(const ServerPtr& server);
    void prepareToSendMetricsSelectServerEvent(const ServerPtr& server, VNKDeviceSelectionReason reason);
    void sendMetricsSelectServerEvent(const ServerPtr& server, VNKDeviceSelectionReason reason);
    void serverConnectionDidChange(const ServerPtr& server, uint64_t generation, VNKDeviceSelectionReason reason);

    const std::shared_ptr<VNKMetricsEventProvider> metrics_;
    std::shared_ptr<VNKBlockDebouncer> selectedServerMetricsEventDebouncer_;
    // Touched only on the manager's scheduler. A connection watch whose generation is no longer
    // current belongs to an earlier selection and does nothing.
    ServerPtr serverForLastSelectedMetricsEvent_;
    uint64_t metricsWatchGeneration_ = 0;
    VNKConnectionManager::StatusObservation metricsWatch_;
};
