// Writes 25 change sets of 2,000 Adds over five library tables through the sync engine's library
// writer, and the same rows by bare sqlite3 prepared statements (DELETE then INSERT per row, one
// transaction), each on its own copy of the generated seed in the same run. Checks the row
// counts and prints the writer's speed as a share of the bare one: ratio=<x>.
//   --quick   one round instead of three
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/sync/VNKDatabaseChange.h"
#include "kit/sync/VNKDatabaseManager.h"
#include "platform/log/LogFacility.h"

namespace {

// A round writes 25 * 2,000 = 50,000 rows. The five tables share each set evenly, 400 rows apiece.
constexpr int kSets = 25;
constexpr int kAddsPerSet = 2000;

struct TableShape {
    const char* table;
    std::vector<std::pair<const char*, std::string>> columns;  // name, value pattern ("#" is the row number)
};

const std::vector<TableShape>& shapes() {
    // Tables are picked with r % 5, so this list and that 5 must change together: a sixth table
    // would get no rows, and with four the index 4 would run past the end.
    static const std::vector<TableShape> tables = {
        {"metadata_items", {{"library_section_id", "268435457"}, {"title", "Item #"}, {"metadata_type", "1"}, {"year", "1999"}}},
        {"media_items", {{"metadata_item_id", "#"}, {"container", "mp4"}, {"duration", "120000"}, {"bitrate", "4000"}}},
        {"media_parts", {{"media_item_id", "#"}, {"file", "_Global/Sync/media_parts/#/key.mp4"}, {"size", "1000000"}}},
        {"tags", {{"tag", "Tag #"}, {"tag_type", "1"}}},
        {"taggings", {{"metadata_item_id", "#"}, {"tag_id", "#"}, {"index", "0"}}},
    };
    return tables;
}

// Only the first # is replaced: row 268435458 turns "_Global/Sync/media_parts/#/key.mp4" into
// "_Global/Sync/media_parts/268435458/key.mp4". A pattern without a # comes back as it is.
std::string valueFor(const std::string& pattern, int64_t row) {
    auto at = pattern.find('#');
    if (at == std::string::npos) return pattern;
    return pattern.substr(0, at) + std::to_string(row) + pattern.substr(at + 1);
}

// Row r of set s goes to table r % 5 with id 268,435,456 + s * 2000 + r.
int64_t rowID(int set, int row) { return 268435456LL + int64_t(set) * kAddsPerSet + row; }

// Takes ids and texts from rowID and valueFor, as bareRun does, so that both sides write the same
// rows.
std::vector<std::shared_ptr<VNKDatabaseChange>> makeChanges() {
    std::vector<std::shared_ptr<VNKDatabaseChange>> changes;
    for (int s = 0; s < kSets; ++s) {
        auto change = vn::make<VNKDatabaseChange>();
        change->changestamp = s + 1;
        std::vector<VNKModelPtr> actions;
        for (int r = 0; r < kAddsPerSet; ++r) {
            auto& shape = shapes()[size_t(r % 5)];
            auto id = rowID(s, r);
            auto action = VNKDatabaseAction::addActionWithTableIden(shape.table, id);
            for (auto& [column, pattern] : shape.columns) action->setObjectForKeyedSubscript(valueFor(pattern, id), column);
            actions.push_back(action);
        }
        change->setChildren(actions);
        changes.push_back(change);
    }
    return changes;
}

// Rounds reuse the same two file names; the overwrite is what rids each round of the rows written
// in the one before.
std::string copySeed(const std::string& folder, const std::string& name) {
    auto path = folder + "/" + name;
    std::filesystem::copy_file(VORN_GENERATED_SEED, path, std::filesystem::copy_options::overwrite_existing);
    return path;
}

// Counts from 268435456, the id of set 0, row 0, so the total matches only if the seed has no rows
// from there up. A statement that fails to prepare stays null and adds nothing, which leaves the
// total short and fails main's comparison.
int64_t countRows(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    int64_t total = 0;
    for (auto& shape : shapes()) {
        sqlite3_stmt* s = nullptr;
        auto sql = std::string("SELECT count(*) FROM \"") + shape.table + "\" WHERE id >= 268435456";
        sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
        if (sqlite3_step(s) == SQLITE_ROW) total += sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return total;
}

double writerRun(const std::string& path, const std::vector<std::shared_ptr<VNKDatabaseChange>>& changes) {
    auto manager = VNKDatabaseManager::initWithPath(path);
    if (!manager) throw std::runtime_error("cannot open " + path);
    // Opening the database stays outside the clock, as bareRun's open and prepares do.
    auto start = std::chrono::steady_clock::now();
    platform::ErrorPtr error;
    if (!manager->applyChangesWithError(changes, &error)) throw std::runtime_error("writer failed: " + error->description());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The message must be read at once, before another call on the connection replaces it.
void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

double bareRun(const std::string& path) {
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db);
    sqlite3_busy_timeout(db, 5000);
    // The statements are prepared once per table, as a hand-written writer would.
    std::vector<sqlite3_stmt*> deletes, inserts;
    for (auto& shape : shapes()) {
        sqlite3_stmt* d = nullptr;
        sqlite3_stmt* i = nullptr;
        check(sqlite3_prepare_v2(db, (std::string("DELETE FROM \"") + shape.table + "\" WHERE id = ?").c_str(), -1, &d, nullptr), db);
        // For taggings this yields id, "metadata_item_id", "tag_id", "index" and four marks. The
        // quotes are needed because index is an SQL keyword.
        std::string columns = "id", marks = "?";
        for (auto& [column, pattern] : shape.columns) {
            columns += std::string(", \"") + column + "\"";
            marks += ", ?";
        }
        check(sqlite3_prepare_v2(db, (std::string("INSERT INTO \"") + shape.table + "\" (" + columns + ") VALUES (" + marks + ")").c_str(),
                                 -1, &i, nullptr),
              db);
        deletes.push_back(d);
        inserts.push_back(i);
    }
    auto start = std::chrono::steady_clock::now();
    // Without an open transaction each DELETE and INSERT would commit by itself, 100,000 commits a
    // round.
    check(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), db);
    for (int s = 0; s < kSets; ++s) {
        for (int r = 0; r < kAddsPerSet; ++r) {
            auto t = size_t(r % 5);
            auto id = rowID(s, r);
            // A statement that has been stepped refuses new bindings until it is reset; before its
            // first use the reset does nothing.
            sqlite3_reset(deletes[t]);
            sqlite3_bind_int64(deletes[t], 1, id);
            check(sqlite3_step(deletes[t]), db);
            sqlite3_reset(inserts[t]);
            sqlite3_bind_int64(inserts[t], 1, id);
            // Parameters count from 1 and the id holds 1, so the columns start at 2, in the order
            // the INSERT lists them.
            int index = 2;
            for (auto& [column, pattern] : shapes()[t].columns) {
                auto text = valueFor(pattern, id);
                // SQLITE_TRANSIENT makes SQLite copy the text, since the string is gone at the end
                // of this pass, before the step reads it.
                sqlite3_bind_text(inserts[t], index++, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
            }
            check(sqlite3_step(inserts[t]), db);
        }
    }
    // COMMIT belongs inside the clock: part of the cost of writing the rows falls due only here.
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // sqlite3_close refuses a connection that still has open statements, so they are finalized
    // first.
    for (auto s : deletes) sqlite3_finalize(s);
    for (auto s : inserts) sqlite3_finalize(s);
    sqlite3_close(db);
    benchmark::DoNotOptimize(seconds);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    for (int i = 1; i < argc; ++i) quick |= std::strcmp(argv[i], "--quick") == 0;
    // The writer's per-row debug lines are not what is measured.
    platform::log::LogFacility::shared().setLevelMask(platform::log::LogFlagError | platform::log::LogFlagWarning);
    char pattern[] = "/tmp/vorn-syncbench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    std::string folder = pattern;
    int rounds = quick ? 1 : 3;
    double writer = 0, bare = 0;
    const int64_t expected = int64_t(kSets) * kAddsPerSet;
    try {
        for (int round = 0; round < rounds; ++round) {
            // Built outside both clocks; bareRun, by contrast, makes its texts while its clock
            // runs.
            auto changes = makeChanges();
            auto writerFile = copySeed(folder, "writer.db");
            auto bareFile = copySeed(folder, "bare.db");
            writer += writerRun(writerFile, changes);
            bare += bareRun(bareFile);
            if (countRows(writerFile) != expected || countRows(bareFile) != expected) throw std::runtime_error("row counts differ");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_sync_apply: %s\n", e.what());
        std::filesystem::remove_all(folder);
        return 1;
    }
    std::filesystem::remove_all(folder);
    // Both times are sums over the rounds, so the rates need the rows of all of them: 150,000 for
    // three, while rows= prints the 50,000 of one.
    double rows = double(expected) * rounds;
    std::printf("rows=%lld writer_rows_per_s=%.0f bare_rows_per_s=%.0f\n", (long long)expected, rows / writer, rows / bare);
    // Bare time over writer time is writer speed over bare speed: 2.0 s for the writer against 1.5
    // s bare prints 0.75.
    std::printf("ratio=%.2f\n", bare / writer);
    return 0;
}
