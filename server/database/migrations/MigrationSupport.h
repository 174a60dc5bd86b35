#pragma once
// Small helpers shared by the library's schema migrations. Kept out of the model classes
// so that the migrations can run before (and independently of) the rest of the library.
#include <functional>
#include <initializer_list>
#include <string>

namespace vorn::server {

class Database;

namespace MigrationSupport {

// One-time statements on db.session(); any error reaches the caller.
void execute(Database& db, const std::string& sql);
void executeAll(Database& db, std::initializer_list<const char*> statements);
// The single integer of a count statement.
int countRows(Database& db, const std::string& sql);

// Runs one statement whose failure is expected when the object it drops is absent (or,
// with MissingOrExisting, when the object it adds is already there). Only those errors
// are swallowed; anything else, or an error after which SQLite has abandoned the open
// transaction, reaches the caller so the whole migration is rolled back.
enum class Tolerate { MissingObject, MissingOrExisting };
void executeTolerating(Database& db, const std::string& sql, Tolerate tolerate = Tolerate::MissingObject);

// True while the session's connection is inside a transaction.
bool transactionIsOpen(Database& db);

// <application support>/Media/localhost/<first char>/<rest>.bundle; empty for an empty hash.
// Hashes are hex digests: any other text yields an empty path, so that a stored hash can
// never point a rename outside the bundle folder.
std::string bundlePathForHash(const std::string& hash);

// File hashing lives in the media layer; until it is wired in, the hook leaves both
// outputs empty (the caller then treats the file as not hashable).
using FileHashFunction = std::function<void(const std::string& file, std::string& hash, std::string& openSubtitleHash)>;
void setFileHashFunction(FileHashFunction function);
// Calls the hook; a standard exception is logged and swallowed.
void computeFileHashesSafely(const std::string& file, std::string& hash, std::string& openSubtitleHash);

// The folder of file relative to root, counting only root's number of path pieces.
std::string relativeDirectoryUnderRoot(const std::string& file, const std::string& root);

// Decimal text to int: optional sign then digits, within range; throws otherwise.
int parseStrictInt(const std::string& text);

// Reports progress of a table walk to the migration runner after every 250th row (rows
// numbered from 1).
void reportRowProgress(int rowNumber, int total);

}  // namespace MigrationSupport

}  // namespace vorn::server
