/*
 * Exercises progress bars and rings, the spinner, the loading overlay and the symbol buttons
 * through what they record. A test sets a property, then either calls display() on a layer and
 * compares the drawing operations, or moves the harness clock with advance() and looks at
 * animations, completions and alpha. Recorded drawings show the state at the last display(), and
 * frames the state at the last layout, so both are refreshed before they are read. The animation
 * log and the system text size outlive a single test, which is why tests clear the one and put
 * back the other.
 */
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNProgressViews.h"
#include "app/ui-kit/VNSymbolButtons.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/ContentSizeCategory.h"
#include "platform/ui/UiHarness.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace platform::ui;
using vorn::test::LogCapture;

namespace {
// The widths of the bar's fills, in drawing order, with their colours.
std::vector<std::pair<double, ColorPtr>> fills(Layer& layer) {
    // Draws afresh, because lastDrawing() holds what the previous display() recorded. Fills of no
    // width are left out, so a bar at progress 0 lists its track alone.
    layer.display();
    std::vector<std::pair<double, ColorPtr>> out;
    for (const auto& op : layer.lastDrawing())
        if (op.kind == DrawOperation::Kind::FillRect && op.rect.size.width > 0) out.emplace_back(op.rect.size.width, op.color);
    return out;
}
}  // namespace

TEST(VNVornProgressView, FillsProgressBufferedAndTrack) {
    auto bar = View::createWithFrame<VNVornProgressView>(RectMake(0, 0, 100, 4));
    bar->setProgress(0.333);
    // A third of 100 points is 33.3, which is rounded up to 34; the track takes the remaining 66,
    // so the two fills meet without a gap or an overlap.
    EXPECT_EQ(fills(*bar->progressLayer()), (std::vector<std::pair<double, ColorPtr>>{{34, VNColorAccent()}, {66, VNColorBorderLight()}}));

    bar->setProgress(0.5);
    bar->setBufferedProgress(0.8);
    auto drawn = bar->progressLayer();
    drawn->display();
    // Reads the raw operations because fills() drops the origins. The buffered part comes last and
    // starts where the progress ends: from 50 to 80 is a width of 30.
    ASSERT_EQ(drawn->lastDrawing().size(), 3u);
    EXPECT_EQ(drawn->lastDrawing()[2].rect, RectMake(50, 0, 30, 4));
    EXPECT_EQ(drawn->lastDrawing()[2].color, VNColorTextDisabled());

    // A buffered value this close to the end is stored as a full 1, so the getter does not return
    // what was set.
    bar->setBufferedProgress(0.995);
    EXPECT_EQ(bar->bufferedProgress(), 1);

    LogCapture capture;
    bar->setProgress(1.5);
    EXPECT_EQ(capture.count("progress should be between 0 and 1"), 1u);
    // The progress is limited to the full width, which leaves no room for the track or the
    // buffered part; their empty fills are filtered out.
    EXPECT_EQ(fills(*drawn), (std::vector<std::pair<double, ColorPtr>>{{100, VNColorAccent()}}));
    // Below zero neither value gets a width, so the track covers the whole 100 points even though
    // the buffered value is stored as given.
    bar->setProgress(-0.2);
    bar->setBufferedProgress(-0.5);
    EXPECT_EQ(bar->bufferedProgress(), -0.5) << "kept; it draws nothing";
    EXPECT_EQ(fills(*drawn), (std::vector<std::pair<double, ColorPtr>>{{100, VNColorBorderLight()}}));
}

TEST(VNVornProgressView, AProgressThatIsNotANumberDrawsAnEmptyBar) {
    UiHarness ui;
    auto bar = View::createWithFrame<VNVornProgressView>(RectMake(0, 0, 100, 4));
    ui.window()->addSubview(bar);
    for (bool animated : {false, true}) {
        SCOPED_TRACE(animated);
        // Starts each pass from a visible half, so that the value that is not a number has
        // something to clear, both with and without animation.
        bar->setProgress(0.5);
        bar->setBufferedProgress(std::nan(""));
        bar->setProgressAnimated(std::nan(""), animated);
        // Longer than the 0.25 s a progress animation takes, so the animated pass has settled as
        // well.
        ui.advance(0.3);
        EXPECT_EQ(bar->progress(), 0);
        auto drawn = bar->progressLayer();
        drawn->display();
        // Checked on the raw operations: fills() tests for a width above 0, which is false for
        // NaN, so it would silently drop a broken fill.
        for (const auto& op : drawn->lastDrawing()) {
            EXPECT_FALSE(std::isnan(op.rect.origin.x) || std::isnan(op.rect.size.width)) << "a fill of no width";
        }
        EXPECT_EQ(fills(*drawn), (std::vector<std::pair<double, ColorPtr>>{{100, VNColorBorderLight()}}));
    }
}

TEST(VNVornProgressView, AnimatedProgressStepsThroughPresentationValues) {
    UiHarness ui;
    auto bar = View::createWithFrame<VNVornProgressView>(RectMake(0, 0, 100, 4));
    ui.window()->addSubview(bar);
    bar->setProgress(0.25);
    bar->setProgressAnimated(0.75, true);
    std::vector<double> widths;
    // Samples before advancing, so the six widths belong to 0, 0.05, 0.1, 0.15, 0.2 and 0.25 s.
    // The first is the starting 25 and the last the finished 75.
    for (int i = 0; i < 6; ++i) {
        // The progress fill is drawn first, so front() is its width. While the animation runs, the
        // layer draws the moving value and not the target already stored in the bar.
        widths.push_back(fills(*bar->progressLayer()).front().first);
        ui.advance(0.05);
    }
    EXPECT_EQ(widths.front(), 25);
    for (size_t i = 1; i < widths.size(); ++i) EXPECT_GE(widths[i], widths[i - 1]);
    // Index 2 is the sample at 0.1 s. It has to lie strictly between the two ends, which a jump to
    // the target would fail; no exact width is asked for, so the timing curve is left open.
    EXPECT_GT(widths[2], 25);
    EXPECT_LT(widths[2], 75);
    EXPECT_EQ(widths.back(), 75) << "0.25 s later";

    // A second change mid-way starts from the stored target of the first.
    bar->setProgressAnimated(0.9, true);
    ui.advance(0.1);
    bar->setProgressAnimated(0.4, true);
    // The newest change is found under the key "progress". It starts from 0.9, the target of the
    // change it interrupts, although the bar had not yet reached that width on screen.
    auto running = std::dynamic_pointer_cast<BasicAnimation>(bar->progressLayer()->animationForKey("progress"));
    ASSERT_TRUE(running);
    EXPECT_EQ(running->fromValue, 0.9);
}

TEST(VNCircularProgressLayer, AQuarterArcFromTheTop) {
    auto layer = std::make_shared<VNCircularProgressLayer>();
    layer->frame = RectMake(0, 0, 40, 40);
    layer->setLineWidth(4);
    layer->setProgress(0.25);
    // Setting properties only marks the layer; the arc is recorded once display() runs.
    EXPECT_TRUE(layer->needsDisplay);
    layer->display();
    ASSERT_EQ(layer->lastDrawing().size(), 1u);
    const auto& arc = layer->lastDrawing()[0];
    EXPECT_EQ(arc.kind, DrawOperation::Kind::StrokeArc);
    // Half of 40 is 20, less half the line width of 4, gives 18. The stroke is centred on that
    // radius, so its outer edge touches the frame without being cut off.
    EXPECT_DOUBLE_EQ(arc.radius, 18);
    EXPECT_DOUBLE_EQ(arc.startAngle, -std::numbers::pi / 2);
    // Zero points to the right, so the arc begins a quarter turn before it, at the top, and 0.25
    // of a full turn ends it exactly at 0.
    EXPECT_DOUBLE_EQ(arc.endAngle, 0);
    EXPECT_EQ(arc.lineCap, LineCap::Round);

    // An inset of 2 on each side leaves nothing of a 4 by 4 frame.
    layer->frame = RectMake(0, 0, 4, 4);
    layer->display();
    EXPECT_TRUE(layer->lastDrawing().empty()) << "nothing when the inset rectangle is empty";
}

TEST(VNCircularProgressView, ClampsAnimatesAndCompletesAtOnceForTheSameValue) {
    UiHarness ui;
    auto ring = View::createWithFrame<VNCircularProgressView>(RectMake(0, 0, 40, 40));
    EXPECT_FALSE(ring->isUserInteractionEnabled());
    EXPECT_EQ(ring->strokeWidth(), 1);
    EXPECT_EQ(ring->strokeColor(), VNColorAccent());

    LogCapture capture;
    std::vector<bool> finished;
    // The value is clamped to 1 and logged once. progress() reports the new target straight away,
    // while the completion waits for the 0.75 s animation to end.
    ring->setProgressWithDurationCompletion(1.7, 0.75, [&](bool f) { finished.push_back(f); });
    EXPECT_EQ(capture.count("progress should be between 0 and 1"), 1u);
    EXPECT_EQ(ring->progress(), 1);
    auto animation = std::dynamic_pointer_cast<BasicAnimation>(ring->circleShapeLayer()->animationForKey("progress"));
    ASSERT_TRUE(animation);
    EXPECT_DOUBLE_EQ(animation->duration, 0.75);
    EXPECT_TRUE(finished.empty());
    ui.advance(0.8);
    EXPECT_EQ(finished, (std::vector<bool>{true}));

    // The ring already stands at 1, so no animation is added and the completion runs inside the
    // call, with no advance() needed. A caller must be ready for its block to run before the call
    // returns.
    ring->setProgressWithDurationCompletion(1, 0.75, [&](bool f) { finished.push_back(f); });
    EXPECT_EQ(finished.size(), 2u) << "the same value completes at once";
    EXPECT_FALSE(ring->circleShapeLayer()->animationForKey("progress"));

    // A duration of 0 also completes inside the call, here after clamping -0.2 to 0. The capture
    // still holds the message from 1.7, so a count of 1 means that nothing new was logged.
    ring->setProgressWithDurationCompletion(-0.2, 0, [&](bool f) { finished.push_back(f); });
    EXPECT_EQ(ring->progress(), 0);
    EXPECT_EQ(finished.size(), 3u);
    EXPECT_EQ(capture.count("progress should be between 0 and 1"), 1u) << "negative values are clamped quietly";

    // A null completion is allowed. The 0.5 gives the next call a value to move away from, so the
    // 0 it ends on is not left over from the step before.
    ring->setProgressWithDurationCompletion(0.5, 0, nullptr);
    ring->setProgressWithDurationCompletion(std::nan(""), 0.75, [&](bool f) { finished.push_back(f); });
    EXPECT_EQ(ring->progress(), 0) << "a progress that is not a number shows none";
    ui.advance(0.8);
    EXPECT_EQ(finished.size(), 4u);
}

TEST(VNVornActivityIndicatorView, StartsOnceStopsAndTurnsAgainAfterTheBackground) {
    UiHarness ui;
    auto spinner = View::createWithFrame<VNVornActivityIndicatorView>(RectMake(0, 0, 30, 30));
    ui.window()->addSubview(spinner);
    EXPECT_TRUE(spinner->isHidden());
    EXPECT_FALSE(spinner->isAnimating());
    EXPECT_EQ(spinner->intrinsicContentSize(), (Size{30, 30}));
    // The spinner reuses the ring layer at a fixed half, so it shows an arc whose turning can be
    // seen.
    EXPECT_EQ(spinner->circleShapeLayer()->progress(), 0.5);

    spinner->startAnimating();
    // The second start must not add another rotation on top of the first, hence the single
    // animation counted below.
    spinner->startAnimating();
    EXPECT_FALSE(spinner->isHidden());
    EXPECT_EQ(spinner->layer()->animations().size(), 1u);
    auto rotation =
        std::dynamic_pointer_cast<BasicAnimation>(spinner->layer()->animationForKey(VNVornActivityIndicatorView::rotationAnimationKey));
    ASSERT_TRUE(rotation);
    EXPECT_EQ(rotation->keyPath, "transform.rotation");
    // Given as a relative amount, one full turn, so the rotation ends at the angle where it began
    // and repeats without a jump.
    EXPECT_DOUBLE_EQ(*rotation->byValue, 2 * std::numbers::pi);

    spinner->layer()->removeAllAnimations();  // what the system does in the background
    // The spinner was never told to stop, so returning to the foreground has to put back the
    // rotation that was removed.
    platform::foundation::NotificationCenter::defaultCenter()->post(platform::foundation::ApplicationWillEnterForegroundNotification);
    EXPECT_TRUE(spinner->layer()->animationForKey(VNVornActivityIndicatorView::rotationAnimationKey));

    spinner->stopAnimating();
    EXPECT_TRUE(spinner->isHidden());
    // Started again so that the view is visible when hidesWhenStopped is turned off; the following
    // stop then removes the rotation but leaves the view on screen.
    spinner->startAnimating();
    spinner->setHidesWhenStopped(false);
    spinner->stopAnimating();
    EXPECT_FALSE(spinner->isHidden()) << "stays visible when stopped";
    EXPECT_TRUE(spinner->layer()->animations().empty());
}

TEST(VNStrokedCircleView, OutlineFallsBackToTheFillColour) {
    auto circle = View::createWithFrame<VNStrokedCircleView>(RectMake(0, 0, 12, 12));
    circle->setStrokeColor(nullptr);
    auto layer = circle->circleLayer();
    layer->display();
    ASSERT_EQ(layer->lastDrawing().size(), 2u);
    // The circle is inset by 1 on each side, from 12 to 10. The fill is recorded first and the
    // outline second, so the outline lies on top.
    EXPECT_EQ(layer->lastDrawing()[0].rect, RectMake(1, 1, 10, 10));
    // With no stroke colour the outline takes the fill's colour, and it is still drawn.
    EXPECT_EQ(layer->lastDrawing()[1].color, VNColorBackgroundElevated());
    EXPECT_DOUBLE_EQ(layer->lastDrawing()[1].lineWidth, 1);
    circle->setFrame(RectMake(0, 0, 20, 20));
    EXPECT_TRUE(layer->needsDisplay) << "redraws when its bounds change";
}

TEST(VNLoadingView, DetailLineAndTranslucency) {
    UiHarness ui;
    auto screen = ui.addView(RectMake(0, 0, 320, 480));
    auto plain = VNLoadingView::showOnViewDetailText(screen, std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->superview(), screen);
    EXPECT_TRUE(plain->spinner()->isAnimating());
    EXPECT_TRUE(plain->detailTextLabel()->isHidden());
    // Without text the label is hidden and its gap to the spinner drops from 15 to 0, so the
    // unused line takes up no spacing.
    EXPECT_EQ(plain->detailTextLabelTopConstraint()->constant, 0);

    auto detailed = VNLoadingView::showOnViewDetailTextTranslucent(screen, std::string("Loading"), true);
    EXPECT_EQ(detailed->detailTextLabel()->text(), "Loading");
    EXPECT_EQ(detailed->detailTextLabelTopConstraint()->constant, 15);
    EXPECT_DOUBLE_EQ(detailed->backgroundColor()->alpha(), 0.85);

    // Where the overlay puts them: the spinner in the middle, the text under it.
    for (const auto& overlay : {plain, detailed}) overlay->layoutIfNeeded();
    // Frames are valid only after the layout pass above. The centre is half of the 320 by 480
    // screen, 160 and 240: the spinner itself is centred, not the spinner and text together.
    auto spinner = detailed->spinner()->frame();
    EXPECT_EQ(spinner.origin.x + spinner.size.width / 2, 160);
    EXPECT_EQ(spinner.origin.y + spinner.size.height / 2, 240);
    EXPECT_EQ(detailed->detailTextLabel()->frame().origin.y, spinner.maxY() + 15);
    EXPECT_GT(detailed->detailTextLabel()->frame().size.height, 0);
    EXPECT_EQ(plain->detailTextLabel()->frame().origin.y, plain->spinner()->frame().maxY());

    // Pinned to the screen's edges, the overlay keeps covering it when the screen changes size.
    screen->setFrame(RectMake(0, 0, 480, 320));
    // Read without calling layoutIfNeeded() on the overlay, so resizing the parent alone has to
    // update it.
    EXPECT_EQ(detailed->frame(), RectMake(0, 0, 480, 320));
}

TEST(VNSymbolsLabel, SizeIsTheFontSizeLessTheInsets) {
    auto label = vn::make<VNSymbolsLabel>();
    // Keeps the system text size from scaling the symbol, so 44 less 4 on either side is exactly
    // 36.
    label->setDynamicFontSizeEnabled(false);
    label->setSymbolSize(44);
    label->setInsets(EdgeInsets{4, 4, 4, 4});
    EXPECT_EQ(label->intrinsicContentSize(), (Size{36, 36}));
    auto invalidations = label->intrinsicContentSizeInvalidationCount();
    // Setting equal insets must not invalidate the size again, which would cost the surrounding
    // views a layout pass for nothing.
    label->setInsets(EdgeInsets{4, 4, 4, 4});
    EXPECT_EQ(label->intrinsicContentSizeInvalidationCount(), invalidations);
}

// A glyph grows with the system text size; the layout around it has to hear of it.
TEST(VNSymbolsLabel, ATextSizeChangeTellsLayoutTheGlyphGrew) {
    auto label = vn::make<VNSymbolsLabel>();
    label->setSymbolSize(20);
    // Clears the pending layout first; otherwise needsLayout() further down could be true from the
    // setup and prove nothing about the text size change.
    label->layoutIfNeeded();
    auto invalidations = label->intrinsicContentSizeInvalidationCount();
    setPreferredContentSizeCategory(ContentSizeCategoryExtraExtraExtraLarge);
    // The symbol size of 20 is the size at the Large category; at the largest one used here it
    // grows to 23.
    EXPECT_EQ(label->intrinsicContentSize(), (Size{23, 23}));
    EXPECT_GT(label->intrinsicContentSizeInvalidationCount(), invalidations);
    EXPECT_TRUE(label->needsLayout());
    // Puts the shared category back for the tests that follow, and shows that the glyph shrinks
    // again as well as grows.
    setPreferredContentSizeCategory(ContentSizeCategoryLarge);
    EXPECT_EQ(label->intrinsicContentSize(), (Size{20, 20}));
}

TEST(VNSymbolButton, ATwoCharacterTitleIsLoggedAndStillShown) {
    auto button = vn::make<VNSymbolButton>();
    LogCapture capture;
    // Six bytes but two characters in UTF-8. The title is accepted all the same: the rule is
    // reported in the log and not enforced.
    button->setTitleForState("\xEF\x9C\x89\xEF\x9C\x89", ControlStateNormal);
    EXPECT_EQ(capture.count("VNSymbolButton's title should only contain a single character"), 1u);
    EXPECT_EQ(button->currentTitle(), "\xEF\x9C\x89\xEF\x9C\x89");
    EXPECT_EQ(button->titleLabel()->font()->pointSize(), VNSymbolSizeRegular());
}

TEST(VNTextSymbolButton, GlyphSizesFollowTheTitleFont) {
    auto button = vn::make<VNTextSymbolButton>();
    for (auto [title, glyph] : {std::pair{12.0, 33.0}, {13.0, 36.0}, {14.0, 38.0}, {16.0, 44.0}}) {
        // Setting the font on the title label is enough; the button notices the change and resizes
        // its symbol without a further call.
        button->titleLabel()->setFont(Font::systemFontOfSize(title));
        EXPECT_EQ(button->symbolsLabel()->font()->pointSize(), glyph) << title;
    }
    button->titleLabel()->setFont(Font::systemFontOfSize(14));
    // The two setters differ in timing. This one leaves the glyph at 38 until a title font is set
    // again, while setSymbolFontScale applies at once: 14 times 2 is 28.
    button->setSymbolFontScaleToTitleSize(2.0);
    EXPECT_EQ(button->symbolsLabel()->font()->pointSize(), 38) << "waits for the next title font";
    button->setSymbolFontScale(2.0);
    EXPECT_EQ(button->symbolsLabel()->font()->pointSize(), 28);
}

TEST(VNTextSymbolButton, ColoursLayoutAndWidth) {
    auto button = vn::make<VNTextSymbolButton>();
    button->titleLabel()->setFont(Font::systemFontOfSize(10));
    button->setTitleForState("Play", ControlStateNormal);
    button->setImageWithUnicodeCharacterForState(std::string("\xEF\x9C\x89"), ControlStateNormal);
    // The button shows its text in a label of its own, so titleForState() is no way to read it
    // back; accessibilityLabel() still gives the words.
    EXPECT_FALSE(button->titleForState(ControlStateNormal)) << "the platform's own title stays empty";
    EXPECT_EQ(button->accessibilityLabel(), "Play");

    double text = button->textLabel()->intrinsicContentSize().width;
    double glyph = button->symbolsLabel()->intrinsicContentSize().width;
    // The sum is rounded up once. Rounding each part by itself could come out one point wider.
    EXPECT_EQ(button->intrinsicContentSize().width, std::ceil(text + glyph));
    button->setAlignImageToRight(true);
    button->setFrame(RectMake(0, 0, std::ceil(text + glyph), 40));
    button->layoutIfNeeded();
    EXPECT_EQ(button->textLabel()->frame().origin.x, 0);
    // The glyph sits flush with the right edge, so the fraction added by rounding up falls between
    // text and glyph.
    EXPECT_EQ(button->symbolsLabel()->frame().origin.x, std::ceil(text + glyph) - glyph);
    // Removing the symbol also removes the constraint that tied the text to it. The text can then
    // fill the frame, which still has the width made for both.
    button->setImageWithUnicodeCharacterForState(std::nullopt, ControlStateNormal);
    EXPECT_FALSE(button->labelToSymbolConstraint());
    EXPECT_EQ(button->intrinsicContentSize().width, std::ceil(text));
    button->layoutIfNeeded();
    EXPECT_EQ(button->textLabel()->frame().size.width, button->frame().size.width) << "the text spans the width";

    EXPECT_EQ(button->textLabel()->textColor(), VNColorTextSecondary());
    button->setHighlighted(true);
    EXPECT_EQ(button->symbolsLabel()->textColor(), VNColorAccent());
    button->setHighlighted(false);
    button->setEnabled(false);
    EXPECT_EQ(button->textLabel()->textColor(), VNColorBorderLight());
    button->setEnabled(true);
    // Turning off user interaction gives the same dimmed colour as disabling the button, even
    // though the button stays enabled.
    button->setUserInteractionEnabled(false);
    EXPECT_EQ(button->textLabel()->textColor(), VNColorBorderLight());
    button->setUserInteractionEnabled(true);
    // With the adjustment off, selection no longer changes the text colour and it stays at the
    // normal one.
    button->setShouldAdjustTextColorForSelectedState(false);
    button->setSelected(true);
    EXPECT_EQ(button->textLabel()->textColor(), VNColorTextSecondary());
    // Without the selected-state adjustment a press still shows the accent.
    button->setHighlighted(true);
    EXPECT_EQ(button->textLabel()->textColor(), VNColorAccent());
    EXPECT_EQ(button->symbolsLabel()->textColor(), VNColorAccent());
}

TEST(VNCircularButton, RingFramesColoursAndProgress) {
    UiHarness ui;
    auto button = vn::make<VNCircularButton>();
    button->setFrame(RectMake(0, 0, 44, 44));
    button->layoutIfNeeded();
    EXPECT_EQ(button->outerCircleView()->frame(), RectMake(0, 0, 44, 44));
    // The inner ring is inset by 3 on each side of the outer one: 44 less 6 is 38.
    EXPECT_EQ(button->innerCircleView()->frame(), RectMake(3, 3, 38, 38));
    button->setOuterCircleRadius(15);
    button->layoutIfNeeded();
    // A radius of 15 makes a circle 30 wide, centred by (44 - 30) / 2 = 7. The inner ring keeps
    // its inset of 3, so it starts at 10 and is 24 wide.
    EXPECT_EQ(button->outerCircleView()->frame(), RectMake(7, 7, 30, 30));
    EXPECT_EQ(button->innerCircleView()->frame(), RectMake(10, 10, 24, 24));

    // A missing highlighted colour falls back to the normal state's colour, and when that is
    // missing too, to the secondary text colour. The change below shows at once, while the button
    // is still held down.
    button->setOuterCircleColorForState(nullptr, ControlStateHighlighted);
    button->setOuterCircleColorForState(VNColorBorder(), ControlStateNormal);
    button->setHighlighted(true);
    EXPECT_EQ(button->outerCircleView()->strokeColor(), VNColorBorder());
    button->setOuterCircleColorForState(nullptr, ControlStateNormal);
    EXPECT_EQ(button->outerCircleView()->strokeColor(), VNColorTextSecondary());
    button->setHighlighted(false);

    button->setEnabled(false);
    EXPECT_EQ(button->innerCircleView()->strokeColor(), VNColorTextDisabled());
    button->setEnabled(true);
    EXPECT_EQ(button->innerCircleView()->strokeColor(), VNColorAccent());

    button->setInnerCircleProgressWithDurationAnimated(1, 0.3, true);
    ui.advance(0.31);
    EXPECT_EQ(button->innerCircleView()->alpha(), 0) << "faded after filling";
    // Drops the records of the fade above, so the check at the end sees only what the later calls
    // animate.
    AnimationLog::clear();
    button->setInnerCircleProgressWithDurationAnimated(1, 0.5, true);
    EXPECT_EQ(button->innerCircleView()->alpha(), 0) << "the same progress again does nothing";
    // Leaving 1 has to bring the faded ring back. Its alpha returns to 1 without a logged view
    // animation, and stopping short of 1 starts no fade.
    button->setInnerCircleProgressWithDurationAnimated(0.99, 0.3, true);
    ui.advance(0.4);
    EXPECT_EQ(button->innerCircleView()->alpha(), 1);
    EXPECT_TRUE(AnimationLog::records().empty()) << "0.99 never fades";
}

TEST(VNCircularButton, ANewProgressDuringTheFillToCompleteKeepsTheRingShown) {
    UiHarness ui;
    auto button = vn::make<VNCircularButton>();
    button->setFrame(RectMake(0, 0, 44, 44));
    button->setInnerCircleProgressWithDurationAnimated(1, 0.3, true);
    // Stops a third of the way into the 0.3 s fill, so the next call replaces an animation that is
    // still running.
    ui.advance(0.1);
    // The next transfer starts before the ring has filled: the interrupted fill must not fade it.
    button->setInnerCircleProgressWithDurationAnimated(0.5, 0.3, true);
    // Long enough for both fills and a fade to have ended, so a late completion of the first fill
    // would show up as an alpha of 0.
    ui.advance(1);
    EXPECT_EQ(button->innerCircleProgress(), 0.5);
    EXPECT_EQ(button->innerCircleView()->alpha(), 1);
}

TEST(VNCircledArrowButton, SizeAlignmentAndCircle) {
    UiHarness ui;
    auto bare = vn::make<VNCircledArrowButton>();
    // With no title the button is just its circle of 16 by 16.
    EXPECT_EQ(bare->intrinsicContentSize(), (Size{16, 16}));
    EXPECT_EQ(bare->contentHorizontalAlignment(), ControlContentHorizontalAlignment::Center);
    LogCapture capture;
    // Center, the default, is meant for the bare circle, so a title needs another alignment set
    // beforehand.
    bare->setTitleForState("Show", ControlStateNormal);
    EXPECT_EQ(capture.count("Title must not be set when using center alignment."), 1u);

    auto button = vn::make<VNCircledArrowButton>();
    button->setContentHorizontalAlignment(ControlContentHorizontalAlignment::Left);
    button->setTitleForState("Season 1", ControlStateNormal);
    // Once there is a title, a change back to Center is ignored and Left stays in force.
    button->setContentHorizontalAlignment(ControlContentHorizontalAlignment::Center);
    EXPECT_EQ(button->contentHorizontalAlignment(), ControlContentHorizontalAlignment::Left);
    double title = button->titleLabel()->intrinsicContentSize().width;
    // Title width, the default gap of 6 and the circle's 16. A new circle offset replaces the 6 in
    // both the size and the constraint.
    EXPECT_EQ(button->intrinsicContentSize().width, title + 6 + 16);
    button->setCircleOffset(10);
    EXPECT_EQ(button->intrinsicContentSize().width, title + 10 + 16);
    EXPECT_EQ(button->circleOffsetConstraints()[0]->constant, 10);
    // A formatted title places the circle as a plain one does.
    auto formatted = vn::make<VNCircledArrowButton>();
    formatted->setContentHorizontalAlignment(ControlContentHorizontalAlignment::Left);
    formatted->setAttributedTitleForState(AttributedString{"Season 1", {}}, ControlStateNormal);
    formatted->setCircleOffset(10);
    // The width measured on the plain button can be used here because the formatted title has the
    // same text and no attributes of its own.
    EXPECT_EQ(formatted->intrinsicContentSize().width, title + 10 + 16);

    EXPECT_EQ(button->circleView()->backgroundColor(), VNColorTextSecondary());
    button->setHighlighted(true);
    // The circle changes colour on any press, while the title keeps its own until
    // setHighlightedForegroundColor() has supplied one.
    EXPECT_EQ(button->circleView()->backgroundColor(), VNColorAccentDark());
    EXPECT_EQ(button->titleLabel()->textColor(), VNColorTextBody()) << "until a highlight colour is given";
    button->setHighlighted(false);
    button->setHighlightedForegroundColor(VNColorAccent());
    button->setHighlighted(true);
    EXPECT_EQ(button->titleLabel()->textColor(), VNColorAccent());
    button->setHighlighted(false);

    // Starts from an empty log, so the one record found at the end belongs to showing the circle
    // again, which takes 0.25 s.
    AnimationLog::clear();
    button->setEnabledAnimated(false, true);
    EXPECT_TRUE(button->circleView()->isHidden());
    EXPECT_TRUE(AnimationLog::records().empty()) << "hiding is never animated";
    button->setEnabledAnimated(true, true);
    ASSERT_EQ(AnimationLog::records().size(), 1u);
    EXPECT_DOUBLE_EQ(AnimationLog::records()[0].duration, 0.25);
}
