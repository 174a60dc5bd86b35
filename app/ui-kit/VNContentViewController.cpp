#include "app/ui-kit/VNContentViewController.h"

#include "app/ui-kit/VNStyles.h"

void VNContentViewController::init() {
    ViewController::init();
    // Texts of the app's screens are trimmed from the first screen on.
    VNInstallTextTrimming();
    if (!viewModel_) return;
    viewModel_->setDelegate(std::dynamic_pointer_cast<VNViewModelDelegate>(shared_from_this()));
}

std::optional<std::string> VNContentViewController::title() const {
    if (!viewModel_) return std::nullopt;
    return viewModel_->title();
}

void VNContentViewController::loadViewControllerData() {
    if (viewModel_) viewModel_->loadContent();
}

void VNContentViewController::updateViewControllerData() {
    if (viewModel_ && viewModel_->shouldUpdateWhenViewReappears()) viewModel_->updateContent();
}

void VNContentViewController::reloadViewControllerData() {
    // The same test as for updates: a reload is not unconditional.
    if (viewModel_ && viewModel_->shouldUpdateWhenViewReappears()) viewModel_->reloadContent();
}

// The delegate hears each change before the flag moves, so it still reads the old state.
void VNContentViewController::willBeginModalState() {
    if (auto delegate = this->delegate()) delegate->contentViewControllerModalStateWillBegin(*this);
    inModalState_ = true;
}

void VNContentViewController::didBeginModalState() {
    if (auto delegate = this->delegate()) delegate->contentViewControllerModalStateDidBegin(*this);
}

void VNContentViewController::willEndModalState() {
    if (auto delegate = this->delegate()) delegate->contentViewControllerModalStateWillEnd(*this);
    inModalState_ = false;
}

void VNContentViewController::didEndModalState() {
    if (auto delegate = this->delegate()) delegate->contentViewControllerModalStateDidEnd(*this);
}

void VNContentViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    if (!inModalState_) return;
    willEndModalState();
    didEndModalState();
}
