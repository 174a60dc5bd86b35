#pragma once
// The stacks screens are presented in, and the tab strip of tabbed screens:
// - the modal stack (iPhone): closes itself when modal screens are asked to close, unless its
//   presenter blocked that;
// - the form-sheet stack: dims what lies behind it (or covers it with the first-run backdrop for
//   the user picker) and closes on a tap outside the sheet;
// - the interactive-dismiss stack: only its root screen can be pulled down to dismiss it;
// - the tab bar: equal-width tab buttons with thin separators.

#include "app/shell/capabilities/VNViewController.h"
#include "app/ui-kit/VNButtons.h"
#include "app/ui-kit/VNModalTransition.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ViewController.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

inline const std::string VNRootViewControllerCloseModalViewsNotification = "VNRootViewControllerCloseModalViewsNotification";
inline const std::string VNRootViewControllerReturningHomeNotification = "VNRootViewControllerReturningHomeNotification";

class VNModalNavigationController : public platform::ui::NavigationController, public VNViewController {
    VN_CLASS(VNModalNavigationController, NavigationController)

    static std::shared_ptr<VNModalNavigationController> createWithRootViewController(
        const std::shared_ptr<platform::ui::ViewController>& root);
    bool shouldAutorotate() const override;
    uint64_t supportedInterfaceOrientations() const override;
    bool allowAutoDismiss() const { return allowAutoDismiss_; }
    void setAllowAutoDismiss(bool allow) { allowAutoDismiss_ = allow; }
    void viewDidLoad() override;

private:
    bool allowAutoDismiss_ = false;
};

// Transparent over the whole window; points on the sheet are not its own.
class VNDismissNavigationControllerTouchView : public platform::ui::View {
    VN_CLASS(VNDismissNavigationControllerTouchView, View)
    std::weak_ptr<platform::ui::View> ignoredView;
    bool platformPointInside(platform::ui::Point point) const override;
};

class VNDismissNavigationController : public platform::ui::NavigationController,
                                      public VNViewController,
                                      public platform::ui::GestureRecognizerDelegate {
    VN_CLASS(VNDismissNavigationController, NavigationController)

    static std::shared_ptr<VNDismissNavigationController> createWithRootViewController(
        const std::shared_ptr<platform::ui::ViewController>& root);
    bool userPickerAuthenticationMode() const { return userPickerMode_; }
    void setUserPickerAuthenticationMode(bool mode) { userPickerMode_ = mode; }
    void setDismissByTapOutsideBlock(std::function<void()> block) { dismissByTapOutsideBlock_ = std::move(block); }

    std::shared_ptr<platform::ui::View> overlay() const { return overlay_; }
    std::shared_ptr<VNDismissNavigationControllerTouchView> touchView() const { return touchView_; }
    std::shared_ptr<platform::ui::TapGestureRecognizer> tapGesture() const { return tapGesture_; }

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void handleTapGesture();

    bool gestureRecognizerShouldReceiveTouch(platform::ui::GestureRecognizer&, const platform::ui::Touch& touch) override;
    std::optional<bool> gestureRecognizerShouldBegin(platform::ui::GestureRecognizer&) override { return true; }
    std::optional<bool> gestureRecognizerShouldRecognizeSimultaneouslyWith(platform::ui::GestureRecognizer&,
                                                                           platform::ui::GestureRecognizer&) override {
        return true;
    }

private:
    void presentOverlayIfNeeded();
    void addGestureRecognizerIfNeeded();
    bool userPickerMode_ = false;
    std::function<void()> dismissByTapOutsideBlock_;
    std::shared_ptr<platform::ui::View> overlay_;
    std::shared_ptr<platform::ui::TapGestureRecognizer> tapGesture_;
    std::shared_ptr<VNDismissNavigationControllerTouchView> touchView_;
};

class VNInteractiveDismissNavigationController : public platform::ui::NavigationController {
    VN_CLASS(VNInteractiveDismissNavigationController, NavigationController)

    std::shared_ptr<VNInteractiveDismissTransition> interactiveDismissTransition();
    void pushViewController(const std::shared_ptr<platform::ui::ViewController>& controller, bool animated) override;
    std::shared_ptr<platform::ui::ViewController> popViewController(bool animated) override;
    std::vector<std::shared_ptr<platform::ui::ViewController>> popToRootViewController(bool animated) override;
    std::vector<std::shared_ptr<platform::ui::ViewController>> popToViewController(
        const std::shared_ptr<platform::ui::ViewController>& controller, bool animated) override;

private:
    void checkAnimationEligibility();
    std::shared_ptr<VNInteractiveDismissTransition> transition_;
};

class VNTabBar;

class VNTabBarDelegate {
public:
    virtual ~VNTabBarDelegate() = default;
    virtual void tabBarDidSelectItemAtIndex(VNTabBar&, int64_t /*index*/) {}
};

class VNTabBar : public platform::ui::View {
    VN_CLASS(VNTabBar, View)

    // An empty list is reported and the bar shows no buttons. A missing title is an empty one.
    static std::shared_ptr<VNTabBar> createWithTabTitles(const std::vector<std::optional<std::string>>& titles,
                                                         platform::ui::Rect frame = {0, 0, 375, 44});
    void setTabTitles(const std::vector<std::optional<std::string>>& titles);
    const std::vector<std::optional<std::string>>& tabTitles() const { return titles_; }
    int64_t selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(int64_t index);
    // The selected tab's button, or the last one when the index lies beyond the end.
    std::shared_ptr<VNTabBarButton> selectedButton() const;
    const std::vector<std::shared_ptr<VNTabBarButton>>& buttons() const { return buttons_; }
    std::vector<std::shared_ptr<platform::ui::View>> separators() const { return separators_; }
    void setDelegate(std::weak_ptr<VNTabBarDelegate> delegate) { delegate_ = std::move(delegate); }
    void layoutSubviews() override;

private:
    void buildButtons();
    std::weak_ptr<VNTabBarDelegate> delegate_;
    int64_t selectedIndex_ = 0;
    std::vector<std::optional<std::string>> titles_;
    std::vector<std::shared_ptr<VNTabBarButton>> buttons_;
    std::vector<std::shared_ptr<platform::ui::View>> separators_;
};

// Makes the modal and form-sheet stacks the presentation helpers wrap screens in.
void VNInstallModalStackMakers();
