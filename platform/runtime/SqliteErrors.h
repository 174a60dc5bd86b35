#pragma once
// The text of a SQLite connection's last error for people to read, shared by the app's stores and
// the server's library: SQLite names only the kind of an I/O failure ("disk I/O error" says
// nothing of a full disk), so the reason the system gave is added to it.

#include <sqlite3.h>

#include <cstring>
#include <string>

namespace platform::runtime {

inline std::string withSqliteSystemReason(sqlite3* db, std::string message) {
    const int kind = sqlite3_extended_errcode(db) & 0xff;
    const int reason = sqlite3_system_errno(db);
    if ((kind == SQLITE_IOERR || kind == SQLITE_CANTOPEN) && reason != 0) message += std::string(" (") + std::strerror(reason) + ")";
    return message;
}

inline std::string sqliteErrorMessage(sqlite3* db) { return withSqliteSystemReason(db, sqlite3_errmsg(db)); }

}  // namespace platform::runtime
