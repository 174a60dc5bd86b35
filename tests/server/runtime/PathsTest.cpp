#include "tests/server/runtime/RuntimeTestSupport.h"

#include "server/runtime/Paths.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

using namespace vorn::server;
using namespace vorn::test;

namespace {

void writeBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Written an hour ago, as by a write killed long before.
void writeAgedFile(const std::string& path, const std::string& bytes) {
    writeBytes(path, bytes);
    const timespec hourAgo{::time(nullptr) - 3600, 0};
    const timespec times[2] = {hourAgo, hourAgo};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// errno of a non-blocking exclusive flock through a file description of the caller's own; 0 when
// it was granted.
int tryToLock(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int answer = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    ::close(fd);
    return answer;
}

// While set, flushes of files below this folder fail with ENOSPC, as on file systems that learn
// of a full disk (or a spent quota) only when the data goes out: network ones, late quotas.
std::atomic<const std::string*> flushesFailBelow{nullptr};

struct FailingFlushes {
    explicit FailingFlushes(const std::string& folder) : folder(std::filesystem::canonical(folder).string() + "/") {
        flushesFailBelow = &this->folder;
    }
    ~FailingFlushes() { flushesFailBelow = nullptr; }
    FailingFlushes(const FailingFlushes&) = delete;
    FailingFlushes& operator=(const FailingFlushes&) = delete;
    std::string folder;
};

bool flushFails(int fd) {
    const std::string* folder = flushesFailBelow.load();
    if (!folder) return false;
    char path[4096];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
    return length > 0 && std::string_view(path, size_t(length)).starts_with(*folder);
}

}  // namespace

// Every flush of this program passes here; only those FailingFlushes names fail.
extern "C" int fsync(int fd) {
    using Flush = int (*)(int);
    static const Flush real = [] {
        void* found = ::dlsym(RTLD_NEXT, "fsync");
        Flush flush = nullptr;
        std::memcpy(&flush, &found, sizeof flush);
        return flush;
    }();
    if (flushFails(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd);
}

TEST(ServerPaths, DataRootFromTheEnvironmentKeepsEverythingUnderIt) {
    TempDir v, home;
    ScopedEnv data("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", v.path.c_str());
    ScopedEnv homeEnv("HOME", home.path.c_str());
    EXPECT_EQ(getApplicationSupportDirectory(), v.path + "/Vorn Media Server/");
    EXPECT_EQ(getLogsDirectory(), v.path + "/Vorn Media Server/Logs/");
    EXPECT_EQ(getCacheDirectory(), v.path + "/Vorn Media Server/Cache/");
    EXPECT_EQ(getDatabasesDirectory(), v.path + "/Vorn Media Server/Plug-in Support/Databases/");
    EXPECT_TRUE(isDirectory(v.path + "/Vorn Media Server/Plug-in Support/Databases"));
    EXPECT_TRUE(std::filesystem::is_empty(home.path));
}

TEST(ServerPaths, HomeFallbackCreatesEveryLevel) {
    TempDir home;
    ScopedEnv data("VORN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", nullptr);
    ScopedEnv homeEnv("HOME", home.path.c_str());
    std::string root = home.path + "/Library/Application Support/Vorn Media Server/";
    EXPECT_EQ(getDatabasesDirectory(), root + "Plug-in Support/Databases/");
    EXPECT_TRUE(isDirectory(root + "Plug-in Support/Databases/"));
    EXPECT_EQ(getLogsDirectory(), home.path + "/Library/Logs/");
    EXPECT_EQ(getCacheDirectory(), home.path + "/Library/Caches/VornMediaServer/");
    EXPECT_EQ(getApplicationSupportPath("Media/"), root + "Media/");
    EXPECT_TRUE(isDirectory(root + "Media"));
}

TEST(ServerPaths, ResourcePaths) {
    setResourcesDirectory("/bundle/Resources");
    EXPECT_EQ(getResourcesPath(), "/bundle/Resources/");
    EXPECT_EQ(getResourcePath("cacert.pem"), "/bundle/Resources/cacert.pem");
    EXPECT_EQ(getPluginsResourcePath(), "/bundle/Resources/Plug-ins-d80948a");
    EXPECT_EQ(getPluginsResourcePath("WebClient.bundle"), "/bundle/Resources/Plug-ins-d80948a/WebClient.bundle");
    setResourcesDirectory("");
}

TEST(FileHelpers, ReadFileOffsetsAndLengths) {
    TempDir dir;
    std::string path = dir.path + "/hundred";
    std::string bytes;
    for (int i = 0; i < 100; ++i) bytes += static_cast<char>('0' + i % 10);
    writeBytes(path, bytes);
    struct Case {
        long long offset, length;
        std::string expected;
    } cases[] = {
        {10, 0, bytes.substr(10)},  {0, 0, bytes}, {-3, 5, bytes.substr(0, 5)},
        {95, 50, bytes.substr(95)}, {200, 0, ""},  {20, 3, bytes.substr(20, 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(readFile(path, c.offset, c.length), c.expected) << c.offset << "," << c.length;
    CapturedLog log;
    EXPECT_EQ(readFile(dir.path + "/missing"), "");
    EXPECT_TRUE(log.lines().empty());
}

TEST(FileHelpers, DeleteRenameAndAtomicWrite) {
    TempDir dir;
    CapturedLog log;
    EXPECT_TRUE(FileUtils::deleteFile(dir.path + "/nothing-here"));
    EXPECT_TRUE(log.lines().empty());

    std::string a = dir.path + "/a", b = dir.path + "/b";
    writeBytes(a, "content");
    EXPECT_TRUE(renameFile(a, b));
    EXPECT_FALSE(fileExists(a));
    EXPECT_EQ(readWholeFile(b), "content");
    EXPECT_FALSE(renameFile(a, b, true));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(renameFile(a, b));
    EXPECT_EQ(log.lines().size(), 1u);

    std::string target = dir.path + "/atomic";
    EXPECT_TRUE(writeFileAtomically(target, "first"));
    EXPECT_TRUE(writeFileAtomically(target, "second"));
    EXPECT_EQ(readWholeFile(target), "second");
    EXPECT_FALSE(writeFileAtomically(dir.path + "/no/such/folder/file", "x"));

    createDirectory(dir.path + "/tree/deep/er");
    writeBytes(dir.path + "/tree/deep/er/f", "x");
    EXPECT_TRUE(removeFile(dir.path + "/tree"));
    EXPECT_FALSE(fileExists(dir.path + "/tree"));
}

// A full disk reported only at the flush: the file that did not reach the disk whole must not
// replace the one before (the preferences, a cached image), nor stay beside it.
TEST(FileHelpers, AtomicWriteWhoseFlushFailsFailsAndKeepsThePreviousFile) {
    TempDir dir;
    CapturedLog log;
    const std::string target = dir.path + "/Preferences.xml";
    ASSERT_TRUE(writeFileAtomically(target, "<Preferences MachineIdentifier=\"one\"/>"));
    {
        FailingFlushes failing(dir.path);
        EXPECT_FALSE(writeFileAtomically(target, "<Preferences MachineIdentifier=\"two\"/>"));
    }
    EXPECT_EQ(readWholeFile(target), "<Preferences MachineIdentifier=\"one\"/>");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Preferences.xml"});
    EXPECT_FALSE(log.lines().empty());
    EXPECT_TRUE(writeFileAtomically(target, "<Preferences MachineIdentifier=\"two\"/>"));
    EXPECT_EQ(readWholeFile(target), "<Preferences MachineIdentifier=\"two\"/>");
}

TEST(FileHelpers, AtomicWriteRemovesOnlyTheAbandonedTemporaryFilesOfItsTarget) {
    TempDir dir;
    const std::string target = dir.path + "/Preferences.xml";
    // mkstemp fills the last six X of "<path>.tmp.XXXXXXXX".
    const std::string abandoned = target + ".tmp.XXaB3dE9";
    writeAgedFile(abandoned, "half");
    // Possibly a writer's that has not locked it yet.
    const std::string fresh = target + ".tmp.XXfResh1";
    writeBytes(fresh, "fresh");
    const std::string held = target + ".tmp.XXhEld12";
    writeAgedFile(held, "held");
    const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const std::vector<std::string> others = {
        dir.path + "/Other.xml.tmp.XXaB3dE9",
        target + ".tmp.XXaB3dE",
        target + ".tmp.XXaB3dE99",
        target + ".tmp.aB3dE9xy",
        target + ".tmp.XXaB-dE9",
        target + ".bak",
    };
    for (const auto& other : others) writeAgedFile(other, "other");

    EXPECT_TRUE(writeFileAtomically(target, "<Preferences/>"));
    EXPECT_EQ(readWholeFile(target), "<Preferences/>");
    EXPECT_FALSE(fileExists(abandoned));
    EXPECT_EQ(readWholeFile(fresh), "fresh");
    EXPECT_EQ(readWholeFile(held), "held");
    for (const auto& other : others) EXPECT_EQ(readWholeFile(other), "other") << other;

    ::close(holder);
    EXPECT_TRUE(writeFileAtomically(target, "<Preferences/>"));
    EXPECT_FALSE(fileExists(held));
}

TEST(FileHelpers, TemporaryFileClaimOutlivesTheWritersDescriptor) {
    TempDir dir;
    const std::string path = dir.path + "/file.tmp";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    {
        TemporaryFileClaim claim(fd);
        EXPECT_EQ(tryToLock(path), EWOULDBLOCK);
        ::close(fd);
        EXPECT_EQ(tryToLock(path), EWOULDBLOCK);
    }
    EXPECT_EQ(tryToLock(path), 0);
}

TEST(FileHelpers, RenameAcrossFileSystemsMovesTheFile) {
    if (!isDirectory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    TempDir dir;
    struct stat a, b;
    if (stat("/dev/shm", &a) != 0 || stat(dir.path.c_str(), &b) != 0 || a.st_dev == b.st_dev) GTEST_SKIP() << "one file system";
    std::string from = "/dev/shm/vorn-runtime-rename-" + std::to_string(getpid());
    writeBytes(from, "moved");
    EXPECT_TRUE(renameFile(from, dir.path + "/moved"));
    EXPECT_FALSE(fileExists(from));
    EXPECT_EQ(readWholeFile(dir.path + "/moved"), "moved");
}

TEST(FileHelpers, TemporaryFilesAreFreshAndPrivate) {
    std::string first, second;
    int fd1 = createTemporaryFile(first);
    int fd2 = createTemporaryFile(second);
    ASSERT_GE(fd1, 0);
    ASSERT_GE(fd2, 0);
    EXPECT_NE(first, second);
    EXPECT_TRUE(writeFully(fd1, "hello", 5));
    EXPECT_EQ(seekFile(fd1, 1, SEEK_SET), 1);
    struct stat st;
    ASSERT_EQ(fstat(fd1, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    close(fd1);
    close(fd2);
    EXPECT_EQ(readWholeFile(first), "hello");
    std::filesystem::remove(first);
    std::filesystem::remove(second);
}

TEST(TextHelpers, PlatformNameAndVersion) {
    EXPECT_EQ(getPlatformName(), "MacOSX");
    EXPECT_EQ(getPlatformVersion(), "");
}

TEST(TextHelpers, PrivateNetworkAddresses) {
    struct Case {
        const char* address;
        bool expected;
    } cases[] = {
        {"10.1.2.3", true},      {"192.168.0.1", true},    {"127.0.0.1", true},   {"127.1.0.1", false},
        {"172.16.0.1", true},    {"172.31.255.255", true}, {"172.32.0.1", false}, {"172.15.0.1", false},
        {"172..20...1.1", true}, {"172.20.1", false},      {"8.8.8.8", false},    {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isPrivateNetworkAddress(c.address), c.expected) << c.address;
    EXPECT_THROW(isPrivateNetworkAddress("172.x.0.1"), std::invalid_argument);
}
