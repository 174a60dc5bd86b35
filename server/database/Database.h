#pragma once
// The only way server code reaches the library database. A Database is a short-lived,
// stack-scoped handle on one of six pooled sessions; nested handles on one thread share
// that thread's session. SOCI itself is only forward-declared here so that the many
// model files including this header do not pay for it.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace soci {
class session;
}

namespace vorn::server {

class DatabaseCallback {
public:
    virtual ~DatabaseCallback() = default;
    virtual void run() = 0;
};

class Database {
public:
    enum Mode { ThreadBound, Unbound };

    explicit Database(Mode mode = ThreadBound);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    soci::session& session();

    void acquireSession();
    void releaseSession();

    bool beginTransaction(const char* file, int line);
    // cpuStartNs is the process CPU time (user plus system) taken when the block started.
    void commitTransaction(const char* file, int line, int64_t cpuStartNs, bool opened);
    void rollbackTransaction(const char* file, int line);
    void endTransaction(bool opened);

    void addCallback(std::shared_ptr<DatabaseCallback> callback);
    bool isTransactionOwner() const;
    static bool insideTransaction();
    // Runs work once the transaction this thread has open commits, and never when it rolls back;
    // at once when this thread has none open. For telling others of a write: a write made through
    // a handle that joined a caller's transaction is not in the library until that one commits.
    static void afterCommit(std::function<void()> work);
    // SQLite's configuration for the process (threading, memory statistics, the server's log
    // callback), done once. SQLite takes it only before its first connection in the process, so a
    // host that opens databases of its own calls this first; otherwise the first session does.
    static void configureSQLite();

    int lastInsertId();

    // Rows synced to this device from other servers take ids from here up, a block for each
    // server; the rows this server makes itself stay below, where no synced row can land on them.
    static constexpr int kFirstSyncedRowId = 1 << 28;
    // The row just inserted into table, when the table's sequence, pushed up by synced rows,
    // numbered it among them, is moved below them; the row's id either way.
    int keepOwnRowBelowSyncedRows(const std::string& table);

    // A number that moves on whenever a commit, of this process or of another, may have changed
    // the library since it was last taken: what was read after taking it still holds while a
    // later call returns the same. 0 (never equal to a taken one) while this session is inside a
    // transaction, whose reads may see writes that are never committed, and while one of its
    // statements is part way through its rows, whose reads miss the newest commits.
    uint64_t changeGeneration();
    // The same for what one statement reads: a commit that wrote only tables the statement does
    // not read leaves it as it was, where the library can tell (see TableChanges.h). 0 wherever
    // changeGeneration is, and for a statement that does not prepare.
    uint64_t changeGenerationOf(const std::string& sql);
    // Both numbers of what sql reads: all as changeGenerationOf gives it, unlogged for the tables
    // it reads whose writes the item change log does not name. While unlogged stays the same,
    // an answer over sql is brought up to date by reading again only the items the log names.
    // Both 0 wherever changeGenerationOf is.
    struct ChangeGenerations {
        uint64_t all = 0;
        uint64_t unlogged = 0;
    };
    ChangeGenerations changeGenerationsOf(const std::string& sql);
    // The item change log's newest entry; -1 inside a transaction or when the file has no log.
    // Take it before reading what is to be brought up to date later.
    int64_t itemChangePosition();
    // The ids of the items written after the log entry position, and the newest entry then.
    // False inside a transaction, when the log no longer holds every entry after position, or
    // when more than most entries follow it.
    bool itemChangesSince(int64_t position, std::size_t most, std::vector<int>& items, int64_t& reached);

    // The transaction block as one call: begins at beginLine, commits (or rolls back and
    // rethrows) reporting endLine. Nested calls on one thread join the open transaction.
    void transaction(const char* file, int beginLine, int endLine, const std::function<void()>& body);

    static void optimize();
    // After a vacuum, with every session captured: puts the vacuumed library in place of the old
    // file and empties the log. Failure is logged; the library stays whole either way.
    void writeBackVacuum();
    static std::vector<std::shared_ptr<Database>> captureAllSessions();
    static void releaseAllSessions(std::vector<std::shared_ptr<Database>>& sessions);
    // Waits up to `grace` for sessions in use to come back before closing every session.
    static void shutdown(std::chrono::milliseconds grace = std::chrono::seconds(10));

private:
    Mode mode_;
    soci::session* session_ = nullptr;
    int64_t poolIndex_ = -1;
    bool leased_ = false;
    std::vector<std::shared_ptr<DatabaseCallback>> callbacks_;
};

// One transaction block, for call sites that prefer the macro pair below to a lambda.
// Every way out (commit, failure inside the body, failure of COMMIT or of a callback)
// releases exactly the one lock level that the constructor took.
class TransactionBlock {
public:
    TransactionBlock(Database& db, const char* file, int beginLine);
    // A block left without commit or fail (a return inside it) rolls back, so that no lock
    // level is ever left held.
    ~TransactionBlock();
    TransactionBlock(const TransactionBlock&) = delete;
    TransactionBlock& operator=(const TransactionBlock&) = delete;

    void commit(int endLine);
    // Logs (when error is a standard exception), rolls back when this block opened the
    // transaction and ends it. The caller rethrows.
    void fail(int endLine, const std::exception* error);

private:
    Database& db_;
    const char* file_;
    int64_t cpuStartNs_;
    bool opened_;
    bool finished_ = false;
};

#define DATABASE_TRANSACTION_BEGIN(db) \
    { \
        ::vorn::server::TransactionBlock vornTransactionBlock_((db), __FILE__, __LINE__); \
        try {
#define DATABASE_TRANSACTION_END() \
    vornTransactionBlock_.commit(__LINE__); \
    } \
    catch (const std::exception& vornTransactionError_) { \
        vornTransactionBlock_.fail(__LINE__, &vornTransactionError_); \
        throw; \
    } \
    catch (...) { \
        vornTransactionBlock_.fail(__LINE__, nullptr); \
        throw; \
    } \
    }

}  // namespace vorn::server
