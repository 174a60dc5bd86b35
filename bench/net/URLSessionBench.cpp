// Small GETs to a loopback nginx: through the URL session (one task each, completions on its
// queue, connections kept alive by its multi handle) and through one bare libcurl easy handle
// reusing its connection. The session runs twice: with a delegate queue handed in by the caller
// (every completion goes through a worker) and with its own queue (an idle one lets the I/O
// thread deliver). Prints the rates and their ratios to bare libcurl.

#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/URLSession.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

double bareCurlSeconds(const std::string& url, int requests) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discardBody);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < requests; ++i) {
        if (curl_easy_perform(easy) != CURLE_OK) {
            curl_easy_cleanup(easy);
            return -1;
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    curl_easy_cleanup(easy);
    return seconds;
}

double sessionSeconds(const std::string& url, int requests, bool ownQueue) {
    auto session = platform::net::URLSession::sessionWithConfiguration(
        platform::net::URLSessionConfiguration::ephemeralSessionConfiguration(),
        ownQueue ? nullptr : platform::dispatch::DispatchQueue::createSerial("bench completion"));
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

int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// nginx in the foreground on 127.0.0.1, answering one small file with keep-alive; its process id.
pid_t startNginx(const std::filesystem::path& dir, int port) {
    std::filesystem::create_directories(dir / "logs");
    std::ofstream(dir / "small") << "<MediaContainer size=\"0\"/>";
    std::ofstream(dir / "nginx.conf") << "daemon off; master_process off; worker_processes 1; pid " << (dir / "nginx.pid").string()
                                      << "; error_log " << (dir / "logs/error.log").string() << ";\nevents { worker_connections 64; }\n"
                                      << "http { access_log off; keepalive_requests 1000000; client_body_temp_path " << dir.string()
                                      << "; server { listen 127.0.0.1:" << port << "; root " << dir.string() << "; } }\n";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/usr/sbin/nginx", "nginx", "-p", dir.c_str(), "-c", (dir / "nginx.conf").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    int requests = argc > 1 ? std::atoi(argv[1]) : 10000;
    auto dir = std::filesystem::temp_directory_path() / ("vorn-bench-nginx-" + std::to_string(::getpid()));
    int port = freeLoopbackPort();
    pid_t nginx = startNginx(dir, port);
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/small";
    // Bounded wait for nginx to listen.
    for (int i = 0; i < 100 && bareCurlSeconds(url, 1) < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // One warm-up round each, then alternate so machine noise falls on both sides alike.
    bareCurlSeconds(url, 200);
    sessionSeconds(url, 200, false);
    sessionSeconds(url, 200, true);
    double bare = 0, given = 0, own = 0;
    for (int round = 0; round < 2; ++round) {
        bare += bareCurlSeconds(url, requests / 2);
        given += sessionSeconds(url, requests / 2, false);
        own += sessionSeconds(url, requests / 2, true);
    }
    std::printf("requests %d\nbare libcurl                 %.0f req/s\n", requests, requests / bare);
    std::printf("URL session, given queue    %.0f req/s  ratio session/bare %.2f\n", requests / given, bare / given);
    std::printf("URL session, own queue      %.0f req/s  ratio session/bare %.2f\n", requests / own, bare / own);
    ::kill(nginx, SIGTERM);
    ::waitpid(nginx, nullptr, 0);
    std::filesystem::remove_all(dir);
    return 0;
}
