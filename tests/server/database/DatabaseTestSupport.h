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

#include "database/Database.h"
#include "database/DatabaseTesting.h"
#include "database/DatabaseTiming.h"
#include "runtime/Log.h"
#include "runtime/Paths.h"

namespace dbtest {

struct LogLine
{
    int level;
    std::string text;
};

// Runs SQL on a fresh raw connection to the file; fails the test on error.
inline void execRaw(const std::string& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

inline std::string queryText(const std::string& file, const std::string& sql)
{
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

class DatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vorn-dbtest-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        resources = root + "/resources";
        std::filesystem::create_directories(resources);
        std::filesystem::create_directories(root + "/data");
        setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", (root + "/data").c_str(), 1);
        setResourcesDirectoryForTests(resources);
        setLogSinkForTests([this](int level, const std::string& text) {
            std::lock_guard<std::mutex> lock(logMutex);
            logLines.push_back({level, text});
        });
        databasetiming::setSleeperForTests([this](int64_t micros) {
            std::lock_guard<std::mutex> lock(logMutex);
            ++sleeps[micros];
        });
        seedPath = resources + "/com.vornapp.plugins.library.db";
    }

    void TearDown() override
    {
        databasetesting::resetDatabase();
        databasetiming::setSleeperForTests({});
        databasetiming::setCpuClockForTests({});
        setLogSinkForTests({});
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    void writeSeed(const std::string& extraSql = "")
    {
        execRaw(seedPath, std::string(kSeedSchema) + extraSql);
    }

    std::string libraryPath() const { return getDatabasesDirectory() + "com.vornapp.plugins.library.db"; }

    int countLogs(int level, const std::string& needle)
    {
        std::lock_guard<std::mutex> lock(logMutex);
        int n = 0;
        for (const auto& line : logLines)
            n += (line.level == level && line.text.find(needle) != std::string::npos) ? 1 : 0;
        return n;
    }

    int sleepsOf(int64_t micros)
    {
        std::lock_guard<std::mutex> lock(logMutex);
        return sleeps[micros];
    }

    std::string root;
    std::string resources;
    std::string seedPath;
    std::mutex logMutex;
    std::vector<LogLine> logLines;
    std::map<int64_t, int> sleeps;
};

} // namespace dbtest
