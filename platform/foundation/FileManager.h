#pragma once
// File-system access in the platform's shape: answers and errors as values, never exceptions.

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
};

// An error of the POSIX domain for an errno value, with the path in its description.
ErrorPtr posixError(int code, const std::string& path);

}  // namespace platform::foundation
