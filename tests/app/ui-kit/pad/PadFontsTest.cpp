/*
 * Checks the sizes that fonts, border buttons and the arrow circle take on a pad. The idiom
 * belongs to the shared current device, so each test sets it before asking for a size and leaves
 * it at phone.
 */
#include "app/ui-kit/VNButtons.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNStyles.h"
#include "app/ui-kit/VNSymbolButtons.h"
#include "platform/device/Device.h"
#include "platform/runtime/Idioms.h"

#include <gtest/gtest.h>

TEST(VNFontsOnPad, NamedFontsTakeThePadSizeOfTheirFirstUse) {
    platform::device::Device::currentDevice()->setUserInterfaceIdiom(platform::device::UserInterfaceIdiom::Pad);
    EXPECT_EQ(VNFontSizeMedium(), 15);
    // Has to be the font's first use in the process, since a font already made for the phone would
    // keep that size.
    EXPECT_EQ(VNFontRegularMedium()->pointSize(), 15);
    EXPECT_EQ(VNFontSemiboldXXSmall()->pointSize(), 11);
    EXPECT_EQ(VNSymbolFontRegular()->pointSize(), 45);
    // Made once: a later change of idiom (never seen in a running app) does not remake them.
    platform::device::Device::currentDevice()->setUserInterfaceIdiom(platform::device::UserInterfaceIdiom::Phone);
    EXPECT_EQ(VNFontRegularMedium()->pointSize(), 15);
    // The bare size is worked out at each call, so it follows the idiom from 15 to 14.
    EXPECT_EQ(VNFontSizeMedium(), 14);
}

TEST(VNStylesOnPad, StylesBorderPaddingAndTheArrowCircleTakeThePadSizes) {
    platform::device::Device::currentDevice()->setUserInterfaceIdiom(platform::device::UserInterfaceIdiom::Pad);
    EXPECT_EQ(VNFontForUIStyle(11)->pointSize(), 17);
    EXPECT_EQ(VNFontForUIStyle(16)->pointSize(), 13);
    EXPECT_EQ(vn::make<VNBorderButton>()->titlePadding(), 25);
    EXPECT_NEAR(VNCircledArrowButton::circleWidth(), 16.36, 0.01);
    platform::device::Device::currentDevice()->setUserInterfaceIdiom(platform::device::UserInterfaceIdiom::Phone);
}
