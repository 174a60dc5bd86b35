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

#include "server/database/Database.h"
#include "server/database/DatabaseMigrations.h"
#include "server/database/DatabaseTesting.h"
#include "server/database/DatabaseTiming.h"
#include "server/database/migrations/LibraryMigrations.h"
#include "server/database/migrations/MigrationSupport.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"
#include "tests/support/ServerTestSupport.h"

namespace vorn::test {

inline std::string baseSchemaSql() { return readWholeFile(VORN_BASE_SCHEMA_SQL); }

inline std::string schemaDump(const std::string& file) {
    return querySql(file,
                    "select type,name,tbl_name,sql from sqlite_master where name not like 'sqlite_%' "
                    "order by type,name");
}

class SchemaTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = tempDir.path;
        ASSERT_FALSE(root.empty());
        resources = usePrivateServerFolders(root, "/Vorn Media Server");
        databasetiming::setSleeperForTests([](int64_t) {});
        all = libraryMigrations();
    }

    void TearDown() override {
        databasetesting::resetDatabase();
        MigrationSupport::setFileHashFunction({});
        databasetiming::setSleeperForTests({});
    }

    std::string libraryPath() const { return getDatabasesDirectory() + "com.vornapp.plugins.library.db"; }

    void createFromBase(const std::string& extraSql = "") { ASSERT_EQ(execSql(libraryPath(), baseSchemaSql() + extraSql), ""); }

    // Runs the registry's first `count` entries (those not yet recorded), as a start-up would.
    void runThrough(std::size_t count) {
        DatabaseMigrations::instance()->setMigrations(
            DatabaseMigrations::MigrationList(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count)));
        DatabaseMigrations::instance()->run(observers());
    }

    DatabaseMigrations::Observers observers() {
        return {[this](const std::string& text) {
                    std::lock_guard<std::mutex> lock(mutex);
                    statusTexts.push_back(text);
                },
                [this](uint32_t value) {
                    std::lock_guard<std::mutex> lock(mutex);
                    progress.push_back(value);
                }};
    }

    // Forgets the library so that the next createFromBase starts a new one.
    void startOver() {
        databasetesting::resetDatabase();
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(libraryPath() + suffix);
    }

    // Raw writes stand for another process: the pooled sessions are closed first so that a
    // schema change made here is seen afresh by the next start-up.
    void exec(const std::string& sql) {
        databasetesting::resetDatabase();
        ASSERT_EQ(execSql(libraryPath(), sql), "");
    }
    std::string query(const std::string& sql) { return querySql(libraryPath(), sql); }

    int recordedCount() { return std::stoi(query("select count(*) from schema_migrations")); }
    bool recorded(std::size_t entry)  // 1-based registry entry
    {
        return query("select count(*) from schema_migrations where version='" + all[entry - 1]->version() + "'") == "1";
    }

    std::size_t countLogs(int level, const std::string& needle) { return log.countAtLevel(level, needle); }
    std::string errorLines() { return log.linesAtLevel(LOG_LEVEL_ERROR); }

    DataRootRestored dataRootRestored;
    TempDir tempDir{"vorn-schematest"};
    CapturedLog log;
    std::string root;
    std::string resources;
    DatabaseMigrations::MigrationList all;
    std::mutex mutex;
    std::vector<std::string> statusTexts;
    std::vector<uint32_t> progress;
};

}  // namespace vorn::test
