/*
 * Builds the screen first and pushes only a non-null one; without a stack or a provider the call
 * does nothing.
 */
#include "app/shell/VNViewModelPresenter.h"

#include "app/shell/VNNavigationController.h"

void VNViewModelPresenter::presentViewControllerForViewModel(const platform::runtime::ObjectPtr& viewModel) {
    if (!navigationController_ || !viewControllerProvider_) return;
    if (auto screen = viewControllerProvider_(viewModel)) navigationController_->pushViewController(screen, true);
}
