// The now-playing centre lives as long as the app and is written every few seconds of playback.
#include "platform/av/NowPlayingInfoCenter.h"

#include <gtest/gtest.h>

using namespace platform::av;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

TEST(NowPlayingInfoCenterTest, ALongSessionKeepsTheLatestValuesWithoutGrowing) {
    auto center = std::make_shared<NowPlayingInfoCenter>();
    auto artwork = std::make_shared<MediaItemArtwork>(std::make_shared<platform::runtime::Object>());
    const int updates = 20000;  // about seventeen hours of an update every three seconds
    for (int i = 1; i <= updates; ++i) {
        center->setNowPlayingInfo(
            Dictionary{{NowPlayingInfoPropertyElapsedPlaybackTime, Value(double(i))}, {MediaItemPropertyArtwork, Value(artwork)}});
    }
    center->setNowPlayingInfo(std::nullopt);
    EXPECT_FALSE(center->nowPlayingInfo());
    auto history = center->history();
    ASSERT_GE(history.size(), 3u);
    EXPECT_LT(history.size(), 1000u);
    EXPECT_FALSE(history.back()) << "the clear is the latest value";
    EXPECT_EQ(history[history.size() - 2]->objectForKey(NowPlayingInfoPropertyElapsedPlaybackTime).doubleValue(), updates);
    EXPECT_EQ(history[history.size() - 3]->objectForKey(NowPlayingInfoPropertyElapsedPlaybackTime).doubleValue(), updates - 1);
    EXPECT_LT(artwork.use_count(), 1000) << "pictures shown long ago are let go";
}

}  // namespace
