#pragma once
// The content root of the app: the main navigation stack in a container that fills the content
// area, and the side menu's container beside it. Its content follows the connection state of the
// selected content source: "Connecting" while a server is found, "Connecting to <name>" while the
// selected one is connected, that source's home screen once it is reachable, the zero case
// otherwise. It relays app-wide events to the stack and the menu and posts the close-modal and
// returning-home notifications.

#include "app/shell/VNModalNavigationControllers.h"
#include "app/shell/VNNavigationController.h"
#include "app/shell/VNNavigationMenuPresenter.h"
#include "app/shell/capabilities/VNViewController.h"
#include "kit/servermanager/VNKSelectionMonitors.h"
#include "platform/ui/ViewController.h"

#include <functional>
#include <memory>

class VNKServerManager;

// What the root builds its home screen from: the selected source and the root's own sync
// controller give the home view model, and that model the home screen.
using VNHomeScreenProvider = std::function<std::shared_ptr<platform::ui::ViewController>(
    const std::shared_ptr<VNKServerContentSource>& source, const std::shared_ptr<VNKSyncController>& syncController)>;
// The library list of a server source; it reports its libraries through the callback.
using VNLibraryListProvider = std::function<platform::runtime::ObjectPtr(
    const std::shared_ptr<VNKServerContentSource>& source, std::function<void(std::vector<platform::runtime::ObjectPtr>)> didUpdate)>;

class VNRootViewController : public platform::ui::ViewController,
                             public VNViewController,
                             public VNKContentSourceSelectionMonitorDelegate,
                             public VNNavigationControllerDataSource,
                             public VNNavigationControllerDelegate,
                             public VNNavigationMenuPresenterDataSource,
                             public VNNavigationMenuPresenterDelegate {
    VN_CLASS(VNRootViewController, ViewController)

    VNRootViewController(std::shared_ptr<VNNavigationController> navigationController,
                         std::shared_ptr<VNNavigationMenuPresenter> navigationMenuPresenter,
                         VNSyncControllerProvider syncControllerProvider, VNHomeScreenProvider homeScreenProvider,
                         std::shared_ptr<VNKServerManager> serverManager, VNLibraryListProvider libraryListProvider = nullptr);
    void init() override;

    // The main stack, under the platform's own name (the capability lookups rely on it).
    std::shared_ptr<platform::ui::NavigationController> navigationController() const override { return navigation_; }
    const std::shared_ptr<VNNavigationController>& mainNavigationController() const { return navigation_; }
    const std::shared_ptr<VNNavigationMenuPresenter>& navigationMenuPresenter() const { return presenter_; }
    const std::shared_ptr<VNKContentSourceSelectionMonitor>& contentSourceSelectionMonitor() const { return monitor_; }
    // The server manager's selected content source; a test may read another.
    std::function<std::shared_ptr<VNKServerContentSource>()> selectedContentSource;
    // Whether friend requests are pending (the notifications manager's answer).
    std::function<bool()> hasFriendNotifications;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillLayoutSubviews();
    void presentViewController(const std::shared_ptr<platform::ui::ViewController>& controller, bool animated,
                               std::function<void()> completion) override;
    void willRotateToInterfaceOrientation(platform::ui::InterfaceOrientation orientation, double duration) override;
    void willAnimateRotationToInterfaceOrientation(platform::ui::InterfaceOrientation orientation, double duration) override;
    void didRotateFromInterfaceOrientation(platform::ui::InterfaceOrientation orientation) override;

    void headsUpMiniPlayerDidStop() {}
    void headsUpMiniPlayerWasTapped() { presenter_->hideNavigationMenuAnimated(true); }
    void updateDataOfViewController(const std::shared_ptr<platform::ui::ViewController>& controller);
    void reloadLibraries();
    void updateNavigationMenuWithLibraries(const std::vector<platform::runtime::ObjectPtr>& libraries);
    // The current library list (null for sources that are not servers).
    const platform::runtime::ObjectPtr& libraryListController() const { return libraryList_; }
    void showFindingServerFeedback();
    void showConnectingFeedback();
    void loadHomeControllers();
    void showZeroCaseView(bool animated);

    platform::ui::ViewPtr navigationControllerContainerView() const { return navigationContainer_; }
    platform::ui::ViewPtr navigationMenuContainerView() const { return menuContainer_; }
    platform::ui::ViewPtr statusBarSpacerView() const { return statusBarSpacer_; }
    std::shared_ptr<platform::ui::LayoutConstraint> navigationMenuTopConstraint() const { return menuTop_; }
    std::shared_ptr<platform::ui::LayoutConstraint> navigationMenuLeftConstraint() const { return menuLeft_; }

    // Selection monitor.
    void contentSourceSelectionMonitorSelectedContentSourceDidChange(VNKContentSourceSelectionMonitor&, const ContentSourcePtr& from,
                                                                     const ContentSourcePtr& to) override;
    void contentSourceSelectionMonitorSelectedContentSourceStateDidChange(VNKContentSourceSelectionMonitor&, const ContentSourcePtr&,
                                                                          const ServerPtr&, VNKDeviceState state) override;
    // Main stack.
    VNSyncControllerProvider navigationSyncControllerProvider() override { return syncControllerProvider_; }
    bool hasNotifications() override { return hasFriendNotifications && hasFriendNotifications(); }
    void navigationControllerWasTappedOnNavigationMenuButton(VNNavigationController&) override;
    void navigationControllerWasLongTappedOnNavigationMenuButton(VNNavigationController&) override;
    void navigationControllerWillShowViewController(platform::ui::NavigationController&,
                                                    const std::shared_ptr<platform::ui::ViewController>&, bool) override;
    // Menu.
    bool navigationMenuPresenterCanShowNavigationMenu(VNNavigationMenuPresenter&) override { return navigation_->canShowNavigationMenu(); }
    std::shared_ptr<platform::ui::LayoutConstraint> navigationMenuPresenterLeadingConstraint(VNNavigationMenuPresenter&) override {
        return menuLeft_;
    }
    void navigationMenuPresenterWasTappedOnHomeButton(VNNavigationMenuPresenter&) override;
    void navigationMenuPresenterWantsToPresentViewController(VNNavigationMenuPresenter&,
                                                             const std::shared_ptr<platform::ui::ViewController>& controller) override;
    void navigationMenuPresenterWillShow(VNNavigationMenuPresenter&) override;
    void navigationMenuPresenterDidHide(VNNavigationMenuPresenter&) override;

private:
    void forwardRotation(const std::function<void(platform::ui::ViewController&)>& call);
    std::shared_ptr<VNNavigationController> navigation_;
    std::shared_ptr<VNNavigationMenuPresenter> presenter_;
    VNSyncControllerProvider syncControllerProvider_;
    VNHomeScreenProvider homeScreenProvider_;
    std::shared_ptr<VNKServerManager> serverManager_;
    VNLibraryListProvider libraryListProvider_;
    std::shared_ptr<VNKContentSourceSelectionMonitor> monitor_;
    platform::runtime::ObjectPtr libraryList_;
    platform::ui::ViewPtr navigationContainer_;
    platform::ui::ViewPtr menuContainer_;
    platform::ui::ViewPtr statusBarSpacer_;
    std::shared_ptr<platform::ui::LayoutConstraint> statusBarSpacerHeight_;
    std::shared_ptr<platform::ui::LayoutConstraint> menuTop_;
    std::shared_ptr<platform::ui::LayoutConstraint> menuLeft_;
};
