#include "tests/server/database/DatabaseTestSupport.h"

#include "server/database/SqliteBackend.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/WithoutFileRights.h"

#include <soci/soci.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

using namespace vorn::server;
using namespace vorn::test;

namespace {

sqlite3* connectionOf(Database& db) { return static_cast<vornsoci::sqlite3_session_backend*>(db.session().get_backend())->conn_; }

// Waits, without sleeping a fixed time, until cond holds or a generous deadline passes.
template <class Cond>
bool eventually(Cond cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

struct StatementCounter {
    int begins = 0;
    int commits = 0;
    int rollbacks = 0;

    static int trace(unsigned, void* self, void* stmt, void*) {
        auto* counter = static_cast<StatementCounter*>(self);
        const std::string text = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        counter->begins += text.rfind("BEGIN", 0) == 0;
        counter->commits += text == "COMMIT";
        counter->rollbacks += text == "ROLLBACK";
        return 0;
    }
};

struct CountingCallback : DatabaseCallback {
    explicit CountingCallback(int& runs) : runs(runs) {}
    void run() override { ++runs; }
    int& runs;
};

struct ThrowingCallback : DatabaseCallback {
    void run() override { throw std::runtime_error("callback failed"); }
};

class DatabaseAccess : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        writeSeed();
    }

    std::string count(const std::string& table) { return vorn::test::queryText(libraryPath(), "select count(*) from " + table); }
};

}  // namespace

TEST_F(DatabaseTest, SeedIsInstalledOnceAndNeverReplaced) {
    // Without a seed the first construction fails and nothing half-made is left behind.
    EXPECT_THROW(Database db, std::filesystem::filesystem_error);
    EXPECT_FALSE(std::filesystem::exists(libraryPath()));

    writeSeed();
    {
        Database db;
        db.session() << "insert into accounts (id, name) values (1, 'kept')";
    }
    // The failed attempt and the successful one.
    EXPECT_EQ(countLogs(LOG_LEVEL_DEBUG, "Installing Library Database from ["), 2);
    for (const auto& entry : std::filesystem::directory_iterator(getDatabasesDirectory()))
        EXPECT_EQ(entry.path().filename().string().find(".install-"), std::string::npos) << entry.path();

    // A new seed and a fresh set-up must not touch the installed library.
    databasetesting::resetDatabase();
    vorn::test::execRaw(seedPath, "CREATE TABLE seed_marker (a integer)");
    {
        Database db;
        std::string name;
        db.session() << "select name from accounts where id = 1", soci::into(name);
        EXPECT_EQ(name, "kept");
    }
    EXPECT_EQ(countLogs(LOG_LEVEL_DEBUG, "Installing Library Database from ["), 2);
    EXPECT_EQ(vorn::test::queryText(libraryPath(), "select count(*) from sqlite_master where name = 'seed_marker'"), "0");
}

// A library name left linking to nothing (the file it led to moved away or deleted) holds no
// library: the set-up fails on it instead of opening an empty library wherever the link points.
TEST_F(DatabaseTest, ALibraryLinkToNothingFailsTheSetUpAndMakesNothingWhereItPoints) {
    writeSeed();
    const std::string elsewhere = root + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(getDatabasesDirectory());
    std::filesystem::create_symlink(elsewhere + "/library.db", libraryPath());

    EXPECT_THROW(Database db, std::filesystem::filesystem_error);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_TRUE(std::filesystem::is_symlink(libraryPath()));
}

TEST_F(DatabaseTest, SeedCopiesOfKilledInstallsGoAtTheNextSetUp) {
    const std::string library = libraryPath();
    auto plant = [](const std::string& path, bool aged) {
        std::ofstream(path, std::ios::binary) << "part of a seed";
        if (!aged) return;
        const timespec hourAgo{::time(nullptr) - 3600, 0};
        const timespec times[2] = {hourAgo, hourAgo};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    };
    // Killed while copying, before there was a library.
    plant(library + ".install-ABCDEF", true);
    writeSeed();
    { Database db; }
    EXPECT_FALSE(std::filesystem::exists(library + ".install-ABCDEF"));

    // A later start opening the existing library: killed while copying, killed between linking
    // the copy into place and unlinking it, and what is not (or may not yet be) such a copy.
    databasetesting::resetDatabase();
    plant(library + ".install-GHIJKL", true);
    ASSERT_EQ(::link(library.c_str(), (library + ".install-Lnk123").c_str()), 0);
    const std::vector<std::string> kept = {library + ".install-Fresh1", library + ".install-ABCDEFG", library + ".install-ABC.EF",
                                           library + ".bak"};
    for (const auto& path : kept) plant(path, path != kept.front());
    {
        Database db;
        db.session() << "insert into accounts (id, name) values (1, 'kept')";
    }
    EXPECT_FALSE(std::filesystem::exists(library + ".install-GHIJKL"));
    EXPECT_FALSE(std::filesystem::exists(library + ".install-Lnk123"));
    for (const auto& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(vorn::test::queryText(library, "select name from accounts"), "kept");
}

// A library that cannot be opened (damaged, here not a database at all) fails the set-up; once it
// is put right (restored from a backup) the next handle opens it instead of failing for good.
TEST_F(DatabaseTest, ASetUpThatFailedIsTriedAgainWhole) {
    writeSeed();
    std::filesystem::create_directories(getDatabasesDirectory());
    std::ofstream(libraryPath(), std::ios::binary) << std::string(4096, 'x');
    EXPECT_THROW(Database db, soci::soci_error);

    std::filesystem::copy_file(seedPath, libraryPath(), std::filesystem::copy_options::overwrite_existing);
    {
        Database db;
        db.session() << "insert into accounts (id, name) values (1, 'restored')";
    }
    EXPECT_EQ(vorn::test::queryText(libraryPath(), "select name from accounts"), "restored");
}

// What SQLite does itself when a read-write open of a database fails, as under a descriptor
// shortage of a moment: it opens the file read-only instead. For its life this stands in for the
// default file system and does that to the next opens of a main database it is told.
namespace {

class ReadOnlyFallbackVfs {
public:
    explicit ReadOnlyFallbackVfs(int opens) : left_(opens), base_(sqlite3_vfs_find(nullptr)), vfs_(*base_) {
        vfs_.zName = "readonly-fallback";
        vfs_.pAppData = this;
        vfs_.xOpen = &open;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~ReadOnlyFallbackVfs() {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(base_, 1);
    }
    ReadOnlyFallbackVfs(const ReadOnlyFallbackVfs&) = delete;
    ReadOnlyFallbackVfs& operator=(const ReadOnlyFallbackVfs&) = delete;

private:
    static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
        auto* self = static_cast<ReadOnlyFallbackVfs*>(vfs->pAppData);
        if ((flags & SQLITE_OPEN_MAIN_DB) && (flags & SQLITE_OPEN_READWRITE) && self->left_.fetch_sub(1) > 0)
            flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
        return self->base_->xOpen(self->base_, name, file, flags, outFlags);
    }

    std::atomic<int> left_;
    sqlite3_vfs* base_;
    sqlite3_vfs vfs_;
};

}  // namespace

// A session made read-only by such a moment would fail every write it is given for as long as
// the server runs; the set-up fails instead and the next handle opens them all for writing.
TEST_F(DatabaseAccess, ASessionOpenedReadOnlyByAPassingShortageIsOpenedAgainForWriting) {
    // The library of an earlier run, in its write-ahead log mode.
    { Database db; }
    databasetesting::resetDatabase();
    {
        ReadOnlyFallbackVfs fallback(1);
        EXPECT_THROW(Database db, soci::soci_error);
    }
    auto captured = Database::captureAllSessions();
    ASSERT_EQ(captured.size(), 6u);
    int id = 0;
    for (const auto& db : captured) EXPECT_NO_THROW(db->session() << "insert into accounts (id) values (" << ++id << ")");
    Database::releaseAllSessions(captured);
    EXPECT_EQ(count("accounts"), "6");
}

// Where every open for writing falls back (a security module that refuses them, whatever the
// file's permissions say), the library is worked read-only as before, not refused at each set-up.
TEST_F(DatabaseAccess, ALibraryNoSessionCanOpenForWritingIsStillReadOnlyOpen) {
    {
        Database db;
        db.session() << "insert into accounts (id, name) values (1, 'kept')";
    }
    databasetesting::resetDatabase();
    ReadOnlyFallbackVfs fallback(1000);
    Database db;
    std::string name;
    db.session() << "select name from accounts", soci::into(name);
    EXPECT_EQ(name, "kept");
    EXPECT_THROW(db.session() << "insert into accounts (id) values (2)", soci::soci_error);
}

// A library this process may not write (its permissions say so) is still worked read-only.
TEST_F(DatabaseAccess, ALibraryThatMayNotBeWrittenIsStillReadOnlyOpen) {
    {
        Database db;
        db.session() << "insert into accounts (id, name) values (1, 'kept')";
    }
    databasetesting::resetDatabase();
    ASSERT_EQ(::chmod(libraryPath().c_str(), 0444), 0);
    ThreadWithoutFileRights withoutRights;
    if (const int writable = ::open(libraryPath().c_str(), O_RDWR | O_CLOEXEC); writable >= 0) {
        ::close(writable);
        GTEST_SKIP() << "file permissions are not enforced here";
    }
    Database db;
    std::string name;
    db.session() << "select name from accounts", soci::into(name);
    EXPECT_EQ(name, "kept");
    EXPECT_THROW(db.session() << "insert into accounts (id) values (2)", soci::soci_error);
}

// Nor is one whose folder may not be written (a read-only mount, its permissions): a library
// closed cleanly has no write-ahead log beside it, and none can be made there for reading it.
// Once the folder may be written again the next set-up writes as before.
TEST_F(DatabaseAccess, ALibraryInAFolderThatMayNotBeWrittenIsStillReadOnlyOpen) {
    {
        Database db;
        db.session() << "insert into accounts (id, name) values (1, 'kept')";
    }
    databasetesting::resetDatabase();
    ASSERT_FALSE(std::filesystem::exists(libraryPath() + "-wal"));
    const std::string folder = getDatabasesDirectory();
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    {
        ThreadWithoutFileRights withoutRights;
        if (const int made = ::open((folder + "/probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600); made >= 0) {
            ::close(made);
            ::unlink((folder + "/probe").c_str());
            ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
            GTEST_SKIP() << "file permissions are not enforced here";
        }
        Database db;
        std::string name;
        db.session() << "select name from accounts", soci::into(name);
        EXPECT_EQ(name, "kept");
        EXPECT_THROW(db.session() << "insert into accounts (id) values (2)", soci::soci_error);
    }
    databasetesting::resetDatabase();
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    {
        Database db;
        db.session() << "insert into accounts (id, name) values (2, 'later')";
    }
    EXPECT_EQ(vorn::test::queryText(libraryPath(), "select name from accounts order by id"), "kept,later");
}

// A library in the rollback journal mode that may not be written here, the file or its folder,
// cannot be switched to the write-ahead log, yet needs nothing made beside it to be read: it is
// read in its own mode, with its locks, so a writer with more rights is seen at the next read.
TEST_F(DatabaseAccess, ALibraryInTheJournalModeThatMayNotBeWrittenIsReadWithItsLocks) {
    {
        Database db;
        db.session() << "insert into accounts (id, name) values (1, 'kept')";
    }
    databasetesting::resetDatabase();
    ASSERT_EQ(vorn::test::queryText(libraryPath(), "pragma journal_mode = delete"), "delete");
    const struct {
        const char* name;
        std::string path;
        mode_t denied, restored;
    } cases[] = {{"folder", getDatabasesDirectory(), 0555, 0755}, {"file", libraryPath(), 0444, 0644}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(vorn::test::queryText(libraryPath(), "update accounts set name = 'kept' returning name"), "kept");
        ASSERT_EQ(::chmod(c.path.c_str(), c.denied), 0);
        std::string name;
        {
            ThreadWithoutFileRights withoutRights;
            const bool folder = std::filesystem::is_directory(c.path);
            const int written = folder ? ::open((c.path + "/probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)
                                       : ::open(c.path.c_str(), O_WRONLY | O_CLOEXEC);
            if (written >= 0) {
                ::close(written);
                if (folder) ::unlink((c.path + "/probe").c_str());
                ASSERT_EQ(::chmod(c.path.c_str(), c.restored), 0);
                GTEST_SKIP() << "file permissions are not enforced here";
            }
            Database db;
            db.session() << "select name from accounts", soci::into(name);
            EXPECT_EQ(name, "kept");
        }
        // A writer with the rights this thread had given up.
        EXPECT_EQ(vorn::test::queryText(libraryPath(), "update accounts set name = 'changed' returning name"), "changed");
        {
            Database db;
            db.session() << "select name from accounts", soci::into(name);
            EXPECT_EQ(name, "changed");
        }
        databasetesting::resetDatabase();
        ASSERT_EQ(::chmod(c.path.c_str(), c.restored), 0);
    }
    EXPECT_EQ(vorn::test::queryText(libraryPath(), "pragma journal_mode"), "delete");
}

// Nor is one marked append-only: its permissions let it be written, yet no open for writing is
// ever allowed, so refusing its read-only connection would fail every set-up for good.
TEST_F(DatabaseAccess, AnAppendOnlyLibraryIsStillReadOnlyOpen) {
    {
        Database db;
        db.session() << "insert into accounts (id, name) values (1, 'kept')";
    }
    databasetesting::resetDatabase();
    struct AppendOnly {
        explicit AppendOnly(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                int marked = flags | FS_APPEND_FL;
                set = ::ioctl(fd, FS_IOC_SETFLAGS, &marked) == 0;
            }
        }
        ~AppendOnly() {
            if (set) ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            if (fd >= 0) ::close(fd);
        }
        int fd;
        int flags = 0;
        bool set = false;
    } appendOnly(libraryPath());
    if (!appendOnly.set) GTEST_SKIP() << "files cannot be marked append-only here";
    Database db;
    std::string name;
    db.session() << "select name from accounts", soci::into(name);
    EXPECT_EQ(name, "kept");
    EXPECT_THROW(db.session() << "insert into accounts (id) values (2)", soci::soci_error);
}

// A library removed while its write-ahead log or its rollback journal stayed behind, as a crash
// leaves them: SQLite would replay either onto the fresh seed and mix the old library's pages in.
TEST_F(DatabaseTest, FreshSeedIsNotMixedWithTheLogOfALibraryThatIsGone) {
    const std::string library = libraryPath();
    for (const std::string suffix : {"-wal", "-journal"}) {
        SCOPED_TRACE(suffix);
        const std::string savedLog = root + "/saved" + suffix;
        writeSeed();
        if (suffix == "-wal") {
            Database db;
            db.session() << "create table gone_marker (a integer)";
            db.session() << "insert into accounts (id, name) values (1, 'gone')";
            std::filesystem::copy_file(library + suffix, savedLog);
        } else {
            // A writer in rollback-journal mode cut off once its journal was on disk; a cache of
            // one page makes it write the journal and the library long before its commit.
            std::filesystem::create_directories(getDatabasesDirectory());
            std::filesystem::copy_file(seedPath, library);
            sqlite3* raw = nullptr;
            ASSERT_EQ(sqlite3_open(library.c_str(), &raw), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(raw,
                                   "pragma cache_size=1; begin; drop table accounts;"
                                   "create table gone_marker (a integer); create table accounts (id integer PRIMARY KEY, name text);"
                                   "insert into accounts (id, name) values (1, 'gone');"
                                   "with recursive n(i) as (select 1 union all select i + 1 from n where i < 2000) "
                                   "insert into gone_marker select i from n;",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
            std::filesystem::copy_file(library + suffix, savedLog);
            sqlite3_close(raw);
        }
        databasetesting::resetDatabase();
        std::filesystem::remove(library);
        std::filesystem::remove(library + "-shm");
        std::filesystem::copy_file(savedLog, library + suffix, std::filesystem::copy_options::overwrite_existing);
        // A different seed than the one the old library was made from, as a new release brings.
        execRaw(seedPath, "CREATE TABLE seed_marker (a integer)");

        {
            Database db;
            int accounts = -1;
            db.session() << "select count(*) from accounts", soci::into(accounts);
            EXPECT_EQ(accounts, 0);
        }
        databasetesting::resetDatabase();
        EXPECT_EQ(vorn::test::queryText(library, "select name from sqlite_master where name like '%marker' order by name"), "seed_marker");
        EXPECT_EQ(vorn::test::queryText(library, "pragma integrity_check"), "ok");
        for (const std::string& path : {library, library + "-wal", library + "-shm", library + "-journal", seedPath})
            std::filesystem::remove(path);
    }
}

TEST_F(DatabaseAccess, SixSessionsOpenInWalWithTheirPragmas) {
    auto captured = Database::captureAllSessions();
    ASSERT_EQ(captured.size(), 6u);
    EXPECT_EQ(databasetesting::sessionsLeased(), 6);
    std::set<soci::session*> distinct;
    for (const auto& db : captured) {
        distinct.insert(&db->session());
        std::string mode;
        int cache = 0;
        db->session() << "PRAGMA journal_mode", soci::into(mode);
        db->session() << "PRAGMA cache_size", soci::into(cache);
        EXPECT_EQ(mode, "wal");
        EXPECT_EQ(cache, 4000);
    }
    EXPECT_EQ(distinct.size(), 6u);
    EXPECT_EQ(countLogs(LOG_LEVEL_DEBUG, "Opening 6 database sessions to library, SQLite "), 1);
    Database::releaseAllSessions(captured);
    EXPECT_EQ(databasetesting::sessionsLeased(), 0);
}

TEST_F(DatabaseAccess, BusyDatabaseWaitsThroughHandlerThenBeginRetriesAndReleasesTheLock) {
    Database db;
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(libraryPath().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    EXPECT_THROW(db.beginTransaction("Test.cpp", 10), soci::soci_error);

    // Each BEGIN: the handler is asked 201 times (counts 0..200) at 10 ms each, then gives up.
    EXPECT_EQ(sleepsOf(10000), 10 * 201);
    EXPECT_EQ(sleepsOf(250000), 9);
    EXPECT_EQ(countLogs(LOG_LEVEL_WARN, "Waited one whole second for a busy database."), 10);
    EXPECT_EQ(countLogs(LOG_LEVEL_ERROR, "Failed to begin transaction (Test.cpp:10) (tries="), 10);
    EXPECT_EQ(countLogs(LOG_LEVEL_ERROR, "(tries=10): Cannot begin transaction."), 1);
    EXPECT_EQ(databasetesting::transactionLockDepth(), 0);
    EXPECT_FALSE(Database::insideTransaction());

    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_TRUE(db.beginTransaction("Test.cpp", 20));
    db.endTransaction(true);
}

TEST_F(DatabaseAccess, NestedBlocksIssueOneBeginAndOneCommit) {
    Database outer;
    StatementCounter counter;
    sqlite3_trace_v2(connectionOf(outer), SQLITE_TRACE_STMT, &StatementCounter::trace, &counter);

    DATABASE_TRANSACTION_BEGIN(outer)
    outer.session() << "insert into accounts (id) values (1)";
    EXPECT_TRUE(outer.isTransactionOwner());
    Database inner;
    EXPECT_EQ(&inner.session(), &outer.session());
    EXPECT_FALSE(inner.beginTransaction("Inner.cpp", 1));
    EXPECT_EQ(databasetesting::transactionLockDepth(), 2);
    inner.session() << "insert into accounts (id) values (2)";
    EXPECT_FALSE(inner.isTransactionOwner());
    inner.commitTransaction("Inner.cpp", 2, databasetiming::processCpuNanos(), false);
    EXPECT_EQ(databasetesting::transactionLockDepth(), 1);
    EXPECT_TRUE(Database::insideTransaction());
    DATABASE_TRANSACTION_END()

    sqlite3_trace_v2(connectionOf(outer), 0, nullptr, nullptr);
    EXPECT_EQ(counter.begins, 1);
    EXPECT_EQ(counter.commits, 1);
    EXPECT_EQ(databasetesting::transactionLockDepth(), 0);
    EXPECT_FALSE(Database::insideTransaction());
    EXPECT_EQ(count("accounts"), "2");
}

TEST_F(DatabaseAccess, InnerFailureRollsBackTheWholeTransactionOnEveryPath) {
    Database outer;
    auto failingBody = [&](auto thrower) {
        outer.transaction("Outer.cpp", 1, 9, [&] {
            outer.session() << "insert into accounts (id) values (1)";
            Database inner;
            inner.transaction("Inner.cpp", 3, 5, [&] {
                inner.session() << "insert into accounts (id) values (2)";
                thrower();
            });
        });
    };

    EXPECT_THROW(failingBody([] { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_EQ(countLogs(LOG_LEVEL_ERROR, "Exception inside transaction (inside=1) (Inner.cpp:5): boom"), 1);
    EXPECT_EQ(countLogs(LOG_LEVEL_ERROR, "Exception inside transaction (inside=1) (Outer.cpp:9): boom"), 1);
    EXPECT_EQ(count("accounts"), "0");
    EXPECT_EQ(databasetesting::transactionLockDepth(), 0);
    EXPECT_FALSE(Database::insideTransaction());

    // Not a standard exception: no log line, the same rollback and release.
    EXPECT_THROW(failingBody([] { throw 42; }), int);
    EXPECT_EQ(count("accounts"), "0");
    EXPECT_EQ(databasetesting::transactionLockDepth(), 0);

    // Another thread can take the transaction lock: nothing was left held.
    std::thread other([] {
        Database db;
        db.transaction("Other.cpp", 1, 2, [&] { db.session() << "insert into accounts (id) values (3)"; });
    });
    other.join();
    EXPECT_EQ(count("accounts"), "1");
}

TEST_F(DatabaseAccess, ReturnInsideABlockStillReleasesItsLockLevel) {
    Database db;
    auto leaveEarly = [&] {
        TransactionBlock block(db, "Early.cpp", 1);
        db.session() << "insert into accounts (id) values (1)";
        return;
    };
    leaveEarly();
    EXPECT_EQ(databasetesting::transactionLockDepth(), 0);
    EXPECT_FALSE(Database::insideTransaction());
    EXPECT_EQ(count("accounts"), "0");
}

TEST_F(DatabaseAccess, FailingCommitIsRetriedThenRolledBack) {
    Database db;
    db.session() << "PRAGMA foreign_keys=ON";
    db.session() << "create table parent (id integer primary key)";
    db.session() << "create table child (id integer, parent_id integer references parent(id) "
                    "deferrable initially deferred)";

    EXPECT_THROW(db.transaction("Commit.cpp", 1, 4, [&] { db.session() << "insert into child values (1, 99)"; }), soci::soci_error);
    EXPECT_EQ(countLogs(LOG_LEVEL_ERROR, "Failed to commit transaction (Commit.cpp:4) (tries="), 10);
    EXPECT_EQ(sleepsOf(250000), 9);
    EXPECT_EQ(countLogs(LOG_LEVEL_ERROR, "Exception inside transaction (inside=1) (Commit.cpp:4): Cannot commit"), 1);
    EXPECT_EQ(count("child"), "0");
    EXPECT_EQ(databasetesting::transactionLockDepth(), 0);
    EXPECT_FALSE(Database::insideTransaction());
}

// A full disk makes SQLite roll the whole transaction back by itself. A body that goes on after
// such an error (it took the failure for that of one statement) must not write the rest of its
// change alone and unasked: the block fails and leaves nothing of it.
TEST_F(DatabaseAccess, WritesAfterSqliteRolledBackTheTransactionFailInsteadOfCommittingAlone) {
    Database db;
    db.session() << "create table blobs (data blob)";
    int pages = 0;
    db.session() << "PRAGMA page_count", soci::into(pages);
    db.session() << ("PRAGMA max_page_count=" + std::to_string(pages + 10));

    bool filled = false;
    EXPECT_THROW(db.transaction("Full.cpp", 1, 9,
                                [&] {
                                    db.session() << "insert into accounts (id) values (1)";
                                    try {
                                        for (int i = 0; i < 50; ++i) db.session() << "insert into blobs values (zeroblob(8000))";
                                    } catch (const soci::soci_error&) {
                                        filled = true;
                                    }
                                    db.session() << "insert into accounts (id) values (2)";
                                }),
                 soci::soci_error);
    EXPECT_TRUE(filled);
    EXPECT_EQ(count("accounts"), "0");
    EXPECT_EQ(count("blobs"), "0");
    EXPECT_EQ(databasetesting::transactionLockDepth(), 0);

    // The session is whole again: statements in and out of a transaction run.
    db.session() << "insert into accounts (id) values (3)";
    db.transaction("Full.cpp", 11, 12, [&] { db.session() << "insert into accounts (id) values (4)"; });
    EXPECT_EQ(count("accounts"), "2");
}

// On a full disk the library cannot even be read: SQLite needs room for the shared index of its
// log first, and calls the failure only "disk I/O error". The message must name the reason the
// system gave, or nobody learns that freeing space is the cure. A file size limit stands in for
// the full disk (its writes fail as a full disk's do, with another reason).
TEST_F(DatabaseAccess, AnOpenThatFindsNoRoomNamesTheSystemsReason) {
    { Database db; }
    databasetesting::resetDatabase();

    std::string message;
    {
        vorn::test::FileSizeLimit full(1024);
        try {
            Database db;
            db.session() << "select count(*) from accounts";
        } catch (const std::exception& e) {
            message = e.what();
        }
    }
    databasetesting::resetDatabase();

    EXPECT_NE(message.find("disk I/O error"), std::string::npos) << message;
    EXPECT_NE(message.find(std::strerror(EFBIG)), std::string::npos) << message;
    // With room again the library opens as it was.
    EXPECT_EQ(count("accounts"), "0");
}

TEST_F(DatabaseAccess, PostCommitCallbacksRunOnlyForTheOwner) {
    int ownerRuns = 0;
    int joinerRuns = 0;
    Database outer;
    outer.transaction("Cb.cpp", 1, 10, [&] {
        ASSERT_TRUE(outer.isTransactionOwner());
        outer.addCallback(std::make_shared<CountingCallback>(ownerRuns));
        Database joiner;
        joiner.transaction("Cb.cpp", 4, 7, [&] {
            EXPECT_FALSE(joiner.isTransactionOwner());
            joiner.addCallback(std::make_shared<CountingCallback>(joinerRuns));
        });
        EXPECT_EQ(ownerRuns, 0);
    });
    EXPECT_EQ(ownerRuns, 1);
    EXPECT_EQ(joinerRuns, 0);

    // Callbacks of a rolled-back transaction never run; a failing callback ends the block.
    EXPECT_THROW(outer.transaction("Cb.cpp", 20, 30,
                                   [&] {
                                       outer.addCallback(std::make_shared<CountingCallback>(ownerRuns));
                                       throw std::runtime_error("no commit");
                                   }),
                 std::runtime_error);
    EXPECT_EQ(ownerRuns, 1);
    EXPECT_THROW(outer.transaction("Cb.cpp", 40, 50, [&] { outer.addCallback(std::make_shared<ThrowingCallback>()); }), std::runtime_error);
    EXPECT_EQ(databasetesting::transactionLockDepth(), 0);
    outer.transaction("Cb.cpp", 60, 70, [] {});
    EXPECT_EQ(ownerRuns, 1);
}

// Work told of a write waits for the commit of whichever handle opened the transaction, is
// dropped with a rollback, and never waits for another thread's transaction.
TEST_F(DatabaseAccess, WorkAfterCommitWaitsForTheOuterCommitOfItsOwnThreadOnly) {
    std::vector<std::string> done;
    Database outer;
    outer.transaction("After.cpp", 1, 20, [&] {
        Database joiner;
        joiner.transaction("After.cpp", 3, 8, [&] {
            Database::afterCommit([&] {
                done.push_back("joined");
                // Queued while the commit's work runs: the transaction has landed, so it runs too.
                Database::afterCommit([&] { done.push_back("from work"); });
            });
        });
        std::thread([&] { Database::afterCommit([&] { done.push_back("other thread"); }); }).join();
        EXPECT_EQ(done, std::vector<std::string>{"other thread"});
    });
    EXPECT_EQ(done, (std::vector<std::string>{"other thread", "joined", "from work"}));

    done.clear();
    EXPECT_THROW(outer.transaction("After.cpp", 30, 40,
                                   [&] {
                                       Database::afterCommit([&] { done.push_back("rolled back"); });
                                       throw std::runtime_error("no commit");
                                   }),
                 std::runtime_error);
    Database::afterCommit([&] { done.push_back("no transaction"); });
    EXPECT_EQ(done, std::vector<std::string>{"no transaction"});
}

TEST_F(DatabaseAccess, SeventhUserWaitsForAFreeSession) {
    std::vector<std::thread> threads;
    std::atomic<int> holding{0};
    std::atomic<bool> release{false};
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&] {
            Database db;
            Database nested;  // the same thread's session, no second lease
            ++holding;
            eventually([&] { return release.load(); });
        });
    }
    ASSERT_TRUE(eventually([&] { return holding == 6; }));
    EXPECT_EQ(databasetesting::sessionsLeased(), 6);

    std::atomic<bool> seventhIn{false};
    std::thread seventh([&] {
        Database db;
        seventhIn = true;
    });
    ASSERT_TRUE(eventually([] { return databasetesting::threadsWaitingForSession() == 1; }));
    EXPECT_FALSE(seventhIn);

    release = true;
    for (auto& t : threads) t.join();
    seventh.join();
    EXPECT_TRUE(seventhIn);
    EXPECT_EQ(databasetesting::sessionsLeased(), 0);
}

TEST_F(DatabaseAccess, OptimizeWaitsForEverySessionAndGivesThemBack) {
    Database db;
    std::atomic<bool> done{false};
    std::thread optimizer([&] {
        Database::optimize();
        done = true;
    });
    // Five sessions are free; the sixth is ours.
    ASSERT_TRUE(eventually([] { return databasetesting::threadsWaitingForSession() == 1; }));
    EXPECT_FALSE(done);
    db.releaseSession();
    optimizer.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(countLogs(LOG_LEVEL_DEBUG, "Database optimization: complete."), 1);
    EXPECT_EQ(countLogs(LOG_LEVEL_DEBUG, "Captured session 5."), 1);
    EXPECT_EQ(databasetesting::sessionsLeased(), 0);
    db.acquireSession();
    EXPECT_EQ(databasetesting::sessionsLeased(), 1);
}

TEST_F(DatabaseAccess, SlowTransactionsWarnByCpuTime) {
    std::atomic<int64_t> now{0};
    databasetiming::setCpuClockForTests([&] { return now += 150000000; });  // 0.15 s per reading
    Database db;
    db.transaction("Slow.cpp", 3, 8, [&] { db.session() << "insert into accounts (id) values (1)"; });
    EXPECT_EQ(countLogs(LOG_LEVEL_WARN, "Took too long (0.150000 seconds) to start a transaction on Slow.cpp:3"), 1);
    EXPECT_EQ(countLogs(LOG_LEVEL_WARN, "Transaction that was running was started on"), 1);
    EXPECT_EQ(countLogs(LOG_LEVEL_WARN, "Held transaction for too long (Slow.cpp:8): 0.150000 seconds"), 1);
}

TEST_F(DatabaseAccess, LastInsertIdAndShutdown) {
    Database db;
    db.session() << "insert into accounts (name) values ('a')";
    db.session() << "insert into accounts (name) values ('b')";
    EXPECT_EQ(db.lastInsertId(), 2);

    // `db` holds its session, so the shutdown gives up waiting for it and closes it anyway.
    Database::shutdown(std::chrono::milliseconds(100));
    try {
        db.session() << "select 1";
        FAIL();
    } catch (const soci::soci_error& e) {
        EXPECT_STREQ(e.what(), "Session is not connected.");
    }
}

TEST_F(DatabaseAccess, AThreadStillWaitingWhenTheSessionsCloseGetsErrorsNotACrash) {
    // Every session is leased, so the shutdown's wait runs out and it closes them in use.
    std::vector<std::unique_ptr<Database>> held;
    for (int i = 0; i < 6; ++i) held.push_back(std::make_unique<Database>(Database::Unbound));
    std::vector<std::string> errors;
    std::thread waiter([&] {
        Database db;
        const std::vector<std::pair<const char*, std::function<void()>>> uses = {
            {"changeGeneration", [&] { db.changeGeneration(); }},
            {"changeGenerationOf", [&] { db.changeGenerationOf("select id from accounts"); }},
            {"changeGenerationsOf", [&] { db.changeGenerationsOf("select id from accounts"); }},
            {"itemChangePosition", [&] { db.itemChangePosition(); }},
            {"itemChangesSince",
             [&] {
                 std::vector<int> items;
                 int64_t reached = 0;
                 db.itemChangesSince(0, 10, items, reached);
             }},
            {"statement", [&] { db.session() << "select 1"; }},
        };
        for (const auto& [name, use] : uses) {
            try {
                use();
                errors.push_back(std::string(name) + ": no error");
            } catch (const std::exception& e) {
                errors.push_back(std::string(name) + ": " + e.what());
            }
        }
    });
    ASSERT_TRUE(eventually([] { return databasetesting::threadsWaitingForSession() == 1; }));
    Database::shutdown(std::chrono::milliseconds(50));
    held.pop_back();  // the waiter takes this session, closed
    waiter.join();
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "changeGeneration: Session is not connected.",
                          "changeGenerationOf: Session is not connected.",
                          "changeGenerationsOf: Session is not connected.",
                          "itemChangePosition: Session is not connected.",
                          "itemChangesSince: Session is not connected.",
                          "statement: Session is not connected.",
                      }));
}

TEST_F(DatabaseAccess, ShutdownLetsAWriterStillAtWorkFinishThroughNestedHandles) {
    std::atomic<bool> holding{false};
    std::thread writer([&] {
        Database db;
        holding = true;
        ASSERT_TRUE(eventually([&] { return countLogs(LOG_LEVEL_DEBUG, "Database: Shutting down.") == 1; }));
        // Let the shutdown settle into its wait for this session.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Model code opens nested handles on the session its caller holds.
        Database nested;
        nested.session() << "insert into accounts (name) values ('late')";
    });
    ASSERT_TRUE(eventually([&] { return holding.load(); }));
    Database::shutdown(std::chrono::seconds(10));
    writer.join();

    EXPECT_EQ(countLogs(LOG_LEVEL_WARN, "Shutting down with sessions in use."), 0);
    EXPECT_EQ(vorn::test::queryText(libraryPath(), "select name from accounts"), "late");
}

TEST_F(DatabaseTest, PathWithQuoteAndBackslashReachesSqliteUnchanged) {
    const std::string dataRoot = root + "/it's a \\ dir";
    std::filesystem::create_directories(dataRoot);
    setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", dataRoot.c_str(), 1);
    writeSeed();
    {
        Database db;
        db.session() << "insert into accounts (id) values (5)";
    }
    EXPECT_EQ(libraryPath().rfind(dataRoot, 0), 0u);
    EXPECT_EQ(vorn::test::queryText(libraryPath(), "select id from accounts"), "5");
}

// A plain write on one session, whatever that session read just before, waits for another
// session's open transaction and lands once that commits, through the busy handler or, once
// that gave up, the backend's retries. The writer's pause lets the holder commit and returns
// only after it has, so a writer that never waits (or retries a write that can no longer
// succeed, as one whose session still holds an older read would) shows here.
TEST_F(DatabaseAccess, PlainWriteAfterAReadWaitsForAnotherSessionsTransaction) {
    constexpr int64_t kBusyHandlerPause = 10000;
    constexpr int64_t kBackendRetryPause = 200000;
    const struct Case {
        const char* name;
        std::function<void(Database&)> read;
    } cases[] = {
        {"nothing read", [](Database&) {}},
        {"one-time select",
         [](Database& db) {
             int n = 0;
             db.session() << "select count(*) from accounts", soci::into(n);
         }},
        {"rowset left after its first row",
         [](Database& db) {
             soci::rowset<soci::row> rows = (db.session().prepare << "select id, name from accounts");
             for (const soci::row& row : rows) {
                 (void)row;
                 break;
             }
         }},
        {"statement fetched to its end",
         [](Database& db) {
             int id = 0;
             soci::statement st = (db.session().prepare << "select id from accounts", soci::into(id));
             st.execute();
             while (st.fetch()) {
             }
         }},
        {"batches of a vector",
         [](Database& db) {
             std::vector<int> ids(1);
             soci::statement st = (db.session().prepare << "select id from accounts", soci::into(ids));
             st.execute();
             while (st.fetch()) ids.resize(1);
         }},
        {"column of no declared type",
         [](Database& db) {
             soci::rowset<soci::row> rows = (db.session().prepare << "select id + 1 from accounts");
             for (const soci::row& row : rows) (void)row;
         }},
        {"change generation", [](Database& db) { db.changeGeneration(); }},
    };
    {
        Database db;
        db.session() << "insert into accounts (id, name) values (1, 'a'), (2, 'b')";
    }
    int id = 10;
    // The holder commits at the busy handler's first pause, or only once the handler has given
    // up and the backend pauses to run the write again.
    for (const int64_t releaseAt : {kBusyHandlerPause, kBackendRetryPause})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (releaseAt == kBackendRetryPause ? ", after the busy handler gave up" : ""));
            ++id;
            std::atomic<bool> holding{false};
            std::atomic<bool> release{false};
            std::atomic<bool> committed{false};
            std::atomic<int> pauses{0};
            databasetiming::setSleeperForTests([&](int64_t micros) {
                {
                    std::lock_guard<std::mutex> lock(logMutex);
                    ++sleeps[micros];
                }
                ++pauses;
                if (micros != releaseAt || release.exchange(true)) return;
                eventually([&] { return committed.load(); });
            });
            std::thread holder([&] {
                Database db;
                DATABASE_TRANSACTION_BEGIN(db)
                db.session() << "insert into accounts (id, name) values (?, 'held')", soci::use(id);
                holding = true;
                eventually([&] { return release.load(); });
                DATABASE_TRANSACTION_END()
                committed = true;
            });
            if (!eventually([&] { return holding.load(); })) ADD_FAILURE() << "the holder never began";
            {
                Database db;
                c.read(db);
                try {
                    db.session() << "update accounts set name='written' where id=?", soci::use(id);
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                }
            }
            release = true;
            holder.join();
            EXPECT_GT(pauses.load(), 0);
            EXPECT_EQ(sleepsOf(kBackendRetryPause), releaseAt == kBackendRetryPause ? 1 : 0);
            EXPECT_EQ(queryText(libraryPath(), "select name from accounts where id=" + std::to_string(id)), "written");
            databasetiming::setSleeperForTests({});
            sleeps.clear();
        }
}

// An optimization is asked for to give back the room of deleted rows: the library and its log
// together must come out smaller, not wait for later writes to fill the log first.
TEST_F(DatabaseAccess, OptimizeGivesBackTheRoomOfDeletedRows) {
    {
        Database db;
        db.transaction("Fill.cpp", 1, 2, [&] {
            for (int i = 0; i < 4000; ++i) db.session() << "insert into accounts (name) values (hex(randomblob(1000)))";
        });
        db.session() << "delete from accounts where id>1";
    }
    const std::uintmax_t before = libraryFootprint();
    Database::optimize();
    EXPECT_LT(libraryFootprint(), before / 4);
    Database db;
    db.session() << "insert into accounts (name) values ('after')";
    EXPECT_EQ(count("accounts"), "2");
}
