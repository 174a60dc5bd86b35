// The video view, its view model and the watched-time controller: the engine's layer placed in
// the view and replaced when the local player moves to another engine, zoom, the item's image
// overlay, and watched time over play, pause, buffering, stop and reset on the manual clock.

#include "kit/model/VNKAuxiliaryModels.h"
#include "kit/playback/engines/VNKVideoPlaybackEngine.h"
#include "kit/playback/local/VNKImagePlaybackEngine.h"
#include "kit/playback/local/VNKLocalPlayer.h"
#include "kit/playback/players/VNKAirPlayManager.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/queues/VNKPlayRequestEvaluatorFactory.h"
#include "kit/playback/view/VNKVideoPlaybackTimeController.h"
#include "kit/playback/view/VNKVideoPlaybackView.h"
#include "kit/playback/view/VNKVideoPlaybackViewModel.h"
#include "platform/av/Player.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/kit/playback/engines/ScriptedPlayer.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

using platform::ui::Rect;

// Supplies bare queues for a real local player, which the view tests need because the view model
// follows that player's engine. Control runs from the player to the model, from there to the view,
// and down to the engine's layer and the overlay. The watched-time tests at the end use a scripted
// player and no view.
struct PlainQueues : VNKPlayQueueProvider {
    VNKPlayQueuePtr playQueueWithContentType(int64_t contentType) override { return vn::make<VNKPlayQueue>(contentType, nullptr, nullptr); }
};

// An item with an overlay of 100 by 50 placed by the given alignments and margins of 20. Each
// item is another queue entry, so an engine takes it as a change.
std::shared_ptr<VNKPlayQueueMetadata> queueItem(const std::string& children) {
    // The counter is shared by the tests of this process and raised before use, so the first item
    // gets 101 and no number comes twice. The number serves both as rating key and as queue item
    // ID.
    static int next = 100;
    const std::string key = std::to_string(++next);
    auto item =
        VNKModel::modelWithXMLString<VNKPlayQueueMetadata>(R"(<Video ratingKey=")" + key + R"(" type="movie">)" + children + "</Video>");
    item->setPlayQueueItemID(key);
    return item;
}
std::shared_ptr<VNKPlayQueueMetadata> itemWithOverlay(const std::string& horizontal, const std::string& vertical) {
    return queueItem(R"(<Overlay key="/library/metadata/5/overlay" width="100" height="50" alignHorizontal=")" + horizontal +
                     R"(" alignVertical=")" + vertical + R"(" marginLeft="20" marginRight="20" marginTop="20" marginBottom="20"/>)");
}

// Counts the two notifications separately, so a test can tell a change of item from a change of
// engine.
struct DelegateCalls : VNKVideoPlaybackViewModelDelegate {
    void videoPlaybackViewModelCurrentObjectDidChange(VNKVideoPlaybackViewModelProtocol&) override { ++objectChanges; }
    void videoPlaybackViewModelPlaybackEngineDidUpdate(VNKVideoPlaybackViewModelProtocol&) override { ++engineUpdates; }
    int objectChanges = 0, engineUpdates = 0;
};

class VideoPlaybackViewTest : public ::testing::Test {
protected:
    // The engines are members and exist before this body runs. They are given to the player before
    // the model is created from it, and the view is attached last, so it finds an engine and its
    // layer straight away.
    VideoPlaybackViewTest() {
        PlainQueues queues;
        player = VNKLocalPlayer::create(nullptr, nullptr, VNKLocalPlayer::localPlayerDeviceDescriptor("client-7", "Kitchen"), nullptr,
                                        vn::make<VNKPlayQueueGroup>(queues), nullptr, vn::make<VNKAirPlayManager>());
        player->setPlaybackEnginesFromArray({photos, video});
        model = VNKVideoPlaybackViewModel::initWithLocalPlayer(player);
        view->updateWithViewModel(model);
    }
    void postStart() { platform::foundation::NotificationCenter::defaultCenter()->post(VNKPlayerDidStartPlaying, player); }

    // The video engine and the one inside the image engine are separate objects with separate
    // layers, which lets a test see which of them the view has taken. The inner one is declared
    // before the image engine because it is passed to its constructor.
    std::shared_ptr<VNKVideoPlaybackEngine> video = vn::make<VNKVideoPlaybackEngine>(nullptr, nullptr, nullptr);
    std::shared_ptr<VNKVideoPlaybackEngine> clips = vn::make<VNKVideoPlaybackEngine>(nullptr, nullptr, nullptr);
    std::shared_ptr<VNKImagePlaybackEngine> photos = vn::make<VNKImagePlaybackEngine>(nullptr, clips);
    std::shared_ptr<VNKLocalPlayer> player;
    std::shared_ptr<VNKVideoPlaybackViewModel> model;
    std::shared_ptr<VNKVideoPlaybackView> view = VNKVideoPlaybackView::initWithFrame(Rect{{0, 0}, {1024, 768}});
};

TEST_F(VideoPlaybackViewTest, TheEnginesLayerFillsTheViewAndIsReplacedWhenThePlayerMovesToAnotherEngine) {
    ASSERT_EQ(model->playbackEngine(), video);
    ASSERT_EQ(view->playerLayer(), video->playerLayer());
    EXPECT_EQ(video->playerLayer()->superlayer(), view->layer());
    EXPECT_EQ(video->playerLayer()->frame, (Rect{{0, 0}, {1024, 768}}));
    EXPECT_EQ(platform::ui::Transaction::depth(), 0) << "the frame is set inside a closed transaction";
    EXPECT_EQ(view->overlayImageView()->superview(), view);
    EXPECT_EQ(view->overlayImageView()->layer()->minificationFilter, "trilinear");

    // The new frame reaches the engine's layer in the layout pass, which the test has to call
    // itself.
    view->setFrame(Rect{{0, 0}, {640, 360}});
    view->layoutSubviews();
    EXPECT_EQ(video->playerLayer()->frame, (Rect{{0, 0}, {640, 360}}));

    // A photo queue's clip: the image engine's own video engine shows, and the old layer leaves.
    auto calls = std::make_shared<DelegateCalls>();
    // Changing the player's last active engine is enough: the model follows, and the view swaps
    // the layers without being told by the test. The model reports the image engine, while the
    // layer shown belongs to the video engine inside it.
    player->setLastActiveVideoPlayingEngine(photos);
    EXPECT_EQ(model->playbackEngine(), photos);
    EXPECT_EQ(view->playerLayer(), clips->playerLayer());
    EXPECT_FALSE(video->playerLayer()->superlayer());
    // Compares the whole list, so an old layer left behind or a layer added twice would fail.
    EXPECT_EQ(view->layer()->sublayers(), (std::vector<std::shared_ptr<platform::ui::Layer>>{clips->playerLayer()}));

    // A new start on the same engine checks the layer again and keeps it.
    model->setDelegate(calls);
    // A start notification makes the model report an update even though the engine is the same,
    // while setting the same engine below reports nothing; the count therefore stays at 1.
    postStart();
    EXPECT_EQ(calls->engineUpdates, 1);
    model->setPlaybackEngine(photos);
    EXPECT_EQ(calls->engineUpdates, 1) << "the same engine again changes nothing";
    view->updateWithViewModel(model);
    EXPECT_EQ(model->delegate(), calls) << "the same model again keeps its delegate";
    view->updateWithViewModel(model);
    auto layer = view->playerLayer();
    // The counting delegate now receives the model's calls, so the view's handler is called by
    // hand. It finds the right layer already in place and must neither replace it nor add it a
    // second time.
    view->videoPlaybackViewModelPlaybackEngineDidUpdate(*model);
    EXPECT_EQ(view->playerLayer(), layer);
    EXPECT_EQ(view->layer()->sublayers().size(), 1u);

    // The engine's item changes reach the delegate; a dropped engine is no longer watched.
    video->setCurrentObject(itemWithOverlay("left", "top"));
    EXPECT_EQ(calls->objectChanges, 0);
    // Three engines get a new item but one change is counted. The video engine was dropped, and
    // the inner engine is not the one the model watches; just the image engine's own change is
    // passed on.
    clips->setCurrentObject(itemWithOverlay("left", "top"));
    photos->setCurrentObject(itemWithOverlay("left", "top"));
    EXPECT_EQ(calls->objectChanges, 1);
}

TEST_F(VideoPlaybackViewTest, ZoomTogglesBetweenFitAndFillAndStretchGoesToFit) {
    auto layer = video->playerLayer();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {platform::av::LayerVideoGravityResizeAspect, platform::av::LayerVideoGravityResizeAspectFill},
        {platform::av::LayerVideoGravityResizeAspectFill, platform::av::LayerVideoGravityResizeAspect},
        {platform::av::LayerVideoGravityResize, platform::av::LayerVideoGravityResizeAspect},
    };
    for (const auto& [from, to] : cases) {
        SCOPED_TRACE(from);
        // The mode is set on the layer behind the view's back, so the toggle has to start from the
        // layer's present mode and not from one the view remembers.
        layer->setVideoGravity(from);
        view->toggleZoomMode();
        EXPECT_EQ(layer->videoGravity(), to);
        EXPECT_EQ(view->isVideoZoomed(), to == platform::av::LayerVideoGravityResizeAspectFill);
    }
    EXPECT_FALSE(view->isReadyForDisplay()) << "no player, no frame";
    EXPECT_EQ(view->videoAspectRatio(), 0);
}

TEST_F(VideoPlaybackViewTest, TheOverlaySitsWhereItsAlignmentAndMarginsSay) {
    struct Case {
        std::string horizontal, vertical;
        Rect frame;
    };
    // The frames follow from the 1024 by 768 view. Right and bottom give 1024 - 20 - 100 = 904 and
    // 768 - 20 - 50 = 698. Left and top give the margin of 20. Centred, the margins cancel out:
    // (1024 - 100) / 2 = 462. An empty vertical alignment is treated as centred too, (768 - 50) /
    // 2 = 359.
    const std::vector<Case> cases = {
        {"right", "bottom", {{904, 698}, {100, 50}}},
        {"left", "top", {{20, 20}, {100, 50}}},
        {"center", "", {{462, 359}, {100, 50}}},
    };
    view->setOverlayEnabled(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.horizontal);
        video->setCurrentObject(itemWithOverlay(c.horizontal, c.vertical));
        ASSERT_TRUE(view->shouldShowOverlay());
        EXPECT_FALSE(view->overlayImageView()->isHidden());
        // Setting the item decides whether the overlay is visible; its frame is worked out in the
        // layout pass, so this call has to come before the frame is compared.
        view->layoutSubviews();
        EXPECT_EQ(view->overlayImageView()->frame(), c.frame);
    }
}

TEST_F(VideoPlaybackViewTest, TheOverlayShowsOnlyWhenEnabledAndTheItemHasOne) {
    video->setCurrentObject(itemWithOverlay("right", "bottom"));
    // Two conditions are kept apart: the model says whether the item has an overlay, and the view
    // adds its own switch, which starts off. Both have to hold for the overlay to appear.
    EXPECT_TRUE(model->shouldShowOverlay());
    EXPECT_FALSE(view->shouldShowOverlay()) << "disabled at first";
    EXPECT_TRUE(view->overlayImageView()->isHidden());
    view->setOverlayEnabled(true);
    EXPECT_FALSE(view->overlayImageView()->isHidden());
    view->setOverlayEnabled(false);
    EXPECT_TRUE(view->overlayImageView()->isHidden());

    view->setOverlayEnabled(true);
    // The switch stays on from here, so the overlay has to disappear because of the item alone,
    // first for one without an overlay and then for none at all.
    video->setCurrentObject(queueItem(""));
    EXPECT_TRUE(view->overlayImageView()->isHidden()) << "an item without an overlay";
    video->setCurrentObject(nullptr);
    EXPECT_FALSE(view->shouldShowOverlay());
    EXPECT_FALSE(view->currentObject());
}

TEST(VideoPlaybackViewModel, WithoutAPlayerOrAnEngineNothingIsShown) {
    auto model = VNKVideoPlaybackViewModel::initWithLocalPlayer(nullptr);
    EXPECT_FALSE(model->playbackEngine());
    EXPECT_FALSE(model->currentObject());
    EXPECT_FALSE(model->shouldShowOverlay());
    auto view = VNKVideoPlaybackView::initWithFrame(Rect{{0, 0}, {320, 180}});
    // A model without an engine is accepted, and enabling the overlay, zooming and layout then
    // have to pass without a layer to work on.
    view->updateWithViewModel(model);
    view->setOverlayEnabled(true);
    view->toggleZoomMode();
    view->layoutSubviews();
    EXPECT_FALSE(view->playerLayer());
    EXPECT_TRUE(view->layer()->sublayers().empty());
    EXPECT_TRUE(view->overlayImageView()->isHidden());
}

class VideoPlaybackTimeTest : public ::testing::Test {
protected:
    void set(VNKPlayerState state) { player->setState(state); }
    // Moves the clock without running the loop. The watched time therefore has to come from the
    // clock at the moment it is read, not from a repeating timer.
    void advance(double seconds) { clock->advance(seconds); }

    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    // Installed before the controller is created, so that its first reading of the time already
    // comes from the manual clock.
    platform::dispatch::ScopedClock scopedClock{clock};
    std::shared_ptr<ScriptedPlayer> player = ScriptedPlayer::make();
    std::shared_ptr<VNKVideoPlaybackTimeController> time = VNKVideoPlaybackTimeController::initWithPlayer(player);
};

// The time is a sum of playing stretches: 10 seconds, then 5 more after a pause of 7 make 15; 9
// seconds of buffering add nothing, and one more second of play makes 16. Going from buffering to
// paused must not add the buffered time afterwards.
TEST_F(VideoPlaybackTimeTest, OnlyPlayingTimeCountsAndAStopClearsIt) {
    set(VNKPlayerState::Playing);
    advance(10);
    set(VNKPlayerState::Paused);
    advance(7);
    EXPECT_DOUBLE_EQ(time->playbackTime(), 10);
    set(VNKPlayerState::Playing);
    advance(5);
    EXPECT_DOUBLE_EQ(time->playbackTime(), 15);
    set(VNKPlayerState::Buffering);
    advance(9);
    EXPECT_DOUBLE_EQ(time->playbackTime(), 15) << "buffering holds the count";
    set(VNKPlayerState::Paused);
    EXPECT_DOUBLE_EQ(time->playbackTime(), 15);
    set(VNKPlayerState::Playing);
    advance(1);
    EXPECT_DOUBLE_EQ(time->playbackTime(), 16);

    // Both ways of ending lead to the stopped state and drop the whole sum, not just the last
    // stretch. The second round plays again after a stop, so it also shows that counting can
    // resume.
    for (auto end : {VNKPlayerState::Stopped, VNKPlayerState::Error}) {
        SCOPED_TRACE(int(end));
        set(VNKPlayerState::Playing);
        advance(3);
        set(end);
        EXPECT_EQ(time->state(), VNKVideoPlaybackTimeControllerStateStopped);
        EXPECT_DOUBLE_EQ(time->playbackTime(), 0);
        advance(3);
        EXPECT_DOUBLE_EQ(time->playbackTime(), 0);
    }
}

TEST_F(VideoPlaybackTimeTest, ResetRestartsTheCountFromNowWhilePlayingAndFromZeroWhilePaused) {
    set(VNKPlayerState::Playing);
    advance(8);
    // A reset while playing discards the 8 seconds but keeps the count running from this moment,
    // so 2 seconds later it reads 2. While paused it leaves the state as it is, and the next 4
    // seconds of play read 4.
    time->resetTime();
    advance(2);
    EXPECT_DOUBLE_EQ(time->playbackTime(), 2);
    set(VNKPlayerState::Paused);
    time->resetTime();
    EXPECT_DOUBLE_EQ(time->playbackTime(), 0);
    EXPECT_EQ(time->state(), VNKVideoPlaybackTimeControllerStatePaused);
    set(VNKPlayerState::Playing);
    advance(4);
    EXPECT_DOUBLE_EQ(time->playbackTime(), 4);

    // Other content types do not move the count.
    player->postWithContentType(VNKPlayerStateDidChange, VNKContentTypeAudio);
    // The player now really is stopped, but this is announced for audio only. A controller that
    // ignored the content type of the announcement would read the new state and stop counting.
    player->state = VNKPlayerState::Stopped;
    player->postWithContentType(VNKPlayerStateDidChange, VNKContentTypeAudio);
    EXPECT_EQ(time->state(), VNKVideoPlaybackTimeControllerStatePlaying);

    // The capture has to be in place before the state is set, since the report is written during
    // the calls that follow. An unknown state is logged and reads as zero instead of ending the
    // program.
    LogCapture log;
    time->setState(VNKVideoPlaybackTimeControllerStateUnknown);
    EXPECT_EQ(time->playbackTime(), 0);
    EXPECT_GE(log.count("Reason: 'Unexpected state unknown'"), 1u);
}

}  // namespace
}  // namespace vorn::test
