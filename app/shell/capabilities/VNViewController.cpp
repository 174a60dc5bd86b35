/*
 * Finds shared services by calling the same virtual getter on a screen's relatives until one
 * answers, so an override anywhere on the way can supply the service. Sync controllers take
 * another path: a screen makes its own from the main stack's provider and keeps it. Loading,
 * updating and reloading run the other way, down through the child screens.
 */
#include "app/shell/capabilities/VNViewController.h"

#include "kit/sync/VNKSyncController.h"
#include "platform/ui/ViewController.h"

#include <algorithm>
#include <vector>

using platform::ui::ViewController;

VNViewController* vn_viewController(ViewController* controller) { return dynamic_cast<VNViewController*>(controller); }

VNViewController* vn_parentViewController(ViewController& controller) { return vn_viewController(controller.parentViewController()); }

std::shared_ptr<ViewController> vn_navigationController(ViewController& controller) {
    auto navigation = controller.navigationController();
    // A navigation controller of another kind counts as none, so lookups pass over it and go on to
    // the presenter.
    if (!dynamic_cast<VNMainNavigationStack*>(navigation.get())) return nullptr;
    return navigation;
}

VNViewController* vn_presentingViewController(ViewController& controller) {
    return vn_viewController(controller.presentingViewController());
}

void eachChildVNViewController(ViewController* controller, const std::function<void(ViewController&)>& block) {
    if (!controller) return;
    for (auto& child : controller->childViewControllers())
        if (vn_viewController(child)) block(*child);
}

// A cross-cast between two separate bases of one object; null when the object is not a view
// controller.
ViewController* VNViewController::asViewController() { return dynamic_cast<ViewController*>(this); }

namespace {
// The controllers whose lookup is under way on this thread. The root controller answers the main
// stack as its navigation controller while the stack's parent is the root, so a service nobody
// holds would be asked around that loop for ever; a controller asked again answers nil.
thread_local std::vector<const VNViewController*> lookupsUnderWay;

struct LookupMark {
    explicit LookupMark(const VNViewController* self) { lookupsUnderWay.push_back(self); }
    ~LookupMark() { lookupsUnderWay.pop_back(); }
};
}  // namespace

VNServicePtr VNViewController::lookUp(VNServicePtr (VNViewController::*operation)()) {
    auto* self = asViewController();
    if (!self) return nullptr;
    // Say stack S asks its parent, root R, and R holds nothing: R asks S again, S is found here
    // and answers null, and R moves on to its own presenter.
    if (std::find(lookupsUnderWay.begin(), lookupsUnderWay.end(), this) != lookupsUnderWay.end()) return nullptr;
    // Unmarked on every return path, so the controller can be asked again once this lookup ends.
    LookupMark mark(this);
    if (auto* parent = vn_parentViewController(*self))
        if (auto answer = (parent->*operation)()) return answer;
    if (auto* navigation = vn_viewController(vn_navigationController(*self)))
        if (auto answer = (navigation->*operation)()) return answer;
    if (auto* presenting = vn_presentingViewController(*self)) return (presenting->*operation)();
    return nullptr;
}

std::shared_ptr<VNKSyncController> VNViewController::syncController() {
    if (syncController_) return syncController_;
    auto* self = asViewController();
    if (!self) return nullptr;
    auto* stack = dynamic_cast<VNMainNavigationStack*>(vn_navigationController(*self).get());
    if (!stack) return nullptr;
    auto provider = stack->syncControllerProvider();
    // A null result is not kept, so the next call asks the provider again.
    syncController_ = provider ? provider() : nullptr;
    // The screen must already be owned by a shared_ptr here, so this getter cannot be called from
    // a constructor.
    if (auto delegate = std::dynamic_pointer_cast<VNKSyncControllerDelegate>(self->shared_from_this()); delegate && syncController_)
        syncController_->setDelegate(delegate);
    return syncController_;
}

// The call is virtual: a child without an override cascades to its own children, while one that
// overrides decides whether the descent continues.
void VNViewController::cascade(void (VNViewController::*operation)()) {
    eachChildVNViewController(asViewController(), [operation](ViewController& child) {
        child.loadViewIfNeeded();
        (vn_viewController(&child)->*operation)();
    });
}

void VNViewController::loadViewControllerData() { cascade(&VNViewController::loadViewControllerData); }
void VNViewController::updateViewControllerData() { cascade(&VNViewController::updateViewControllerData); }
void VNViewController::reloadViewControllerData() { cascade(&VNViewController::reloadViewControllerData); }
