#pragma once
// The rule of every installer of a fresh SQLite database (the server's library seed, the app's).
// A write-ahead log, its index or a rollback journal left beside a database file that is gone (a
// crash, then the file removed) belongs to no database any more, yet SQLite would replay it onto
// a new file placed under the same name and mix the old database's pages into it.

#include <string>
#include <vector>

namespace platform::runtime {

// Removes the leftovers of the database at path, only when that file is surely gone (a log
// beside a database that merely could not be looked at holds its newest commits). The files
// removed, for the caller's log.
std::vector<std::string> removeLeftoversOfGoneDatabase(const std::string& path);

}  // namespace platform::runtime
