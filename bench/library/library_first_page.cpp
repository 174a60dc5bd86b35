// Loads the first page (100 items, in sort-title order, with their media and parts) of a
// 100,000-item film section through the library model (pooled Database, SOCI, our SQLite
// backend, the row layer and the item conversion) and the same SQL through plain sqlite3
// with typed column reads, and reports both times and their ratio. The fixture library
// (tests/support/LibraryFixture.h) is built once per run in a temporary folder from the
// generated seed.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/Library/MediaItem.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelConversions.h"
#include "server/Library/ModelRows.h"
#include "server/database/Database.h"
#include "server/runtime/Paths.h"
#include "tests/support/LibraryFixture.h"

using namespace vorn::server;

namespace {

// Times two loaders of the same page in turn, each with its own running total. Both run the one
// statement text with the section bound to its only placeholder; one builds item objects on a
// Database, the other copies column values on a connection that stays open for the whole run. The
// fixture has to exist before either loader runs, and each loader throws on a wrong row or item
// count, so a broken load can't pass as a fast one.
constexpr int kItems = 100000;
constexpr int kPage = 100;
constexpr int kSection = 1;

void check(int rc, sqlite3* db) { vorn::test::LibraryFixture::check(rc, db); }

void exec(sqlite3* db, const char* sql) { vorn::test::LibraryFixture::exec(db, sql); }

const std::string& pageSql() {
    using modelrows::aliasedColumns;
    // Built on the first call and kept, so the warm-up pays for joining the text. The limit counts
    // joined rows, not films: a film with two media would take two of the 100 rows and leave the
    // page short of 100 items.
    static const std::string text =
        "select " + aliasedColumns("metadata_items", modelrows::kMetadataItemColumns) + ", " +
        aliasedColumns("media_items", modelrows::kMediaItemColumns) + ", " + aliasedColumns("media_parts", modelrows::kMediaPartColumns) +
        " from metadata_items left join media_items on media_items.metadata_item_id=metadata_items.id left join "
        "media_parts on media_parts.media_item_id=media_items.id where metadata_items.library_section_id=? and "
        "metadata_items.metadata_type=1 order by metadata_items.title_sort limit " +
        std::to_string(kPage);
    return text;
}

vorn::test::LibraryFixture& fixture() {
    static vorn::test::LibraryFixture f(VORN_GENERATED_SEED, {kItems, kSection});
    return f;
}

std::size_t modelPage() {
    Database db;
    std::vector<std::shared_ptr<MetadataItem>> items;
    MetadataItem prototype;
    modelrows::Binds binds;
    binds.add(kSection);
    modelrows::fetchAllWithTiming(db, pageSql(), binds, items, prototype, modelrows::readMetadataItem);
    benchmark::DoNotOptimize(items.data());
    // The count covers the whole page, but media and parts are looked at on the first item only.
    if (items.size() != kPage || items.front()->media.size() != 1 || items.front()->media[0]->parts.size() != 1)
        throw std::runtime_error("the model loaded a wrong page");
    return items.size();
}

// What a hand-written loader would keep of each row: every column in its natural type.
struct RawRow {
    std::vector<long long> numbers;
    std::vector<double> reals;
    std::vector<std::string> texts;
};

// Prepares and finalizes on every call, so compiling the SQL is part of the raw time.
std::size_t rawPage(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, pageSql().c_str(), -1, &st, nullptr), db);
    sqlite3_bind_int(st, 1, kSection);
    std::vector<RawRow> rows;
    const int columns = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
        RawRow row;
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(st, c)) {
                case SQLITE_INTEGER: row.numbers.push_back(sqlite3_column_int64(st, c)); break;
                case SQLITE_FLOAT: row.reals.push_back(sqlite3_column_double(st, c)); break;
                // A null still stores a value, so each row keeps one entry per column.
                case SQLITE_NULL: row.numbers.push_back(-1); break;
                default:
                    // The explicit length keeps text that contains zero bytes whole.
                    row.texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                           static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
            }
        }
        rows.push_back(std::move(row));
    }
    // The rows own copies of their values, so they outlive the statement; finalizing before the
    // count check also means a throw leaves no statement open.
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(rows.data());
    if (rows.size() != kPage) throw std::runtime_error("raw sqlite3 loaded a wrong page");
    return rows.size();
}

void BM_FirstPageOf100kSection(benchmark::State& state) {
    vorn::test::LibraryFixture& f = fixture();
    sqlite3* raw = nullptr;
    check(sqlite3_open(f.file().c_str(), &raw), raw);
    // Applies to this connection only and counts pages, not bytes.
    exec(raw, "PRAGMA cache_size=4000");
    modelPage();  // warm both caches alike
    rawPage(raw);

    // Separate sums are needed because the benchmark's own clock covers both loaders together.
    double modelSeconds = 0;
    double rawSeconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        modelPage();
        modelSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        rawPage(raw);
        rawSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    sqlite3_close(raw);
    const double iterations = static_cast<double>(state.iterations());
    // Seconds summed over the run become milliseconds per page: 0.5 s over 200 iterations gives
    // 2.5.
    state.counters["model_ms_per_page"] = modelSeconds * 1000.0 / iterations;
    state.counters["raw_ms_per_page"] = rawSeconds * 1000.0 / iterations;
    // Above 1 means the model is slower; the iteration count cancels out.
    state.counters["model_to_raw"] = modelSeconds / rawSeconds;
}

}  // namespace

BENCHMARK(BM_FirstPageOf100kSection)->Unit(benchmark::kMillisecond)->Iterations(200);

BENCHMARK_MAIN();
