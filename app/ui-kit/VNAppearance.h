#pragma once
// The app's one dark look, set once at launch on the platform's appearance rules: left-to-right
// layout, the navigation bar's title and background, the back button, the dark keyboard and the
// text fields' colours. Every screen's status bar is light unless the screen says otherwise.
// Two app-level helpers: opening a link (web pages in the in-app browser, anything else through
// the system) and finding the first responder.

#include "platform/ui/View.h"

#include <memory>
#include <string>

// Class names the appearance rules speak of.
inline const std::string VNAppearanceNavigationBarClass = "NavigationBar";
inline const std::string VNAppearanceBarButtonItemClass = "BarButtonItem";
inline const std::string VNAppearancePopoverContainerClass = "PopoverPresentationController";

// Keys of the appearance rules.
namespace VNAppearanceKey {
inline const std::string SemanticContentAttribute = "semanticContentAttribute";
inline const std::string TitleTextAttributesFont = "titleTextAttributes.font";
inline const std::string TitleTextAttributesColor = "titleTextAttributes.foregroundColor";
inline const std::string HighlightedTitleTextAttributesFont = "highlightedTitleTextAttributes.font";
inline const std::string HighlightedTitleTextAttributesColor = "highlightedTitleTextAttributes.foregroundColor";
inline const std::string BackgroundImage = "backgroundImage";
inline const std::string BackButtonBackgroundImage = "backButtonBackgroundImage";
// Top, left, bottom, right, then the resizing mode (1: stretch).
inline const std::string BackButtonBackgroundImageCapInsets = "backButtonBackgroundImage.capInsets";
inline const std::string BackButtonTitlePositionAdjustment = "backButtonTitlePositionAdjustment";
inline const std::string KeyboardAppearance = "keyboardAppearance";
inline const std::string TextColor = "textColor";
inline const std::string Font = "font";
inline const std::string TintColor = "tintColor";
}  // namespace VNAppearanceKey

class VNAppearanceManager {
public:
    // Runs the five set-ups below in order. Each may run again and sets the same values.
    static void setUpCustomAppearance();
    static void disableRightToLeftLayout();
    static void setUpNavigationBarAppearance();
    static void setUpBackBarButtonItemAppearance();
    static void setUpKeyboardAppearance();
    static void setUpTextFieldAppearance();
    // Whether views can be told their layout direction; where they cannot, it is left alone.
    static bool platformSupportsSemanticContentAttribute();
    static void setPlatformSupportsSemanticContentAttribute(bool supports);
};

// Makes light content every controller's default status-bar style (a controller that overrides
// the style keeps its own). Done once, before the first screen; setting up the appearance does it.
void VNInstallStatusBarStyle();

// http and https (in any case) open in the in-app browser over the top-most screen; any other
// scheme, or none, goes to the system.
void vn_presentURL(const std::string& url);

// The responder that is first now, or null.
std::shared_ptr<platform::ui::View> VNCurrentFirstResponder();
