// The first page (100 items) of a film listing through the query layer, sorted by title and by
// date added, each with and without a genre and a year filter: request parameters to a query,
// the emitted fragments with bound values, and what findByQuery runs for a repeated first page
// (the total, the page's ids and its rows). The same statements, captured from the layer and
// prepared once, run through plain sqlite3 with typed column reads as the baseline. Runs at
// 1,000, 10,000 and 100,000 films and prints, per listing and size, both times and their
// ratio, then how the layer's time grows from the smallest to the largest size. Each listing is
// timed three times: repeated ("warm"), right after another connection committed to a table the
// listing does not read ("cold": what kept totals survive), and right after one committed to a
// table it reads ("changed", what a first page costs after an edit of the section: the total
// is brought up to date from the written items). The change commits outside the timed part; the raw baseline
// meets it too. Every page is checked against the one read before any change with nothing
// kept. With VORN_BENCH_PLANS set, the planner's choice for every statement is printed.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

struct Listing {
    const char* name;
    std::map<std::string, std::string> parameters;
};

// The filtered listings take films of either of two genres from 2005 on: about 15% of the section.
const std::vector<Listing>& listings() {
    static const std::vector<Listing> all = {
        {"title", {{"type", "1"}, {"sort", "titleSort"}}},
        {"added", {{"type", "1"}, {"sort", "addedAt:desc"}}},
        {"title-filtered", {{"type", "1"}, {"genre", "4,5"}, {"year>", "2005"}, {"sort", "titleSort"}}},
        {"added-filtered", {{"type", "1"}, {"genre", "4,5"}, {"year>", "2005"}, {"sort", "addedAt:desc"}}},
    };
    return all;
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

SqlFragment layerWhere(const Listing& listing) {
    Database db;
    std::map<std::string, std::string> parameters = listing.parameters;
    return LibrarySection::buildQuerySQL(db, kSection, kAccount, parameters, "")->getWhere();
}

enum Mode { Warm, Cold, Changed };
const char* const kModeNames[] = {"", " cold", " changed"};

// A commit by another connection that leaves every answer as it was: to a table no listing reads,
// or one that writes a value a row already holds (which readers cannot tell from a change).
void touchLibrary(const std::string& file, Mode mode) {
    sqlite3* db = vorn::test::LibraryFixture::openWaitingForLocks(file);
    vorn::test::LibraryFixture::exec(db, mode == Changed
                                             ? "update metadata_items set title=title where id=(select min(id) from metadata_items)"
                                             : "insert into cloudsync_files (device_identifier) values ('bench'); delete from "
                                               "cloudsync_files");
    sqlite3_close(db);
}

struct Answer {
    int total = -1;
    std::vector<int> ids;
    bool operator==(const Answer& other) const { return total == other.total && ids == other.ids; }
};

Answer layerPage(const Listing& listing) {
    Database db;
    std::map<std::string, std::string> parameters = listing.parameters;
    const auto emitter = LibrarySection::buildQuerySQL(db, kSection, kAccount, parameters, "");
    MediaContainer container;
    container.start = 0;
    container.size = kPage;
    MetadataItem::findByQuery(db, container, 1, emitter->getWhere(), emitter->getOrderBy(), kAccount, false, emitter->getLimit(), "");
    benchmark::DoNotOptimize(container.children.data());
    if (container.children.size() != kPage)
        throw std::runtime_error("the query layer loaded " + std::to_string(container.children.size()) + " items of " +
                                 std::to_string(container.totalSize));
    Answer answer;
    answer.total = container.totalSize;
    for (const auto& child : container.children) answer.ids.push_back(std::static_pointer_cast<MetadataItem>(child)->id);
    return answer;
}

// The layer's statements of a repeated first page, or of one after a change, in the order it
// prepares them.
std::vector<std::string> captureStatements(const Listing& listing, const std::string& file, Mode mode) {
    std::vector<std::string> statements;
    layerPage(listing);
    if (mode != Warm) touchLibrary(file, mode);
    databasetesting::setStatementObserverForTests([&](const std::string& sql) { statements.push_back(sql); });
    layerPage(listing);
    databasetesting::setStatementObserverForTests({});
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
        : listing_(file, statements, where) {
        for (const std::string& sql : statements)
            kinds_.push_back(sql.rfind("select count(", 0) == 0                       ? Count
                             : sql.rfind("select distinct metadata_items.id", 0) == 0 ? Ids
                                                                                      : Rows);
    }

    void printPlans(std::FILE* out) { listing_.printPlans(out); }

    std::size_t page() {
        long long total = 0;
        std::vector<int> ids;
        std::vector<RawRow> rows;
        for (std::size_t s = 0; s < listing_.size(); ++s) {
            sqlite3_stmt* statement = listing_.start(s);
            const int columns = sqlite3_column_count(statement);
            while (sqlite3_step(statement) == SQLITE_ROW) {
                if (kinds_[s] == Count) {
                    total = sqlite3_column_int64(statement, 0);
                } else if (kinds_[s] == Ids) {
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
    enum Kind { Count, Ids, Rows };
    vorn::bench::CapturedListing listing_;
    std::vector<Kind> kinds_;
};

struct Figures {
    double layerMs = 0;
    double rawMs = 0;
};

// By listing (with " cold" for pages after a change), then by number of films.
std::map<std::string, std::map<int, Figures>>& results() {
    static std::map<std::string, std::map<int, Figures>> figures;
    return figures;
}

void BM_FilteredFirstPage(benchmark::State& state) {
    const Listing& listing = listings().at(static_cast<std::size_t>(state.range(0)));
    const Mode mode = static_cast<Mode>(state.range(1));
    const int items = static_cast<int>(state.range(2));
    vorn::test::LibraryFixture& fixture = fixtureOf(items);
    QueryIdCache::clear();
    const Answer expected = layerPage(listing);
    const std::vector<std::string> statements = captureStatements(listing, fixture.file(), mode);
    RawListing raw(fixture.file(), statements, layerWhere(listing));
    if (std::getenv("VORN_BENCH_PLANS")) {
        std::printf("-- %s%s, %d films\n", listing.name, kModeNames[mode], items);
        raw.printPlans(stdout);
    }
    layerPage(listing);  // warm both caches alike
    raw.page();

    double layerSeconds = 0;
    double rawSeconds = 0;
    for (auto _ : state) {
        if (mode != Warm) {
            state.PauseTiming();
            touchLibrary(fixture.file(), mode);
            state.ResumeTiming();
        }
        auto start = std::chrono::steady_clock::now();
        const Answer answer = layerPage(listing);
        layerSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        raw.page();
        rawSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!(answer == expected)) {
            state.SkipWithError("a page differs from the one read with nothing kept");
            break;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    Figures& figures = results()[std::string(listing.name) + kModeNames[mode]][items];
    figures.layerMs = layerSeconds * 1000.0 / iterations;
    figures.rawMs = rawSeconds * 1000.0 / iterations;
    state.counters["layer_ms_per_page"] = figures.layerMs;
    state.counters["raw_ms_per_page"] = figures.rawMs;
    state.counters["layer_to_raw"] = figures.layerMs / figures.rawMs;
}

}  // namespace

BENCHMARK(BM_FilteredFirstPage)
    // The first argument moves fastest: the number of films last, so that each size's library is
    // made once.
    ->ArgsProduct({{0, 1, 2, 3}, {Warm, Cold, Changed}, {1000, 10000, 100000}})
    ->ArgNames({"listing", "mode", "films"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    currentFixture().reset();
    for (const auto& [name, sizes] : results()) {
        for (const auto& [items, f] : sizes)
            std::printf("%-20s %7d films: query layer %8.3f ms, raw sqlite3 %8.3f ms, ratio %.2f\n", name.c_str(), items, f.layerMs,
                        f.rawMs, f.layerMs / f.rawMs);
        if (sizes.size() >= 2) {
            const Figures& small = sizes.begin()->second;
            const Figures& large = sizes.rbegin()->second;
            std::printf("%-20s from %d to %d films: query layer time grows %.2fx (target <= 2), raw time grows %.2fx\n", name.c_str(),
                        sizes.begin()->first, sizes.rbegin()->first, large.layerMs / small.layerMs, large.rawMs / small.rawMs);
        }
    }
    return 0;
}
