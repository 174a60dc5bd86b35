#include "kit/storage/VNKKeyedArchiver.h"
#include "kit/storage/VNKPersistentObject.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "tests/kit/storage/StorageTestSupport.h"
#include "tests/support/DescriptorShortage.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

using platform::foundation::Value;

namespace {

// Saves its token through "_token", a masked form, as a manager keeping a secret out of its
// entry would.
class PlaybackHistoryManager : public VNKPersistentObject {
    VN_CLASS(PlaybackHistoryManager, VNKPersistentObject)
    using VNKPersistentObject::VNKPersistentObject;

    std::string lastItem;
    int64_t playCount = 0;
    std::string token;
    std::function<void()> duringLoad;

    std::vector<std::string> persistentKeys() const override { return {"lastItem", "playCount", "token"}; }
    bool respondsToSaveGetterForKey(const std::string& key) const override { return key == "token"; }
    Value valueForKey(const std::string& key) const override {
        if (key == "lastItem") return lastItem.empty() ? Value() : Value(lastItem);
        if (key == "playCount") return Value(playCount);
        if (key == "token") return Value(token);
        if (key == "_token") return Value("masked:" + token.substr(0, 2));
        return {};
    }
    void setValueForKey(const Value& value, const std::string& key) override {
        if (key == "lastItem" && duringLoad) duringLoad();
        if (key == "lastItem") lastItem = value.string() ? *value.string() : "";
        if (key == "playCount") playCount = value.intValue();  // nil: 0
        if (key == "token") token = value.string() ? *value.string() : "";
    }
};

// A save queue that has not come round to its jobs yet, as on a busy or slow device: they wait
// until someone waits for the queue, and then (as on any serial queue) run before that wait ends.
class BehindSaveScheduler : public VNKSerialScheduler {
public:
    void scheduleAsync(VNKSchedulerJob job) override {
        std::lock_guard g(m_);
        waiting_.push_back(std::move(job));
    }
    void scheduleSync(const VNKSchedulerJob& job) override {
        for (;;) {
            VNKSchedulerJob next;
            {
                std::lock_guard g(m_);
                if (waiting_.empty()) break;
                next = std::move(waiting_.front());
                waiting_.pop_front();
            }
            next();
        }
        job();
    }
    void checkedScheduleSync(const VNKSchedulerJob& job) override { scheduleSync(job); }
    std::string name() const override { return "behind"; }

private:
    std::mutex m_;
    std::deque<VNKSchedulerJob> waiting_;
};

// Gives the history managers save queues that lag behind; every other scheduler is the usual one.
class BehindSavesFactory : public VNKGCDSchedulerFactory {
public:
    std::shared_ptr<VNKSerialScheduler> serialSchedulerWithName(const std::string& name) override {
        if (name.starts_with("PlaybackHistoryManager.saveScheduler")) return std::make_shared<BehindSaveScheduler>();
        return VNKGCDSchedulerFactory::serialSchedulerWithName(name);
    }
};

}  // namespace

class PersistentObjectTest : public StorageTest {
protected:
    ScopedFeatureAssistantProvider assistants;

    std::shared_ptr<PlaybackHistoryManager> make() {
        return vn::make<PlaybackHistoryManager>(
            VNKStorageController::initWithStorageProvider(factory, "History", VNKStorageScopeCurrentUser, center));
    }
    void saveAndWait(const std::shared_ptr<PlaybackHistoryManager>& manager) {
        bool done = false;
        manager->saveWithCompletionHandler([&done] { done = true; });
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return done; }));
    }
    // Waits for every save already handed to the object's save scheduler.
    static void drainSaves(const std::shared_ptr<PlaybackHistoryManager>& manager) {
        manager->saveScheduler()->scheduleSync([] {});
    }
};

TEST_F(PersistentObjectTest, SavedKeysLoadIntoTheNextInstance) {
    auto first = make();
    EXPECT_EQ(first->objectName(), "PlaybackHistoryManager");
    EXPECT_EQ(first->lastItem, "");
    EXPECT_EQ(first->playCount, 0);
    first->lastItem = "/library/metadata/7";
    first->playCount = 3;
    first->token = "secret-token";
    saveAndWait(first);
    EXPECT_TRUE(exists("_NoAccount/History/PlaybackHistoryManager"));

    auto second = make();
    EXPECT_EQ(second->lastItem, "/library/metadata/7");
    EXPECT_EQ(second->playCount, 3);
    EXPECT_EQ(second->token, "masked:se");  // saved through "_token", loaded into "token"
}

TEST_F(PersistentObjectTest, MissingKeysKeepTheirDefaultsAndExtraKeysAreIgnored) {
    auto controller = VNKStorageController::initWithStorageProvider(factory, "History", VNKStorageScopeCurrentUser, center);
    auto archiver = controller->keyedArchiverWithName("PlaybackHistoryManager");
    archiver->encodeObjectForKey(Value("/library/metadata/9"), "lastItem");
    archiver->encodeObjectForKey(Value("surplus"), "retired");
    ASSERT_TRUE(archiver->finishEncoding());
    auto manager = make();
    EXPECT_EQ(manager->lastItem, "/library/metadata/9");
    EXPECT_EQ(manager->playCount, 0);
    EXPECT_EQ(manager->token, "");
}

// An entry this release cannot read (cut short, or archived by a newer release) loads as the
// defaults; the next save then writes them, but beside the old entry, never over it.
TEST_F(PersistentObjectTest, AnUnreadableEntryIsKeptAsideBeforeTheDefaultsAreSaved) {
    const std::string entry = "_NoAccount/History/PlaybackHistoryManager";
    auto first = make();
    first->lastItem = "/library/metadata/7";
    saveAndWait(first);
    const std::string saved = readFile(entry);
    std::string newer = saved;
    const auto version = newer.find("$version");
    ASSERT_NE(version, std::string::npos);
    ASSERT_EQ(newer[version + 8], '\x01');
    newer[version + 8] = '\x02';
    for (const std::string& unreadable : {saved.substr(0, saved.size() - 1), newer}) {
        std::filesystem::remove(base + "/" + entry + ".corrupt");
        writeFile(entry, unreadable);
        auto second = make();
        EXPECT_EQ(second->lastItem, "");
        second->playCount = 1;
        saveAndWait(second);
        EXPECT_EQ(readFile(entry + ".corrupt"), unreadable);
        EXPECT_EQ(make()->playCount, 1);
    }
}

// An entry that cannot be read at load (no descriptor left for a while) still holds what was
// saved: the object starts from its defaults, but no save writes them over the entry, and the
// next instance that can read it has the saved values.
TEST_F(PersistentObjectTest, AnEntryThatCannotBeReadAtLoadIsNotWrittenOver) {
    const std::string entry = "_NoAccount/History/PlaybackHistoryManager";
    auto first = make();
    first->lastItem = "/library/metadata/7";
    first->playCount = 3;
    saveAndWait(first);
    const std::string saved = readFile(entry);

    std::shared_ptr<PlaybackHistoryManager> second;
    {
        vorn::test::DescriptorShortage shortage;
        ASSERT_TRUE(shortage.inEffect());
        second = make();
    }
    EXPECT_EQ(second->lastItem, "");
    second->playCount = 1;
    saveAndWait(second);
    EXPECT_EQ(readFile(entry), saved);
    EXPECT_FALSE(exists(entry + ".corrupt"));

    auto third = make();
    EXPECT_EQ(third->lastItem, "/library/metadata/7");
    EXPECT_EQ(third->playCount, 3);
}

TEST_F(PersistentObjectTest, AnAccountChangeSavesForTheOutgoingUserOnly) {
    auto manager = make();
    manager->lastItem = "/signed/out";
    signIn(42);  // saves into _NoAccount, then reloads 42's (nothing: defaults)
    drainSaves(manager);
    EXPECT_EQ(manager->lastItem, "");
    EXPECT_FALSE(exists("42/History/PlaybackHistoryManager"));
    signIn(0);
    drainSaves(manager);
    EXPECT_EQ(manager->lastItem, "/signed/out");
}

TEST_F(PersistentObjectTest, SavesBetweenUnloadAndLoadFinishAtOnceAndWriteNothing) {
    auto manager = make();
    factory->willUnloadUserData();
    drainSaves(manager);
    EXPECT_TRUE(manager->ignoreSaveEvents());
    manager->lastItem = "/while/switching";
    bool called = false;
    manager->saveWithCompletionHandler([&called] { called = true; });
    EXPECT_TRUE(called);
    drainSaves(manager);
    auto stored = make();
    EXPECT_NE(stored->lastItem, "/while/switching");
    factory->didLoadUserData();
    EXPECT_FALSE(manager->ignoreSaveEvents());
}

TEST_F(PersistentObjectTest, EnteringTheBackgroundSavesInsideABackgroundTask) {
    auto manager = make();
    manager->playCount = 11;
    // Objects that other suites of the same program keep alive answer the notification too when
    // the suites share one process, and a task of theirs begun in an earlier test stays open when
    // that test's end drops its completion from the main queue: only the tasks begun here count.
    const auto before = platform::foundation::BackgroundTasks::activeCount();
    platform::foundation::NotificationCenter::defaultCenter()->post(platform::foundation::ApplicationDidEnterBackgroundNotification);
    EXPECT_GE(platform::foundation::BackgroundTasks::activeCount(), before + 1);
    ASSERT_TRUE(vorn::test::pumpUntil([before] { return platform::foundation::BackgroundTasks::activeCount() <= before; }));
    EXPECT_EQ(make()->playCount, 11);
}

TEST_F(PersistentObjectTest, TerminationWritesTheEntryBeforeTheNotificationReturnsAfterEarlierSaves) {
    auto manager = make();
    manager->playCount = 4;
    manager->save();  // still on the save queue when the app hears it terminates
    manager->playCount = 5;
    platform::foundation::NotificationCenter::defaultCenter()->post(platform::foundation::ApplicationWillTerminateNotification);
    // Nothing is pumped or drained: the process would end here.
    EXPECT_EQ(make()->playCount, 5);
    drainSaves(manager);
    EXPECT_EQ(make()->playCount, 5);
}

// Managers save from their own queues whenever their state changes, also while the main thread
// loads the signed-in user's values: such a save must not write the half-loaded state over the
// entry being loaded.
TEST_F(PersistentObjectTest, ASaveFromAnotherQueueDuringTheLoadLeavesTheNewUsersEntryAlone) {
    auto manager = make();
    signIn(42);
    manager->lastItem = "/forty/two";
    manager->playCount = 42;
    saveAndWait(manager);
    signIn(0);
    manager->playCount = 7;
    manager->duringLoad = [&] {
        manager->duringLoad = nullptr;
        std::thread([&] { manager->save(); }).join();
    };
    signIn(42);
    drainSaves(manager);
    EXPECT_EQ(manager->lastItem, "/forty/two");
    EXPECT_EQ(manager->playCount, 42);
    auto stored = make();
    EXPECT_EQ(stored->lastItem, "/forty/two");
    EXPECT_EQ(stored->playCount, 42);
}

// A user who signs out and back in before the save made on leaving has been written gets that
// save back, not the older entry; and the older entry is not then saved over the user's own.
TEST_F(PersistentObjectTest, SigningBackInBeforeTheLastSaveIsWrittenLoadsThatSave) {
    assistants.provider->schedulerFactory = vn::make<BehindSavesFactory>();
    auto manager = make();
    signIn(42);
    manager->lastItem = "/forty/two/first";
    manager->save();
    drainSaves(manager);
    manager->lastItem = "/forty/two/last";
    manager->playCount = 42;
    signIn(7);
    signIn(42);
    EXPECT_EQ(manager->lastItem, "/forty/two/last");
    EXPECT_EQ(manager->playCount, 42);

    signIn(7);
    drainSaves(manager);
    signIn(42);
    drainSaves(manager);
    auto stored = make();
    EXPECT_EQ(stored->lastItem, "/forty/two/last");
    EXPECT_EQ(stored->playCount, 42);
}
