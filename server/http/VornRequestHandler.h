#pragma once
// Base of every request handler, and the paging of the containers its answers are built in.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"
#include "server/serialization/Directory.h"
#include "server/serialization/MediaContainer.h"

namespace vorn::server {

// What a client must offer for a handler to be listed for it (see matchesRequest).
struct HandlerRequirements {
    std::set<std::string> protocols;
    std::set<std::string> platforms;  // "*" stands for every platform

    bool matchesRequest(const HttpRequest& request) const;
};
// The preference "disableCapabilityChecking", re-read at most once a second.
bool capabilityCheckingDisabled();
void removeImplicitProtocols(std::set<std::string>& protocols);

class VornRequestHandler {
public:
    using Parameters = std::map<std::string, std::string>;

    virtual ~VornRequestHandler() = default;
    virtual HttpReplyPtr handleRequestParts(const std::vector<std::string>& pathComponents, const Parameters& parameters,
                                            const std::string& query, const HttpRequest::HeaderList& headers);
    virtual HttpReplyPtr handle(HttpRequest& request);
    virtual void scrobble(HttpRequest& request, const std::string& key, const std::string& uri) {}
    virtual void unscrobble(HttpRequest& request, const std::string& key, const std::string& uri) {}
    virtual void progress(HttpRequest& request, const std::string& key, const std::string& uri, int timeMs, int state) {}
    virtual void rate(HttpRequest& request, const std::string& key, const std::string& uri, double rating) {}
    virtual void getPrefixes(std::vector<std::string>& prefixes) const {}
    // The largest body this handler takes for the request, asked on its head (path and
    // parameters split, filters passed) before a byte of the body is read: a longer one is
    // refused unread with 413. The server's own caps apply below it.
    virtual uint64_t maxRequestBody(const HttpRequest& request) const { return UINT64_MAX; }
    virtual void viewChange(HttpRequest& request, const std::string& viewGroup, int viewMode, int sortMode, int sortAsc,
                            const std::string& product) {}
    // Reserved operations for handlers still to come; nothing calls them yet.
    virtual int reservedSlot10() { return 0; }
    virtual void reservedSlot11() {}
    virtual std::string getIdentifier() const = 0;
    // Reserved operations for handlers still to come; nothing calls them yet.
    virtual int reservedSlot13() { return -1; }
    virtual bool reservedSlot14() { return false; }
    virtual int reservedSlot15() { return 1; }

    // The provider record of one of this handler's prefixes, or null.
    std::shared_ptr<ProviderInfo> providerForPrefix(const std::string& prefix);
    void registerProvider(const std::string& prefix, std::shared_ptr<ProviderInfo> provider);
    std::map<std::string, std::shared_ptr<ProviderInfo>> providers();

    // Method equal (HEAD also matches GET) and path under one of the prefixes matching route.
    // For handlers that route their own paths; none does yet.
    bool matchesRoute(const HttpRequest& request, Parameters& parameters, const std::string& method, const std::string& route) const;
    bool matchesPath(const HttpRequest& request, Parameters& parameters, const std::string& route) const;

    HandlerRequirements requirements;

protected:
    std::recursive_mutex lock_;
    std::map<std::string, std::shared_ptr<ProviderInfo>> providers_;
};

// Matches the request path (query cut, "/" trimmed) after one of the prefixes against a
// template of literal and {name} / {name?} segments, filling parameters on success.
bool matchRouteTemplate(const HttpRequest& request, VornRequestHandler::Parameters& parameters, const std::string& routeTemplate,
                        const std::vector<std::string>& prefixes);

// 1 paused, 2 buffering, 3 stopped, 0 playing for any other text.
int playStateFromString(const std::string& text);

// Applies "X-Vorn-Container-Start"/"-Size" from the header map; a value that is not a
// 32-bit integer throws std::invalid_argument (handlers answer 400).
void applyContainerPaging(const HttpRequest& request, MediaContainer& container, int total);

}  // namespace vorn::server
