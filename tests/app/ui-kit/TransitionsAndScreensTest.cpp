/*
 * Drives a modal transition that can be dismissed by pulling down, then checks two base classes
 * for screens. ModalFixture presents a modal screen over another in a small window and feeds
 * made-up pan gestures to the transition's recogniser, while DismissRecorder notes the delegate
 * calls in order. A pull needs the modal to be presented first, then goes from Began through
 * Changed to Ended or Cancelled. The tests look at the running animation before letting the
 * harness settle or pump, and at the outcome after it. The later tests cover a header above a
 * container and a vertical list that scrolls to its active row.
 */
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNListScreens.h"
#include "app/ui-kit/VNModalTransition.h"
#include "platform/device/Device.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/UiHarness.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace platform::ui;

namespace {

// Turns each delegate call into a short text, so that a test can compare the whole sequence at
// once. An extra, repeated or misplaced call then fails just like an absent one.
struct DismissRecorder : VNInteractiveDismissTransitionAnimationDelegate {
    std::vector<std::string> calls;
    void interactiveDismissTransitionWillBeginDismissInteractive(VNInteractiveDismissTransition&, bool interactive) override {
        calls.push_back(std::string("begin ") + (interactive ? "interactive" : "by code"));
    }
    void interactiveDismissTransitionWillAnimateForDismissInteractive(VNInteractiveDismissTransition&, bool interactive) override {
        calls.push_back(std::string("animate ") + (interactive ? "interactive" : "by code"));
    }
    void interactiveDismissTransitionDidFinishDismissAnimationInteractive(VNInteractiveDismissTransition&, bool completed,
                                                                          bool interactive) override {
        calls.push_back(std::string(completed ? "finished " : "cancelled ") + (interactive ? "interactive" : "by code"));
    }
};

// A presenting screen with the transition installed on what it presents.
struct ModalFixture {
    // The height of 568 is what the pull distances and frames in these tests are worked out from.
    UiHarness ui{Size{320, 568}};
    std::shared_ptr<ViewController> below = std::make_shared<ViewController>();
    std::shared_ptr<ViewController> modal = std::make_shared<ViewController>();
    std::shared_ptr<VNInteractiveDismissTransition> transition = vn::make<VNInteractiveDismissTransition>();
    // The fixture holds the recorder and the transition itself, so they last for the whole test
    // whether or not the objects they are handed to keep them alive.
    std::shared_ptr<DismissRecorder> recorder = std::make_shared<DismissRecorder>();

    ModalFixture() {
        ui.show(below);
        modal->setTransitioningDelegate(transition);
        transition->setAnimationDelegate(recorder);
    }
    // Settles at once, so a pull starts from a modal at rest. Tests that want to see the animation
    // running call presentViewController themselves.
    void present() {
        below->presentViewController(modal, true, nullptr);
        ui.settle();
    }
    // Asked for anew at each use, because the recogniser in place can change when the screen is
    // presented again.
    std::shared_ptr<PanGestureRecognizer> pan() const { return transition->interactionController()->gesture(); }
    // The finger stays at x = 100 and moves straight up or down. y is where the touch is,
    // translation how far it has come since the pull began, and velocity is positive downwards.
    void pull(GestureRecognizerState state, double y, double translation, double velocity) {
        pan()->moveTo(state, {100, y}, {0, translation}, {0, velocity});
    }
};

}  // namespace

TEST(VNModalTransition, PresentsFromOneHeightBelowOverAShrunkenScreen) {
    ModalFixture f;
    // Declared before the observation whose callback writes into it, so it is destroyed after it.
    std::vector<Rect> frames;
    auto observation =
        f.modal->view()->addObserverForKeyPath("frame", platform::runtime::KeyValueObservingOptionNew,
                                               [&](const auto&, const auto&, const platform::foundation::Dictionary& change) {
                                                   frames.push_back(rectFromValue(change.objectForKey("new")));
                                               });
    bool completed = false;
    f.below->presentViewController(f.modal, true, [&] { completed = true; });
    ASSERT_GE(frames.size(), 2u);
    // Earlier layout may add frames of its own, so the check takes the last two: where the
    // animation starts and where it ends.
    EXPECT_EQ(frames[frames.size() - 2], RectMake(0, 568, 320, 568)) << "starts one height below";
    EXPECT_EQ(frames.back(), RectMake(0, 0, 320, 568));
    auto belowView = f.below->view();
    // The scale is a float constant widened to double. The comparison is exact, so a plain 0.8
    // would not match.
    EXPECT_EQ(belowView->transform(), AffineTransform::makeScale(double(0.8f), double(0.8f)));
    // Subviews run from back to front: the dimming view has to lie between the two screens to
    // darken the lower one without covering the modal.
    auto subviews = f.ui.window()->subviews();
    ASSERT_EQ(subviews.size(), 3u) << "screen below, dimming, modal";
    EXPECT_TRUE(colorsEqual(subviews[1]->backgroundColor(), Color::blackColor()));
    EXPECT_EQ(subviews[1]->alpha(), 1);
    EXPECT_EQ(AnimationLog::records().back().options, uint32_t(ViewAnimationOptionCurveEaseOut));
    EXPECT_FALSE(completed) << "done when the animation is";

    f.ui.settle();
    EXPECT_TRUE(completed);
    // The shrinking belongs to the animation alone; afterwards the screen below has its full size
    // again and stays in the window.
    EXPECT_TRUE(belowView->transform().isIdentity());
    EXPECT_EQ(f.ui.window()->subviews().size(), 2u) << "the dimming view is gone";
    EXPECT_EQ(f.below->presentedViewController(), f.modal);
}

TEST(VNModalTransition, PullsThatStartLowOrUpwardsOrOnASliderDoNotDismiss) {
    ModalFixture f;
    f.present();
    ASSERT_TRUE(f.pan());
    // Controls under the finger go on receiving their touches while the recogniser follows the
    // same pull.
    EXPECT_FALSE(f.pan()->cancelsTouchesInView());
    // A pull has to start in the upper 60 % of the height, which ends at 340.8; this one starts at
    // 341.8, and its downward speed does not help it.
    f.pull(GestureRecognizerState::Began, 568 * 0.6 + 1, 0, 300);
    EXPECT_FALSE(f.transition->interactionController()->interactionInProgress()) << "lower 40 %";
    f.pull(GestureRecognizerState::Began, 100, 0, -50);
    EXPECT_FALSE(f.transition->interactionController()->interactionInProgress()) << "moving up";

    auto slider = View::createWithFrame<Slider>(RectMake(0, 0, 200, 30));
    f.modal->view()->addSubview(slider);
    // The recogniser refuses the touch because of the view it lands on. The same point on the
    // modal's own view is accepted, so a slider can be dragged without moving the screen.
    EXPECT_FALSE(f.pan()->shouldReceiveTouch(Touch{slider, {10, 10}}));
    EXPECT_TRUE(f.pan()->shouldReceiveTouch(Touch{f.modal->view(), {10, 10}}));

    f.transition->setEnabled(false);
    EXPECT_FALSE(f.pan()->isEnabled());
    // These are the values that start a pull in the tests below, so nothing but the switch holds
    // this one back.
    f.pull(GestureRecognizerState::Began, 100, 0, 300);
    EXPECT_FALSE(f.transition->interactionController()->interactionInProgress());
    EXPECT_EQ(f.below->presentedViewController(), f.modal);
}

// A lifted finger dismisses the screen when the pull has come far enough or is fast enough. At 40
// % a speed of 50 leaves the screen and 250 dismisses it, while a pull over the full height is
// dismissed even at 50. A cancelled touch never dismisses, here in spite of 70 % and a speed of
// 400.
TEST(VNModalTransition, ReleasingAPullFinishesOrCancels) {
    struct Case {
        const char* name;
        double translation;
        double velocity;
        GestureRecognizerState release;
        bool dismissed;
        // The progress is translation over height, passed through a float, so the expected value
        // takes the same path to match exactly. It stops at 0.99: 700 / 568 is about 1.23 and is
        // cut, which keeps the animation from completing under the finger.
        double reported;
    } cases[] = {
        {"40 % slowly", 0.4 * 568, 50, GestureRecognizerState::Ended, false, double(float(0.4 * 568 / 568))},
        {"40 % fast", 0.4 * 568, 250, GestureRecognizerState::Ended, true, double(float(0.4 * 568 / 568))},
        {"past the full height", 700, 50, GestureRecognizerState::Ended, true, double(0.99f)},
        {"cancelled past half", 0.7 * 568, 400, GestureRecognizerState::Cancelled, false, double(float(0.7 * 568 / 568))},
    };
    for (const auto& c : cases) {
        ModalFixture f;
        f.present();
        f.pull(GestureRecognizerState::Began, 100, 0, 300);
        auto interaction = f.transition->interactionController();
        ASSERT_TRUE(interaction->interactionInProgress()) << c.name;
        f.pull(GestureRecognizerState::Changed, 120, c.translation, c.velocity);
        EXPECT_DOUBLE_EQ(interaction->percentComplete(), c.reported) << c.name;
        // The speed is what remains of the way, about 0.6 after 40 % and 0.01 at the cap.
        EXPECT_DOUBLE_EQ(interaction->completionSpeed(), 1 - c.reported) << c.name;
        // A linear curve keeps the screen in step with the finger; an eased one would run ahead of
        // it or lag behind.
        EXPECT_EQ(AnimationLog::records().back().options, uint32_t(ViewAnimationOptionCurveLinear)) << c.name;
        f.ui.settle();
        EXPECT_EQ(f.below->presentedViewController(), f.modal) << c.name << ": nothing ends before the finger lifts";

        // The release repeats the last distance and speed, so the outcome depends on the gesture
        // state and on these two values.
        f.pull(c.release, 120, c.translation, c.velocity);
        f.ui.pump();
        EXPECT_FALSE(interaction->interactionInProgress());
        EXPECT_EQ(f.below->presentedViewController() == nullptr, c.dismissed) << c.name;
        std::string finish = c.dismissed ? "finished interactive" : "cancelled interactive";
        EXPECT_EQ(f.recorder->calls, (std::vector<std::string>{"begin interactive", "animate interactive", finish})) << c.name;
        if (!c.dismissed) {
            // After a cancelled pull the modal has to be back over the whole window.
            EXPECT_EQ(f.modal->view()->frame(), RectMake(0, 0, 320, 568)) << c.name;
        }
        EXPECT_TRUE(f.below->view()->transform().isIdentity()) << c.name;
    }
}

TEST(VNModalTransition, APullReleasedBeforeItMovesLeavesTheScreenWhateverAnEarlierPullDecided) {
    // The earlier pull got past half, then lost its touch (cancelled) or dismissed the screen,
    // which was presented again; the next pull is let go before any move is reported.
    for (bool earlierCancelled : {true, false}) {
        ModalFixture f;
        f.present();
        f.pull(GestureRecognizerState::Began, 100, 0, 300);
        f.pull(GestureRecognizerState::Changed, 120, 0.7 * 568, 400);
        f.pull(earlierCancelled ? GestureRecognizerState::Cancelled : GestureRecognizerState::Ended, 120, 0.7 * 568, 400);
        f.ui.settle();
        ASSERT_EQ(f.below->presentedViewController() == nullptr, !earlierCancelled);
        // Both rounds go on from the same state, with the modal on screen and at rest.
        if (!earlierCancelled) f.present();

        // Leaves just the calls of the second pull to compare.
        f.recorder->calls.clear();
        f.pull(GestureRecognizerState::Began, 100, 0, 300);
        ASSERT_TRUE(f.transition->interactionController()->interactionInProgress());
        // The release comes at a speed of 300, more than finished a pull at 40 % above. With no
        // move reported there is nothing to decide on, so a decision to finish kept from the
        // earlier pull would show here as a dismissal.
        f.pull(GestureRecognizerState::Ended, 100, 0, 300);
        f.ui.settle();
        EXPECT_EQ(f.below->presentedViewController(), f.modal) << (earlierCancelled ? "after a cancelled pull" : "presented again");
        EXPECT_EQ(f.recorder->calls, (std::vector<std::string>{"begin interactive", "animate interactive", "cancelled interactive"}));
    }
}

// The same modal is presented, dismissed by code and presented again. If each presentation added a
// recogniser without removing the last, one finger would drive two of them and report its
// dismissal twice.
TEST(VNModalTransition, AScreenPresentedAgainKeepsOnePullRecognizer) {
    ModalFixture f;
    f.present();
    f.below->dismissViewControllerAnimated(true, nullptr);
    f.ui.settle();
    ASSERT_FALSE(f.below->presentedViewController());
    f.present();
    auto recognizers = f.modal->view()->gestureRecognizers();
    EXPECT_EQ(std::count_if(recognizers.begin(), recognizers.end(),
                            [](const auto& r) { return std::dynamic_pointer_cast<PanGestureRecognizer>(r) != nullptr; }),
              1)
        << "the earlier presentation's recogniser is gone";
    // The one that is left has to be the recogniser the transition now listens to, not a leftover
    // from the first time.
    EXPECT_EQ(recognizers.back(), f.pan());

    f.recorder->calls.clear();
    f.pull(GestureRecognizerState::Began, 100, 0, 300);
    f.pull(GestureRecognizerState::Changed, 120, 0.7 * 568, 400);
    f.pull(GestureRecognizerState::Ended, 120, 0.7 * 568, 400);
    f.ui.pump();
    EXPECT_FALSE(f.below->presentedViewController());
    EXPECT_EQ(f.recorder->calls, (std::vector<std::string>{"begin interactive", "animate interactive", "finished interactive"}))
        << "one pull, one dismissal";
}

// Dismissing by code uses no gesture: the animation eases out over 0.3 seconds, compared as a
// widened float, and the delegate hears the same three steps marked as not interactive.
TEST(VNModalTransition, AButtonDismissalAnimatesByItself) {
    ModalFixture f;
    f.present();
    bool done = false;
    f.below->dismissViewControllerAnimated(true, [&] { done = true; });
    EXPECT_EQ(AnimationLog::records().back().options, uint32_t(ViewAnimationOptionCurveEaseOut));
    EXPECT_EQ(AnimationLog::records().back().duration, double(0.3f));
    f.ui.settle();
    EXPECT_TRUE(done);
    EXPECT_FALSE(f.below->presentedViewController());
    // The modal's view has to leave the window as well; clearing the presented controller alone
    // would leave it covering the screen below.
    EXPECT_FALSE(f.modal->view()->superview());
    EXPECT_EQ(f.recorder->calls, (std::vector<std::string>{"begin by code", "animate by code", "finished by code"}));
}

TEST(VNHeaderViewController, HeaderCollapsesAndTheContainerTakesTheRest) {
    UiHarness ui{Size{320, 568}};
    auto screen = vn::make<VNHeaderViewController>();
    auto root = screen->view();
    auto screenSize = platform::device::Screen::mainScreen()->bounds();
    EXPECT_EQ(root->frame(), RectMake(0, 0, screenSize.width, screenSize.height)) << "no parent: the main screen's bounds";
    EXPECT_EQ(screen->containerView()->frame(), root->bounds());
    EXPECT_EQ(screen->headerView()->frame().size.height, 0);
    auto height = screen->headerHeightConstraint();
    EXPECT_EQ(height->constant, 0);
    // At a priority of 250, well below the 1000 of a required constraint, the zero height gives
    // way as soon as the header's content asks for room. Until then the header stays collapsed.
    EXPECT_EQ(height->priority, 250);

    auto constraints = root->constraints();
    // Looks for a constraint written exactly in this direction with a constant of 0. One with its
    // two items swapped means the same to the layout but would not be found.
    auto pinned = [&](const ViewPtr& view, LayoutAttribute attribute, const ViewPtr& to, LayoutAttribute toAttribute) {
        return std::any_of(constraints.begin(), constraints.end(), [&](const auto& c) {
            return c->firstItem() == view && c->firstAttribute == attribute && c->secondItem() == to && c->secondAttribute == toAttribute &&
                   c->constant == 0;
        });
    };
    EXPECT_TRUE(pinned(screen->headerView(), LayoutAttribute::Top, root, LayoutAttribute::Top));
    // The header must not reach for the bottom, or it would compete with the container for the
    // space that is left.
    EXPECT_FALSE(pinned(screen->headerView(), LayoutAttribute::Bottom, root, LayoutAttribute::Bottom));
    EXPECT_TRUE(pinned(screen->containerView(), LayoutAttribute::Bottom, root, LayoutAttribute::Bottom));
    EXPECT_TRUE(pinned(screen->containerView(), LayoutAttribute::Top, screen->headerView(), LayoutAttribute::Bottom));
    // The pins hold when the screen's view takes its real size later.
    root->setFrame(RectMake(0, 0, 568, 320));
    EXPECT_EQ(screen->containerView()->frame(), RectMake(0, 0, 568, 320));
    EXPECT_EQ(screen->headerView()->frame(), RectMake(0, 0, 568, 0));

    auto parent = std::make_shared<ViewController>();
    // The parent gets its size before the child's view is first asked for, because the child takes
    // its starting frame from the parent when that view loads.
    parent->view()->setFrame(RectMake(0, 0, 200, 300));
    auto child = vn::make<VNHeaderViewController>();
    parent->addChildViewController(child);
    EXPECT_EQ(child->view()->frame(), RectMake(0, 0, 200, 300));
}

namespace {

// A small working list of four rows with row 2 active. Tests change active between appearances and
// read registered to see how often the cells were set up.
struct Sources : VNVerticalCollectionViewController {
    int64_t active = 2;
    int registered = 0;
    void registerCellForCollectionView(CollectionView& list) override {
        ++registered;
        // The identifier has to be the one used when a cell is dequeued below, or the list finds
        // no registration for it.
        list.registerCellClass(nullptr, "row");
    }
    int64_t indexOfActiveCell() const override { return active; }
    int64_t collectionViewNumberOfItemsInSection(CollectionView&, int64_t) override { return 4; }
    std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(CollectionView& list, const IndexPath& path) override {
        return list.dequeueReusableCell("row", path);
    }
    std::string navigationBarTitle() const override { return "Sources"; }
};

// Overrides nothing, to reach the base class's own versions. The class still compiles, so a
// forgotten override shows at run time and not in the build.
struct Unfinished : VNVerticalCollectionViewController {};

}  // namespace

TEST(VNVerticalCollectionViewController, ReloadsOnAppearAndCentresTheActiveRow) {
    UiHarness ui{Size{320, 568}};
    auto screen = std::make_shared<Sources>();
    ui.show(screen);
    auto list = screen->collectionView();
    ASSERT_TRUE(list);
    EXPECT_EQ(screen->title(), "Sources");
    EXPECT_EQ(screen->view()->backgroundColor(), VNColorBackground());
    EXPECT_EQ(screen->registered, 1);
    // The reload and the scroll that depends on it are looked at after the loop has run.
    ui.pump();
    EXPECT_EQ(list->reloadCount(), 1u);
    ASSERT_EQ(list->scrollRequests().size(), 1u);
    // Section 0, item 2: the active row, brought to the middle without animation so that the list
    // opens in place.
    EXPECT_EQ(list->scrollRequests()[0].indexPath, (IndexPath{0, 2}));
    EXPECT_EQ(list->scrollRequests()[0].position, uint32_t(CollectionViewScrollPositionCenteredVertically));
    EXPECT_FALSE(list->scrollRequests()[0].animated);
    EXPECT_EQ(list->cellForItemAtIndexPath({0, 3})->frame().size, (Size{list->frame().size.width, 75})) << "rows as wide as the list";

    // NotFound stands for no active row. The list reloads again on this second appearance, but the
    // count of scroll requests stays at the one from before.
    screen->active = platform::NotFound;
    screen->notifyViewWillAppear(false);
    ui.pump();
    EXPECT_EQ(list->reloadCount(), 2u);
    EXPECT_EQ(list->scrollRequests().size(), 1u) << "no active row: no scroll";

    auto unfinished = std::make_shared<Unfinished>();
    // Loading the view already runs into a method the subclass has to supply.
    EXPECT_THROW(unfinished->view(), std::invalid_argument);
    // Caught by hand to read the message, which EXPECT_THROW does not look at. It names the method
    // to override.
    try {
        unfinished->navigationBarTitle();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "[VNVerticalCollectionViewController navigationBarTitle] should be overridden by subclass");
    }
}
