#pragma once
// Each test gets its own data root and resources folder in a temporary directory, a small
// seed library made from SQL, captured log lines and a sleeper that only counts.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "server/database/Database.h"
#include "server/database/DatabaseTesting.h"
#include "server/database/DatabaseTiming.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"
#include "tests/support/ServerTestSupport.h"

namespace vorn::test {

// Runs SQL on a fresh raw connection to the file; fails the test on error.
inline void execRaw(const std::string& file, const std::string& sql) { ASSERT_EQ(execSql(file, sql), ""); }

// The first column of every row, joined by ",".
inline std::string queryText(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        bool first = true;
        while (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            out += (first ? "" : ",") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
            first = false;
        }
    } else {
        out = std::string("error: ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

constexpr const char* kSeedSchema =
    "CREATE TABLE schema_migrations (version varchar(255) NOT NULL);"
    "CREATE TABLE metadata_items (id integer PRIMARY KEY, title varchar(255), changed_at integer(8), "
    "resources_changed_at integer(8));"
    "CREATE TABLE accounts (id integer PRIMARY KEY, name varchar(255));";

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = tempDir.path;
        ASSERT_FALSE(root.empty());
        resources = usePrivateServerFolders(root);
        databasetiming::setSleeperForTests([this](int64_t micros) {
            std::lock_guard<std::mutex> lock(logMutex);
            ++sleeps[micros];
        });
        seedPath = resources + "/com.vornapp.plugins.library.db";
    }

    void TearDown() override {
        databasetesting::resetDatabase();
        databasetiming::setSleeperForTests({});
        databasetiming::setCpuClockForTests({});
    }

    void writeSeed(const std::string& extraSql = "") { execRaw(seedPath, std::string(kSeedSchema) + extraSql); }

    std::string libraryPath() const { return getDatabasesDirectory() + "com.vornapp.plugins.library.db"; }

    // The room the library takes on disk: its file and its write-ahead log.
    std::uintmax_t libraryFootprint() const {
        std::uintmax_t total = 0;
        for (const std::string& file : {libraryPath(), libraryPath() + "-wal"}) {
            std::error_code error;
            const std::uintmax_t size = std::filesystem::file_size(file, error);
            if (!error) total += size;
        }
        return total;
    }

    int countLogs(int level, const std::string& needle) { return static_cast<int>(log.countAtLevel(level, needle)); }

    int sleepsOf(int64_t micros) {
        std::lock_guard<std::mutex> lock(logMutex);
        return sleeps[micros];
    }

    TempDir tempDir{"vorn-dbtest"};
    // The data root goes back to the program's before the folder is removed: a log line written
    // after this test (sqlite's error callback logs) would otherwise make it again and leave it.
    ScopedEnv dataRoot{"VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", (tempDir.path + "/data").c_str()};
    CapturedLog log;
    std::string root;
    std::string resources;
    std::string seedPath;
    std::mutex logMutex;
    std::map<int64_t, int> sleeps;
};

}  // namespace vorn::test
