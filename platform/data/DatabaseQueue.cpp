/*
 * Runs blocks of SQLite work on one connection per queue, one block at a time. inDatabase takes
 * the queue's mutex and lends the block a Database built around the shared connection and
 * statement cache; inTransaction adds BEGIN and COMMIT or ROLLBACK around that. The row helpers
 * build SQL with ? marks and hand it to executeUpdate or executeQuery, which prepare, bind, step
 * and finish a statement. Failures come back as false or an empty optional, with details in the
 * error argument if one was passed.
 */
#include "platform/data/DatabaseQueue.h"

#include "platform/log/LogFacility.h"
#include "platform/runtime/SqliteErrors.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace platform::data {

using foundation::Dictionary;
using foundation::Value;

namespace {

// The queues whose blocks the calling thread is running, innermost last.
thread_local std::vector<const DatabaseQueue*> runningQueues;

// The destructor removes the mark even when a block throws. Marks must be destroyed in reverse
// order of their creation, because the last entry is popped whichever queue it belongs to.
struct RunningMark {
    explicit RunningMark(const DatabaseQueue* queue) { runningQueues.push_back(queue); }
    ~RunningMark() { runningQueues.pop_back(); }
};

ErrorPtr sqliteError(int code, const std::string& message) {
    return Error::make(SQLiteErrorDomain, code, {{LocalizedDescriptionKey, message}});
}

// The index counts from 1, as SQLite numbers its parameters. Text and blobs are bound with
// SQLITE_TRANSIENT, so SQLite takes its own copy and the local values may go before the statement
// is stepped.
bool bindValue(sqlite3_stmt* statement, int index, const Value& value) {
    switch (value.type()) {
        case Value::Type::Nil:
        case Value::Type::Null: return sqlite3_bind_null(statement, index) == SQLITE_OK;
        // Booleans share the integer form, so a Bool that was stored reads back through
        // columnValue as an integer.
        case Value::Type::Bool:
        case Value::Type::Int:
        case Value::Type::UInt: return sqlite3_bind_int64(statement, index, value.intValue()) == SQLITE_OK;
        case Value::Type::Double: return sqlite3_bind_double(statement, index, value.doubleValue()) == SQLITE_OK;
        // Stored as seconds since 1970, with fractions. It reads back as a number; turning it into
        // a date again is up to the reader.
        case Value::Type::Date: return sqlite3_bind_double(statement, index, value.date()->timeIntervalSince1970()) == SQLITE_OK;
        case Value::Type::String: {
            auto text = value.string();
            return sqlite3_bind_text(statement, index, text->data(), int(text->size()), SQLITE_TRANSIENT) == SQLITE_OK;
        }
        case Value::Type::Data: {
            auto& bytes = value.data()->bytes();
            // An empty vector may hold no storage at all, and a blob bound from no pointer is
            // stored as NULL: it would read back as no value, and fail a NOT NULL column.
            if (bytes.empty()) return sqlite3_bind_zeroblob(statement, index, 0) == SQLITE_OK;
            return sqlite3_bind_blob(statement, index, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT) == SQLITE_OK;
        }
        default: {
            // Collections and objects have no column form; they are written as their description.
            auto text = value.description();
            return sqlite3_bind_text(statement, index, text.data(), int(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
        }
    }
}

// Follows the type of the stored value, not the declared type of the column, so one column may
// give different types in different rows. The statement must be standing on a row.
Value columnValue(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER: return Value(int64_t(sqlite3_column_int64(statement, column)));
        case SQLITE_FLOAT: return Value(sqlite3_column_double(statement, column));
        case SQLITE_TEXT:
            // The byte count sets the length, so text with zero bytes inside it stays whole.
            return Value(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                                     size_t(sqlite3_column_bytes(statement, column))));
        case SQLITE_BLOB: {
            auto bytes = sqlite3_column_blob(statement, column);
            return Value(foundation::Data(bytes, size_t(sqlite3_column_bytes(statement, column))));
        }
        default: return Value::null();
    }
}

// " where "a" = ? and "b" = ?" (empty without match), appending the bound values.
std::string whereClause(const Dictionary& match, std::vector<Value>& arguments) {
    std::string clause;
    for (auto& [column, value] : match) {
        clause += clause.empty() ? " WHERE " : " AND ";
        // In SQL "= NULL" is never true, so a null value needs IS NULL and takes no argument.
        // Matching a to 1 and b to null gives WHERE "a" = ? AND "b" IS NULL, with 1 as the only
        // argument.
        if (value.isNilOrNull()) {
            clause += Database::quoteIdentifier(column) + " IS NULL";
            continue;
        }
        clause += Database::quoteIdentifier(column) + " = ?";
        arguments.push_back(value);
    }
    return clause;
}

}  // namespace

// Names cannot be bound as parameters, so they are quoted into the text. A quote inside the name
// is doubled: a"b becomes "a""b".
std::string Database::quoteIdentifier(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string Database::filename() const {
    // A database without a file has no name to give; a null pointer becomes an empty string.
    auto name = sqlite3_db_filename(db_, "main");
    return name ? name : "";
}

// Describes the latest failed call on the connection, so it must be read before another call
// replaces it.
int Database::lastErrorCode() const { return sqlite3_extended_errcode(db_); }
std::string Database::lastErrorMessage() const { return platform::runtime::sqliteErrorMessage(db_); }
ErrorPtr Database::lastError() const { return sqliteError(lastErrorCode(), lastErrorMessage()); }
int64_t Database::lastInsertRowID() const { return sqlite3_last_insert_rowid(db_); }
int Database::changes() const { return sqlite3_changes(db_); }

// Keeps prepared statements under their exact SQL text, so that repeating a text skips its
// compilation. The cache owns the handles and finalizes them in clear(), after which pointers
// handed out by take() are invalid. A text has one handle, so one use of it must end before the
// next begins; executeUpdate and executeQuery see to this by running each statement to its end
// before they return.
class StatementCache {
public:
    ~StatementCache() { clear(); }
    // A statement of the text, ready to bind; it stays owned by the cache.
    sqlite3_stmt* take(const std::string& sql) {
        auto it = statements_.find(sql);
        if (it == statements_.end()) return nullptr;
        // SQLite refuses to bind to a statement that was stepped and not reset, so the reset comes
        // first. Clearing the bindings then keeps values of the last use out of this one.
        sqlite3_reset(it->second);
        sqlite3_clear_bindings(it->second);
        return it->second;
    }
    // Called only after take() found nothing, so no handle is overwritten. At 256 entries the
    // whole cache is emptied, not just its oldest entry; the new statement is not in the map yet
    // and survives.
    void keep(const std::string& sql, sqlite3_stmt* statement) {
        // Bounded: statements built from changing texts must not pile up.
        if (statements_.size() >= 256) clear();
        statements_[sql] = statement;
    }
    // Searches by handle, since finish() no longer has the SQL text. The limit in keep() bounds
    // the search.
    bool owns(sqlite3_stmt* statement) const {
        for (auto& [sql, s] : statements_)
            if (s == statement) return true;
        return false;
    }
    void clear() {
        for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
        statements_.clear();
    }

private:
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

namespace {

// Ends the use of a statement: a cached one is reset for the next use, others are finalized.
void finish(sqlite3_stmt* statement, StatementCache* cache) {
    // A cached handle must not be finalized here, or the cache would hand out a dead one. The
    // reset also ends a statement that stopped part-way, so it holds no lock between uses.
    if (cache && cache->owns(statement)) {
        sqlite3_reset(statement);
        return;
    }
    sqlite3_finalize(statement);
}

// Prepares (or takes from the cache) and binds; null (and the error) on failure.
sqlite3_stmt* prepare(sqlite3* db, StatementCache* cache, const std::string& sql, const std::vector<Value>& arguments, ErrorPtr* error) {
    sqlite3_stmt* statement = cache ? cache->take(sql) : nullptr;
    if (!statement) {
        // Compiles only the first statement of the text, as no tail pointer is passed. Several
        // statements in one text belong in executeStatements.
        int rc = sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &statement, nullptr);
        if (rc != SQLITE_OK) {
            if (error) *error = sqliteError(sqlite3_extended_errcode(db), platform::runtime::sqliteErrorMessage(db));
            sqlite3_finalize(statement);
            return nullptr;
        }
        // From here the cache owns the statement, so the failures below go through finish()
        // instead of finalizing it directly.
        if (cache && statement) cache->keep(sql, statement);
    }
    // Text holding only spaces or comments prepares without an error but gives no statement.
    if (!statement) {
        if (error) *error = sqliteError(SQLITE_MISUSE, "Empty statement");
        return nullptr;
    }
    // SQLite reads an unbound parameter as NULL, so without this check a missing argument would go
    // into the table as NULL unnoticed.
    if (int(arguments.size()) != sqlite3_bind_parameter_count(statement)) {
        if (error) *error = sqliteError(SQLITE_RANGE, "Wrong number of arguments for: " + sql);
        finish(statement, cache);
        return nullptr;
    }
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (!bindValue(statement, int(i + 1), arguments[i])) {
            if (error) *error = sqliteError(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
            finish(statement, cache);
            return nullptr;
        }
    }
    return statement;
}

}  // namespace

// After some errors, such as a full disk, SQLite rolls back the whole transaction by itself and
// returns to autocommit mode. If the block simply went on, each later statement would be committed
// on its own and half of the work would stay. So once transactionOpen_ is set and autocommit is
// back on, statements are refused.
bool Database::insideOpenTransaction(ErrorPtr* error) const {
    if (!transactionOpen_ || !sqlite3_get_autocommit(db_)) return true;
    if (error) *error = sqliteError(SQLITE_ABORT_ROLLBACK, "The transaction was rolled back after an earlier error");
    return false;
}

bool Database::executeUpdate(const std::string& sql, const std::vector<Value>& arguments, ErrorPtr* error) {
    if (!insideOpenTransaction(error)) return false;
    auto statement = prepare(db_, cache_, sql, arguments, error);
    if (!statement) return false;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    bool ok = rc == SQLITE_DONE;
    // Read before finish(), whose calls on the connection could change the recorded error.
    if (!ok && error) *error = lastError();
    finish(statement, cache_);
    return ok;
}

// An empty optional means failure; a query that matches nothing gives an empty list. The rows are
// copied out in full, so they stay valid after the statement is finished.
std::optional<Rows> Database::executeQuery(const std::string& sql, const std::vector<Value>& arguments, ErrorPtr* error) {
    if (!insideOpenTransaction(error)) return std::nullopt;
    auto statement = prepare(db_, cache_, sql, arguments, error);
    if (!statement) return std::nullopt;
    Rows rows;
    int count = sqlite3_column_count(statement);
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        Row row;
        // Rows are keyed by column name, so a query over several tables should give columns of the
        // same name different aliases.
        for (int c = 0; c < count; ++c) row.setObjectForKey(columnValue(statement, c), sqlite3_column_name(statement, c));
        rows.push_back(std::move(row));
    }
    // An error part-way discards the rows already read, so a caller never takes a partial result
    // for a whole one.
    if (rc != SQLITE_DONE) {
        if (error) *error = lastError();
        finish(statement, cache_);
        return std::nullopt;
    }
    finish(statement, cache_);
    return rows;
}

// Runs each statement of the text in turn, without arguments or the cache. It stops at the first
// failure; outside a transaction the statements before it stay in effect.
bool Database::executeStatements(const std::string& sql, ErrorPtr* error) {
    if (!insideOpenTransaction(error)) return false;
    char* message = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        if (error)
            *error = sqliteError(sqlite3_extended_errcode(db_),
                                 platform::runtime::withSqliteSystemReason(db_, message ? message : sqlite3_errmsg(db_)));
        // SQLite allocated the message, so it is freed here, after the error was built from it.
        sqlite3_free(message);
        return false;
    }
    return true;
}

// False means either no such table or a failed query; the error argument tells them apart. The
// name is compared case-sensitively, and views are not found.
bool Database::tableExists(const std::string& table, ErrorPtr* error) {
    auto rows = executeQuery("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?", {Value(table)}, error);
    return rows && !rows->empty();
}

bool Database::columnExists(const std::string& table, const std::string& column, ErrorPtr* error) {
    auto rows = executeQuery("SELECT name FROM pragma_table_info(?) WHERE name = ?", {Value(table), Value(column)}, error);
    return rows && !rows->empty();
}

bool Database::insertRow(const std::string& table, const Dictionary& values, ErrorPtr* error) {
    std::string columns, marks;
    std::vector<Value> arguments;
    // Names, marks and arguments grow in the same pass, so their order agrees whatever order the
    // dictionary has. Columns a and b give ("a", "b") VALUES (?, ?).
    for (auto& [column, value] : values) {
        if (!columns.empty()) {
            columns += ", ";
            marks += ", ";
        }
        columns += quoteIdentifier(column);
        marks += "?";
        arguments.push_back(value);
    }
    // SQLite does not accept an empty column list, so a row without values is inserted with its
    // defaults.
    if (arguments.empty()) return executeUpdate("INSERT INTO " + quoteIdentifier(table) + " DEFAULT VALUES", {}, error);
    return executeUpdate("INSERT INTO " + quoteIdentifier(table) + " (" + columns + ") VALUES (" + marks + ")", arguments, error);
}

bool Database::updateRows(const std::string& table, const Dictionary& values, const Dictionary& match, ErrorPtr* error) {
    std::string assignments;
    std::vector<Value> arguments;
    for (auto& [column, value] : values) {
        if (!assignments.empty()) assignments += ", ";
        assignments += quoteIdentifier(column) + " = ?";
        arguments.push_back(value);
    }
    // Must come after the loop above: the SET marks stand before the WHERE marks in the text, and
    // the arguments have to follow the same order. An empty match gives no clause and updates
    // every row.
    auto where = whereClause(match, arguments);
    // An update with nothing to set is no statement at all; SQLite would refuse its text.
    if (assignments.empty()) {
        if (error) *error = sqliteError(SQLITE_MISUSE, "No columns to update in " + table);
        return false;
    }
    return executeUpdate("UPDATE " + quoteIdentifier(table) + " SET " + assignments + where, arguments, error);
}

// An empty match deletes every row of the table.
bool Database::deleteRows(const std::string& table, const Dictionary& match, ErrorPtr* error) {
    std::vector<Value> arguments;
    auto where = whereClause(match, arguments);
    return executeUpdate("DELETE FROM " + quoteIdentifier(table) + where, arguments, error);
}

std::optional<Rows> Database::selectRows(const std::string& table, const Dictionary& match, ErrorPtr* error) {
    std::vector<Value> arguments;
    auto where = whereClause(match, arguments);
    return executeQuery("SELECT * FROM " + quoteIdentifier(table) + where, arguments, error);
}

int64_t Database::userVersion() {
    auto rows = executeQuery("PRAGMA user_version");
    // SQLite also reports 0 for a new database, so a failed read looks the same as a version never
    // set.
    if (!rows || rows->empty()) return 0;
    return rows->front().objectForKey("user_version").intValue();
}

bool Database::setUserVersion(int64_t version, ErrorPtr* error) {
    // A pragma takes no bound parameters; the number is ours, never outside text.
    return executeUpdate("PRAGMA user_version = " + std::to_string(version), {}, error);
}

// The mutex guards the connection and the cache together. A null db means the queue is closed.
struct DatabaseQueue::State {
    std::mutex mutex;
    sqlite3* db = nullptr;
    StatementCache statements;
};

DatabaseQueue::DatabaseQueue(std::string path, std::unique_ptr<State> state) : path_(std::move(path)), state_(std::move(state)) {}

DatabaseQueue::~DatabaseQueue() { close(); }

std::shared_ptr<DatabaseQueue> DatabaseQueue::databaseQueueWithPath(const std::string& path, ErrorPtr* error) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still gives a handle, which carries the message and has to be
        // closed. It is null only when SQLite could not allocate it, and then the text comes from
        // the code alone.
        const std::string message = db ? platform::runtime::sqliteErrorMessage(db) : sqlite3_errstr(rc);
        if (error) *error = sqliteError(rc, message);
        VN_LOG_ERROR("Unable to open database at " + path + ": " + message);
        sqlite3_close(db);
        return nullptr;
    }
    // What the kit keeps here can be private (a play event kept for an offline server carries
    // that server's token), so the file is its owner's alone like every other store of the app,
    // also one an earlier release made with the umask's mode. SQLite gives its journals the
    // database file's mode.
    struct stat st {};
    // Only a regular file with group or other bits set is changed: 0644 & 077 is 044, so the mode
    // becomes 0644 & 0700, which is 0600.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) ::chmod(path.c_str(), st.st_mode & 0700);
    // Waits for a lock held by another connection up to this limit instead of failing at once as
    // busy.
    sqlite3_busy_timeout(db, busyTimeoutMilliseconds);
    sqlite3_extended_result_codes(db, 1);
    auto state = std::make_unique<State>();
    state->db = db;
    return std::shared_ptr<DatabaseQueue>(new DatabaseQueue(path, std::move(state)));
}

// The list belongs to the calling thread, so a block running on another thread does not count. The
// whole list is searched, which also catches queue A calling queue B and B calling A again.
bool DatabaseQueue::isCurrent() const { return std::find(runningQueues.begin(), runningQueues.end(), this) != runningQueues.end(); }

bool DatabaseQueue::inDatabase(const std::function<void(Database&)>& block) {
    // Tested before locking: the mutex is not recursive, and a thread that locks it twice may wait
    // for itself forever.
    if (isCurrent()) {
        VN_LOG_ERROR("DatabaseQueue for " + path_ + " was called from inside one of its own blocks; the block is not run");
        return false;
    }
    std::lock_guard lock(state_->mutex);
    // Tested under the lock, because close() may have run while this call was waiting for it.
    if (!state_->db) {
        VN_LOG_ERROR("DatabaseQueue for " + path_ + " is closed");
        return false;
    }
    RunningMark mark(this);
    // Lives only for this call, so the block must not keep the reference it is given.
    Database database(state_->db, &state_->statements);
    block(database);
    // Blocks of this queue never hand a transaction on to the next one (inTransaction ends its
    // own): one still open here was left by statements that failed before their end, and kept
    // open it would make every later BEGIN on the connection fail.
    if (!sqlite3_get_autocommit(state_->db)) {
        VN_LOG_ERROR("A block on the database queue for " + path_ + " left a transaction open; it is rolled back");
        database.executeUpdate("ROLLBACK TRANSACTION");
    }
    return true;
}

// True only when the block ran and its work was committed. A rollback the block asked for also
// returns false, so a caller that must tell it from a failure has to note it in the block.
bool DatabaseQueue::inTransaction(const std::function<void(Database&, bool& rollback)>& block) {
    bool committed = false;
    bool ran = inDatabase([&](Database& db) {
        ErrorPtr error;
        // EXCLUSIVE takes the write lock at once, so a database locked by another connection shows
        // here, before the block has done any work. The block is then not run.
        if (!db.executeUpdate("BEGIN EXCLUSIVE TRANSACTION", {}, &error)) {
            VN_LOG_ERROR("Unable to begin a transaction on " + path_ + ": " + error->localizedDescription());
            return;
        }
        bool rollback = false;
        // Set only after BEGIN succeeded; from here insideOpenTransaction watches for a rollback
        // made by SQLite itself.
        db.transactionOpen_ = true;
        try {
            block(db, rollback);
        } catch (...) {
            // Left open, the transaction would make every later BEGIN on this connection fail,
            // and with it every write of the queue for the rest of the run.
            db.transactionOpen_ = false;
            db.executeUpdate("ROLLBACK TRANSACTION");
            throw;
        }
        // Autocommit being on again means the transaction ended during the block.
        const bool rolledBackBeneath = sqlite3_get_autocommit(db.handle()) != 0;
        // Cleared before the closing statements, so that insideOpenTransaction lets them through.
        db.transactionOpen_ = false;
        if (rollback) {
            // ROLLBACK without an open transaction is an error in SQLite, so it is sent only if
            // one is left.
            if (!rolledBackBeneath) db.executeUpdate("ROLLBACK TRANSACTION");
            return;
        }
        if (rolledBackBeneath) {
            VN_LOG_ERROR("A transaction on " + path_ + " was rolled back after an error inside it; nothing of it is committed");
            return;
        }
        committed = db.executeUpdate("COMMIT TRANSACTION", {}, &error);
        if (!committed) {
            VN_LOG_ERROR("Unable to commit a transaction on " + path_ + ": " + error->localizedDescription());
            // A failed COMMIT, for instance on a busy database, can leave the transaction open, so
            // it is ended here.
            db.executeUpdate("ROLLBACK TRANSACTION");
        }
    });
    return ran && committed;
}

// Waits for a running block to end, and must be called from outside the queue's own blocks because
// it takes the same mutex. A second call finds no connection and changes nothing.
void DatabaseQueue::close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    // The statements go first: sqlite3_close_v2 keeps a connection alive as long as unfinalized
    // statements remain on it.
    state_->statements.clear();
    if (state_->db) sqlite3_close_v2(state_->db);
    state_->db = nullptr;
}

}  // namespace platform::data
