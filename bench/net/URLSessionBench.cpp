// Small GETs to a loopback nginx: through the URL session (one task each, completions on its
// queue, connections kept alive by its multi handle) and through one bare libcurl easy handle
// reusing its connection. The session runs twice: with a delegate queue handed in by the caller
// (every completion goes through a worker) and with its own queue (an idle one lets the I/O
// thread deliver). Prints the rates and their ratios to bare libcurl, and per request the CPU time
// and context switches of this process (all its threads; nginx not counted), which the shared
// machine disturbs far less than wall time.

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
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Cost {
    double seconds = 0;
    double cpuSeconds = 0;
    double switches = 0;
    Cost& operator+=(const Cost& other) {
        seconds += other.seconds;
        cpuSeconds += other.cpuSeconds;
        switches += other.switches;
        return *this;
    }
};

// Wall time, CPU time and context switches of the whole process spent in `run`.
template <typename Run>
Cost measure(Run&& run) {
    auto usage = [] {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return u;
    };
    auto cpu = [](const rusage& u) { return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6; };
    auto before = usage();
    auto start = std::chrono::steady_clock::now();
    if (!run()) return {-1, 0, 0};
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto after = usage();
    return {seconds, cpu(after) - cpu(before), double(after.ru_nvcsw + after.ru_nivcsw - before.ru_nvcsw - before.ru_nivcsw)};
}

size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

Cost bareCurl(const std::string& url, int requests) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discardBody);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    auto cost = measure([&] {
        for (int i = 0; i < requests; ++i) {
            if (curl_easy_perform(easy) != CURLE_OK) return false;
        }
        return true;
    });
    curl_easy_cleanup(easy);
    return cost;
}

Cost session(const std::string& url, int requests, bool ownQueue) {
    auto session = platform::net::URLSession::sessionWithConfiguration(
        platform::net::URLSessionConfiguration::ephemeralSessionConfiguration(),
        ownQueue ? nullptr : platform::dispatch::DispatchQueue::createSerial("bench completion"));
    return measure([&] {
        for (int i = 0; i < requests; ++i) {
            std::promise<bool> done;
            platform::net::URLRequest request;
            request.URL = url;
            session->dataTaskWithRequest(request, [&done](const auto&, const auto&, auto error) { done.set_value(!error); })->resume();
            if (!done.get_future().get()) std::fprintf(stderr, "session request %d failed\n", i);
        }
        return true;
    });
}

void print(const char* name, int requests, const Cost& cost, const Cost& bare) {
    std::printf("%-28s %6.0f req/s  ratio session/bare %.2f  cpu %5.1f us/req  switches %4.2f/req\n", name, requests / cost.seconds,
                bare.seconds / cost.seconds, cost.cpuSeconds * 1e6 / requests, cost.switches / requests);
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
    for (int i = 0; i < 100 && bareCurl(url, 1).seconds < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Without the reference there are no figures to print, only failed requests.
    if (bareCurl(url, 1).seconds < 0) {
        std::fprintf(stderr, "bench_url_session: nginx does not answer on %s (is /usr/sbin/nginx installed? apt-get install nginx-light)\n",
                     url.c_str());
        ::kill(nginx, SIGTERM);
        ::waitpid(nginx, nullptr, 0);
        std::filesystem::remove_all(dir);
        return 1;
    }
    // One warm-up round each, then alternate so machine noise falls on both sides alike.
    bareCurl(url, 200);
    session(url, 200, false);
    session(url, 200, true);
    Cost bare, given, own;
    for (int round = 0; round < 2; ++round) {
        bare += bareCurl(url, requests / 2);
        given += session(url, requests / 2, false);
        own += session(url, requests / 2, true);
    }
    std::printf("requests %d\n", requests);
    print("bare libcurl", requests, bare, bare);
    print("URL session, given queue", requests, given, bare);
    print("URL session, own queue", requests, own, bare);
    ::kill(nginx, SIGTERM);
    ::waitpid(nginx, nullptr, 0);
    std::filesystem::remove_all(dir);
    return 0;
}
