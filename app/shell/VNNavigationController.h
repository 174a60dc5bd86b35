#pragma once
// The one navigation stack the user browses in: the home screen of the selected source at its
// root and what is opened from it on top. Every screen gets the same right-hand bar items (the
// menu button, then the cast button, or the announcements button while the menu is open); a push
// of a screen identical to the top one is dropped; each new top screen loads its data; theme
// music stops under a screen that has none; the placeholder screen stands for loading and for
// the zero cases.

#include "app/services/VNAnnouncementsBarButtonItem.h"
#include "app/shell/VNHamburgerMenuBarButtonItem.h"
#include "app/shell/capabilities/VNViewController.h"
#include "platform/ui/ViewController.h"

#include <functional>
#include <memory>
#include <string>

class VNNavigationController;
class VNPlaceHolderViewController;
class VNCastBarButtonItem;
class VNKAnnouncementsManager;
class VNKServerManager;
class VNTutorialViewManager;

class VNNavigationControllerDataSource {
public:
    virtual ~VNNavigationControllerDataSource() = default;
    virtual VNSyncControllerProvider navigationSyncControllerProvider() { return nullptr; }
    virtual bool hasNotifications() { return false; }
};

class VNNavigationControllerDelegate : public platform::ui::NavigationControllerDelegate {
public:
    virtual void navigationControllerWasTappedOnNavigationMenuButton(VNNavigationController&) {}
    virtual void navigationControllerWasLongTappedOnNavigationMenuButton(VNNavigationController&) {}
};

// Stops the theme music under a screen that has none.
class VNThemeMusicStopping {
public:
    virtual ~VNThemeMusicStopping() = default;
    virtual void stopTheme() = 0;
};

class VNNavigationController : public platform::ui::NavigationController,
                               public VNViewController,
                               public VNMainNavigationStack,
                               public VNHamburgerMenuBarButtonItemDelegate {
    VN_CLASS(VNNavigationController, NavigationController)

    // The announcements screen's view model, and the screen made for it.
    using AnnouncementsViewModelProvider = std::function<platform::runtime::ObjectPtr()>;
    using AnnouncementsScreenProvider =
        std::function<std::shared_ptr<platform::ui::ViewController>(const platform::runtime::ObjectPtr& viewModel)>;

    VNNavigationController() = default;
    VNNavigationController(std::shared_ptr<VNKServerManager> serverManager, std::shared_ptr<VNTutorialViewManager> tutorialViewManager,
                           AnnouncementsScreenProvider viewControllerProvider, AnnouncementsViewModelProvider viewModelProvider,
                           std::shared_ptr<VNKAnnouncementsManager> announcementsManager);

    void setDataSource(std::weak_ptr<VNNavigationControllerDataSource> dataSource) { dataSource_ = std::move(dataSource); }
    void setNavigationDelegate(std::weak_ptr<VNNavigationControllerDelegate> delegate);
    const std::shared_ptr<VNKAnnouncementsManager>& announcementsManager() const { return announcementsManager_; }
    const std::shared_ptr<VNTutorialViewManager>& tutorialViewManager() const { return tutorialViewManager_; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    void pushViewController(const std::shared_ptr<platform::ui::ViewController>& controller, bool animated) override;
    std::shared_ptr<platform::ui::ViewController> popViewController(bool animated) override;
    std::vector<std::shared_ptr<platform::ui::ViewController>> popToRootViewController(bool animated) override;
    void setViewControllers(const std::vector<std::shared_ptr<platform::ui::ViewController>>& controllers, bool animated) override;

    void setStandardRightBarButtonItemsForViewController(platform::ui::ViewController& controller);
    void headsUpNavigationMenuShown();
    void headsUpNavigationMenuHidden();
    void headsUpNotificationsChanged() { updateNavigationMenuBarButtonItemSelectedState(); }
    bool canShowNavigationMenu() { return navigationMenuBarButtonItem()->isEnabled(); }
    void updateVornLogoImageViewWithAlpha(double alpha);
    bool isRootViewController() const;
    bool showingNavigationMenu() const { return showingNavigationMenu_; }
    VNSyncControllerProvider syncControllerProvider() const override;

    void showPlaceholderViewController();
    void showLoadingPlaceholderWithDetailText(const std::string& text);
    void showServersZeroCasePlaceholderNoActiveServer();
    void showServersZeroCasePlaceholderWhenOffline();

    std::shared_ptr<VNHamburgerMenuBarButtonItem> navigationMenuBarButtonItem();
    std::shared_ptr<VNCastBarButtonItem> castBarButtonItem();
    std::shared_ptr<VNAnnouncementsBarButtonItem> announcementsBarButtonItem();
    void showAnnouncements();
    // The first-run tips for the menu and cast buttons; the tutorial manager decides whether
    // and when they show.
    void showTutorials();
    std::shared_ptr<VNPlaceHolderViewController> placeholderViewController();
    std::shared_ptr<platform::ui::View> vornLogoImageView();

    void hamburgerBarButtonItemWasTapped(VNHamburgerMenuBarButtonItem&) override;
    void hamburgerBarButtonItemWasLongPressed(VNHamburgerMenuBarButtonItem&) override;

private:
    bool suppressesIdentical(const std::shared_ptr<platform::ui::ViewController>& next) const;
    void updateThemeMusicPlayer();
    void updateNavigationMenuBarButtonItemSelectedState();
    void updateAnnouncementsBarButtonItem();
    void configureAnnouncementObserver();
    void updateTopViewControllerNavigationItems();
    void loadDataOf(const std::shared_ptr<platform::ui::ViewController>& controller);

    std::shared_ptr<VNKServerManager> serverManager_;
    std::shared_ptr<VNTutorialViewManager> tutorialViewManager_;
    AnnouncementsScreenProvider viewControllerProvider_;
    AnnouncementsViewModelProvider viewModelProvider_;
    std::shared_ptr<VNKAnnouncementsManager> announcementsManager_;
    std::weak_ptr<VNNavigationControllerDataSource> dataSource_;
    std::weak_ptr<VNNavigationControllerDelegate> navigationDelegate_;
    bool showingNavigationMenu_ = false;
    std::shared_ptr<VNHamburgerMenuBarButtonItem> menuItem_;
    std::shared_ptr<VNCastBarButtonItem> castItem_;
    std::shared_ptr<VNAnnouncementsBarButtonItem> announcementsItem_;
    std::shared_ptr<VNPlaceHolderViewController> placeholder_;
    std::shared_ptr<platform::ui::View> logo_;
    std::shared_ptr<platform::ui::View> topViewControllerTitleView_;
    std::weak_ptr<platform::ui::ViewController> titleViewOwner_;
    // The screen whose title and back button the open menu took away.
    std::weak_ptr<platform::ui::ViewController> menuItemsOwner_;
};
