/*
 * Turns repeated readings of one interface's IPv4 address into connect, disconnect and
 * address-change notifications. A reading goes from the provider's list through wifiIPAddress,
 * which picks one usable entry, to checkCurrentWifiIPAddress, which compares it with the previous
 * reading and posts at most one notification. The connected flag and the last address are shared
 * between threads under mutex_, which is released before anything is posted. init needs an object
 * already owned by a shared_ptr, because monitoring is built on shared_from_this.
 */
#include "kit/network/VNKWifiConnectionManager.h"

#include "kit/network/VNKReachabilityManager.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/log/LogFacility.h"
#include "platform/net/NetworkInterfaces.h"
#include "platform/runtime/Assert.h"

#include <arpa/inet.h>
#include <netdb.h>

using platform::foundation::Dictionary;
using platform::foundation::Value;

// An unreadable list gives nullopt and a list without IPv4 entries gives an empty vector;
// wifiIPAddress finds no address in either case.
std::optional<std::vector<VNKNetworkInterface>> VNKSystemNetworkInterfaceProvider::interfaces() const {
    auto system = platform::net::networkInterfaceAddresses();
    if (!system) return std::nullopt;
    std::vector<VNKNetworkInterface> found;
    for (const auto& entry : *system) {
        // The same interface can be listed once per address family, so other families are dropped
        // before their text could pass for the IPv4 address.
        if (entry.family != AF_INET) continue;
        VNKNetworkInterface interface;
        interface.name = entry.name;
        interface.up = entry.up;
        interface.loopback = entry.loopback;
        interface.IPv4Address = entry.address;
        found.push_back(std::move(interface));
    }
    return found;
}

std::optional<std::string> VNKWifiConnectionManager::stringFromSockAddrIncludeService(const sockaddr* address, bool includeService) {
    if (!address) return std::nullopt;
    // getnameinfo needs the length that fits the family: AF_INET6 gets the larger structure, and
    // every other family is treated as IPv4-sized.
    socklen_t length = address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (getnameinfo(address, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        VNK_ASSERT(false, "Unreachable code");
        return std::nullopt;
    }
    return includeService ? std::string(host) + ":" + service : std::string(host);
}

// A null provider is replaced by the system's list, so provider_ is never null and wifiIPAddress
// can call it unchecked.
VNKWifiConnectionManager::VNKWifiConnectionManager(std::shared_ptr<VNKNetworkInterfaceProvider> provider, std::string interfaceName)
    : provider_(provider ? std::move(provider) : std::make_shared<VNKSystemNetworkInterfaceProvider>()),
      interfaceName_(std::move(interfaceName)) {}

// The timer repeats, so it is stopped here rather than left firing for an object that is gone. It
// is still null if init never ran.
VNKWifiConnectionManager::~VNKWifiConnectionManager() {
    if (checkWifiTimer_) checkWifiTimer_->invalidate();
}

void VNKWifiConnectionManager::init() {
    auto address = wifiIPAddress();
    {
        // The first reading is stored before monitoring starts, so a phone already on Wi-Fi gets
        // no connect notification from the first tick.
        std::lock_guard g(mutex_);
        connected_ = address.has_value();
        previousAddress_ = address;
    }
    startMonitoring();
}

void VNKWifiConnectionManager::startMonitoring() {
    // The manager owns the timer and the timer owns this closure, so a strong pointer here would
    // form a cycle and the destructor would never run.
    std::weak_ptr<VNKWifiConnectionManager> weak = std::static_pointer_cast<VNKWifiConnectionManager>(shared_from_this());
    auto check = [weak](const auto&) {
        if (auto self = weak.lock()) self->checkCurrentWifiIPAddress();
    };
    checkWifiTimer_ = platform::dispatch::Timer::scheduledTimer(kCheckInterval, true, check);
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    for (const auto& name : {VNKReachabilityManagerDidBecomeOnlineNotification, VNKReachabilityManagerDidBecomeOfflineNotification,
                             platform::foundation::ApplicationWillEnterForegroundNotification}) {
        observers_.push_back(center->addObserver(name, nullptr, check));
    }
}

bool VNKWifiConnectionManager::isConnected() const {
    std::lock_guard g(mutex_);
    return connected_;
}

std::optional<std::string> VNKWifiConnectionManager::previousWifiIPAddress() const {
    std::lock_guard g(mutex_);
    return previousAddress_;
}

// Reads the provider afresh and leaves the stored state alone, so the result can differ from
// previousWifiIPAddress until the next check. The first matching entry in list order wins.
std::optional<std::string> VNKWifiConnectionManager::wifiIPAddress() const {
    auto interfaces = provider_->interfaces();
    if (!interfaces) return std::nullopt;
    for (const auto& interface : *interfaces) {
        if (interface.loopback || !interface.up || interface.name != interfaceName_ || !interface.IPv4Address) continue;
        return interface.IPv4Address;
    }
    return std::nullopt;
}

void VNKWifiConnectionManager::checkCurrentWifiIPAddress() {
    auto address = wifiIPAddress();
    bool wasConnected = false;
    bool addressChanged = false;
    {
        // Ticks and observed notifications may arrive on different threads.
        std::lock_guard g(mutex_);
        // The old state is read and replaced under one lock, so two checks running at once cannot
        // both report the same transition.
        wasConnected = connected_;
        connected_ = address.has_value();
        addressChanged = address != previousAddress_;
        previousAddress_ = address;
    }
    // Posting happens outside the lock because an observer may call isConnected or
    // previousWifiIPAddress, which take the same non-recursive mutex. These two cases come before
    // the address test, since gaining or losing an address also sets addressChanged.
    if (wasConnected && !address) {
        postNotification(VNKWifiConnectionManagerDidDisconnectNotification, false, std::nullopt);
        VN_LOG_DEBUG("Internet connection lost");
    } else if (!wasConnected && address) {
        postNotification(VNKWifiConnectionManagerDidConnectNotification, true, address);
        VN_LOG_DEBUG("Internet connection established");
    } else if (addressChanged) {
        // The flag and the address are always stored together, so reaching this branch means that
        // both readings had an address and the two differ.
        postNotification(VNKWifiConnectionManagerDidChangeAddressNotification, address.has_value(), address);
        VN_LOG_DEBUG("Did change IP address: " + address.value_or("(null)"));
    }
}

void VNKWifiConnectionManager::postNotification(const std::string& name, bool connected, const std::optional<std::string>& address) {
    Dictionary userInfo;
    userInfo.setObjectForKey(Value(connected), "connected");
    // The key is left out when there is no address, and vnk_wifiAddress then returns nullopt.
    if (address) userInfo.setObjectForKey(Value(*address), "address");
    platform::foundation::NotificationCenter::defaultCenter()->post(name, shared_from_this(), std::move(userInfo));
}

std::optional<std::string> vnk_wifiAddress(const platform::foundation::Notification& notification) {
    // The text lives in the value, so the value must outlive the test.
    if (const Value value = notification.userInfo.objectForKey("address"); const std::string* text = value.string()) return *text;
    return std::nullopt;
}

bool vnk_isConnectedToWifi(const platform::foundation::Notification& notification) {
    return notification.userInfo.objectForKey("connected").boolValue();
}
