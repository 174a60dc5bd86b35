/*
 * Keeps the placeholder's mode, text and hint as plain strings and copies them into two labels.
 * Each public state method replaces all three and ends in show, which works before the view is
 * loaded as well as after.
 */
#include "app/home/VNPlaceHolderViewController.h"

#include "app/ui-kit/VNTextFormatting.h"

using namespace platform::ui;

void VNPlaceHolderViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    label_ = std::make_shared<Label>();
    label_->setAccessibilityIdentifier("placeholder.text");
    label_->setFrame({16, 300, 343, 24});
    view()->addSubview(label_);
    hintLabel_ = std::make_shared<Label>();
    hintLabel_->setAccessibilityIdentifier("placeholder.hint");
    hintLabel_->setFrame({16, 330, 343, 24});
    view()->addSubview(hintLabel_);
    // A state chosen before the view was loaded reaches the new labels only through this call.
    show();
}

void VNPlaceHolderViewController::showLoadingWithDetailText(const std::string& text) {
    mode_ = "loading";
    text_ = text;
    // Removes the hint of an earlier failure, so no "Tap here" line stays up while loading.
    hint_.clear();
    show();
}

void VNPlaceHolderViewController::showServersZeroCaseNoActiveServer() {
    mode_ = "noActiveServer";
    text_ = VNLocalizedString("Servers zero case text without server name", "Couldn't connect to server");
    hint_ = VNLocalizedString("Servers zero case hint when couln't connect to saved server", "Tap here to select another server");
    show();
}

void VNPlaceHolderViewController::showServersZeroCaseWhenOffline() {
    mode_ = "offline";
    text_ = VNLocalizedString("Servers zero case text", "No servers found");
    hint_ = VNLocalizedString("Servers zero case hint when there is no connection", "There is no network connection. Tap here to retry.");
    show();
}

void VNPlaceHolderViewController::show() {
    // The labels are null until viewDidLoad; until then the strings alone hold the state.
    if (label_) label_->setText(text_);
    if (!hintLabel_) return;
    hintLabel_->setText(hint_);
    // An empty hint hides its label, as in the loading state.
    hintLabel_->setHidden(hint_.empty());
}
