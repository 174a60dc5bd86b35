#include "kit/metrics/VNKViewControllerModalDismissal.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/runtime/Runtime.h"

#include <mutex>

namespace {

// The mark's key is the address of the reader, as an associated value's selector key would be.
const void* modalDismissalMarkKey() { return reinterpret_cast<const void*>(&vnk_isBecomingVisibleDuringModalDismissal); }

bool carriesMark(const platform::ui::ViewController& controller) { return controller.associatedValue(modalDismissalMarkKey()) != nullptr; }

// Installed when the process loads, so that every view controller of the program is covered.
const bool kLoadStepAdded = [] {
    platform::runtime::Runtime::addLoadStep("VNKViewControllerModalDismissal", [] { VNKInstallViewControllerModalDismissalHooks(); });
    return true;
}();

}  // namespace

bool vnk_isBecomingVisibleDuringModalDismissal(const platform::ui::ViewController& controller) {
    if (carriesMark(controller)) return true;
    for (auto parent = controller.parentViewController(); parent; parent = parent->parentViewController()) {
        if (carriesMark(*parent)) return true;
    }
    return false;
}

void _vnk_setViewControllerIsBecomingVisibleDuringModalDismissal(platform::ui::ViewController& controller, bool becomingVisible) {
    controller.setAssociatedValue(modalDismissalMarkKey(), becomingVisible ? std::make_shared<bool>(true) : nullptr);
}

void VNKInstallViewControllerModalDismissalHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::ui::ViewController::addDismissHook([](platform::ui::ViewController& receiver, bool) {
            auto presenter = receiver.presentingViewController();
            _vnk_setViewControllerIsBecomingVisibleDuringModalDismissal(presenter ? *presenter : receiver, true);
        });
        platform::ui::ViewController::addViewDidAppearHook([](platform::ui::ViewController& controller, bool) {
            auto held = std::static_pointer_cast<platform::ui::ViewController>(controller.shared_from_this());
            platform::dispatch::dispatchAfter(VNKModalDismissalMarkLifetime, platform::dispatch::DispatchQueue::main(),
                                              [held] { _vnk_setViewControllerIsBecomingVisibleDuringModalDismissal(*held, false); });
        });
    });
}
