#include "tests/server/runtime/RuntimeTestSupport.h"

#include <cstdlib>
#include <filesystem>

using namespace vorn::server;

namespace runtime_test {

namespace {
// Runs at load time, before main: everything this program writes goes below a private root.
struct DataRootSetup {
    DataRootSetup() { setenv("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", root.path.c_str(), 1); }
    TempDir root;
};
DataRootSetup gSetup;
} // namespace

const std::string& dataRoot() { return gSetup.root.path; }

std::string seededResources(const std::string& dir) {
    std::string shipped = std::string(VORN_SERVER_RESOURCES_DIR) + "/com.vornapp.plugins.library.db";
    if (std::filesystem::exists(shipped)) return VORN_SERVER_RESOURCES_DIR;
    std::string schema = readWholeFile(std::string(VORN_RESOURCES_DIR) + "/schema/base.sql");
    std::string res = dir + "/resources";
    std::filesystem::create_directories(res);
    std::string error = servertest::execSql(res + "/com.vornapp.plugins.library.db", schema);
    if (!error.empty()) ADD_FAILURE() << "seed: " << error;
    return res;
}

} // namespace runtime_test
