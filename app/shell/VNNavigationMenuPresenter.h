#pragma once
// Slides the side navigation menu in from the right edge over the main stack and out again. The
// menu screen lives in a container of the root view controller; an overlay dims the content
// under it. A pan from the right screen edge pulls the menu open, a horizontal pan on the open
// menu pushes it closed, and on release a spring settles it by position, direction and speed.
// Button requests (menu button, home entry, search shortcut, navigation) open and close it too.

#include "platform/base/Object.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ViewController.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class VNNavigationController;
class VNNavigationMenuPresenter;
class VNNavigationMenuViewController;
class VNNavigationMenuViewControllerDelegate;

class VNNavigationMenuPresenterDataSource {
public:
    virtual ~VNNavigationMenuPresenterDataSource() = default;
    virtual bool navigationMenuPresenterCanShowNavigationMenu(VNNavigationMenuPresenter&) { return true; }
    // The constraint whose constant is the menu container's left edge in the host view.
    virtual std::shared_ptr<platform::ui::LayoutConstraint> navigationMenuPresenterLeadingConstraint(VNNavigationMenuPresenter&) {
        return nullptr;
    }
};

class VNNavigationMenuPresenterDelegate {
public:
    virtual ~VNNavigationMenuPresenterDelegate() = default;
    virtual void navigationMenuPresenterWasTappedOnHomeButton(VNNavigationMenuPresenter&) {}
    virtual void navigationMenuPresenterWantsToPresentViewController(VNNavigationMenuPresenter&,
                                                                     const std::shared_ptr<platform::ui::ViewController>&) {}
    virtual void navigationMenuPresenterWillShow(VNNavigationMenuPresenter&) {}
    virtual void navigationMenuPresenterDidShow(VNNavigationMenuPresenter&) {}
    virtual void navigationMenuPresenterWillHide(VNNavigationMenuPresenter&) {}
    virtual void navigationMenuPresenterDidHide(VNNavigationMenuPresenter&) {}
};

class VNNavigationMenuPresenter : public platform::runtime::Object, public platform::ui::GestureRecognizerDelegate {
    VN_CLASS(VNNavigationMenuPresenter, Object)

    static constexpr double kAdjustedShadowRadius = 10;
    static constexpr double kPadMenuWidth = 375;
    static constexpr float kMaximumOverlayAlpha = 0.95f;
    static constexpr float kMaximumShadowOpacity = 0.75f;
    static constexpr double kButtonVelocity = 0.1;
    static constexpr double kButtonDuration = 0.5;
    static constexpr double kOvershootDuration = 0.2;
    static constexpr double kStalePanInterval = 0.1;
    static constexpr float kEdgeThreshold = 0.15f;
    static constexpr float kPanThreshold = 0.2f;

    // Without a menu screen (tests of the window tree) the presenter still keeps its state and
    // tells its delegate.
    VNNavigationMenuPresenter() = default;
    VNNavigationMenuPresenter(std::shared_ptr<VNNavigationMenuViewController> navigationMenuViewController,
                              std::shared_ptr<VNNavigationController> navigationController);
    void init() override;

    void setDataSource(std::weak_ptr<VNNavigationMenuPresenterDataSource> dataSource) { dataSource_ = std::move(dataSource); }
    void setDelegate(std::weak_ptr<VNNavigationMenuPresenterDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<VNNavigationMenuPresenterDelegate> delegate() const { return delegate_.lock(); }
    const std::shared_ptr<VNNavigationMenuViewController>& navigationMenuViewController() const { return menu_; }

    void configureWithViewControllerNavigationMenuContainerView(platform::ui::ViewController& host, const platform::ui::ViewPtr& container);
    void showNavigationMenuAnimated(bool animated, std::function<void(bool)> completion = nullptr);
    void hideNavigationMenuAnimated(bool animated, std::function<void(bool)> completion = nullptr);
    void toggleNavigationMenu();
    void showNavigationMenuWithSearch();
    void correctNavigationMenuPositionAnimated(bool animated);
    void updateNavigationMenuWithLibraries(const std::vector<platform::runtime::ObjectPtr>& libraries);
    void updateOverlayAlpha(double alpha);
    void updateShadowOpacity(double opacity);

    bool isShowingNavigationMenu() const { return showing_; }
    bool isNavigationMenuAnimating() const { return animating_; }
    // Geometry in the host view: the container's left edge when closed and when open.
    double navigationMenuMaxX() const;
    double navigationMenuMinX() const;
    double navigationMenuContainerWidth() const;
    double leadingConstant() const;

    const platform::ui::ViewPtr& navigationMenuOverlay() const { return overlay_; }
    const std::shared_ptr<platform::ui::PanGestureRecognizer>& rightEdgeGestureRecognizer();
    const std::shared_ptr<platform::ui::PanGestureRecognizer>& navigationMenuPanGestureRecognizer();
    void handlePanGesture(platform::ui::PanGestureRecognizer& recognizer);
    // The tap on the overlay.
    void overlayTapped() { hideNavigationMenuAnimated(true); }

    // Menu-screen delegate (the presenter forwards a screen it wants shown).
    void navigationMenuViewControllerWasTappedOnHomeButton();
    void navigationMenuShouldPresentViewController(const std::shared_ptr<platform::ui::ViewController>& controller);

    // GestureRecognizerDelegate
    bool gestureRecognizerShouldReceiveTouch(platform::ui::GestureRecognizer&, const platform::ui::Touch&) override;
    std::optional<bool> gestureRecognizerShouldBegin(platform::ui::GestureRecognizer&) override;
    std::optional<bool> gestureRecognizerShouldRecognizeSimultaneouslyWith(platform::ui::GestureRecognizer&,
                                                                           platform::ui::GestureRecognizer&) override;
    // The edge pan waits for any recogniser that prevents screen-edge swipes (swipe rows, index
    // scrubbers) to fail.
    std::optional<bool> gestureRecognizerShouldRequireFailureOf(platform::ui::GestureRecognizer&,
                                                                platform::ui::GestureRecognizer& other) override;

    // The latest requests made of the presenter, oldest first, for diagnostics and the window
    // tree's tests.
    std::vector<std::string> calls;
    static constexpr size_t callRecordLimit = 100;
    std::vector<platform::runtime::ObjectPtr> lastLibraries;

private:
    void recordCall(std::string name);
    std::shared_ptr<VNNavigationMenuPresenter> self() { return std::static_pointer_cast<VNNavigationMenuPresenter>(shared_from_this()); }
    void setLeadingConstant(double constant);
    void prepareForNavigationMenuShownAnimated(bool animated);
    void cleanupAfterNavigationMenuShownAnimated(bool animated);
    void prepareForNavigationMenuHiddenAnimated(bool animated);
    void cleanupAfterNavigationMenuHiddenAnimated(bool animated);
    void showNavigationMenuWithVelocity(double velocity, double duration, std::function<void(bool)> completion);
    void hideNavigationMenuWithVelocity(double velocity, double duration, std::function<void(bool)> completion);
    void animate(double velocity, double duration, const std::function<void()>& animations, std::function<void(bool)> completion);
    void applyProgressVisuals(double t);

    std::shared_ptr<VNNavigationMenuViewController> menu_;
    std::shared_ptr<VNNavigationMenuViewControllerDelegate> menuDelegate_;
    std::shared_ptr<VNNavigationController> navigationController_;
    std::weak_ptr<VNNavigationMenuPresenterDataSource> dataSource_;
    std::weak_ptr<VNNavigationMenuPresenterDelegate> delegate_;
    std::weak_ptr<platform::ui::View> view_;
    std::weak_ptr<platform::ui::View> container_;
    platform::ui::ViewPtr overlay_;
    std::shared_ptr<platform::ui::TapGestureRecognizer> overlayTap_;
    std::shared_ptr<platform::ui::PanGestureRecognizer> rightEdge_;
    std::shared_ptr<platform::ui::PanGestureRecognizer> menuPan_;
    platform::ui::Point rightEdgeInitialPoint_;
    platform::ui::Point panInitialPoint_;
    // Without a data source's constraint, the presenter keeps the position itself.
    double ownLeading_ = 0;
    bool showing_ = false;
    bool animating_ = false;
    // Counts the shows that began: a hide that began while the menu was not showing is not
    // waited for, and when its end comes after a show began it must leave the menu shown.
    uint64_t showsBegun_ = 0;
    // Counts the closings begun, so that an opening overtaken by one leaves the menu to it.
    uint64_t hidesBegun_ = 0;
    double lastPanTimeStamp_ = 0;
};
