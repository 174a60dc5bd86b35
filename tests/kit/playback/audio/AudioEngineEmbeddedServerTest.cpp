// Music from the real embedded server: a fixture album of two tones becomes a play queue on the
// server, the local player hands it to the audio engine, and the sound output's tap counts where
// each track's first and last sample landed. The FLAC pair must follow each other exactly; the
// AAC pair is printed and may differ from its declared lengths by at most one AAC frame. The
// server hears the timelines of the tracks in its queue's order.

#include "kit/content/VNKLibraryManager.h"
#include "kit/content/VNKURIGenerator.h"
#include "kit/model/VNKAppContext.h"
#include "kit/model/VNKContainer.h"
#include "kit/playback/engines/VNKAudioPlaybackEngine.h"
#include "kit/playback/engines/VNKPlaybackComponentFactory.h"
#include "kit/playback/engines/VNKServerTimelineGenerator.h"
#include "kit/playback/local/VNKLocalPlayer.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/playback/players/VNKAirPlayManager.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "kit/servers/VNKDeviceBase.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/sync/VNKSyncedMetadataSource.h"
#include "platform/av/AudioOutput.h"
#include "platform/av/SimulatedMedia.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/kit/playback/EngineOnEmbeddedServer.h"
#include "tests/kit/playback/local/PlayerTestSupport.h"
#include "tests/support/AudioAlbumServer.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <tuple>

namespace vorn::test {
namespace {

class AudioEngineOnEmbeddedServer : public EngineOnEmbeddedServer {
protected:
    AudioEngineOnEmbeddedServer() {
        usePhone("music-client-1");
        player->setPlaybackEnginesFromArray({engine});
    }
    ~AudioEngineOnEmbeddedServer() override { engine->stopWithReason(VNKPlaybackStopReason::Stopped); }

    // Plays the queue and waits, the clock moving, until the engine plays.
    bool playUntilPlaying() {
        play();
        return pumpUntil([&] { return engine->state() == VNKPlayerState::Playing || (advance(0.1), false); });
    }

    // The server as an embedded server device, active, with the album made into a server queue.
    void connectAndQueueTheAlbum(AudioAlbumServer& real) {
        ASSERT_TRUE(real.ready()) << real.error();
        server = deviceFor(real, VNKDeviceType::Embedded);
        ASSERT_TRUE(server);
        ASSERT_FALSE(activate(server));
        ASSERT_TRUE(pumpUntil([&] { return server->state() == VNKDeviceState::Online || (clock->advance(0.1), false); }))
            << int64_t(server->state());
        auto source = server->defaultContentSource();
        servers->selected = source;
        bool refreshed = false;
        libraries->refreshLibrariesForContentSource(source, [&](auto&&, auto&&) { refreshed = true; });
        ASSERT_TRUE(pumpUntil([&] { return refreshed; }));
        ContainerAnswer answer;
        source->containerWithPathCompletionHandler("/library/metadata/" + std::to_string(AudioAlbumServer::albumID), collect(answer));
        ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; }) && answer.container);
        auto album = std::dynamic_pointer_cast<VNKMetadata>(answer.container->metadata().front());
        ASSERT_TRUE(album);
        auto URI = uris->URIForMetadata(*album);
        ASSERT_TRUE(URI);
        auto request = vn::make<VNKPlayQueueURIPlayRequest>(source, VNKContentTypeAudio, URI, nullptr);
        queue = player->playQueueWithContentType(VNKContentTypeAudio);
        int calls = 0;
        platform::ErrorPtr error;
        queue->loadWithContentSourceParameters(source, request->playQueueRequestParameters(), [&](auto&&, const platform::ErrorPtr& e) {
            error = e;
            ++calls;
        });
        ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
        ASSERT_FALSE(error) << error->description();
        ASSERT_EQ(queue->allObjects().size(), 2u);
        ASSERT_TRUE(queue->iden());
    }
    void play() {
        player->playFromCurrentOffsetInPlayQueueWithMediaSelectionOptionsPlaybackOptionsAppContextCompletionHandler(
            queue->currentObject(), queue, nullptr, options, VNKAppContext::playQueueContext(), nullptr);
    }
    // The title of the track the server lists as played by this client, empty when none.
    std::string playingTitle(AudioAlbumServer& real) {
        XmlAnswer answer(real.server().get("/status/sessions").body);
        if (answer.value("/MediaContainer/Track/Player/@machineIdentifier") != "music-client-1") return "";
        return answer.value("/MediaContainer/Track/@title");
    }

    // Plays the whole album; answers the tap's records of its two tracks.
    std::vector<platform::av::AudioTapRecord> playTheAlbum(AudioAlbumServer& real) {
        auto output = platform::av::AudioOutput::shared();
        output->resetTap();
        auto generator = vn::make<VNKServerTimelineGenerator>(player, 5.0);
        play();
        // Playing once the first progress ticks show the track moving.
        EXPECT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing || (advance(0.1), false); })) << int(engine->state());
        const auto first = queue->allObjects()[0], second = queue->allObjects()[1];
        EXPECT_TRUE(pumpUntil([&] { return playingTitle(real) == "Tone A"; })) << playingTitle(real);

        // Ten quiet seconds in, the second track is made and waits behind the first.
        advance(10.3);
        auto platformQueue = [&] { return engine->player()->player()->items(); };
        EXPECT_TRUE(pumpUntil([&] {
            auto items = platformQueue();
            return items.size() == 2 && items[1]->status() == platform::av::PlayerItemStatus::ReadyToPlay;
        }));
        EXPECT_EQ(engine->currentObject(), first);

        advance(2.0);  // across the end of the first track at 12 s
        EXPECT_TRUE(pumpUntil([&] { return engine->currentObject() == second; }));
        // The queue re-reads its window around the new entry from the server, which replaces its
        // entries with equal ones: the item, not the object, is what must follow.
        EXPECT_TRUE(pumpUntil([&] {
            auto current = queue->currentObject();
            return current && current->playQueueItemID() == second->playQueueItemID();
        })) << "the queue moves on in the server's order";
        EXPECT_TRUE(pumpUntil([&] { return playingTitle(real) == "Tone B"; })) << playingTitle(real);

        advance(2.5);  // to the end of the album
        EXPECT_TRUE(pumpUntil([&] { return output->isSettled(); }));
        auto records = output->tapRecords();
        std::erase_if(records, [](const auto& r) { return r.sampleCount == 0; });
        return records;
    }

    std::shared_ptr<VNKLibraryManager> libraries = vn::make<VNKLibraryManager>();
    std::shared_ptr<VNKURIGenerator> uris = vn::make<VNKURIGenerator>(libraries);
    std::shared_ptr<VNKLocalPlayer> player = kitchenPlayer("music-client-1");
    std::shared_ptr<VNKAudioPlaybackEngine> engine = vn::make<VNKAudioPlaybackEngine>(
        playback, std::make_shared<VNKAudioDataSourceFactory>(playback, std::make_shared<VNKNoSyncedMetadataSource>()));
};

TEST_F(AudioEngineOnEmbeddedServer, AFlacAlbumPlaysWithoutAGapInSamples) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    const auto tracks = AudioFixtures::album(".flac");
    AudioAlbumServer real(tracks, "flac");
    connectAndQueueTheAlbum(real);
    ASSERT_FALSE(HasFatalFailure());
    auto records = playTheAlbum(real);
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) EXPECT_TRUE(record.decoded) << record.URL;
    EXPECT_EQ(records[0].sampleCount, tracks[0].samples);
    EXPECT_EQ(records[1].sampleCount, tracks[1].samples);
    const int64_t gap = records[1].firstSample - records[0].lastSample - 1;
    EXPECT_EQ(gap, 0) << "no gap and no overlap";
    EXPECT_EQ(records[1].lastSample + 1 - records[0].firstSample, tracks[0].samples + tracks[1].samples)
        << "the album is the sum of its tracks";
    std::cout << "FLAC transition: first track's last sample " << records[0].lastSample << ", second track's first sample "
              << records[1].firstSample << ", gap " << gap << " samples; counts " << records[0].sampleCount << " + "
              << records[1].sampleCount << " of declared " << tracks[0].samples << " + " << tracks[1].samples << std::endl;
}

// A track heard to its end counts as played once the server hears where it stopped: the 12 s
// track's last playing report (at 10 s) falls short of nine tenths of it, and the 2.5 s one has
// only its first. Reported stopped at 0, neither was ever counted.
TEST_F(AudioEngineOnEmbeddedServer, EveryTrackOfAnAlbumPlayedOutCountsAsPlayed) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    const auto tracks = AudioFixtures::album(".flac");
    AudioAlbumServer real(tracks, "flac");
    connectAndQueueTheAlbum(real);
    ASSERT_FALSE(HasFatalFailure());
    playTheAlbum(real);
    for (size_t i = 0; i < tracks.size(); ++i) {
        const std::string path = "/library/metadata/" + std::to_string(AudioAlbumServer::firstTrackID + int(i));
        auto viewCount = [&] { return XmlAnswer(real.server().get(path).body).value("/MediaContainer/Track/@viewCount"); };
        EXPECT_TRUE(pumpUntil([&] { return viewCount() == "1"; })) << tracks[i].title << " played " << viewCount() << " times";
    }
}

TEST_F(AudioEngineOnEmbeddedServer, AnAacAlbumsTransitionIsWithinOneFrameOfItsDeclaredLengths) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    const auto tracks = AudioFixtures::album(".m4a");
    AudioAlbumServer real(tracks, "aac");
    connectAndQueueTheAlbum(real);
    ASSERT_FALSE(HasFatalFailure());
    auto records = playTheAlbum(real);
    ASSERT_EQ(records.size(), 2u);
    const int64_t gap = records[1].firstSample - records[0].lastSample - 1;
    EXPECT_EQ(gap, 0);
    // Where the second track starts, counted from the first track's first sample.
    const int64_t transition = records[1].firstSample - records[0].firstSample;
    const int64_t transitionOff = transition - tracks[0].samples;
    EXPECT_LE(std::llabs(transitionOff), 1024);
    EXPECT_LE(std::llabs(records[0].sampleCount - tracks[0].samples), 1024);
    EXPECT_LE(std::llabs(records[1].sampleCount - tracks[1].samples), 1024);
    std::cout << "AAC transition: second track starts at sample " << transition << ", declared " << tracks[0].samples << " (off by "
              << transitionOff << "), gap " << gap << "; counts " << records[0].sampleCount << " + " << records[1].sampleCount
              << " of declared " << tracks[0].samples << " + " << tracks[1].samples << std::endl;
}

// Files last a little longer than the length the server lists for them: a length counted in
// whole milliseconds (2.3456 s listed as 2345 ms), or an MP3 without its header, whose encoder's
// padding is heard as part of it. The end of such a track still counts it as played and takes it
// off the server's list of what plays now.
struct OutlastingFile {
    const char* extension;
    const char* codec;
    const char* encoder;
};
void PrintTo(const OutlastingFile& file, std::ostream* out) { *out << file.extension; }

class AudioEngineOnEmbeddedServerWithOutlastingFile : public AudioEngineOnEmbeddedServer,
                                                      public ::testing::WithParamInterface<OutlastingFile> {
protected:
    ~AudioEngineOnEmbeddedServerWithOutlastingFile() override {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("vorn-outlasting-" + std::to_string(getpid()));
};

TEST_P(AudioEngineOnEmbeddedServerWithOutlastingFile, TheTrackCountsAsPlayedAtItsEnd) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    std::filesystem::create_directories(folder);
    std::vector<AudioFixtureTrack> tracks;
    for (const auto& [name, title, seconds, listed] :
         {std::tuple{"tone-a", "Tone A", "12", 12000}, std::tuple{"tone-b", "Tone B", "2.3456", 2345}}) {
        const auto file = folder / (std::string(name) + GetParam().extension);
        MediaFixtures::run("-f lavfi -i sine=frequency=440:sample_rate=44100 -t " + std::string(seconds) + " -ac 2 " + GetParam().encoder +
                           MediaFixtures::exactFlags() + "'" + file.string() + "'");
        tracks.push_back({file, title, 0, listed});
    }
    AudioAlbumServer real(tracks, GetParam().codec);
    connectAndQueueTheAlbum(real);
    ASSERT_FALSE(HasFatalFailure());
    playTheAlbum(real);
    const std::string path = "/library/metadata/" + std::to_string(AudioAlbumServer::firstTrackID + 1);
    auto viewCount = [&] { return XmlAnswer(real.server().get(path).body).value("/MediaContainer/Track/@viewCount"); };
    EXPECT_TRUE(pumpUntil([&] { return viewCount() == "1"; })) << "the short track played " << viewCount() << " times";
    EXPECT_TRUE(pumpUntil([&] { return playingTitle(real).empty(); })) << playingTitle(real) << " is still listed as playing";
}

INSTANTIATE_TEST_SUITE_P(Files, AudioEngineOnEmbeddedServerWithOutlastingFile,
                         ::testing::Values(OutlastingFile{".flac", "flac", "-c:a flac"},
                                           OutlastingFile{".mp3", "mp3", "-c:a libmp3lame -b:a 128k -write_xing 0"}),
                         [](const auto& info) { return std::string(info.param.codec); });

// Another device (a controller of this one) takes the track playing out of the queue on the
// server and has this player reload the queue: the server plays on from the next track, and so
// does this player, instead of playing the removed track out and passing over the next one.
TEST_F(AudioEngineOnEmbeddedServer, ATrackTakenOutOfTheQueueWhileItPlaysGivesWayToTheNextOne) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    AudioAlbumServer real(AudioFixtures::album(".flac"), "flac");
    connectAndQueueTheAlbum(real);
    ASSERT_FALSE(HasFatalFailure());
    auto generator = vn::make<VNKServerTimelineGenerator>(player, 5.0);
    const auto first = queue->allObjects()[0], second = queue->allObjects()[1];
    ASSERT_TRUE(playUntilPlaying()) << int(engine->state());
    ASSERT_TRUE(pumpUntil([&] { return playingTitle(real) == "Tone A"; })) << playingTitle(real);
    advance(3);

    takeOutOnTheServerAndRefresh(real, *player, *first, VNKContentTypeAudio);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(queue->currentObject());
    EXPECT_EQ(queue->currentObject()->playQueueItemID(), second->playQueueItemID());
    EXPECT_TRUE(pumpUntil([&] {
        return (engine->player()->currentlyPlayingQueueItemID() == second->playQueueItemID() && engine->progress() > 0.5) ||
               (advance(0.1), false);
    })) << "the player still plays "
        << engine->player()->currentlyPlayingQueueItemID().value_or("nothing");
    EXPECT_LT(engine->progress(), 2.5);
    EXPECT_TRUE(pumpUntil([&] { return playingTitle(real) == "Tone B"; })) << playingTitle(real);
}

// The same while the track is paused: the next one is put up in its place and waits, paused,
// for the user; it does not start to play by itself.
TEST_F(AudioEngineOnEmbeddedServer, ATrackTakenOutOfTheQueueWhilePausedLeavesTheNextOnePaused) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    AudioAlbumServer real(AudioFixtures::album(".flac"), "flac");
    connectAndQueueTheAlbum(real);
    ASSERT_FALSE(HasFatalFailure());
    auto generator = vn::make<VNKServerTimelineGenerator>(player, 5.0);
    const auto first = queue->allObjects()[0], second = queue->allObjects()[1];
    ASSERT_TRUE(playUntilPlaying()) << int(engine->state());
    advance(3);
    player->pauseWithContentTypeCompletionHandler(VNKContentTypeAudio, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Paused; })) << int(engine->state());

    takeOutOnTheServerAndRefresh(real, *player, *first, VNKContentTypeAudio);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(engine->currentObject());
    EXPECT_EQ(engine->currentObject()->playQueueItemID(), second->playQueueItemID());
    // Once the next track's sound is ready, the player would play it at the next tick.
    ASSERT_TRUE(pumpUntil([&] {
        auto items = engine->player()->player()->items();
        return (engine->player()->currentlyPlayingQueueItemID() == second->playQueueItemID() && !items.empty() &&
                items[0]->status() == platform::av::PlayerItemStatus::ReadyToPlay) ||
               (advance(0.1), false);
    })) << "the player holds "
        << engine->player()->currentlyPlayingQueueItemID().value_or("nothing");
    advance(1);
    EXPECT_NE(engine->state(), VNKPlayerState::Playing) << "the next track started by itself";
    EXPECT_LT(engine->progress(), 0.5);
    player->resumeWithContentTypeCompletionHandler(VNKContentTypeAudio, nullptr);
    EXPECT_TRUE(pumpUntil([&] {
        return (engine->player()->currentlyPlayingQueueItemID() == second->playQueueItemID() && engine->progress() > 0.5) ||
               (advance(0.1), false);
    })) << "resuming plays "
        << engine->player()->currentlyPlayingQueueItemID().value_or("nothing");
}

// Shuffling (here or from a controller) fills the server's queue anew, the track playing under a
// new entry: it plays on where it was, as the same track, and is not stopped and started over.
TEST_F(AudioEngineOnEmbeddedServer, AShuffleWhileATrackPlaysLetsItPlayOn) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    AudioAlbumServer real(AudioFixtures::album(".flac"), "flac");
    connectAndQueueTheAlbum(real);
    ASSERT_FALSE(HasFatalFailure());
    auto generator = vn::make<VNKServerTimelineGenerator>(player, 5.0);
    // The tracks as a list (an album's queue is not shuffled by the server), then another
    // client's queue after this one's rows, so that the refill takes identifiers past both.
    const std::string uuid =
        querySql(real.server().fixture().file(), "select uuid from library_sections where id=" + std::to_string(LibraryContent::kMusic));
    const std::string tracks = std::to_string(AudioAlbumServer::firstTrackID) + "," + std::to_string(AudioAlbumServer::firstTrackID + 1);
    const auto URI = VNKURIGenerator::URIWithLibraryUUIDTypePathParameters(uuid, 10, "/library/metadata/" + tracks, std::nullopt);
    int loads = 0;
    queue->loadWithContentSourceParameters(
        server->defaultContentSource(),
        vn::make<VNKPlayQueueURIPlayRequest>(server->defaultContentSource(), VNKContentTypeAudio, URI, nullptr)
            ->playQueueRequestParameters(),
        [&](auto&&, auto&&) { ++loads; });
    ASSERT_TRUE(pumpUntil([&] { return loads == 1; }));
    ASSERT_EQ(queue->allObjects().size(), 2u);
    ASSERT_EQ(real.server()
                  .request("POST",
                           "/playQueues?type=audio&uri=library%3A%2F%2Fx%2Fitem%2F%252Flibrary%252Fmetadata%252F" +
                               std::to_string(AudioAlbumServer::albumID),
                           {"X-Vorn-Client-Identifier: other"})
                  .status,
              200);
    const auto first = queue->allObjects()[0];
    ASSERT_TRUE(playUntilPlaying()) << int(engine->state());
    ASSERT_TRUE(pumpUntil([&] { return playingTitle(real) == "Tone A"; })) << playingTitle(real);
    advance(3);
    ASSERT_TRUE(pumpUntil([&] { return engine->progress() > 2.5; })) << engine->progress();
    int stops = 0;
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
    ASSERT_NE(queue->currentObject()->playQueueItemID(), first->playQueueItemID()) << "the server kept the entries";
    EXPECT_EQ(queue->currentObject()->key, first->key);
    advance(1);
    EXPECT_GT(engine->progress(), 3.5) << "the track started over";
    EXPECT_EQ(stops, 0) << "the track was reported stopped";
    EXPECT_EQ(playingTitle(real), "Tone A");
}

// A track on repeat starts over as the same entry: the server lists it as playing again.
TEST_F(AudioEngineOnEmbeddedServer, ATrackOnRepeatIsListedAsPlayingEachTimeItStartsOver) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    AudioAlbumServer real(AudioFixtures::album(".flac"), "flac");
    connectAndQueueTheAlbum(real);
    ASSERT_FALSE(HasFatalFailure());
    bool repeating = false;
    queue->setRepeatNotifyingServerWithCompletionHandler(VNKPlayQueueRepeatModeOne, true, [&](auto&&...) { repeating = true; });
    ASSERT_TRUE(pumpUntil([&] { return repeating; }));
    auto generator = vn::make<VNKServerTimelineGenerator>(player, 5.0);
    const auto first = queue->allObjects()[0];
    ASSERT_TRUE(playUntilPlaying()) << int(engine->state());
    ASSERT_TRUE(pumpUntil([&] { return playingTitle(real) == "Tone A"; })) << playingTitle(real);
    advance(13);  // across the end of the 12-second track, into its second run
    ASSERT_TRUE(pumpUntil([&] {
        return (engine->state() == VNKPlayerState::Playing && engine->progress() > 0 && engine->progress() < 5) || (advance(0.1), false);
    })) << engine->progress();
    ASSERT_TRUE(engine->currentObject());
    EXPECT_EQ(engine->currentObject()->playQueueItemID(), first->playQueueItemID()) << "the same track again";
    advance(5.5);
    EXPECT_TRUE(pumpUntil([&] { return playingTitle(real) == "Tone A"; })) << "the second run is not listed";
}

// The user plays a track of another album while a track plays: the new queue's entry becomes
// current before the player starts it. The track heard is reported stopped where it was left,
// with its own length, and the new one is told of from its own start.
TEST_F(AudioEngineOnEmbeddedServer, ATrackPlayedFromANewQueueWhileAnotherPlaysStopsTheOneHeardWhereItWasLeft) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    AudioAlbumServer real(AudioFixtures::album(".flac"), "flac");
    connectAndQueueTheAlbum(real);
    ASSERT_FALSE(HasFatalFailure());
    auto generator = vn::make<VNKServerTimelineGenerator>(player, 5.0);
    ASSERT_TRUE(playUntilPlaying()) << int(engine->state());
    ASSERT_TRUE(pumpUntil([&] { return playingTitle(real) == "Tone A"; })) << playingTitle(real);
    advance(6.4);

    struct Stop {
        std::string ratingKey;
        double progress, duration;
    };
    std::vector<Stop> stops;
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    auto stopped = center->addObserver(VNKPlaybackEngineDidStopPlaying, engine.get(), [&](const platform::foundation::Notification& n) {
        auto item = std::dynamic_pointer_cast<VNKMetadata>(
            n.userInfo.objectForKey(VNKPlayerMetadataUserInfoKey).objectAs<platform::runtime::Object>());
        stops.push_back({item ? item->ratingKey.value_or("") : "", engine->progress(), engine->duration()});
    });
    std::vector<double> progressWhenCurrent;
    auto current = center->addObserver(VNKPlayQueueCurrentObjectDidChange, queue.get(),
                                       [&](const auto&) { progressWhenCurrent.push_back(engine->progress()); });

    const std::string firstKey = std::to_string(AudioAlbumServer::firstTrackID),
                      secondKey = std::to_string(AudioAlbumServer::firstTrackID + 1);
    ContainerAnswer answer;
    server->defaultContentSource()->containerWithPathCompletionHandler("/library/metadata/" + secondKey, collect(answer));
    ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; }) && answer.container);
    auto track = std::dynamic_pointer_cast<VNKMetadata>(answer.container->metadata().front());
    ASSERT_TRUE(track);
    auto request =
        vn::make<VNKPlayQueueURIPlayRequest>(server->defaultContentSource(), VNKContentTypeAudio, uris->URIForMetadata(*track), nullptr);
    int completions = 0;
    player->playWithRequestCompletionHandler(request, [&](auto&&...) { ++completions; });
    ASSERT_TRUE(pumpUntil([&] { return completions == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return playingTitle(real) == "Tone B" || (advance(0.1), false); })) << playingTitle(real);
    stopped.invalidate();
    current.invalidate();

    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].ratingKey, firstKey) << "the track heard is the one stopped";
    EXPECT_NEAR(stops[0].progress, 6.4, 0.3);
    EXPECT_NEAR(stops[0].duration, 12, 0.1);
    ASSERT_FALSE(progressWhenCurrent.empty());
    EXPECT_LT(progressWhenCurrent.front(), 0.5) << "the new track is heard from its own start";
}

}  // namespace
}  // namespace vorn::test
