// The video engine around live TV and pre-roll ads, on the fake media server and a fake ad
// server: a channel measured against the programme airing now, seeking by date with the live
// edge as the limit, time shifting and the commands it opens; an item with ads waiting, paused,
// until the app has played them.

#include "kit/model/VNKAppContext.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKLiveTVModels.h"
#include "kit/model/VNKMediaProviderModels.h"
#include "kit/playback/engines/VNKPlaybackComponentFactory.h"
#include "kit/playback/engines/VNKVideoPlaybackEngine.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "kit/playback/queues/VNKPlayQueueVirtualStrategy.h"
#include "kit/sync/VNKSyncedMetadataSource.h"
#include "platform/av/Player.h"
#include "platform/av/PlayerItem.h"
#include "platform/av/SimulatedMedia.h"
#include "platform/av/URLAsset.h"
#include "platform/base/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/kit/content/LiveTVTestSupport.h"
#include "tests/kit/playback/VideoEngineOnFakeServer.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/EngineHarness.h"
#include "tests/support/services/FakeAdServer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vorn::test {
// Named, so that a unity build's other test files keep their own helpers.
namespace live_and_ads {
namespace {

using platform::av::SimulatedMedia;
using platform::foundation::Date;

// The expected command masks, 0x1B7D at the live edge and 0x1FFD behind it. They differ in the
// bits 0x400 and 0x80, which are present only while the channel is time-shifted. Bit 0x1 is in
// both, and it is also the one bit left while ads are playing.
constexpr uint64_t kLiveEdgeOptions = 0x1B7C | 0x1, kTimeshiftedOptions = 0x1F7C | 0x1 | 0x80;

// A queue whose timeline is one programme (a live channel's strategy, reduced to that).
struct ProgrammeStrategy : VNKPlayQueueVirtualStrategy {
    VNKPlayQueueMetadataPtr currentObject() const override { return current; }
    VNKPlayQueueTaskPtr setCurrentObjectWithCompletionHandler(const VNKPlayQueueMetadataPtr& entry,
                                                              VNKPlayQueueCompletion completion) override {
        // The change completes before the call returns, with no task to wait for, so tests do not
        // have to pump the loop for the queue.
        current = entry;
        if (completion) completion(nullptr, nullptr);
        return nullptr;
    }
    std::vector<VNKPlayQueueMetadataPtr> allObjects() const override {
        // Without a following entry the base class decides. With one, the queue has a next object,
        // which a test needs to show that a skip is held back and not merely impossible.
        if (!following) return VNKPlayQueueVirtualStrategy::allObjects();
        return {current, following};
    }
    VNKMetadataPtr currentTimelineMetadata() const override {
        // With a tuned channel the programme is looked up at the offset last handed over, or at
        // the present (0) if there was none. An engine that failed to report its offset would
        // therefore be given the wrong programme.
        return channel ? channel->timelineMetadataWithCurrentTimeOffset(offsets.empty() ? 0 : offsets.back()) : programme;
    }
    std::vector<VNKMetadataPtr> timelineMetadata() const override { return channel ? channel->timelineMetadata() : guide; }
    // Offsets are kept as a history. They are seconds relative to the present, negative when
    // behind it; back() is the latest, and an empty list shows that the engine reported nothing.
    void setTimelineOffset(double offset) override { offsets.push_back(offset); }
    VNKPlayQueueMetadataPtr current;
    VNKPlayQueueMetadataPtr following;  // when set, the queue is the current entry and this one
    VNKMetadataPtr programme;
    std::vector<VNKMetadataPtr> guide;  // the programme guide around the channel
    std::vector<double> offsets;
    // When set, the programme is the one this tuned channel airs at the offset last handed over.
    std::shared_ptr<VNKMediaSubscriptionModel> channel;
};

// Stands in for the app's ad player. It records that ads were handed over but does not report them
// played; the tests call completedVASTAdPlayback themselves and so choose the moment.
struct AdHarness : EngineHarnessLocalPlayer {
    void playbackEngineContentTypeWillWaitForVASTAdPlaybackForAds(VNKPlaybackEngine&, int64_t contentType,
                                                                  const std::vector<std::shared_ptr<VNKVASTLinearAd>>& shown) override {
        calls.push_back("ads " + std::to_string(contentType));
        // Replaces the previous batch. A test that needs the earlier ads later on has to copy them
        // first.
        ads = shown;
    }
    std::vector<std::shared_ptr<VNKVASTLinearAd>> ads;
};

// The ad server outlives the engine, which is stopped first.
class LiveTVWithAds : public LiveTVTest {
protected:
    ~LiveTVWithAds() override { ads.stop(); }
    FakeAdServer ads;
};

class VideoEngineLiveAndAdsTest : public VideoEngineOnFakeServer<LiveTVWithAds, AdHarness> {
protected:
    VideoEngineLiveAndAdsTest() {
        // Programme dates are whole seconds: so is the present.
        clock->setNow(std::chrono::floor<std::chrono::seconds>(clock->now()));
        // The scripts belong to the class and not to an object, so any left by an earlier test in
        // this process are cleared first.
        SimulatedMedia::removeAllScripts();
        media.script("/video/:/transcode/universal/decision", {200, directPlayAnswer()});
        media.script("/library/metadata/5", {200, filmAnswer("5")});
        // Film 6 differs from film 5 in its Vast element, which points at the fake ad server.
        // Playing 6 takes the path through the ads, playing 5 does not.
        media.script("/library/metadata/6", {200, filmAnswer("6", "movie", "<Vast url=\"" + ads.url("/vast") + "\"/>")});
        harness->queues[VNKContentTypeVideo] = queue;
        queue->setStrategy(strategy);
        engine->setLocalPlayer(harness);
        engine->setDelegate(harness);
        engine->setEnvironment({[] { return false; }, [] { return false; }, [] { return false; }});
    }
    std::shared_ptr<VNKPlayQueueMetadata> entry(const std::string& key) {
        std::shared_ptr<VNKContainer> container;
        // The request is answered through the run loop, so this helper pumps it. Tests that start
        // an item and must catch its ads still loading fetch all their entries beforehand.
        source->containerWithPathCompletionHandler(
            "/library/metadata/" + key, [&](const auto&, const std::shared_ptr<VNKContainer>& c, const auto&) { container = c; });
        EXPECT_TRUE(pumpUntil([&] { return container != nullptr; }));
        // The failure above is not fatal, so the caller gets null and has to check for it.
        if (!container) return nullptr;
        // The fixture holds its own reference, so the container lives as long as the test,
        // whatever the entry's link to its parent keeps.
        containers.push_back(container);
        auto first = std::dynamic_pointer_cast<VNKMetadata>(container->metadata().front());
        auto made = VNKModel::createWithModel<VNKPlayQueueMetadata>(*first);
        made->setParent(container);
        // Derived from the key, for example 45 for film 5, so entries for different films have
        // different queue identifiers.
        made->setPlayQueueItemID("4" + key);
        return made;
    }
    // A guide entry that began `began` seconds ago and lasts `length` seconds.
    static std::string programmeXML(double began, double length) {
        // The dates are fixed when the text is built. With 1800 and 3600 the programme began half
        // an hour ago and has half an hour left; advancing the clock later moves the present
        // through it. A negative start lies in the future.
        auto now = Date::now().timeIntervalSince1970();
        return "<Video title=\"Programme\"><Media beginsAt=\"" + std::to_string(int64_t(now - began)) + "\" endsAt=\"" +
               std::to_string(int64_t(now - began + length)) + "\"/></Video>";
    }
    static VNKMetadataPtr programme(double began, double length) {
        return VNKModel::modelWithXMLString<VNKMetadata>(programmeXML(began, length));
    }
    // The channel tuned with this timeline of (began seconds ago, length) programmes.
    void tuned(const std::vector<std::pair<double, double>>& timeline) {
        // Once this channel is set, the strategy answers from its timeline and ignores the single
        // programme and the guide.
        std::string xml = "<MediaSubscription key=\"sub-1\"><Timeline>";
        for (const auto& [began, length] : timeline) xml += programmeXML(began, length);
        strategy->channel = VNKModel::modelWithXMLString<VNKMediaSubscriptionModel>(xml + "</Timeline></MediaSubscription>");
    }
    // The programme airing now.
    void airing(double began, double length) { strategy->programme = programme(began, length); }
    // Raises the server's live TV version to 2, which is what makes the engine seek by date. Tests
    // can do this after playback has begun, because the engine's answer changes with it.
    void enableTimeshifting() { server->info()->setObjectForKeyedSubscript(platform::foundation::Value(int64_t(2)), "liveTVVersion"); }
    void play(const std::shared_ptr<VNKPlayQueueMetadata>& item) {
        engine->playWithMediaSelectionOptionsPlaybackOptionsAppContext(item, nullptr, options, VNKAppContext::playQueueContext());
    }
    bool playing() {
        return pumpUntil([&] { return engine->state() == VNKPlayerState::Playing; });
    }
    // Plays the film, as a channel of a live source, over a live stream.
    void playLive() {
        auto item = entry("5");
        // In a helper a fatal check leaves only the helper. Callers wrap it in
        // ASSERT_NO_FATAL_FAILURE so that the test stops as well.
        ASSERT_TRUE(item);
        // The film becomes a channel through two settings made before play(): a live stream and a
        // live content source. The final check confirms that the engine took it as one.
        items->live = true;
        item->setContentSource(std::make_shared<LiveSource>(source));
        strategy->current = item;
        play(item);
        ASSERT_TRUE(playing());
        ASSERT_TRUE(engine->isLive());
    }
    // Runs a seek by date to its end.
    void seekToDate(const Date& date) {
        // The reference date is set while a seek runs and empty once it has ended, so its absence
        // is what to wait for. Asserting positions earlier would look at a seek still under way.
        engine->seekToDate(date);
        ASSERT_TRUE(pumpUntil([&] { return !engine->referenceDate(); }));
    }
    // Counts all decision requests so far. Tests compare it with an earlier count or with the
    // exact number expected since the start.
    size_t decisions() const { return requestsFor("/video/:/transcode/universal/decision").size(); }

    std::shared_ptr<VNKPlayQueue> queue = vn::make<VNKPlayQueue>(VNKContentTypeVideo, nullptr, nullptr);
    std::shared_ptr<ProgrammeStrategy> strategy = vn::make<ProgrammeStrategy>();
    std::vector<std::shared_ptr<VNKContainer>> containers;
};

TEST_F(VideoEngineLiveAndAdsTest, AProgrammeMeasuresTheLiveItemByTheClockOrByTheStreamsDate) {
    ASSERT_NO_FATAL_FAILURE(playLive());
    // Half an hour into an hour-long programme: the duration is the programme's 3600 seconds and
    // the position 1800, though the stream itself is of a different length.
    airing(1800, 3600);
    ASSERT_FALSE(engine->usesDateBasedSeeking());
    EXPECT_DOUBLE_EQ(engine->duration(), 3600);
    EXPECT_DOUBLE_EQ(engine->progress(), 1800);
    clock->advance(10);
    EXPECT_DOUBLE_EQ(engine->progress(), 1810) << "without time shifting the present is the position";

    enableTimeshifting();
    ASSERT_TRUE(engine->usesDateBasedSeeking());
    ASSERT_TRUE(engine->currentDate());
    // The programme began 1810 seconds ago by now, 1800 plus the 10 just passed. The stream's lag
    // behind the present is a negative number added to that, so a stream 10 seconds behind would
    // stand at 1800.
    const double expected = engine->currentDate()->timeIntervalSinceDate(Date::now()) + 1810;
    EXPECT_NEAR(engine->progress(), expected, 0.01) << "with it, the stream's own date";
    // Before the programme began the position is 0, never negative.
    airing(-100, 3600);
    EXPECT_DOUBLE_EQ(engine->progress(), 0);
}

TEST_F(VideoEngineLiveAndAdsTest, SeeksByTimeStopAtTheLiveEdgeAndTimeShiftingBeginsSevenSecondsBehindIt) {
    ASSERT_NO_FATAL_FAILURE(playLive());
    enableTimeshifting();
    airing(1800, 3600);
    auto latest = engine->latestSeekableDate();
    auto earliest = engine->earliestSeekableDate();
    ASSERT_TRUE(latest && earliest);
    EXPECT_NEAR(latest->timeIntervalSinceDate(Date::now()), 0, 0.01);
    // The seekable range reaches from the present back by the length of the live window.
    EXPECT_NEAR(latest->timeIntervalSinceDate(*earliest), items->liveWindow, 0.01);
    EXPECT_FALSE(engine->isLiveTimeshifted());
    EXPECT_EQ(engine->controllableOptions(), kLiveEdgeOptions) << "at the edge: no step forward, no skip next";

    // 50 minutes into the programme is past what the stream holds: the edge instead.
    engine->seekTo(3000);
    // The target is set as soon as the call returns. Second 3000 of a programme that began 1800
    // seconds ago lies 1200 seconds ahead of the present, so the seek has to be cut to the edge.
    ASSERT_TRUE(engine->referenceDate());
    EXPECT_EQ(engine->latestSeekableDate(), latest) << "the range holds still while the seek runs";
    ASSERT_TRUE(pumpUntil([&] { return !engine->referenceDate(); }));
    EXPECT_NEAR(engine->currentDate()->timeIntervalSinceDate(*latest), 0, 0.01);
    ASSERT_FALSE(strategy->offsets.empty());
    // An offset of 0 tells the queue that the stream plays at the present.
    EXPECT_NEAR(strategy->offsets.back(), 0, 0.01);

    struct Case {
        double behind;
        bool timeshifted;
    };
    // The cases lie on both sides of the seven-second limit: 5 seconds behind still counts as the
    // edge, 8 does not. The last one returns to the edge and checks that the time-shifted state is
    // given up again.
    for (const auto& c : std::vector<Case>{{5, false}, {8, true}, {0, false}}) {
        SCOPED_TRACE(c.behind);
        ASSERT_NO_FATAL_FAILURE(seekToDate(latest->dateByAddingTimeInterval(-c.behind)));
        EXPECT_EQ(engine->isLiveTimeshifted(), c.timeshifted);
        EXPECT_EQ(engine->controllableOptions(), c.timeshifted ? kTimeshiftedOptions : kLiveEdgeOptions);
        EXPECT_NEAR(strategy->offsets.back(), -c.behind, 0.01);
    }
}

TEST_F(VideoEngineLiveAndAdsTest, SkippingBackOnAChannelGoesToTheProgrammesStartOrInItsFirstSecondsToThePreviousOnes) {
    ASSERT_NO_FATAL_FAILURE(playLive());
    enableTimeshifting();
    // It began 32 seconds ago and ran for 30, so it ended 2 seconds ago, just where the programme
    // of the two-second cases begins.
    auto earlier = programme(32, 30);
    // Each case is skipped from the live edge; the offset is where the stream lands, behind the present.
    struct Case {
        const char* name;
        double began;
        bool earlierInGuide;
        double landsAt;
    };
    // Two seconds in, the skip goes to the earlier programme's start at -32 if the guide has one,
    // and otherwise to the programme's own start at -2. Ten seconds in, it goes to the programme's
    // own start at -10 although an earlier one is in the guide.
    for (const auto& c : std::vector<Case>{{"2 s into the guide's first entry", 2, false, -2},
                                           {"2 s into a later entry", 2, true, -32},
                                           {"10 s into a later entry", 10, true, -10}}) {
        SCOPED_TRACE(c.name);
        // Sets the current programme first, because the guide built next includes it.
        airing(c.began, 3600);
        strategy->guide =
            c.earlierInGuide ? std::vector<VNKMetadataPtr>{earlier, strategy->programme} : std::vector<VNKMetadataPtr>{strategy->programme};
        // The case before left the stream behind the edge, so the loop goes back to the edge
        // before the next skip.
        ASSERT_NO_FATAL_FAILURE(seekToDate(*engine->latestSeekableDate()));
        engine->skipPrevious();
        ASSERT_TRUE(pumpUntil([&] { return !engine->referenceDate(); }));
        EXPECT_NEAR(strategy->offsets.back(), c.landsAt, 0.01);
    }
    // Forward again: the programme's end lies ahead of the live edge, so the edge it is.
    engine->skipNext();
    // The last case's programme is 10 seconds into its 3600, so its end is still 3590 seconds
    // away.
    ASSERT_TRUE(pumpUntil([&] { return !engine->referenceDate(); }));
    EXPECT_NEAR(strategy->offsets.back(), 0, 0.01);
}

TEST_F(VideoEngineLiveAndAdsTest, AChannelRestartedForAnOptionChangeAsksForOneDecisionAndSettles) {
    ASSERT_NO_FATAL_FAILURE(playLive());
    // The starting count is taken as found, and only the requests added after the option change
    // matter.
    const size_t before = decisions();
    ASSERT_GE(before, 1u) << "a channel is always transcoded on the server's decision";
    // Starting the channel has switched direct play off in the options for this connection. The
    // restart does the same again, and that must not count as another change.
    EXPECT_FALSE(options->directPlayForConnectionRoute(int64_t(server->connectionRoute())));

    options->setSubtitleSize(120);
    // The new decision is awaited before the state is checked, since the engine may still be
    // playing from before the restart.
    ASSERT_TRUE(pumpUntil([&] { return decisions() > before; }));
    EXPECT_TRUE(playing()) << decisions() - before << " decisions after one option change";
    // Turning off direct play for the channel again changes no option: no further restart.
    EXPECT_FALSE(platform::dispatch::RunLoop::main().runUntil([&] { return decisions() > before + 1; }, std::chrono::seconds(1)))
        << decisions() - before << " decisions after one option change";
}

TEST_F(VideoEngineLiveAndAdsTest, ARealEventPlaylistIsSeekedByItsSegmentsDates) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    const auto playlist = MediaFixtures::shared().eventPlaylist();
    // The playlist and its segments are put on the media server side by side under /live/, so that
    // relative names in the list still lead to them.
    for (const auto& file : std::filesystem::directory_iterator(playlist.parent_path())) {
        ScriptedAnswer answer(200, MediaFixtures::read(file.path()), "application/octet-stream");
        // Media readers may ask for parts of a segment, so the answers allow byte ranges.
        answer.servesRanges = true;
        media.script("/live/" + file.path().filename().string(), answer);
    }
    // Takes the place of the simulated stream and has to be set before play(), which opens the
    // address.
    items->realURL = media.baseURL() + "/live/" + playlist.filename().string();
    // The list is still being recorded: its last segment ends now.
    const Date edge(MediaFixtures::eventProgramDateSeconds + MediaFixtures::eventDuration);
    // The recording has fixed dates, so the clock is moved to its end and the machine's own time
    // plays no part. The programme is built after this, because its dates are counted from the
    // clock.
    clock->setNow(std::chrono::system_clock::time_point(std::chrono::seconds(int64_t(edge.timeIntervalSince1970()))));
    airing(1800, 3600);
    auto item = entry("5");
    ASSERT_TRUE(item);
    item->setContentSource(std::make_shared<LiveSource>(source));
    strategy->current = item;
    play(item);
    ASSERT_TRUE(playing());
    enableTimeshifting();
    ASSERT_TRUE(engine->isLive());
    ASSERT_TRUE(engine->usesDateBasedSeeking());
    // The segments' summed durations are close to, not exactly, whole seconds.
    constexpr double slack = 0.15;
    auto latest = engine->latestSeekableDate();
    auto earliest = engine->earliestSeekableDate();
    ASSERT_TRUE(latest && earliest && engine->currentDate());
    EXPECT_NEAR(latest->timeIntervalSinceDate(edge), 0, slack);
    EXPECT_NEAR(earliest->timeIntervalSince1970(), MediaFixtures::eventProgramDateSeconds, 1e-3) << "the first segment's date";
    // Checked against the range's own end and not the computed edge, so the tolerance for the
    // segments' durations is not needed here.
    EXPECT_NEAR(engine->currentDate()->timeIntervalSinceDate(*latest), 0, 1e-3) << "playback starts at the edge";
    EXPECT_DOUBLE_EQ(engine->duration(), 3600);
    EXPECT_NEAR(engine->progress(), 1800, slack);
    EXPECT_EQ(engine->controllableOptions(), kLiveEdgeOptions);

    // Past what the list holds: its last date instead.
    engine->seekTo(3000);
    ASSERT_TRUE(pumpUntil([&] { return !engine->referenceDate(); }));
    EXPECT_NEAR(engine->currentDate()->timeIntervalSinceDate(*latest), 0, 1e-3);

    struct Case {
        double behind;
        bool timeshifted;
    };
    // The same limit as on the simulated stream, now with dates read from segments. At 8 seconds
    // behind, the position in the programme is 1800 - 8 = 1792.
    for (const auto& c : std::vector<Case>{{5, false}, {8, true}, {0, false}}) {
        SCOPED_TRACE(c.behind);
        ASSERT_NO_FATAL_FAILURE(seekToDate(latest->dateByAddingTimeInterval(-c.behind)));
        EXPECT_NEAR(engine->currentDate()->timeIntervalSinceDate(*latest), -c.behind, 1e-3);
        EXPECT_EQ(engine->isLiveTimeshifted(), c.timeshifted);
        EXPECT_EQ(engine->controllableOptions(), c.timeshifted ? kTimeshiftedOptions : kLiveEdgeOptions);
        EXPECT_NEAR(engine->progress(), 1800 - c.behind, slack);
    }
}

// A channel paused where the server time-shifts goes on, once resumed, from where it stopped:
// the programme shown is then the one at that point of the stream, not the one airing now.
TEST_F(VideoEngineLiveAndAdsTest, AChannelResumedAfterAPauseIsMeasuredWhereItStopped) {
    ASSERT_NO_FATAL_FAILURE(playLive());
    enableTimeshifting();
    airing(1800, 3600);
    engine->pause();
    ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Paused; }));
    // The present moves 40 seconds ahead while the stream stands still.
    clock->advance(40);
    engine->resume();
    ASSERT_TRUE(playing());
    ASSERT_TRUE(engine->currentDate());
    // Negative when the stream is behind. A resume that jumped to the live edge would give a value
    // near 0, while going on from the pause gives about -40.
    const double behind = engine->currentDate()->timeIntervalSinceDate(Date::now());
    ASSERT_LT(behind, -30) << "the stream went on from where it was paused";
    ASSERT_FALSE(strategy->offsets.empty()) << "the queue was never told where the stream plays";
    // The queue must have been told the same distance, since it picks the programme by that
    // offset.
    EXPECT_NEAR(strategy->offsets.back(), behind, 1);
}

// However long a channel stays paused, it shows the programme it was paused in, not the one the
// present has reached meanwhile.
TEST_F(VideoEngineLiveAndAdsTest, AChannelPausedAcrossTheEndOfItsProgrammeStaysOnThatProgramme) {
    ASSERT_NO_FATAL_FAILURE(playLive());
    enableTimeshifting();
    // The first programme began 1790 seconds ago and lasts 1800, so it ends in 10 seconds, exactly
    // when the second begins.
    tuned({{1790, 1800}, {-10, 3600}});
    ASSERT_DOUBLE_EQ(engine->duration(), 1800);
    const double position = engine->progress();
    ASSERT_NEAR(position, 1790, 0.01);
    engine->pause();
    ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Paused; }));
    // Carries the present 20 seconds past the change of programme while the stream stays at second
    // 1790 of the first.
    clock->advance(30);
    platform::dispatch::RunLoop::main().drain();
    EXPECT_DOUBLE_EQ(engine->duration(), 1800) << "the programme on air now was taken";
    EXPECT_NEAR(engine->progress(), position, 0.01);
    ASSERT_FALSE(strategy->offsets.empty());
    // Thirty seconds behind the present is still inside the first programme, so the offset leads
    // the channel's timeline to the right entry.
    EXPECT_NEAR(strategy->offsets.back(), -30, 1);
    // Resumed, it plays on into the rest of that programme.
    engine->resume();
    ASSERT_TRUE(playing());
    // Five seconds more bring the position to about 1795, still short of the programme's 1800.
    clock->advance(5);
    EXPECT_DOUBLE_EQ(engine->duration(), 1800);
    EXPECT_NEAR(engine->progress(), position + 5, 0.01);
}

TEST_F(VideoEngineLiveAndAdsTest, ALiveSeekWithoutASeekableRangeIsIgnored) {
    auto item = entry("5");
    ASSERT_TRUE(item);
    item->setContentSource(std::make_shared<LiveSource>(source));
    enableTimeshifting();
    airing(1800, 3600);
    strategy->current = item;
    // The item is made current without being played, so there is no stream yet to give a seekable
    // range.
    engine->setCurrentObject(item);
    LogCapture log;
    // The seek is dropped with a single log line. The checks below make sure that it leaves no
    // reference date behind, which would look like a seek still running, and hands no offset to
    // the queue.
    engine->seekTo(100);
    EXPECT_FALSE(engine->earliestSeekableDate());
    EXPECT_FALSE(engine->latestSeekableDate());
    EXPECT_FALSE(engine->referenceDate());
    EXPECT_EQ(log.count("the stream has no seekable range"), 1u);
    EXPECT_TRUE(strategy->offsets.empty());
}

TEST_F(VideoEngineLiveAndAdsTest, AnItemWithAdsWaitsPausedUntilTheAppHasPlayedThem) {
    ads.serveDocument("/vast", FakeAdServer::document(ads.inlineAd("pre")));
    auto item = entry("6");
    ASSERT_TRUE(item && item->hasVAST());
    strategy->current = item;
    // Gives the queue a next entry, so that the skip tried below has somewhere to go and is
    // stopped by the waiting ads alone.
    strategy->following = entry("5");
    ASSERT_TRUE(queue->hasNextObject());
    play(item);
    ASSERT_TRUE(pumpUntil([&] { return engine->isWaitingForAdPlayback(); }));
    EXPECT_EQ(engine->state(), VNKPlayerState::Paused);
    // Of all the commands only the one with bit 0x1 is left while the ads are on.
    EXPECT_EQ(engine->controllableOptions(), 0x1u);
    ASSERT_EQ(harness->ads.size(), 1u);
    EXPECT_EQ(harness->ads.front()->title(), "pre");
    EXPECT_EQ(std::count(harness->calls.begin(), harness->calls.end(), "ads 1"), 1);
    EXPECT_EQ(engine->currentObject(), item);

    // While the ads play, the item's own commands do nothing.
    engine->resume();
    engine->seekTo(30);
    engine->skipNext();
    // Lets anything the three commands may have queued run first, so the checks below would see a
    // delayed effect.
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(engine->state(), VNKPlayerState::Paused);
    // The decision has not even been asked for, and there is no player: the film's own start is
    // put off until the ads are done.
    EXPECT_EQ(decisions(), 0u);
    EXPECT_FALSE(engine->player());
    EXPECT_EQ(engine->currentObject(), item) << "the next entry waits for the ads";
    EXPECT_TRUE(engine->isWaitingForAdPlayback());

    // The engine is given back the list it handed out, and this starts the film.
    engine->completedVASTAdPlayback(harness->ads);
    ASSERT_TRUE(playing());
    EXPECT_FALSE(engine->isPaused());
    EXPECT_EQ(decisions(), 1u);
    // A second report of the same ads starts nothing again.
    auto player = engine->player();
    // The same player and an unchanged decision count show that the repeated report did not
    // restart the film.
    engine->completedVASTAdPlayback(harness->ads);
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(engine->player(), player);
    EXPECT_EQ(decisions(), 1u);

    // Stopped and let go by its owner, the engine goes: the ads it waited for do not keep it.
    engine->stopWithReason(VNKPlaybackStopReason::Stopped);
    platform::dispatch::RunLoop::main().drain();
    std::weak_ptr<VNKVideoPlaybackEngine> released = engine;
    // The assignment drops the fixture's reference to the old engine and leaves a fresh one for
    // the teardown. The old one is gone only if nothing else, such as a handler for the ads, still
    // holds it.
    engine = vn::make<VNKVideoPlaybackEngine>(sessions, sessions, items);
    EXPECT_TRUE(released.expired());
}

TEST_F(VideoEngineLiveAndAdsTest, AnItemWhoseAdsCannotBeHadPlaysWithoutThem) {
    // One body is a proper document without ads, the other no document at all. Both have to end in
    // the film playing.
    for (const std::string& body : {std::string("<VAST version=\"3.0\"/>"), std::string("not a document")}) {
        SCOPED_TRACE(body);
        ads.serveDocument("/vast", body);
        auto item = entry("6");
        ASSERT_TRUE(item);
        // The harness lives through both rounds, so its log is emptied to keep a call from the
        // first out of the second's count.
        harness->calls.clear();
        play(item);
        ASSERT_TRUE(playing());
        EXPECT_FALSE(engine->isWaitingForAdPlayback());
        EXPECT_EQ(std::count(harness->calls.begin(), harness->calls.end(), "ads 1"), 0);
        // Stopped at the end of the round, so the next wait for Playing cannot be met by this
        // round's film.
        engine->stopWithReason(VNKPlaybackStopReason::Stopped);
    }
}

TEST_F(VideoEngineLiveAndAdsTest, AStopWhileTheAdsLoadLeavesThemUnshown) {
    // The half-second delay keeps the ads loading while the test starts the item and stops it.
    ads.serveDocument("/vast", FakeAdServer::document(ads.inlineAd("late")), 0.5);
    auto item = entry("6");
    ASSERT_TRUE(item);
    play(item);
    engine->stopWithReason(VNKPlaybackStopReason::Stopped);
    // The controller is still there after the stop. The test needs it to learn when the late
    // answer has been dealt with.
    auto controller = engine->currentAdController();
    ASSERT_TRUE(controller);
    ASSERT_TRUE(pumpUntil([&] { return controller->loadingCount() == 0; }));
    // Only after the load has ended and its handlers have run does an empty list mean anything;
    // checked earlier, it would merely show that the ads had not arrived.
    platform::dispatch::RunLoop::main().drain();
    EXPECT_TRUE(harness->ads.empty());
    EXPECT_FALSE(engine->isWaitingForAdPlayback());
    EXPECT_EQ(engine->state(), VNKPlayerState::Stopped);
    EXPECT_EQ(decisions(), 0u);
}

TEST_F(VideoEngineLiveAndAdsTest, AnotherItemStartedWhileTheAdsLoadIsNotTakenOverByThem) {
    ads.serveDocument("/vast", FakeAdServer::document(ads.inlineAd("late")), 0.5);
    // Both entries are fetched before the first is played, because fetching pumps the run loop and
    // would give the ads time to arrive.
    auto withAds = entry("6");
    auto without = entry("5");
    ASSERT_TRUE(withAds && without);
    play(withAds);
    // Taken before the second item starts, so that the test keeps hold of the first item's load.
    auto controller = engine->currentAdController();
    ASSERT_TRUE(controller);
    play(without);
    ASSERT_TRUE(playing());
    // Remembered so that the check after the late ads can show that the second item's player was
    // not replaced.
    auto player = engine->player();
    ASSERT_TRUE(pumpUntil([&] { return controller->loadingCount() == 0; }));
    platform::dispatch::RunLoop::main().drain();
    EXPECT_TRUE(harness->ads.empty()) << "the ads of the item left behind were shown";
    EXPECT_FALSE(engine->isWaitingForAdPlayback());
    EXPECT_EQ(engine->currentObject(), without);
    EXPECT_EQ(engine->player(), player);
    EXPECT_EQ(engine->state(), VNKPlayerState::Playing);
    EXPECT_EQ(decisions(), 1u) << "only the started item asked for its decision";
}

TEST_F(VideoEngineLiveAndAdsTest, AnotherItemWithAdsStartedWhileTheFirstsAdsPlayIsNotTakenOverWhenTheyEnd) {
    // A second film with ads, at an address of its own. Its ads come half a second late, so the
    // report about the first film's ads falls into the time they are loading.
    media.script("/library/metadata/7", {200, filmAnswer("7", "movie", "<Vast url=\"" + ads.url("/vast7") + "\"/>")});
    ads.serveDocument("/vast", FakeAdServer::document(ads.inlineAd("first")));
    ads.serveDocument("/vast7", FakeAdServer::document(ads.inlineAd("second")), 0.5);
    auto first = entry("6");
    auto second = entry("7");
    ASSERT_TRUE(first && second);
    play(first);
    ASSERT_TRUE(pumpUntil([&] { return engine->isWaitingForAdPlayback(); }));
    // A copy, because the harness overwrites its list when the second batch arrives.
    const auto firstAds = harness->ads;
    ASSERT_EQ(firstAds.size(), 1u);

    // Another item with ads takes over while the first one's ads are still on screen; the ad
    // player then reports the first ads played.
    play(second);
    // This report belongs to the item left behind. It must start neither that film nor the second
    // one, whose own ads are still to come.
    engine->completedVASTAdPlayback(firstAds);
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(decisions(), 0u) << "the item left behind was started";
    EXPECT_FALSE(engine->player());

    // The title has to be part of the condition: the list already holds one ad from the first
    // film, so its size alone would be met at once.
    ASSERT_TRUE(pumpUntil([&] { return harness->ads.size() == 1 && harness->ads.front()->title() == "second"; }));
    EXPECT_TRUE(engine->isWaitingForAdPlayback());
    EXPECT_EQ(engine->currentObject(), second);
    EXPECT_EQ(decisions(), 0u);
    // Now the list is the second film's own, and the same call that did nothing above starts
    // playback with a single decision.
    engine->completedVASTAdPlayback(harness->ads);
    ASSERT_TRUE(playing());
    EXPECT_EQ(engine->currentObject(), second);
    EXPECT_EQ(decisions(), 1u);
}

}  // namespace
}  // namespace live_and_ads
}  // namespace vorn::test
