/*
 * Exercises the friend manager against scripted answers of the fake account service: loading the
 * confirmed, sent and received lists, changing them by user actions, and following the account and
 * the network. The fixture has an account manager of its own, and makeFriends counts the will and
 * did notifications of the current friend manager. Tests usually begin with loaded(), which gives
 * lists 1, 2, 3 and 5 and 4, 9 with empty counters and no recorded requests. Held or delayed
 * answers then open the moments in which an old reply could overwrite newer state.
 */
#include "kit/accounts/VNKFriendManager.h"
#include "kit/model/VNKAccountModels.h"
#include "kit/network/VNKVornConnection.h"
#include "tests/kit/accounts/CloudTestSupport.h"

using namespace vorn::test;
using platform::ErrorPtr;

namespace {

// Listed out of title order, so that a list left unsorted shows up as 3, 1, 2. The three users
// also differ in their playlist id: carol has one, Alice's is blank and bob has none.
const std::string kFriendsConfirmed =
    "<MediaContainer><User id=\"3\" title=\"carol\" recommendationsPlaylistId=\"pl-3\"/>"
    "<User id=\"1\" title=\"Alice\" recommendationsPlaylistId=\"  \"/><User id=\"2\" title=\"bob\"/></MediaContainer>";
const std::string kFriendsRequested = "<MediaContainer><User id=\"5\" title=\"Eve\"/></MediaContainer>";
const std::string kFriendsReceived = "<MediaContainer><User id=\"9\" title=\"Zed\"/><User id=\"4\" title=\"Bert\"/></MediaContainer>";
// Members that the tests sign in as: 7 is unrestricted, 8 is restricted.
const std::string kFriendsMembers =
    "<MediaContainer><User id=\"7\" title=\"ann\"/><User id=\"8\" title=\"kid\" restricted=\"1\"/></MediaContainer>";

// Nothing and an empty list both give an empty vector, so tests that care about the difference
// check has_value() as well.
std::vector<int64_t> friendIdsOf(const VNKFriendManager::OptUsers& users) {
    std::vector<int64_t> ids;
    if (users)
        for (const auto& user : *users) ids.push_back(user->iden);
    return ids;
}

class FriendManagerTest : public CloudTest {
protected:
    FriendManagerTest() {
        // A scripted answer stays in force until the path is scripted again, which lets loaded()
        // run many times in one test. A test that changes one of these paths and then calls
        // loaded() has to restore it or expect the changed list.
        accounts_->script("/vns/friends/all", ScriptedAnswer(200, kFriendsConfirmed));
        accounts_->script("/vns/friends/requested", ScriptedAnswer(200, kFriendsRequested));
        accounts_->script("/vns/friends/requests", ScriptedAnswer(200, kFriendsReceived));
        accounts_->script("/api/home/users", ScriptedAnswer(200, kFriendsMembers));
        makeCloud();
        accountManager_ = VNKSignedInAccountManager::create(std::make_shared<VNKDefaultAccountFactory>(), storage_, tokens_);
        accountManager_->setCloud(cloud_);
    }
    // Stops the periodic refresh while the members it works with still exist; they are destroyed
    // right after this body.
    ~FriendManagerTest() override { accountManager_->stopAccountDataAutorefresh(); }

    std::shared_ptr<VNKFriendManager> makeFriends() {
        // The old tokens belong to an earlier manager, so they are dropped together with the
        // counts before a new one is observed.
        observations_.clear();
        wills_ = dids_ = 0;
        friends_ = VNKFriendManager::create(accountManager_, cloud_, reachability_);
        auto center = platform::foundation::NotificationCenter::defaultCenter();
        // The manager is given as the observed object, so posts by another friend manager are not
        // counted. Observation begins after create(), which leaves out whatever is posted during
        // creation.
        observations_.push_back(center->addObserver(VNKFriendManagerWillUpdate, friends_.get(), [this](const auto&) { ++wills_; }));
        observations_.push_back(center->addObserver(VNKFriendManagerDidUpdate, friends_.get(), [this](const auto&) { ++dids_; }));
        return friends_;
    }
    // Hides the base fixture's signIn and goes through this fixture's account manager instead. The
    // home users are loaded too, because they carry the restricted mark that the network test
    // depends on.
    void signIn(int64_t iden) {
        auto account = std::make_shared<VNKAccount>();
        account->iden = iden;
        accountManager_->setAccount(account);
        bool loaded = false;
        accountManager_->loadHomeUsers([&](const ErrorPtr&) { loaded = true; });
        // A fatal assertion ends just this helper, not the test that called it.
        ASSERT_TRUE(pumpUntil([&] { return loaded; }));
    }
    std::vector<RecordedRequest> requestsTo(const std::string& prefix) {
        std::vector<RecordedRequest> found;
        // A match at position 0 makes this a prefix test: "/vns/friends" takes in the lists, the
        // actions and the invite, while "/vns/friends/requested" leaves out
        // "/vns/friends/requests".
        for (const auto& request : accounts_->requests())
            if (request.path.rfind(prefix, 0) == 0) found.push_back(request);
        return found;
    }
    std::shared_ptr<VNKUser> userWithID(const VNKFriendManager::OptUsers& list, int64_t iden) {
        for (const auto& user : list.value_or(VNKFriendManager::Users{}))
            if (user->iden == iden) return user;
        return nullptr;
    }
    // Signed in and loaded, with the counters starting from nothing.
    void loaded() {
        // The previous manager is released before signing in, so it can't answer the account
        // change with loads or notifications of its own.
        friends_.reset();
        signIn(7);
        makeFriends();
        ASSERT_EQ(run([&](auto done) { friends_->updateWithCompletionHandler(done); }), nullptr);
        // Cleared after the load has finished, so the three list requests are gone and a test can
        // expect request counts to start from zero.
        accounts_->clearRequests();
        wills_ = dids_ = 0;
    }

    std::shared_ptr<platform::security::InMemoryKeychainBackend> keychain_ =
        std::make_shared<platform::security::InMemoryKeychainBackend>();
    std::shared_ptr<VNKTokenManager> tokens_ = vn::make<VNKTokenManager>("tv.vorn.test", keychain_);
    std::shared_ptr<VNKStorageController> storage_ =
        VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeAllUsers, center);
    std::shared_ptr<VNKSignedInAccountManager> accountManager_;
    std::shared_ptr<VNKFriendManager> friends_;
    std::vector<platform::foundation::NotificationToken> observations_;
    int wills_ = 0, dids_ = 0;
};

}  // namespace

// Nobody signed in: the refresh succeeds without asking the service or announcing a change.
TEST_F(FriendManagerTest, RefreshWithoutAccountAsksNothingAndPostsNothing) {
    auto friends = makeFriends();
    EXPECT_EQ(run([&](auto done) { friends->updateWithCompletionHandler(done); }), nullptr);
    // The sum is zero only if neither notification was posted, as both counters only go up.
    EXPECT_EQ(wills_ + dids_, 0);
    EXPECT_TRUE(requestsTo("/vns/").empty());
    // No value means that nothing was loaded, which a list loaded as empty would not show.
    EXPECT_FALSE(friends->confirmedFriends().has_value());
}

// The three lists load with GETs, each in case-insensitive title order, inside one will/did pair;
// when only the received requests fail, that list is nothing and its error is the one reported.
TEST_F(FriendManagerTest, RefreshLoadsSortedListsAndAFailedListIsNothing) {
    signIn(7);
    auto friends = makeFriends();
    ASSERT_EQ(run([&](auto done) { friends->updateWithCompletionHandler(done); }), nullptr);
    EXPECT_EQ(friendIdsOf(friends->confirmedFriends()), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(friendIdsOf(friends->unconfirmedFriends()), (std::vector<int64_t>{5}));
    EXPECT_EQ(friendIdsOf(friends->friendRequests()), (std::vector<int64_t>{4, 9}));
    std::vector<int64_t> all;
    for (const auto& user : friends->allFriends()) all.push_back(user->iden);
    // Friends who were sent a request (5) belong to this list; those whose requests were received
    // (4 and 9) do not.
    EXPECT_EQ(all, (std::vector<int64_t>{1, 2, 3, 5}));
    EXPECT_EQ(wills_, 1);
    EXPECT_EQ(dids_, 1);
    for (const auto& request : requestsTo("/vns/friends")) EXPECT_EQ(request.method, "GET") << request.path;
    // Exactly one request for each list, which also shows that the loop above had something to
    // check.
    EXPECT_EQ(requestsTo("/vns/friends").size(), 3u);

    // Just this path is changed. The other two keep their scripts, so their lists must survive the
    // failure of the third.
    accounts_->script("/vns/friends/requests", ScriptedAnswer(500, "<html/>", "text/html"));
    auto error = run([&](auto done) { friends->updateWithCompletionHandler(done); });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), VNKHTTPResponseErrorDomain);
    EXPECT_EQ(error->code(), 500);
    EXPECT_FALSE(friends->friendRequests().has_value());
    EXPECT_EQ(friendIdsOf(friends->confirmedFriends()), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(friendIdsOf(friends->unconfirmedFriends()), (std::vector<int64_t>{5}));

    // A 200 with some other document (an error page served as XML) is a failed list too, not an empty one.
    accounts_->script("/vns/friends/requests", ScriptedAnswer(200, "<html><body>Temporarily unavailable</body></html>"));
    EXPECT_NE(run([&](auto done) { friends->updateWithCompletionHandler(done); }), nullptr);
    EXPECT_FALSE(friends->friendRequests().has_value());
}

// Each action changes the lists before the service answers, sends its method to the user's path
// with no parameters, and, when refused, puts back exactly the lists it changed.
TEST_F(FriendManagerTest, ActionsChangeTheListsAtOnceAndUndoWhenRefused) {
    using Start = std::function<void(VNKFriendManager&, const std::shared_ptr<VNKUser>&, VNKFriendManager::ErrorCompletion)>;
    // One action with its expected request and the three lists expected before the service
    // answers. The member function pointer names the list from which the user is taken.
    struct Case {
        const char* name;
        Start start;
        const VNKFriendManager::OptUsers& (VNKFriendManager::*source)() const;
        int64_t user;
        std::string method, path;
        std::vector<int64_t> confirmed, unconfirmed, requests;  // right after the call
    };
    // The accept row shows that a new friend is put in title order and not appended: Bert (4)
    // lands between Alice (1) and bob (2), giving 1, 4, 2, 3.
    const std::vector<Case> cases = {
        {"remove",
         [](auto& m, auto& u, auto c) { m.removeFriend(u, c); },
         &VNKFriendManager::confirmedFriends,
         2,
         "DELETE",
         "/vns/friends/2",
         {1, 3},
         {5},
         {4, 9}},
        {"cancel",
         [](auto& m, auto& u, auto c) { m.cancelFriendRequestSentToUser(u, c); },
         &VNKFriendManager::unconfirmedFriends,
         5,
         "DELETE",
         "/vns/friends/requested/5",
         {1, 2, 3},
         {},
         {4, 9}},
        {"accept",
         [](auto& m, auto& u, auto c) { m.acceptFriendRequestReceivedFromUser(u, c); },
         &VNKFriendManager::friendRequests,
         4,
         "PUT",
         "/vns/friends/requests/4",
         {1, 4, 2, 3},
         {5},
         {9}},
        {"reject",
         [](auto& m, auto& u, auto c) { m.rejectFriendRequestReceivedFromUser(u, c); },
         &VNKFriendManager::friendRequests,
         9,
         "DELETE",
         "/vns/friends/requests/9",
         {1, 2, 3},
         {5},
         {4}},
    };
    for (const auto& c : cases) {
        // Each action runs once accepted and once refused, from freshly loaded lists, so one round
        // can't affect the next.
        for (int status : {200, 403}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(status));
            accounts_->script(c.path, ScriptedAnswer(status, "<MediaContainer/>"));
            loaded();
            // The call binds tighter than the member pointer operator, hence the outer
            // parentheses; the dereference of friends_ binds tighter still and needs none.
            auto user = userWithID((*friends_.*c.source)(), c.user);
            ASSERT_NE(user, nullptr);
            bool done = false;
            ErrorPtr error;
            // Started directly and not through run(), which would pump until the answer is in and
            // hide the state between the call and the reply.
            c.start(*friends_, user, [&](const ErrorPtr& e) {
                error = e;
                done = true;
            });
            EXPECT_EQ(friendIdsOf(friends_->confirmedFriends()), c.confirmed);
            EXPECT_EQ(friendIdsOf(friends_->unconfirmedFriends()), c.unconfirmed);
            EXPECT_EQ(friendIdsOf(friends_->friendRequests()), c.requests);
            EXPECT_EQ(wills_, 1);
            ASSERT_TRUE(pumpUntil([&] { return done; }));
            auto sent = requestsTo("/vns/");
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].method, c.method);
            EXPECT_EQ(sent[0].path, c.path);
            EXPECT_EQ(sent[0].query.find("user"), std::string::npos);
            if (status == 200) {
                EXPECT_EQ(error, nullptr);
                // One request was sent in total, so the list is the one changed at the start, kept
                // without a reload.
                EXPECT_EQ(friendIdsOf(friends_->confirmedFriends()), c.confirmed);
                EXPECT_EQ(dids_, 1);
            } else {
                ASSERT_NE(error, nullptr);
                EXPECT_EQ(error->domain(), VNKHTTPResponseErrorDomain);
                EXPECT_EQ(error->code(), 403);
                EXPECT_EQ(friendIdsOf(friends_->confirmedFriends()), (std::vector<int64_t>{1, 2, 3}));
                EXPECT_EQ(friendIdsOf(friends_->unconfirmedFriends()), (std::vector<int64_t>{5}));
                EXPECT_EQ(friendIdsOf(friends_->friendRequests()), (std::vector<int64_t>{4, 9}));
                // Two pairs: one for the change made at once and one for taking it back.
                EXPECT_EQ(wills_, 2);
                EXPECT_EQ(dids_, 2);
            }
        }
    }
}

// An invite posts the name as "user" and reloads only the sent requests; a refused invite
// changes nothing, and a reload that fails is reported with that list left as nothing.
TEST_F(FriendManagerTest, InvitePostsTheNameAndReloadsTheSentRequests) {
    loaded();
    accounts_->script("/vns/friends", ScriptedAnswer(201, "<MediaContainer/>"));
    accounts_->script("/vns/friends/requested",
                      ScriptedAnswer(200, "<MediaContainer><User id=\"6\" title=\"dan\"/><User id=\"5\" title=\"Eve\"/></MediaContainer>"));
    EXPECT_EQ(run([&](auto done) { friends_->addFriendWithUsernameOrEmail("dan@example.test", done); }), nullptr);
    auto sent = accounts_->requests();
    // The reload follows the invite, and the other two lists are not asked for again.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, "/vns/friends");
    // Query and body are joined, so the name may travel in either; the at sign is encoded as %40.
    EXPECT_NE((sent[0].query + "&" + sent[0].body).find("user=dan%40example.test"), std::string::npos) << sent[0].query << sent[0].body;
    EXPECT_EQ(sent[1].method, "GET");
    EXPECT_EQ(sent[1].path, "/vns/friends/requested");
    // Ignoring case, dan comes before Eve. Plain byte order would put the capital E first and give
    // 5, 6.
    EXPECT_EQ(friendIdsOf(friends_->unconfirmedFriends()), (std::vector<int64_t>{6, 5}));
    EXPECT_EQ(wills_, 1);
    EXPECT_EQ(dids_, 1);

    accounts_->script("/vns/friends", ScriptedAnswer(422, "", "text/plain"));
    auto refused = run([&](auto done) { friends_->addFriendWithUsernameOrEmail("nobody", done); });
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->code(), 422);
    EXPECT_EQ(friendIdsOf(friends_->unconfirmedFriends()), (std::vector<int64_t>{6, 5}));
    // Still the count from the first invite: a refusal posts nothing, because the list was not
    // touched before the answer.
    EXPECT_EQ(wills_, 1);

    accounts_->script("/vns/friends", ScriptedAnswer(201, "<MediaContainer/>"));
    // The invite itself is accepted here and just the reload fails, so code 503 in the report can
    // only come from the second request.
    accounts_->script("/vns/friends/requested", ScriptedAnswer(503, "", "text/plain"));
    auto reload = run([&](auto done) { friends_->addFriendWithUsernameOrEmail("dan", done); });
    ASSERT_NE(reload, nullptr);
    EXPECT_EQ(reload->code(), 503);
    EXPECT_FALSE(friends_->unconfirmedFriends().has_value());
}

// Signing out empties every list in one will/did pair; signing in again reloads them.
TEST_F(FriendManagerTest, AccountChangesClearOrReloadTheLists) {
    loaded();
    // The checks that follow run without pumping, so the lists must be emptied before setAccount
    // returns.
    accountManager_->setAccount(nullptr);
    EXPECT_FALSE(friends_->confirmedFriends().has_value());
    EXPECT_FALSE(friends_->unconfirmedFriends().has_value());
    EXPECT_FALSE(friends_->friendRequests().has_value());
    EXPECT_TRUE(friends_->allFriends().empty());
    EXPECT_EQ(wills_, 1);
    EXPECT_EQ(dids_, 1);

    auto account = std::make_shared<VNKAccount>();
    account->iden = 7;
    accountManager_->setAccount(account);
    // The first did came from signing out. The second marks the end of the reload, after which the
    // lists can be read.
    EXPECT_TRUE(pumpUntil([&] { return dids_ == 2; }));
    EXPECT_EQ(friendIdsOf(friends_->friendRequests()), (std::vector<int64_t>{4, 9}));
}

// Another account signing in sees none of the previous account's friends or requests while its
// own lists are asked for, and none at all while they cannot be had.
TEST_F(FriendManagerTest, AnotherAccountNeverSeesThePreviousAccountsLists) {
    loaded();
    const std::vector<std::string> lists = {"/vns/friends/all", "/vns/friends/requested", "/vns/friends/requests"};
    // Holding the answers keeps the gap between the account change and the new lists open, so that
    // a leftover from account 7 would be visible in it.
    for (const auto& path : lists) accounts_->holdAnswers(path);
    auto account = std::make_shared<VNKAccount>();
    account->iden = 8;
    accountManager_->setAccount(account);
    EXPECT_FALSE(friends_->confirmedFriends().has_value());
    EXPECT_FALSE(friends_->unconfirmedFriends().has_value());
    EXPECT_FALSE(friends_->friendRequests().has_value());
    EXPECT_TRUE(friends_->allFriends().empty());
    for (const auto& path : lists) accounts_->releaseAnswers(path);
    ASSERT_TRUE(pumpUntil([&] { return friends_->friendRequests().has_value(); }));
    EXPECT_EQ(friendIdsOf(friends_->friendRequests()), (std::vector<int64_t>{4, 9}));

    // The same account set again keeps what it shows while it refreshes.
    for (const auto& path : lists) accounts_->holdAnswers(path);
    // With the answers held again, the lists seen next can't be new ones; they are those shown
    // before the call.
    accountManager_->setAccount(account);
    EXPECT_EQ(friendIdsOf(friends_->friendRequests()), (std::vector<int64_t>{4, 9}));
    for (const auto& path : lists) accounts_->releaseAnswers(path);
}

// Lists and refused actions of the account before a sign-out land after it: the signed-out device
// keeps showing no friends instead of that user's.
TEST_F(FriendManagerTest, AnswersForTheAccountBeforeASignOutChangeNothing) {
    loaded();
    const std::vector<std::string> lists = {"/vns/friends/all", "/vns/friends/requested", "/vns/friends/requests"};
    for (const auto& path : lists) accounts_->holdAnswers(path);
    bool refreshed = false;
    friends_->updateWithCompletionHandler([&](const ErrorPtr&) { refreshed = true; });
    // All three requests must be at the service before the sign-out, or there would be no answers
    // on their way to arrive late. The count starts at zero because loaded() cleared it.
    ASSERT_TRUE(pumpUntil([&] { return accounts_->requestCount() == 3; }));
    accountManager_->setAccount(nullptr);
    for (const auto& path : lists) accounts_->releaseAnswers(path);
    // The completion still has to be called although its lists are thrown away; a caller waiting
    // for it would otherwise hang.
    ASSERT_TRUE(pumpUntil([&] { return refreshed; }));
    EXPECT_FALSE(friends_->confirmedFriends().has_value());
    EXPECT_FALSE(friends_->unconfirmedFriends().has_value());
    EXPECT_FALSE(friends_->friendRequests().has_value());

    loaded();
    // A refused removal normally puts the list back. After a sign-out that undo would bring back
    // the friends of the account that left.
    accounts_->script("/vns/friends/2", ScriptedAnswer(403, "<MediaContainer/>"));
    accounts_->holdAnswers("/vns/friends/2");
    bool removed = false;
    friends_->removeFriend(userWithID(friends_->confirmedFriends(), 2), [&](const ErrorPtr&) { removed = true; });
    // Waits until the removal has reached the service, so that the sign-out falls between the
    // request and its refusal.
    ASSERT_TRUE(pumpUntil([&] { return accounts_->requestCount() == 1; }));
    accountManager_->setAccount(nullptr);
    accounts_->releaseAnswers("/vns/friends/2");
    ASSERT_TRUE(pumpUntil([&] { return removed; }));
    EXPECT_FALSE(friends_->confirmedFriends().has_value());
}

// A list answered after a newer load of it, or after the user changed it, is older than what the
// screen shows: the removed friend stays removed and the newer list stays in place.
TEST_F(FriendManagerTest, AListAnsweredAfterANewerLoadOrAnActionChangesNothing) {
    const std::string onlyAlice = "<MediaContainer><User id=\"1\" title=\"Alice\"/></MediaContainer>";
    struct Case {
        const char* name;
        bool remove;  // else a second refresh
        std::vector<int64_t> confirmed;
    };
    // A second refresh brings the list with Alice alone, so 1 is expected. Removing bob from 1, 2,
    // 3 leaves 1, 3. In both rounds the late answer still holds all three.
    for (const auto& c : {Case{"refresh twice", false, {1}}, Case{"remove during a refresh", true, {1, 3}}}) {
        SCOPED_TRACE(c.name);
        loaded();
        // The first load's answer is the old list and comes late.
        accounts_->script("/vns/friends/all", ScriptedAnswer(200, kFriendsConfirmed, "text/xml", {}, 1.0));
        bool first = false;
        friends_->updateWithCompletionHandler([&](const ErrorPtr&) { first = true; });
        // The slow request has to arrive before the path is scripted anew below, so that it is the
        // one that gets the old, delayed list.
        ASSERT_TRUE(pumpUntil([&] { return requestsTo("/vns/friends/all").size() == 1; }));
        if (c.remove) {
            accounts_->script("/vns/friends/2", ScriptedAnswer(200, "<MediaContainer/>"));
            EXPECT_EQ(run([&](auto done) { friends_->removeFriend(userWithID(friends_->confirmedFriends(), 2), done); }), nullptr);
        } else {
            accounts_->script("/vns/friends/all", ScriptedAnswer(200, onlyAlice));
            EXPECT_EQ(run([&](auto done) { friends_->updateWithCompletionHandler(done); }), nullptr);
        }
        // Guards the timing of the test: if the first load were already done, its answer would not
        // have been late and the checks below would prove nothing.
        EXPECT_FALSE(first);
        EXPECT_EQ(friendIdsOf(friends_->confirmedFriends()), c.confirmed);
        // The late load still reports to its caller. The confirmed list is compared again
        // afterwards, because this is when the old answer could have replaced it.
        ASSERT_TRUE(pumpUntil([&] { return first; }));
        EXPECT_EQ(friendIdsOf(friends_->confirmedFriends()), c.confirmed);
        EXPECT_EQ(friendIdsOf(friends_->unconfirmedFriends()), (std::vector<int64_t>{5}));
        // Puts the undelayed full list back, which loaded() needs in the next round.
        accounts_->script("/vns/friends/all", ScriptedAnswer(200, kFriendsConfirmed));
    }
}

// Regaining the network reloads the lists for an unrestricted member only.
TEST_F(FriendManagerTest, NetworkReturnRefreshesUnlessTheMemberIsRestricted) {
    struct Case {
        int64_t member;
        bool offline;
        size_t loads;
    };
    // A refresh asks for three lists, so the expected number of requests is 3 or 0. Member 7
    // appears twice, to separate the effect of being offline from that of being restricted.
    for (const auto& c : {Case{7, false, 3}, Case{8, false, 0}, Case{7, true, 0}}) {
        SCOPED_TRACE(std::to_string(c.member) + (c.offline ? " offline" : " online"));
        // Released before the sign-in, so that the old manager does not load lists because of the
        // account change.
        friends_.reset();
        signIn(c.member);
        makeFriends();
        accounts_->clearRequests();
        reachability_->offline = c.offline;
        // The change is announced by hand around a value that is already set, so an observer that
        // reads the state on either call gets the new one.
        reachability_->willChangeValueForKey("state");
        reachability_->didChangeValueForKey("state");
        // The will notification is posted as soon as the refresh starts, so no pumping is needed;
        // the did has to wait for the answers.
        EXPECT_EQ(wills_, c.loads ? 1 : 0);
        if (c.loads) {
            EXPECT_TRUE(pumpUntil([&] { return dids_ == 1; }));
        }
        EXPECT_EQ(requestsTo("/vns/").size(), c.loads);
        // The reachability object is shared by all rounds, so it is back online before the next
        // sign-in.
        reachability_->offline = false;
    }
}

// Only confirmed friends with a playlist id that is not blank can be recommended to; allFriends
// follows every change of either list.
TEST_F(FriendManagerTest, RecommendableFriendsNeedAPlaylistAndAllFriendsFollowsChanges) {
    loaded();
    auto recommendable = friends_->recommendableFriends();
    // Only carol (3) qualifies: Alice's playlist id consists of two spaces and bob has none.
    ASSERT_EQ(recommendable.size(), 1u);
    EXPECT_EQ(recommendable[0]->iden, 3);
    // Three confirmed friends and one sent request. After bob is removed, 1, 3 and 5 remain.
    EXPECT_EQ(friends_->allFriends().size(), 4u);
    accounts_->script("/vns/friends/2", ScriptedAnswer(200, "<MediaContainer/>"));
    run([&](auto done) { friends_->removeFriend(userWithID(friends_->confirmedFriends(), 2), done); });
    std::vector<int64_t> all;
    for (const auto& user : friends_->allFriends()) all.push_back(user->iden);
    EXPECT_EQ(all, (std::vector<int64_t>{1, 3, 5}));
}

// The service's status says whether it agreed: a success with an empty body labelled XML keeps the
// change (the friend stays removed, the request stays accepted, the invite reloads the sent
// requests), while a refusal with such a body is still undone.
TEST_F(FriendManagerTest, ASuccessWithAnEmptyXMLBodyIsASuccess) {
    struct Case {
        int status;
        std::string body, type;
    };
    // An empty or blank body is not well-formed XML, so a result judged by parsing would turn
    // these successes into errors. The 403 row makes sure that an empty body is not itself taken
    // for agreement.
    for (const auto& c : {Case{200, "", "application/xml"}, Case{204, "", "text/xml"}, Case{200, " \n", "text/xml; charset=utf-8"},
                          Case{403, "", "text/xml"}}) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.type);
        // Splits the rows into the three the service agreed to and the one it refused; the
        // expectations below branch on it.
        const bool agreed = c.status < 300;
        loaded();
        accounts_->script("/vns/friends/2", ScriptedAnswer(c.status, c.body, c.type));
        auto removed = run([&](auto done) { friends_->removeFriend(userWithID(friends_->confirmedFriends(), 2), done); });
        EXPECT_EQ(removed == nullptr, agreed);
        EXPECT_EQ(friendIdsOf(friends_->confirmedFriends()), agreed ? (std::vector<int64_t>{1, 3}) : (std::vector<int64_t>{1, 2, 3}));

        accounts_->script("/vns/friends/requests/4", ScriptedAnswer(c.status, c.body, c.type));
        auto accepted =
            run([&](auto done) { friends_->acceptFriendRequestReceivedFromUser(userWithID(friends_->friendRequests(), 4), done); });
        EXPECT_EQ(accepted == nullptr, agreed);
        EXPECT_EQ(friendIdsOf(friends_->friendRequests()), agreed ? (std::vector<int64_t>{9}) : (std::vector<int64_t>{4, 9}));

        // An accepted invite is answered with 201 in place of 200; 204 and 403 are used as they
        // are.
        accounts_->script("/vns/friends", ScriptedAnswer(c.status == 200 ? 201 : c.status, c.body, c.type));
        accounts_->script("/vns/friends/requested",
                          ScriptedAnswer(200, "<MediaContainer><User id=\"6\" title=\"dan+1@example.test\"/></MediaContainer>"));
        // The removal and the acceptance were sent under the same prefix, so they are cleared to
        // make the invite the first request found.
        accounts_->clearRequests();
        auto invited = run([&](auto done) { friends_->addFriendWithUsernameOrEmail("dan+1@example.test", done); });
        EXPECT_EQ(invited == nullptr, agreed);
        auto posted = requestsTo("/vns/friends");
        ASSERT_FALSE(posted.empty());
        // The plus sign must be sent as %2B, because a bare plus in a form body is read as a space
        // and would name another address.
        EXPECT_NE(posted[0].body.find("user=dan%2B1%40example.test"), std::string::npos) << posted[0].body;
        // The sent requests are loaded again only after an accepted invite; a refused one leaves 5
        // in place.
        EXPECT_EQ(requestsTo("/vns/friends/requested").size(), agreed ? 1u : 0u);
        EXPECT_EQ(friendIdsOf(friends_->unconfirmedFriends()), agreed ? (std::vector<int64_t>{6}) : (std::vector<int64_t>{5}));
        // Restores the standard list, because the next round expects 5 there after loaded().
        accounts_->script("/vns/friends/requested", ScriptedAnswer(200, kFriendsRequested));
    }
}

// Names are ordered without regard to case in any of the scripts friends write them in, accented
// letters included; "Ä" and "ä" are one letter, and both sort after "z" as the text's order has it.
TEST_F(FriendManagerTest, ListsOrderAccentedAndNonLatinNamesWithoutRegardToCase) {
    struct Case {
        std::vector<std::string> titles;  // in the order expected
    };
    // In each row plain code point order would give another result, since the capital letter has
    // the lower code: É is U+00C9 and é is U+00E9, which would put Émile before élise. Without
    // regard to case the second letter decides, and l comes before m.
    for (const auto& c : {Case{{"adam", "Zed", "\u00e9lise", "\u00c9mile"}}, Case{{"\u00e5ke", "\u00c5sa"}},
                          Case{{"\u0142ucja", "\u0141ukasz"}}, Case{{"\u03b1\u03bb\u03ad\u03be\u03b7\u03c2", "\u0391\u03c1\u03b7\u03c2"}},
                          Case{{"\u0430\u043d\u043d\u0430", "\u0411\u043e\u0440\u0438\u0441"}}}) {
        std::string body = "<MediaContainer>";
        // Walks the titles backwards, so the service sends the reverse of the expected order and
        // an unsorted list fails. Testing before decrementing lets the unsigned index stop cleanly
        // at 0; ids run from 1.
        for (size_t i = c.titles.size(); i-- > 0;) body += "<User id=\"" + std::to_string(i + 1) + "\" title=\"" + c.titles[i] + "\"/>";
        accounts_->script("/vns/friends/all", ScriptedAnswer(200, body + "</MediaContainer>"));
        // Comes after the script, because the lists are fetched inside this call.
        loaded();
        std::vector<std::string> titles;
        for (const auto& user : friends_->confirmedFriends().value_or(VNKFriendManager::Users{}))
            titles.push_back(user->title.value_or(""));
        EXPECT_EQ(titles, c.titles);
    }
}
