#pragma once
// A headless view controller: its parent and presenter chain, presentation and dismissal, and
// the appearance callback. The platform's hook lists stand where method exchange would be:
// an addition installs a hook once and it runs for every controller of the app.

#include "platform/base/Object.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::ui {

class ViewController : public runtime::Object {
    VN_CLASS(ViewController, Object)

    std::shared_ptr<ViewController> parentViewController() const;
    std::shared_ptr<ViewController> presentingViewController() const;
    std::shared_ptr<ViewController> presentedViewController() const;

    void addChildViewController(const std::shared_ptr<ViewController>& child);
    void presentViewController(const std::shared_ptr<ViewController>& controller, bool animated, std::function<void()> completion);
    // Runs the dismissal hooks, then dismisses the controller presented by this one (or this
    // one, when it presents nothing), headless: at once.
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion);

    // The controller's view, made and loaded on first use: the load hooks run, then the
    // controller's own viewDidLoad.
    std::shared_ptr<View> view();
    bool isViewLoaded() const;
    virtual void viewDidLoad() {}

    // What the framework calls once the view is on screen: the controller's own callback, then
    // the appearance hooks.
    void notifyViewDidAppear(bool animated);
    // Subclasses override and call up, as on the phone.
    virtual void viewDidAppear(bool animated) {}

    using DismissHook = std::function<void(ViewController& receiver, bool animated)>;
    using AppearHook = std::function<void(ViewController& controller, bool animated)>;
    using LoadHook = std::function<void(ViewController& controller)>;
    // Hooks run in the order they were added and stay for the process.
    static void addDismissHook(DismissHook hook);
    static void addViewDidAppearHook(AppearHook hook);
    static void addViewDidLoadHook(LoadHook hook);

private:
    void performDismissal(std::function<void()> completion);

    mutable std::mutex m_;
    std::weak_ptr<ViewController> parent_;
    std::weak_ptr<ViewController> presenting_;
    std::shared_ptr<ViewController> presented_;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::shared_ptr<View> view_;
};

}  // namespace platform::ui
