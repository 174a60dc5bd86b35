/*
 * Compiles one SQL statement, binds the waiting values and steps through its rows. After
 * prepare(), the use elements fill useData_; execute() then rewinds the statement and goes through
 * bindAndExecute() when values wait, or else straight to loadRS() or loadOne(). loadOne() leaves
 * its row in the SQLite statement for the single into elements, while loadRS() copies rows to
 * dataCache_ for the vector ones. databaseReady_ turns false when the rows run out, so a later
 * fetch() does not step a finished statement. Compile and step calls go through retrying(), which
 * waits out locks.
 */
#include "server/database/SqliteBackend.h"

#include "platform/runtime/SqliteErrors.h"

#include "server/base/Text.h"
#include "server/database/DatabaseTesting.h"
#include "server/database/DatabaseTiming.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>

namespace vorn::server {

namespace vornsoci {

using namespace soci::details;

namespace {

constexpr int kAttempts = 20;
// Twenty pauses of 200 ms add up to four seconds, besides what the busy handler waits.
constexpr int64_t kRetryPauseMicros = 200000;

// Lets prepare() skip the mutex while no observer is set. Relaxed reads suffice, as the function
// itself is read and written under the mutex.
std::atomic<bool> g_statementObserved{false};
std::mutex g_statementObserverMutex;
databasetesting::StatementObserver g_statementObserver;

void reportPreparedStatement(const std::string& query) {
    if (!g_statementObserved.load(std::memory_order_relaxed)) return;
    databasetesting::StatementObserver observer;
    {
        // The observer is copied under the lock and called outside it. It may then prepare a
        // statement or set another observer without blocking on a mutex its own thread holds.
        std::lock_guard<std::mutex> lock(g_statementObserverMutex);
        observer = g_statementObserver;
    }
    // The observer may have been taken away between the flag test and the lock.
    if (observer) observer(query);
}

}  // namespace

// The connection's busy handler has already waited when BUSY arrives here; these retries
// cover the cases it does not (LOCKED within one connection, a changed schema).
template <class Call>
int sqlite3_statement_backend::retrying(Call call) {
    int result = SQLITE_BUSY;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        result = call();
        if (result == SQLITE_BUSY || result == SQLITE_LOCKED) {
            printf("Sqlite3: Sleeping for 200ms to retry %s DB.\n", result == SQLITE_BUSY ? "busy" : "locked");
            fflush(stdout);
            databasetiming::sleepMicros(kRetryPauseMicros);
            continue;
        }
        // A changed schema is tried again at once, without a pause. Anything else, rows and errors
        // alike, ends the loop. After the last attempt the caller gets the code that still stood
        // and treats it as an error.
        if (result != SQLITE_SCHEMA) break;
    }
    return result;
}

sqlite3_statement_backend::sqlite3_statement_backend(sqlite3_session_backend& session) : session_(session) {}

sqlite3_statement_backend::~sqlite3_statement_backend() { clean_up(); }

// Leaves the bound values and cached rows alone; just the compiled statement goes. Errors while
// running end here too, after which execute() refuses until the next prepare().
void sqlite3_statement_backend::clean_up() {
    if (stmt_) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
    databaseReady_ = false;
}

void sqlite3_statement_backend::prepare(const std::string& query, statement_type) {
    clean_up();
    query_ = query;
    // Reported once and before compiling, so an observer also sees SQL that fails to compile, and
    // retries do not count twice.
    reportPreparedStatement(query);

    const char* tail = nullptr;
    const int result = retrying([&] {
        // Each try overwrites stmt_, so a handle from the try before is released first.
        if (stmt_) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        }
        // A statement compiled against an older schema (another program on the file may add a
        // table or an index at any time) is compiled again by SQLite itself at its next step,
        // values still bound; the legacy call would only fail it.
        return sqlite3_prepare_v2(session_.conn_, query.c_str(), static_cast<int>(query.size()), &stmt_, &tail);
    });
    if (result != SQLITE_OK) {
        const std::string message = platform::runtime::sqliteErrorMessage(session_.conn_);
        clean_up();
        throw soci::soci_error("sqlite3_statement_backend::prepare: " + message + " for SQL: " + query);
    }
    databaseReady_ = true;
}

// Steps to the next row and leaves it in stmt_, where post_fetch of the single into elements reads
// the columns. The row is valid until the next step, reset or finalize.
statement_backend::exec_fetch_result sqlite3_statement_backend::loadOne() {
    const int result = retrying([&] { return sqlite3_step(stmt_); });
    if (result == SQLITE_DONE) {
        // Stepping a finished statement again would start it over from its first row; with the
        // flag down, loadRS() answers "no data" instead.
        databaseReady_ = false;
        return ef_no_data;
    }
    if (result == SQLITE_ROW) return ef_success;

    // Finalizing first makes SQLite report the specific error, not just "SQL logic error".
    clean_up();
    throw soci::soci_error("sqlite3_statement_backend::loadOne: " + platform::runtime::sqliteErrorMessage(session_.conn_));
}

// Reads up to totalRows rows into dataCache_. ef_no_data means the rows ran out, not that none
// were read: asking for ten of three leaves three cached rows and ef_no_data, while asking for
// exactly three gives ef_success and the next call finds nothing. After a request for one row the
// statement still rests on it, so single into elements can read it from there.
statement_backend::exec_fetch_result sqlite3_statement_backend::loadRS(int totalRows) {
    if (!databaseReady_) {
        dataCache_.clear();
        return ef_no_data;
    }

    exec_fetch_result outcome = ef_success;
    // Sized for the full request up front and cut to the rows really read at the end.
    dataCache_.resize(static_cast<std::size_t>(std::max(totalRows, 0)));
    int rowsRead = 0;
    int columns = 0;
    while (rowsRead < totalRows && databaseReady_) {
        const int result = retrying([&] { return sqlite3_step(stmt_); });
        if (result == SQLITE_DONE) {
            databaseReady_ = false;
            outcome = ef_no_data;
            break;
        }
        if (result != SQLITE_ROW) {
            clean_up();
            throw soci::soci_error("sqlite3_statement_backend::loadRS: " + platform::runtime::sqliteErrorMessage(session_.conn_));
        }
        if (rowsRead == 0) {
            // Counted after the first step, because a step may recompile the statement against a
            // changed schema and so change the columns of a "SELECT *".
            columns = sqlite3_column_count(stmt_);
            for (auto& row : dataCache_) row.resize(static_cast<std::size_t>(columns));
        }
        sqlite3_row& row = dataCache_[static_cast<std::size_t>(rowsRead)];
        for (int c = 0; c < columns; ++c) {
            sqlite3_column& cell = row[static_cast<std::size_t>(c)];
            // A real keeps its value beside the text (see the into backends); the type marks it.
            const bool real = sqlite3_column_type(stmt_, c) == SQLITE_FLOAT;
            cell.type = real ? x_double : x_stdstring;
            cell.real = real ? sqlite3_column_double(stmt_, c) : 0;
            cell.int64 = real ? sqlite3_column_int64(stmt_, c) : 0;
            // Asked for after the type and the numbers, since this call may convert the value in
            // place and leave its type undefined. The byte count is taken after it for the same
            // reason: it then measures this text, NULs inside it included.
            const unsigned char* text = sqlite3_column_text(stmt_, c);
            cell.isNull = text == nullptr;
            if (text)
                cell.data.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c)));
            else
                cell.data.clear();
        }
        ++rowsRead;
    }
    dataCache_.resize(static_cast<std::size_t>(rowsRead));
    return outcome;
}

// Runs the statement once for each row of useData_. Several rows are a bulk statement, and the
// outcome is that of the last one. When the third set fails, the first two have already run, and a
// surrounding transaction is what can undo them.
statement_backend::exec_fetch_result sqlite3_statement_backend::bindAndExecute(int number) {
    exec_fetch_result outcome = ef_no_data;
    const std::size_t parameters = useData_.empty() ? 0 : useData_.front().size();

    for (const sqlite3_row& row : useData_) {
        // SQLite refuses to bind to a statement that is part way through its rows. A reset keeps
        // the values bound before, which is why a NULL is bound explicitly below.
        sqlite3_reset(stmt_);

        // SQLite numbers parameters from 1, the row from 0. SQLITE_STATIC makes SQLite keep the
        // pointers without copying, so the texts in useData_ and the blob buffers must stay in
        // place until the step has read them.
        for (std::size_t p = 1; p <= parameters && p <= row.size(); ++p) {
            const sqlite3_column& cell = row[p - 1];
            const int pos = static_cast<int>(p);
            int result;
            // The order matters: a NULL cell still carries its element's type, and a blob is known
            // by its buffer alone. Numbers are bound as numbers; characters, strings, dates and
            // rowids fall through to text.
            if (cell.isNull)
                result = sqlite3_bind_null(stmt_, pos);
            else if (cell.blobBuf)
                result = sqlite3_bind_blob(stmt_, pos, cell.blobBuf, static_cast<int>(cell.blobSize), SQLITE_STATIC);
            else if (cell.type == x_double)
                result = sqlite3_bind_double(stmt_, pos, cell.real);
            else if (cell.type == x_long_long || cell.type == x_unsigned_long_long)
                result = sqlite3_bind_int64(stmt_, pos, cell.int64);
            else if (cell.type == x_short || cell.type == x_integer)
                result = sqlite3_bind_int(stmt_, pos, cell.int32);
            else
                result = sqlite3_bind_text(stmt_, pos, cell.data.c_str(), static_cast<int>(cell.data.size()), SQLITE_STATIC);

            if (result != SQLITE_OK) {
                char message[256];
                snprintf(message, sizeof message, "Error %d when binding to pos %d on bulk operations, null=%d, blobBuf=%p, type=%d",
                         result, pos, cell.isNull ? 1 : 0, static_cast<const void*>(cell.blobBuf), int(cell.type));
                clean_up();
                throw soci::soci_error(message);
            }
        }

        // Rows are wanted here, not a bulk run, so the first set of values is used and the result
        // goes to the cache. With several sets, a number above one is the count of sets and does
        // not lead here. A number of 0 steps nothing and leaves the first row to fetch().
        if (hasVectorIntoElements_ || (useData_.size() == 1 && number != 1)) return loadRS(number);

        outcome = loadOne();
    }
    return outcome;
}

statement_backend::exec_fetch_result sqlite3_statement_backend::execute(int number) {
    // There is no statement after an error has finalized it, nor when the SQL held nothing but
    // blanks or comments, which SQLite compiles to a null handle without an error.
    if (!stmt_) throw soci::soci_error("No sqlite statement created");
    // Autocommit is off inside a transaction. If it is on while the flag is set, SQLite has ended
    // the transaction by itself, and execution is refused until rollback() clears the flag.
    if (session_.transactionOpen && sqlite3_get_autocommit(session_.conn_))
        throw soci::soci_error("sqlite3_statement_backend::execute: the transaction was rolled back after an earlier error for SQL: " +
                               query_);

    // sqlite3_reset returns the error of the previous run, so its result says nothing about this
    // one.
    sqlite3_reset(stmt_);
    databaseReady_ = true;

    if (!useData_.empty()) return bindAndExecute(number);

    if (hasVectorIntoElements_ || number != 1) return loadRS(number);
    return loadOne();
}

statement_backend::exec_fetch_result sqlite3_statement_backend::fetch(int number) { return loadRS(number); }

// SQLite counts the last INSERT, UPDATE or DELETE of the connection. A SELECT leaves the count as
// it was, and after a bulk run it is that of the last set of values.
long long sqlite3_statement_backend::get_affected_rows() { return sqlite3_changes(session_.conn_); }

std::string sqlite3_statement_backend::get_parameter_name(int index) const {
    const char* name = stmt_ ? sqlite3_bind_parameter_name(stmt_, index + 1) : nullptr;
    // Skips the prefix character, so ":id" gives "id". A plain "?" has no name and gives an empty
    // string.
    return name ? std::string(name + 1) : std::string();
}

int sqlite3_statement_backend::prepare_for_describe() { return sqlite3_column_count(stmt_); }

void sqlite3_statement_backend::describe_column(int colNum, soci::data_type& type, std::string& columnName) {
    const char* name = sqlite3_column_name(stmt_, colNum - 1);
    columnName = name ? name : "";

    const char* declared = sqlite3_column_decltype(stmt_, colNum - 1);
    // An expression has no declared type and counts as "char", hence a string. The look at the
    // first row further down is thus reached only by declared types the table lacks, such as REAL
    // or BLOB.
    const std::string declType = lowerCase(declared ? declared : "char");

    // First match wins, so "integer(8)" is tested before "int" and "datetime" is a date.
    static const struct {
        const char* text;
        soci::data_type type;
    } kDeclaredTypes[] = {
        {"time", soci::dt_date},    {"date", soci::dt_date},   {"integer(8)", soci::dt_long_long}, {"int", soci::dt_integer},
        {"float", soci::dt_double}, {"text", soci::dt_string}, {"char", soci::dt_string},          {"boolean", soci::dt_integer},
    };
    // A match anywhere in the name counts: VARCHAR(20) contains "char", BIGINT contains "int", and
    // TIMESTAMP contains "time" and becomes a date.
    for (const auto& entry : kDeclaredTypes) {
        if (declType.find(entry.text) != std::string::npos) {
            type = entry.type;
            return;
        }
    }

    // No declared type we know: look at what the first row holds.
    retrying([&] { return sqlite3_step(stmt_); });
    switch (sqlite3_column_type(stmt_, colNum - 1)) {
        case SQLITE_INTEGER: type = soci::dt_integer; break;
        case SQLITE_FLOAT: type = soci::dt_double; break;
        default: type = soci::dt_string; break;
    }
    sqlite3_reset(stmt_);
}

standard_into_type_backend* sqlite3_statement_backend::make_into_type_backend() { return new sqlite3_standard_into_type_backend(*this); }

standard_use_type_backend* sqlite3_statement_backend::make_use_type_backend() { return new sqlite3_standard_use_type_backend(*this); }

vector_into_type_backend* sqlite3_statement_backend::make_vector_into_type_backend() {
    // Makes execution fill dataCache_, the place the vector elements read from. The flag stays set
    // for the life of this object.
    hasVectorIntoElements_ = true;
    return new sqlite3_vector_into_type_backend(*this);
}

vector_use_type_backend* sqlite3_statement_backend::make_vector_use_type_backend() { return new sqlite3_vector_use_type_backend(*this); }

}  // namespace vornsoci

void databasetesting::setStatementObserverForTests(StatementObserver observer) {
    std::lock_guard<std::mutex> lock(vornsoci::g_statementObserverMutex);
    // The flag is taken before the move, which leaves the observer in an unspecified state. An
    // empty function turns reporting off.
    vornsoci::g_statementObserved = static_cast<bool>(observer);
    vornsoci::g_statementObserver = std::move(observer);
}

}  // namespace vorn::server
