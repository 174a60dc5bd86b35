/*
 * Gives the first-run screens their shared look and carries the welcome screen's sign-up tap to
 * its delegate. The base viewDidLoad runs the virtual configureAppearance and configureActions, so
 * a subclass that calls it first sets up its own controls after them. The welcome screen creates
 * its views in loadView and styles them in viewDidLoad; a tap then goes through signUp to the
 * weakly held delegate, or nowhere once that is gone.
 */
#include "app/firstrun/VNFirstRunScreens.h"

#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNSmallControls.h"
#include "app/ui-kit/VNTextFormatting.h"
#include "platform/ui/Color.h"

using namespace platform::ui;

void VNNewFirstRunViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    configureAppearance();
    configureActions();
}

void VNNewFirstRunViewController::configureAppearance() {
    navigationItem().setTitle(title());
    // The flow's background shows through every screen.
    view()->setBackgroundColor(Color::clearColor());
    view()->setClipsToBounds(true);
}

void VNNewFirstRunViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    view()->setAlpha(1);
}

std::shared_ptr<VNFirstRunWelcomeViewControllerDelegate> VNFirstRunWelcomeViewController::welcomeDelegate() const {
    // The welcome interface inherits its base virtually, so a static cast down is not allowed. A
    // delegate that implements only the base interface gives null here.
    return std::dynamic_pointer_cast<VNFirstRunWelcomeViewControllerDelegate>(delegate());
}

void VNOldFirstRunWelcomeViewController::loadView() {
    // The layout: the tag line in the middle, the button near the bottom, both following the width.
    auto root = View::createWithFrame({0, 0, 320, 568});
    taglineLabel = View::createWithFrame<Label>({16, 244, 288, 24});
    taglineLabel->setTextAlignment(TextAlignment::Center);
    signupButton = View::createWithFrame<VNRoundRectangleButton>({16, 480, 288, 44});
    for (const ViewPtr& view : std::initializer_list<ViewPtr>{taglineLabel, signupButton}) {
        // The side margins stay 16: a root widened from 320 to 375 makes both controls 343 wide.
        view->setAutoresizingMask(ViewAutoresizingFlexibleWidth);
        root->addSubview(view);
    }
    setView(root);
}

void VNOldFirstRunWelcomeViewController::viewDidLoad() {
    VNFirstRunWelcomeViewController::viewDidLoad();
    taglineLabel->setFont(VNFontRegularLarge());
    taglineLabel->setTextColor(VNColorTextPrimary());
    taglineLabel->setText(VNLocalizedString("first run launch screen tag line", "Your media. Everywhere."));
    // Upper-cased by Unicode's rules: a translation's accented or non-Latin letters have capitals too.
    signupButton->setTitleForState(VNUppercaseString(VNLocalizedString("first run launch screen sign up button", "SIGN UP")),
                                   ControlStateNormal);
    signupButton->configureWithStyle(int64_t(VNRoundRectangleButtonStyle::Default));
    // The screen owns the button and the button owns the action, so a strong capture would keep
    // both alive for ever.
    std::weak_ptr<VNOldFirstRunWelcomeViewController> weak =
        std::static_pointer_cast<VNOldFirstRunWelcomeViewController>(shared_from_this());
    signupButton->addActionForControlEvents(
        [weak](auto&&...) {
            if (auto self = weak.lock()) self->signUp();
        },
        ControlEventTouchUpInside);
}

void VNOldFirstRunWelcomeViewController::signUp() {
    if (auto delegate = welcomeDelegate()) delegate->welcomeViewControllerDidPressSignUpButton(*this);
}
