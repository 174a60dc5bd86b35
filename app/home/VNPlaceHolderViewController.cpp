#include "app/home/VNPlaceHolderViewController.h"

using namespace platform::ui;

void VNPlaceHolderViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    label_ = std::make_shared<Label>();
    label_->setAccessibilityIdentifier("placeholder.text");
    label_->setFrame({16, 300, 343, 24});
    view()->addSubview(label_);
    show();
}

void VNPlaceHolderViewController::showLoadingWithDetailText(const std::string& text) {
    mode_ = "loading";
    text_ = text;
    show();
}

void VNPlaceHolderViewController::showServersZeroCaseNoActiveServer() {
    mode_ = "noActiveServer";
    text_ = "No active server";
    show();
}

void VNPlaceHolderViewController::showServersZeroCaseWhenOffline() {
    mode_ = "offline";
    text_ = "Offline";
    show();
}

void VNPlaceHolderViewController::show() {
    if (label_) label_->setText(text_);
}
