#include "RuntimeTestSupport.h"

#include "runtime/Log.h"

#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace runtime_test {

namespace {
std::string makeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-runtime-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
}

// Runs at load time, before main: everything this program writes goes below a private root.
struct DataRootSetup {
    DataRootSetup() : root(makeTempDir()) { setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", root.c_str(), 1); }
    ~DataRootSetup() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::string root;
};
DataRootSetup gSetup;
} // namespace

const std::string& dataRoot() { return gSetup.root; }

TempDir::TempDir() : path(makeTempDir()) {}
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

CapturedLog::CapturedLog() {
    setLogSinkForTests([this](int level, const std::string& text) {
        std::lock_guard<std::mutex> lock(m);
        captured.emplace_back(level, text);
    });
}
CapturedLog::~CapturedLog() { setLogSinkForTests({}); }

std::vector<std::pair<int, std::string>> CapturedLog::lines() {
    std::lock_guard<std::mutex> lock(m);
    return captured;
}

int CapturedLog::count(const std::string& text) {
    int n = 0;
    for (auto& [level, line] : lines())
        if (line == text) ++n;
    return n;
}

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string seededResources(const std::string& dir) {
    std::string shipped = std::string(VORN_SERVER_RESOURCES_DIR) + "/com.vornapp.plugins.library.db";
    if (std::filesystem::exists(shipped)) return VORN_SERVER_RESOURCES_DIR;
    std::string schema = readWholeFile(std::string(VORN_RESOURCES_DIR) + "/schema/base.sql");
    std::string res = dir + "/resources";
    std::filesystem::create_directories(res);
    sqlite3* db = nullptr;
    sqlite3_open((res + "/com.vornapp.plugins.library.db").c_str(), &db);
    char* error = nullptr;
    if (sqlite3_exec(db, schema.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << "seed: " << (error ? error : "?");
        sqlite3_free(error);
    }
    sqlite3_close(db);
    return res;
}

} // namespace runtime_test
