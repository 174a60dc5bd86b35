#pragma once
// Writing zip files: each file entry keeps its source's modification date and permissions and
// is deflated at the default level.

#include "platform/base/Value.h"

#include <memory>
#include <string>

namespace platform::archive {

class ZipArchive {
public:
    // Nothing when the file cannot be created.
    static std::unique_ptr<ZipArchive> createAtPath(const std::string& path);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // False (and nothing added) for a path that is missing, not a regular file or unreadable; the
    // file is copied a piece at a time, so its size costs no memory.
    bool writeFileAtPath(const std::string& path, const std::string& entryName);
    bool writeData(const platform::foundation::Data& data, const std::string& entryName);
    // Writes the central directory; false when that failed.
    bool close();

private:
    explicit ZipArchive(void* handle) : handle_(handle) {}
    bool openEntry(const std::string& entryName, long long modified, unsigned mode, bool large);

    void* handle_;
};

}  // namespace platform::archive
