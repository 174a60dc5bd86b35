#pragma once
// The system's network interfaces with their addresses, one entry per address as the system
// lists them (an interface without an address still has an entry, so names can be looked for).

#include <optional>
#include <string>
#include <vector>

namespace platform::net {

struct InterfaceAddress {
    std::string name;
    bool up = false;
    bool running = false;
    bool loopback = false;
    // AF_INET or AF_INET6 with `address` in numeric form; any other family leaves it empty.
    int family = 0;
    std::string address;
    // An IPv6 link-local address reaches no other network.
    bool linkLocal = false;
};

// The phone's name for its Wi-Fi interface, which the kit looks for.
inline constexpr const char* kWifiInterfaceName = "en0";

// Nothing when the system cannot list them. The host's link to the local network plays the
// phone's Wi-Fi: its entries are listed a second time under kWifiInterfaceName (see
// withWifiInterface), so that the device's own server is published on the local network.
std::optional<std::vector<InterfaceAddress>> networkInterfaceAddresses();

// The list with the entries of the interface that plays Wi-Fi repeated under kWifiInterfaceName:
// the interface named by `configured` (VORN_WIFI_INTERFACE), else the first one that is up,
// running, not loopback and has an IPv4 address. With `loopbackOnly` (VORN_NET_LOOPBACK_ONLY)
// only a configured interface plays it, since such a process must reach no local network. A host
// that has an interface of that name keeps the list as it is.
std::vector<InterfaceAddress> withWifiInterface(std::vector<InterfaceAddress> interfaces, const std::string& configured, bool loopbackOnly);

}  // namespace platform::net
