#pragma once
// The window's root controller. It stacks the app's content (the root view controller), the mini
// player bar along the bottom edge with its shadow above it, and answers as a screen for the
// app-wide presenters the app assembly hands it, so screens below find them up their tree.
// Towards the player coordinator it is the mini player's controller: shown, hidden and dragged
// here, its taps and stops reported to the coordinator. On a device that has never seen the first
// run, the first-run flow covers everything until it is over, then fades away for good.

#include "app/firstrun/VNNewFirstRunCoordinator.h"
#include "app/player/VNPlayerStubs.h"
#include "app/shell/capabilities/VNViewController.h"
#include "platform/di/Container.h"
#include "platform/ui/ViewController.h"

#include <functional>
#include <memory>
#include <vector>

class VNRootViewController;
class VNAppViewController;

class VNMiniPlayerViewControllerDelegate {
public:
    virtual ~VNMiniPlayerViewControllerDelegate() = default;
    virtual void miniPlayerViewControllerDidStop(VNAppViewController&) {}
    virtual void miniPlayerViewControllerWasTapped(VNAppViewController&) {}
};

class VNAppViewController : public platform::ui::ViewController,
                            public VNViewController,
                            public VNMiniPlayerViewDelegate,
                            public VNNewFirstRunCoordinatorDelegate {
    VN_CLASS(VNAppViewController, ViewController)

    // In initializer order: root view controller, camera-upload controller provider, player action
    // centre, context-menu, list-options and metadata presenters, theme music player, sync
    // controller provider, first-run storage, toast manager, first-run view-model and coordinator
    // providers.
    explicit VNAppViewController(std::vector<platform::di::Instance> collaborators);
    const std::vector<platform::di::Instance>& collaborators() const { return collaborators_; }
    const std::shared_ptr<VNRootViewController>& rootViewController() const { return rootViewController_; }

    VNServicePtr contextMenuPresenter() override { return service(3); }
    VNServicePtr listOptionsPresenter() override { return service(4); }
    VNServicePtr metadataPresenter() override { return service(5); }
    VNServicePtr playerActionCenter() override { return service(2); }
    VNServicePtr themeMusicPlayer() override { return service(6); }
    VNServicePtr toastNotificationManager() override { return service(9); }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    bool shouldAutorotate() const override { return true; }
    uint64_t supportedInterfaceOrientations() const override;

    // 60 points on iPad, 48 on iPhone.
    static double miniPlayerHeight();
    bool isMiniPlayerHidden() const { return miniPlayerHidden_; }
    void setMiniPlayerHidden(bool hidden, bool animated, std::function<void()> completion);
    // The bar's offset below its resting place: 0 shown, the height wholly below the edge.
    double miniPlayerPosition() const;
    void setMiniPlayerPosition(double position);
    std::shared_ptr<VNMiniPlayerView> miniPlayerView() const { return miniPlayerView_; }
    std::shared_ptr<VNMiniPlayerShadowView> miniPlayerShadowView() const { return shadowView_; }
    void setMiniPlayerDelegate(std::weak_ptr<VNMiniPlayerViewControllerDelegate> delegate) { miniPlayerDelegate_ = std::move(delegate); }

    void miniPlayerWasDraggedWithOffset(VNMiniPlayerView&, double offset) override;
    void miniPlayerDidFinishDragging(VNMiniPlayerView& view) override;
    void miniPlayerViewDidStop(VNMiniPlayerView&) override;
    void miniPlayerWasTapped(VNMiniPlayerView&) override;

    // The view holding the first-run flow while it is on screen; null otherwise.
    std::shared_ptr<platform::ui::View> firstRunContainerView() const { return firstRunContainer_.lock(); }
    void firstRunCoordinatorDidFinish(VNNewFirstRunCoordinator& coordinator) override;

private:
    VNServicePtr service(size_t index) const;
    void layoutContent();
    void showFirstRunIfNeeded();
    std::vector<platform::di::Instance> collaborators_;
    std::shared_ptr<VNRootViewController> rootViewController_;
    std::shared_ptr<VNMiniPlayerView> miniPlayerView_;
    std::shared_ptr<VNMiniPlayerShadowView> shadowView_;
    std::shared_ptr<platform::ui::LayoutConstraint> miniPlayerViewBottomConstraint_;
    std::weak_ptr<VNMiniPlayerViewControllerDelegate> miniPlayerDelegate_;
    std::weak_ptr<platform::ui::View> firstRunContainer_;
    bool miniPlayerHidden_ = false;
};
