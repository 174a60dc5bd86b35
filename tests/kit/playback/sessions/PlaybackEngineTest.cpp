// The engine base on a recording subclass: start and stop paired with their notifications, the
// stop-reason rules, skipping back, and the servers' timeline replies.

#include "kit/model/VNKAppContext.h"
#include "kit/model/VNKContainer.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "tests/kit/playback/queues/PlayQueueTestSupport.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/EngineHarness.h"
#include "tests/support/kitfakes/FakeContentSource.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

using platform::foundation::Notification;

// Observing with the engine as the object keeps out notifications from other engines. The
// callbacks hold this, so the recorder must stay where it was made: a copy would never receive
// anything. It records from its construction on, so where a test creates it decides what is
// counted.
struct Recorded {
    std::vector<Notification> notifications;
    platform::foundation::NotificationToken start, stop;
    explicit Recorded(VNKPlaybackEngine& engine) {
        auto center = platform::foundation::NotificationCenter::defaultCenter();
        start =
            center->addObserver(VNKPlaybackEngineDidStartPlaying, &engine, [this](const Notification& n) { notifications.push_back(n); });
        stop = center->addObserver(VNKPlaybackEngineDidStopPlaying, &engine, [this](const Notification& n) { notifications.push_back(n); });
    }
};

// The local player double is also the engine's delegate, so its list of calls shows what the
// engine tells the outside, while the engine's own list shows the operations carried out on it.
class PlaybackEngineBase : public ::testing::Test {
protected:
    // The members declared below are already built when this body runs. It makes a library of
    // three movies with keys ending in 0, 1 and 2 and wires queue, player and engine together.
    PlaybackEngineBase() {
        std::string xml = R"(<MediaContainer librarySectionID="1">)";
        for (int i = 0; i < 3; ++i)
            xml +=
                R"(<Video type="movie" key="/library/metadata/)" + std::to_string(i) + R"(" title="Item )" + std::to_string(i) + R"("/>)";
        list = VNKModel::modelWithXMLString<VNKContainer>(xml + "</MediaContainer>");
        list->setContentSource(source);
        list->setPath("/library/sections/1/all");
        // The queue starts at the middle item, so there is both a previous object for skipping
        // back and a next one for the timeline test.
        queue->populateVirtuallyWithContainerMetadata(list, std::static_pointer_cast<VNKMetadata>(list->metadata().at(1)));
        player->queues[VNKContentTypeVideo] = queue;
        engine->setLocalPlayer(player);
        engine->setDelegate(player);
        engine->setCurrentObject(queue->currentObject());
    }
    std::shared_ptr<VNKPlayQueueMetadata> current() { return engine->currentObject(); }
    // Prepared, then started.
    void start() {
        // Preparing sets the prepared mark and the report of the start clears it again, which
        // leaves the engine started and no longer prepared.
        engine->prepareToPlayMetadataWithMediaSelectionOptionsAppContext(current(), nullptr, VNKAppContext::playQueueContext());
        engine->didStartPlayingDecisionPart(current(), part);
    }

    std::shared_ptr<FakeContentSource> source = FakeContentSource::serverLibrary();
    std::shared_ptr<VNKContainer> list;
    std::shared_ptr<VNKPlayQueue> queue = vn::make<VNKPlayQueue>(VNKContentTypeVideo, nullptr, nullptr);
    std::shared_ptr<EngineHarnessLocalPlayer> player = vn::make<EngineHarnessLocalPlayer>();
    std::shared_ptr<RecordingEngine> engine = vn::make<RecordingEngine>(VNKContentTypeVideo);
    std::shared_ptr<VNKPart> part = VNKPart::create();
};

TEST_F(PlaybackEngineBase, StartAndStopArePairedWithTheirUserInfo) {
    Recorded recorded(*engine);
    start();
    EXPECT_TRUE(engine->playbackStarted());
    EXPECT_FALSE(engine->preparedToPlay());
    engine->didStopPlayingReasonContinuing(current(), VNKPlaybackStopReason::Stopped, false);

    ASSERT_EQ(recorded.notifications.size(), 2u);
    const auto& started = recorded.notifications[0].userInfo;
    // The exact counts matter: an extra key in the user info breaks the test just as a missing one
    // does.
    EXPECT_EQ(started.count(), 2u);
    EXPECT_EQ(started.objectForKey(VNKPlayerMetadataUserInfoKey).object(), current());
    EXPECT_EQ(started.objectForKey(VNKPlayerPartUserInfoKey).object(), part);
    const auto& stopped = recorded.notifications[1].userInfo;
    EXPECT_EQ(stopped.count(), 3u);
    EXPECT_EQ(stopped.objectForKey(VNKPlayerMetadataUserInfoKey).object(), current());
    // The stop reason travels as a plain number, and Stopped is 1. The delegate's "stop 1" below
    // shows the same value.
    EXPECT_EQ(stopped.objectForKey(VNKPlayerStopReasonUserInfoKey).intValue(), 1);
    EXPECT_FALSE(stopped.objectForKey(VNKPlayerContinuingUserInfoKey).boolValue());
    // The stop also clears the metadata remembered from the start.
    EXPECT_FALSE(engine->lastNotifiedMetadata());
    EXPECT_EQ(player->calls, (std::vector<std::string>{"start", "stop 1"}));
}

TEST_F(PlaybackEngineBase, StopReasonRules) {
    struct Case {
        const char* name;
        // These flags set up the engine before the stop: prepared, started, asked to stop while
        // another play request is evaluated, or already failed.
        bool prepare, startFirst, evaluating, failFirst;
        VNKPlaybackStopReason reason;
        std::vector<std::string> calls;  // what the delegate hears of the stop
        size_t stopNotifications;
    };
    // The reason passed in isn't always the one reported. Stopped (1) becomes 2 and continuing
    // while a request is evaluated, and 3 after a failure, but Completed stays 4 even then.
    // Without a start, Stopped posts no notification while Completed still does, and an engine
    // that was merely prepared tells the delegate nothing.
    const std::vector<Case> cases = {
        {"prepared, never started", true, false, false, false, VNKPlaybackStopReason::Stopped, {}, 0},
        {"never started, stopped", false, false, false, false, VNKPlaybackStopReason::Stopped, {"stop 1"}, 0},
        {"never started, completed", false, false, false, false, VNKPlaybackStopReason::Completed, {"stop 4"}, 1},
        {"evaluating a request", false, true, true, false, VNKPlaybackStopReason::Stopped, {"stop 2 continuing"}, 1},
        {"after a failure, stopped", false, true, false, true, VNKPlaybackStopReason::Stopped, {"stop 3"}, 1},
        {"after a failure, completed", false, true, false, true, VNKPlaybackStopReason::Completed, {"stop 4"}, 1},
    };
    for (const auto& c : cases) {
        // Each case needs its own engine, since the prepared, started and failed state of one case
        // would change the outcome of the next.
        auto fresh = vn::make<RecordingEngine>(VNKContentTypeVideo);
        auto harness = vn::make<EngineHarnessLocalPlayer>();
        fresh->setLocalPlayer(harness);
        fresh->setDelegate(harness);
        fresh->setCurrentAppContext(VNKAppContext::playQueueContext());
        auto item = current();
        if (c.prepare) fresh->prepareToPlayMetadataWithMediaSelectionOptionsAppContext(item, nullptr, VNKAppContext::playQueueContext());
        if (c.startFirst) fresh->didStartPlayingDecisionPart(item, part);
        if (c.failFirst) fresh->playbackDidFailWithError(platform::Error::make("test", 9));
        // What the delegate heard during the setup steps is dropped, and the recorder is created
        // after them, so both lists hold nothing but the stop.
        harness->calls.clear();
        harness->evaluatingPlayRequest = c.evaluating;
        Recorded recorded(*fresh);
        fresh->didStopPlayingReasonContinuing(item, c.reason, false);
        EXPECT_EQ(harness->calls, c.calls) << c.name;
        EXPECT_EQ(recorded.notifications.size(), c.stopNotifications) << c.name;
        // Only a stop of an item that was prepared and never started clears the prepared mark.
        if (c.prepare) {
            EXPECT_FALSE(fresh->preparedToPlay()) << c.name;
        }
    }
}

TEST_F(PlaybackEngineBase, SkipPreviousRestartsFromThreeSeconds) {
    ASSERT_EQ(current()->key.value_or(""), "/library/metadata/1");
    // Three seconds exactly still restarts the item with a seek to 0, and 2.9 goes to the previous
    // one.
    engine->progressSeconds = 3.0;
    engine->skipPrevious();
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"seek 0.000000"}));

    engine->calls.clear();
    engine->progressSeconds = 2.9;
    // The previous object is fetched before the skip, because the skip may move the queue and
    // change what counts as previous.
    auto previous = queue->previousObject();
    ASSERT_TRUE(previous);
    engine->skipPrevious();
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"play " + previous->playQueueItemID().value_or("?")}));
}

TEST_F(PlaybackEngineBase, TimelineRepliesActOnlyOnTheCurrentItem) {
    // Replies are acted on with this switch on, so it is set before any is sent.
    engine->setShouldHandleTimelineNotifications(true);
    start();
    auto reply = [&](const std::string& attributes, const std::shared_ptr<VNKPlayQueueMetadata>& item,
                     const std::shared_ptr<VNKPlayQueue>& forQueue) {
        auto container = VNKModel::modelWithXMLString<VNKContainer>("<MediaContainer " + attributes + "/>");
        engine->handleTimelineResponse(std::make_shared<VNKServerTimelineResponse>(container, item, forQueue));
    };
    auto other = queue->nextObject();
    auto audioQueue = vn::make<VNKPlayQueue>(VNKContentTypeAudio, nullptr, nullptr);
    // Each of the first three replies differs from the last in one deciding point: the item, the
    // queue, or the code, 2004 in place of 2005. None of them may stop the engine or reach the
    // delegate.
    reply(R"(terminationCode="2005" terminationText="Gone")", other, queue);
    reply(R"(terminationCode="2005")", current(), audioQueue);
    reply(R"(terminationCode="2004")", current(), queue);
    EXPECT_TRUE(engine->calls.empty());
    EXPECT_EQ(player->calls, (std::vector<std::string>{"start"}));

    // Now item, queue and code all match. The delegate hears the error, the engine stops with
    // reason 3, the one used after a failure, and it is left prepared to play after the failure.
    reply(R"(terminationCode="2005" terminationText="Gone")", current(), queue);
    EXPECT_EQ(player->calls, (std::vector<std::string>{"start", "error 3"}));
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"stop 3"}));
    EXPECT_TRUE(engine->preparedToPlayAfterFailure());
}

// The base class is created directly here, so the calls reach its own bodies: they write a log
// line naming the method and the class, and duration answers 0 where a subclass would give a real
// value.
TEST_F(PlaybackEngineBase, AbstractOperationsLogAndAnswerZero) {
    LogCapture log;
    auto base = vn::make<VNKPlaybackEngine>(nullptr);
    EXPECT_EQ(base->duration(), 0);
    base->pause();
    EXPECT_EQ(log.count("duration is not implemented in VNKPlaybackEngine"), 1u);
    EXPECT_EQ(log.count("pause is not implemented in VNKPlaybackEngine"), 1u);
}

}  // namespace
}  // namespace vorn::test
