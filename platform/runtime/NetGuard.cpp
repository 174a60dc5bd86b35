#include "platform/runtime/NetGuard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::runtime {

namespace {

bool loopbackOnly() {
    const char* value = std::getenv("VORN_NET_LOOPBACK_ONLY");
    return value && std::strcmp(value, "1") == 0;
}

bool isLoopbackV4(const in_addr& address) { return (ntohl(address.s_addr) >> 24) == 127; }

// "a.b.c.d:port" or "[v6]:port"; a mapped IPv4 address prints as IPv4.
std::string describe(const struct sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    port = ntohs(v6->sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
        inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
        return std::string(text) + ":" + std::to_string(port);
    }
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(port);
}

}  // namespace

std::string netGuardRefusal(const struct sockaddr* address) {
    if (!loopbackOnly()) return {};
    std::string refusal;
    if (!address) {
        refusal = "refused a connection without an address (VORN_NET_LOOPBACK_ONLY=1)";
    } else if (address->sa_family == AF_INET) {
        if (isLoopbackV4(reinterpret_cast<const sockaddr_in*>(address)->sin_addr)) return {};
    } else if (address->sa_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return {};
        if (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127) return {};
    } else if (address->sa_family == AF_UNIX) {
        // A local socket never leaves the machine.
        return {};
    } else {
        refusal = "refused a connection of address family " + std::to_string(address->sa_family) + " (VORN_NET_LOOPBACK_ONLY=1)";
    }
    if (refusal.empty()) refusal = "refused a connection to " + describe(address) + ": only loopback is allowed (VORN_NET_LOOPBACK_ONLY=1)";
    std::fprintf(stderr, "net guard: %s\n", refusal.c_str());
    return refusal;
}

}  // namespace platform::runtime
