#include "platform/archive/ZipArchive.h"
#include "platform/base/FileContents.h"

#include <minizip/zip.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

namespace platform::archive {

namespace {

// "Made by" Unix (3), version 2.0: readers then take the high half of the external attributes
// as the file's mode.
constexpr uLong kVersionMadeByUnix = (3u << 8) | 20u;

}  // namespace

std::unique_ptr<ZipArchive> ZipArchive::createAtPath(const std::string& path) {
    zipFile handle = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!handle) return nullptr;
    return std::unique_ptr<ZipArchive>(new ZipArchive(handle));
}

ZipArchive::~ZipArchive() { close(); }

bool ZipArchive::writeFileAtPath(const std::string& path, const std::string& entryName) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    auto bytes = readFileContents(path);
    if (!bytes) return false;
    return writeEntry(entryName, bytes->data(), bytes->size(), info.st_mtime, info.st_mode & 07777);
}

bool ZipArchive::writeData(const platform::foundation::Data& data, const std::string& entryName) {
    return writeEntry(entryName, data.bytes().data(), data.length(), std::time(nullptr), 0644);
}

bool ZipArchive::writeEntry(const std::string& entryName, const void* bytes, size_t length, long long modified, unsigned mode) {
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
    int opened = zipOpenNewFileInZip4_64(handle_, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                         Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                         kVersionMadeByUnix, 0, length >= 0xffffffffu ? 1 : 0);
    if (opened != ZIP_OK) return false;
    bool written = true;
    const char* next = static_cast<const char*>(bytes);
    for (size_t left = length; written && left > 0;) {
        unsigned chunk = unsigned(std::min<size_t>(left, 1u << 20));
        written = zipWriteInFileInZip(handle_, next, chunk) == ZIP_OK;
        next += chunk;
        left -= chunk;
    }
    return zipCloseFileInZip(handle_) == ZIP_OK && written;
}

bool ZipArchive::close() {
    if (!handle_) return true;
    bool closed = zipClose(handle_, nullptr) == ZIP_OK;
    handle_ = nullptr;
    return closed;
}

}  // namespace platform::archive
