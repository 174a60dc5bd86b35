/*
 * Turns 8-bit red, green and blue values into the app's colour objects. A macro writes one
 * accessor per palette entry, each with its own static filled through makeColor on the first call,
 * so no colour is built before it is asked for. The monogram list is put together from those same
 * accessors.
 */
#include "app/ui-kit/VNColors.h"

namespace {

// Channels come in as 0 to 255. Dividing by 255.0 keeps the fraction that an integer division
// would drop: 229, 160, 13 becomes about 0.898, 0.627, 0.051. Alpha is on the 0 to 1 scale already
// and passes through unchanged.
platform::ui::ColorPtr makeColor(int red, int green, int blue, double alpha = 1.0) {
    return platform::ui::Color::colorWithRedGreenBlueAlpha(red / 255.0, green / 255.0, blue / 255.0, alpha);
}

}  // namespace

// Function-local statics: made once under the language's one-time guard, never released.
#define VN_PALETTE_COLOR(name, ...) \
    platform::ui::ColorPtr name() { \
        static const platform::ui::ColorPtr color = makeColor(__VA_ARGS__); \
        return color; \
    }

VN_PALETTE_COLOR(VNColorBackground, 20, 20, 20)
VN_PALETTE_COLOR(VNColorBackgroundSecondary, 26, 26, 26)
VN_PALETTE_COLOR(VNColorBackgroundElevated, 31, 31, 31)
VN_PALETTE_COLOR(VNColorBackgroundHighlighted, 36, 36, 36)
VN_PALETTE_COLOR(VNColorBorder, 46, 46, 46)
VN_PALETTE_COLOR(VNColorBorderLight, 61, 61, 61)
VN_PALETTE_COLOR(VNColorTextDisabled, 128, 128, 128)
VN_PALETTE_COLOR(VNColorTextSecondary, 158, 158, 158)
VN_PALETTE_COLOR(VNColorTextBody, 209, 209, 209)
VN_PALETTE_COLOR(VNColorTextPrimary, 244, 244, 244)
VN_PALETTE_COLOR(VNColorDestructive, 175, 49, 28)
VN_PALETTE_COLOR(VNColorContextMenuBackground, 31, 31, 31, double(0.95f))
VN_PALETTE_COLOR(VNColorAccent, 229, 160, 13)
VN_PALETTE_COLOR(VNColorAccentDark, 204, 123, 25)
VN_PALETTE_COLOR(VNColorShadow, 0, 0, 0)
VN_PALETTE_COLOR(VNColorWhite, 255, 255, 255)
VN_PALETTE_COLOR(VNColorMonogram1, 117, 174, 148)
VN_PALETTE_COLOR(VNColorMonogram2, 241, 128, 82)
VN_PALETTE_COLOR(VNColorMonogram3, 204, 148, 118)
VN_PALETTE_COLOR(VNColorMonogram4, 188, 155, 183)
VN_PALETTE_COLOR(VNColorMonogram5, 126, 176, 213)
VN_PALETTE_COLOR(VNColorMonogram6, 251, 96, 102)
VN_PALETTE_COLOR(VNColorMonogram7, 235, 159, 159)
VN_PALETTE_COLOR(VNColorMonogram8, 140, 129, 101)
VN_PALETTE_COLOR(VNColorMonogram9, 198, 178, 153)
VN_PALETTE_COLOR(VNColorMonogram10, 161, 67, 73)

#undef VN_PALETTE_COLOR

std::vector<platform::ui::ColorPtr> VNMonogramColors() {
    // The vector is new on each call but holds the accessors' shared objects, so a caller may
    // reorder its copy.
    return {VNColorMonogram1(), VNColorMonogram2(), VNColorMonogram3(), VNColorMonogram4(), VNColorMonogram5(),
            VNColorMonogram6(), VNColorMonogram7(), VNColorMonogram8(), VNColorMonogram9(), VNColorMonogram10()};
}
