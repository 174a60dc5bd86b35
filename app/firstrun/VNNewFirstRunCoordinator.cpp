/*
 * Ties the first-run flow to one navigation controller and moves between its screens. init
 * attaches the coordinator, makes the welcome screen and then picks the root once, so a sequence
 * set on the model later does not change it. Transitions go to that root, and completedFirstRun
 * passes the end of the flow to the first-run delegate.
 */
#include "app/firstrun/VNNewFirstRunCoordinator.h"

#include "app/ui-kit/VNViewUtilities.h"
#include "platform/runtime/Assert.h"

#include <algorithm>

using namespace platform::ui;

void VNFirstRunCoordinatorViewModel::setShouldDismissAfterSigningIn(bool dismiss) {
    VNK_ASSERT(sequence_ == VNFirstRunCoordinatorViewModelSequence::Account,
               "self.sequence == VNFirstRunCoordinatorViewModelSequenceAccount");
    shouldDismissAfterSigningIn_ = dismiss;
}

void VNNewFirstRunCoordinator::init() {
    Object::init();
    // shared_from_this needs an existing shared owner, which is why this work is in init and not
    // in the constructor.
    auto self = std::static_pointer_cast<VNNewFirstRunCoordinator>(shared_from_this());
    if (auto navigation = navigationController()) {
        setVn_firstRunCoordinator(*navigation, self);
        VNK_ASSERT(navigation->delegate() == nullptr, "_navigationController.delegate == nil");
        navigation->setDelegate(self);
    }
    welcomeViewController_ = std::make_shared<VNOldFirstRunWelcomeViewController>();
    welcomeViewController_->init();
    welcomeViewController_->setDelegate(self);
    welcomeViewController_->setDataSource(self);
    rootViewController_ = rootViewControllerForCurrentEnvironment();
}

std::shared_ptr<ViewController> VNNewFirstRunCoordinator::rootViewControllerForCurrentEnvironment() const {
    // Without a model the flow counts as the complete one.
    auto sequence = viewModel_ ? viewModel_->sequence() : VNFirstRunCoordinatorViewModelSequence::Complete;
    if (sequence == VNFirstRunCoordinatorViewModelSequence::Complete) return welcomeViewController_;
    // The account sequence's sign-in and signed-in screens come with the sign-in screens.
    return nullptr;
}

void VNNewFirstRunCoordinator::transitionToControllerAnimated(const std::shared_ptr<ViewController>& controller, bool animated) {
    auto navigation = navigationController();
    // A null controller, such as the account sequence's root, leaves the stack as it is.
    if (!controller || !navigation) return;
    auto stack = navigation->viewControllers();
    // A screen already in the stack is returned to, which drops those above it; pushing it would
    // put the same controller in twice.
    if (std::find(stack.begin(), stack.end(), controller) != stack.end()) {
        navigation->popToViewController(controller, animated);
        return;
    }
    navigation->pushViewController(controller, animated);
}

void VNNewFirstRunCoordinator::transitionToRootViewControllerAnimated(bool animated) {
    transitionToControllerAnimated(rootViewController_, animated);
}

void VNNewFirstRunCoordinator::completedFirstRun() {
    if (auto delegate = firstRunDelegate()) delegate->firstRunCoordinatorDidFinish(*this);
}

void VNNewFirstRunCoordinator::cleanup() {
    // This can release the last reference to the coordinator, so nothing may touch its members
    // afterwards.
    if (auto navigation = navigationController()) setVn_firstRunCoordinator(*navigation, nullptr);
}
