/*
 * Exercises the storage controller through the storage fixture: how it follows account changes,
 * announces writes and passes paths on to its storage. Except in the assembly test, the
 * controllers are built over the fixture's one factory and one notification center, so a sign-in
 * reaches them through that shared state. Expected folders follow from scope and account, which
 * makes the order of sign-ins and writes within a test part of what it checks.
 */
#include "kit/storage/VNKKeyedArchiver.h"
#include "kit/storage/VNKStorageController.h"
#include "kit/storage/provider/VNKStorageComponentAssembly.h"
#include "tests/kit/storage/StorageTestSupport.h"

using platform::foundation::Data;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// Keeps the callbacks in order of arrival, so comparing the whole vector checks their order and
// number at once.
struct RecordingStorageDelegate : VNKStorageControllerDelegate {
    std::vector<std::string> calls;
    void storageControllerWillUnloadUserData(VNKStorageController&) override { calls.push_back("will unload"); }
    void storageControllerDidLoadUserData(VNKStorageController&) override { calls.push_back("did load"); }
};

}  // namespace

class StorageControllerTest : public StorageTest {
protected:
    std::shared_ptr<VNKStorageController> controllerIn(VNKStorageScope scope, const VNKStorageGroup& group = "Sync") {
        return VNKStorageController::initWithStorageProvider(factory, group, scope, center);
    }
    // The entry names announced as written while the returned token lives.
    platform::foundation::NotificationToken recordWrites(std::vector<std::string>& names) {
        // The observer holds the caller's vector by reference, so the vector must outlive the
        // token. The test below declares the vector first, which destroys it last.
        return center->addObserver(VNKStorageControllerDidFinishWriting, nullptr,
                                   [&names](const auto& n) { names.push_back(n.userInfo.objectForKey("name").stringValue()); });
    }
};

TEST_F(StorageControllerTest, OnlyCurrentUserControllersFollowTheAccountAndTellTheirDelegate) {
    auto current = controllerIn(VNKStorageScopeCurrentUser);
    auto primary = controllerIn(VNKStorageScopePrimaryUser);
    auto all = controllerIn(VNKStorageScopeAllUsers);
    // This array is the delegates' only owner, which lets the test end one's life at a chosen
    // moment further down.
    std::shared_ptr<RecordingStorageDelegate> delegates[] = {std::make_shared<RecordingStorageDelegate>(),
                                                             std::make_shared<RecordingStorageDelegate>(),
                                                             std::make_shared<RecordingStorageDelegate>()};
    current->setDelegate(delegates[0]);
    primary->setDelegate(delegates[1]);
    all->setDelegate(delegates[2]);

    // Written with nobody signed in, so this entry must disappear at the sign-in to 42 and come
    // back at signIn(0).
    ASSERT_TRUE(current->writeDictionaryWithName(Dictionary{{"who", Value("nobody")}}, "entry"));
    signIn(42);
    EXPECT_EQ(delegates[0]->calls, (std::vector<std::string>{"will unload", "did load"}));
    EXPECT_TRUE(delegates[1]->calls.empty());
    EXPECT_TRUE(delegates[2]->calls.empty());

    EXPECT_FALSE(current->dictionaryWithName("entry"));  // the same controller now serves account 42
    // Same name, other value: the read after signIn(0) can then tell which account's folder it
    // came from.
    ASSERT_TRUE(current->writeDictionaryWithName(Dictionary{{"who", Value("42")}}, "entry"));
    signIn(0);
    EXPECT_EQ(current->dictionaryWithName("entry"), (Dictionary{{"who", Value("nobody")}}));

    delegates[0].reset();  // held weakly: a gone delegate is simply not called
    // No expectation follows. The step passes when the account change gets through without the
    // delegate that was just destroyed.
    signIn(42);
}

TEST_F(StorageControllerTest, CopiesShareTheFilesButNotTheDelegate) {
    auto original = controllerIn(VNKStorageScopeCurrentUser);
    auto delegate = std::make_shared<RecordingStorageDelegate>();
    auto copy = original->copy();
    // Set after the copy was made, so the next line shows that a delegate given to the copy does
    // not reach the original.
    copy->setDelegate(delegate);
    EXPECT_EQ(original->delegate(), nullptr);
    EXPECT_EQ(copy->storage(), original->storage());
    ASSERT_TRUE(copy->writeDataWithName(Data::fromString("x"), "shared"));
    EXPECT_EQ(original->dataWithName("shared"), Data::fromString("x"));
    signIn(5);
    // The two calls are the unload and the load of one sign-in, so the copy follows the account by
    // itself.
    EXPECT_EQ(delegate->calls.size(), 2u);
}

TEST_F(StorageControllerTest, DictionaryAndDataWritesAreAnnouncedWithTheirName) {
    auto controller = controllerIn(VNKStorageScopeAllUsers);
    std::vector<std::string> written;
    auto token = recordWrites(written);

    // The label is also the expected announcement, so it must equal the entry name used inside the
    // write function.
    struct Case {
        const char* what;
        std::function<bool()> write;
        bool announced;
        bool succeeds;
    };
    const Case cases[] = {
        {"dictionary",
         [&] {
             return controller->writeDictionaryWithName(Dictionary{{"a", Value(1)}}, "dictionary");
         },
         true, true},
        {"nil data", [&] { return controller->writeDataWithName(std::nullopt, "nil data"); }, true, true},
        {"../refused", [&] { return controller->writeDataWithName(Data::fromString("x"), "../refused"); }, true, false},
        {"archive", [&] { return controller->archiveObjectWithName(Value("v"), "archive"); }, false, true},
        {"field archive",
         [&] {
             // Neither way of archiving is announced, even though both succeed; only the
             // dictionary and data writers post the notification.
             auto archiver = controller->keyedArchiverWithName("field archive");
             archiver->encodeBoolForKey(true, "b");
             return archiver->finishEncoding();
         },
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        written.clear();
        // The write runs inside this check, so it has to stay ahead of the comparison below. For
        // "../refused" it returns false and the name is announced all the same: an observer learns
        // that a write ended, not that it worked.
        EXPECT_EQ(c.write(), c.succeeds);
        EXPECT_EQ(written, c.announced ? std::vector<std::string>{c.what} : std::vector<std::string>{});
    }
}

TEST_F(StorageControllerTest, FilePathsAndQuestionsGoToTheStorage) {
    auto controller = controllerIn(VNKStorageScopeCurrentUser, "Media");
    EXPECT_TRUE(controller->supportsFileStorage());
    // Without a name the answer is the group's folder itself, here the signed-out user's.
    EXPECT_EQ(controller->pathForFileWithName(std::nullopt), base + "/_NoAccount/Media");
    EXPECT_EQ(controller->pathForFileWithName("poster.jpg"), base + "/_NoAccount/Media/poster.jpg");
    EXPECT_EQ(VNKStorageController::pathWithBase("/a", {"b", "c"}), "/a/b/c");
    EXPECT_FALSE(controller->currentUserIsPrimaryUser());
    signIn(1);
    EXPECT_TRUE(controller->currentUserIsPrimaryUser());
    EXPECT_EQ(controller->pathForFileWithName(std::nullopt), base + "/1/Media");
}

TEST_F(StorageControllerTest, TheAssemblyHandsOutNewControllersOverOneProvider) {
    VNKStorageComponentAssembly assembly;
    auto first = assembly.storageControllerInAllUsersScopeWithGroup("Metrics");
    auto second = assembly.storageControllerInAllUsersScopeWithGroup("Metrics");
    EXPECT_NE(first, second);
    EXPECT_EQ(first->storage()->storageProvider(), second->storage()->storageProvider());
    EXPECT_EQ(assembly.storageProvider(), first->storage()->storageProvider());
    EXPECT_EQ(assembly.storageControllerInCurrentUserScopeWithGroup("Sync")->scope(), VNKStorageScopeCurrentUser);
    EXPECT_EQ(assembly.storageControllerInPrimaryUserScopeWithGroup("Sync")->scope(), VNKStorageScopePrimaryUser);
    // The assembly was given no path, yet the file turns up below the fixture's base folder, in
    // the all-users directory.
    ASSERT_TRUE(first->writeDataWithName(Data::fromString("m"), "queue"));
    EXPECT_EQ(readFile("_Global/Metrics/queue"), "m");
}
