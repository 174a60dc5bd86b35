#pragma once
// Whether and how the network can be reached. The networking layer implements it; the model and
// metrics code only read it.

#include <cstdint>
#include <string>

// Posted with the manager as object when the network becomes reachable again.
inline const std::string VNKReachabilityManagerDidBecomeOnlineNotification = "VNKReachabilityManagerDidBecomeOnlineNotification";

enum VNKReachabilityLinkType : int64_t {
    VNKReachabilityLinkTypeNone = -1,
    VNKReachabilityLinkTypeWired = 0,  // mapped by the metrics texts; never answered by the manager
    VNKReachabilityLinkTypeWiFi = 1,
    VNKReachabilityLinkTypeCellular = 2,
};

class VNKReachabilityManager {
public:
    virtual ~VNKReachabilityManager() = default;
    // Cellular or Wi-Fi while reachable over it, else none.
    virtual int64_t linkType() const = 0;
    // True only while the network is known to be unreachable (false while still unknown).
    virtual bool isOffline() const = 0;
};
