#pragma once
// The type scale (one point larger on iPad), the font palette built on it, and the fixed layout
// measures several screens share. Sizes ask the device idiom on every call; the named fonts are
// made once per process from the size of that moment, and the OfSize functions make a new font
// on every call.

#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"

double VNFontSizeXXSmall();
double VNFontSizeXSmall();
double VNFontSizeSmall();
double VNFontSizeMedium();
double VNFontSizeLarge();
double VNFontSizeXLarge();
double VNSymbolSizeRegular();
double VNSymbolSizeLarge();

platform::ui::FontPtr VNFontRegularLarge();
platform::ui::FontPtr VNFontRegularMedium();
platform::ui::FontPtr VNFontRegularSmall();
platform::ui::FontPtr VNFontRegularXSmall();
platform::ui::FontPtr VNFontRegularXXSmall();
platform::ui::FontPtr VNFontRegularOfSize(double size);
platform::ui::FontPtr VNFontLightLarge();
platform::ui::FontPtr VNFontLightSmall();
platform::ui::FontPtr VNFontLightXSmall();
platform::ui::FontPtr VNFontLightOfSize(double size);
platform::ui::FontPtr VNFontSemiboldLarge();
platform::ui::FontPtr VNFontSemiboldMedium();
platform::ui::FontPtr VNFontSemiboldSmall();
platform::ui::FontPtr VNFontSemiboldXSmall();
platform::ui::FontPtr VNFontSemiboldXXSmall();
platform::ui::FontPtr VNFontSemiboldOfSize(double size);
platform::ui::FontPtr VNFontBoldOfSize(double size);
// The app's icon font, "symbols".
platform::ui::FontPtr VNSymbolFontOfSize(double size);
platform::ui::FontPtr VNSymbolFontRegular();

class VNMeasures {
public:
    VNMeasures() = delete;

    static double longPressMinimumPressDuration() { return 0.3; }
    // The main screen's width times 0.56 on phones, 0.29 (landscape) or 0.43 on iPad, in single
    // precision and rounded up to a whole point.
    static double heightForFullWidthArtInInterfaceOrientation(platform::ui::InterfaceOrientation orientation);
    static double maximumContentWidthInDetailScreens() { return 628; }
    static double minimumContentMarginInDetailScreens() { return 10; }
    static platform::ui::Size contextMenuIconButtonSize();
    static double contextMenuIconCircleInset() { return -0.5; }
    static double navigationMenuEdgeGap() { return 12; }
    static double defaultStatusBarHeight() { return 20; }
};
