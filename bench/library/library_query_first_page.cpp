// The first page (100 items) of a filtered, sorted film listing through the query layer:
// request parameters to a query, the emitted fragments with bound values, the count, the id
// list and the row load of findByQuery. The same three statements, captured from the layer
// and prepared once, run through plain sqlite3 with typed column reads as the baseline. Runs
// at 1,000, 10,000 and 100,000 films and prints, per size, both times and their ratio, then
// how the ratio and the layer's time grow from the smallest to the largest size.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/library/SqliteBinding.h"
#include "server/Library/LibraryHooks.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/Query.h"
#include "server/database/Database.h"
#include "server/database/DatabaseTesting.h"
#include "server/serialization/MediaContainer.h"
#include "tests/support/LibraryFixture.h"

using namespace vorn::server;

namespace {

constexpr int kPage = 100;
constexpr int kSection = 1;
constexpr int kAccount = 1;

// Films of either of two genres from 2005 on, in sort-title order: about 15% of the section.
std::map<std::string, std::string> listingParameters() {
    return {{"type", "1"}, {"genre", "4,5"}, {"year>", "2005"}, {"sort", "titleSort"}};
}

std::unique_ptr<vorn::test::LibraryFixture>& currentFixture() {
    static std::unique_ptr<vorn::test::LibraryFixture> fixture;
    return fixture;
}

vorn::test::LibraryFixture& fixtureOf(int items) {
    auto& fixture = currentFixture();
    if (!fixture || fixture->options().items != items) {
        fixture.reset();
        QueryIdCache::clear();
        fixture = std::make_unique<vorn::test::LibraryFixture>(VORN_GENERATED_SEED, vorn::test::LibraryFixtureOptions{items, kSection});
    }
    return *fixture;
}

SqlFragment layerWhere() {
    Database db;
    std::map<std::string, std::string> parameters = listingParameters();
    return LibrarySection::buildQuerySQL(db, kSection, kAccount, parameters, "")->getWhere();
}

std::size_t layerPage() {
    Database db;
    std::map<std::string, std::string> parameters = listingParameters();
    const auto emitter = LibrarySection::buildQuerySQL(db, kSection, kAccount, parameters, "");
    MediaContainer container;
    container.start = 0;
    container.size = kPage;
    MetadataItem::findByQuery(db, container, 1, emitter->getWhere(), emitter->getOrderBy(), kAccount, false, emitter->getLimit(), "");
    benchmark::DoNotOptimize(container.children.data());
    if (container.children.size() != kPage)
        throw std::runtime_error("the query layer loaded " + std::to_string(container.children.size()) + " items of " +
                                 std::to_string(container.totalSize));
    return container.children.size();
}

// The layer's statements of one first page, in the order it prepares them.
std::vector<std::string> captureStatements() {
    std::vector<std::string> statements;
    databasetesting::setStatementObserverForTests([&](const std::string& sql) { statements.push_back(sql); });
    layerPage();
    databasetesting::setStatementObserverForTests({});
    if (statements.size() != 3) throw std::runtime_error("expected count, id and row statements");
    return statements;
}

struct RawRow {
    std::vector<long long> numbers;
    std::vector<double> reals;
    std::vector<std::string> texts;
};

class RawListing {
public:
    RawListing(const std::string& file, const std::vector<std::string>& statements, const SqlFragment& where)
        : listing_(file, statements, where) {}

    std::size_t page() {
        long long total = 0;
        std::vector<int> ids;
        std::vector<RawRow> rows;
        for (std::size_t s = 0; s < listing_.size(); ++s) {
            sqlite3_stmt* statement = listing_.start(s);
            const int columns = sqlite3_column_count(statement);
            while (sqlite3_step(statement) == SQLITE_ROW) {
                if (s == 0) {
                    total = sqlite3_column_int64(statement, 0);
                } else if (s == 1) {
                    ids.push_back(sqlite3_column_int(statement, 0));
                } else {
                    RawRow row;
                    for (int c = 0; c < columns; ++c) {
                        switch (sqlite3_column_type(statement, c)) {
                            case SQLITE_INTEGER: row.numbers.push_back(sqlite3_column_int64(statement, c)); break;
                            case SQLITE_FLOAT: row.reals.push_back(sqlite3_column_double(statement, c)); break;
                            case SQLITE_NULL: row.numbers.push_back(-1); break;
                            default:
                                row.texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)),
                                                       static_cast<std::size_t>(sqlite3_column_bytes(statement, c)));
                        }
                    }
                    rows.push_back(std::move(row));
                }
            }
        }
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(ids.data());
        benchmark::DoNotOptimize(rows.data());
        if (rows.size() < kPage || ids.size() < kPage) throw std::runtime_error("raw sqlite3 loaded a wrong page");
        return rows.size();
    }

private:
    vorn::bench::CapturedListing listing_;
};

struct Figures {
    double layerMs = 0;
    double rawMs = 0;
};

std::map<int, Figures>& results() {
    static std::map<int, Figures> figures;
    return figures;
}

void BM_FilteredFirstPage(benchmark::State& state) {
    const int items = static_cast<int>(state.range(0));
    vorn::test::LibraryFixture& fixture = fixtureOf(items);
    const std::vector<std::string> statements = captureStatements();
    RawListing raw(fixture.file(), statements, layerWhere());
    layerPage();  // warm both caches alike
    raw.page();

    double layerSeconds = 0;
    double rawSeconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        layerPage();
        layerSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        raw.page();
        rawSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double iterations = static_cast<double>(state.iterations());
    Figures& figures = results()[items];
    figures.layerMs = layerSeconds * 1000.0 / iterations;
    figures.rawMs = rawSeconds * 1000.0 / iterations;
    state.counters["layer_ms_per_page"] = figures.layerMs;
    state.counters["raw_ms_per_page"] = figures.rawMs;
    state.counters["layer_to_raw"] = figures.layerMs / figures.rawMs;
}

}  // namespace

BENCHMARK(BM_FilteredFirstPage)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(40);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    currentFixture().reset();
    const auto& figures = results();
    for (const auto& [items, f] : figures)
        std::printf("%7d films: query layer %.3f ms, raw sqlite3 %.3f ms, ratio %.2f, layer's own cost %.3f ms\n", items, f.layerMs,
                    f.rawMs, f.layerMs / f.rawMs, f.layerMs - f.rawMs);
    if (figures.size() >= 2) {
        const Figures& small = figures.begin()->second;
        const Figures& large = figures.rbegin()->second;
        std::printf(
            "from %d to %d films: ratio grows %.2fx, layer's own cost grows %.2fx, query layer time grows %.2fx, raw time grows "
            "%.2fx\n",
            figures.begin()->first, figures.rbegin()->first, (large.layerMs / large.rawMs) / (small.layerMs / small.rawMs),
            (large.layerMs - large.rawMs) / (small.layerMs - small.rawMs), large.layerMs / small.layerMs, large.rawMs / small.rawMs);
    }
    return 0;
}
