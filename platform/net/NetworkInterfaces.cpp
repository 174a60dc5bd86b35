/*
 * Reads the system's interface list into plain values and then lets one interface stand in for
 * Wi-Fi. networkInterfaceAddresses copies each entry out of the system's list, frees that list and
 * passes the copies with two environment settings to withWifiInterface. That second step makes no
 * system calls and depends on its arguments alone.
 */
#include "platform/net/NetworkInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace platform::net {

std::optional<std::vector<InterfaceAddress>> networkInterfaceAddresses() {
    ifaddrs* list = nullptr;
    // A failed call gives nullopt, which callers can tell from an empty list.
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::vector<InterfaceAddress> found;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        InterfaceAddress interface;
        interface.name = entry->ifa_name ? entry->ifa_name : "";
        interface.up = entry->ifa_flags & IFF_UP;
        interface.running = entry->ifa_flags & IFF_RUNNING;
        interface.loopback = entry->ifa_flags & IFF_LOOPBACK;
        // The system may list an interface with no address; it is still added below, with family 0
        // and empty text.
        if (entry->ifa_addr) {
            char text[INET6_ADDRSTRLEN] = {};
            if (entry->ifa_addr->sa_family == AF_INET) {
                const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
                // The family is set only once the text conversion succeeds, so a nonzero family
                // implies a filled address.
                if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) {
                    interface.family = AF_INET;
                    interface.address = text;
                }
            } else if (entry->ifa_addr->sa_family == AF_INET6) {
                const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
                if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) {
                    interface.family = AF_INET6;
                    interface.address = text;
                    interface.linkLocal = IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr);
                }
            }
        }
        found.push_back(std::move(interface));
    }
    freeifaddrs(list);
    const char* configured = std::getenv("VORN_WIFI_INTERFACE");
    const char* loopbackOnly = std::getenv("VORN_NET_LOOPBACK_ONLY");
    // An unset interface variable counts as empty, and only the exact value "1" turns
    // loopback-only on.
    return withWifiInterface(std::move(found), configured ? configured : "", loopbackOnly && std::strcmp(loopbackOnly, "1") == 0);
}

std::vector<InterfaceAddress> withWifiInterface(std::vector<InterfaceAddress> interfaces, const std::string& configured,
                                                bool loopbackOnly) {
    auto named = [&](const std::string& name) {
        return std::any_of(interfaces.begin(), interfaces.end(), [&](const InterfaceAddress& entry) { return entry.name == name; });
    };
    if (named(kWifiInterfaceName)) return interfaces;
    std::string chosen = configured;
    if (chosen.empty() && !loopbackOnly) {
        // List order decides between several candidates. The IPv4 test only picks the name; the
        // loop below then repeats that interface's other entries too, IPv6 included.
        auto link = std::find_if(interfaces.begin(), interfaces.end(), [](const InterfaceAddress& entry) {
            return entry.up && entry.running && !entry.loopback && entry.family == AF_INET && !entry.address.empty();
        });
        if (link != interfaces.end()) chosen = link->name;
    }
    // A configured name that is not in the list leaves it unchanged; there is no fallback to the
    // automatic choice.
    if (chosen.empty() || !named(chosen)) return interfaces;
    // The count is taken before the list grows, so only original entries are visited, and indices
    // stay valid when push_back reallocates. For example, lo, eth0 (IPv4) and eth0 (IPv6) with
    // eth0 chosen become five entries, the last two named en0.
    const size_t count = interfaces.size();
    for (size_t i = 0; i < count; ++i) {
        if (interfaces[i].name != chosen) continue;
        InterfaceAddress alias = interfaces[i];
        alias.name = kWifiInterfaceName;
        interfaces.push_back(std::move(alias));
    }
    return interfaces;
}

}  // namespace platform::net
