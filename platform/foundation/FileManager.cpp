/*
 * Wraps file-system calls so that failures come back as false or nothing, with a POSIX error for
 * callers that pass outError. Methods collect an error_code or errno and turn it into that error
 * through posixError. Whole-file writes are handed to writeFileAtomically. The backup flag rests
 * on the extended-attribute methods and moves to a sidecar file only when they report that
 * attributes are unsupported.
 */
#include "platform/foundation/FileManager.h"
#include "platform/base/FileContents.h"

#include "platform/foundation/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <system_error>

namespace platform::foundation {

namespace fs = std::filesystem;

std::shared_ptr<FileManager> FileManager::defaultManager() {
    static auto manager = std::make_shared<FileManager>();
    return manager;
}

ErrorPtr posixError(int code, const std::string& path) {
    std::string text = std::generic_category().message(code) + ": " + path;
    return Error::make(POSIXErrorDomain, code, Dictionary{{LocalizedDescriptionKey, Value(text)}, {"NSFilePath", Value(path)}});
}

bool FileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
    std::error_code ec;
    auto status = fs::status(path, ec);
    // A status that cannot be read, for instance behind a folder without search permission, also
    // counts as nothing there. isDirectory is written in that case too, as false.
    bool exists = !ec && fs::exists(status);
    if (isDirectory) *isDirectory = exists && fs::is_directory(status);
    return exists;
}

bool FileManager::createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories, ErrorPtr* outError) {
    std::error_code ec;
    if (withIntermediateDirectories) {
        fs::create_directories(path, ec);
        // An existing folder is a success in this mode, so the path is checked afterwards to
        // really be a folder.
        if (!ec && !fs::is_directory(path, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    } else {
        // Here an existing folder is a failure: create_directory answers false without an error
        // for it, which is turned into EEXIST.
        if (!fs::create_directory(path, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
    }
    if (ec) {
        if (outError) *outError = posixError(ec.value(), path);
        return false;
    }
    return true;
}

bool FileManager::removeItemAtPath(const std::string& path, ErrorPtr* outError) {
    std::error_code ec;
    // Removes a folder with all it holds. remove_all answers 0 without an error for a missing
    // path, which is reported as ENOENT.
    if (fs::remove_all(path, ec) == 0 && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) {
        if (outError) *outError = posixError(ec.value(), path);
        return false;
    }
    return true;
}

std::optional<std::vector<std::string>> FileManager::contentsOfDirectoryAtPath(const std::string& path, ErrorPtr* outError) const {
    std::error_code ec;
    std::vector<std::string> names;
    // An error while stepping ends the loop, and the names gathered so far are then dropped rather
    // than returned as a partial list. The order is whatever the file system gives.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
    if (ec) {
        if (outError) *outError = posixError(ec.value(), path);
        return std::nullopt;
    }
    return names;
}

std::optional<Data> FileManager::contentsAtPath(const std::string& path, ErrorPtr* outError) const {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        // Something that exists but is no regular file is reported as EISDIR unless the check
        // itself gave an error.
        if (outError) *outError = posixError(ec ? ec.value() : (fs::exists(path, ec) ? EISDIR : ENOENT), path);
        return std::nullopt;
    }
    // Cleared so that a value left by an earlier call is not taken for the reason of this failure;
    // if it is still 0 after a failed read, EIO is reported.
    errno = 0;
    auto bytes = readFileBytes(path);
    if (!bytes) {
        // Permission refused is told as such: callers must not take it for damage.
        const int code = errno ? errno : EIO;
        if (outError) *outError = posixError(code, path);
        return std::nullopt;
    }
    return Data(std::move(*bytes));
}

bool FileManager::writeDataAtomically(const Data& data, const std::string& path, ErrorPtr* outError) {
    return writeFileAtomically(data, path, outError);
}

bool FileManager::moveItemAtPath(const std::string& from, const std::string& to, ErrorPtr* outError) {
    std::error_code ec;
    // The check comes first because rename would silently replace an existing file. Links are not
    // followed, so a dangling link at the destination counts as taken, and so does a destination
    // whose status cannot be read.
    if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) {
        if (outError) *outError = posixError(EEXIST, to);
        return false;
    }
    // A rename does not copy, so a move to another file system fails with EXDEV.
    fs::rename(from, to, ec);
    if (ec) {
        if (outError) *outError = posixError(ec.value(), from);
        return false;
    }
    return true;
}

std::optional<Dictionary> FileManager::attributesOfFileSystemForPath(const std::string& path, ErrorPtr* outError) const {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) {
        if (outError) *outError = posixError(errno, path);
        return std::nullopt;
    }
    // Block counts are in units of f_frsize and are widened to 64 bits before multiplying. Free
    // space is what unprivileged users may use (f_bavail), which can be less than all free blocks.
    return Dictionary{{FileSystemSize, Value(uint64_t(st.f_blocks) * st.f_frsize)},
                      {FileSystemFreeSize, Value(uint64_t(st.f_bavail) * st.f_frsize)},
                      {FileSystemNodes, Value(uint64_t(st.f_files))},
                      {FileSystemFreeNodes, Value(uint64_t(st.f_favail))}};
}

std::optional<Data> FileManager::extendedAttribute(const std::string& path, const std::string& name, ErrorPtr* outError) const {
    for (int attempt = 0; attempt < 3; ++attempt) {  // the value may grow between the two calls
        // A null buffer of size 0 asks only for the value's length.
        ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (size < 0) {
            if (errno != ENODATA && outError) *outError = posixError(errno, path);
            return std::nullopt;
        }
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), bytes.data(), bytes.size());
        if (got >= 0) {
            bytes.resize(size_t(got));
            return Data(std::move(bytes));
        }
        // ERANGE means the value outgrew the buffer since it was measured, so it is measured
        // again; other errors are final.
        if (errno != ERANGE) {
            if (outError) *outError = posixError(errno, path);
            return std::nullopt;
        }
    }
    if (outError) *outError = posixError(ERANGE, path);
    return std::nullopt;
}

bool FileManager::setExtendedAttribute(const std::string& path, const std::string& name, const Data& value, ErrorPtr* outError) {
    // Flags of 0 create the attribute or replace its value.
    if (::lsetxattr(path.c_str(), name.c_str(), value.bytes().data(), value.length(), 0) != 0) {
        if (outError) *outError = posixError(errno, path);
        return false;
    }
    return true;
}

bool FileManager::removeExtendedAttribute(const std::string& path, const std::string& name, ErrorPtr* outError) {
    // An attribute that is already missing counts as removed, so repeating the call succeeds.
    if (::lremovexattr(path.c_str(), name.c_str()) != 0 && errno != ENODATA) {
        if (outError) *outError = posixError(errno, path);
        return false;
    }
    return true;
}

namespace {
// A trailing slash leaves an empty file name after normalizing, so the parent is taken: "/a/b/"
// and "/a/b" both give "/a/.b.excluded-from-backup".
std::string backupSidecarPath(const std::string& path) {
    fs::path item = fs::path(path).lexically_normal();
    if (item.filename().empty()) item = item.parent_path();
    return (item.parent_path() / ("." + item.filename().string() + ".excluded-from-backup")).string();
}
// The two codes are equal on Linux but may differ on other systems.
bool isUnsupportedAttributeError(const ErrorPtr& error) {
    return error && error->domain() == POSIXErrorDomain && (error->code() == ENOTSUP || error->code() == EOPNOTSUPP);
}
}  // namespace

bool FileManager::isExcludedFromBackup(const std::string& path) const {
    ErrorPtr error;
    if (auto value = extendedAttribute(path, ExcludedFromBackupAttribute, &error)) return value->toString() == "1";
    // A missing attribute leaves the error null and answers false here; the sidecar counts only
    // where attributes are unsupported.
    if (!isUnsupportedAttributeError(error)) return false;
    return fileExistsAtPath(backupSidecarPath(path));
}

bool FileManager::setExcludedFromBackup(const std::string& path, bool excluded, ErrorPtr* outError) {
    if (!fileExistsAtPath(path)) {
        if (outError) *outError = posixError(ENOENT, path);
        return false;
    }
    // Kept locally because its code decides between failing and using the sidecar, even when the
    // caller passed no outError.
    ErrorPtr error;
    bool done = excluded ? setExtendedAttribute(path, ExcludedFromBackupAttribute, Data::fromString("1"), &error)
                         : removeExtendedAttribute(path, ExcludedFromBackupAttribute, &error);
    if (done || !isUnsupportedAttributeError(error)) {
        if (!done && outError) *outError = error;
        return done;
    }
    const std::string sidecar = backupSidecarPath(path);
    if (!excluded) {
        std::error_code ec;
        // Removing a sidecar that does not exist is no error, so clearing a flag that was never
        // set succeeds.
        fs::remove(sidecar, ec);
        if (ec && outError) *outError = posixError(ec.value(), sidecar);
        return !ec;
    }
    // The sidecar's existence is the flag, so it is written empty.
    return writeDataAtomically(Data(), sidecar, outError);
}

}  // namespace platform::foundation
