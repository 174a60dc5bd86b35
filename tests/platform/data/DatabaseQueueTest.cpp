// The database queue over real files in a temporary folder: what a failed statement, a failed
// commit or a failing block leaves behind for the next user of the queue.

#include "platform/data/DatabaseQueue.h"
#include "tests/support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform::data;
using platform::ErrorPtr;
using platform::foundation::Data;
using platform::foundation::Value;

namespace {

struct TempDatabase {
    TempDatabase() : folder(fs::temp_directory_path() / ("vorn-database-" + std::to_string(::getpid()))) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        queue = DatabaseQueue::databaseQueueWithPath((folder / "test.db").string());
        queue->inDatabase([](Database& db) {
            db.executeStatements(
                "PRAGMA foreign_keys = ON;"
                "CREATE TABLE parents (id INTEGER PRIMARY KEY);"
                "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL,"
                " parent INTEGER REFERENCES parents(id) DEFERRABLE INITIALLY DEFERRED)");
        });
    }
    ~TempDatabase() {
        queue->close();
        fs::remove_all(folder);
    }
    int64_t count() {
        int64_t n = -1;
        queue->inDatabase([&](Database& db) {
            auto rows = db.executeQuery("SELECT count(*) AS n FROM items");
            if (rows) n = rows->front().objectForKey("n").intValue();
        });
        return n;
    }
    bool insertInTransaction(int64_t id) {
        return queue->inTransaction(
            [&](Database& db, bool&) { db.executeUpdate("INSERT INTO items (id, name) VALUES (?, 'x')", {Value(id)}); });
    }
    fs::path folder;
    std::shared_ptr<DatabaseQueue> queue;
};

TEST(DatabaseQueue, FailedStatementsAndCommitsAreReportedAndLeaveTheQueueUsable) {
    TempDatabase t;
    ASSERT_TRUE(t.queue);
    // A failed statement is an error, and its cached statement serves the next call.
    t.queue->inDatabase([](Database& db) {
        ErrorPtr error;
        EXPECT_TRUE(db.executeUpdate("INSERT INTO items (id, name) VALUES (?, ?)", {Value(1), Value("a")}));
        EXPECT_FALSE(db.executeUpdate("INSERT INTO items (id, name) VALUES (?, ?)", {Value(1), Value("b")}, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code() & 0xff, 19);  // a constraint
        EXPECT_TRUE(db.executeUpdate("INSERT INTO items (id, name) VALUES (?, ?)", {Value(2), Value("b")}));
    });
    EXPECT_EQ(t.count(), 2);

    // A commit refused for a deferred constraint is not a commit: nothing of it stays.
    EXPECT_FALSE(t.queue->inTransaction(
        [](Database& db, bool&) { EXPECT_TRUE(db.executeUpdate("INSERT INTO items (id, name, parent) VALUES (3, 'c', 99)")); }));
    EXPECT_EQ(t.count(), 2);
    EXPECT_TRUE(t.insertInTransaction(4));
    EXPECT_EQ(t.count(), 3);
}

TEST(DatabaseQueue, ABlockThatThrowsLeavesNoTransactionOpen) {
    TempDatabase t;
    ASSERT_TRUE(t.queue);
    EXPECT_THROW(t.queue->inTransaction([](Database& db, bool&) {
        db.executeUpdate("INSERT INTO items (id, name) VALUES (1, 'a')");
        throw std::runtime_error("failed halfway");
    }),
                 std::runtime_error);
    EXPECT_EQ(t.count(), 0);
    EXPECT_TRUE(t.insertInTransaction(2));
    EXPECT_EQ(t.count(), 1);
}

// Statements that open a transaction and fail before its end leave it open on the connection;
// the queue must not hand that to its next block, or every later transaction fails to begin.
TEST(DatabaseQueue, ATransactionABlockLeftOpenIsRolledBackWhenTheBlockEnds) {
    TempDatabase t;
    ASSERT_TRUE(t.queue);
    platform::ErrorPtr error;
    t.queue->inDatabase([&](Database& db) {
        EXPECT_FALSE(db.executeStatements("BEGIN; INSERT INTO items (id, name) VALUES (1, 'a'); INSERT INTO missing VALUES (1)", &error));
    });
    EXPECT_TRUE(error);
    EXPECT_EQ(t.count(), 0);
    EXPECT_TRUE(t.insertInTransaction(2));
    EXPECT_EQ(t.count(), 1);
}

// A full disk makes SQLite roll the whole transaction back by itself. A block that goes on after
// such an error (it took the failure for that of one statement) must not write the rest of its
// change alone while the queue reports that nothing was committed.
TEST(DatabaseQueue, StatementsAfterAFullDiskRolledTheTransactionBackFailInsteadOfCommittingAlone) {
    TempDatabase t;
    ASSERT_TRUE(t.queue);
    t.queue->inDatabase([](Database& db) {
        ASSERT_TRUE(db.executeStatements("CREATE TABLE blobs (data BLOB)"));
        auto pages = db.executeQuery("PRAGMA page_count");
        ASSERT_TRUE(pages && !pages->empty());
        ASSERT_TRUE(
            db.executeQuery("PRAGMA max_page_count = " + std::to_string(pages->front().objectForKey("page_count").intValue() + 10)));
    });
    bool filled = false;
    ErrorPtr after;
    EXPECT_FALSE(t.queue->inTransaction([&](Database& db, bool&) {
        EXPECT_TRUE(db.executeUpdate("INSERT INTO items (id, name) VALUES (1, 'a')"));
        for (int i = 0; i < 50 && !filled; ++i) filled = !db.executeUpdate("INSERT INTO blobs VALUES (zeroblob(8000))");
        EXPECT_FALSE(db.executeUpdate("INSERT INTO items (id, name) VALUES (2, 'b')", {}, &after));
        EXPECT_FALSE(db.executeQuery("SELECT id FROM items"));
    }));
    EXPECT_TRUE(filled);
    EXPECT_TRUE(after);
    EXPECT_EQ(t.count(), 0);

    // The connection is whole again, in and out of a transaction.
    t.queue->inDatabase([](Database& db) { EXPECT_TRUE(db.executeUpdate("INSERT INTO items (id, name) VALUES (3, 'c')")); });
    EXPECT_TRUE(t.insertInTransaction(4));
    EXPECT_EQ(t.count(), 2);
}

// On a full disk a database kept in write-ahead mode cannot even be read (the shared index of
// its log needs room first), and SQLite calls that only "disk I/O error": the error must name the
// reason the system gave, or nobody learns that freeing space is the cure. A file size limit
// stands in for the full disk (its writes fail as a full disk's do, with another reason).
TEST(DatabaseQueue, AnErrorForWantOfRoomNamesTheSystemsReason) {
    TempDatabase t;
    ASSERT_TRUE(t.queue);
    t.queue->inDatabase([](Database& db) { ASSERT_TRUE(db.executeQuery("PRAGMA journal_mode = WAL")); });
    t.queue->close();

    ErrorPtr error;
    std::shared_ptr<DatabaseQueue> queue;
    {
        vorn::test::FileSizeLimit full(1024);
        queue = DatabaseQueue::databaseQueueWithPath((t.folder / "test.db").string());
        if (queue) {
            queue->inDatabase([&](Database& db) { EXPECT_FALSE(db.executeQuery("SELECT count(*) FROM items", {}, &error)); });
            queue->close();
        }
    }

    ASSERT_TRUE(queue);
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription().find("disk I/O error"), std::string::npos) << error->localizedDescription();
    EXPECT_NE(error->localizedDescription().find(std::strerror(EFBIG)), std::string::npos) << error->localizedDescription();
}

// An open that cannot make or read its file says why, as a statement does: "unable to open
// database file" alone does not tell a missing folder from a full disk or a refused access.
TEST(DatabaseQueue, AnOpenThatFailsNamesTheSystemsReason) {
    const fs::path folder = fs::temp_directory_path() / ("vorn-database-open-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "file") << "not a folder";
    ErrorPtr error;
    auto queue = DatabaseQueue::databaseQueueWithPath((folder / "file" / "test.db").string(), &error);
    fs::remove_all(folder);
    EXPECT_FALSE(queue);
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription().find(std::strerror(ENOTDIR)), std::string::npos) << error->localizedDescription();
}

// What a row is written with is what it reads back as: the type included, and no value taken
// for another (an empty blob is not NULL, an empty text is not NULL, a text holding a NUL keeps
// what follows it).
TEST(DatabaseQueue, EveryKindOfValueReadsBackAsWritten) {
    TempDatabase t;
    ASSERT_TRUE(t.queue);
    const std::vector<Value> values = {
        Value(Data()),
        Value(Data::fromString(std::string("\0b\n", 3))),
        Value(""),
        Value(std::string("a\0b\nc", 5)),
        Value(std::numeric_limits<int64_t>::min()),
        Value(std::numeric_limits<int64_t>::max()),
        Value(-0.1),
        Value(1e300),
        Value::null(),
    };
    t.queue->inDatabase([&](Database& db) {
        ASSERT_TRUE(db.executeStatements("CREATE TABLE cells (id INTEGER PRIMARY KEY, value)"));
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_TRUE(db.insertRow("cells", {{"id", Value(int64_t(i))}, {"value", values[i]}})) << i;
        auto rows = db.executeQuery("SELECT value FROM cells ORDER BY id");
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            const Value read = (*rows)[i].objectForKey("value");
            EXPECT_EQ(read.type(), values[i].type()) << i << ": " << read.description();
            EXPECT_EQ(read, values[i]) << i << ": " << read.description();
        }
    });
}

// A kit database can hold a server's token (a play event kept for an offline server carries
// it), so its file is its owner's alone under the usual umask, as every other store is; one an
// earlier release left readable to others is narrowed when it is opened again.
TEST(DatabaseQueue, TheFileAndItsJournalAreReadableByTheOwnerOnly) {
    const fs::path folder = fs::temp_directory_path() / ("vorn-database-mode-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const mode_t previousMask = ::umask(022);
    auto modeOf = [](const fs::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    const fs::path fresh = folder / "fresh.db", earlier = folder / "earlier.db";
    {
        auto queue = DatabaseQueue::databaseQueueWithPath(fresh.string());
        ASSERT_TRUE(queue);
        queue->inDatabase([](Database& db) { EXPECT_TRUE(db.executeStatements("CREATE TABLE t (id INTEGER PRIMARY KEY)")); });
        // The rollback journal of an open transaction takes the database file's mode.
        queue->inTransaction([&](Database& db, bool& rollback) {
            EXPECT_TRUE(db.executeUpdate("INSERT INTO t (id) VALUES (1)"));
            EXPECT_EQ(modeOf(fresh.string() + "-journal"), 0600);
            rollback = true;
        });
        queue->close();
    }
    {
        auto earlierQueue = DatabaseQueue::databaseQueueWithPath(earlier.string());
        ASSERT_TRUE(earlierQueue);
        earlierQueue->inDatabase([](Database& db) { EXPECT_TRUE(db.executeStatements("CREATE TABLE t (id INTEGER PRIMARY KEY)")); });
        earlierQueue->close();
    }
    ::chmod(earlier.c_str(), 0644);
    auto reopened = DatabaseQueue::databaseQueueWithPath(earlier.string());
    ASSERT_TRUE(reopened);
    reopened->close();
    ::umask(previousMask);
    EXPECT_EQ(modeOf(fresh), 0600);
    EXPECT_EQ(modeOf(earlier), 0600);
    fs::remove_all(folder);
}

}  // namespace
