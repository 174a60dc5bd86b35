/*
 * Exercises link parsing on its own, then a link manager driven through two fakes: an environment
 * that says whether the app is ready, and a server that holds each metadata request until the test
 * answers it. Effects land as strings in one list on the environment in the order they happen, so
 * a comparison checks both content and sequence. Most manager tests set the environment, call
 * start(), hand over a link or shortcut, then change the environment and send a signal that makes
 * the manager try again. Time passes through a manual clock, so the 30-second window is tested
 * without waiting.
 */
#include "app/links/VNDeepLinkManager.h"
#include "kit/servers/VNKDeviceManager.h"
#include "platform/base/Clock.h"
#include "platform/foundation/ApplicationLifecycle.h"

#include <gtest/gtest.h>

#include <map>

using platform::foundation::NotificationCenter;

namespace {

class FakeLinkServer : public VNDeepLinkServer {
public:
    int64_t state() const override { return currentState; }
    // Nothing is called back here, so a request stays in flight until the test releases it, which
    // leaves room to change the environment between request and answer.
    void firstMetadataAtPath(const std::string& path, std::function<void(const platform::runtime::ObjectPtr&)> completion) override {
        requests.push_back(path);
        pending.push_back(std::move(completion));
    }
    // Answers the oldest request with an item, or with nothing.
    void answer(bool withItem) {
        auto completion = pending.front();
        pending.erase(pending.begin());
        completion(withItem ? std::make_shared<platform::runtime::Object>() : nullptr);
    }
    // State 3 lets the search shortcut run; 1 and 2 hold it back. Links are requested in state 2
    // as well.
    int64_t currentState = 3;
    // Keeps answered requests too, so its size counts every request made: an item loaded a second
    // time gives 2 while pending holds just the newest.
    std::vector<std::string> requests;
    std::vector<std::function<void(const platform::runtime::ObjectPtr&)>> pending;
};

class FakeLinkEnvironment : public VNDeepLinkEnvironment {
public:
    bool hasFirstRunBeenShown() const override { return firstRunShown; }
    bool showingUserListForAuthentication() const override { return picker; }
    std::shared_ptr<VNDeepLinkServer> selectedServer() const override { return selected; }
    // An identifier missing from the map gives null and not the selected server, which is how a
    // link to a server not yet added is simulated.
    std::shared_ptr<VNDeepLinkServer> serverWithIdentifier(const std::string& identifier) const override {
        auto it = known.find(identifier);
        return it == known.end() ? nullptr : it->second;
    }
    bool selectingPreferredServer() const override { return selecting; }
    // The item itself is not recorded, just which of the two calls was made. A test that must tell
    // two links apart therefore gives one the play action and the other preplay.
    void presentMetadata(const platform::runtime::ObjectPtr&) override { events.push_back("present"); }
    void playMetadata(const platform::runtime::ObjectPtr&) override { events.push_back("play"); }
    void setShortcutItems(const std::vector<VNShortcutItem>& items) override { shortcuts = items; }

    // The defaults describe an app that is ready: first run done, no picker, a selected server in
    // state 3. A link handed over in this state is requested at once, so a test that wants it to
    // wait must take something away first.
    bool firstRunShown = true;
    bool picker = false;
    bool selecting = false;
    std::shared_ptr<FakeLinkServer> selected = std::make_shared<FakeLinkServer>();
    std::map<std::string, std::shared_ptr<FakeLinkServer>> known;
    std::vector<std::string> events;
    std::vector<VNShortcutItem> shortcuts;
};

class DeepLinks : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock is replaced before any test calls start(), so each manager is created with the
        // manual one in place.
        platform::dispatch::Clock::setShared(clock);
        // The callback looks up the environment when the notification arrives, not when it is
        // registered. Tests that swap in a new environment for each round therefore find the
        // events in the current one.
        observations.push_back(NotificationCenter::defaultCenter()->addObserver(
            VNDeepLinkManagerPresentingMetadataNotification, nullptr, [this](const auto&) { environment->events.push_back("posted"); }));
        observations.push_back(
            NotificationCenter::defaultCenter()->addObserver(VNDeepLinkManagerSearchShortcutActivatedNotification, nullptr,
                                                             [this](const auto&) { environment->events.push_back("search"); }));
    }
    // Hands over whatever environment is set at this moment, so a test that replaces it must do so
    // before calling. A second call also gives up the fixture's hold on the earlier manager.
    std::shared_ptr<VNDeepLinkManager> start() { return manager = VNDeepLinkManager::create(environment); }

    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    std::shared_ptr<FakeLinkEnvironment> environment = std::make_shared<FakeLinkEnvironment>();
    std::shared_ptr<VNDeepLinkManager> manager;
    // Declared last and so destroyed first: the tokens go before the environment that their
    // callbacks write to.
    std::vector<platform::foundation::NotificationToken> observations;
};

}  // namespace

TEST(DeepLink, ExternalLinksReadOnlyWellFormedQueryPieces) {
    // The host is the action and the path after it is ignored. The pieces bad, a=b=c and x=%zz
    // have no value, two equals signs and a broken escape; they must not spoil the good pieces
    // around them, whose %2F is decoded to a slash.
    auto link = VNDeepLink::parseThirdPartyDeepLink(
        "vorn://preplay/ignored/path?metadataKey=%2Flibrary%2Fmetadata%2F12&metadataType=movie&server=abc&bad&a=b=c&server=def&x=%zz");
    EXPECT_EQ(link->action, "preplay");
    EXPECT_EQ(link->metadataKey, "/library/metadata/12");
    EXPECT_EQ(link->metadataType, "movie");
    EXPECT_EQ(link->serverIdentifier, "def");  // a later piece wins
    // A link without a query still parses; the fields it lacks are empty optionals, so whether it
    // can be opened is decided later.
    auto bare = VNDeepLink::parseThirdPartyDeepLink("vorn://play");
    EXPECT_EQ(bare->action, "play");
    EXPECT_FALSE(bare->metadataKey);
    EXPECT_FALSE(bare->serverIdentifier);

    // This form carries the key in the path instead of the query, and the fragment after # must
    // not end up in the key.
    auto extension = VNDeepLink::parseExtensionDeepLink("vornext://play/library/metadata/7#album");
    EXPECT_EQ(extension->action, "play");
    EXPECT_EQ(extension->metadataKey, "/library/metadata/7");
}

// The accepted shape is /library/metadata/, one id and optionally /children, with nothing after
// it. A trailing slash, a further segment, a query, a leading host or another path is enough to
// refuse the key.
TEST(DeepLink, OnlyItemPathsAreAccepted) {
    struct Case {
        const char* key;
        bool accepted;
    } cases[] = {{"/library/metadata/12", true},
                 {"/library/metadata/12/children", true},
                 {"/library/metadata/", false},
                 {"/library/metadata/12/", false},
                 {"/library/metadata/12/children/x", false},
                 {"/library/metadata/12/../../:/scrobble", false},
                 {"/library/metadata/12?X-Vorn-Token=x", false},
                 {"//evil.example/library/metadata/1", false},
                 {"http://evil.example/library/metadata/1", false},
                 {"/:/rate?key=1", false},
                 {"", false}};
    for (const auto& c : cases) EXPECT_EQ(VNDeepLink::isAcceptedMetadataKey(c.key), c.accepted) << c.key;
    // The explicit length of 22 keeps the zero byte and the two characters after it in the string.
    // Built from the literal alone, it would end at the zero byte as /library/metadata/1, which
    // has the accepted shape.
    EXPECT_FALSE(VNDeepLink::isAcceptedMetadataKey(std::string("/library/metadata/1\0/x", 22)));
}

TEST_F(DeepLinks, RequestsBeforeTheFirstRunOrWithoutAServerAreDroppedForGood) {
    // Variant 0 has a server but an unfinished first run; variant 1 has finished the first run but
    // has no server and none being selected. Each condition alone must be enough to drop a
    // request.
    for (int variant = 0; variant < 2; ++variant) {
        environment = std::make_shared<FakeLinkEnvironment>();
        if (variant == 0) {
            environment->firstRunShown = false;
            environment->selecting = true;  // a server on its way makes no difference during the first run
        }
        if (variant == 1) environment->selected = nullptr;
        start();
        EXPECT_TRUE(environment->shortcuts.empty());
        manager->handleOpenThirdPartyURL("vorn://preplay?metadataKey=/library/metadata/1");
        std::optional<bool> answered;
        manager->handleShortcutCompletionHandler(VNDeepLinkSearchShortcutType, [&](bool ok) { answered = ok; });
        // An empty optional does not equal false, so this also fails if the handler was never
        // called.
        EXPECT_EQ(answered, false);
        EXPECT_FALSE(manager->pendingDeepLink());
        EXPECT_FALSE(manager->pendingShortcut());
        // Conditions met later change nothing for what was dropped.
        environment->firstRunShown = true;
        // With the first run marked as done and a server announced, a request that had been kept
        // would run now and leave an event.
        manager->selectedDeviceDidChange(std::make_shared<FakeLinkServer>());
        EXPECT_TRUE(environment->events.empty());
    }
    // The shortcut list follows the state at the next trip to the background.
    NotificationCenter::defaultCenter()->post(platform::foundation::ApplicationDidEnterBackgroundNotification);
    ASSERT_EQ(environment->shortcuts.size(), 1u);
    EXPECT_EQ(environment->shortcuts[0].type, "com.vornapp.search");
    EXPECT_EQ(environment->shortcuts[0].localizedTitle, "Search");
}

// A tap in the widget or on the home screen that starts the app: the link and the quick action
// arrive before the launch has selected the server chosen earlier, and run once it has.
TEST_F(DeepLinks, RequestsThatStartTheAppWaitForTheServerTheLaunchSelectsAgain) {
    // Keeps the fake alive while the environment has no server, so the same object can be selected
    // again later.
    auto server = environment->selected;
    environment->selected = nullptr;
    // This flag is the difference from the dropped requests above: the server is null there too,
    // but here one is on its way, so both requests are kept.
    environment->selecting = true;
    start();
    manager->handleOpenExtensionURL("vornext://preplay/library/metadata/9#movie");
    std::optional<bool> answered;
    manager->handleShortcutCompletionHandler(VNDeepLinkSearchShortcutType, [&](bool ok) { answered = ok; });
    // The handler hears true as soon as the shortcut is accepted, although the search has not run
    // yet.
    EXPECT_EQ(answered, true);
    EXPECT_TRUE(manager->pendingDeepLink());
    EXPECT_TRUE(environment->events.empty());

    // The environment is complete before the change is announced, since the announcement is what
    // sets the waiting requests going.
    environment->selecting = false;
    environment->selected = server;
    manager->selectedDeviceDidChange(server);
    EXPECT_EQ(server->requests, std::vector<std::string>{"/library/metadata/9"});
    server->answer(true);
    // The search needs no item and runs on the announcement, while the link's two events wait for
    // the server's answer.
    EXPECT_EQ(environment->events, (std::vector<std::string>{"search", "posted", "present"}));
}

TEST_F(DeepLinks, ALinkWaitsForThePickerAtMostThirtySeconds) {
    environment->picker = true;
    start();
    manager->handleOpenExtensionURL("vornext://preplay/library/metadata/5#movie");
    ASSERT_TRUE(manager->pendingDeepLink());
    environment->picker = false;
    // One second inside the window, so the link must still be requested.
    clock->advance(29.0);
    NotificationCenter::defaultCenter()->post(VNUserListViewControllerPresenterDidDismissUserList);
    EXPECT_FALSE(manager->pendingDeepLink());  // consumed before the answer
    EXPECT_EQ(environment->selected->requests, std::vector<std::string>{"/library/metadata/5"});
    EXPECT_TRUE(environment->events.empty());
    environment->selected->answer(true);
    EXPECT_EQ(environment->events, (std::vector<std::string>{"posted", "present"}));

    // Past the window the link is dropped at the next attempt.
    environment->events.clear();
    // The picker has to be up again before the second link arrives, or the link would be requested
    // immediately.
    environment->picker = true;
    manager->handleOpenExtensionURL("vornext://play/library/metadata/6#movie");
    environment->picker = false;
    // The second link came at 29 s, so its age is exactly 30 s. The end of the window does not
    // belong to it: 29 opens, 30 does not.
    clock->advance(30.0);
    NotificationCenter::defaultCenter()->post(VNUserListViewControllerPresenterDidDismissUserList);
    EXPECT_FALSE(manager->pendingDeepLink());
    EXPECT_EQ(environment->selected->requests.size(), 1u);
}

// The device's clock corrected while a link waits (network time after a cold start, the user
// changing it): the link still gives up 30 seconds after it came, not hours later nor at once.
TEST_F(DeepLinks, ALinksWindowIsThirtySecondsWhateverTheClockIsSetTo) {
    // Measured by the corrected clock, the first link would be 31 - 10800 = -10769 seconds old and
    // seem fresh, and the second 5 + 10800 = 10805 seconds old and seem expired. Both expectations
    // are the opposite, so an age taken from the time of day fails both cases.
    struct Case {
        const char* what;
        int clockMovedByHours;
        double waited;
        bool opens;
    } cases[] = {{"clock set back, link past its window", -3, 31.0, false}, {"clock set forward, link inside its window", 3, 5.0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        environment = std::make_shared<FakeLinkEnvironment>();
        environment->picker = true;
        start();
        manager->handleOpenExtensionURL("vornext://preplay/library/metadata/5#movie");
        ASSERT_TRUE(manager->pendingDeepLink());
        // setNow stands for the correction of the device's clock, advance for the seconds that
        // really pass.
        clock->setNow(clock->now() + std::chrono::hours(c.clockMovedByHours));
        clock->advance(c.waited);
        environment->picker = false;
        NotificationCenter::defaultCenter()->post(VNUserListViewControllerPresenterDidDismissUserList);
        EXPECT_FALSE(manager->pendingDeepLink());
        EXPECT_EQ(environment->selected->requests.size(), c.opens ? 1u : 0u);
    }
}

// The app opened from a link asks for a PIN while the item is still loading: the item opens
// only once the picker closes, loaded again then, and not at all once the window has passed.
TEST_F(DeepLinks, AnItemLoadedWhileThePickerAsksForAPinOpensOnlyAfterIt) {
    // 10 s leaves the link inside the window and 31 s puts it past the end.
    for (double unlockAfter : {10.0, 31.0}) {
        SCOPED_TRACE(unlockAfter);
        environment = std::make_shared<FakeLinkEnvironment>();
        start();
        manager->handleOpenExtensionURL("vornext://play/library/metadata/8#track");
        ASSERT_EQ(environment->selected->requests.size(), 1u);
        // Raised between the request and its answer, so readiness has to be checked again when the
        // item arrives and not just when the link does.
        environment->picker = true;
        environment->selected->answer(true);
        EXPECT_TRUE(environment->events.empty());
        manager->selectedDeviceStateDidChange();  // still locked: nothing is asked again
        EXPECT_EQ(environment->selected->requests.size(), 1u);

        clock->advance(unlockAfter);
        environment->picker = false;
        NotificationCenter::defaultCenter()->post(VNUserListViewControllerPresenterDidDismissUserList);
        EXPECT_FALSE(manager->pendingDeepLink());
        // For 31 s the count stays at the first request, and the round ends here because no
        // request is left to answer. For 10 s the item must be loaded again.
        if (unlockAfter > VNDeepLinkManager::kPendingDeepLinkTimeout) {
            EXPECT_EQ(environment->selected->requests.size(), 1u);
            continue;
        }
        ASSERT_EQ(environment->selected->requests.size(), 2u);
        environment->selected->answer(true);
        EXPECT_EQ(environment->events, (std::vector<std::string>{"posted", "play"}));
    }
}

TEST_F(DeepLinks, ASecondLinkReplacesTheFirstAndRestartsTheWindow) {
    environment->picker = true;
    start();
    manager->handleOpenExtensionURL("vornext://preplay/library/metadata/1");
    clock->advance(20.0);
    manager->handleOpenExtensionURL("vornext://play/library/metadata/2");
    clock->advance(20.0);  // 40 s after the first, 20 s after the second
    environment->picker = false;
    // A state change also makes the manager try a waiting link; the picker's own notification is
    // not needed.
    manager->selectedDeviceStateDidChange();
    // Comparing the whole list shows that the first link was never requested, not merely that the
    // second one was.
    EXPECT_EQ(environment->selected->requests, std::vector<std::string>{"/library/metadata/2"});
    environment->selected->answer(true);
    EXPECT_EQ(environment->events, (std::vector<std::string>{"posted", "play"}));
}

// Two taps in the widget, the first item slower to load: what opens is the item of the last
// link, whichever answer comes first, and the older answer opens nothing.
TEST_F(DeepLinks, TheAnswerForALinkThatANewerLinkReplacedOpensNothing) {
    for (bool newerAnswersFirst : {true, false}) {
        SCOPED_TRACE(newerAnswersFirst ? "newer answer first" : "older answer first");
        environment = std::make_shared<FakeLinkEnvironment>();
        start();
        manager->handleOpenExtensionURL("vornext://play/library/metadata/1");
        manager->handleOpenExtensionURL("vornext://preplay/library/metadata/2");
        ASSERT_EQ(environment->selected->requests, (std::vector<std::string>{"/library/metadata/1", "/library/metadata/2"}));
        // The completions are copied out and called directly, because answer() releases the oldest
        // first and could not produce the reversed order.
        auto older = environment->selected->pending[0];
        auto newer = environment->selected->pending[1];
        auto item = std::make_shared<platform::runtime::Object>();
        if (newerAnswersFirst) {
            newer(item);
            older(item);
        } else {
            older(item);
            newer(item);
        }
        // The newer link is the preplay one, so a play entry here would mean the older answer had
        // opened its item.
        EXPECT_EQ(environment->events, (std::vector<std::string>{"posted", "present"}));
    }
}

TEST_F(DeepLinks, AnUnknownServerWaitsForADeviceToBeAdded) {
    start();
    // The link names its server, so the selected one does not take its place even though it is
    // ready.
    manager->handleOpenThirdPartyURL("vorn://play?metadataKey=/library/metadata/3&metadataType=track&server=later");
    EXPECT_TRUE(manager->pendingDeepLink());
    auto later = std::make_shared<FakeLinkServer>();
    later->currentState = 2;  // a link does not wait for the connection, the request does
    environment->known["later"] = later;
    NotificationCenter::defaultCenter()->post(VNKDeviceManagerDidAddDevice);
    EXPECT_EQ(later->requests, std::vector<std::string>{"/library/metadata/3"});
    EXPECT_TRUE(environment->selected->requests.empty());
}

TEST_F(DeepLinks, LinksThatLoadNothingOrAreNotItemsOpenNothing) {
    start();
    // The one link in this test that reaches the server; the request count of 1 below belongs to
    // it.
    manager->handleOpenThirdPartyURL("vorn://preplay?metadataKey=/library/metadata/4");
    environment->selected->answer(false);  // an empty container or a failed request
    // Decoded, the key reads /:/scrobble?key=4, which is not an item path.
    manager->handleOpenThirdPartyURL("vorn://preplay?metadataKey=/:/scrobble%3Fkey%3D4");
    manager->handleOpenThirdPartyURL("vorn://preplay?metadataKey=/library/metadata/4/../../../system");
    manager->handleOpenExtensionURL("vornext://fullScreenPlayer");
    // The key is acceptable here, so it is the capital letters in the action that make the manager
    // ignore the link.
    manager->handleOpenThirdPartyURL("vorn://PLAY?metadataKey=/library/metadata/4");
    EXPECT_EQ(environment->selected->requests.size(), 1u);
    EXPECT_FALSE(manager->pendingDeepLink());
    EXPECT_TRUE(environment->events.empty());
}

TEST_F(DeepLinks, TheSearchShortcutRunsOnceTheServerIsReachable) {
    environment->selected->currentState = 2;
    start();
    std::optional<bool> answered;
    manager->handleShortcutCompletionHandler(VNDeepLinkSearchShortcutType, [&](bool ok) { answered = ok; });
    EXPECT_EQ(answered, true);
    EXPECT_TRUE(environment->events.empty());
    // Each state is announced, so the shortcut is tried and held back both times instead of just
    // never being looked at.
    for (int64_t state : {1, 2}) {
        environment->selected->currentState = state;
        manager->selectedDeviceStateDidChange();
    }
    EXPECT_TRUE(environment->events.empty());
    environment->selected->currentState = 3;
    // The server is now reachable, which leaves the picker as the single obstacle.
    environment->picker = true;
    manager->selectedDeviceStateDidChange();
    EXPECT_TRUE(environment->events.empty());
    environment->picker = false;
    NotificationCenter::defaultCenter()->post(VNUserListViewControllerPresenterDidDismissUserList);
    EXPECT_EQ(environment->events, std::vector<std::string>{"search"});
    EXPECT_FALSE(manager->pendingShortcut());

    // Another type is consumed silently.
    manager->handleShortcutCompletionHandler("com.vornapp.other", nullptr);
    // Everything is ready at this point, so the unknown type is used up at once, and passing no
    // completion handler is allowed.
    EXPECT_FALSE(manager->pendingShortcut());
    EXPECT_EQ(environment->events.size(), 1u);
}
