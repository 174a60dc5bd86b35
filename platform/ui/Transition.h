#pragma once
// Custom presentation transitions: a presented controller's transitioning delegate may hand out
// an animator for its presentation and dismissal, and an interaction controller that drives the
// dismissal by hand. The context tells the animator what moves where and hears when it is done;
// the presentation or dismissal takes effect only when the transition completes uncancelled.
//
// The percent-driven interaction controller holds back the completions of the animations it
// starts (view animations apply their final values at once here) until it is finished or
// cancelled; then they run on the next turn of the main loop.

#include "platform/base/Object.h"
#include "platform/ui/Geometry.h"

#include <functional>
#include <memory>
#include <vector>

namespace platform::ui {

class View;
class ViewController;
class ViewControllerAnimatedTransitioning;

class ViewControllerContextTransitioning : public runtime::Object {
    VN_CLASS(ViewControllerContextTransitioning, Object)

    struct Setup {
        std::shared_ptr<View> containerView;
        std::shared_ptr<ViewController> from;
        std::shared_ptr<ViewController> to;
        std::shared_ptr<View> fromView;
        std::shared_ptr<View> toView;
        Rect initialFrameOfFrom;
        bool interactive = false;
        std::shared_ptr<ViewControllerAnimatedTransitioning> animator;
        std::function<void(bool completed)> completion;
    };
    explicit ViewControllerContextTransitioning(Setup setup) : setup_(std::move(setup)) {}

    std::shared_ptr<View> containerView() const { return setup_.containerView; }
    std::shared_ptr<ViewController> fromViewController() const { return setup_.from; }
    std::shared_ptr<ViewController> toViewController() const { return setup_.to; }
    std::shared_ptr<View> fromView() const { return setup_.fromView; }
    std::shared_ptr<View> toView() const { return setup_.toView; }
    // The from-controller's frame before the transition; an empty rectangle for any other.
    Rect initialFrameForViewController(const ViewController& controller) const;
    bool isInteractive() const { return setup_.interactive; }
    std::shared_ptr<ViewControllerAnimatedTransitioning> animator() const { return setup_.animator; }

    bool transitionWasCancelled() const { return cancelled_; }
    // What the interaction controller reports.
    void updateInteractiveTransition(double percentComplete) { percentComplete_ = percentComplete; }
    double percentComplete() const { return percentComplete_; }
    void finishInteractiveTransition() { cancelled_ = false; }
    void cancelInteractiveTransition() { cancelled_ = true; }
    // The animator's last word; only the first call counts.
    void completeTransition(bool completed);
    bool isComplete() const { return complete_; }

private:
    Setup setup_;
    double percentComplete_ = 0;
    bool cancelled_ = false;
    bool complete_ = false;
};

using TransitionContextPtr = std::shared_ptr<ViewControllerContextTransitioning>;

class ViewControllerAnimatedTransitioning {
public:
    virtual ~ViewControllerAnimatedTransitioning() = default;
    virtual double transitionDuration(const TransitionContextPtr& context) = 0;
    virtual void animateTransition(const TransitionContextPtr& context) = 0;
};

class ViewControllerInteractiveTransitioning {
public:
    virtual ~ViewControllerInteractiveTransitioning() = default;
    virtual void startInteractiveTransition(const TransitionContextPtr& context) = 0;
};

class ViewControllerTransitioningDelegate {
public:
    virtual ~ViewControllerTransitioningDelegate() = default;
    virtual std::shared_ptr<ViewControllerAnimatedTransitioning> animationControllerForPresentedController(
        const std::shared_ptr<ViewController>& /*presented*/, const std::shared_ptr<ViewController>& /*presenting*/,
        const std::shared_ptr<ViewController>& /*source*/) {
        return nullptr;
    }
    virtual std::shared_ptr<ViewControllerAnimatedTransitioning> animationControllerForDismissedController(
        const std::shared_ptr<ViewController>& /*dismissed*/) {
        return nullptr;
    }
    virtual std::shared_ptr<ViewControllerInteractiveTransitioning> interactionControllerForDismissal(
        const std::shared_ptr<ViewControllerAnimatedTransitioning>& /*animator*/) {
        return nullptr;
    }
};

// Drives the animator of an interactive transition by the fraction the user has done.
class PercentDrivenInteractiveTransition : public runtime::Object, public ViewControllerInteractiveTransitioning {
    VN_CLASS(PercentDrivenInteractiveTransition, Object)

    void startInteractiveTransition(const TransitionContextPtr& context) override;
    double percentComplete() const { return percentComplete_; }
    // How fast and along which curve the rest runs once released.
    virtual double completionSpeed() const { return 1; }
    virtual int64_t completionCurve() const { return 0; }
    void updateInteractiveTransition(double percentComplete);
    void finishInteractiveTransition();
    void cancelInteractiveTransition();

private:
    void release();
    TransitionContextPtr context_;
    std::vector<std::function<void(bool)>> held_;
    double percentComplete_ = 0;
};

}  // namespace platform::ui
