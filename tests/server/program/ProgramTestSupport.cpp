#include "tests/server/program/ProgramTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vorn::test {

namespace {
// Runs at load time, before main: everything this program writes goes below a private root.
ProgramDataRoot gProgramDataRoot("vorn-program");
}  // namespace

std::string seededResources(const std::string& dir) {
    std::string shipped = std::string(VORN_SERVER_RESOURCES_DIR) + "/com.vornapp.plugins.library.db";
    if (std::filesystem::exists(shipped)) return VORN_SERVER_RESOURCES_DIR;
    std::string schema = readWholeFile(std::string(VORN_RESOURCES_DIR) + "/schema/base.sql");
    std::string res = dir + "/resources";
    std::filesystem::create_directories(res);
    std::string error = execSql(res + "/com.vornapp.plugins.library.db", schema);
    if (!error.empty()) ADD_FAILURE() << "seed: " << error;
    return res;
}

}  // namespace vorn::test
