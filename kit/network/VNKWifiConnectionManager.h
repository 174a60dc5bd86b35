#pragma once
// Follows the IPv4 address of the Wi-Fi interface: polled every 3 seconds and whenever
// reachability changes or the app returns to the foreground, with notifications when Wi-Fi
// connects, disconnects or changes address.

#include "platform/base/Object.h"
#include "platform/foundation/NotificationCenter.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sockaddr;

namespace platform::dispatch {
class Timer;
}

inline const std::string VNKWifiConnectionManagerDidConnectNotification = "VNKWifiConnectionManagerDidConnectNotification";
inline const std::string VNKWifiConnectionManagerDidDisconnectNotification = "VNKWifiConnectionManagerDidDisconnectNotification";
inline const std::string VNKWifiConnectionManagerDidChangeAddressNotification = "VNKWifiConnectionManagerDidChangeAddressNotification";

// One entry of the system's interface list.
struct VNKNetworkInterface {
    std::string name;
    bool up = false;
    bool loopback = false;
    std::optional<std::string> IPv4Address;  // numeric host text
};

class VNKNetworkInterfaceProvider {
public:
    virtual ~VNKNetworkInterfaceProvider() = default;
    // Nothing when the list cannot be read.
    virtual std::optional<std::vector<VNKNetworkInterface>> interfaces() const = 0;
};

// The system's list.
class VNKSystemNetworkInterfaceProvider final : public VNKNetworkInterfaceProvider {
public:
    std::optional<std::vector<VNKNetworkInterface>> interfaces() const override;
};

class VNKWifiConnectionManager : public platform::runtime::Object {
public:
    VN_CLASS(VNKWifiConnectionManager, Object)

    static constexpr double kCheckInterval = 3.0;

    // The phone's Wi-Fi interface is "en0"; the platform lists the host's local-network link
    // under that name too.
    explicit VNKWifiConnectionManager(std::shared_ptr<VNKNetworkInterfaceProvider> provider = nullptr, std::string interfaceName = "en0");
    ~VNKWifiConnectionManager() override;
    // Reads the state at creation (without a notification), then starts monitoring on the
    // current run loop.
    void init() override;

    bool isConnected() const;
    std::optional<std::string> previousWifiIPAddress() const;
    std::optional<std::string> wifiIPAddress() const;

    void checkCurrentWifiIPAddress();
    // Numeric host text ("host:service" with the service); nothing for a failed conversion.
    static std::optional<std::string> stringFromSockAddrIncludeService(const sockaddr* address, bool includeService);

private:
    void startMonitoring();
    void postNotification(const std::string& name, bool connected, const std::optional<std::string>& address);

    const std::shared_ptr<VNKNetworkInterfaceProvider> provider_;
    const std::string interfaceName_;
    mutable std::mutex mutex_;
    bool connected_ = false;
    std::optional<std::string> previousAddress_;
    std::shared_ptr<platform::dispatch::Timer> checkWifiTimer_;
    std::vector<platform::foundation::NotificationToken> observers_;
};

// The user-info values of the Wi-Fi notifications.
std::optional<std::string> vnk_wifiAddress(const platform::foundation::Notification& notification);
bool vnk_isConnectedToWifi(const platform::foundation::Notification& notification);
