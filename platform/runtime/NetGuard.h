#pragma once
// The guard every outbound socket of the process passes before it connects or sends. Tests and
// CI set VORN_NET_LOOPBACK_ONLY=1, so that a destination that slipped in from a fixture, a
// redirect or a default setting fails at once, and loudly, instead of reaching a real network.

#include <string>

struct sockaddr;

namespace platform::runtime {

// Empty when a packet may go to the address. While VORN_NET_LOOPBACK_ONLY is "1" only loopback
// addresses pass (127.0.0.0/8, ::1 and 127/8 mapped into IPv6); any other address is refused,
// with a line on standard error and the reason returned ("... 192.0.2.1:80 ..."). The address is
// a resolved one: names are never judged by how they look.
std::string netGuardRefusal(const struct sockaddr* address);

}  // namespace platform::runtime
