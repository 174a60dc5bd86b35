/*
 * Asks lstat, which describes the link itself where stat would follow it.
 */
#include "platform/runtime/SymbolicLink.h"

#include <sys/stat.h>

namespace platform::runtime {

bool isSymbolicLink(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

}  // namespace platform::runtime
