// Maps a 10,000-item media container to model objects and compares that with a bare parse of
// the same bytes by the parser library. The mapping's goal is at most twice the bare parse.

#include "kit/model/VNKModel.h"
#include "kit/model/VNKValueTransformers.h"
#include "platform/runtime/Runtime.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

class BenchPart : public VNKModel {
    VNK_MODEL(BenchPart, VNKModel)
    static void declareProperties(VNKModelPropertyList& list) {
        list.add("iden", &BenchPart::iden);
        list.add("key", &BenchPart::key);
        list.add("duration", &BenchPart::duration);
        list.add("file", &BenchPart::file);
        list.add("size", &BenchPart::size);
        list.add("container", &BenchPart::containerFormat);
    }
    int64_t iden = 0;
    std::string key;
    double duration = 0;
    std::string file;
    int64_t size = 0;
    std::string containerFormat;
};

class BenchMedia : public VNKModel {
    VNK_MODEL(BenchMedia, VNKModel)
    static void declareProperties(VNKModelPropertyList& list) {
        list.add("iden", &BenchMedia::iden);
        list.add("duration", &BenchMedia::duration);
        list.add("bitrate", &BenchMedia::bitrate);
        list.add("width", &BenchMedia::width);
        list.add("height", &BenchMedia::height);
        list.add("videoCodec", &BenchMedia::videoCodec);
        list.add("audioCodec", &BenchMedia::audioCodec);
        list.add("audioChannels", &BenchMedia::audioChannels);
    }
    int64_t iden = 0;
    double duration = 0;
    int32_t bitrate = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::string videoCodec;
    std::string audioCodec;
    int32_t audioChannels = 0;
    std::optional<const VNKModelClass*> classHookForElementName(const std::string& name) const override {
        if (name == "Part") return &BenchPart::staticModelClass();
        return VNKModel::classHookForElementName(name);
    }
};

class BenchVideo : public VNKModel {
    VNK_MODEL(BenchVideo, VNKModel)
    static void declareProperties(VNKModelPropertyList& list) {
        list.add("ratingKey", &BenchVideo::ratingKey);
        list.add("key", &BenchVideo::key);
        list.add("guid", &BenchVideo::guid);
        list.add("type", &BenchVideo::type);
        list.add("title", &BenchVideo::title);
        list.add("summary", &BenchVideo::summary);
        list.add("year", &BenchVideo::year);
        list.add("index", &BenchVideo::index);
        list.add("rating", &BenchVideo::rating);
        list.add("viewCount", &BenchVideo::viewCount);
        list.add("viewOffset", &BenchVideo::viewOffset);
        list.add("duration", &BenchVideo::duration);
        list.add("addedAt", &BenchVideo::addedAt);
        list.add("updatedAt", &BenchVideo::updatedAt);
        list.add("thumb", &BenchVideo::thumb);
        list.add("genres", &BenchVideo::genres);
    }
    std::string ratingKey, key, guid, title, summary, thumb;
    VNKMetadataType type = VNKMetadataType::Unknown;
    int32_t year = 0;
    int32_t index = 0;
    float rating = 0;
    int32_t viewCount = 0;
    int64_t viewOffset = 0;
    double duration = 0;
    std::optional<platform::foundation::Date> addedAt, updatedAt;
    std::optional<platform::foundation::Array> genres;

    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& k) const override {
        if (k == "type") return platform::foundation::ValueTransformer::valueTransformerForName(VNKStringToMetadataTypeTransformer);
        return VNKModel::valueTransformerHookForKey(k);
    }
    std::optional<const VNKModelClass*> classHookForElementName(const std::string& name) const override {
        if (name == "Media") return &BenchMedia::staticModelClass();
        return VNKModel::classHookForElementName(name);
    }
};

class BenchContainer : public VNKModel {
    VNK_MODEL(BenchContainer, VNKModel)
    static void declareProperties(VNKModelPropertyList& list) {
        list.add("size", &BenchContainer::size);
        list.add("title1", &BenchContainer::title1);
        list.add("librarySectionID", &BenchContainer::librarySectionID);
    }
    int32_t size = 0;
    std::string title1;
    int64_t librarySectionID = 0;
    std::optional<const VNKModelClass*> classHookForElementName(const std::string& name) const override {
        if (name == "Video") return &BenchVideo::staticModelClass();
        return VNKModel::classHookForElementName(name);
    }
};

const std::string& containerText() {
    static const std::string text = [] {
        constexpr int items = 10000;
        std::string t =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MediaContainer size=\"10000\" title1=\"Movies\" "
            "librarySectionID=\"1\" allowSync=\"1\" identifier=\"com.example.library\">\n";
        char buffer[2048];
        for (int i = 0; i < items; ++i) {
            std::snprintf(buffer, sizeof buffer,
                          "<Video ratingKey=\"%d\" key=\"/library/metadata/%d\" guid=\"local://%d\" type=\"movie\" "
                          "title=\"Movie number %d\" summary=\"A film about the number %d &amp; its friends.\" year=\"%d\" "
                          "index=\"%d\" rating=\"%d.5\" viewCount=\"%d\" viewOffset=\"%d\" duration=\"%d\" addedAt=\"%d\" "
                          "updatedAt=\"%d\" thumb=\"/library/metadata/%d/thumb/1600000000\" genres=\"Drama,Comedy\" "
                          "studio=\"Studio %d\" contentRating=\"PG\">"
                          "<Media id=\"%d\" duration=\"%d\" bitrate=\"%d\" width=\"1920\" height=\"1080\" videoCodec=\"h264\" "
                          "audioCodec=\"aac\" audioChannels=\"2\"><Part id=\"%d\" key=\"/library/parts/%d/file.mkv\" "
                          "duration=\"%d\" file=\"/media/movies/%d.mkv\" size=\"%d\" container=\"mkv\"/></Media></Video>\n",
                          i, i, i, i, i, 1950 + i % 70, i % 20, i % 10, i % 3, i * 7, 5400000 + i, 1500000000 + i, 1600000000 + i, i,
                          i % 40, i, 5400000 + i, 4000 + i % 1000, i, i, 5400000 + i, i, 1000000000 + i);
            t += buffer;
        }
        t += "</MediaContainer>\n";
        return t;
    }();
    return text;
}

void BM_BareParse(benchmark::State& state) {
    const std::string& text = containerText();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(text.data(), int(text.size()), nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_COMPACT);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond);

void BM_ModelMapping(benchmark::State& state) {
    const std::string& text = containerText();
    size_t children = 0;
    for (auto _ : state) {
        auto container = VNKModel::modelWithXMLString<BenchContainer>(text);
        children = container ? container->numberOfChildren() : 0;
        benchmark::DoNotOptimize(container);
    }
    if (children != 10000) state.SkipWithError("the container did not map to 10,000 items");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ModelMapping)->Unit(benchmark::kMillisecond);

void BM_ModelWriting(benchmark::State& state) {
    auto container = VNKModel::modelWithXMLString<BenchContainer>(containerText());
    for (auto _ : state) {
        std::string text = container->XMLString();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_ModelWriting)->Unit(benchmark::kMillisecond);

// Remembers each run's time per iteration so main can print the ratio.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    platform::runtime::Runtime::load();
    benchmark::Initialize(&argc, argv);
    // Build the input and warm the allocator outside any measurement, so the first benchmark
    // does not pay for what the second one gets for free.
    {
        const std::string& text = containerText();
        xmlFreeDoc(xmlReadMemory(text.data(), int(text.size()), nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_COMPACT));
        benchmark::DoNotOptimize(VNKModel::modelWithXMLString<BenchContainer>(text));
    }
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto bare = reporter.times.find("BM_BareParse");
    auto mapped = reporter.times.find("BM_ModelMapping");
    if (bare != reporter.times.end() && mapped != reporter.times.end() && bare->second > 0) {
        std::printf("bare parse %.2f ms, model mapping %.2f ms, ratio %.2f (goal: at most 2.00)\n", bare->second, mapped->second,
                    mapped->second / bare->second);
    }
    benchmark::Shutdown();
    return 0;
}
