/*
 * Runs view controllers and the navigation stack built on them: lazy view loading, containment,
 * modal presentation, dismissal and appearance callbacks. A presenter holds what it presents
 * strongly and is pointed back to weakly, as are parents and children, so the links form no
 * ownership cycles. Dismissal runs the registered hooks, picks the presenter, optionally hands
 * over to a transition, then unlinks and removes views in finishDismissal. The navigation
 * controller changes its stack first and then calls showTop, which swaps views and refreshes the
 * bar. Hooks are process-wide; they are copied under their mutex and called after it is released.
 */
#include "platform/ui/ViewController.h"

#include "platform/ui/NibRegistry.h"
#include "platform/ui/Transition.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <atomic>

namespace platform::ui {

namespace {

// Running a copy of a list outside the lock lets a hook register another hook, or load or dismiss
// another controller, without blocking on m. A hook added during a run is first called at the next
// event.
struct ViewControllerHooks {
    std::mutex m;
    std::vector<ViewController::DismissHook> dismiss;
    std::vector<ViewController::AppearHook> appear;
    std::vector<ViewController::LoadHook> load;
};

ViewControllerHooks& viewControllerHooks() {
    // Allocated once and not deleted, so the lists stay usable by code that runs during static
    // destruction.
    static ViewControllerHooks* hooks = new ViewControllerHooks;
    return *hooks;
}

constexpr Size kFormSheetSize{540, 620};

std::mutex statusBarHookMutex;
ViewController::StatusBarStyleHook& statusBarHook() {
    static ViewController::StatusBarStyleHook* hook = new ViewController::StatusBarStyleHook;
    return *hook;
}

// What a transition shows of a controller: the window's child that holds its view.
std::shared_ptr<View> screenOf(const std::shared_ptr<ViewController>& controller, const std::shared_ptr<Window>& window) {
    // The loaded check comes first because view() would otherwise create a view just to look for
    // it.
    if (!controller || !controller->isViewLoaded()) return nullptr;
    auto view = controller->view();
    // Climbs until the parent is the window. For a controller inside a navigation controller this
    // yields the view of the outermost container, not the controller's own. A chain that ends
    // before the window gives null.
    while (view) {
        auto parent = view->superview();
        if (!parent || parent.get() == window.get()) return parent ? view : nullptr;
        view = parent;
    }
    return nullptr;
}

}  // namespace

// The delegate is held weakly: its owner must keep it alive until the transition asks for it,
// otherwise this returns null and presentation goes unanimated.
std::shared_ptr<ViewControllerTransitioningDelegate> ViewController::transitioningDelegate() const {
    std::lock_guard g(m_);
    return transitioningDelegate_.lock();
}

void ViewController::setTransitioningDelegate(const std::shared_ptr<ViewControllerTransitioningDelegate>& delegate) {
    std::lock_guard g(m_);
    transitioningDelegate_ = delegate;
}

// The hook is asked at each call and may decline by returning an empty optional, which falls
// through to Default like having no hook.
StatusBarStyle ViewController::preferredStatusBarStyle() const {
    StatusBarStyleHook hook;
    {
        std::lock_guard g(statusBarHookMutex);
        hook = statusBarHook();
    }
    if (hook)
        if (auto style = hook(*this)) return *style;
    return StatusBarStyle::Default;
}

// There is one slot, so a new hook replaces the previous one and an empty function restores the
// default style.
void ViewController::setStatusBarStyleHook(StatusBarStyleHook hook) {
    std::lock_guard g(statusBarHookMutex);
    statusBarHook() = std::move(hook);
}

std::shared_ptr<ViewController> ViewController::parentViewController() const {
    std::lock_guard g(m_);
    return parent_.lock();
}

std::shared_ptr<ViewController> ViewController::presentingViewController() const {
    std::lock_guard g(m_);
    return presenting_.lock();
}

std::shared_ptr<ViewController> ViewController::presentedViewController() const {
    std::lock_guard g(m_);
    return presented_;
}

std::vector<std::shared_ptr<ViewController>> ViewController::childViewControllers() const {
    std::lock_guard g(m_);
    return children_;
}

// Detaching first keeps a child in one parent's list at a time. Adding a child again to the same
// parent moves it to the end instead of duplicating it. Null and the controller itself are
// ignored.
void ViewController::addChildViewController(const std::shared_ptr<ViewController>& child) {
    if (!child || child.get() == this) return;
    child->removeFromParentViewController();
    // Called with no lock held and before parent_ is set, so an override that asks for its parent
    // gets null here.
    child->willMoveToParentViewController(std::static_pointer_cast<ViewController>(shared_from_this()));
    {
        // The child's lock is released before this controller's is taken. Holding both could
        // deadlock against a thread that locks the same two in the opposite order.
        std::lock_guard g(child->m_);
        child->parent_ = std::static_pointer_cast<ViewController>(shared_from_this());
    }
    std::lock_guard g(m_);
    children_.push_back(child);
}

// Clears the link on this side first, then the entry in the parent's list, under one lock at a
// time. Without a living parent there is nothing more to do, so repeated calls are harmless.
void ViewController::removeFromParentViewController() {
    std::shared_ptr<ViewController> parent;
    {
        std::lock_guard g(m_);
        parent = parent_.lock();
        parent_.reset();
    }
    if (!parent) return;
    std::lock_guard g(parent->m_);
    auto& siblings = parent->children_;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [this](const auto& c) { return c.get() == this; }), siblings.end());
}

void ViewController::presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                                           std::function<void()> completion) {
    if (!controller) return;
    {
        // Both links are recorded even when nothing can be shown, so a presenter that is off
        // screen still reports its presented controller and completion still runs.
        std::lock_guard g(controller->m_);
        controller->presenting_ = std::static_pointer_cast<ViewController>(shared_from_this());
    }
    {
        std::lock_guard g(m_);
        presented_ = controller;
    }
    // On screen only when the presenter is.
    std::shared_ptr<Window> window;
    // Asking view() directly would force the presenter's view to load.
    if (isViewLoaded()) window = view()->window();
    if (window) {
        auto presentedView = controller->view();
        Rect area = window->bounds();
        // A form sheet is centred only in a window wider than the sheet. In a 1024 by 768 window
        // its origin is (1024 - 540) / 2 = 242 and (768 - 620) / 2 = 74; a window 540 wide or less
        // is filled instead.
        if (controller->modalPresentationStyle() == ModalPresentationStyle::FormSheet && area.size.width > kFormSheetSize.width)
            presentedView->setFrame(
                Rect{{(area.size.width - kFormSheetSize.width) / 2, (area.size.height - kFormSheetSize.height) / 2}, kFormSheetSize});
        else
            presentedView->setFrame(area);
        // The completion below captures this strong reference, which keeps the presenter alive
        // until the transition ends.
        auto self = std::static_pointer_cast<ViewController>(shared_from_this());
        auto delegate = animated ? controller->transitioningDelegate() : nullptr;
        auto animator = delegate ? delegate->animationControllerForPresentedController(controller, self, self) : nullptr;
        if (animator) {
            // The first half of the appearance pair is sent before the animator starts; the second
            // waits for a completed transition.
            controller->notifyViewWillAppear(true);
            ViewControllerContextTransitioning::Setup setup;
            setup.containerView = window;
            setup.from = self;
            setup.to = controller;
            setup.fromView = screenOf(self, window);
            setup.toView = presentedView;
            setup.initialFrameOfFrom = area;
            setup.animator = animator;
            setup.completion = [self, controller, completion = std::move(completion)](bool completed) {
                // A cancelled presentation is undone through the dismissal path, which clears both
                // links and takes the view out if it was added. The caller's completion is not
                // run.
                if (!completed) {
                    self->finishDismissal(self, nullptr);
                    return;
                }
                controller->notifyViewDidAppear(true);
                if (completion) completion();
            };
            animator->animateTransition(std::make_shared<ViewControllerContextTransitioning>(std::move(setup)));
            // Must return here: completion has been moved into the transition and the plain path
            // below would add the view at once.
            return;
        }
        // Also reached when animation was requested but no delegate or animator exists, hence the
        // callbacks report false.
        controller->notifyViewWillAppear(false);
        window->addSubview(presentedView);
        controller->notifyViewDidAppear(false);
    }
    if (completion) completion();
}

// Hooks run before any link changes, so they can still see who presents whom. They also run when
// there turns out to be nothing to dismiss.
void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
    std::vector<DismissHook> hooks;
    {
        auto& all = viewControllerHooks();
        std::lock_guard g(all.m);
        hooks = all.dismiss;
    }
    for (const auto& hook : hooks) hook(*this, animated);
    performDismissal(animated, std::move(completion));
}

void ViewController::performDismissal(bool animated, std::function<void()> completion) {
    std::shared_ptr<ViewController> presenter;
    {
        std::lock_guard g(m_);
        // A controller that presents something dismisses that; otherwise it asks its own presenter
        // to dismiss it. With A presenting B and B presenting C, the call on C or on B removes C,
        // while the call on A removes B together with C.
        presenter = presented_ ? std::static_pointer_cast<ViewController>(shared_from_this()) : presenting_.lock();
    }
    // With no presenter, each of the following values ends up null and finishDismissal merely runs
    // the completion.
    auto presented = presenter ? presenter->presentedViewController() : nullptr;
    auto delegate = animated && presented ? presented->transitioningDelegate() : nullptr;
    auto animator = delegate ? delegate->animationControllerForDismissedController(presented) : nullptr;
    auto window = presented && presented->isViewLoaded() ? presented->view()->window() : nullptr;
    // An animator alone is not enough: a presented view outside a window has nothing to animate
    // in, so it is dismissed directly.
    if (animator && window) {
        auto interactor = delegate->interactionControllerForDismissal(animator);
        ViewControllerContextTransitioning::Setup setup;
        setup.containerView = window;
        setup.from = presented;
        setup.to = presenter;
        setup.fromView = screenOf(presented, window);
        setup.toView = screenOf(presenter, window);
        setup.initialFrameOfFrom = presented->view()->frame();
        setup.interactive = interactor != nullptr;
        setup.animator = animator;
        // The links stay in place until the transition reports its end. A cancelled one therefore
        // leaves the controller presented and drops the caller's completion. The lambda is mutable
        // so that it can move the captured completion out.
        setup.completion = [presenter, completion = std::move(completion)](bool completed) mutable {
            if (completed) presenter->finishDismissal(presenter, std::move(completion));
        };
        auto context = std::make_shared<ViewControllerContextTransitioning>(std::move(setup));
        // With an interactor, the context goes to it and the animator is not started from here.
        if (interactor)
            interactor->startInteractiveTransition(context);
        else
            animator->animateTransition(context);
        return;
    }
    finishDismissal(presenter, std::move(completion));
}

// Works on the presenter passed in, not on this, and accepts null, in which case only the
// completion runs.
void ViewController::finishDismissal(const std::shared_ptr<ViewController>& presenter, std::function<void()> completion) {
    if (presenter) {
        std::shared_ptr<ViewController> gone;
        {
            std::lock_guard g(presenter->m_);
            // Moving the pointer out empties presented_, so a second call finds nothing to remove.
            // The local reference keeps the controller alive through the callbacks below.
            gone = std::move(presenter->presented_);
        }
        if (gone) {
            // What the dismissed controller presented goes with it, the topmost first: left
            // behind, it would stay on screen over a presenter that has gone, and the dismissed
            // one would still be presenting when it hears it disappears.
            if (gone->presentedViewController()) gone->finishDismissal(gone, nullptr);
            {
                std::lock_guard g(gone->m_);
                gone->presenting_.reset();
            }
            // A controller whose view was never put on screen gets no disappearance callbacks.
            if (gone->isViewLoaded() && gone->view()->superview()) {
                // Set just around the callbacks, so they can tell a dismissal from being covered
                // or popped.
                gone->beingDismissed_ = true;
                gone->notifyViewWillDisappear(false);
                gone->view()->removeFromSuperview();
                gone->notifyViewDidDisappear(false);
                gone->beingDismissed_ = false;
            }
        }
    }
    if (completion) completion();
}

// Uses the first view among the instantiated objects and skips objects of other kinds. Without a
// nib name, or without a view in it, view_ stays empty and view() supplies a plain one.
void ViewController::loadView() {
    if (!nibName_) return;
    auto self = shared_from_this();
    for (auto& object : NibRegistry::instantiate(*nibName_, self))
        if (auto view = std::dynamic_pointer_cast<View>(object)) {
            setView(view);
            return;
        }
}

// Loads on first use and does not return null. An override of loadView must not call this before
// it has called setView: view_ would still be empty and loadView would be entered again.
std::shared_ptr<View> ViewController::view() {
    {
        std::lock_guard g(m_);
        if (view_) return view_;
    }
    // Called without the lock because loadView reaches setView, which locks m_ itself.
    loadView();
    std::shared_ptr<View> made;
    {
        std::lock_guard g(m_);
        if (!view_) view_ = std::make_shared<View>();
        made = view_;
    }
    made->setViewController(std::static_pointer_cast<ViewController>(shared_from_this()));
    std::vector<LoadHook> hooks;
    {
        auto& all = viewControllerHooks();
        std::lock_guard g(all.m);
        hooks = all.load;
    }
    // view_ is already set here, so the load hooks and viewDidLoad can call view() without
    // starting another load. The hooks come before viewDidLoad.
    for (const auto& hook : hooks) hook(*this);
    viewDidLoad();
    return made;
}

// A view set from outside before the first view() call counts as loaded, so loadView, the load
// hooks and viewDidLoad are not run for it. Setting null makes the next view() load again.
void ViewController::setView(const std::shared_ptr<View>& view) {
    {
        std::lock_guard g(m_);
        view_ = view;
    }
    if (view) view->setViewController(std::static_pointer_cast<ViewController>(shared_from_this()));
}

bool ViewController::isViewLoaded() const {
    std::lock_guard g(m_);
    return view_ != nullptr;
}

std::optional<std::string> ViewController::title() const {
    std::lock_guard g(m_);
    return title_;
}

void ViewController::setTitle(std::optional<std::string> title) {
    std::lock_guard g(m_);
    title_ = std::move(title);
}

// Children whose views are inside this controller's view hear the callbacks after it, as the
// platform forwards appearance automatically.
void ViewController::forwardAppearance(void (ViewController::*notify)(bool), bool animated) {
    if (!isViewLoaded()) return;
    auto own = view();
    // Iterates over a copy of the child list, so a callback may add or remove children. The
    // function passed in is itself a notify method, which is how the event reaches grandchildren.
    for (auto& child : childViewControllers())
        if (child->isViewLoaded() && child->view()->isDescendantOfView(*own)) (child.get()->*notify)(animated);
}

void ViewController::notifyViewWillAppear(bool animated) {
    viewWillAppear(animated);
    forwardAppearance(&ViewController::notifyViewWillAppear, animated);
}

// Order matters to listeners: the controller's own override, then the hooks for it, then its
// children, each of which runs the same sequence.
void ViewController::notifyViewDidAppear(bool animated) {
    viewDidAppear(animated);
    std::vector<AppearHook> hooks;
    {
        auto& all = viewControllerHooks();
        std::lock_guard g(all.m);
        hooks = all.appear;
    }
    for (const auto& hook : hooks) hook(*this, animated);
    forwardAppearance(&ViewController::notifyViewDidAppear, animated);
}

void ViewController::notifyViewWillDisappear(bool animated) {
    viewWillDisappear(animated);
    forwardAppearance(&ViewController::notifyViewWillDisappear, animated);
}

void ViewController::notifyViewDidDisappear(bool animated) {
    viewDidDisappear(animated);
    forwardAppearance(&ViewController::notifyViewDidDisappear, animated);
}

// Dismiss hooks run in the order they were added.
void ViewController::addDismissHook(DismissHook hook) {
    auto& all = viewControllerHooks();
    std::lock_guard g(all.m);
    all.dismiss.push_back(std::move(hook));
}

void ViewController::addViewDidAppearHook(AppearHook hook) {
    auto& all = viewControllerHooks();
    std::lock_guard g(all.m);
    all.appear.push_back(std::move(hook));
}

void ViewController::addViewDidLoadHook(LoadHook hook) {
    auto& all = viewControllerHooks();
    std::lock_guard g(all.m);
    all.load.push_back(std::move(hook));
}

void ViewController::setModalPresentationStyle(ModalPresentationStyle style) {
    modalStyle_ = style;
    // The cached object's type depends on the style, so it is dropped and rebuilt on next use.
    // Settings made on the earlier object are not carried over, even if the style is unchanged.
    presentationController_.reset();
}

std::shared_ptr<PresentationController> ViewController::presentationController() {
    if (!presentationController_) {
        if (modalStyle_ == ModalPresentationStyle::Popover)
            presentationController_ = std::make_shared<PopoverPresentationController>();
        else
            presentationController_ = std::make_shared<PresentationController>();
    }
    return presentationController_;
}

NavigationItem& ViewController::navigationItem() {
    if (!navigationItem_) navigationItem_ = std::make_shared<NavigationItem>();
    return *navigationItem_;
}

// Finds the nearest enclosing navigation controller. The search starts at the parent, so a
// navigation controller does not find itself.
std::shared_ptr<NavigationController> ViewController::navigationController() const {
    for (auto parent = parentViewController(); parent; parent = parent->parentViewController())
        if (auto navigation = std::dynamic_pointer_cast<NavigationController>(parent)) return navigation;
    return nullptr;
}

namespace {
std::mutex rotationMutex;
ViewController::RotationHook& rotationHook() {
    static ViewController::RotationHook* hook = new ViewController::RotationHook;
    return *hook;
}
std::atomic<int> rotationAttemptCount{0};

// An empty answer stands for having no hook; each caller fills in its own default. A hook that
// sets only the orientations leaves shouldAutorotate true.
ViewController::RotationAnswer rotationAnswerFor(const ViewController& controller) {
    ViewController::RotationHook hook;
    {
        std::lock_guard g(rotationMutex);
        hook = rotationHook();
    }
    return hook ? hook(controller) : ViewController::RotationAnswer{};
}
}  // namespace

bool ViewController::shouldAutorotate() const { return rotationAnswerFor(*this).shouldAutorotate.value_or(true); }

uint64_t ViewController::supportedInterfaceOrientations() const {
    return rotationAnswerFor(*this).supportedInterfaceOrientations.value_or(InterfaceOrientationMaskAllButUpsideDown);
}

void ViewController::setRotationHook(RotationHook hook) {
    std::lock_guard g(rotationMutex);
    rotationHook() = std::move(hook);
}

void ViewController::attemptRotationToDeviceOrientation() { ++rotationAttemptCount; }
int ViewController::rotationAttempts() { return rotationAttemptCount.load(); }

// --- NavigationController ---

std::shared_ptr<NavigationController> NavigationController::createWithRootViewController(const std::shared_ptr<ViewController>& root) {
    auto navigation = std::make_shared<NavigationController>();
    // Runs after make_shared because adding children needs shared_from_this, which works only once
    // a shared_ptr owns the object.
    navigation->init();
    if (root) navigation->setViewControllers({root}, false);
    return navigation;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::viewControllers() const { return stack_; }

std::shared_ptr<ViewController> NavigationController::topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }

// Going from {A, B} to {A, C} detaches B, leaves A attached, adds C and then swaps B's view for
// C's. Null entries are skipped.
void NavigationController::setViewControllers(const std::vector<std::shared_ptr<ViewController>>& controllers, bool) {
    auto previous = topViewController();
    for (auto& old : stack_)
        if (std::find(controllers.begin(), controllers.end(), old) == controllers.end()) old->removeFromParentViewController();
    stack_.clear();
    for (auto& controller : controllers) {
        if (!controller) continue;
        stack_.push_back(controller);
        // A controller that stays keeps its parent link; adding it again would detach it and
        // repeat the willMove callback.
        if (controller->parentViewController().get() != this) addChildViewController(controller);
    }
    showTop(previous);
}

void NavigationController::pushViewController(const std::shared_ptr<ViewController>& controller, bool) {
    if (!controller) return;
    auto previous = topViewController();
    stack_.push_back(controller);
    addChildViewController(controller);
    showTop(previous);
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool) {
    // The root stays: with one controller or none, nothing is popped.
    if (stack_.size() < 2) return nullptr;
    auto gone = stack_.back();
    stack_.pop_back();
    showTop(gone);
    // Detached only after showTop, so that the controller can still reach navigationController()
    // in its disappearance callbacks.
    gone->removeFromParentViewController();
    return gone;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(bool animated) {
    if (stack_.empty()) return {};
    return popToViewController(stack_.front(), animated);
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(const std::shared_ptr<ViewController>& controller,
                                                                                       bool) {
    auto at = std::find(stack_.begin(), stack_.end(), controller);
    // An unknown controller, or one already on top, changes nothing. With {A, B, C, D}, going to B
    // returns {C, D}.
    if (at == stack_.end() || at + 1 == stack_.end()) return {};
    auto previous = topViewController();
    // Copied before the erase, which keeps the removed controllers alive for the callbacks and the
    // return value.
    std::vector<std::shared_ptr<ViewController>> gone(at + 1, stack_.end());
    stack_.erase(at + 1, stack_.end());
    showTop(previous);
    for (auto& old : gone) old->removeFromParentViewController();
    return gone;
}

namespace {
// Together these place the bar between y = 20 and y = 64 of the container.
constexpr double kBarTop = 20;
constexpr double kBarHeight = 44;

// The top controller's bar items, right items from the right edge inwards, left items from the
// left edge.
class NavigationBarItemsView : public View {
    VN_CLASS(NavigationBarItemsView, View)
};

// Keeps the top controller's view filling the stack's view, the bar items over its top.
class NavigationContainerView : public View {
    VN_CLASS(NavigationContainerView, View)
    void layoutSubviews() override {
        // The bar is recognised by its class name, so the string has to follow any renaming of the
        // class above; otherwise the bar would be stretched over the whole container. Content
        // fills all of the bounds, including the part under the bar.
        for (auto& child : subviews()) {
            if (child->isKindOfClassNamed("NavigationBarItemsView"))
                child->setFrame({0, kBarTop, bounds().size.width, kBarHeight});
            else
                child->setFrame(bounds());
        }
    }
};

// A bar item without a custom view shows as a button with its title.
std::shared_ptr<View> viewForItem(const BarButtonItemPtr& item) {
    // A custom view keeps its own size and gets no action wired here.
    if (auto custom = item->customView()) return custom;
    auto button = std::make_shared<Button>();
    button->setTitleForState(item->title().value_or(""), ControlStateNormal);
    // Held weakly so the button does not keep its item alive. Enabled state and action are read at
    // the tap, so later changes to them apply to an existing button.
    std::weak_ptr<BarButtonItem> weakItem = item;
    button->addActionForControlEvents(
        [weakItem](Control&) {
            auto strong = weakItem.lock();
            if (strong && strong->isEnabled() && strong->action) strong->action(*strong);
        },
        ControlEventTouchUpInside);
    button->setFrame({0, 0, 44, kBarHeight});
    return button;
}
}  // namespace

// Rebuilds the bar from the top controller's items instead of updating it, and removes it when
// there are none. Does nothing before the view is loaded; viewDidLoad calls it then.
void NavigationController::refreshBarItems() {
    if (!isViewLoaded()) return;
    auto top = topViewController();
    bool hasItems = top && (!top->navigationItem().rightBarButtonItems().empty() || !top->navigationItem().leftBarButtonItems().empty());
    if (!hasItems) {
        if (barItems_) barItems_->removeFromSuperview();
        barItems_.reset();
        return;
    }
    if (!barItems_) barItems_ = std::make_shared<NavigationBarItemsView>();
    auto container = view();
    double width = container->bounds().size.width;
    barItems_->setFrame({0, kBarTop, width, kBarHeight});
    for (auto& old : barItems_->subviews()) old->removeFromSuperview();
    // Each right item moves the edge inwards by its own width: at width 320, two 44-wide buttons
    // land at x = 276 and x = 232. The first item in the list is the outermost.
    double right = width;
    for (const auto& item : top->navigationItem().rightBarButtonItems()) {
        auto itemView = viewForItem(item);
        auto frame = itemView->frame();
        right -= frame.size.width;
        itemView->setFrame({right, 0, frame.size.width, frame.size.height});
        barItems_->addSubview(itemView);
    }
    double left = 0;
    for (const auto& item : top->navigationItem().leftBarButtonItems()) {
        auto itemView = viewForItem(item);
        auto frame = itemView->frame();
        itemView->setFrame({left, 0, frame.size.width, frame.size.height});
        left += frame.size.width;
        barItems_->addSubview(itemView);
    }
    // Repeated at each refresh because showTop may just have added a content view that the bar has
    // to lie over.
    container->addSubview(barItems_);
}

void NavigationController::loadView() { setView(std::make_shared<NavigationContainerView>()); }

void NavigationController::viewDidLoad() {
    ViewController::viewDidLoad();
    // Picks up a controller pushed before the view existed, when showTop had no container to put
    // it in. No appearance callbacks are sent here; they are forwarded when the navigation
    // controller itself appears.
    if (auto top = topViewController()) view()->addSubview(top->view());
    refreshBarItems();
}

// Expects the stack to be changed already and previous to be the top from before the change.
void NavigationController::showTop(const std::shared_ptr<ViewController>& previous) {
    auto top = topViewController();
    if (top && top != previous) {
        std::weak_ptr<NavigationController> weakSelf = std::static_pointer_cast<NavigationController>(shared_from_this());
        std::weak_ptr<ViewController> weakTop = top;
        // Both captures are weak: the handler is stored in the top controller's own item, so a
        // strong one would keep that controller or this stack alive in a cycle. The comparison
        // ignores changes to items of covered controllers.
        top->navigationItem().setChangeHandler([weakSelf, weakTop] {
            auto self = weakSelf.lock();
            if (self && self->topViewController() == weakTop.lock()) self->refreshBarItems();
        });
        if (auto delegate = delegate_.lock()) delegate->navigationControllerWillShowViewController(*this, top, false);
    }
    // The destructor refreshes the bar on each way out of this function, after the content view
    // has been swapped.
    struct Refresh {
        NavigationController* self;
        ~Refresh() { self->refreshBarItems(); }
    } refresh{this};
    // With an unchanged top there are no callbacks; its view is only added if it has no superview
    // yet.
    if (top == previous || !isViewLoaded()) {
        if (top && isViewLoaded() && !top->view()->superview()) view()->addSubview(top->view());
        return;
    }
    auto container = view();
    // Outside a window nobody sees the change, so the appearance callbacks are left out.
    bool onScreen = container->window() != nullptr;
    // The superview check leaves alone a previous view that has since been placed elsewhere.
    if (previous && previous->isViewLoaded() && previous->view()->superview() == container) {
        if (onScreen) previous->notifyViewWillDisappear(false);
        previous->view()->removeFromSuperview();
        if (onScreen) previous->notifyViewDidDisappear(false);
    }
    // An emptied stack stops here, with the old view removed and nothing in its place.
    if (!top) return;
    auto topView = top->view();
    topView->setFrame(container->bounds());
    if (onScreen) top->notifyViewWillAppear(false);
    container->addSubview(topView);
    if (onScreen) top->notifyViewDidAppear(false);
}

}  // namespace platform::ui
