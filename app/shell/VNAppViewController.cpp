/*
 * Stacks the app's content, the mini player bar and its shadow by computing frames from one
 * number, the constant of the bar's bottom constraint. Hiding, showing and dragging write that
 * number through setMiniPlayerPosition, and layoutContent turns it into frames, also whenever the
 * view itself is laid out. viewDidLoad builds the stack, hides the bar and then, if needed, puts
 * the first-run flow on top; firstRunCoordinatorDidFinish records the flow as seen and fades it
 * out. Collaborators are addressed by position, so the order of the list must match the indices
 * used here.
 */
#include "app/shell/VNAppViewController.h"

#include "app/firstrun/VNFirstRunStorage.h"
#include "app/shell/VNAppAssemblies.h"
#include "app/shell/VNRootViewController.h"
#include "app/ui-kit/VNViewAnimations.h"
#include "app/ui-kit/VNViewCategories.h"
#include "app/ui-kit/VNViewControllerAdditions.h"
#include "kit/device/VNKDeviceFunctions.h"

using namespace platform::ui;

namespace {

// Lays the content out again whenever the window gives the view its size.
class AppContentView : public View {
    VN_CLASS(AppContentView, View)
    std::function<void()> onLayout;
    void layoutSubviews() override {
        if (onLayout) onLayout();
    }
};
}  // namespace

void VNAppViewController::loadView() {
    auto content = std::make_shared<AppContentView>();
    // The controller owns the view and the view holds the callback, so a strong capture would keep
    // both alive for ever. shared_from_this also requires that a shared_ptr already owns the
    // controller when its view loads.
    std::weak_ptr<VNAppViewController> weak = std::static_pointer_cast<VNAppViewController>(shared_from_this());
    content->onLayout = [weak] {
        if (auto self = weak.lock()) self->layoutContent();
    };
    setView(content);
}

VNAppViewController::VNAppViewController(std::vector<platform::di::Instance> collaborators) : collaborators_(std::move(collaborators)) {
    // Reads the member, because the parameter has been moved from by now. An empty list leaves the
    // root controller null, which the later code checks for.
    if (!collaborators_.empty()) rootViewController_ = collaborators_[0].as<VNRootViewController>();
}

VNServicePtr VNAppViewController::service(size_t index) const {
    // An index past the end gives null, so a shorter list only leaves out the services at its
    // missing positions.
    return index < collaborators_.size() ? collaborators_[index].as<platform::runtime::Object>() : nullptr;
}

double VNAppViewController::miniPlayerHeight() { return VNKIsPad() ? 60 : 48; }

uint64_t VNAppViewController::supportedInterfaceOrientations() const {
    return VNKIsPad() ? InterfaceOrientationMaskAll : InterfaceOrientationMaskPortrait;
}

void VNAppViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    auto root = view();
    auto self = std::static_pointer_cast<VNAppViewController>(shared_from_this());
    miniPlayerView_ = std::make_shared<VNMiniPlayerView>();
    miniPlayerView_->init();
    miniPlayerView_->setDelegate(self);
    root->addSubview(miniPlayerView_);
    miniPlayerViewBottomConstraint_ = LayoutConstraint::constraintWithItem(miniPlayerView_, LayoutAttribute::Bottom, LayoutRelation::Equal,
                                                                           root, LayoutAttribute::Bottom, 1, 0);
    miniPlayerViewBottomConstraint_->setActive(true);
    if (rootViewController_) {
        vn_addViewControllerToContainment(*this, rootViewController_, root, [](const ViewPtr&) {
            // Left, right and top on this view, bottom on the mini player's top: laid out by layoutContent.
            return std::vector<std::shared_ptr<LayoutConstraint>>{};
        });
    }
    // Added after the content, because layoutContent places the shadow over the content's lowest
    // points, just above the bar.
    shadowView_ = std::make_shared<VNMiniPlayerShadowView>();
    shadowView_->init();
    root->addSubview(shadowView_);
    layoutContent();
    // miniPlayerHidden_ starts false, so this first call is not taken for a repeat and does move
    // the bar below the edge. The first-run flow comes last, so that its container lies above
    // everything added here.
    setMiniPlayerHidden(true, false, nullptr);
    showFirstRunIfNeeded();
}

void VNAppViewController::showFirstRunIfNeeded() {
    auto storage = collaborators_.size() > 8 ? collaborators_[8].as<VNFirstRunStorage>() : nullptr;
    // Without a storage nothing can tell whether the flow was seen, and it is then not shown.
    if (!storage || storage->hasFirstRunBeenShown()) return;
    auto viewModels = collaborators_.size() > 10 ? collaborators_[10].as<AppProviderHub>() : nullptr;
    auto coordinators = collaborators_.size() > 11 ? collaborators_[11].as<AppProviderHub>() : nullptr;
    auto viewModel = viewModels ? viewModels->firstRunCoordinatorViewModelForSequence(0).as<platform::runtime::Object>() : nullptr;
    auto navigation = std::make_shared<NavigationController>();
    navigation->init();
    auto coordinator = coordinators ? coordinators
                                          ->firstRunCoordinatorWithViewModelNavigationController(platform::foundation::Value(viewModel),
                                                                                                 platform::foundation::Value(navigation))
                                          .as<VNNewFirstRunCoordinator>()
                                    : nullptr;
    // Without a flow to show, nothing covers the app.
    if (!coordinator || !coordinator->navigationController()) return;
    auto root = view();
    auto container = View::createWithFrame(root->bounds());
    container->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
    root->addSubview(container);
    vn_pinToSuperview(container);
    container->layoutIfNeeded();
    // Held weakly: the view tree owns the container, so firstRunContainerView() turns null by
    // itself once the container is removed and released.
    firstRunContainer_ = container;
    coordinator->setFirstRunDelegate(std::static_pointer_cast<VNAppViewController>(shared_from_this()));
    auto flow = coordinator->navigationController();
    vn_addViewControllerToContainment(*this, flow, container, [container](const ViewPtr& child) {
        child->setFrame(container->bounds());
        child->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
        return vn_autoPinEdgesToEdgesOfViewWithInsets(child, container, EdgeInsets{});
    });
    coordinator->transitionToRootViewControllerAnimated(false);
}

void VNAppViewController::firstRunCoordinatorDidFinish(VNNewFirstRunCoordinator& coordinator) {
    // Recorded before the checks below, so the flow counts as seen even when there is no container
    // to fade out.
    if (auto storage = collaborators_.size() > 8 ? collaborators_[8].as<VNFirstRunStorage>() : nullptr) storage->headsUpFirstRunShown();
    auto flow = coordinator.navigationController();
    auto container = flow && flow->isViewLoaded() ? flow->view()->superview() : nullptr;
    if (!container) return;
    // The completion block carries this strong reference, so the coordinator still exists for
    // cleanup() after the quarter-second fade.
    auto finished = std::static_pointer_cast<VNNewFirstRunCoordinator>(coordinator.shared_from_this());
    View::animateWithDuration(
        0.25, 0, 0, [container] { container->setAlpha(0); },
        [flow, container, finished](bool) {
            vn_removeFromContainment(*flow);
            container->removeFromSuperview();
            // The stack kept its coordinator alive while the flow was on screen; both go now.
            finished->cleanup();
        });
}

void VNAppViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    ViewController::attemptRotationToDeviceOrientation();
}

// In a view 800 points high on an iPhone the bar is 48 high: at position 0 its top is 800 - 48 + 0
// = 752, at position 48 it is 800, just out of sight. The content gets the space above the bar. At
// position 100 the top would be 852, and std::min keeps the content at 800.
void VNAppViewController::layoutContent() {
    if (!isViewLoaded()) return;
    auto bounds = view()->bounds();
    double height = miniPlayerHeight();
    double barTop = bounds.size.height - height + miniPlayerPosition();
    miniPlayerView_->setFrame({0, barTop, bounds.size.width, height});
    double shadowHeight = shadowView_->intrinsicContentSize().height;
    shadowView_->setFrame({0, barTop - shadowHeight, bounds.size.width, shadowHeight});
    if (rootViewController_ && rootViewController_->isViewLoaded())
        rootViewController_->view()->setFrame({0, 0, bounds.size.width, std::min(barTop, bounds.size.height)});
}

double VNAppViewController::miniPlayerPosition() const {
    return miniPlayerViewBottomConstraint_ ? miniPlayerViewBottomConstraint_->constant : 0;
}

void VNAppViewController::setMiniPlayerPosition(double position) {
    // Until viewDidLoad has made the constraint there is nowhere to keep a position: setting one
    // does nothing and reading gives 0.
    if (!miniPlayerViewBottomConstraint_) return;
    miniPlayerViewBottomConstraint_->constant = position;
    if (rootViewController_ && rootViewController_->isViewLoaded()) rootViewController_->view()->setNeedsLayout();
    layoutContent();
}

void VNAppViewController::setMiniPlayerHidden(bool hidden, bool animated, std::function<void()> completion) {
    // Loading has to come before the comparison, since viewDidLoad itself changes
    // miniPlayerHidden_.
    if (!isViewLoaded()) view();
    if (hidden == miniPlayerHidden_) {
        if (completion) completion();
        return;
    }
    miniPlayerHidden_ = hidden;
    // Both views are made visible in either direction, so that they can be seen while the bar
    // moves; finish hides them again if the bar is going away.
    vn_setHiddenAnimated(*shadowView_, false, true);
    miniPlayerView_->setHidden(false);
    setMiniPlayerPosition(hidden ? miniPlayerHeight() : 0);
    std::weak_ptr<VNAppViewController> weak = std::static_pointer_cast<VNAppViewController>(shared_from_this());
    auto finish = [weak, hidden, completion](bool) {
        auto self = weak.lock();
        // Once the controller is gone, the completion is not called either.
        if (!self) return;
        // A later request that went the other way owns the bar's look now; this one only
        // reports that it is over.
        if (self->miniPlayerHidden_ == hidden) {
            vn_setHiddenAnimated(*self->shadowView_, hidden, true);
            self->miniPlayerView_->setHidden(hidden);
        }
        if (completion) completion();
    };
    auto layout = [weak] {
        if (auto self = weak.lock()) self->view()->layoutIfNeeded();
    };
    // The same two blocks run in the same order, so an unanimated change is over, completion
    // included, when this returns.
    if (!animated) {
        layout();
        finish(true);
        return;
    }
    View::animateWithDuration(0.25, 0, ViewAnimationOptionCurveEaseIn, layout, finish);
}

// Negative offsets become 0: the bar can be pulled down but not above its resting place.
void VNAppViewController::miniPlayerWasDraggedWithOffset(VNMiniPlayerView&, double offset) { setMiniPlayerPosition(std::max(0.0, offset)); }

void VNAppViewController::miniPlayerDidFinishDragging(VNMiniPlayerView& view) {
    // More than 20 points down counts as a stop: the view finishes the gesture and the bar stays
    // where it was left. At exactly 20 it still springs back to 0.
    if (miniPlayerPosition() > 20) {
        view.handleStopGestureDidFinish();
        return;
    }
    setMiniPlayerPosition(0);
    std::weak_ptr<VNAppViewController> weak = std::static_pointer_cast<VNAppViewController>(shared_from_this());
    View::animateWithSpring(
        0.25, 0, 1, 0, 0,
        [weak] {
            if (auto self = weak.lock()) self->view()->layoutIfNeeded();
        },
        nullptr);
}

void VNAppViewController::miniPlayerViewDidStop(VNMiniPlayerView&) {
    // The root controller hears of it first, then the delegate, which is held weakly and skipped
    // once it is gone. Taps take the same path.
    if (rootViewController_) rootViewController_->headsUpMiniPlayerDidStop();
    if (auto delegate = miniPlayerDelegate_.lock()) delegate->miniPlayerViewControllerDidStop(*this);
}

void VNAppViewController::miniPlayerWasTapped(VNMiniPlayerView&) {
    if (rootViewController_) rootViewController_->headsUpMiniPlayerWasTapped();
    if (auto delegate = miniPlayerDelegate_.lock()) delegate->miniPlayerViewControllerWasTapped(*this);
}
