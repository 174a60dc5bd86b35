/*
 * Keeps the choice of screen outside the class: the provider given at construction maps a view
 * model to a controller, and presenting hands the result to the stack held beside it.
 */
#pragma once
// Turns a view model into its screen and pushes it on the main navigation stack.

#include "platform/base/Object.h"
#include "platform/ui/ViewController.h"

#include <functional>
#include <memory>

class VNNavigationController;

class VNViewModelPresenter : public platform::runtime::Object {
    VN_CLASS(VNViewModelPresenter, Object)

    using ViewControllerProvider =
        std::function<std::shared_ptr<platform::ui::ViewController>(const platform::runtime::ObjectPtr& viewModel)>;
    VNViewModelPresenter(std::shared_ptr<VNNavigationController> navigationController, ViewControllerProvider viewControllerProvider)
        : navigationController_(std::move(navigationController)), viewControllerProvider_(std::move(viewControllerProvider)) {}

    void presentViewControllerForViewModel(const platform::runtime::ObjectPtr& viewModel);

private:
    std::shared_ptr<VNNavigationController> navigationController_;
    // May be empty, or return null for a view model without a screen; nothing is pushed then.
    ViewControllerProvider viewControllerProvider_;
};
