#pragma once
// File-system access in the platform's shape: answers and errors as values, never exceptions.

#include "platform/base/Value.h"
#include "platform/foundation/Error.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::foundation {

inline const std::string POSIXErrorDomain = "NSPOSIXErrorDomain";

class FileManager {
public:
    static std::shared_ptr<FileManager> defaultManager();
    virtual ~FileManager() = default;

    // True when anything exists at the path (a dangling link counts as nothing).
    virtual bool fileExistsAtPath(const std::string& path, bool* isDirectory = nullptr) const;
    virtual bool createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories, ErrorPtr* outError = nullptr);
    virtual bool removeItemAtPath(const std::string& path, ErrorPtr* outError = nullptr);
    // Entry names (not paths), or nothing with an error when the folder cannot be listed.
    virtual std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(const std::string& path, ErrorPtr* outError = nullptr) const;

    // The bytes of a regular file, or nothing (with the error) when it cannot be read.
    virtual std::optional<Data> contentsAtPath(const std::string& path, ErrorPtr* outError = nullptr) const;
    // Atomically: readers see the old file or the complete new one, never a part (see AtomicFile.h).
    virtual bool writeDataAtomically(const Data& data, const std::string& path, ErrorPtr* outError = nullptr);
    // Fails when something already exists at the destination.
    virtual bool moveItemAtPath(const std::string& from, const std::string& to, ErrorPtr* outError = nullptr);
    // Sizes of the file system holding the path: FileSystemSize, FileSystemFreeSize (bytes),
    // FileSystemNodes, FileSystemFreeNodes.
    virtual std::optional<Dictionary> attributesOfFileSystemForPath(const std::string& path, ErrorPtr* outError = nullptr) const;

    // Extended attributes of the item itself (links are not followed). A missing attribute reads
    // as nothing without an error; an unsupported file system fails with ENOTSUP.
    virtual std::optional<Data> extendedAttribute(const std::string& path, const std::string& name, ErrorPtr* outError = nullptr) const;
    virtual bool setExtendedAttribute(const std::string& path, const std::string& name, const Data& value, ErrorPtr* outError = nullptr);
    virtual bool removeExtendedAttribute(const std::string& path, const std::string& name, ErrorPtr* outError = nullptr);

    // The excluded-from-backup flag: an extended attribute, or where the file system has none, a
    // sidecar file ".<name>.excluded-from-backup" beside the item.
    bool isExcludedFromBackup(const std::string& path) const;
    bool setExcludedFromBackup(const std::string& path, bool excluded, ErrorPtr* outError = nullptr);
};

inline const std::string FileSystemSize = "NSFileSystemSize";
inline const std::string FileSystemFreeSize = "NSFileSystemFreeSize";
inline const std::string FileSystemNodes = "NSFileSystemNodes";
inline const std::string FileSystemFreeNodes = "NSFileSystemFreeNodes";
inline const std::string ExcludedFromBackupAttribute = "user.vorn.excluded-from-backup";

// An error of the POSIX domain for an errno value, with the path in its description.
ErrorPtr posixError(int code, const std::string& path);

}  // namespace platform::foundation
