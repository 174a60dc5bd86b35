#include "server/http/FileBody.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"

namespace vorn::server {

namespace {
bool isMp3Name(const std::string& path) {
    size_t n = path.size();
    return n >= 4 && (path.compare(n - 4, 4, ".mp3") == 0 || path.compare(n - 4, 4, ".MP3") == 0);
}
}  // namespace

int64_t id3TagSize(const std::string& path) {
    if (!isMp3Name(path)) return 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    int64_t size = id3TagSize(path, fd);
    ::close(fd);
    return size;
}

int64_t id3TagSize(const std::string& path, int fd) {
    if (!isMp3Name(path) || fd < 0) return 0;
    unsigned char header[10];
    size_t got = 0;
    while (got < sizeof header) {
        ssize_t r = ::pread(fd, header + got, sizeof header - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    if (got != sizeof header) return 0;
    if (header[0] != 'I' || header[1] != 'D' || header[2] != '3' || header[3] == 255 || header[4] == 255) return 0;
    for (int i = 6; i < 10; ++i)
        if (header[i] >= 128) return 0;
    int64_t size = (static_cast<int64_t>(header[6]) << 21) | (header[7] << 14) | (header[8] << 7) | header[9];
    size += 10;
    logMessage(LOG_LEVEL_DEBUG, "Found an ID3v2 tag at start of MP3 file with size %lld, skipping.", static_cast<long long>(size));
    return size;
}

bool FileBody::open(const std::string& path) {
    close();
    // Not blocking: a pipe put at the name since it was looked at must not hold the thread.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return false;
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        close();
        return false;
    }
    path_ = path;
    size_ = static_cast<int64_t>(info.st_size);
    return true;
}

void FileBody::select(int64_t start, int64_t length) {
    sent_ = 0;
    toSend_ = length;
    if (start > 0) seekFile(fd_, start, SEEK_SET);
}

ssize_t FileBody::readChunk() {
    size_t chunk = kChunkSize;
    if (toSend_ >= 0) {
        // A body longer than its Content-Length would be read as the start of the next reply.
        int64_t remaining = toSend_ - sent_;
        if (remaining <= 0) return 0;
        if (remaining < static_cast<int64_t>(kChunkSize)) chunk = static_cast<size_t>(remaining);
    }
    if (!buffer_) buffer_ = std::make_unique<char[]>(kChunkSize);
    // A read a signal interrupted (on a network share or a user-space file system) is no
    // broken file: ending the reply there would cut the client's playback short.
    ssize_t n;
    do {
        n = ::read(fd_, buffer_.get(), chunk);
    } while (n < 0 && errno == EINTR);
    if (n > 0) sent_ += n;
    return n;
}

void FileBody::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
    buffer_.reset();
    toSend_ = -1;
    size_ = 0;
}

}  // namespace vorn::server
