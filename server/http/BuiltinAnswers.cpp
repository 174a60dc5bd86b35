#include "server/http/BuiltinAnswers.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "server/base/RequestText.h"
#include "server/base/Text.h"
#include "server/base/UrlCoding.h"
#include "server/http/ConfinedPath.h"
#include "server/http/HttpPreferences.h"
#include "server/http/RequestHandlerRegistry.h"
#include "server/http/VornRequestHandler.h"
#include "server/runtime/Log.h"
#include "server/runtime/MachineIdentifier.h"
#include "server/runtime/NetworkServices.h"
#include "server/runtime/Paths.h"
#include "server/serialization/Directory.h"

namespace vorn::server {

namespace {

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool hasParameter(const HttpRequest& request, const char* name) { return request.parameters.count(name) > 0; }

std::string parameter(const HttpRequest& request, const char* name) {
    auto it = request.parameters.find(name);
    return it == request.parameters.end() ? std::string() : it->second;
}

// A number a client must send: absent or malformed means the report is refused.
bool requiredInt(const HttpRequest& request, const char* name, int& value) {
    return hasParameter(request, name) && tryParseInt32(parameter(request, name), value);
}

void addIdentity(MediaContainer& container) {
    container.setAttribute("machineIdentifier", getProcessedMachineIdentifier());
    container.setAttribute("version", getServerVersion());
}

const std::vector<std::string>& unlistedSegments() {
    static const std::vector<std::string> segments = {"accounts", "log",  "myvorn", "security", "services",
                                                      "status",   "tsp:", "dlna",   "sync"};
    return segments;
}

std::vector<std::string> prefixesOf(const VornRequestHandler& handler) {
    std::vector<std::string> prefixes;
    handler.getPrefixes(prefixes);
    return prefixes;
}

}  // namespace

std::string webClientBaseDirectory() { return getPluginsResourcePath("WebClient.bundle/Contents/Resources"); }

HttpReplyPtr ServerBuiltinAnswers::root(HttpRequest& request, RequestHandlerRegistry& registry) {
    auto container = std::make_shared<MediaContainer>();
    addIdentity(*container);
    container->setAttribute("friendlyName", getFriendlyName());
    container->setAttribute("platform", getPlatformName());
    container->setAttribute("platformVersion", getPlatformVersion());
    container->setAttribute("updatedAt", std::to_string(getServerUpdatedAt()));
    container->setAttribute("requestParametersInCookie", "1");
    container->setAttribute("readOnlyPlaylists", "1");
    container->setAttribute("multiuser", "1");
    if (httpPreferenceBool("allowMediaDeletion", false) && request.hasFullAccess()) container->setAttribute("allowMediaDeletion", "1");
    if (HttpServer* server = HttpServer::instance(); server && server->certificateInstalled()) container->setAttribute("certificate", "1");

    std::vector<std::string> segments;
    for (const auto& handler : registry.snapshot()) {
        if (!handler->requirements.matchesRequest(request)) continue;
        for (const std::string& prefix : prefixesOf(*handler)) {
            if (prefix.size() < 2) continue;
            size_t end = prefix.find('/', 1);
            std::string segment = prefix.substr(1, end == std::string::npos ? std::string::npos : end - 1);
            if (segment == ":" || (end != std::string::npos && prefix.compare(end, 3, "/:/") == 0)) continue;
            const auto& unlisted = unlistedSegments();
            if (std::find(unlisted.begin(), unlisted.end(), segment) != unlisted.end()) continue;
            segments.push_back(segment);
        }
    }
    std::sort(segments.begin(), segments.end());
    for (auto it = segments.begin(); it != segments.end();) {
        auto next = std::upper_bound(it, segments.end(), *it);
        auto directory = Directory::createWithTitle(*it);
        directory->setAttribute("count", std::to_string(next - it));
        container->addChild(directory);
        it = next;
    }
    return createSerializedReply(container, request);
}

HttpReplyPtr ServerBuiltinAnswers::builtinPath(HttpRequest& request, const std::string& decodedTarget, RequestHandlerRegistry& registry) {
    const auto& components = request.pathComponents;
    const std::string second = components.size() >= 2 ? components[1] : std::string();
    const bool two = components.size() == 2;
    if (startsWith(decodedTarget, "/:/resources/")) return resourceFile(decodedTarget);
    if (two && second == "identity") return identity(request);
    if (two && (second == "crossdomain.xml" || second == "clientaccesspolicy.xml")) return policyFile(second);
    if (two && second == "favicon.ico") return icon();
    if (components.size() >= 2 && second == "connections" && request.accountId == 1) return connectionList();
    if (components.size() >= 2 && (second == "web" || second == "manage")) return webClient(request);
    if (startsWith(decodedTarget, "/:/scrobble") || startsWith(decodedTarget, "/:/unscrobble") || startsWith(decodedTarget, "/:/progress"))
        return playStateReport(request, decodedTarget, registry);
    if (startsWith(decodedTarget, "/:/viewChange")) return viewChange(request, registry);
    if (startsWith(decodedTarget, "/:/rate")) return rating(request, registry);
    return nullptr;
}

// Peers poll the identity to learn whether the server is there: it is made of two preferences,
// and the filters let it through on its path alone.
bool ServerBuiltinAnswers::answersFromMemory(const HttpRequest& request) const {
    return request.uri == "/identity" && (request.method == "GET" || request.method == "HEAD");
}

HttpReplyPtr ServerBuiltinAnswers::identity(HttpRequest& request) {
    auto container = std::make_shared<MediaContainer>();
    addIdentity(*container);
    return createSerializedReply(container, request);
}

HttpReplyPtr ServerBuiltinAnswers::resourceFile(const std::string& decodedTarget) {
    // Everything after "/:/resources", cut before any query, under the resources' Graphics.
    std::string relative = decodedTarget.substr(12);
    relative = relative.substr(0, relative.find('?'));
    std::string path = resolveUnder(getResourcePath("Graphics"), relative);
    if (path.empty()) return HttpReply::create(404);
    return HttpReply::createFileReply(path, -1, -1, "");
}

HttpReplyPtr ServerBuiltinAnswers::policyFile(const std::string& name) {
    return HttpReply::createFileReply(getResourcePath(name), -1, -1, "text/xml");
}

HttpReplyPtr ServerBuiltinAnswers::icon() { return HttpReply::createFileReply(getResourcePath("Graphics/favicon.ico"), -1, -1, ""); }

HttpReplyPtr ServerBuiltinAnswers::connectionList() { return HttpReply::create(200, HttpServer::describeConnections(), "text/plain"); }

HttpReplyPtr ServerBuiltinAnswers::webClient(HttpRequest& request) {
    const auto& components = request.pathComponents;
    if (components.size() == 2) return HttpReply::createRedirect(request, "/web/index.html", 301);
    std::string base = webClientBaseDirectory();
    if (!isDirectory(base)) return HttpReply::create(404);
    std::vector<std::string> parts;
    for (size_t i = 2; i < components.size(); ++i) {
        std::string part;
        if (!urlDecode(components[i], part, false)) return HttpReply::create(404);
        parts.push_back(part);
    }
    std::string path = resolveUnder(base, parts);
    logMessage(LOG_LEVEL_DEBUG, "Final path: %s", loggableRequestText(path).c_str());
    if (path.empty() || !fileExists(path) || isDirectory(path)) return HttpReply::create(404);
    HttpReplyPtr reply = HttpReply::createFileReply(path, -1, -1, "");
    if (path.size() >= 5 && path.compare(path.size() - 5, 5, ".html") == 0) reply->addHeader("Cache-Control", "no-cache");
    return reply;
}

HttpReplyPtr ServerBuiltinAnswers::playStateReport(HttpRequest& request, const std::string& decodedTarget,
                                                   RequestHandlerRegistry& registry) {
    if (!request.hasFullAccess() && request.accountId == 1) {
        logMessage(LOG_LEVEL_INFO,
                   "We're not processing the status request, because we came in with non-super-token and no account "
                   "information.");
        return HttpReply::create(404);
    }
    if (!hasParameter(request, "identifier") || (!hasParameter(request, "key") && !hasParameter(request, "uri")))
        return HttpReply::create(404);
    const bool scrobble = startsWith(decodedTarget, "/:/scrobble");
    const bool unscrobble = startsWith(decodedTarget, "/:/unscrobble");
    int timeMs = 0;
    if (!scrobble && !unscrobble && !requiredInt(request, "time", timeMs)) return HttpReply::create(400);
    std::string uri = parameter(request, "uri");
    std::string key = hasParameter(request, "key") ? parameter(request, "key") : uri;
    if (auto handler = registry.findByIdentifier(parameter(request, "identifier"))) {
        // A key the handler cannot take as an item (a number it needs, a path it refuses) is the
        // client's mistake, not the server's.
        try {
            if (scrobble)
                handler->scrobble(request, key, uri);
            else if (unscrobble)
                handler->unscrobble(request, key, uri);
            else
                handler->progress(request, key, uri, timeMs, playStateFromString(parameter(request, "state")));
        } catch (const std::invalid_argument&) {
            return HttpReply::create(400);
        }
    }
    return HttpReply::create(200);
}

HttpReplyPtr ServerBuiltinAnswers::viewChange(HttpRequest& request, RequestHandlerRegistry& registry) {
    if (!hasParameter(request, "viewGroup") || !hasParameter(request, "identifier")) return HttpReply::create(404);
    auto handler = registry.findByIdentifier(parameter(request, "identifier"));
    if (!handler) return HttpReply::create(404);
    std::string product = request.getParameter("X-Vorn-Product");
    if (product.empty()) product = "Vorn";
    int viewMode = 0, sortMode = 0, sortAsc = 0;
    if (!requiredInt(request, "viewMode", viewMode) || !requiredInt(request, "sortMode", sortMode) ||
        !requiredInt(request, "sortAsc", sortAsc))
        return HttpReply::create(400);
    handler->viewChange(request, parameter(request, "viewGroup"), viewMode, sortMode, sortAsc, product);
    return HttpReply::create(200);
}

HttpReplyPtr ServerBuiltinAnswers::rating(HttpRequest& request, RequestHandlerRegistry& registry) {
    if (!hasParameter(request, "key") || !hasParameter(request, "identifier") || !hasParameter(request, "rating"))
        return HttpReply::create(404);
    std::string identifier = parameter(request, "identifier");
    auto handler = registry.findByIdentifier(identifier);
    if (!handler) {
        logMessage(LOG_LEVEL_WARN, "Couldn't find plug-in with identifier '%s' to rate.", loggableRequestText(identifier).c_str());
        return HttpReply::create(404);
    }
    double value = 0;
    if (!tryParseDouble(parameter(request, "rating"), value)) return HttpReply::create(400);
    // Ratings are stored as 32-bit floats: what does not fit, and NaN, is no rating.
    float rating = static_cast<float>(value);
    if (!std::isfinite(value) || !std::isfinite(rating)) return HttpReply::create(400);
    try {
        handler->rate(request, parameter(request, "key"), parameter(request, "uri"), rating);
    } catch (const std::invalid_argument&) {
        return HttpReply::create(400);
    }
    return HttpReply::create(200);
}

HttpReplyPtr ServerBuiltinAnswers::subPrefixListing(HttpRequest& request, RequestHandlerRegistry& registry) {
    auto container = std::make_shared<MediaContainer>();
    container->setAttribute("content", "plugins");
    std::string target;
    if (!urlDecode(request.uri, target, false)) target = request.uri;
    target = target.substr(0, target.find('?'));

    std::map<std::string, std::shared_ptr<Directory>> byTitle;
    for (const auto& handler : registry.snapshot()) {
        for (const std::string& prefix : prefixesOf(*handler)) {
            if (prefix.compare(0, target.size(), target) != 0 || prefix.find("/:/") != std::string::npos) continue;
            std::string name = prefix;
            if (!name.empty() && name.back() == '/') name.pop_back();
            name = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
            std::shared_ptr<Directory> element;
            if (auto provider = handler->providerForPrefix(prefix)) {
                provider->identifier = handler->getIdentifier();
                if (provider->enabled) element = Directory::createWithKeyAndProvider(name, *provider);
            } else {
                element = Directory::createWithTitle(name);
            }
            if (element && handler->requirements.matchesRequest(request)) byTitle[element->title()] = element;
        }
    }
    std::vector<std::shared_ptr<MediaObject>> elements;
    for (auto& [title, element] : byTitle) elements.push_back(element);
    std::stable_sort(elements.begin(), elements.end(), sortKeyLess);
    for (auto& element : elements) container->addChild(element);
    return createSerializedReply(container, request);
}

}  // namespace vorn::server
