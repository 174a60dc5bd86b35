#include "kit/debug/VNKDebugUtils.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SandboxPaths.h"
#include "tests/support/FileSizeLimit.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

class DebugArchive : public ::testing::Test {
protected:
    fs::path root;
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vorn-debug-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        platform::foundation::SandboxPaths::setRoot(root.string());
    }
    void TearDown() override {
        platform::foundation::SandboxPaths::setRoot(std::nullopt);
        fs::remove_all(root);
    }
    void write(const fs::path& relative, const std::string& content) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << content;
    }
    // Bytes of address space the process has mapped.
    static uint64_t addressSpaceInUse() {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
        return 0;
    }
    // The size the archive records for an entry; 0 when it has none.
    static uint64_t entrySize(const std::string& path, const std::string& name) {
        unzFile zip = unzOpen64(path.c_str());
        if (!zip) return 0;
        unz_file_info64 info{};
        const bool found = unzLocateFile(zip, name.c_str(), 1) == UNZ_OK &&
                           unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK;
        unzClose(zip);
        return found ? info.uncompressed_size : 0;
    }
    // Entry names with their contents, read back through the zip reader.
    static std::map<std::string, std::string> entries(const std::string& path) {
        std::map<std::string, std::string> found;
        unzFile zip = unzOpen64(path.c_str());
        EXPECT_TRUE(zip) << path;
        if (!zip) return found;
        for (int more = unzGoToFirstFile(zip); more == UNZ_OK; more = unzGoToNextFile(zip)) {
            char name[512];
            unzGetCurrentFileInfo64(zip, nullptr, name, sizeof name, nullptr, 0, nullptr, 0);
            std::string content;
            if (unzOpenCurrentFile(zip) == UNZ_OK) {
                char buffer[4096];
                for (int n; (n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0;) content.append(buffer, size_t(n));
                unzCloseCurrentFile(zip);
            }
            found[name] = content;
        }
        unzClose(zip);
        return found;
    }
};

TEST_F(DebugArchive, HoldsListingSyncFilesDatabasesAndLogs) {
    const std::string support = "Library/Application Support/";
    write(support + "_Global/Sync/SyncMetadata", "meta");
    write(support + "_Global/Sync/ServerMappings", "maps");
    write(support + "Vorn Media Server/Plug-in Support/Databases/library.db", "db");
    write("Library/Logs/app.log", "now");
    write("Library/Logs/old/app.1.log", "then");
    write("top.txt", "12345");
    fs::create_directories(root / "elsewhere");
    write("elsewhere/secret.log", "outside");
    fs::create_directory_symlink(root / "elsewhere", root / "Library/Logs/linked");

    std::string archivePath;
    VNKDebugUtils::Cleanup cleanup;
    VNKDebugUtils::withDebugInfoWithFilenameDo("report", [&](const std::string& path, const VNKDebugUtils::Cleanup& c) {
        archivePath = path;
        cleanup = c;
    });
    EXPECT_EQ(archivePath, (root / "tmp" / "report.zip").string());
    auto found = entries(archivePath);
    std::set<std::string> names;
    for (const auto& [name, content] : found) names.insert(name);
    EXPECT_EQ(names,
              (std::set<std::string>{"Hierarchy.plist", "SyncMetadata", "ServerMappings", "library.db", "app.log", "old/app.1.log"}));
    EXPECT_EQ(found["old/app.1.log"], "then");

    auto listing = platform::foundation::PropertyListSerialization::propertyListWithData(
        platform::foundation::Data::fromString(found["Hierarchy.plist"]));
    ASSERT_TRUE(listing.dictionary());
    EXPECT_EQ(listing.dictionary()->objectForKey("").dictionary()->objectForKey("top.txt").intValue(), 5);
    auto library = listing.dictionary()->objectForKey("Library").dictionary();
    ASSERT_TRUE(library);
    EXPECT_EQ(library->objectForKey("Logs").dictionary()->objectForKey("old").dictionary()->objectForKey("app.1.log").intValue(), 4);
    // A link is listed where it lies, under its own name, not where it points.
    EXPECT_TRUE(library->objectForKey("Logs").dictionary()->contains("linked"));
    EXPECT_FALSE(listing.dictionary()->objectForKey("").dictionary()->contains("elsewhere"));

    if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(("unzip -l '" + archivePath + "' >/dev/null").c_str()), 0);
    }
    ASSERT_TRUE(fs::exists(archivePath));
    cleanup();
    EXPECT_FALSE(fs::exists(archivePath));
}

// The name carries the user name of the account service: its slashes must not choose the folder.
TEST_F(DebugArchive, ANameWithSlashesStaysOneFileInTheTemporaryFolder) {
    std::string archivePath;
    VNKDebugUtils::withDebugInfoWithFilenameDo("VornDebugInfo-al/../../ice",
                                               [&](const std::string& path, const VNKDebugUtils::Cleanup&) { archivePath = path; });
    EXPECT_EQ(fs::path(archivePath).parent_path(), root / "tmp");
    EXPECT_EQ(fs::path(archivePath).filename(), "VornDebugInfo-al_.._.._ice.zip");
    EXPECT_TRUE(fs::exists(archivePath));
    EXPECT_FALSE(fs::exists(root / "ice.zip"));
}

// The name carries the user name, of any length: past the file system's 255 bytes the archive
// could not be made at all, and the caller was handed the path of a file that does not exist.
TEST_F(DebugArchive, ATooLongNameIsCutOnACharacterAndKeptApartFromItsNeighbours) {
    const std::string user(300, 'u');
    std::vector<std::string> names;
    for (const std::string& name :
         {"VornDebugInfo-" + user + " (2026-12-29 01.00.00 +0000)", "VornDebugInfo-" + user + " (2026-12-29 01.00.01 +0000)",
          "VornDebugInfo-" + std::string(237, 'x'), "VornDebugInfo-x" + [] {
              std::string wide;
              for (int i = 0; i < 100; ++i) wide += "\xe6\x97\xa5";  // three bytes each
              return wide;
          }()}) {
        std::string archivePath;
        VNKDebugUtils::withDebugInfoWithFilenameDo(name,
                                                   [&](const std::string& path, const VNKDebugUtils::Cleanup&) { archivePath = path; });
        const std::string file = fs::path(archivePath).filename().string();
        std::error_code statError;
        EXPECT_TRUE(fs::is_regular_file(archivePath, statError)) << archivePath << ": " << statError.message();
        EXPECT_LE(file.size(), 255u);
        EXPECT_TRUE(file.ends_with(".zip"));
        // Every byte before the mark belongs to a whole character of the name.
        const std::string kept = file.substr(0, file.find_last_of('-'));
        EXPECT_EQ(name.compare(0, kept.size(), kept), 0) << file;
        if (kept.size() < name.size()) {
            EXPECT_NE(static_cast<unsigned char>(name[kept.size()]) & 0xC0, 0x80) << file;
        }
        names.push_back(file);
    }
    EXPECT_EQ(names[2], "VornDebugInfo-" + std::string(237, 'x') + ".zip");  // exactly 255 bytes: kept as it is
    EXPECT_NE(names[0], names[1]);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

TEST_F(DebugArchive, UnnamedArchiveGetsAUUIDAndDataVersionCleansUp) {
    std::string archivePath;
    VNKDebugUtils::withDebugInfoWithFilenameDo(std::nullopt,
                                               [&](const std::string& path, const VNKDebugUtils::Cleanup&) { archivePath = path; });
    EXPECT_TRUE(std::regex_match(fs::path(archivePath).filename().string(), std::regex("[0-9A-F-]{36}\\.zip"))) << archivePath;
    EXPECT_TRUE(fs::exists(archivePath));  // stays until the caller cleans up

    auto bytes = VNKDebugUtils::debugInfoData();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->toString().substr(0, 2), "PK");
    EXPECT_FALSE(fs::exists(root / "tmp" / "VornDebugInfoDataTemp.zip"));
}

// File names are bytes: a name in another encoding, or one holding a control character, is no
// text a property list can carry, and one such file anywhere in the sandbox cost the whole listing.
TEST_F(DebugArchive, NamesThatAreNoTextStillLeaveTheWholeListing) {
    write("Documents/caf\xe9.mp3", "abc");  // Latin-1
    write("Documents/tab\x01.txt", "abcd");
    write("Documents/ok.txt", "12");
    VNKDebugUtils::withDebugInfoWithFilenameDo("odd", [&](const std::string& path, const VNKDebugUtils::Cleanup& cleanup) {
        auto listing = platform::foundation::PropertyListSerialization::propertyListWithData(
            platform::foundation::Data::fromString(entries(path)["Hierarchy.plist"]));
        auto documents = listing.dictionary() ? listing.dictionary()->objectForKey("Documents").dictionary() : nullptr;
        ASSERT_TRUE(documents);
        EXPECT_EQ(documents->objectForKey("ok.txt").intValue(), 2);
        EXPECT_EQ(documents->objectForKey("caf\\xe9.mp3").intValue(), 3);
        EXPECT_EQ(documents->objectForKey("tab\\x01.txt").intValue(), 4);
        cleanup();
    });
}

// The database folder holds the media server's library and its backups, of any size. Each file
// was read whole into memory before it went into the archive: past what the process could
// allocate the archive ended the app instead of being made.
TEST_F(DebugArchive, ALargeDatabaseGoesInWithoutBeingHeldInMemory) {
#if defined(VORN_THREAD_SANITIZER) || defined(VORN_ADDRESS_SANITIZER)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under a small address-space limit";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr uint64_t kSize = 160ull << 20;
    const fs::path database = root / "Library/Application Support/Vorn Media Server/Plug-in Support/Databases/library.db";
    write(database.lexically_relative(root), "SQLite format 3");
    fs::resize_file(database, kSize);  // sparse: no disk taken
    EXPECT_EXIT(
        {
            rlimit limit{};
            ::getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = addressSpaceInUse() + (64ull << 20);
            ::setrlimit(RLIMIT_AS, &limit);
            // This process ends without its tear-down, whichever way it ends.
            struct RemoveRoot {
                fs::path path;
                ~RemoveRoot() { fs::remove_all(path); }
            } removeRoot{root};
            uint64_t archived = 0;
            VNKDebugUtils::withDebugInfoWithFilenameDo("large", [&](const std::string& path, const VNKDebugUtils::Cleanup& cleanup) {
                archived = entrySize(path, "library.db");
                cleanup();
            });
            fs::remove_all(root);
            std::_Exit(archived == kSize ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The image cache keeps each image as a file of one folder: thousands of them. The listing
// rebuilt a file's folder for every file it added, so its time grew with the square of the
// folder's size, and the tap that gathers the archive froze the app for minutes (twelve
// thousand files took a minute; built in place, well under a second). Its time is not checked
// here: the whole folder must come out, each file once.
TEST_F(DebugArchive, AFolderOfManyFilesIsListedAtOnce) {
    constexpr int kFiles = 12000;
    const fs::path cache = root / "Library/Caches/Vorn";
    fs::create_directories(cache);
    for (int i = 0; i < kFiles; ++i) std::ofstream(cache / std::to_string(i)) << "x";
    Dictionary listing = VNKDebugUtils::sandboxHierarchy(root.string());
    auto library = listing.objectForKey("Library").dictionary();
    auto caches = library ? library->objectForKey("Caches").dictionary() : nullptr;
    auto files = caches ? caches->objectForKey("Vorn").dictionary() : nullptr;
    ASSERT_TRUE(files);
    EXPECT_EQ(files->count(), size_t(kFiles));
    EXPECT_EQ(files->objectForKey("11999").intValue(), 1);
}

// A disk that fills while the archive is written (here a file size limit, past which writes fail
// with EFBIG) leaves no archive behind: one without its end would be handed over as the whole.
TEST_F(DebugArchive, AnArchiveTheDiskCutShortIsNotHandedOver) {
    std::mt19937 noise(7);
    std::string log(256 * 1024, '\0');
    for (auto& c : log) c = char(noise());
    write("Library/Logs/app.log", log);

    std::optional<platform::foundation::Data> bytes;
    {
        vorn::test::FileSizeLimit full(64 * 1024);
        bytes = VNKDebugUtils::debugInfoData();
    }

    EXPECT_FALSE(bytes);
    EXPECT_FALSE(fs::exists(root / "tmp" / "VornDebugInfoDataTemp.zip"));
    // With room again the archive is whole.
    VNKDebugUtils::withDebugInfoWithFilenameDo("again", [&](const std::string& path, const VNKDebugUtils::Cleanup& cleanup) {
        EXPECT_EQ(entries(path)["app.log"], log);
        cleanup();
    });
}

}  // namespace
