// The fixture movie as a library part of the real embedded server, read by the player stand-in
// through the kit's key loading: what a video engine will meet when it plays a direct-play part.
#include "kit/playback/VNKAVFoundationAdditions.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/MediaPartServer.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

using namespace platform::av;

namespace {

TEST(EmbeddedServerPlayback, AFixturePartProbesToItsDurationTracksAndOptions) {
    if (!vorn::test::MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    SimulatedMedia::removeAllScripts();
    vorn::test::MediaPartServer server(vorn::test::MediaFixtures::shared().movie());
    ASSERT_TRUE(server.ready()) << server.error();
    auto item = PlayerItem::create(URLAsset::create(server.partURL()));
    auto player = QueuePlayer::createWithItems({item});
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return item->status() != PlayerItemStatus::Unknown; }));
    ASSERT_EQ(item->status(), PlayerItemStatus::ReadyToPlay) << (item->error() ? item->error()->description() : "");
    EXPECT_NEAR(vnk_durationTimeInterval(item), 10.0, 0.05);
    EXPECT_EQ(item->asset()->tracksWithMediaType(MediaTypeAudio).size(), 3u);
    auto legible = item->asset()->mediaSelectionGroupForMediaCharacteristic(MediaCharacteristicLegible);
    ASSERT_TRUE(legible);
    EXPECT_EQ(legible->options().size(), 1u);
    EXPECT_TRUE(item->hasVideoFrame());
    EXPECT_TRUE(vnk_areKeysLoaded(item->asset(), {"duration", "tracks"}));
}

}  // namespace
