/*
 * Shows cards and toasts on a screen of pad size and checks where their containers end up. The
 * fixture turns the shared device into a pad for each test and back into a phone afterwards. Its
 * harness drives the animation time: advance() steps into an animation and settle() lets it
 * finish.
 */
#include "app/ui-kit/VNOverlayPresenter.h"
#include "app/ui-kit/VNTextFormatting.h"
#include "app/ui-kit/VNToastNotificationView.h"
#include "platform/device/Device.h"
#include "platform/ui/UiHarness.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"

#include <gtest/gtest.h>

using namespace platform::ui;

namespace {

struct PadOverlays : ::testing::Test {
    // Members are built before this body runs, so the harness and the screen exist before the
    // idiom changes.
    PadOverlays() { platform::device::Device::currentDevice()->setUserInterfaceIdiom(platform::device::UserInterfaceIdiom::Pad); }
    ~PadOverlays() override {
        platform::device::Device::currentDevice()->setUserInterfaceIdiom(platform::device::UserInterfaceIdiom::Phone);
    }
    ScopedFeatureAssistantProvider features;
    UiHarness ui{Size{768, 1024}};
    // Declared after the harness because it is made by it, and members are initialised in the
    // order of declaration.
    ViewPtr screen = ui.addView(RectMake(0, 0, 768, 1024));
};

}  // namespace

TEST_F(PadOverlays, ACardIsAtMost540Wide) {
    auto card = View::createWithFrame(RectMake(0, 0, 0, 300));
    vn_presentAsOverlayAboveView(card, screen);
    EXPECT_DOUBLE_EQ(vn_maxOverlayWidth(), 540);
    // Centred both ways: (768 - 540) / 2 = 114 and (1024 - 300) / 2 = 362.
    EXPECT_EQ(vn_overlayContainerView(*card)->frame(), RectMake(114, 362, 540, 300));
    ui.settle();
}

TEST_F(PadOverlays, AToastIsARoundedCard40PointsAboveTheBottomThatSpringsIn) {
    VNToastNotificationViewController controller("Recording Scheduled", 1);
    controller.setUpToastNotificationView();
    auto toast = controller.toastNotificationView();
    for (const auto& constraint : toast->horizontalLabelConstraints) EXPECT_EQ(constraint->constant, 20);
    for (const auto& constraint : toast->verticalLabelConstraints) EXPECT_EQ(constraint->constant, 15);

    // Emptied first, so that the last record read below belongs to this toast's entrance.
    AnimationLog::clear();
    toast->showInViewDismissBlock(screen, nullptr, nullptr);
    auto container = vn_overlayContainerView(*toast);
    EXPECT_EQ(container->layer()->cornerRadius, 8);
    EXPECT_EQ(toast->layer()->cornerRadius, 8);
    EXPECT_DOUBLE_EQ(container->frame().maxY(), 1024 - 40);
    EXPECT_DOUBLE_EQ(container->frame().midX(), 384);
    EXPECT_FALSE(vn_overlayVerticalConstraint(*toast));
    ui.advance(0.13);
    EXPECT_EQ(container->transform(), AffineTransform::identity()) << "the spring's end values apply at once";
    EXPECT_TRUE(AnimationLog::records().back().spring);
    EXPECT_DOUBLE_EQ(AnimationLog::records().back().damping, 0.75);
    controller.dismissToast();
    ui.settle();
    // The container leaves the screen once the dismissal has run out.
    EXPECT_TRUE(screen->subviews().empty());
}

TEST_F(PadOverlays, ALongToastIs540WideAndAsTallAsItsTextWrappedThere) {
    std::string message;
    // 30 times 17 characters make 510, far too long for one line, so the width reaches its limit
    // and the text wraps.
    for (int i = 0; i < 30; ++i) message += "Recording failed ";
    VNToastNotificationViewController controller(message, 1);
    controller.setUpToastNotificationView();
    auto toast = controller.toastNotificationView();
    toast->showInViewDismissBlock(screen, nullptr, nullptr);
    ui.settle();
    auto container = vn_overlayContainerView(*toast);
    ASSERT_TRUE(container);
    EXPECT_DOUBLE_EQ(container->frame().size.width, 540);
    // Measured at the width it is shown at, not at the width its nib was drawn at.
    double text = vn_heightForFontAvailableWidth(message, toast->messageLabel->font(), 540 - 2 * 20);
    EXPECT_DOUBLE_EQ(container->frame().size.height, text + 2 * 15);
    EXPECT_DOUBLE_EQ(container->frame().maxY(), 1024 - 40);
    controller.dismissToast();
    ui.settle();
}
