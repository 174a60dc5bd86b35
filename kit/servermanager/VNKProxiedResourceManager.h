#pragma once
// The players the selected server knows (its clients), offered as players reached through that
// server. The list follows the selection: emptied when another server is selected, then fetched
// from the new one. Nothing is stored; the list starts empty at every launch.

#include "kit/network/VNKConnectionManager.h"
#include "kit/servers/VNKResourceManager.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class VNKContainer;
class VNKProxiedDeviceRecord;
class VNKServerManager;

class VNKProxiedResourceManager : public VNKResourceManager {
    VN_CLASS(VNKProxiedResourceManager, VNKResourceManager)

public:
    // `ownIdentifier` is this installation's client identifier (VNKUniqueClientIdentifier when
    // not given): the server lists this app among its clients, and it is never offered. A given
    // scheduler replaces the manager's own.
    static std::shared_ptr<VNKProxiedResourceManager> initWithServerManager(std::shared_ptr<VNKServerManager> serverManager,
                                                                            std::optional<std::string> ownIdentifier = std::nullopt,
                                                                            std::shared_ptr<VNKSerialScheduler> scheduler = nullptr);

    const std::shared_ptr<VNKServerManager>& serverManager() const { return serverManager_; }

    // Schedules a fetch of the selected server's clients and returns.
    void refresh() override;
    // From the start of a fetch until its answer has been applied; observable as "refreshing".
    bool isRefreshing() const override { return refreshing_.load(); }
    void setRefreshing(bool refreshing);
    platform::foundation::Value valueForKey(const std::string& key) const override;

    // Nothing for a record without an identifier or an address: no player can be made of it.
    static VNKDeviceDescriptorPtr deviceDescriptorForRecord(const VNKProxiedDeviceRecord& record);
    static VNKConnectionDescriptorPtr connectionDescriptorForRecord(const VNKProxiedDeviceRecord& record);

    // Made through initWithServerManager; public only for the two-phase construction.
    VNKProxiedResourceManager() : VNKResourceManager(nullptr) {}

private:
    std::shared_ptr<VNKProxiedResourceManager> proxiedSelf() {
        return std::static_pointer_cast<VNKProxiedResourceManager>(shared_from_this());
    }
    void observeSelection();
    // All on the scheduler.
    void selectionDidChange();
    void watchSelectedServer();
    void selectedServerDidConnect(uint64_t generation);
    void fetch();
    void applyClients(const VNKContainer& container);

    std::shared_ptr<VNKServerManager> serverManager_;
    std::string ownIdentifier_;
    std::atomic<bool> refreshing_{false};
    // Counts selection changes (on the scheduler): an answer asked of a server that is no longer
    // selected belongs to nobody and is dropped.
    uint64_t selectionGeneration_ = 0;
    // A server is often selected before it can be reached (at launch, on its first known
    // address): the list asked then fails, and is asked again once the server connects, until
    // one answer of the current selection has been applied.
    bool answered_ = false;
    bool fetchAgainWhenDone_ = false;
    VNKConnectionManager::StatusObservation connectionWatch_;
    platform::runtime::ObservationToken selectionObservation_;
};
