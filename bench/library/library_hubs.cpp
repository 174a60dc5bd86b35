// What the /hubs answers cost over the mixed fixture library of 10k items, through the handler
// in-process: the home hubs, each section type's hubs (the photo and home-video hubs count items
// per day and month of twenty years) and an item's related hubs.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "server/Library/Endpoints/HubsRequestHandler.h"
#include "server/base/UrlSplitting.h"
#include "tests/support/LibraryFixture.h"

using namespace vorn::server;

namespace {

vorn::test::LibraryFixture& fixture() {
    static std::unique_ptr<vorn::test::LibraryFixture> library;
    if (!library) {
        vorn::test::LibraryFixtureOptions options;
        options.scale = vorn::test::LibraryScale::TenThousand;
        library = std::make_unique<vorn::test::LibraryFixture>(VORN_GENERATED_SEED, options);
    }
    return *library;
}

void runHubs(benchmark::State& state, const std::string& uri) {
    fixture();
    auto handler = HubsRequestHandler::GetSingleton();
    for (auto _ : state) {
        HttpRequest request;
        request.method = "GET";
        request.uri = uri;
        request.accountId = 1;
        request.prepare(nullptr);
        splitUrl(request.uri, request.pathComponents, request.parameters, request.query);
        HttpReplyPtr reply = handler->handle(request);
        if (!reply || reply->status != 200) state.SkipWithError(("no answer for " + uri).c_str());
        benchmark::DoNotOptimize(reply);
    }
}

}  // namespace

BENCHMARK_CAPTURE(runHubs, home, std::string("/hubs"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runHubs, movies, std::string("/hubs/sections/1"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runHubs, home_videos, std::string("/hubs/sections/2"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runHubs, shows, std::string("/hubs/sections/3"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runHubs, music, std::string("/hubs/sections/4"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runHubs, photos, std::string("/hubs/sections/5"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runHubs, related, std::string("/hubs/metadata/3/related"))->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
