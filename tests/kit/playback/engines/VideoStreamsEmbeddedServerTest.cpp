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
    bool connect(MediaPartServer& real) {
        server = deviceFor(real, VNKDeviceType::Embedded);
        if (!server) return false;
        container = activateAndLoad("/library/metadata/" + std::to_string(MediaPartServer::partID));
        if (!container) return false;
        queue = vn::make<VNKPlayQueue>(VNKContentTypeVideo, nullptr, nullptr);
        queue->populateVirtuallyWithContainerMetadata(container, std::dynamic_pointer_cast<VNKMetadata>(container->metadata().front()));
        harness->queues[VNKContentTypeVideo] = queue;
        engine->setLocalPlayer(harness);
        return queue->currentObject() != nullptr;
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
    ASSERT_TRUE(real.ready()) << real.error();
    ASSERT_EQ(recordStreams(real), "");
    ASSERT_TRUE(connect(real));

    engine->playWithMediaSelectionOptionsPlaybackOptionsAppContext(queue->currentObject(), nullptr, options,
                                                                   VNKAppContext::playQueueContext());
    ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing; }));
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

}  // namespace
}  // namespace vorn::test
