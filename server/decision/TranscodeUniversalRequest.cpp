#include "server/decision/TranscodeUniversalRequest.h"

#include <mutex>

#include "server/base/RequestText.h"
#include "server/base/Text.h"
#include "server/base/UrlCoding.h"
#include "server/decision/ClientProfileExtras.h"
#include "server/decision/ClientProfileManager.h"
#include "server/http/HttpRequest.h"
#include "server/http/HttpServer.h"
#include "server/http/SecurityFilter.h"
#include "server/remote/RemoteDocument.h"
#include "server/runtime/Log.h"
#include "server/runtime/NetworkServices.h"
#include "server/runtime/UrlBuilder.h"

namespace vorn::server {

namespace {

constexpr int kFetchTimeoutSeconds = 20;

std::mutex gKnownServersMutex;
std::vector<std::string> gKnownServers;

std::string lowerOrigin(const UriParts& parts) {
    std::string port = parts.port;
    const std::string scheme = lowerCase(parts.scheme);
    if (port.empty()) port = scheme == "https" ? "443" : "80";
    return scheme + "://" + lowerCase(parts.host) + ":" + port;
}

// The query of another server's address, read as that server reads it, so that encoding it
// again asks for the same values: a partial decoding would leave an escape such as "%C3%A9" in
// place to be escaped a second time. Pieces that are not one name and one value are dropped.
Arguments readRemoteQuery(const std::string& query) {
    Arguments arguments;
    if (query.empty()) return arguments;
    for (const std::string& piece : splitAll(query, '&')) {
        const std::vector<std::string> pair = splitAll(piece, '=');
        if (pair.size() != 2) continue;
        std::string name, value;
        if (!decodeUrlParameter(pair[0], pair[1], name, value)) {
            // A stray "%" stays what it was written as.
            name = decodeUriComponent(pair[0]);
            value = decodeUriComponent(pair[1]);
        }
        arguments[name] = value;
    }
    return arguments;
}

bool requestParameter(const HttpRequest& request, const std::string& name, std::string& value) {
    auto found = request.parameters.find(name);
    if (found == request.parameters.end()) return false;
    value = found->second;
    return true;
}

int32_t intParameter(const HttpRequest& request, const std::string& name, int32_t defaultValue) {
    std::string text;
    int32_t value = 0;
    return requestParameter(request, name, text) && tryParseInt32(text, value) ? value : defaultValue;
}

bool flagParameter(const HttpRequest& request, const std::string& name, bool defaultValue) {
    std::string text;
    return requestParameter(request, name, text) ? text == "1" : defaultValue;
}

Resolution resolutionParameter(const HttpRequest& request, const std::string& name) {
    std::string text;
    Resolution resolution;
    if (!requestParameter(request, name, text)) return resolution;
    const std::vector<std::string> parts = splitAll(text, 'x');
    Resolution parsed;
    if (parts.size() == 2 && tryParseInt32(parts[0], parsed.width) && tryParseInt32(parts[1], parsed.height) && parsed.isSet())
        resolution = parsed;
    return resolution;
}

// The parsed host of an IPv6 literal has lost its brackets; bare, its last group would read as
// the port.
std::string urlHost(const UriParts& parts) { return parts.host.find(':') == std::string::npos ? parts.host : "[" + parts.host + "]"; }

// A URL of this server itself, judged on the URL's own host and port: a ":32400/" further on (in
// its query, or before an "@") names no port of this server.
bool isThisServerUrl(const UriParts& parts) {
    if (parts.port != "32400" || parts.host.empty()) return false;
    return isUrlOnThisMachine(lowerCase(parts.scheme) + "://" + urlHost(parts) + ":32400/");
}

// This server's items are read over loopback, where every request is trusted. A peer that the
// filters let in only because the decision path is open to everyone (a remote peer, a web page)
// may read through the decision no more than it could read by asking for the item itself.
bool peerMayReadItem(const HttpRequest& request, const std::string& itemPath) {
    if (!request.admittedForPathOnly) return true;
    HttpServer* server = HttpServer::instance();
    if (!server) return false;
    HttpRequest probe = request;
    probe.content.clear();
    probe.contentFile.clear();  // the copy must not delete the request's spooled body
    probe.uri = itemPath;
    probe.pathComponents = splitAll(itemPath.substr(0, itemPath.find('?')), '/');
    probe.admittedForPathOnly = false;
    int verdict = SecurityFilter::kNoVerdict;
    try {
        for (SecurityFilter* filter : server->filters()) verdict |= filter->check(probe);
    } catch (const std::exception&) {
        return false;
    }
    return verdict == SecurityFilter::kAllow && !probe.admittedForPathOnly;
}

}  // namespace

// The item is read through this server's own HTTP front. A path back into the transcoder would
// make each decision wait on another one, a request thread per level, until the pool runs dry.
bool namesTranscoder(const std::string& path) {
    std::string decoded;
    if (!urlDecode(path, decoded, false)) decoded = path;
    return decoded.find("/:/transcode") != std::string::npos;
}

void setKnownDecisionServers(const std::vector<std::string>& origins) {
    std::lock_guard<std::mutex> lock(gKnownServersMutex);
    gKnownServers.clear();
    for (const std::string& origin : origins) {
        UriParts parts;
        if (parseUriParts(origin, parts) && !parts.host.empty()) gKnownServers.push_back(lowerOrigin(parts));
    }
}

bool isKnownServerUrl(const std::string& url) {
    UriParts parts;
    if (!parseUriParts(url, parts) || parts.host.empty()) return false;
    const std::string scheme = lowerCase(parts.scheme);
    if (scheme != "http" && scheme != "https") return false;
    if (isThisServerUrl(parts)) return true;
    const std::string origin = lowerOrigin(parts);
    std::lock_guard<std::mutex> lock(gKnownServersMutex);
    for (const std::string& known : gKnownServers)
        if (known == origin) return true;
    return false;
}

TranscodeUniversalRequest::TranscodeUniversalRequest(const HttpRequest& request, ClientProfileManager* manager) {
    build(request, manager ? *manager : ClientProfileManager::GetSingleton());
}

// The value is the client's (a path or a setting from its query, decoded), so it is logged escaped.
bool TranscodeUniversalRequest::invalid(const char* format, const std::string& value) {
    if (format) logMessage(LOG_LEVEL_ERROR, format, loggableRequestText(value).c_str());
    isValid = false;
    return false;
}

bool TranscodeUniversalRequest::build(const HttpRequest& request, ClientProfileManager& manager) {
    MediaSettings& s = *settings;
    s.videoQuality = intParameter(request, "videoQuality", 99);
    s.maxVideoBitrate = intParameter(request, "maxVideoBitrate", 0);
    s.musicBitrate = intParameter(request, "musicBitrate", 192);
    s.photoQuality = intParameter(request, "photoQuality", 80);
    s.subtitleSize = intParameter(request, "subtitleSize", 100);
    s.audioBoost = intParameter(request, "audioBoost", 100);
    s.directStream = flagParameter(request, "directStream", true);
    s.directPlay = flagParameter(request, "directPlay", s.directStream);
    s.dpss = flagParameter(request, "dpss", false);
    s.suias = flagParameter(request, "suias", false);
    s.secondsPerSegment = intParameter(request, "secondsPerSegment", 0);
    s.disableResolutionRotation = flagParameter(request, "disableResolutionRotation", false);

    if (intParameter(request, "skipSubtitles", 0) == 1) {
        s.subtitles = kSubtitlesNone;
    } else {
        std::string subtitles;
        requestParameter(request, "subtitles", subtitles);
        s.subtitles = subtitles.empty() ? kSubtitlesAuto : parseSubtitleMode(subtitles);
        if (s.subtitles == kSubtitlesUnknown) {
            if (subtitles == "muxed" && request.getHeader("X-Vorn-Platform") == "Samsung")
                s.subtitles = kSubtitlesNone;
            else
                return invalid("TranscodeUniversalRequest: invalid subtitles parameter: %s", subtitles);
        }
    }
    std::string advanced;
    requestParameter(request, "advancedSubtitles", advanced);
    if (!advanced.empty()) {
        s.advancedSubtitles = parseAdvancedSubtitles(advanced);
        if (s.advancedSubtitles == kAdvancedSubtitlesUnknown)
            return invalid("[TranscodeUniversalRequest] Invalid advancedSubtitles parameter");
    }

    if (request.pathComponents.size() > 1) {
        audioOnly = request.pathComponents[1] == "audio";
        subtitlesOnly = !audioOnly && request.pathComponents[1] == "subtitles";
    }
    s.videoResolution = resolutionParameter(request, "videoResolution");
    s.photoResolution = resolutionParameter(request, "photoResolution");

    profile = manager.getProfileForRequest(request);
    if (!profile) return invalid("[TranscodeUniversalRequest] Unable to find a matching profile");
    std::string extras;
    if (!requestParameter(request, "X-Vorn-Client-Profile-Extra", extras)) extras = request.getHeader("X-Vorn-Client-Profile-Extra");
    if (!extras.empty()) {
        std::vector<ClientProfileExtraDirectivePtr> directives;
        parseClientProfileExtras(extras, directives);
        profile = applyClientProfileExtras(directives, *profile);
        logMessage(LOG_LEVEL_DEBUG, "Using augmented profile %s", profile->name.c_str());
    } else {
        logMessage(LOG_LEVEL_DEBUG, "Using profile %s", profile->name.c_str());
    }
    if (profile->name.rfind("iOS", 0) == 0) s.dpss = s.suias = true;

    std::string contextText;
    requestParameter(request, "context", contextText);
    if (contextText == "static")
        context = 2;
    else if (!contextText.empty() && contextText != "streaming")
        return invalid();

    if (requestParameter(request, "protocol", protocol) && protocol.size() == 4 && profileTextEquals(protocol, "slss"))
        s.directStream = false;
    if (protocol.empty()) protocol = "http";

    requestParameter(request, "path", path);
    if (path.empty()) return invalid("[TranscodeUniversalRequest] Missing path argument");

    UriParts parts;
    const bool remote = parseUriParts(path, parts) && !parts.scheme.empty();
    const bool onThisMachine = remote && isThisServerUrl(parts);
    // An address the URI reading refused (a "|" or a space in it) would still be fetched whole
    // from the server it names, which no check here could tell known or not.
    if (!remote && isAbsoluteUrl(path)) return invalid("[TranscodeUniversalRequest] Refusing path on an unknown server: %s", path);
    if ((!remote || onThisMachine) && namesTranscoder(remote ? parts.path : path))
        return invalid("[TranscodeUniversalRequest] Refusing a path into the transcoder: %s", path);
    if ((!remote || onThisMachine) && !peerMayReadItem(request, remote ? parts.path : path))
        return invalid("[TranscodeUniversalRequest] Refusing a path of this server to a peer not let in for it: %s", path);

    const bool hasHeaderToken = request.hasHeader("X-Vorn-Token");
    const std::string headerToken = request.getHeader("X-Vorn-Token");
    if (remote) {
        // Another server's document: only over the web, only from servers this one knows, and
        // the client's own token never travels to a host other than this machine.
        if (!isKnownServerUrl(path)) return invalid("[TranscodeUniversalRequest] Refusing path on an unknown server: %s", path);
        Arguments query = readRemoteQuery(parts.query);
        std::string urlToken;
        getArgument(query, "X-Vorn-Token", urlToken);
        if (hasHeaderToken && urlToken.empty() && onThisMachine) query["X-Vorn-Token"] = headerToken;
        source.baseUrl = parts.scheme + "://" + urlHost(parts) + (parts.port.empty() ? "" : ":" + parts.port);
        path = parts.path + formatQueryParameters(query, true) + (parts.fragment.empty() ? "" : "#" + parts.fragment);
        source.token = !urlToken.empty() ? urlToken : (onThisMachine ? headerToken : std::string());
    } else {
        source.serverIdentifier = kLocalServerIdentifier;
        source.token = headerToken;
    }

    if (request.hasHeader("X-Vorn-Client-Capabilities")) {
        UrlBuilder builder(path);
        builder.parameters["X-Vorn-Client-Capabilities"] = request.getHeader("X-Vorn-Client-Capabilities");
        path += builder.getQueryString();
    }

    auto document = RemoteDocument::create(VornServerInfo{source.serverIdentifier, source.baseUrl, source.token}, profile,
                                           kFetchTimeoutSeconds, RemoteDocument::kNoCache | RemoteDocument::kNoInternalHeader);
    // This server answers an item with the view state and restrictions of the account asking; the
    // fetch is one of its own, so it names the account the request was answered under.
    std::vector<std::pair<std::string, std::string>> accountHeader;
    if ((!remote || onThisMachine) && request.accountId > 0)
        accountHeader.emplace_back("X-Vorn-Account-ID", std::to_string(request.accountId));
    container = document->downloadContainer(path, PageRequest{}, "", &accountHeader);
    if (!container) return invalid("[TranscodeUniversalRequest] Unable to get container: %s", path);
    if (container->items.size() != 1) {
        logMessage(LOG_LEVEL_ERROR, "[TranscodeUniversalRequest] Unexpected number of child items: %zu", container->items.size());
        return invalid();
    }
    item = container->items.front();
    if (item->media.empty()) {
        logMessage(LOG_LEVEL_ERROR, "[TranscodeUniversalRequest] Unexpected number of media items: %zu", item->media.size());
        return invalid();
    }
    mediaIndex = intParameter(request, "mediaIndex", -1);
    if (mediaIndex < -1 || mediaIndex >= static_cast<int32_t>(item->media.size())) {
        logMessage(LOG_LEVEL_ERROR, "[TranscodeUniversalRequest] Invalid mediaIndex parameter: %d", mediaIndex);
        return invalid();
    }
    partIndex = intParameter(request, "partIndex", 0);
    return true;
}

}  // namespace vorn::server
