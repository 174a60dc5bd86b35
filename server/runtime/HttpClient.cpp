#include "server/runtime/HttpClient.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/net/NetworkInterfaces.h"
#include "platform/runtime/HttpRedirects.h"
#include "platform/runtime/NetGuard.h"
#include "server/base/RequestText.h"
#include "server/runtime/Log.h"
#include "server/runtime/NetworkServices.h"
#include "server/runtime/Paths.h"

namespace vorn::server {

namespace {

const char* const kHttpUserAgent =
    "Mozilla/5.0 (Windows; U; Windows NT 5.1; fr; rv:1.9.2b4) Gecko/20091124 Firefox/3.6b4 (.NET CLR 3.5.30729)";

// Requests made every few minutes to our own services; logging each one would drown the log.
const char* const kQuietUrlParts[] = {"vorn.tv/vorn/blacklisted", "metadata.vorn.tv", "metrics.vorn.tv"};

// Remote answers pick redirect targets and media URLs, so nothing but the web schemes may be
// followed (no file://, no other protocols the library could speak).
const char* const kAllowedSchemes = "http,https";

struct BufferSink {
    std::string bytes;
    size_t limit = 0;
    bool truncated = false;
};

size_t simple_write_callback(char* data, size_t size, size_t count, void* userData) {
    auto* sink = static_cast<BufferSink*>(userData);
    const size_t length = size * count;
    const size_t room = sink->limit - sink->bytes.size();
    if (length > room) {
        // Keep what fits so the caller sees the start of the answer, then abort the transfer.
        sink->bytes.append(data, room);
        sink->truncated = true;
        return 0;
    }
    sink->bytes.append(data, length);
    return length;
}

// Where the bytes of every answer of a transfer go. Redirects are followed here, hop by hop, so
// the body of an answer that is followed is dropped as the library drops it when it follows.
struct BodySink {
    CURL* handle = nullptr;
    bool following = false;
    HttpWriteCallback callback = nullptr;
    void* userData = nullptr;
    BufferSink* buffer = nullptr;
};

size_t receiveBody(char* data, size_t size, size_t count, void* userData) {
    auto* sink = static_cast<BodySink*>(userData);
    if (sink->following && platform::runtime::isFollowedRedirectAnswer(sink->handle)) return size * count;
    if (sink->callback) return sink->callback(data, size, count, sink->userData);
    return simple_write_callback(data, size, count, sink->buffer);
}

struct curl_slist* buildHeaderList(const HttpHeaders& headers, bool withCredentials) {
    struct curl_slist* list = nullptr;
    // Codings are decoded whichever the service picks, but only the caller's own field names any.
    const bool namesCodings = std::any_of(headers.begin(), headers.end(), [](const auto& field) {
        return field.first.size() == 15 && strcasecmp(field.first.c_str(), "Accept-Encoding") == 0;
    });
    if (!namesCodings) list = curl_slist_append(list, "Accept-Encoding:");
    for (const auto& [name, value] : headers) {
        if (!withCredentials && platform::runtime::isCredentialHeader(name)) continue;
        // A line break in a field taken from a request (a decoded query parameter) would start
        // fields, or a request, of its own on the wire.
        if (!platform::runtime::isSendableHeaderField(name, value)) continue;
        list = curl_slist_append(list, (name + ": " + value).c_str());
    }
    return list;
}

// What the header callback follows of each answer: whether its head came to its end (a
// connection closed within the head leaves the library content with a status and no body), and
// the caller's list of its fields, when it wants them.
struct HeadSink {
    CURL* handle = nullptr;
    bool headEnded = false;
    HttpHeaders* fields = nullptr;
};

size_t receiveHeader(char* data, size_t size, size_t count, void* userData) {
    auto* sink = static_cast<HeadSink*>(userData);
    platform::runtime::trackAnswerHead(sink->handle, std::string_view(data, size * count), sink->headEnded);
    if (sink->fields) HeaderReceived(data, size, count, sink->fields);
    return size * count;
}

void ensureCurlInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Every connection of a transfer (redirects and proxies included) opens its socket here, after
// the name is resolved and before anything is sent, so the loopback-only guard sees the address
// the packets would really go to.
struct HopGuard {
    bool keepOffThisMachine = false;
    int hop = 0;
    // Every address the first request connected to (a name can resolve to several).
    std::set<std::string> firstAddresses;
};

// The address's host in text, and the host with its port; empty for a family we do not know.
std::pair<std::string, std::string> addressTexts(const struct curl_sockaddr* address) {
    char host[INET6_ADDRSTRLEN] = {};
    uint16_t port = 0;
    if (address->family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
    } else if (address->family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
    } else {
        return {};
    }
    return {host, std::string(host) + "|" + std::to_string(port)};
}

// Loopback, the unspecified address (a connection to it reaches this machine) or an address of
// one of this machine's interfaces, as the system lists them now.
bool isAddressOfThisMachine(const struct curl_sockaddr* address, std::string host) {
    if (address->family == AF_INET) {
        const uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr.s_addr);
        if ((ip >> 24) == 127 || ip == 0) return true;
    } else if (address->family == AF_INET6) {
        const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&ip) || IN6_IS_ADDR_UNSPECIFIED(&ip)) return true;
        if (IN6_IS_ADDR_V4MAPPED(&ip)) {
            if (ip.s6_addr[12] == 127 || (ip.s6_addr[12] | ip.s6_addr[13] | ip.s6_addr[14] | ip.s6_addr[15]) == 0) return true;
            char v4[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &ip.s6_addr[12], v4, sizeof v4);
            host = v4;
        }
    }
    if (NetworkInterface::isLocalAddress(host)) return true;
    const auto interfaces = platform::net::networkInterfaceAddresses();
    if (!interfaces) return true;  // unknown: judged as this machine's
    for (const auto& entry : *interfaces)
        if (!entry.address.empty() && entry.address.substr(0, entry.address.find('%')) == host) return true;
    return false;
}

curl_socket_t openGuardedSocket(void* data, curlsocktype, struct curl_sockaddr* address) {
    std::string refusal = platform::runtime::netGuardRefusal(&address->addr);
    if (!refusal.empty()) {
        logMessage(LOG_LEVEL_ERROR, "HTTP %s", refusal.c_str());
        return CURL_SOCKET_BAD;
    }
    auto* guard = static_cast<HopGuard*>(data);
    if (guard && guard->keepOffThisMachine) {
        const auto [host, hostAndPort] = addressTexts(address);
        if (guard->hop == 0) {
            guard->firstAddresses.insert(hostAndPort);
        } else if (!guard->firstAddresses.count(hostAndPort) && (hostAndPort.empty() || isAddressOfThisMachine(address, host))) {
            logMessage(LOG_LEVEL_ERROR, "HTTP refused a redirect onto another service of this machine (%s)", host.c_str());
            return CURL_SOCKET_BAD;
        }
    }
    return socket(address->family, address->socktype, address->protocol);
}

bool isQuietUrl(const std::string& url) {
    return std::any_of(std::begin(kQuietUrlParts), std::end(kQuietUrlParts),
                       [&](const char* part) { return url.find(part) != std::string::npos; });
}

}  // namespace

#define VORN_CURL_CALL(call) \
    do { \
        CURLcode curlCode_ = (call); \
        if (curlCode_ != CURLE_OK) logMessage(LOG_LEVEL_ERROR, "Error issuing %s: %d", #call, static_cast<int>(curlCode_)); \
    } while (0)

std::string getCaBundlePath() { return getResourcesPath() + "/cacert.pem"; }

HttpRequestContext::HttpRequestContext(const std::string& url, const std::string& verb) : verb(verb), url(url), cacert(getCaBundlePath()) {}

size_t HeaderReceived(char* data, size_t size, size_t count, void* headerList) {
    const size_t length = size * count;
    auto* list = static_cast<HttpHeaders*>(headerList);
    std::string line(data, length);
    // A status line starts another answer's head (the next hop of a redirect, or the final answer
    // after an interim one): the fields of the one before are not this answer's.
    if (line.rfind("HTTP/", 0) == 0) {
        list->clear();
        return length;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return length;
    std::string name = line.substr(0, colon);
    // The space after the colon is optional and may be more than one, or a tab; so is the space
    // before the line's end.
    const size_t start = line.find_first_not_of(" \t", colon + 1);
    std::string value = start == std::string::npos ? std::string() : line.substr(start);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    std::erase_if(*list, [&](const auto& pair) { return pair.first == name; });
    list->emplace_back(std::move(name), std::move(value));
    return length;
}

std::string performHttpRequest(const std::shared_ptr<HttpRequestContext>& ctx) {
    ensureCurlInitialised();
    CURL* handle = curl_easy_init();
    if (!handle) {
        ctx->httpCode = -static_cast<int64_t>(CURLE_FAILED_INIT);
        return {};
    }
    BufferSink buffer;
    buffer.limit = ctx->maxBufferedBody;
    struct curl_slist* slistHeaders = nullptr;
    ctx->bodyTruncated = false;
    if (ctx->wantResponseHeaders) ctx->respHeaders.clear();

    VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_URL, ctx->url.c_str()));
    VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_PROXY, platform::runtime::proxyForURL(ctx->url)));
    VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kAllowedSchemes));
    VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedSchemes));
    VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(ctx->timeout)));
    VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L));
    VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_TRANSFERTEXT, 0L));
    VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_HEADER, 0L));
    // A request that names no coding leaves the service free to pick one (a CDN compresses XML
    // unasked): the caller wants the body, not its compressed bytes.
    VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, ""));
    // Redirects are followed below, one transfer per hop, so that the caller's credentials go
    // only to the origin it named: the library would send every custom header to any host.
    VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L));
    VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
    HopGuard hopGuard{ctx->keepRedirectsOffThisMachine, 0, {}};
    VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, openGuardedSocket));
    VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &hopGuard));
    VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_USERAGENT, kHttpUserAgent));
    VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0)));
    // An HTTP/1.0 request asks for one request per connection, yet libcurl keeps the connection
    // for the next hop of a redirect when the answer says HTTP/1.1, even from a server that closes
    // it as asked. A hop sent on it just before the close fails and costs one of the few retries
    // libcurl allows a transfer, so a long redirect chain failed with a send error.
    VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L));
    // Peer and host verification stay at the library's defaults (on); only the bundle changes.
    if (!ctx->cacert.empty()) VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_CAINFO, ctx->cacert.c_str()));
    if (ctx->verb != "GET" && ctx->verb != "POST") VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, ctx->verb.c_str()));
    BodySink body{handle, ctx->followRedirects, ctx->writeCallback, ctx->userData, &buffer};
    if (!ctx->writeCallback) buffer.bytes.reserve(std::min<size_t>(524288, buffer.limit));
    VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receiveBody));
    VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body));
    if (ctx->verb == "POST") {
        VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_POST, 1L));
        VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0)));
        VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_POSTFIELDS, ctx->postData.c_str()));
    }
    if (ctx->verb == "HEAD") VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_NOBODY, 1L));
    slistHeaders = buildHeaderList(ctx->headers, true);
    VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, slistHeaders));
    HeadSink head{handle, false, ctx->wantResponseHeaders ? &ctx->respHeaders : nullptr};
    VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, receiveHeader));
    VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_HEADERDATA, &head));
    char error[CURL_ERROR_SIZE] = {};
    VORN_CURL_CALL(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error));

    // The URL may carry a client's text (a decoded query value, a key from an answer): its lines
    // take it masked and escaped, whole.
    const std::string loggedUrl = loggableRequestText(ctx->url, std::string::npos);
    if (!isQuietUrl(ctx->url)) logMessage(LOG_LEVEL_DEBUG, "HTTP requesting %s %s", ctx->verb.c_str(), loggedUrl.c_str());

    // Every hop's host is judged by name before the library looks it up: the lookup alone would
    // already leave the machine.
    auto performHop = [&](const std::string& url) {
        const std::string refusal = platform::runtime::netGuardNameRefusal(url);
        if (refusal.empty()) {
            head.headEnded = false;
            const CURLcode performed = curl_easy_perform(handle);
            if (performed != CURLE_OK || head.headEnded) return performed;
            snprintf(error, sizeof error, "the connection closed before the answer's head ended");
            return CURLE_PARTIAL_FILE;
        }
        logMessage(LOG_LEVEL_ERROR, "HTTP %s", refusal.c_str());
        snprintf(error, sizeof error, "%s", refusal.c_str());
        return CURLE_COULDNT_RESOLVE_HOST;
    };
    const auto started = std::chrono::steady_clock::now();
    CURLcode result = performHop(ctx->url);
    platform::runtime::RedirectChain chain(ctx->url, ctx->verb);
    bool withCredentials = true;
    while (result == CURLE_OK && ctx->followRedirects) {
        long code = 0;
        char* next = nullptr;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
        curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &next);
        const auto step = chain.next(code, next);
        if (step == platform::runtime::RedirectChain::Step::Final) break;
        if (step == platform::runtime::RedirectChain::Step::TooMany) {
            result = CURLE_TOO_MANY_REDIRECTS;
            snprintf(error, sizeof error, "Maximum (%d) redirects followed", platform::runtime::kMaxHttpRedirects);
            break;
        }
        if (step == platform::runtime::RedirectChain::Step::Unsupported) {
            result = CURLE_UNSUPPORTED_PROTOCOL;
            break;
        }
        // The time limit is the whole chain's, as it is when the library follows.
        if (ctx->timeout > 0) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
            const long left = static_cast<long>(ctx->timeout) * 1000 - static_cast<long>(spent);
            if (left <= 0) {
                result = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, left);
        }
        if (!chain.sendsBody()) {
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, nullptr);
            curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        }
        if (chain.sendsCredentials() != withCredentials) {
            withCredentials = chain.sendsCredentials();
            curl_slist_free_all(slistHeaders);
            slistHeaders = buildHeaderList(ctx->headers, withCredentials);
            curl_easy_setopt(handle, CURLOPT_HTTPHEADER, slistHeaders);
        }
        curl_easy_setopt(handle, CURLOPT_URL, chain.url().c_str());
        curl_easy_setopt(handle, CURLOPT_PROXY, platform::runtime::proxyForURL(chain.url()));
        ++hopGuard.hop;
        result = performHop(chain.url());
    }
    if (result != CURLE_OK) {
        logMessage(LOG_LEVEL_ERROR, "Error issuing %s: %d", "curl_easy_perform(handle)", static_cast<int>(result));
        if (result != CURLE_GOT_NOTHING)
            logMessage(LOG_LEVEL_WARN, "HTTP error requesting %s %s (%d, %s) (%s)", ctx->verb.c_str(), loggedUrl.c_str(),
                       static_cast<int>(result), curl_easy_strerror(result), error);
    }
    long code = 0;
    VORN_CURL_CALL(curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code));
    ctx->httpCode = code;
    if (result == CURLE_OPERATION_TIMEDOUT) {
        logMessage(LOG_LEVEL_DEBUG, "Simulating 408 after curl timeout");
        ctx->httpCode = 408;
    } else if (result != CURLE_OK) {
        ctx->httpCode = -static_cast<int64_t>(result);
    }
    if (buffer.truncated) {
        ctx->bodyTruncated = true;
        logMessage(LOG_LEVEL_WARN, "HTTP answer to %s %s cut at %zu bytes", ctx->verb.c_str(), loggedUrl.c_str(), buffer.limit);
    }
    curl_easy_cleanup(handle);
    curl_slist_free_all(slistHeaders);
    return ctx->writeCallback ? std::string() : std::move(buffer.bytes);
}

std::string httpRequest(const std::string& verb, const std::string& url, int32_t timeout, const HttpHeaders& headers, int64_t* status,
                        HttpHeaders* responseHeaders, bool followRedirects, const std::string& body, const std::string& caBundle) {
    auto ctx = std::make_shared<HttpRequestContext>(url, verb);
    ctx->timeout = timeout;
    ctx->headers = headers;
    ctx->followRedirects = followRedirects;
    ctx->postData = body;
    ctx->wantResponseHeaders = responseHeaders != nullptr;
    if (url.rfind("https:", 0) == 0 && !caBundle.empty()) ctx->cacert = caBundle;
    std::string result = performHttpRequest(ctx);
    if (status) *status = ctx->httpCode;
    if (responseHeaders) *responseHeaders = ctx->respHeaders;
    return result;
}

std::string httpGet(const std::string& url, int32_t timeout, const HttpHeaders& headers, int64_t* status, HttpHeaders* responseHeaders,
                    bool followRedirects, const std::string& caBundle) {
    return httpRequest("GET", url, timeout, headers, status, responseHeaders, followRedirects, "", caBundle);
}

std::string httpPost(const std::string& url, const std::string& body, int32_t timeout, const HttpHeaders& headers, int64_t* status,
                     HttpHeaders* responseHeaders, bool followRedirects, const std::string& caBundle) {
    return httpRequest("POST", url, timeout, headers, status, responseHeaders, followRedirects, body, caBundle);
}

bool isHttpSuccess(int64_t status) { return status >= 200 && status <= 299; }

}  // namespace vorn::server
