// The local player against the real embedded server: a film of the fixture library is played
// from its library URI, the server builds the queue, and the video engine is handed that queue
// with the film current.

#include "kit/model/VNKMetadata.h"
#include "kit/playback/local/VNKLocalPlayer.h"
#include "kit/playback/players/VNKAirPlayManager.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/kit/servers/ServerTestSupport.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/MediaPartServer.h"
#include "tests/support/kitfakes/EngineHarness.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

struct Queues : VNKPlayQueueProvider {
    VNKPlayQueuePtr playQueueWithContentType(int64_t contentType) override { return vn::make<VNKPlayQueue>(contentType, nullptr, nullptr); }
};

class LocalPlayerEmbeddedServerTest : public ServerTest {};

TEST_F(LocalPlayerEmbeddedServerTest, PlayingAFilmHandsTheVideoEngineTheServersQueueWithTheFilmCurrent) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    MediaPartServer media(MediaFixtures::shared().movie());
    ASSERT_TRUE(media.ready()) << media.error();
    const std::string identifier = XmlAnswer(media.server().get("/").body).value("/MediaContainer/@machineIdentifier");
    sources_->tokens[identifier] = "server-token-1";
    auto device = components_->deviceWithDescriptor(
        std::make_shared<VNKDeviceDescriptor>(identifier, "This device", VNKDeviceKind::Server, VNKDeviceType::Standard));
    auto server = std::dynamic_pointer_cast<VNKServerDevice>(device);
    ASSERT_TRUE(server);
    server->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", media.port()));
    servers_.push_back(server);
    auto activation = activate(server);
    ASSERT_FALSE(activation) << activation->description();

    Queues queues;
    auto player = VNKLocalPlayer::create(nullptr, nullptr, VNKLocalPlayer::localPlayerDeviceDescriptor("client-7", "Kitchen"), nullptr,
                                         vn::make<VNKPlayQueueGroup>(queues), nullptr, vn::make<VNKAirPlayManager>());
    auto video = vn::make<RecordingEngine>(VNKContentTypeVideo);
    auto audio = vn::make<RecordingEngine>(VNKContentTypeAudio);
    player->setPlaybackEnginesFromArray({audio, video});

    auto request = vn::make<VNKPlayQueueURIPlayRequest>(server->defaultContentSource(), VNKContentTypeVideo,
                                                        std::string("library://fixture/item/%2Flibrary%2Fmetadata%2F9700"), nullptr);
    int completions = 0;
    platform::ErrorPtr result;
    player->playWithRequestCompletionHandler(request, [&](const auto&, const platform::ErrorPtr& error) {
        ++completions;
        result = error;
    });
    ASSERT_TRUE(pumpUntil([&] { return completions == 1; }));
    ASSERT_FALSE(result) << result->description();

    auto queue = player->playQueueWithContentType(VNKContentTypeVideo);
    ASSERT_EQ(video->playQueue(), queue);
    ASSERT_TRUE(queue->iden());
    auto current = queue->currentObject();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->ratingKey, "9700");
    EXPECT_EQ(current->title(), "Fixture");
    EXPECT_EQ(video->calls, std::vector<std::string>{"play " + current->playQueueItemID().value_or("?")});
    EXPECT_EQ(audio->calls, std::vector<std::string>{"stop 1"});

    // The server's device goes before the fixture's, with nothing of the player still holding it,
    // and its last scheduled work runs on the main loop here rather than in the fixture's end.
    current.reset();
    queue.reset();
    player.reset();
    request.reset();
    servers_.clear();
    device.reset();
    server.reset();
    EXPECT_TRUE(drainMainQueue());
}

}  // namespace
}  // namespace vorn::test
