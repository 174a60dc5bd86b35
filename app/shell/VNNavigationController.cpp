/*
 * Routes changes of the screen stack through overrides that fit the shared bar buttons, load the
 * new top screen and stop unwanted theme music around the base class's own work. The
 * showingNavigationMenu_ flag, flipped by the two headsUp methods, decides which buttons a screen
 * gets and whether the top screen's title gives way to the logo. Taps on the menu button go out
 * through a weakly held delegate, which decides what to do with them. Buttons, logo and
 * placeholder are created on first use and then reused. Much of this calls shared_from_this, so a
 * shared_ptr must already own the controller.
 */
#include "app/shell/VNNavigationController.h"

#include "app/firstrun/VNFirstRunStorage.h"
#include "app/firstrun/VNTutorialViewManager.h"
#include "app/home/VNPlaceHolderViewController.h"
#include "app/player/VNPlayerStubs.h"
#include "app/ui-kit/VNImages.h"
#include "app/ui-kit/VNTextFormatting.h"
#include "app/ui-kit/VNViewControllerAdditions.h"
#include "kit/Foundation/ObjectObserving.h"
#include "kit/accounts/VNKAnnouncementsManager.h"
#include "kit/playback/coordination/VNKThemeMusicPlayer.h"
#include "platform/log/LogFacility.h"

#include <algorithm>

using namespace platform::ui;

// The tutorial manager, the announcements manager and both providers may be null or empty: the
// methods below check them before use and go without tips or announcements.
VNNavigationController::VNNavigationController(std::shared_ptr<VNKServerManager> serverManager,
                                               std::shared_ptr<VNTutorialViewManager> tutorialViewManager,
                                               AnnouncementsScreenProvider viewControllerProvider,
                                               AnnouncementsViewModelProvider viewModelProvider,
                                               std::shared_ptr<VNKAnnouncementsManager> announcementsManager)
    : serverManager_(std::move(serverManager)),
      tutorialViewManager_(std::move(tutorialViewManager)),
      viewControllerProvider_(std::move(viewControllerProvider)),
      viewModelProvider_(std::move(viewModelProvider)),
      announcementsManager_(std::move(announcementsManager)) {}

// The observer blocks capture the controller weakly, so they neither keep it alive nor touch it
// once it is gone. The end of the first run is a trigger of its own for the tips, since this
// screen may have appeared before it.
void VNNavigationController::viewDidLoad() {
    NavigationController::viewDidLoad();
    configureAnnouncementObserver();
    std::weak_ptr<VNNavigationController> weak = std::static_pointer_cast<VNNavigationController>(shared_from_this());
    vnk_observeNotificationWithBlock(*this, VNFirstRunStorageFirstRunFinished, [weak](const auto&) {
        if (auto self = weak.lock()) self->showTutorials();
    });
}

// Tips are tried again on every appearance, because an earlier attempt may have met the early
// return in showTutorials.
void VNNavigationController::viewDidAppear(bool animated) {
    NavigationController::viewDidAppear(animated);
    showTutorials();
}

// Observers are registered before the manager is asked to update, so a notification posted during
// that call is not missed. The two direct calls at the end then paint the buttons from what the
// manager already holds, without waiting for a notification.
void VNNavigationController::configureAnnouncementObserver() {
    std::weak_ptr<VNNavigationController> weak = std::static_pointer_cast<VNNavigationController>(shared_from_this());
    vnk_observeNotificationWithBlock(*this, VNKAnnouncementsManagerDidUpdateAnnouncementsNotification, [weak](const auto&) {
        if (auto self = weak.lock()) self->updateNavigationMenuBarButtonItemSelectedState();
    });
    vnk_observeNotificationWithBlock(*this, VNKAnnouncementsManagerDidUpdateNumberOfUnreadAnnouncementsNotification, [weak](const auto&) {
        auto self = weak.lock();
        if (!self) return;
        self->updateAnnouncementsBarButtonItem();
        // The menu button's badge counts unread announcements too: a read confirmed late must clear it.
        self->updateNavigationMenuBarButtonItemSelectedState();
    });
    if (announcementsManager_) announcementsManager_->updateAnnouncementsIfNeeded();
    updateNavigationMenuBarButtonItemSelectedState();
    updateAnnouncementsBarButtonItem();
}

// Without a manager the button is hidden and its count is zero, the same as with an empty list.
void VNNavigationController::updateAnnouncementsBarButtonItem() {
    auto item = announcementsBarButtonItem();
    item->setHidden(!announcementsManager_ || announcementsManager_->announcements().empty());
    item->setNumberOfUnreadAnnouncements(announcementsManager_ ? announcementsManager_->numberOfUnreadAnnouncements() : 0);
}

// A missing view model provider does not stop the screen: the screen provider is then called with
// a null view model and may still return something to present.
void VNNavigationController::showAnnouncements() {
    auto viewModel = viewModelProvider_ ? viewModelProvider_() : nullptr;
    auto screen = viewControllerProvider_ ? viewControllerProvider_(viewModel) : nullptr;
    // The announcements screens have not landed in every build: nothing to present then.
    if (!screen) return;
    vn_presentViewControllerWithinNavigationController(*this, screen);
}

// Both tips point at a button, so they are offered only if the top screen really carries the
// shared menu button. Callers need not check anything first: with the menu open or no tutorial
// manager this returns at once.
void VNNavigationController::showTutorials() {
    if (showingNavigationMenu_ || presentingViewController() || !tutorialViewManager_) return;
    auto menu = navigationMenuBarButtonItem();
    // Reads the top screen and its items at the moment of the call, so the second use below sees
    // any change made while the first tip was handled.
    auto showsMenuButton = [this, &menu] {
        auto top = topViewController();
        if (!top) return false;
        auto items = top->navigationItem().rightBarButtonItems();
        return std::find(items.begin(), items.end(), menu) != items.end();
    };
    std::weak_ptr<VNNavigationController> weak = std::static_pointer_cast<VNNavigationController>(shared_from_this());
    if (showsMenuButton()) {
        // Acting on this tip takes the same delegate route as a tap on the real button. The
        // controller is captured weakly, as the tutorial manager may keep the closure for longer
        // than the controller lives.
        tutorialViewManager_->showTutorialWithId(
            {"libraryPicker", weak, menu->customView(), EdgeInsets{-1, 2, -3, -10},
             VNLocalizedString("first run tutorial describing the nav menu button, ~tilde enclosed~ text will be made bold and highlighted",
                               "Use the ~Nav Menu~ to access your libraries, channels, settings and more!"),
             "library", 1.5, [weak] {
                 auto self = weak.lock();
                 if (!self) return;
                 if (auto delegate = self->navigationDelegate_.lock()) delegate->navigationControllerWasTappedOnNavigationMenuButton(*self);
             }});
    }
    if (showsMenuButton()) {
        auto cast = castBarButtonItem();
        std::weak_ptr<VNCastBarButtonItem> weakCast = cast;
        tutorialViewManager_->showTutorialWithId(
            {"castMenu", weak, cast->customView(), EdgeInsets{-1, -1, -3, -8},
             VNLocalizedString(
                 "first run tutorial describing the cast menu button, ~tilde enclosed~ text will be made bold and highlighted",
                 "Use the ~Cast Menu~ to control or fling media to any Vorn app or player like Chromecast or your smart TV."),
             "cast", 1.5, [weakCast] {
                 if (auto cast = weakCast.lock()) cast->simulateTapOnButton();
             }});
    }
}

// The delegate is kept twice: weakly here under its wider type for the menu button calls, and in
// the base class for the ordinary stack events. An expired pointer clears both, as lock() then
// gives null.
void VNNavigationController::setNavigationDelegate(std::weak_ptr<VNNavigationControllerDelegate> delegate) {
    navigationDelegate_ = delegate;
    setDelegate(delegate.lock());
}

// Says whether showing next would only repeat the top screen. The class names must match first, so
// isIdenticalToViewController is asked only about a screen of the same class, and the top screen
// must also opt in. A null screen or an empty stack never counts as a repeat.
bool VNNavigationController::suppressesIdentical(const std::shared_ptr<ViewController>& next) const {
    auto top = topViewController();
    if (!top || !next || std::string_view(top->className()) != next->className()) return false;
    auto* capabilities = vn_viewController(top);
    return capabilities && capabilities->preventsPushForIdenticalViewControllers() && capabilities->isIdenticalToViewController(*next);
}

// The view is loaded before the data, so that loadViewControllerData can rely on its views.
// Screens without the VNViewController capabilities are left alone.
void VNNavigationController::loadDataOf(const std::shared_ptr<ViewController>& controller) {
    auto* capabilities = vn_viewController(controller);
    if (!capabilities) return;
    controller->loadViewIfNeeded();
    capabilities->loadViewControllerData();
}

void VNNavigationController::pushViewController(const std::shared_ptr<ViewController>& controller, bool animated) {
    // This comes before any side effect: a dropped push leaves the bar items, the music and the
    // data as they were.
    if (!controller || suppressesIdentical(controller)) return;
    auto& item = controller->navigationItem();
    if (!item.rightBarButtonItems().empty())
        VN_LOG_WARNING(std::string("The view controller ") + controller->className() +
                       " already has right bar button items that will be overriden: " + std::to_string(item.rightBarButtonItems().size()) +
                       " items");
    // Bar items and title are settled before the base push, so the navigation bar has the final
    // content when the transition starts.
    setStandardRightBarButtonItemsForViewController(*controller);
    auto* capabilities = vn_viewController(controller);
    if (capabilities && capabilities->wantsTitleView())
        vn_restoreTitle(*controller);
    else
        vn_removeTitle(*controller);
    NavigationController::pushViewController(controller, animated);
    updateThemeMusicPlayer();
    // Music, data and tips follow the base push because they concern the new top screen. The tips
    // attempt made while the bar items were set still saw the old top, hence another one here.
    loadDataOf(controller);
    showTutorials();
}

// Unlike a push, going back loads the view of the uncovered screen if needed but does not call
// loadViewControllerData on it.
std::shared_ptr<ViewController> VNNavigationController::popViewController(bool animated) {
    auto gone = NavigationController::popViewController(animated);
    updateThemeMusicPlayer();
    if (auto top = topViewController(); vn_viewController(top)) top->loadViewIfNeeded();
    return gone;
}

std::vector<std::shared_ptr<ViewController>> VNNavigationController::popToRootViewController(bool animated) {
    auto gone = NavigationController::popToRootViewController(animated);
    updateThemeMusicPlayer();
    if (auto top = topViewController(); vn_viewController(top)) top->loadViewIfNeeded();
    return gone;
}

void VNNavigationController::setViewControllers(const std::vector<std::shared_ptr<ViewController>>& controllers, bool animated) {
    // Only the last screens are compared, and only for stacks of equal size. Going from three
    // screens to one is therefore carried out even if the remaining screen is identical to the
    // current top.
    if (!controllers.empty() && controllers.size() == viewControllers().size() && suppressesIdentical(controllers.back())) return;
    // Every screen in the new stack gets the buttons, not just the top one, since a later pop can
    // uncover the lower ones without setting them.
    for (const auto& controller : controllers)
        if (controller) setStandardRightBarButtonItemsForViewController(*controller);
    NavigationController::setViewControllers(controllers, animated);
    updateThemeMusicPlayer();
    auto top = topViewController();
    if (vn_viewController(top)) {
        top->view()->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
        vn_viewController(top)->loadViewControllerData();
    }
}

// The buttons are shared objects, so the same menu button sits in the items of many screens. With
// the menu open and no access to announcements, the menu button stands alone.
void VNNavigationController::setStandardRightBarButtonItemsForViewController(ViewController& controller) {
    std::vector<BarButtonItemPtr> items{navigationMenuBarButtonItem()};
    if (showingNavigationMenu_) {
        if (announcementsManager_ && announcementsManager_->canAccessAnnouncements()) items.push_back(announcementsBarButtonItem());
    } else {
        items.push_back(castBarButtonItem());
    }
    controller.navigationItem().setRightBarButtonItems(items, false);
    showTutorials();
}

// The flag must change before the update, which reads it to choose between the open and closed
// look.
void VNNavigationController::headsUpNavigationMenuShown() {
    showingNavigationMenu_ = true;
    updateTopViewControllerNavigationItems();
}

void VNNavigationController::headsUpNavigationMenuHidden() {
    showingNavigationMenu_ = false;
    updateTopViewControllerNavigationItems();
}

// Runs on both opening and closing, and may run twice in the same state. Whatever the open menu
// takes from a screen is remembered with its owner, so it goes back to that screen even if another
// one is on top by then.
void VNNavigationController::updateTopViewControllerNavigationItems() {
    updateNavigationMenuBarButtonItemSelectedState();
    auto top = topViewController();
    // A screen the menu covered and then replaced as the top (a screen chosen in the menu goes
    // over the home screen) would keep no title and no back button when it comes back.
    if (auto covered = menuItemsOwner_.lock(); covered && covered != top) {
        covered->navigationItem().setHidesBackButton(false, false);
        covered->navigationItem().setTitle(covered->title());
    }
    menuItemsOwner_.reset();
    if (!top) return;
    auto& item = top->navigationItem();
    item.setHidesBackButton(showingNavigationMenu_, false);
    item.setTitle(showingNavigationMenu_ ? std::nullopt : top->title());
    if (showingNavigationMenu_) menuItemsOwner_ = top;
    if (!isRootViewController()) {
        if (showingNavigationMenu_) {
            // Saves the title view once per screen. Without this check a second call with the menu
            // still open would save the logo as the original, and closing would put the logo back
            // for good.
            if (titleViewOwner_.lock() != top) {
                topViewControllerTitleView_ = item.titleView();
                titleViewOwner_ = top;
            }
            item.setTitleView(vornLogoImageView());
            // The logo starts transparent; updateVornLogoImageViewWithAlpha then sets its alpha
            // from the menu's progress.
            vornLogoImageView()->setAlpha(0);
        }
    }
    // Closing restores through the saved owner, not through top. If the owner is gone there is
    // nothing to restore, and the saved view is released either way.
    if (!showingNavigationMenu_) {
        if (auto owner = titleViewOwner_.lock()) owner->navigationItem().setTitleView(topViewControllerTitleView_);
        topViewControllerTitleView_.reset();
        titleViewOwner_.reset();
    }
    setStandardRightBarButtonItemsForViewController(*top);
}

void VNNavigationController::updateVornLogoImageViewWithAlpha(double alpha) {
    if (!isRootViewController()) vornLogoImageView()->setAlpha(alpha);
}

// True when the first and last screens are the same, as in a stack of one; home with a detail
// screen on top gives false. The empty check must come first, as front() on an empty vector is
// undefined.
bool VNNavigationController::isRootViewController() const {
    auto stack = viewControllers();
    return !stack.empty() && stack.front() == stack.back();
}

VNSyncControllerProvider VNNavigationController::syncControllerProvider() const {
    auto dataSource = dataSource_.lock();
    return dataSource ? dataSource->navigationSyncControllerProvider() : nullptr;
}

// The player may offer either of two unrelated interfaces, so both are tried. With no player both
// casts yield null and nothing happens.
void VNNavigationController::updateThemeMusicPlayer() {
    auto* capabilities = vn_viewController(topViewController());
    if (capabilities && capabilities->hasThemeMusic()) return;
    auto player = themeMusicPlayer();
    if (auto* stopping = dynamic_cast<VNThemeMusicStopping*>(player.get()))
        stopping->stopTheme();
    else if (auto* kitPlayer = dynamic_cast<VNKThemeMusicPlayer*>(player.get()))
        kitPlayer->stopTheme();
}

// The badge has two sources: the data source's notifications, and unread announcements if the
// first has none. A missing source counts as having nothing to show.
void VNNavigationController::updateNavigationMenuBarButtonItemSelectedState() {
    auto item = navigationMenuBarButtonItem();
    item->setSelected(showingNavigationMenu_);
    auto dataSource = dataSource_.lock();
    bool badge = dataSource && dataSource->hasNotifications();
    if (!badge) badge = announcementsManager_ && announcementsManager_->numberOfUnreadAnnouncements() != 0;
    item->setBadgeVisible(badge);
}

// Replaces the whole stack, so screens pushed earlier are gone. The three methods below set the
// placeholder's content afterwards, which also works when setViewControllers returned early
// because the placeholder was already showing.
void VNNavigationController::showPlaceholderViewController() { setViewControllers({placeholderViewController()}, false); }

void VNNavigationController::showLoadingPlaceholderWithDetailText(const std::string& text) {
    showPlaceholderViewController();
    placeholderViewController()->showLoadingWithDetailText(text);
}

void VNNavigationController::showServersZeroCasePlaceholderNoActiveServer() {
    showPlaceholderViewController();
    placeholderViewController()->showServersZeroCaseNoActiveServer();
}

void VNNavigationController::showServersZeroCasePlaceholderWhenOffline() {
    showPlaceholderViewController();
    placeholderViewController()->showServersZeroCaseWhenOffline();
}

std::shared_ptr<VNHamburgerMenuBarButtonItem> VNNavigationController::navigationMenuBarButtonItem() {
    if (!menuItem_) {
        menuItem_ = std::make_shared<VNHamburgerMenuBarButtonItem>();
        menuItem_->init();
        menuItem_->setDelegate(std::static_pointer_cast<VNNavigationController>(shared_from_this()));
        // This call comes back into navigationMenuBarButtonItem. It ends there because menuItem_
        // is already set; moved above the assignment, it would recurse without end.
        updateNavigationMenuBarButtonItemSelectedState();
    }
    return menuItem_;
}

std::shared_ptr<VNCastBarButtonItem> VNNavigationController::castBarButtonItem() {
    if (!castItem_) castItem_ = std::make_shared<VNCastBarButtonItem>();
    return castItem_;
}

std::shared_ptr<VNAnnouncementsBarButtonItem> VNNavigationController::announcementsBarButtonItem() {
    if (!announcementsItem_) {
        announcementsItem_ = vn::make<VNAnnouncementsBarButtonItem>();
        // The controller owns the button and the button owns its action, so a strong capture would
        // form a cycle and neither would be freed.
        std::weak_ptr<VNNavigationController> weak = std::static_pointer_cast<VNNavigationController>(shared_from_this());
        announcementsItem_->tapAction = [weak] {
            if (auto self = weak.lock()) self->showAnnouncements();
        };
    }
    return announcementsItem_;
}

// One placeholder serves loading and the zero cases alike, so a change between them alters its
// content, not the screen.
std::shared_ptr<VNPlaceHolderViewController> VNNavigationController::placeholderViewController() {
    if (!placeholder_) {
        placeholder_ = std::make_shared<VNPlaceHolderViewController>();
        placeholder_->init();
        setStandardRightBarButtonItemsForViewController(*placeholder_);
    }
    return placeholder_;
}

std::shared_ptr<View> VNNavigationController::vornLogoImageView() {
    if (!logo_) {
        auto imageView = std::make_shared<ImageView>();
        imageView->setImage(VNImageNavigationLogo());
        logo_ = imageView;
    }
    return logo_;
}

// Does not touch showingNavigationMenu_: the flag follows when headsUpNavigationMenuShown or its
// counterpart is called. With no delegate the tap is ignored.
void VNNavigationController::hamburgerBarButtonItemWasTapped(VNHamburgerMenuBarButtonItem&) {
    if (auto delegate = navigationDelegate_.lock()) delegate->navigationControllerWasTappedOnNavigationMenuButton(*this);
}

void VNNavigationController::hamburgerBarButtonItemWasLongPressed(VNHamburgerMenuBarButtonItem&) {
    if (auto delegate = navigationDelegate_.lock()) delegate->navigationControllerWasLongTappedOnNavigationMenuButton(*this);
}
