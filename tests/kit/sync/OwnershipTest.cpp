#include "kit/sync/VNKOwnershipManager.h"
#include "tests/kit/sync/SyncTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vorn::test;

namespace {

struct RecordingOwnershipDelegate : VNKOwnershipManagerDelegate {
    void ownershipManagerOwnerWillResignActiveUser(VNKOwnershipManager&) override { calls.push_back("will resign"); }
    void ownershipManagerOwnerDidBecomeActiveUser(VNKOwnershipManager&) override { calls.push_back("did become"); }
    std::vector<std::string> calls;
};

}  // namespace

class OwnershipTest : public SyncTest {
protected:
    std::shared_ptr<VNKOwnershipManager> makeManager() {
        return VNKOwnershipManager::initWithNameStorageControllerAccountController("Sync", storage,
                                                                                   vn::make<FakeAccountController>(manager));
    }
};

TEST_F(OwnershipTest, OwnerIsTakenOnceKeptAcrossRestartsAndGivenUpOnlyByTheOwner) {
    auto ownership = makeManager();
    EXPECT_FALSE(ownership->owned());
    EXPECT_FALSE(ownership->currentUserCanBecomeOwner());  // nobody signed in
    EXPECT_FALSE(ownership->becomeOwner());

    signIn(7);
    EXPECT_TRUE(ownership->currentUserCanBecomeOwner());
    EXPECT_TRUE(ownership->becomeOwner());
    EXPECT_FALSE(ownership->becomeOwner());
    EXPECT_EQ(ownership->userID(), 7);

    // A new manager over the same storage reads the owner back.
    auto restarted = makeManager();
    EXPECT_TRUE(restarted->owned());
    EXPECT_EQ(restarted->userID(), 7);

    signIn(8);
    EXPECT_FALSE(restarted->ownedByCurrentUser());
    EXPECT_FALSE(restarted->resignOwner());
    EXPECT_EQ(makeManager()->userID(), 7);

    signIn(7);
    EXPECT_TRUE(restarted->resignOwner());
    EXPECT_FALSE(restarted->owned());
    auto again = makeManager();
    EXPECT_FALSE(again->owned());
    EXPECT_EQ(again->ownerDisplayName(), std::nullopt);
    EXPECT_TRUE(again->setOwnerWithDisplayName(9, std::string("nine")));
    EXPECT_FALSE(again->setOwnerWithDisplayName(10, std::string("ten")));
    EXPECT_EQ(makeManager()->ownerDisplayName(), "nine");
}

TEST_F(OwnershipTest, TheDelegateHearsWhenTheOwnersAccountLeavesAndReturns) {
    auto ownership = makeManager();
    auto delegate = std::make_shared<RecordingOwnershipDelegate>();
    ownership->setDelegate(delegate);
    signIn(3);
    signIn(4);
    EXPECT_TRUE(delegate->calls.empty());  // not owned: nothing to tell
    signIn(3);
    ASSERT_TRUE(ownership->becomeOwner());
    delegate->calls.clear();
    signIn(0);
    signIn(4);
    signIn(3);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"will resign", "did become"}));
}

// An owner that could not be stored is no owner: after a restart the feature would be free, and
// another user taking it would have the first owner's synced content removed as not listed.
TEST_F(OwnershipTest, AnOwnerThatCannotBeStoredIsNotTaken) {
    auto ownership = makeManager();
    signIn(7);
    const auto file = *storage->pathForFileWithName(ownership->dataStorageName());
    std::filesystem::remove_all(file);
    // The record's place is taken, as a full disk or a failing write would leave it.
    std::filesystem::create_directories(file + "/taken");
    EXPECT_FALSE(ownership->becomeOwner());
    EXPECT_FALSE(ownership->owned());
    EXPECT_TRUE(ownership->currentUserCanBecomeOwner());

    std::filesystem::remove_all(file);
    ASSERT_TRUE(ownership->becomeOwner());
    std::filesystem::remove_all(file);
    std::filesystem::create_directories(file + "/taken");
    EXPECT_FALSE(ownership->resignOwner());
    EXPECT_TRUE(ownership->ownedByCurrentUser());
    std::filesystem::remove_all(file);
}

// A run takes and gives up ownership on the sync queues while accounts change on the main thread,
// where the manager asks whether the leaving or arriving account is the owner's.
TEST_F(OwnershipTest, OwnershipChangesWhileAccountsChange) {
    auto ownership = makeManager();
    auto delegate = std::make_shared<RecordingOwnershipDelegate>();
    ownership->setDelegate(delegate);
    signIn(7);
    std::thread run([&] {
        for (int i = 0; i < 100; ++i) {
            ownership->becomeOwner();
            ownership->resignOwner();
        }
    });
    for (int i = 0; i < 100; ++i) signIn(7);
    run.join();
    EXPECT_FALSE(ownership->owned());
}
