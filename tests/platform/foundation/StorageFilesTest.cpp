// Files the kit's storage stands on: atomic replacement, the backup flag, property lists and
// user defaults.
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform::foundation;
namespace fs = std::filesystem;

namespace {

struct StorageFilesTempFolder {
    std::string path;
    StorageFilesTempFolder() {
        std::string pattern = (fs::temp_directory_path() / "vorn-files-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~StorageFilesTempFolder() {
        setAtomicWriteFaultHook(nullptr);
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path + "/" + name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(path)) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Sets a file's times an hour back, as a write killed long ago left them.
void ageFile(const std::string& path) {
    const timespec hourAgo{::time(nullptr) - 3600, 0};
    const timespec times[2] = {hourAgo, hourAgo};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A file system without extended attributes.
class NoAttributesFileManager : public FileManager {
public:
    std::optional<Data> extendedAttribute(const std::string& path, const std::string&, platform::ErrorPtr* outError) const override {
        if (outError) *outError = posixError(ENOTSUP, path);
        return std::nullopt;
    }
    bool setExtendedAttribute(const std::string& path, const std::string&, const Data&, platform::ErrorPtr* outError) override {
        if (outError) *outError = posixError(ENOTSUP, path);
        return false;
    }
    bool removeExtendedAttribute(const std::string& path, const std::string&, platform::ErrorPtr* outError) override {
        if (outError) *outError = posixError(ENOTSUP, path);
        return false;
    }
};

}  // namespace

TEST(AtomicFile, AFailedOrInterruptedWriteLeavesThePreviousFile) {
    StorageFilesTempFolder folder;
    const std::string target = folder.path + "/entry";
    ASSERT_TRUE(writeFileAtomically(Data::fromString("first"), target));

    struct Case {
        const char* what;
        std::function<bool(const std::string&)> fault;
        bool temporaryStays;
    };
    const Case cases[] = {
        {"shortened before the flush", [](const std::string& temp) { return ::truncate(temp.c_str(), 2) == 0; }, false},
        {"emptied before the flush", [](const std::string& temp) { return ::truncate(temp.c_str(), 0) == 0; }, false},
        {"process gone before the rename", [](const std::string&) { return false; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setAtomicWriteFaultHook(c.fault);
        platform::ErrorPtr error;
        EXPECT_FALSE(writeFileAtomically(Data::fromString("second, longer"), target, &error));
        EXPECT_TRUE(error);
        EXPECT_EQ(folder.read("entry"), "first");
        bool leftover = false;
        for (const auto& name : folder.names()) {
            if (!isAtomicWriteTemporaryName(name)) continue;
            leftover = true;
            fs::remove(folder.path + "/" + name);
        }
        EXPECT_EQ(leftover, c.temporaryStays);
    }
    setAtomicWriteFaultHook(nullptr);
    ASSERT_TRUE(writeFileAtomically(Data::fromString("third"), target));
    EXPECT_EQ(folder.read("entry"), "third");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"entry"});
}

TEST(AtomicFile, AWriteLocksItsTemporaryFileWhileItIsUnderWay) {
    StorageFilesTempFolder folder;
    int lockAnswer = 0;
    setAtomicWriteFaultHook([&](const std::string& temp) {
        const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        lockAnswer = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
        ::close(fd);
        return true;
    });
    ASSERT_TRUE(writeFileAtomically(Data::fromString("x"), folder.path + "/entry"));
    EXPECT_EQ(lockAnswer, EWOULDBLOCK);
}

TEST(AtomicFile, TheNextWriteRemovesWhatKilledWritesOfItsTargetLeftAndNothingElse) {
    StorageFilesTempFolder folder;
    const std::string target = folder.path + "/entry";
    ASSERT_TRUE(writeFileAtomically(Data::fromString("first"), target));

    std::string killed;
    setAtomicWriteFaultHook([&](const std::string& temp) {
        killed = temp;
        return false;
    });
    EXPECT_FALSE(writeFileAtomically(Data::fromString("lost"), target));
    setAtomicWriteFaultHook(nullptr);
    ASSERT_FALSE(killed.empty());
    // Just written, it cannot be told from the file of a write that has not locked it yet.
    ASSERT_TRUE(writeFileAtomically(Data::fromString("second"), target));
    EXPECT_TRUE(fs::exists(killed));
    ageFile(killed);

    // Old and unlocked, but not named as a write of this target names its temporary files.
    const std::vector<std::string> others = {
        ".other.tmp-AbC123", ".entryx.tmp-AbC123", ".entry.tmp-AbC12", ".entry.tmp-AbC1234", ".entry.tmp-AbC_12",
        "entry.tmp-AbC123",  ".entry.tmp.AbC123",  ".entry.tmp-",      "entry.bak",
    };
    for (const auto& name : others) {
        std::ofstream(folder.path + "/" + name) << "kept";
        ageFile(folder.path + "/" + name);
    }
    ASSERT_TRUE(fs::create_directory(folder.path + "/.entry.tmp-Folder"));
    ageFile(folder.path + "/.entry.tmp-Folder");

    // A write under way in another process holds a lock on its file through a file description
    // of its own.
    const std::string live = folder.path + "/.entry.tmp-Live12";
    std::ofstream(live) << "live";
    ageFile(live);
    const int liveFd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(liveFd, 0);
    ASSERT_EQ(::flock(liveFd, LOCK_EX | LOCK_NB), 0);

    ASSERT_TRUE(writeFileAtomically(Data::fromString("third"), target));
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(live));
    for (const auto& name : others) EXPECT_EQ(folder.read(name), "kept") << name;
    EXPECT_TRUE(fs::is_directory(folder.path + "/.entry.tmp-Folder"));

    // Once that writer is gone its file is a leftover like any other.
    ::close(liveFd);
    ASSERT_TRUE(writeFileAtomically(Data::fromString("fourth"), target));
    EXPECT_FALSE(fs::exists(live));
    EXPECT_EQ(folder.read("entry"), "fourth");
    EXPECT_EQ(folder.names().size(), others.size() + 2);
}

TEST(AtomicFile, AMissingFolderFailsWithAnError) {
    StorageFilesTempFolder folder;
    platform::ErrorPtr error;
    EXPECT_FALSE(writeFileAtomically(Data::fromString("x"), folder.path + "/missing/entry", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ENOENT);
}

TEST(FileManager, BackupFlagUsesAnAttributeOrASidecarFile) {
    StorageFilesTempFolder folder;
    auto real = std::make_shared<FileManager>();
    auto plain = std::make_shared<NoAttributesFileManager>();
    // Whether the temporary folder's file system has user attributes decides what "real" exercises.
    bool attributesWork = real->setExtendedAttribute(folder.path, "user.vorn.probe", Data::fromString("1"));
    for (const auto& manager : {std::static_pointer_cast<FileManager>(real), std::static_pointer_cast<FileManager>(plain)}) {
        const bool sidecar = manager == plain || !attributesWork;
        SCOPED_TRACE(sidecar ? "sidecar" : "attribute");
        const std::string item = folder.path + (sidecar ? "/withSidecar" : "/withAttribute");
        fs::create_directories(item);
        EXPECT_FALSE(manager->isExcludedFromBackup(item));
        ASSERT_TRUE(manager->setExcludedFromBackup(item, true));
        EXPECT_TRUE(manager->isExcludedFromBackup(item));
        EXPECT_FALSE(manager->isExcludedFromBackup(folder.path));
        EXPECT_EQ(fs::exists(folder.path + "/" + (sidecar ? ".withSidecar" : ".withAttribute") + ".excluded-from-backup"), sidecar);
        ASSERT_TRUE(manager->setExcludedFromBackup(item, false));
        EXPECT_FALSE(manager->isExcludedFromBackup(item));
    }
    EXPECT_FALSE(real->setExcludedFromBackup(folder.path + "/missing", true));
}

TEST(PropertyList, ValuesRoundTripAndOtherInputReadsAsNil) {
    Dictionary values{{"name", Value("Living Room")},
                      {"count", Value(int64_t(-42))},
                      {"big", Value(uint64_t(18446744073709551615ull))},
                      {"ratio", Value(0.25)},
                      {"on", Value(true)},
                      {"off", Value(false)},
                      {"blob", Value(Data::fromString("\x01\x02\xff"))},
                      {"when", Value(Date(1700000000))},
                      {"list", Value(Array{Value("a"), Value(Dictionary{{"k", Value(1)}})})}};
    auto bytes = PropertyListSerialization::dataWithPropertyList(Value(values));
    ASSERT_TRUE(bytes);
    Value back = PropertyListSerialization::propertyListWithData(*bytes);
    ASSERT_TRUE(back.isDictionary());
    EXPECT_EQ(*back.dictionary(), values);

    EXPECT_FALSE(PropertyListSerialization::dataWithPropertyList(Value(Array{Value::null()})));
    for (const char* text :
         {"", "bplist00\x01\x02", "<plist version=\"1.0\"><dict><key>a</key></dict></plist>", "<plist><integer>12ab</integer></plist>",
          "<notplist><string>x</string></notplist>", "<plist><dict><string>k</string><string>v</string></dict></plist>"}) {
        SCOPED_TRACE(text);
        platform::ErrorPtr error;
        EXPECT_TRUE(PropertyListSerialization::propertyListWithData(Data::fromString(text), &error).isNil());
        EXPECT_TRUE(error);
    }
}

// Text XML cannot carry would be written and then refuse to read back, taking the whole list with
// it: the write fails instead. Text it can carry comes back exactly.
TEST(PropertyList, TextIsWrittenOnlyWhenItReadsBackTheSame) {
    struct Case {
        std::string text;
        bool writes;
    };
    for (const auto& c :
         {Case{" spaced \n\t", true}, Case{"<&>\"'\r\n", true}, Case{"", true}, Case{"\xc3\xa9\xe2\x80\x94\xf0\x9f\x8e\xb5", true},
          Case{"form\x0c page", false}, Case{"escape\x1b[0m", false}, Case{std::string("nul\0inside", 10), false},
          Case{"latin1 \xe9t\xe9", false}, Case{"cut \xe2\x80", false}, Case{"noncharacter \xef\xbf\xbe", false}}) {
        SCOPED_TRACE(c.text);
        for (const Value& value : {Value(Array{Value(c.text)}), Value(Dictionary{{c.text, Value(1)}})}) {
            platform::ErrorPtr error;
            auto bytes = PropertyListSerialization::dataWithPropertyList(value, &error);
            ASSERT_EQ(bool(bytes), c.writes);
            EXPECT_EQ(bool(error), !c.writes);
            if (bytes) {
                EXPECT_EQ(PropertyListSerialization::propertyListWithData(*bytes), value);
            }
        }
    }
}

// Dates are kept to the second; any year the writer puts down must read back, or the whole list
// is lost with it.
TEST(PropertyList, DatesOfAnyYearReadBackToTheSecond) {
    // 67767976233532800 s is the first second of the year 2147483648, one past what an int holds.
    for (double seconds :
         {1700000000.75, 0.0, -1.0, -62135596800.0, -100000000000.0, 253402300800.0, 1700000000000.0, 67767976233532800.0}) {
        SCOPED_TRACE(seconds);
        auto bytes = PropertyListSerialization::dataWithPropertyList(Value(Array{Value(Date(seconds))}));
        ASSERT_TRUE(bytes);
        EXPECT_EQ(PropertyListSerialization::propertyListWithData(*bytes), Value(Array{Value(Date(std::floor(seconds)))}))
            << bytes->toString();
    }
}

// A damaged year no date can carry must not read as some other date.
TEST(PropertyList, AYearBeyondAnyDateReadsAsMalformed) {
    for (const char* year : {"-2147483648", "-2147481749", "2147485548", "99999999999", "99999999999999999999999"}) {
        SCOPED_TRACE(year);
        const std::string text = std::string("<plist version=\"1.0\"><date>") + year + "-01-01T00:00:00Z</date></plist>";
        platform::ErrorPtr error;
        EXPECT_TRUE(PropertyListSerialization::propertyListWithData(Data::fromString(text), &error).isNil());
        EXPECT_TRUE(error);
    }
    // The widest years a date of the writer can hold still read.
    for (const char* year : {"-2147481748", "2147485547"}) {
        SCOPED_TRACE(year);
        const std::string text = std::string("<plist version=\"1.0\"><date>") + year + "-01-01T00:00:00Z</date></plist>";
        EXPECT_EQ(PropertyListSerialization::propertyListWithData(Data::fromString(text)).type(), Value::Type::Date);
    }
}

TEST(UserDefaults, ValuesSurviveAReloadOnlyAfterSynchronize) {
    StorageFilesTempFolder folder;
    const std::string path = folder.path + "/Preferences/suite.json";
    Dictionary tricky{{"$data", Value("a plain string under a tag's name")}, {"$$x", Value(1)}};
    {
        auto defaults = UserDefaults::userDefaultsWithPath(path);
        defaults->registerDefaults(Dictionary{{"fallback", Value("registered")}});
        defaults->setObjectForKey(Value(Data::fromString("bytes")), "data");
        defaults->setObjectForKey(Value(Date(1234.5)), "date");
        defaults->setObjectForKey(Value(tricky), "tricky");
        defaults->setObjectForKey(Value("gone"), "removed");
        defaults->removeObjectForKey("removed");
        EXPECT_EQ(defaults->objectForKey("fallback"), Value("registered"));
        EXPECT_FALSE(fs::exists(path));
        ASSERT_TRUE(defaults->synchronize());
    }
    auto reloaded = UserDefaults::userDefaultsWithPath(path);
    EXPECT_EQ(reloaded->objectForKey("data"), Value(Data::fromString("bytes")));
    EXPECT_EQ(reloaded->objectForKey("date"), Value(Date(1234.5)));
    EXPECT_EQ(reloaded->objectForKey("tricky"), Value(tricky));
    EXPECT_TRUE(reloaded->objectForKey("removed").isNil());
    EXPECT_TRUE(reloaded->objectForKey("fallback").isNil());  // registered values are never written
}

// A damaged file (cut short, or not JSON at all) is named in an error line and read as an empty
// suite, which its next write replaces.
TEST(UserDefaults, AnUnreadableFileIsLoggedAndReadAsEmpty) {
    for (const char* bytes : {"{\"kept\":\"val", "\x01\x02garbage", "[\"not\", \"a dictionary\"]"}) {
        SCOPED_TRACE(bytes);
        StorageFilesTempFolder folder;
        const std::string path = folder.path + "/suite.json";
        std::ofstream(path, std::ios::binary) << bytes;
        vorn::test::LogCapture log;
        auto defaults = UserDefaults::userDefaultsWithPath(path);
        EXPECT_EQ(log.count("User defaults at " + path + " cannot be read"), 1u);
        EXPECT_EQ(defaults->dictionaryRepresentation().count(), 0u);
        defaults->setObjectForKey(Value("new"), "kept");
        ASSERT_TRUE(defaults->synchronize());
        EXPECT_EQ(UserDefaults::userDefaultsWithPath(path)->objectForKey("kept"), Value("new"));
        EXPECT_EQ(log.count("cannot be read"), 1u);
    }
}

// What a damaged suite file still holds (a hand edit cut short, a half-written file) can be
// recovered by hand: the write that starts the suite afresh leaves it beside the new file.
TEST(UserDefaults, AnUnreadableFileIsKeptAsideWhenTheSuiteStartsAfresh) {
    StorageFilesTempFolder folder;
    const std::string path = folder.path + "/suite.json";
    const std::string damaged = "{\"identifier\":\"ABC\",\"volume\":0.7";
    std::ofstream(path, std::ios::binary) << damaged;
    vorn::test::LogCapture log;
    auto defaults = UserDefaults::userDefaultsWithPath(path);
    defaults->setObjectForKey(Value("new"), "kept");
    ASSERT_TRUE(defaults->synchronize());
    EXPECT_EQ(UserDefaults::userDefaultsWithPath(path)->objectForKey("kept"), Value("new"));
    EXPECT_EQ(folder.read("suite.json.corrupt"), damaged);
    EXPECT_EQ(log.count(path + ".corrupt"), 1u);
}

// Nor is a suite file behind a link that leads to no file for now (a disk not mounted): the
// write waits until the link leads to the file again, and keeps what it holds.
TEST(UserDefaults, AFileBehindALinkToNoFileIsNotReplacedByTheChangesAlone) {
    StorageFilesTempFolder folder;
    const std::string path = folder.path + "/suite.json", target = folder.path + "/unmounted/suite.json";
    fs::create_symlink(target, path);
    vorn::test::LogCapture log;
    auto defaults = UserDefaults::userDefaultsWithPath(path);
    EXPECT_EQ(log.count("User defaults at " + path + " cannot be read"), 1u);
    defaults->setObjectForKey(Value("added"), "new");
    EXPECT_FALSE(defaults->synchronize());
    EXPECT_TRUE(fs::is_symlink(path));

    fs::create_directories(folder.path + "/unmounted");
    std::ofstream(target, std::ios::binary) << "{\"old\":\"kept\"}";
    ASSERT_TRUE(defaults->synchronize());
    auto reloaded = UserDefaults::userDefaultsWithPath(path);
    EXPECT_EQ(reloaded->objectForKey("old"), Value("kept"));
    EXPECT_EQ(reloaded->objectForKey("new"), Value("added"));
}

// A suite file that is there but cannot be read when the suite loads (no descriptor left, an I/O
// error; here a link to a file whose reads fail) is not an empty suite: writing then would keep
// only what changed since. The write waits until the file reads again, and keeps both.
TEST(UserDefaults, AFileThatCannotBeReadAtLoadIsNeverReplacedByTheChangesAlone) {
    StorageFilesTempFolder folder;
    const std::string path = folder.path + "/suite.json", saved = folder.path + "/saved.json";
    {
        auto defaults = UserDefaults::userDefaultsWithPath(saved);
        defaults->setObjectForKey(Value("kept"), "old");
        defaults->setObjectForKey(Value("dropped"), "removed");
        ASSERT_TRUE(defaults->synchronize());
    }
    fs::create_symlink("/proc/self/mem", path);
    vorn::test::LogCapture log;
    auto defaults = UserDefaults::userDefaultsWithPath(path);
    EXPECT_EQ(log.count("User defaults at " + path + " cannot be read"), 1u);
    defaults->setObjectForKey(Value("added"), "new");
    defaults->removeObjectForKey("removed");
    platform::ErrorPtr error;
    EXPECT_FALSE(defaults->synchronize(&error));
    EXPECT_TRUE(error);
    EXPECT_TRUE(fs::is_symlink(path));

    fs::remove(path);
    fs::rename(saved, path);
    ASSERT_TRUE(defaults->synchronize());
    EXPECT_EQ(defaults->objectForKey("old"), Value("kept"));
    auto reloaded = UserDefaults::userDefaultsWithPath(path);
    EXPECT_EQ(reloaded->objectForKey("old"), Value("kept"));
    EXPECT_EQ(reloaded->objectForKey("new"), Value("added"));
    EXPECT_TRUE(reloaded->objectForKey("removed").isNil());
}
