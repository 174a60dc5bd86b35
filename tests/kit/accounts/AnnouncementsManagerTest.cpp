/*
 * Checks the announcements manager against a scripted accounts server: reading a list, counting
 * unread entries, deciding when a new fetch is due, dropping a list at an account change and
 * marking an entry as read. The fixture scripts the list answer and records the notifications its
 * manager posts. Tests trigger work through notifications or direct calls, then pump until the
 * server's request log and the manager's state show that it has finished. Answers can be held back
 * to place an account change or a second fetch in the middle of a request, and a manual clock
 * stands in where the age of the list matters.
 */
#include "kit/accounts/VNKAnnouncementsManager.h"
#include "kit/model/VNKAccountModels.h"
#include "platform/base/Clock.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/kit/accounts/CloudTestSupport.h"

using namespace vorn::test;
using platform::ErrorPtr;
using platform::foundation::NotificationCenter;

namespace {

// The entries differ where reading could be too lax: a1 carries each attribute the first test
// checks, a2 has near misses ("Priority" with a capital, read="1") that must not count, and a3 has
// an id and a title alone. With a1 read, the unread count is 2.
constexpr const char* kThreeAnnouncements = R"(<MediaContainer size="3">
  <Announcement id="a1" title="New apps" plainContent="Try them" imageUrl="https://img.example/a1.png" style="priority"
                url="https://example.test/a1" notifyAt="1700000000" expireAt="1800000000" read="true"/>
  <Announcement id="a2" title="Maintenance" style="Priority" read="1"/>
  <Announcement id="a3" title="Tips"/>
</MediaContainer>)";

class AnnouncementsManagerTest : public CloudTest {
protected:
    AnnouncementsManagerTest() {
        sources_->tokens["accounts.vorn.test"] = "cloud-token-12345678901234567890";
        accounts_->script("/api/announcements", ScriptedAnswer(200, kThreeAnnouncements));
        // The manager gets a function rather than a member, so a test can replace or change
        // member_ after this point and have the next trigger see it.
        manager_ = VNKAnnouncementsManager::create(makeCloud(), [this] { return member_; });
        for (const auto& name : {VNKAnnouncementsManagerDidUpdateAnnouncementsNotification,
                                 VNKAnnouncementsManagerDidUpdateNumberOfUnreadAnnouncementsNotification}) {
            // Observing needs the manager to exist already, because its pointer is the sender
            // being listened to. Names are stored in the order they arrive, which lets tests
            // compare order as well as number.
            observers_.push_back(NotificationCenter::defaultCenter()->addObserver(
                name, manager_.get(), [this](const platform::foundation::Notification& n) { posted_.push_back(n.name); }));
        }
    }

    // Counts list requests since the fixture was built. The path must match exactly, so a mark
    // sent to "/api/announcements/a3" adds nothing.
    size_t fetches() const {
        size_t n = 0;
        for (const auto& request : accounts_->requests()) n += request.path == "/api/announcements";
        return n;
    }
    // Posts `name` and waits until the fetch count reaches `expected`.
    bool postAndAwaitFetches(const std::string& name, size_t expected) {
        NotificationCenter::defaultCenter()->post(name);
        // Both halves are needed: the count rises when the request reaches the server, while the
        // flag falls once the manager is done with the answer. The total is cumulative and
        // compared for equality, so a surplus fetch that takes it past `expected` cannot satisfy
        // the wait.
        return pumpUntil([&] { return fetches() == expected && !manager_->isFetchingAnnouncements(); });
    }

    // Null until a test sets it, and a null member does not stop fetches; a restricted one does.
    std::shared_ptr<VNKUser> member_;
    std::shared_ptr<VNKAnnouncementsManager> manager_;
    std::vector<platform::foundation::NotificationToken> observers_;
    // Grows through the whole test, so tests clear it just before the step whose notices they
    // compare.
    std::vector<std::string> posted_;
};

}  // namespace

TEST_F(AnnouncementsManagerTest, AFetchReadsEveryAnnouncementAndCountsTheUnreadOnes) {
    EXPECT_TRUE(manager_->announcements().empty());
    manager_->updateAnnouncementsIfNeeded();
    ASSERT_TRUE(pumpUntil([&] { return manager_->announcements().size() == 3; }));

    const auto& list = manager_->announcements();
    EXPECT_EQ(list[0]->iden, "a1");
    EXPECT_EQ(list[0]->title, "New apps");
    EXPECT_EQ(list[0]->content, "Try them");
    EXPECT_EQ(list[0]->imageURL, "https://img.example/a1.png");
    EXPECT_EQ(list[0]->url, "https://example.test/a1");
    // Stops the test when either date is missing, since the next two lines dereference both.
    ASSERT_TRUE(list[0]->date && list[0]->expireDate);
    EXPECT_EQ(list[0]->date->timeIntervalSince1970(), 1700000000);
    EXPECT_EQ(list[0]->expireDate->timeIntervalSince1970(), 1800000000);
    EXPECT_EQ(list[0]->style, 1u);
    EXPECT_EQ(list[1]->style, 0u) << "only the exact text names the priority style";
    EXPECT_TRUE(list[0]->isRead());
    EXPECT_FALSE(list[1]->isRead()) << "only \"true\" is read";
    EXPECT_FALSE(list[2]->isRead());
    EXPECT_EQ(manager_->numberOfUnreadAnnouncements(), 2u);
    // One successful fetch posts exactly two notices, the list first and the unread count second.
    EXPECT_EQ(posted_, (std::vector<std::string>{VNKAnnouncementsManagerDidUpdateAnnouncementsNotification,
                                                 VNKAnnouncementsManagerDidUpdateNumberOfUnreadAnnouncementsNotification}));
    EXPECT_TRUE(manager_->lastAnnouncementFetch());
    EXPECT_EQ(accounts_->requests().back().header("X-Vorn-Token"), "cloud-token-12345678901234567890");
}

// Foreground entries respect the hour; an account change does not, and a failure starts no wait.
TEST_F(AnnouncementsManagerTest, FetchesWaitAnHourUnlessTheAccountChanged) {
    using platform::foundation::ApplicationWillEnterForegroundNotification;
    ASSERT_TRUE(postAndAwaitFetches(ApplicationWillEnterForegroundNotification, 1));
    // Nothing is awaited here. Had this entry fetched as well, the total after the account change
    // would go to 3 instead of settling at 2.
    NotificationCenter::defaultCenter()->post(ApplicationWillEnterForegroundNotification);
    ASSERT_TRUE(postAndAwaitFetches(VNKAccountManagerDidChangeAccount, 2)) << "the second entry fetched nothing";

    accounts_->script("/api/announcements", ScriptedAnswer(500, "", "text/plain"));
    ASSERT_TRUE(postAndAwaitFetches(VNKAccountManagerDidChangeAccount, 3));
    // The two earlier fetches succeeded, so a time had been recorded. A failed fetch by itself
    // leaves that time alone, as the next test shows; here the account change has cleared it.
    EXPECT_FALSE(manager_->lastAnnouncementFetch());
    // The account change emptied the list, so one entry is put in by hand to give the next failure
    // something to keep. The 500 answer is still scripted for that fetch.
    manager_->setAnnouncements({vn::make<VNKAnnouncement>()});
    EXPECT_TRUE(postAndAwaitFetches(ApplicationWillEnterForegroundNotification, 4));
    EXPECT_EQ(manager_->announcements().size(), 1u) << "a failure keeps the list";
}

// An answer that is no announcement list (an error page, an empty body, another format) is a failed
// fetch: the list and its unread count stay as they were, and the next trigger asks again instead
// of waiting an hour behind an empty badge. A list without announcements is one.
TEST_F(AnnouncementsManagerTest, AnAnswerThatIsNoListKeepsTheAnnouncements) {
    // The manual clock has to be in place before the first fetch, so that the recorded fetch time
    // and the later age checks come from the same clock.
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scope(clock);
    using platform::foundation::ApplicationWillEnterForegroundNotification;
    struct Case {
        const char* name;
        ScriptedAnswer answer;
    };
    const std::vector<Case> cases = {
        {"an error page", ScriptedAnswer(200, "<html><body>Temporarily unavailable</body></html>")},
        {"an empty body", ScriptedAnswer(200, "")},
        {"another format", ScriptedAnswer(200, R"({"announcements":[]})", "application/json")},
    };
    ASSERT_TRUE(postAndAwaitFetches(ApplicationWillEnterForegroundNotification, 1));
    ASSERT_EQ(manager_->announcements().size(), 3u);
    // Running total of list requests: 1 from the first fetch, then two for each of the three
    // cases, which makes 7, and 8 after the empty list at the end.
    size_t expected = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One second past the limit, so the coming foreground entry is due to fetch and really
        // meets the bad answer.
        clock->advance(VNKAnnouncementsManager::kStaleAfterSeconds + 1);
        const auto fetched = manager_->lastAnnouncementFetch();
        accounts_->script("/api/announcements", c.answer);
        posted_.clear();
        ASSERT_TRUE(postAndAwaitFetches(ApplicationWillEnterForegroundNotification, ++expected));
        EXPECT_EQ(manager_->announcements().size(), 3u);
        EXPECT_EQ(manager_->numberOfUnreadAnnouncements(), 2u);
        EXPECT_TRUE(posted_.empty()) << "badges were told of a new list";
        EXPECT_EQ(manager_->lastAnnouncementFetch(), fetched);
        // The clock has not moved since the failure. This entry fetches because the recorded time
        // is still the old, stale one; a failure that updated it would hold the count back.
        EXPECT_TRUE(postAndAwaitFetches(ApplicationWillEnterForegroundNotification, ++expected)) << "the failure started a wait";
    }
    accounts_->script("/api/announcements", ScriptedAnswer(200, R"(<MediaContainer size="0"/>)"));
    clock->advance(VNKAnnouncementsManager::kStaleAfterSeconds + 1);
    ASSERT_TRUE(postAndAwaitFetches(ApplicationWillEnterForegroundNotification, ++expected));
    EXPECT_TRUE(manager_->announcements().empty());
    EXPECT_EQ(manager_->numberOfUnreadAnnouncements(), 0u);
}

// A wall clock set back after a fetch leaves the last fetch in the future: it says nothing of the
// list's age, so the list is fetched again rather than kept until the clock catches up.
TEST_F(AnnouncementsManagerTest, AClockSetBackDoesNotKeepTheListFresh) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scope(clock);
    using platform::foundation::ApplicationWillEnterForegroundNotification;
    ASSERT_TRUE(postAndAwaitFetches(ApplicationWillEnterForegroundNotification, 1));
    // The recorded fetch now lies 24 hours ahead, giving an age of -86400 seconds. A bare "less
    // than an hour" comparison would call that fresh.
    clock->setNow(clock->now() - std::chrono::hours(24));
    EXPECT_TRUE(postAndAwaitFetches(ApplicationWillEnterForegroundNotification, 2)) << "kept for a day";
    // The refetch recorded its time on the set-back clock, so the age is now 60 seconds and the
    // ordinary wait applies again.
    clock->advance(60.0);
    NotificationCenter::defaultCenter()->post(ApplicationWillEnterForegroundNotification);
    // `expected` equals the count already reached: neither the post above nor the one made here
    // may add a fetch.
    EXPECT_TRUE(postAndAwaitFetches(ApplicationWillEnterForegroundNotification, 2)) << "the refetched list waits its hour";
}

// A list still out when the account changes is the previous account's: it is dropped and the new
// account's is fetched at once.
TEST_F(AnnouncementsManagerTest, AListAskedForBeforeAnAccountChangeIsNotTheNextAccounts) {
    accounts_->holdAnswers("/api/announcements");
    manager_->updateAnnouncementsIfNeeded();
    // The first request must have reached the server before the account changes, otherwise no
    // earlier list would be outstanding.
    ASSERT_TRUE(pumpUntil([&] { return fetches() == 1; }));
    accounts_->script("/api/announcements", ScriptedAnswer(200, R"(<MediaContainer><Announcement id="b1" title="Hi"/></MediaContainer>)"));
    NotificationCenter::defaultCenter()->post(VNKAccountManagerDidChangeAccount);
    accounts_->releaseAnswers("/api/announcements");
    // No further trigger is posted, so the second request has to come from the account change
    // itself.
    ASSERT_TRUE(pumpUntil([&] { return fetches() == 2 && !manager_->isFetchingAnnouncements(); }));
    ASSERT_EQ(manager_->announcements().size(), 1u);
    EXPECT_EQ(manager_->announcements()[0]->iden, "b1");
}

// The previous account's list goes at the switch itself, not when the next account's list comes:
// a managed member switched to fetches none, and the list still out for an account left behind
// must not take its place.
TEST_F(AnnouncementsManagerTest, AnAccountChangeDropsThePreviousAccountsList) {
    manager_->updateAnnouncementsIfNeeded();
    ASSERT_TRUE(pumpUntil([&] { return manager_->announcements().size() == 3; }));
    // Holding the next answer separates the two effects: whatever empties the list below cannot be
    // the new account's list arriving.
    accounts_->holdAnswers("/api/announcements");
    posted_.clear();
    NotificationCenter::defaultCenter()->post(VNKAccountManagerDidChangeAccount);
    // Checked without pumping, so the list must be gone by the time the post returns.
    EXPECT_TRUE(manager_->announcements().empty()) << "the next account sees the previous one's list";
    EXPECT_EQ(manager_->numberOfUnreadAnnouncements(), 0u);
    EXPECT_EQ(posted_, (std::vector<std::string>{VNKAnnouncementsManagerDidUpdateAnnouncementsNotification,
                                                 VNKAnnouncementsManagerDidUpdateNumberOfUnreadAnnouncementsNotification}))
        << "badges and lists are told";
    ASSERT_TRUE(pumpUntil([&] { return fetches() == 2; }));

    // The second switch goes to a restricted member while the fetch from the first switch is still
    // held, so its answer arrives when the current member may not have a list.
    member_ = vn::make<VNKUser>();
    member_->restricted = true;
    NotificationCenter::defaultCenter()->post(VNKAccountManagerDidChangeAccount);
    accounts_->releaseAnswers("/api/announcements");
    ASSERT_TRUE(pumpUntil([&] { return !manager_->isFetchingAnnouncements(); }));
    EXPECT_TRUE(manager_->announcements().empty()) << "the managed member sees an account's list";
    // Still the two earlier requests: switching to the restricted member started none.
    EXPECT_EQ(fetches(), 2u);
}

TEST_F(AnnouncementsManagerTest, AManagedMemberFetchesNothing) {
    member_ = vn::make<VNKUser>();
    member_->restricted = true;
    EXPECT_FALSE(manager_->canAccessAnnouncements());
    // Neither this trigger nor the next is awaited. A fetch from either would show in the total
    // checked at the end, which must be 1 from the last account change alone.
    NotificationCenter::defaultCenter()->post(VNKAccountManagerDidChangeAccount);
    manager_->updateAnnouncementsIfNeeded();
    member_->restricted = false;
    ASSERT_TRUE(postAndAwaitFetches(VNKAccountManagerDidChangeAccount, 1)) << "the managed member's triggers fetched nothing";
}

TEST_F(AnnouncementsManagerTest, MarkingChangesTheFlagOnlyWhenTheServiceAgrees) {
    manager_->updateAnnouncementsIfNeeded();
    ASSERT_TRUE(pumpUntil([&] { return manager_->announcements().size() == 3; }));
    // `unread` is the badge count expected after the case, and `unreadNotices` is how many times
    // its notification is posted during it.
    struct Case {
        const char* name;
        int status;
        const char* contentType;
        bool failed;
        uint64_t unread;
        size_t unreadNotices;
    };
    // The service may agree with an empty answer labelled XML: that is no refusal.
    const Case cases[] = {{"refused", 500, "text/plain", true, 2, 0},
                          {"accepted with an empty XML answer", 200, "application/xml", false, 1, 1},
                          {"accepted", 200, "text/plain", false, 1, 1}};
    auto announcement = manager_->announcements()[2];
    for (const auto& c : cases) {
        accounts_->script("/api/announcements/a3", ScriptedAnswer(c.status, "", c.contentType));
        posted_.clear();
        std::atomic<int> calls{0};
        ErrorPtr result;
        manager_->markAnnouncementAsReadCompletionHandler(announcement, true, [&](const ErrorPtr& error) {
            // The result is stored before the counter rises, so once the wait sees calls == 1 the
            // result is there to read.
            result = error;
            ++calls;
        });
        ASSERT_TRUE(pumpUntil([&] { return calls == 1; })) << c.name;
        EXPECT_EQ(bool(result), c.failed) << c.name;
        EXPECT_EQ(announcement->isRead(), !c.failed) << c.name;
        EXPECT_EQ(manager_->numberOfUnreadAnnouncements(), c.unread) << c.name;
        // The comparison is with the whole record, so a mark must not post the list notification
        // either.
        EXPECT_EQ(posted_,
                  std::vector<std::string>(c.unreadNotices, VNKAnnouncementsManagerDidUpdateNumberOfUnreadAnnouncementsNotification))
            << c.name;
        auto put = accounts_->requests().back();
        EXPECT_EQ(put.method, "PUT") << c.name;
        EXPECT_EQ(put.path, "/api/announcements/a3") << c.name;
        // The flag may travel in the query or in the body; joining the two accepts both.
        EXPECT_NE((put.query + "&" + put.body).find("read=1"), std::string::npos) << c.name;
    }
}

// A list fetched while a mark was out was read by the service before the mark: once the service
// agrees, the announcement in the list now shown is read too, and the badge counts it once.
TEST_F(AnnouncementsManagerTest, AMarkAnsweredAfterARefetchMarksTheListNowShown) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scope(clock);
    manager_->updateAnnouncementsIfNeeded();
    ASSERT_TRUE(pumpUntil([&] { return manager_->announcements().size() == 3 && !manager_->isFetchingAnnouncements(); }));
    auto marked = manager_->announcements()[2];
    const std::string path = "/api/announcements/a3";
    accounts_->script(path, ScriptedAnswer(200, "", "text/plain"));
    // Holds the answer to the mark alone, leaving the list request free to complete in the
    // meantime.
    accounts_->holdAnswers(path);
    bool done = false;
    manager_->markAnnouncementAsReadCompletionHandler(marked, true, [&](const ErrorPtr& error) {
        EXPECT_EQ(error, nullptr);
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return accounts_->requests().back().path == path; }));
    // Exactly an hour, without an extra second: a list of that age is already due for a fetch.
    clock->advance(3600.0);
    ASSERT_TRUE(postAndAwaitFetches(platform::foundation::ApplicationWillEnterForegroundNotification, 2));
    ASSERT_EQ(manager_->announcements().size(), 3u);
    // The refetch builds new objects, so the entry passed to the mark is no longer the one in the
    // list. The two share the identifier a3, not the pointer.
    ASSERT_NE(manager_->announcements()[2], marked);
    accounts_->releaseAnswers(path);
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_TRUE(manager_->announcements()[2]->isRead());
    // The refetched list again has a2 and a3 unread. The mark lowers that 2 to 1, and counting
    // both the old and the new a3 would lower it too far.
    EXPECT_EQ(manager_->numberOfUnreadAnnouncements(), 1u);
}

// The identifier comes from the service and names one announcement: whatever it holds stays
// inside the last segment of the path, and one that cannot be a segment sends nothing.
TEST_F(AnnouncementsManagerTest, MarkingKeepsAHostileIdentifierInsideItsPathSegment) {
    struct Case {
        const char* iden;
        const char* target;  // nothing: no request at all
    };
    // Each target is the identifier percent-encoded once. The percent sign is encoded too, so
    // "50%25" becomes "50%2525" and decodes back to the same text. Dots pass through encoding
    // unchanged, which leaves "." and ".." as relative path steps, and an empty identifier leaves
    // no segment; those three must be refused.
    const Case cases[] = {
        {"a3", "/api/announcements/a3"},
        {"x/../../users/1", "/api/announcements/x%2F..%2F..%2Fusers%2F1"},
        {"x?read=0", "/api/announcements/x%3Fread%3D0"},
        {"x#top", "/api/announcements/x%23top"},
        {"x y", "/api/announcements/x%20y"},
        {"50%25", "/api/announcements/50%2525"},
        {"..", nullptr},
        {".", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto announcement = vn::make<VNKAnnouncement>();
        announcement->iden = c.iden;
        const size_t before = accounts_->requests().size();
        std::atomic<int> calls{0};
        ErrorPtr result;
        manager_->markAnnouncementAsReadCompletionHandler(announcement, true, [&](const ErrorPtr& error) {
            result = error;
            ++calls;
        });
        ASSERT_TRUE(pumpUntil([&] { return calls == 1; })) << c.iden;
        const auto requests = accounts_->requests();
        if (!c.target) {
            EXPECT_TRUE(result) << c.iden;
            EXPECT_FALSE(announcement->isRead()) << c.iden;
            // Used in the failure message alone; the size check keeps it from naming an older
            // request as the one sent.
            const std::string sent = requests.size() > before ? requests.back().method + " " + requests.back().target : "";
            EXPECT_EQ(requests.size(), before) << c.iden << " went out as " << sent;
            continue;
        }
        EXPECT_FALSE(result) << c.iden;
        ASSERT_EQ(requests.size(), before + 1) << c.iden;
        const auto& put = requests.back();
        EXPECT_EQ(put.method, "PUT") << c.iden;
        // `target` is the path as sent, still encoded, and is cut at the first "?" to leave out a
        // query. `path` on the next line is the decoded form, which must give back the original
        // identifier.
        EXPECT_EQ(put.target.substr(0, put.target.find('?')), c.target) << c.iden;
        EXPECT_EQ(put.path, std::string("/api/announcements/") + c.iden) << c.iden << ": the service reads another identifier";
        EXPECT_NE((put.query + "&" + put.body).find("read=1"), std::string::npos) << c.iden;
        // Matters for "x?read=0": unencoded, its tail would become a query parameter contradicting
        // the mark.
        EXPECT_EQ((put.query + "&" + put.body).find("read=0"), std::string::npos) << c.iden;
    }
}

TEST_F(AnnouncementsManagerTest, WithoutACloudNothingIsFetchedAndMarkingFails) {
    auto manager = VNKAnnouncementsManager::create(nullptr, [this] { return member_; });
    manager->updateAnnouncementsIfNeeded();
    EXPECT_FALSE(manager->isFetchingAnnouncements());
    ErrorPtr failure;
    auto announcement = vn::make<VNKAnnouncement>();
    // The result is checked straight after the call with no pumping, so without a cloud the
    // handler has to run before the call returns.
    manager->markAnnouncementAsReadCompletionHandler(announcement, true, [&](const ErrorPtr& error) { failure = error; });
    EXPECT_TRUE(failure);
    EXPECT_FALSE(announcement->isRead());
    EXPECT_EQ(fetches(), 0u);
}
