/*
 * Decides whether an HTTP answer is a redirect to follow and what the next request carries.
 * RedirectChain holds the state of one request: each call to next either ends the chain or moves
 * its URL, method, body flag and credentials flag on to the next hop. Origins reduced to scheme,
 * host and port decide whether credentials go along.
 */
#include "platform/runtime/HttpRedirects.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace platform::runtime {

namespace {

bool namedLike(std::string_view name, std::string_view wanted, bool prefix) {
    // The length check has to come first, because the comparison reads as many characters of name
    // as wanted has.
    if (name.size() < wanted.size() || (!prefix && name.size() != wanted.size())) return false;
    return std::equal(wanted.begin(), wanted.end(), name.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

}  // namespace

std::string urlOrigin(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed) return {};
    std::string origin;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            origin = std::string(scheme) + "://" + host + ":" + port;
            std::transform(origin.begin(), origin.end(), origin.begin(), [](unsigned char c) { return std::tolower(c); });
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return origin;
}

bool isCredentialHeader(std::string_view name) {
    return namedLike(name, "X-Vorn-", true) || namedLike(name, "Authorization", false) || namedLike(name, "Proxy-Authorization", false) ||
           namedLike(name, "Cookie", false);
}

bool isBodyHeader(std::string_view name) { return namedLike(name, "Content-", true); }

bool isSendableHeaderField(std::string_view name, std::string_view value) {
    // The explicit length keeps the NUL in the set; without it the view would stop before that
    // character. A line break inside a field would start another header line.
    constexpr std::string_view kBreaks("\r\n\0", 3);
    return name.find_first_of(kBreaks) == std::string_view::npos && value.find_first_of(kBreaks) == std::string_view::npos;
}

bool isFollowedRedirectStatus(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

bool isFollowedRedirectAnswer(CURL* easy) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (!isFollowedRedirectStatus(status)) return false;
    struct curl_header* location = nullptr;
    return curl_easy_header(easy, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK && location->value && *location->value;
}

void trackAnswerHead(CURL* easy, std::string_view headerLine, bool& headEnded) {
    while (!headerLine.empty() && (headerLine.back() == '\n' || headerLine.back() == '\r')) headerLine.remove_suffix(1);
    if (headerLine.starts_with("HTTP/")) {
        headEnded = false;
    } else if (headerLine.empty()) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        // A 1xx answer is interim: its blank line does not end the head, since another status line
        // follows.
        if (status >= 200) headEnded = true;
    }
}

// origin_ must be declared before url_ in the class: members are initialised in declaration order,
// and url is moved from when url_ is set.
RedirectChain::RedirectChain(std::string url, std::string method, bool upload)
    : origin_(urlOrigin(url)), url_(std::move(url)), method_(std::move(method)), upload_(upload) {}

RedirectChain::Step RedirectChain::next(long status, const char* location) {
    if (!isFollowedRedirectStatus(status) || !location || !*location) return Step::Final;
    // Exactly kMaxHttpRedirects hops are followed; the next redirect gives TooMany and leaves the
    // state as it was.
    if (redirects_ == kMaxHttpRedirects) return Step::TooMany;
    const std::string target = location;
    // The target must be an absolute URL; a relative one has an empty origin and ends as
    // Unsupported.
    const std::string targetOrigin = urlOrigin(target);
    // Answers pick redirect targets, so nothing but the web schemes is followed (no file:, no
    // other protocol the library could speak).
    if (targetOrigin.rfind("http://", 0) != 0 && targetOrigin.rfind("https://", 0) != 0) return Step::Unsupported;
    ++redirects_;
    // As browsers and the transfer library do.
    if ((status == 303 && method_ != "GET" && method_ != "HEAD") || ((status == 301 || status == 302) && method_ == "POST" && !upload_)) {
        // A PUT answered with 303 becomes a GET without a body, while 307 and 308 keep both method
        // and body. Nothing here turns the body back on, so a later 307 in the chain goes without
        // it too.
        method_ = "GET";
        sendsBody_ = false;
    }
    // Compared with the origin of the first request, not of the previous hop, and worked out anew
    // at each redirect. An unparsable first URL never gets credentials on a redirect.
    sendsCredentials_ = !origin_.empty() && targetOrigin == origin_;
    url_ = target;
    return Step::Follow;
}

}  // namespace platform::runtime
