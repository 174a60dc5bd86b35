// Stream selection against the real embedded server: the fixture movie with three audio tracks
// and a text track is a part of the fixture library; choosing its second audio stream is sent to
// the server, restarts playback, and the player stand-in then plays only the second audio track.

#include "kit/model/VNKAppContext.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKStream.h"
#include "kit/playback/engines/VNKPlaybackComponentFactory.h"
#include "kit/playback/engines/VNKVideoPlaybackEngine.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/sessions/VNKPlaybackSession.h"
#include "kit/sync/VNKSyncedMetadataSource.h"
#include "platform/av/SimulatedMedia.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/kit/playback/EngineOnEmbeddedServer.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/MediaPartServer.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/EngineHarness.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

class VideoStreamsOnEmbeddedServer : public EngineOnEmbeddedServer {
protected:
    VideoStreamsOnEmbeddedServer() {
        engine->setLocalPlayer(harness);
        engine->setDelegate(harness);
    }
    ~VideoStreamsOnEmbeddedServer() override { engine->stopWithReason(VNKPlaybackStopReason::Stopped); }

    // The movie's streams as a library scan records them: three audio streams and a subtitle
    // stream beside the video (MediaPartServer records the video and the first audio stream).
    static std::string recordStreams(MediaPartServer& real) {
        return execSql(real.server().fixture().file(),
                       "insert into media_streams (stream_type_id, media_item_id, media_part_id, \"index\", codec, channels, language) "
                       "values (2,9700,9700,2,'aac',2,'fra'),(2,9700,9700,3,'aac',2,'deu'),(3,9700,9700,4,'mov_text',0,'eng')");
    }

    // The embedded server as an active device, with the movie the only entry of the queue.
    bool connect(MediaPartServer& real, VNKDeviceType type = VNKDeviceType::Embedded) {
        server = deviceFor(real, type);
        if (!server) return false;
        container = activateAndLoad("/library/metadata/" + std::to_string(MediaPartServer::partID));
        if (!container) return false;
        queue = vn::make<VNKPlayQueue>(VNKContentTypeVideo, nullptr, nullptr);
        queue->populateVirtuallyWithContainerMetadata(container, std::dynamic_pointer_cast<VNKMetadata>(container->metadata().front()));
        harness->queues[VNKContentTypeVideo] = queue;
        engine->setLocalPlayer(harness);
        return queue->currentObject() != nullptr;
    }
    // The movie with all its streams recorded, playing from the running server as it was made.
    ::testing::AssertionResult playing(MediaPartServer& real) {
        if (!real.ready()) return ::testing::AssertionFailure() << real.error();
        if (auto error = recordStreams(real); !error.empty()) return ::testing::AssertionFailure() << error;
        if (!connect(real)) return ::testing::AssertionFailure() << "the movie is not in the queue";
        engine->playWithMediaSelectionOptionsPlaybackOptionsAppContext(queue->currentObject(), nullptr, options,
                                                                       VNKAppContext::playQueueContext());
        if (!pumpUntil([&] { return engine->state() == VNKPlayerState::Playing; })) return ::testing::AssertionFailure() << "not playing";
        return ::testing::AssertionSuccess();
    }
    // The player item's audio tracks as enabled (1) or not (0), in the file's order.
    std::string audioTracks() {
        std::string out;
        auto item = engine->player() ? engine->player()->currentItem() : nullptr;
        if (!item) return out;
        for (const auto& t : item->tracks())
            if (t->assetTrack()->mediaType() == platform::av::MediaTypeAudio) out += t->isEnabled() ? "1" : "0";
        return out;
    }

    std::shared_ptr<VNKContainer> container;
    std::shared_ptr<EngineHarnessLocalPlayer> harness = vn::make<EngineHarnessLocalPlayer>();
    std::shared_ptr<VNKVideoPlaybackEngine> engine = vn::make<VNKVideoPlaybackEngine>(playback, playback, playback);
};

TEST_F(VideoStreamsOnEmbeddedServer, TheSecondAudioStreamChosenOnTheServerIsTheOnlyTrackPlayed) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    MediaPartServer real(MediaFixtures::shared().movie(), MediaPartServer::MovieFacts{});
    ASSERT_TRUE(playing(real));
    auto streams = engine->availableStreamsWithType(int64_t(VNKStreamType::Audio));
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(engine->availableStreamsWithType(int64_t(VNKStreamType::Subtitle)).size(), 1u);

    LogCapture log;
    auto player = engine->player();
    bool selected = false;
    engine->playbackSession()->selectStreamWithIDTypeCompletionHandler(streams[1]->iden, VNKStreamType::Audio, [&] { selected = true; });
    ASSERT_TRUE(pumpUntil([&] { return selected; }));
    ASSERT_TRUE(pumpUntil([&] { return engine->player() && engine->player() != player && !engine->isLoadingVideo(); }))
        << "a new stream restarts playback";
    ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing; }));
    ASSERT_TRUE(pumpUntil([&] { return audioTracks() == "010"; })) << audioTracks();
    // Under load the restarted item is sometimes set up twice; the choice applied is what counts.
    EXPECT_GE(log.count("Selected audio stream with index 1"), 1u);

    // The server keeps the choice for the part.
    auto item = XmlAnswer(real.server().get("/library/metadata/9700").body);
    EXPECT_EQ(item.value("/MediaContainer/Video/Media/Part/Stream[@streamType='2'][@selected='1']/@index"), "2");
}

TEST_F(VideoStreamsOnEmbeddedServer, TheSubtitleChosenOnTheServerIsShownOnADirectPlayedFilm) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    MediaPartServer real(MediaFixtures::shared().movie(), MediaPartServer::MovieFacts{});
    ASSERT_TRUE(playing(real));
    auto subtitles = engine->availableStreamsWithType(int64_t(VNKStreamType::Subtitle));
    ASSERT_EQ(subtitles.size(), 1u);
    const auto shown = [&]() -> std::string {
        auto item = engine->player() ? engine->player()->currentItem() : nullptr;
        auto legible = item ? item->asset()->mediaSelectionGroupForMediaCharacteristic(platform::av::MediaCharacteristicLegible) : nullptr;
        auto option = legible ? item->selectedMediaOptionInMediaSelectionGroup(legible) : nullptr;
        return option ? option->extendedLanguageTag() : "off";
    };
    EXPECT_EQ(shown(), "off") << "nothing chosen, nothing shown";

    LogCapture log;
    auto player = engine->player();
    bool selected = false;
    engine->playbackSession()->selectStreamWithIDTypeCompletionHandler(subtitles[0]->iden, VNKStreamType::Subtitle,
                                                                       [&] { selected = true; });
    ASSERT_TRUE(pumpUntil([&] { return selected; }));
    ASSERT_TRUE(pumpUntil([&] { return engine->player() && engine->player() != player && !engine->isLoadingVideo(); }));
    ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing; }));
    // Under load the first item's own setup may log after the restart began: the state the
    // restarted item settles in is what counts.
    EXPECT_TRUE(pumpUntil([&] { return shown() == "eng"; })) << shown();
    EXPECT_EQ(log.count("of selected subtitle stream is out of range"), 0u);
}

// A film in two files from different sources: the second holds its audio tracks in another
// order (German first) and has no text track. The server, met as a standard server, has both
// played directly; the language chosen on the first part must be the one heard in the second.
class TwoPartStreamsOnEmbeddedServer : public VideoStreamsOnEmbeddedServer {
protected:
    // Part 1 is the fixture movie (eng, fra, deu, a text track); part 2 its sound reordered deu,
    // eng, fra without the text, each recorded as a scan would, the film as long as both.
    static std::string recordTwoParts(MediaPartServer& real) {
        if (auto error = recordStreams(real); !error.empty()) return error;
        const auto& file = real.server().fixture().file();
        const auto first = std::filesystem::path(querySql(file, "select file from media_parts where id=9700"));
        const auto second = first.parent_path() / "movie-part2.mp4";
        MediaFixtures::run("-i '" + first.string() + "' -map 0:v -map 0:a:2 -map 0:a:0 -map 0:a:1 -c copy" + MediaFixtures::exactFlags() +
                           "'" + second.string() + "'");
        return execSql(file,
                       "update media_streams set language='eng' where media_part_id=9700 and \"index\"=1;"
                       "update media_items set duration=20000 where id=9700;"
                       "insert into media_parts (id, media_item_id, hash, file, duration, extra_data) "
                       "select 9701,9700,'h9701','" +
                           second.string() +
                           "',duration,extra_data from media_parts where id=9700;"
                           "insert into media_streams (stream_type_id, media_item_id, media_part_id, \"index\", codec, channels, "
                           "language) values (1,9700,9701,0,'h264',0,null),(2,9700,9701,1,'aac',2,'deu'),"
                           "(2,9700,9701,2,'aac',2,'eng'),(2,9700,9701,3,'aac',2,'fra')");
    }
    // The language of the one enabled audio track of the playing file, "" when not exactly one.
    std::string enabledLanguage() {
        std::string language;
        int enabled = 0;
        auto item = engine->player() ? engine->player()->currentItem() : nullptr;
        if (!item) return "";
        for (const auto& t : item->tracks())
            if (t->assetTrack()->mediaType() == platform::av::MediaTypeAudio && t->isEnabled()) {
                ++enabled;
                language = t->assetTrack()->languageCode();
            }
        return enabled == 1 ? language : "";
    }
};

TEST_F(TwoPartStreamsOnEmbeddedServer, TheLanguageChosenOnTheFirstPartIsHeardInTheSecond) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    MediaPartServer real(MediaFixtures::shared().movie(), MediaPartServer::MovieFacts{});
    ASSERT_TRUE(real.ready()) << real.error();
    ASSERT_EQ(recordTwoParts(real), "");
    usePhone("two-part-client-1");
    ASSERT_TRUE(connect(real, VNKDeviceType::Standard));

    engine->playWithMediaSelectionOptionsPlaybackOptionsAppContext(queue->currentObject(), nullptr, options,
                                                                   VNKAppContext::playQueueContext());
    ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing; }));
    auto streams = engine->availableStreamsWithType(int64_t(VNKStreamType::Audio));
    ASSERT_EQ(streams.size(), 3u);
    ASSERT_EQ(streams[2]->languageCode.value_or(""), "deu");

    auto player = engine->player();
    bool selected = false;
    engine->playbackSession()->selectStreamWithIDTypeCompletionHandler(streams[2]->iden, VNKStreamType::Audio, [&] { selected = true; });
    ASSERT_TRUE(pumpUntil([&] { return selected; }));
    ASSERT_TRUE(pumpUntil([&] { return engine->player() && engine->player() != player && !engine->isLoadingVideo(); }));
    ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing; }));
    ASSERT_TRUE(pumpUntil([&] { return enabledLanguage() == "deu"; })) << enabledLanguage();

    player = engine->player();
    engine->seekTo(12);  // into the second part
    ASSERT_TRUE(pumpUntil([&] { return engine->player() && engine->player() != player && !engine->isLoadingVideo(); }));
    ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing; }));
    ASSERT_DOUBLE_EQ(engine->playbackSession()->currentItem()->itemOffset(), 10);
    ASSERT_FALSE(engine->isTranscoding());
    EXPECT_TRUE(pumpUntil([&] { return enabledLanguage() == "deu"; })) << enabledLanguage();
}

// Played from the embedded server itself, no decision tells the player what the server carried
// over to the second file: the language chosen, before or while the second part plays, is the
// one heard there.
TEST_F(TwoPartStreamsOnEmbeddedServer, TheLanguageChosenIsHeardInTheSecondPartOfAFilmOfTheEmbeddedServer) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    MediaPartServer real(MediaFixtures::shared().movie(), MediaPartServer::MovieFacts{});
    ASSERT_TRUE(real.ready()) << real.error();
    ASSERT_EQ(recordTwoParts(real), "");
    ASSERT_TRUE(connect(real, VNKDeviceType::Embedded));

    engine->playWithMediaSelectionOptionsPlaybackOptionsAppContext(queue->currentObject(), nullptr, options,
                                                                   VNKAppContext::playQueueContext());
    ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing; }));
    auto streams = engine->availableStreamsWithType(int64_t(VNKStreamType::Audio));
    ASSERT_EQ(streams.size(), 3u);
    ASSERT_EQ(streams[1]->languageCode.value_or(""), "fra");
    ASSERT_EQ(streams[2]->languageCode.value_or(""), "deu");
    const auto choose = [&](const VNKStreamPtr& stream) {
        auto player = engine->player();
        bool selected = false;
        engine->playbackSession()->selectStreamWithIDTypeCompletionHandler(stream->iden, VNKStreamType::Audio, [&] { selected = true; });
        ASSERT_TRUE(pumpUntil([&] { return selected; }));
        ASSERT_TRUE(pumpUntil([&] { return engine->player() && engine->player() != player && !engine->isLoadingVideo(); }));
        ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing; }));
    };

    ASSERT_NO_FATAL_FAILURE(choose(streams[2]));
    ASSERT_TRUE(pumpUntil([&] { return enabledLanguage() == "deu"; })) << enabledLanguage();
    auto player = engine->player();
    engine->seekTo(12);  // into the second part
    ASSERT_TRUE(pumpUntil([&] { return engine->player() && engine->player() != player && !engine->isLoadingVideo(); }));
    ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing; }));
    ASSERT_DOUBLE_EQ(engine->playbackSession()->currentItem()->itemOffset(), 10);
    EXPECT_TRUE(pumpUntil([&] { return enabledLanguage() == "deu"; })) << enabledLanguage();

    ASSERT_NO_FATAL_FAILURE(choose(streams[1]));
    ASSERT_DOUBLE_EQ(engine->playbackSession()->currentItem()->itemOffset(), 10);
    EXPECT_TRUE(pumpUntil([&] { return enabledLanguage() == "fra"; })) << enabledLanguage();
}

}  // namespace
}  // namespace vorn::test
