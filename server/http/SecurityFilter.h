#pragma once
// Judges every request before routing and may replace every reply on its way out.
// Verdicts: 0 none, 1 refuse, 2 allow; the dispatcher ORs them and lets only exactly 2 through.
#include <cstdint>
#include <string>
#include <vector>

#include "server/http/HttpReply.h"

namespace vorn::server {

class HttpRequest;

// One "allowedNetworks" entry, both values in network byte order.
struct AllowedNetwork {
    uint32_t network = 0;
    uint32_t mask = 0;
};

class SecurityFilter {
public:
    enum Verdict : int { kNoVerdict = 0, kRefuse = 1, kAllow = 2 };

    virtual ~SecurityFilter() = default;
    virtual int check(HttpRequest& request, bool isLocal) = 0;
    virtual void filterReply(HttpRequest& request, HttpReplyPtr& reply) {}

    // Works out whether the request is local and asks the filter's own check.
    int check(HttpRequest& request);

    // Loopback, then the allowed networks, else the server's own subnet. A request carrying a
    // foreign web Origin is never local: a page in a browser must not borrow the device's
    // trust. Throws std::invalid_argument when the peer's address cannot be read.
    static bool isLocalRequest(const HttpRequest& request);

    // Appends the entries of the preference "allowedNetworks" ("ip/mask" or "ip/prefix",
    // comma-separated). An entry that does not parse is logged and skipped, so that one typo
    // cannot fail every request.
    static void getAllowedNetworks(std::vector<AllowedNetwork>& list);
    static void parseAllowedNetworks(const std::string& value, std::vector<AllowedNetwork>& list);
};

// The dotted netmask of the local interface with exactly this address, else "255.255.255.0".
std::string netmaskForAddress(const std::string& address);

}  // namespace vorn::server
