#include "platform/base/FileContents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class FileContentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vorn-file-contents-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string write(const std::string& name, const std::string& bytes) {
        auto path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    fs::path dir;
};

TEST_F(FileContentsTest, ReadsEveryByteOrSaysItCouldNot) {
    std::string binary(3 * 1024 * 1024 + 7, '\0');
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = char(i * 131 + i / 4099);
    struct Case {
        std::string name;
        std::optional<std::string> bytes;  // nullopt: no such file
    } cases[] = {{"empty", std::string()}, {"text", std::string("one line\n")}, {"binary", binary}, {"missing", std::nullopt}};
    for (const auto& c : cases) {
        auto path = c.bytes ? write(c.name, *c.bytes) : (dir / c.name).string();
        auto text = platform::readFileContents(path);
        auto bytes = platform::readFileBytes(path);
        ASSERT_EQ(text.has_value(), c.bytes.has_value()) << c.name;
        ASSERT_EQ(bytes.has_value(), c.bytes.has_value()) << c.name;
        if (!c.bytes) continue;
        EXPECT_TRUE(*text == *c.bytes) << c.name;
        EXPECT_TRUE(std::string(bytes->begin(), bytes->end()) == *c.bytes) << c.name;
    }
    EXPECT_FALSE(platform::readFileContents(dir.string())) << "a directory";
}

TEST_F(FileContentsTest, AFileThatReportsNoSizeIsReadToItsEnd) {
    // Files under /proc report a size of 0 yet have contents.
    auto status = platform::readFileContents("/proc/self/status");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("Name:"), std::string::npos);
    EXPECT_NE(status->find("Pid:"), std::string::npos);
}

}  // namespace
