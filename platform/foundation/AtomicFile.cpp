#include "platform/foundation/AtomicFile.h"

#include "platform/foundation/FileManager.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::foundation {

namespace {

std::mutex atomicHookMutex;
AtomicWriteFaultHook& atomicHookSlot() {
    static AtomicWriteFaultHook hook;
    return hook;
}

constexpr const char* atomicTemporaryMarker = ".tmp-";
constexpr size_t atomicTemporaryRandomLength = 6;  // the X of mkostemp's template

// A writer creates its temporary file a moment before it locks it, so one written to this
// recently is left alone whether anyone holds it or not.
constexpr time_t abandonedTemporaryAgeSeconds = 10;

bool failAtomicWrite(int code, const std::string& path, ErrorPtr* outError) {
    if (outError) *outError = posixError(code, path);
    return false;
}

// Opening the folder read-only and syncing it makes the rename durable on Linux file systems.
void syncFolderOf(const std::string& path) {
    auto folder = std::filesystem::path(path).parent_path();
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Holds an exclusive flock on the temporary file from its creation until it is renamed or
// removed, on a descriptor of its own so the write may close its file before the rename. Another
// process (the widget writes into the shared container too) tells a live write from a killed one
// by it.
class AtomicWriteClaim {
public:
    explicit AtomicWriteClaim(int fd) : fd_(::fcntl(fd, F_DUPFD_CLOEXEC, 0)) {
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~AtomicWriteClaim() {
        if (fd_ >= 0) ::close(fd_);
    }
    AtomicWriteClaim(const AtomicWriteClaim&) = delete;
    AtomicWriteClaim& operator=(const AtomicWriteClaim&) = delete;

private:
    int fd_;
};

bool isMkostempLetter(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isSameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void removeIfAbandoned(int folder, const char* name) {
    struct stat named {};
    if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return;
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat held {};
    struct stat again {};
    timespec now{};
    // The name must still lead to the file that was locked: a write that finished meanwhile has
    // renamed it to its target.
    const bool abandoned = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && isSameFile(held, named) &&
                           ::clock_gettime(CLOCK_REALTIME, &now) == 0 && now.tv_sec - held.st_mtim.tv_sec >= abandonedTemporaryAgeSeconds &&
                           ::fstatat(folder, name, &again, AT_SYMLINK_NOFOLLOW) == 0 && isSameFile(again, held);
    if (abandoned) ::unlinkat(folder, name, 0);
    ::close(fd);
}

// The temporary files of writes of this target that were killed before their rename. Only this
// target's exact names are looked at; anything going wrong here leaves them for the next write.
void removeAbandonedTemporaries(const std::filesystem::path& target) {
    const std::string prefix = "." + target.filename().string() + atomicTemporaryMarker;
    const std::string folderPath = target.parent_path().string();
    DIR* folder = ::opendir(folderPath.empty() ? "." : folderPath.c_str());
    if (!folder) return;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name(entry->d_name);
        if (name.size() != prefix.size() + atomicTemporaryRandomLength || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (!std::all_of(name.begin() + prefix.size(), name.end(), isMkostempLetter)) continue;
        removeIfAbandoned(::dirfd(folder), entry->d_name);
    }
    ::closedir(folder);
}

}  // namespace

bool isAtomicWriteTemporaryName(const std::string& fileName) {
    return fileName.size() > 1 && fileName[0] == '.' && fileName.find(atomicTemporaryMarker) != std::string::npos;
}

void setAtomicWriteFaultHook(AtomicWriteFaultHook hook) {
    std::lock_guard g(atomicHookMutex);
    atomicHookSlot() = std::move(hook);
}

std::optional<std::string> moveFileAside(const std::string& path, ErrorPtr* outError) {
    if (outError) *outError = nullptr;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string target = path + ".corrupt" + (attempt ? "-" + std::to_string(attempt) : std::string());
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) continue;
        std::filesystem::rename(path, target, ec);
        if (!ec) return target;
        if (outError) *outError = posixError(ec.value(), path);
        return std::nullopt;
    }
    return std::nullopt;
}

bool writeFileAtomically(const Data& data, const std::string& path, ErrorPtr* outError) {
    std::filesystem::path target(path);
    if (target.filename().empty()) return failAtomicWrite(EISDIR, path, outError);
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + atomicTemporaryMarker + "XXXXXX")).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return failAtomicWrite(errno, path, outError);
    const std::string temporary = pattern;
    const AtomicWriteClaim claim(fd);
    auto abandon = [&](int code) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return failAtomicWrite(code, path, outError);
    };
    ::fchmod(fd, 0600);

    const auto& bytes = data.bytes();
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return abandon(n < 0 ? errno : ENOSPC);
        written += size_t(n);
    }

    AtomicWriteFaultHook hook;
    {
        std::lock_guard g(atomicHookMutex);
        hook = atomicHookSlot();
    }
    if (hook && !hook(temporary)) {
        ::close(fd);
        return failAtomicWrite(EINTR, path, outError);
    }

    if (::fsync(fd) != 0) return abandon(errno);
    // The length on disk, not the count we wrote: anything that shortened the file meanwhile
    // (a full quota, another process) must not reach the target.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return abandon(errno);
    if (size_t(st.st_size) != bytes.size()) return abandon(EIO);
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(temporary.c_str());
        return failAtomicWrite(code, path, outError);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int code = errno;
        ::unlink(temporary.c_str());
        return failAtomicWrite(code, path, outError);
    }
    syncFolderOf(path);
    removeAbandonedTemporaries(target);
    return true;
}

}  // namespace platform::foundation
