// A user defaults file holding arbitrary bytes, loaded as at start, changed and written back;
// nothing may crash, and what was read must survive the write and the next load unchanged.

#include "platform/foundation/UserDefaults.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct Folder {
    std::filesystem::path path;
    Folder() {
        char pattern[] = "/tmp/vorn-defaults-fuzz-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::foundation;
    static Folder folder;
    // A file set aside by an earlier run would pile up.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path)) std::filesystem::remove_all(entry.path());
    const std::string file = (folder.path / "suite.json").string();
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    auto defaults = UserDefaults::userDefaultsWithPath(file);
    defaults->setObjectForKey(Value(int64_t(1)), "fuzz.touched");
    if (!defaults->synchronize()) std::abort();
    auto reloaded = UserDefaults::userDefaultsWithPath(file);
    auto values = reloaded->dictionaryRepresentation();
    values.removeObjectForKey("fuzz.touched");
    defaults->removeObjectForKey("fuzz.touched");
    if (Value(values).description() != Value(defaults->dictionaryRepresentation()).description()) std::abort();
    return 0;
}
