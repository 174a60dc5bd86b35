#include "server/runtime/FileHashes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "server/base/Digest.h"
#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"

namespace vorn::server {

namespace {

constexpr std::size_t kHashBlockSize = 65536;

class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Up to count bytes, fewer only at the end of the file; -1 when the read fails. A file system may
// hand out less than asked (network shares, user-space ones) or be interrupted: a block hashed
// from such a first piece would name other bytes than the file's.
ssize_t readBlock(int fd, unsigned char* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd, bytes + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

void hashBlock(const unsigned char* bytes, std::size_t count, std::string& digest, uint64_t& sum) {
    digest += CryptoHash(CryptoHash::SHA1, bytes, count).getText();
    for (std::size_t at = 0; at + 8 <= count; at += 8) {
        uint64_t word = 0;
        for (int k = 7; k >= 0; --k) word = (word << 8) | bytes[at + static_cast<std::size_t>(k)];
        sum += word;
    }
}

void computeFileHashes(const std::string& path, std::string& bogohash, std::string& openSubtitleHash) {
    if (!fileExists(path)) {
        bogohash.clear();
        openSubtitleHash.clear();
        return;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("Could not read the size of " + path);

    // Opening a pipe waits for a writer, which would hold the part's save (or a database upgrade)
    // for good; not blocking, it opens at once and is refused with every other kind of file that
    // is not media, a device or a folder.
    OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.fd() < 0 || ::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode)) throw std::runtime_error("Could not open " + path);
    const auto size = static_cast<uint64_t>(info.st_size);
    std::string digest = std::to_string(size);
    uint64_t sum = size;
    std::vector<unsigned char> block(kHashBlockSize);
    bool readFailed = false;
    ssize_t got = readBlock(file.fd(), block.data(), block.size());
    if (got < 0) {
        readFailed = true;
    } else {
        hashBlock(block.data(), static_cast<std::size_t>(got), digest, sum);
        if (seekFile(file.fd(), -static_cast<long long>(kHashBlockSize), SEEK_END) < 0) {
            if (size >= kHashBlockSize)
                throw std::runtime_error("Error seeking in bogohash computation for " + path + " errno=" + std::to_string(errno));
            logMessage(LOG_LEVEL_DEBUG, "Computing hash for a tiny file, only using first block.");
            bogohash = digest;
            openSubtitleHash.clear();
            return;
        }
        got = readBlock(file.fd(), block.data(), block.size());
        if (got < 0) {
            readFailed = true;
        } else {
            hashBlock(block.data(), static_cast<std::size_t>(got), digest, sum);
            bogohash = CryptoHash(CryptoHash::SHA1, digest).getText();
            char text[17];
            std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(sum));
            openSubtitleHash = text;
        }
    }
    if (readFailed) throw std::runtime_error("Error reading block from " + path);
}

}  // namespace vorn::server
