// Heap and resident memory the listener keeps per idle connection, measured from inside one
// process: an HttpServer on 127.0.0.1 with one small handler, and this process's own clients.
// Per burst: N connections that each got one keep-alive reply, then N that never sent a byte,
// then all closed and 5 s later what is left. The client side allocates nothing per
// connection, so the heap change is the server's.
// Usage: bench_http_idle_heap [CONNECTIONS=5000] [BURSTS=3] [AFTER_MS=5000]
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bench/http/IdleConnections.h"
#include "bench/http/SmallReply.h"
#include "server/http/HttpServer.h"

using namespace vorn::server;
using vorn::bench::IdleConnections;

namespace {

struct Memory {
    long long heap;  // bytes in use, mmapped blocks included
    long rssKiB;
};

Memory measure() {
    struct mallinfo2 info = mallinfo2();
    // Sessions live on pages of their own, outside the allocator: they count as heap here.
    return {static_cast<long long>(info.uordblks + info.hblkhd + HttpServer::sessionMemoryInUse()), vorn::bench::residentKiB()};
}

size_t liveConnections() {
    std::string listing = HttpServer::describeConnections();
    size_t lines = 0;
    for (char c : listing) lines += c == '\n';
    return lines;
}

// The client's side of a connection is ready before the server has accepted it (and after a
// close, before the server has let go of it): wait, bounded, for the server's own count. The
// listing also shows the connection waiting in accept, so counts are taken against an idle one.
bool waitForLive(size_t wanted, bool atLeast, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    auto deadline = IdleConnections::Clock::now() + limit;
    while (IdleConnections::Clock::now() < deadline) {
        size_t live = liveConnections();
        if (atLeast ? live >= wanted : live <= wanted) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("  (the server still lists %zu connections, not %s%zu)\n", liveConnections(), atLeast ? ">= " : "<= ", wanted);
    return false;
}

void printLine(const char* label, const Memory& from, const Memory& to, size_t perConnections) {
    long long heap = to.heap - from.heap;
    long rss = to.rssKiB - from.rssKiB;
    std::printf("  %-24s heap %+10.1f KiB", label, heap / 1024.0);
    if (perConnections) std::printf(" (%+7.0f B/conn)", static_cast<double>(heap) / perConnections);
    std::printf("   rss %+9.1f MiB", rss / 1024.0);
    if (perConnections) std::printf(" (%+7.0f B/conn)", rss * 1024.0 / perConnections);
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    size_t connections = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 5000;
    const int bursts = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::chrono::milliseconds after(argc > 3 ? std::atol(argv[3]) : 5000);

    // Both ends of every connection live in this process.
    const size_t fdLimit = vorn::bench::raiseFdLimit();
    if (2 * connections + 256 > fdLimit) {
        std::printf("descriptor limit %zu: %zu connections instead of %zu\n", fdLimit, (fdLimit - 256) / 2, connections);
        connections = (fdLimit - 256) / 2;
    }

    vorn::bench::AllowAll filter;
    HttpServer server("127.0.0.1", "0", 2, false);
    if (!server.start()) return 1;
    server.addHandler(std::make_shared<vorn::bench::SmallReply>());
    server.addFilter(&filter);
    const uint16_t port = server.boundPort();
    std::thread serving([&] { server.run(); });
    auto stop = [&](int code) {
        HttpServer::requestStop();
        serving.join();
        return code;
    };

    IdleConnections set(connections);
    // A first small round, so that what the server makes once (threads, pools, caches) is not
    // counted as the cost of a connection.
    if (!set.open(port, std::min<size_t>(256, connections), "/small", std::chrono::seconds(15))) {
        std::fprintf(stderr, "bench_http_idle_heap: warm-up: %s\n", set.error().c_str());
        return stop(1);
    }
    set.closeAll();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const size_t idleListing = liveConnections();
    // Lets the I/O threads finish what follows a count change (reply buffers, timers).
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };

    std::printf("idle heap: %zu plain connections to an in-process HttpServer (2 I/O threads, no TLS), %d bursts\n", connections, bursts);
    const Memory base = measure();
    std::printf("  %-24s heap %10.1f KiB   rss %9.1f MiB\n", "before", base.heap / 1024.0, base.rssKiB / 1024.0);
    for (int burst = 1; burst <= bursts; ++burst) {
        std::printf("burst %d\n", burst);
        Memory start = measure();
        if (!set.open(port, connections, "/small", std::chrono::seconds(60))) {
            std::fprintf(stderr, "bench_http_idle_heap: burst %d: %s\n", burst, set.error().c_str());
            return stop(1);
        }
        if (set.non2xx() != 0) {
            std::fprintf(stderr, "bench_http_idle_heap: burst %d: %zu non-2xx replies\n", burst, set.non2xx());
            return stop(1);
        }
        waitForLive(idleListing + connections, true);
        settle();
        printLine("served, idle", start, measure(), connections);
        set.closeAll();
        waitForLive(idleListing, false);
        settle();

        start = measure();
        for (size_t opened = 0; opened < connections;) {
            size_t step = std::min<size_t>(64, connections - opened);
            if (!set.open(port, step, nullptr, std::chrono::seconds(10), true)) {
                std::fprintf(stderr, "bench_http_idle_heap: burst %d: %s\n", burst, set.error().c_str());
                return stop(1);
            }
            opened += step;
            if (!waitForLive(idleListing + opened, true, std::chrono::seconds(5))) break;
        }
        settle();
        printLine("silent (no byte sent)", start, measure(), connections);
        set.closeAll();
        waitForLive(idleListing, false);
        settle();

        std::this_thread::sleep_for(after);
        std::string label = "closed, +" + std::to_string(after.count() / 1000) + " s, vs before";
        printLine(label.c_str(), base, measure(), 0);
    }
    return stop(0);
}
