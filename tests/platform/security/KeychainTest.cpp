#include "platform/foundation/SandboxPaths.h"
#include "platform/log/LogFacility.h"
#include "platform/security/Keychain.h"

#include "tests/support/ScopedEnv.h"
#include "tests/support/SystemCallInterrupt.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

using namespace platform::security;
using platform::foundation::Data;

namespace {
class FileKeychain : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove_all(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir = (std::filesystem::temp_directory_path() / ("kittext-keychain-" + std::to_string(::getpid()))).string();
    // A group made anew holding "token-a" under "a", whose file default.<which> is then moved to
    // that path with ".saved" added.
    void makeOneItemWithItsFileAway(const std::string& which, std::optional<Keychain>& keychain) {
        std::filesystem::remove_all(dir);
        keychain.emplace("svc", "", std::make_shared<FileKeychainBackend>(dir));
        ASSERT_TRUE(keychain->setStringForKey("token-a", "a"));
        const std::string path = dir + "/default." + which;
        std::filesystem::rename(path, path + ".saved");
    }
};
mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}
}  // namespace

namespace {
// Damages one byte of a file. It is flipped rather than set: the bytes are random, so a fixed
// value would leave the file intact one run in 256.
void flipByte(const std::string& path, std::streamoff offset, std::ios::seekdir from) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(offset, from);
    char byte = 0;
    f.get(byte);
    f.seekp(offset, from);
    f.put(static_cast<char>(byte ^ 0xFF));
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
        // Breaks the authentication tag check.
        flipByte(dir + "/group.one.keychain", 20, std::ios::beg);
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
    // Removing is refused the same way, never answered as done.
    error = nullptr;
    EXPECT_FALSE(keychain.removeItemForKey("k", &error));
    EXPECT_TRUE(error);
}

namespace {
std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
}  // namespace

TEST_F(FileKeychain, UnreadableFileAndItsKeyAreSetAsideBeforeTheGroupStartsOver) {
    auto backend = std::make_shared<FileKeychainBackend>(dir);
    Keychain keychain("svc", "", backend);
    ASSERT_TRUE(keychain.setStringForKey("old-secret", "k"));
    ASSERT_TRUE(keychain.setStringForKey("kept", "other"));
    std::string items = dir + "/default.keychain", key = dir + "/default.key";
    std::string oldKey = contentsOf(key);
    {
        // A damaged tag: the key no longer opens the file.
        flipByte(items, -1, std::ios::end);
    }
    std::string damaged = contentsOf(items);

    auto sink = std::make_shared<platform::log::MemorySink>();
    platform::log::LogFacility::shared().addSink(sink);
    ASSERT_TRUE(keychain.setStringForKey("new-secret", "k"));
    platform::log::LogFacility::shared().flush();
    platform::log::LogFacility::shared().removeSink(sink);

    // The damaged bytes and the key that wrote them are still there, byte for byte.
    EXPECT_EQ(contentsOf(items + ".corrupt"), damaged);
    EXPECT_EQ(contentsOf(key + ".corrupt"), oldKey);
    EXPECT_EQ(modeOf(items + ".corrupt"), 0600u);
    EXPECT_EQ(modeOf(key + ".corrupt"), 0600u);
    EXPECT_EQ(sink->countContaining("moved it to " + items + ".corrupt"), 1u);
    for (const auto& line : sink->lines()) EXPECT_EQ(line.find("secret"), std::string::npos);

    // The group works again, with a new key and only what was written since.
    EXPECT_NE(contentsOf(key), oldKey);
    EXPECT_EQ(keychain.stringForKey("k"), "new-secret");
    EXPECT_FALSE(keychain.stringForKey("other"));

    // A second loss keeps the first set-aside copy as it was.
    { std::ofstream(items, std::ios::binary | std::ios::trunc) << "garbage"; }
    ASSERT_TRUE(keychain.setStringForKey("third", "k"));
    EXPECT_EQ(contentsOf(items + ".corrupt"), damaged);
    EXPECT_EQ(contentsOf(items + ".corrupt.1"), "garbage");
    EXPECT_TRUE(std::filesystem::exists(key + ".corrupt.1"));
    EXPECT_EQ(keychain.stringForKey("k"), "third");
}

TEST_F(FileKeychain, FileWithoutItsKeyIsSetAsideToo) {
    auto backend = std::make_shared<FileKeychainBackend>(dir);
    Keychain keychain("svc", "group.two", backend);
    ASSERT_TRUE(keychain.setStringForKey("v", "k"));
    std::string items = dir + "/group.two.keychain";
    std::string sealed = contentsOf(items);
    std::filesystem::remove(dir + "/group.two.key");

    // Reading and removing change nothing on disk.
    EXPECT_FALSE(keychain.stringForKey("k"));
    EXPECT_TRUE(keychain.removeItemForKey("k"));
    EXPECT_EQ(contentsOf(items), sealed);

    ASSERT_TRUE(keychain.setStringForKey("w", "k"));
    EXPECT_EQ(contentsOf(items + ".corrupt"), sealed);
    EXPECT_FALSE(std::filesystem::exists(dir + "/group.two.key.corrupt"));
    EXPECT_EQ(keychain.stringForKey("k"), "w");
}

// A file that is there but cannot be read at this moment (no descriptor left, an I/O error) is not
// a damaged one: a write then fails and leaves both files as they are, instead of starting the
// group over with only the new item. Here the key is a folder, and the items a link to a file
// whose reads fail.
TEST_F(FileKeychain, AFileThatCannotBeReadNowFailsTheWriteAndKeepsEveryItem) {
    for (const std::string which : {"key", "keychain"}) {
        SCOPED_TRACE(which);
        std::optional<Keychain> group;
        ASSERT_NO_FATAL_FAILURE(makeOneItemWithItsFileAway(which, group));
        Keychain& keychain = *group;
        const std::string path = dir + "/default." + which, saved = path + ".saved";
        if (which == "key")
            std::filesystem::create_directory(path);
        else
            std::filesystem::create_symlink("/proc/self/mem", path);

        platform::ErrorPtr error;
        EXPECT_FALSE(keychain.setStringForKey("token-b", "b", &error));
        EXPECT_TRUE(error);
        error = nullptr;
        EXPECT_FALSE(keychain.stringForKey("a", &error));
        EXPECT_TRUE(error);
        EXPECT_FALSE(std::filesystem::exists(dir + "/default.keychain.corrupt"));
        EXPECT_FALSE(std::filesystem::exists(dir + "/default.key.corrupt"));

        std::filesystem::remove(path);
        std::filesystem::rename(saved, path);
        EXPECT_EQ(keychain.stringForKey("a"), "token-a");
        EXPECT_FALSE(keychain.stringForKey("b"));
    }
}

// A keychain folder that cannot be made or kept private (a read-only mount refuses even the mode
// it already has; here a file stands where a folder of its path would be) fails the write with an
// error that names the folder and the system's reason: the sign-in that stores a token tells it.
TEST_F(FileKeychain, AFolderThatCannotBeMadeFailsTheWriteNamingIt) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/file") << "not a folder";
    const std::string folder = dir + "/file/Keychain";
    Keychain keychain("svc", "", std::make_shared<FileKeychainBackend>(folder));
    platform::ErrorPtr error;
    EXPECT_FALSE(keychain.setStringForKey("token-a", "a", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -61);
    EXPECT_NE(error->localizedDescription().find(folder), std::string::npos) << error->localizedDescription();
    EXPECT_NE(error->localizedDescription().find(std::strerror(ENOTDIR)), std::string::npos) << error->localizedDescription();
}

// Another process (the widget, a second app on the same shared container) holds the group's lock
// while this one writes; a signal reaching the waiting thread must not make the write fail as if
// the keychain could not be locked.
TEST_F(FileKeychain, AWriteWaitingForTheLockOutlastsASignal) {
    auto backend = std::make_shared<FileKeychainBackend>(dir);
    Keychain keychain("svc", "", backend);
    ASSERT_TRUE(keychain.setStringForKey("token-a", "a"));
    const int held = ::open((dir + "/default.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    vorn::test::SystemCallInterrupt interruption;
    std::atomic<pid_t> writerId{0};
    std::atomic<bool> written{false};
    platform::ErrorPtr error;
    std::thread writer([&] {
        writerId = ::gettid();
        written = keychain.setStringForKey("token-b", "b", &error);
    });
    while (writerId == 0) std::this_thread::yield();
    const bool interrupted = interruption.interrupt(writer.native_handle(), writerId, SYS_flock);
    ::close(held);
    writer.join();
    ASSERT_TRUE(interrupted);
    EXPECT_TRUE(written) << (error ? error->localizedDescription() : std::string());
    EXPECT_EQ(Keychain("svc", "", std::make_shared<FileKeychainBackend>(dir)).stringForKey("b"), "token-b");
    EXPECT_EQ(keychain.stringForKey("a"), "token-a");
}

// The app moves into its Application Support folder once it runs: a sandbox named by a relative
// path must still be the folder it named at launch, for the sandbox's folders and the keychain
// alike, or the app's data ends up split between two places.
TEST(SandboxFromTheEnvironment, RelativeFolderKeepsNamingTheFolderOfTheLaunch) {
    namespace fs = std::filesystem;
    const fs::path launch = fs::current_path();
    const fs::path elsewhere = fs::temp_directory_path() / ("sandbox-move-" + std::to_string(::getpid()));
    fs::create_directories(elsewhere);
    struct Restore {
        fs::path launch, elsewhere;
        ~Restore() {
            fs::current_path(launch);
            fs::remove_all(elsewhere);
            Keychain::setDefaultBackend(nullptr);
        }
    } restore{launch, elsewhere};
    using platform::foundation::SandboxPaths;
    struct Case {
        const char* value;
        std::string root;
    };
    for (const Case& c :
         {Case{"sbx", (launch / "sbx").string()}, Case{"./a/../sbx", (launch / "sbx").string()}, Case{"/var/sbx", "/var/sbx"}}) {
        SCOPED_TRACE(c.value);
        vorn::test::ScopedEnv sandbox("VORN_SANDBOX", c.value);
        Keychain::setDefaultBackend(nullptr);
        fs::current_path(elsewhere);
        EXPECT_EQ(SandboxPaths::root(), c.root);
        EXPECT_EQ(SandboxPaths::applicationSupportDirectory(), c.root + "/Library/Application Support");
        auto backend = std::dynamic_pointer_cast<FileKeychainBackend>(Keychain::defaultBackend());
        ASSERT_TRUE(backend);
        EXPECT_EQ(backend->directory(), c.root + "/Keychain");
        fs::current_path(launch);
    }
}

// Nor is a file behind a link that leads to no file for now (a disk not mounted): a write fails
// and leaves the link, instead of starting the group over on this side of it with a new key.
TEST_F(FileKeychain, AFileBehindALinkToNoFileFailsTheWriteUntilItIsBack) {
    for (const std::string which : {"key", "keychain"}) {
        SCOPED_TRACE(which);
        std::optional<Keychain> group;
        ASSERT_NO_FATAL_FAILURE(makeOneItemWithItsFileAway(which, group));
        Keychain& keychain = *group;
        const std::string path = dir + "/default." + which, saved = path + ".saved", target = dir + "/unmounted/default." + which;
        std::filesystem::create_symlink(target, path);

        platform::ErrorPtr error;
        EXPECT_FALSE(keychain.setStringForKey("token-b", "b", &error));
        EXPECT_TRUE(error);
        EXPECT_TRUE(std::filesystem::is_symlink(path));
        EXPECT_FALSE(std::filesystem::exists(dir + "/default.keychain.corrupt"));

        std::filesystem::create_directories(dir + "/unmounted");
        std::filesystem::rename(saved, target);
        EXPECT_EQ(keychain.stringForKey("a"), "token-a");
        EXPECT_FALSE(keychain.stringForKey("b"));
    }
}
