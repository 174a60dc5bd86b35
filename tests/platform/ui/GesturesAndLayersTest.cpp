/*
 * Drives gesture recognisers, buttons and layers through their public calls and checks what comes
 * back through actions, observers and delegates. Tests that depend on touch or time build a
 * UiHarness, whose touches() plays finger sequences and whose advance() moves the clock, so
 * animations progress without real waiting. Callbacks write into locals captured by reference, and
 * the expectations then read those locals. Steps within a test build on each other: a recogniser,
 * button or recorder keeps its settings and history from one phase to the next unless the test
 * clears them.
 */
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Layer.h"
#include "platform/ui/UiHarness.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace platform::ui;

TEST(GestureRecognizer, ATapWaitsForTheLongPressToFail) {
    UiHarness ui;
    auto view = ui.addView(RectMake(0, 0, 100, 100));
    int taps = 0, presses = 0;
    auto tap = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++taps; });
    auto press = std::make_shared<LongPressGestureRecognizer>([&](GestureRecognizer& r) {
        // The action also runs for the states after Began, so counting each call would count one
        // press more than once.
        if (r.state() == GestureRecognizerState::Began) ++presses;
    });
    // This makes the tap depend on the press: a lift after 0.1 s fails the press and lets the tap
    // through, while a hold of 0.6 s lets the press begin and fails the tap.
    tap->requireGestureRecognizerToFail(press);
    view->addGestureRecognizer(tap);
    view->addGestureRecognizer(press);

    ui.touches().hold(view, 0.1);
    EXPECT_EQ(taps, 1) << "the early lift failed the press, which released the tap";
    EXPECT_EQ(presses, 0);
    ui.touches().hold(view, 0.6);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(taps, 1) << "the press recognised, so the tap failed";
    EXPECT_EQ(tap->state(), GestureRecognizerState::Possible) << "both are reset after the sequence";
}

namespace {
struct Refusing : GestureRecognizerDelegate {
    std::optional<bool> gestureRecognizerShouldBegin(GestureRecognizer&) override { return false; }
};
}  // namespace

TEST(PanGestureRecognizer, BeginsPastTheHysteresisAndAsksItsDelegate) {
    UiHarness ui;
    auto view = ui.addView(RectMake(0, 0, 300, 300));
    std::vector<GestureRecognizerState> seen;
    auto pan = std::make_shared<PanGestureRecognizer>([&](GestureRecognizer& r) { seen.push_back(r.state()); });
    view->addGestureRecognizer(pan);
    ui.touches().touchDown({{100, 100}});
    // Five points of travel are still within the hysteresis, so the pan stays Possible and its
    // action has not run.
    ui.touches().touchMove({{100, 105}});
    EXPECT_EQ(pan->state(), GestureRecognizerState::Possible);
    ui.advance(0.1);
    ui.touches().touchMove({{100, 125}});
    EXPECT_EQ(pan->state(), GestureRecognizerState::Began);
    // The translation counts from the touch-down point, not from where the pan began: 125 - 100 =
    // 25, with the first 5 points included.
    EXPECT_EQ(pan->translationInView(nullptr), (Point{0, 25}));
    // Velocity comes from the latest move: 20 points, from 105 to 125, in the 0.1 s that the clock
    // advanced, which is 200 points a second.
    EXPECT_NEAR(pan->velocityInView(nullptr).y, 200, 1e-6);
    ui.touches().touchUp();
    EXPECT_EQ(seen, (std::vector{GestureRecognizerState::Began, GestureRecognizerState::Ended}));

    auto refusing = std::make_shared<Refusing>();
    pan->setDelegate(refusing);
    seen.clear();
    // The finger travels 190 points, far past the hysteresis, so only the delegate's refusal can
    // explain that no action ran.
    ui.touches().pan(view, {10, 10}, {10, 200}, 4, 0.2);
    EXPECT_TRUE(seen.empty());
}

TEST(TouchSimulator, ARecogniserThatCancelsTouchesStopsTheControl) {
    UiHarness ui;
    auto button = View::createWithFrame<Button>(RectMake(0, 0, 100, 100));
    ui.window()->addSubview(button);
    std::vector<uint32_t> events;
    button->addActionForControlEvents([&](Control&) { events.push_back(ControlEventTouchUpInside); }, ControlEventTouchUpInside);
    button->addActionForControlEvents([&](Control&) { events.push_back(ControlEventTouchCancel); }, ControlEventTouchCancel);
    auto pan = std::make_shared<PanGestureRecognizer>();
    button->addGestureRecognizer(pan);
    // The drag ends at (50, 90), still inside the button. The missing touch-up is therefore due to
    // the pan taking over the touch, not to the finger leaving the control.
    ui.touches().pan(button, {50, 10}, {50, 90}, 2, 0.1);
    EXPECT_EQ(events, (std::vector<uint32_t>{ControlEventTouchCancel}));
    pan->setCancelsTouchesInView(false);
    events.clear();
    // The same drag now reaches the button to its end, because a recognised pan no longer cancels
    // the view's touches.
    ui.touches().pan(button, {50, 10}, {50, 90}, 2, 0.1);
    EXPECT_EQ(events, (std::vector<uint32_t>{ControlEventTouchUpInside}));
}

TEST(Button, TitleLabelFontIsObservableAsAKeyPath) {
    auto button = Button::button();
    int changes = 0;
    auto token = button->addObserverForKeyPath("titleLabel.font", platform::runtime::KeyValueObservingOptionNew,
                                               [&](auto&, auto&, auto&) { ++changes; });
    // The font is set on the label while the observer sits on the button, so a change to the inner
    // object has to be reported through the dotted path, and exactly once.
    button->titleLabel()->setFont(Font::systemFontOfSize(12));
    EXPECT_EQ(changes, 1);
    auto font = std::dynamic_pointer_cast<Font>(button->valueForKey("titleLabel.font").object());
    ASSERT_TRUE(font);
    EXPECT_EQ(font->pointSize(), 12);
}

// A formatted title takes the place of the plain one in the title label, per state with the
// normal state's as fallback; a plain text set on a label drops its formatted one.
TEST(Button, AFormattedTitleShowsInPlaceOfThePlainOne) {
    auto button = Button::button();
    button->setTitleForState("Play", ControlStateNormal);
    AttributedString bold{"Play now", {AttributedRun{0, 4, {{"bold", platform::foundation::Value(true)}}}}};
    button->setAttributedTitleForState(bold, ControlStateNormal);
    EXPECT_EQ(button->titleLabel()->text(), "Play now");
    ASSERT_TRUE(button->titleLabel()->attributedText());
    EXPECT_EQ(button->titleLabel()->attributedText()->runs.size(), 1u);
    button->setHighlighted(true);
    EXPECT_EQ(button->displayedText(), "Play now") << "the normal state's, for want of its own";
    button->setAttributedTitleForState(std::nullopt, ControlStateNormal);
    // The button is still highlighted, so the plain title is also found by falling back from the
    // highlighted state to the normal one.
    EXPECT_EQ(button->titleLabel()->text(), "Play");
    EXPECT_FALSE(button->titleLabel()->attributedText());
}

namespace {
struct Recorder : AnimationDelegate {
    int starts = 0;
    std::vector<bool> stops;
    void animationDidStart(Animation&) override { ++starts; }
    // The flag is true when an animation runs its full duration and false when it is removed
    // early; the order in the vector shows which happened first.
    void animationDidStop(Animation&, bool finished) override { stops.push_back(finished); }
};

class ProgressLayer : public Layer {
public:
    double progress = 0;
    // Answering true marks the key as one that affects drawing, which makes an animation of it
    // count as a running display animation.
    bool needsDisplayForKey(const std::string& key) const override { return key == "progress"; }
    void drawInContext(GraphicsContext& context) override {
        // Drawing reads the animated value, with the stored one passed along as the base, so a
        // progress of 0.5 fills 50 points.
        context.fillRect(RectMake(0, 0, presentationValueForKeyPath("progress", progress) * 100, 1), nullptr);
    }
};
}  // namespace

TEST(Layer, BasicAnimationsShowPresentationValuesOnTheClock) {
    UiHarness ui;
    auto view = ui.addView(RectMake(0, 0, 100, 1));
    auto layer = std::make_shared<ProgressLayer>();
    auto animation = BasicAnimation::animationWithKeyPath("progress");
    animation->fromValue = 0;
    animation->toValue = 1;
    animation->duration = 1;
    animation->timingFunction = MediaTimingFunction::functionWithName(MediaTimingFunction::Name::EaseInEaseOut);
    auto recorder = std::make_shared<Recorder>();
    animation->delegate = recorder;
    // The stored value is set to the end value up front, so the layer stays at 1 once the
    // animation is gone; the animation covers it meanwhile, starting from 0.
    layer->progress = 1;
    layer->addAnimationForKey(animation, "progress");
    EXPECT_EQ(recorder->starts, 1);
    EXPECT_NEAR(layer->presentationValueForKeyPath("progress", 1), 0, 1e-6);
    ui.advance(0.5);
    EXPECT_NEAR(layer->presentationValueForKeyPath("progress", 1), 0.5, 1e-6) << "the curve is symmetric";
    ui.advance(0.1);
    double eased = layer->presentationValueForKeyPath("progress", 1);
    // At 0.6 s of a 1 s animation a linear curve would give exactly 0.6.
    EXPECT_GT(eased, 0.6) << "faster than linear in the middle";
    EXPECT_TRUE(layer->hasRunningDisplayAnimation());
    // The clock now stands at 1.1 s, past the duration, so the animation finishes and the layer
    // drops it without being asked.
    ui.advance(0.5);
    EXPECT_EQ(recorder->stops, (std::vector<bool>{true}));
    EXPECT_FALSE(layer->animationForKey("progress"));

    auto spin = BasicAnimation::animationWithKeyPath("progress");
    spin->byValue = 2;
    spin->duration = 0.5;
    spin->repeatCount = INFINITY;
    spin->delegate = recorder;
    layer->addAnimationForKey(spin, "spin");
    ui.advance(0.75);
    // With only byValue set, the animation starts from the base passed in. After 0.75 s the second
    // 0.5 s turn is 0.25 s old, or half done: 1 + 2 * 0.5 = 2.
    EXPECT_NEAR(layer->presentationValueForKeyPath("progress", 1), 2, 1e-6) << "half-way through the second turn";
    // An endless animation ends only by removal, which adds a false after the earlier true.
    layer->removeAnimationForKey("spin");
    EXPECT_EQ(recorder->stops, (std::vector<bool>{true, false}));
    (void)view;
}
