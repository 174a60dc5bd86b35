// The queue of a tuned live channel on the fake media server: the tune answer with its activity,
// re-tuning on airing events, the programme at the playback position, conflicts reported by the
// tune activity, and the subscription deleted when the queue lets the strategy go.

#include "kit/model/VNKLiveTVModels.h"
#include "kit/model/VNKMediaProviderModels.h"
#include "kit/playback/players/VNKLiveChannelMetadataPlayRequestEvaluator.h"
#include "kit/playback/queues/VNKMediaSelectionOptions.h"
#include "kit/playback/queues/VNKPlayQueueLiveStrategy.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "platform/log/LogFacility.h"
#include "tests/kit/content/LiveTVTestSupport.h"
#include "tests/kit/playback/queues/PlayQueueTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vorn::test {
namespace {

using platform::foundation::Date;

std::string at(double secondsFromNow) {
    return std::to_string(static_cast<int64_t>(std::floor(Date::now().timeIntervalSince1970() + secondsFromNow)));
}

std::string programme(const std::string& ratingKey, double from, double to) {
    return "<Video ratingKey=\"" + ratingKey + "\" key=\"/library/metadata/" + ratingKey + "\" type=\"episode\" title=\"Show " + ratingKey +
           "\"><Media beginsAt=\"" + at(from) + "\" endsAt=\"" + at(to) + "\" channelIdentifier=\"2.1\"/></Video>";
}

// The tune answer: subscription "sub-1" whose grab operation airs programme 9, the channel's
// timeline of two programmes (now-60 to now+600, then to now+1200), and optionally conflicts.
std::string tuneAnswer(const std::string& title = "News", bool conflicts = false) {
    std::string conflicting =
        conflicts ? "<Conflicts><MediaGrabOperation key=\"/media/grabbers/operations/busy\" status=\"scheduled\"><Video title=\"Film\"/>"
                    "</MediaGrabOperation></Conflicts>"
                  : "";
    return "<MediaContainer size=\"1\"><MediaSubscription key=\"sub-1\" type=\"4\"><MediaGrabOperation "
           "key=\"/media/grabbers/operations/live\" mediaSubscriptionID=\"sub-1\" status=\"inprogress\">"
           "<Video ratingKey=\"9\" key=\"/library/metadata/9\" type=\"episode\" title=\"" +
           title + "\"><Media beginsAt=\"" + at(-60) + "\" endsAt=\"" + at(600) + "\" channelIdentifier=\"2.1\"/></Video>" + conflicting +
           "</MediaGrabOperation><Timeline>" + programme("9", -60, 600) + programme("10", 600, 1200) +
           "</Timeline></MediaSubscription></MediaContainer>";
}

struct Handler : VNKLiveChannelPlaybackConflictHandler {
    void handleLiveChannelPlaybackConflictWithResolver(const std::shared_ptr<VNKLiveChannelPlaybackConflictResolver>&) override {
        ++presented;
    }
    int presented = 0;
};

class LiveStrategyTest : public LiveTVTest {
protected:
    LiveStrategyTest() {
        tv = vn::make<VNKMediaProviderContentSource>(
            VNKModel::modelWithXMLString<VNKMediaProviderModel>(
                R"(<MediaProvider identifier="tv.vorn.providers.epg.local" title="Live TV" protocols="livetv"/>)"),
            server);
        scriptTune(tuneAnswer());
        // The players install the real resolver; here the handler the strategy gives it is kept.
        VNKPlayQueueLiveStrategy::setConflictResolverMaker([this](const auto&, const auto& operations, std::function<void(bool)> resolve) {
            conflictingOperations = operations.size();
            resolution = std::move(resolve);
            return std::shared_ptr<VNKLiveChannelPlaybackConflictResolver>();
        });
    }
    ~LiveStrategyTest() override {
        queue->reset();
        VNKPlayQueueLiveStrategy::setConflictResolverMaker(nullptr);
    }
    void scriptTune(const std::string& body, int status = 200) {
        media.script("/livetv/dvrs/5/channels/2.1/tune", ScriptedAnswer(status, body, "text/xml", {{"X-Vorn-Activity", "tune-1"}}));
    }
    // Tunes the channel as the play request's evaluation does, then installs the live strategy.
    void tuneAndPopulate(bool withHandler = true) {
        start();
        media.sendActivityNotification("started", FakeMediaServer::Activity{"tune-1", "media.grab"});
        ASSERT_TRUE(pumpUntil([&] { return server->activityManager()->activityWithUUID("tune-1") != nullptr; }));
        ASSERT_NO_FATAL_FAILURE(tuneAgainAndPopulate(withHandler));
    }
    // The tune a play request's evaluation sends, and the queue filled from its answer.
    void tuneAgainAndPopulate(bool withHandler = true) {
        std::shared_ptr<VNKContainer> tuned;
        tv->tuneChannelOnDVRWithIdentifier("5", "2.1",
                                           [&](const auto&, const std::shared_ptr<VNKContainer>& answer, const auto&) { tuned = answer; });
        ASSERT_TRUE(pumpUntil([&] { return tuned != nullptr; }));
        auto subscription = tuned->childrenOfKind<VNKMediaSubscriptionModel>().front();
        auto DVR = VNKModel::modelWithXMLString<VNKDVRModel>(R"(<Dvr key="5"/>)");
        queue->populateLiveWithContentSourceDVRChannelIdentifierMediaSubscriptionMediaSelectionOptions(
            tv, DVR, "2.1", subscription,
            VNKMediaSelectionOptions::initWithLiveChannelPlaybackConflictHandler(withHandler ? handler : nullptr));
        strategy = std::dynamic_pointer_cast<VNKPlayQueueLiveStrategy>(queue->strategy());
        ASSERT_TRUE(strategy);
    }
    // A round trip through the server: a deletion sent before it has reached the server after it.
    void roundTrip() {
        bool done = false;
        tv->tuneChannelOnDVRWithIdentifier("5", "2.1", [&](const auto&, const auto&, const auto&) { done = true; });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
    }
    size_t tunes() const {
        size_t n = 0;
        for (const auto& r : media.requests()) n += r.method == "POST" && r.path == "/livetv/dvrs/5/channels/2.1/tune";
        return n;
    }
    size_t deletions() const {
        size_t n = 0;
        for (const auto& r : media.requests()) n += r.method == "DELETE" && r.path == "/media/subscriptions/sub-1";
        return n;
    }
    void reportConflicts() {
        FakeMediaServer::Activity activity{"tune-1", "media.grab"};
        activity.context = {{"conflicts", "1"}};
        media.sendActivityNotification("updated", activity);
    }

    std::shared_ptr<VNKMediaProviderContentSource> tv;
    std::shared_ptr<VNKPlayQueue> queue = vn::make<VNKPlayQueue>(VNKContentTypeVideo, nullptr, nullptr);
    std::shared_ptr<VNKPlayQueueLiveStrategy> strategy;
    std::shared_ptr<Handler> handler = std::make_shared<Handler>();
    size_t conflictingOperations = 0;
    std::function<void(bool)> resolution;
};

TEST_F(LiveStrategyTest, TheQueueHoldsTheAiringProgrammeAndEveryEditCompletesAtOnceWithNothing) {
    ASSERT_NO_FATAL_FAILURE(tuneAndPopulate());
    EXPECT_EQ(tunes(), 1u);
    EXPECT_TRUE(queue->isLive());
    ASSERT_TRUE(queue->currentObject());
    EXPECT_EQ(queue->currentObject()->title(), "News");
    EXPECT_EQ(queue->container()->path(), "/library/metadata/9");
    EXPECT_EQ(strategy->activityController()->activity(), server->activityManager()->activityWithUUID("tune-1"));

    auto entry = queue->currentObject();
    using Op = std::function<VNKPlayQueueTaskPtr(VNKPlayQueueCompletion)>;
    const std::vector<std::pair<const char*, Op>> ops = {
        {"previous page", [&](auto c) { return queue->loadPreviousPageWithCompletionHandler(c); }},
        {"next page", [&](auto c) { return queue->loadNextPageWithCompletionHandler(c); }},
        {"add", [&](auto c) { return queue->addPlayNextCompletionHandler(entry, true, c); }},
        {"move", [&](auto c) { return queue->moveAfterCompletionHandler(entry, nullptr, c); }},
        {"remove", [&](auto c) { return queue->removeCompletionHandler(entry, c); }},
        {"clear", [&](auto c) { return queue->clearWithCompletionHandler(c); }},
        {"repeat", [&](auto c) { return queue->setRepeatNotifyingServerWithCompletionHandler(1, true, c); }},
        {"shuffle", [&](auto c) { return queue->setShuffleNotifyingServerWithCompletionHandler(true, true, c); }},
        {"current", [&](auto c) { return queue->setCurrentObjectWithCompletionHandler(nullptr, c); }},
    };
    for (const auto& [name, op] : ops) {
        SCOPED_TRACE(name);
        int calls = 0;
        auto task = op([&](const VNKPlayQueueTaskPtr& t, const platform::ErrorPtr& e) {
            ++calls;
            EXPECT_FALSE(t);
            EXPECT_FALSE(e);
        });
        EXPECT_FALSE(task);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(queue->totalCount(), 1);
        EXPECT_EQ(queue->currentObject(), entry);
        EXPECT_EQ(queue->repeat(), 0);
        EXPECT_FALSE(queue->shuffle());
    }
}

TEST_F(LiveStrategyTest, AnAiringEventReTunesAndAnnouncesTheNewSubscriptionKeepingTheItem) {
    ASSERT_NO_FATAL_FAILURE(tuneAndPopulate());
    QueueNotifications notes(queue);
    auto entry = queue->currentObject();
    auto before = strategy->mediaSubscription();
    scriptTune(tuneAnswer("News, later"));
    media.sendMediaProviderContentNotification(1);
    ASSERT_TRUE(pumpUntil([&] { return strategy->mediaSubscription() != before; }));
    EXPECT_EQ(tunes(), 2u);
    EXPECT_EQ(notes.updates, 2) << "once when the subscription is set, once more after the re-tune";
    EXPECT_EQ(queue->currentObject(), entry);
    EXPECT_EQ(strategy->mediaSubscriptionParent(), strategy->mediaSubscription()->parent());

    // Another kind of provider event is not an airing change.
    media.sendMediaProviderContentNotification(2);
    // A failed re-tune keeps the subscription and still completes with nothing.
    scriptTune("", 500);
    int calls = 0;
    auto kept = strategy->mediaSubscription();
    queue->refreshWithCompletionHandler([&](const VNKPlayQueueTaskPtr& t, const platform::ErrorPtr& e) {
        ++calls;
        EXPECT_FALSE(t);
        EXPECT_FALSE(e);
    });
    ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
    EXPECT_EQ(strategy->mediaSubscription(), kept);
    EXPECT_EQ(tunes(), 3u);
}

TEST_F(LiveStrategyTest, MovingWithinAProgrammePostsNothingAndCrossingIntoTheNextPostsOnce) {
    ASSERT_NO_FATAL_FAILURE(tuneAndPopulate());
    QueueNotifications notes(queue);
    ASSERT_TRUE(queue->currentTimelineMetadata());
    EXPECT_EQ(queue->currentTimelineMetadata()->ratingKey, "9");
    queue->setTimelineOffset(-30);
    queue->setTimelineOffset(300);
    EXPECT_EQ(notes.updates, 0);
    queue->setTimelineOffset(700);
    EXPECT_EQ(notes.updates, 1);
    EXPECT_EQ(queue->currentTimelineMetadata()->ratingKey, "10");
    EXPECT_DOUBLE_EQ(queue->timelineOffset(), 700);
    // Past the timeline there is no programme: that always counts as a change.
    queue->setTimelineOffset(5000);
    queue->setTimelineOffset(6000);
    EXPECT_EQ(notes.updates, 3);
    EXPECT_EQ(queue->timelineMetadata().size(), 2u);
}

TEST_F(LiveStrategyTest, ConflictsArePresentedOnceAtATimeAndNoMoreAfterTheUserIgnoredThem) {
    ASSERT_NO_FATAL_FAILURE(tuneAndPopulate());
    auto& logs = platform::log::LogFacility::shared();
    auto mask = logs.levelMask();
    logs.setVerbose(true);
    auto sink = std::make_shared<platform::log::MemorySink>();
    logs.addSink(sink);
    scriptTune(tuneAnswer("News", true));
    reportConflicts();
    ASSERT_TRUE(pumpUntil([&] { return handler->presented == 1; }));
    EXPECT_EQ(conflictingOperations, 1u);
    logs.flush();
    logs.removeSink(sink);
    logs.setLevelMask(mask);
    // The log names the operations that hold the tuners, not merely how many there are.
    EXPECT_TRUE(sink->contains("Conflicting operations: (<VNKMediaGrabOperationModel:")) << ::testing::PrintToString(sink->lines());
    EXPECT_TRUE(sink->contains("key=/media/grabbers/operations/busy"));
    EXPECT_TRUE(strategy->currentlyHandlingConflicts());
    EXPECT_EQ(tunes(), 2u);

    // While presented, a report changes nothing.
    reportConflicts();
    media.sendActivityNotification("updated", FakeMediaServer::Activity{"tune-1", "media.grab", "marker"});
    ASSERT_TRUE(pumpUntil([&] { return server->activityManager()->activityWithUUID("tune-1")->title() == "marker"; }));
    EXPECT_EQ(tunes(), 2u);

    // Resolved by cancelling an operation: the next report is presented again.
    resolution(true);
    EXPECT_FALSE(strategy->currentlyHandlingConflicts());
    reportConflicts();
    ASSERT_TRUE(pumpUntil([&] { return handler->presented == 2; }));

    // Ignored: every later report is ignored.
    resolution(false);
    EXPECT_TRUE(strategy->didIgnoreConflicts());
    reportConflicts();
    media.sendActivityNotification("updated", FakeMediaServer::Activity{"tune-1", "media.grab", "marker 2"});
    ASSERT_TRUE(pumpUntil([&] { return server->activityManager()->activityWithUUID("tune-1")->title() == "marker 2"; }));
    EXPECT_EQ(handler->presented, 2);
    EXPECT_EQ(tunes(), 3u);
}

// The tune activity's updates come on the activity manager's queue; the strategy, like its queue,
// lives on the main thread and takes up a conflict report only there.
TEST_F(LiveStrategyTest, AConflictReportIsTakenUpOnTheMainThread) {
    ASSERT_NO_FATAL_FAILURE(tuneAndPopulate());
    LogCapture log;
    scriptTune(tuneAnswer("News", true));
    reportConflicts();
    ASSERT_TRUE(pumpUntil([&] { return handler->presented == 1; }));
    platform::log::LogFacility::shared().flush();
    std::vector<bool> onMain;
    for (const auto& message : log.sink->messages())
        if (message.message == "Conflicts detected during playback - refreshing subscription.") onMain.push_back(message.mainThread);
    EXPECT_EQ(onMain, std::vector<bool>{true});
}

// Without anyone to show a conflict it counts as ignored at once: the strategy is not left busy.
TEST_F(LiveStrategyTest, AConflictWithNobodyToShowItIsIgnored) {
    ASSERT_NO_FATAL_FAILURE(tuneAndPopulate(false));
    scriptTune(tuneAnswer("News", true));
    reportConflicts();
    ASSERT_TRUE(pumpUntil([&] { return strategy->didIgnoreConflicts(); }));
    EXPECT_FALSE(strategy->currentlyHandlingConflicts());
    EXPECT_EQ(handler->presented, 0);
}

// The re-tune that should bring the recordings holding the tuners can fail, or answer without a
// subscription: the user is not shown a conflict of the channel's old answer, with nothing in it
// to cancel (where ignoring it would silence every later report); the next report is taken up.
TEST_F(LiveStrategyTest, AConflictWhoseReTuneBringsNoSubscriptionIsNotPresentedAndTheNextReportIs) {
    ASSERT_NO_FATAL_FAILURE(tuneAndPopulate());
    struct Case {
        const char* what;
        int status;
        std::string body;
    };
    for (const Case& c :
         {Case{"a refused re-tune", 500, ""}, Case{"an answer without a subscription", 200, "<MediaContainer size=\"0\"/>"}}) {
        SCOPED_TRACE(c.what);
        const size_t before = tunes();
        scriptTune(c.body, c.status);
        reportConflicts();
        ASSERT_TRUE(pumpUntil([&] { return tunes() == before + 1; }));
        ASSERT_TRUE(pumpUntil([&] { return !strategy->currentlyHandlingConflicts(); })) << "busy with a conflict it cannot show";
        EXPECT_EQ(handler->presented, 0);
        EXPECT_FALSE(strategy->didIgnoreConflicts());
    }
    scriptTune(tuneAnswer("News", true));
    reportConflicts();
    ASSERT_TRUE(pumpUntil([&] { return handler->presented == 1; }));
    EXPECT_EQ(conflictingOperations, 1u);
}

// The tune answer can land before the server's "started" event of its activity (the event channel
// was reconnecting, or the event is simply slower): the activity, once it begins, must still be
// watched, so that conflicts it reports, then or later, reach the user.
TEST_F(LiveStrategyTest, ConflictsOfATuneActivityThatBeganAfterTheTuneAnswerArePresented) {
    start();
    for (bool conflictsAtTheStart : {false, true}) {
        SCOPED_TRACE(conflictsAtTheStart ? "conflicts when it begins" : "conflicts reported later");
        const std::string UUID = conflictsAtTheStart ? "tune-2" : "tune-1";
        auto tune = [&](bool conflicts) {
            media.script("/livetv/dvrs/5/channels/2.1/tune",
                         ScriptedAnswer(200, tuneAnswer("News", conflicts), "text/xml", {{"X-Vorn-Activity", UUID}}));
        };
        handler->presented = 0;
        tune(false);
        ASSERT_NO_FATAL_FAILURE(tuneAgainAndPopulate());
        EXPECT_FALSE(strategy->activityController()->activity());
        tune(true);
        FakeMediaServer::Activity begun{UUID, "media.grab"};
        if (conflictsAtTheStart) begun.context = {{"conflicts", "1"}};
        media.sendActivityNotification("started", begun);
        if (!conflictsAtTheStart) {
            ASSERT_TRUE(pumpUntil([&] { return server->activityManager()->activityWithUUID(UUID) != nullptr; }));
            reportConflicts();
        }
        ASSERT_TRUE(pumpUntil([&] { return handler->presented == 1; }));
        EXPECT_EQ(strategy->activityController()->activity(), server->activityManager()->activityWithUUID(UUID));
    }
}

// When the server's activities are dropped and listed again (the server went inactive and came
// back while the channel played), its tune activity is a new object: that one is watched then.
TEST_F(LiveStrategyTest, ConflictsAreStillPresentedAfterTheServersActivitiesWereListedAgain) {
    ASSERT_NO_FATAL_FAILURE(tuneAndPopulate());
    auto manager = server->activityManager();
    auto before = manager->activityWithUUID("tune-1");
    manager->resignActive();
    ASSERT_TRUE(pumpUntil([&] { return !manager->isActive(); }));
    manager->becomeActive();
    ASSERT_TRUE(pumpUntil([&] { return manager->isActive(); }));
    scriptTune(tuneAnswer("News", true));
    reportConflicts();
    ASSERT_TRUE(pumpUntil([&] { return handler->presented == 1; }));
    EXPECT_NE(strategy->activityController()->activity(), before);
    EXPECT_EQ(strategy->activityController()->activity(), manager->activityWithUUID("tune-1"));
}

TEST_F(LiveStrategyTest, LettingTheStrategyGoDeletesTheSubscriptionExactlyOnce) {
    ASSERT_NO_FATAL_FAILURE(tuneAndPopulate());
    strategy.reset();
    EXPECT_EQ(deletions(), 0u);
    queue->reset();
    ASSERT_TRUE(pumpUntil([&] { return deletions() == 1; }));
    // Later airing events reach no strategy.
    media.sendMediaProviderContentNotification(1);
    queue->reset();
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(deletions(), 1u);
    EXPECT_EQ(tunes(), 1u);
}

// Two airings changing at once (one stops, the next starts) send two re-tunes; when the server
// answers the first one last, its older subscription must not replace the newer one.
TEST_F(LiveStrategyTest, AReTuneAnsweredAfterANewerOneLeavesTheNewerSubscription) {
    ASSERT_NO_FATAL_FAILURE(tuneAndPopulate());
    media.script("/livetv/dvrs/5/channels/2.1/tune",
                 ScriptedAnswer(200, tuneAnswer("Before the change"), "text/xml", {{"X-Vorn-Activity", "tune-1"}}, 2.0));
    std::vector<int> answered;
    queue->refreshWithCompletionHandler([&](const auto&, const auto&) { answered.push_back(1); });
    ASSERT_TRUE(pumpUntil([&] { return tunes() == 2; }));
    scriptTune(tuneAnswer("After the change"));
    queue->refreshWithCompletionHandler([&](const auto&, const auto&) { answered.push_back(2); });
    ASSERT_TRUE(pumpUntil([&] { return answered.size() == 2; }));
    ASSERT_EQ(answered, (std::vector<int>{2, 1})) << "the server answered in the order asked; nothing was shown";
    auto operation = strategy->mediaSubscription()->grabOperation();
    ASSERT_TRUE(operation && operation->metadata());
    EXPECT_EQ(operation->metadata()->title(), "After the change");
}

// Choosing the channel that already plays tunes it again, and the server answers with the
// subscription the queue already plays: the strategy that goes must not delete it under the new
// one, and the subscription is deleted once, when the last queue holding it lets it go.
TEST_F(LiveStrategyTest, TuningThePlayingChannelAgainKeepsItsSubscriptionUntilTheLastStrategyGoes) {
    ASSERT_NO_FATAL_FAILURE(tuneAndPopulate());
    std::weak_ptr<VNKPlayQueueLiveStrategy> first = strategy;
    strategy.reset();
    ASSERT_NO_FATAL_FAILURE(tuneAgainAndPopulate());
    ASSERT_TRUE(first.expired());
    ASSERT_NE(strategy, nullptr);
    ASSERT_NO_FATAL_FAILURE(roundTrip());
    EXPECT_EQ(deletions(), 0u) << "the channel plays on";

    strategy.reset();
    queue->reset();
    ASSERT_TRUE(pumpUntil([&] { return deletions() >= 1; }));
    ASSERT_NO_FATAL_FAILURE(roundTrip());
    EXPECT_EQ(deletions(), 1u);
}

// The user turns to another channel, or closes the player, while the tune is on its way: the
// answer that comes afterwards is played by nobody, so the subscription it made is deleted and the
// server lets the tuner go; one that the playing queue holds (the same channel tuned again) stays.
TEST_F(LiveStrategyTest, ATuneCalledOffBeforeItsAnswerDeletesWhatItMadeUnlessAQueuePlaysIt) {
    media.scriptDVRs({"5"});
    auto tuneCalledOff = [&] {
        auto list = VNKModel::modelWithXMLString<VNKContainer>(
            "<MediaContainer size=\"1\"><Video ratingKey=\"1\" title=\"News\"><Media beginsAt=\"" + at(-60) + "\" endsAt=\"" + at(600) +
            "\" channelIdentifier=\"2.1\"/></Video></MediaContainer>");
        list->updateParentReferencesForAllChildObjects();
        list->setContentSource(tv);
        auto request = vn::make<VNKMetadataPlayRequest>(tv, list, list->childrenOfKind<VNKMetadata>().front(), nullptr);
        request->setMediaSelectionOptions(VNKMediaSelectionOptions::initWithLiveChannelPlaybackConflictHandler(handler));
        auto evaluator = vn::make<VNKLiveChannelMetadataPlayRequestEvaluator>(request);
        auto ends = std::make_shared<int>(0);
        const size_t before = tunes();
        media.holdAnswers("/livetv/dvrs/5/channels/2.1/tune");
        evaluator->evaluateWithCompletionHandler([ends](const auto&, const auto&) { ++*ends; });
        ASSERT_TRUE(pumpUntil([&] { return tunes() == before + 1; }));
        evaluator->cancel();
        // The evaluator lives as long as the tune waits for its answer.
        std::weak_ptr<VNKLiveChannelMetadataPlayRequestEvaluator> answered = evaluator;
        evaluator.reset();
        media.releaseAnswers("/livetv/dvrs/5/channels/2.1/tune");
        ASSERT_TRUE(pumpUntil([&] { return answered.expired(); }));
        EXPECT_EQ(*ends, 0);
    };

    ASSERT_NO_FATAL_FAILURE(tuneCalledOff());
    ASSERT_TRUE(pumpUntil([&] { return deletions() == 1; }));
    ASSERT_NO_FATAL_FAILURE(roundTrip());
    EXPECT_EQ(deletions(), 1u) << "deleted once";

    ASSERT_NO_FATAL_FAILURE(tuneAndPopulate());
    ASSERT_NO_FATAL_FAILURE(tuneCalledOff());
    ASSERT_NO_FATAL_FAILURE(roundTrip());
    EXPECT_EQ(deletions(), 1u) << "the playing queue keeps its subscription";
    EXPECT_EQ(strategy->mediaSubscription()->key, "sub-1");
    strategy.reset();
    queue->reset();
    ASSERT_TRUE(pumpUntil([&] { return deletions() == 2; }));
}

}  // namespace
}  // namespace vorn::test
