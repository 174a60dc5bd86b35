#include "app/ui-kit/VNViewControllerAdditions.h"

#include "kit/device/VNKDeviceFunctions.h"
#include "platform/ui/Window.h"

using namespace platform::ui;

std::shared_ptr<ViewController> vn_topMostController() {
    auto window = Window::keyWindow();
    return vn_topMostController(window ? window->rootViewController() : nullptr);
}

std::shared_ptr<ViewController> vn_topMostController(const std::shared_ptr<ViewController>& controller) {
    auto top = controller;
    while (top) {
        auto presented = top->presentedViewController();
        if (!presented) break;
        top = presented;
    }
    return top;
}

void vn_presentViewControllerWithinNavigationController(ViewController& receiver, const std::shared_ptr<ViewController>& controller) {
    if (!controller) return;
    auto navigation = NavigationController::createWithRootViewController(controller);
    if (VNKIsPad()) navigation->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
    receiver.presentViewController(navigation, true, nullptr);
}
