/*
 * Sets the app-wide look through the platform's appearance registry and opens web links.
 * setUpCustomAppearance is the entry point: it runs the individual steps, each of which writes
 * values under a class name and a key. The status bar hook is also installed during static
 * initialization, before that call. The remaining functions stand apart from the setup and can be
 * used at any time after it.
 */
#include "app/ui-kit/VNAppearance.h"

#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNImages.h"
#include "app/ui-kit/VNSharedHelpers.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/SystemServices.h"

#include <algorithm>
#include <atomic>
#include <cctype>

using namespace platform::ui;
using platform::foundation::Array;
using platform::foundation::Value;

namespace {

// Atomic, so the flag can be read and changed from different threads without a lock.
std::atomic<bool> semanticContentSupported{true};

// Before any screen exists, as the platform's classes load.
[[maybe_unused]] const bool statusBarStyleInstalled = [] {
    VNInstallStatusBarStyle();
    return true;
}();

}  // namespace

bool VNAppearanceManager::platformSupportsSemanticContentAttribute() { return semanticContentSupported; }

// Read when the layout direction is set up, so it has to be changed before setUpCustomAppearance.
// Clearing it later does not take back a value already written.
void VNAppearanceManager::setPlatformSupportsSemanticContentAttribute(bool supports) { semanticContentSupported = supports; }

void VNAppearanceManager::setUpCustomAppearance() {
    VNInstallStatusBarStyle();
    disableRightToLeftLayout();
    setUpNavigationBarAppearance();
    setUpBackBarButtonItemAppearance();
    setUpKeyboardAppearance();
    setUpTextFieldAppearance();
}

void VNAppearanceManager::disableRightToLeftLayout() {
    // 3: force left-to-right.
    if (platformSupportsSemanticContentAttribute()) Appearance::setValue("View", VNAppearanceKey::SemanticContentAttribute, Value(3));
}

// The three keys set here for the navigation bar are set to an empty value for bars inside the
// popover container. A key added here must join that list too, or popovers will pick it up.
void VNAppearanceManager::setUpNavigationBarAppearance() {
    Appearance::setValue(VNAppearanceNavigationBarClass, VNAppearanceKey::TitleTextAttributesColor, Value(VNColorTextPrimary()));
    Appearance::setValue(VNAppearanceNavigationBarClass, VNAppearanceKey::TitleTextAttributesFont, Value(VNFontRegularLarge()));
    Appearance::setValue(VNAppearanceNavigationBarClass, VNAppearanceKey::BackgroundImage,
                         Value(vn_imageWithColor(VNColorBackgroundElevated())));
    // Popovers keep the platform's own bar.
    for (const auto& key :
         {VNAppearanceKey::BackgroundImage, VNAppearanceKey::TitleTextAttributesColor, VNAppearanceKey::TitleTextAttributesFont})
        Appearance::setValueWhenContainedIn(VNAppearanceNavigationBarClass, VNAppearancePopoverContainerClass, key, Value());
}

void VNAppearanceManager::setUpBackBarButtonItemAppearance() {
    Appearance::setValue(VNAppearanceBarButtonItemClass, VNAppearanceKey::BackButtonBackgroundImage, Value(VNImageBackButton()));
    Appearance::setValue(VNAppearanceBarButtonItemClass, VNAppearanceKey::BackButtonBackgroundImageCapInsets, Value(Array{0, 20, 0, 0, 1}));
    // Normal and highlighted titles get the same font and colour, so pressing a bar button does
    // not change its text.
    for (const auto& [fontKey, colorKey] :
         {std::pair{VNAppearanceKey::TitleTextAttributesFont, VNAppearanceKey::TitleTextAttributesColor},
          std::pair{VNAppearanceKey::HighlightedTitleTextAttributesFont, VNAppearanceKey::HighlightedTitleTextAttributesColor}}) {
        Appearance::setValue(VNAppearanceBarButtonItemClass, fontKey, Value(VNFontRegularXSmall()));
        Appearance::setValue(VNAppearanceBarButtonItemClass, colorKey, Value(VNColorTextBody()));
    }
    Appearance::setValue(VNAppearanceBarButtonItemClass, VNAppearanceKey::BackButtonTitlePositionAdjustment, Value(Array{0, -2}));
}

void VNAppearanceManager::setUpKeyboardAppearance() {
    // 1: dark.
    Appearance::setValue("TextField", VNAppearanceKey::KeyboardAppearance, Value(1));
}

void VNAppearanceManager::setUpTextFieldAppearance() {
    Appearance::setValue("TextField", VNAppearanceKey::TextColor, Value(VNColorTextBody()));
    Appearance::setValue("TextField", VNAppearanceKey::Font, Value(VNFontRegularSmall()));
    Appearance::setValue("TextField", VNAppearanceKey::TintColor, Value(VNColorAccent()));
    // Fields inside this container differ in text colour only. The container is matched by its
    // name as a string, so renaming the class means changing it here as well.
    Appearance::setValueWhenContainedIn("TextField", "VNSettingsCellControlsView", VNAppearanceKey::TextColor, Value(VNColorAccent()));
}

// The hook ignores which controller asks and answers light content for each of them.
void VNInstallStatusBarStyle() {
    ViewController::setStatusBarStyleHook(
        [](const ViewController&) { return std::optional<StatusBarStyle>(StatusBarStyle::LightContent); });
}

void vn_presentURL(const std::string& url) {
    std::string scheme;
    if (auto colon = url.find(':'); colon != std::string::npos) scheme = url.substr(0, colon);
    // The unsigned char parameter matters, because tolower is undefined for negative values, which
    // a plain char can hold for bytes outside ASCII.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (scheme != "http" && scheme != "https") {
        openURLExternally(url);
        return;
    }
    auto browser = std::make_shared<SafariViewController>(url);
    browser->preferredControlTintColor = VNColorAccent();
    // With no view controller to present on, the link is not opened.
    if (auto top = VNTopMostViewController()) top->presentViewController(browser, true, nullptr);
}

std::shared_ptr<View> VNCurrentFirstResponder() { return View::currentFirstResponder(); }
