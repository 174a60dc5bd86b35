/*
 * Plays touches and state changes against gesture recognisers and buttons, and checks the states,
 * colours, insets and animations that come out. UiHarness supplies a window, a touch player and a
 * clock that moves only when a test advances it or holds a touch, so delays can be checked
 * exactly. Recognisers report through a callback or a delegate, which the tests turn into lists to
 * compare. AnimationLog and LogCapture stand beside them: the first is shared and is cleared
 * before a test reads records by position, the second collects log lines from the moment it is
 * made.
 */
#include "app/ui-kit/VNButtons.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNGestureRecognizers.h"
#include "app/ui-kit/VNStyles.h"
#include "app/ui-kit/VNSymbolButtons.h"
#include "app/ui-kit/VNUnicodeCharactersAccessibility.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/UiHarness.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

using namespace platform::ui;
using vorn::test::LogCapture;

TEST(VNPressedGestureRecognizer, AShortTouchEndsWithoutBeginningAndAHeldOneBeginsThenEnds) {
    UiHarness ui;
    auto view = ui.addView(RectMake(0, 0, 100, 100));
    std::vector<GestureRecognizerState> seen;
    // The callback stores the state at the moment of each report, so the list shows the order of
    // transitions and not just the final state.
    auto pressed = std::make_shared<VNPressedGestureRecognizer>([&](GestureRecognizer& r) { seen.push_back(r.state()); });
    view->addGestureRecognizer(pressed);
    EXPECT_DOUBLE_EQ(pressed->touchesBeganDelay, 0.15);

    // 0.10 s is shorter than the 0.15 s delay, so the touch is reported as Ended with no Began
    // before it.
    ui.touches().hold(view, 0.10);
    EXPECT_EQ(seen, (std::vector{GestureRecognizerState::Ended}));
    // The begin was scheduled for 0.15 s after touch-down. Moving the clock past that point proves
    // the late call does nothing once the finger has gone.
    ui.advance(0.2);  // the scheduled begin finds nothing pending
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_FALSE(pressed->waitingToBegin());

    seen.clear();
    // 0.20 s outlasts the 0.15 s delay, so the scheduled begin fires while the finger is still
    // down and Ended follows on release.
    ui.touches().hold(view, 0.20);
    EXPECT_EQ(seen, (std::vector{GestureRecognizerState::Began, GestureRecognizerState::Ended}));
}

// The delay runs from each touch-down: the begin a short touch left pending must not begin the
// next touch early.
TEST(VNPressedGestureRecognizer, ATouchSoonAfterAShortOneWaitsItsOwnDelay) {
    UiHarness ui;
    auto view = ui.addView(RectMake(0, 0, 100, 100));
    std::vector<GestureRecognizerState> seen;
    auto pressed = std::make_shared<VNPressedGestureRecognizer>([&](GestureRecognizer& r) { seen.push_back(r.state()); });
    view->addGestureRecognizer(pressed);
    ui.touches().hold(view, 0.10);
    ui.advance(0.02);
    seen.clear();
    // Counting from the first touch-down, this one comes at 0.10 + 0.02 = 0.12 s. The first
    // touch's begin would be due at 0.15 s, this touch's own at 0.27 s.
    ui.touches().touchDown({{50, 50}});
    ui.advance(0.05);  // past the first touch's begin time, 0.05 s into the second touch
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(pressed->waitingToBegin());
    // The clock now stands at 0.28 s, just past the second touch's own begin at 0.27 s.
    ui.advance(0.11);
    EXPECT_EQ(seen, (std::vector{GestureRecognizerState::Began}));
    ui.touches().touchUp();
}

TEST(VNPressedGestureRecognizer, AMoveFailsItOnlyWhenAskedTo) {
    UiHarness ui;
    auto view = ui.addView(RectMake(0, 0, 100, 100));
    for (bool failsOnMove : {true, false}) {
        auto pressed = std::make_shared<VNPressedGestureRecognizer>();
        // Without a delay there is nothing to wait for, so the state after the move depends on
        // failsOnMove alone.
        pressed->touchesBeganDelay = 0;
        pressed->failsOnMove = failsOnMove;
        view->addGestureRecognizer(pressed);
        ui.touches().touchDown({{50, 50}});
        // Two points are enough to count as a move; the recogniser that was told to fail applies
        // no wider tolerance than that.
        ui.touches().touchMove({{52, 50}});
        EXPECT_EQ(pressed->state(), failsOnMove ? GestureRecognizerState::Failed : GestureRecognizerState::Began);
        ui.touches().touchUp();
        // Taken off again so the second pass has only its own recogniser on the view.
        view->removeGestureRecognizer(pressed);
    }
}

TEST(VNBouncing, PressShrinksAndReleaseSpringsBackAndASecondEnableIsAnError) {
    UiHarness ui;
    auto view = ui.addView(RectMake(0, 0, 100, 100));
    vn_enableTapBouncing(view);
    // The factor is kept as 0.9f widened to double, which is not the same number as the double
    // 0.9, so the exact comparison has to widen the float as well. 0.5 has an exact form in both.
    EXPECT_EQ(vn_shrinkFactor(*view), double(0.9f));
    EXPECT_EQ(vn_bounciness(*view), 0.5);

    // Emptied first so that record 0 below is the shrink animation of this press.
    AnimationLog::clear();
    ui.touches().touchDown({{50, 50}});
    EXPECT_EQ(view->transform(), AffineTransform::makeScale(double(0.9f), double(0.9f)));
    ASSERT_EQ(AnimationLog::records().size(), 1u);
    EXPECT_DOUBLE_EQ(AnimationLog::records()[0].duration, 0.1);
    EXPECT_EQ(AnimationLog::records()[0].options, uint32_t(ViewAnimationOptionAllowUserInteraction));
    ui.touches().touchUp();
    EXPECT_TRUE(view->transform().isIdentity());
    // The release adds its own record after the shrink, so the newest one is the spring back.
    auto spring = AnimationLog::records().back();
    EXPECT_TRUE(spring.spring);
    EXPECT_DOUBLE_EQ(spring.duration, 0.5);
    EXPECT_DOUBLE_EQ(spring.damping, 0.5);

    // Kept for comparison: after the second enable the view must answer with a different
    // recogniser.
    auto first = vnk_pressedGestureRecognizer(*view);
    LogCapture capture;
    // The failed condition is logged but does not stop the call. A new recogniser is stored in
    // place of the first, while the first stays attached, hence two recognisers on the view.
    vn_enableTapBouncing(view);
    EXPECT_EQ(capture.count("Invalid parameter not satisfying: !self.vnk_pressedGestureRecognizer"), 1u);
    EXPECT_NE(vnk_pressedGestureRecognizer(*view), first);
    EXPECT_EQ(view->gestureRecognizers().size(), 2u);

    vn_disableTapBouncing(view);
    // Disabling clears the stored recogniser, and the shrink factor and bounciness are left in
    // place.
    EXPECT_FALSE(vnk_pressedGestureRecognizer(*view));
    EXPECT_TRUE(vn_shrinkFactor(*view)) << "the numbers stay";
}

TEST(VNTapAndPanGestureRecognizer, DirectionsFollowEachMoveAndTwoFingersFail) {
    UiHarness ui;
    auto view = ui.addView(RectMake(0, 0, 200, 200));
    std::vector<int64_t> directions;
    auto recognizer = std::make_shared<VNTapAndPanGestureRecognizer>([&](GestureRecognizer& r) {
        // Only Changed reports are kept, so the touch-down and the release add no entry to the
        // list.
        if (r.state() == GestureRecognizerState::Changed)
            directions.push_back(static_cast<VNTapAndPanGestureRecognizer&>(r).panDirection());
    });
    view->addGestureRecognizer(recognizer);

    ui.touches().touchDown({{50, 90}});
    EXPECT_EQ(recognizer->state(), GestureRecognizerState::Began);
    // A growing y gives 2, a shrinking y gives 1 and an unchanged y gives 0: 100 to 120 is 2, 120
    // to 110 is 1, and 110 again is 0.
    for (double y : {100.0, 120.0, 110.0, 110.0}) ui.touches().touchMove({{50, y}});
    EXPECT_EQ(directions, (std::vector<int64_t>{2, 2, 1, 0})) << "the first move compares with the origin";
    // The last two moves went to the same point, so the previous location equals the current one
    // here.
    EXPECT_EQ(recognizer->previousTouchLocation(), (Point{50, 110}));
    ui.touches().touchUp();
    EXPECT_EQ(recognizer->state(), GestureRecognizerState::Possible) << "reset after the sequence";
    EXPECT_EQ(recognizer->currentTouchLocation(), (Point{0, 0}));

    directions.clear();
    // Two fingers in one touch-down fail the recogniser at once, and a later move cannot bring it
    // back within the same sequence.
    ui.touches().touchDown({{50, 50}, {60, 60}});
    EXPECT_EQ(recognizer->state(), GestureRecognizerState::Failed);
    ui.touches().touchMove({{50, 80}, {60, 90}});
    EXPECT_TRUE(directions.empty());
    ui.touches().touchUp();
}

// The recogniser sits on the view it tracks: what it keeps of a touch must not keep that view, or
// a touched view (a list's index strip, with its labels) outlives the screen that let it go.
TEST(VNTapAndPanGestureRecognizer, ATouchedViewGoesOnceLetGo) {
    UiHarness ui;
    // A weak reference watches the view without keeping it, so it expires as soon as the last
    // owner lets go.
    std::weak_ptr<View> gone;
    {
        auto view = ui.addView(RectMake(0, 0, 200, 200));
        auto recognizer = std::make_shared<VNTapAndPanGestureRecognizer>();
        view->addGestureRecognizer(recognizer);
        ui.touches().touchDown({{50, 90}});
        ui.touches().touchMove({{50, 120}});
        // Shows that the recogniser really holds data about this touch, without which the lifetime
        // check below would prove little.
        EXPECT_EQ(recognizer->locationInView(view.get()), (Point{50, 120}));
        ui.touches().touchUp();
        // Drops the window's hold on the view. The local pointers go at the closing brace, so
        // anything still owning the view after that would be something the touch left behind.
        view->removeFromSuperview();
        gone = view;
    }
    EXPECT_TRUE(gone.expired()) << "the recogniser keeps the view it last touched alive";
}

namespace {
// Lets the pan begin, refuses to share it with other recognisers, and samples the controller's
// velocity inside each update, while the values of that update are current.
struct PanDelegate : VNAdvancedPanGestureControllerDelegate {
    bool begin = true;
    int updates = 0;
    std::vector<Point> velocities;
    bool advancedPanGestureControllerShouldBegin(VNAdvancedPanGestureController&) override { return begin; }
    bool advancedPanGestureControllerShouldRecognizeSimultaneouslyWithGestureRecognizer(VNAdvancedPanGestureController&,
                                                                                        GestureRecognizer&) override {
        return false;
    }
    void advancedPanGestureControllerDidUpdate(VNAdvancedPanGestureController& controller) override {
        ++updates;
        velocities.push_back(controller.currentVelocityInView());
    }
};
}  // namespace

TEST(VNAdvancedPanGestureController, VelocityComesFromTheSampleBeforeTheNewest) {
    UiHarness ui;
    auto view = ui.addView(RectMake(0, 0, 300, 300));
    auto controller = vn::make<VNAdvancedPanGestureController>();
    controller->setView(view);
    EXPECT_EQ(view->gestureRecognizers().size(), 1u);

    // Without a delegate the pan never begins.
    ui.touches().pan(view, {10, 10}, {10, 100}, 3, 0.15);
    // The whole pan above covered 90 points, yet no translation was stored, because there was no
    // delegate to allow the begin.
    EXPECT_EQ(controller->lastTranslate(), (Point{0, 0}));

    auto delegate = std::make_shared<PanDelegate>();
    controller->setDelegate(delegate);
    ui.touches().touchDown({{10, 10}});
    ui.touches().touchMove({{10, 30}});  // began: both samples at once
    EXPECT_EQ(controller->currentVelocityInView(), (Point{0, 0})) << "asked at the instant of the previous sample";
    ui.advance(0.05);
    ui.touches().touchMove({{10, 40}});
    ui.advance(0.05);
    // Translations are measured from the touch-down at y 10: the move to 30 is 20 and the move to
    // 40 is 30. After the second move, 30 is the newest sample and 20 the previous one.
    EXPECT_EQ(controller->prevTranslate(), (Point{0, 20}));
    // Shifts the samples along: the newest becomes 40 and the previous 30, taken one advance of
    // 0.05 s earlier.
    ui.touches().touchMove({{10, 50}});
    // A translation 10 points beyond the previous sample, taken 0.05 s earlier.
    auto v = controller->currentVelocityWithTranslation(Point{0, controller->prevTranslate().y + 10});
    // 10 points over 0.05 s is 200 points per second. The small tolerance covers rounding in the
    // times.
    EXPECT_NEAR(v.y, 200, 1e-3);
    ui.touches().touchUp();
    EXPECT_EQ(delegate->updates, 4) << "began, both changes and the end";
}

namespace {
// Counts the reports, so a tap reported twice would show up as well as one missed.
struct Snitch : VNHitTestSnitchViewDelegate {
    int hits = 0;
    void hitTestSnitchViewWasHit(VNHitTestSnitchView&) override { ++hits; }
};
}  // namespace

TEST(VNHitTestSnitchView, ReportsHitsInsideWithoutTakingThem) {
    UiHarness ui;
    auto snitch = View::createWithFrame<VNHitTestSnitchView>(RectMake(0, 0, 100, 100));
    ui.window()->addSubview(snitch);
    auto child = View::createWithFrame(RectMake(0, 0, 50, 50));
    snitch->addSubview(child);
    auto delegate = std::make_shared<Snitch>();
    snitch->setDelegate(delegate);
    // The child covers 0 to 50 and gets the first tap, yet the snitch still reports it: passing
    // through its area is enough. The tap at 80 lands on the snitch itself, and the one at 200 is
    // outside and adds nothing, which makes two.
    EXPECT_EQ(ui.touches().tapAt({10, 10}), child);
    EXPECT_EQ(ui.touches().tapAt({80, 80}), snitch);
    ui.touches().tapAt({200, 200});
    EXPECT_EQ(delegate->hits, 2);
}

TEST(VNVornButton, StateColoursAlphaInsetsAndTouchArea) {
    UiHarness ui;
    // The factory call returns a more general pointer, so the cast also checks that type 0 really
    // is this class.
    auto button = std::dynamic_pointer_cast<VNVornButton>(VNVornButton::vornButtonWithType(0));
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->bouncy());
    EXPECT_TRUE(vnk_pressedGestureRecognizer(*button));
    button->setTitleForState("Play", ControlStateNormal);
    struct Case {
        bool highlighted, selected, enabled;
        ColorPtr colour;
    };
    // The colour depends on the combination: selected and enabled gives the accent, selected and
    // disabled its dark form, and disabled alone keeps the secondary text colour. Disabling lowers
    // the alpha to 0.4f in both cases.
    for (auto c : {Case{false, false, true, VNColorTextSecondary()}, Case{true, false, true, VNColorAccent()},
                   Case{false, true, true, VNColorAccent()}, Case{false, true, false, VNColorAccentDark()},
                   Case{false, false, false, VNColorTextSecondary()}}) {
        button->setHighlighted(c.highlighted);
        button->setSelected(c.selected);
        button->setEnabled(c.enabled);
        EXPECT_EQ(button->titleLabel()->textColor(), c.colour) << c.highlighted << c.selected << c.enabled;
        EXPECT_DOUBLE_EQ(button->alpha(), c.enabled ? 1.0 : double(0.4f));
    }
    // The last case left the button disabled; it is put back to its plain state before the inset
    // and touch checks.
    button->setEnabled(true);
    button->setSelected(false);

    button->setTitlePadding(10);
    button->setTextAndImagePadding(6);
    // The image sits on the left, so that side gets the title padding plus the gap, 10 + 6 = 16,
    // and the right side only the padding, 10.
    EXPECT_EQ(button->titleEdgeInsets(), (EdgeInsets{0, 16, 0, 10}));
    auto right = vn::make<VNVornButton>();
    right->setAlignImageToRight(true);
    right->setTitlePadding(10);
    right->setTextAndImagePadding(6);
    EXPECT_EQ(right->titleEdgeInsets(), (EdgeInsets{0, 10, 0, 16}));
    // The gap follows the image to whichever side it goes, also when the paddings came first.
    auto later = vn::make<VNVornButton>();
    later->setTitlePadding(10);
    later->setTextAndImagePadding(6);
    later->setAlignImageToRight(true);
    EXPECT_EQ(later->titleEdgeInsets(), (EdgeInsets{0, 10, 0, 16}));
    later->setAlignImageToRight(false);
    EXPECT_EQ(later->titleEdgeInsets(), (EdgeInsets{0, 16, 0, 10}));
    button->setTextAndImagePadding(0);
    // The inset set by the caller is added to the padding rather than replacing it: 4 + 10 = 14
    // with the gap at 0. The caller's own 4 stays readable through originalTitleEdgeInsets().
    button->setTitleEdgeInsets(EdgeInsets{0, 4, 0, 0});
    EXPECT_EQ(button->titleEdgeInsets().left, 14);
    EXPECT_EQ(button->originalTitleEdgeInsets().left, 4);

    button->setFrame(RectMake(100, 100, 60, 30));
    ui.window()->addSubview(button);
    // The button spans x 100 to 160, and 10 points of padding widen the touch area to 90 to 170.
    // So 92 is a hit and 88 is not.
    button->setActiveAreaPadding(10);
    EXPECT_EQ(ui.touches().tapAt({92, 110}), button) << "8 points outside";
    EXPECT_NE(ui.touches().tapAt({88, 110}), button) << "12 points outside";

    // The title label and direct subviews answer as the button; deeper views answer themselves.
    auto direct = View::createWithFrame(RectMake(0, 0, 30, 30));
    auto nested = View::createWithFrame(RectMake(0, 0, 10, 10));
    direct->addSubview(nested);
    button->addSubview(direct);
    // The point is (5, 5) inside the button and falls in the 10-point nested view, which keeps the
    // touch. The next tap is at (25, 10), inside the direct subview but outside the nested one, so
    // the button answers.
    EXPECT_EQ(ui.touches().tapAt({105, 105}), nested);
    EXPECT_EQ(ui.touches().tapAt({125, 110}), button);
}

TEST(VNVornButton, GlyphTitlesSpeakTheirNames) {
    auto button = vn::make<VNVornButton>();
    struct Case {
        const char* title;
        const char* spoken;
    };
    // Two different titles may share one spoken name, and a title without a name is spoken as it
    // is.
    for (auto c :
         {Case{"\xEF\x9C\x89", "Play"}, Case{"\xEF\x9C\xA4", "Play"}, Case{"\xEF\xA0\x89", "\xEF\xA0\x89"}, Case{"Done", "Done"}}) {
        button->setTitleForState(c.title, ControlStateNormal);
        EXPECT_EQ(button->accessibilityLabel(), c.spoken);
    }
    EXPECT_EQ(VNUnicodeCharactersAccessibility::defaultAccessibilityLabelFromUnicodeCharacter("\xEF\xA0\xB3"), "Step forward 30 seconds");
    // The lookup itself reports a miss as nullopt; falling back to the title, as seen in the cases
    // above, is left to the button.
    EXPECT_EQ(VNUnicodeCharactersAccessibility::defaultAccessibilityLabelFromUnicodeCharacter("A"), std::nullopt);
}

TEST(VNVornButtonFactory, MakesEachKindAndNothingOutsideTheTable) {
    VNVornButtonFactory factory;
    EXPECT_TRUE(std::dynamic_pointer_cast<VNBorderButton>(factory.buttonWithType(1)));
    EXPECT_TRUE(std::dynamic_pointer_cast<VNCircularButton>(factory.buttonWithType(2)));
    EXPECT_TRUE(std::dynamic_pointer_cast<VNSymbolButton>(factory.buttonWithType(3)));
    EXPECT_TRUE(std::dynamic_pointer_cast<VNCircledArrowButton>(factory.buttonWithType(4)));
    EXPECT_TRUE(std::dynamic_pointer_cast<VNTextSymbolButton>(factory.buttonWithType(5)));
    // Types 0 to 5 each give a button, and 6, the first number past them, gives null, so a caller
    // with an unchecked number has to test the result.
    EXPECT_FALSE(factory.buttonWithType(6));
    EXPECT_EQ(factory.buttonWithType(0)->frame(), Rect{});
}

TEST(VNBorderButton, PaddingStylesAndTitles) {
    UiHarness ui;
    auto button = vn::make<VNBorderButton>();
    // A border button starts with its own padding of 15 and without the bounce that the type 0
    // button gets from its factory.
    EXPECT_EQ(button->titlePadding(), 15);
    EXPECT_FALSE(button->bouncy());
    auto normal = std::dynamic_pointer_cast<VNStretchableImage>(button->backgroundImageForState(ControlStateNormal));
    ASSERT_TRUE(normal);
    // Only the left and right ends are protected from stretching, by 12 points each; the top and
    // bottom have no caps.
    EXPECT_EQ(normal->capInsets, (EdgeInsets{0, 12, 0, 12}));

    vn_applyStyle(*button, 17);
    EXPECT_TRUE(button->isDestructive());
    vn_applyStyle(*button, 16);
    EXPECT_TRUE(button->isDestructive()) << "no style turns it off";

    AnimationLog::clear();
    button->setTitleForState("Edit", ControlStateNormal);
    // Setting the same title again must not animate, so the two calls leave a single record.
    button->setTitleForState("Edit", ControlStateNormal);
    ASSERT_EQ(AnimationLog::records().size(), 1u);
    EXPECT_DOUBLE_EQ(AnimationLog::records()[0].duration, 0.125);
}

TEST(VNStateBasedColorButton, ExactStateElseNormal) {
    auto button = vn::make<VNStateBasedColorButton>();
    button->setBackgroundColorForState(VNColorBorder(), ControlStateNormal);
    button->setBackgroundColorForState(VNColorAccent(), ControlStateHighlighted);
    button->setHighlighted(true);
    EXPECT_EQ(button->backgroundColor(), VNColorAccent());
    // Highlighted and selected together form one combined state, and the lookup is exact: it goes
    // to the normal colour, not to the highlighted colour that matches half of it.
    button->setSelected(true);
    EXPECT_EQ(button->backgroundColor(), VNColorBorder()) << "state 5 has no entry";
    button->setHighlighted(false);
    // Selected alone has no entry either, so the normal colour stays.
    EXPECT_EQ(button->backgroundColor(), VNColorBorder());

    auto border = vn::make<VNStateBasedBorderColorButton>();
    border->setBorderColorForState(VNColorAccent(), ControlStateSelected);
    // There is no entry for the normal state to fall back on, so the layer has no border colour
    // until the button is selected.
    EXPECT_FALSE(border->layer()->borderColor);
    border->setSelected(true);
    EXPECT_EQ(border->layer()->borderColor, VNColorAccent());

    auto tab = VNTabBarButton::buttonWithIndexTitle(2, "Music");
    EXPECT_EQ(tab->index(), 2);
    tab->setSelected(true);
    EXPECT_EQ(tab->titleLabel()->textColor(), VNColorAccent());
}
