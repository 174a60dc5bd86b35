#include "app/ui-kit/VNAccessibility.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNContentSizeHelpers.h"
#include "app/ui-kit/VNOverlayPresenter.h"
#include "app/ui-kit/VNToastNotificationView.h"
#include "kit/Foundation/VNKBlockDebouncer.h"
#include "platform/ui/Accessibility.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/UiHarness.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace platform::ui;
using vorn::test::LogCapture;
using vorn::test::pumpUntil;

namespace {

// A card of fixed content height, as a nib view would report it.
class FixedHeightView : public View {
public:
    double height = 100;
    Size intrinsicContentSize() const override { return {-1, height}; }
};

std::shared_ptr<FixedHeightView> makeCard(double height = 100) {
    auto card = View::createWithFrame<FixedHeightView>(Rect{});
    card->height = height;
    return card;
}

struct Recorder {
    std::vector<std::string> events;
    VNOverlayBlock block(const std::string& name) {
        return [this, name] { events.push_back(name); };
    }
};

}  // namespace

// --- Overlay presenter ---

TEST(VNOverlayPresenter, ACardIsAtMost335WideOnAPhoneCentredModalAndSpringsIn) {
    UiHarness ui;
    auto screen = ui.addView(RectMake(0, 0, 375, 667));
    auto card = makeCard(200);
    AccessibilityPostLog::clear();
    bool completed = false;
    vn_presentAsOverlayAboveView(card, screen, nullptr, [&](bool finished) { completed = finished; });
    EXPECT_DOUBLE_EQ(vn_maxOverlayWidth(), 335);
    auto container = vn_overlayContainerView(*card);
    auto background = vn_overlayBackgroundView(*card);
    ASSERT_TRUE(container && background);
    EXPECT_EQ(container->frame(), RectMake(20, (667 - 200) / 2.0, 335, 200));
    EXPECT_EQ(background->frame(), screen->bounds());
    EXPECT_TRUE(accessibilityViewIsModal(*container));
    EXPECT_EQ(container->layer()->shadowRadius, 6);
    EXPECT_EQ(container->layer()->shadowOpacity, double(0.8f));
    EXPECT_EQ(card->layer()->cornerRadius, 4);
    EXPECT_TRUE(card->clipsToBounds());
    EXPECT_EQ(background->backgroundColor()->alpha(), double(0.92f));
    EXPECT_EQ(container->alpha(), 0);

    ui.settle();
    EXPECT_TRUE(completed);
    EXPECT_EQ(container->alpha(), 1);
    EXPECT_TRUE(container->transform().isIdentity());
    EXPECT_EQ(AccessibilityPostLog::countOf(AccessibilityNotification::ScreenChanged), 1u);
    auto records = AnimationLog::records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_DOUBLE_EQ(records[0].duration, 0.125);
    EXPECT_TRUE(records[1].spring);
    EXPECT_DOUBLE_EQ(records[1].duration, 0.25);
    EXPECT_DOUBLE_EQ(records[1].damping, 0.75);
    EXPECT_DOUBLE_EQ(records[1].velocity, 0.05);
}

TEST(VNOverlayPresenter, UserDismissalsFireTheBlockCodeDismissalsDoNotAndASecondDoesNothing) {
    UiHarness ui;
    auto screen = ui.addView(RectMake(0, 0, 375, 667));
    Recorder recorder;
    auto card = makeCard();
    vn_presentAsOverlayAboveView(card, screen, recorder.block("dismiss"));
    ui.settle();

    // A tap on the dimmed background dismisses; the handler runs after the view has left.
    ui.touches().tapAt({10, 10});
    EXPECT_TRUE(recorder.events.empty()) << "never during the call that started the dismissal";
    vn_dismissOverlay(card);
    ui.settle();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"dismiss"});
    EXPECT_FALSE(card->window()) << "the container left the tree";
    EXPECT_FALSE(vn_overlayBackgroundView(*card));
    EXPECT_FALSE(vn_overlayContainerView(*card));
    EXPECT_TRUE(screen->subviews().empty());

    // Presentable again; dismissed by code this time.
    vn_presentAsOverlayAboveView(card, screen, recorder.block("dismiss again"));
    ui.settle();
    vn_dismissOverlayWithoutFiringDismissBlock(card);
    ui.settle();
    EXPECT_EQ(recorder.events.size(), 1u);
    EXPECT_TRUE(screen->subviews().empty());
}

TEST(VNOverlayPresenter, PreventedDismissalSwallowsBackgroundTaps) {
    UiHarness ui;
    auto screen = ui.addView(RectMake(0, 0, 375, 667));
    bool behindTapped = false;
    auto behind = Button::button();
    behind->setFrame(RectMake(0, 0, 50, 50));
    behind->addActionForControlEvents([&](Control&) { behindTapped = true; }, ControlEventTouchUpInside);
    screen->addSubview(behind);
    Recorder recorder;
    auto card = makeCard();
    vn_presentAsOverlayAboveViewPreventsDismissal(card, screen, recorder.block("dismiss"), nullptr, true);
    ui.settle();
    ui.touches().tapAt({10, 10});
    ui.settle();
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_TRUE(vn_hasOverlayDismissBlock(*card));
    EXPECT_FALSE(behindTapped);
}

TEST(VNOverlayPresenter, ADismissalDuringTheEntryAnimationIsHonoured) {
    UiHarness ui;
    auto screen = ui.addView(RectMake(0, 0, 375, 667));
    Recorder recorder;
    bool completed = false;
    auto card = makeCard();
    vn_presentAsOverlayAboveView(card, screen, recorder.block("dismiss"), [&](bool) { completed = true; });
    ui.advance(0.05);
    vn_dismissOverlay(card);
    ui.settle();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"dismiss"});
    EXPECT_FALSE(completed) << "an abandoned entry does not report its arrival";
    EXPECT_TRUE(screen->subviews().empty());
}

TEST(VNOverlayPresenter, PresentingAgainWhileShownOrLeavingLeavesOneOverlay) {
    enum class When { Shown, Leaving, FromDismissHandler };
    struct Case {
        const char* what;
        When when;
    };
    const std::vector<Case> table = {{"again while shown", When::Shown},
                                     {"again while the first is leaving", When::Leaving},
                                     {"again from the first's dismiss handler", When::FromDismissHandler}};
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        UiHarness ui;
        auto screen = ui.addView(RectMake(0, 0, 375, 667));
        Recorder recorder;
        auto card = makeCard();
        auto presentSecond = [&] { vn_presentAsOverlayAboveView(card, screen, recorder.block("second")); };
        vn_presentAsOverlayAboveView(card, screen, [&] {
            recorder.events.push_back("first");
            if (c.when == When::FromDismissHandler) presentSecond();
        });
        ui.settle();
        if (c.when != When::Shown) vn_dismissOverlay(card);
        if (c.when != When::FromDismissHandler) presentSecond();
        ui.settle();
        bool firstWent = c.when != When::Shown;
        EXPECT_EQ(recorder.events, firstWent ? std::vector<std::string>{"first"} : std::vector<std::string>{});
        EXPECT_TRUE(vn_hasOverlayDismissBlock(*card));
        ASSERT_TRUE(vn_overlayContainerView(*card));
        EXPECT_EQ(card->superview(), vn_overlayContainerView(*card));
        EXPECT_EQ(vn_overlayContainerView(*card)->superview(), screen) << "the card is still on screen";
        EXPECT_EQ(screen->subviews().size(), 2u) << "one dimming view and one container";
        ui.touches().tapAt({10, 10});
        ui.settle();
        EXPECT_EQ(recorder.events, firstWent ? (std::vector<std::string>{"first", "second"}) : std::vector<std::string>{"first"});
        EXPECT_FALSE(vn_hasOverlayDismissBlock(*card));
        EXPECT_TRUE(screen->subviews().empty()) << "no dimming view is left over the screen";
    }
}

TEST(VNOverlayPresenter, AKeyboardOf216PointsMovesTheCard108UpAndBack) {
    UiHarness ui;
    auto screen = ui.addView(RectMake(0, 0, 375, 667));
    auto card = makeCard(200);
    vn_presentAsOverlayAboveView(card, screen);
    ui.settle();
    auto container = vn_overlayContainerView(*card);
    double centredY = container->frame().origin.y;

    KeyboardSimulator::show(216);
    EXPECT_DOUBLE_EQ(vn_overlayVerticalConstraint(*card)->constant, -108);
    EXPECT_DOUBLE_EQ(container->frame().origin.y, centredY - 108);
    EXPECT_DOUBLE_EQ(AnimationLog::records().back().duration, KeyboardSimulator::defaultDuration);
    KeyboardSimulator::hide();
    EXPECT_DOUBLE_EQ(vn_overlayVerticalConstraint(*card)->constant, 0);
    EXPECT_DOUBLE_EQ(container->frame().origin.y, centredY);

    EXPECT_TRUE(vn_isObservingKeyboardNotifications(*card));
    vn_dismissOverlay(card);
    EXPECT_FALSE(vn_isObservingKeyboardNotifications(*card)) << "the pre-dismiss handler stops the observation";
    ui.settle();
}

TEST(VNOverlayPresenter, ABottomSheetSlidesInSlowlyAndOutAgain) {
    UiHarness ui;
    auto screen = ui.addView(RectMake(0, 0, 375, 667));
    auto sheet = makeCard(300);
    sheet->setBackgroundColor(Color::whiteColor());
    Recorder recorder;
    vn_presentAsOverlayFromBottomOfView(sheet, screen, recorder.block("dismiss"));
    auto container = vn_overlayContainerView(*sheet);
    EXPECT_DOUBLE_EQ(container->frame().origin.y, 667) << "just below the screen";
    ui.settle();
    EXPECT_DOUBLE_EQ(vn_overlayVerticalConstraint(*sheet)->constant, -300);
    EXPECT_EQ(container->frame(), RectMake(20, 367, 335, 320)) << "the 20-point spacer stays below the edge";
    auto spring = AnimationLog::records()[1];
    EXPECT_DOUBLE_EQ(spring.duration, 0.5);
    EXPECT_DOUBLE_EQ(spring.damping, 0.8);
    EXPECT_DOUBLE_EQ(spring.velocity, 0.3);
    EXPECT_EQ(spring.options, uint32_t(ViewAnimationOptionBeginFromCurrentState | ViewAnimationOptionCurveEaseOut));

    AnimationLog::clear();
    vn_dismissOverlay(sheet);
    EXPECT_DOUBLE_EQ(AnimationLog::records()[0].duration, 0.25);
    ui.settle();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"dismiss"});
    EXPECT_DOUBLE_EQ(AnimationLog::records()[1].duration, 0.25) << "the dimming fades out";
}

TEST(VNOverlayPresenter, PresentingOffTheMainThreadLogs) {
    LogCapture capture;
    std::thread worker([] { vn_presentAsToastAboveView(nullptr, nullptr, nullptr, nullptr); });
    worker.join();
    EXPECT_EQ(capture.count("Not in main queue!"), 1u);
}

TEST(VNOverlayPresenter, TheBottomSpacerNeedsAContainer) {
    LogCapture capture;
    vn_pinToSuperviewWithBottomSpacerView(View::createWithFrame(Rect{}));
    EXPECT_EQ(capture.count("You must configure the container view first (with self as a subview)"), 1u);
}

// --- Toast timing (the debouncer runs on its own queue and hands back to the main thread) ---

struct ToastTiming : ::testing::Test {
    ScopedFeatureAssistantProvider features;
    UiHarness ui;
    ViewPtr screen = ui.addView(RectMake(0, 0, 375, 667));
    Recorder recorder;

    // Settles at the arrival, where the automatic dismissal starts counting.
    std::shared_ptr<FixedHeightView> present(double duration) {
        auto toast = makeCard(30);
        vn_presentAsToastAboveViewDuration(toast, screen, duration, recorder.block("dismiss"), recorder.block("post"));
        ui.settle();
        EXPECT_TRUE(vn_autoDismissBlockDebouncer(*toast)->hasBlockPending());
        return toast;
    }
};

TEST_F(ToastTiming, AShortToastStaysOneSecondAndALongOneItsDuration) {
    // A duration that is no number is no longer than a short one.
    for (auto [duration, stays] : {std::pair{0.3, 1.0}, std::pair{4.0, 4.0}, std::pair{std::nan(""), 1.0}}) {
        recorder.events.clear();
        auto toast = present(duration);
        ui.advance(stays - 0.02);
        EXPECT_TRUE(vn_hasOverlayDismissBlock(*toast)) << duration;
        ui.advance(0.03);
        ASSERT_TRUE(pumpUntil([&] { return !vn_hasOverlayDismissBlock(*toast); })) << duration;
        ui.settle();
        EXPECT_EQ(recorder.events, (std::vector<std::string>{"dismiss", "post"})) << duration;
    }
}

TEST_F(ToastTiming, APhoneToastSpansTheWidthAndATapDismissesItAtOnce) {
    auto toast = present(4);
    auto container = vn_overlayContainerView(*toast);
    EXPECT_EQ(container->frame(), RectMake(0, 667 - 40, 375, 60)) << "a banner of at least 40 points above a 20-point spacer";
    EXPECT_EQ(container->layer()->cornerRadius, 0);
    EXPECT_EQ(vn_overlayBackgroundView(*toast)->backgroundColor()->alpha(), double(0.2f));
    EXPECT_FALSE(vn_overlayBackgroundView(*toast)->isUserInteractionEnabled());
    ui.touches().tap(toast);
    EXPECT_FALSE(vn_autoDismissBlockDebouncer(*toast)) << "the pending automatic dismissal is cancelled";
    ui.settle();
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"dismiss", "post"}));

    recorder.events.clear();
    auto sticky = makeCard(30);
    vn_presentAsToastAboveView(sticky, screen, recorder.block("dismiss"), recorder.block("post"));
    ui.settle();
    vn_dismissOverlayWithoutFiringDismissBlock(sticky);
    ui.settle();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"post"});
}

// --- Accessibility identifiers ---

TEST(VNAccessibility, IdentifiersAreDottedPathsOfTitledAncestors) {
    auto alert = View::createWithFrame(Rect{});
    auto middle = View::createWithFrame(Rect{});
    auto close = View::createWithFrame(Rect{});
    alert->addSubview(middle);
    middle->addSubview(close);

    setVn_accessibilityTitle(*close, "close");
    EXPECT_EQ(close->accessibilityIdentifier(), "close");
    setVn_accessibilityTitle(*alert, "alert");
    EXPECT_EQ(alert->accessibilityIdentifier(), "alert");
    EXPECT_EQ(close->accessibilityIdentifier(), "alert.close") << "the untitled view in between adds no segment";
    EXPECT_TRUE(middle->accessibilityIdentifier().empty());

    setVn_accessibilityTitle(*alert, std::nullopt);
    EXPECT_EQ(alert->accessibilityIdentifier(), "alert") << "no title: the identifier stays";

    auto player = View::createWithFrame(Rect{});
    player->setAccessibilityIdentifier("set.elsewhere");
    auto top = View::createWithFrame(Rect{});
    player->addSubview(top);
    setVn_accessibilityTitle(*top, "player.controls.top");
    EXPECT_EQ(top->accessibilityIdentifier(), "set.elsewhere.player.controls.top");
    EXPECT_EQ(vn_closestAccessibilityIdentifier(*top), "set.elsewhere");
    EXPECT_FALSE(vn_closestAccessibilityIdentifier(*player));
}

// --- Content-size helpers ---

TEST(VNContentSizeHelpers, TheCalculatorSumsViewsStillInTheTreeAndSpacings) {
    auto root = View::createWithFrame(Rect{});
    auto first = makeCard(20);
    auto second = makeCard(30);
    root->addSubview(first);
    root->addSubview(second);
    auto gap = [](double constant) {
        return LayoutConstraint::constraintWithItem(nullptr, LayoutAttribute::Top, LayoutRelation::Equal, nullptr, LayoutAttribute::Bottom,
                                                    1, constant);
    };
    VNIntrinsicContentSizeCalculator calculator;
    calculator.verticalViews = {first, second};
    calculator.verticalSpacingConstraints = {gap(8), gap(12)};
    EXPECT_EQ(calculator.intrinsicContentSize(), (Size{-1, 70})) << "no horizontal views or spacings: no intrinsic width";
    second->removeFromSuperview();
    EXPECT_EQ(calculator.intrinsicContentSize().height, 40);

    auto container = View::createWithFrame<VNAutoAdjustableHeightContainerView>(Rect{});
    container->verticalViews = {first, second};
    container->verticalSpacingConstraints = {gap(8)};
    container->setBottomGap(5);
    EXPECT_EQ(container->intrinsicContentSize(), (Size{-1, 63})) << "detached views count in the container";
    container->setHidden(true);
    EXPECT_EQ(container->intrinsicContentSize(), (Size{0, 0}));
    container->setHidden(false);
    EXPECT_EQ(container->intrinsicContentSize().height, 63);
    auto before = container->intrinsicContentSizeInvalidationCount();
    container->setBottomGap(7);
    container->setBottomGap(7);
    EXPECT_EQ(container->intrinsicContentSizeInvalidationCount(), before + 1);
}
