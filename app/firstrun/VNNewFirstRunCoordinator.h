#pragma once
// The first run over one navigation controller: the coordinator makes the flow's screens, is
// their data source and delegate, and shows the root screen of its model's sequence. It lives as
// long as its navigation controller keeps it (the controller's first-run coordinator); the code
// that starts it keeps no reference, and it refers to the controller without owning it, so
// nothing keeps the pair alive once the controller's holder lets go. When the full first run is over it tells its first-run
// delegate, whose business the navigation controller then is.
//
// This is the flow's least form: the welcome screen as the full sequence's root, and the end of
// the first run for whoever finishes it. The sign-in, sign-up and server-check screens, and the
// account sequence they make up, come with the sign-in screens.

#include "app/firstrun/VNFirstRunScreens.h"
#include "platform/base/Object.h"
#include "platform/ui/ViewController.h"

#include <cstdint>
#include <memory>

enum class VNFirstRunCoordinatorViewModelSequence : uint64_t { Complete = 0, Account = 1 };

class VNFirstRunCoordinatorViewModel : public platform::runtime::Object {
    VN_CLASS(VNFirstRunCoordinatorViewModel, Object)

    VNFirstRunCoordinatorViewModelSequence sequence() const { return sequence_; }
    void setSequence(VNFirstRunCoordinatorViewModelSequence sequence) { sequence_ = sequence; }
    bool shouldDismissAfterSigningIn() const { return shouldDismissAfterSigningIn_; }
    // Only the account sequence dismisses itself; asked of another, it is logged and stored.
    void setShouldDismissAfterSigningIn(bool dismiss);

private:
    VNFirstRunCoordinatorViewModelSequence sequence_ = VNFirstRunCoordinatorViewModelSequence::Complete;
    bool shouldDismissAfterSigningIn_ = false;
};

class VNNewFirstRunCoordinator;

class VNNewFirstRunCoordinatorDelegate {
public:
    virtual ~VNNewFirstRunCoordinatorDelegate() = default;
    virtual void firstRunCoordinatorDidFinish(VNNewFirstRunCoordinator&) {}
};

class VNNewFirstRunCoordinator : public platform::runtime::Object,
                                 public platform::ui::NavigationControllerDelegate,
                                 public VNNewFirstRunViewControllerDataSource,
                                 public VNFirstRunWelcomeViewControllerDelegate {
    VN_CLASS(VNNewFirstRunCoordinator, Object)

    VNNewFirstRunCoordinator() = default;
    VNNewFirstRunCoordinator(std::shared_ptr<VNFirstRunCoordinatorViewModel> viewModel,
                             std::shared_ptr<platform::ui::NavigationController> navigationController)
        : viewModel_(std::move(viewModel)), navigationController_(std::move(navigationController)) {}
    // Make it with vn::make: attaches itself to its navigation controller and makes its screens.
    void init() override;

    const std::shared_ptr<VNFirstRunCoordinatorViewModel>& viewModel() const { return viewModel_; }
    std::shared_ptr<platform::ui::NavigationController> navigationController() const { return navigationController_.lock(); }
    const std::shared_ptr<platform::ui::ViewController>& rootViewController() const { return rootViewController_; }
    const std::shared_ptr<VNOldFirstRunWelcomeViewController>& welcomeViewController() const { return welcomeViewController_; }
    std::shared_ptr<VNNewFirstRunCoordinatorDelegate> firstRunDelegate() const { return firstRunDelegate_.lock(); }
    void setFirstRunDelegate(std::weak_ptr<VNNewFirstRunCoordinatorDelegate> delegate) { firstRunDelegate_ = std::move(delegate); }

    // Until the sign-up screens exist there is nowhere to sign up, and a first run nobody can leave
    // would shut a fresh device out of the app: the button ends the first run instead.
    void welcomeViewControllerDidPressSignUpButton(VNFirstRunWelcomeViewController&) override { completedFirstRun(); }

    void transitionToRootViewControllerAnimated(bool animated);
    // The full first run is over: the first-run delegate is told.
    void completedFirstRun();
    // The flow is left: the navigation controller lets the coordinator go.
    void cleanup();

private:
    std::shared_ptr<platform::ui::ViewController> rootViewControllerForCurrentEnvironment() const;
    void transitionToControllerAnimated(const std::shared_ptr<platform::ui::ViewController>& controller, bool animated);

    std::shared_ptr<VNFirstRunCoordinatorViewModel> viewModel_;
    std::weak_ptr<platform::ui::NavigationController> navigationController_;
    std::shared_ptr<platform::ui::ViewController> rootViewController_;
    std::shared_ptr<VNOldFirstRunWelcomeViewController> welcomeViewController_;
    std::weak_ptr<VNNewFirstRunCoordinatorDelegate> firstRunDelegate_;
};
