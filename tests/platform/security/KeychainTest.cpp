#include "platform/log/LogFacility.h"
#include "platform/security/Keychain.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform::security;
using platform::foundation::Data;

namespace {
class FileKeychain : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove_all(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir = (std::filesystem::temp_directory_path() / ("kittext-keychain-" + std::to_string(::getpid()))).string();
};
mode_t modeOf(const std::string& path) {
    struct stat st{};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}
}  // namespace

TEST_F(FileKeychain, ItemsPersistEncryptedWithPrivateModes) {
    auto backend = std::make_shared<FileKeychainBackend>(dir);
    Keychain keychain("com.vornapp.vorn", "", backend);
    ASSERT_TRUE(keychain.setStringForKey("s3cret-token", "AuthenticationToken"));
    ASSERT_TRUE(keychain.setStringForKey("other", "Second"));
    EXPECT_EQ(Keychain("com.vornapp.vorn", "", std::make_shared<FileKeychainBackend>(dir)).stringForKey("AuthenticationToken"),
              "s3cret-token");
    EXPECT_FALSE(keychain.stringForKey("Missing"));
    EXPECT_FALSE(Keychain("other.service", "", backend).stringForKey("AuthenticationToken"));

    std::ifstream in(dir + "/default.keychain", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(raw.find("s3cret-token"), std::string::npos);
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(dir + "/default.key"), 0600u);
    EXPECT_EQ(modeOf(dir + "/default.keychain"), 0600u);

    ASSERT_TRUE(keychain.removeItemForKey("AuthenticationToken"));
    EXPECT_FALSE(keychain.stringForKey("AuthenticationToken"));
    EXPECT_EQ(keychain.stringForKey("Second"), "other");
}

TEST_F(FileKeychain, CorruptFileReadsAsNoItemsWithoutLoggingValues) {
    auto backend = std::make_shared<FileKeychainBackend>(dir);
    Keychain keychain("svc", "group.one", backend);
    ASSERT_TRUE(keychain.setStringForKey("value-1", "k"));
    {
        std::fstream f(dir + "/group.one.keychain", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(20);
        f.put('\x55');  // breaks the authentication tag check
    }
    auto sink = std::make_shared<platform::log::MemorySink>();
    platform::log::LogFacility::shared().addSink(sink);
    platform::ErrorPtr error;
    EXPECT_FALSE(keychain.dataForKey("k", &error));
    EXPECT_TRUE(error);
    EXPECT_EQ(sink->countContaining("cannot be read"), 1u);
    // The group works again after the next write.
    ASSERT_TRUE(keychain.setStringForKey("value-2", "k"));
    EXPECT_EQ(keychain.stringForKey("k"), "value-2");
    platform::log::LogFacility::shared().flush();
    for (const auto& line : sink->lines()) EXPECT_EQ(line.find("value-"), std::string::npos);
    platform::log::LogFacility::shared().removeSink(sink);
}

TEST_F(FileKeychain, UnsafeGroupNamesAreRefused) {
    Keychain keychain("svc", "../escape", std::make_shared<FileKeychainBackend>(dir));
    platform::ErrorPtr error;
    EXPECT_FALSE(keychain.setStringForKey("v", "k", &error));
    EXPECT_TRUE(error);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir).parent_path() / "escape.keychain"));
}
