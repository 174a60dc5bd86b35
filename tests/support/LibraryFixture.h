#pragma once
// A library database of a chosen size for benchmarks and tests of the library listings: a
// fresh data root whose library is the generated seed, filled in one transaction. The Films
// scale writes one film section: each film has one media version with one part, a year, and
// genres from a small set of tags. The other scales write the mixed library of
// LibraryFixtureContent.h. The pool opens after the fill, so that it starts from the same
// statistics as a raw connection.
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "server/base/Digest.h"
#include "server/database/Database.h"
#include "server/database/DatabaseTesting.h"
#include "server/runtime/Paths.h"
#include "tests/support/LibraryFixtureContent.h"

namespace vorn::test {

struct DataRootRestored;

struct LibraryFixtureOptions {
    int items = 1000;
    int sectionID = 1;
    // Genre tags get ids firstGenreID onwards; film i carries genres (i / 7) % genres and
    // (i / 3 + 5) % genres, which do not follow its year (2000 + i % 20). Films are added one
    // minute apart from 2015-01-01 10:00:00 in an order that follows neither id nor title.
    int genres = 20;
    int firstGenreID = 1;
    LibraryScale scale = LibraryScale::Films;
    uint32_t seed = 20151231;
};

class LibraryFixture {
public:
    // seed is the generated seed database file.
    LibraryFixture(const std::string& seed, const LibraryFixtureOptions& options);
    ~LibraryFixture();
    LibraryFixture(const LibraryFixture&) = delete;
    LibraryFixture& operator=(const LibraryFixture&) = delete;

    const std::string& file() const { return file_; }
    // The temporary folder that holds the data root ("data"), part files and images.
    const std::string& root() const { return root_; }
    std::string dataRoot() const { return root_ + "/data"; }
    const LibraryFixtureOptions& options() const { return options_; }

    static void check(int rc, sqlite3* db) {
        if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    }
    static void exec(sqlite3* db, const std::string& sql) { check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db); }
    // A connection for a test that writes while the server runs: the server may hold the write
    // lock for a moment (just after it starts, for one), so writes wait for it.
    static sqlite3* openWaitingForLocks(const std::string& file) {
        sqlite3* db = nullptr;
        check(sqlite3_open(file.c_str(), &db), db);
        sqlite3_busy_timeout(db, 10000);
        return db;
    }

private:
    void fill();
    static sqlite3_stmt* prepare(sqlite3* db, const std::string& sql);

    LibraryFixtureOptions options_;
    std::unique_ptr<DataRootRestored> dataRootRestored_;
    std::string root_;
    std::string file_;
};

}  // namespace vorn::test
