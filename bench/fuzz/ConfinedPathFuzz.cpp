// Path text from a request (the components of a target, or the tail of one) resolved under a served folder that holds a
// link pointing out of it. Nothing may crash; a path given back stays under the folder, and so does the file it names.

#include "server/http/ConfinedPath.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// base/ with a file, a folder, a link out of it and a link to itself; the folder it sits in holds what must stay unreachable.
struct Tree {
    std::string top;
    std::string base;
    Tree() {
        std::string pattern = (fs::temp_directory_path() / "vorn-path-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) abort();
        top = pattern;
        base = top + "/base";
        std::error_code ignored;
        fs::create_directories(base + "/web/css", ignored);
        fs::create_directories(top + "/outside", ignored);
        std::ofstream(base + "/web/index.html") << "x";
        std::ofstream(top + "/outside/secret") << "x";
        fs::create_directory_symlink("../outside", base + "/out", ignored);
        fs::create_directory_symlink("/", base + "/root", ignored);
        fs::create_symlink("self", base + "/self", ignored);
        base = fs::canonical(base).string();
    }
    ~Tree() {
        std::error_code ignored;
        fs::remove_all(top, ignored);
    }
};

bool under(const std::string& path, const std::string& base) { return path == base || path.compare(0, base.size() + 1, base + "/") == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Tree tree;
    if (size < 1 || size > 4096) return 0;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string resolved;
    if (data[0] & 1) {
        // Components of a target, one a line, as the web client's answer hands them over.
        std::vector<std::string> parts;
        size_t start = 0;
        for (size_t cut; (cut = text.find('\n', start)) != std::string::npos; start = cut + 1)
            parts.push_back(text.substr(start, cut - start));
        parts.push_back(text.substr(start));
        resolved = vorn::server::resolveUnder(tree.base, parts);
    } else {
        resolved = vorn::server::resolveUnder(tree.base, text);
    }
    if (resolved.empty()) return 0;
    if (!under(resolved, tree.base)) abort();
    std::error_code ec;
    fs::path real = fs::canonical(resolved, ec);
    if (!ec && !under(real.string(), tree.base)) abort();
    return 0;
}
