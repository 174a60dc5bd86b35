// Inserts and reads back 100,000 rows through the database layer (pooled session, SOCI,
// our SQLite backend, one transaction block) and through plain sqlite3 calls on the same
// kind of file (WAL, same pragmas), and reports both rates and their ratio.
#include <benchmark/benchmark.h>
#include <soci/soci.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "server/database/Database.h"
#include "server/runtime/Paths.h"

using namespace vorn::server;

namespace {

// BM_InsertAndReadBack100k first sets up a temporary folder and the tables for both sides, then
// lets layerRun and rawRun take turns in each iteration. Both do the same timed work: open, empty
// the table, insert kRows rows in one transaction, read them back in id order and check the count.
// Each returns its own elapsed seconds, which are summed and turned into rates at the end. The
// folder must exist before the first Database is made, because its constructor sets the
// directories the layer uses.
constexpr int kRows = 100000;

// Accepts SQLITE_ROW and SQLITE_DONE as well, since a successful sqlite3_step returns these rather
// than SQLITE_OK.
void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

void exec(sqlite3* db, const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }

const char* kSchema =
    "CREATE TABLE schema_migrations (version varchar(255));"
    "CREATE TABLE bench_rows (id integer PRIMARY KEY, name varchar(255), value integer(8));";

struct Folder {
    Folder() {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array.
        char pattern[] = "/tmp/vorn-dbbench-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        root = pattern;
        std::filesystem::create_directories(root + "/data");
        std::filesystem::create_directories(root + "/resources");
        setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", (root + "/data").c_str(), 1);
        setResourcesDirectory(root + "/resources");
        sqlite3* seed = nullptr;
        sqlite3_open((root + "/resources/com.vornapp.plugins.library.db").c_str(), &seed);
        exec(seed, kSchema);
        sqlite3_close(seed);
    }
    ~Folder() {
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string root;
};

// Built on the first call and destroyed at normal program exit, so every run shares one folder.
Folder& folder() {
    static Folder f;
    return f;
}

double layerRun() {
    const auto start = std::chrono::steady_clock::now();
    Database db;
    // Ids start at 1 in each run, so rows left from the previous iteration would collide on the
    // primary key.
    db.session() << "delete from bench_rows";
    db.transaction(__FILE__, __LINE__, __LINE__, [&] {
        // The statement is bound to these variables by reference: each execute sends their current
        // values, so they must outlive it. With i = 0 it stores 1, "row 0" and 5000000000, which
        // needs 64 bits.
        int id = 0;
        long long value = 0;
        std::string name;
        soci::statement insert = (db.session().prepare << "insert into bench_rows (id, name, value) values (:id, :name, :value)",
                                  soci::use(id), soci::use(name), soci::use(value));
        for (int i = 0; i < kRows; ++i) {
            id = i + 1;
            name = "row " + std::to_string(i);
            value = 5000000000LL + i;
            insert.execute(true);
        }
    });
    long long sum = 0;
    int id = 0;
    long long value = 0;
    std::string name;
    soci::statement read =
        (db.session().prepare << "select id, name, value from bench_rows order by id", soci::into(id), soci::into(name), soci::into(value));
    read.execute();
    int rows = 0;
    while (read.fetch()) {
        // Uses all three columns, as rawRun does; the first row adds 5000000000 + 1 + 5.
        sum += value + id + static_cast<long long>(name.size());
        ++rows;
    }
    benchmark::DoNotOptimize(sum);
    if (rows != kRows) throw std::runtime_error("layer read back a wrong row count");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double rawRun(const std::string& file) {
    const auto start = std::chrono::steady_clock::now();
    sqlite3* db = nullptr;
    check(sqlite3_open(file.c_str(), &db), db);
    exec(db, "PRAGMA cache_size=4000");
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "delete from bench_rows");
    exec(db, "BEGIN IMMEDIATE");
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db, "insert into bench_rows (id, name, value) values (?, ?, ?)", -1, &insert, nullptr), db);
    for (int i = 0; i < kRows; ++i) {
        const std::string name = "row " + std::to_string(i);
        // A stepped statement must be reset before it takes new bindings.
        sqlite3_reset(insert);
        sqlite3_bind_int(insert, 1, i + 1);
        // SQLITE_TRANSIENT makes SQLite copy the text, as name is destroyed at the end of each
        // pass.
        sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 3, 5000000000LL + i);
        check(sqlite3_step(insert), db);
    }
    sqlite3_finalize(insert);
    exec(db, "COMMIT");

    sqlite3_stmt* read = nullptr;
    check(sqlite3_prepare_v2(db, "select id, name, value from bench_rows order by id", -1, &read, nullptr), db);
    long long sum = 0;
    int rows = 0;
    while (sqlite3_step(read) == SQLITE_ROW) {
        sum += sqlite3_column_int64(read, 2) + sqlite3_column_int(read, 0) + sqlite3_column_bytes(read, 1);
        ++rows;
    }
    sqlite3_finalize(read);
    sqlite3_close(db);
    benchmark::DoNotOptimize(sum);
    if (rows != kRows) throw std::runtime_error("raw read back a wrong row count");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_InsertAndReadBack100k(benchmark::State& state) {
    folder();
    { Database warm; }
    const std::string rawFile = folder().root + "/raw.db";
    {
        sqlite3* db = nullptr;
        sqlite3_open(rawFile.c_str(), &db);
        // IF NOT EXISTS lets the function be entered again in one process, where the shared folder
        // still holds the table.
        exec(db, "CREATE TABLE IF NOT EXISTS bench_rows (id integer PRIMARY KEY, name varchar(255), value integer(8))");
        sqlite3_close(db);
    }

    double layerSeconds = 0;
    double rawSeconds = 0;
    for (auto _ : state) {
        layerSeconds += layerRun();
        rawSeconds += rawRun(rawFile);
    }
    const double iterations = static_cast<double>(state.iterations());
    // The factor 2 counts each row once written and once read: 3 iterations make 600,000 row
    // operations, so 1.5 seconds in total gives 400,000 per second.
    const double layerRate = 2.0 * kRows * iterations / layerSeconds;
    const double rawRate = 2.0 * kRows * iterations / rawSeconds;
    state.counters["layer_rows_per_s"] = layerRate;
    state.counters["raw_rows_per_s"] = rawRate;
    state.counters["layer_to_raw"] = layerRate / rawRate;
}

}  // namespace

// The time the library itself reports covers both runs together; only the counters separate them.
BENCHMARK(BM_InsertAndReadBack100k)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
