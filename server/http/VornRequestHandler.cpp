#include "server/http/VornRequestHandler.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include <boost/regex.hpp>

#include "server/base/Text.h"
#include "server/http/HttpPreferences.h"
#include "server/runtime/Log.h"

namespace vorn::server {

// ---- client requirements

namespace {
std::atomic<bool> gCapabilityCheckingDisabled{false};
std::atomic<int64_t> gCapabilityCheckReadSecond{0};
}  // namespace

bool capabilityCheckingDisabled() {
    int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    int64_t last = gCapabilityCheckReadSecond.load();
    if (last == 0 || last < now) {
        gCapabilityCheckingDisabled = httpPreferenceBool("disableCapabilityChecking", false);
        gCapabilityCheckReadSecond = now;
    }
    return gCapabilityCheckingDisabled.load();
}

void removeImplicitProtocols(std::set<std::string>& protocols) { protocols.erase("webkit"); }

bool HandlerRequirements::matchesRequest(const HttpRequest& request) const {
    if (capabilityCheckingDisabled() || (protocols.empty() && platforms.empty())) return true;
    if (!request.headerMap.count("X-Vorn-Client-Capabilities") && !request.headerMap.count("X-Vorn-Client-Platform")) return true;
    std::set<std::string> clientProtocols;
    parseCapabilityString(request.getHeader("X-Vorn-Client-Capabilities"), clientProtocols);
    removeImplicitProtocols(clientProtocols);
    std::string platform = request.getHeader("X-Vorn-Client-Platform");
    if (!platform.empty() && !platforms.empty() && !platforms.count("*") && !platforms.count(platform)) {
        logMessage(LOG_LEVEL_DEBUG, "(Capabilities) Platform '%s' not matched by plugin platform requirements", platform.c_str());
        return false;
    }
    if (protocols.empty()) return true;
    for (const std::string& protocol : clientProtocols) {
        logMessage(LOG_LEVEL_DEBUG, "(Capabilities) Looking for protocol '%s' in handler.", protocol.c_str());
        if (protocols.count(protocol)) {
            logMessage(LOG_LEVEL_DEBUG, "(Capabilities) Match on protocol '%s'", protocol.c_str());
            return true;
        }
    }
    logMessage(LOG_LEVEL_DEBUG, "(Capabilities) Platform '%s' not matched by plugin platform requirements", platform.c_str());
    return false;
}

// ---- handler base

HttpReplyPtr VornRequestHandler::handleRequestParts(const std::vector<std::string>&, const Parameters&, const std::string&,
                                                    const HttpRequest::HeaderList&) {
    return HttpReply::create(503);
}

HttpReplyPtr VornRequestHandler::handle(HttpRequest& request) {
    return handleRequestParts(request.pathComponents, request.parameters, request.query, request.headers);
}

std::shared_ptr<ProviderInfo> VornRequestHandler::providerForPrefix(const std::string& prefix) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return providers_[prefix];
}

void VornRequestHandler::registerProvider(const std::string& prefix, std::shared_ptr<ProviderInfo> provider) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    providers_[prefix] = std::move(provider);
}

std::map<std::string, std::shared_ptr<ProviderInfo>> VornRequestHandler::providers() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return providers_;
}

bool VornRequestHandler::matchesRoute(const HttpRequest& request, Parameters& parameters, const std::string& method,
                                      const std::string& route) const {
    if (request.method != method && !(request.method == "HEAD" && method == "GET")) return false;
    std::vector<std::string> prefixes;
    getPrefixes(prefixes);
    return matchRouteTemplate(request, parameters, route, prefixes);
}

bool VornRequestHandler::matchesPath(const HttpRequest& request, Parameters& parameters, const std::string& route) const {
    return matchesRoute(request, parameters, request.method, route);
}

// ---- route templates

namespace {

std::string trimSlashes(const std::string& text) {
    size_t first = text.find_first_not_of('/');
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of('/');
    return text.substr(first, last - first + 1);
}

struct RouteSegment {
    std::string name;
    bool isParameter = false;
};

// Literal segments are taken as regular-expression text, as route authors write them. Paths come
// from peers and may be as long as a request head: the matcher must not recurse per character,
// and "^" and "." keep their single-line meaning.
constexpr boost::regex::flag_type kRouteSyntax = boost::regex::perl | boost::regex::no_mod_m | boost::regex::no_mod_s;

struct CompiledRoute {
    boost::regex pattern;
    std::vector<RouteSegment> segments;
};

CompiledRoute compileRoute(const std::string& routeTemplate) {
    CompiledRoute route;
    std::string trimmed = trimSlashes(routeTemplate);
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= trimmed.size()) {
        size_t pos = trimmed.find('/', start);
        if (pos == std::string::npos) pos = trimmed.size();
        if (pos > start) pieces.push_back(trimmed.substr(start, pos - start));
        start = pos + 1;
    }
    if (pieces.empty()) pieces.push_back("");
    std::string pattern;
    for (const std::string& piece : pieces) {
        RouteSegment segment;
        if (piece.size() > 2 && piece.front() == '{' && piece.back() == '}') {
            segment = {piece.substr(1, piece.size() - 2), true};
            pattern += "/([^/]+)";
        } else if (piece.size() > 3 && piece.front() == '{' && piece[piece.size() - 2] == '}' && piece.back() == '?') {
            segment = {piece.substr(1, piece.size() - 3), true};
            pattern += "/([^/]+)?";
        } else {
            segment = {piece, false};
            pattern += "/(" + piece + ")";
        }
        route.segments.push_back(segment);
    }
    pattern.erase(0, 1);
    if (pattern.empty()) pattern = ".{0}";
    route.pattern = boost::regex(pattern, kRouteSyntax);
    return route;
}

// Every request tries the handlers' templates in turn; compiling each one's expression for every
// request cost more than answering a small request. Templates are texts of our own handlers, so
// the map stays small; the bound only guards against a caller that builds them.
std::shared_ptr<const CompiledRoute> compiledRoute(const std::string& routeTemplate) {
    constexpr std::size_t kKeptRoutes = 1024;
    static std::mutex mutex;
    static std::unordered_map<std::string, std::shared_ptr<const CompiledRoute>> routes;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = routes.find(routeTemplate);
        if (found != routes.end()) return found->second;
    }
    auto route = std::make_shared<const CompiledRoute>(compileRoute(routeTemplate));
    std::lock_guard<std::mutex> lock(mutex);
    if (routes.size() >= kKeptRoutes) routes.clear();
    return routes.emplace(routeTemplate, std::move(route)).first->second;
}

}  // namespace

bool matchRouteTemplate(const HttpRequest& request, VornRequestHandler::Parameters& parameters, const std::string& routeTemplate,
                        const std::vector<std::string>& prefixes) {
    const std::shared_ptr<const CompiledRoute> compiled = compiledRoute(routeTemplate);
    const CompiledRoute& route = *compiled;
    std::string path = request.uri.substr(0, request.uri.find('?'));
    path = trimSlashes(path);
    for (const std::string& rawPrefix : prefixes) {
        std::string prefix = trimSlashes(rawPrefix);
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        std::string rest = trimSlashes(path.substr(prefix.size()));
        boost::smatch match;
        if (!boost::regex_match(rest, match, route.pattern)) continue;
        for (size_t i = 0; i < route.segments.size(); ++i) {
            if (route.segments[i].isParameter && match[i + 1].matched) parameters[route.segments[i].name] = match[i + 1].str();
        }
        return true;
    }
    return false;
}

int playStateFromString(const std::string& text) {
    if (text == "paused") return 1;
    if (text == "buffering") return 2;
    if (text == "stopped") return 3;
    return 0;
}

void applyContainerPaging(const HttpRequest& request, MediaContainer& container, int total) {
    auto startIt = request.headerMap.find("X-Vorn-Container-Start");
    auto sizeIt = request.headerMap.find("X-Vorn-Container-Size");
    if (startIt == request.headerMap.end() || sizeIt == request.headerMap.end()) return;
    int start = 0, size = 0;
    if (!tryParseInt32(startIt->second, start) || !tryParseInt32(sizeIt->second, size))
        throw std::invalid_argument("Container paging value is not an integer");
    if (start >= 0 && size >= 0) container.setSerializationRange(start, size, total);
}

}  // namespace vorn::server
