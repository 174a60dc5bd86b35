#include "server/http/FileBody.h"

#include <fcntl.h>
#include <unistd.h>

#include "server/runtime/Log.h"
#include "server/runtime/Paths.h"

namespace vorn::server {

int64_t id3TagSize(const std::string& path) {
    size_t n = path.size();
    if (n < 4 || (path.compare(n - 4, 4, ".mp3") != 0 && path.compare(n - 4, 4, ".MP3") != 0)) return 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    unsigned char header[10];
    size_t got = 0;
    while (got < sizeof header) {
        ssize_t r = ::read(fd, header + got, sizeof header - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    if (got != sizeof header) return 0;
    if (header[0] != 'I' || header[1] != 'D' || header[2] != '3' || header[3] == 255 || header[4] == 255) return 0;
    for (int i = 6; i < 10; ++i)
        if (header[i] >= 128) return 0;
    int64_t size = (static_cast<int64_t>(header[6]) << 21) | (header[7] << 14) | (header[8] << 7) | header[9];
    size += 10;
    logMessage(LOG_LEVEL_DEBUG, "Found an ID3v2 tag at start of MP3 file with size %lld, skipping.", static_cast<long long>(size));
    return size;
}

bool FileBody::open(const std::string& path, int64_t start, int64_t length) {
    close();
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    path_ = path;
    sent_ = 0;
    toSend_ = length;
    if (start > 0) seekFile(fd_, start, SEEK_SET);
    return true;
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
    ssize_t n = ::read(fd_, buffer_.get(), chunk);
    if (n > 0) sent_ += n;
    return n;
}

void FileBody::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
    buffer_.reset();
    toSend_ = -1;
}

}  // namespace vorn::server
