#pragma once
// Behaviours: reusable pieces of screen logic packaged as invisible child controllers. A screen
// adds one and from then on its appearance and rotation callbacks reach the behaviour, which
// acts on the screen's views, navigation bar and status bar. Three behaviours live here: a
// column layout kept matched to the orientation, controls that hide themselves 4 s after showing,
// and a dark blurred navigation bar for a presented navigation controller.

#include "platform/ui/Bars.h"
#include "platform/ui/ViewController.h"

#include <cstdint>
#include <memory>

class VNCollectionViewFlowLayout;
class VNKBlockDebouncer;

class VNBehaviorViewController : public platform::ui::ViewController, public platform::ui::RotationCallbacks {
    VN_CLASS(VNBehaviorViewController, ViewController)
    // Zero-sized and hidden: a behaviour never shows anything of its own.
    void viewDidLoad() override;
};

void vn_addBehaviorViewController(platform::ui::ViewController& parent, const std::shared_ptr<VNBehaviorViewController>& behavior);

class VNFlowLayoutOrientationBehaviorViewController : public VNBehaviorViewController {
    VN_CLASS(VNFlowLayoutOrientationBehaviorViewController, VNBehaviorViewController)

    static std::shared_ptr<VNFlowLayoutOrientationBehaviorViewController> initWithViewLayout(
        const platform::ui::ViewPtr& contentView, const std::shared_ptr<VNCollectionViewFlowLayout>& layout);
    platform::ui::ViewPtr contentView;
    std::shared_ptr<VNCollectionViewFlowLayout> layout() const { return layout_; }
    void updateLayout(const std::shared_ptr<VNCollectionViewFlowLayout>& layout);
    void adjustFlowLayoutToInterfaceOrientation(int64_t orientation);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void willRotateToInterfaceOrientationDuration(platform::ui::InterfaceOrientation orientation, double duration) override;
    void didRotateFromInterfaceOrientation(platform::ui::InterfaceOrientation from) override;

private:
    std::shared_ptr<VNCollectionViewFlowLayout> layout_;
};

class VNHideUIBehaviorViewController : public VNBehaviorViewController {
    VN_CLASS(VNHideUIBehaviorViewController, VNBehaviorViewController)

    void init() override;
    ~VNHideUIBehaviorViewController() override;

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool isAutoHideEnabled() const { return autoHideEnabled_; }
    void setAutoHideEnabled(bool enabled);
    bool areControlsHidden() const { return controlsHidden_; }
    void setControlsHidden(bool hidden) { setControlsHiddenAnimated(hidden, false); }
    void setControlsHiddenAnimated(bool hidden, bool animated);
    void toggleControlsHidden() { setControlsHiddenAnimated(!controlsHidden_, true); }
    bool shouldHandleNavigationBar = true;
    platform::ui::ViewPtr topView;
    platform::ui::ViewPtr bottomView;
    std::shared_ptr<platform::ui::LayoutConstraint> topViewConstraint;
    std::shared_ptr<platform::ui::LayoutConstraint> bottomViewConstraint;
    // 0 none, 1 fade, 2 slide.
    int64_t statusBarUpdateAnimation = 0;
    std::shared_ptr<VNKBlockDebouncer> autoHideBlockDebouncer() const { return debouncer_; }

    // Null when the navigation bar is not this behaviour's to handle.
    std::shared_ptr<platform::ui::NavigationController> navigationController() const;
    void scheduleAutoHide();
    void cancelPreviousAutoHide();
    void setNeedsStatusBarAppearanceUpdateWithoutAnimation();
    bool prefersStatusBarHidden() const { return controlsHidden_; }
    int64_t preferredStatusBarUpdateAnimation() const { return statusBarUpdateAnimation; }

    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void willRotateToInterfaceOrientationDuration(platform::ui::InterfaceOrientation orientation, double duration) override;
    void didRotateFromInterfaceOrientation(platform::ui::InterfaceOrientation from) override;

private:
    std::shared_ptr<platform::ui::NavigationBar> navigationBar() const;
    void hideNavigationBar(bool clearAlpha);
    bool enabled_ = true;
    bool autoHideEnabled_ = true;
    bool controlsHidden_ = false;
    std::shared_ptr<VNKBlockDebouncer> debouncer_;
};

class VNBlurredNavBarBehaviorViewController : public VNBehaviorViewController {
    VN_CLASS(VNBlurredNavBarBehaviorViewController, VNBehaviorViewController)

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    platform::ui::ViewPtr currentBlurredBackgroundView() const;
    void configureNavigationBar();
    void resetNavigationBar();

private:
    std::shared_ptr<platform::ui::NavigationBar> navigationBar() const;
};

// The blur view a behaviour keeps on a navigation bar (strong; null until set).
platform::ui::ViewPtr vn_blurredBackgroundView(const platform::ui::NavigationBar& bar);
void setVn_blurredBackgroundView(platform::ui::NavigationBar& bar, platform::ui::ViewPtr view);
