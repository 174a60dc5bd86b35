#pragma once
// The numbered text styles: 0-14 for labels (font, colour, line spacing), 15-17 for text buttons
// (font and title colours per state). The table is built once and never changes. Installing the
// text hooks makes every label text and button title in the app trimmed of white space and line
// breaks at both ends.

#include "platform/ui/View.h"

#include <map>
#include <memory>
#include <optional>

class VNUIStyle {
public:
    virtual ~VNUIStyle() = default;
    platform::ui::FontPtr font;
};

class VNUILabelStyle : public VNUIStyle {
public:
    platform::ui::ColorPtr color;
    double lineSpacing = 0;
};

class VNUIButtonStyle : public VNUIStyle {
public:
    platform::ui::ColorPtr normalColor, hiliteColor, disabledColor;
};

using VNUIStylePtr = std::shared_ptr<const VNUIStyle>;

const std::map<int64_t, VNUIStylePtr>& VNUIStyleTable();
platform::ui::FontPtr VNFontForUIStyle(int64_t style);
platform::ui::ColorPtr VNColorForUIStyle(int64_t style);
double VNLineSpacingForUIStyle(int64_t style);

// Label styles only; any other index logs the parameter assertion "labelStyle" and leaves the
// platform's default font and colour. Labels of the app's own label class also take the spacing.
void vn_applyStyle(platform::ui::Label& label, int64_t style);
// Button styles only; any other index logs "buttonStyle". The style already on the button is not
// applied again.
void vn_applyStyle(platform::ui::Button& button, int64_t style);
std::shared_ptr<const VNUIButtonStyle> vn_style(const platform::ui::Button& button);
void vn_setStyle(platform::ui::Button& button, std::shared_ptr<const VNUIButtonStyle> style);

// A multi-line label wraps at its current frame width.
void vn_applyMultilineLayoutFix(platform::ui::Label& label);

// Installs the trimming of label texts and button titles, once per process. It is installed as
// the program loads; calling it again does nothing.
void VNInstallTextTrimming();
