#pragma once
// Each test gets a fresh data root whose library is a copy of the generated (fully migrated)
// seed, captured log lines, and a raw connection for arranging and checking rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "database/ChangestampAllocator.h"
#include "database/Database.h"
#include "database/DatabaseTesting.h"
#include "database/DatabaseTiming.h"
#include "runtime/Log.h"
#include "runtime/Paths.h"

namespace librarytest {

class LibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vorn-librarytest-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", (root + "/data").c_str(), 1);
        setResourcesDirectoryForTests(std::filesystem::path(VORN_GENERATED_SEED).parent_path().string());
        setLogSinkForTests([this](int level, const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            logLines.emplace_back(level, text);
        });
        databasetiming::setSleeperForTests([](int64_t) {});
        std::filesystem::create_directories(getDatabasesDirectory());
        { Database first; }
        ChangestampAllocator::GetSingleton()->resetForTests();
        ChangestampAllocator::GetSingleton()->initialize();
    }

    void TearDown() override
    {
        databasetesting::resetDatabase();
        databasetiming::setSleeperForTests({});
        setLogSinkForTests({});
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    std::string libraryPath() const { return getDatabasesDirectory() + "com.vornapp.plugins.library.db"; }

    void exec(const std::string& sql)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(libraryPath().c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 2000);
        char* error = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        const std::string message = error ? error : "";
        sqlite3_free(error);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << message << " in " << sql;
    }

    // Rows joined by "\n", columns by "|", NULL as "NULL".
    std::string query(const std::string& sql)
    {
        sqlite3* db = nullptr;
        sqlite3_open(libraryPath().c_str(), &db);
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* st = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            out = std::string("error: ") + sqlite3_errmsg(db);
        } else {
            bool firstRow = true;
            while (sqlite3_step(st) == SQLITE_ROW) {
                out += firstRow ? "" : "\n";
                firstRow = false;
                for (int c = 0; c < sqlite3_column_count(st); ++c) {
                    const unsigned char* t = sqlite3_column_text(st, c);
                    out += (c ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
                }
            }
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    std::size_t countLogs(int level, const std::string& needle)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::size_t n = 0;
        for (const auto& [l, text] : logLines)
            n += (l == level && text.find(needle) != std::string::npos) ? 1 : 0;
        return n;
    }

    std::string root;
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> logLines;
};

} // namespace librarytest
