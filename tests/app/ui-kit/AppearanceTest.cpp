/*
 * Looks up the values that the app's set-up writes into the Appearance rules, by class, by
 * container and by actual view, and then checks the status bar style, where links open and who is
 * first responder. The rules, the switch for semantic content and the list of externally opened
 * links are shared by the whole process. A test that depends on them therefore resets them first,
 * and the switch is put back after use.
 */
#include "app/settings/VNSettingsCellControlsView.h"
#include "app/ui-kit/VNAppearance.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/SystemServices.h"
#include "platform/ui/UiHarness.h"

#include <gtest/gtest.h>

using namespace platform::ui;

namespace {

// A missing rule turns into a null colour, so the comparison with the expected colour fails in the
// ordinary way and an empty optional is never dereferenced.
ColorPtr colorOf(const std::optional<platform::foundation::Value>& value) { return value ? value->objectAs<Color>() : nullptr; }

struct DarkScreen : ViewController {
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::Default; }
};

}  // namespace

TEST(VNAppearance, TheDarkLookWithItsContainerExceptions) {
    Appearance::reset();
    VNAppearanceManager::setUpCustomAppearance();
    // Counted after the first run, so that a second run which added rules instead of replacing
    // them would show.
    size_t rules = Appearance::ruleCount();
    VNAppearanceManager::setUpCustomAppearance();
    EXPECT_EQ(Appearance::ruleCount(), rules) << "running again sets the same values";

    auto bar = Appearance::valueFor(VNAppearanceNavigationBarClass, {}, VNAppearanceKey::TitleTextAttributesColor);
    EXPECT_EQ(colorOf(bar), VNColorTextPrimary());
    EXPECT_TRUE(Appearance::valueFor(VNAppearanceNavigationBarClass, {}, VNAppearanceKey::BackgroundImage)->isObject());
    auto popover =
        Appearance::valueFor(VNAppearanceNavigationBarClass, {VNAppearancePopoverContainerClass}, VNAppearanceKey::BackgroundImage);
    // Two kinds of "nothing" are told apart here. An empty optional means that no rule exists,
    // while a rule holding nil exists and overrides the general one. Without the popover's own nil
    // rule its bar would take the app's dark background.
    ASSERT_TRUE(popover) << "a popover's bar has its own rule";
    EXPECT_TRUE(popover->isNil()) << "which keeps the platform's look";
    EXPECT_TRUE(
        Appearance::valueFor(VNAppearanceNavigationBarClass, {VNAppearancePopoverContainerClass}, VNAppearanceKey::TitleTextAttributesColor)
            ->isNil());

    auto insets = Appearance::valueFor(VNAppearanceBarButtonItemClass, {}, VNAppearanceKey::BackButtonBackgroundImageCapInsets);
    ASSERT_TRUE(insets && insets->array());
    EXPECT_EQ((*insets->array())[1].doubleValue(), 20);
    auto adjustment = Appearance::valueFor(VNAppearanceBarButtonItemClass, {}, VNAppearanceKey::BackButtonTitlePositionAdjustment);
    EXPECT_EQ((*adjustment->array())[1].doubleValue(), -2);

    // Two fields of the same class, one inside a settings cell and one on its own: the container
    // alone decides which text colour applies. The tint has the same value for both.
    auto cell = vn::make<VNSettingsCellControlsView>();
    auto settingsField = vn::make<TextField>();
    cell->addSubview(settingsField);
    auto plainField = vn::make<TextField>();
    EXPECT_EQ(colorOf(Appearance::valueForView(*settingsField, VNAppearanceKey::TextColor)), VNColorAccent());
    EXPECT_EQ(colorOf(Appearance::valueForView(*plainField, VNAppearanceKey::TextColor)), VNColorTextBody());
    EXPECT_EQ(colorOf(Appearance::valueForView(*plainField, VNAppearanceKey::TintColor)), VNColorAccent());
    EXPECT_EQ(colorOf(Appearance::valueForView(*settingsField, VNAppearanceKey::TintColor)), VNColorAccent());
    EXPECT_EQ(Appearance::valueForView(*plainField, VNAppearanceKey::KeyboardAppearance)->intValue(), 1);
    EXPECT_EQ(Appearance::valueForView(*plainField, VNAppearanceKey::SemanticContentAttribute)->intValue(), 3);

    // The switch is read while the rules are set up, so they must be emptied and written again.
    // Otherwise the rule from the first run would still be found.
    Appearance::reset();
    VNAppearanceManager::setPlatformSupportsSemanticContentAttribute(false);
    VNAppearanceManager::setUpCustomAppearance();
    EXPECT_FALSE(Appearance::valueForView(*plainField, VNAppearanceKey::SemanticContentAttribute)) << "layout direction left alone";
    // The switch outlives this test, and later set-ups expect it on.
    VNAppearanceManager::setPlatformSupportsSemanticContentAttribute(true);
}

TEST(VNAppearance, StatusBarIsLightUnlessAScreenSaysOtherwise) {
    EXPECT_EQ(std::make_shared<ViewController>()->preferredStatusBarStyle(), StatusBarStyle::LightContent);
    auto navigation = NavigationController::createWithRootViewController(std::make_shared<ViewController>());
    EXPECT_EQ(navigation->preferredStatusBarStyle(), StatusBarStyle::LightContent);
    // An override in a subclass wins over the light style that a plain controller reports.
    EXPECT_EQ(DarkScreen().preferredStatusBarStyle(), StatusBarStyle::Default);
}

TEST(VNAppearance, WebLinksOpenInTheAppOthersGoToTheSystem) {
    UiHarness ui;
    auto root = std::make_shared<ViewController>();
    ui.show(root);
    auto sheet = std::make_shared<ViewController>();
    // With a sheet over the root, the browser has to come from the sheet, the top-most screen.
    root->presentViewController(sheet, false, nullptr);
    // The list may still hold links that earlier tests opened.
    clearExternallyOpenedURLs();

    // The scheme is recognised in capitals as well, and the address reaches the browser exactly as
    // it was written.
    vn_presentURL("HTTPS://example.com/help");
    auto browser = std::dynamic_pointer_cast<SafariViewController>(sheet->presentedViewController());
    ASSERT_TRUE(browser) << "from the top-most screen";
    EXPECT_EQ(browser->url(), "HTTPS://example.com/help");
    EXPECT_EQ(browser->preferredControlTintColor, VNColorAccent());

    // Anything that is not a web link goes to the system in the order given, even a string without
    // a scheme. The last check makes sure that none of them opened a second browser.
    for (const char* url : {"mailto:someone@example.com", "vornapp://open", "no-scheme"}) vn_presentURL(url);
    EXPECT_EQ(externallyOpenedURLs(), (std::vector<std::string>{"mailto:someone@example.com", "vornapp://open", "no-scheme"}));
    EXPECT_EQ(browser->presentedViewController(), nullptr);
}

TEST(VNAppearance, CurrentFirstResponderForgetsAnEarlierOne) {
    auto field = vn::make<TextField>();
    field->becomeFirstResponder();
    EXPECT_EQ(VNCurrentFirstResponder(), field);
    // The field itself stays alive here, so the empty result below comes from resigning and not
    // from the object having gone.
    field->resignFirstResponder();
    EXPECT_FALSE(VNCurrentFirstResponder());
    EXPECT_FALSE(vn::make<Label>()->becomeFirstResponder()) << "a label cannot become first responder";
}
