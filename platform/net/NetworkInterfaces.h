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

// Nothing when the system cannot list them.
std::optional<std::vector<InterfaceAddress>> networkInterfaceAddresses();

}  // namespace platform::net
