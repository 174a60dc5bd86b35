#include "app/ui-kit/VNFonts.h"
#include "platform/device/Device.h"

#include <gtest/gtest.h>

TEST(VNFontsOnPad, NamedFontsTakeThePadSizeOfTheirFirstUse) {
    platform::device::Device::currentDevice()->setUserInterfaceIdiom(platform::device::UserInterfaceIdiom::Pad);
    EXPECT_EQ(VNFontSizeMedium(), 15);
    EXPECT_EQ(VNFontRegularMedium()->pointSize(), 15);
    EXPECT_EQ(VNFontSemiboldXXSmall()->pointSize(), 11);
    EXPECT_EQ(VNSymbolFontRegular()->pointSize(), 45);
    // Made once: a later change of idiom (never seen in a running app) does not remake them.
    platform::device::Device::currentDevice()->setUserInterfaceIdiom(platform::device::UserInterfaceIdiom::Phone);
    EXPECT_EQ(VNFontRegularMedium()->pointSize(), 15);
    EXPECT_EQ(VNFontSizeMedium(), 14);
}
