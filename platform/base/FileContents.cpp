#include "platform/base/FileContents.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

template <typename Bytes>
std::optional<Bytes> readWhole(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Bytes bytes;
    struct stat info {};
    // The size is a hint only: a file that grows meanwhile, or one that reports no size (a pipe,
    // a file under /proc), is read to its end all the same.
    size_t chunk = 64 * 1024;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) chunk = size_t(info.st_size) + 1;
    size_t used = 0;
    for (;;) {
        if (used == bytes.size()) bytes.resize(used + chunk);
        ssize_t got = ::read(fd, reinterpret_cast<char*>(bytes.data()) + used, bytes.size() - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        used += size_t(got);
        chunk = 64 * 1024;
    }
    ::close(fd);
    bytes.resize(used);
    return bytes;
}

}  // namespace

std::optional<std::string> readFileContents(const std::string& path) { return readWhole<std::string>(path); }

std::optional<std::vector<uint8_t>> readFileBytes(const std::string& path) { return readWhole<std::vector<uint8_t>>(path); }

bool isRefusedToRead(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EACCES || errno == EPERM;
}

}  // namespace platform
