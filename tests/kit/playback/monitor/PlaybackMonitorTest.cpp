// The playback monitor over the real video engine on a fake media server (sessions and decisions
// are real, the media are the player stand-in's simulated files), and over a bare engine whose
// notifications the test posts, for the orders the real engine does not make on demand.

#include "kit/metrics/VNKMetricsAssistant.h"
#include "kit/model/VNKAppContext.h"
#include "kit/model/VNKContainer.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/playback/engines/VNKPlaybackComponentFactory.h"
#include "kit/playback/engines/VNKVideoPlaybackEngine.h"
#include "kit/playback/monitor/VNKPlaybackEngineMonitor.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/sessions/VNKPlaybackSession.h"
#include "kit/playback/sessions/VNKPlaybackSessionItem.h"
#include "kit/sync/VNKSyncedMetadataSource.h"
#include "platform/av/SimulatedMedia.h"
#include "platform/av/URLAsset.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/kit/playback/VideoEngineOnFakeServer.h"
#include "tests/kit/playback/queues/StubQueueStrategy.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/EngineHarness.h"
#include "tests/support/kitfakes/FakePlaybackMonitorDelegate.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

using platform::av::SimulatedMedia;
using platform::foundation::Dictionary;
using platform::foundation::NotificationCenter;
using platform::foundation::Value;

std::vector<std::string> kinds(const std::vector<FakePlaybackMonitorDelegate::Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.kind);
    return out;
}

class PlaybackMonitorEngineTest : public VideoEngineOnFakeServer<ContentTest> {
protected:
    PlaybackMonitorEngineTest() {
        SimulatedMedia::removeAllScripts();
        media.script("/", {200, R"(<MediaContainer size="0" machineIdentifier="server-1" version="1.40.0.0" transcoderVideo="1"/>)"});
        for (const char* key : {"5", "6", "7", "8"}) media.script(std::string("/library/metadata/") + key, {200, filmAnswer(key)});
        media.script("/video/:/transcode/universal/decision",
                     {200, R"(<MediaContainer size="1" generalDecisionCode="1000"><Video type="movie"><Media id="1">)"
                           R"(<Part id="1" key="/library/parts/51/file.mp4" decision="directplay" duration="100000"/></Media></Video>)"
                           R"(</MediaContainer>)"});
        engine->setLocalPlayer(harness);
        engine->setDelegate(harness);
        monitor->setDelegate(recorder);
    }
    // Stopped while the monitor still watches it.
    ~PlaybackMonitorEngineTest() override { engine->stopWithReason(VNKPlaybackStopReason::Stopped); }
    // The films as the engine's queue, the first current.
    void load(std::vector<std::string> keys) {
        ASSERT_FALSE(activate(server));
        for (const auto& key : keys) {
            ContainerAnswer answer;
            source->containerWithPathCompletionHandler("/library/metadata/" + key, collect(answer));
            ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; }));
            ASSERT_TRUE(answer.container);
            auto first = std::dynamic_pointer_cast<VNKMetadata>(answer.container->metadata().front());
            auto entry = VNKModel::createWithModel<VNKPlayQueueMetadata>(*first);
            entry->setParent(answer.container);
            entry->setPlayQueueItemID("4" + key);
            entries.push_back(entry);
            containers.push_back(answer.container);
        }
        auto queue = vn::make<VNKPlayQueue>(VNKContentTypeVideo, nullptr, nullptr);
        auto strategy = std::make_shared<StubQueueStrategy>();
        strategy->entries = entries;
        strategy->current = entries.front();
        queue->setStrategy(strategy);
        harness->queues[VNKContentTypeVideo] = queue;
        // The engine takes its queue from the local player when it is handed one.
        engine->setLocalPlayer(harness);
    }
    bool playing() {
        return pumpUntil([&] { return engine->state() == VNKPlayerState::Playing; });
    }
    void advance(double seconds) {
        clock->advance(seconds);
        platform::dispatch::RunLoop::main().drain();
    }
    // The current item plays to its end; the engine moves on to the next entry.
    void finish(const std::shared_ptr<VNKPlayQueueMetadata>& entry) {
        entry->viewOffset = 99.5;
        engine->avQueuePlayerDidFinishPlayingQueue(*engine->player());
    }
    std::vector<FakePlaybackMonitorDelegate::Event> eventsOf(const std::string& kind) const {
        std::vector<FakePlaybackMonitorDelegate::Event> out;
        for (const auto& e : recorder->events)
            if (e.kind == kind) out.push_back(e);
        return out;
    }

    std::shared_ptr<VNKPlaybackEngineMonitor> monitor = VNKPlaybackEngineMonitor::initWithPlaybackEngine(engine);
    std::shared_ptr<FakePlaybackMonitorDelegate> recorder = std::make_shared<FakePlaybackMonitorDelegate>();
    std::vector<std::shared_ptr<VNKContainer>> containers;
    std::vector<std::shared_ptr<VNKPlayQueueMetadata>> entries;
};

TEST_F(PlaybackMonitorEngineTest, FourItemsMakeOneSessionWhosePlayingTimeLeavesOutThePauses) {
    load({"5", "6", "7", "8"});
    engine->playWithMediaSelectionOptionsPlaybackOptionsAppContext(entries[0], nullptr, options, VNKAppContext::playQueueContext());
    ASSERT_TRUE(playing());
    ASSERT_EQ(eventsOf("start").size(), 1u);
    ASSERT_TRUE(engine->playbackSession() && engine->playbackSession()->currentItem());
    EXPECT_EQ(eventsOf("start")[0].sessionKey, engine->playbackSession()->currentItem()->sessionKey());
    EXPECT_TRUE(eventsOf("start")[0].part) << "a part, from the notification or the item";

    // 10 s playing, 30 s paused, 5 s playing again.
    advance(10);
    engine->pause();
    advance(30);
    engine->resume();
    ASSERT_TRUE(playing());
    advance(5);
    finish(entries[0]);
    ASSERT_TRUE(playing());
    for (size_t i = 1; i < 3; ++i) {
        advance(2);
        finish(entries[i]);
        ASSERT_TRUE(playing());
    }
    advance(1);
    engine->stopWithReason(VNKPlaybackStopReason::Stopped);

    const auto starts = eventsOf("start");
    const auto stops = eventsOf("stop");
    const auto ends = eventsOf("sessionEnd");
    ASSERT_EQ(starts.size(), 4u);
    ASSERT_EQ(stops.size(), 4u);
    ASSERT_EQ(ends.size(), 1u);
    const std::vector<double> played = {15, 2, 2, 1};
    const std::vector<int64_t> reasons = {4, 4, 4, 1};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(starts[i].item, entries[i]);
        EXPECT_EQ(starts[i].automatic, i > 0) << "the queue moved on by itself after a completed item";
        EXPECT_EQ(stops[i].item, entries[i]);
        EXPECT_NEAR(stops[i].duration, played[i], 0.01);
        EXPECT_EQ(stops[i].reason, reasons[i]);
    }
    EXPECT_EQ(ends[0].item, entries[3]);
    EXPECT_EQ(ends[0].itemCount, 4u);
    EXPECT_NEAR(ends[0].duration, 20, 0.01);
    EXPECT_EQ(kinds(recorder->events).back(), "sessionEnd");
    EXPECT_EQ(monitor->totalItemCount(), 0);
    EXPECT_FALSE(monitor->currentMetadata());
}

TEST_F(PlaybackMonitorEngineTest, ANextItemThatFailsToLoadEndsTheSessionWithoutALastItem) {
    load({"5", "6"});
    engine->playWithMediaSelectionOptionsPlaybackOptionsAppContext(entries[0], nullptr, options, VNKAppContext::playQueueContext());
    ASSERT_TRUE(playing());
    advance(3);
    items->refuse = true;
    finish(entries[0]);
    ASSERT_TRUE(pumpUntil([&] { return !eventsOf("sessionEnd").empty(); }));

    EXPECT_EQ(kinds(recorder->events), (std::vector<std::string>{"start", "stop", "loadFailure", "sessionEnd"}));
    EXPECT_EQ(eventsOf("loadFailure")[0].item, entries[1]);
    EXPECT_TRUE(eventsOf("loadFailure")[0].error);
    const auto end = eventsOf("sessionEnd")[0];
    EXPECT_FALSE(end.item);
    EXPECT_EQ(end.itemCount, 1u);
    EXPECT_NEAR(end.duration, 3, 0.01);
    EXPECT_TRUE(monitor->playbackStartedAutomatically()) << "the failure leaves the flag the completed item set";
}

// A bare engine: the test posts what a real engine would, in orders a real one rarely makes.
class PlaybackMonitorTest : public ::testing::Test {
protected:
    PlaybackMonitorTest() { monitor->setDelegate(recorder); }
    static std::shared_ptr<VNKPlayQueueMetadata> item(const std::string& ratingKey) {
        auto entry = vn::make<VNKPlayQueueMetadata>();
        entry->ratingKey = ratingKey;
        return entry;
    }
    void post(const std::string& name, Dictionary userInfo = {}) { NotificationCenter::defaultCenter()->post(name, engine, userInfo); }
    void start(const std::shared_ptr<VNKMetadata>& metadata) {
        post(VNKPlaybackEngineDidStartPlaying, {{VNKPlayerMetadataUserInfoKey, Value(metadata)}});
    }
    void stop(const std::shared_ptr<VNKMetadata>& metadata, VNKPlaybackStopReason reason, bool continuing) {
        Dictionary info{{VNKPlayerStopReasonUserInfoKey, Value(int64_t(reason))}, {VNKPlayerContinuingUserInfoKey, Value(continuing)}};
        if (metadata) info.setObjectForKey(Value(metadata), VNKPlayerMetadataUserInfoKey);
        post(VNKPlaybackEngineDidStopPlaying, info);
    }

    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    std::shared_ptr<RecordingEngine> engine = vn::make<RecordingEngine>(VNKContentTypeVideo);
    std::shared_ptr<VNKPlaybackEngineMonitor> monitor = VNKPlaybackEngineMonitor::initWithPlaybackEngine(engine);
    std::shared_ptr<FakePlaybackMonitorDelegate> recorder = std::make_shared<FakePlaybackMonitorDelegate>();
};

TEST_F(PlaybackMonitorTest, AStopWithoutAStartIsStillCountedAndReportsNoTime) {
    auto film = item("5");
    LogCapture log;
    stop(film, VNKPlaybackStopReason::Stopped, false);
    ASSERT_EQ(kinds(recorder->events), (std::vector<std::string>{"stop", "sessionEnd"}));
    EXPECT_EQ(recorder->events[0].duration, 0);
    EXPECT_EQ(recorder->events[1].itemCount, 1u);
    EXPECT_EQ(log.count("Reason: 'Metadata not equal'"), 1u);
    EXPECT_EQ(log.count("App context not equal"), 0u) << "two missing contexts are the same";
}

TEST_F(PlaybackMonitorTest, OnlyCompletedOrFailedItemsMakeTheNextStartAutomatic) {
    struct Case {
        const char* name;
        VNKPlaybackStopReason reason;
        bool automatic;
    };
    const std::vector<Case> cases = {
        {"completed", VNKPlaybackStopReason::Completed, true},
        {"failed", VNKPlaybackStopReason::Failed, true},
        {"skipped", VNKPlaybackStopReason::Skipped, false},
        {"stopped", VNKPlaybackStopReason::Stopped, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->events.clear();
        auto first = item("1"), second = item("2");
        start(first);
        stop(first, c.reason, true);
        start(second);
        ASSERT_EQ(recorder->events.size(), 3u);
        EXPECT_EQ(recorder->events[2].automatic, c.automatic);
        stop(second, VNKPlaybackStopReason::Stopped, false);
        EXPECT_FALSE(monitor->playbackStartedAutomatically()) << "a session end clears the flag";
    }
}

TEST_F(PlaybackMonitorTest, TheAppsAutomaticPlaybackNoticeMarksTheNextStart) {
    NotificationCenter::defaultCenter()->post(VNKMetricsAssistantStartingAnAutomaticPlaybackNotification);
    start(item("1"));
    ASSERT_EQ(recorder->events.size(), 1u);
    EXPECT_TRUE(recorder->events[0].automatic);
}

TEST_F(PlaybackMonitorTest, AnErrorWhilePlayingIsReportedButEndsNoSession) {
    auto film = item("1");
    start(film);
    post(VNKPlaybackEngineDidReceiveError,
         {{VNKPlayerErrorUserInfoKey, Value(std::make_shared<VNKErrorBox>(platform::Error::make("E", 7)))},
          {VNKPlayerMetadataUserInfoKey, Value(film)}});
    post(VNKPlaybackEngineDidRestartPlayback, {{"restartReason", Value(int64_t(2))}});
    ASSERT_EQ(kinds(recorder->events), (std::vector<std::string>{"start", "error", "restart"}));
    EXPECT_EQ(recorder->events[1].error->code(), 7);
    EXPECT_EQ(recorder->events[2].item, film);
    EXPECT_EQ(recorder->events[2].reason, 2);
    EXPECT_EQ(monitor->currentMetadata(), film);

    // Only notifications of the watched engine count.
    auto other = vn::make<RecordingEngine>(VNKContentTypeVideo);
    NotificationCenter::defaultCenter()->post(
        VNKPlaybackEngineDidStopPlaying, other,
        {{VNKPlayerMetadataUserInfoKey, Value(film)}, {VNKPlayerStopReasonUserInfoKey, Value(int64_t(1))}});
    EXPECT_EQ(recorder->events.size(), 3u);
}

TEST_F(PlaybackMonitorTest, OnlyTimeInThePlayingStateCounts) {
    auto film = item("1");
    start(film);
    clock->advance(4);
    const std::vector<std::pair<VNKPlayerState, double>> steps = {
        {VNKPlayerState::Buffering, 6}, {VNKPlayerState::Playing, 3}, {VNKPlayerState::Paused, 10}, {VNKPlayerState::Playing, 2}};
    for (const auto& [state, seconds] : steps) {
        engine->setEngineState(state);
        engine->stateDidChange();
        clock->advance(seconds);
    }
    stop(film, VNKPlaybackStopReason::Stopped, false);
    ASSERT_EQ(kinds(recorder->events), (std::vector<std::string>{"start", "stop", "sessionEnd"}));
    EXPECT_DOUBLE_EQ(recorder->events[1].duration, 4 + 3 + 2);
}

// The wall clock set back or forward while playing moves neither the item's nor the session's time.
TEST_F(PlaybackMonitorTest, PlayingTimeIgnoresTheWallClockBeingSet) {
    auto film = item("1");
    start(film);
    clock->advance(3);
    clock->setNow(clock->now() - std::chrono::hours(1));
    engine->setEngineState(VNKPlayerState::Paused);
    engine->stateDidChange();
    engine->setEngineState(VNKPlayerState::Playing);
    engine->stateDidChange();
    clock->advance(2);
    clock->setNow(clock->now() + std::chrono::hours(5));
    stop(film, VNKPlaybackStopReason::Stopped, false);
    ASSERT_EQ(kinds(recorder->events), (std::vector<std::string>{"start", "stop", "sessionEnd"}));
    EXPECT_DOUBLE_EQ(recorder->events[1].duration, 3 + 2);
    EXPECT_DOUBLE_EQ(recorder->events[2].duration, 3 + 2);
}

}  // namespace
}  // namespace vorn::test
