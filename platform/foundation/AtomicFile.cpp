#include "platform/foundation/AtomicFile.h"

#include "platform/foundation/FileManager.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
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

}  // namespace

bool isAtomicWriteTemporaryName(const std::string& fileName) {
    return fileName.size() > 1 && fileName[0] == '.' && fileName.find(atomicTemporaryMarker) != std::string::npos;
}

void setAtomicWriteFaultHook(AtomicWriteFaultHook hook) {
    std::lock_guard g(atomicHookMutex);
    atomicHookSlot() = std::move(hook);
}

bool writeFileAtomically(const Data& data, const std::string& path, ErrorPtr* outError) {
    std::filesystem::path target(path);
    if (target.filename().empty()) return failAtomicWrite(EISDIR, path, outError);
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + atomicTemporaryMarker + "XXXXXX")).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return failAtomicWrite(errno, path, outError);
    const std::string temporary = pattern;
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
    return true;
}

}  // namespace platform::foundation
