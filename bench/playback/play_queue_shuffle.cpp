// Shuffling a queue built on the device from a whole music library (1,000, 10,000 and 50,000
// tracks), the entries picked in random order as the app does when shuffle is turned on. The
// queue is filled once per size outside the timing; each iteration turns shuffle on, which builds
// the shuffled order, and off again. Prints the time of one shuffle per size: it should grow with
// the size of the queue, not with its square.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayQueueVirtualStrategy.h"
#include "platform/log/LogFacility.h"
#include "tests/support/kitfakes/FakeContentSource.h"

namespace {

std::shared_ptr<VNKContainer> library(int64_t tracks, const std::shared_ptr<FakeContentSource>& source) {
    std::string xml = R"(<MediaContainer librarySectionID="4">)";
    for (int64_t i = 0; i < tracks; ++i)
        xml += R"(<Track type="track" key="/library/metadata/)" + std::to_string(1000 + i) + R"(" title="Track )" + std::to_string(i) +
               R"(" parentTitle="Album )" + std::to_string(i / 12) + R"(" duration="215000"/>)";
    auto container = VNKModel::modelWithXMLString<VNKContainer>(xml + "</MediaContainer>");
    container->setContentSource(source);
    container->setPath("/library/sections/4/all");
    return container;
}

void BM_ShuffleWholeLibrary(benchmark::State& state) {
    auto source = FakeContentSource::serverLibrary();
    auto queue = vn::make<VNKPlayQueue>(VNKContentTypeAudio, nullptr, nullptr);
    queue->populateVirtuallyWithContainerMetadata(library(state.range(0), source), nullptr);
    if (queue->totalCount() != state.range(0)) throw std::runtime_error("the library did not fill the queue");
    for (auto _ : state) {
        queue->setShuffleNotifyingServer(true, true);
        state.PauseTiming();
        if (queue->totalCount() != state.range(0)) throw std::runtime_error("the shuffle lost entries");
        queue->setShuffleNotifyingServer(false, true);
        state.ResumeTiming();
    }
    state.counters["entries"] = double(state.range(0));
}

}  // namespace

BENCHMARK(BM_ShuffleWholeLibrary)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    // The queue logs each new order; the figures are the shuffle's, not the log's.
    platform::log::LogFacility::shared().setLevelMask(platform::log::LogFlagError | platform::log::LogFlagWarning);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
