// The player controller over a player the test scripts: what reaches its delegate, the repeat
// cycle, copies, and the playback details it keeps on request.

#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMetadata.h"
#include "kit/playback/engines/VNKPlayerController.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

using platform::foundation::Dictionary;
using platform::foundation::Value;

struct ControllerQueues : VNKPlayQueueProvider {
    VNKPlayQueuePtr playQueueWithContentType(int64_t contentType) override { return vn::make<VNKPlayQueue>(contentType, nullptr, nullptr); }
};

class ControlledPlayer : public VNKPlayer {
public:
    VN_CLASS(ControlledPlayer, VNKPlayer)
    static std::shared_ptr<ControlledPlayer> make() {
        ControllerQueues queues;
        auto player = std::make_shared<ControlledPlayer>(vn::make<VNKPlayQueueGroup>(queues));
        player->initPlayer(player, nullptr);
        return player;
    }
    explicit ControlledPlayer(std::shared_ptr<VNKPlayQueueGroup> group)
        : VNKPlayer(nullptr,
                    std::make_shared<VNKDeviceDescriptor>("player-1", "Test Player", VNKDeviceKind::Player, VNKDeviceType::Standard),
                    nullptr, std::move(group), nullptr) {}
    void setRepeatWithContentType(int64_t value, int64_t contentType) override {
        repeats.push_back(value);
        if (auto queue = playQueueWithContentType(contentType)) queue->setRepeatNotifyingServer(value, false);
    }
    int64_t currentPlaybackDecisionWithContentType(int64_t) const override { return decision; }
    void post(const std::string& name, std::optional<int64_t> type) {
        Dictionary userInfo;
        if (type) userInfo.setObjectForKey(Value(*type), VNKPlayerContentTypeUserInfoKey);
        platform::foundation::NotificationCenter::defaultCenter()->post(name, shared_from_this(), std::move(userInfo));
    }

    void setAudioBitrateWithContentTypeCompletionHandler(int64_t value, int64_t type, Completion) override {
        commands.push_back("bitrate " + std::to_string(value) + " type " + std::to_string(type));
    }
    void setDirectPlayWithContentTypeCompletionHandler(bool value, int64_t type, Completion) override {
        commands.push_back(std::string("directPlay ") + (value ? "on" : "off") + " type " + std::to_string(type));
    }
    void resetVideoEncodingQualityWithContentType(int64_t type) override { commands.push_back("reset type " + std::to_string(type)); }
    void performBatchQualityChangesContentType(std::function<void()> changes, int64_t type) override {
        commands.push_back("batch type " + std::to_string(type));
        changes();
    }
    void goBackWithCompletionHandler(Completion completion) override {
        commands.push_back("goBack");
        if (completion) completion(nullptr);
    }

    int64_t decision = 1;
    std::vector<int64_t> repeats;
    std::vector<std::string> commands;
};

struct RecordingControllerDelegate : VNKPlayerControllerDelegate {
    void playerControllerPlayQueueDidUpdate(VNKPlayerController&) override { calls.push_back("queue"); }
    void playerControllerProgressDidChange(VNKPlayerController&) override { calls.push_back("progress"); }
    void playerControllerStateDidChange(VNKPlayerController&) override { calls.push_back("state"); }
    void playerControllerDidStopPlayingReasonContinuing(VNKPlayerController&, const std::shared_ptr<VNKMetadata>&, int64_t reason,
                                                        bool continuing) override {
        calls.push_back("stop " + std::to_string(reason) + (continuing ? " continuing" : ""));
    }
    void playerControllerWillUpdatePlaybackDetails(VNKPlayerController&) override { calls.push_back("willUpdate"); }
    void playerControllerDidUpdatePlaybackDetails(VNKPlayerController&) override { calls.push_back("didUpdate"); }
    std::vector<std::string> calls;
};

class PlayerControllerTest : public ::testing::Test {
protected:
    PlayerControllerTest() { controller->setDelegate(delegate); }
    std::shared_ptr<ControlledPlayer> player = ControlledPlayer::make();
    std::shared_ptr<VNKPlayerController> controller = VNKPlayerController::initWithPlayerContentType(player, VNKContentTypeVideo);
    std::shared_ptr<RecordingControllerDelegate> delegate = std::make_shared<RecordingControllerDelegate>();
};

TEST_F(PlayerControllerTest, OnlyItsOwnContentTypeReachesTheDelegateButEveryQueueUpdateDoes) {
    player->post(VNKPlayerProgressDidChange, VNKContentTypeAudio);
    player->post(VNKPlayerProgressDidChange, std::nullopt);
    player->post(VNKPlayerStateDidChange, VNKContentTypeImage);
    EXPECT_TRUE(delegate->calls.empty());
    player->post(VNKPlayerProgressDidChange, VNKContentTypeVideo);
    player->post(VNKPlayerStateDidChange, VNKContentTypeVideo);
    Dictionary stop{{VNKPlayerContentTypeUserInfoKey, Value(int64_t(1))},
                    {VNKPlayerStopReasonUserInfoKey, Value(int64_t(2))},
                    {VNKPlayerContinuingUserInfoKey, Value(true)}};
    platform::foundation::NotificationCenter::defaultCenter()->post(VNKPlayerDidStopPlaying, player, stop);
    platform::foundation::NotificationCenter::defaultCenter()->post(VNKPlayQueueDidUpdate, controller->playQueue());
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"progress", "state", "stop 2 continuing", "queue"}));
}

TEST_F(PlayerControllerTest, RepeatCyclesFromNoneToAllToOneAndBack) {
    auto list = VNKModel::modelWithXMLString<VNKContainer>(
        R"(<MediaContainer><Video type="movie" key="/library/metadata/1" title="One"/></MediaContainer>)");
    controller->playQueue()->populateVirtuallyWithContainerMetadata(list, std::dynamic_pointer_cast<VNKMetadata>(list->metadata().at(0)));
    for (int i = 0; i < 3; ++i) controller->toggleRepeat();
    EXPECT_EQ(player->repeats, (std::vector<int64_t>{2, 1, 0}));
    EXPECT_EQ(controller->repeat(), 0);
}

TEST_F(PlayerControllerTest, DetailsOfADirectPlayUpdateAtOnceAndCopiesKeepTheSwitchesOnly) {
    controller->setShouldUpdatePlaybackDetails(true);
    ASSERT_TRUE(controller->playbackDetails());
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"willUpdate", "didUpdate"}));
    EXPECT_EQ(controller->playbackDetails()->transcodeSpeed(), 0);
    EXPECT_FALSE(controller->playbackDetails()->transcodeThrottled());
    auto details = controller->playbackDetails();
    controller->setShouldUpdatePlaybackDetails(true);
    EXPECT_EQ(controller->playbackDetails(), details) << "the same value makes no second object";

    // The handler runs before the delegate hears the update ended.
    std::vector<std::string> order;
    delegate->calls.clear();
    controller->updatePlaybackDetailsWithCompletionHandler([&](const platform::ErrorPtr&) { order = delegate->calls; });
    EXPECT_EQ(order, std::vector<std::string>{"willUpdate"});

    auto copy = controller->copy();
    EXPECT_TRUE(copy->shouldUpdatePlaybackDetails());
    EXPECT_TRUE(copy->playbackDetails());
    EXPECT_NE(copy->playbackDetails(), controller->playbackDetails());
    EXPECT_FALSE(copy->delegate());
}

TEST_F(PlayerControllerTest, QualityChangesCarryItsContentTypeAndNavigationNone) {
    controller->performBatchQualityChanges([&] {
        controller->setAudioBitrate(320);
        controller->setDirectPlay(false);
    });
    controller->resetVideoEncodingQuality();
    bool navigated = false;
    controller->goBackWithCompletionHandler([&](const platform::ErrorPtr& error) { navigated = !error; });
    EXPECT_EQ(player->commands,
              (std::vector<std::string>{"batch type 1", "bitrate 320 type 1", "directPlay off type 1", "reset type 1", "goBack"}));
    EXPECT_TRUE(navigated);
    EXPECT_FALSE(controller->isConnecting()) << "a player without connections being tested";
}

}  // namespace
}  // namespace vorn::test
