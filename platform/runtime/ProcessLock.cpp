#include "platform/runtime/ProcessLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform::runtime {

namespace {

std::string holderOf(int fd) {
    char buffer[24] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0) return {};
    std::string text(buffer, size_t(n));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return {};
    return text;
}

}  // namespace

ProcessLock::Claim ProcessLock::acquire(const std::string& path) {
    Claim claim;
    // Not through a link someone put in its place, and not inherited by a program this one runs,
    // which would keep the folder claimed after this process ended.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        claim.error = std::strerror(errno);
        struct stat info {};
        claim.unopenable = ::lstat(path.c_str(), &info) == 0;
        return claim;
    }
    int result;
    while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
        if (errno == EWOULDBLOCK) {
            claim.heldElsewhere = true;
            claim.holder = holderOf(fd);
        } else {
            claim.error = std::strerror(errno);
        }
        ::close(fd);
        return claim;
    }
    // The folder is claimed as well: the file alone can be removed from outside while its holder
    // runs (by hand, by a cleaner of stray files), and a second copy would then make a new one and
    // take that. A folder that cannot be locked (a file system without locks) leaves the file's
    // claim alone, as before.
    const std::string folder = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/') + 1);
    int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        while ((result = ::flock(folderFd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (result != 0) {
            const int lockError = errno;
            ::close(folderFd);
            folderFd = -1;
            if (lockError == EWOULDBLOCK) {
                claim.heldElsewhere = true;
                ::close(fd);
                return claim;
            }
        }
    }
    // Only for the message a second copy gives; the lock is what counts.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
    claim.lock.reset(new ProcessLock(fd, folderFd));
    return claim;
}

ProcessLock::~ProcessLock() {
    ::close(fd_);
    if (folderFd_ >= 0) ::close(folderFd_);
}

}  // namespace platform::runtime
