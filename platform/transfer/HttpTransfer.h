#pragma once
// One blocking HTTP(S) request over libcurl, ephemeral (no cookies, no cache), each connection
// passing the process's net guard first. For the kit's small service calls that need no
// session: the remote profile's download and the metrics batch upload. Redirects are followed
// as data tasks follow them (platform/runtime/HttpRedirects.h), every hop judged by the guard.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace platform::transfer {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Whole request, connection included.
    double timeoutSeconds = 60;
    // Answers longer than this fail rather than fill memory.
    size_t maxBodyBytes = 16u << 20;
};

struct HttpResponse {
    // Empty when an answer arrived (whatever its status).
    std::string transportError;
    bool timedOut = false;
    long statusCode = 0;
    std::string body;
};

HttpResponse performHttpRequest(const HttpRequest& request);

}  // namespace platform::transfer
