#include "platform/transfer/HttpTransfer.h"

#include "platform/runtime/HttpRedirects.h"
#include "platform/runtime/NetGuard.h"

#include <curl/curl.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string_view>

namespace platform::transfer {

namespace {

struct BodySink {
    CURL* handle = nullptr;
    std::string bytes;
    size_t limit = 0;
    // Whether the head of the answer now arriving came to its end: libcurl takes a connection
    // closed within the head for an answer with a status and no body.
    bool headEnded = false;
};

size_t noteHeader(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    platform::runtime::trackAnswerHead(sink->handle, std::string_view(data, size * count), sink->headEnded);
    return size * count;
}

size_t appendBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    size_t length = size * count;
    // The body of an answer that is followed is nobody's.
    if (platform::runtime::isFollowedRedirectAnswer(sink->handle)) return length;
    if (sink->bytes.size() + length > sink->limit) return 0;  // aborts the transfer
    sink->bytes.append(data, length);
    return length;
}

curl_socket_t openCheckedSocket(void*, curlsocktype, struct curl_sockaddr* address) {
    if (!platform::runtime::netGuardRefusal(&address->addr).empty()) return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype, address->protocol);
}

}  // namespace

HttpResponse performHttpRequest(const HttpRequest& request) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    HttpResponse response;
    // Judged by name first: under the loopback-only rule the lookup alone would leave the machine.
    if (auto refusal = platform::runtime::netGuardNameRefusal(request.url); !refusal.empty()) {
        response.transportError = refusal;
        return response;
    }
    CURL* handle = curl_easy_init();
    if (!handle) {
        response.transportError = "could not start a transfer";
        return response;
    }
    BodySink sink;
    sink.handle = handle;
    sink.limit = request.maxBodyBytes;
    // Redirects are followed hop by hop under the rule of every outbound client, never by
    // libcurl, which would hand the caller's headers to whatever host an answer names.
    platform::runtime::RedirectChain chain(request.url, request.method);
    auto headerList = [&request](bool withCredentials) {
        struct curl_slist* list = nullptr;
        // Codings are decoded whichever the service picks, but only the caller's own field names any.
        const bool namesCodings = std::any_of(request.headers.begin(), request.headers.end(), [](const auto& field) {
            return field.first.size() == 15 && strcasecmp(field.first.c_str(), "Accept-Encoding") == 0;
        });
        if (!namesCodings) list = curl_slist_append(list, "Accept-Encoding:");
        for (const auto& [name, value] : request.headers) {
            if (!withCredentials && platform::runtime::isCredentialHeader(name)) continue;
            if (!platform::runtime::isSendableHeaderField(name, value)) continue;
            list = curl_slist_append(list, (name + ": " + value).c_str());
        }
        return list;
    };
    struct curl_slist* headers = headerList(true);
    // The time-out covers the whole exchange, every hop included.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(request.timeoutSeconds);

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROXY, platform::runtime::proxyForURL(request.url));
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, openCheckedSocket);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, noteHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &sink);
    // Without "Accept-Encoding" a service may answer in any coding; the caller wants the body.
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    if (request.method == "POST") {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    CURLcode code = CURLE_OK;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            code = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(left));
        sink.headEnded = false;
        code = curl_easy_perform(handle);
        if (code == CURLE_OK && !sink.headEnded) code = CURLE_PARTIAL_FILE;
        if (code != CURLE_OK || !platform::runtime::isFollowedRedirectAnswer(handle)) break;
        long status = 0;
        char* location = nullptr;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
        auto step = chain.next(status, location);
        if (step == platform::runtime::RedirectChain::Step::Final) break;
        if (step == platform::runtime::RedirectChain::Step::TooMany) {
            code = CURLE_TOO_MANY_REDIRECTS;
            break;
        }
        if (step == platform::runtime::RedirectChain::Step::Unsupported) {
            code = CURLE_UNSUPPORTED_PROTOCOL;
            break;
        }
        if (auto refusal = platform::runtime::netGuardNameRefusal(chain.url()); !refusal.empty()) {
            response.transportError = refusal;
            break;
        }
        curl_easy_setopt(handle, CURLOPT_URL, chain.url().c_str());
        curl_easy_setopt(handle, CURLOPT_PROXY, platform::runtime::proxyForURL(chain.url()));
        if (!chain.sendsBody()) {
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, nullptr);
            curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        }
        curl_slist_free_all(headers);
        headers = headerList(chain.sendsCredentials());
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        sink.bytes.clear();
    }
    if (!response.transportError.empty()) {
        // A hop the loopback-only rule refused.
    } else if (code != CURLE_OK) {
        response.transportError = curl_easy_strerror(code);
        response.timedOut = code == CURLE_OPERATION_TIMEDOUT;
    } else {
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.statusCode);
        response.body = std::move(sink.bytes);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    return response;
}

}  // namespace platform::transfer
