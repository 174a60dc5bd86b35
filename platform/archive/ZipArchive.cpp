#include "platform/archive/ZipArchive.h"

#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

namespace platform::archive {

namespace {

// "Made by" Unix (3), version 2.0: readers then take the high half of the external attributes
// as the file's mode.
constexpr uLong kVersionMadeByUnix = (3u << 8) | 20u;
constexpr size_t kCopyChunk = 1u << 20;

// Bytes read into `buffer`, 0 at the end, -1 on a failure.
ssize_t readSome(int fd, std::vector<char>& buffer) {
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got >= 0 || errno != EINTR) return got;
    }
}

}  // namespace

std::unique_ptr<ZipArchive> ZipArchive::createAtPath(const std::string& path) {
    zipFile handle = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!handle) return nullptr;
    return std::unique_ptr<ZipArchive>(new ZipArchive(handle));
}

ZipArchive::~ZipArchive() { close(); }

bool ZipArchive::writeFileAtPath(const std::string& path, const std::string& entryName) {
    if (!handle_) return false;
    // Opened before it is looked at, so what is checked is what is read. Non-blocking, so that a
    // pipe in the file's place cannot hold the open; a regular file reads the same either way.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    std::vector<char> buffer;
    ssize_t got = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        buffer.resize(kCopyChunk);
        got = readSome(fd, buffer);
    }
    // Missing, no regular file or unreadable from the start: nothing added.
    if (got < 0 || !openEntry(entryName, info.st_mtime, info.st_mode & 07777, uint64_t(info.st_size) >= 0xffffffffu)) {
        ::close(fd);
        return false;
    }
    // A piece at a time: these are databases and logs of any size, and one held whole could be
    // more than the process may allocate. A file that grows meanwhile (a log being written) is
    // taken to its end. A read that fails partway leaves the entry with what came before it.
    bool written = true;
    for (; written && got > 0; got = readSome(fd, buffer)) written = zipWriteInFileInZip(handle_, buffer.data(), unsigned(got)) == ZIP_OK;
    ::close(fd);
    return zipCloseFileInZip(handle_) == ZIP_OK && written && got == 0;
}

bool ZipArchive::writeData(const platform::foundation::Data& data, const std::string& entryName) {
    if (!openEntry(entryName, std::time(nullptr), 0644, data.length() >= 0xffffffffu)) return false;
    bool written = true;
    const auto* next = reinterpret_cast<const char*>(data.bytes().data());
    for (size_t left = data.length(); written && left > 0;) {
        unsigned chunk = unsigned(std::min<size_t>(left, kCopyChunk));
        written = zipWriteInFileInZip(handle_, next, chunk) == ZIP_OK;
        next += chunk;
        left -= chunk;
    }
    return zipCloseFileInZip(handle_) == ZIP_OK && written;
}

bool ZipArchive::openEntry(const std::string& entryName, long long modified, unsigned mode, bool large) {
    if (!handle_) return false;
    zip_fileinfo info{};
    std::time_t when = std::time_t(modified);
    std::tm local{};
    ::localtime_r(&when, &local);
    info.tmz_date.tm_sec = uInt(local.tm_sec);
    info.tmz_date.tm_min = uInt(local.tm_min);
    info.tmz_date.tm_hour = uInt(local.tm_hour);
    info.tmz_date.tm_mday = uInt(local.tm_mday);
    info.tmz_date.tm_mon = uInt(local.tm_mon);
    info.tmz_date.tm_year = uInt(local.tm_year + 1900);
    info.external_fa = (uLong(S_IFREG | mode) << 16);
    return zipOpenNewFileInZip4_64(handle_, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0,
                                   -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kVersionMadeByUnix, 0,
                                   large ? 1 : 0) == ZIP_OK;
}

bool ZipArchive::close() {
    if (!handle_) return true;
    bool closed = zipClose(handle_, nullptr) == ZIP_OK;
    handle_ = nullptr;
    return closed;
}

}  // namespace platform::archive
