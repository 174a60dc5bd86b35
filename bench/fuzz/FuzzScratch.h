#pragma once
// A private folder for the files a fuzz target must hand the code as files, made once per process
// and removed when it ends, and a log that swallows every line: hostile inputs log on purpose.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "server/runtime/Log.h"

namespace vorn::fuzz {

class FuzzScratch {
public:
    static FuzzScratch& shared() {
        static FuzzScratch scratch;
        return scratch;
    }
    const std::string& path() const { return path_; }
    std::string write(const std::string& name, const char* data, size_t size) const {
        const std::string file = path_ + "/" + name;
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(data, static_cast<std::streamsize>(size));
        return file;
    }

private:
    FuzzScratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorn-fuzz-XXXXXX").string();
        if (const char* made = mkdtemp(pattern.data())) path_ = made;
        // The server's preferences and caches live below its data root: keep them in here too.
        setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", path_.c_str(), 1);
        server::setLogSinkForTests([](int, const std::string&) {});
    }
    ~FuzzScratch() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    std::string path_;
};

}  // namespace vorn::fuzz
