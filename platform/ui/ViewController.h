#pragma once
// A headless view controller: its view (made from a nib of the registry or plainly, on first
// use), the appearance callbacks, its parent and presenter chain, containment, presentation and
// dismissal. The platform's hook lists stand where method exchange would be: an addition installs
// a hook once and it runs for every controller of the app.
// Presentation and dismissal finish inside the call, animated or not: the presented controller's
// view goes on top of the presenter's window (a form sheet centred at 540 × 620) and the
// appearance callbacks run.

#include "platform/base/Object.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class ViewControllerTransitioningDelegate;
class NavigationController;

// The platform's interface orientations; a mask has the bit 1 << orientation of each it allows.
constexpr uint64_t InterfaceOrientationMaskPortrait = 1u << 1;
constexpr uint64_t InterfaceOrientationMaskAll = 30;
constexpr uint64_t InterfaceOrientationMaskAllButUpsideDown = 26;

// What presents a controller; a popover's kind tells the presenting code it shows as a popover.
class PresentationController : public runtime::Object {
    VN_CLASS(PresentationController, Object)
};
class PopoverPresentationController : public PresentationController {
    VN_CLASS(PopoverPresentationController, PresentationController)
};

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

    // Adding sends the child will-move with the new parent; the caller sends did-move.
    void addChildViewController(const std::shared_ptr<ViewController>& child);
    virtual void willMoveToParentViewController(const std::shared_ptr<ViewController>& /*parent*/) {}
    virtual void didMoveToParentViewController(const std::shared_ptr<ViewController>& /*parent*/) {}
    void removeFromParentViewController();
    // Overridable; subclasses call up for the platform's presentation.
    virtual void presentViewController(const std::shared_ptr<ViewController>& controller, bool animated, std::function<void()> completion);
    // Runs the dismissal hooks, then dismisses the controller presented by this one (or this
    // one, when it presents nothing) with whatever that one presented in turn, headless: at once.
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion);
    // True while the controller's own dismissal runs its disappearance callbacks.
    bool isBeingDismissed() const { return beingDismissed_; }
    ModalPresentationStyle modalPresentationStyle() const { return modalStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle style);
    // A popover presentation controller while the style is the popover, a plain one otherwise.
    std::shared_ptr<PresentationController> presentationController();
    Size preferredContentSize() const { return preferredContentSize_; }
    void setPreferredContentSize(Size size) { preferredContentSize_ = size; }

    NavigationItem& navigationItem();
    // The nearest stack above the controller (itself excluded); subclasses may answer another.
    virtual std::shared_ptr<NavigationController> navigationController() const;

    // Rotation rules. The base bodies answer what the rotation hook says for the controller (an
    // addition borrowing another controller's rules), else the platform's defaults (YES and all
    // orientations but upside down).
    virtual bool shouldAutorotate() const;
    virtual uint64_t supportedInterfaceOrientations() const;
    struct RotationAnswer {
        std::optional<bool> shouldAutorotate;
        std::optional<uint64_t> supportedInterfaceOrientations;
    };
    using RotationHook = std::function<RotationAnswer(const ViewController& controller)>;
    static void setRotationHook(RotationHook hook);
    // Asks the platform to re-evaluate the interface orientation; recorded (nothing rotates here).
    static void attemptRotationToDeviceOrientation();
    static int rotationAttempts();
    // The legacy rotation callbacks, called by the framework (or a test) around a rotation.
    virtual void willRotateToInterfaceOrientation(InterfaceOrientation, double /*duration*/) {}
    virtual void willAnimateRotationToInterfaceOrientation(InterfaceOrientation, double /*duration*/) {}
    virtual void didRotateFromInterfaceOrientation(InterfaceOrientation) {}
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
    // Loads the view when it is not loaded yet.
    void loadViewIfNeeded() { view(); }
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
    std::shared_ptr<PresentationController> presentationController_;
    Size preferredContentSize_{};
    std::shared_ptr<NavigationItem> navigationItem_;
};

class NavigationControllerDelegate {
public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void navigationControllerWillShowViewController(NavigationController&, const std::shared_ptr<ViewController>&, bool) {}
};

// A stack of controllers; its view shows the top one's view.
class NavigationController : public ViewController {
    VN_CLASS(NavigationController, ViewController)

    static std::shared_ptr<NavigationController> createWithRootViewController(const std::shared_ptr<ViewController>& root);

    std::vector<std::shared_ptr<ViewController>> viewControllers() const;
    std::shared_ptr<ViewController> topViewController() const;
    // The stack operations are overridable; subclasses call up for the platform's work.
    virtual void setViewControllers(const std::vector<std::shared_ptr<ViewController>>& controllers, bool animated);
    virtual void pushViewController(const std::shared_ptr<ViewController>& controller, bool animated);
    virtual std::shared_ptr<ViewController> popViewController(bool animated);
    // Answers the controllers that left the stack.
    virtual std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);
    virtual std::vector<std::shared_ptr<ViewController>> popToViewController(const std::shared_ptr<ViewController>& controller,
                                                                             bool animated);
    // Weak; told before a new top controller shows.
    std::shared_ptr<NavigationControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<NavigationControllerDelegate>& delegate) { delegate_ = delegate; }
    // The strip that shows the top controller's bar items (null while it has none).
    std::shared_ptr<View> barItemsView() const { return barItems_; }

    void loadView() override;
    void viewDidLoad() override;

private:
    void showTop(const std::shared_ptr<ViewController>& previous);
    void refreshBarItems();
    std::vector<std::shared_ptr<ViewController>> stack_;
    std::weak_ptr<NavigationControllerDelegate> delegate_;
    std::shared_ptr<View> barItems_;
};

}  // namespace platform::ui
