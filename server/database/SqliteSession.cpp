/*
 * Opens and closes one SQLite connection described by a connection string, and runs its
 * transaction statements. The constructor parses the string, opens the file and sets the busy
 * timeout; when a step fails it reads the error, closes the handle and throws. begin(), commit()
 * and rollback() keep transactionOpen in step, which statement execution compares with SQLite's
 * own state. The make functions return objects from new, which SOCI then owns.
 */
#include "server/database/SqliteBackend.h"

#include "platform/runtime/SqliteErrors.h"

#include <soci/connection-parameters.h>

#include <cstdlib>

namespace vorn::server {

namespace vornsoci {

// Reads key=value pairs parted by one character and ignores keys it does not know. "db='/a b'
// timeout=5" gives the file "/a b" and five seconds.
ConnectionSettings parseConnectionString(const std::string& connectString) {
    ConnectionSettings settings;
    // The whole string stands as the file name until a db key replaces it, so a bare path works
    // too.
    settings.fileName = connectString;

    std::size_t start = 0;
    while (true) {
        const std::size_t eq = connectString.find('=', start);
        if (eq == std::string::npos) break;
        const std::string key = connectString.substr(start, eq - start);
        std::string value;
        std::size_t valueEnd;
        if (eq + 1 < connectString.size() && connectString[eq + 1] == '\'') {
            // Quoted: a backslash makes the next character literal, so a path may hold
            // quotes and backslashes.
            std::size_t i = eq + 2;
            for (; i < connectString.size(); ++i) {
                const char c = connectString[i];
                if (c == '\\') {
                    if (++i < connectString.size()) value += connectString[i];
                    continue;
                }
                if (c == '\'') break;
                value += c;
            }
            valueEnd = i;
            // Steps over the closing quote and the separator after it. Without a closing quote the
            // value runs to the end of the string, and this start lies beyond it, which ends the
            // loop.
            start = valueEnd + 2;
        } else {
            // An unquoted value ends at the next space, so a path with spaces must be quoted.
            const std::size_t space = connectString.find(' ', eq + 1);
            valueEnd = space == std::string::npos ? connectString.size() : space;
            value = connectString.substr(eq + 1, valueEnd - eq - 1);
            start = valueEnd + 1;
        }

        if (key == "db")
            settings.fileName = value;
        else if (key == "timeout")
            settings.timeoutSeconds = std::atoi(value.c_str());
        else if (key == "immutable")
            settings.immutable = value == "1";

        if (start >= connectString.size()) break;
    }
    return settings;
}

namespace {

// The file as a URI that asks SQLite to take it as immutable; the characters a URI reads as its
// own are escaped, and an absolute path gets an empty authority, so that one beginning with "//"
// is not read as naming a host.
std::string immutableFileUri(const std::string& fileName) {
    static const char* hex = "0123456789abcdef";
    std::string uri = fileName.starts_with('/') ? "file://" : "file:";
    for (unsigned char c : fileName) {
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c == 0x7f) {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xf];
        } else {
            uri += char(c);
        }
    }
    return uri + "?immutable=1";
}

int openConnection(const ConnectionSettings& settings, sqlite3** connection) {
    // The plain open reads and writes, and creates a file that does not exist. The immutable one
    // needs SQLITE_OPEN_URI, without which the parameter would be taken as part of the file name.
    if (!settings.immutable) return sqlite3_open(settings.fileName.c_str(), connection);
    return sqlite3_open_v2(immutableFileUri(settings.fileName).c_str(), connection, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
}

}  // namespace

sqlite3_session_backend::sqlite3_session_backend(const std::string& connectString) {
    const ConnectionSettings settings = parseConnectionString(connectString);

    if (openConnection(settings, &conn_) != SQLITE_OK) {
        // A failed open normally still leaves a handle, which carries the error text and has to be
        // closed; it is null when SQLite could not allocate one. The text is read before
        // clean_up() closes the handle.
        const std::string message = conn_ ? platform::runtime::sqliteErrorMessage(conn_) : "out of memory";
        clean_up();
        // SQLite's text names no file, and the error reaches the user at start-up with nothing else.
        throw soci::soci_error("Cannot establish connection to the database. " + message + " [" + settings.fileName + "]");
    }

    // SQLite counts in milliseconds. A timeout of 0 turns the busy handler off, and a lock is then
    // reported at once.
    if (sqlite3_busy_timeout(conn_, settings.timeoutSeconds * 1000) != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(conn_);
        clean_up();
        throw soci::soci_error("Failed to set busy timeout for connection. " + message);
    }
}

sqlite3_session_backend::~sqlite3_session_backend() { clean_up(); }

// The cached statement goes first, since sqlite3_close refuses a connection that still has
// unfinalized statements. Both pointers are cleared, so a second call does nothing.
void sqlite3_session_backend::clean_up() {
    if (dataVersion_) {
        sqlite3_finalize(dataVersion_);
        dataVersion_ = nullptr;
    }
    if (conn_) {
        sqlite3_close(conn_);
        conn_ = nullptr;
    }
}

int64_t sqlite3_session_backend::readDataVersion() {
    // Compiled at the first call and kept until clean_up(), as the version is read again and
    // again.
    if (!dataVersion_ && sqlite3_prepare_v2(conn_, "PRAGMA data_version", -1, &dataVersion_, nullptr) != SQLITE_OK) return -1;
    int64_t version = -1;
    if (sqlite3_step(dataVersion_) == SQLITE_ROW) version = sqlite3_column_int64(dataVersion_, 0);
    // The reset ends the read this statement began, and lets the next call step it from the start.
    sqlite3_reset(dataVersion_);
    return version;
}

bool sqlite3_session_backend::midRead() const {
    // Walks all statements prepared on this connection. Busy means stepped at least once and
    // neither finished nor reset; the cached version statement does not count.
    for (sqlite3_stmt* statement = sqlite3_next_stmt(conn_, nullptr); statement; statement = sqlite3_next_stmt(conn_, statement))
        if (statement != dataVersion_ && sqlite3_stmt_busy(statement)) return true;
    return false;
}

namespace {

void execFixed(::sqlite3* conn, const char* sql, const char* failure) {
    char* errorText = nullptr;
    // sqlite3_exec allocates errorText on failure, and it is freed below before the throw. Only
    // its presence is tested; the message comes from the connection.
    if (sqlite3_exec(conn, sql, nullptr, nullptr, &errorText) == SQLITE_OK) return;
    std::string message = std::string(failure) + " " + (errorText ? platform::runtime::sqliteErrorMessage(conn) : "");
    sqlite3_free(errorText);
    throw soci::soci_error(message);
}

}  // namespace

void sqlite3_session_backend::begin() {
    // IMMEDIATE takes the write lock now, so a busy database fails here, where the caller
    // retries, rather than at the first write of the transaction.
    execFixed(conn_, "BEGIN IMMEDIATE", "Cannot begin transaction.");
    // Reached only when BEGIN succeeded, since execFixed throws otherwise.
    transactionOpen = true;
}

void sqlite3_session_backend::commit() {
    execFixed(conn_, "COMMIT", "Cannot commit transaction.");
    // A COMMIT that fails throws before this line: the flag stays set, and the caller still has a
    // rollback to do.
    transactionOpen = false;
}

void sqlite3_session_backend::rollback() {
    // Cleared first because ROLLBACK itself fails when SQLite has already ended the transaction.
    // Left set, the flag would make each later execute() on this connection throw.
    transactionOpen = false;
    execFixed(conn_, "ROLLBACK", "Cannot rollback transaction.");
}

bool sqlite3_session_backend::get_last_insert_id(soci::session&, const std::string&, long long& value) {
    // The table name is ignored: SQLite keeps one last rowid for each connection, 0 before the
    // first insert.
    value = static_cast<long long>(sqlite3_last_insert_rowid(conn_));
    return true;
}

soci::details::statement_backend* sqlite3_session_backend::make_statement_backend() { return new sqlite3_statement_backend(*this); }

soci::details::rowid_backend* sqlite3_session_backend::make_rowid_backend() { return new sqlite3_rowid_backend(); }

soci::details::blob_backend* sqlite3_session_backend::make_blob_backend() { return new sqlite3_blob_backend(*this); }

sqlite3_session_backend* sqlite3_backend_factory::make_session(const soci::connection_parameters& parameters) const {
    return new sqlite3_session_backend(parameters.get_connect_string());
}

const sqlite3_backend_factory& backendFactory() {
    static const sqlite3_backend_factory factory;
    return factory;
}

}  // namespace vornsoci

}  // namespace vorn::server
