// The two per-request costs of the runtime that every HTTP request pays: writing a log line
// (the server writes two DEBUG lines per request) and handing a task to the request pool.
// Lines go to a private data root's log; the pool is shaped like the HTTP layer's (1..50).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "server/runtime/Log.h"
#include "server/runtime/ThreadPool.h"

using namespace vorn::server;

namespace {

struct DataRoot {
    DataRoot() {
        char pattern[] = "/tmp/vorn-runtimebench-XXXXXX";
        if (mkdtemp(pattern)) root = pattern;
        setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", root.c_str(), 1);
    }
    ~DataRoot() {
        std::error_code ignored;
        if (!root.empty()) std::filesystem::remove_all(root, ignored);
    }
    std::string root;
};

DataRoot& dataRoot() {
    static DataRoot root;
    return root;
}

ElasticThreadPool& requestLikePool() {
    static ElasticThreadPool* pool = new ElasticThreadPool(1, 50);
    return *pool;
}

// A line shaped like the connection's "Request:" line.
void BM_LogDebugLine(benchmark::State& state) {
    dataRoot();
    int n = 0;
    for (auto _ : state)
        logMessage(LOG_LEVEL_DEBUG, "Request: [127.0.0.1:%d (Loopback)] GET /identity (%d live) Signed-in Token (user)",
                   40000 + state.thread_index(), ++n & 63);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogDebugLine)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

// The same lines, each thread waiting every 256 lines until they are in the file: what the
// log costs end to end, the writer's work included.
void BM_LogDebugLineFlushed(benchmark::State& state) {
    dataRoot();
    constexpr int kBatch = 256;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            logMessage(LOG_LEVEL_DEBUG, "Request: [127.0.0.1:%d (Loopback)] GET /identity (%d live) Signed-in Token (user)",
                       40000 + state.thread_index(), i & 63);
        flushLog();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LogDebugLineFlushed)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

// A line under the DEBUG gate when nothing else is logged: what a gated-off level costs.
void BM_LogVerboseLineGatedOff(benchmark::State& state) {
    dataRoot();
    for (auto _ : state) logMessage(LOG_LEVEL_VERBOSE, "verbose %d", 1);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogVerboseLineGatedOff)->Threads(1)->Threads(8)->UseRealTime();

// One task posted and waited for, as a connection hands a request over and waits for its
// reply; several posting threads stand for several connections.
void BM_PoolRoundTrip(benchmark::State& state) {
    dataRoot();
    ElasticThreadPool& pool = requestLikePool();
    std::atomic<int> done{0};
    for (auto _ : state) {
        done.store(0, std::memory_order_relaxed);
        pool.post([&done] {
            done.store(1, std::memory_order_release);
            done.notify_one();
        });
        done.wait(0, std::memory_order_acquire);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PoolRoundTrip)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

// Bursts of 64 small tasks per posting thread, waited for together: the pool's throughput.
void BM_PoolBurst(benchmark::State& state) {
    dataRoot();
    ElasticThreadPool& pool = requestLikePool();
    constexpr int kBurst = 64;
    std::atomic<int> left{0};
    for (auto _ : state) {
        left.store(kBurst, std::memory_order_relaxed);
        for (int i = 0; i < kBurst; ++i)
            pool.post([&left] {
                if (left.fetch_sub(1, std::memory_order_acq_rel) == 1) left.notify_one();
            });
        for (int v = left.load(std::memory_order_acquire); v != 0; v = left.load(std::memory_order_acquire)) left.wait(v);
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_PoolBurst)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
