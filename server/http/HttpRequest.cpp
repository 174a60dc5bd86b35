/*
 * Turns a received header block into what handlers ask of a request, and answers those questions.
 * The connection's raw fields (headers, uri) come first; prepare() then derives the range, the
 * accepted codings, the header map and the endpoints, and rewrites uri, so queries that read
 * headerMap or the endpoints need it to have run. Others scan the header list as received.
 * Capabilities are parsed lazily on first use. One piece of state outlives a request: a
 * mutex-guarded memory of capabilities by remote address, which lets later requests from the same
 * address borrow them.
 */
#include "server/http/HttpRequest.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "server/base/Text.h"
#include "server/base/UrlCoding.h"
#include "server/http/HttpPreferences.h"
#include "server/runtime/Log.h"
#include "server/runtime/NetworkServices.h"

namespace vorn::server {

namespace {

// Guards both the map and the order queue below; they must change together, under one lock.
std::mutex gCapabilityMemoryMutex;
std::map<std::string, std::string> gCapabilityMemory;
// Any peer may claim to be such a television, from as many addresses as it holds: the memory
// keeps the most recent addresses only, oldest first out.
constexpr std::size_t kRememberedClients = 256;
// Holds each address of the map exactly once, in the order first added; a repeated address would
// make an eviction erase an entry that is still counted.
std::deque<std::string> gCapabilityMemoryOrder;

// The caller holds gCapabilityMemoryMutex. A known address gets its new value but keeps its place
// in the queue, so only first sight counts for age. The 257th distinct address pushes out the one
// at the front.
void rememberCapabilities(const std::string& address, const std::string& value) {
    auto [entry, added] = gCapabilityMemory.insert_or_assign(address, value);
    if (!added) return;
    gCapabilityMemoryOrder.push_back(address);
    if (gCapabilityMemoryOrder.size() <= kRememberedClients) return;
    gCapabilityMemory.erase(gCapabilityMemoryOrder.front());
    gCapabilityMemoryOrder.pop_front();
}

// from must not be empty: find would match at every position. The search resumes behind the
// inserted text, so a replacement is not itself searched again.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

bool isPlainDecimal(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "gzip;q=0" names a coding only to refuse it: the client could not read an answer in it.
bool refusesCoding(const std::vector<std::string>& parts) {
    // Piece 0 is the coding's name, so parameters start at 1. The first q parameter decides: "q=0"
    // and "q=0.000" refuse, "q=0.5" does not. A bare "q=" is too short to count and is passed
    // over.
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string parameter = trim(parts[i]);
        if (parameter.size() < 3 || (parameter[0] != 'q' && parameter[0] != 'Q') || parameter[1] != '=') continue;
        const std::string value = parameter.substr(2);
        return value[0] == '0' && value.find_first_not_of("0.") == std::string::npos;
    }
    return false;
}

}  // namespace

HttpRequest::HttpRequest() = default;

// The request owns its spooled body file, which goes with it. A failed delete is only logged.
HttpRequest::~HttpRequest() {
    if (!contentFile.empty()) {
        if (::unlink(contentFile.c_str()) != 0) logMessage(LOG_LEVEL_ERROR, "Couldn't delete %s", contentFile.c_str());
    }
}

const HttpRequest& HttpRequest::GetEmptyHttpRequest() {
    static const HttpRequest empty;
    return empty;
}

// The file has to go before the assignment, which overwrites contentFile, the path needed to
// delete it.
void HttpRequest::reset() {
    if (!contentFile.empty()) {
        if (::unlink(contentFile.c_str()) != 0) logMessage(LOG_LEVEL_ERROR, "Couldn't delete %s", contentFile.c_str());
        contentFile.clear();
    }
    *this = GetEmptyHttpRequest();
}

// "bytes=0-499" sets start 0 and end 499; "bytes=500-" sets only the start; "bytes=-500" sets only
// the end. A value without "=" changes nothing, and rangeHeader is filled only when parsing
// reaches the end.
void HttpRequest::parseRange(const std::string& value) {
    size_t eq = value.find('=');
    if (eq == std::string::npos) return;
    std::string spec = value.substr(eq + 1);
    std::vector<std::string> pieces = splitAll(spec, '-');
    auto fail = [&] { logMessage(LOG_LEVEL_ERROR, "Error parsing range: %s", spec.c_str()); };
    // A position past what 64 bits hold is still a position past any body: an end is clipped to
    // the body and a start is beyond it, as for any other too large number.
    auto position = [](const std::string& piece, long long& number) {
        if (!isPlainDecimal(piece)) return false;
        // Only digits get this far, so a failed parse means the number is too large.
        if (!tryParseInt64(piece, number)) number = std::numeric_limits<long long>::max();
        return true;
    };
    long long number = 0;
    if (!pieces[0].empty()) {
        hasRangeStart = true;
        if (!position(pieces[0], number)) return fail();
        rangeStart = number;
    }
    if (pieces.size() == 2) {
        hasRangeEnd = true;
        if (pieces[1].empty()) {
            hasRangeEnd = false;
        } else {
            if (!position(pieces[1], number)) return fail();
            // A suffix range is kept as a negative end: "-500" gives rangeEnd -500, the last 500
            // bytes. Even the clamped maximum can be negated without overflow.
            rangeEnd = pieces[0].empty() ? -number : number;
        }
    }
    rangeHeader = value;
}

bool HttpRequest::prepare(const RequestEndpoints* endpoints) {
    // Kept before the rewrites below, so originalUri stays the target as received.
    originalUri = uri;
    rangeStart = 0;
    rangeEnd = 0;
    for (const auto& [name, value] : headers) {
        // With a repeated header the last value wins here, while getHeader returns the first.
        headerMap[name] = value;
        if (equalsIgnoreCase(name, "Range")) parseRange(value);
    }
    if (uri.size() > 7 && uri.compare(0, 7, "http://") == 0) {
        size_t slash = uri.find('/', 7);
        if (slash != std::string::npos) uri = uri.substr(slash);
    }
    auto encodings = headerMap.find("Accept-Encoding");
    if (encodings != headerMap.end()) {
        for (const std::string& piece : splitAll(encodings->second, ',')) {
            const std::vector<std::string> parts = splitAll(piece, ';');
            // "gzip, deflate;q=0" leaves only "gzip" in the set.
            if (!refusesCoding(parts)) acceptEncodings.insert(trim(parts[0]));
        }
    }
    replaceAll(uri, "/%3A/", "/:/");
    replaceAll(uri, "/%3a/", "/:/");

    // Must come before the capability memory is used, which is keyed by remoteAddress.
    if (endpoints) {
        remoteAddress = endpoints->remoteAddress;
        localAddress = endpoints->localAddress;
        localPort = endpoints->localPort;
    }

    // Both calls read headerMap, so the header loop has to be done by now.
    bool lgTvOne = isLgTvClient() && getClientVersion() == "1.0";
    if (lgTvOne) {
        auto caps = headerMap.find("X-Vorn-Client-Capabilities");
        std::string value;
        // A missing header is entered as empty, and that empty value is remembered too, replacing
        // what the address had before.
        if (caps == headerMap.end())
            headerMap["X-Vorn-Client-Capabilities"] = "";
        else
            value = caps->second;
        std::lock_guard<std::mutex> lock(gCapabilityMemoryMutex);
        rememberCapabilities(remoteAddress, value);
    }
    if (httpPreferenceBool("enableMediaLinkDtsDownmixing", false)) {
        std::string remembered;
        bool known = false;
        {
            // The value is copied out under the lock, since another thread may evict the entry
            // once it is released.
            std::lock_guard<std::mutex> lock(gCapabilityMemoryMutex);
            auto it = gCapabilityMemory.find(remoteAddress);
            if (it != gCapabilityMemory.end()) {
                known = true;
                remembered = it->second;
            }
        }
        // Any request from a remembered address counts, even one that does not name its platform
        // or version.
        mediaLinkDtsDownmix = lgTvOne || known;
        if (mediaLinkDtsDownmix) {
            // Capabilities the request sent itself take precedence over remembered ones.
            if (!headerMap.count("X-Vorn-Client-Capabilities")) {
                logMessage(LOG_LEVEL_DEBUG, "Setting capabilities: %s", remembered.c_str());
                headerMap["X-Vorn-Client-Capabilities"] = remembered;
            }
            mediaLinkLocalAddress = localAddress;
            // An IPv4 address mapped into IPv6 loses its 7-character prefix, leaving the dotted
            // form.
            if (mediaLinkLocalAddress.compare(0, 7, "::ffff:") == 0) mediaLinkLocalAddress.erase(0, 7);
        }
        // Comes last: for other paths only the flag is withdrawn, while the borrowed capabilities
        // and the link address stay.
        if (uri.find("/library/metadata/") == std::string::npos) mediaLinkDtsDownmix = false;
    }

    // Clients that cannot set headers pass parameters in a cookie. Identity values arriving
    // this way are never trusted as headers (the dispatcher drops the account id from queries).
    for (const std::string& rawPiece : splitAll(getHeader("Cookie"), ';')) {
        std::vector<std::string> parts = splitAll(trim(rawPiece), '=');
        // A raw "=" inside the value makes more than two parts and the piece is ignored, so it
        // must arrive encoded: "vornRequestParameters=a%3D1" appends "?a=1".
        if (parts.size() == 2 && parts[0] == "vornRequestParameters") {
            std::string decoded;
            urlDecode(parts[1], decoded, false);
            uri += "?" + decoded;
        }
    }
    return true;
}

// Looks at the list as received: a capabilities header that prepare() put into headerMap is not
// seen here.
bool HttpRequest::hasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return equalsIgnoreCase(h.first, name); });
}

// An absent header and an empty one both give ""; hasHeader tells them apart.
std::string HttpRequest::getHeader(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoreCase(key, name)) return value;
    return "";
}

std::string HttpRequest::getParameter(const std::string& name) const {
    auto it = parameters.find(name);
    // A parameter that is present but empty still wins over the header.
    if (it != parameters.end()) return it->second;
    if (hasHeader(name)) return getHeader(name);
    return "";
}

int HttpRequest::getIntParameter(const std::string& name, int defaultValue) const {
    auto it = parameters.find(name);
    if (it == parameters.end()) return defaultValue;
    return tryParseInt(it->second, defaultValue);
}

std::string HttpRequest::getStringParameter(const std::string& name, const std::string& defaultValue) const {
    auto it = parameters.find(name);
    return it == parameters.end() ? defaultValue : it->second;
}

bool HttpRequest::getBoolParameter(const std::string& name, bool defaultValue) const {
    auto it = parameters.find(name);
    if (it == parameters.end()) return defaultValue;
    bool value = defaultValue;
    // A failed parse may have touched value, so the default is returned explicitly.
    return tryParseBool(it->second, value) ? value : defaultValue;
}

// The default serves only an absent parameter: "true" or an empty value gives false even when the
// default is true.
bool HttpRequest::getFlagParameter(const std::string& name, bool defaultValue) const {
    auto it = parameters.find(name);
    if (it == parameters.end()) return defaultValue;
    return it->second == "1";
}

bool HttpRequest::hasToken() const { return headerMap.count("X-Vorn-Token") > 0; }

// The filter is asked only when the request carries a token and a filter is attached; otherwise
// access is full.
bool HttpRequest::hasFullAccess() const {
    if (!hasToken() || !accessFilter) return true;
    return accessFilter->isSuperToken(headerMap);
}

bool HttpRequest::hasContainerStart() const { return headerMap.count("X-Vorn-Container-Start") > 0; }

std::string HttpRequest::getClientVersion() const {
    auto it = headerMap.find("X-Vorn-Version");
    return it == headerMap.end() ? "" : it->second;
}

bool HttpRequest::isLgTvClient() const {
    auto it = headerMap.find("X-Vorn-Client-Platform");
    return it != headerMap.end() && it->second == "LGTV";
}

// Runs once per request, so a header changed after the first call has no effect; prepare() must
// have finished by then.
void HttpRequest::parseClientCapabilities() {
    if (capabilitiesParsed) return;
    capabilitiesParsed = true;
    auto platform = headerMap.find("X-Vorn-Client-Platform");
    clientPlatform = platform == headerMap.end() ? "" : platform->second;
    auto caps = headerMap.find("X-Vorn-Client-Capabilities");
    parseCapabilityString(caps == headerMap.end() ? "" : caps->second, clientProtocols, &clientVideoDecoders, &clientAudioDecoders,
                          &clientVideoPlayer);
}

// Elements hold the request as const; the capability members are filled once per request.
std::string HttpRequest::clientPlatformName() const {
    const_cast<HttpRequest*>(this)->parseClientCapabilities();
    return clientPlatform;
}

bool HttpRequest::clientOffersProtocol(const std::string& protocol) const {
    const_cast<HttpRequest*>(this)->parseClientCapabilities();
    return clientProtocols.count(protocol) > 0;
}

std::string HttpRequest::parameterValue(const std::string& name) const {
    auto found = parameters.find(name);
    return found == parameters.end() ? std::string() : found->second;
}

// Codings are counted across all headers of that name: "gzip, chunked" makes two and gives false,
// while "chunked," still gives true because empty pieces are skipped.
bool HttpRequest::isChunked() const {
    int codings = 0;
    bool chunked = false;
    for (const auto& [name, value] : headers) {
        if (!equalsIgnoreCase(name, "Transfer-Encoding")) continue;
        for (const std::string& piece : splitAll(value, ',')) {
            std::string coding = trim(piece, " \t");
            if (coding.empty()) continue;
            ++codings;
            chunked = equalsIgnoreCase(coding, "chunked");
        }
    }
    return codings == 1 && chunked;
}

// True with length 0 also covers an absent or empty header. After false, length may hold an
// earlier header's number and must not be used.
bool HttpRequest::contentLength(uint64_t& length) const {
    length = 0;
    bool seen = false;
    for (const auto& [name, value] : headers) {
        if (!equalsIgnoreCase(name, "Content-Length")) continue;
        if (value.empty()) continue;
        // 19 digits stay below the 64-bit unsigned limit of about 1.8e19, so stoull cannot throw.
        if (!isPlainDecimal(value) || value.size() > 19) return false;
        uint64_t parsed = std::stoull(value);
        // Numbers are compared, not text: "5" and "005" agree.
        if (seen && parsed != length) return false;
        seen = true;
        length = parsed;
    }
    return true;
}

// Matches the bare path with or without a query; "/library/metadata/12" does not match.
bool HttpRequest::spoolsContent() const { return uri == "/library/metadata" || uri.compare(0, 18, "/library/metadata?") == 0; }

bool HttpRequest::headerFlag(const std::string& name, bool defaultValue) const {
    if (!hasHeader(name)) return defaultValue;
    return getHeader(name) == "1";
}

bool HttpRequest::defaultStrictRanges() const {
    if (getHeader("User-Agent").find("Roku/") != std::string::npos) return true;
    return getHeader("X-Vorn-Platform") == "Roku";
}

// The client's header overrides the platform default: "0" turns strict ranges off even for a Roku.
bool HttpRequest::strictRanges() const { return headerFlag("X-Vorn-Strict-Ranges", defaultStrictRanges()); }

bool HttpRequest::isFromLoopback() const { return isLoopbackAddress(remoteAddress); }

bool HttpRequest::hasForeignOrigin() const {
    if (!hasHeader("Origin")) return false;
    std::string origin = getHeader("Origin");
    size_t sep = origin.find("://");
    if (sep == std::string::npos) return true;  // "null" and other opaque origins
    std::string originScheme = origin.substr(0, sep);
    std::string hostPort = origin.substr(sep + 3);
    if (hostPort.find('/') != std::string::npos) return true;
    std::string host = hostPort;
    std::string port;
    size_t colon = hostPort.rfind(':');
    // In "[::1]" the last colon has a "]" after it and belongs to the address; in "[::1]:8080" it
    // starts the port.
    if (colon != std::string::npos && hostPort.find(']', colon) == std::string::npos) {
        host = hostPort.substr(0, colon);
        port = hostPort.substr(colon + 1);
    }
    std::string ownScheme = scheme.empty() ? "http" : scheme;
    if (originScheme != ownScheme) return true;
    if (host != "127.0.0.1" && host != "localhost" && host != "[::1]") return true;
    // Browsers omit a scheme's default port from Origin, so it is filled in before comparing.
    if (port.empty()) port = ownScheme == "https" ? "443" : "80";
    return port != std::to_string(localPort);
}

bool HttpRequest::hasNamedHost() const {
    if (!hasHeader("Host")) return false;
    std::string host = getHeader("Host");
    std::string name;
    if (!host.empty() && host.front() == '[') {
        size_t close = host.find(']');
        // An unclosed bracket is no valid literal and counts as a name.
        if (close == std::string::npos) return true;
        name = host.substr(1, close - 1);
    } else {
        size_t colon = host.rfind(':');
        name = colon == std::string::npos ? host : host.substr(0, colon);
    }
    if (equalsIgnoreCase(name, "localhost")) return false;
    // Sized for IPv6, the larger of the two results; only the success of the conversion matters.
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, name.c_str(), address) != 1 && ::inet_pton(AF_INET6, name.c_str(), address) != 1;
}

std::string stripSchemeAndHost(const std::string& url) {
    size_t slash = url.size() > 7 ? url.find('/', 7) : std::string::npos;
    if (slash == std::string::npos) throw std::invalid_argument("No path in URL: " + url);
    std::string decoded;
    // Decoded only after the cut, so an encoded slash ahead of the path cannot be taken for its
    // start.
    urlDecode(url.substr(slash), decoded, false);
    return decoded;
}

}  // namespace vorn::server
