// Bursts of idle keep-alive connections against a running server on loopback, printing the
// server's resident memory before, while each burst is held and after each one closes: the
// memory a server keeps for connections that do nothing, and whether it gives it back.
// Usage: bench_http_idle_burst PORT PID [CONNECTIONS=5000] [BURSTS=3] [HOLD_MS=2000] [AFTER_MS=5000]
//        [TARGET=/identity]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/http/IdleConnections.h"

using vorn::bench::IdleConnections;

namespace {

void printRss(const char* label, long kib, long beforeKib) {
    std::printf("  %-16s rss %8.1f MiB", label, kib / 1024.0);
    if (beforeKib > 0 && kib >= 0) std::printf("  (%+.1f%% vs before)", 100.0 * (kib - beforeKib) / beforeKib);
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT PID [CONNECTIONS] [BURSTS] [HOLD_MS] [AFTER_MS] [TARGET]\n", argv[0]);
        return 2;
    }
    const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
    const std::string pid = argv[2];
    size_t connections = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 5000;
    const int bursts = argc > 4 ? std::atoi(argv[4]) : 3;
    const std::chrono::milliseconds hold(argc > 5 ? std::atol(argv[5]) : 2000);
    const std::chrono::milliseconds after(argc > 6 ? std::atol(argv[6]) : 5000);
    const char* target = argc > 7 ? argv[7] : "/identity";

    const size_t fdLimit = vorn::bench::raiseFdLimit();
    if (connections + 64 > fdLimit) {
        std::printf("descriptor limit %zu: bursts of %zu connections instead of %zu\n", fdLimit, fdLimit - 64, connections);
        connections = fdLimit - 64;
    }
    const long before = vorn::bench::residentKiB(pid);
    if (before < 0) {
        std::fprintf(stderr, "bench_http_idle_burst: no process %s\n", pid.c_str());
        return 2;
    }
    std::printf("idle bursts: %zu plain connections to 127.0.0.1:%u, one keep-alive GET %s each, held %.1f s, %d bursts\n", connections,
                port, target, hold.count() / 1000.0, bursts);
    printRss("before", before, 0);

    IdleConnections set(connections);
    for (int burst = 1; burst <= bursts; ++burst) {
        auto started = IdleConnections::Clock::now();
        if (!set.open(port, connections, target, std::chrono::seconds(60))) {
            std::fprintf(stderr, "bench_http_idle_burst: burst %d: %s\n", burst, set.error().c_str());
            return 1;
        }
        double openSeconds = std::chrono::duration<double>(IdleConnections::Clock::now() - started).count();
        size_t closed = set.hold(hold);
        std::string label = "burst " + std::to_string(burst) + " held";
        printRss(label.c_str(), vorn::bench::residentKiB(pid), before);
        std::printf("  %-16s opened and answered in %.2f s, non-2xx %zu, closed by the server while held %zu\n", "", openSeconds,
                    set.non2xx(), closed);
        set.closeAll();
        std::this_thread::sleep_for(after);
        label = "burst " + std::to_string(burst) + " +" + std::to_string(after.count() / 1000) + " s";
        long now = vorn::bench::residentKiB(pid);
        if (now < 0) {
            std::fprintf(stderr, "bench_http_idle_burst: the server (pid %s) is gone\n", pid.c_str());
            return 1;
        }
        printRss(label.c_str(), now, before);
        if (set.non2xx() != 0) return 1;
    }
    return 0;
}
