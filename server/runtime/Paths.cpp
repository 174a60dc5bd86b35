#include "server/runtime/Paths.h"

#include "server/runtime/Log.h"
#include "server/runtime/Preferences.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <string_view>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace vorn::server {

namespace fs = std::filesystem;

namespace {
const char* const kProductName = "Vorn Media Server";

std::string joined(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (a.back() == '/') return a + b;
    return a + "/" + b;
}

std::string withSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

std::mutex& resourcesMutex() {
    static std::mutex m;
    return m;
}
std::string& resourcesOverride() {
    static std::string path;
    return path;
}
}  // namespace

std::string getApplicationSupportDirectory() {
    if (const char* v = std::getenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR"); v && *v) return withSlash(joined(v, kProductName));
    const char* home = std::getenv("HOME");
    std::string path = withSlash(home ? home : "");
    for (const char* level : {"Library/", "Application Support/", "Vorn Media Server/"}) {
        path += level;
        ensureDirectoryExists(path);
    }
    return path;
}

std::string getApplicationSupportPath(const std::string& relative) {
    std::string root = getApplicationSupportDirectory();
    ensureDirectoryExists(root);
    std::string path = root + relative;
    ensureDirectoryExists(path);
    return path;
}

std::string getDatabasesDirectory() {
    std::string path = getApplicationSupportDirectory();
    ensureDirectoryExists(path);
    for (const char* level : {"Plug-in Support/", "Databases/"}) {
        path += level;
        ensureDirectoryExists(path);
    }
    return path;
}

std::string getLogsDirectory() {
    std::string path;
    if (const char* v = std::getenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR"); v && *v)
        path = joined(joined(v, kProductName), "Logs");
    else
        path = joined(joined(std::getenv("HOME") ? std::getenv("HOME") : "", "Library"), "Logs");
    fs::create_directories(path);
    return withSlash(path);
}

std::string getCacheDirectory() {
    std::string path;
    if (const char* v = std::getenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR"); v && *v)
        path = joined(joined(v, kProductName), "Cache");
    else
        path = joined(joined(joined(std::getenv("HOME") ? std::getenv("HOME") : "", "Library"), "Caches"), "VornMediaServer");
    fs::create_directories(path);
    return withSlash(path);
}

void setResourcesDirectory(const std::string& path) {
    std::lock_guard<std::mutex> lock(resourcesMutex());
    resourcesOverride() = path;
}

std::string getResourcesPath() {
    std::lock_guard<std::mutex> lock(resourcesMutex());
    if (!resourcesOverride().empty()) return withSlash(resourcesOverride());
    if (const char* v = std::getenv("VORN_MEDIA_SERVER_RESOURCES_DIR"); v && *v) return withSlash(v);
    return withSlash(VORN_DEFAULT_RESOURCES_DIR);
}

std::string getResourcePath(const std::string& relative) {
    std::string dir = getResourcesPath();
    dir.pop_back();
    return dir + "/" + relative;
}

bool ensureDirectoryExists(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return true;
    try {
        if (!fs::create_directory(path)) {
            logMessage(LOG_LEVEL_ERROR, "Couldn't create directory: %s", path.c_str());
            return false;
        }
    } catch (const std::exception&) {
        logMessage(LOG_LEVEL_WARN, "WARNING: Couldn't create directory %s", path.c_str());
        return false;
    }
    return true;
}

bool createDirectory(const std::string& path, bool quiet) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        if (!quiet) logMessage(LOG_LEVEL_ERROR, "Error creating directory %s: %s", path.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    bool exists = fs::exists(path, ec);
    if (ec) {
        logMessage(LOG_LEVEL_ERROR, "Couldn't check for the existence of file %s: %s", path.c_str(), ec.message().c_str());
        return false;
    }
    return exists;
}

namespace {
const char* const kShortRevision = "d80948a";
}

std::string getPluginsResourcePath(const std::string& subPath) {
    std::string path = getResourcePath(std::string("Plug-ins-") + kShortRevision);
    if (!subPath.empty()) path += "/" + subPath;
    return path;
}

bool isDirectory(const std::string& path) {
    std::error_code ec;
    bool result = fs::is_directory(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        logMessage(LOG_LEVEL_ERROR, "IsDirectory failed %s", ec.message().c_str());
        return false;
    }
    return result;
}

namespace FileUtils {
bool deleteFile(const std::string& path, bool quiet) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) {
        if (!quiet) logMessage(LOG_LEVEL_ERROR, "Couldn't delete the file %s: %s", path.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}
}  // namespace FileUtils

bool renameFile(const std::string& from, const std::string& to, bool quiet) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec == std::errc::cross_device_link) {
        ec.clear();
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        if (!ec) FileUtils::deleteFile(from, quiet);
    }
    if (ec) {
        if (!quiet) logMessage(LOG_LEVEL_ERROR, "Couldn't rename file %s to %s: %s", from.c_str(), to.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

bool removeFileNoThrow(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    return !ec;
}

bool removeFile(const std::string& path) { return removeFileNoThrow(path); }

int openFile(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) logMessage(LOG_LEVEL_ERROR, "Error opening file '%s' - %d", path.c_str(), errno);
    return fd;
}

int createTemporaryFile(std::string& outputPath) {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) {
        logMessage(LOG_LEVEL_ERROR, "Couldn't create a temporary file: %s", ec.message().c_str());
        return -1;
    }
    static const char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::string name = "%%%%-%%%%-%%%%-%%%%";
    for (char& c : name)
        if (c == '%') c = kHex[random() % 16];
    outputPath = (dir / name).string();
    // Exclusive creation with owner-only access: the file may hold request bodies.
    int fd = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) logMessage(LOG_LEVEL_ERROR, "Could not open temporary file: %s", outputPath.c_str());
    return fd;
}

bool writeFully(int fd, const void* bytes, std::size_t length) {
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        ssize_t n = ::write(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            logMessage(LOG_LEVEL_ERROR, "Error while writing to file, errno=%d", errno);
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

long long seekFile(int fd, long long offset, int origin) {
    off_t position = ::lseek(fd, static_cast<off_t>(offset), origin);
    if (position < 0) {
        logMessage(LOG_LEVEL_ERROR, "Error seeking in file to offset %lld - %d", offset, errno);
        return -1;
    }
    return position;
}

std::string readFile(const std::string& path, long long offset, long long length) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        logMessage(LOG_LEVEL_ERROR, "Error reading file [%s].", path.c_str());
        return {};
    }
    long long start = offset < 1 ? 0 : offset;
    long long available = static_cast<long long>(size) > start ? static_cast<long long>(size) - start : 0;
    long long want = length < 1 ? available : std::min(length, available);
    std::string out(static_cast<std::size_t>(want), '\0');
    in.seekg(start);
    in.read(out.data(), want);
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

namespace {

// mkstemp fills only the last six X of the template; the two before them stay as written (and
// files left by earlier runs carry them too).
constexpr const char* kAtomicTemporaryMarker = ".tmp.XX";
constexpr std::size_t kMkstempRandomLength = 6;

// A writer creates its sibling a moment before it claims it, so a sibling written to this
// recently is left alone whether anyone holds it or not.
constexpr time_t kAbandonedTemporaryAgeSeconds = 10;

bool isMkstempLetter(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void removeIfAbandoned(int folder, const char* name, const struct stat* target) {
    struct stat named {};
    if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return;
    if (named.st_nlink > 1) {
        // Left between linking it into place and unlinking it: the target is complete and this
        // is only a second name of it. It must not be opened: closing any descriptor of a file
        // drops this process's record locks on it, and the target may be a database in use.
        if (target && sameFile(named, *target)) ::unlinkat(folder, name, 0);
        return;
    }
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat held {};
    struct stat again {};
    timespec now{};
    const bool abandoned = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && held.st_nlink == 1 && sameFile(held, named) &&
                           ::clock_gettime(CLOCK_REALTIME, &now) == 0 &&
                           now.tv_sec - held.st_mtim.tv_sec >= kAbandonedTemporaryAgeSeconds &&
                           ::fstatat(folder, name, &again, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(again, held);
    if (abandoned) ::unlinkat(folder, name, 0);
    ::close(fd);
}

void syncFolderOfFile(const std::string& path) {
    const std::string folder = fs::path(path).parent_path().string();
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

TemporaryFileClaim::TemporaryFileClaim(int fd) : fd_(fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0)) {
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

TemporaryFileClaim::~TemporaryFileClaim() {
    if (fd_ >= 0) ::close(fd_);
}

void removeAbandonedTemporaryFiles(const std::string& target, const std::string& marker, std::size_t randomLength) {
    const fs::path targetPath(target);
    const std::string prefix = targetPath.filename().string() + marker;
    if (targetPath.filename().empty() || randomLength == 0) return;
    const std::string folderPath = targetPath.parent_path().string();
    DIR* folder = ::opendir(folderPath.empty() ? "." : folderPath.c_str());
    if (!folder) return;
    struct stat targetInfo {};
    const bool targetKnown = ::stat(target.c_str(), &targetInfo) == 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name(entry->d_name);
        if (name.size() != prefix.size() + randomLength || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (!std::all_of(name.begin() + prefix.size(), name.end(), isMkstempLetter)) continue;
        removeIfAbandoned(::dirfd(folder), entry->d_name, targetKnown ? &targetInfo : nullptr);
    }
    ::closedir(folder);
}

bool writeFileAtomically(const std::string& path, const std::string& text) {
    std::string temp = path + kAtomicTemporaryMarker + "XXXXXX";
    int fd = ::mkstemp(temp.data());  // mode 0600
    if (fd < 0) {
        logMessage(LOG_LEVEL_ERROR, "rename(%s, %s) failed", temp.c_str(), path.c_str());
        return false;
    }
    {
        TemporaryFileClaim claim(fd);
        bool written = writeFully(fd, text.data(), text.size());
        // The data must be on disk before the rename makes it the file, or a crash can leave
        // an empty file behind. Some file systems report a full disk only here, at the flush or
        // the close: the file did not reach the disk whole then and must not replace the old one.
        if (written && ::fsync(fd) != 0) {
            logMessage(LOG_LEVEL_ERROR, "Couldn't flush %s: %s", temp.c_str(), std::strerror(errno));
            written = false;
        }
        if (::close(fd) != 0 && written) {
            logMessage(LOG_LEVEL_ERROR, "Couldn't close %s: %s", temp.c_str(), std::strerror(errno));
            written = false;
        }
        if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
            logMessage(LOG_LEVEL_ERROR, "rename(%s, %s) failed", temp.c_str(), path.c_str());
            ::unlink(temp.c_str());
            return false;
        }
    }
    // Without this a power loss can undo the rename even though the call succeeded.
    syncFolderOfFile(path);
    removeAbandonedTemporaryFiles(path, kAtomicTemporaryMarker, kMkstempRandomLength);
    return true;
}

std::string getFriendlyName() {
    std::string name = Preferences::instance()->getString("FriendlyName");
    if (!name.empty()) return name;
    char host[257] = {0};
    gethostname(host, 256);
    name = host;
    auto local = name.find(".local");
    if (local != std::string::npos) name.erase(local, 6);
    return name;
}

std::string getPlatformName() { return "MacOSX"; }
std::string getPlatformVersion() { return ""; }
void getOperatingSystemInfo(std::string&, std::string&, std::string&) {}

bool isPrivateNetworkAddress(const std::string& address) {
    auto startsWith = [&](const char* prefix) { return address.rfind(prefix, 0) == 0; };
    if (startsWith("10.") || startsWith("192.168.") || startsWith("127.0.0.")) return true;
    if (!startsWith("172.")) return false;
    std::vector<std::string> parts;
    std::string part;
    for (char c : address) {
        if (c == '.') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    if (parts.size() != 4 || parts[0] != "172") return false;
    int second = std::stoi(parts[1]);
    return second >= 16 && second <= 31;
}

}  // namespace vorn::server
