#pragma once
// The capabilities every screen controller adopts, with what a screen that does not implement one
// gets. The navigation controller asks for the data when it pushes a screen (load), the root
// controller whenever a screen is about to show again (update), containers and observers when
// the data must be fetched anew (reload).
//
// The app-wide presenters and services are not injected into screens: a screen that does not
// hold one asks up its controller tree (parent, then the main navigation stack, then whoever
// presented it) until the app's root controller answers with what the app assembly gave it.

#include "kit/sync/VNKSyncController.h"
#include "platform/base/Object.h"

#include <functional>
#include <memory>

namespace platform::ui {
class ViewController;
}

using VNServicePtr = std::shared_ptr<platform::runtime::Object>;
// Makes a new sync controller on every call.
using VNSyncControllerProvider = std::function<std::shared_ptr<VNKSyncController>()>;

class VNViewController {
public:
    virtual ~VNViewController() = default;

    virtual bool wantsTitleView() const { return false; }
    virtual bool preventsPushForIdenticalViewControllers() const { return false; }
    virtual bool isIdenticalToViewController(const platform::ui::ViewController&) const { return false; }
    virtual bool hasThemeMusic() const { return false; }

    // Each child screen, in child order: its view loaded, then the same operation.
    virtual void loadViewControllerData();
    virtual void updateViewControllerData();
    virtual void reloadViewControllerData();

    virtual VNServicePtr contextMenuPresenter() { return lookUp(&VNViewController::contextMenuPresenter); }
    virtual VNServicePtr listOptionsPresenter() { return lookUp(&VNViewController::listOptionsPresenter); }
    virtual VNServicePtr metadataPresenter() { return lookUp(&VNViewController::metadataPresenter); }
    virtual VNServicePtr playerActionCenter() { return lookUp(&VNViewController::playerActionCenter); }
    virtual VNServicePtr themeMusicPlayer() { return lookUp(&VNViewController::themeMusicPlayer); }
    virtual VNServicePtr toastNotificationManager() { return lookUp(&VNViewController::toastNotificationManager); }

    // Made once per screen from the main stack's provider and kept with the screen. None outside
    // the app's main stack.
    virtual std::shared_ptr<VNKSyncController> syncController();

    // The controller this capability set belongs to (screens are view controllers).
    platform::ui::ViewController* asViewController();

protected:
    VNServicePtr lookUp(VNServicePtr (VNViewController::*operation)());

private:
    void cascade(void (VNViewController::*operation)());
    std::shared_ptr<VNKSyncController> syncController_;
};

// What a main navigation stack adds to the capabilities: where screens get their sync controllers.
class VNMainNavigationStack {
public:
    virtual ~VNMainNavigationStack() = default;
    virtual VNSyncControllerProvider syncControllerProvider() const = 0;
};

// The controller's capabilities, or null when it does not adopt them.
VNViewController* vn_viewController(platform::ui::ViewController* controller);
inline VNViewController* vn_viewController(const std::shared_ptr<platform::ui::ViewController>& controller) {
    return vn_viewController(controller.get());
}
// The parent's capabilities; the controller's navigation controller when it is a main stack; the
// presenter's capabilities.
VNViewController* vn_parentViewController(platform::ui::ViewController& controller);
std::shared_ptr<platform::ui::ViewController> vn_navigationController(platform::ui::ViewController& controller);
VNViewController* vn_presentingViewController(platform::ui::ViewController& controller);
// Runs the block for every child that adopts the capabilities, in child order.
void eachChildVNViewController(platform::ui::ViewController* controller, const std::function<void(platform::ui::ViewController&)>& block);
