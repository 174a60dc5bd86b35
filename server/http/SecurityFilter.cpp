/*
 * Decides whether a request comes from the local network by comparing the peer's address with
 * loopback, the configured networks or the server's own subnet. Addresses arrive as text, are
 * parsed into network byte order and are compared under a mask in that same order, so no step
 * converts them back. The configured networks are read from the preferences again for each IPv4
 * peer that is not loopback, so no list is kept between requests.
 */
#include "server/http/SecurityFilter.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <stdexcept>

#include "server/base/Text.h"
#include "server/http/HttpPreferences.h"
#include "server/http/HttpRequest.h"
#include "server/runtime/Log.h"
#include "server/runtime/NetworkServices.h"

namespace vorn::server {

namespace {

struct ParsedAddress {
    bool isV4 = false;  // IPv4, or IPv4-mapped IPv6 converted
    uint32_t v4 = 0;    // network byte order
    in6_addr v6{};
};

ParsedAddress parseAddress(const std::string& text) {
    ParsedAddress parsed;
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        parsed.isV4 = true;
        parsed.v4 = v4.s_addr;
        return parsed;
    }
    // inet_pton does not take a zone, so fe80::1%eth0 is cut to fe80::1; without a % the whole
    // text is kept.
    std::string bare = text.substr(0, text.find('%'));
    if (::inet_pton(AF_INET6, bare.c_str(), &parsed.v6) != 1) throw std::invalid_argument("Invalid address: " + text);
    if (IN6_IS_ADDR_V4MAPPED(&parsed.v6)) {
        parsed.isV4 = true;
        std::memcpy(&parsed.v4, &parsed.v6.s6_addr[12], 4);
    }
    return parsed;
}

std::string dotted(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {0};
    in_addr value{};
    value.s_addr = address;
    ::inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

std::vector<std::string> splitKeepingEmpty(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t pos = text.find(separator, start);
        if (pos == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

const char* kFormatError = "The allowedNetwork preference is not in the format ip/network";

}  // namespace

void SecurityFilter::parseAllowedNetworks(const std::string& value, std::vector<AllowedNetwork>& list) {
    // Splitting an empty value would give one empty piece and log a format error for a preference
    // that is not set.
    if (value.empty()) return;
    for (const std::string& piece : splitKeepingEmpty(value, ',')) {
        std::vector<std::string> parts = splitKeepingEmpty(piece, '/');
        in_addr network{};
        if (parts.size() != 2 || ::inet_pton(AF_INET, parts[0].c_str(), &network) != 1) {
            logMessage(LOG_LEVEL_ERROR, "%s", kFormatError);
            continue;
        }
        AllowedNetwork entry;
        entry.network = network.s_addr;
        in_addr mask{};
        // A dotted mask is tried first; a bare number such as "24" is not a dotted address, so it
        // falls through to the prefix branch.
        if (::inet_pton(AF_INET, parts[1].c_str(), &mask) == 1) {
            entry.mask = mask.s_addr;
        } else {
            int prefix = -1;
            if (!tryParseInt32(parts[1], prefix) || prefix < 0 || prefix > 32) {
                logMessage(LOG_LEVEL_ERROR, "%s", kFormatError);
                continue;
            }
            // Prefix 24 gives 0xFFFFFF00, or 255.255.255.0. Prefix 0 is handled apart because
            // shifting a 32-bit value by 32 is undefined.
            uint32_t bits = prefix == 0 ? 0u : 0xFFFFFFFFu << (32 - prefix);
            entry.mask = htonl(bits);
        }
        list.push_back(entry);
    }
}

void SecurityFilter::getAllowedNetworks(std::vector<AllowedNetwork>& list) {
    parseAllowedNetworks(httpPreferenceString("allowedNetworks", ""), list);
}

std::string netmaskForAddress(const std::string& address) {
    for (const NetworkInterface& interface : NetworkInterface::getAll())
        if (interface.address == address) return interface.netmask;
    return "255.255.255.0";
}

bool SecurityFilter::isLocalRequest(const HttpRequest& request) {
    if (request.hasForeignOrigin() || request.hasNamedHost()) return false;
    ParsedAddress remote = parseAddress(request.remoteAddress);
    // An IPv6 peer that is not IPv4-mapped counts as local only from ::1; the networks and masks
    // below are IPv4.
    if (!remote.isV4) return IN6_IS_ADDR_LOOPBACK(&remote.v6);
    static const uint32_t kLoopback = htonl(INADDR_LOOPBACK);
    if (remote.v4 == kLoopback) return true;

    ParsedAddress server = parseAddress(request.localAddress);
    std::vector<AllowedNetwork> networks;
    getAllowedNetworks(networks);
    // Without an IPv4 address on the server side an IPv4 peer shares no subnet with it.
    if (!server.isV4) return false;
    if (!networks.empty()) {
        std::string remoteText = dotted(remote.v4);
        for (const AllowedNetwork& entry : networks) {
            logMessage(LOG_LEVEL_VERBOSE, "Comparing request from %s against %s/%s", remoteText.c_str(), dotted(entry.network).c_str(),
                       dotted(entry.mask).c_str());
            if ((entry.network & entry.mask) == (remote.v4 & entry.mask)) return true;
        }
        // Once there are configured networks they replace the subnet test, so a peer on the
        // server's own subnet is not local unless an entry covers it.
        return false;
    }
    in_addr mask{};
    if (::inet_pton(AF_INET, netmaskForAddress(dotted(server.v4)).c_str(), &mask) != 1) ::inet_pton(AF_INET, "255.255.255.0", &mask);
    return (server.v4 & mask.s_addr) == (remote.v4 & mask.s_addr);
}

// An unreadable address throws out of isLocalRequest before the filter's own check is called.
int SecurityFilter::check(HttpRequest& request) { return check(request, isLocalRequest(request)); }

}  // namespace vorn::server
