#pragma once
// Each test gets a fresh data root whose library starts as the base schema; helpers move
// it through a prefix of the registry and read it back through a raw connection.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "database/Database.h"
#include "database/DatabaseMigrations.h"
#include "database/DatabaseTesting.h"
#include "database/DatabaseTiming.h"
#include "database/migrations/LibraryMigrations.h"
#include "database/migrations/MigrationSupport.h"
#include "runtime/Log.h"
#include "runtime/Paths.h"

namespace schematest {

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string baseSchemaSql()
{
    return readFile(VORN_BASE_SCHEMA_SQL);
}

// Runs SQL on a fresh raw connection; returns the error text, empty on success.
inline std::string execRaw(const std::string& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string message = rc == SQLITE_OK ? "" : (error ? error : "error");
    sqlite3_free(error);
    sqlite3_close(db);
    return message;
}

// Rows joined by "\n", columns by "|", NULL as "NULL".
inline std::string queryRaw(const std::string& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        out = std::string("error: ") + sqlite3_errmsg(db);
    } else {
        bool firstRow = true;
        while (sqlite3_step(st) == SQLITE_ROW) {
            if (!firstRow)
                out += "\n";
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

inline std::string schemaDump(const std::string& file)
{
    return queryRaw(file, "select type,name,tbl_name,sql from sqlite_master where name not like 'sqlite_%' "
                          "order by type,name");
}

class SchemaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vorn-schematest-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        resources = root + "/resources";
        std::filesystem::create_directories(resources);
        std::filesystem::create_directories(root + "/data/Vorn Media Server");
        setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", (root + "/data").c_str(), 1);
        setResourcesDirectoryForTests(resources);
        setLogSinkForTests([this](int level, const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            logLines.emplace_back(level, text);
        });
        databasetiming::setSleeperForTests([](int64_t) {});
        DatabaseMigrations::setHookObserversForTests(
            [this](const std::string& text) {
                std::lock_guard<std::mutex> lock(mutex);
                statusTexts.push_back(text);
            },
            [this](uint32_t value) {
                std::lock_guard<std::mutex> lock(mutex);
                progress.push_back(value);
            });
        all = libraryMigrations();
    }

    void TearDown() override
    {
        databasetesting::resetDatabase();
        DatabaseMigrations::setHookObserversForTests({}, {});
        MigrationSupport::setFileHashFunction({});
        databasetiming::setSleeperForTests({});
        setLogSinkForTests({});
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    std::string libraryPath() const { return getDatabasesDirectory() + "com.vornapp.plugins.library.db"; }

    void createFromBase(const std::string& extraSql = "")
    {
        ASSERT_EQ(execRaw(libraryPath(), baseSchemaSql() + extraSql), "");
    }

    // Runs the registry's first `count` entries (those not yet recorded), as a start-up would.
    void runThrough(std::size_t count)
    {
        DatabaseMigrations::instance()->setMigrations(
            DatabaseMigrations::MigrationList(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count)));
        DatabaseMigrations::instance()->run();
    }

    // Forgets the library so that the next createFromBase starts a new one.
    void startOver()
    {
        databasetesting::resetDatabase();
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(libraryPath() + suffix);
    }

    // Raw writes stand for another process: the pooled sessions are closed first so that a
    // schema change made here is seen afresh by the next start-up.
    void exec(const std::string& sql)
    {
        databasetesting::resetDatabase();
        ASSERT_EQ(execRaw(libraryPath(), sql), "");
    }
    std::string query(const std::string& sql) { return queryRaw(libraryPath(), sql); }

    int recordedCount() { return std::stoi(query("select count(*) from schema_migrations")); }
    bool recorded(std::size_t entry) // 1-based registry entry
    {
        return query("select count(*) from schema_migrations where version='" + all[entry - 1]->version() + "'") == "1";
    }

    std::size_t countLogs(int level, const std::string& needle)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::size_t n = 0;
        for (const auto& [l, text] : logLines)
            n += (l == level && text.find(needle) != std::string::npos) ? 1 : 0;
        return n;
    }

    std::string errorLines()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::string out;
        for (const auto& [l, text] : logLines)
            if (l == LOG_LEVEL_ERROR)
                out += text + "\n";
        return out;
    }

    std::string root;
    std::string resources;
    DatabaseMigrations::MigrationList all;
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> logLines;
    std::vector<std::string> statusTexts;
    std::vector<uint32_t> progress;
};

} // namespace schematest
