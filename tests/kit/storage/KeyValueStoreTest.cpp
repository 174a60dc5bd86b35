#include "kit/storage/VNKKeyValueStore.h"
#include "platform/base/Clock.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "tests/kit/storage/StorageTestSupport.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// A disk whose first dictionary write stalls until the test lets it go, as a slow flash write does.
class StallingDiskStorage : public VNKDiskStorage {
    VN_CLASS(StallingDiskStorage, VNKDiskStorage)
    using VNKDiskStorage::VNKDiskStorage;

    void waitUntilStalled() {
        std::unique_lock g(m_);
        cv_.wait(g, [this] { return stalled_; });
    }
    void letGo() {
        std::lock_guard g(m_);
        released_ = true;
        cv_.notify_all();
    }

protected:
    bool writeDictionaryAtLocation(const std::optional<Dictionary>& dictionary, const std::string& name,
                                   const VNKStorageLocation& location) override {
        {
            std::unique_lock g(m_);
            if (!stalled_) {
                stalled_ = true;
                cv_.notify_all();
                cv_.wait(g, [this] { return released_; });
            }
        }
        return VNKDiskStorage::writeDictionaryAtLocation(dictionary, name, location);
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool stalled_ = false;
    bool released_ = false;
};

// Reads of every file fail, as they do for a while when the process has no descriptor left,
// until the test lets them through again.
class FailingReadsFileManager : public platform::foundation::FileManager {
public:
    std::optional<platform::foundation::Data> contentsAtPath(const std::string& path, platform::ErrorPtr* outError) const override {
        if (!failing) return FileManager::contentsAtPath(path, outError);
        if (outError) *outError = platform::Error::make("NSPOSIXErrorDomain", EMFILE);
        return std::nullopt;
    }
    std::atomic<bool> failing = true;
};

}  // namespace

class KeyValueStoreTest : public StorageTest {
protected:
    KeyValueStoreTest() {
        writesToken = center->addObserver(VNKStorageControllerDidFinishWriting, nullptr, [this](const auto&) { ++writes; });
    }
    std::shared_ptr<VNKKeyValueStore> storeIn(VNKStorageScope scope, const std::string& name = "Tabs") {
        return VNKStorageController::initWithStorageProvider(factory, "Selected Tabs", scope, center)->keyValueStoreWithName(name);
    }
    // Moves the clock and runs every main-queue job that fell due meanwhile: a marker job due
    // last is submitted after every earlier timer, so once it ran they have too.
    void advance(double seconds) {
        bool reached = false;
        platform::dispatch::dispatchAfter(seconds, platform::dispatch::DispatchQueue::main(), [&reached] { reached = true; });
        clock->advance(seconds);
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return reached; }));
    }
    std::optional<Dictionary> stored(VNKStorageScope scope, const std::string& name = "Tabs") {
        return VNKStorageController::initWithStorageProvider(factory, "Selected Tabs", scope, center)->dictionaryWithName(name);
    }

    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    std::atomic<int> writes = 0;  // writes may come from other threads
    platform::foundation::NotificationToken writesToken;
};

TEST_F(KeyValueStoreTest, ARunOfChangesIsWrittenOnceAfterTheQuietTime) {
    auto store = storeIn(VNKStorageScopeAllUsers);
    for (int i = 0; i < 10; ++i) {
        store->setObjectForKey(Value(i), "tab");
        advance(0.5);
    }
    advance(9.4);  // 9.9 s after the last change
    EXPECT_EQ(writes, 0);
    advance(5.2);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(stored(VNKStorageScopeAllUsers), (Dictionary{{"tab", Value(9)}}));
    advance(60);
    EXPECT_EQ(writes, 1);
}

TEST_F(KeyValueStoreTest, SynchronizeResignActiveAndTeardownWriteAtOnce) {
    auto store = storeIn(VNKStorageScopeAllUsers);
    store->setObjectForKey(Value("a"), "k");
    store->synchronize();
    EXPECT_EQ(writes, 1);
    advance(20);
    EXPECT_EQ(writes, 1);  // the pending timer went with the write

    store->setObjectForKey(Value("b"), "k");
    platform::foundation::NotificationCenter::defaultCenter()->post(platform::foundation::ApplicationWillResignActiveNotification);
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(stored(VNKStorageScopeAllUsers), (Dictionary{{"k", Value("b")}}));

    store->setObjectForKey(Value("c"), "k");
    store.reset();
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(stored(VNKStorageScopeAllUsers), (Dictionary{{"k", Value("c")}}));
    advance(20);
    EXPECT_EQ(writes, 3);
}

// Ending on a termination signal, the app goes away from the foreground without resigning active:
// a change made just before must not go with it.
TEST_F(KeyValueStoreTest, TerminationWritesPendingChangesAtOnce) {
    auto store = storeIn(VNKStorageScopeAllUsers);
    store->setObjectForKey(Value("last"), "k");
    platform::foundation::NotificationCenter::defaultCenter()->post(platform::foundation::ApplicationWillTerminateNotification);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(stored(VNKStorageScopeAllUsers), (Dictionary{{"k", Value("last")}}));
}

TEST_F(KeyValueStoreTest, AnEmptyStoreRemovesItsEntryAndReloadDropsUnsavedValues) {
    auto store = storeIn(VNKStorageScopeAllUsers);
    store->setObjectForKey(Value(1), "only");
    store->synchronize();
    store->setObjectForKey(Value(2), "unsaved");
    store->reloadFromStorage();
    EXPECT_EQ(store->dictionary(), (Dictionary{{"only", Value(1)}}));

    store->removeObjectForKey("only");
    store->synchronize();
    EXPECT_FALSE(exists("_Global/Selected Tabs/Tabs"));
    EXPECT_TRUE(storeIn(VNKStorageScopeAllUsers)->allKeys().empty());

    store->setObjectForKey(Value(3), "again");
    store->reset();
    EXPECT_TRUE(store->dictionary().empty());
    EXPECT_FALSE(exists("_Global/Selected Tabs/Tabs"));
}

TEST_F(KeyValueStoreTest, APrimaryUserStoreNeverWrites) {
    writeFile("1/Selected Tabs/Tabs", "");
    auto store = storeIn(VNKStorageScopePrimaryUser);
    store->setObjectForKey(Value(1), "k");
    advance(20);
    store->synchronize();
    store->reset();
    store.reset();
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(readFile("1/Selected Tabs/Tabs"), "");
    EXPECT_EQ(log.count("isValidScopeForWriting"), 0u);
}

TEST_F(KeyValueStoreTest, AnAccountChangeSavesForTheOldUserAndLoadsTheNewOnes) {
    auto store = storeIn(VNKStorageScopeCurrentUser);
    store->setObjectForKey(Value("signed out"), "tab");
    signIn(42);
    EXPECT_EQ(stored(VNKStorageScopeCurrentUser), std::nullopt);  // 42 has nothing yet
    EXPECT_TRUE(store->dictionary().empty());
    store->setObjectForKey(Value("forty-two"), "tab");
    advance(15);
    signIn(0);
    EXPECT_EQ(store->objectForKey("tab"), Value("signed out"));
    signIn(42);
    EXPECT_EQ(store->objectForKey("tab"), Value("forty-two"));
}

// The store is written from more than one queue (a route's playback options, the settings at
// termination): a write that took its copy of the values before a change must not land after the
// write of the change and bring the older values back for the next launch.
TEST_F(KeyValueStoreTest, AWriteStalledOnTheDiskDoesNotOverwriteALaterOne) {
    auto storage = vn::make<StallingDiskStorage>(factory, "Selected Tabs", platform::foundation::FileManager::defaultManager(), base);
    auto store = VNKKeyValueStore::initWithStorageController(
        VNKStorageController::initWithStorage(storage, VNKStorageScopeAllUsers, center), "Tabs");
    store->setObjectForKey(Value("earlier"), "tab");
    std::thread first([&] { store->synchronize(); });
    storage->waitUntilStalled();

    store->setObjectForKey(Value("later"), "tab");
    std::mutex m;
    std::condition_variable cv;
    bool secondReturned = false;
    std::thread second([&] {
        store->synchronize();
        std::lock_guard g(m);
        secondReturned = true;
        cv.notify_all();
    });
    {
        // Room for the second write to overtake the stalled one; a store that keeps its writes in
        // order holds it back instead, and the window only passes.
        std::unique_lock g(m);
        cv.wait_for(g, std::chrono::milliseconds(300), [&] { return secondReturned; });
    }
    storage->letGo();
    first.join();
    second.join();

    EXPECT_EQ(stored(VNKStorageScopeAllUsers), (Dictionary{{"tab", Value("later")}}));
    EXPECT_EQ(writes, 2);
}

// A store whose entry could not be read at load starts without values. Until something is set or
// removed it has nothing of its own to write: resigning active or going away must leave the entry
// of the earlier run in place.
TEST_F(KeyValueStoreTest, AStoreThatChangedNothingLeavesTheStoredEntryAlone) {
    const Dictionary saved{{"tab", Value("downloads")}};
    {
        auto first = storeIn(VNKStorageScopeAllUsers);
        first->setObjectForKey(Value("downloads"), "tab");
        first->synchronize();
    }
    ASSERT_EQ(stored(VNKStorageScopeAllUsers), saved);
    const int writesBefore = writes;

    auto storage = vn::make<VNKDiskStorage>(factory, "Selected Tabs", std::make_shared<FailingReadsFileManager>(), base);
    auto store = VNKKeyValueStore::initWithStorageController(
        VNKStorageController::initWithStorage(storage, VNKStorageScopeAllUsers, center), "Tabs");
    EXPECT_TRUE(store->dictionary().empty());
    platform::foundation::NotificationCenter::defaultCenter()->post(platform::foundation::ApplicationWillResignActiveNotification);
    store->synchronize();
    store.reset();
    EXPECT_EQ(writes, writesBefore);
    EXPECT_EQ(stored(VNKStorageScopeAllUsers), saved);
}

// A store whose entry could not be read at load and that then changes a value must not write
// its few values over the entry, or every other value stored there is gone. While the entry
// cannot be read nothing is written; once it can, the changes are written onto what it holds.
TEST_F(KeyValueStoreTest, ChangesAfterALoadThatFailedAreWrittenOntoTheStoredValues) {
    const Dictionary saved{{"tab", Value("downloads")}, {"layout", Value("grid")}};
    struct Case {
        const char* name;
        std::function<void(VNKKeyValueStore&)> change;
        Dictionary expected;
    } cases[] = {
        {"a value set", [](VNKKeyValueStore& store) { store.setObjectForKey(Value("list"), "layout"); },
         Dictionary{{"tab", Value("downloads")}, {"layout", Value("list")}}},
        {"a value removed", [](VNKKeyValueStore& store) { store.removeObjectForKey("tab"); }, Dictionary{{"layout", Value("grid")}}},
    };
    for (const auto& c : cases) {
        {
            auto first = storeIn(VNKStorageScopeAllUsers);
            first->reset();
            for (const auto& [key, value] : saved) first->setObjectForKey(value, key);
            first->synchronize();
        }
        ASSERT_EQ(stored(VNKStorageScopeAllUsers), saved) << c.name;

        auto files = std::make_shared<FailingReadsFileManager>();
        auto storage = vn::make<VNKDiskStorage>(factory, "Selected Tabs", files, base);
        auto store = VNKKeyValueStore::initWithStorageController(
            VNKStorageController::initWithStorage(storage, VNKStorageScopeAllUsers, center), "Tabs");
        c.change(*store);
        store->synchronize();
        EXPECT_EQ(stored(VNKStorageScopeAllUsers), saved) << c.name << ": written while the entry could not be read";

        files->failing = false;
        store->synchronize();
        EXPECT_EQ(stored(VNKStorageScopeAllUsers), c.expected) << c.name;
        EXPECT_EQ(store->dictionary(), c.expected) << c.name;
    }
}

// A store reset after such a load (the user's "reset to defaults") removes the entry: nothing is
// left there to lose, and what is set after is written as usual.
TEST_F(KeyValueStoreTest, ValuesSetAfterAResetFollowingALoadThatFailedAreWritten) {
    {
        auto first = storeIn(VNKStorageScopeAllUsers);
        first->setObjectForKey(Value("downloads"), "tab");
        first->synchronize();
    }
    auto storage = vn::make<VNKDiskStorage>(factory, "Selected Tabs", std::make_shared<FailingReadsFileManager>(), base);
    auto store = VNKKeyValueStore::initWithStorageController(
        VNKStorageController::initWithStorage(storage, VNKStorageScopeAllUsers, center), "Tabs");
    store->reset();
    store->setObjectForKey(Value("list"), "layout");
    store->synchronize();
    EXPECT_EQ(stored(VNKStorageScopeAllUsers), (Dictionary{{"layout", Value("list")}}));
}
