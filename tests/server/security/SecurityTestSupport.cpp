#include "SecurityTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/runtime/Log.h"
#include "server/runtime/Preferences.h"

namespace security_test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-security-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    path = made ? std::string(made) : std::string();
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void FreshInstall::SetUp() {
    ASSERT_FALSE(root.path.empty());
    setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", root.path.c_str(), 1);
    Preferences::resetForTests();
}

void FreshInstall::TearDown() { Preferences::resetForTests(); }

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

int CapturedLog::countContaining(const std::string& text) {
    int n = 0;
    for (auto& [level, line] : lines())
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string fromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

} // namespace security_test
