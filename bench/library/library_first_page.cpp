// Loads the first page (100 items, in sort-title order, with their media and parts) of a
// 100,000-item film section through the library model (pooled Database, SOCI, our SQLite
// backend, the row layer and the item conversion) and the same SQL through plain sqlite3
// with typed column reads, and reports both times and their ratio. The fixture library is
// built once per run in a temporary folder from the generated seed.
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

using namespace vorn::server;

namespace {

constexpr int kItems = 100000;
constexpr int kPage = 100;
constexpr int kSection = 1;

void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

void exec(sqlite3* db, const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }

const std::string& pageSql() {
    using modelrows::aliasedColumns;
    static const std::string text =
        "select " + aliasedColumns("metadata_items", modelrows::kMetadataItemColumns) + ", " +
        aliasedColumns("media_items", modelrows::kMediaItemColumns) + ", " + aliasedColumns("media_parts", modelrows::kMediaPartColumns) +
        " from metadata_items left join media_items on media_items.metadata_item_id=metadata_items.id left join "
        "media_parts on media_parts.media_item_id=media_items.id where metadata_items.library_section_id=? and "
        "metadata_items.metadata_type=1 order by metadata_items.title_sort limit " +
        std::to_string(kPage);
    return text;
}

void fillSection(const std::string& file) {
    sqlite3* db = nullptr;
    check(sqlite3_open(file.c_str(), &db), db);
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "BEGIN IMMEDIATE");
    exec(db,
         "insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,"
         "'com.vornapp.agents.none','bench-films')");
    sqlite3_stmt* item = nullptr;
    sqlite3_stmt* media = nullptr;
    sqlite3_stmt* part = nullptr;
    check(sqlite3_prepare_v2(db,
                             "insert into metadata_items (id, library_section_id, metadata_type, guid, title, "
                             "title_sort, summary, year, duration, added_at, created_at, updated_at, "
                             "media_item_count, \"index\", extra_data) values (?,1,1,?,?,?,"
                             "'A summary long enough to look like one.',2000 + ? % 20,5400000,"
                             "'2015-01-01 10:00:00','2015-01-01 10:00:00','2015-01-02 10:00:00',1,1,"
                             "'at%3AratingImage=x')",
                             -1, &item, nullptr),
          db);
    check(sqlite3_prepare_v2(db,
                             "insert into media_items (id, library_section_id, metadata_item_id, width, height, "
                             "size, duration, bitrate, container, video_codec, audio_codec, display_aspect_ratio, "
                             "frames_per_second, audio_channels, created_at, updated_at) values (?,1,?,1920,1080,"
                             "4000000000,5400000,8000000,'matroska,webm','h264','aac',1.78,23.976,6,"
                             "'2015-01-01 10:00:00','2015-01-01 10:00:00')",
                             -1, &media, nullptr),
          db);
    check(sqlite3_prepare_v2(db,
                             "insert into media_parts (id, media_item_id, hash, file, size, duration, created_at, "
                             "updated_at) values (?,?,?,?,4000000000,5400000,'2015-01-01 10:00:00',"
                             "'2015-01-01 10:00:00')",
                             -1, &part, nullptr),
          db);
    for (int i = 1; i <= kItems; ++i) {
        const std::string guid = "com.vornapp.agents.none://" + std::to_string(i);
        const std::string title = "Film " + std::to_string(i);
        const std::string file = "/media/films/" + title + ".mkv";
        char hash[41];
        std::snprintf(hash, sizeof hash, "%040x", i);
        sqlite3_reset(item);
        sqlite3_bind_int(item, 1, i);
        sqlite3_bind_text(item, 2, guid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(item, 3, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(item, 4, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(item, 5, i);
        check(sqlite3_step(item), db);
        sqlite3_reset(media);
        sqlite3_bind_int(media, 1, i);
        sqlite3_bind_int(media, 2, i);
        check(sqlite3_step(media), db);
        sqlite3_reset(part);
        sqlite3_bind_int(part, 1, i);
        sqlite3_bind_int(part, 2, i);
        sqlite3_bind_text(part, 3, hash, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(part, 4, file.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(part), db);
    }
    sqlite3_finalize(item);
    sqlite3_finalize(media);
    sqlite3_finalize(part);
    exec(db, "COMMIT");
    exec(db, "ANALYZE");
    sqlite3_close(db);
}

struct Fixture {
    Fixture() {
        char pattern[] = "/tmp/vorn-librarybench-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        root = pattern;
        setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", (root + "/data").c_str(), 1);
        setResourcesDirectoryForTests(std::filesystem::path(VORN_GENERATED_SEED).parent_path().string());
        std::filesystem::create_directories(getDatabasesDirectory());
        // Filled before the pool opens, so that its sessions start from the same statistics
        // as the raw connection.
        file = getDatabasesDirectory() + "com.vornapp.plugins.library.db";
        std::filesystem::copy_file(VORN_GENERATED_SEED, file);
        fillSection(file);
        { Database first; }
    }
    ~Fixture() {
        Database::shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string root;
    std::string file;
};

Fixture& fixture() {
    static Fixture f;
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
                case SQLITE_NULL: row.numbers.push_back(-1); break;
                default:
                    row.texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                           static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
            }
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(rows.data());
    if (rows.size() != kPage) throw std::runtime_error("raw sqlite3 loaded a wrong page");
    return rows.size();
}

void BM_FirstPageOf100kSection(benchmark::State& state) {
    Fixture& f = fixture();
    sqlite3* raw = nullptr;
    check(sqlite3_open(f.file.c_str(), &raw), raw);
    exec(raw, "PRAGMA cache_size=4000");
    modelPage();  // warm both caches alike
    rawPage(raw);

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
    state.counters["model_ms_per_page"] = modelSeconds * 1000.0 / iterations;
    state.counters["raw_ms_per_page"] = rawSeconds * 1000.0 / iterations;
    state.counters["model_to_raw"] = modelSeconds / rawSeconds;
}

}  // namespace

BENCHMARK(BM_FirstPageOf100kSection)->Unit(benchmark::kMillisecond)->Iterations(200);

BENCHMARK_MAIN();
