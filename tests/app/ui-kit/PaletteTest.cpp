/*
 * Pins colours, font sizes, named fonts and layout measures to exact values, mostly by walking
 * tables that pair a function pointer with its expected result. Sizes and measures depend on the
 * device idiom and the main screen's width, which process-wide objects hold. A test that needs a
 * pad or another width keeps a DeviceScope alive while it reads them; checks outside such a scope
 * count on a phone being current.
 */
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "platform/device/Device.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using platform::device::Device;
using platform::device::Screen;
using platform::device::UserInterfaceIdiom;
using platform::ui::ColorPtr;
using platform::ui::InterfaceOrientation;

namespace {

// Sets the idiom and the main screen for one test and puts the phone back after.
struct DeviceScope {
    // Initialised before the constructor body runs, so it holds the bounds that setBounds is about
    // to replace. The idiom is not saved: the scope ends on Phone whatever was set before, so do
    // not nest one inside a pad scope.
    platform::device::Size screen = Screen::mainScreen()->bounds();
    DeviceScope(UserInterfaceIdiom idiom, double width = 375) {
        Device::currentDevice()->setUserInterfaceIdiom(idiom);
        Screen::mainScreen()->setBounds({width, 800});
    }
    ~DeviceScope() {
        Device::currentDevice()->setUserInterfaceIdiom(UserInterfaceIdiom::Phone);
        Screen::mainScreen()->setBounds(screen);
    }
};

}  // namespace

TEST(VNColors, TheTwentySixColoursAreFixedObjects) {
    struct Case {
        // A pointer rather than a ready colour, so that the loop can call the function twice and
        // compare the objects returned.
        ColorPtr (*color)();
        int red, green, blue;
    };
    const std::vector<Case> table = {
        {VNColorBackground, 20, 20, 20},
        {VNColorBackgroundSecondary, 26, 26, 26},
        {VNColorBackgroundElevated, 31, 31, 31},
        {VNColorBackgroundHighlighted, 36, 36, 36},
        {VNColorBorder, 46, 46, 46},
        {VNColorBorderLight, 61, 61, 61},
        {VNColorTextDisabled, 128, 128, 128},
        {VNColorTextSecondary, 158, 158, 158},
        {VNColorTextBody, 209, 209, 209},
        {VNColorTextPrimary, 244, 244, 244},
        {VNColorDestructive, 175, 49, 28},
        {VNColorContextMenuBackground, 31, 31, 31},
        {VNColorAccent, 229, 160, 13},
        {VNColorAccentDark, 204, 123, 25},
        {VNColorShadow, 0, 0, 0},
        {VNColorWhite, 255, 255, 255},
        {VNColorMonogram1, 117, 174, 148},
        {VNColorMonogram2, 241, 128, 82},
        {VNColorMonogram3, 204, 148, 118},
        {VNColorMonogram4, 188, 155, 183},
        {VNColorMonogram5, 126, 176, 213},
        {VNColorMonogram6, 251, 96, 102},
        {VNColorMonogram7, 235, 159, 159},
        {VNColorMonogram8, 140, 129, 101},
        {VNColorMonogram9, 198, 178, 153},
        {VNColorMonogram10, 161, 67, 73},
    };
    ASSERT_EQ(table.size(), 26u);
    for (const auto& c : table) {
        auto color = c.color();
        EXPECT_EQ(color, c.color()) << "one object per colour";
        // Compares doubles exactly, so a component such as 20 / 255.0 must not have passed through
        // single precision.
        EXPECT_EQ(color->red(), c.red / 255.0);
        EXPECT_EQ(color->green(), c.green / 255.0);
        EXPECT_EQ(color->blue(), c.blue / 255.0);
        // The context menu background has the same red, green and blue as the elevated one and
        // differs in alpha. Its number is 0.95 rounded to single precision and widened to double;
        // plain 0.95 would not match.
        EXPECT_EQ(color->alpha(), c.color == VNColorContextMenuBackground ? 0.949999988079071 : 1.0) << color->description();
    }
    EXPECT_EQ(VNColorBackground()->red(), 0.0784313725490196);
    auto monograms = VNMonogramColors();
    ASSERT_EQ(monograms.size(), 10u);
    EXPECT_EQ(monograms.front(), VNColorMonogram1());
    EXPECT_EQ(monograms.back(), VNColorMonogram10());
}

TEST(VNFonts, TypeScaleIsOnePointLargerOnPad) {
    struct Case {
        double (*size)();
        double phone;
    };
    const std::vector<Case> table = {{VNFontSizeXXSmall, 10}, {VNFontSizeXSmall, 12}, {VNFontSizeSmall, 13},     {VNFontSizeMedium, 14},
                                     {VNFontSizeLarge, 16},   {VNFontSizeXLarge, 32}, {VNSymbolSizeRegular, 44}, {VNSymbolSizeLarge, 80}};
    for (const auto& c : table) EXPECT_EQ(c.size(), c.phone);
    // Lives to the end of the test, so the same functions now run on a pad: 10 becomes 11 and 80
    // becomes 81. A size remembered from the loop above would fail here.
    DeviceScope pad(UserInterfaceIdiom::Pad);
    for (const auto& c : table) EXPECT_EQ(c.size(), c.phone + 1);
}

TEST(VNFonts, NamedFontsAreCachedAndOfSizeFontsAreNew) {
    // This program runs as a phone; the pad's cached fonts are checked by the pad program.
    struct Case {
        platform::ui::FontPtr (*font)();
        double size;
        double weight;
    };
    using namespace platform::ui;
    const std::vector<Case> table = {
        {VNFontRegularLarge, 16, FontWeightRegular},     {VNFontRegularMedium, 14, FontWeightRegular},
        {VNFontRegularSmall, 13, FontWeightRegular},     {VNFontRegularXSmall, 12, FontWeightRegular},
        {VNFontRegularXXSmall, 10, FontWeightRegular},   {VNFontLightLarge, 16, FontWeightLight},
        {VNFontLightSmall, 13, FontWeightLight},         {VNFontLightXSmall, 12, FontWeightLight},
        {VNFontSemiboldLarge, 16, FontWeightSemibold},   {VNFontSemiboldMedium, 14, FontWeightSemibold},
        {VNFontSemiboldSmall, 13, FontWeightSemibold},   {VNFontSemiboldXSmall, 12, FontWeightSemibold},
        {VNFontSemiboldXXSmall, 10, FontWeightSemibold}, {VNSymbolFontRegular, 44, FontWeightRegular},
    };
    for (const auto& c : table) {
        auto font = c.font();
        // Compares pointers: the second call has to return the cached object, not an equal copy.
        EXPECT_EQ(font, c.font());
        EXPECT_EQ(font->pointSize(), c.size);
        EXPECT_EQ(font->weight(), c.weight);
    }
    EXPECT_EQ(VNSymbolFontRegular()->fontName(), "symbols");
    // Two calls with one size give two objects, so the pointers differ. The next check compares
    // with isEqual instead, and holds because the extra-small size is 12 on a phone.
    EXPECT_NE(VNFontSemiboldOfSize(12), VNFontSemiboldOfSize(12));
    EXPECT_TRUE(VNFontSemiboldOfSize(12)->isEqual(*VNFontSemiboldXSmall()));
    EXPECT_EQ(VNFontBoldOfSize(20)->weight(), FontWeightBold);
}

TEST(VNMeasures, FullWidthArtHeightsRoundUpInSinglePrecision) {
    struct Case {
        UserInterfaceIdiom idiom;
        double width;
        InterfaceOrientation orientation;
        double height;
    };
    // Orientation matters on a pad: 768 wide upright gives 331, yet 1024 wide on its side gives
    // 297. In the first row, rounding up in double precision would turn 210.00000089 into 211.
    const std::vector<Case> table = {
        {UserInterfaceIdiom::Phone, 375, InterfaceOrientation::Portrait, 210},  // 210.00000089 is 210 as a float
        {UserInterfaceIdiom::Phone, 320, InterfaceOrientation::LandscapeLeft, 180},
        {UserInterfaceIdiom::Pad, 768, InterfaceOrientation::Portrait, 331},
        {UserInterfaceIdiom::Pad, 1024, InterfaceOrientation::LandscapeRight, 297},
        {UserInterfaceIdiom::Pad, 1024, InterfaceOrientation::LandscapeLeft, 297},
    };
    for (const auto& c : table) {
        // Destroyed at the end of each pass, so the original bounds are back before the next row
        // saves them.
        DeviceScope device(c.idiom, c.width);
        EXPECT_EQ(VNMeasures::heightForFullWidthArtInInterfaceOrientation(c.orientation), c.height) << c.width;
    }
    // Has to exist before the call it listens to. A width of 0 logs one failed check and still
    // returns a height of 0.
    vorn::test::LogCapture capture;
    DeviceScope empty(UserInterfaceIdiom::Phone, 0);
    EXPECT_EQ(VNMeasures::heightForFullWidthArtInInterfaceOrientation(InterfaceOrientation::Portrait), 0);
    EXPECT_EQ(capture.count("Reason: 'height > 0.f'"), 1u);
}

TEST(VNMeasures, ContextMenuIconButtonIsSquareOnBothIdioms) {
    // The parentheses keep the macro from splitting Size{19, 19} at its comma.
    EXPECT_EQ(VNMeasures::contextMenuIconButtonSize(), (platform::ui::Size{19, 19}));
    DeviceScope pad(UserInterfaceIdiom::Pad);
    EXPECT_EQ(VNMeasures::contextMenuIconButtonSize(), (platform::ui::Size{22, 22}));
    EXPECT_EQ(VNMeasures::longPressMinimumPressDuration(), 0.3);
}
