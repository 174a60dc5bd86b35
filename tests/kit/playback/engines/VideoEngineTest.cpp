// The video engine on a fake media server: sessions and decisions are real, the media are the
// player stand-in's simulated files. Starts, a start that overtakes another, pausing while
// loading, seeking, a player item that cannot be made, the background rules, and a photo queue's
// clip played through the image engine's own video engine.

#include "kit/Settings/VNKMediaEncodingQuality.h"
#include "kit/model/VNKAppContext.h"
#include "kit/model/VNKContainer.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/playback/engines/VNKPlaybackComponentFactory.h"
#include "kit/playback/engines/VNKVideoPlaybackEngine.h"
#include "kit/playback/local/VNKImagePlaybackEngine.h"
#include "kit/playback/local/VNKLocalPlayer.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/playback/players/VNKAirPlayManager.h"
#include "kit/playback/queues/VNKMediaSelectionOptions.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "kit/servers/VNKDeviceBase.h"
#include "kit/sync/VNKSyncedMetadataSource.h"
#include "platform/av/SimulatedMedia.h"
#include "platform/av/URLAsset.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/kit/playback/VideoEngineOnFakeServer.h"
#include "tests/kit/playback/local/PlayerTestSupport.h"
#include "tests/kit/playback/queues/StubQueueStrategy.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/EngineHarness.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

using platform::av::SimulatedMedia;
using platform::av::TrackFacts;

// Fixture that drives the engine through two kinds of time. Positions and retry delays follow
// `clock`, which a test advances by hand, while fake server answers arrive in real time and need
// the main loop pumped. The harness is both local player and delegate, and its `calls` list is
// where tests read starts, probes, stops and errors. The usual order is load, play, wait with
// playing(), act, then check.
class VideoEngineTest : public VideoEngineOnFakeServer<ContentTest> {
protected:
    VideoEngineTest() {
        // The scripts are static state shared by the whole process, so those of an earlier test
        // are dropped before this one adds its own.
        SimulatedMedia::removeAllScripts();
        media.script("/", {200, R"(<MediaContainer size="0" machineIdentifier="server-1" version="1.40.0.0" )"
                                R"(transcoderVideo="1" transcoderAudio="1"/>)"});
        // Films 5 and 6 differ in their key alone, so a test can tell two entries apart while
        // their lengths stay equal. Item 7 is a clip, kept for the photo queue test.
        for (const char* key : {"5", "6"}) media.script(std::string("/library/metadata/") + key, {200, filmAnswer(key)});
        media.script("/library/metadata/7", {200, filmAnswer("7", "clip")});
        // Direct play is the default decision. A test that needs another one scripts the same path
        // again, before the start or restart that will ask for it.
        media.script("/video/:/transcode/universal/decision", {200, directPlayAnswer()});
        engine->setLocalPlayer(harness);
        engine->setDelegate(harness);
        // The engine asks these closures when it needs the answer, so a test can flip
        // `externalScreen` or `pictureInPicture` while an item plays. The third closure says
        // whether the app is in the background, and here it stays false.
        engine->setEnvironment({[this] { return externalScreen; }, [this] { return pictureInPicture; }, [] { return false; }});
    }
    // Film 8 in two files of 40 s and 60 s, both decided alike.
    void scriptTwoPartFilm(const std::string& decision) {
        // Durations in the XML are in milliseconds: 40000 and 60000 add up to the 100000 of the
        // media. The engine then reports 100 s, with the second part starting at 40 s of the film.
        media.script("/library/metadata/8",
                     {200, R"(<MediaContainer size="1"><Video ratingKey="8" key="/library/metadata/8" type="movie" title="Two parts">)"
                           R"(<Media id="8" duration="100000"><Part id="81" key="/library/parts/81/file.mp4" duration="40000"/>)"
                           R"(<Part id="82" key="/library/parts/82/file.mp4" duration="60000"/></Media></Video></MediaContainer>)"});
        std::string parts;
        for (const auto& [id, duration] : {std::pair{"81", "40000"}, std::pair{"82", "60000"}}) {
            parts += std::string("<Part id=\"") + id + "\"";
            // A directly played part needs the key of its file. A transcoded one is given none,
            // because it is played from the session's own playlist.
            if (decision == "directplay") parts += std::string(" key=\"/library/parts/") + id + "/file.mp4\"";
            parts += " decision=\"" + decision + "\" duration=\"" + duration + "\"/>";
        }
        media.script("/video/:/transcode/universal/decision",
                     {200, R"(<MediaContainer size="1" generalDecisionCode="1000"><Video type="movie"><Media id="8">)" + parts +
                               "</Media></Video></MediaContainer>"});
    }
    // Stopped while the screens its environment reads are still here.
    ~VideoEngineTest() override { engine->stopWithReason(VNKPlaybackStopReason::Stopped); }
    // The films as a queue of the harness's type, the first current.
    void load(int64_t contentType = VNKContentTypeVideo, std::vector<std::string> keys = {"5", "6"}) {
        // The ASSERT macros return from the function they stand in, which is why load returns void
        // and why a failure here ends load and not the calling test. A false result from activate
        // means that no error came back.
        ASSERT_FALSE(activate(server));
        // As a play queue's strategy does, the queue keeps its server in use while it plays: an idle
        // server drops its connection after a minute, and its route observer would hear of it.
        queueServerInUse.setDevices({server});
        // This queue is given no strategy, so it offers no repeat mode or next entry of its own.
        // Tests that need those build a queue with useQueue. The entries are kept in `entries`,
        // and play hands one to the engine directly.
        auto queue = vn::make<VNKPlayQueue>(contentType, nullptr, nullptr);
        for (const auto& key : keys) {
            // The answer is new for each key, so the wait for one call cannot be met by the answer
            // to the key before.
            ContainerAnswer answer;
            source->containerWithPathCompletionHandler("/library/metadata/" + key, collect(answer));
            ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; }));
            ASSERT_TRUE(answer.container);
            containers.push_back(answer.container);
            auto first = std::dynamic_pointer_cast<VNKMetadata>(answer.container->metadata().front());
            // The engine plays queue entries, so the plain metadata is turned into one. The
            // container is set as its parent, and `containers` keeps that container alive for the
            // rest of the test.
            auto entry = VNKModel::createWithModel<VNKPlayQueueMetadata>(*first);
            entry->setParent(answer.container);
            // The queue item ID is made different from the rating key: film 5 gets "45". Mixing up
            // the two would then show.
            entry->setPlayQueueItemID("4" + key);
            entries.push_back(entry);
        }
        // Stored by content type, because the photo test loads its clip under the image type while
        // the others use video.
        harness->queues[contentType] = queue;
    }
    void play(const std::shared_ptr<VNKPlayQueueMetadata>& entry) {
        // No media selection is passed, so the version to play is left open. `options` is the same
        // object that tests later change or post to trigger a restart.
        engine->playWithMediaSelectionOptionsPlaybackOptionsAppContext(entry, nullptr, options, VNKAppContext::playQueueContext());
    }
    bool playing() {
        // This is true at once if the engine is already playing. After a restart, wait with
        // restarted() first, or the old player's state may be taken for the new one's. A timeout
        // gives false, which callers assert on.
        return pumpUntil([&] { return engine->state() == VNKPlayerState::Playing; });
    }
    // The entry plays, and ten seconds of the clock go by.
    bool playForAWhile(const std::shared_ptr<VNKPlayQueueMetadata>& entry) {
        play(entry);
        if (!playing()) return false;
        // Advancing the clock moves the simulated position, and draining the loop lets the work
        // that this made due run, such as writing the position back to the entry.
        clock->advance(10);
        platform::dispatch::RunLoop::main().drain();
        return true;
    }
    // Restarts the session, the new decision answered after `delay` real seconds; the number of
    // decisions asked before.
    size_t restartWithDecisionAfter(double delay) {
        ScriptedAnswer answer(200, directPlayAnswer());
        answer.delaySeconds = delay;
        media.script("/video/:/transcode/universal/decision", answer);
        // Counted before the restart, so the caller can wait for `asked + 1` and know that the
        // attempt has sent its request and is loading. The delayed answer has to be scripted
        // before that as well.
        const size_t asked = decisions();
        engine->restartCurrentSessionWithReason(VNKPlaybackRestartReason::None);
        return asked;
    }
    // Real time for answers that are on their way.
    static void settle(double seconds) {
        // The condition is never true, so the loop runs for the full time. Use this to give a late
        // answer the chance to do harm, not to wait for something expected: settle(0.8) costs 800
        // ms on every run.
        platform::dispatch::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(int(seconds * 1000)));
    }
    // Starts and probes are counted from the harness's list, so `harness->calls.clear()` sets both
    // back to zero. The decision count comes from the server's recorded requests and keeps
    // growing, so tests compare it with an earlier value.
    size_t starts() const { return std::count(harness->calls.begin(), harness->calls.end(), "start"); }
    size_t probes() const { return std::count(harness->calls.begin(), harness->calls.end(), "probe"); }
    size_t decisions() const { return requestsFor("/video/:/transcode/universal/decision").size(); }
    // A restart has run its course: a new player plays (or holds the user's pause).
    bool restarted(const VNKAVQueuePlayerPtr& previous) {
        // The old player stays in place while an attempt loads, so a player that merely exists
        // proves nothing. It must differ from the one captured before the trigger, and loading
        // must be over.
        return pumpUntil([&] { return engine->player() && engine->player() != previous && !engine->isLoadingVideo(); });
    }

    std::vector<std::shared_ptr<VNKContainer>> containers;
    std::vector<std::shared_ptr<VNKPlayQueueMetadata>> entries;
    // Holds the server in use for the lifetime of the fixture. Without it, tests that advance the
    // clock by a minute or more would run into the idle disconnect.
    VNKDeviceActivator queueServerInUse;
    bool externalScreen = false, pictureInPicture = false;
};

TEST_F(VideoEngineTest, AStartBuffersThenPlaysAndPauseAndResumeFollow) {
    load();
    std::vector<VNKPlayerState> states;
    // The observer lives as long as the token, so the token has to stay in scope. It is registered
    // before play, because the first state change comes during the start itself.
    auto token = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKPlaybackEngineStateDidChange, engine.get(), [&](const auto&) { states.push_back(engine->state()); });
    play(entries[0]);
    ASSERT_TRUE(playing());
    EXPECT_EQ(states.front(), VNKPlayerState::Buffering);
    EXPECT_EQ(starts(), 1u);
    EXPECT_EQ(requestsFor("/video/:/transcode/universal/decision").size(), 1u);
    // The layer must show the engine's current player. After the stop below, both the player and
    // the layer's reference to it have to be gone.
    EXPECT_EQ(engine->playerLayer()->player(), engine->player());
    EXPECT_DOUBLE_EQ(engine->duration(), 100);

    clock->advance(2);
    platform::dispatch::RunLoop::main().drain();
    // Two seconds on the clock give an offset of 2 on the entry, so the engine writes its position
    // back to the metadata as it plays.
    EXPECT_NEAR(entries[0]->viewOffset, 2, 0.1);
    // The whole film is loaded: what lies ahead shrinks as the position moves on.
    EXPECT_NEAR(engine->bufferedTime(), 98, 0.1);
    engine->pause();
    EXPECT_EQ(engine->state(), VNKPlayerState::Paused);
    engine->resume();
    ASSERT_TRUE(playing());

    engine->stopWithReason(VNKPlaybackStopReason::Stopped);
    EXPECT_EQ(engine->state(), VNKPlayerState::Stopped);
    EXPECT_FALSE(engine->player());
    EXPECT_FALSE(engine->playerLayer()->player());
    // The harness records the stop reason as a number, and Stopped comes out as 1. The other
    // numbers in this file follow the same scheme: 2 for an item replaced by another start, 3 for
    // a failure, 4 for an item played to its end.
    EXPECT_EQ(harness->calls.back(), "stop 1");
    // A stopped engine reports nothing more.
    harness->calls.clear();
    engine->stopWithReason(VNKPlaybackStopReason::Skipped);
    EXPECT_TRUE(harness->calls.empty());
}

TEST_F(VideoEngineTest, ASecondStartBeforeTheFirstDecisionAnswersDropsTheFirst) {
    load();
    // Film 5's decision takes half a second and film 6's comes at once, so the answers arrive in
    // the reverse order of the starts. The item's path is percent-encoded inside the query, hence
    // the `%2F`.
    media.scriptResponder("/video/:/transcode/universal/decision", [](const RecordedRequest& request) {
        ScriptedAnswer answer(200, directPlayAnswer());
        if (request.query.find("metadata%2F5") != std::string::npos) answer.delaySeconds = 0.5;
        return answer;
    });
    play(entries[0]);
    play(entries[1]);
    ASSERT_TRUE(playing());
    ASSERT_TRUE(pumpUntil([&] { return requestsFor("/video/:/transcode/universal/decision").size() == 2; }));
    // 0.8 s outlasts the 0.5 s delay, so the dropped start's answer has arrived before the checks.
    // Checking sooner would pass even if that answer later replaced the playing item.
    settle(0.8);
    EXPECT_EQ(engine->currentObject(), entries[1]);
    EXPECT_EQ(engine->playbackSession()->metadata(), entries[1]);
    // One item made means that the late decision was discarded before a player item was built for
    // it, not built and then thrown away.
    EXPECT_EQ(items->made, 1) << "the first answer made no player";
    EXPECT_EQ(starts(), 1u);
}

TEST_F(VideoEngineTest, PausingWhileLoadingEndsPaused) {
    load();
    play(entries[0]);
    // The state is Buffering as soon as play returns, with no turn of the main loop in between.
    // The pause below therefore lands while there is still no player to pause.
    EXPECT_EQ(engine->state(), VNKPlayerState::Buffering);
    engine->pause();
    // The pause must not cancel the load: the player is still made, but it is left at rate 0.
    // Waiting for the state alone would not do, since it could read Paused before any player
    // exists.
    ASSERT_TRUE(pumpUntil([&] { return engine->player() && !engine->isLoadingVideo(); }));
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(engine->state(), VNKPlayerState::Paused);
    EXPECT_EQ(engine->player()->rate(), 0);
}

TEST_F(VideoEngineTest, SeeksStayWithinTheItemInWholeSeconds) {
    load();
    play(entries[0]);
    ASSERT_TRUE(playing());
    LogCapture log;
    struct Case {
        double target;
        double expected;
    };
    // The film is 100 s long. A target of 250 is held to 99, one second before the end, so that a
    // seek does not finish the item. 42.7 is cut to 42, not rounded to 43, and -5 becomes 0.
    for (const auto& c : std::vector<Case>{{250, 99}, {42.7, 42}, {-5, 0}}) {
        SCOPED_TRACE(c.target);
        engine->seekTo(c.target);
        auto seek = engine->player()->currentItem()->lastSeek();
        ASSERT_TRUE(seek);
        // A timescale of 1 means that the time handed to the player can express whole seconds and
        // nothing finer.
        EXPECT_EQ(seek->time.timescale, 1);
        EXPECT_DOUBLE_EQ(seek->time.seconds(), c.expected);
    }
    // Of the three targets, the negative one alone logs the failed condition. The one past the end
    // is clamped without a message.
    EXPECT_EQ(log.count("time >= 0"), 1u);
}

// Before an item plays there is nothing of its own to seek: a seek while it is started (the
// first item, or the next one while the player of the one before is still there) or while it is
// prepared is where it then plays, and the item before it is left alone.
TEST_F(VideoEngineTest, ASeekBeforeTheItemPlaysIsWhereItStarts) {
    load();
    for (bool afterAnother : {false, true}) {
        // The second round starts entry 1 while entry 0 still has a player. A seek that went to
        // whichever player exists would move the wrong item, which `beforeAt` would show.
        SCOPED_TRACE(afterAnother ? "the next item" : "the first item");
        auto entry = entries[afterAnother ? 1 : 0];
        VNKAVQueuePlayerPtr before;
        double beforeAt = 0;
        if (afterAnother) {
            ASSERT_TRUE(playForAWhile(entries[0]));
            before = engine->player();
            beforeAt = before->currentTime().seconds();
        }
        play(entry);
        // Sought straight after play, before the main loop has turned, so no decision has been
        // handled yet. The progress must still read 40 at once, because the engine has to remember
        // the target and report it.
        engine->seekTo(40);
        EXPECT_DOUBLE_EQ(engine->progress(), 40);
        if (before) {
            EXPECT_DOUBLE_EQ(before->currentTime().seconds(), beforeAt) << "the item before was sought";
        }
        // Both conditions are needed: a player must be running and the start must be finished, so
        // that the progress read below belongs to the new item.
        ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing && !engine->isLoadingVideo(); }));
        EXPECT_EQ(engine->currentObject(), entry);
        EXPECT_NEAR(engine->progress(), 40, 0.1) << "the seek was lost to the start";
    }

    // The refused player item leaves the entry prepared, with a position but no player. The seek
    // must move that stored position to 30, and resume must start from there.
    items->refuse = true;
    play(entries[0]);
    ASSERT_TRUE(pumpUntil([&] { return engine->metadataPreparedToPlay() != nullptr; }));
    engine->seekTo(30);
    EXPECT_DOUBLE_EQ(engine->progress(), 30);
    items->refuse = false;
    engine->resume();
    ASSERT_TRUE(playing());
    EXPECT_NEAR(engine->progress(), 30, 0.1) << "the prepared item resumed where it was prepared";
}

TEST_F(VideoEngineTest, APlayerItemThatCannotBeMadeLeavesTheItemPrepared) {
    load();
    items->refuse = true;
    std::vector<platform::ErrorPtr> errors;
    auto token = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKPlaybackEngineDidFailToLoadMetadata, engine.get(), [&](const platform::foundation::Notification& n) {
            // Errors travel in the notification inside a box object. A missing box is recorded as
            // null, so the list still grows, the wait ends and the check on `errors[0]` reports
            // the problem instead of a timeout.
            auto box = n.userInfo.objectForKey(VNKPlayerErrorUserInfoKey).objectAs<VNKErrorBox>();
            errors.push_back(box ? box->error : nullptr);
        });
    play(entries[0]);
    ASSERT_TRUE(pumpUntil([&] { return !errors.empty(); }));
    ASSERT_TRUE(errors[0]);
    EXPECT_EQ(errors[0]->domain(), VNKPlaybackEngineErrorDomain);
    EXPECT_EQ(errors[0]->code(), 2);
    EXPECT_EQ(errors[0]->localizedDescription(), "Couldn't create player items.");
    // After the failure the engine keeps the entry as prepared and reads Paused instead of
    // Stopped. That is what lets resume below start it again without the caller passing the entry
    // a second time.
    EXPECT_EQ(engine->metadataPreparedToPlay(), entries[0]);
    EXPECT_EQ(engine->state(), VNKPlayerState::Paused);
    EXPECT_FALSE(engine->player());
    // The prepared item tries again on resume.
    items->refuse = false;
    engine->resume();
    ASSERT_TRUE(playing());
    EXPECT_EQ(engine->currentObject(), entries[0]);
}

// A player item that fails after its start was stopped or overtaken belongs to no playback: it
// neither revives the stopped item nor tears down the one started since.
TEST_F(VideoEngineTest, APlayerItemFailingAfterItsStartWasReplacedChangesNothing) {
    load();
    std::vector<std::shared_ptr<VNKMetadata>> failed;
    auto token = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKPlaybackEngineDidFailToLoadMetadata, engine.get(), [&](const platform::foundation::Notification& n) {
            failed.push_back(n.userInfo.objectForKey(VNKPlayerMetadataUserInfoKey).objectAs<VNKMetadata>());
        });
    // While `hold` is set, the completion handlers of requested player items are collected in
    // `held` instead of being answered. The test then decides when each one finishes, after the
    // start it belongs to is gone.
    items->hold = true;

    play(entries[0]);
    ASSERT_TRUE(pumpUntil([&] { return items->held.size() == 1; }));
    engine->stopWithReason(VNKPlaybackStopReason::Stopped);
    // Calling the handler with neither item nor error is the failure. It arrives after the stop,
    // so the engine must stay Stopped, prepare nothing and post no failure.
    items->held[0](nullptr, nullptr);
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(engine->state(), VNKPlayerState::Stopped);
    EXPECT_FALSE(engine->metadataPreparedToPlay());
    EXPECT_TRUE(failed.empty());

    play(entries[0]);
    // The first handler is still in the list, so the one for this start is the second, at index 1.
    ASSERT_TRUE(pumpUntil([&] { return items->held.size() == 2; }));
    // Released before the next play, so that entry 1's item is made at once while the handler of
    // the overtaken start stays held.
    items->hold = false;
    play(entries[1]);
    ASSERT_TRUE(playing());
    // The overtaken start now fails while entry 1 plays. Handling it as the current item's failure
    // would tear down the new player and leave an entry prepared.
    items->held[1](nullptr, nullptr);
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(engine->state(), VNKPlayerState::Playing);
    EXPECT_EQ(engine->currentObject(), entries[1]);
    EXPECT_FALSE(engine->metadataPreparedToPlay());
    EXPECT_TRUE(engine->player());
    EXPECT_TRUE(failed.empty());
}

// The player item of a start made while a newer start still waits for its decision belongs to
// no playback: the item left behind must not play under the newer one, nor be announced as it.
TEST_F(VideoEngineTest, APlayerItemMadeAfterANewerStartWasAskedForIsDropped) {
    load();
    // This time the newer start is the slow one. For half a second film 6 has no decision yet, and
    // in that gap the player item of film 5 is delivered.
    media.scriptResponder("/video/:/transcode/universal/decision", [](const RecordedRequest& request) {
        ScriptedAnswer answer(200, directPlayAnswer());
        if (request.query.find("metadata%2F6") != std::string::npos) answer.delaySeconds = 0.5;
        return answer;
    });
    items->hold = true;
    play(entries[0]);
    ASSERT_TRUE(pumpUntil([&] { return items->held.size() == 1; }));
    items->hold = false;
    play(entries[1]);
    // Delivers the held item of film 5 successfully. It arrives after entry 1 was asked for, so it
    // must not be put into a player, and no start may be announced for it.
    items->give(0);
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(engine->state(), VNKPlayerState::Buffering);
    EXPECT_EQ(starts(), 0u);
    // A player may exist at this point as long as it holds no item. The rule is that nothing of
    // film 5 plays, not that the player is missing.
    EXPECT_TRUE(!engine->player() || !engine->player()->currentItem()) << "the item left behind plays";

    ASSERT_TRUE(playing());
    EXPECT_EQ(engine->currentObject(), entries[1]);
    EXPECT_EQ(engine->playbackSession()->metadata(), entries[1]);
    EXPECT_EQ(starts(), 1u);
}

TEST_F(VideoEngineTest, GoingToTheBackgroundPausesUnlessThePictureCanStayVisible) {
    load();
    // A playing film becomes a channel of a live-TV provider: how a live item starts is not what is tested here.
    auto library = entries[0]->contentSource();
    struct Case {
        std::string name;
        bool live, externalScreen, pictureInPicture, externalPlayback;
        VNKPlayerState expected;
    };
    // One way of keeping the picture visible is enough for playback to go on. With none of them a
    // film pauses, so it can be resumed later, while a live channel stops.
    const std::vector<Case> cases = {
        {"external screen", false, true, false, false, VNKPlayerState::Playing},
        {"picture in picture", false, false, true, false, VNKPlayerState::Playing},
        {"AirPlay", false, false, false, true, VNKPlayerState::Playing},
        {"nothing", false, false, false, false, VNKPlayerState::Paused},
        {"live, external screen", true, true, false, false, VNKPlayerState::Playing},
        {"live, nothing", true, false, false, false, VNKPlayerState::Stopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The live cases swap the content source of this same entry, so the library's source is
        // put back before each start.
        entries[0]->setContentSource(library);
        play(entries[0]);
        ASSERT_TRUE(playing());
        if (c.live) entries[0]->setContentSource(std::make_shared<LiveSource>(source));
        // Cleared after the start, so that the stops counted below come from going to the
        // background and not from the round before.
        harness->calls.clear();
        externalScreen = c.externalScreen;
        pictureInPicture = c.pictureInPicture;
        engine->player()->setExternalPlaybackActive(c.externalPlayback);
        // The state is checked right after posting, with no turn of the main loop, so the engine
        // has to react while the notification is being delivered.
        platform::foundation::NotificationCenter::defaultCenter()->post(platform::foundation::ApplicationDidEnterBackgroundNotification);
        EXPECT_EQ(engine->state(), c.expected);
        const bool stopped = std::count(harness->calls.begin(), harness->calls.end(), "stop 1") == 1;
        EXPECT_EQ(stopped, c.expected == VNKPlayerState::Stopped) << "a live channel ends as stopped by the user";
    }
}

TEST_F(VideoEngineTest, ATranscodedItemPlaysTheServersHLSSessionByItsKey) {
    // The playlist and its segments are real media made with ffmpeg, so the test is skipped, not
    // failed, where the tool is missing.
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    const auto& fixtures = MediaFixtures::shared();
    // The part is marked for transcoding and has no file key, which leaves the session's playlist
    // as the way to its media.
    media.script("/video/:/transcode/universal/decision",
                 {200, R"(<MediaContainer size="1" generalDecisionCode="1000"><Video type="movie"><Media id="5">)"
                       R"(<Part id="51" decision="transcode" duration="100000"/></Media></Video></MediaContainer>)"});
    media.script("/video/:/transcode/universal/start.m3u8",
                 {200, MediaFixtures::read(fixtures.vodPlaylist()), "application/vnd.apple.mpegurl"});
    // The playlist names its segments relative to itself, so they are scripted under the same path
    // as start.m3u8. Under any other path the player would ask for files that the server does not
    // have.
    for (int i = 0; i < 3; ++i) {
        const std::string segment = "seg" + std::to_string(i) + ".ts";
        ScriptedAnswer answer(200, MediaFixtures::read(fixtures.vodPlaylist().parent_path() / segment), "video/mp2t");
        answer.servesRanges = true;
        media.script("/video/:/transcode/universal/" + segment, answer);
    }
    // The fixture's engine is replaced by one built from the session factory alone. The new engine
    // knows nothing of the old one's setup, so the local player and the delegate have to be set
    // again before it plays.
    engine = vn::make<VNKVideoPlaybackEngine>(sessions, sessions, sessions);
    engine->setLocalPlayer(harness);
    engine->setDelegate(harness);
    load();
    play(entries[0]);
    ASSERT_TRUE(playing()) << int(engine->state());
    ASSERT_TRUE(engine->isTranscoding());
    auto key = engine->playbackSession()->currentItem()->sessionKey();
    ASSERT_TRUE(key);
    auto starts = requestsFor("/video/:/transcode/universal/start.m3u8");
    ASSERT_FALSE(starts.empty());
    // The session key in the playlist request ties the stream to the session that the engine
    // holds. The request for the first segment then shows that the player went on to read the
    // playlist.
    EXPECT_NE(starts[0].query.find("session=" + *key), std::string::npos) << starts[0].query;
    EXPECT_FALSE(requestsFor("/video/:/transcode/universal/seg0.ts").empty());
}

TEST_F(VideoEngineTest, SeekingATranscodedItemIntoItsOtherPartStartsANewSessionThere) {
    scriptTwoPartFilm("transcode");
    load(VNKContentTypeVideo, {"8"});
    play(entries[0]);
    ASSERT_TRUE(playing());
    auto first = engine->playbackSession();
    ASSERT_TRUE(engine->isTranscoding());
    EXPECT_DOUBLE_EQ(engine->duration(), 100);
    // 50 s lies in the second part, which covers 40 to 100 s, while the running session transcodes
    // the first. The engine therefore cannot seek in place and has to open another session.
    engine->seekTo(50);
    ASSERT_TRUE(pumpUntil([&] { return engine->playbackSession() && engine->playbackSession() != first; }));
    ASSERT_TRUE(playing());
    // The new session's item begins at 40 s of the film, and playback must start 10 s into it to
    // reach the requested 50.
    EXPECT_DOUBLE_EQ(engine->playbackSession()->currentItem()->itemOffset(), 40);
    EXPECT_NEAR(engine->progress(), 50, 1) << "the new session starts at the target, not at its part's start";
    EXPECT_EQ(requestsFor("/video/:/transcode/universal/decision").size(), 2u);
    EXPECT_EQ(starts(), 1u) << "a restart is not a new start";
}

TEST_F(VideoEngineTest, FailingRestartsAreRetriedWithGrowingDelaysThenGivenUp) {
    load();
    play(entries[0]);
    ASSERT_TRUE(playing());
    auto player = engine->player();
    // From here on every decision fails. The playing film is not affected, because the script
    // matters to requests made after it.
    media.script("/video/:/transcode/universal/decision", {500, ""});
    const size_t first = decisions();
    LogCapture log;
    engine->restartCurrentSessionWithReason(VNKPlaybackRestartReason::None);
    EXPECT_EQ(engine->state(), VNKPlayerState::Buffering);
    EXPECT_EQ(decisions(), first) << "the first attempt waits for a later turn of the main loop";
    // The wait before each of the five attempts, in seconds: the first is due at once, then the
    // delay grows by 5 and stays at 15.
    const std::vector<double> delays = {0, 5, 10, 15, 15};
    for (size_t attempt = 0; attempt < delays.size(); ++attempt) {
        SCOPED_TRACE(attempt);
        if (delays[attempt] > 0) {
            // The clock stops half a second short of the due time to show that nothing is asked
            // early, then covers the rest. For the second attempt that is 4.5 s and then 0.5 s.
            clock->advance(delays[attempt] - 0.5);
            platform::dispatch::RunLoop::main().drain();
            EXPECT_EQ(decisions(), first + attempt) << "too early";
            clock->advance(0.5);
        }
        ASSERT_TRUE(pumpUntil([&] { return decisions() == first + attempt + 1; }));
        // The failed attempt asks for the next one (a probe each) or, after the fifth, gives up.
        ASSERT_TRUE(pumpUntil([&] { return probes() == attempt + 2 || (!harness->calls.empty() && harness->calls.back() == "error 2"); }));
        if (attempt + 1 < delays.size()) {
            EXPECT_EQ(engine->player(), player) << "the running player stays until an attempt replaces it";
        }
    }
    EXPECT_EQ(probes(), 5u);
    EXPECT_EQ(harness->calls.back(), "error 2");
    EXPECT_EQ(log.count("Already tried to restart video playback session 5 times"), 1u);
    // Giving up leaves the film prepared and paused instead of stopped, so the user can still
    // resume it.
    EXPECT_EQ(engine->state(), VNKPlayerState::Paused);
    EXPECT_EQ(engine->metadataPreparedToPlay(), entries[0]);
    EXPECT_FALSE(engine->isLoadingVideo());
}

TEST_F(VideoEngineTest, GivingUpReportsTheLastErrorOrALostConnection) {
    load();
    struct Case {
        std::string name;
        bool offline;
        std::string report;
    };
    // The offline case comes last: its server is not brought back.
    const std::vector<Case> cases = {{"server still reachable", false, "error 2"}, {"server offline", true, "error 1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        play(entries[0]);
        ASSERT_TRUE(playing());
        if (c.offline) {
            // Removes the server's single connection, so the device has no route left and goes
            // offline.
            server->connectionManager()->removeConnectionWithDescriptor(vornDescriptor("127.0.0.1", media.port(), media.secure()));
            // The device takes up its connection manager's state after a short debounce on the clock.
            auto offline = [&] { return server->state() == VNKDeviceState::Offline; };
            // Each step gives the debounce a tenth of a second on the clock and the loop up to 250
            // ms of real time to deliver the change. Twenty steps cap the wait at 2 s of clock
            // time.
            for (int step = 0; step < 20 && !offline(); ++step) {
                clock->advance(0.1);
                platform::dispatch::RunLoop::main().runUntil(offline, std::chrono::milliseconds(250));
            }
            ASSERT_TRUE(offline());
        }
        harness->calls.clear();
        LogCapture log;
        auto last = platform::Error::make(VNKPlaybackEngineErrorDomain, 2, {});
        // Passing 5 as the number of retries enters the restart at the point where the limit is
        // reached, without playing through the delays. The offset is 30 s, and the error stands
        // for that of the last attempt.
        engine->restartSessionWithMetadataReasonOffsetNumberOfRetriesLastError(entries[0], VNKPlaybackRestartReason::None, 30, 5, last);
        EXPECT_EQ(probes(), 0u) << "no sixth attempt";
        ASSERT_FALSE(harness->calls.empty());
        // With the server reachable, the error handed in is reported with its own code, 2. With
        // the server offline, the lost connection is reported instead, as error 1, because it
        // explains the failure better than the last attempt does.
        EXPECT_EQ(harness->calls.back(), c.report);
        EXPECT_EQ(log.count("Video playback failed because server connection was lost"), c.offline ? 1u : 0u);
        EXPECT_EQ(engine->metadataPreparedToPlay(), entries[0]);
        EXPECT_FALSE(engine->isLoadingVideo());
        engine->stopWithReason(VNKPlaybackStopReason::Stopped);
    }
}

TEST_F(VideoEngineTest, APlayDecisionInATimelineAnswerStartsANewSessionWithoutAsking) {
    load();
    play(entries[0]);
    ASSERT_TRUE(playing());
    const size_t asked = decisions();
    auto player = engine->player();
    // The same XML that the server would give as a decision is parsed here and handed over inside
    // a timeline response. The engine can build its next session from it without a request.
    auto decision = VNKModel::modelWithXMLString<VNKContainer>(directPlayAnswer());
    ASSERT_TRUE(decision);
    engine->handleTimelinePlayDecisionWithResponse(std::make_shared<VNKServerTimelineResponse>(decision, entries[0], nullptr));
    ASSERT_TRUE(pumpUntil([&] { return engine->player() && engine->player() != player; }));
    ASSERT_TRUE(playing());
    EXPECT_EQ(engine->playbackSession()->metadata(), entries[0]);
    EXPECT_EQ(decisions(), asked) << "the server's own decision is used";
}

// A restart sends a timeline probe as it begins; the server's answer may carry a play decision
// that arrives while the restart's attempt is still loading. The item must end up playing.
TEST_F(VideoEngineTest, APlayDecisionArrivingWhileARestartLoadsEndsPlaying) {
    load();
    ASSERT_TRUE(playForAWhile(entries[0]));
    auto player = engine->player();
    // The attempt's decision takes 0.3 s. Waiting below for the request to reach the server puts
    // the timeline's decision in the middle of that delay, so two rebuilds of the same item are
    // under way at once.
    const size_t asked = restartWithDecisionAfter(0.3);
    ASSERT_TRUE(pumpUntil([&] { return decisions() == asked + 1; }));
    auto decision = VNKModel::modelWithXMLString<VNKContainer>(directPlayAnswer());
    ASSERT_TRUE(decision);
    engine->handleTimelinePlayDecisionWithResponse(std::make_shared<VNKServerTimelineResponse>(decision, entries[0], nullptr));
    ASSERT_TRUE(pumpUntil([&] { return engine->player() && engine->player() != player; }));
    // Long enough for the attempt's own decision to arrive as well. Whichever of the two wins, the
    // loser must not leave the engine marked as loading or restarting.
    settle(0.6);
    ASSERT_TRUE(playing());
    EXPECT_FALSE(engine->isLoadingVideo());
    EXPECT_FALSE(engine->isRestartingPlayback());
    clock->advance(2);
    platform::dispatch::RunLoop::main().drain();
    // 10 s were played before the restart and 2 s go by after it, so about 12 is expected. A value
    // near 10 would mean a player that claims to play but stands still.
    EXPECT_GT(engine->progress(), 11) << "the position moves on";
}

TEST_F(VideoEngineTest, ARestartThatNoLongerAppliesOnlyLogs) {
    load();
    struct Case {
        std::string name;
        std::function<void()> before;  // before the restart is asked for
        std::function<void()> during;  // while its attempt waits
        std::string line;
        // The harness counts a probe when a restart begins. A restart refused because the engine
        // is already stopped sends none, while one that is overtaken during its delay has sent its
        // first.
        size_t probes;
    };
    const std::vector<Case> cases = {
        {"asked while stopped", [&] { engine->stopWithReason(VNKPlaybackStopReason::Stopped); }, [] {},
         "Video playback already stopped, no need to retry again.", 0},
        {"stopped during the delay", [] {}, [&] { engine->stopWithReason(VNKPlaybackStopReason::Stopped); },
         "Video playback already stopped, no need to retry again.", 1},
        {"another item during the delay", [] {}, [&] { play(entries[1]); }, "Video retrying to play is not the current object anymore", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        play(entries[0]);
        ASSERT_TRUE(playing());
        harness->calls.clear();
        c.before();
        const size_t before = decisions();
        LogCapture log;
        engine->restartCurrentSessionWithReason(VNKPlaybackRestartReason::None);
        // Runs before the main loop turns, and the first attempt waits for a later turn, so the
        // change takes place between the request for a restart and its attempt.
        c.during();
        platform::dispatch::RunLoop::main().drain();
        settle(0.2);
        EXPECT_EQ(log.count(c.line), 1u);
        EXPECT_EQ(probes(), c.probes);
        // A stale attempt must end before it asks the server. In the third case the one extra
        // decision belongs to the start of entry 1.
        EXPECT_EQ(decisions(), before + (c.name == "another item during the delay" ? 1 : 0)) << "only the new item's own start";
        engine->stopWithReason(VNKPlaybackStopReason::Stopped);
    }
}

// A restart whose attempt failed waits seconds for its next one while the old player plays on:
// what the user starts meanwhile, or the end of the item, is not undone by that attempt.
TEST_F(VideoEngineTest, AStartOrAnEndWhileARestartWaitsEndsTheRestart) {
    load();
    struct Case {
        std::string name;
        std::function<void()> during;  // while the second attempt waits
        VNKPlayerState state;
        std::shared_ptr<VNKPlayQueueMetadata> current;
        size_t starts;
        std::string lastStop;
    };
    const std::vector<Case> cases = {
        {"another item", [&] { play(entries[1]); }, VNKPlayerState::Playing, entries[1], 1, "stop 2 continuing"},
        {"the same item again", [&] { play(entries[0]); }, VNKPlayerState::Playing, entries[0], 1, "stop 2 continuing"},
        {"the end of the item",
         [&] {
             // 99.9 s of a 100 s film counts as a proper end. A lower offset could be judged too
             // soon, and the engine would then restart the item instead of finishing it.
             entries[0]->viewOffset = 99.9;
             engine->avQueuePlayerDidFinishPlayingQueue(*engine->player());
         },
         VNKPlayerState::Stopped, entries[0], 0, "stop 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        entries[0]->viewOffset = 0;
        play(entries[0]);
        ASSERT_TRUE(playing());
        media.script("/video/:/transcode/universal/decision", {500, ""});
        harness->calls.clear();
        const size_t asked = decisions();
        engine->restartCurrentSessionWithReason(VNKPlaybackRestartReason::None);
        // The second probe shows that the first attempt has failed and the next is scheduled. From
        // this point the restart is waiting for its 5 s delay.
        ASSERT_TRUE(pumpUntil([&] { return decisions() == asked + 1 && probes() == 2; })) << "the first attempt failed";
        // The server answers properly again before the user acts. A waiting attempt that was not
        // dropped would now succeed and replace the player, which the checks after the delay would
        // notice.
        media.script("/video/:/transcode/universal/decision", {200, directPlayAnswer()});
        c.during();
        if (c.state == VNKPlayerState::Playing) {
            ASSERT_TRUE(playing());
        }
        EXPECT_EQ(engine->state(), c.state);
        EXPECT_EQ(starts(), c.starts) << "what the user started is announced";
        auto player = engine->player();
        const size_t before = decisions();
        // Five seconds is the delay before the second attempt, so this is the moment at which it
        // would run.
        clock->advance(5);
        platform::dispatch::RunLoop::main().drain();
        settle(0.2);
        EXPECT_EQ(decisions(), before) << "the waiting attempt ran after all";
        EXPECT_EQ(engine->player(), player);
        EXPECT_EQ(engine->state(), c.state);
        EXPECT_EQ(engine->currentObject(), c.current);
        EXPECT_FALSE(engine->isRestartingPlayback());
        ASSERT_FALSE(harness->calls.empty());
        // One stop and no more: the item that was playing ends once, whether it is replaced or
        // finished. The stop made at the end of the round comes after this check.
        EXPECT_EQ(
            std::count_if(harness->calls.begin(), harness->calls.end(), [](const std::string& call) { return call.starts_with("stop"); }),
            1);
        EXPECT_EQ(
            *std::find_if(harness->calls.begin(), harness->calls.end(), [](const std::string& call) { return call.starts_with("stop"); }),
            c.lastStop);
        engine->stopWithReason(VNKPlaybackStopReason::Stopped);
    }
}

TEST_F(VideoEngineTest, ARestartKeepsThePositionAndPauseAndAnnouncesOnlyChosenReasons) {
    load();
    std::vector<int64_t> reasons;
    auto token = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKPlaybackEngineDidRestartPlayback, engine.get(),
        [&](const platform::foundation::Notification& n) { reasons.push_back(n.userInfo.objectForKey("restartReason").intValue()); });
    // Without a player a change of options has nothing to restart.
    platform::foundation::NotificationCenter::defaultCenter()->post(VNKPlaybackOptionsDidChangeNotification, options);
    EXPECT_EQ(probes(), 0u);

    play(entries[0]);
    ASSERT_TRUE(playing());
    clock->advance(30);
    platform::dispatch::RunLoop::main().drain();
    // Paused at 30 s before the options change. The restart builds a new player, so both the
    // position and the pause have to be carried over to it, or the film would start playing from
    // another place.
    engine->pause();
    auto player = engine->player();
    platform::foundation::NotificationCenter::defaultCenter()->post(VNKPlaybackOptionsDidChangeNotification, options);
    ASSERT_TRUE(restarted(player));
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(engine->state(), VNKPlayerState::Paused);
    EXPECT_EQ(engine->player()->rate(), 0);
    EXPECT_NEAR(engine->progress(), 30, 1) << "the restart's seek was lost";
    // A change of options is announced with reason 1. The expiry further down restarts the film
    // just as well, but leaves this list unchanged.
    EXPECT_EQ(reasons, std::vector<int64_t>{1});

    engine->resume();
    ASSERT_TRUE(playing());
    player = engine->player();
    // Calls the session delegate's method directly, so the test need not wait for a real session
    // to expire.
    engine->playbackSessionCurrentSessionItemDidExpire(engine->playbackSession(), engine->playbackSession()->currentItem());
    ASSERT_TRUE(restarted(player));
    ASSERT_TRUE(playing());
    EXPECT_EQ(reasons, std::vector<int64_t>{1}) << "an expiry is no reason to announce";
    EXPECT_EQ(starts(), 1u) << "restarts are not new starts";
}

// The user seeks while a restart rebuilds the playback: the new player starts where the user went,
// whether the seek came while the attempt waited or while it was loading.
TEST_F(VideoEngineTest, ASeekDuringARestartIsWhereTheRestartedItemPlays) {
    load();
    struct Case {
        std::string name;
        double decisionDelay;  // of the attempt's decision, in real seconds
        bool seekWhileLoading;
        double target;
    };
    const std::vector<Case> cases = {
        {"while the attempt waits", 0, false, 60},
        {"while the attempt loads", 0.3, true, 70},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        entries[0]->viewOffset = 0;
        // The round before may have left a delayed decision scripted, so the immediate one is put
        // back, and the offset is reset so that the film starts at 0.
        media.script("/video/:/transcode/universal/decision", {200, directPlayAnswer()});
        ASSERT_TRUE(playForAWhile(entries[0]));
        auto player = engine->player();
        const size_t asked = restartWithDecisionAfter(c.decisionDelay);
        // Without the wait, the seek comes before the attempt has run at all. With it, the request
        // is already at the server and the answer is 0.3 s away, so the attempt has already been
        // given its old starting point of about 10 s.
        if (c.seekWhileLoading) {
            ASSERT_TRUE(pumpUntil([&] { return decisions() == asked + 1; }));
        }
        engine->seekTo(c.target);
        // The old player is still at about 10 s here. The engine has to report the target of the
        // seek instead, or the position shown would jump back until the restart is done.
        EXPECT_NEAR(engine->progress(), c.target, 1) << "the position shown is the one asked for";
        ASSERT_TRUE(restarted(player));
        ASSERT_TRUE(playing());
        EXPECT_NEAR(engine->progress(), c.target, 1) << "the seek was lost to the restart";
        engine->stopWithReason(VNKPlaybackStopReason::Stopped);
    }
}

// The user pauses or resumes while a restart's attempt is loading: the restarted item holds that
// choice, not the one from before the attempt.
TEST_F(VideoEngineTest, APauseOrResumeWhileARestartLoadsIsKept) {
    load();
    struct Case {
        std::string name;
        bool pausedBefore;
        bool pausedAfter;
    };
    const std::vector<Case> cases = {
        {"paused while loading", false, true},
        {"resumed while loading", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        entries[0]->viewOffset = 0;
        media.script("/video/:/transcode/universal/decision", {200, directPlayAnswer()});
        ASSERT_TRUE(playForAWhile(entries[0]));
        if (c.pausedBefore) engine->pause();
        auto player = engine->player();
        const size_t asked = restartWithDecisionAfter(0.3);
        // Once the request has arrived the attempt is loading, and it began with the earlier pause
        // state. The choice made below must override that one when the new player is ready.
        ASSERT_TRUE(pumpUntil([&] { return decisions() == asked + 1; }));
        if (c.pausedAfter) {
            engine->pause();
        } else {
            engine->resume();
        }
        ASSERT_TRUE(restarted(player));
        platform::dispatch::RunLoop::main().drain();
        EXPECT_EQ(engine->isPaused(), c.pausedAfter);
        if (c.pausedAfter) {
            EXPECT_EQ(engine->state(), VNKPlayerState::Paused);
            // The rate is checked as well as the state, because a new player could be running
            // under an engine that reports Paused.
            EXPECT_EQ(engine->player()->rate(), 0);
        } else {
            EXPECT_TRUE(playing());
        }
        engine->stopWithReason(VNKPlaybackStopReason::Stopped);
    }
}

TEST_F(VideoEngineTest, ANewStreamOrRouteRestartsThePlayingItem) {
    load();
    std::vector<int64_t> reasons;
    auto token = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKPlaybackEngineDidRestartPlayback, engine.get(),
        [&](const platform::foundation::Notification& n) { reasons.push_back(n.userInfo.objectForKey("restartReason").intValue()); });
    play(entries[0]);
    ASSERT_TRUE(playing());
    // The observer is there because the session's server is a standard one. It is passed back to
    // the engine in the route change case.
    ASSERT_TRUE(engine->serverRouteObserver()) << "a standard server's session watches its route";
    struct Case {
        std::string name;
        std::function<void()> trigger;
        std::vector<int64_t> reasons;
    };
    // Both events rebuild the playback, but only the new stream is announced, with reason 2. A
    // route change is expected to post nothing.
    const std::vector<Case> cases = {
        {"new stream", [&] { engine->playbackSessionDidChangeSelectedStream(engine->playbackSession()); }, {2}},
        {"route change",
         [&] {
             engine->playbackServerRouteObserverDidObserveConnectionRouteChangeForServer(engine->serverRouteObserver(),
                                                                                         engine->playbackSession()->server());
         },
         {}},
    };
    harness->calls.clear();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reasons.clear();
        auto player = engine->player();
        c.trigger();
        EXPECT_EQ(probes(), 1u);
        ASSERT_TRUE(restarted(player));
        ASSERT_TRUE(playing());
        EXPECT_EQ(reasons, c.reasons);
        EXPECT_EQ(starts(), 0u) << "a restart is not a new start";
        // Cleared for the next case, so that its single probe and its lack of a start are counted
        // on their own.
        harness->calls.clear();
    }
}

TEST_F(VideoEngineTest, AnExpiryInTheBackgroundLeavesTheItemPreparedAtItsPosition) {
    bool background = false;
    // Picture in picture is reported as active, and `background` is read by reference, so the test
    // can move the app to the background after the film has started.
    engine->setEnvironment({[] { return false; }, [] { return true; }, [&] { return background; }});
    load();
    play(entries[0]);
    ASSERT_TRUE(playing());
    clock->advance(12);
    platform::dispatch::RunLoop::main().drain();
    background = true;
    // In the background the engine does not open a new session. It drops to the prepared state at
    // 12 s, from where a later resume can start.
    engine->playbackSessionCurrentSessionItemDidExpire(engine->playbackSession(), engine->playbackSession()->currentItem());
    EXPECT_EQ(probes(), 0u) << "no restart";
    EXPECT_EQ(engine->metadataPreparedToPlay(), entries[0]);
    EXPECT_EQ(engine->state(), VNKPlayerState::Paused);
    EXPECT_NEAR(engine->progress(), 12, 1);
}

TEST_F(VideoEngineTest, AnEndIsPrematureBelowTheLargerOfFiveSecondsAndTwoPercentShort) {
    load();
    struct Case {
        double playerDuration, position;
        bool tooSoon;
    };
    // The limit is the later of two positions: 5 s before the end, and 98 % of the duration. For
    // 100 s these are 95 and 98, so 98 holds. For 1000 s they are 995 and 980, so 995 holds.
    // Exactly on the limit counts as finished.
    for (const auto& c : std::vector<Case>{{100, 97.9, true}, {100, 98, false}, {1000, 994.9, true}, {1000, 995, false}}) {
        SCOPED_TRACE(std::to_string(c.playerDuration) + " at " + std::to_string(c.position));
        items->seconds = c.playerDuration;
        play(entries[0]);
        // The duration is known once the player item is ready, so the position is set and judged
        // after that.
        ASSERT_TRUE(pumpUntil([&] {
            return engine->playbackSession() && engine->playbackSession()->currentItem() && engine->player()->currentItem() &&
                   engine->player()->currentItem()->status() == platform::av::PlayerItemStatus::ReadyToPlay;
        }));
        // Set by hand after the start, since the engine reads the position from the entry. This
        // avoids playing hundreds of seconds on the clock.
        entries[0]->viewOffset = c.position;
        EXPECT_EQ(engine->isTooSoonToFinish(), c.tooSoon);
        engine->stopWithReason(VNKPlaybackStopReason::Stopped);
    }
}

TEST_F(VideoEngineTest, AnItemThatKeepsEndingEarlyIsRestartedFiveTimesThenAccepted) {
    load(VNKContentTypeVideo, {"5"});
    play(entries[0]);
    ASSERT_TRUE(playing());
    for (unsigned attempt = 1; attempt <= 5; ++attempt) {
        SCOPED_TRACE(attempt);
        auto player = engine->player();
        // 10 s into a 100 s film is far too soon for an end. It is set again in each round because
        // the restarted player writes its own position to the entry.
        entries[0]->viewOffset = 10;
        engine->avQueuePlayerDidFinishPlayingQueue(*player);
        EXPECT_EQ(engine->numberOfPrematureSkipAttempts(), attempt);
        ASSERT_TRUE(restarted(player));
        ASSERT_TRUE(playing());
    }
    entries[0]->viewOffset = 10;
    // The sixth early end is accepted as the real one. The counter goes back to 0, so a later
    // start has its five attempts again, and the stop carries the same reason as a film that was
    // watched to its end.
    engine->avQueuePlayerDidFinishPlayingQueue(*engine->player());
    EXPECT_EQ(engine->numberOfPrematureSkipAttempts(), 0u);
    EXPECT_EQ(engine->state(), VNKPlayerState::Stopped);
    EXPECT_EQ(harness->calls.back(), "stop 4");
    EXPECT_EQ(starts(), 1u);
}

TEST_F(VideoEngineTest, AMultiPartItemPlaysItsNextPartInANewSession) {
    scriptTwoPartFilm("directplay");
    items->seconds = -1;
    load(VNKContentTypeVideo, {"8"});
    play(entries[0]);
    ASSERT_TRUE(playing());
    ASSERT_EQ(engine->playbackSession()->items()->size(), 2u);
    auto player = engine->player();
    // The first part is 40 s long, so its end counts from 39.2 s on, which is 98 % of it. 39.5 is
    // therefore a proper end of the part, and the engine moves on to the next one instead of
    // trying again.
    entries[0]->viewOffset = 39.5;
    engine->avQueuePlayerDidFinishPlayingQueue(*player);
    ASSERT_TRUE(restarted(player));
    ASSERT_TRUE(playing());
    EXPECT_DOUBLE_EQ(engine->playbackSession()->currentItem()->itemOffset(), 40);
    EXPECT_EQ(engine->numberOfPrematureSkipAttempts(), 0u);
    EXPECT_EQ(starts(), 1u) << "one item, one start";

    // The end of the last part is the end of the item: one completion, nothing after it.
    entries[0]->viewOffset = 99.5;
    engine->avQueuePlayerDidFinishPlayingQueue(*engine->player());
    EXPECT_EQ(std::count(harness->calls.begin(), harness->calls.end(), "stop 4"), 1);
    EXPECT_EQ(std::count_if(harness->calls.begin(), harness->calls.end(), [](const std::string& c) { return c.starts_with("stop"); }), 1);
    EXPECT_EQ(engine->state(), VNKPlayerState::Stopped);
}

// A film resumed where it was left, in its second file, has started all the same: the player
// hears of the start once (the screen, the now-playing entry and the stop that ends it rest on
// it), and the move on to a later file or a restart is still no new start.
TEST_F(VideoEngineTest, AFilmResumedInItsSecondPartReportsItsStartOnce) {
    scriptTwoPartFilm("directplay");
    items->seconds = -1;
    load(VNKContentTypeVideo, {"8"});
    // Set before play, so the film starts at 50 s, which is 10 s into the second file. The
    // session's current item must therefore be the one that begins at 40.
    entries[0]->viewOffset = 50;
    LogCapture log;
    play(entries[0]);
    ASSERT_TRUE(playing());
    EXPECT_DOUBLE_EQ(engine->playbackSession()->currentItem()->itemOffset(), 40);
    EXPECT_NEAR(engine->progress(), 50, 1);
    EXPECT_EQ(starts(), 1u);

    auto player = engine->player();
    engine->restartCurrentSessionWithReason(VNKPlaybackRestartReason::None);
    ASSERT_TRUE(restarted(player));
    ASSERT_TRUE(playing());
    EXPECT_EQ(starts(), 1u) << "a restart is not a new start";

    engine->stopWithReason(VNKPlaybackStopReason::Stopped);
    EXPECT_EQ(std::count(harness->calls.begin(), harness->calls.end(), "stop 1"), 1);
    // The message would mean that a stop came for an item whose start was never reported, which is
    // what a start in a later part could lead to.
    EXPECT_EQ(log.count("Attempting to"), 0u) << "a stop without its start";
}

// The position is a time of the whole film; whether a part ended too soon is judged by where in
// that part playback was. A second part that stops a third of the way in is tried again from
// there instead of ending the film as watched.
TEST_F(VideoEngineTest, ALaterPartThatEndsTooSoonIsTriedAgainInsteadOfEndingTheItem) {
    scriptTwoPartFilm("directplay");
    items->seconds = -1;
    load(VNKContentTypeVideo, {"8"});
    play(entries[0]);
    ASSERT_TRUE(playing());
    auto player = engine->player();
    entries[0]->viewOffset = 39.5;
    engine->avQueuePlayerDidFinishPlayingQueue(*player);
    ASSERT_TRUE(restarted(player));
    ASSERT_TRUE(playing());
    ASSERT_DOUBLE_EQ(engine->playbackSession()->currentItem()->itemOffset(), 40);

    player = engine->player();
    // Measured on the whole film, 60 s means nothing about this part. Taken from the part's own
    // start it is 20 s of 60, well below the limit of 58.8, so the end is too soon.
    entries[0]->viewOffset = 60;  // 20 s into a part of 60 s
    engine->avQueuePlayerDidFinishPlayingQueue(*player);
    EXPECT_EQ(engine->numberOfPrematureSkipAttempts(), 1u);
    ASSERT_TRUE(restarted(player));
    ASSERT_TRUE(playing());
    EXPECT_DOUBLE_EQ(engine->playbackSession()->currentItem()->itemOffset(), 40);
    // The new session begins in the second part, and playback returns to 60 s, not to the part's
    // start at 40.
    EXPECT_NEAR(engine->progress(), 60, 1);
    EXPECT_EQ(std::count_if(harness->calls.begin(), harness->calls.end(), [](const std::string& c) { return c.starts_with("stop"); }), 0);
}

// A film in two files played directly (a synced copy always is): the player holds one part at a
// time, so a seek is a time of the whole film that lands in the part holding it, at its place in
// that part, never the film's time given to whichever part plays.
TEST_F(VideoEngineTest, SeekingADirectlyPlayedTwoPartItemLandsInThePartHoldingTheTarget) {
    scriptTwoPartFilm("directplay");
    items->seconds = -1;
    load(VNKContentTypeVideo, {"8"});
    play(entries[0]);
    ASSERT_TRUE(playing());
    ASSERT_FALSE(engine->isTranscoding());
    EXPECT_DOUBLE_EQ(engine->duration(), 100);
    struct Seek {
        double to;
        double partStart;  // the part that must play afterwards
        bool newPlayer;
    };
    // The order matters, as each target starts from where the one before left off. Crossing from
    // one file to the other needs a new player in both directions, while a seek inside a file
    // keeps the player it has.
    const Seek seeks[] = {
        {20, 0, false},   // within the first part
        {50, 40, true},   // into the second part
        {70, 40, false},  // within the second part: 30 s into its file
        {10, 0, true},    // back into the first part
    };
    for (const auto& seek : seeks) {
        SCOPED_TRACE(seek.to);
        auto player = engine->player();
        engine->seekTo(seek.to);
        if (seek.newPlayer) {
            ASSERT_TRUE(restarted(player));
        }
        platform::dispatch::RunLoop::main().drain();
        // Compared after the loop is drained, so a restart wrongly begun by a seek within the part
        // has had a chance to show.
        EXPECT_EQ(engine->player() != player, seek.newPlayer);
        ASSERT_TRUE(playing());
        EXPECT_DOUBLE_EQ(engine->playbackSession()->currentItem()->itemOffset(), seek.partStart);
        EXPECT_NEAR(engine->progress(), seek.to, 1);
        // The player's clock counts from the start of the file it holds. For a target of 70 it
        // must read 30, while the engine's progress reads 70.
        EXPECT_NEAR(engine->player()->currentTime().seconds(), seek.to - seek.partStart, 1) << "the place within the part's file";
    }
    EXPECT_EQ(starts(), 1u) << "one film, one start";
    EXPECT_EQ(std::count_if(harness->calls.begin(), harness->calls.end(), [](const std::string& c) { return c.starts_with("stop"); }), 0)
        << "no seek ends the film";
}

// As the harness, and also answers whether to wait for a post-play choice and records the
// post-play calls.
class PostPlayHarness : public EngineHarnessLocalPlayer {
public:
    VN_CLASS(PostPlayHarness, EngineHarnessLocalPlayer)
    bool playbackEngineShouldWaitForPostPlayActionWithPostPlayController(VNKPlaybackEngine&,
                                                                         const std::shared_ptr<VNKPostPlayController>& c) override {
        // Kept so that the test can inspect the controller and later load its suggestions, as a
        // post-play screen would.
        asked = c;
        return wait;
    }
    void playbackEngineWillWaitForPostPlayActionWithPostPlayController(VNKPlaybackEngine&,
                                                                       const std::shared_ptr<VNKPostPlayController>&) override {
        calls.push_back("post-play wait");
    }
    void playbackEngineWantsToPlayMetadataWithContentController(VNKPlaybackEngine&, const std::shared_ptr<VNKMetadata>& metadata,
                                                                const std::shared_ptr<VNKContentController>& controller) override {
        // Writes the rating key, and marks whether a controller came with it. "wants 6 with hub"
        // therefore means film 6, suggested together with its hub.
        calls.push_back("wants " + metadata->ratingKey.value_or("?") + (controller ? " with hub" : ""));
    }
    // With the default of false this class answers as a player that does not wait, so a test has
    // to set it before the item ends.
    bool wait = false;
    std::shared_ptr<VNKPostPlayController> asked;
};

// Adds a queue with a strategy that the test controls, because what happens at the end of an item
// depends on the next entry and the repeat mode. load() must come first, as it fills `entries`.
class VideoEngineEndTest : public VideoEngineTest {
protected:
    // The engine's queue: these entries, the first current, in that repeat mode.
    void useQueue(std::vector<std::shared_ptr<VNKPlayQueueMetadata>> queued, int64_t repeat,
                  std::shared_ptr<EngineHarnessLocalPlayer> player = nullptr) {
        auto queue = vn::make<VNKPlayQueue>(VNKContentTypeVideo, nullptr, nullptr);
        auto strategy = std::make_shared<StubQueueStrategy>();
        strategy->entries = std::move(queued);
        // Read from the strategy and not from `queued`, which was moved from in the line before.
        // The list must not be empty.
        strategy->current = strategy->entries.front();
        strategy->repeatValue = repeat;
        queue->setStrategy(strategy);
        if (!player) player = harness;
        player->queues[VNKContentTypeVideo] = queue;
        // The player and the delegate are set together, since both may be replaced by a special
        // harness. The queue was put into that same player above, where the engine looks for it.
        engine->setLocalPlayer(player);
        engine->setDelegate(player);
    }
    // The calls other than state changes.
    static std::vector<std::string> reports(const std::vector<std::string>& calls) {
        std::vector<std::string> out;
        for (const auto& call : calls)
            if (call != "state") out.push_back(call);
        return out;
    }
    // The item plays to its end.
    void finish(const std::shared_ptr<VNKPlayQueueMetadata>& entry) {
        // 99.5 s is past the limit of 98 s for a 100 s film, so the end is taken as real and is
        // not answered with a restart.
        entry->viewOffset = 99.5;
        engine->avQueuePlayerDidFinishPlayingQueue(*engine->player());
    }
};

TEST_F(VideoEngineEndTest, TheEndOfAnItemStopsRepeatsOrMovesOn) {
    load();
    struct Case {
        std::string name;
        size_t queued;
        int64_t repeat;
        std::string stop;
        int next;  // index of the entry that plays next, -1 for none
    };
    // A stop marked "continuing" means that another item follows. Repeating one item counts as
    // such, so entry 0 is stopped and started again even though entry 1 is next in the queue.
    const std::vector<Case> cases = {
        {"the last item", 1, VNKPlayQueueRepeatModeNone, "stop 4", -1},
        {"repeat one with a next entry", 2, VNKPlayQueueRepeatModeOne, "stop 4 continuing", 0},
        {"a next entry", 2, VNKPlayQueueRepeatModeNone, "stop 4 continuing", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the first one or two entries, so the single-item case has no next entry to move on
        // to.
        useQueue({entries.begin(), entries.begin() + c.queued}, c.repeat);
        entries[0]->viewOffset = 0;
        play(entries[0]);
        ASSERT_TRUE(playing());
        clock->advance(5);
        platform::dispatch::RunLoop::main().drain();
        // Drops the start of the first item, so that a start counted below can only be that of the
        // next one.
        harness->calls.clear();
        auto player = engine->player();
        finish(entries[0]);
        ASSERT_FALSE(reports(harness->calls).empty());
        EXPECT_EQ(reports(harness->calls).front(), c.stop);
        if (c.next < 0) {
            EXPECT_EQ(engine->state(), VNKPlayerState::Stopped);
            EXPECT_FALSE(engine->player());
            EXPECT_EQ(starts(), 0u);
        } else {
            ASSERT_TRUE(playing());
            EXPECT_EQ(engine->currentObject(), entries[size_t(c.next)]);
            EXPECT_NE(engine->player(), player);
            // For the repeated item this is more than a formality: its offset was 99.5 when it
            // ended, and it has to be set back before it plays again.
            EXPECT_LT(engine->progress(), 1) << "the next item plays from its start";
            EXPECT_EQ(starts(), 1u);
        }
        engine->stopWithReason(VNKPlaybackStopReason::Stopped);
    }
}

TEST_F(VideoEngineEndTest, ANextItemWhoseServerHasNoRouteFailsTheFinishedItemAndPlaysNothing) {
    load();
    useQueue({entries[0], entries[1]}, VNKPlayQueueRepeatModeNone);
    play(entries[0]);
    ASSERT_TRUE(playing());
    clock->advance(5);
    platform::dispatch::RunLoop::main().drain();
    // The next entry's server loses its only connection while the first one plays.
    server->connectionManager()->removeConnectionWithDescriptor(vornDescriptor("127.0.0.1", media.port(), media.secure()));
    // Entry 1 is asked for its own device, because the engine will look at the route of the item
    // it is about to play and not at that of the finished one.
    auto routeless = [&] { return entries[1]->device() && entries[1]->device()->connectionRoute() == VNKConnectionRoute::Unknown; };
    for (int step = 0; step < 20 && !routeless(); ++step) {
        clock->advance(0.1);
        platform::dispatch::RunLoop::main().runUntil(routeless, std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(routeless());
    harness->calls.clear();
    auto player = engine->player();
    LogCapture log;
    finish(entries[0]);
    // The order is part of the contract: the error is reported first, then the stop. The stop is
    // not marked as continuing, because nothing plays next.
    EXPECT_EQ(reports(harness->calls), (std::vector<std::string>{"error 1", "stop 3"})) << "failed, not continuing";
    EXPECT_EQ(log.count("Connection to the server is lost"), 1u);
    EXPECT_EQ(engine->currentObject(), entries[0]);
    EXPECT_EQ(engine->metadataPreparedToPlay(), entries[0]) << "the finished item stays prepared";
    platform::dispatch::RunLoop::main().drain();
    EXPECT_EQ(starts(), 0u);
    // The one decision is that of entry 0's own start. The lost route has to be noticed before a
    // session is asked for.
    EXPECT_EQ(decisions(), 1u) << "no session is asked for the next item";
}

TEST_F(VideoEngineEndTest, AWaitForPostPlayHoldsTheFinishedItemUntilTheUserChooses) {
    load();
    // The hub offers film 6 as the next item. It is served on request, and nothing of it is known
    // until the controller loads its content.
    media.script("/hubs/metadata/5/postplay",
                 {200, R"(<MediaContainer size="1"><Hub title="Up next" type="movie" size="1" upNext="1">)"
                       R"(<Video ratingKey="6" key="/library/metadata/6" type="movie" title="Film 6"/></Hub></MediaContainer>)"});
    auto waiting = vn::make<PostPlayHarness>();
    waiting->wait = true;
    useQueue({entries[0]}, VNKPlayQueueRepeatModeNone, waiting);
    play(entries[0]);
    ASSERT_TRUE(playing());
    // Clears the start of the film, so that the list checked after the end holds nothing but what
    // the end caused.
    waiting->calls.clear();
    finish(entries[0]);
    EXPECT_TRUE(engine->isWaitingForPostPlayAction());
    EXPECT_EQ(engine->state(), VNKPlayerState::Paused);
    EXPECT_EQ(reports(waiting->calls), std::vector<std::string>{"post-play wait"}) << "nothing is reported stopped yet";
    ASSERT_TRUE(waiting->asked);
    EXPECT_EQ(waiting->asked->metadata(), entries[0]);
    // The bit for skip next is set although the queue has no further entry, because while waiting
    // the suggestion can take that place.
    EXPECT_TRUE(engine->controllableOptions() & 0x80) << "skip next picks the suggestion";

    // A seek plays the finished item again from there.
    engine->seekTo(20);
    ASSERT_TRUE(playing());
    EXPECT_FALSE(engine->isWaitingForPostPlayAction());
    EXPECT_NEAR(engine->progress(), 20, 1);
    EXPECT_EQ(std::count(waiting->calls.begin(), waiting->calls.end(), "stop 4 continuing"), 1);

    // Nothing queued after it: skip next asks for the suggested item and keeps waiting.
    waiting->calls.clear();
    finish(entries[0]);
    ASSERT_TRUE(engine->isWaitingForPostPlayAction());
    engine->skipNext();
    EXPECT_TRUE(waiting->calls.empty() || waiting->calls.back() != "wants 6 with hub") << "no suggestion before it is loaded";
    int loaded = 0;
    // Loaded through the controller that the harness kept. The skip before this finds no
    // suggestion, and the same call after it asks for film 6.
    waiting->asked->loadContentWithCompletionHandler([&](const platform::ErrorPtr&) { ++loaded; });
    ASSERT_TRUE(pumpUntil([&] { return loaded == 1; }));
    engine->skipNext();
    EXPECT_EQ(waiting->calls.back(), "wants 6 with hub");
    // The engine asks its delegate to play the suggestion but does not start it itself, so it goes
    // on waiting until the delegate acts or playback is stopped.
    EXPECT_TRUE(engine->isWaitingForPostPlayAction());
    engine->stopWithReason(VNKPlaybackStopReason::Stopped);
    EXPECT_FALSE(engine->isWaitingForPostPlayAction());
}

// Cinema trailers play before a film the user chose a version of: they play without the choice
// (a trailer has versions of its own), and the film, reached at the trailer's end or by skipping
// it, plays in the version chosen.
TEST_F(VideoEngineEndTest, AVersionChosenForAFilmHoldsWhenTheTrailersBeforeItAreOver) {
    media.script("/library/metadata/9",
                 {200, R"(<MediaContainer size="1"><Video ratingKey="9" key="/library/metadata/9" type="clip" extraType="1" )"
                       R"(title="Trailer"><Media id="9" duration="100000"><Part id="91" key="/library/parts/91/file.mp4" )"
                       R"(duration="100000"/></Media></Video></MediaContainer>)"});
    // Film 6 gets two versions here: media 60 at index 0 and media 61 at index 1. It has to be
    // scripted before load, which reads the metadata and builds the entry from it.
    media.script("/library/metadata/6",
                 {200, R"(<MediaContainer size="1"><Video ratingKey="6" key="/library/metadata/6" type="movie" title="Film 6">)"
                       R"(<Media id="60" duration="100000"><Part id="601" key="/library/parts/601/file.mp4" duration="100000"/></Media>)"
                       R"(<Media id="61" duration="100000"><Part id="611" key="/library/parts/611/file.mp4" duration="100000"/></Media>)"
                       R"(</Video></MediaContainer>)"});
    load(VNKContentTypeVideo, {"9", "6"});
    // A real local player takes the harness's place, because the chosen version arrives with a
    // play request and it is the player that turns this request into calls on the engine.
    auto player = VNKLocalPlayer::create(nullptr, nullptr, VNKLocalPlayer::localPlayerDeviceDescriptor("client-7", "Kitchen"), nullptr,
                                         plainQueueGroup(), nullptr, vn::make<VNKAirPlayManager>());
    player->setPlaybackEnginesFromArray({engine});
    for (const bool skipped : {false, true}) {
        SCOPED_TRACE(skipped ? "the trailer skipped" : "the trailer played out");
        auto queue = player->playQueueWithContentType(VNKContentTypeVideo);
        auto strategy = std::make_shared<StubQueueStrategy>();
        strategy->entries = {entries[0], entries[1]};
        strategy->current = entries[0];
        queue->setStrategy(strategy);
        auto request = vn::make<VNKPlayQueueURIPlayRequest>(source, VNKContentTypeVideo,
                                                            std::string("library://xyz/item/%2Flibrary%2Fmetadata%2F6"), nullptr);
        // One extra comes before the film in the queue. This is what tells the trailer from the
        // item that the version was chosen for.
        request->setExtrasPrefixCount(1);
        // Index 1 is the second version, which is not the default. A choice lost on the way would
        // show as index 0 or as no options at all.
        request->setMediaSelectionOptions(VNKMediaSelectionOptions::initWithPreferredMediaIndex(1));
        const size_t asked = decisions();
        player->startPlayingWithPlayQueuePlayRequest(queue, request);
        ASSERT_TRUE(playing());
        EXPECT_EQ(engine->currentObject(), entries[0]);
        EXPECT_FALSE(engine->currentMediaSelectionOptions()) << "the trailer plays without the film's version";
        clock->advance(5);
        platform::dispatch::RunLoop::main().drain();
        if (skipped)
            engine->skipNext();
        else
            finish(entries[0]);
        // The trailer is already playing, so the state alone would be true at once. Checking the
        // current object as well makes the wait last until the film has taken over.
        ASSERT_TRUE(pumpUntil([&] { return engine->currentObject() == entries[1] && engine->state() == VNKPlayerState::Playing; }));
        ASSERT_TRUE(engine->currentMediaSelectionOptions()) << "the film plays in the version chosen";
        EXPECT_EQ(engine->currentMediaSelectionOptions()->preferredMediaIndex(), 1u);
        const auto asking = requestsFor("/video/:/transcode/universal/decision");
        // Two decisions, the trailer's and the film's. More would mean that the film was first
        // started without the choice and then restarted. The last one has to name the version,
        // which is looked for in the decoded query.
        ASSERT_EQ(asking.size(), asked + 2);
        EXPECT_NE(percentDecodedQueryText(asking.back().query).find("mediaIndex=1"), std::string::npos) << asking.back().query;
        engine->stopWithReason(VNKPlaybackStopReason::Stopped);
    }
}

// A track of the simulated media.
TrackFacts simulatedTrack(const std::string& mediaType, int32_t id, const std::string& codec, const std::string& language = "") {
    TrackFacts facts;
    facts.trackID = id;
    facts.mediaType = mediaType;
    facts.codec = codec;
    facts.languageCode = language;
    return facts;
}

class VideoEngineStreamsTest : public VideoEngineTest {
protected:
    // Film 9, whose part lists these streams.
    void loadFilmWithStreams(const std::string& streams) {
        // The streams are put in both the metadata and the decision, since the engine may read
        // them from either. If the two differed, the result would depend on which one it used.
        media.script("/library/metadata/9", {200, R"(<MediaContainer size="1"><Video ratingKey="9" key="/library/metadata/9" type="movie" )"
                                                  R"(title="Film 9"><Media id="9" duration="100000"><Part id="91" )"
                                                  R"(key="/library/parts/91/file.mp4" duration="100000">)" +
                                                      streams + "</Part></Media></Video></MediaContainer>"});
        media.script("/video/:/transcode/universal/decision",
                     {200, R"(<MediaContainer size="1" generalDecisionCode="1000"><Video type="movie"><Media id="9">)"
                           R"(<Part id="91" key="/library/parts/91/file.mp4" decision="directplay" duration="100000">)" +
                               streams + "</Part></Media></Video></MediaContainer>"});
        load(VNKContentTypeVideo, {"9"});
    }
    // The player item's tracks of that type, as enabled (1) or not (0).
    std::string enabled(const std::string& mediaType) {
        // One digit for each track in the order of the item's tracks: "01" means two tracks of
        // that type with the second enabled.
        std::string out;
        for (const auto& t : engine->player()->currentItem()->tracks())
            if (t->assetTrack()->mediaType() == mediaType) out += t->isEnabled() ? "1" : "0";
        return out;
    }
};

TEST_F(VideoEngineStreamsTest, ADirectPlayedFileFollowsTheServersSelectionOrItsDefault) {
    using platform::av::MediaTypeAudio;
    using platform::av::MediaTypeSubtitle;
    // The file has two audio tracks and one subtitle track. The server's lists below are matched
    // to them by position, not by ID.
    items->extraTracks = {simulatedTrack(MediaTypeAudio, 2, "mp4a", "eng"), simulatedTrack(MediaTypeAudio, 3, "mp4a", "fra"),
                          simulatedTrack(MediaTypeSubtitle, 4, "tx3g", "eng")};
    struct Case {
        std::string name, streams, audio, subtitles, line;
    };
    // In the first case the default audio stream picks the second track, and the chosen subtitle
    // is a separate file, so the track in the film is switched off. In the other two no audio
    // track can be matched, so the tracks are left as they were.
    const std::vector<Case> cases = {
        {"a sidecar subtitle and a default audio stream",
         R"(<Stream id="21" streamType="2" index="1"/><Stream id="22" streamType="2" index="2" default="1"/>)"
         R"(<Stream id="30" streamType="3" selected="1" key="/library/streams/30"/>)",
         "01", "0", "Selected non-sidecar subtitle stream not found."},
        {"no audio stream selected nor default", R"(<Stream id="21" streamType="2" index="1"/><Stream id="22" streamType="2" index="2"/>)",
         "11", "1", "Selected non-sidecar stream of type 2 not found."},
        {"a selected audio stream past the file's tracks",
         R"(<Stream id="21" streamType="2" index="1"/><Stream id="22" streamType="2" index="2"/>)"
         R"(<Stream id="23" streamType="2" index="3" selected="1"/>)",
         "11", "1", "Index 2 of selected audio stream is out of range (0-1)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // load appends to the list, so it is emptied first. Otherwise `entries[0]` would still be
        // the film of the case before.
        entries.clear();
        loadFilmWithStreams(c.streams);
        LogCapture log;
        play(entries[0]);
        ASSERT_TRUE(playing());
        // Tracks are set up on their own schedule, which may end after the film is playing. The
        // logged line marks that this is done, and reading the tracks earlier could show their
        // untouched state.
        ASSERT_TRUE(pumpUntil([&] { return log.count(c.line) == 1; })) << c.line;
        EXPECT_EQ(enabled(MediaTypeAudio), c.audio);
        EXPECT_EQ(enabled(MediaTypeSubtitle), c.subtitles) << "captions are off whenever the server lists subtitle streams";
        engine->stopWithReason(VNKPlaybackStopReason::Stopped);
    }
}

// The server lists the file's subtitle tracks, not the captions the video carries: the chosen
// stream's place among the embedded subtitle streams is its place among the subtitle tracks.
TEST_F(VideoEngineStreamsTest, ADirectPlayedFileShowsTheSubtitleTrackTheServerSelected) {
    using platform::av::MediaTypeAudio;
    using platform::av::MediaTypeClosedCaption;
    using platform::av::MediaTypeSubtitle;
    // The closed captions come first in the file on purpose. If they were counted among the
    // subtitle tracks, the server's first subtitle stream would lead to "spa" instead of "eng".
    items->extraTracks = {simulatedTrack(MediaTypeClosedCaption, 2, "c608", "spa"), simulatedTrack(MediaTypeAudio, 3, "mp4a", "eng"),
                          simulatedTrack(MediaTypeSubtitle, 4, "tx3g", "eng"), simulatedTrack(MediaTypeSubtitle, 5, "tx3g", "fra")};
    // The audio stream is neither selected nor default, so in each case the setup logs that no
    // audio stream was found. The test uses that line to know when the setup has run.
    const std::string audio = R"(<Stream id="21" streamType="2" index="1"/>)";
    struct Case {
        std::string name, subtitles, shown;
    };
    const std::vector<Case> cases = {
        {"the first subtitle track", R"(<Stream id="30" streamType="3" index="2" selected="1"/><Stream id="31" streamType="3" index="3"/>)",
         "eng"},
        {"the second subtitle track, after a sidecar file",
         R"(<Stream id="30" streamType="3" index="2"/><Stream id="31" streamType="3" index="3" selected="1"/>)"
         R"(<Stream id="32" streamType="3" key="/library/streams/32"/>)",
         "fra"},
        {"no subtitle", R"(<Stream id="30" streamType="3" index="2"/><Stream id="31" streamType="3" index="3"/>)", "off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        entries.clear();
        loadFilmWithStreams(audio + c.subtitles);
        LogCapture log;
        play(entries[0]);
        ASSERT_TRUE(playing());
        ASSERT_TRUE(pumpUntil([&] { return log.count("Selected non-sidecar stream of type 2 not found.") == 1; })) << "the item is set up";
        auto item = engine->player()->currentItem();
        auto legible = item->asset()->mediaSelectionGroupForMediaCharacteristic(platform::av::MediaCharacteristicLegible);
        // The selected option is read from the file's legible group, the one that holds its
        // subtitles and captions. No option means that nothing is shown, which is written as
        // "off".
        auto option = item->selectedMediaOptionInMediaSelectionGroup(legible);
        EXPECT_EQ(option ? option->extendedLanguageTag() : "off", c.shown);
        engine->stopWithReason(VNKPlaybackStopReason::Stopped);
    }
}

// The restart is asked for at once, so the playing item's own setup may still be on its way when
// the choice is stored: that late setup must leave the choice for the restarted item.
TEST_F(VideoEngineStreamsTest, EmbeddedCaptionsAreOfferedAndTheChoiceSurvivesARestart) {
    using platform::av::MediaTypeClosedCaption;
    items->extraTracks = {simulatedTrack(platform::av::MediaTypeAudio, 2, "mp4a"), simulatedTrack(MediaTypeClosedCaption, 3, "c608", "eng"),
                          simulatedTrack(MediaTypeClosedCaption, 4, "c608", "fra")};
    load();
    play(entries[0]);
    ASSERT_TRUE(playing());
    // Type 3 stands for subtitles and type 2 for audio, the same numbers as in the server's
    // `streamType`.
    ASSERT_EQ(engine->embeddedMediaSelectionOptionsWithType(3).size(), 2u);
    EXPECT_TRUE(engine->embeddedMediaSelectionOptionsWithType(2).empty()) << "only subtitles have embedded options";
    EXPECT_FALSE(engine->selectedEmbeddedMediaSelectionOptionWithType(3));
    struct Case {
        std::string name;
        int option;  // -1: captions off
    };
    // Each choice differs from the one before it, so a restart that brought back the old captions,
    // or none, would be caught. Turning them off is a choice of its own and must survive as well.
    for (const auto& c : std::vector<Case>{{"French captions", 1}, {"captions off again", -1}, {"English captions", 0}}) {
        SCOPED_TRACE(c.name);
        // After a restart the options come from a new player item and may not be there yet.
        // Indexing the list before it is filled would read past its end.
        ASSERT_TRUE(pumpUntil([&] { return engine->embeddedMediaSelectionOptionsWithType(3).size() == 2; }));
        auto choice = c.option < 0 ? nullptr : engine->embeddedMediaSelectionOptionsWithType(3)[size_t(c.option)];
        engine->selectEmbeddedMediaSelectionOptionWithType(choice, 3);
        auto player = engine->player();
        engine->restartCurrentSessionWithReason(VNKPlaybackRestartReason::QualityChange);
        ASSERT_TRUE(restarted(player));
        // The choice is stored for the restart and cleared once it has been put back on the new
        // item, so an empty store together with a finished restart means that the selection can be
        // read.
        ASSERT_TRUE(pumpUntil([&] { return !engine->hasStoredMediaSelectionOptions() && engine->isRestartingPlayback() == false; }))
            << "the stored choice is put back";
        platform::dispatch::RunLoop::main().drain();
        auto selected = engine->selectedEmbeddedMediaSelectionOptionWithType(3);
        EXPECT_EQ(selected ? selected->extendedLanguageTag() : "off", c.option < 0 ? "off" : c.option == 0 ? "eng" : "fra");
    }
}

TEST_F(VideoEngineStreamsTest, MediaInformationComesFromTheTracksOrTheServersBandwidthRecords) {
    auto audio = simulatedTrack(platform::av::MediaTypeAudio, 2, "ac3 ");
    audio.channels = 6;
    // The bit rate is given in bits per second, and the engine divides by 1024, so this track
    // alone yields the 128 expected below.
    audio.bitRate = 128 * 1024;
    items->extraTracks = {audio};
    load();
    play(entries[0]);
    ASSERT_TRUE(playing());
    EXPECT_EQ(engine->currentAudioCodec().value_or(""), "ac3") << "a blank that pads the code is trimmed";
    EXPECT_EQ(engine->currentAudioChannels(), 6);
    EXPECT_EQ(engine->currentBitrate(), 128) << "without records: the tracks' estimate in kilobits";
    // Ninety single steps and not one jump, with the loop drained after each, so that the position
    // is updated along the way as in real playback.
    for (int i = 0; i < 90; ++i) {
        clock->advance(1);
        platform::dispatch::RunLoop::main().drain();
    }
    ASSERT_NEAR(engine->progress(), 90, 1);
    auto answer = [&](const std::string& records) {
        auto container =
            VNKModel::modelWithXMLString<VNKContainer>("<MediaContainer><Bandwidths>" + records + "</Bandwidths></MediaContainer>");
        engine->handleTimelineResponse(std::make_shared<VNKServerTimelineResponse>(container, entries[0], nullptr));
    };
    // Record times are in milliseconds. At 90 s the record from 60 s applies, as the next begins
    // at 120 s, so the rate is 2000 and the resolution 720p.
    answer(R"(<Bandwidth time="0" bandwidth="1000" resolution="480p"/><Bandwidth time="60000" bandwidth="2000" resolution="720p"/>)"
           R"(<Bandwidth time="120000" bandwidth="3000" resolution="1080p"/>)");
    ASSERT_EQ(engine->bandwidthChanges().size(), 3u);
    EXPECT_EQ(engine->currentBitrate(), 2000);
    EXPECT_EQ(engine->currentResolutionDescription().value_or(""), "720p");
    // The new answer replaces the earlier records instead of adding to them. Its first record
    // begins at 100 s, and at 90 s none applies, so the tracks' estimate of 128 is used again.
    answer(R"(<Bandwidth time="100000" bandwidth="5000" resolution="4K"/>)");
    EXPECT_EQ(engine->currentBitrate(), 128) << "before the first record the estimate holds again";
}

TEST_F(VideoEngineTest, APhotoQueueClipPlaysThroughTheImageEnginesVideoEngine) {
    load(VNKContentTypeImage, {"7"});
    // The fixture's own engine is passed in as the one that plays clips, so playing() and the
    // checks on `engine` watch what the image engine makes it do.
    auto photos = vn::make<VNKImagePlaybackEngine>(sessions, engine);
    photos->setLocalPlayer(harness);
    photos->setDelegate(harness);
    // The clip has to be the current object before resume, which then hands it to the video
    // engine. State, duration and pause go through the image engine from there on.
    photos->setCurrentObject(entries[0]);
    photos->resume();
    ASSERT_TRUE(playing());
    EXPECT_TRUE(photos->isChildVideoPlaybackEngineActive());
    EXPECT_EQ(photos->state(), VNKPlayerState::Playing);
    EXPECT_DOUBLE_EQ(photos->duration(), 100);
    photos->pause();
    EXPECT_EQ(engine->state(), VNKPlayerState::Paused);
}

// The user changes the quality again while a restart whose attempt failed waits for its next one:
// the new restart takes its place. The attempt that waited must not rebuild the playback once
// more later on, nor go on failing until it gives up on a film that plays.
TEST_F(VideoEngineTest, ARestartAskedForWhileAnEarlierOneWaitsTakesItsPlace) {
    load();
    ASSERT_TRUE(playForAWhile(entries[0]));
    auto player = engine->player();
    media.script("/video/:/transcode/universal/decision", {500, ""});
    const size_t first = decisions();
    platform::foundation::NotificationCenter::defaultCenter()->post(VNKPlaybackOptionsDidChangeNotification, options);
    // The second probe means that the first attempt has failed and another is due in 5 s. The old
    // player must still be the one that plays.
    ASSERT_TRUE(pumpUntil([&] { return decisions() == first + 1 && probes() == 2; })) << "the first attempt failed and waits";
    ASSERT_EQ(engine->player(), player);

    media.script("/video/:/transcode/universal/decision", {200, directPlayAnswer()});
    // The second change comes while that attempt is waiting. It has to cancel it and begin anew,
    // with its own first attempt due at once.
    platform::foundation::NotificationCenter::defaultCenter()->post(VNKPlaybackOptionsDidChangeNotification, options);
    ASSERT_TRUE(restarted(player));
    ASSERT_TRUE(playing());
    const size_t asked = decisions();
    auto restartedPlayer = engine->player();

    // The server fails again: only an attempt still around would ask it, and fail.
    media.script("/video/:/transcode/universal/decision", {500, ""});
    // A surviving attempt would fail now and go on through the remaining delays of 5, 10, 15 and
    // 15 s, 45 in all. Fifty seconds cover them to the point of giving up, and single steps let
    // each failure schedule the next.
    for (int second = 0; second < 50; ++second) {
        clock->advance(1);
        platform::dispatch::RunLoop::main().drain();
    }
    settle(0.2);
    EXPECT_EQ(decisions(), asked) << "the attempt that waited still ran";
    EXPECT_EQ(engine->player(), restartedPlayer);
    EXPECT_TRUE(playing());
    EXPECT_EQ(
        std::count_if(harness->calls.begin(), harness->calls.end(), [](const std::string& call) { return call.starts_with("error"); }), 0);
}

// A local quality chosen mid-playback also turns the recommended local quality off, and both
// changes tell the engine: the film is still restarted once, with one decision for the new quality.
TEST_F(VideoEngineTest, ALocalQualityChosenWhilePlayingRestartsTheFilmOnce) {
    load();
    std::vector<int64_t> reasons;
    auto token = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKPlaybackEngineDidRestartPlayback, engine.get(),
        [&](const platform::foundation::Notification& n) { reasons.push_back(n.userInfo.objectForKey("restartReason").intValue()); });
    ASSERT_TRUE(playForAWhile(entries[0]));
    auto player = engine->player();
    const size_t asked = decisions();
    const auto quality = VNKVideoEncodingQuality::mostSimilarEncodingQualityWithMaxBitrate(720);
    // This one call changes two options, and each change is posted on its own. The engine must
    // fold both into a single restart.
    options->setVideoEncodingQualityForConnectionRoute(quality, int64_t(VNKConnectionRoute::LAN));
    ASSERT_TRUE(restarted(player));
    ASSERT_TRUE(playing());
    // Gives a second restart the time to reach the server. Counting the decisions right after the
    // first would miss it.
    settle(0.2);
    platform::dispatch::RunLoop::main().drain();
    ASSERT_EQ(decisions(), asked + 1);
    // The decision has to carry the new limit. A restart begun before the quality was stored would
    // ask with the old one and still look like a single restart.
    EXPECT_NE(requestsFor("/video/:/transcode/universal/decision")
                  .back()
                  .query.find("maxVideoBitrate=" + std::to_string(int64_t(quality->maxBitRate()))),
              std::string::npos);
    EXPECT_EQ(reasons, std::vector<int64_t>{1});
    EXPECT_NEAR(engine->progress(), 10, 1);
}

}  // namespace
}  // namespace vorn::test
