/*
 * Runs the animation, shake, parallax, cross-fade and presenting helpers and then checks what they
 * left on the view, its layer and AnimationLog. UiHarness supplies the window and a clock that the
 * tests move with advance() and settle(), so a check can stand just before or just after the end
 * of an animation. AnimationLog and the transaction's commit count belong to the process rather
 * than to a test, which is why the log is cleared before records are counted and the commit count
 * is compared with an earlier reading. Misuse of a helper shows up as a log line read back through
 * LogCapture.
 */
#include "app/ui-kit/VNViewAnimations.h"
#include "platform/device/Device.h"
#include "platform/ui/UiHarness.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform::ui;
using vorn::test::LogCapture;

// Each row calls one shorthand and lists what must reach the platform, the values the caller never
// gave included. The "spring" row passes 0.5 and 4, and the record must also hold damping 0.7 and
// velocity 0.5; the subtle one gives 0.8 and 0.2 instead.
TEST(VNAnimations, ShorthandsUseTheDefaultsAndZeroDurationIsSynchronous) {
    UiHarness ui;
    struct Case {
        const char* name;
        // One signature for helpers of different shapes: each lambda fills in its own fixed
        // arguments and passes on the two blocks.
        std::function<void(VNAnimations, VNCompletion)> call;
        double duration;
        uint32_t options;
        bool spring;
        double damping, velocity;
    };
    const std::vector<Case> table = {
        {"animations + completion", [](auto a, auto c) { vn_animateWithAnimationsCompletion(a, c); }, 0.25, 0, false, 0, 0},
        {"options", [](auto a, auto c) { vn_animateWithOptionsAnimationsCompletion(2, a, c); }, 0.25, 2, false, 0, 0},
        {"duration", [](auto a, auto c) { vn_animateWithDurationAnimationsCompletion(0.4, a, c); }, 0.4, 0, false, 0, 0},
        {"spring", [](auto a, auto c) { vn_springAnimateWithDurationOptionsAnimationsCompletion(0.5, 4, a, c); }, 0.5, 4, true, 0.7, 0.5},
        {"subtle spring", [](auto a, auto c) { vn_springAnimateWithDurationOptionsSubtleAnimationsCompletion(0.5, 0, true, a, c); }, 0.5, 0,
         true, 0.8, 0.2},
    };
    for (const auto& c : table) {
        // The log keeps the records of earlier rows, so without this the second row would find two
        // where one is expected.
        AnimationLog::clear();
        bool changed = false, completed = false;
        c.call([&] { changed = true; }, [&] { completed = true; });
        EXPECT_TRUE(changed) << c.name;
        EXPECT_FALSE(completed) << c.name;
        // The two steps close in on the end from both sides. For 0.25 the clock stands at 0.24 and
        // then at 0.26, so a completion that comes early or late fails one of the checks.
        ui.advance(c.duration - 0.01);
        EXPECT_FALSE(completed) << c.name;
        ui.advance(0.02);
        EXPECT_TRUE(completed) << c.name;
        auto records = AnimationLog::records();
        // An assertion rather than an expectation, since records[0] below must not be read from an
        // empty vector.
        ASSERT_EQ(records.size(), 1u) << c.name;
        EXPECT_EQ(records[0].duration, c.duration) << c.name;
        EXPECT_EQ(records[0].options, c.options) << c.name;
        EXPECT_EQ(records[0].spring, c.spring) << c.name;
        EXPECT_EQ(records[0].damping, c.damping) << c.name;
        EXPECT_EQ(records[0].velocity, c.velocity) << c.name;
    }
    // The last row left a record behind, which would spoil the check for an empty log at the end.
    AnimationLog::clear();
    std::vector<std::string> order;
    // The clock is not moved between these calls and the checks, so the blocks must have run
    // before each call returned. The second call also shows that a zero duration copes with an
    // absent completion.
    vn_animateWithDurationOptionsAnimationsCompletion(
        0, 0, [&] { order.push_back("changes"); }, [&] { order.push_back("completion"); });
    vn_springAnimateWithDurationOptionsAnimationsCompletion(
        0, 0, [&] { order.push_back("spring"); }, nullptr);
    EXPECT_EQ(order, (std::vector<std::string>{"changes", "completion", "spring"}));
    EXPECT_TRUE(AnimationLog::records().empty()) << "no platform animation for a zero duration";
}

TEST(VNAnimations, FadingInAndOutEndsInTheRequestedStateWithAlphaToMatch) {
    UiHarness ui;
    auto view = ui.addView(RectMake(0, 0, 10, 10));
    std::vector<std::string> seen;

    // Fading out: visible with alpha going 1 -> 0 for the duration, then hidden, then the completion.
    vn_setHiddenAnimatedWithDurationCompletionBlock(view, true, true, 0.3,
                                                    [&] { seen.push_back(view->isHidden() ? "hidden" : "visible"); });
    // The hidden flag has to wait for the end of the fade, as a hidden view would show none of it.
    // The alpha already reads as its final value, because the view holds the target while the
    // animation runs.
    EXPECT_FALSE(view->isHidden());
    EXPECT_EQ(view->alpha(), 0);
    EXPECT_EQ(AnimationLog::records().back().options, ViewAnimationOptionAllowUserInteraction);
    // 0.29 falls just short of the 0.3 asked for, and the next step takes the clock to 0.31.
    ui.advance(0.29);
    EXPECT_TRUE(seen.empty());
    ui.advance(0.02);
    EXPECT_EQ(seen, (std::vector<std::string>{"hidden"}));

    // The same state again changes nothing and runs no completion.
    vn_setHiddenAnimatedWithDurationCompletionBlock(view, true, true, 0.3, [&] { seen.push_back("again"); });
    // Gives a completion that was wrongly queued the time to run before the calls are counted.
    ui.settle();
    EXPECT_EQ(seen.size(), 1u);

    // Fading in starts visible at alpha 0 and ends at 1.
    AnimationLog::clear();
    // This shorthand takes no duration, so the record must show the default of 0.25.
    vn_setHiddenAnimated(*view, false, true);
    EXPECT_FALSE(view->isHidden());
    EXPECT_EQ(view->alpha(), 1);
    EXPECT_EQ(AnimationLog::records().back().duration, 0.25);

    // Without animation the state changes first, then the completion runs, at once.
    vn_setHiddenAnimatedWithDurationCompletionBlock(view, true, false, 0.3,
                                                    [&] { seen.push_back(view->alpha() == 0 && view->isHidden() ? "at once" : "?"); });
    // The string is built inside the completion and so keeps the state of that moment: "at once"
    // needs both the alpha and the hidden flag to have changed before it ran.
    EXPECT_EQ(seen.back(), "at once");

    vn_setAlphaAnimated(*view, 0.4, false);
    EXPECT_EQ(view->alpha(), 0.4);
    AnimationLog::clear();
    // The duration given here must reach the record in place of the default, while the alpha reads
    // 0.8 without the clock having moved.
    vn_setAlphaAnimatedWithDuration(*view, 0.8, true, 1.5);
    EXPECT_EQ(view->alpha(), 0.8);
    EXPECT_EQ(AnimationLog::records().back().duration, 1.5);
}

TEST(VNAnimations, ShakeParallaxAndCrossFadeAddTheirEffects) {
    UiHarness ui;
    auto view = ui.addView(RectMake(0, 0, 10, 10));
    vn_harlemShakeAnimationWithAngle(*view, 0.1);
    // The cast gives null for an animation of another kind, and the assertion then ends the test
    // before the pointer is used.
    auto shake = std::dynamic_pointer_cast<KeyframeAnimation>(view->layer()->animations().back());
    ASSERT_TRUE(shake);
    EXPECT_EQ(shake->keyPath, "transform");
    // A rotation is written as an angle and an axis, so the view swings between 0.1 and -0.1 about
    // the z axis.
    EXPECT_EQ(shake->values, (std::vector<Transform3DRotation>{{0.1, 0, 0, 1}, {-0.1, 0, 0, 1}}));
    EXPECT_EQ(shake->duration, 0.03);
    EXPECT_EQ(shake->repeatCount, 4);
    EXPECT_TRUE(shake->autoreverses);

    vn_applyParallaxWithValue(*view, 10);
    auto group = std::dynamic_pointer_cast<MotionEffectGroup>(view->motionEffects().back());
    ASSERT_TRUE(group);
    ASSERT_EQ(group->motionEffects.size(), 2u);
    auto x = std::dynamic_pointer_cast<InterpolatingMotionEffect>(group->motionEffects[0]);
    auto y = std::dynamic_pointer_cast<InterpolatingMotionEffect>(group->motionEffects[1]);
    EXPECT_EQ(x->keyPath, "center.x");
    EXPECT_EQ(x->minimumRelativeValue, -10);
    EXPECT_EQ(x->maximumRelativeValue, 10);
    EXPECT_EQ(y->keyPath, "center.y");
    EXPECT_EQ(y->type, InterpolatingMotionEffectType::TiltAlongVerticalAxis);
    // The vertical range runs the other way round from the horizontal one: 10 down to -10, against
    // -10 up to 10.
    EXPECT_EQ(y->minimumRelativeValue, 10);
    EXPECT_EQ(y->maximumRelativeValue, -10);
    vn_applyParallaxWithValue(*view, 10);
    EXPECT_EQ(view->motionEffects().size(), 2u) << "repeated calls add further groups";

    bool changed = false;
    // Earlier work may have committed transactions too, so only the difference counts.
    auto commits = Transaction::commitCount();
    // The flag is set from the depth seen inside the block, so it proves two things: that the
    // block ran, and that exactly one transaction was open around it.
    vn_animateWithFadeTransition(*view, [&] { changed = Transaction::depth() == 1; });
    EXPECT_TRUE(changed) << "the changes run inside the transaction";
    EXPECT_EQ(Transaction::commitCount(), commits + 1);
    auto fade = std::dynamic_pointer_cast<Transition>(view->layer()->animations().back());
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->type, "fade");
    EXPECT_EQ(fade->duration, 0.25);

    LogCapture capture;
    // An absent block is reported in the log and does not bring the program down.
    vn_animateWithFadeTransition(*view, nullptr);
    EXPECT_EQ(capture.count("Invalid parameter not satisfying: animations != nil"), 1u);
}

TEST(VNAnimations, PresentingFromAViewNeedsAControllerAbove) {
    UiHarness ui;
    auto screen = std::make_shared<ViewController>();
    ui.show(screen);
    auto inner = View::createWithFrame(RectMake(0, 0, 10, 10));
    screen->view()->addSubview(inner);
    // The search climbs the responder chain from the inner view through the screen's own view to
    // its controller.
    EXPECT_EQ(nextResponderViewController(*inner), screen);

    auto detail = std::make_shared<ViewController>();
    vn_presentViewController(*inner, detail);
    auto navigation = std::dynamic_pointer_cast<NavigationController>(screen->presentedViewController());
    ASSERT_TRUE(navigation) << "shown inside a navigation controller";
    EXPECT_EQ(navigation->topViewController(), detail);
    EXPECT_EQ(navigation->modalPresentationStyle(), ModalPresentationStyle::FullScreen);
    // Frees the screen for the second presentation, so that the controller checked below is not
    // this full-screen one.
    navigation->dismissViewControllerAnimated(false, nullptr);

    // On iPad the navigation controller comes as a form sheet.
    platform::device::Device::currentDevice()->setUserInterfaceIdiom(platform::device::UserInterfaceIdiom::Pad);
    vn_presentViewController(*inner, std::make_shared<ViewController>());
    // Put back before the assertion, not after it: a failed assertion leaves the test at once, and
    // the device is shared, so later tests would run as if on an iPad.
    platform::device::Device::currentDevice()->setUserInterfaceIdiom(platform::device::UserInterfaceIdiom::Phone);
    ASSERT_TRUE(screen->presentedViewController());
    EXPECT_EQ(screen->presentedViewController()->modalPresentationStyle(), ModalPresentationStyle::FormSheet);

    LogCapture capture;
    // This view has no superview and thus no controller above it. The helper then logs the failed
    // condition, for want of a screen to present from.
    auto loose = View::createWithFrame(RectMake(0, 0, 10, 10));
    EXPECT_EQ(nextResponderViewController(*loose), nullptr);
    vn_presentViewController(*loose, std::make_shared<ViewController>());
    EXPECT_EQ(capture.count("Invalid parameter not satisfying: [presentingViewController isKindOfClass:[UIViewController class]]"), 1u);
}

TEST(VNAnimationBlockDelegate, HandsTheLayerCallbacksToItsBlocks) {
    UiHarness ui;
    auto view = ui.addView(RectMake(0, 0, 10, 10));
    std::vector<std::string> seen;
    auto animation = std::make_shared<Animation>();
    animation->duration = 0.5;
    // The stop block tells a natural end from an early one by its flag, so "stop" in the list
    // means the animation ran its full 0.5 seconds and was not removed before.
    animation->delegate = VNAnimationBlockDelegate::delegateWithStartBlockStopBlock(
        [&](Animation&) { seen.push_back("start"); }, [&](Animation&, bool finished) { seen.push_back(finished ? "stop" : "cut"); });
    view->layer()->addAnimationForKey(animation, "progress");
    EXPECT_EQ(view->layer()->animationForKey("progress"), animation);
    ui.advance(0.51);
    EXPECT_EQ(seen, (std::vector<std::string>{"start", "stop"}));
    // Either block may be absent.
    auto quiet = std::make_shared<Animation>();
    quiet->delegate = VNAnimationBlockDelegate::delegateWithStartBlockStopBlock(nullptr, nullptr);
    view->layer()->addAnimationForKey(quiet, "");
    // Runs the animation out, so that its callbacks reach a delegate with neither block set.
    ui.settle();

    auto snapshot = vn_snapshot(*view);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->size(), (platform::graphics::Size{10, 10}));
    // Ten points give twenty pixels: the snapshot is taken at a scale of two.
    EXPECT_EQ(snapshot->pixelWidth(), 20);
}
