#pragma once
// Each test gets a fresh data root whose library is a copy of the generated (fully migrated)
// seed, captured log lines, and a raw connection for arranging and checking rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "server/database/ChangestampAllocator.h"
#include "server/database/Database.h"
#include "server/database/DatabaseTesting.h"
#include "server/database/DatabaseTiming.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"
#include "tests/support/ServerTestSupport.h"

namespace vorn::test {

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = tempDir.path;
        ASSERT_FALSE(root.empty());
        setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", (root + "/data").c_str(), 1);
        setResourcesDirectory(std::filesystem::path(VORN_GENERATED_SEED).parent_path().string());
        databasetiming::setSleeperForTests([](int64_t) {});
        std::filesystem::create_directories(getDatabasesDirectory());
        { Database first; }
        ChangestampAllocator::GetSingleton()->resetForTests();
        ChangestampAllocator::GetSingleton()->initialize();
    }

    void TearDown() override {
        databasetesting::resetDatabase();
        databasetiming::setSleeperForTests({});
    }

    std::string libraryPath() const { return getDatabasesDirectory() + "com.vornapp.plugins.library.db"; }

    void exec(const std::string& sql) {
        const std::string message = execSql(libraryPath(), sql);
        ASSERT_EQ(message, "") << " in " << sql;
    }

    // Rows joined by "\n", columns by "|", NULL as "NULL".
    std::string query(const std::string& sql) { return querySql(libraryPath(), sql); }

    std::size_t countLogs(int level, const std::string& needle) { return log.countAtLevel(level, needle); }

    DataRootRestored dataRootRestored;
    TempDir tempDir{"vorn-librarytest"};
    CapturedLog log;
    std::string root;
};

}  // namespace vorn::test
