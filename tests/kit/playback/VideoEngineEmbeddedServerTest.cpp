// The main road against the real embedded server: a film of the fixture library plays through
// the local player and the video engine, once as an item of the embedded server (played directly
// without asking) and once from the same server met as a standard server (whose decision answers
// direct play). The player stand-in reads the part over loopback and decodes its first frame; the
// server hears the timelines and keeps the viewing position.

#include "kit/content/VNKURIGenerator.h"
#include "kit/model/VNKAppContext.h"
#include "kit/model/VNKContainer.h"
#include "kit/playback/engines/VNKPlaybackComponentFactory.h"
#include "kit/playback/engines/VNKServerTimelineGenerator.h"
#include "kit/playback/engines/VNKVideoPlaybackEngine.h"
#include "kit/playback/local/VNKLocalPlayer.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/playback/players/VNKAirPlayManager.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/sync/VNKSyncedMetadataSource.h"
#include "platform/av/SimulatedMedia.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/kit/playback/EngineOnEmbeddedServer.h"
#include "tests/kit/playback/local/PlayerTestSupport.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/MediaPartServer.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

// The fixture of the video tests: a local player whose one engine is a real video engine, over the
// server, options and clock of the base class. A test first fills the queue, through connect,
// queueThreeFilms or a request of its own, and only then plays.
class VideoEngineOnEmbeddedServer : public EngineOnEmbeddedServer {
protected:
    VideoEngineOnEmbeddedServer() {
        // The same identifier as the player's below: devices are met under it, and the tests look
        // for it in the server's list of sessions. It has to be set before deviceFor, which makes
        // the device with these components.
        usePhone("film-client-1");
        player->setPlaybackEnginesFromArray({engine});
    }
    ~VideoEngineOnEmbeddedServer() override {
        // Stopped here, while the player, the queue, the server and the clock still exist; the
        // base destructor then closes the shared option stores.
        if (engine) engine->stopWithReason(VNKPlaybackStopReason::Stopped);
    }

    // The server as a device of that type, active, with the film loaded as the video queue's
    // only entry.
    bool connect(MediaPartServer& real, VNKDeviceType type) {
        // The member must be set before activateAndLoad, which activates and selects whatever
        // server it holds.
        server = deviceFor(real, type);
        if (!server) return false;
        container = activateAndLoad("/library/metadata/" + std::to_string(MediaPartServer::partID));
        if (!container) return false;
        queue = player->playQueueWithContentType(VNKContentTypeVideo);
        // The queue is filled from the loaded container, with its first entry as the current one,
        // rather than from a queue the server made. So a queue filled this way is no use to
        // takeOutOnTheServerAndRefresh, which needs the server's queue identifier.
        queue->populateVirtuallyWithContainerMetadata(container, std::dynamic_pointer_cast<VNKMetadata>(container->metadata().front()));
        return queue->currentObject() != nullptr;
    }
    void play() {
        // Plays whatever entry is current at the time of the call. No completion is passed, so
        // callers wait for the engine's state instead.
        player->playFromCurrentOffsetInPlayQueueWithMediaSelectionOptionsPlaybackOptionsAppContextCompletionHandler(
            queue->currentObject(), queue, nullptr, options, VNKAppContext::playQueueContext(), nullptr);
    }
    // The server's sessions as it lists them now.
    XmlAnswer sessions(MediaPartServer& real) { return XmlAnswer(real.server().get("/status/sessions").body); }

    // 1 → 4 → 2 with the first frame decoded, progress into viewOffset, pause 3 and resume 2.
    void playsThroughTheEngine() {
        std::vector<VNKPlayerState> states;
        // Registered before the film starts, so that the first state seen is the buffering one and
        // not a later one.
        auto token = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
            VNKPlaybackEngineStateDidChange, engine.get(), [&](const auto&) { states.push_back(engine->state()); });
        EXPECT_EQ(engine->state(), VNKPlayerState::Stopped);
        play();
        // On a timeout the message carries the item's own error, if there is one, which tells a
        // part that couldn't be read from an engine that is merely stuck.
        ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing; }))
            << "state " << int(engine->state())
            << (engine->player() && engine->player()->currentItem() && engine->player()->currentItem()->error()
                    ? engine->player()->currentItem()->error()->description()
                    : "");
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.front(), VNKPlayerState::Buffering);
        EXPECT_EQ(states.back(), VNKPlayerState::Playing);
        auto item = engine->player()->currentItem();
        ASSERT_TRUE(item);
        EXPECT_TRUE(item->hasVideoFrame());
        // The library gives the film 90000 ms; the engine counts in seconds.
        EXPECT_NEAR(engine->duration(), 90, 0.5);

        // Thirty ticks of a tenth of a second. The queue's entry follows in seconds too, while the
        // server's XML gives positions in milliseconds.
        advance(3);
        EXPECT_NEAR(queue->currentObject()->viewOffset, 3, 0.2);
        EXPECT_NEAR(engine->progress(), 3, 0.2);
        player->pauseWithContentTypeCompletionHandler(VNKContentTypeVideo, nullptr);
        // Checked without pumping: a pause has to show in the state as soon as the call returns,
        // whereas the resume below may take some turns of the loop.
        EXPECT_EQ(engine->state(), VNKPlayerState::Paused);
        advance(2);
        EXPECT_NEAR(engine->progress(), 3, 0.2) << "a paused film stays where it is";
        player->resumeWithContentTypeCompletionHandler(VNKContentTypeVideo, nullptr);
        // The film is left playing at about 3 s, and the positions a caller expects afterwards
        // count from there.
        ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing; }));
    }

    // Two more films on the same file, and the three of them made into a server queue, loaded.
    void queueThreeFilms(MediaPartServer& real) {
        // Each identifier serves as metadata item, media item and part alike. The media and part
        // rows are copied from film 9700, so the new films point at the same file; the streams are
        // written out, one h264 video and one stereo aac audio. This comes before the device is
        // made, so the server has the films by the time it is asked for them.
        for (const std::string id : {"9701", "9702"}) {
            // An empty answer means the statements went through. A failed assertion leaves only
            // this helper, so callers must check for a fatal failure before they go on.
            ASSERT_EQ(
                execSql(real.server().fixture().file(),
                        "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort, duration) values (" +
                            id + ",1,1,'g" + id + "','Film " + id + "','Film " + id +
                            "',90000);"
                            "insert into media_items (id, library_section_id, metadata_item_id, container, video_codec, audio_codec, "
                            "audio_channels, width, height, duration, bitrate) select " +
                            id + ",1," + id +
                            ",container, video_codec, audio_codec, audio_channels, width, height, duration, bitrate from media_items "
                            "where id=9700;"
                            "insert into media_parts (id, media_item_id, hash, file, duration, extra_data) select " +
                            id + "," + id + ",'h" + id +
                            "',file,duration,extra_data from media_parts where id=9700;"
                            "insert into media_streams (stream_type_id, media_item_id, media_part_id, \"index\", codec, channels) "
                            "values (1," +
                            id + "," + id + ",0,'h264',0),(2," + id + "," + id + ",1,'aac',2)"),
                "");
        }
        server = deviceFor(real, VNKDeviceType::Standard);
        ASSERT_TRUE(server);
        // Called for the activation and the selection of the server; the container it answers is
        // only checked, not kept.
        ASSERT_TRUE(activateAndLoad("/library/metadata/9700"));
        const std::string uuid = querySql(real.server().fixture().file(), "select uuid from library_sections where id=1");
        // One URI names all three films by a comma-separated path. The request is never played: it
        // only supplies the parameters for the load, so the queue is ready while the engine is
        // still stopped, and a test can set up its generator before it calls play.
        auto request = vn::make<VNKPlayQueueURIPlayRequest>(
            server->defaultContentSource(), VNKContentTypeVideo,
            VNKURIGenerator::URIWithLibraryUUIDTypePathParameters(uuid, 1, "/library/metadata/9700,9701,9702", std::nullopt), nullptr);
        queue = player->playQueueWithContentType(VNKContentTypeVideo);
        int calls = 0;
        queue->loadWithContentSourceParameters(server->defaultContentSource(), request->playQueueRequestParameters(),
                                               [&](auto&&, auto&&) { ++calls; });
        ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
        ASSERT_EQ(queue->allObjects().size(), 3u);
        // The identifier shows that the queue is one the server keeps; taking an entry out on the
        // server dereferences it.
        ASSERT_TRUE(queue->iden());
    }

    std::shared_ptr<VNKContainer> container;
    std::shared_ptr<VNKLocalPlayer> player = kitchenPlayer("film-client-1");
    // The component factory fills three roles of the engine at once. It is a member of the base
    // class and therefore ready when this initialiser runs.
    std::shared_ptr<VNKVideoPlaybackEngine> engine = vn::make<VNKVideoPlaybackEngine>(playback, playback, playback);
};

// Goes through the shared run with the server met as an embedded device, then checks that the
// session holds a single item and that it is not transcoded.
TEST_F(VideoEngineOnEmbeddedServer, AnItemOfTheEmbeddedServerPlaysDirectlyWithoutADecision) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    MediaPartServer real(MediaFixtures::shared().film(), MediaPartServer::MovieFacts{"mp4", 160, 120, 90000});
    ASSERT_TRUE(real.ready()) << real.error();
    ASSERT_TRUE(connect(real, VNKDeviceType::Embedded));
    playsThroughTheEngine();
    ASSERT_TRUE(engine->playbackSession());
    auto items = engine->playbackSession()->items();
    ASSERT_TRUE(items && items->size() == 1u);
    EXPECT_FALSE(items->front()->isTranscoded());
    EXPECT_FALSE(engine->serverRouteObserver()) << "the embedded server's route is not watched";
}

// The same film with the server met as a standard device, followed from the first frame to the
// stop through what the server itself lists. The film stands at about 3 s after the shared run,
// then at 9, 19 and 74 s.
TEST_F(VideoEngineOnEmbeddedServer, AStandardServersDecisionPlaysDirectlyAndHearsTheTimelines) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    MediaPartServer real(MediaFixtures::shared().film(), MediaPartServer::MovieFacts{"mp4", 160, 120, 90000});
    ASSERT_TRUE(real.ready()) << real.error();
    ASSERT_TRUE(connect(real, VNKDeviceType::Standard));
    // Made before the film starts, so that it is there for the first state change, and held by the
    // test to the end: it is what reports the player to the server.
    auto generator = vn::make<VNKServerTimelineGenerator>(player, 5.0);
    playsThroughTheEngine();
    ASSERT_TRUE(engine->playbackSession());
    EXPECT_EQ(engine->playbackSession()->items()->front()->URLString().value_or(""), "/library/parts/9700/file.mp4");
    // Direct play reads as direct play for the part and as a copy of each stream.
    EXPECT_EQ(player->currentPlaybackDecisionWithContentType(VNKContentTypeVideo), 1);
    EXPECT_EQ(player->currentVideoDecisionWithContentType(VNKContentTypeVideo), 1);
    EXPECT_EQ(player->currentAudioDecisionWithContentType(VNKContentTypeVideo), 1);
    EXPECT_TRUE(engine->serverRouteObserver());

    // The session is listed with this client, its position following the virtual clock.
    auto offset = [&] {
        // Milliseconds, or -1 while the first listed session is not this client's. A listed
        // session without a position reads as 0, so neither case can meet the lower bounds below.
        auto answer = sessions(real);
        if (answer.value("/MediaContainer/Video/Player/@machineIdentifier") != "film-client-1") return -1;
        return std::atoi(answer.value("/MediaContainer/Video/@viewOffset").c_str());
    };
    advance(6);
    // The film is at 3 + 6 = 9 s; the bound leaves 2 s for a report that lags behind. The next one
    // does the same for 19 s.
    ASSERT_TRUE(pumpUntil([&] { return offset() >= 7000; })) << offset();
    advance(10);
    ASSERT_TRUE(pumpUntil([&] { return offset() >= 17000; })) << offset();
    EXPECT_EQ(sessions(real).value("/MediaContainer/Video/Player/@state"), "playing");

    // Pausing reports at once.
    player->pauseWithContentTypeCompletionHandler(VNKContentTypeVideo, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return sessions(real).value("/MediaContainer/Video/Player/@state") == "paused"; }));
    EXPECT_TRUE(generator->hasPausedTimer());
    player->resumeWithContentTypeCompletionHandler(VNKContentTypeVideo, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing; }));

    // Past the server's minimum, then a stop: the session ends and the position stays.
    advance(55);
    // 19 + 55 = 74 s, which is still short of nine tenths of the film (81 s), so the stop leaves a
    // position to resume from.
    ASSERT_TRUE(pumpUntil([&] { return offset() >= 70000; })) << offset();
    player->stopWithContentTypeReasonCompletionHandler(VNKContentTypeVideo, VNKPlaybackStopReason::Stopped, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return sessions(real).value("/MediaContainer/@size") == "0"; }));
    // Read from the library item, since the session is gone by now. The upper bound makes sure
    // that the position kept is the 74 s reached and not the film's end.
    auto item = XmlAnswer(real.server().get("/library/metadata/9700").body);
    const int kept = std::atoi(item.value("/MediaContainer/Video/@viewOffset").c_str());
    EXPECT_GE(kept, 70000);
    EXPECT_LE(kept, 75000);
}

// On repeat, the film that played out starts again as the same entry of the queue: the server
// hears each run as a playback of its own, and counts both.
TEST_F(VideoEngineOnEmbeddedServer, AFilmOnRepeatIsHeardAndCountedEachTimeItPlays) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    MediaPartServer real(MediaFixtures::shared().film(), MediaPartServer::MovieFacts{"mp4", 160, 120, 90000});
    ASSERT_TRUE(real.ready()) << real.error();
    ASSERT_TRUE(connect(real, VNKDeviceType::Standard));
    auto generator = vn::make<VNKServerTimelineGenerator>(player, 5.0);
    // Set before the film starts, so that it already holds when the first run reaches its end.
    queue->setRepeat(VNKPlayQueueRepeatModeOne);
    play();
    ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing; }));

    // Only a session in the playing state counts; a paused, buffering or missing one gives -1 and
    // keeps the caller waiting.
    auto offset = [&] {
        auto answer = sessions(real);
        if (answer.value("/MediaContainer/Video/Player/@state") != "playing") return -1;
        return std::atoi(answer.value("/MediaContainer/Video/@viewOffset").c_str());
    };
    auto viewCount = [&] { return XmlAnswer(real.server().get("/library/metadata/9700").body).value("/MediaContainer/Video/@viewCount"); };
    // Five seconds at a time, each step heard by the server before the next.
    auto playOn = [&](int steps) {
        for (int step = 0; step < steps; ++step) {
            advance(5);
            // The engine's seconds as milliseconds, to compare with what the server heard.
            const int position = int(engine->progress() * 1000);
            if (!pumpUntil([&] {
                    const int heard = offset();
                    // The check for a negative value is needed: right after a restart the position
                    // may be, say, 500, and -1 would then lie within the 1000 ms allowed.
                    return heard >= 0 && std::abs(heard - position) <= 1000;
                }))
                return false;
        }
        return true;
    };
    // 17 steps of 5 s bring the film to 85 s, past nine tenths of its 90 s but before its end, so
    // the first view is counted while the film still plays.
    ASSERT_TRUE(playOn(17)) << offset();
    EXPECT_EQ(viewCount(), "1");
    advance(5);
    // The last 5 s take the film to its end. The state alone would not tell the second run from
    // the first; the low progress does.
    ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing && engine->progress() < 5; })) << "the film starts again";
    // The second run is followed just as far, to 85 s. Were it heard as a continuation of the
    // first, the count would stay at 1.
    ASSERT_TRUE(playOn(17)) << "the second run is heard: " << offset();
    EXPECT_EQ(viewCount(), "2");
}

// Seeking to the end finishes the film at once, with no report between the seek and its end:
// the stopped report is what tells the server how far it went.
TEST_F(VideoEngineOnEmbeddedServer, AFilmSeekedToItsEndIsCountedAsPlayedWhenTheNextOneStarts) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    MediaPartServer real(MediaFixtures::shared().film(), MediaPartServer::MovieFacts{"mp4", 160, 120, 90000});
    ASSERT_TRUE(real.ready()) << real.error();
    // A second film on the same file.
    ASSERT_EQ(execSql(real.server().fixture().file(),
                      "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort, duration) "
                      "values (9701,1,1,'g9701','Second','Second',90000);"
                      "insert into media_items (id, library_section_id, metadata_item_id, container, video_codec, audio_codec, "
                      "audio_channels, width, height, duration, bitrate) select 9701,1,9701,container, video_codec, audio_codec, "
                      "audio_channels, width, height, duration, bitrate from media_items where id=9700;"
                      "insert into media_parts (id, media_item_id, hash, file, duration, extra_data) "
                      "select 9701,9701,'h9701',file,duration,extra_data from media_parts where id=9700;"
                      "insert into media_streams (stream_type_id, media_item_id, media_part_id, \"index\", codec, channels) "
                      "values (1,9701,9701,0,'h264',0),(2,9701,9701,1,'aac',2)"),
              "");
    server = deviceFor(real, VNKDeviceType::Standard);
    ASSERT_TRUE(server);
    // Both films come in one container, the first of them current and the second next in the
    // queue.
    container = activateAndLoad("/library/metadata/9700,9701");
    ASSERT_TRUE(container && container->metadata().size() == 2u);
    queue = player->playQueueWithContentType(VNKContentTypeVideo);
    queue->populateVirtuallyWithContainerMetadata(container, std::dynamic_pointer_cast<VNKMetadata>(container->metadata().front()));
    auto generator = vn::make<VNKServerTimelineGenerator>(player, 5.0);
    play();
    ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing; }));
    auto film = [&](int id) { return XmlAnswer(real.server().get("/library/metadata/" + std::to_string(id)).body); };
    advance(10);
    // The server must have heard exactly 10 s before the seek. That is far from enough to count
    // the film as played, so a count seen later can only come from what is reported after it.
    ASSERT_TRUE(pumpUntil([&] { return sessions(real).value("/MediaContainer/Video/@viewOffset") == "10000"; }));

    // In seconds, and well past the 90 s of the film, so the seek goes to its end.
    player->seekToWithContentTypeCompletionHandler(200, VNKContentTypeVideo, nullptr);
    // The film's end is noticed as virtual time passes, so the clock has to move before there is
    // anything to wait for.
    advance(1);
    ASSERT_TRUE(pumpUntil([&] {
        auto current = queue->currentObject();
        return current && current->ratingKey == "9701" && engine->state() == VNKPlayerState::Playing;
    }));
    // The count is polled, as the report may reach the server after the next film has started. On
    // failure the message shows the position the server kept instead.
    EXPECT_TRUE(pumpUntil([&] { return film(9700).value("/MediaContainer/Video/@viewCount") == "1"; }))
        << film(9700).value("/MediaContainer/Video/@viewOffset");
    // An absent attribute reads as an empty string: the second film has only just begun and has no
    // views.
    EXPECT_EQ(film(9701).value("/MediaContainer/Video/@viewCount"), "");
}

// A controller (another device) takes the film playing out of the server's queue and has this
// player reload it: the next film plays, from its start, instead of the removed one playing on
// and the next one being passed over, reported completed.
TEST_F(VideoEngineOnEmbeddedServer, AFilmTakenOutOfTheQueueWhileItPlaysGivesWayToTheNextOne) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    MediaPartServer real(MediaFixtures::shared().film(), MediaPartServer::MovieFacts{"mp4", 160, 120, 90000});
    ASSERT_TRUE(real.ready()) << real.error();
    queueThreeFilms(real);
    ASSERT_FALSE(HasFatalFailure());
    // Copies of the pointers, taken before the reload changes the queue's entries; the removal and
    // the comparison below need them.
    const auto first = queue->allObjects()[0], second = queue->allObjects()[1];
    auto generator = vn::make<VNKServerTimelineGenerator>(player, 5.0);
    play();
    ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing; }));
    // Ten seconds in, so that the next film starting from its beginning can be told from one that
    // takes over this position.
    advance(10);

    takeOutOnTheServerAndRefresh(real, *player, *first, VNKContentTypeVideo);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(queue->currentObject());
    EXPECT_EQ(queue->currentObject()->playQueueItemID(), second->playQueueItemID());
    // The film the engine's session holds, which may lag behind the queue's current entry; empty
    // while there is no session or it has no metadata.
    auto playing = [&] {
        auto session = engine->playbackSession();
        auto metadata = session ? session->metadata() : nullptr;
        return metadata ? metadata->ratingKey.value_or("") : std::string();
    };
    // The comma expression moves virtual time on by a tenth of a second after each failed look and
    // still yields false. Waiting alone would not do, because the player's ticks come only with
    // the clock.
    EXPECT_TRUE(pumpUntil([&] { return (playing() == "9701" && engine->state() == VNKPlayerState::Playing) || (advance(0.1), false); }))
        << "the player plays " << playing();
    EXPECT_LT(engine->progress(), 5);
    // From under 5 s the film gets to less than 65 s, and nine tenths of it would be 81 s, so a
    // count here could only come from a false report of completion.
    advance(60);  // short of nine tenths of the next film
    auto film = [&](int id) { return XmlAnswer(real.server().get("/library/metadata/" + std::to_string(id)).body); };
    EXPECT_EQ(film(9701).value("/MediaContainer/Video/@viewCount"), "") << "the next film counted as played before it was seen";
}

// The same while the film is paused: the next one is put up in its place and waits, paused, for
// the user; it does not start to play by itself.
TEST_F(VideoEngineOnEmbeddedServer, AFilmTakenOutOfTheQueueWhilePausedLeavesTheNextOnePaused) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    MediaPartServer real(MediaFixtures::shared().film(), MediaPartServer::MovieFacts{"mp4", 160, 120, 90000});
    ASSERT_TRUE(real.ready()) << real.error();
    queueThreeFilms(real);
    ASSERT_FALSE(HasFatalFailure());
    const auto first = queue->allObjects()[0];
    auto generator = vn::make<VNKServerTimelineGenerator>(player, 5.0);
    play();
    ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing; }));
    advance(10);
    player->pauseWithContentTypeCompletionHandler(VNKContentTypeVideo, nullptr);
    // The removal must find the film already paused, or this would repeat the test of a playing
    // one.
    ASSERT_EQ(engine->state(), VNKPlayerState::Paused);

    takeOutOnTheServerAndRefresh(real, *player, *first, VNKContentTypeVideo);
    ASSERT_FALSE(HasFatalFailure());
    auto playing = [&] {
        auto session = engine->playbackSession();
        auto metadata = session ? session->metadata() : nullptr;
        return metadata ? metadata->ratingKey.value_or("") : std::string();
    };
    // Once the next film is loaded, the player would play it at the next tick.
    ASSERT_TRUE(pumpUntil([&] {
        // Ready to play is the moment that matters: before it, a film that stands still proves
        // nothing, since it could not have started anyway.
        auto item = engine->player() ? engine->player()->currentItem() : nullptr;
        return (playing() == "9701" && item && item->status() == platform::av::PlayerItemStatus::ReadyToPlay) || (advance(0.1), false);
    })) << "the player holds "
        << playing();
    // Had the film started by itself it would be about 2 s in by now; both the state and the
    // progress are checked for that.
    advance(2);
    EXPECT_NE(engine->state(), VNKPlayerState::Playing) << "the next film started by itself";
    EXPECT_LT(engine->progress(), 0.5);
    player->resumeWithContentTypeCompletionHandler(VNKContentTypeVideo, nullptr);
    // The progress has to grow as well, which shows that the film put up while paused really runs
    // once the user resumes.
    EXPECT_TRUE(pumpUntil([&] {
        return (engine->state() == VNKPlayerState::Playing && engine->progress() > 0.5) || (advance(0.1), false);
    })) << int(engine->state());
}

// Shuffling the films fills the server's queue anew, the film playing under a new entry: it
// plays on where it was, and is not stopped and started over from its beginning.
TEST_F(VideoEngineOnEmbeddedServer, AShuffleWhileAFilmPlaysLetsItPlayOn) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    MediaPartServer real(MediaFixtures::shared().film(), MediaPartServer::MovieFacts{"mp4", 160, 120, 90000});
    ASSERT_TRUE(real.ready()) << real.error();
    queueThreeFilms(real);
    ASSERT_FALSE(HasFatalFailure());
    // Another client's queue after this one's rows, so that the refill takes identifiers past both.
    ASSERT_EQ(real.server()
                  .request("POST", "/playQueues?type=video&uri=library%3A%2F%2Fx%2Fitem%2F%252Flibrary%252Fmetadata%252F9701",
                           {"X-Vorn-Client-Identifier: other"})
                  .status,
              200);
    // The entry before the shuffle, kept to compare its identifier and its key with those of the
    // entry that replaces it.
    const auto first = queue->allObjects()[0];
    auto generator = vn::make<VNKServerTimelineGenerator>(player, 5.0);
    play();
    ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing; }));
    advance(10);
    int stops = 0;
    // Added once the film plays, so that any stop it counts comes from the shuffle or after it.
    auto observer = platform::foundation::NotificationCenter::defaultCenter()->addObserver(VNKPlaybackEngineDidStopPlaying, engine.get(),
                                                                                           [&](const auto&) { ++stops; });

    bool shuffled = false;
    platform::ErrorPtr refused;
    queue->setShuffleNotifyingServerWithCompletionHandler(true, true, [&](auto&&, const platform::ErrorPtr& error) {
        refused = error;
        shuffled = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return shuffled; }));
    ASSERT_FALSE(refused) << refused->description();
    ASSERT_TRUE(queue->currentObject());
    // The condition the test rests on: with the old identifiers kept, the engine would see no
    // change of entry and the checks below would pass for nothing.
    ASSERT_NE(queue->currentObject()->playQueueItemID(), first->playQueueItemID()) << "the server kept the entries";
    EXPECT_EQ(queue->currentObject()->key, first->key);
    advance(1);
    // 10 s before the shuffle and 1 s after it make about 11 s; a film started over would stand at
    // about 1 s.
    EXPECT_GT(engine->progress(), 10.5) << "the film started over";
    EXPECT_EQ(stops, 0) << "the film was reported stopped";
    auto session = engine->playbackSession();
    EXPECT_EQ(session && session->metadata() ? session->metadata()->ratingKey.value_or("") : "", "9700");
}

// The user plays another film while one plays: the new queue's entry becomes current before the
// engine starts it. The film seen is reported stopped where it was left, and the new one is told
// of from its own start.
TEST_F(VideoEngineOnEmbeddedServer, AFilmPlayedFromANewQueueWhileAnotherPlaysStopsTheOneSeenWhereItWasLeft) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    MediaPartServer real(MediaFixtures::shared().film(), MediaPartServer::MovieFacts{"mp4", 160, 120, 90000});
    ASSERT_TRUE(real.ready()) << real.error();
    // Another film on the same file, half as long by its library entry.
    ASSERT_EQ(execSql(real.server().fixture().file(),
                      "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort, duration) values "
                      "(9701,1,1,'g9701','Film 9701','Film 9701',45000);"
                      "insert into media_items (id, library_section_id, metadata_item_id, container, video_codec, audio_codec, "
                      "audio_channels, width, height, duration, bitrate) select 9701,1,9701,container, video_codec, audio_codec, "
                      "audio_channels, width, height, duration, bitrate from media_items where id=9700;"
                      "insert into media_parts (id, media_item_id, hash, file, duration, extra_data) select 9701,9701,'h9701',file,"
                      "duration,extra_data from media_parts where id=9700;"
                      "insert into media_streams (stream_type_id, media_item_id, media_part_id, \"index\", codec, channels) values "
                      "(1,9701,9701,0,'h264',0),(2,9701,9701,1,'aac',2)"),
              "");
    server = deviceFor(real, VNKDeviceType::Standard);
    ASSERT_TRUE(server);
    ASSERT_TRUE(activateAndLoad("/library/metadata/9700"));
    const std::string uuid = querySql(real.server().fixture().file(), "select uuid from library_sections where id=1");
    // Plays one film by its library URI and waits for the completion. It answers only whether the
    // completion came; an error passed to it is ignored, and the waits for the engine would show
    // the failure.
    auto playFilm = [&](const std::string& id) {
        auto request = vn::make<VNKPlayQueueURIPlayRequest>(
            server->defaultContentSource(), VNKContentTypeVideo,
            VNKURIGenerator::URIWithLibraryUUIDTypePathParameters(uuid, 1, "/library/metadata/" + id, std::nullopt), nullptr);
        int completions = 0;
        player->playWithRequestCompletionHandler(request, [&](auto&&...) { ++completions; });
        return pumpUntil([&] { return completions == 1; });
    };
    // The player's video queue is taken once and observed below, so both films have to go through
    // this same object.
    queue = player->playQueueWithContentType(VNKContentTypeVideo);
    auto generator = vn::make<VNKServerTimelineGenerator>(player, 5.0);
    ASSERT_TRUE(playFilm("9700"));
    ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing; }));
    advance(10);

    struct Stop {
        std::string ratingKey;
        double progress, duration;
    };
    std::vector<Stop> stops;
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    // Progress and duration are read while the notification is being delivered, because afterwards
    // the engine moves on to the new film. A notification without metadata is recorded with an
    // empty key and so fails the comparison.
    auto stopped = center->addObserver(VNKPlaybackEngineDidStopPlaying, engine.get(), [&](const platform::foundation::Notification& n) {
        auto item = std::dynamic_pointer_cast<VNKMetadata>(
            n.userInfo.objectForKey(VNKPlayerMetadataUserInfoKey).objectAs<platform::runtime::Object>());
        stops.push_back({item ? item->ratingKey.value_or("") : "", engine->progress(), engine->duration()});
    });
    std::vector<double> progressWhenCurrent;
    // Notes where the engine says it is at each change of the current entry, the moment when the
    // old film's 10 s could be taken for the new film's position.
    auto current = center->addObserver(VNKPlayQueueCurrentObjectDidChange, queue.get(),
                                       [&](const auto&) { progressWhenCurrent.push_back(engine->progress()); });
    ASSERT_TRUE(playFilm("9701"));
    auto playing = [&] {
        auto session = engine->playbackSession();
        auto metadata = session ? session->metadata() : nullptr;
        return metadata ? metadata->ratingKey.value_or("") : std::string();
    };
    ASSERT_TRUE(pumpUntil([&] { return (playing() == "9701" && engine->state() == VNKPlayerState::Playing) || (advance(0.1), false); }))
        << "the player plays " << playing();
    // Both observers write into locals of this test, and the fixture's destructor stops the engine
    // after those are gone, so they end here.
    stopped.invalidate();
    current.invalidate();

    // Exactly one stop: none reported twice, and none for the new film.
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].ratingKey, "9700") << "the film seen is the one stopped";
    EXPECT_NEAR(stops[0].progress, 10, 0.5);
    // The new film has 45 s in the library, so about 90 s shows that the duration reported with
    // the stop is still that of the film seen.
    EXPECT_NEAR(stops[0].duration, 90, 0.5);
    ASSERT_FALSE(progressWhenCurrent.empty());
    // The first change of the current entry is the one that counts: by then the engine must no
    // longer give the 10 s of the film left behind.
    EXPECT_LT(progressWhenCurrent.front(), 0.5) << "the new film is seen from its own start";
}

}  // namespace
}  // namespace vorn::test
