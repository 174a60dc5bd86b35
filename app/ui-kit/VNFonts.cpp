#include "app/ui-kit/VNFonts.h"

#include "kit/device/VNKDeviceFunctions.h"
#include "platform/device/Device.h"
#include "platform/runtime/Assert.h"

#include <cmath>

using platform::ui::Font;
using platform::ui::FontPtr;

namespace {

double scaled(double phone) { return VNKIsPad() ? phone + 1 : phone; }

}  // namespace

double VNFontSizeXXSmall() { return scaled(10); }
double VNFontSizeXSmall() { return scaled(12); }
double VNFontSizeSmall() { return scaled(13); }
double VNFontSizeMedium() { return scaled(14); }
double VNFontSizeLarge() { return scaled(16); }
double VNFontSizeXLarge() { return scaled(32); }
double VNSymbolSizeRegular() { return scaled(44); }
double VNSymbolSizeLarge() { return scaled(80); }

FontPtr VNFontRegularOfSize(double size) { return Font::systemFontOfSizeWeight(size, platform::ui::FontWeightRegular); }
FontPtr VNFontLightOfSize(double size) { return Font::systemFontOfSizeWeight(size, platform::ui::FontWeightLight); }
FontPtr VNFontSemiboldOfSize(double size) { return Font::systemFontOfSizeWeight(size, platform::ui::FontWeightSemibold); }
FontPtr VNFontBoldOfSize(double size) { return Font::systemFontOfSizeWeight(size, platform::ui::FontWeightBold); }
FontPtr VNSymbolFontOfSize(double size) { return Font::fontWithNameSize("symbols", size); }

// Made once, under the language's one-time guard, from the type-scale size of that moment.
#define VN_CACHED_FONT(name, maker, size) \
    FontPtr name() { \
        static const FontPtr font = maker(size()); \
        return font; \
    }

VN_CACHED_FONT(VNFontRegularLarge, VNFontRegularOfSize, VNFontSizeLarge)
VN_CACHED_FONT(VNFontRegularMedium, VNFontRegularOfSize, VNFontSizeMedium)
VN_CACHED_FONT(VNFontRegularSmall, VNFontRegularOfSize, VNFontSizeSmall)
VN_CACHED_FONT(VNFontRegularXSmall, VNFontRegularOfSize, VNFontSizeXSmall)
VN_CACHED_FONT(VNFontRegularXXSmall, VNFontRegularOfSize, VNFontSizeXXSmall)
VN_CACHED_FONT(VNFontLightLarge, VNFontLightOfSize, VNFontSizeLarge)
VN_CACHED_FONT(VNFontLightSmall, VNFontLightOfSize, VNFontSizeSmall)
VN_CACHED_FONT(VNFontLightXSmall, VNFontLightOfSize, VNFontSizeXSmall)
VN_CACHED_FONT(VNFontSemiboldLarge, VNFontSemiboldOfSize, VNFontSizeLarge)
VN_CACHED_FONT(VNFontSemiboldMedium, VNFontSemiboldOfSize, VNFontSizeMedium)
VN_CACHED_FONT(VNFontSemiboldSmall, VNFontSemiboldOfSize, VNFontSizeSmall)
VN_CACHED_FONT(VNFontSemiboldXSmall, VNFontSemiboldOfSize, VNFontSizeXSmall)
VN_CACHED_FONT(VNFontSemiboldXXSmall, VNFontSemiboldOfSize, VNFontSizeXXSmall)
VN_CACHED_FONT(VNSymbolFontRegular, VNSymbolFontOfSize, VNSymbolSizeRegular)

#undef VN_CACHED_FONT

double VNMeasures::heightForFullWidthArtInInterfaceOrientation(platform::ui::InterfaceOrientation orientation) {
    double width = platform::device::Screen::mainScreen()->bounds().width;
    bool landscape = orientation == platform::ui::InterfaceOrientation::LandscapeRight ||
                     orientation == platform::ui::InterfaceOrientation::LandscapeLeft;
    // Single-precision ratios widened to double, as the measures were written.
    double ratio = VNKIsPad() ? (landscape ? double(0.29f) : double(0.43f)) : double(0.56f);
    double height = width * ratio;
    VNK_ASSERT(height > 0, "height > 0.f");
    return std::ceil(float(height));
}

platform::ui::Size VNMeasures::contextMenuIconButtonSize() { return VNKIsPad() ? platform::ui::Size{22, 22} : platform::ui::Size{19, 19}; }
