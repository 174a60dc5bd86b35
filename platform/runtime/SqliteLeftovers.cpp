/*
 * Deletes a database's side files by their fixed suffixes, keeping no state and returning the
 * names it managed to unlink.
 */
#include "platform/runtime/SqliteLeftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::runtime {

std::vector<std::string> removeLeftoversOfGoneDatabase(const std::string& path) {
    std::vector<std::string> removed;
    struct stat status;
    // With lstat a link to nowhere still counts as a database that is there, so its logs stay.
    if (::lstat(path.c_str(), &status) == 0 || errno != ENOENT) return removed;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        std::string leftover = path + suffix;
        if (::unlink(leftover.c_str()) == 0) removed.push_back(std::move(leftover));
    }
    return removed;
}

}  // namespace platform::runtime
