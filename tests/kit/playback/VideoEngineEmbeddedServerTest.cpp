// The main road against the real embedded server: a film of the fixture library plays through
// the local player and the video engine, once as an item of the embedded server (played directly
// without asking) and once from the same server met as a standard server (whose decision answers
// direct play). The player stand-in reads the part over loopback and decodes its first frame; the
// server hears the timelines and keeps the viewing position.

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
#include "kit/servers/VNKServerContentSource.h"
#include "kit/sync/VNKSyncedMetadataSource.h"
#include "platform/av/SimulatedMedia.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/kit/playback/local/PlayerTestSupport.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/MediaPartServer.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

struct FilmServerList : VNKPlaybackSessionServers {
    std::shared_ptr<VNKContentSource> selected;
    std::shared_ptr<VNKContentSource> selectedContentSource() const override { return selected; }
    std::shared_ptr<VNKContentSource> localContentSource() const override { return nullptr; }
    void findFallbackServerForTranscoding(std::function<void(const std::shared_ptr<VNKServerDevice>&)> completion) override {
        completion(nullptr);
    }
};

// A phone's identity: the server picks its client profile by the platform.
struct FilmPhoneSources : TestSources {
    platform::foundation::Dictionary HTTPHeaderDictionary() const override {
        return {{"X-Vorn-Client-Identifier", "film-client-1"}, {"X-Vorn-Platform", "iOS"}, {"X-Vorn-Device-Name", "My Phone"}};
    }
};

class VideoEngineOnEmbeddedServer : public ServerTest {
protected:
    VideoEngineOnEmbeddedServer() {
        components_ =
            vn::make<VNKDeviceComponentFactory>(controllers_, std::make_shared<FilmPhoneSources>(), infoManager_, reachability_, wifi_);
        player->setPlaybackEnginesFromArray({engine});
        platform::av::SimulatedMedia::removeAllScripts();
    }
    ~VideoEngineOnEmbeddedServer() override {
        if (engine) engine->stopWithReason(VNKPlaybackStopReason::Stopped);
        VNKPlaybackOptions::closeSharedStores();
    }

    // The server as a device of that type, active, with the film loaded as the video queue's
    // only entry.
    bool connect(MediaPartServer& real, VNKDeviceType type) {
        const auto identifier = XmlAnswer(real.server().get("/").body).value("/MediaContainer/@machineIdentifier");
        auto device =
            components_->deviceWithDescriptor(std::make_shared<VNKDeviceDescriptor>(identifier, "Embedded", VNKDeviceKind::Server, type));
        server = std::dynamic_pointer_cast<VNKServerDevice>(device);
        if (!server) return false;
        server->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", real.port()));
        servers_.push_back(server);
        if (activate(server)) return false;
        servers->selected = server->defaultContentSource();
        ContainerAnswer answer;
        server->defaultContentSource()->containerWithPathCompletionHandler("/library/metadata/" + std::to_string(MediaPartServer::partID),
                                                                           collect(answer));
        if (!pumpUntil([&] { return answer.calls == 1; }) || !answer.container) return false;
        container = answer.container;
        queue = player->playQueueWithContentType(VNKContentTypeVideo);
        queue->populateVirtuallyWithContainerMetadata(container, std::dynamic_pointer_cast<VNKMetadata>(container->metadata().front()));
        return queue->currentObject() != nullptr;
    }
    void play() {
        player->playFromCurrentOffsetInPlayQueueWithMediaSelectionOptionsPlaybackOptionsAppContextCompletionHandler(
            queue->currentObject(), queue, nullptr, options, VNKAppContext::playQueueContext(), nullptr);
    }
    // Moves virtual time on in steps of a tenth of a second, letting the player's ticks run.
    void advance(double seconds) {
        for (int i = 0; i < int(seconds * 10 + 0.5); ++i) {
            clock->advance(0.1);
            platform::dispatch::RunLoop::main().drain();
        }
    }
    // The server's sessions as it lists them now.
    XmlAnswer sessions(MediaPartServer& real) { return XmlAnswer(real.server().get("/status/sessions").body); }

    // 1 → 4 → 2 with the first frame decoded, progress into viewOffset, pause 3 and resume 2.
    void playsThroughTheEngine() {
        std::vector<VNKPlayerState> states;
        auto token = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
            VNKPlaybackEngineStateDidChange, engine.get(), [&](const auto&) { states.push_back(engine->state()); });
        EXPECT_EQ(engine->state(), VNKPlayerState::Stopped);
        play();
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
        EXPECT_NEAR(engine->duration(), 90, 0.5);

        advance(3);
        EXPECT_NEAR(queue->currentObject()->viewOffset, 3, 0.2);
        EXPECT_NEAR(engine->progress(), 3, 0.2);
        player->pauseWithContentTypeCompletionHandler(VNKContentTypeVideo, nullptr);
        EXPECT_EQ(engine->state(), VNKPlayerState::Paused);
        advance(2);
        EXPECT_NEAR(engine->progress(), 3, 0.2) << "a paused film stays where it is";
        player->resumeWithContentTypeCompletionHandler(VNKContentTypeVideo, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return engine->state() == VNKPlayerState::Playing; }));
    }

    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
    std::shared_ptr<VNKServerDevice> server;
    std::shared_ptr<VNKContainer> container;
    std::shared_ptr<VNKPlayQueue> queue;
    std::shared_ptr<FilmServerList> servers = std::make_shared<FilmServerList>();
    std::shared_ptr<VNKPlaybackOptions> options = [this] {
        VNKPlaybackOptions::closeSharedStores();
        return VNKPlaybackOptions::initWithStorageController(
            VNKStorageController::initWithStorageProvider(factory, VNKPlaybackOptionsStorageGroup, VNKStorageScopeAllUsers, center));
    }();
    std::shared_ptr<VNKPlaybackComponentFactory> playback =
        vn::make<VNKPlaybackComponentFactory>([](const std::string&) { return false; }, nullptr, std::weak_ptr<VNKExternalRouteSource>(),
                                              servers, nullptr, std::make_shared<VNKNoSyncedMetadataSource>());
    std::shared_ptr<VNKLocalPlayer> player =
        VNKLocalPlayer::create(nullptr, nullptr, VNKLocalPlayer::localPlayerDeviceDescriptor("film-client-1", "Kitchen"), nullptr,
                               plainQueueGroup(), nullptr, vn::make<VNKAirPlayManager>());
    std::shared_ptr<VNKVideoPlaybackEngine> engine = vn::make<VNKVideoPlaybackEngine>(playback, playback, playback);
};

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

TEST_F(VideoEngineOnEmbeddedServer, AStandardServersDecisionPlaysDirectlyAndHearsTheTimelines) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    MediaPartServer real(MediaFixtures::shared().film(), MediaPartServer::MovieFacts{"mp4", 160, 120, 90000});
    ASSERT_TRUE(real.ready()) << real.error();
    ASSERT_TRUE(connect(real, VNKDeviceType::Standard));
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
        auto answer = sessions(real);
        if (answer.value("/MediaContainer/Video/Player/@machineIdentifier") != "film-client-1") return -1;
        return std::atoi(answer.value("/MediaContainer/Video/@viewOffset").c_str());
    };
    advance(6);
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
    ASSERT_TRUE(pumpUntil([&] { return offset() >= 70000; })) << offset();
    player->stopWithContentTypeReasonCompletionHandler(VNKContentTypeVideo, VNKPlaybackStopReason::Stopped, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return sessions(real).value("/MediaContainer/@size") == "0"; }));
    auto item = XmlAnswer(real.server().get("/library/metadata/9700").body);
    const int kept = std::atoi(item.value("/MediaContainer/Video/@viewOffset").c_str());
    EXPECT_GE(kept, 70000);
    EXPECT_LE(kept, 75000);
}

}  // namespace
}  // namespace vorn::test
