#include "platform/runtime/NetGuard.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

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

// "localhost" and address literals (IPv6 with or without brackets) need no lookup.
bool needsNoLookup(std::string name) {
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    unsigned char buffer[sizeof(in6_addr)];
    return name == "localhost" || inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

// The host and port (the scheme's own when none is given) of a URL; an empty host when it has none.
std::pair<std::string, std::string> hostAndPort(const std::string& url) {
    std::pair<std::string, std::string> result;
    CURLU* parsed = curl_url();
    if (!parsed) return result;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) result.first = host;
        if (curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) result.second = port;
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return result;
}

// The host the URL's transfer connects to: a "host:port" that `connectTo` maps ("address:port")
// goes to that address; an empty address keeps the URL's host.
std::string connectedHost(const std::string& url, const std::map<std::string, std::string>& connectTo) {
    auto [host, port] = hostAndPort(url);
    const std::string endpoint = host + ":" + port;
    for (const auto& [from, to] : connectTo) {
        if (strcasecmp(from.c_str(), endpoint.c_str()) != 0) continue;
        const std::string mapped = to.substr(0, to.rfind(':'));
        if (!mapped.empty()) return mapped;
        break;
    }
    return host;
}

bool isLoopbackHost(std::string name) {
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (name == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return isLoopbackV4(v4);
    in6_addr v6{};
    if (inet_pton(AF_INET6, name.c_str(), &v6) != 1) return false;
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

}  // namespace

const char* proxyForURL(const std::string& url, const std::map<std::string, std::string>& connectTo) {
    // Under the loopback-only rule a proxy is a way out: one on loopback would pass the guard of
    // its socket and carry the request on to the address the guard must refuse.
    if (loopbackOnly()) return "";
    return isLoopbackHost(connectedHost(url, connectTo)) ? "" : nullptr;
}

std::string netGuardNameRefusal(const std::string& url, const std::map<std::string, std::string>& connectTo) {
    if (!loopbackOnly()) return {};
    auto [host, port] = hostAndPort(url);
    // Without a host nothing is looked up; a URL the transfer library cannot read fails there.
    if (host.empty()) return {};
    std::string looksUp = host;
    const std::string endpoint = host + ":" + port;
    for (const auto& [from, to] : connectTo) {
        if (strcasecmp(from.c_str(), endpoint.c_str()) != 0) continue;
        // "address:port"; an empty address keeps the URL's host.
        const std::string mapped = to.substr(0, to.rfind(':'));
        if (!mapped.empty()) looksUp = mapped;
        break;
    }
    if (needsNoLookup(looksUp)) return {};
    std::string refusal = "refused a lookup of " + looksUp + ": only loopback is allowed (VORN_NET_LOOPBACK_ONLY=1)";
    std::fprintf(stderr, "net guard: %s\n", refusal.c_str());
    return refusal;
}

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
