/*
 * Free functions that act on the view controller passed in as receiver: lent rotation rules, modal
 * presentation, containment, title, bar items and stack changes. The short presenting overload
 * picks a form sheet or a modal stack by device; the longer functions wrap the screen in a stack,
 * give it a dismiss button unless blocked, and present the wrapper. Two process-wide objects are
 * shared: the map of lent rules, guarded by a mutex, and the stack makers, which have no lock.
 * Functions that call shared_from_this need a receiver already owned by a shared_ptr.
 */
#include "app/ui-kit/VNViewControllerAdditions.h"

#include "app/ui-kit/VNBarButtonItems.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNViewAnimations.h"

#include "kit/device/VNKDeviceFunctions.h"
#include "platform/runtime/Assert.h"
#include "platform/ui/Bars.h"
#include "platform/ui/NavigationBarTitle.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <map>
#include <mutex>

using namespace platform::ui;

namespace {

// The borrowed rules, by the borrowing controller; entries of released borrowers are dropped as met.
struct Mimicry {
    std::mutex m;
    // The raw pointer is only a lookup key. The pair holds the borrower, then the lender, both
    // weakly, so an entry keeps neither alive.
    std::map<const ViewController*, std::pair<std::weak_ptr<ViewController>, std::weak_ptr<ViewController>>> entries;
};

Mimicry& mimicry() {
    static Mimicry* all = new Mimicry;
    return *all;
}

VNModalStackMakers& modalStackMakers() {
    static VNModalStackMakers* makers = new VNModalStackMakers;
    return *makers;
}

void installRotationHook() {
    static std::once_flag once;
    std::call_once(once, [] {
        ViewController::setRotationHook([](const ViewController& controller) -> ViewController::RotationAnswer {
            auto mimicked = vn_interfaceOrientationMimickingViewController(controller);
            // No lender, or a controller lending to itself, yields an empty answer. The lookup has
            // released the mutex by now, so the lender's own methods run unlocked.
            if (!mimicked || mimicked.get() == &controller) return {};
            return {mimicked->shouldAutorotate(), mimicked->supportedInterfaceOrientations()};
        });
    });
}

ViewPtr containerOr(ViewController& receiver, const ViewPtr& container) { return container ? container : receiver.view(); }

}  // namespace

void vn_mimickInterfaceOrientationFromViewController(ViewController& receiver, const VNViewControllerPtr& controller) {
    installRotationHook();
    {
        // The lock ends with this block: the rotation attempt below may reach the hook, which
        // takes the same non-recursive mutex.
        auto& all = mimicry();
        std::lock_guard g(all.m);
        // The sweep goes by the borrower alone. An entry whose lender is gone stays until it is
        // replaced, cleared or swept.
        for (auto it = all.entries.begin(); it != all.entries.end();)
            it = it->second.first.expired() ? all.entries.erase(it) : std::next(it);
        if (controller)
            all.entries[&receiver] = {std::static_pointer_cast<ViewController>(receiver.shared_from_this()), controller};
        else
            all.entries.erase(&receiver);
    }
    ViewController::attemptRotationToDeviceOrientation();
}

VNViewControllerPtr vn_interfaceOrientationMimickingViewController(const ViewController& receiver) {
    auto& all = mimicry();
    std::lock_guard g(all.m);
    auto it = all.entries.find(&receiver);
    // An expired borrower under this address means an earlier controller lived there, so its rules
    // must not pass to the one asking.
    if (it == all.entries.end() || it->second.first.expired()) return nullptr;
    return it->second.second.lock();
}

bool vn_supportsInterfaceOrientation(const ViewController& receiver, InterfaceOrientation orientation) {
    // The mask holds one bit per orientation, at the position of the enum's value: value 3 tests 1
    // << 3, which is 8, so a mask of 10 (8 + 2) contains it and a mask of 6 does not.
    return (receiver.supportedInterfaceOrientations() & (uint64_t{1} << static_cast<int64_t>(orientation))) != 0;
}

InterfaceOrientation vn_interfaceOrientation() { return statusBarOrientation(); }

VNViewControllerPtr vn_topMostController() {
    auto window = Window::keyWindow();
    return vn_topMostController(window ? window->rootViewController() : nullptr);
}

VNViewControllerPtr vn_topMostController(const VNViewControllerPtr& controller) {
    auto top = controller;
    while (top) {
        auto presented = top->presentedViewController();
        if (!presented) break;
        top = presented;
    }
    return top;
}

// Replaces both makers together: a member left empty sends its presentation back to a plain
// navigation stack. There is no lock, so this must not run while another thread presents.
void vn_setModalStackMakers(VNModalStackMakers makers) { modalStackMakers() = std::move(makers); }

void vn_configureFormSheetForiPad(ViewController& receiver) {
    receiver.setModalPresentationStyle(ModalPresentationStyle::FormSheet);
    // A sheet's bar is narrower than the screen's, so its title is set smaller and quieter.
    if (auto* navigation = dynamic_cast<NavigationController*>(&receiver))
        setTitleTextAttributes(*navigationBarOf(*navigation), {VNColorTextBody(), VNFontRegularXSmall()});
}

void vn_presentViewControllerInFormSheetStyle(ViewController& receiver, const VNViewControllerPtr& controller, bool blockDismissAction,
                                              bool animated, std::function<void()> completion) {
    if (!controller) return;
    auto& makers = modalStackMakers();
    // An installed maker must return a stack, as the result is dereferenced below without a test.
    // The flag goes through unchanged: blocking dismissal also selects the sheet's user picker
    // mode.
    auto wrapper =
        makers.dismiss ? makers.dismiss(controller, blockDismissAction) : NavigationController::createWithRootViewController(controller);
    // The button goes on the wrapped screen and not on the wrapper, because a stack's bar shows
    // the items of the controller on top of it.
    if (!blockDismissAction) vn_showDismissButton(*controller);
    vn_configureFormSheetForiPad(*wrapper);
    receiver.presentViewController(wrapper, animated, std::move(completion));
}

void vn_presentViewController(ViewController& receiver, const VNViewControllerPtr& controller, bool animated,
                              std::function<void()> completion) {
    if (!controller) return;
    if (VNKIsPad()) vn_configureFormSheetForiPad(*controller);
    receiver.presentViewController(controller, animated, std::move(completion));
}

std::vector<std::shared_ptr<LayoutConstraint>> vn_addViewControllerToContainment(ViewController& receiver, const VNViewControllerPtr& child,
                                                                                 const ViewPtr& container,
                                                                                 const VNLayoutBlock& layoutBlock) {
    VNK_PARAMETER_ASSERT(layoutBlock);
    if (!child) return {};
    auto into = containerOr(receiver, container);
    // Order matters: the child joins the receiver before its view enters the hierarchy, and it is
    // told of the move only once view and layout are in place.
    receiver.addChildViewController(child);
    into->addSubview(child->view());
    std::vector<std::shared_ptr<LayoutConstraint>> constraints;
    // The block runs after addSubview because constraints between two views need a common ancestor
    // when activated. An empty block is skipped, since calling an empty std::function throws.
    if (layoutBlock) constraints = layoutBlock(child->view());
    child->didMoveToParentViewController(std::static_pointer_cast<ViewController>(receiver.shared_from_this()));
    return constraints;
}

std::vector<std::shared_ptr<LayoutConstraint>> vn_addViewControllerToContainment(ViewController& receiver, const VNViewControllerPtr& child,
                                                                                 const ViewPtr& container) {
    // Resolved before the call so that the block pins the child to the very view that receives it.
    auto into = containerOr(receiver, container);
    return vn_addViewControllerToContainment(receiver, child, into, [into](const ViewPtr& view) {
        // The frame is in the container's own coordinates: a 320 by 480 container gives origin 0,
        // 0 and size 320 by 480, wherever the container itself sits.
        view->setFrame({{0, 0}, into->bounds().size});
        view->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
        std::vector<std::shared_ptr<LayoutConstraint>> constraints = {
            LayoutConstraint::constraintWithItem(view, LayoutAttribute::Top, LayoutRelation::Equal, into, LayoutAttribute::Top, 1, 0),
            LayoutConstraint::constraintWithItem(view, LayoutAttribute::Leading, LayoutRelation::Equal, into, LayoutAttribute::Leading, 1,
                                                 0),
            LayoutConstraint::constraintWithItem(view, LayoutAttribute::Width, LayoutRelation::Equal, into, LayoutAttribute::Width, 1, 0),
            LayoutConstraint::constraintWithItem(view, LayoutAttribute::Height, LayoutRelation::Equal, into, LayoutAttribute::Height, 1, 0),
        };
        for (auto& constraint : constraints) constraint->setActive(true);
        return constraints;
    });
}

void vn_addViewControllerToContainmentWithoutLayout(ViewController& receiver, const VNViewControllerPtr& child, const ViewPtr& container) {
    if (!child) return;
    receiver.addChildViewController(child);
    containerOr(receiver, container)->addSubview(child->view());
    child->didMoveToParentViewController(std::static_pointer_cast<ViewController>(receiver.shared_from_this()));
}

// The receiver here is the child. It is told first, while it still has its parent, and a view not
// yet loaded isn't created just to be removed.
void vn_removeFromContainment(ViewController& receiver) {
    receiver.willMoveToParentViewController(nullptr);
    if (receiver.isViewLoaded()) receiver.view()->removeFromSuperview();
    receiver.removeFromParentViewController();
}

void vn_bringViewControllerToFrontOfContainerView(ViewController& receiver, const VNViewControllerPtr& child, const ViewPtr& container) {
    auto children = receiver.childViewControllers();
    VNK_PARAMETER_ASSERT_TEXT(std::find(children.begin(), children.end(), child) != children.end(),
                              "[self.childViewControllers containsObject:viewController]");
    if (child) containerOr(receiver, container)->bringSubviewToFront(child->view());
}

void vn_removeTitle(ViewController& receiver) {
    // An empty clear view takes the place of the title text, which itself stays unchanged for
    // vn_restoreTitle to bring back.
    auto empty = std::make_shared<View>();
    empty->setBackgroundColor(Color::clearColor());
    receiver.navigationItem().setTitleView(empty);
}

void vn_restoreTitle(ViewController& receiver) { receiver.navigationItem().setTitleView(nullptr); }

void vn_showDismissButton(ViewController& receiver) {
    // The button hangs on the receiver's own navigation item, so a strong capture would form a
    // cycle and keep the screen alive.
    std::weak_ptr<ViewController> weak = std::static_pointer_cast<ViewController>(receiver.shared_from_this());
    vn_showDismissButtonWithAction(receiver, [weak] {
        if (auto strong = weak.lock()) vn_dismissButtonTapped(*strong);
    });
}

// Replaces the receiver's current left items. The action is stored by its button, so one that
// captures the receiver should hold it weakly.
void vn_showDismissButtonWithAction(ViewController& receiver, std::function<void()> action) {
    auto& item = receiver.navigationItem();
    item.setLeftItemsSupplementBackButton(true);
    item.setHidesBackButton(true, false);
    // A tap reaches the action through the item's button; a tap on the bar item itself (the stack's
    // dump and the tests tap items) runs it too.
    auto dismiss = VNVornBarButtonItem::dismissButtonWithTargetAction([action] {
        if (action) action();
    });
    dismiss->action = [action](BarButtonItem&) {
        if (action) action();
    };
    // The corrective spacer first, so the button sits as close to the edge as every bar item.
    item.setLeftBarButtonItems(vn_spacedNavigationBarItemsWithItem(dismiss));
}

void vn_dismissButtonTapped(ViewController& receiver) {
    // Dismissal goes through the presenter. A receiver without one trips the assertion and, if
    // execution continues, nothing is dismissed.
    auto presenting = receiver.presentingViewController();
    VNK_ASSERT(presenting != nullptr, "This view controller should be modal");
    if (presenting) presenting->dismissViewControllerAnimated(true, nullptr);
}

std::shared_ptr<BarButtonItem> vn_dismissButton(ViewController& receiver) {
    // Looked up by type, since the button shares the left side with a spacer and a fixed index
    // would not be reliable.
    for (const auto& item : receiver.navigationItem().leftBarButtonItems())
        if (std::dynamic_pointer_cast<VNDismissBarButtonItem>(item)) return item;
    return nullptr;
}

void vn_presentViewControllerWithinNavigationController(ViewController& receiver, const VNViewControllerPtr& controller,
                                                        bool blockDismissAction, bool animated, std::function<void()> completion) {
    if (!controller) return;
    auto& makers = modalStackMakers();
    // This maker's flag has the opposite sense: blockDismissAction false becomes allowAutoDismiss
    // true.
    auto wrapper =
        makers.modal ? makers.modal(controller, !blockDismissAction) : NavigationController::createWithRootViewController(controller);
    if (!blockDismissAction) vn_showDismissButton(*controller);
    receiver.presentViewController(wrapper, animated, std::move(completion));
}

void vn_presentViewControllerWithinNavigationController(ViewController& receiver, const VNViewControllerPtr& controller,
                                                        bool blockDismissAction) {
    if (VNKIsPad()) {
        vn_presentViewControllerInFormSheetStyle(receiver, controller, blockDismissAction, true, nullptr);
        return;
    }
    vn_presentViewControllerWithinNavigationController(receiver, controller, blockDismissAction, true, nullptr);
}

void vn_pushViewController(ViewController& receiver, const VNViewControllerPtr& controller) {
    auto* self = dynamic_cast<NavigationController*>(&receiver);
    // A receiver that is itself a stack pushes onto itself; any other uses the stack around it,
    // and without one the call does nothing.
    auto navigation = self ? std::static_pointer_cast<NavigationController>(receiver.shared_from_this()) : receiver.navigationController();
    if (navigation) navigation->pushViewController(controller, true);
}

namespace {
void setNavigationBarShadow(ViewController& receiver, bool hidden, bool animated) {
    auto navigation = receiver.navigationController();
    if (!navigation) return;
    auto bar = navigationBarOf(*navigation);
    auto change = [bar, hidden] { bar->setShadowImage(hidden ? std::make_shared<EmptyImage>() : nullptr); };
    if (animated)
        vn_animateWithAnimations(change);
    else
        change();
}
}  // namespace

void vn_hideNavigationBarShadowAnimated(ViewController& receiver, bool animated) { setNavigationBarShadow(receiver, true, animated); }

void vn_showNavigationBarShadowAnimated(ViewController& receiver, bool animated) { setNavigationBarShadow(receiver, false, animated); }

void vn_removeViewController(NavigationController& receiver, const VNViewControllerPtr& controller, bool animated) {
    auto stack = receiver.viewControllers();
    // Edits a copy, so the stack changes in one step: A, B, C without B is set as A, C. A
    // controller not in the stack leaves it untouched.
    auto kept = stack;
    kept.erase(std::remove(kept.begin(), kept.end(), controller), kept.end());
    if (kept.size() == stack.size()) return;
    receiver.setViewControllers(kept, animated);
}
