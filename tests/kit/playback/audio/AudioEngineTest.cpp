// The audio engine over a device-built queue of a fake server's album, with data sources over
// simulated media: repeat one, stopping, an unreachable server, skips past the station limit,
// the controllable options and the queueing rules.

#include "kit/Foundation/VNKBlockDebouncer.h"
#include "kit/model/VNKAppContext.h"
#include "kit/model/VNKContainer.h"
#include "kit/playback/engines/VNKAudioPlaybackEngine.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "kit/servers/VNKDeviceBase.h"
#include "kit/servers/VNKServer.h"
#include "kit/sync/VNKSyncedMetadataSource.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/kit/playback/EngineTestParts.h"
#include "tests/kit/playback/audio/AudioTestSupport.h"
#include "tests/support/kitfakes/EngineHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

namespace vorn::test {
namespace {

std::string albumAnswer() {
    std::string body = R"(<MediaContainer size="3" allowRepeat="1" allowSeek="1">)";
    for (const char* key : {"11", "12", "13"}) {
        body += std::string(R"(<Track ratingKey=")") + key + R"(" key="/library/metadata/)" + key + R"(" type="track" title="Track )" +
                key + R"(" duration="30000"><Media id=")" + key + R"(" duration="30000"><Part id=")" + key + R"(1" key="/library/parts/)" +
                key + R"(1/file.flac" duration="30000"/></Media></Track>)";
    }
    return body + "</MediaContainer>";
}

// One simulated 30 s track per session, named after the session's item.
struct FakeSources : VNKAudioDataSourceProvider {
    VNKAudioDataSourcePtr audioDataSourceWithPlaybackSessionPredefinedDecisionContainerStartOffset(const VNKPlaybackSessionPtr& session,
                                                                                                   const std::shared_ptr<VNKContainer>&,
                                                                                                   std::optional<double> offset) override {
        auto key = session && session->metadata() ? session->metadata()->ratingKey.value_or("?") : "?";
        made.push_back(key);
        offsets.push_back(offset.value_or(0));
        auto length = lengths.find(key);
        auto made = vn::make<FakeAudioSource>("track" + key, length == lengths.end() ? 30 : length->second);
        made->offset = offset.value_or(0);
        made->hold = held.count(key) > 0;
        last[key] = made;
        return made;
    }
    std::vector<std::string> made;
    std::vector<double> offsets;
    std::map<std::string, double> lengths;
    std::set<std::string> held;
    std::map<std::string, std::shared_ptr<FakeAudioSource>> last;
};

struct CountingLimit : VNKAudioSkipNextLimit {
    void updateWithPlayQueue(const std::shared_ptr<VNKPlayQueue>&) override { ++updates; }
    bool hasReachedLimit() const override { return skips >= limit; }
    void registerSkipNext() override { ++skips; }
    int limit = 1, skips = 0, updates = 0;
};

class AudioEngineTest : public ContentTest {
protected:
    AudioEngineTest() {
        media.script("/", {200, R"(<MediaContainer size="0" machineIdentifier="server-1" version="1.40.0.0"/>)"});
        media.script("/library/metadata/10/children", {200, albumAnswer()});
        servers->selected = source;
        engine->setLocalPlayer(harness);
        engine->setDelegate(harness);
    }
    ~AudioEngineTest() override {
        engine->stopWithReason(VNKPlaybackStopReason::Stopped);
        VNKPlaybackOptions::closeSharedStores();
    }
    void load() {
        ASSERT_FALSE(activate(server));
        ASSERT_TRUE(pumpUntil([&] { return server->state() == VNKDeviceState::Online || (time.advance(0.1), false); }))
            << int64_t(server->state());
        ContainerAnswer answer;
        source->containerWithPathCompletionHandler("/library/metadata/10/children", collect(answer));
        ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; }) && answer.container);
        queue = vn::make<VNKPlayQueue>(VNKContentTypeAudio, nullptr, nullptr);
        queue->populateVirtuallyWithContainerMetadata(answer.container,
                                                      std::dynamic_pointer_cast<VNKMetadata>(answer.container->metadata().front()));
        ASSERT_EQ(queue->allObjects().size(), 3u);
        harness->queues[VNKContentTypeAudio] = queue;
        engine->setLocalPlayer(harness);
    }
    void play() {
        engine->playWithMediaSelectionOptionsPlaybackOptionsAppContext(queue->currentObject(), nullptr, nullptr,
                                                                       VNKAppContext::playQueueContext());
        ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing || (time.advance(0.1), false); }));
    }
    size_t count(const std::string& call) const { return size_t(std::count(harness->calls.begin(), harness->calls.end(), call)); }

    ManualAudioClock time;
    std::shared_ptr<SelectedServers> servers = std::make_shared<SelectedServers>();
    std::shared_ptr<VNKPlaybackComponentFactory> sessions =
        vn::make<VNKPlaybackComponentFactory>([](const std::string&) { return false; }, nullptr, std::weak_ptr<VNKExternalRouteSource>(),
                                              servers, nullptr, std::make_shared<VNKNoSyncedMetadataSource>());
    std::shared_ptr<FakeSources> sources = std::make_shared<FakeSources>();
    std::shared_ptr<CountingLimit> limit = std::make_shared<CountingLimit>();
    std::shared_ptr<EngineHarnessLocalPlayer> harness = vn::make<EngineHarnessLocalPlayer>();
    std::shared_ptr<VNKAudioPlaybackEngine> engine = vn::make<VNKAudioPlaybackEngine>(sessions, sources, limit);
    std::shared_ptr<VNKPlayQueue> queue;
};

TEST_F(AudioEngineTest, TheTracksAfterTheCurrentOneAreQueuedAndRepeatOneQueuesNothing) {
    load();
    play();
    EXPECT_EQ(sources->made, (std::vector<std::string>{"11", "12", "13"}));
    EXPECT_EQ(engine->player()->pendingQueueCount(), 2u);
    EXPECT_EQ(engine->sessions().size(), 3u);

    queue->setRepeat(1);
    ASSERT_TRUE(pumpUntil([&] { return engine->player()->pendingQueueCount() == 0; })) << "repeat one queues nothing ahead";
    EXPECT_EQ(engine->sessions().size(), 1u);
}

TEST_F(AudioEngineTest, RepeatOneRestartsTheTrackInTheAutoPlayQueueContext) {
    load();
    queue->setRepeat(1);
    play();
    const auto track = engine->currentObject();
    time.advance(30.3);
    ASSERT_TRUE(pumpUntil([&] { return count("stop 4 continuing") == 1 && count("start") == 2; }));
    EXPECT_EQ(engine->currentObject(), track);
    auto context = std::dynamic_pointer_cast<VNKStaticAppContext>(engine->currentAppContext());
    ASSERT_TRUE(context);
    EXPECT_EQ(context->identifier(), "auto-playqueue");
    EXPECT_EQ(sources->made, (std::vector<std::string>{"11", "11"}));
    EXPECT_EQ(sources->made.size(), 2u) << "nothing queued after it";
}

TEST_F(AudioEngineTest, AFinishedTrackWithTheNextOneQueuedReportsCompletedAndContinuing) {
    load();
    play();
    time.advance(10.3);
    ASSERT_TRUE(pumpUntil([&] { return engine->player()->player()->items().size() == 2; }));
    time.advance(20.2);
    ASSERT_TRUE(pumpUntil([&] { return engine->currentObject() == queue->allObjects()[1]; }));
    EXPECT_EQ(count("stop 4 continuing"), 1u);
    EXPECT_EQ(queue->currentObject(), queue->allObjects()[1]);
}

TEST_F(AudioEngineTest, AQueueChangeWhilePausedOnTheLastTrackIsPlayedAfterIt) {
    load();
    queue->setCurrentObject(queue->allObjects()[2]);
    play();
    EXPECT_EQ(engine->player()->pendingQueueCount(), 0u);
    engine->pause();
    ASSERT_EQ(engine->state(), VNKPlayerState::Paused);
    queue->setRepeat(2);  // the first track now follows the last
    ASSERT_TRUE(pumpUntil([&] { return engine->player()->pendingQueueCount() == 1; })) << "the change reaches the paused player";
    engine->resume();
    time.advance(30.3);
    ASSERT_TRUE(pumpUntil([&] { return engine->currentObject() == queue->allObjects()[0] || (time.advance(0.1), false); }));
    EXPECT_EQ(count("stop 4 continuing"), 1u);
}

// A short track ends while the next one is still being made ahead (a slow server), and the queue
// changes before it is ready. The engine still took the ended track for the one playing: it
// queued the track being made as its own follower, whose late answer then found nothing playing,
// and the music fell silent.
TEST_F(AudioEngineTest, AQueueChangeWhileTheNextTrackIsStillBeingMadeLeavesItToPlayOnce) {
    load();
    sources->lengths["11"] = 12;
    sources->held.insert("12");
    play();
    time.advance(10.3);
    time.settle();
    ASSERT_TRUE(pumpUntil([&] { return sources->last.count("12") && sources->last["12"]->requests() == 1; })) << "made ahead, answer out";
    time.advance(2);
    ASSERT_TRUE(pumpUntil([&] { return count("stop 4 continuing") == 1 || (time.advance(0.1), false); }));
    ASSERT_TRUE(engine->player()->player()->items().empty()) << "the first track ended before the second was made";

    queue->setRepeat(2);
    time.settle();
    sources->last["12"]->release();
    auto playing = [&] {
        auto current = engine->currentObject();
        return current ? current->ratingKey.value_or("") : std::string("none");
    };
    ASSERT_TRUE(pumpUntil([&] { return engine->progress() > 0.5 || (time.advance(0.1), false); })) << "the second track never played";
    EXPECT_EQ(playing(), "12");
    time.advance(30);
    ASSERT_TRUE(pumpUntil([&] { return playing() != "12" || (time.advance(0.1), false); }));
    EXPECT_EQ(playing(), "13") << "the second track followed itself";
}

// A track played out keeps no place to resume from. With repeat all, a track of the next round
// that was not made ahead in time (here after a short one), or one transcoded, whose stream
// begins at that place, started again at the moment it had ended the round before.
TEST_F(AudioEngineTest, RepeatAllPlaysEveryTrackOfTheNextRoundFromItsStart) {
    load();
    sources->lengths["11"] = 8;  // over before the track after it is made ahead
    queue->setRepeat(2);
    play();
    const auto tracks = queue->allObjects();
    auto playOut = [&](size_t track) {
        time.advance(track == 0 ? 8.3 : 30.3);
        ASSERT_TRUE(pumpUntil([&] { return engine->currentObject() == tracks[(track + 1) % 3] || (time.advance(0.1), false); }))
            << "track " << track;
    };
    for (size_t track : {0, 1, 2, 0}) ASSERT_NO_FATAL_FAILURE(playOut(track));
    time.advance(2);
    auto current = engine->currentObject();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->ratingKey.value_or(""), "12") << "the second track of the second round ended as it began";
    EXPECT_LT(engine->progress(), 5);
    for (size_t i = 3; i < sources->offsets.size(); ++i)
        EXPECT_EQ(sources->offsets[i], 0) << "track " << sources->made[i] << " queued again";
}

// Repeat all over a single track left half-way: the first time it resumes where it was left,
// each time after it starts over. It followed itself from where it had first been started.
TEST_F(AudioEngineTest, ASingleTrackOnRepeatAllStartsOverEachTime) {
    media.script("/library/metadata/20/children",
                 {200, R"(<MediaContainer size="1" allowRepeat="1"><Track ratingKey="21" key="/library/metadata/21" type="track" )"
                       R"(title="One" duration="30000" viewOffset="12000"><Media id="21" duration="30000"><Part id="211" )"
                       R"(key="/library/parts/211/file.flac" duration="30000"/></Media></Track></MediaContainer>)"});
    ASSERT_FALSE(activate(server));
    ASSERT_TRUE(pumpUntil([&] { return server->state() == VNKDeviceState::Online || (time.advance(0.1), false); }));
    ContainerAnswer answer;
    source->containerWithPathCompletionHandler("/library/metadata/20/children", collect(answer));
    ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; }) && answer.container);
    queue = vn::make<VNKPlayQueue>(VNKContentTypeAudio, nullptr, nullptr);
    queue->populateVirtuallyWithContainerMetadata(answer.container,
                                                  std::dynamic_pointer_cast<VNKMetadata>(answer.container->metadata().front()));
    harness->queues[VNKContentTypeAudio] = queue;
    engine->setLocalPlayer(harness);
    queue->setRepeat(2);
    play();
    EXPECT_NEAR(engine->progress(), 12, 1) << "resumed where it was left";
    time.advance(10.3);
    time.settle();
    time.advance(8.3);
    ASSERT_TRUE(pumpUntil([&] { return count("stop 4 continuing") == 1 || (time.advance(0.1), false); }));
    ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing || (time.advance(0.1), false); }));
    time.advance(2);
    EXPECT_LT(engine->progress(), 5) << "the second time from where it was resumed the first";
}

TEST_F(AudioEngineTest, StoppingReportsStoppedAndNotContinuingWhateverTheReasonAsked) {
    load();
    play();
    engine->stopWithReason(VNKPlaybackStopReason::Completed);
    EXPECT_EQ(count("stop 1"), 1u);
    EXPECT_EQ(engine->state(), VNKPlayerState::Stopped);
    EXPECT_FALSE(engine->playbackSession());
    EXPECT_TRUE(engine->sessions().empty());
    engine->stopWithReason(VNKPlaybackStopReason::Stopped);
    EXPECT_EQ(count("stop 1"), 1u) << "with nothing playing no stop is reported";
}

TEST_F(AudioEngineTest, AnUnreachableServerFailsAtOnceWithCodeOneAndMakesNoDataSource) {
    load();
    // The same track outside any server's container: no server to reach.
    auto orphan = VNKModel::createWithModel<VNKPlayQueueMetadata>(*queue->currentObject());
    ASSERT_FALSE(orphan->device());
    engine->playWithMediaSelectionOptionsPlaybackOptionsAppContext(orphan, nullptr, nullptr, VNKAppContext::playQueueContext());
    EXPECT_EQ(count("error 1"), 1u);
    EXPECT_TRUE(sources->made.empty());
    EXPECT_FALSE(engine->player()->currentItem()) << "nothing was started";
}

// A server that has just come back (its test passed after a stop, a network change or a restart)
// answers the requests that waited for it at once, while its state follows only a moment later:
// a track loaded by those requests is on a reachable server and plays.
TEST_F(AudioEngineTest, ATrackOfAServerWhoseConnectionJustBecameActivePlays) {
    ASSERT_FALSE(activate(server));
    ASSERT_TRUE(server->activeConnection());
    ContainerAnswer answer;
    source->containerWithPathCompletionHandler("/library/metadata/10/children", collect(answer));
    ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; }) && answer.container);
    ASSERT_NE(server->state(), VNKDeviceState::Online) << "the state has not caught up with the connection yet";
    queue = vn::make<VNKPlayQueue>(VNKContentTypeAudio, nullptr, nullptr);
    queue->populateVirtuallyWithContainerMetadata(answer.container,
                                                  std::dynamic_pointer_cast<VNKMetadata>(answer.container->metadata().front()));
    harness->queues[VNKContentTypeAudio] = queue;
    engine->setLocalPlayer(harness);
    engine->playWithMediaSelectionOptionsPlaybackOptionsAppContext(queue->currentObject(), nullptr, nullptr,
                                                                   VNKAppContext::playQueueContext());
    EXPECT_EQ(count("error 1"), 0u);
    EXPECT_EQ(sources->made, (std::vector<std::string>{"11", "12", "13"}));
}

TEST_F(AudioEngineTest, SkipsPastTheLimitDoNothingAndSkipNextLeavesTheOptions) {
    load();
    play();
    EXPECT_GE(limit->updates, 0);
    EXPECT_EQ(engine->controllableOptions() & 0x80, 0x80u);
    EXPECT_EQ(engine->controllableOptions() & 0x1801, 0x1801u);
    EXPECT_EQ(engine->controllableOptions() & (0x8 | 0x10 | 0x20), 0u) << "no stream choice for music";
    engine->skipNext();
    ASSERT_TRUE(pumpUntil([&] { return engine->currentObject() == queue->allObjects()[1]; }));
    EXPECT_EQ(limit->skips, 1);
    EXPECT_EQ(engine->controllableOptions() & 0x80, 0u);
    engine->skipNext();
    time.settle();
    EXPECT_EQ(engine->currentObject(), queue->allObjects()[1]) << "the limit holds the skip";

    // At the last track there is nowhere to skip to: the hour's allowance is left alone.
    limit->limit = 100;
    auto last = queue->allObjects().back();
    engine->skipTo(last);
    ASSERT_TRUE(pumpUntil([&] { return engine->currentObject() == last; }));
    ASSERT_FALSE(queue->hasNextObject());
    const int counted = limit->skips;
    engine->skipNext();
    time.settle();
    EXPECT_EQ(engine->currentObject(), last);
    EXPECT_EQ(limit->skips, counted) << "a skip that went nowhere was counted";
}

// Whoever hears that the queue moved on to a track the user skipped to (the server's timeline,
// a controller's) reads the new track's position, not where the track before it was left: that
// position, reported for the new track, would be kept as its resume point or count it played.
TEST_F(AudioEngineTest, ATrackSkippedToStartsAtItsOwnPositionWhenItBecomesCurrent) {
    load();
    play();
    time.advance(20.3);
    ASSERT_TRUE(pumpUntil([&] { return engine->progress() > 20; })) << engine->progress();
    std::map<std::string, double> heard;
    auto observer = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKPlayQueueCurrentObjectDidChange, queue.get(), [&](const auto&) {
            if (auto current = queue->currentObject()) heard[current->ratingKey.value_or("?")] = engine->progress();
        });
    const std::pair<const char*, std::function<void()>> skips[] = {{"12", [&] { engine->skipNext(); }},
                                                                   {"11", [&] { engine->skipTo(queue->allObjects().front()); }}};
    for (const auto& [key, skip] : skips) {
        skip();
        ASSERT_TRUE(pumpUntil([&] { return heard.count(key) > 0; })) << key;
        EXPECT_LT(heard[key], 1) << "track " << key << " was told at the place the track before was left";
        ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing || (time.advance(0.1), false); }));
        time.advance(20.3);
        ASSERT_TRUE(pumpUntil([&] { return engine->progress() > 20; })) << key << " " << engine->progress();
    }
}

TEST_F(AudioEngineTest, ThePreparedItemReadsPausedAndResumeStartsIt) {
    load();
    engine->prepareToPlayMetadataWithMediaSelectionOptionsAppContext(queue->currentObject(), nullptr, VNKAppContext::playQueueContext());
    EXPECT_EQ(engine->state(), VNKPlayerState::Paused);
    EXPECT_EQ(engine->duration(), 30);
    EXPECT_TRUE(sources->made.empty()) << "preparing leaves the player alone";
    engine->resume();
    ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing || (time.advance(0.1), false); }));
    EXPECT_FALSE(engine->metadataPreparedToPlay());
}

// A prepared track has nothing playing to seek: the seek is where it shows and where resuming
// starts it, within the track.
TEST_F(AudioEngineTest, ASeekWhilePreparedIsWhereResumeStartsTheTrack) {
    load();
    engine->prepareToPlayMetadataWithMediaSelectionOptionsAppContext(queue->currentObject(), nullptr, VNKAppContext::playQueueContext());
    engine->seekTo(500);
    EXPECT_DOUBLE_EQ(engine->progress(), 30);
    engine->seekTo(12);
    EXPECT_DOUBLE_EQ(engine->progress(), 12);
    engine->resume();
    ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing || (time.advance(0.1), false); }));
    time.advance(0.5);
    EXPECT_NEAR(engine->progress(), 13, 1) << "the track started where it was prepared, not where the user sought";
}

// MARK: - The server-backed data source

std::string musicDirectPlayAnswer() {
    return R"(<MediaContainer size="1" generalDecisionCode="1000" generalDecisionText="ok"><Track type="track">)"
           R"(<Media id="1"><Part id="111" key="/library/parts/111/file.flac" decision="directplay" duration="30000"/></Media>)"
           R"(</Track></MediaContainer>)";
}

std::string musicTranscodeAnswer() {
    return R"(<MediaContainer size="1" generalDecisionCode="1000" generalDecisionText="ok"><Track type="track">)"
           R"(<Media id="1"><Part id="111" key="/library/parts/111/file.flac" decision="transcode" duration="30000"/></Media>)"
           R"(</Track></MediaContainer>)";
}

// The server answers a timeline report with a new decision for the track: the track is made
// again from where it is, and stays as the user left it. A track paused (by the user, or by a
// call) started to play again by itself.
TEST_F(AudioEngineTest, ANewDecisionFromTheServerKeepsATrackPausedOrPlayingAsItWas) {
    media.script("/decision", {200, musicDirectPlayAnswer()});
    load();
    ContainerAnswer decision;
    source->containerWithPathCompletionHandler("/decision", collect(decision));
    ASSERT_TRUE(pumpUntil([&] { return decision.calls == 1; }) && decision.container);
    play();
    for (bool paused : {true, false}) {
        time.advance(3);
        if (paused) engine->pause();
        const double at = engine->progress();
        const size_t made = sources->made.size();
        auto response = vn::make<VNKServerTimelineResponse>(decision.container, engine->currentObject(), queue);
        ASSERT_TRUE(response->hasPlayDecision());
        engine->handleTimelineResponse(response);
        ASSERT_GT(sources->made.size(), made) << "the track is made again";
        auto platformItemIn = [&] { return !engine->player()->player()->items().empty() || (time.advance(0.1), false); };
        ASSERT_TRUE(pumpUntil(platformItemIn)) << "paused " << paused;
        time.advance(2);
        EXPECT_EQ(engine->state(), paused ? VNKPlayerState::Paused : VNKPlayerState::Playing) << "paused " << paused;
        if (paused) {
            EXPECT_NEAR(engine->progress(), at, 0.5) << "the place paused at";
        }
        engine->resume();
        ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing || (time.advance(0.1), false); }));
        EXPECT_GE(engine->progress(), at - 0.5) << "paused " << paused;
    }
}

// Platform items over simulated media named after the session item's part.
struct SimulatedAudioItems : VNKAVPlayerItemProvider {
    void createAVPlayerItemWithPlaybackSessionItemPlaybackOptionsStartOffsetCompletionHandler(
        const VNKPlaybackSessionItemPtr& item, std::shared_ptr<VNKPlaybackOptions> options, double,
        VNKAVPlayerItemCompletion completion) override {
        auto source = vn::make<FakeAudioSource>("part" + item->part()->key.value_or(""), item->part()->duration);
        completion(
            VNKAVPlayerItem::initWithAssetPlaybackOptionsPlaybackSessionItem(platform::av::URLAsset::create(source->URL), options, item),
            nullptr);
    }
};

struct ItemRecorder : VNKAudioPlayerItemDelegate {
    void audioPlayerItemActiveConnectionDidChange(const VNKAudioPlayerItemPtr&) override { calls.push_back("change"); }
    void audioPlayerItemDidLoseActiveConnection(const VNKAudioPlayerItemPtr&) override { calls.push_back("lost"); }
    void audioPlayerItemPlaybackSessionDidExpire(const VNKAudioPlayerItemPtr& item) override {
        calls.push_back(std::string("expired, prepared ") + (item->prepared() ? "yes" : "no"));
    }
    std::vector<std::string> calls;
};

class AudioDataSourceTest : public AudioEngineTest {
protected:
    AudioDataSourceTest() { media.script("/music/:/transcode/universal/decision", {200, musicDirectPlayAnswer()}); }
    void makeSource() {
        load();
        auto entry = queue->currentObject();
        session = sessions->playbackSessionWithMetadataContainerMediaSelectionOptionsPlaybackOptionsStartOffset(
            entry, std::dynamic_pointer_cast<VNKContainer>(entry->container()), nullptr, nullptr, 0);
        dataSource = vn::make<VNKVornAudioDataSource>(nullptr, std::make_shared<SimulatedAudioItems>(), session, nullptr, 0.0);
        item = VNKAudioPlayerItem::itemWithQueueItemIDAudioDataSource("1", dataSource);
        item->setDelegate(recorder);
    }
    void prepare() {
        bool done = false;
        item->prepareForPlaybackWithCompletionHandler([&](const VNKAVPlayerItemPtr&, const platform::ErrorPtr& error) {
            EXPECT_FALSE(error) << error->description();
            done = true;
        });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
    }

    VNKPlaybackSessionPtr session;
    std::shared_ptr<VNKVornAudioDataSource> dataSource;
    VNKAudioPlayerItemPtr item;
    std::shared_ptr<ItemRecorder> recorder = std::make_shared<ItemRecorder>();
};

TEST_F(AudioDataSourceTest, ARequestSettlesTheSessionAndTheEstimateLastsUntilInvalidation) {
    makeSource();
    EXPECT_EQ(dataSource->estimatedDuration(), 0) << "nothing is known before the first request";
    EXPECT_FALSE(item->prepared());
    prepare();
    EXPECT_TRUE(item->prepared());
    EXPECT_EQ(item->estimatedDuration(), 30);
    EXPECT_EQ(session->currentItem(), session->items()->front());
    EXPECT_TRUE(dataSource->serverRouteObserver()) << "a standard server's route is watched";
    item->invalidate();
    EXPECT_FALSE(item->prepared());
    EXPECT_EQ(dataSource->estimatedDuration(), 0);
}

// A track is made again while its session item is in use (the next track's pre-buffered data
// discarded after a connection change, a track started by itself at the end of the one before):
// its transcode goes on; ended and begun again, the server would be told to stop the very
// transcode the new platform item plays.
TEST_F(AudioDataSourceTest, ATranscodedTrackMadeAgainKeepsItsTranscodeGoing) {
    media.script("/music/:/transcode/universal/decision", {200, musicTranscodeAnswer()});
    makeSource();
    prepare();
    auto used = session->currentItem();
    ASSERT_TRUE(used && used->sessionKey());
    ASSERT_TRUE(used->hasPingTimer());
    auto transcoder = [&](const std::string& action) {
        size_t count = 0;
        for (const auto& request : media.requests())
            if (request.path.ends_with("/transcode/universal/" + action)) ++count;
        return count;
    };
    time.advance(20);
    prepare();
    EXPECT_EQ(session->currentItem(), used);
    EXPECT_TRUE(used->itemInUse());
    time.advance(10.2);
    EXPECT_TRUE(pumpUntil([&] { return transcoder("ping") == 1; })) << "pinged 30 s after its first making: its use never ended";
    EXPECT_EQ(transcoder("stop"), 0u);
}

// A single track on repeat all is queued after itself, and the player plays it again from the
// source it already holds. Started from a decision handed in (a timeline answer of the server),
// its session has its item at once, and the session the engine made for it as the next track
// ended that item's use: the server was told to stop the transcode that was playing.
TEST_F(AudioDataSourceTest, ATrackQueuedAfterItselfKeepsItsTranscodeGoing) {
    media.script("/library/metadata/20/children",
                 {200, R"(<MediaContainer size="1" allowRepeat="1"><Track ratingKey="21" key="/library/metadata/21" type="track" )"
                       R"(title="One" duration="30000"><Media id="1" duration="30000"><Part id="111" )"
                       R"(key="/library/parts/111/file.flac" duration="30000"/></Media></Track></MediaContainer>)"});
    media.script("/decision", {200, musicTranscodeAnswer()});
    ASSERT_FALSE(activate(server));
    ASSERT_TRUE(pumpUntil([&] { return server->state() == VNKDeviceState::Online || (time.advance(0.1), false); }));
    ContainerAnswer album, decision;
    source->containerWithPathCompletionHandler("/library/metadata/20/children", collect(album));
    source->containerWithPathCompletionHandler("/decision", collect(decision));
    ASSERT_TRUE(pumpUntil([&] { return album.calls == 1 && decision.calls == 1; }) && album.container && decision.container);
    queue = vn::make<VNKPlayQueue>(VNKContentTypeAudio, nullptr, nullptr);
    queue->populateVirtuallyWithContainerMetadata(album.container,
                                                  std::dynamic_pointer_cast<VNKMetadata>(album.container->metadata().front()));
    queue->setRepeat(2);
    harness->queues[VNKContentTypeAudio] = queue;
    auto music = vn::make<VNKAudioPlaybackEngine>(
        sessions, std::make_shared<VNKAudioDataSourceFactory>(std::make_shared<SimulatedAudioItems>(), nullptr), limit);
    music->setLocalPlayer(harness);
    music->setDelegate(harness);

    music->playWithMediaSelectionOptionsPlaybackOptionsPredefinedDecisionContainerStartOffset(queue->currentObject(), nullptr, nullptr,
                                                                                              decision.container, 0);
    ASSERT_TRUE(pumpUntil([&] { return music->state() == VNKPlayerState::Playing || (time.advance(0.1), false); }));
    ASSERT_EQ(music->player()->pendingQueueCount(), 1u) << "the track follows itself";
    auto session = music->playbackSession();
    ASSERT_TRUE(session && session->items() && !session->items()->empty());
    auto playing = session->items()->front();
    ASSERT_TRUE(playing->isTranscoded());
    EXPECT_EQ(session->currentItem(), playing);
    EXPECT_TRUE(playing->itemInUse());
    EXPECT_EQ(music->currentPlaybackSessionItem(), playing);
    drainMainQueue();
    for (const auto& request : media.requests()) EXPECT_FALSE(request.path.ends_with("/transcode/universal/stop")) << request.path;
    music->stopWithReason(VNKPlaybackStopReason::Stopped);
}

TEST_F(AudioDataSourceTest, AnExpiredSessionDropsThePlatformItemBeforeThePlayerHears) {
    makeSource();
    prepare();
    dataSource->playbackSessionCurrentSessionItemDidExpire(session, session->currentItem());
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"expired, prepared no"}));
}

TEST_F(AudioDataSourceTest, ARouteChangeIsAChangeWhileTheServerIsReachableAndALossOtherwise) {
    makeSource();
    prepare();
    dataSource->playbackServerRouteObserverDidObserveConnectionRouteChangeForServer(dataSource->serverRouteObserver(), server);
    dataSource->playbackServerRouteObserverDidObserveConnectionRouteChangeForServer(dataSource->serverRouteObserver(), nullptr);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"change", "lost"}));
}

// The server's own connection going away, heard through the route observer: a connection that
// stays lost for the quiet period is reported lost, one found again within it says nothing.
TEST_F(AudioDataSourceTest, AServersLostConnectionIsReportedOnceItStaysLostForTheQuietPeriod) {
    struct Case {
        const char* name;
        bool foundAgain;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {{"stays lost", false, {"lost"}}, {"found again", true, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeSource();
        prepare();
        ASSERT_TRUE(dataSource->serverRouteObserver());
        ASSERT_EQ(dataSource->serverRouteObserver()->server(), server);
        auto debouncer = dataSource->serverRouteObserver()->activeConnectionDebouncer();
        const auto connection = vornDescriptor("127.0.0.1", media.port(), media.secure());
        server->connectionManager()->removeConnectionWithDescriptor(connection);
        ASSERT_EQ(server->connectionRoute(), VNKConnectionRoute::Unknown);
        double waited = 0;
        if (!c.foundAgain) {
            // The server's state follows its connections once its connection manager has settled,
            // well inside the quiet period; the report reads the state at the period's end.
            for (; waited < 12 && server->state() == VNKDeviceState::Online; waited += 1) {
                time.advance(1);
                platform::dispatch::RunLoop::main().runUntil([&] { return server->state() != VNKDeviceState::Online; },
                                                             std::chrono::milliseconds(300));
            }
            ASSERT_NE(server->state(), VNKDeviceState::Online);
        }
        if (c.foundAgain) {
            time.advance(5);
            server->connectionManager()->addConnectionWithDescriptor(connection);
            ASSERT_FALSE(activate(server));
            ASSERT_EQ(server->connectionRoute(), VNKConnectionRoute::LAN);
        }
        ASSERT_TRUE(pumpUntil([&] { return debouncer->hasBlockPending(); })) << "the route observer heard of the change";
        time.advance(15.1 - waited);
        ASSERT_TRUE(pumpUntil([&] { return !debouncer->hasBlockPending(); }));
        if (!c.calls.empty()) {
            EXPECT_TRUE(pumpUntil([&] { return recorder->calls.size() >= c.calls.size(); }));
        } else {
            drainMainQueue();
        }
        EXPECT_EQ(recorder->calls, c.calls);
        recorder->calls.clear();
        if (!c.foundAgain) {
            server->connectionManager()->addConnectionWithDescriptor(connection);
            ASSERT_FALSE(activate(server));
        }
    }
}

TEST_F(AudioDataSourceTest, TheEmbeddedServersRouteIsNeverWatchedAndStreamsNeverChange) {
    makeSource();
    auto embedded = std::dynamic_pointer_cast<VNKServer>(components_->deviceWithDescriptor(
        std::make_shared<VNKDeviceDescriptor>("embedded-1", "Phone", VNKDeviceKind::Server, VNKDeviceType::Embedded)));
    ASSERT_TRUE(embedded);
    dataSource->observeChangesInActiveConnectionOfServer(embedded);
    EXPECT_FALSE(dataSource->serverRouteObserver());
    dataSource->observeChangesInActiveConnectionOfServer(server);
    EXPECT_TRUE(dataSource->serverRouteObserver());

    LogCapture log;
    dataSource->playbackSessionDidChangeSelectedStream(session);
    EXPECT_EQ(log.count("Cannot change streams in audio playback"), 1u);
}

}  // namespace
}  // namespace vorn::test
