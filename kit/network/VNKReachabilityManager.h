#pragma once
// Whether and how the account service's domain can be reached. The status comes from a
// reachability source (the platform's monitor in the app, a scripted one in tests); the manager
// derives its state, link type and online/offline notifications from it, and lets background
// threads wait for the first evaluation.

#include "platform/base/Object.h"
#include "platform/net/NetworkReachability.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// Posted with the manager as object when the network becomes reachable again.
inline const std::string VNKReachabilityManagerDidBecomeOnlineNotification = "VNKReachabilityManagerDidBecomeOnlineNotification";
inline const std::string VNKReachabilityManagerDidBecomeOfflineNotification = "VNKReachabilityManagerDidBecomeOfflineNotification";

enum VNKReachabilityLinkType : int64_t {
    VNKReachabilityLinkTypeNone = -1,
    VNKReachabilityLinkTypeWired = 0,  // mapped by the metrics texts; never answered by the manager
    VNKReachabilityLinkTypeWiFi = 1,
    VNKReachabilityLinkTypeCellular = 2,
};

// The source's statuses: -1 unknown, 0 not reachable, 1 over cellular, 2 over Wi-Fi.
enum VNKNetworkReachabilityStatus : int64_t {
    VNKNetworkReachabilityStatusUnknown = -1,
    VNKNetworkReachabilityStatusNotReachable = 0,
    VNKNetworkReachabilityStatusReachableViaWWAN = 1,
    VNKNetworkReachabilityStatusReachableViaWiFi = 2,
};

class VNKNetworkReachabilitySource {
public:
    virtual ~VNKNetworkReachabilitySource() = default;
    virtual int64_t networkReachabilityStatus() const = 0;
    // Called with the new status, on whatever thread the source delivers on.
    virtual void setReachabilityStatusChangeBlock(std::function<void(int64_t)> block) = 0;
    virtual void startMonitoring() = 0;
    virtual void stopMonitoring() = 0;
};

// The system's view of one host (the account service's): see platform/net/NetworkReachability.
class VNKSystemNetworkReachabilitySource final : public VNKNetworkReachabilitySource {
public:
    explicit VNKSystemNetworkReachabilitySource(const std::string& host) : reachability_(host) {}
    int64_t networkReachabilityStatus() const override { return reachability_.status(); }
    void setReachabilityStatusChangeBlock(std::function<void(int64_t)> block) override {
        if (!block) return reachability_.setStatusChangeHandler(nullptr);
        reachability_.setStatusChangeHandler(
            [block = std::move(block)](platform::net::NetworkReachability::Status status) { block(status); });
    }
    void startMonitoring() override { reachability_.startMonitoring(); }
    void stopMonitoring() override { reachability_.stopMonitoring(); }

private:
    platform::net::NetworkReachability reachability_;
};

class VNKReachabilityManager : public platform::runtime::Object {
public:
    VN_CLASS(VNKReachabilityManager, Object)

    // No source: the status stays unknown (doubles that override the derived values).
    explicit VNKReachabilityManager(std::shared_ptr<VNKNetworkReachabilitySource> source = nullptr);
    ~VNKReachabilityManager() override;
    // Installs the change handler and starts monitoring.
    void init() override;

    // 0 offline or not yet known, 1 cellular, 2 Wi-Fi. Key-value observers of "state" hear of
    // every status change.
    virtual int64_t state() const;
    // True only while the network is known to be unreachable or not yet known.
    virtual bool isOffline() const { return state() == 0; }
    // Wi-Fi 1, cellular 2, else none.
    virtual int64_t linkType() const;

    static bool isStatusReachable(int64_t status) { return status == 1 || status == 2; }
    void handleNetworkReachabilityChangeFromStatusToStatus(int64_t from, int64_t to);
    int64_t previousNetworkReachabilityStatus() const;

    // Blocks a background thread until the status is known or the time-out (on the shared clock)
    // has passed.
    void waitForInitializationWithTimeout(double timeout);

    platform::foundation::Value valueForKey(const std::string& key) const override;

private:
    void statusDidChange(int64_t status);
    int64_t currentStatus() const;

    const std::shared_ptr<VNKNetworkReachabilitySource> source_;
    mutable std::mutex mutex_;
    std::condition_variable initializationCondition_;
    int64_t previousStatus_ = VNKNetworkReachabilityStatusUnknown;
};
