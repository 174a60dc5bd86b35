// The local player between its video engine and the app's ad player: the engine's wait for
// pre-roll ads reaches the player's delegate, and the app's "ads played" reaches the engine of
// that content type only.

#include "kit/playback/engines/VNKVASTAdController.h"
#include "kit/playback/local/VNKLocalPlayer.h"
#include "kit/playback/players/VNKAirPlayManager.h"
#include "tests/kit/playback/local/PlayerTestSupport.h"
#include "tests/support/kitfakes/EngineHarness.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace local_player_ads {
namespace {

class AdEngine : public RecordingEngine {
public:
    VN_CLASS(AdEngine, RecordingEngine)
    explicit AdEngine(int64_t type) : RecordingEngine(type) {}
    // Keeps just the number of ads handed back, one entry for each call, so an engine that was not
    // told at all shows an empty list rather than a zero.
    void completedVASTAdPlayback(const std::vector<std::shared_ptr<VNKVASTLinearAd>>& ads) override { completed.push_back(ads.size()); }
    std::vector<size_t> completed;
};

struct AdDelegate : RecordingPlayerDelegate {
    void playerContentTypeWillWaitForVASTAdPlaybackForAds(VNKPlayer&, int64_t type, const platform::foundation::Array& ads) override {
        calls.push_back("ads " + std::to_string(type) + " " + std::to_string(ads.size()));
        // Keeps the very array the player passed on, so the test can hand the same ads back the
        // way an app would once it has shown them.
        shown = ads;
    }
    platform::foundation::Array shown;
};

TEST(LocalPlayerAds, TheWaitForAdsReachesTheDelegateAndTheirEndReachesTheEngineOfThatType) {
    auto delegate = std::make_shared<AdDelegate>();
    auto player = VNKLocalPlayer::create(nullptr, nullptr, VNKLocalPlayer::localPlayerDeviceDescriptor("client-7", "Kitchen"), nullptr,
                                         plainQueueGroup(), vn::make<VNKPlayRequestEvaluatorFactory>(nullptr, nullptr),
                                         vn::make<VNKAirPlayManager>());
    player->setDelegate(delegate);
    auto video = vn::make<AdEngine>(VNKContentTypeVideo);
    // The audio engine records completions too; with a plain engine here, an answer sent to the
    // wrong content type would go unnoticed.
    auto audio = vn::make<AdEngine>(VNKContentTypeAudio);
    player->setPlaybackEnginesFromArray({audio, video});

    auto ad = vn::make<VNKVASTLinearAd>();
    // Setting the engines above is what gave this engine its delegate. The check must stop the
    // test here, because the next line dereferences the pointer.
    ASSERT_TRUE(video->delegate());
    video->delegate()->playbackEngineContentTypeWillWaitForVASTAdPlaybackForAds(*video, VNKContentTypeVideo, {ad, ad});
    ASSERT_EQ(delegate->calls, std::vector<std::string>{"ads 1 2"});

    // Two ads went out, so the video engine must note a 2. The content type passed here picks the
    // engine, and audio must stay untouched.
    player->completedVASTAdPlaybackForContentType(delegate->shown, VNKContentTypeVideo);
    EXPECT_EQ(video->completed, std::vector<size_t>{2});
    EXPECT_TRUE(audio->completed.empty());
    drainMainQueue();
}

}  // namespace
}  // namespace local_player_ads
}  // namespace vorn::test
