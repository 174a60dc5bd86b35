#pragma once
// A headless view controller: its view (made from a nib of the registry or plainly, on first
// use), the appearance callbacks, its parent and presenter chain, containment, presentation and
// dismissal. The platform's hook lists stand where method exchange would be: an addition installs
// a hook once and it runs for every controller of the app.
// Presentation and dismissal finish inside the call, animated or not: the presented controller's
// view goes on top of the presenter's window (a form sheet centred at 540 × 620) and the
// appearance callbacks run.

#include "platform/base/Object.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class ViewControllerTransitioningDelegate;

// The platform's status-bar styles.
enum class StatusBarStyle : int64_t { Default = 0, LightContent = 1 };

enum class ModalPresentationStyle : int64_t {
    FullScreen = 0,
    PageSheet = 1,
    FormSheet = 2,
    CurrentContext = 3,
    Custom = 4,
    OverFullScreen = 5,
    OverCurrentContext = 6,
    Popover = 7,
};

class ViewController : public runtime::Object {
    VN_CLASS(ViewController, Object)

    ViewController() = default;
    // The nib of that name (from the registry) makes the view; none or an unknown name gives a plain view.
    explicit ViewController(std::optional<std::string> nibName) : nibName_(std::move(nibName)) {}
    const std::optional<std::string>& nibName() const { return nibName_; }

    std::shared_ptr<ViewController> parentViewController() const;
    std::shared_ptr<ViewController> presentingViewController() const;
    std::shared_ptr<ViewController> presentedViewController() const;
    std::vector<std::shared_ptr<ViewController>> childViewControllers() const;

    void addChildViewController(const std::shared_ptr<ViewController>& child);
    void removeFromParentViewController();
    void presentViewController(const std::shared_ptr<ViewController>& controller, bool animated, std::function<void()> completion);
    // Runs the dismissal hooks, then dismisses the controller presented by this one (or this
    // one, when it presents nothing), headless: at once.
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion);
    // True while the controller's own dismissal runs its disappearance callbacks.
    bool isBeingDismissed() const { return beingDismissed_; }
    ModalPresentationStyle modalPresentationStyle() const { return modalStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle style) { modalStyle_ = style; }
    // Weak. An animated presentation or dismissal of this controller asks it for its animator
    // (and, for a dismissal, an interaction controller); the change takes effect when the
    // transition completes uncancelled.
    std::shared_ptr<ViewControllerTransitioningDelegate> transitioningDelegate() const;
    void setTransitioningDelegate(const std::shared_ptr<ViewControllerTransitioningDelegate>& delegate);

    // What the controller asks of the status bar. Subclasses override it; the base answers the
    // status-bar hook's style for the controller, or the platform's default.
    virtual StatusBarStyle preferredStatusBarStyle() const;
    using StatusBarStyleHook = std::function<std::optional<StatusBarStyle>(const ViewController& controller)>;
    // Where an addition changes every controller's default (it stays for the process).
    static void setStatusBarStyleHook(StatusBarStyleHook hook);

    // The controller's view, made and loaded on first use: loadView, the load hooks, then the
    // controller's own viewDidLoad.
    std::shared_ptr<View> view();
    bool isViewLoaded() const;
    // Sets the view a controller made in loadView (or replaces it).
    void setView(const std::shared_ptr<View>& view);
    // The default makes the view from the nib, else a plain view.
    virtual void loadView();
    virtual void viewDidLoad() {}

    virtual std::optional<std::string> title() const;
    void setTitle(std::optional<std::string> title);

    // What the framework calls around the view's time on screen: the controller's own callback,
    // then (for did-appear) the appearance hooks.
    void notifyViewWillAppear(bool animated);
    void notifyViewDidAppear(bool animated);
    void notifyViewWillDisappear(bool animated);
    void notifyViewDidDisappear(bool animated);
    // Subclasses override and call up, as on the phone.
    virtual void viewWillAppear(bool animated) {}
    virtual void viewDidAppear(bool animated) {}
    virtual void viewWillDisappear(bool animated) {}
    virtual void viewDidDisappear(bool animated) {}

    using DismissHook = std::function<void(ViewController& receiver, bool animated)>;
    using AppearHook = std::function<void(ViewController& controller, bool animated)>;
    using LoadHook = std::function<void(ViewController& controller)>;
    // Hooks run in the order they were added and stay for the process.
    static void addDismissHook(DismissHook hook);
    static void addViewDidAppearHook(AppearHook hook);
    static void addViewDidLoadHook(LoadHook hook);

private:
    void performDismissal(bool animated, std::function<void()> completion);
    void finishDismissal(const std::shared_ptr<ViewController>& presenter, std::function<void()> completion);
    void forwardAppearance(void (ViewController::*notify)(bool), bool animated);

    mutable std::mutex m_;
    std::optional<std::string> nibName_;
    std::optional<std::string> title_;
    std::weak_ptr<ViewController> parent_;
    std::weak_ptr<ViewController> presenting_;
    std::shared_ptr<ViewController> presented_;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::shared_ptr<View> view_;
    ModalPresentationStyle modalStyle_ = ModalPresentationStyle::FullScreen;
    std::weak_ptr<ViewControllerTransitioningDelegate> transitioningDelegate_;
    bool beingDismissed_ = false;
};

// A stack of controllers; its view shows the top one's view.
class NavigationController : public ViewController {
    VN_CLASS(NavigationController, ViewController)

    static std::shared_ptr<NavigationController> createWithRootViewController(const std::shared_ptr<ViewController>& root);

    std::vector<std::shared_ptr<ViewController>> viewControllers() const;
    std::shared_ptr<ViewController> topViewController() const;
    void setViewControllers(const std::vector<std::shared_ptr<ViewController>>& controllers, bool animated);
    void pushViewController(const std::shared_ptr<ViewController>& controller, bool animated);
    std::shared_ptr<ViewController> popViewController(bool animated);

    void loadView() override;
    void viewDidLoad() override;

private:
    void showTop(const std::shared_ptr<ViewController>& previous);
    std::vector<std::shared_ptr<ViewController>> stack_;
};

}  // namespace platform::ui
