// The mixed fixture library at 10k and 100k items: how long it takes to write, what a cold and a
// warm leaf-count read of its shows cost, and what GET /library costs through the handler
// in-process (XML and JSON). The libraries are built once per run in temporary folders.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>

#include "server/Library/Endpoints/LibraryRequestHandler.h"
#include "server/Library/LibraryHooks.h"
#include "server/base/UrlSplitting.h"
#include "tests/support/LibraryFixture.h"

using namespace vorn::server;
using vorn::test::LibraryScale;

namespace {

// One library at a time: a fixture owns the process's data root while it lives.
vorn::test::LibraryFixture& fixtureAt(LibraryScale scale, double* buildSeconds = nullptr) {
    static std::unique_ptr<vorn::test::LibraryFixture> fixture;
    static LibraryScale current = LibraryScale::Films;
    static double seconds = 0;
    if (!fixture || current != scale) {
        fixture.reset();
        vorn::test::LibraryFixtureOptions options;
        options.scale = scale;
        const auto began = std::chrono::steady_clock::now();
        fixture = std::make_unique<vorn::test::LibraryFixture>(VORN_GENERATED_SEED, options);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        current = scale;
        LeafCountCache::instance()->clear();
    }
    if (buildSeconds) *buildSeconds = seconds;
    return *fixture;
}

LibraryScale scaleOf(const benchmark::State& state) {
    return state.range(0) == 100000 ? LibraryScale::HundredThousand : LibraryScale::TenThousand;
}

void BM_FixtureBuild(benchmark::State& state) {
    double seconds = 0;
    for (auto _ : state) fixtureAt(scaleOf(state), &seconds);
    state.counters["build_s"] = seconds;
    state.counters["items"] = static_cast<double>(state.range(0));
}

void BM_LeafCountsCold(benchmark::State& state) {
    fixtureAt(scaleOf(state));
    LeafCountCache& cache = *LeafCountCache::instance();
    for (auto _ : state) {
        cache.clear();
        benchmark::DoNotOptimize(cache.getLeafCount(1));
    }
}

void BM_LeafCountsWarm(benchmark::State& state) {
    fixtureAt(scaleOf(state));
    LeafCountCache& cache = *LeafCountCache::instance();
    cache.getLeafCount(1);
    int show = 0;
    for (auto _ : state) benchmark::DoNotOptimize(cache.getViewedLeafCount(++show % 200, 1));
}

void BM_LibraryRootGet(benchmark::State& state) {
    fixtureAt(LibraryScale::TenThousand);
    LibraryRequestHandler handler;
    HttpRequest request;
    request.method = "GET";
    request.uri = "/library";
    if (state.range(0) == 1) request.headers = {{"Accept", "application/json"}};
    request.prepare(nullptr);
    splitUrl(request.uri, request.pathComponents, request.parameters, request.query);
    for (auto _ : state) benchmark::DoNotOptimize(handler.handle(request));
}

}  // namespace

BENCHMARK(BM_FixtureBuild)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeafCountsCold)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeafCountsWarm)->Arg(10000)->Arg(100000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_LibraryRootGet)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
