// Small GETs to a loopback server: through the URL session (one task each, completions on its
// queue, connections kept alive by its multi handle) and through one bare libcurl easy handle
// reusing its connection. Prints both rates and their ratio (session / bare).

#include "platform/net/URLSession.h"
#include "tests/support/services/FakeService.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

namespace {

size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

double bareCurlSeconds(const std::string& url, int requests) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discardBody);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < requests; ++i) {
        if (curl_easy_perform(easy) != CURLE_OK) std::fprintf(stderr, "bare request %d failed\n", i);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    curl_easy_cleanup(easy);
    return seconds;
}

double sessionSeconds(const std::string& url, int requests) {
    auto session =
        platform::net::URLSession::sessionWithConfiguration(platform::net::URLSessionConfiguration::ephemeralSessionConfiguration());
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < requests; ++i) {
        std::promise<bool> done;
        platform::net::URLRequest request;
        request.URL = url;
        session->dataTaskWithRequest(request, [&done](const auto&, const auto&, auto error) { done.set_value(!error); })->resume();
        if (!done.get_future().get()) std::fprintf(stderr, "session request %d failed\n", i);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int requests = argc > 1 ? std::atoi(argv[1]) : 10000;
    vorn::test::FakeService server;
    server.script("/small", {200, "<MediaContainer size=\"0\"/>"});
    std::string url = server.baseURL() + "/small";
    // One warm-up round each, then alternate so machine noise falls on both sides alike.
    bareCurlSeconds(url, 200);
    sessionSeconds(url, 200);
    double bare = 0, session = 0;
    for (int round = 0; round < 2; ++round) {
        bare += bareCurlSeconds(url, requests / 2);
        session += sessionSeconds(url, requests / 2);
    }
    std::printf("requests %d\nbare libcurl   %.0f req/s\nURL session    %.0f req/s\nratio session/bare %.2f\n", requests, requests / bare,
                requests / session, bare / session);
    return 0;
}
