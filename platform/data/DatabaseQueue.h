#pragma once
// The kit's own SQLite access: one connection per file, used only from one serial queue. Values
// always travel as bound parameters; table and column names are quoted identifiers, and callers
// decide which names may reach SQL at all. A block running on the queue that calls back into the
// same queue is refused with an error line instead of waiting for itself.

#include "platform/base/Value.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace platform::data {

// Errors of SQLite itself: the code is SQLite's result code, the description its message.
inline const std::string SQLiteErrorDomain = "SQLiteErrorDomain";

using Row = foundation::Dictionary;
using Rows = std::vector<Row>;

// Prepared statements of one connection by SQL text, reused instead of prepared again.
class StatementCache;

// One open connection. Only handed out inside the queue that owns it.
class Database {
public:
    explicit Database(sqlite3* handle, StatementCache* cache = nullptr) : db_(handle), cache_(cache) {}
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* handle() const { return db_; }
    // The path of the main database file.
    std::string filename() const;

    // One statement with bound arguments (nil and the null marker bind NULL, dates as seconds
    // since 1970, data as BLOB). False and the error on failure.
    bool executeUpdate(const std::string& sql, const std::vector<foundation::Value>& arguments = {}, ErrorPtr* error = nullptr);
    // Every row of a query, columns by name (NULL as the null marker). Nothing on failure.
    std::optional<Rows> executeQuery(const std::string& sql, const std::vector<foundation::Value>& arguments = {},
                                     ErrorPtr* error = nullptr);
    // Several statements without arguments (schema steps).
    bool executeStatements(const std::string& sql, ErrorPtr* error = nullptr);

    // False also when the question could not be asked; error then tells the two apart.
    bool tableExists(const std::string& table, ErrorPtr* error = nullptr);
    bool columnExists(const std::string& table, const std::string& column, ErrorPtr* error = nullptr);

    // Row helpers; names are quoted, values bound. An empty match matches every row.
    bool insertRow(const std::string& table, const foundation::Dictionary& values, ErrorPtr* error = nullptr);
    bool updateRows(const std::string& table, const foundation::Dictionary& values, const foundation::Dictionary& match,
                    ErrorPtr* error = nullptr);
    bool deleteRows(const std::string& table, const foundation::Dictionary& match, ErrorPtr* error = nullptr);
    std::optional<Rows> selectRows(const std::string& table, const foundation::Dictionary& match, ErrorPtr* error = nullptr);

    int64_t userVersion();
    bool setUserVersion(int64_t version, ErrorPtr* error = nullptr);
    int64_t lastInsertRowID() const;
    int changes() const;

    int lastErrorCode() const;
    std::string lastErrorMessage() const;
    ErrorPtr lastError() const;

    // "name" with inner quotes doubled.
    static std::string quoteIdentifier(const std::string& name);

private:
    friend class DatabaseQueue;
    // False, with the error, when the queue's transaction is no longer open beneath the caller.
    bool insideOpenTransaction(ErrorPtr* error) const;

    sqlite3* db_;
    StatementCache* cache_;
    // Between the queue's begin and the commit or rollback that ends it. SQLite rolls the whole
    // transaction back by itself on some errors (a full disk): a statement run after that must
    // fail, not commit alone while the block goes on as if inside the transaction.
    bool transactionOpen_ = false;
};

class DatabaseQueue {
public:
    // Opens (creating when missing) the file read-write with a busy timeout; null and the error
    // when it cannot be opened.
    static std::shared_ptr<DatabaseQueue> databaseQueueWithPath(const std::string& path, ErrorPtr* error = nullptr);
    ~DatabaseQueue();
    DatabaseQueue(const DatabaseQueue&) = delete;
    DatabaseQueue& operator=(const DatabaseQueue&) = delete;

    const std::string& path() const { return path_; }

    // Runs the block on the queue and returns when it has run; false (and an error line) when
    // called from inside a block of this queue, or after close().
    bool inDatabase(const std::function<void(Database&)>& block);
    // The block inside BEGIN EXCLUSIVE; commits unless it set the rollback flag. True when it
    // committed.
    bool inTransaction(const std::function<void(Database&, bool& rollback)>& block);
    // True while the calling code runs inside a block of this queue.
    bool isCurrent() const;
    void close();

    static constexpr int busyTimeoutMilliseconds = 5000;

    struct State;

private:
    DatabaseQueue(std::string path, std::unique_ptr<State> state);
    std::string path_;
    std::unique_ptr<State> state_;
};

}  // namespace platform::data
