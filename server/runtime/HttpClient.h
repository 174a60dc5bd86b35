#pragma once
// The server's own outbound HTTP and HTTPS requests: synchronous, one transfer handle per
// transfer, run to its end on the calling thread. No connection reuse, cookies or retries.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vorn::server {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
using HttpWriteCallback = size_t (*)(char* data, size_t size, size_t count, void* userData);

// Bodies gathered in memory stop here; larger downloads go through a writeCallback.
constexpr size_t kHttpMaxBufferedBody = 16777216;

std::string getCaBundlePath();

struct HttpRequestContext {
    HttpRequestContext(const std::string& url, const std::string& verb);

    std::string verb;
    std::string url;
    int32_t timeout = 90;
    HttpHeaders headers;
    bool followRedirects = true;
    std::string postData;
    std::string cacert;
    HttpWriteCallback writeCallback = nullptr;
    void* userData = nullptr;
    // Kept for the caller's own writeCallback; the client never touches it.
    int writeDescriptor = -1;
    bool wantResponseHeaders = false;
    // Caps the in-memory body; tests lower it to reach the cap cheaply.
    size_t maxBufferedBody = kHttpMaxBufferedBody;
    // For URLs a client named: a redirect may lead back to the address the first request went
    // to, but onto no other address or port of this machine, whose services trust callers from
    // here. Judged on the resolved address, so a name that points here is caught too.
    bool keepRedirectsOffThisMachine = false;

    int64_t httpCode = 0;
    HttpHeaders respHeaders;
    // Set when the in-memory body reached maxBufferedBody and the transfer was cut there.
    bool bodyTruncated = false;
};

// Runs one transfer with the context's settings. Returns the body (empty when writeCallback took
// it); httpCode is the status, 408 after a time-out, or minus the transfer library's error code.
std::string performHttpRequest(const std::shared_ptr<HttpRequestContext>& ctx);

std::string httpRequest(const std::string& verb, const std::string& url, int32_t timeout, const HttpHeaders& headers, int64_t* status,
                        HttpHeaders* responseHeaders, bool followRedirects, const std::string& body, const std::string& caBundle);
std::string httpGet(const std::string& url, int32_t timeout, const HttpHeaders& headers, int64_t* status, HttpHeaders* responseHeaders,
                    bool followRedirects, const std::string& caBundle);
std::string httpPost(const std::string& url, const std::string& body, int32_t timeout, const HttpHeaders& headers, int64_t* status,
                     HttpHeaders* responseHeaders, bool followRedirects, const std::string& caBundle);

bool isHttpSuccess(int64_t status);

// The transfer library's callbacks, exposed for tests: the header one keeps the fields of the
// answer whose head came last, one pair per name, the last received, at the end of the list.
size_t HeaderReceived(char* data, size_t size, size_t count, void* headerList);

}  // namespace vorn::server
