/*
 * Gives the migrations their common tools: running SQL, ignoring the few errors a drop or a
 * repeated add may raise, hashing media files and working out paths. The SQL helpers all go
 * through the session of the database passed in and open no transaction themselves, so undoing a
 * half-finished migration depends on the one the caller holds. The only state kept between calls
 * is the file hash function, which is set and read under one mutex. Paths are handled as text
 * split at slashes, apart from the bundle helper, which also creates folders on disk.
 */
#include "server/database/migrations/MigrationSupport.h"

#include "server/base/Text.h"
#include "server/database/Database.h"
#include "server/database/DatabaseMigrations.h"
#include "server/database/SqliteBackend.h"
#include "server/runtime/FileHashes.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"

#include <soci/soci.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace vorn::server {

namespace MigrationSupport {

namespace {

bool contains(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// Goes by SQLite's message text, since a missing table and a duplicate column share one general
// error code. Missing objects are accepted in both modes, existing ones only with
// MissingOrExisting.
bool isTolerated(const std::string& message, Tolerate tolerate) {
    if (contains(message, "no such table") || contains(message, "no such index")) return true;
    if (tolerate == Tolerate::MissingOrExisting) return contains(message, "duplicate column name") || contains(message, "already exists");
    return false;
}

std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}

FileHashFunction& fileHashFunction() {
    // Parts get their real content hashes unless a test installs its own function.
    static FileHashFunction f = computeFileHashes;
    return f;
}

// True for empty text as well, so the caller tests for that first. The unsigned char parameter
// matters: isxdigit is undefined for negative values, which bytes above 127 can be as plain char.
bool isHexDigest(const std::string& hash) {
    return std::all_of(hash.begin(), hash.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string joinPath(const std::string& a, const std::string& b) {
    if (a.empty() || a.back() == '/') return a + b;
    return a + "/" + b;
}

// Splits at "/", a run of separators counting as one; a leading "/" gives an empty first
// piece and an empty last piece is dropped.
std::vector<std::string> pathPieces(const std::string& path) {
    // "/a//b/" gives "", "a", "b": the first slash adds the empty piece, the second of the pair is
    // skipped, and the empty piece after the last slash is popped.
    std::vector<std::string> pieces;
    std::string current;
    bool afterSeparator = false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/') {
            if (i == 0) {
                pieces.emplace_back();
            } else if (!afterSeparator) {
                pieces.push_back(current);
                current.clear();
            }
            afterSeparator = true;
            continue;
        }
        afterSeparator = false;
        current += path[i];
    }
    pieces.push_back(current);
    if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
    return pieces;
}

}  // namespace

void execute(Database& db, const std::string& sql) { db.session() << sql; }

// Stops at the first statement that throws; those before it have already run, and only a rollback
// by the caller takes them back.
void executeAll(Database& db, std::initializer_list<const char*> statements) {
    for (const char* sql : statements) db.session() << sql;
}

int countRows(Database& db, const std::string& sql) {
    int total = 0;
    db.session() << sql, soci::into(total);
    return total;
}

bool transactionIsOpen(Database& db) {
    auto* backend = dynamic_cast<vornsoci::sqlite3_session_backend*>(db.session().get_backend());
    if (!backend || !backend->conn_) return false;
    // SQLite turns autocommit off at BEGIN and on again at commit or rollback, including a
    // rollback it does by itself after an error.
    return sqlite3_get_autocommit(backend->conn_) == 0;
}

void executeTolerating(Database& db, const std::string& sql, Tolerate tolerate) {
    try {
        db.session() << sql;
    } catch (const soci::soci_error& e) {
        // Needs an open transaction from the start: without one even a tolerated error ends in the
        // runtime_error below.
        if (!isTolerated(e.what(), tolerate)) throw;
        // A swallowed error must not have cost us the transaction: the statements that
        // follow would otherwise commit one by one and leave a half-applied schema.
        if (!transactionIsOpen(db)) throw std::runtime_error(std::string("Transaction lost after ignored error: ") + e.what());
    }
}

std::string bundlePathForHash(const std::string& hash) {
    if (hash.empty() || !isHexDigest(hash)) return std::string();
    // Hash "ab12" gives Media/localhost/a/b12.bundle. The folders are created on the way, so a
    // bundle can be renamed to the result at once, but the bundle itself is not.
    std::string path = getApplicationSupportPath("Media/");
    path = joinPath(path, "localhost/");
    ensureDirectoryExists(path);
    path = joinPath(path, hash.substr(0, 1) + "/");
    ensureDirectoryExists(path);
    return path + hash.substr(1) + ".bundle";
}

void setFileHashFunction(FileHashFunction function) {
    std::lock_guard<std::mutex> lock(hookMutex());
    fileHashFunction() = std::move(function);
}

void computeFileHashesSafely(const std::string& file, std::string& hash, std::string& openSubtitleHash) {
    FileHashFunction function;
    {
        // The function is copied under the lock and called outside it, so a long hash run does not
        // block setFileHashFunction.
        std::lock_guard<std::mutex> lock(hookMutex());
        function = fileHashFunction();
    }
    if (!function) return;
    try {
        function(file, hash, openSubtitleHash);
    } catch (const std::exception& e) {
        logMessage(LOG_LEVEL_ERROR, "Exception computing file hashes: %s", e.what());
    }
}

std::string relativeDirectoryUnderRoot(const std::string& file, const std::string& root) {
    std::string parent;
    if (auto slash = file.find_last_of('/'); slash != std::string::npos) parent = file.substr(0, slash);
    // For "/media/tv/Show/S1/e.mkv" under "/media/tv" the root has 3 pieces and the parent 5,
    // which leaves "Show/S1". A file directly in the root gives an empty string.
    std::vector<std::string> rootPieces = pathPieces(root);
    std::vector<std::string> parentPieces = pathPieces(parent);
    if (parentPieces.size() <= rootPieces.size()) return std::string();
    std::string relative;
    for (std::size_t i = rootPieces.size(); i < parentPieces.size(); ++i) relative += parentPieces[i] + "/";
    relative.pop_back();
    return relative;
}

int parseStrictInt(const std::string& text) {
    int value = 0;
    if (!tryParseInt32(text, value)) throw std::runtime_error("Cannot convert \"" + text + "\" to an integer.");
    return value;
}

void reportRowProgress(int rowNumber, int total) {
    if (rowNumber % 250 != 0) return;
    // Row 500 of 2000 reports 25. The product is taken in 64 bits because 100 times the row number
    // passes the int range after some 21 million rows.
    const int percent = total == 0 ? 0 : static_cast<int>(100LL * rowNumber / total);
    DatabaseMigrations::instance()->reportProgress(percent);
}

}  // namespace MigrationSupport

}  // namespace vorn::server
