/*
 * Hooks screen behaviours into a parent controller and lets the parent's appearance and rotation
 * callbacks drive them. Attaching makes the behaviour a child first, because the navigation bar is
 * then looked up through the parent on each use and is null without one. The orientation behaviour
 * re-adjusts a column layout when its orientation is out of date. The hiding behaviour funnels
 * showing, hiding and its timer through one method guarded by its enabled and hidden flags. The
 * blur behaviour keeps its view as a value associated with the bar itself, so behaviours that meet
 * the same bar share one blur.
 */
#include "app/ui-kit/VNBehaviorViewControllers.h"

#include "app/ui-kit/VNAppearance.h"
#include "app/ui-kit/VNCollectionViewFlowLayout.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNViewAnimations.h"
#include "app/ui-kit/VNViewCategories.h"
#include "kit/Foundation/VNKBlockDebouncer.h"
#include "platform/runtime/Idioms.h"

using namespace platform::ui;

namespace {
int64_t behaviorCurrentOrientation() { return static_cast<int64_t>(statusBarOrientation()); }
// Only the address of this constant serves as the key for the associated value; its content is
// never read.
const char blurredBackgroundKey = 0;
}  // namespace

ViewPtr vn_blurredBackgroundView(const NavigationBar& bar) {
    return std::static_pointer_cast<View>(bar.associatedValue(&blurredBackgroundKey));
}

void setVn_blurredBackgroundView(NavigationBar& bar, ViewPtr view) { bar.setAssociatedValue(&blurredBackgroundKey, std::move(view)); }

// --- VNBehaviorViewController ---

void VNBehaviorViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    view()->setFrame(Rect{});
    view()->setHidden(true);
}

void vn_addBehaviorViewController(ViewController& parent, const std::shared_ptr<VNBehaviorViewController>& behavior) {
    // A null behaviour is ignored. The parent must already be owned by a shared_ptr, since
    // shared_from_this below fails otherwise, so this can't be called from a parent's constructor.
    if (!behavior) return;
    parent.addChildViewController(behavior);
    behavior->didMoveToParentViewController(std::static_pointer_cast<ViewController>(parent.shared_from_this()));
    parent.view()->addSubview(behavior->view());
}

// --- VNFlowLayoutOrientationBehaviorViewController ---

std::shared_ptr<VNFlowLayoutOrientationBehaviorViewController> VNFlowLayoutOrientationBehaviorViewController::initWithViewLayout(
    const ViewPtr& contentView, const std::shared_ptr<VNCollectionViewFlowLayout>& layout) {
    auto behavior = vn::make<VNFlowLayoutOrientationBehaviorViewController>();
    // The layout is stored without being adjusted; the first adjustment comes in viewDidLoad. A
    // null layout is accepted, as the adjusting method then does nothing.
    behavior->contentView = contentView;
    behavior->layout_ = layout;
    return behavior;
}

void VNFlowLayoutOrientationBehaviorViewController::updateLayout(const std::shared_ptr<VNCollectionViewFlowLayout>& layout) {
    layout_ = layout;
    adjustFlowLayoutToInterfaceOrientation(behaviorCurrentOrientation());
}

void VNFlowLayoutOrientationBehaviorViewController::adjustFlowLayoutToInterfaceOrientation(int64_t orientation) {
    if (layout_) layout_->adjustFlowLayoutForInterfaceOrientation(orientation);
}

void VNFlowLayoutOrientationBehaviorViewController::viewDidLoad() {
    VNBehaviorViewController::viewDidLoad();
    adjustFlowLayoutToInterfaceOrientation(behaviorCurrentOrientation());
}

void VNFlowLayoutOrientationBehaviorViewController::viewWillAppear(bool animated) {
    VNBehaviorViewController::viewWillAppear(animated);
    // The orientation can change while the screen is away, so it is compared again here. A layout
    // that already matches is left alone.
    if (layout_ && layout_->currentOrientation() != behaviorCurrentOrientation())
        adjustFlowLayoutToInterfaceOrientation(behaviorCurrentOrientation());
}

void VNFlowLayoutOrientationBehaviorViewController::willRotateToInterfaceOrientationDuration(InterfaceOrientation, double) {
    // The block holds its own pointer to the view, so replacing contentView meanwhile doesn't
    // change which view fades out.
    auto view = contentView;
    vn_animateWithAnimations([view] {
        if (view) view->setAlpha(0);
    });
}

void VNFlowLayoutOrientationBehaviorViewController::didRotateFromInterfaceOrientation(InterfaceOrientation) {
    // The layout is adjusted before the fade-in starts, while the content is still faded out from
    // the start of the rotation. The other order would show the columns rearranging.
    adjustFlowLayoutToInterfaceOrientation(behaviorCurrentOrientation());
    auto view = contentView;
    vn_animateWithAnimations([view] {
        if (view) view->setAlpha(1);
    });
}

// --- VNHideUIBehaviorViewController ---

void VNHideUIBehaviorViewController::init() {
    VNBehaviorViewController::init();
    // The other methods use the debouncer without a null check, so init must run before any of
    // them. Creation starts no countdown, although both flags default to true; that takes a call
    // to scheduleAutoHide, directly or through a setter.
    debouncer_ = VNKBlockDebouncer::create();
    debouncer_->setDelay(4.0);
}

VNHideUIBehaviorViewController::~VNHideUIBehaviorViewController() {
    // Drops a hide that is still waiting. The check covers an object destroyed before init ran.
    if (debouncer_) debouncer_->dismissBlock();
}

std::shared_ptr<NavigationController> VNHideUIBehaviorViewController::navigationController() const {
    if (!shouldHandleNavigationBar) return nullptr;
    auto parent = parentViewController();
    return parent ? enclosingNavigationController(*parent) : nullptr;
}

std::shared_ptr<NavigationBar> VNHideUIBehaviorViewController::navigationBar() const {
    auto navigation = navigationController();
    return navigation ? navigationBarOf(*navigation) : nullptr;
}

void VNHideUIBehaviorViewController::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    if (enabled) {
        // The flag goes up before scheduling because scheduleAutoHide does nothing while enabled_
        // is false.
        enabled_ = true;
        if (autoHideEnabled_) scheduleAutoHide();
        return;
    }
    cancelPreviousAutoHide();
    // The controls are brought back while enabled_ is still true, since setControlsHiddenAnimated
    // returns at once when it is false. Clearing the flag first would leave hidden controls
    // hidden.
    setControlsHiddenAnimated(false, true);
    enabled_ = false;
}

void VNHideUIBehaviorViewController::setAutoHideEnabled(bool enabled) {
    // There is no early return for an unchanged value: passing true again restarts the countdown.
    autoHideEnabled_ = enabled;
    if (enabled)
        scheduleAutoHide();
    else
        cancelPreviousAutoHide();
}

void VNHideUIBehaviorViewController::scheduleAutoHide() {
    if (!enabled_ || !autoHideEnabled_) return;
    cancelPreviousAutoHide();
    // The debouncer belongs to this object and holds the block, so a strong pointer in the block
    // would keep the object alive until the block is gone.
    std::weak_ptr<VNHideUIBehaviorViewController> weak = std::static_pointer_cast<VNHideUIBehaviorViewController>(shared_from_this());
    debouncer_->callBlock([weak] {
        if (auto strong = weak.lock()) strong->setControlsHiddenAnimated(true, true);
    });
}

void VNHideUIBehaviorViewController::cancelPreviousAutoHide() { debouncer_->dismissBlock(); }

void VNHideUIBehaviorViewController::setNeedsStatusBarAppearanceUpdateWithoutAnimation() {
    statusBarUpdateAnimation = 0;
    setNeedsStatusBarAppearanceUpdate(*this);
}

void VNHideUIBehaviorViewController::setControlsHiddenAnimated(bool hidden, bool animated) {
    if (!enabled_) return;
    // Any request cancels the pending hide, even one that then changes nothing.
    cancelPreviousAutoHide();
    if (hidden == controlsHidden_) return;
    controlsHidden_ = hidden;
    auto bar = navigationBar();
    // hideNavigationBar may have taken the bar out altogether. It returns at alpha 0 so that the
    // change below can fade it in instead of having it pop up.
    if (!hidden && bar && bar->isHidden()) {
        bar->setAlpha(0);
        bar->setHidden(false);
    }
    // Set before the change runs, because the status bar update inside it reads this value through
    // preferredStatusBarUpdateAnimation.
    statusBarUpdateAnimation = animated ? 2 : 0;
    // Hiding sets the constant to the view's own height and showing sets it back to 0: a 50-point
    // bottom view gives 50, then 0. The new constants take effect in the layoutIfNeeded of the
    // change, which is what makes the movement part of the animation.
    if (bottomViewConstraint) bottomViewConstraint->constant = hidden && bottomView ? vn_frameHeight(*bottomView) : 0;
    if (topViewConstraint) topViewConstraint->constant = hidden && topView ? vn_frameHeight(*topView) : 0;
    auto self = std::static_pointer_cast<VNHideUIBehaviorViewController>(shared_from_this());
    auto parent = parentViewController();
    auto change = [self, bar, parent, hidden] {
        setNeedsStatusBarAppearanceUpdate(*self);
        double alpha = hidden ? 0 : 1;
        if (bar) bar->setAlpha(alpha);
        if (self->topView) self->topView->setAlpha(alpha);
        if (self->bottomView) self->bottomView->setAlpha(alpha);
        if (parent) parent->view()->layoutIfNeeded();
    };
    if (animated)
        View::animateWithDuration(0.25, 0, 0, change, nullptr);
    else
        change();
    // Controls that have just been shown start a new countdown, if auto-hide is on.
    if (!hidden) scheduleAutoHide();
}

void VNHideUIBehaviorViewController::hideNavigationBar(bool clearAlpha) {
    auto bar = navigationBar();
    if (!bar) return;
    bar->setHidden(true);
    if (clearAlpha) bar->setAlpha(0);
}

void VNHideUIBehaviorViewController::viewWillAppear(bool animated) {
    VNBehaviorViewController::viewWillAppear(animated);
    if (enabled_ && controlsHidden_) setNeedsStatusBarAppearanceUpdateWithoutAnimation();
}

void VNHideUIBehaviorViewController::viewWillDisappear(bool animated) {
    VNBehaviorViewController::viewWillDisappear(animated);
    if (!enabled_ || !controlsHidden_) return;
    // The status bar changes without animation and the bar is hidden outright, not just made
    // transparent. A later show finds it hidden and fades it in from alpha 0.
    setNeedsStatusBarAppearanceUpdateWithoutAnimation();
    hideNavigationBar(true);
}

void VNHideUIBehaviorViewController::willRotateToInterfaceOrientationDuration(InterfaceOrientation, double) {
    if (!enabled_) return;
    // The alpha is left as it is before the rotation and set to 0 only after it, in
    // didRotateFromInterfaceOrientation. Hiding is repeated there in case the bar was brought back
    // during the rotation.
    if (controlsHidden_) hideNavigationBar(false);
    setNeedsStatusBarAppearanceUpdateWithoutAnimation();
}

void VNHideUIBehaviorViewController::didRotateFromInterfaceOrientation(InterfaceOrientation) {
    if (!enabled_) return;
    if (controlsHidden_) hideNavigationBar(true);
    setNeedsStatusBarAppearanceUpdateWithoutAnimation();
}

// --- VNBlurredNavBarBehaviorViewController ---

std::shared_ptr<NavigationBar> VNBlurredNavBarBehaviorViewController::navigationBar() const {
    auto parent = parentViewController();
    auto navigation = parent ? enclosingNavigationController(*parent) : nullptr;
    return navigation ? navigationBarOf(*navigation) : nullptr;
}

void VNBlurredNavBarBehaviorViewController::viewWillAppear(bool animated) {
    VNBehaviorViewController::viewWillAppear(animated);
    configureNavigationBar();
}

void VNBlurredNavBarBehaviorViewController::viewDidAppear(bool animated) {
    VNBehaviorViewController::viewDidAppear(animated);
    // Repeats the work of viewWillAppear; when the blur already exists this only sends it behind
    // the bar's other subviews again.
    configureNavigationBar();
}

void VNBlurredNavBarBehaviorViewController::viewDidDisappear(bool animated) {
    VNBehaviorViewController::viewDidDisappear(animated);
    auto parent = parentViewController();
    auto navigation = parent ? enclosingNavigationController(*parent) : nullptr;
    // The blur goes only when the whole navigation controller is being dismissed. When another
    // screen merely covers this one, the bar keeps it.
    if (navigation && navigation->isBeingDismissed()) resetNavigationBar();
}

ViewPtr VNBlurredNavBarBehaviorViewController::currentBlurredBackgroundView() const {
    auto bar = navigationBar();
    return bar ? vn_blurredBackgroundView(*bar) : nullptr;
}

void VNBlurredNavBarBehaviorViewController::configureNavigationBar() {
    auto bar = navigationBar();
    if (!bar) return;
    // One blur per bar: an existing one is reused, so repeated calls don't stack several.
    if (auto existing = vn_blurredBackgroundView(*bar)) {
        sendSubviewToBack(*bar, existing);
        return;
    }
    double h = VNMeasures::defaultStatusBarHeight();
    Rect bounds = bar->bounds();
    auto blur = std::make_shared<VisualEffectView>(std::make_shared<BlurEffect>(BlurEffectStyle::Dark));
    blur->init();
    // The blur reaches up behind the status bar. With a 20-point status bar and a bar 320 by 44 at
    // origin 0, its frame starts at y = -20 and is 64 high.
    blur->setFrame(Rect{{bounds.origin.x, bounds.origin.y - h}, {bounds.size.width, bounds.size.height + h}});
    blur->setAutoresizingMask(18);
    blur->setUserInteractionEnabled(false);
    // Empty images and a clear colour take away the bar's own background and shadow line, which
    // would otherwise cover or edge the blur.
    bar->setBackgroundImageForBarMetrics(vn::make<EmptyImage>(), BarMetrics::Default);
    bar->setShadowImage(vn::make<EmptyImage>());
    bar->setBackgroundColor(Color::clearColor());
    bar->setTranslucent(true);
    bar->addSubview(blur);
    sendSubviewToBack(*bar, blur);
    setVn_blurredBackgroundView(*bar, blur);
}

void VNBlurredNavBarBehaviorViewController::resetNavigationBar() {
    if (auto bar = navigationBar())
        if (auto blur = vn_blurredBackgroundView(*bar)) {
            blur->removeFromSuperview();
            // Forgetting the view lets a later configureNavigationBar build a new one instead of
            // reordering a view that is no longer in the bar.
            setVn_blurredBackgroundView(*bar, nullptr);
        }
    // Runs even when no bar or blur was found.
    VNAppearanceManager::setUpNavigationBarAppearance();
}
