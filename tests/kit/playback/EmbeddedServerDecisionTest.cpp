// The real embedded server met as a standard server: the kit's playback session asks it for a
// decision about the fixture movie, plays the answer's part directly, and the player stand-in
// reads that part over loopback.

#include "kit/model/VNKContainer.h"
#include "kit/playback/VNKAVFoundationAdditions.h"
#include "kit/playback/engines/VNKPlaybackComponentFactory.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/playback/queues/VNKPlayQueueContainer.h"
#include "kit/playback/sessions/VNKPlaybackSession.h"
#include "kit/playback/sessions/VNKPlaybackSessionItem.h"
#include "kit/servers/VNKServerContentSource.h"
#include "kit/sync/VNKSyncedMetadataSource.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/kit/playback/EngineOnEmbeddedServer.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/MediaPartServer.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

// Swaps the base fixture's components_ for a factory with a phone identity, built on the base's
// other collaborators. That works in the constructor because the base part is complete before this
// body runs.
class EmbeddedServerDecision : public ServerTest {
protected:
    EmbeddedServerDecision() {
        components_ = vn::make<VNKDeviceComponentFactory>(controllers_, std::make_shared<PhoneIdentity>("client-1"), infoManager_,
                                                          reachability_, wifi_);
    }
    // The option stores are shared through static state and would outlast the test. This body runs
    // before the base fixture is torn down, so they close while its members still exist.
    ~EmbeddedServerDecision() override { VNKPlaybackOptions::closeSharedStores(); }
};

// Each stage feeds the next: server, device, content source, metadata, session, session item,
// player item. Fatal assertions guard the links, since a later stage would dereference what an
// earlier one failed to produce.
TEST_F(EmbeddedServerDecision, AnswersDirectPlayForTheFixtureMovieWhichThePlayerReads) {
    if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    // A script left by another test could answer in place of the server, and the duration at the
    // end has to come from the real file.
    platform::av::SimulatedMedia::removeAllScripts();
    MediaPartServer real(MediaFixtures::shared().movie(), MediaPartServer::MovieFacts{});
    ASSERT_TRUE(real.ready()) << real.error();
    // The identifier is read from the running server, so the device descriptor below names the
    // same machine that will answer.
    const auto identifier = XmlAnswer(real.server().get("/").body).value("/MediaContainer/@machineIdentifier");
    ASSERT_FALSE(identifier.empty());

    auto device = components_->deviceWithDescriptor(
        std::make_shared<VNKDeviceDescriptor>(identifier, "Embedded", VNKDeviceKind::Server, VNKDeviceType::Standard));
    auto server = std::dynamic_pointer_cast<VNKServerDevice>(device);
    ASSERT_TRUE(server);
    // The port is known only once the server is up, and the connection has to be in place before
    // activation, which needs a way to reach the device.
    server->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", real.port()));
    ASSERT_FALSE(activate(server));
    auto source = server->defaultContentSource();

    ContainerAnswer answer;
    source->containerWithPathCompletionHandler("/library/metadata/" + std::to_string(MediaPartServer::partID), collect(answer));
    ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; }));
    ASSERT_TRUE(answer.container) << (answer.error ? answer.error->description() : "");
    auto first = std::dynamic_pointer_cast<VNKMetadata>(answer.container->metadata().front());
    // The library answers with plain metadata while the session is given a play queue entry, so
    // one is built from it and linked to the container it came from.
    auto entry = VNKModel::createWithModel<VNKPlayQueueMetadata>(*first);
    entry->setParent(answer.container);

    auto servers = std::make_shared<SelectedServers>();
    servers->selected = source;
    auto options = VNKPlaybackOptions::initWithStorageController(
        VNKStorageController::initWithStorageProvider(factory, VNKPlaybackOptionsStorageGroup, VNKStorageScopeAllUsers, center));
    auto playback = playbackComponents(servers);
    auto session =
        playback->playbackSessionWithMetadataContainerMediaSelectionOptionsPlaybackOptionsStartOffset(entry, nullptr, nullptr, options, 0);
    int populated = 0;
    platform::ErrorPtr error;
    // No decision is passed in, which leaves the session to obtain one from the server.
    session->populateItemsWithPredefinedDecisionContainerCompletionHandler(nullptr, [&](const auto&, const platform::ErrorPtr& e) {
        error = e;
        ++populated;
    });
    ASSERT_TRUE(pumpUntil([&] { return populated == 1; }));
    ASSERT_FALSE(error) << error->description();
    ASSERT_TRUE(session->items());
    ASSERT_EQ(session->items()->size(), 1u);
    auto item = session->items()->front();
    // Three marks of direct play: no transcoding, no session key, and a URL that is the path of
    // the part file itself.
    EXPECT_FALSE(item->isTranscoded());
    EXPECT_FALSE(item->sessionKey());
    EXPECT_EQ(item->URLString().value_or(""), "/library/parts/9700/file.mp4");

    VNKAVPlayerItemPtr playerItem;
    bool made = false;
    playback->createAVPlayerItemWithPlaybackSessionItemPlaybackOptionsStartOffsetCompletionHandler(
        item, options, 0, [&](const VNKAVPlayerItemPtr& made_, const platform::ErrorPtr&) {
            playerItem = made_;
            made = true;
        });
    ASSERT_TRUE(pumpUntil([&] { return made; }));
    ASSERT_TRUE(playerItem);
    EXPECT_EQ(playerItem->playbackSessionItem(), item);
    auto player = VNKAVQueuePlayer::create();
    // The item joins a player before its status is awaited.
    player->addItemsFromArray({playerItem});
    ASSERT_TRUE(pumpUntil([&] { return playerItem->status() != platform::av::PlayerItemStatus::Unknown; }));
    ASSERT_EQ(playerItem->status(), platform::av::PlayerItemStatus::ReadyToPlay)
        << (playerItem->error() ? playerItem->error()->description() : "");
    // Accepts 9.95 to 10.05 seconds, as a media file's stored duration need not be exactly ten.
    EXPECT_NEAR(vnk_durationTimeInterval(playerItem), 10.0, 0.05);
}

}  // namespace
}  // namespace vorn::test
