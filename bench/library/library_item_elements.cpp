// Writes a page of up to 50 library items of one type as XML and as JSON, from the mixed 10k fixture
// library, and reports the time per page. Films and episodes compute everything from their
// own rows; seasons count their leaves with two statements each; shows read the process-wide
// leaf-count cache, measured warm and with the cache cleared before every page.
#include <benchmark/benchmark.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/Library/LibraryHooks.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelRows.h"
#include "server/database/Database.h"
#include "server/serialization/SerializationFormatter.h"
#include "server/serialization/SerializationRequest.h"
#include "tests/support/LibraryFixture.h"

using namespace vorn::server;

namespace {

constexpr int kPage = 50;

vorn::test::LibraryFixture& fixture() {
    static vorn::test::LibraryFixture f(VORN_GENERATED_SEED, [] {
        vorn::test::LibraryFixtureOptions options;
        options.scale = vorn::test::LibraryScale::TenThousand;
        return options;
    }());
    return f;
}

class OwnerRequest : public SerializationRequest {
public:
    int requestAccountID() const override { return vorn::test::LibraryContent::kOwner; }
};

std::vector<std::shared_ptr<MetadataItem>> pageOf(int type) {
    fixture();
    Database db;
    std::vector<int> ids;
    SqlFragment sql("select id from metadata_items where metadata_type=");
    sql.bind(int64_t{type}).append(" order by id limit " + std::to_string(kPage));
    modelrows::fetchIntColumn(db, sql, ids);
    std::vector<std::shared_ptr<MetadataItem>> items;
    MetadataItem::findFullByIds(db, ids, items, vorn::test::LibraryContent::kOwner);
    if (items.empty()) throw std::runtime_error("the fixture has no items of type " + std::to_string(type));
    return items;
}

void writePage(benchmark::State& state, bool clearCounts) {
    const int type = static_cast<int>(state.range(0));
    const int format = static_cast<int>(state.range(1));
    auto items = pageOf(type);
    OwnerRequest request;
    std::size_t bytes = 0;
    for (auto _ : state) {
        if (clearCounts) LeafCountCache::instance()->clear();
        std::ostringstream out;
        auto formatter = createFormatter(out, format, request);
        for (auto& item : items) item->serialize(formatter);
        bytes = out.str().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["items"] = static_cast<double>(items.size());
    state.SetLabel(std::string(format == kFormatXml ? "xml" : "json") + " type " + std::to_string(type));
}

void BM_ItemPage(benchmark::State& state) { writePage(state, false); }
void BM_ShowPageColdLeafCounts(benchmark::State& state) { writePage(state, true); }

}  // namespace

BENCHMARK(BM_ItemPage)->ArgsProduct({{1, 2, 3, 4}, {kFormatXml, kFormatJson}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShowPageColdLeafCounts)->Args({2, kFormatXml})->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
