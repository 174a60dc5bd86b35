/*
 * Runs the app's services on stored state in a temporary folder, a clock moved by hand and fakes
 * for servers, hosts and delegates, then checks what they record, show or send. The time-dependent
 * tests share one fixture: they build a service over the sandbox's storage, move the clock and
 * read back the outcome. A restart is played by making a second object over the same storage. Work
 * that hops between queues is not finished when the clock has moved, so the main loop must be
 * pumped before such a result is checked. The device tests work on process-wide state instead
 * (application, screens, default notification centre), so their order of attaching, posting and
 * detaching matters.
 */
#include "app/player/VNExternalScreenViewController.h"
#include "app/services/VNAnnouncementToast.h"
#include "app/services/VNAnnouncementsBarButtonItem.h"
#include "app/services/VNAnnoyanceCalculator.h"
#include "app/services/VNContentSourceList.h"
#include "app/services/VNDeviceServices.h"
#include "app/services/VNMetadataViewOffsetCoordinator.h"
#include "app/services/VNRatingPrompt.h"
#include "app/services/VNRelayNotice.h"
#include "app/services/VNServerUpdates.h"
#include "kit/accounts/VNKFriendManager.h"
#include "kit/accounts/VNKSignedInAccountManager.h"
#include "kit/model/VNKAccountModels.h"
#include "kit/network/VNKConnectionDescriptor.h"
#include "kit/playback/local/VNKLocalPlayer.h"
#include "kit/playback/players/VNKAirPlayManager.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "kit/playback/queues/VNKPlayer.h"
#include "kit/playback/view/VNKVideoPlaybackView.h"
#include "kit/playback/view/VNKVideoPlaybackViewModel.h"
#include "kit/servermanager/VNKServerManager.h"
#include "platform/device/Device.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/foundation/TimeZone.h"
#include "platform/ui/SystemServices.h"
#include "platform/ui/UiHarness.h"
#include "tests/app/services/ServicesSandbox.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeContentSource.h"
#include "tests/support/kitfakes/FakeServer.h"

#include <gtest/gtest.h>

#include <algorithm>

using platform::foundation::Date;
using platform::foundation::NotificationCenter;
using platform::foundation::Value;

namespace {

// Seconds in a day of exactly 24 hours. That is not the same as a calendar day where daylight
// saving applies, a difference one of the rating tests depends on.
constexpr double kDay = 86400;

// The sandbox base is built first, so its storage factory and notification centre exist before any
// member here is initialised. The manual clock is in place for the whole test, and time passes
// only when a test moves it.
class ServicesTest : public ServicesSandbox {
protected:
    // Takes fractions of a day, which the back-off test needs to stop just short of a tier: 6.99
    // days is 603936 seconds.
    void advanceDays(double days) { clock->advance(days * kDay); }
    // Makes a new controller over the same factory on each call, so whatever two calls share went
    // through the store. The scope is the current user: a call made after another sign-in reaches
    // that user's records, so sign in before calling.
    std::shared_ptr<VNKStorageController> userStorage() {
        return VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center);
    }
    // Returns a fresh calculator each time, with nothing remembered in the object itself. The
    // number 1 becomes part of the record's key, as in "Prompt.1", so calculators of the same
    // context and number share one record.
    std::shared_ptr<VNAnnoyanceCalculator> calculator(const std::string& context = "Prompt") {
        return vn::make<VNAnnoyanceCalculator>(userStorage(), context, 1);
    }

    // A fixed start on a whole second: the tiers are compared in days computed from double
    // seconds, and from the wall clock's start (with its fraction of a second) a step that lands
    // exactly on a tier fell on either side of it in about one run of twenty.
    std::shared_ptr<platform::dispatch::ManualClock> clock =
        std::make_shared<platform::dispatch::ManualClock>(platform::dispatch::ManualClock::WallTime(std::chrono::seconds(1767225600)));
    // Must stay declared after `clock`: members are initialised in declaration order, and this one
    // is built from it.
    platform::dispatch::ScopedClock scopedClock{clock};
};

// MARK: Prompt back-off

TEST_F(ServicesTest, PromptsBackOffAlongTheTiers) {
    // The calculators keep their records in the current user's storage, so a user is signed in
    // before the first one is made.
    signIn(1);
    auto prompt = calculator();
    ASSERT_TRUE(prompt->shouldAnnoyUser()) << "a fresh context may prompt at once";
    prompt->annoyedUserNow();
    // Days after each prompt: just short of the tier answers NO, the tier itself YES. After 180
    // every later wait must be strictly longer than 180 days.
    struct Step {
        // Both numbers count days from the previous prompt, not from each other. The loop first
        // advances by `shortOf` and then by the remainder, so {6.99, 7} stops at 6.99 days and
        // again at 7.
        double shortOf, tier;
    };
    // Each step ends with an accepted prompt, so the next wait is measured from there and the
    // tiers climb 7, 30, 60, 90, 180. The last step is repeated to show that the rule after 180
    // days holds for more than one further prompt.
    for (Step step :
         {Step{6.99, 7}, Step{29.99, 30}, Step{59.99, 60}, Step{89.99, 90}, Step{179.99, 180}, Step{180.0, 180.01}, Step{180.0, 180.01}}) {
        SCOPED_TRACE(step.tier);
        advanceDays(step.shortOf);
        EXPECT_FALSE(prompt->shouldAnnoyUser());
        const int64_t count = prompt->annoysCount();
        // Recorded on purpose while the gate is shut. It must neither raise the count nor restart
        // the wait: the gate still has to open after the small remainder, for instance 0.01 day
        // later in the first step.
        prompt->annoyedUserNow();
        EXPECT_EQ(prompt->annoysCount(), count) << "a prompt while the gate is shut changes nothing";
        advanceDays(step.tier - step.shortOf);
        EXPECT_TRUE(prompt->shouldAnnoyUser());
        prompt->annoyedUserNow();
        EXPECT_EQ(prompt->annoysCount(), count + 1);
    }
    // One prompt before the loop and one accepted in each of its seven steps; the seven refused
    // ones are not in the number.
    EXPECT_EQ(prompt->annoysCount(), 8);
}

TEST_F(ServicesTest, TheBackOffIsSharedKeptAcrossRestartsAndShutWhileTheClockIsBehind) {
    signIn(1);
    calculator()->annoyedUserNow();
    EXPECT_FALSE(calculator()->shouldAnnoyUser()) << "a second calculator of the context reads the same record";
    EXPECT_TRUE(calculator("Other")->shouldAnnoyUser());
    // Reads the raw record rather than asking a calculator. This pins the key (context, a dot, the
    // calculator's number) and the field name, which have to stay the same for records already
    // stored to be found again.
    auto stored = userStorage()->keyValueStoreWithName(VNAnnoyanceCalculator::storeName)->objectForKey("Prompt.1");
    ASSERT_TRUE(stored.isDictionary());
    EXPECT_EQ(stored.dictionary()->objectForKey("annoysCount").intValue(), 1);

    // Far past the first tier of 7 days, so the gate is open before the clock is turned back. The
    // NO further down can then only come from the clock.
    advanceDays(400);
    EXPECT_TRUE(calculator()->shouldAnnoyUser());
    // The prompt was recorded on day 0 and the clock stood at day 400, so going back 500 days puts
    // it 100 days before the recorded prompt. The elapsed time is negative, which must not count
    // as a wait that is over.
    clock->setNow(clock->now() - std::chrono::hours(24 * 500));
    EXPECT_FALSE(calculator()->shouldAnnoyUser()) << "a clock set back before the last prompt answers NO";

    vorn::test::LogCapture assertions;
    // The number 0 is not accepted. Such a calculator must answer NO and count nothing, whereas a
    // merely unused context would answer YES, as "Other" does above.
    auto invalid = vn::make<VNAnnoyanceCalculator>(userStorage(), std::string("Prompt"), 0);
    EXPECT_FALSE(invalid->shouldAnnoyUser());
    EXPECT_EQ(invalid->annoysCount(), 0);
}

TEST_F(ServicesTest, ACalculatorWaitingForAnAnswerKeepsThePromptsRecordedMeanwhile) {
    signIn(1);
    // An update offer holds its calculator until the user answers; a notice shown and closed in
    // the meantime records its own prompt.
    auto offer = calculator("Offer");
    // Asking first makes the offer's calculator read its state before the notice writes its own.
    // If the offer later wrote back everything as it had read it, the notice's record would be
    // lost.
    ASSERT_TRUE(offer->shouldAnnoyUser());
    calculator("Notice")->annoyedUserNow();
    offer->annoyedUserNow();
    // Destroyed before the checks, so that anything written when a calculator goes away has also
    // happened by then. The new calculators below then read what is really stored.
    offer.reset();
    EXPECT_FALSE(calculator("Notice")->shouldAnnoyUser()) << "the notice's prompt must stay recorded";
    EXPECT_EQ(calculator("Notice")->annoysCount(), 1);
    EXPECT_EQ(calculator("Offer")->annoysCount(), 1);
}

// MARK: Rating prompt

TEST_F(ServicesTest, TheRatingPromptWaitsForSevenUsesAndThreeDays) {
    struct Case {
        int64_t usages;
        double days;
        bool shows;
    };
    // Both conditions have to hold. Seven uses after 2 days are too early, and six uses after 30
    // days are too few however long the wait; only seven uses and 3 full days show the prompt.
    for (Case c : {Case{7, 2, false}, Case{6, 30, false}, Case{7, 3, true}}) {
        SCOPED_TRACE(std::to_string(c.usages) + " uses after " + std::to_string(c.days) + " days");
        auto settings = makeSettings();
        // The cases share one store, so the date left by the previous case is removed before the
        // next manager is made. The wait then begins with that manager, and `c.days` is the whole
        // of it.
        settings->setObjectForKey(Value(), VNRatingReferenceDateKey, false);
        settings->setIntegerForKey(c.usages, VNRatingUsageCountKey, false);
        std::vector<VNAlertViewModelPtr> shown;
        auto ratings = vn::make<VNAppStoreRatingsManager>(
            settings, nullptr, [&](const auto& model) { shown.push_back(model); }, [](const std::string&) {});
        // Moved only after the manager exists, because making it without a stored date is what
        // starts the wait.
        advanceDays(c.days);
        ratings->showRatingsPopupIfNeeded();
        ASSERT_EQ(shown.size(), c.shows ? 1u : 0u);
        if (!c.shows) continue;
        // The tests here press the buttons by position: 0 rates, 1 asks to be reminded later, 2
        // declines. A change of the order would make them press another choice.
        ASSERT_EQ(shown[0]->buttonModels().size(), 3u);
        EXPECT_EQ(shown[0]->alertTitle(), "Vorn");
        // "Remind me later" restarts only the waiting time.
        shown[0]->buttonModels()[1]->actionBlock(nullptr, nullptr);
        ratings->showRatingsPopupIfNeeded();
        EXPECT_EQ(shown.size(), 1u);
        // The use count still stands at 7, so three more days alone are enough to bring the prompt
        // back.
        advanceDays(3);
        ratings->showRatingsPopupIfNeeded();
        EXPECT_EQ(shown.size(), 2u);
    }
}

// Compares calendar days with elapsed hours where the two disagree. The reference date is stored
// by the test and the clock is set to an absolute time, so each case is independent of the
// fixture's start and of the other case.
TEST_F(ServicesTest, TheRatingPromptCountsCalendarDaysAcrossAClockChange) {
    // A zone with daylight saving: its days around a change are 23 or 25 hours long.
    const char* previousZone = std::getenv("TZ");
    // Copied into a string at once, because the pointer that getenv returns may no longer be valid
    // after setenv changes the same variable. An unset variable stays distinct from an empty one,
    // so it can be unset again at the end.
    const std::optional<std::string> restoreZone = previousZone ? std::optional<std::string>(previousZone) : std::nullopt;
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    // With no explicit default left in place, the zone has to come from the TZ variable set just
    // above.
    platform::foundation::TimeZone::setDefaultTimeZone(std::nullopt);
    struct Case {
        const char* name;
        double reference;  // seconds since 1970
        double now;
        bool shows;
    };
    constexpr double hour = 3600;
    const double march7Noon = 1772902800;     // 2026-03-07 12:00 EST, two days before the clocks go forward
    const double october30Noon = 1793376000;  // 2026-10-30 12:00 EDT, two days before they go back
    // 71.5 hours after noon EST on March 7 it is 12:30 EDT on March 10: three calendar days have
    // passed, though fewer than 72 hours. 72.5 hours after noon EDT on October 30 it is 11:30 EST
    // on November 2: more than 72 hours, but half an hour short of the third day. Dividing the
    // seconds by 86400 would get both cases wrong.
    for (Case c :
         {Case{"half past noon three days on, after the clocks went forward", march7Noon, march7Noon + 3 * kDay - 0.5 * hour, true},
          Case{"half past eleven three days on, after the clocks went back", october30Noon, october30Noon + 3 * kDay + 0.5 * hour,
               false}}) {
        SCOPED_TRACE(c.name);
        auto settings = makeSettings();
        // Stored before the manager is made, so that the manager finds a date and does not start
        // the wait at the present.
        settings->setObjectForKey(Value(Date(c.reference)), VNRatingReferenceDateKey, false);
        settings->setIntegerForKey(7, VNRatingUsageCountKey, false);
        std::vector<VNAlertViewModelPtr> shown;
        auto ratings = vn::make<VNAppStoreRatingsManager>(
            settings, nullptr, [&](const auto& model) { shown.push_back(model); }, [](const std::string&) {});
        // The cast to whole seconds loses nothing, since the times are whole seconds and the
        // offset is half an hour. Setting the clock rather than advancing it lets the second case
        // start afresh.
        clock->setNow(platform::dispatch::ManualClock::WallTime(std::chrono::seconds(int64_t(c.now))));
        ratings->showRatingsPopupIfNeeded();
        EXPECT_EQ(shown.size(), c.shows ? 1u : 0u);
    }
    // The loop above uses EXPECT, which does not leave the test, so a failing case still gets
    // here. TZ belongs to the whole process and would otherwise change the zone for the tests that
    // follow.
    if (restoreZone)
        ::setenv("TZ", restoreZone->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST_F(ServicesTest, DecliningTheRatingEndsPromptsAndCountingForGood) {
    auto settings = makeSettings();
    settings->setIntegerForKey(7, VNRatingUsageCountKey, false);
    auto listener = vn::make<VNVideoUsageListener>(nullptr, settings);
    std::vector<VNAlertViewModelPtr> shown;
    auto shower = [&](const auto& model) { shown.push_back(model); };
    // Making the manager is what starts the listener, as the next check shows. The manager is also
    // what stops it once the user has made a final choice.
    auto ratings = vn::make<VNAppStoreRatingsManager>(settings, listener, shower, [](const std::string&) {});
    EXPECT_TRUE(listener->isMonitoring());
    advanceDays(3);
    ratings->showRatingsPopupIfNeeded();
    ASSERT_EQ(shown.size(), 1u);
    shown[0]->buttonModels()[2]->actionBlock(nullptr, nullptr);  // "No, thanks"
    // Ten times the required wait, with the use count still at 7: nothing but the stored refusal
    // can keep the prompt away.
    advanceDays(30);
    ratings->showRatingsPopupIfNeeded();
    EXPECT_EQ(shown.size(), 1u);

    // A new listener and a new manager over the same settings stand for the next launch. The
    // refusal has to be read from the settings, since neither object has seen the button pressed.
    auto nextLaunch = vn::make<VNVideoUsageListener>(nullptr, settings);
    vn::make<VNAppStoreRatingsManager>(settings, nextLaunch, shower, [](const std::string&) {});
    EXPECT_FALSE(nextLaunch->isMonitoring());
}

TEST_F(ServicesTest, ChoosingToRateOpensTheStoresPageOutsideTheAppAndEndsThePrompts) {
    auto settings = makeSettings();
    settings->setIntegerForKey(7, VNRatingUsageCountKey, false);
    auto listener = vn::make<VNVideoUsageListener>(nullptr, settings);
    std::vector<VNAlertViewModelPtr> shown;
    // The system's own way of opening the page, as the running app has it.
    auto ratings = vn::make<VNAppStoreRatingsManager>(settings, listener, [&](const auto& model) { shown.push_back(model); });
    // The list of opened pages is shared by the whole process. It is emptied here so that the
    // comparison sees only this test's page, and again at the end for the tests after it.
    platform::ui::clearExternallyOpenedURLs();
    advanceDays(3);
    ratings->showRatingsPopupIfNeeded();
    ASSERT_EQ(shown.size(), 1u);
    shown[0]->buttonModels()[0]->actionBlock(nullptr, nullptr);  // "Rate"
    EXPECT_EQ(platform::ui::externallyOpenedURLs(), std::vector<std::string>{VNAppStoreRatingsManager::reviewPageURL()})
        << "the store's page opens outside the app, not as a link into it";
    // Once the user has gone to rate, further uses are of no interest, so the counting ends along
    // with the prompts.
    EXPECT_FALSE(listener->isMonitoring());
    advanceDays(30);
    ratings->showRatingsPopupIfNeeded();
    EXPECT_EQ(shown.size(), 1u);
    platform::ui::clearExternallyOpenedURLs();
}

TEST_F(ServicesTest, OnlyVideosWatchedForMoreThanAMinuteCount) {
    auto settings = makeSettings();
    auto listener = vn::make<VNVideoUsageListener>(nullptr, settings);
    VNKPlayerController controller(nullptr, 1);
    // The limit is strict: exactly 60 seconds do not count, 61 do. The stored count is set back to
    // 0 for each pair, so each expectation stands alone.
    for (auto [seconds, counted] : std::vector<std::pair<double, int64_t>>{{60, 0}, {61, 1}}) {
        SCOPED_TRACE(seconds);
        settings->setIntegerForKey(0, VNRatingUsageCountKey, false);
        listener->playerControllerDidStartPlaying(controller, nullptr);
        // The controller has no player behind it, so the watched time can only come from the clock
        // between the start and the reports that follow.
        clock->advance(seconds);
        listener->playerControllerProgressDidChange(controller);
        listener->playerControllerDidStopPlayingReasonContinuing(controller, nullptr, 0, false);
        EXPECT_EQ(settings->integerForKey(VNRatingUsageCountKey, false), counted);
    }
}

TEST_F(ServicesTest, AWatchedVideoCountsOnceWhateverStopsFollowIt) {
    auto settings = makeSettings();
    auto listener = vn::make<VNVideoUsageListener>(nullptr, settings);
    VNKPlayerController controller(nullptr, 1);
    settings->setIntegerForKey(0, VNRatingUsageCountKey, false);
    listener->playerControllerDidStartPlaying(controller, nullptr);
    clock->advance(300);
    listener->playerControllerProgressDidChange(controller);
    listener->playerControllerDidStopPlayingReasonContinuing(controller, nullptr, 0, false);
    ASSERT_EQ(settings->integerForKey(VNRatingUsageCountKey, false), 1);
    // The next video is stopped while it still loads: the player reports its stop with no start
    // before it.
    clock->advance(120);
    // 120 seconds have gone by since the first video stopped, more than the minute that counts. If
    // the listener kept the first video's start after its stop, this second stop would be counted
    // as another use.
    listener->playerControllerProgressDidChange(controller);
    listener->playerControllerDidStopPlayingReasonContinuing(controller, nullptr, int64_t(VNKPlaybackStopReason::Stopped), false);
    EXPECT_EQ(settings->integerForKey(VNRatingUsageCountKey, false), 1);
}

// MARK: Content-source list

VNContentSourceFacts server(std::string name, int64_t state = 3, int64_t type = 1, int64_t route = 1, bool owned = true) {
    // The defaults describe an owned, reachable server on the local network. As the cases below
    // use them, state 3 is reachable, 2 connecting and 1 unreachable; type 1 is an ordinary
    // server, 2 embedded, 3 a cloud service, 4 cloud-synced and 0 unknown; route 1 is the local
    // network and 2 remote.
    VNContentSourceFacts f;
    f.identifier = name;
    f.name = name;
    f.hasServer = true;
    f.descriptorType = type;
    f.state = state;
    f.route = route;
    f.owned = owned;
    // Only a reachable source is given a connection, so the record does not contradict itself when
    // a test asks for another state.
    f.hasConnection = state == 3;
    // The method of a direct connection. The subtitle test sets 2 instead to get a relayed one.
    f.connectionMethod = 1;
    return f;
}

std::vector<std::string> names(const std::vector<VNContentSourceFacts>& list) {
    std::vector<std::string> out;
    // A source without a name becomes an empty string instead of being left out, so the result
    // still has one entry per source.
    for (const auto& f : list) out.push_back(f.name.value_or(""));
    return out;
}

// One pair of sources per sorting key, in the order of the keys. Where possible the lower keys are
// made to pull the other way, so a key that was skipped or moved shows up as a wrong order.
TEST(ContentSourceSorting, EachKeyDecidesInOrder) {
    auto presence = server("presence", 1);
    presence.hasPresence = true;
    struct Case {
        const char* what;
        VNContentSourceFacts first, second;
    };
    // The expected winner usually has the later name, "z-up" against "a-down", so sorting by name
    // alone fails. The owned server is remote while the shared one is local, which puts ownership
    // above route. In the last three pairs a plain byte comparison would put the capital letter
    // first, "Beta" before "alpha".
    for (const Case& c : {
             Case{"reachable before not", server("z-up", 3), server("a-down", 1)},
             Case{"presence among unreachable", presence, server("a-nopresence", 1)},
             Case{"embedded first", server("z-embedded", 3, 2, 2), server("a", 3)},
             Case{"owned before shared", server("z-owned", 3, 1, 2, true), server("a-shared", 3, 1, 1, false)},
             Case{"LAN before remote", server("z-lan", 3, 1, 1), server("a-remote", 3, 1, 2)},
             Case{"remote before cloud-synced", server("z-remote", 3, 1, 2), server("a-cloud", 3, 4, 1)},
             Case{"cloud-synced before cloud service", server("z-synced", 3, 4), server("a-service", 3, 3)},
             Case{"names ignore case", server("alpha", 3), server("Beta", 3)},
             Case{"accented names ignore case", server("élise", 3), server("Émile", 3)},
             Case{"Cyrillic names ignore case", server("борис", 3), server("Вера", 3)},
         }) {
        SCOPED_TRACE(c.what);
        // The pair goes in the wrong way round, so a sort that leaves its input as it was does not
        // pass.
        EXPECT_EQ(names(VNContentSourceSortingHelper::sortedContentSources({c.second, c.first})),
                  (std::vector<std::string>{*c.first.name, *c.second.name}));
    }
    // With one of the two reachable the presence bit is not looked at.
    EXPECT_EQ(names(VNContentSourceSortingHelper::sortedContentSources({presence, server("up", 3)})),
              (std::vector<std::string>{"up", "presence"}));
}

TEST(ContentSourceSorting, UnknownTransientAndServerlessSourcesAreDropped) {
    // This source differs from the kept one only in its connection source, so that value, 6, is
    // what marks it as transient and gets it dropped.
    auto transient = server("transient");
    transient.connectionSource = 6;
    auto serverless = server("none");
    serverless.hasServer = false;
    EXPECT_EQ(names(VNContentSourceSortingHelper::sortedContentSources({server("unknown", 3, 0), transient, serverless, server("kept")})),
              std::vector<std::string>{"kept"});
    // The second argument says whether unreachable sources are kept. With false, "down" disappears
    // instead of being sorted last.
    EXPECT_EQ(names(VNContentSourceSortingHelper::sortedContentSources({server("down", 1), server("up")}, false)),
              std::vector<std::string>{"up"});
}

// Sets up one source for each text and checks the full entry and the compact one together. The
// indicator and warning are expected only where a relay is in use or suggested; the green badge
// belongs to the embedded server alone.
TEST(ContentSourceEntry, SubtitlesFollowStateRouteAndOwner) {
    auto shared = server("Den", 3, 1, 1, false);
    shared.ownerName = "ann";
    auto relayed = shared;
    relayed.connectionMethod = 2;
    auto unauthorized = server("Den", 1);
    unauthorized.failureReason = 3;
    auto odd = server("Den", 0);
    auto embedded = server("Here", 3, 2);
    // An owner is set here to show that it is not added in brackets for the embedded server,
    // unlike "Nearby (ann)" for the shared one.
    embedded.ownerName = "me";
    auto cloud = server("Sky", 3, 4);
    auto relaySuggested = server("Den", 1);
    // The relay text needs the suggestion as well as the failure. The failure reason 3 used above,
    // with no suggestion, gives "Unauthorized" and no indicator.
    relaySuggested.failureReason = 1;
    relaySuggested.recoverySuggestion = 1;
    auto providerUp = server("Films", 3);
    // Type 1 turns the same facts into those of a media provider. Its subtitle is only "Online" or
    // "Offline", without the route that an ordinary server would show.
    providerUp.type = 1;
    auto providerDown = server("Films", 1);
    providerDown.type = 1;
    struct Case {
        const char* what;
        std::optional<VNContentSourceFacts> source;
        bool waiting;
        std::optional<std::string> subtitle;
        bool relayIndicator;
    };
    for (const Case& c : {
             Case{"shared on the LAN", shared, false, "Nearby (ann)", false},
             Case{"through a relay", relayed, false, "Indirect (ann)", true},
             Case{"unauthorized", unauthorized, false, "Unauthorized", false},
             Case{"relay suggested", relaySuggested, false, "Direct connection unavailable", true},
             Case{"unknown state", odd, false, std::nullopt, false},
             Case{"embedded", embedded, false, "Local and synced content", false},
             Case{"cloud synced", cloud, false, "Cloud", false},
             Case{"media provider, its server reached", providerUp, false, "Online", false},
             Case{"media provider, its server unreachable", providerDown, false, "Offline", false},
             Case{"nothing chosen, waiting", std::nullopt, true, "Loading...", false},
             Case{"nothing chosen", std::nullopt, false, "Tap to select", false},
         }) {
        SCOPED_TRACE(c.what);
        // The style 0 is the full entry, and the third argument matters only while nothing is
        // chosen: it decides between "Loading..." and "Tap to select".
        auto entry = vn::make<VNContentSourceEntryViewModel>(c.source, 0, c.waiting);
        EXPECT_EQ(entry->subtitle(), c.subtitle);
        EXPECT_EQ(entry->shouldShowRelayIndicator(), c.relayIndicator);
        EXPECT_EQ(entry->shouldShowWarningImage(), c.relayIndicator);
        // One line is used exactly when there is no subtitle, which in this table is only the
        // source in state 0.
        EXPECT_EQ(entry->shouldApplySingleLineLayout(), !c.subtitle);
        EXPECT_EQ(entry->shouldShowGreenBadge(), c.source && c.source->descriptorType == 2);
        // Style 1 is the compact entry. It hides the relay indicator and stays on one line even
        // where the full entry has a subtitle and a warning.
        auto compact = vn::make<VNContentSourceEntryViewModel>(c.source, 1, c.waiting);
        EXPECT_FALSE(compact->shouldShowRelayIndicator());
        EXPECT_TRUE(compact->shouldApplySingleLineLayout());
    }
    EXPECT_EQ(vn::make<VNContentSourceEntryViewModel>(std::nullopt)->title(), "No server");
}

// Stands in for the kit beneath the list. Selections take effect and complete at once, while a
// connection test is held back until the test lets it finish. Refreshing only counts, so a test
// has to announce new sources to the list itself.
class FakeListHost : public VNContentSourceListHost {
public:
    std::vector<VNContentSourceFacts> contentSources() override {
        // Counts how often the list fetches its sources, which tells one recomputation after a
        // burst from several.
        ++reads;
        return sources;
    }
    void refresh() override { ++refreshes; }
    std::optional<std::string> selectedContentSourceIdentifier() override { return selected; }
    void selectContentSource(const std::string& identifier, Completion completion) override {
        selected = identifier;
        if (completion) completion();
    }
    void attemptRelayRecovery(const std::string& identifier) override { relayed.push_back(identifier); }
    void whenActivationComplete(const std::string& identifier, ActivationCompletion completion) override {
        tested.push_back(identifier);
        // Kept only when the caller wants to hear the result. An empty `pendingActivation`
        // therefore means a bare connection test, and a filled one means the list is waiting to
        // select the server. Running it reports success.
        if (completion) pendingActivation = [completion] { completion(true); };
    }
    void selectServerAfterRecovery(const std::string& identifier, Completion completion) override {
        selected = identifier;
        if (completion) completion();
    }
    bool hasAttemptedRelayConnection() override { return consent; }
    void setHasAttemptedRelayConnection(bool attempted) override { consent = attempted; }

    std::vector<VNContentSourceFacts> sources;
    std::optional<std::string> selected;
    std::vector<std::string> relayed, tested;
    std::function<void()> pendingActivation;
    bool consent = false;
    int reads = 0, refreshes = 0;
};

// Counts the calls the list makes on its screen and answers the relay question. Consent is given
// by calling `proceed`; returning without calling it means that the user has not agreed.
class ListDelegate : public VNContentSourceListViewModelDelegate {
public:
    void contentSourceListViewModelDidUpdate(VNContentSourceListViewModel&) override { ++updates; }
    void contentSourceListViewModelDidSelectNewActiveContentSource(VNContentSourceListViewModel&) override { ++selections; }
    void contentSourceListViewModelWillAttemptRelayConnection(VNContentSourceListViewModel&, std::function<void()> proceed) override {
        ++consentAsks;
        if (agree) proceed();
    }
    int updates = 0, selections = 0, consentAsks = 0;
    bool agree = true;
};

TEST_F(ServicesTest, TheListKeepsServersAndHandlesTapsByReachability) {
    auto host = std::make_shared<FakeListHost>();
    // Only the type tells this apart from a server. It stays among the host's sources for the
    // whole test, so the rows below also show that it takes up no index.
    auto provider = VNContentSourceFacts{};
    provider.identifier = "provider";
    provider.type = 1;
    host->sources = {provider};
    auto list = vn::make<VNContentSourceListViewModel>(host);
    EXPECT_EQ(list->numberOfContentSources(), 0u) << "media providers are not listed";
    EXPECT_EQ(list->indexOfActiveContentSource(), VNContentSourceListViewModel::notFound);

    auto down = server("down", 1);
    auto relay = server("relay", 1);
    relay.recoverySuggestion = 1;
    // The rows come out as up, down, relay: the reachable server first, the other two by name. The
    // taps below rely on these indices, 0, 1 and 2.
    host->sources = {provider, down, relay, server("up")};
    list->contentSourceListControllerDidUpdateContentSources();  // the first update applies at once
    ASSERT_EQ(list->numberOfContentSources(), 3u);
    auto delegate = std::make_shared<ListDelegate>();
    list->setDelegate(delegate);

    // A reachable server is selected directly, without a connection test, and the screen is told
    // of the new choice.
    list->handleTapOnContentSourceAtIndex(0);
    EXPECT_EQ(host->selected, "up");
    EXPECT_EQ(delegate->selections, 1);
    EXPECT_EQ(list->indexOfActiveContentSource(), 0u);
    EXPECT_TRUE(list->contentSourceViewModelAtIndex(0)->selected());

    list->handleTapOnContentSourceAtIndex(1);  // "down": only a new connection test
    EXPECT_EQ(host->tested, std::vector<std::string>{"down"});
    EXPECT_FALSE(host->pendingActivation);
    EXPECT_EQ(delegate->selections, 1);

    // A tap the recomputed list no longer has a row for is ignored.
    list->handleTapOnContentSourceAtIndex(7);
    // Asking for a row beyond the end gives null instead of reading past the list, and the tap on
    // it started no test: "down" is still the only one tested.
    EXPECT_FALSE(list->contentSourceViewModelAtIndex(7));
    EXPECT_EQ(host->tested.size(), 1u);

    // The first relay tap asks; consent is kept, and later relay taps go ahead without asking.
    list->handleTapOnContentSourceAtIndex(2);
    EXPECT_EQ(delegate->consentAsks, 1);
    EXPECT_TRUE(host->consent);
    EXPECT_EQ(host->relayed, std::vector<std::string>{"relay"});
    ASSERT_TRUE(host->pendingActivation);
    // The user taps another row before the relay attempt succeeds: the server is not selected.
    list->handleTapOnContentSourceAtIndex(0);
    // Emptied before it runs, so the next relay tap has to supply a new callback and cannot pass
    // on a leftover one. The attempt reports success here, but the tap on row 0 came later and
    // wins.
    std::exchange(host->pendingActivation, nullptr)();
    EXPECT_EQ(host->selected, "up");
    list->handleTapOnContentSourceAtIndex(2);
    EXPECT_EQ(delegate->consentAsks, 1);
    // No other row was tapped in between this time, so the same success does select the server.
    std::exchange(host->pendingActivation, nullptr)();
    EXPECT_EQ(host->selected, "relay");
}

// Consent has to be stored for the one user who gave it. User 2 agrees, is not asked again after a
// restart, and user 3 is still asked. Had the consent ended up in the primary user's settings,
// user 3 would have inherited it.
TEST_F(ServicesTest, RelayConsentIsKeptPerUserAcrossRestarts) {
    signIn(1);  // the home's primary user, whose settings others fall back to
    makeSettings();
    signIn(2);
    auto settings = makeSettings();
    auto list = VNMakeContentSourceListViewModel(nullptr, settings, nullptr);
    auto delegate = std::make_shared<ListDelegate>();
    list->setDelegate(delegate);
    auto relay = server("relay", 1);
    relay.recoverySuggestion = 1;
    list->attemptRelayConnectionToContentSource(relay);
    EXPECT_EQ(delegate->consentAsks, 1);
    // Writes the settings out before a second settings object is made over the same store, which
    // could otherwise miss the consent just given.
    settings->synchronize();

    auto restarted = VNMakeContentSourceListViewModel(nullptr, makeSettings(), nullptr);
    restarted->setDelegate(delegate);
    restarted->attemptRelayConnectionToContentSource(relay);
    EXPECT_EQ(delegate->consentAsks, 1) << "the same user is not asked again";
    signIn(3);
    auto otherUser = VNMakeContentSourceListViewModel(nullptr, makeSettings(), nullptr);
    otherUser->setDelegate(delegate);
    otherUser->attemptRelayConnectionToContentSource(relay);
    EXPECT_EQ(delegate->consentAsks, 2);
}

TEST_F(ServicesTest, TheListRefreshesEvery15SecondsAndDebouncesBursts) {
    auto host = std::make_shared<FakeListHost>();
    host->sources = {server("b"), server("a")};
    auto list = vn::make<VNContentSourceListViewModel>(host);
    auto delegate = std::make_shared<ListDelegate>();
    list->setDelegate(delegate);
    // The first update is applied without a wait. It is spent here so that the burst further down
    // meets the debouncer.
    list->contentSourceListControllerDidUpdateContentSources();
    ASSERT_TRUE(list->initialUpdateComplete());
    EXPECT_EQ(delegate->updates, 1);

    // Queues a marker for the new time, moves the clock there and runs the main loop until the
    // marker has been reached. Checking straight after `clock->advance` could come before the
    // timer's work has run.
    auto advance = [&](double seconds) {
        bool reached = false;
        platform::dispatch::dispatchAfter(seconds, platform::dispatch::DispatchQueue::main(), [&reached] { reached = true; });
        clock->advance(seconds);
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return reached; }));
    };
    // Refreshes once at the start and then every 15 seconds: the count is 1 at once, still 1 at
    // 14.9 s and 2 at 15 s.
    list->autoRefresh();
    EXPECT_EQ(host->refreshes, 1);
    advance(14.9);
    EXPECT_EQ(host->refreshes, 1);
    advance(0.1);
    EXPECT_EQ(host->refreshes, 2);
    list->stopAutoRefresh();
    // Two whole periods, so a timer that was still running would have raised the count twice.
    advance(30);
    EXPECT_EQ(host->refreshes, 2);

    // A burst of updates spread over 0.9 s: none applies before the quiet time, one after.
    const int reads = host->reads;
    host->sources.push_back(server("c"));
    // The updates come at 0, 0.3, 0.6 and 0.9 seconds. Each one restarts the quiet time, so a gap
    // of 0.3 seconds must be shorter than it.
    for (int i = 0; i < 4; ++i) {
        list->contentSourceListControllerDidUpdateContentSources();
        advance(0.3);
    }
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return delegate->updates == 2; }));
    // The sources are fetched once for all four updates, not once per update with only the last
    // result shown.
    EXPECT_EQ(host->reads, reads + 1);
    EXPECT_EQ(list->numberOfContentSources(), 3u);
    // Leaves time for a second, late update to arrive, so that the count of 2 is final and not
    // just the first moment it was reached.
    advance(2);
    EXPECT_EQ(delegate->updates, 2);
}

// The kit's side of following: a source's facts by identifier, the selection, and observers it
// calls as the kit would when a server changes state or another source is selected.
class FollowedListHost : public FakeListHost {
public:
    std::optional<VNContentSourceFacts> contentSourceWithIdentifier(const std::string& identifier) override {
        for (const auto& s : sources)
            if (s.identifier == identifier) return s;
        return std::nullopt;
    }
    std::optional<VNContentSourceFacts> selectedContentSource() override {
        return selected ? contentSourceWithIdentifier(*selected) : std::nullopt;
    }
    bool waitingForPreferredDevice() override { return waiting; }
    // The returned token is the registration. The host keeps only a weak reference to it, so an
    // observer is live for as long as its owner holds the token, and dropping the token ends the
    // observation without any further call.
    Observation observeServerState(const std::string& identifier, std::function<void()> changed) override {
        auto token = std::make_shared<int>(0);
        stateObservers.push_back({identifier, token, std::move(changed)});
        return token;
    }
    Observation observeSelectedContentSource(std::function<void()> changed) override {
        auto token = std::make_shared<int>(0);
        selectionObservers.push_back({"", token, std::move(changed)});
        return token;
    }
    void setState(const std::string& identifier, int64_t state) {
        // All facts are changed before any observer is called, so an observer that reads the
        // source back finds the new state.
        for (auto& s : sources)
            if (s.identifier == identifier) s.state = state;
        for (const auto& o : stateObservers)
            if (o.identifier == identifier && !o.token.expired()) o.changed();
    }
    // Changes the selection first and then calls the observers, on the caller's thread. A test
    // still has to run the main queue before an entry reacts.
    void select(const std::string& identifier) {
        selected = identifier;
        for (const auto& o : selectionObservers)
            if (!o.token.expired()) o.changed();
    }
    size_t liveStateObservers(const std::string& identifier) const {
        // Expired registrations stay in the list and are passed over here, so the number shows who
        // is still watching, not who ever did.
        return std::count_if(stateObservers.begin(), stateObservers.end(),
                             [&](const Observer& o) { return o.identifier == identifier && !o.token.expired(); });
    }
    // Starts as waiting, which makes an entry with nothing selected read "Loading..." until a test
    // clears it.
    bool waiting = true;

private:
    struct Observer {
        std::string identifier;
        std::weak_ptr<void> token;
        std::function<void()> changed;
    };
    std::vector<Observer> stateObservers, selectionObservers;
};

class EntryDelegate : public VNContentSourceEntryViewModelDelegate {
public:
    void contentSourceEntryViewModelDidUpdate(VNContentSourceEntryViewModel&) override { ++updates; }
    int updates = 0;
};

TEST_F(ServicesTest, EntriesFollowTheirServersStateAndTheSelection) {
    auto host = std::make_shared<FollowedListHost>();
    host->sources = {server("Den"), server("Attic", 1)};
    auto list = vn::make<VNContentSourceListViewModel>(host);
    // The observers' calls hop to the main queue before they reach the debouncer, which starts
    // its wait there: once the queue has run, the wait is measured from the clock's present.
    auto hop = [] { ASSERT_TRUE(vorn::test::drainMainQueue()); };
    auto advance = [&](double seconds) {
        bool reached = false;
        platform::dispatch::dispatchAfter(seconds, platform::dispatch::DispatchQueue::main(), [&reached] { reached = true; });
        clock->advance(seconds);
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return reached; }));
    };

    // "Den" is reachable and "Attic" is not, so "Den" has row 0 although its name comes later.
    auto row = list->contentSourceViewModelAtIndex(0);
    ASSERT_TRUE(row);
    auto rowDelegate = std::make_shared<EntryDelegate>();
    row->setDelegate(rowDelegate);
    EXPECT_EQ(row->title(), "Den");
    EXPECT_EQ(row->subtitle(), "Nearby");

    // A debouncer falls due updateDelay after the hop that armed it, fires on a global queue and
    // hops through its own queue to the main one: step the clock to the due time, then wait in
    // real time for the update (bounded). Smaller steps each waited out a real-time bound
    // before the step that made the debouncer due.
    auto settle = [&](double advancedSinceHop, const std::function<bool()>& done) {
        // Takes off the time already moved since the hop, so the clock lands on the due time.
        // After the check at 0.25 s, only `updateDelay` minus 0.25 s is left.
        advance(VNContentSourceEntryViewModel::updateDelay - advancedSinceHop);
        return platform::dispatch::RunLoop::main().runUntil(done, std::chrono::seconds(30));
    };

    // The server drops off through "Connecting": the texts follow at once, the screen is told
    // once, after the burst has settled.
    host->setState("Den", 2);
    host->setState("Den", 1);
    hop();
    EXPECT_EQ(row->subtitle(), "Offline");
    EXPECT_FALSE(row->isOnline());
    advance(0.25);
    EXPECT_EQ(rowDelegate->updates, 0) << "not before the burst has settled";
    ASSERT_TRUE(settle(0.25, [&] { return rowDelegate->updates == 1; }));
    // Says something only while `updateDelay` is shorter than these 2 seconds. With a longer
    // delay, a second update could still be on its way when the count is checked.
    advance(2);
    EXPECT_EQ(rowDelegate->updates, 1) << "one update for the burst";
    host->setState("Den", 3);
    hop();
    ASSERT_TRUE(settle(0, [&] { return rowDelegate->updates == 2; }));
    EXPECT_EQ(row->subtitle(), "Nearby");
    host->setState("Attic", 3);
    hop();
    advance(2);
    EXPECT_EQ(rowDelegate->updates, 2) << "another server's state is not this row's";

    // The home screen's compact entry follows the selection, at once.
    auto compact = vn::make<VNContentSourceEntryViewModel>(host, uint64_t(1));
    auto compactDelegate = std::make_shared<EntryDelegate>();
    compact->setDelegate(compactDelegate);
    EXPECT_EQ(compact->title(), "No server");
    EXPECT_EQ(compact->subtitle(), "Loading...");
    // Changes the host without telling the entry. The new text below shows that the waiting state
    // is asked for whenever the subtitle is read, not remembered.
    host->waiting = false;
    EXPECT_EQ(compact->subtitle(), "Tap to select");
    host->select("Den");
    // The clock is not moved here: a new selection passes by the debouncer, unlike the state
    // changes of the selected server further down.
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return compactDelegate->updates == 1; }));
    EXPECT_EQ(compact->title(), "Den");
    host->setState("Den", 1);
    hop();
    ASSERT_TRUE(settle(0, [&] { return compactDelegate->updates == 2; })) << "the selected server's state";
    EXPECT_EQ(compact->subtitle(), "Offline");

    // The list's row goes on watching "Den" as well, so the count cannot fall to zero. Compared
    // with this number, exactly one observer, the compact entry's, must have gone.
    const size_t denObservers = host->liveStateObservers("Den");
    host->select("Attic");
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return compactDelegate->updates == 3; }));
    EXPECT_EQ(compact->title(), "Attic");
    EXPECT_EQ(host->liveStateObservers("Den"), denObservers - 1) << "the old server is no longer watched";
    host->setState("Den", 3);
    hop();
    advance(2);
    EXPECT_EQ(compactDelegate->updates, 3);
}

// MARK: Relay notice

std::shared_ptr<FakeServer> serverReached(VNKConnectionMethod method) {
    // The descriptor is assigned by hand and only the method differs between callers, so whatever
    // the notice decides can be traced to that method.
    auto server = FakeServer::withBaseURL("http://127.0.0.1:9", "relayed");
    server->connection_ =
        VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Unknown, method, VNKConnectionAvailability::Any,
                                        std::nullopt, 0, std::string("http://127.0.0.1:9"), false);
    return server;
}

TEST_F(ServicesTest, TheRelayNoticeShowsForRelayedServersOncePerTierAndUser) {
    signIn(1);
    std::vector<VNAlertViewModelPtr> shown;
    // The alert's blocks outlive each call, so the count lives as long as the test.
    auto completions = std::make_shared<int>(0);
    // Returns how many completions ran during the call. 1 means that nothing was shown and
    // playback may go on at once; 0 means that an alert is open and the completion is waiting for
    // it.
    auto show = [&](const std::shared_ptr<VNKDevice>& server) {
        const int before = *completions;
        vn::make<VNRelayPlaybackAlert>(userStorage(), server, [&](const auto& model) {
            shown.push_back(model);
        })->showIfNeededWithCompletion([completions] { ++*completions; });
        return *completions - before;
    };
    // No server, a direct connection and a proxied one all go straight on. Only the relayed method
    // is worth a notice.
    EXPECT_EQ(show(nullptr), 1);
    EXPECT_EQ(show(serverReached(VNKConnectionMethod::Direct)), 1);
    EXPECT_EQ(show(serverReached(VNKConnectionMethod::Proxied)), 1);
    EXPECT_TRUE(shown.empty());

    EXPECT_EQ(show(serverReached(VNKConnectionMethod::Relayed)), 0) << "the completion waits for the alert";
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->alertTitle(), "Indirect Playback");
    ASSERT_EQ(shown[0]->buttonModels().size(), 2u);
    EXPECT_EQ(shown[0]->buttonModels()[1]->accessibilityTitle(), "dismiss");
    shown[0]->cancelBlock();  // closed without a button still counts as shown
    EXPECT_EQ(show(serverReached(VNKConnectionMethod::Relayed)), 1);
    EXPECT_EQ(shown.size(), 1u);
    // The two refused calls and the second relayed one add no event: one view for the alert that
    // was shown, and one dismissal for closing it without a button.
    EXPECT_EQ(metrics->events, (std::vector<std::string>{"client:view mode=modal page=relayNotification",
                                                         "client:click [interaction] action=dismiss mode=modal page=relayNotification"}));

    signIn(2);
    show(serverReached(VNKConnectionMethod::Relayed));
    EXPECT_EQ(shown.size(), 2u) << "another user has a back-off of their own";
    // The seven days of the first tier pass for both users, but only user 1 is asked about again.
    // The notice of that user was recorded at the start of the test, so the gate is open.
    advanceDays(7);
    signIn(1);
    show(serverReached(VNKConnectionMethod::Relayed));
    EXPECT_EQ(shown.size(), 3u) << "the next tier has come";
    // "Learn more" closes the notice as learnt, once however often it is pressed.
    metrics->events.clear();
    shown[2]->buttonModels()[0]->actionBlock(nullptr, nullptr);
    shown[2]->buttonModels()[1]->actionBlock(nullptr, nullptr);
    EXPECT_EQ(metrics->events, (std::vector<std::string>{"client:click [interaction] action=learn mode=modal page=relayNotification"}));
}

TEST_F(ServicesTest, OneRelayNoticeAtATimeWhilePlaybackStartsAgain) {
    signIn(1);
    auto servers = vn::make<VNKServerManager>("Server", userStorage(), std::vector<std::shared_ptr<VNKResourceController>>{}, nullptr,
                                              nullptr, nullptr, nullptr);
    std::vector<VNAlertViewModelPtr> shown;
    auto relayed = serverReached(VNKConnectionMethod::Relayed);
    // The block ignores the device it is handed and always builds the notice for the relayed
    // server. That way only the monitor's own rule, one notice at a time, is under test.
    auto monitor = vn::make<VNRelayMonitor>(servers, [&](const std::shared_ptr<VNKDevice>&) {
        return vn::make<VNRelayPlaybackAlert>(userStorage(), relayed, [&](const auto& model) { shown.push_back(model); });
    });
    // Hides the sandbox's `center` on purpose: the monitor hears the player's notifications on the
    // default centre, while the storage uses the sandbox's own.
    auto center = NotificationCenter::defaultCenter();
    center->post(VNKPlayerDidStartPlaying);
    center->post(VNKPlayerDidStartPlaying);  // the next track starts while the notice is still open
    ASSERT_EQ(shown.size(), 1u);
    shown[0]->cancelBlock();
    // Long enough for the first tier, so the back-off cannot be what stops the next notice. If it
    // fails to appear, the monitor still believes the first one is open.
    advanceDays(7);
    center->post(VNKPlayerDidStartPlaying);
    EXPECT_EQ(shown.size(), 2u) << "a closed notice lets the next one come in its tier";
    shown[1]->cancelBlock();
    // An empty block run synchronously on the save scheduler returns once the work queued ahead of
    // it is done, so no save of the server manager is left when the test's storage goes away.
    servers->saveScheduler()->scheduleSync([] {});
}

// MARK: Server updates

class UpdateDelegate : public VNServerUpdatesManagerPresentationDelegate {
public:
    void serverUpdatesManagerAskToUpdate(VNServerUpdatesManager&, const std::shared_ptr<VNKContentSource>&, const VNServerReleasePtr&,
                                         VNUpdateBlock update, VNUpdateBlock dismiss) override {
        events.push_back("ask");
        this->update = update;
        this->dismiss = dismiss;
    }
    // Only the blocks for updating now and for dismissing are kept. The two in the middle are left
    // unnamed, since the tests of this fixture do not press those choices.
    void serverUpdatesManagerAskToAutoUpdate(VNServerUpdatesManager&, const std::shared_ptr<VNKContentSource>&, const VNServerReleasePtr&,
                                             VNUpdateBlock now, VNUpdateBlock, VNUpdateBlock, VNUpdateBlock dismiss) override {
        events.push_back("askAuto");
        update = now;
        this->dismiss = dismiss;
    }
    void serverUpdatesManagerWillDownloadUpdate(VNServerUpdatesManager&) override { events.push_back("download"); }
    void serverUpdatesManagerWillApplyUpdate(VNServerUpdatesManager&) override { events.push_back("apply"); }
    void serverUpdatesManagerDidFailUpdate(VNServerUpdatesManager&, const std::shared_ptr<VNKContentSource>&) override {
        events.push_back("failed");
    }
    void serverUpdatesManagerDidUpdate(VNServerUpdatesManager&, const std::shared_ptr<VNKContentSource>&) override {
        events.push_back("updated");
    }
    void serverUpdatesManagerDidSkipUpdate(VNServerUpdatesManager&) override { events.push_back("skipped"); }
    void serverUpdatesManagerDidScheduleUpdateForTonight(VNServerUpdatesManager&) override { events.push_back("tonight"); }
    void dismissStickyNotification() override { events.push_back("withdraw"); }
    std::vector<std::string> events;
    VNUpdateBlock update, dismiss;
};

// Builds the server's answer from XML, so the parsing of the updater's status is exercised as
// well. The release is the same in each answer, which matters for the back-off, as that is kept
// per release. With `autoUpdate` at 0 the plain offer is made.
std::shared_ptr<VNKContainer> updatesStatus(const std::string& state, int autoUpdate = 0) {
    return VNKModel::modelWithXMLString<VNKVornMediaServerUpdatesContainer>(
        "<MediaContainer canInstall=\"1\" autoUpdateVersion=\"" + std::to_string(autoUpdate) +
        "\"><Release key=\"k\" version=\"1.2.3-abc\" state=\"" + state + "\"/></MediaContainer>");
}

// The environment's blocks read the fixture's fields when they are called. A test can therefore
// change `playing`, `firstRunDone`, `selected` or `version` after the manager is made, and the
// next check sees the new value.
class ServerUpdatesTest : public ServicesTest {
protected:
    ServerUpdatesTest() {
        signIn(1);
        source->identifier_ = "server-1";
        // Requests are answered within the call that sends them, so most checks can follow
        // directly without running the main loop. Only the poll timer needs the clock and the
        // loop.
        source->answersAtOnce = true;
        environment.selectedContentSource = [this] { return selected; };
        environment.firstRunComplete = [this] { return firstRunDone; };
        environment.playerIsPlaying = [this] { return playing; };
        environment.playerIsPaused = [] { return false; };
        environment.userPickerShown = [] { return false; };
        environment.tutorialsComplete = [] { return true; };
        environment.serverVersion = [this](const auto&) { return version; };
        manager = vn::make<VNServerUpdatesManager>(userStorage(), environment, delegate);
    }
    // Turns the recorded requests into "METHOD path?key=value" so that they can be compared as
    // text. They appear in the order in which the fake listed them.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : source->requests) {
            std::string query;
            if (r.parameters)
                for (const auto& [k, v] : *r.parameters) query += (query.empty() ? "?" : "&") + k + "=" + v.description();
            out.push_back(r.method + " " + r.path + query);
        }
        return out;
    }
    // The poll timer reports through the main queue, so the clock is moved and the loop is run
    // until a marker due at the same time has been reached.
    void advance(double seconds) {
        bool reached = false;
        platform::dispatch::dispatchAfter(seconds, platform::dispatch::DispatchQueue::main(), [&reached] { reached = true; });
        clock->advance(seconds);
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return reached; }));
    }

    std::shared_ptr<FakeServer> server = FakeServer::withBaseURL("http://127.0.0.1:9");
    std::shared_ptr<FakeContentSource> source = FakeContentSource::serverLibrary(server);
    std::shared_ptr<VNKContentSource> selected = source;
    bool firstRunDone = true, playing = false;
    std::string version = "1.0.0";
    VNServerUpdatesEnvironment environment;
    std::shared_ptr<UpdateDelegate> delegate = std::make_shared<UpdateDelegate>();
    std::shared_ptr<VNServerUpdatesManager> manager;
};

TEST_F(ServerUpdatesTest, OnlyOwnedSelectedServersAreOfferedAndNeverDuringPlaybackOrFirstRun) {
    source->scriptedContainer = updatesStatus("available");
    server->owned_ = false;
    manager->resetToastsAndCheckForUpdates(source);
    EXPECT_TRUE(source->requests.empty()) << "a shared server is not checked";
    server->owned_ = true;
    // The two cases are a first run that is not complete and a video that is playing. Either is
    // enough to hold the offer back, even though the server has a release and is owned.
    for (auto [firstRun, isPlaying] : std::vector<std::pair<bool, bool>>{{false, false}, {true, true}}) {
        firstRunDone = firstRun;
        playing = isPlaying;
        manager->checkForUpdates(source);
        EXPECT_EQ(std::count(delegate->events.begin(), delegate->events.end(), "ask"), 0);
    }
    firstRunDone = true;
    playing = false;
    // The checks in the loop may have sent requests. They are dropped so that the comparison below
    // holds only those of the check that leads to an offer.
    source->requests.clear();
    manager->checkForUpdates(source);
    // The fake lists a request once it has answered it, so the status read comes first here.
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /updater/status", "PUT /updater/check?download=0"}));
    EXPECT_EQ(delegate->events.back(), "ask");
    EXPECT_TRUE(manager->updatingServer());
    manager->checkForUpdates(source);
    EXPECT_EQ(std::count(delegate->events.begin(), delegate->events.end(), "ask"), 1) << "no second prompt while one is out";
    delegate->dismiss();  // "Remind me later": backed off for this release
    EXPECT_FALSE(manager->updatingServer());
    // The offer is no longer out, so it is the back-off and not the guard against a second prompt
    // that keeps this check silent. Seven days later the same release is offered again.
    manager->checkForUpdates(source);
    EXPECT_EQ(std::count(delegate->events.begin(), delegate->events.end(), "ask"), 1);
    advanceDays(7);
    manager->checkForUpdates(source);
    EXPECT_EQ(std::count(delegate->events.begin(), delegate->events.end(), "ask"), 2);
}

TEST_F(ServerUpdatesTest, ADownloadIsPolledEvery5SecondsUntilTheServerDecides) {
    source->scriptedContainer = updatesStatus("available");
    manager->checkForUpdates(source);
    source->requests.clear();
    // Set before the update is accepted, because the fake answers the download request inside that
    // call and the manager acts on the state it finds there.
    source->scriptedContainer = updatesStatus("downloading");
    delegate->update();
    EXPECT_EQ(paths(), std::vector<std::string>{"PUT /updater/check?download=1"});
    EXPECT_EQ(delegate->events.back(), "download");
    EXPECT_TRUE(manager->isPollingStatus());
    // 4.9 seconds bring no read and the remaining 0.1 completes the interval, so the first status
    // read comes a full 5 seconds after the download was asked for.
    advance(4.9);
    EXPECT_EQ(source->requests.size(), 1u);
    advance(0.1);
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return source->requests.size() == 2; }));
    EXPECT_EQ(paths().back(), "GET /updater/status");
    advance(5);
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return source->requests.size() == 3; })) << "still downloading: polled again";

    source->scriptedContainer = updatesStatus("downloaded");
    advance(5);
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return source->requests.size() == 5; }));
    EXPECT_EQ(paths().back(), "GET /updater/status");
    // The fake lists a request after answering it. The status read that says "downloaded" sets off
    // the install while it is still being answered, so the install is entry 3 and the read that
    // caused it is entry 4.
    EXPECT_EQ(paths()[3], "PUT /updater/apply");
    EXPECT_FALSE(manager->isPollingStatus());
    EXPECT_FALSE(manager->updatingServer());
    EXPECT_EQ(delegate->events.back(), "apply");

    // The server restarts with the new version within 300 s: success, once.
    version = "1.2.3-abc";
    // 200 seconds after the install was started, inside the 300 in which a restart still counts as
    // its result.
    advance(200);
    manager->checkForPreviousUpdatesForContentSource(source);
    EXPECT_EQ(delegate->events.back(), "updated");
    // The first check used up the record of the install, so a second one with the same server
    // finds nothing to report.
    manager->checkForPreviousUpdatesForContentSource(source);
    EXPECT_EQ(std::count(delegate->events.begin(), delegate->events.end(), "updated"), 1);
}

TEST_F(ServerUpdatesTest, VerdictsAfterARestartAndAFailedInstall) {
    struct Case {
        const char* what;
        std::string versionAfter;
        double after;
        std::optional<std::string> verdict;
    };
    // Within the time limit the version decides: the old one means failure, the new one success.
    // At 301 seconds, one past the limit of 300, even the new version gives no verdict.
    for (const Case& c : {Case{"old version back", "1.0.0", 10, "failed"}, Case{"new version", "1.2.3-abc", 10, "updated"},
                          Case{"too late to tell", "1.2.3-abc", 301, std::nullopt}}) {
        SCOPED_TRACE(c.what);
        version = "1.0.0";
        delegate->events.clear();
        // Writes the record of a started install directly, without going through an offer and a
        // download. The version is still the old one at this point and changes only after the
        // wait, as it would with a restart.
        manager->storeServerUpdate(
            source, std::static_pointer_cast<VNKVornMediaServerUpdatesContainer>(updatesStatus("downloaded"))->serverRelease());
        advance(c.after);
        version = c.versionAfter;
        manager->checkForPreviousUpdatesForContentSource(source);
        EXPECT_EQ(delegate->events.empty() ? std::nullopt : std::optional(delegate->events.back()), c.verdict);
        // Empties the store between the cases, so that a record which led to no verdict cannot be
        // judged in the next one.
        userStorage()->keyValueStoreWithName(VNServerUpdatesManager::storeName)->reset();
    }

    // An install the server refuses is a failure and leaves no record behind.
    delegate->events.clear();
    // The fake now answers with an error, so the install request itself is refused. The stored
    // record must go as well, or the next check would judge an install that never began.
    source->scriptedError = platform::Error::make("test", 1);
    manager->applyUpdate(source,
                         std::static_pointer_cast<VNKVornMediaServerUpdatesContainer>(updatesStatus("downloaded"))->serverRelease());
    EXPECT_EQ(delegate->events, std::vector<std::string>{"failed"});
    EXPECT_TRUE(
        userStorage()->keyValueStoreWithName(VNServerUpdatesManager::storeName)->objectForKey("VNServerUpdatesManager.server-1").isNil());
}

TEST_F(ServerUpdatesTest, PollingThatStopsWithoutAVerdictLetsTheOfferComeBack) {
    source->scriptedContainer = updatesStatus("available");
    manager->checkForUpdates(source);
    source->scriptedContainer = updatesStatus("downloading");
    delegate->update();
    ASSERT_TRUE(manager->updatingServer());
    // State 1 means that the server can no longer be reached. The polling stops without a verdict,
    // and the manager must also let go of the update, since otherwise no further offer could be
    // made.
    manager->selectedContentSourceStateDidChange(source, 1);
    EXPECT_FALSE(manager->isPollingStatus());
    EXPECT_FALSE(manager->updatingServer());
}

// Each of the three verdicts has to release the manager, so the same release can be offered again
// in the same pass. The events are cleared for each verdict, so two offers are expected each time:
// one before the download and one after it.
TEST_F(ServerUpdatesTest, ADownloadEndedByTheServersVerdictLetsLaterOffersCome) {
    for (const char* verdict : {"error", "skipped", "tonight"}) {
        SCOPED_TRACE(verdict);
        delegate->events.clear();
        source->scriptedContainer = updatesStatus("available");
        manager->checkForUpdates(source);
        ASSERT_EQ(delegate->events.back(), "ask");
        source->scriptedContainer = updatesStatus(verdict);
        delegate->update();
        // One poll interval is enough: the first status read already carries the verdict and ends
        // the polling.
        advance(5);
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return !manager->isPollingStatus(); }));
        EXPECT_FALSE(manager->updatingServer()) << "nothing is being installed any more";
        // Taking the offer recorded no prompt in the back-off, so the next check may offer again.
        source->scriptedContainer = updatesStatus("available");
        manager->checkForUpdates(source);
        EXPECT_EQ(std::count(delegate->events.begin(), delegate->events.end(), "ask"), 2);
        delegate->dismiss();
        // The release stays the same in each pass, so its dismissals add up and the waits grow: 7
        // days after the first, 30 after the second. A pause of 30 days covers both, where 7 would
        // leave the third pass without an offer.
        advanceDays(30);  // past the back-off that putting the offer off starts
    }
}

TEST_F(ServerUpdatesTest, EveryAccountChangeChecksTheSelectedServerAgain) {
    source->scriptedContainer = updatesStatus("available");
    // Makes the manager listen to the default notification centre. Without this call the posts
    // below would change nothing.
    manager->followTriggers(nullptr, nullptr);
    for (const auto& name : {VNKAccountManagerDidChangeAccount, VNKAccountManagerDidUpdateAccountNotification, VNKAccountManagerDidSignIn,
                             VNKAccountManagerDidSignOut}) {
        SCOPED_TRACE(name);
        delegate->events.clear();
        source->requests.clear();
        NotificationCenter::defaultCenter()->post(name);
        ASSERT_FALSE(delegate->events.empty());
        // The withdrawal has to come first. From the second notification on, the offer of the
        // previous pass is still out, and it has to be taken back before the check can offer the
        // update again.
        EXPECT_EQ(delegate->events.front(), "withdraw");
        auto heard = paths();
        EXPECT_NE(std::find(heard.begin(), heard.end(), "PUT /updater/check?download=0"), heard.end());
    }
}

// The account changed while the check was out, and the server is no longer the user's own: the
// late status answer offers the new user nothing.
TEST_F(ServerUpdatesTest, AnAnswerForAServerNoLongerOwnedOffersNothing) {
    // Holds the answers back, so the test can change the ownership between a request and its
    // answer.
    source->answersAtOnce = false;
    manager->checkForUpdates(source);
    ASSERT_TRUE(source->answerNext(nullptr));  // PUT /updater/check
    // The server was still owned when the check began, so the test at the start has passed. Only a
    // second look at the ownership when the status arrives can stop the offer.
    server->owned_ = false;
    ASSERT_TRUE(source->answerNext(updatesStatus("available")));
    EXPECT_EQ(std::count(delegate->events.begin(), delegate->events.end(), "ask"), 0);
    EXPECT_FALSE(manager->updatingServer());
}

// MARK: Announcements

VNKAnnouncementPtr announcement(bool read, uint64_t style) {
    // Style 1 is a priority announcement and is titled that way; other styles get "Normal", so a
    // toast's title tells which kind was picked.
    auto a = vn::make<VNKAnnouncement>();
    a->read = read;
    a->style = style;
    a->title = style == 1 ? "Priority" : "Normal";
    return a;
}

// Keeps the views it is handed instead of putting them on a screen. The test can then count them
// and press their buttons directly.
class ToastDelegate : public VNAnnouncementToastViewPresenterDelegate {
public:
    void announcementToastViewProviderPresentAnnouncementToastView(VNAnnouncementToastViewPresenter&,
                                                                   const std::shared_ptr<VNAnnouncementToastView>& view) override {
        views.push_back(view);
    }
    std::vector<std::shared_ptr<VNAnnouncementToastView>> views;
};

TEST(AnnouncementToast, TheFirstUnreadPriorityAnnouncementShowsOncePerObject) {
    ScopedFeatureAssistantProvider features;  // the manager posts its updates through its assistant
    auto manager = VNKAnnouncementsManager::create(nullptr, VNKAnnouncementsManager::ActiveMemberSource());
    auto delegate = std::make_shared<ToastDelegate>();
    auto controller = vn::make<VNAnnouncementToastController>(manager);
    auto presenter = vn::make<VNAnnouncementToastViewPresenter>(
        controller, [manager](const VNKAnnouncementPtr& a) { return vn::make<VNAnnouncementViewModel>(manager, a, nullptr); }, delegate);
    EXPECT_TRUE(delegate->views.empty());

    manager->setAnnouncements({announcement(false, 0)});
    EXPECT_TRUE(delegate->views.empty()) << "unread normal announcements make no toast";

    auto priority = announcement(false, 1);
    // The first two entries each miss one condition: one is a priority announcement but already
    // read, the other is unread but normal. The one to show is last, so taking simply the first
    // entry would fail.
    manager->setAnnouncements({announcement(true, 1), announcement(false, 0), priority});
    ASSERT_EQ(delegate->views.size(), 1u);
    EXPECT_EQ(delegate->views[0]->currentViewModel()->announcement(), priority);
    EXPECT_EQ(delegate->views[0]->titleLabel->text(), "Priority");
    // Asks the controller again with the announcement still unread. What stops a second toast is
    // that this very object was offered before, not its read mark.
    controller->updateAnnouncementsIfNeeded();
    EXPECT_EQ(delegate->views.size(), 1u) << "the same object is not offered twice";

    bool dismissed = false;
    delegate->views[0]->dismissBlock = [&] { dismissed = true; };
    delegate->views[0]->dismissButton->sendActionsForControlEvents(platform::ui::ControlEventTouchUpInside);
    EXPECT_TRUE(dismissed);
    EXPECT_TRUE(priority->isRead());

    // A refetch brings new objects: an unread priority one is offered again.
    manager->setAnnouncements({announcement(false, 1)});
    EXPECT_EQ(delegate->views.size(), 2u);
}

// The close button sits inside the toast: a finger on it only closes the toast; anywhere else the
// link opens, if there is one. Either way the announcement is read and the toast goes.
TEST(AnnouncementToast, TheCloseButtonOnlyClosesAndATapElsewhereOpensTheLink) {
    ScopedFeatureAssistantProvider features;
    platform::ui::UiHarness ui;
    auto root = std::make_shared<platform::ui::ViewController>();
    root->init();
    ui.show(root);
    auto manager = VNKAnnouncementsManager::create(nullptr, VNKAnnouncementsManager::ActiveMemberSource());
    struct Case {
        const char* what;
        std::optional<std::string> url;
        bool onCloseButton;
        bool opens;
    };
    for (const Case& c :
         {Case{"the close button", "https://127.0.0.1/news", true, false}, Case{"elsewhere", "https://127.0.0.1/news", false, true},
          Case{"elsewhere, without a link", std::nullopt, false, false}}) {
        SCOPED_TRACE(c.what);
        auto item = announcement(false, 1);
        item->url = c.url;
        auto view = vn::make<VNAnnouncementToastView>();
        view->configureWithAnnouncementViewModel(vn::make<VNAnnouncementViewModel>(manager, item, nullptr));
        view->setFrame({0, 100, 375, 40});
        root->view()->addSubview(view);
        int dismissed = 0;
        // The view is captured by reference, because a shared pointer to it inside its own block
        // would keep it alive. Removing it here also keeps the toast of one case from catching the
        // tap of the next.
        view->dismissBlock = [&dismissed, &view] {
            ++dismissed;
            view->removeFromSuperview();
        };
        // Lets the layout run before the button's size is read. The point to tap is worked out
        // from its bounds.
        ui.pump();
        platform::ui::TouchSimulator touches(ui);
        auto close = view->dismissButton;
        const auto size = close->bounds().size;
        // Converting to no view gives window coordinates, which is what the touch simulator takes.
        const auto onButton = close->convertPointToView({size.width / 2, size.height / 2}, nullptr);
        // The point {200, 120} lies within the toast, which covers x 0 to 375 and y 100 to 140,
        // and is away from the close button. The tap returns the view it reached, so the
        // comparison also shows that the button does not catch touches beside it.
        EXPECT_EQ(touches.tapAt(c.onCloseButton ? onButton : platform::ui::Point{200, 120}) == close, c.onCloseButton);
        ui.pump();
        EXPECT_EQ(dismissed, 1);
        EXPECT_TRUE(item->isRead());
        auto browser = std::dynamic_pointer_cast<platform::ui::SafariViewController>(root->presentedViewController());
        EXPECT_EQ(browser != nullptr, c.opens);
        if (browser) {
            EXPECT_EQ(browser->url(), *c.url);
            // Closes the browser before the next case, which would otherwise find it still
            // presented and take it for its own.
            root->dismissViewControllerAnimated(false, nullptr);
            ui.pump();
        }
    }
}

TEST(AnnouncementsBarItem, TheCounterReplacesTheBellAndStopsAt99) {
    auto item = vn::make<VNAnnouncementsBarButtonItem>();
    auto view = item->itemView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->frame().size.width, 26);
    // With 0 unread the bell shows and the counter is hidden; from 1 on they change places. The
    // item keeps the real number, 150, and only the text stops at 99.
    for (auto [unread, text] : std::vector<std::pair<uint64_t, std::string>>{{0, "0"}, {1, "1"}, {99, "99"}, {150, "99"}}) {
        SCOPED_TRACE(unread);
        item->setNumberOfUnreadAnnouncements(unread);
        EXPECT_EQ(item->numberOfUnreadAnnouncements(), unread);
        EXPECT_EQ(view->notificationsButton->isHidden(), unread > 0);
        EXPECT_EQ(view->counterView->isHidden(), unread == 0);
        // The text is checked only while the counter can be seen, so what it holds at 0 is left
        // open.
        if (unread) {
            EXPECT_EQ(view->counterView->displayedText(), text);
        }
    }
    EXPECT_EQ(view->counterView->circleFrame().size.width, 22);
    int taps = 0;
    item->tapAction = [&] { ++taps; };
    view->sendActionsForControlEvents(platform::ui::ControlEventTouchUpInside);
    EXPECT_EQ(taps, 1);
}

// MARK: View offsets

class Owner : public platform::runtime::Object {
    // Has no state of its own. It serves as the identity a registration is tied to, and its
    // lifetime is the registration's lifetime.
    VN_CLASS(Owner, Object)
};

TEST(ViewOffsets, ReachEveryScreenOfTheItemOnItsServerOnly) {
    // Has to run before any offset is set. This is what lets the coordinator hear changes on
    // play-queue items without the items knowing of it.
    VNMetadataViewOffsetCoordinator::swizzlePlayQueueMetadatas();
    auto serverA = FakeServer::withBaseURL(std::nullopt, "abc");
    auto serverB = FakeServer::withBaseURL(std::nullopt, "other");
    auto sourceA = FakeContentSource::serverLibrary(serverA);
    // The flag chooses the class, since both kinds are parsed from XML: true gives a play-queue
    // item, false a plain one. Each call makes a new object, so listeners and the playing item can
    // match only by their key.
    auto item = [](const std::shared_ptr<VNKContentSource>& source, bool fromXML) -> std::shared_ptr<VNKMetadata> {
        std::shared_ptr<VNKMetadata> made =
            fromXML ? std::static_pointer_cast<VNKMetadata>(VNKModel::modelWithXMLString<VNKPlayQueueMetadata>(
                          "<Video key=\"/library/metadata/42\" ratingKey=\"42\" type=\"movie\"/>"))
                    : VNKModel::modelWithXMLString<VNKMetadata>("<Video key=\"/library/metadata/42\" type=\"movie\"/>");
        made->setContentSource(source);
        return made;
    };
    // The key joins the item's path and the server's identifier. The same path on the server
    // "other" therefore gives another key, which is why `elsewhere` hears nothing.
    EXPECT_EQ(VNMetadataViewOffsetCoordinator::keyForMetadata(*item(sourceA, false)), "/library/metadata/42-abc");

    auto coordinator = VNMetadataViewOffsetCoordinator::sharedCoordinator();
    struct Heard {
        std::vector<double> offsets;
    };
    auto first = vn::make<Owner>(), second = vn::make<Owner>(), elsewhere = vn::make<Owner>(), gone = vn::make<Owner>();
    Heard a, b, c, d;
    auto listen = [&](const std::shared_ptr<Owner>& owner, const std::shared_ptr<VNKContentSource>& source, Heard& heard) {
        coordinator->observeMetadataViewOffset(
            item(source, false), *owner,
            [&heard](const std::string&, const std::string&, double offset) { heard.offsets.push_back(offset); });
    };
    listen(first, sourceA, a);
    listen(second, sourceA, b);
    listen(elsewhere, FakeContentSource::serverLibrary(serverB), c);
    listen(gone, sourceA, d);
    // Released before any offset changes, without being unregistered. A registration must not
    // outlive its owner, so `d` stays empty.
    gone.reset();

    auto playing = item(sourceA, true);
    auto copy = item(sourceA, false);
    copy->setViewOffset(5);  // not built as a play-queue item: not watched
    playing->setViewOffset(12);
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return a.offsets.size() == 1 && b.offsets.size() == 1; }));
    EXPECT_EQ(a.offsets, std::vector<double>{12});
    EXPECT_EQ(b.offsets, std::vector<double>{12});
    EXPECT_TRUE(c.offsets.empty());
    EXPECT_TRUE(d.offsets.empty());

    // The same owner registering for another item stops hearing the first.
    auto otherItem = VNKModel::modelWithXMLString<VNKMetadata>("<Video key=\"/library/metadata/7\" type=\"movie\"/>");
    otherItem->setContentSource(sourceA);
    coordinator->observeMetadataViewOffset(otherItem, *first, [](const std::string&, const std::string&, double) {});
    playing->setViewOffset(20);
    // Waits for the second listener, which is still registered. Once it has heard the new offset,
    // the notification has gone round, and the first listener's unchanged count means something.
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return b.offsets.size() == 2; }));
    EXPECT_EQ(a.offsets.size(), 1u);
}

// MARK: Screen, screen lock and badge

TEST(DeviceServices, TheBadgeCountsFriendRequests) {
    // Starts from a fresh shared application, so a badge number left by another test cannot pass
    // for this one's.
    auto application = platform::foundation::Application::resetSharedApplication();
    auto friends = VNKFriendManager::create(nullptr, nullptr, nullptr);
    auto badge = vn::make<VNAppBadgeManager>(application, friends);
    friends->setFriendRequestsForTesting(VNKFriendManager::Users{vn::make<VNKUser>(), vn::make<VNKUser>(), vn::make<VNKUser>()});
    EXPECT_EQ(application->applicationIconBadgeNumber(), 3);
    // An empty list has to clear the badge too, not just leave the last number standing.
    friends->setFriendRequestsForTesting(VNKFriendManager::Users{});
    EXPECT_EQ(application->applicationIconBadgeNumber(), 0);
}

TEST(DeviceServices, ScreenLockIsGivenBackInTheBackgroundAndAppliedOnce) {
    auto application = platform::foundation::Application::resetSharedApplication();
    auto lock = vn::make<VNScreenLockManager>(application);
    vorn::test::LogCapture log;
    lock->setShouldPreventScreenLock(true);
    EXPECT_TRUE(application->isIdleTimerDisabled());
    lock->setShouldPreventScreenLock(true);
    // The log line counts how often the setting was applied; the idle timer's flag would look the
    // same after one call or two.
    EXPECT_EQ(log.count("Preventing screen dimming"), 1u) << "an equal value changes nothing";
    application->enterBackground();
    EXPECT_FALSE(application->isIdleTimerDisabled());
    // Nobody sets the wish again here: the manager remembers it while in the background and
    // applies it on return.
    application->enterForeground();
    EXPECT_TRUE(application->isIdleTimerDisabled());
    lock->setShouldPreventScreenLock(false);
    // Becoming active must apply the present wish, which is now off, and not bring back the
    // earlier one.
    application->becomeActive();
    EXPECT_FALSE(application->isIdleTimerDisabled());
}

TEST(DeviceServices, TheExternalWindowComesWithTheNextPlaybackStart) {
    // Made without a local player, so a playback start posted with no sender is enough to open the
    // window.
    auto manager = vn::make<VNExternalScreenManager>(nullptr);
    manager->startMonitoring();
    std::vector<std::string> posted;
    auto center = NotificationCenter::defaultCenter();
    auto connected =
        center->addObserver(VNExternalScreenManagerDidConnectScreen, nullptr, [&](const auto&) { posted.push_back("connect"); });
    // Notes whether the window still exists at the very moment of the notification. Looking only
    // after the detach could not tell which of the two came first.
    auto disconnected = center->addObserver(VNExternalScreenManagerDidDisconnectScreen, nullptr, [&](const auto& n) {
        posted.push_back(manager->window() ? "disconnect with window" : "disconnect");
    });

    center->post(VNKPlayerDidStartPlaying);
    EXPECT_FALSE(manager->window()) << "one screen: no window";
    platform::device::Screen::setExternalScreenAttached(true);
    EXPECT_EQ(posted, std::vector<std::string>{"connect"});
    EXPECT_FALSE(manager->window()) << "a screen attached while nothing plays waits for playback";
    center->post(VNKPlayerDidStartPlaying);
    ASSERT_TRUE(manager->window());
    auto root = std::dynamic_pointer_cast<VNExternalScreenViewController>(manager->window()->rootViewController());
    ASSERT_TRUE(root);
    ASSERT_TRUE(root->view()->backgroundColor());
    EXPECT_TRUE(root->view()->backgroundColor()->isEqual(*platform::ui::Color::blackColor()));
    EXPECT_TRUE(root->view()->subviews().empty()) << "without a local player only black shows";
    // The external screen comes second in the list, after the device's own, so this index is valid
    // only while it is attached.
    EXPECT_FALSE(platform::device::Screen::screens()[1]->overscanCompensationEnabled());
    platform::device::Screen::setExternalScreenAttached(false);
    EXPECT_FALSE(manager->window());
    EXPECT_EQ(posted.back(), "disconnect") << "the window is gone before the notification";
    manager->stopMonitoring();
}

// Gives out a new, empty queue for whatever content type is asked for, which is all the local
// player needs to be built.
struct PlainQueues : VNKPlayQueueProvider {
    VNKPlayQueuePtr playQueueWithContentType(int64_t contentType) override { return vn::make<VNKPlayQueue>(contentType, nullptr, nullptr); }
};

// Builds a player that is told apart by its client identifier. The tests only compare it with the
// sender of a notification or with the player a view shows.
std::shared_ptr<VNKLocalPlayer> localPlayer(const std::string& client) {
    PlainQueues queues;
    return VNKLocalPlayer::create(nullptr, nullptr, VNKLocalPlayer::localPlayerDeviceDescriptor(client, "Kitchen"), nullptr,
                                  vn::make<VNKPlayQueueGroup>(queues), nullptr, vn::make<VNKAirPlayManager>());
}

TEST(DeviceServices, TheExternalWindowShowsTheLocalPlayersVideoOverItsWholeScreen) {
    auto player = localPlayer("client-7");
    auto manager = vn::make<VNExternalScreenManager>(player);
    manager->startMonitoring();
    platform::device::Screen::setExternalScreenAttached(true);
    auto center = NotificationCenter::defaultCenter();
    // A start from a player other than the manager's own must not open the window. Only the sender
    // differs between this post and the one that does.
    center->post(VNKPlayerDidStartPlaying, localPlayer("client-8"));
    EXPECT_FALSE(manager->window()) << "another player's start is not the local player's";
    center->post(VNKPlayerDidStartPlaying, player);
    ASSERT_TRUE(manager->window());
    auto root = std::dynamic_pointer_cast<VNExternalScreenViewController>(manager->window()->rootViewController());
    ASSERT_TRUE(root);
    auto playback = root->videoPlaybackView();
    ASSERT_TRUE(playback);
    EXPECT_EQ(playback->superview(), root->view());
    EXPECT_TRUE(playback->isOverlayEnabled());
    auto model = std::dynamic_pointer_cast<VNKVideoPlaybackViewModel>(playback->viewModel());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->localPlayer(), player);
    int pinned = 0;
    // Each comparison adds 1 or 0. Only constraints that start at the playback view and have no
    // offset count, so 4 means that no edge is inset.
    for (const auto& constraint : root->view()->constraints()) pinned += constraint->firstItem() == playback && constraint->constant == 0;
    EXPECT_EQ(pinned, 4) << "its four edges are the screen's";
    // The window goes when the local player stops, while the screen is still attached.
    center->post(VNKPlayerDidStopPlaying, player);
    EXPECT_FALSE(manager->window());
    // The attached screen belongs to the whole process, so it is detached before the test ends; a
    // later test would otherwise begin with two screens.
    platform::device::Screen::setExternalScreenAttached(false);
    manager->stopMonitoring();
}
}  // namespace
