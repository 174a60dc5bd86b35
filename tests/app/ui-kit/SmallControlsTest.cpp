/*
 * Checks small controls and binders by changing one side and reading the other: a button's
 * highlight against a label's colour, a scroll view against a page control, a nib's constant
 * against the device kind. Binders are wired by setters, as a nib would do it, and awakeFromNib is
 * called by hand where a test needs it. Log captures count the warnings for wrong settings. The
 * last test feeds touches straight to a long press recognizer.
 */
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNLabels.h"
#include "app/ui-kit/VNScrollHelpers.h"
#include "app/ui-kit/VNSmallControls.h"
#include "platform/device/Device.h"
#include "platform/runtime/Idioms.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

using namespace platform::ui;
using vorn::test::LogCapture;

TEST(VNButtonToLabelBinder, LabelFollowsTheHighlightAndAdoptsANewIdleColour) {
    auto button = vn::make<Button>();
    button->setTitleColorForState(VNColorAccent(), ControlStateHighlighted);
    auto label = vn::make<Label>();
    // The idle colour is set before the label is bound, so the binder can pick it up as the one to
    // return to.
    label->setTextColor(VNColorTextBody());
    auto binder = vn::make<VNButtonToLabelBinder>();
    EXPECT_TRUE(binder->shouldLabelHighlightWithButton());
    binder->setButton(button);
    binder->setLabel(label);

    // The binder changes the label's colour itself here. If it took that for a new idle colour,
    // the label would stay in the accent colour once the highlight ended.
    button->setHighlighted(true);
    EXPECT_EQ(label->textColor(), VNColorAccent());
    EXPECT_EQ(binder->labelNormalStateColor(), VNColorTextBody()) << "the binder's own change is not the idle colour";
    button->setHighlighted(false);
    EXPECT_EQ(label->textColor(), VNColorTextBody());

    // Set while the button is not highlighted, so this one does replace the remembered colour.
    label->setTextColor(VNColorTextSecondary());
    button->setHighlighted(true);
    button->setHighlighted(false);
    EXPECT_EQ(label->textColor(), VNColorTextSecondary()) << "a colour set while idle is the one to return to";

    // With following turned off, a highlight leaves the label as it is.
    binder->setShouldLabelHighlightWithButton(false);
    button->setHighlighted(true);
    EXPECT_EQ(label->textColor(), VNColorTextSecondary());
}

TEST(VNPageControlToScrollViewBinder, PagesFollowContentAndOffset) {
    auto scrollView = View::createWithFrame<ScrollView>(RectMake(0, 0, 320, 200));
    scrollView->setPagingEnabled(true);
    // 960 / 320 makes three pages. Below, 480 is half-way between pages 1 and 2 and already counts
    // as page 2.
    scrollView->setContentSize(Size{960, 200});
    auto pageControl = vn::make<PageControl>();
    auto binder = vn::make<VNPageControlToScrollViewBinder>();
    binder->setScrollView(scrollView);
    binder->setPageControl(pageControl);
    binder->awakeFromNib();
    EXPECT_EQ(pageControl->numberOfPages(), 3);
    struct Case {
        double offset;
        int64_t page;
    } cases[] = {{0, 0}, {320, 1}, {480, 2}};
    for (const auto& c : cases) {
        scrollView->setContentOffset({c.offset, 0});
        EXPECT_EQ(pageControl->currentPage(), c.page) << c.offset;
    }
    // The page count follows the content size itself, 1280 / 320 = 4. Waiting for the next scroll
    // callback would leave the control with the old count.
    scrollView->setContentSize(Size{1280, 200});
    EXPECT_EQ(pageControl->numberOfPages(), 4) << "without any scrolling";

    LogCapture capture;
    // Paging is left off here, which the binder reports once as a failed condition. It still moves
    // over, so the old scroll view, which had no other delegate, is left with none.
    auto unpaged = View::createWithFrame<ScrollView>(RectMake(0, 0, 320, 200));
    binder->setScrollView(unpaged);
    EXPECT_EQ(capture.count("Invalid parameter not satisfying: scrollView.pagingEnabled"), 1u);
    EXPECT_FALSE(scrollView->delegate()) << "the old scroll view was left";
}

TEST(VNLayoutConstraint, ConstantPerDeviceKind) {
    struct Case {
        bool pad;
        double nibConstant;
        double expected;
        // A nib constant of 16 differs from the iPhone constant of 12 and is warned about once on
        // either device. A constant of 0 or one equal to 12 gives no warning. The device's own
        // constant is applied in each case, with or without a warning.
        size_t warnings;
    } cases[] = {{false, 16, 12, 1}, {false, 0, 12, 0}, {false, 12, 12, 0}, {true, 16, 20, 1}};
    for (const auto& c : cases) {
        (c.pad ? platform::device::DeviceProfile::pad() : platform::device::DeviceProfile::phone()).apply();
        auto constraint = vn::make<VNLayoutConstraint>();
        constraint->constant = c.nibConstant;
        constraint->iPhoneConstant = 12;
        constraint->iPadConstant = 20;
        LogCapture capture;
        constraint->awakeFromNib();
        EXPECT_EQ(constraint->constant, c.expected);
        EXPECT_EQ(capture.count("You may want your iPhoneConstant to be"), c.warnings) << c.nibConstant;
    }
    // The profile is shared by the whole run, so the phone is put back after the pad case.
    platform::device::DeviceProfile::phone().apply();
}

TEST(VNSmallControls, BadgeRoundButtonAndScrollingLabel) {
    auto badge = vn::make<VNSmallTextBadge>();
    badge->setText("new");
    EXPECT_EQ(badge->text(), "NEW");
    EXPECT_EQ(badge->backgroundColor(), VNColorAccent());
    EXPECT_EQ(badge->label()->textAlignment(), TextAlignment::Center);
    // The text stays pinned to the badge's edges when the owner sizes the badge.
    badge->setFrame(RectMake(0, 0, 40, 12));
    // Setting the frame alone does not promise that subviews have moved; this makes the layout
    // happen before the label's frame is read.
    badge->layoutIfNeeded();
    EXPECT_EQ(badge->label()->frame(), RectMake(0, 0, 40, 12));

    auto button = vn::make<VNRoundRectangleButton>();
    // Style 1 goes first, on an untouched button, to show that it leaves the defaults alone. After
    // style 0 that could no longer be seen.
    button->configureWithStyle(1);
    EXPECT_FALSE(button->titleColorForState(ControlStateNormal)) << "other styles change nothing";
    EXPECT_EQ(button->layer()->cornerRadius, 0);
    button->configureWithStyle(0);
    EXPECT_EQ(button->titleColorForState(ControlStateNormal), VNColorTextPrimary());
    EXPECT_DOUBLE_EQ(button->titleColorForState(ControlStateDisabled)->alpha(), 0.5);
    EXPECT_EQ(button->layer()->cornerRadius, 4);
    EXPECT_TRUE(button->clipsToBounds());
    EXPECT_TRUE(button->backgroundImageForState(ControlStateNormal));
    // The highlighted state needs an image of its own, or a press would not show in the
    // background.
    EXPECT_NE(button->backgroundImageForState(ControlStateHighlighted), button->backgroundImageForState(ControlStateNormal));

    auto label = vn::make<VNScrollingLabel>();
    EXPECT_EQ(label->textAlignment(), TextAlignment::Center);
    EXPECT_EQ(label->marqueeType, VNMarqueeType::Continuous);
    EXPECT_EQ(label->animationDelay, 4);
    EXPECT_EQ(label->fadeLength, 10);
    EXPECT_EQ(label->rate, 25);
}

TEST(VNLongPressGestureRecognizer, AFirmPressBeginsAtOnceWithOneHeavyTap) {
    auto view = View::createWithFrame(RectMake(0, 0, 100, 100));
    int actions = 0;
    auto press = std::make_shared<VNLongPressGestureRecognizer>([&](GestureRecognizer&) { ++actions; });
    view->addGestureRecognizer(press);
    EXPECT_DOUBLE_EQ(press->forceSensitivity, 0.7);
    // Impacts are recorded in a list shared between tests, so it is emptied before the press.
    ImpactFeedbackGenerator::clearRecordedImpacts();

    // The maximum force is 0 here, so there is no ratio to work out and the press must not begin
    // from force.
    press->touchesMoved({Touch{view, {50, 50}, 0, 0}});
    EXPECT_EQ(press->state(), GestureRecognizerState::Possible) << "no force reporting: only the duration begins it";
    // 3 / 6 = 0.5 is below the sensitivity of 0.7. The next touch is at full force but at x 150,
    // outside a view 100 wide. Then 4.8 / 6 = 0.8 inside the view begins the press.
    press->touchesMoved({Touch{view, {50, 50}, 3, 6}});
    EXPECT_EQ(press->state(), GestureRecognizerState::Possible);
    press->touchesMoved({Touch{view, {150, 50}, 6, 6}});
    EXPECT_EQ(press->state(), GestureRecognizerState::Possible) << "outside the view";
    press->touchesMoved({Touch{view, {50, 50}, 4.8, 6}});
    EXPECT_EQ(press->state(), GestureRecognizerState::Began);
    // Even firmer, but the press has already begun, so neither the action nor the tap may come a
    // second time.
    press->touchesMoved({Touch{view, {50, 50}, 6, 6}});
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(ImpactFeedbackGenerator::recordedImpacts(), (std::vector<ImpactFeedbackStyle>{ImpactFeedbackStyle::Heavy}));
}
