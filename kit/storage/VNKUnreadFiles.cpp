#include "kit/storage/VNKUnreadFiles.h"

#include <mutex>
#include <set>

namespace {
std::mutex unreadMutex;
std::set<std::string>& unreadPaths() {
    static std::set<std::string> paths;
    return paths;
}
}  // namespace

void VNKUnreadFiles::noteRead(const std::string& path, bool read) {
    std::lock_guard lock(unreadMutex);
    if (read)
        unreadPaths().erase(path);
    else
        unreadPaths().insert(path);
}

bool VNKUnreadFiles::isUnread(const std::string& path) {
    std::lock_guard lock(unreadMutex);
    return unreadPaths().count(path) > 0;
}
