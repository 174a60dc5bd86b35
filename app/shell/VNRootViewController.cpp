/*
 * Turns selection monitor callbacks, delegate calls and app notifications into calls on the
 * navigation stack and the menu presenter. A reported device state picks a placeholder, a fresh
 * home screen or the zero case, while the stack and the presenter report taps and transitions back
 * here. These paths share the running library list, which is dropped when the source changes,
 * fails or gets a new home, because a late answer would fill the wrong menu. The code counts on
 * the order init, loadView, viewDidLoad: init wires the delegates, loadView makes the containers
 * and constraints, and viewDidLoad adjusts those and hands the menu container to the presenter.
 */
#include "app/shell/VNRootViewController.h"

#include "app/links/VNDeepLinkManager.h"
#include "app/shell/VNNotificationsManager.h"

#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNTextFormatting.h"
#include "app/ui-kit/VNViewControllerAdditions.h"
#include "kit/Foundation/ObjectObserving.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/servers/VNKServerContentSource.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Assert.h"

#include <cstdio>

using namespace platform::ui;

namespace {
constexpr double kNavigationBarHeight = 44;

// "%@%@" of the two halves: the platform's route picker as its class is registered.
std::string routePickerClassName() {
    std::string name = "MPAV";
    return name + "RoutingViewController";
}

void post(const std::string& name, const std::shared_ptr<platform::runtime::Object>& object) {
    platform::foundation::NotificationCenter::defaultCenter()->post(name, object);
}

// Tells its controller whenever it is laid out for a new size.
class RootContentView : public View {
    VN_CLASS(RootContentView, View)
    std::function<void()> onLayout;
    void layoutSubviews() override {
        if (onLayout) onLayout();
    }
};
}  // namespace

// Stores its parts and nothing more. Wiring them needs shared_from_this, which cannot be used
// before a shared_ptr owns the object, so that waits for init.
VNRootViewController::VNRootViewController(std::shared_ptr<VNNavigationController> navigationController,
                                           std::shared_ptr<VNNavigationMenuPresenter> navigationMenuPresenter,
                                           VNSyncControllerProvider syncControllerProvider, VNHomeScreenProvider homeScreenProvider,
                                           std::shared_ptr<VNKServerManager> serverManager, VNLibraryListProvider libraryListProvider)
    : navigation_(std::move(navigationController)),
      presenter_(std::move(navigationMenuPresenter)),
      syncControllerProvider_(std::move(syncControllerProvider)),
      homeScreenProvider_(std::move(homeScreenProvider)),
      serverManager_(std::move(serverManager)),
      libraryListProvider_(std::move(libraryListProvider)) {}

void VNRootViewController::init() {
    ViewController::init();
    // The function is a public member that may be copied elsewhere, so it holds the manager
    // weakly. A manager that is gone, or was null from the start, reads as no selected source.
    std::weak_ptr<VNKServerManager> weakManager = serverManager_;
    selectedContentSource = [weakManager]() -> std::shared_ptr<VNKServerContentSource> {
        auto manager = weakManager.lock();
        return manager ? manager->selectedContentSource() : nullptr;
    };
    auto self = std::static_pointer_cast<VNRootViewController>(shared_from_this());
    navigation_->setDataSource(self);
    navigation_->setNavigationDelegate(self);
    presenter_->setDataSource(self);
    presenter_->setDelegate(self);
    // Without a server manager there is no monitor, so no state reports arrive and the placeholder
    // set in viewDidLoad stays until one of the public methods is called directly.
    if (serverManager_) {
        monitor_ = std::make_shared<VNKContentSourceSelectionMonitor>(serverManager_);
        monitor_->init();
        monitor_->setDelegate(self);
    }
}

void VNRootViewController::loadView() {
    auto root = std::make_shared<RootContentView>();
    std::weak_ptr<VNRootViewController> weak = std::static_pointer_cast<VNRootViewController>(shared_from_this());
    // The controller owns this view and the view owns the callback, so a strong capture would form
    // a cycle that keeps both alive.
    root->onLayout = [weak] {
        if (auto self = weak.lock()) self->viewWillLayoutSubviews();
    };
    root->setFrame({0, 0, 375, 667});
    statusBarSpacer_ = std::make_shared<View>();
    navigationContainer_ = std::make_shared<View>();
    menuContainer_ = std::make_shared<View>();
    // The order of adding is the stacking order: the menu lies over the navigation stack, and the
    // status bar spacer lies over both.
    root->addSubview(navigationContainer_);
    root->addSubview(menuContainer_);
    root->addSubview(statusBarSpacer_);
    statusBarSpacer_->setFrame({0, 0, 375, 20});
    statusBarSpacer_->setAutoresizingMask(ViewAutoresizingFlexibleWidth);
    navigationContainer_->setFrame({0, 0, 375, 667});
    navigationContainer_->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
    // The menu starts closed, off the right edge, and reaches the bottom whatever the height.
    menuContainer_->setFrame({375, 0, 0, 667});
    menuContainer_->setAutoresizingMask(ViewAutoresizingFlexibleHeight);
    // Kept as members because their constants change later: viewDidLoad sets the height and the
    // top, and the left one is what the presenter receives as its leading constraint. Its 375
    // equals the initial root width, which puts the closed menu just past the right edge.
    statusBarSpacerHeight_ = LayoutConstraint::constraintWithItem(statusBarSpacer_, LayoutAttribute::Height, LayoutRelation::Equal, nullptr,
                                                                  LayoutAttribute::NotAnAttribute, 1, 20);
    menuTop_ =
        LayoutConstraint::constraintWithItem(menuContainer_, LayoutAttribute::Top, LayoutRelation::Equal, root, LayoutAttribute::Top, 1, 0);
    menuLeft_ = LayoutConstraint::constraintWithItem(menuContainer_, LayoutAttribute::Left, LayoutRelation::Equal, root,
                                                     LayoutAttribute::Left, 1, 375);
    for (auto& constraint : {statusBarSpacerHeight_, menuTop_, menuLeft_}) constraint->setActive(true);
    setView(root);
}

void VNRootViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // The menu's frame below is worked out from this constant, so it has to be set first. With a
    // status bar height of 20 the top would be 44 + 20 = 64, leaving 603 of a 667 high view for
    // the menu.
    menuTop_->constant = kNavigationBarHeight + VNMeasures::defaultStatusBarHeight();
    vn_addViewControllerToContainment(*this, navigation_, navigationContainer_);
    navigationContainer_->setBackgroundColor(VNColorBackground());
    menuContainer_->setBackgroundColor(Color::clearColor());
    statusBarSpacer_->setBackgroundColor(VNColorBackgroundElevated());
    statusBarSpacerHeight_->constant = 20;

    // The menu (and the overlay the presenter lays under it) starts below the navigation bar.
    menuContainer_->setFrame({375, menuTop_->constant, 0, view()->bounds().size.height - menuTop_->constant});
    presenter_->configureWithViewControllerNavigationMenuContainerView(*this, menuContainer_);
    // No state has been shown yet at this point, so the stack starts with the searching text and
    // the monitor's reports replace it.
    showFindingServerFeedback();

    // The observer blocks share this weak reference, so a notification that arrives after the
    // controller is gone does nothing.
    std::weak_ptr<VNRootViewController> weak = std::static_pointer_cast<VNRootViewController>(shared_from_this());
    // Data on the visible screen may have aged while the app was in the background, so the top
    // screen is refreshed on return.
    vnk_observeNotificationWithBlock(*this, platform::foundation::ApplicationWillEnterForegroundNotification, [weak](const auto&) {
        if (auto self = weak.lock()) self->updateDataOfViewController(self->navigation_->topViewController());
    });
    vnk_observeNotificationWithBlock(*this, VNNotificationsManagerDidUpdate, [weak](const auto&) {
        if (auto self = weak.lock()) self->navigation_->headsUpNotificationsChanged();
    });
    vnk_observeNotificationWithBlock(*this, VNDeepLinkManagerSearchShortcutActivatedNotification, [weak](const auto&) {
        auto self = weak.lock();
        if (!self) return;
        // The request to close modal screens goes out before the menu opens, as the menu belongs
        // to this controller's view and would otherwise open beneath them.
        post(VNRootViewControllerCloseModalViewsNotification, self);
        self->presenter_->showNavigationMenuWithSearch();
    });
    vnk_observeNotificationWithBlock(*this, VNDeepLinkManagerPresentingMetadataNotification, [weak](const auto&) {
        if (auto self = weak.lock()) post(VNRootViewControllerCloseModalViewsNotification, self);
    });
}

// Reached through RootContentView on each layout pass. The correction is not animated, so the menu
// takes its place in the same pass as the new size.
void VNRootViewController::viewWillLayoutSubviews() { presenter_->correctNavigationMenuPositionAnimated(false); }

void VNRootViewController::presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                                                 std::function<void()> completion) {
    // A route picker shown in a popover gets a fixed size of 320 by 160. It is recognised by the
    // class name of the first controller in the presented stack, and the size is set before the
    // base call so that it is known when the presentation starts. Other controllers, and null, go
    // on unchanged.
    if (controller && std::dynamic_pointer_cast<PopoverPresentationController>(controller->presentationController())) {
        if (auto stack = std::dynamic_pointer_cast<NavigationController>(controller)) {
            auto first = stack->viewControllers();
            if (!first.empty() && first.front()->className() == routePickerClassName()) controller->setPreferredContentSize({320, 160});
        }
    }
    ViewController::presentViewController(controller, animated, std::move(completion));
}

// Shared by the three rotation callbacks, which pass each phase on to the direct children in turn.
void VNRootViewController::forwardRotation(const std::function<void(ViewController&)>& call) {
    for (auto& child : childViewControllers()) call(*child);
}

void VNRootViewController::willRotateToInterfaceOrientation(InterfaceOrientation orientation, double duration) {
    forwardRotation([&](ViewController& child) { child.willRotateToInterfaceOrientation(orientation, duration); });
}

void VNRootViewController::willAnimateRotationToInterfaceOrientation(InterfaceOrientation orientation, double duration) {
    forwardRotation([&](ViewController& child) { child.willAnimateRotationToInterfaceOrientation(orientation, duration); });
}

void VNRootViewController::didRotateFromInterfaceOrientation(InterfaceOrientation orientation) {
    forwardRotation([&](ViewController& child) { child.didRotateFromInterfaceOrientation(orientation); });
}

void VNRootViewController::updateDataOfViewController(const std::shared_ptr<ViewController>& controller) {
    // The lookup gives null for a controller without the app's capabilities, and such a screen is
    // left alone.
    if (auto* capabilities = vn_viewController(controller)) capabilities->updateViewControllerData();
}

void VNRootViewController::reloadLibraries() {
    // A list exists only after loadHomeControllers has made one for a server, so opening the menu
    // earlier, or on another kind of source, asks for nothing.
    if (!libraryList_ || !libraryListProvider_) return;
    // The list reloads through its provider's callback; asking again refreshes it.
    libraryList_ = libraryListProvider_(selectedContentSource(),
                                        [weak = std::weak_ptr<VNRootViewController>(std::static_pointer_cast<VNRootViewController>(
                                             shared_from_this()))](std::vector<platform::runtime::ObjectPtr> libraries) {
                                            if (auto self = weak.lock()) self->updateNavigationMenuWithLibraries(libraries);
                                        });
}

void VNRootViewController::updateNavigationMenuWithLibraries(const std::vector<platform::runtime::ObjectPtr>& libraries) {
    presenter_->updateNavigationMenuWithLibraries(libraries);
}

void VNRootViewController::showFindingServerFeedback() {
    navigation_->showLoadingPlaceholderWithDetailText(VNLocalizedString("Home screen text while searching for servers", "Connecting"));
}

// Fills the name into the localized text: a source named "Den" turns "Connecting to %@" into
// "Connecting to Den". A missing source or name leaves that place blank.
void VNRootViewController::showConnectingFeedback() {
    auto source = selectedContentSource();
    auto format = VNLocalizedString("Home screen text while connecting to the active server", "Connecting to %@");
    std::string name = source ? source->name().value_or("") : "";
    auto at = format.find("%@");
    // A translation without the placeholder is shown as it stands; calling replace with npos would
    // throw std::out_of_range.
    if (at != std::string::npos) format.replace(at, 2, name);
    navigation_->showLoadingPlaceholderWithDetailText(format);
}

void VNRootViewController::loadHomeControllers() {
    auto source = selectedContentSource();
    VNK_PARAMETER_ASSERT_TEXT(source != nullptr, "self.serverManager.selectedContentSource != nil");
    // Without a source there is nothing to build a home screen for.
    if (!source) return;
    // The previous list goes before the new home screen is built, so it cannot answer during the
    // switch.
    libraryList_.reset();
    auto home = homeScreenProvider_ ? homeScreenProvider_(source, syncController()) : nullptr;
    // Replaces the whole stack, so screens pushed over the old home are dropped. If the provider
    // gives no home screen, the present stack stays.
    if (home) navigation_->setViewControllers({home}, false);
    if (source->type() == VNKContentSourceTypeServer && libraryListProvider_) {
        std::weak_ptr<VNRootViewController> weak = std::static_pointer_cast<VNRootViewController>(shared_from_this());
        // The list is kept in a member and holds this callback, so the callback refers back weakly
        // to avoid a cycle.
        libraryList_ = libraryListProvider_(source, [weak](std::vector<platform::runtime::ObjectPtr> libraries) {
            if (auto self = weak.lock()) self->updateNavigationMenuWithLibraries(libraries);
        });
    }
}

void VNRootViewController::showZeroCaseView(bool) {
    // The list of a server that cannot be reached must not answer into the emptied menu; the
    // next home load brings a new one.
    libraryList_.reset();
    navigation_->showServersZeroCasePlaceholderNoActiveServer();
    updateNavigationMenuWithLibraries({});
}

void VNRootViewController::contentSourceSelectionMonitorSelectedContentSourceDidChange(VNKContentSourceSelectionMonitor&,
                                                                                       const ContentSourcePtr&,
                                                                                       const ContentSourcePtr& to) {
    // The list of the source left behind must not answer into the menu of the new one; the new
    // source's list comes with its home screen.
    libraryList_.reset();
    // Only the loss of a selection changes the screen here. For a new source, the state callback
    // decides what to show.
    if (!to) showFindingServerFeedback();
}

void VNRootViewController::contentSourceSelectionMonitorSelectedContentSourceStateDidChange(VNKContentSourceSelectionMonitor&,
                                                                                            const ContentSourcePtr&, const ServerPtr&,
                                                                                            VNKDeviceState state) {
    // Each report of Online builds the home screen anew, so a server that drops out and comes back
    // returns the user to a fresh home. States other than Connecting and Online end in the zero
    // case.
    switch (state) {
        case VNKDeviceState::Connecting: showConnectingFeedback(); break;
        case VNKDeviceState::Online: loadHomeControllers(); break;
        default: showZeroCaseView(false); break;
    }
}

void VNRootViewController::navigationControllerWasTappedOnNavigationMenuButton(VNNavigationController&) {
    presenter_->toggleNavigationMenu();
    // Focus is taken only from a responder inside this controller's view, so one on a separately
    // presented screen keeps it. The isViewLoaded test comes first so that asking for the view
    // does not load it.
    if (auto responder = View::currentFirstResponder(); responder && isViewLoaded() && responder->isDescendantOfView(*view()))
        responder->resignFirstResponder();
}

void VNRootViewController::navigationControllerWasLongTappedOnNavigationMenuButton(VNNavigationController&) {
    presenter_->showNavigationMenuWithSearch();
}

void VNRootViewController::navigationControllerWillShowViewController(NavigationController&,
                                                                      const std::shared_ptr<ViewController>& controller, bool) {
    // Refreshes the incoming screen before it appears and closes the menu, so a push or pop
    // started from the menu does not leave it open.
    updateDataOfViewController(controller);
    presenter_->hideNavigationMenuAnimated(true);
}

void VNRootViewController::navigationMenuPresenterWasTappedOnHomeButton(VNNavigationMenuPresenter&) {
    // Observers are told while the screens above home are still on the stack; the pop comes
    // afterwards.
    post(VNRootViewControllerReturningHomeNotification, shared_from_this());
    navigation_->popToRootViewController(true);
}

void VNRootViewController::navigationMenuPresenterWantsToPresentViewController(VNNavigationMenuPresenter&,
                                                                               const std::shared_ptr<ViewController>& controller) {
    auto stack = navigation_->viewControllers();
    if (stack.empty() || !controller) return;
    // A screen chosen from the menu replaces whatever was above home instead of piling up: home,
    // A, B with C chosen becomes home, C. The change is animated on iPad only. With no root to
    // keep, or no controller, nothing happens.
    navigation_->setViewControllers({stack.front(), controller}, VNKIsPad());
}

void VNRootViewController::navigationMenuPresenterWillShow(VNNavigationMenuPresenter&) {
    // Asks for the libraries again on each opening, so the menu is updated through the callback
    // when the answer arrives.
    reloadLibraries();
    navigation_->headsUpNavigationMenuShown();
}

void VNRootViewController::navigationMenuPresenterDidHide(VNNavigationMenuPresenter&) { navigation_->headsUpNavigationMenuHidden(); }
