/*
 * Checks the disk storage and the user defaults storage against real files in a sandbox, from
 * plain round trips to damaged, replaced and unreachable entries. Most tests take a storage from
 * the fixture's factory, change the account or plant bytes behind the storage's back, then compare
 * the returned value, the files on disk and the lines in the log. A storage finds its folder from
 * the scope and the account at the time of the call, so sign-ins between calls decide where an
 * entry is looked for.
 */
#include "kit/storage/VNKKeyedArchiver.h"
#include "kit/storage/VNKUserDefaultsStorage.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/PropertyList.h"
#include "tests/kit/storage/StorageTestSupport.h"

#include <atomic>
#include <unistd.h>

using platform::foundation::Data;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

const std::string writeAssertion = "Invalid parameter not satisfying: [self isValidScopeForWriting:scope]";

// A class of the tests' own, to show that objects beyond the plain value types survive archiving.
// It carries one field, and the key used for encoding must match the one used for decoding.
class ArchivedTrack : public platform::runtime::Object, public platform::foundation::Coding {
    VN_CLASS(ArchivedTrack, Object)
    std::string title;
    void encodeWithCoder(platform::foundation::KeyedArchiver& coder) const override { coder.encodeObjectForKey(Value(title), "title"); }
    // Unarchiving finds the class by its registered name, so this has to run before a track is
    // read back. Both tests that use tracks call it, which lets either run alone.
    static void registerOnce() {
        platform::foundation::KeyedUnarchiver::registerClass("ArchivedTrack", [](platform::foundation::KeyedUnarchiver& coder) {
            auto track = std::make_shared<ArchivedTrack>();
            track->title = coder.decodeStringForKey("title").value_or("");
            return track;
        });
    }
};

// The observers append to the caller's vector by reference, and the tokens go to the caller too.
// Declare the vector before the tokens, so that the observers are gone before it is.
void recordUserDataNotifications(const std::shared_ptr<platform::foundation::NotificationCenter>& center, std::vector<std::string>& seen,
                                 std::vector<platform::foundation::NotificationToken>& tokens) {
    // Both names feed one vector, which is what lets a test check that the unload comes before the
    // load.
    for (const auto& name : {VNKStorageProviderWillUnloadUserData, VNKStorageProviderDidLoadUserData})
        tokens.push_back(center->addObserver(name, nullptr, [&seen](const auto& n) { seen.push_back(n.name); }));
}

}  // namespace

TEST(VNKAbstractStorage, OnlyTheCurrentUserAndAllUsersScopesAreWritable) {
    // 1 is the current user, 2 the primary user and 3 all users. The values 0, 4 and -1 name no
    // scope and must be refused as well.
    const std::pair<VNKStorageScope, bool> cases[] = {{1, true}, {3, true}, {2, false}, {0, false}, {4, false}, {-1, false}};
    for (auto [scope, writable] : cases) EXPECT_EQ(VNKAbstractStorage::isValidScopeForWriting(scope), writable) << scope;
}

TEST_F(StorageTest, EntriesLandInTheFolderOfTheScopesUser) {
    // This one storage serves the whole test. Its writes go to _NoAccount, then to 42, so the
    // folder is worked out for each call and not when the storage is made.
    auto storage = factory->storageWithGroup("Sync");
    const Dictionary entry{{"k", Value("v")}};
    ASSERT_TRUE(storage->writeDictionaryWithName(entry, "signedOut", VNKStorageScopeCurrentUser));
    ASSERT_TRUE(storage->writeDictionaryWithName(entry, "shared", VNKStorageScopeAllUsers));
    signIn(42);
    EXPECT_TRUE(exists("42/Sync"));  // made when the new user's data loaded
    ASSERT_TRUE(storage->writeDictionaryWithName(entry, "signedIn", VNKStorageScopeCurrentUser));
    // With no group the folder level drops out, and the entry lies directly in the user's folder
    // as 42/loose.
    auto ungrouped = factory->storageWithGroup(std::nullopt);
    ASSERT_TRUE(ungrouped->writeDataWithName(Data::fromString("x"), "loose", VNKStorageScopeCurrentUser));

    for (const char* path : {"_NoAccount/Sync/signedOut", "_Global/Sync/shared", "42/Sync/signedIn", "42/loose"})
        EXPECT_TRUE(exists(path)) << path;
    // The entry still exists under _NoAccount, but the current user is 42 now, so the same name
    // and scope find nothing.
    EXPECT_FALSE(storage->dictionaryWithName("signedOut", VNKStorageScopeCurrentUser));
    EXPECT_EQ(storage->dictionaryWithName("shared", VNKStorageScopeAllUsers), entry);
    signIn(0);
    EXPECT_EQ(storage->dictionaryWithName("signedOut", VNKStorageScopeCurrentUser), entry);

    // Nobody is signed in at this point, hence _NoAccount for scope 1. The primary user is folder
    // "1" whoever is signed in.
    const std::pair<VNKStorageScope, std::optional<std::string>> users[] = {
        {1, "_NoAccount"}, {2, "1"}, {3, "_Global"}, {0, std::nullopt}, {7, std::nullopt}};
    for (auto [scope, user] : users) EXPECT_EQ(factory->userIdentifierForScope(scope), user) << scope;
    // One line for each of the two values that are no scope, 0 and 7.
    EXPECT_EQ(log.count("Reason: 'Unreachable code'"), 2u);
    EXPECT_FALSE(factory->currentUserIsPrimaryUser());
    signIn(1);
    EXPECT_TRUE(factory->currentUserIsPrimaryUser());
}

TEST_F(StorageTest, AccountControllerChangesUnloadAndLoadUserData) {
    std::vector<std::string> seen;
    std::vector<platform::foundation::NotificationToken> tokens;
    recordUserDataNotifications(center, seen, tokens);
    signIn(42);
    EXPECT_EQ(seen, (std::vector<std::string>{VNKStorageProviderWillUnloadUserData, VNKStorageProviderDidLoadUserData}));

    // Cleared before each step, so each comparison holds only the notifications of that step.
    seen.clear();
    auto other = vn::make<FakeAccountController>(manager);
    factory->setAccountController(other);
    EXPECT_EQ(seen, (std::vector<std::string>{VNKStorageProviderWillUnloadUserData, VNKStorageProviderDidLoadUserData}));
    // The replaced controller must let go of the factory, or its later account changes would still
    // unload and load data here.
    EXPECT_EQ(controller->delegate(), nullptr);

    seen.clear();
    // A second factory on the same center, so the observers above hear it too. It starts without
    // an account controller.
    auto fresh = std::make_shared<VNKStorageFactory>(platform::foundation::FileManager::defaultManager(), nullptr, center, base);
    fresh->setAccountController(controller);  // the first controller: nothing to unload
    EXPECT_EQ(seen, std::vector<std::string>{VNKStorageProviderDidLoadUserData});
}

TEST_F(StorageTest, EntriesReadBackAsWrittenAndNilRemovesThem) {
    ArchivedTrack::registerOnce();
    auto storage = factory->storageWithGroup("Player");
    auto track = std::make_shared<ArchivedTrack>();
    track->title = "Intro";

    // An entry that was never written is an ordinary case: reading it gives nil, removing it
    // succeeds, and neither may log. The check for an empty log must therefore stay ahead of the
    // damaged archive below.
    EXPECT_TRUE(storage->unarchiveObjectWithName("never", VNKStorageScopeAllUsers).isNil());
    EXPECT_FALSE(storage->keyedUnarchiverWithName("never", VNKStorageScopeAllUsers));
    EXPECT_TRUE(storage->writeDataWithName(std::nullopt, "never", VNKStorageScopeAllUsers));
    EXPECT_TRUE(log.lines().empty());

    ASSERT_TRUE(storage->archiveObjectWithName(Value(track), "track", VNKStorageScopeAllUsers));
    auto back = storage->unarchiveObjectWithName("track", VNKStorageScopeAllUsers).objectAs<ArchivedTrack>();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title, "Intro");

    ASSERT_TRUE(storage->writeDataWithName(Data::fromString("raw"), "bytes", VNKStorageScopeAllUsers));
    // Data is stored byte for byte, with no archive around it. That is why reading the same entry
    // as an object fails next.
    EXPECT_EQ(readFile("_Global/Player/bytes"), "raw");
    EXPECT_TRUE(storage->unarchiveObjectWithName("bytes", VNKStorageScopeAllUsers).isNil());  // not an archive: nil, logged
    EXPECT_EQ(log.count("is not a readable archive"), 1u);

    ASSERT_TRUE(storage->writeDataWithName(std::nullopt, "bytes", VNKStorageScopeAllUsers));
    // The entry was written as an archived object and is removed through the dictionary writer:
    // nil removes the file whatever kind of entry it holds.
    ASSERT_TRUE(storage->writeDictionaryWithName(std::nullopt, "track", VNKStorageScopeAllUsers));
    EXPECT_FALSE(exists("_Global/Player/bytes"));
    EXPECT_FALSE(exists("_Global/Player/track"));
}

TEST_F(StorageTest, PrimaryUserWritesAssertAndStillHappen) {
    auto storage = factory->storageWithGroup("Server");
    // The scope is not valid for writing and nobody is signed in, yet the call returns true and
    // the file lands in the primary user's folder. The assertion is only logged and does not stop
    // the write.
    ASSERT_TRUE(storage->writeDataWithName(Data::fromString("p"), "entry", VNKStorageScopePrimaryUser));
    EXPECT_EQ(readFile("1/Server/entry"), "p");
    EXPECT_EQ(log.count(writeAssertion), 1u);
}

TEST_F(StorageTest, FieldArchivesAreWrittenOnlyWhenFinishedAndToTheUserTheyWereMadeFor) {
    auto storage = factory->storageWithGroup("Ownership");
    {
        // Leaving the block destroys the archiver before finishEncoding was called, so no file may
        // appear.
        auto dropped = storage->keyedArchiverWithName("fields", VNKStorageScopeCurrentUser);
        dropped->encodeBoolForKey(true, "flag");
    }
    EXPECT_FALSE(exists("_NoAccount/Ownership/fields"));

    signIn(42);
    // The archiver is tied to account 42 from here on. Finishing it after the switch to 7 must
    // write to 42/Ownership/fields, or one user's fields would end up in another user's folder.
    auto archiver = storage->keyedArchiverWithName("fields", VNKStorageScopeCurrentUser);
    archiver->encodeBoolForKey(true, "flag");
    archiver->encodeIntegerForKey(-7, "count");
    archiver->encodeObjectForKey(Value("Alice"), "owner");
    signIn(7);  // the account changes before the archive is finished
    ASSERT_TRUE(archiver->finishEncoding());

    EXPECT_FALSE(exists("7/Ownership/fields"));
    // Reading goes by the account signed in now, so the test has to return to 42 to find the
    // entry.
    signIn(42);
    auto unarchiver = storage->keyedUnarchiverWithName("fields", VNKStorageScopeCurrentUser);
    ASSERT_TRUE(unarchiver);
    EXPECT_TRUE(unarchiver->decodeBoolForKey("flag"));
    EXPECT_EQ(unarchiver->decodeIntegerForKey("count"), -7);
    EXPECT_EQ(unarchiver->decodeObjectForKey("owner"), Value("Alice"));
    EXPECT_FALSE(unarchiver->containsValueForKey("missing"));
}

TEST_F(StorageTest, OldPropertyListDictionariesAreRewrittenAsArchives) {
    const Dictionary old{{"volume", Value(int64_t(7))}, {"name", Value("Den")}};
    // Planted directly on disk, because the storage itself writes dictionaries as archives.
    writeFile("_Global/Settings/prefs", platform::foundation::PropertyListSerialization::dataWithPropertyList(Value(old))->toString());
    auto storage = factory->storageWithGroup("Settings");
    EXPECT_EQ(storage->dictionaryWithName("prefs", VNKStorageScopeAllUsers), old);
    // Reads the raw file past the storage: if it unarchives, the first read has already replaced
    // the property list on disk. The last read then takes the archive path and must give the same
    // dictionary.
    Value archived = platform::foundation::KeyedUnarchiver::unarchivedObjectFromData(Data::fromString(readFile("_Global/Settings/prefs")));
    ASSERT_TRUE(archived.isDictionary());
    EXPECT_EQ(*archived.dictionary(), old);
    EXPECT_EQ(storage->dictionaryWithName("prefs", VNKStorageScopeAllUsers), old);
}

TEST_F(StorageTest, UnreadableDictionaryFilesAreMovedAsideOutsideTheReadOnlyScope) {
    auto storage = factory->storageWithGroup("Sync");
    // Scope 2 is the one that may not be written to, so there the damaged file must stay where it
    // is.
    const std::pair<VNKStorageScope, const char*> cases[] = {{1, "_NoAccount"}, {3, "_Global"}, {2, "1"}};
    for (auto [scope, user] : cases) {
        SCOPED_TRACE(user);
        const std::string entry = std::string(user) + "/Sync/state";
        writeFile(entry, "garbage \x01\x02");
        EXPECT_FALSE(storage->dictionaryWithName("state", scope));
        const bool readOnly = scope == VNKStorageScopePrimaryUser;
        EXPECT_EQ(exists(entry), readOnly);
        EXPECT_EQ(exists(entry + ".corrupt"), !readOnly);
        // Wherever the file ended up, its bytes are unchanged, so nothing of the user's entry is
        // lost.
        EXPECT_EQ(readFile(readOnly ? entry : entry + ".corrupt"), "garbage \x01\x02");
    }
    // A second unreadable copy keeps the first one.
    writeFile("_Global/Sync/state", "worse");
    // The loop left state.corrupt in this folder, so the second damaged file has to take the next
    // free name, state.corrupt-1.
    EXPECT_FALSE(storage->dictionaryWithName("state", VNKStorageScopeAllUsers));
    EXPECT_EQ(readFile("_Global/Sync/state.corrupt-1"), "worse");
}

// A damaged entry can hold any bytes, also arrays nested a million deep: the load must find it
// unreadable rather than overrun the stack, on every launch, while real archives nested as deep
// as values may be still load.
TEST_F(StorageTest, AnEntryNestedBeyondAnyArchiveIsUnreadableNotACrash) {
    auto storage = factory->storageWithGroup("Sync");
    // The file is written directly, since no archiver has to be able to produce such nesting.
    writeFile("_Global/Sync/state", std::string(1 << 21, '\x81') + '\0');
    EXPECT_FALSE(storage->dictionaryWithName("state", VNKStorageScopeAllUsers));
    // Being moved aside, the file is not met again by the next load.
    EXPECT_TRUE(exists("_Global/Sync/state.corrupt"));

    Dictionary deep{{"leaf", Value("kept")}};
    // Each pass wraps the dictionary once more, which puts "leaf" below 200 "child" levels. A
    // depth limit set too low would fail here.
    for (int level = 0; level < 200; ++level) deep = Dictionary{{"child", Value(deep)}};
    ASSERT_TRUE(storage->writeDictionaryWithName(deep, "deep", VNKStorageScopeAllUsers));
    EXPECT_EQ(storage->dictionaryWithName("deep", VNKStorageScopeAllUsers), deep);
}

namespace {

// Lands another queue's write on one file right after its first read, as a save on the sync queue
// does while the main thread loads the same entry.
class WriteAfterFirstReadFileManager : public platform::foundation::FileManager {
public:
    // The newer bytes go to disk exactly as given, so the caller must pass a finished archive.
    WriteAfterFirstReadFileManager(std::string path, Data newer) : path_(std::move(path)), newer_(std::move(newer)) {}
    std::optional<Data> contentsAtPath(const std::string& path, platform::ErrorPtr* outError) const override {
        // The bytes are read before the newer write lands, so the caller holds old content while
        // the file already has the new.
        auto bytes = FileManager::contentsAtPath(path, outError);
        // The path is compared first, so reads of other files do not use up the one write. The
        // exchange lets only the first matching read trigger it; later reads simply see the newer
        // file.
        if (path == path_ && !landed_.exchange(true)) writer_->writeDataAtomically(newer_, path);
        return bytes;
    }

private:
    std::string path_;
    Data newer_;
    mutable std::atomic<bool> landed_{false};
    // Writes go through the default manager and so never come back into this class.
    std::shared_ptr<FileManager> writer_ = FileManager::defaultManager();
};

}  // namespace

// What a read found unreadable or in the old format may have been replaced by a write since: the
// newer entry is neither moved aside nor overwritten by the migration of the older one.
TEST_F(StorageTest, AnEntryWrittenWhileAnOlderOneWasReadIsKept) {
    const Dictionary newer{{"generation", Value(2)}};
    const Dictionary old{{"generation", Value(1)}};
    const std::pair<const char*, std::string> cases[] = {
        {"unreadable", "garbage \x01\x02"},
        {"old format", platform::foundation::PropertyListSerialization::dataWithPropertyList(Value(old))->toString()},
    };
    for (const auto& [what, before] : cases) {
        SCOPED_TRACE(what);
        // Both cases use the same path, so files left by the first would otherwise decide the
        // second.
        std::filesystem::remove_all(base + "/_Global/Sync");
        writeFile("_Global/Sync/state", before);
        // The path must equal the one the storage builds for "state" in all-users scope, or the
        // newer write would never land and the test would show nothing.
        auto files = std::make_shared<WriteAfterFirstReadFileManager>(base + "/_Global/Sync/state",
                                                                      *VNKDiskStorage::archivedDataFromDictionary(newer));
        // Built directly rather than by the factory, so that it reads through the manager above.
        auto storage = vn::make<VNKDiskStorage>(factory, "Sync", files, base);
        // The first read returned garbage or generation 1, while the expected answer is generation
        // 2. The storage therefore has to look at the file again before it trusts, moves or
        // migrates what it read.
        EXPECT_EQ(storage->dictionaryWithName("state", VNKStorageScopeAllUsers), newer);
        // A fresh storage without the special manager confirms what is really on disk.
        EXPECT_EQ(factory->storageWithGroup("Sync")->dictionaryWithName("state", VNKStorageScopeAllUsers), newer);
        EXPECT_FALSE(exists("_Global/Sync/state.corrupt"));
    }
}

TEST_F(StorageTest, NamesAndComponentsThatCouldLeaveTheirFolderAreRefused) {
    auto storage = std::static_pointer_cast<VNKDiskStorage>(factory->storageWithGroup("Sync"));
    // The length of 5 keeps the zero byte and the x in the last name. Without it the string would
    // end at "nul", which is a harmless name.
    const std::string bad[] = {"", ".", "..", "../escape", "a/b", "/abs", std::string("nul\0x", 5)};
    for (const auto& name : bad) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(storage->writeDataWithName(Data::fromString("x"), name, VNKStorageScopeAllUsers));
        EXPECT_FALSE(storage->dataWithName(name, VNKStorageScopeAllUsers));
        // The bad name comes second, so checking only the first component would not be enough.
        EXPECT_FALSE(storage->pathForFileWithComponents({"ok", name}, VNKStorageScopeAllUsers));
    }
    EXPECT_FALSE(exists("_Global/escape"));
    EXPECT_FALSE(std::filesystem::exists(base + "/../escape"));
    // Seven names with three refused calls each make at least 21 lines.
    EXPECT_GE(log.count("it could leave its folder"), 3 * std::size(bad));

    // A storage can be made for this group, but its writes are refused. Followed literally,
    // _Global/../name would be a file directly in the base folder, which the check after the write
    // looks for.
    auto escaping = factory->storageWithGroup("..");
    EXPECT_FALSE(escaping->writeDataWithName(Data::fromString("x"), "name", VNKStorageScopeAllUsers));
    EXPECT_FALSE(exists("name"));
    EXPECT_EQ(storage->pathForFileWithComponents({}, VNKStorageScopeAllUsers), base + "/_Global/Sync");
    EXPECT_EQ(storage->pathForFileWithComponents({"Media", "1.jpg"}, VNKStorageScopeCurrentUser), base + "/_NoAccount/Sync/Media/1.jpg");
}

TEST_F(StorageTest, AWriteThatFailsHalfWayKeepsThePreviousEntryAndSaysSo) {
    auto storage = factory->storageWithGroup("Sync");
    const Dictionary first{{"generation", Value(1)}};
    ASSERT_TRUE(storage->writeDictionaryWithName(first, "state", VNKStorageScopeAllUsers));
    // The hook receives the temporary file's path. The first fault cuts that file to three bytes
    // and reports success, so the writer has to notice the damage itself; the second reports
    // failure.
    const std::function<bool(const std::string&)> faults[] = {
        [](const std::string& temp) { return ::truncate(temp.c_str(), 3) == 0; },  // shortened under us
        [](const std::string&) { return false; },                                  // gone before the rename
    };
    for (const auto& fault : faults) {
        platform::foundation::setAtomicWriteFaultHook(fault);
        EXPECT_FALSE(storage->writeDictionaryWithName(Dictionary{{"generation", Value(2)}}, "state", VNKStorageScopeAllUsers));
        // The hook is global to the process and must be cleared before anything else writes. The
        // check in between is an EXPECT for this reason: an ASSERT could return from the test with
        // the fault still set.
        platform::foundation::setAtomicWriteFaultHook(nullptr);
        // The entry's own file is intact after either fault, so generation 1 still loads and
        // nothing is moved aside as damaged.
        EXPECT_EQ(storage->dictionaryWithName("state", VNKStorageScopeAllUsers), first);
        EXPECT_FALSE(exists("_Global/Sync/state.corrupt"));
    }
    EXPECT_EQ(log.count("Error writing file"), 2u);
}

// An entry behind a link that leads to no file for now (a disk not mounted) is the user's still:
// no write takes the link's place until a read finds the entry there again.
TEST_F(StorageTest, AnEntryBehindALinkToNoFileIsNotWrittenOverUntilItIsBack) {
    auto storage = factory->storageWithGroup("Sync");
    const std::string path = base + "/_Global/Sync/state", target = base + "/unmounted/state";
    std::filesystem::create_directories(base + "/_Global/Sync");
    std::filesystem::create_symlink(target, path);
    // The result is the same as for a missing entry, but this case is logged, while a missing one
    // is silent.
    EXPECT_EQ(storage->dictionaryWithName("state", VNKStorageScopeAllUsers), std::nullopt);
    EXPECT_EQ(log.count("cannot be read"), 1u);
    // Replacing the link with a new file would hide the saved entry for good once its disk is
    // back.
    EXPECT_FALSE(storage->writeDictionaryWithName(Dictionary{{"generation", Value(0)}}, "state", VNKStorageScopeAllUsers));
    EXPECT_TRUE(std::filesystem::is_symlink(path));

    const Dictionary saved{{"generation", Value(1)}};
    writeFile("unmounted/state", platform::foundation::KeyedArchiver::archivedDataWithRootObject(Value(saved))->toString());
    // This successful read is what allows the write below, so the two cannot change places.
    EXPECT_EQ(storage->dictionaryWithName("state", VNKStorageScopeAllUsers), saved);
    EXPECT_TRUE(storage->writeDictionaryWithName(Dictionary{{"generation", Value(2)}}, "state", VNKStorageScopeAllUsers));
}

TEST_F(StorageTest, BackupFlagMarksTheGroupsFoldersOnly) {
    auto storage = factory->storageWithGroup("Sync");
    ASSERT_TRUE(storage->supportsFileStorage());
    EXPECT_FALSE(storage->excludeFilesFromBackup());
    storage->setExcludeFilesFromBackup(true);
    auto files = platform::foundation::FileManager::defaultManager();
    EXPECT_TRUE(storage->excludeFilesFromBackup());
    EXPECT_TRUE(files->isExcludedFromBackup(base + "/_Global/Sync"));
    EXPECT_TRUE(files->isExcludedFromBackup(base + "/_NoAccount/Sync"));
    // The folders above are shared with other groups and must stay in the backup, so only the
    // group's own folder is marked under each user.
    EXPECT_FALSE(files->isExcludedFromBackup(base));
    EXPECT_FALSE(files->isExcludedFromBackup(base + "/_Global"));

    auto attributes = storage->fileSystemAttributes();
    ASSERT_TRUE(attributes);
    EXPECT_GT(attributes->objectForKey(platform::foundation::FileSystemSize).uintValue(), 0u);
}

TEST_F(StorageTest, UserDefaultsStorageKeysAndArchivedValues) {
    ArchivedTrack::registerOnce();
    auto defaults = platform::foundation::UserDefaults::userDefaultsWithPath(root + "/suite.json");
    auto grouped = std::make_shared<VNKUserDefaultsStorage>(factory, "Sync", defaults);
    auto ungrouped = std::make_shared<VNKUserDefaultsStorage>(factory, std::nullopt, defaults);
    // A key is user, group and name joined by colons. Without a group the middle part is empty but
    // both colons stay, as in _NoAccount::X.
    EXPECT_EQ(grouped->keyWithName("X", VNKStorageScopeAllUsers), "_Global:Sync:X");
    EXPECT_EQ(ungrouped->keyWithName("X", VNKStorageScopeCurrentUser), "_NoAccount::X");

    auto track = std::make_shared<ArchivedTrack>();
    track->title = "Outro";
    const Dictionary values{{"plain", Value("text")}, {"track", Value(track)}};
    ASSERT_TRUE(grouped->writeDictionaryWithName(values, "tabs", VNKStorageScopeAllUsers));
    // The track is held as archived data inside the stored dictionary, and reading has to turn it
    // back into an object.
    EXPECT_TRUE(defaults->objectForKey("_Global:Sync:tabs").dictionary()->objectForKey("track").data());
    // A second defaults object on the same file sees the entry, so the write reached the disk
    // without a separate save.
    auto back = platform::foundation::UserDefaults::userDefaultsWithPath(root + "/suite.json");  // written at once
    auto read = std::make_shared<VNKUserDefaultsStorage>(factory, "Sync", back)->dictionaryWithName("tabs", VNKStorageScopeAllUsers);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->objectForKey("plain"), Value("text"));
    ASSERT_TRUE(read->objectForKey("track").objectAs<ArchivedTrack>());
    EXPECT_EQ(read->objectForKey("track").objectAs<ArchivedTrack>()->title, "Outro");

    ASSERT_TRUE(grouped->writeDataWithName(Data::fromString("d"), "raw", VNKStorageScopeAllUsers));
    EXPECT_EQ(grouped->dataWithName("raw", VNKStorageScopeAllUsers), Data::fromString("d"));
    ASSERT_TRUE(grouped->writeDataWithName(std::nullopt, "raw", VNKStorageScopeAllUsers));
    EXPECT_TRUE(defaults->objectForKey("_Global:Sync:raw").isNil());

    EXPECT_FALSE(grouped->supportsFileStorage());
    // This storage has no files, so a path request yields nothing and is logged as unreachable.
    // Callers have to ask supportsFileStorage first, which answers false.
    EXPECT_FALSE(grouped->pathForFileWithComponents({}, VNKStorageScopeAllUsers));
    EXPECT_EQ(log.count("Reason: 'Unreachable code'"), 1u);
}
