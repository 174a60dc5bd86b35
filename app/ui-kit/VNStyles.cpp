/*
 * Looks up numbered text styles in one shared table and applies them to labels and buttons. Label
 * and button styles share the number range, and a dynamic cast tells them apart, so an index of
 * the wrong kind is treated like a missing one. A button remembers its last style as an associated
 * value, which lets a repeated call stop early. Separately, the trimming hooks for texts and
 * titles are installed during static initialisation.
 */
#include "app/ui-kit/VNStyles.h"

#include "app/ui-kit/VNButtons.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNLabels.h"
#include "app/ui-kit/VNViewCategories.h"
#include "kit/Foundation/VNKUtils.h"
#include "platform/runtime/Assert.h"

#include <functional>
#include <mutex>

using namespace platform::ui;

namespace {
// Sets the spacing to 1.0 for each label style in the table; the 0 that VNLineSpacingForUIStyle
// returns therefore means that no label style was found.
std::shared_ptr<VNUILabelStyle> labelStyle(ColorPtr color, FontPtr font) {
    auto style = std::make_shared<VNUILabelStyle>();
    style->color = std::move(color);
    style->font = std::move(font);
    style->lineSpacing = 1.0;
    return style;
}

std::shared_ptr<VNUIButtonStyle> buttonStyle(ColorPtr normal, ColorPtr hilite, ColorPtr disabled) {
    auto style = std::make_shared<VNUIButtonStyle>();
    style->normalColor = std::move(normal);
    style->hiliteColor = std::move(hilite);
    style->disabledColor = std::move(disabled);
    style->font = VNFontSemiboldXSmall();
    return style;
}

// Null both for an index outside the table and for a button entry such as 15, whose cast to a
// label style fails.
std::shared_ptr<const VNUILabelStyle> labelStyleAt(int64_t index) {
    auto found = VNUIStyleTable().find(index);
    return found == VNUIStyleTable().end() ? nullptr : std::dynamic_pointer_cast<const VNUILabelStyle>(found->second);
}

// Only the address serves as the key; the value is never read. The getter and the setter must use
// this same object.
const int buttonStyleKey = 0;

// Before the first label or button of any screen exists, as the program loads: screens built
// before the first content screen (the launch's window tree) are trimmed too.
[[maybe_unused]] const bool textTrimmingInstalled = [] {
    VNInstallTextTrimming();
    return true;
}();
}  // namespace

const std::map<int64_t, VNUIStylePtr>& VNUIStyleTable() {
    // Built on the first call, and C++ makes that initialisation thread-safe. Each entry keeps one
    // object for the life of the process, which vn_applyStyle relies on when it compares style
    // pointers.
    static const std::map<int64_t, VNUIStylePtr> table = [] {
        std::map<int64_t, VNUIStylePtr> styles;
        styles[0] = labelStyle(VNColorTextPrimary(), VNFontRegularMedium());
        styles[1] = labelStyle(VNColorTextSecondary(), VNFontRegularMedium());
        styles[2] = labelStyle(VNColorTextBody(), VNFontRegularXSmall());
        styles[3] = labelStyle(VNColorTextSecondary(), VNFontRegularXXSmall());
        styles[4] = labelStyle(VNColorTextPrimary(), VNFontRegularXXSmall());
        styles[5] = labelStyle(VNColorTextSecondary(), VNFontRegularXSmall());
        styles[6] = labelStyle(VNColorTextSecondary(), VNFontRegularXSmall());
        styles[7] = labelStyle(VNColorTextSecondary(), VNFontRegularXSmall());
        styles[8] = labelStyle(VNColorTextBody(), VNFontRegularMedium());
        styles[9] = labelStyle(VNColorTextBody(), VNFontLightSmall());
        styles[10] = labelStyle(VNColorTextBody(), VNFontRegularSmall());
        styles[11] = labelStyle(VNColorTextPrimary(), VNFontSemiboldLarge());
        styles[12] = labelStyle(VNColorTextSecondary(), VNFontRegularSmall());
        styles[13] = labelStyle(VNColorTextBody(), VNFontSemiboldXSmall());
        styles[14] = labelStyle(VNColorAccent(), VNFontSemiboldXXSmall());
        // A null disabled colour means that applying the style leaves the button's disabled title
        // colour untouched.
        styles[15] = buttonStyle(VNColorTextPrimary(), VNColorAccent(), nullptr);
        styles[16] = buttonStyle(VNColorTextDisabled(), VNColorAccent(), nullptr);
        styles[17] = buttonStyle(VNColorTextPrimary(), VNColorTextDisabled(), VNColorTextDisabled());
        return styles;
    }();
    return table;
}

// Works for label and button styles alike because the font sits in the base class; the colour and
// spacing lookups below accept label styles only.
FontPtr VNFontForUIStyle(int64_t style) {
    auto found = VNUIStyleTable().find(style);
    return found == VNUIStyleTable().end() ? nullptr : found->second->font;
}

ColorPtr VNColorForUIStyle(int64_t style) {
    auto found = labelStyleAt(style);
    return found ? found->color : nullptr;
}

double VNLineSpacingForUIStyle(int64_t style) {
    auto found = labelStyleAt(style);
    return found ? found->lineSpacing : 0;
}

void vn_applyStyle(Label& label, int64_t style) {
    auto found = labelStyleAt(style);
    VNK_PARAMETER_ASSERT_TEXT(found, "labelStyle");
    // Execution can go on past a failed assertion, so each value has a fallback: index 15, a
    // button style, gives null font and colour and a spacing of 0.
    label.setFont(found ? found->font : nullptr);
    label.setTextColor(found ? found->color : nullptr);
    if (auto* vornLabel = dynamic_cast<VNVornLabel*>(&label)) vornLabel->setLineSpacing(found ? found->lineSpacing : 0);
}

void vn_applyStyle(Button& button, int64_t style) {
    // Styles are compared by pointer further down. Applying 15 twice finds the same table object
    // and stops early, though for 17 the border step comes before that check and runs each time.
    // On a button styled 15, index 3 yields null, which differs, so font and title colours are set
    // to null and the stored style is cleared.
    auto found = VNUIStyleTable().find(style);
    std::shared_ptr<const VNUIButtonStyle> buttonStyle;
    if (found != VNUIStyleTable().end()) buttonStyle = std::dynamic_pointer_cast<const VNUIButtonStyle>(found->second);
    VNK_PARAMETER_ASSERT_TEXT(buttonStyle, "buttonStyle");
    // The destructive style also gives a border button its destructive border.
    if (style == 17)
        if (auto* border = dynamic_cast<VNBorderButton*>(&button)) border->setDestructive(true);
    // Also without an entry: a button that never had a style keeps its own colours.
    if (buttonStyle == vn_style(button)) return;
    if (auto title = button.titleLabel()) title->setFont(buttonStyle ? buttonStyle->font : nullptr);
    ColorPtr normal = buttonStyle ? buttonStyle->normalColor : nullptr;
    ColorPtr hilite = buttonStyle ? buttonStyle->hiliteColor : nullptr;
    button.setTitleColorForState(normal, ControlStateNormal);
    button.setTitleColorForState(hilite, ControlStateHighlighted);
    button.setTitleColorForState(hilite, ControlStateSelected);
    // Pressing a selected button shows the normal colour again, so a press is visible in both
    // states: with style 15, primary turns to accent when unselected and accent to primary when
    // selected.
    button.setTitleColorForState(normal, ControlStateHighlighted | ControlStateSelected);
    if (buttonStyle && buttonStyle->disabledColor) button.setTitleColorForState(buttonStyle->disabledColor, ControlStateDisabled);
    // Stored last, as the record that the next call compares with.
    vn_setStyle(button, buttonStyle);
}

std::shared_ptr<const VNUIButtonStyle> vn_style(const Button& button) {
    // The static cast checks nothing, so only a VNUIButtonStyle may ever be stored under this key.
    // A button without a style gives null.
    return std::static_pointer_cast<const VNUIButtonStyle>(button.associatedValue(&buttonStyleKey));
}

void vn_setStyle(Button& button, std::shared_ptr<const VNUIButtonStyle> style) {
    // The const is cast away only for storage; vn_style hands the object out as const again, which
    // matters because it is the table's shared entry.
    button.setAssociatedValue(&buttonStyleKey, std::const_pointer_cast<VNUIButtonStyle>(std::move(style)));
}

// Takes the width at the time of the call, so call it after layout and again whenever the width
// changes.
void vn_applyMultilineLayoutFix(Label& label) { label.setPreferredMaxLayoutWidth(vn_frameWidth(label)); }

void VNInstallTextTrimming() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The hooks are set on the classes, not on single objects, and keep no state. They receive
        // the text being set and return its trimmed form.
        Label::setTextHook([](const std::string& text) { return VNKTrimmedString(text); });
        Button::setTitleHook([](const std::string& title) { return VNKTrimmedString(title); });
    });
}
