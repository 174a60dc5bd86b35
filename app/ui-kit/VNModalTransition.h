/*
 * Declares the parts of a modal transition and how they hold on to each other.
 * VNInteractiveDismissTransition owns one swipe controller and one animation controller and
 * answers the platform's requests for them. It also implements the animation controller's delegate
 * interface, whose three events have counterparts in the interface offered to the presenting
 * screen. Ownership runs down from the transition through shared pointers, while delegates and the
 * wired screen are held weakly.
 */
#pragma once
// Full-screen modal screens slide up from the bottom over a dimmed, slightly shrunken copy of the
// screen below, and can be pulled down with a finger to dismiss them. The animation controller
// animates both ways; the swipe interaction controller turns a downward pull that starts in the
// top part of the presented screen into an interactive dismissal; the interactive-dismiss
// transition is the transitioning delegate a presenting screen installs on the screen it
// presents, and reports dismissals to its own delegate.

#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Transition.h"
#include "platform/ui/ViewController.h"

#include <memory>

class VNModalAnimationController;

// All three events are pure virtual, so an implementer has to handle each one. The interactive
// flag comes with every call, so the receiver need not remember how the dismissal began.
class VNModalAnimationControllerDelegate {
public:
    virtual ~VNModalAnimationControllerDelegate() = default;
    virtual void modalAnimationControllerWillBeginDismissInteractive(VNModalAnimationController& controller, bool interactive) = 0;
    virtual void modalAnimationControllerWillAnimateForDismissInteractive(VNModalAnimationController& controller, bool interactive) = 0;
    // completed is separate from interactive because a pull can be let go and cancelled: the end
    // of the animation alone does not prove that the screen has gone.
    virtual void modalAnimationControllerDidFinishDismissAnimationInteractive(VNModalAnimationController& controller, bool completed,
                                                                              bool interactive) = 0;
};

class VNModalAnimationController : public platform::runtime::Object, public platform::ui::ViewControllerAnimatedTransitioning {
    VN_CLASS(VNModalAnimationController, Object)

    double duration = double(0.3f);
    platform::ui::ColorPtr overlayColor = platform::ui::Color::blackColor();
    // Widened from single precision, so the stored value is about 0.800000012 and an exact
    // comparison with the literal 0.8 fails. As a scale it takes a width of 400 points to about
    // 320.
    double presentingViewScale = double(0.8f);
    bool isDismissing() const { return dismissing_; }
    // The direction is kept as state instead of being passed along, and it starts out as
    // presenting, so it has to be set before a dismissal is animated.
    void setDismissing(bool dismissing) { dismissing_ = dismissing; }
    // Null when no delegate was set or the delegate has gone, so the result needs a test before
    // use.
    std::shared_ptr<VNModalAnimationControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<VNModalAnimationControllerDelegate>& delegate) { delegate_ = delegate; }

    // The context is ignored, so presenting and dismissing report the same length.
    double transitionDuration(const platform::ui::TransitionContextPtr&) override { return duration; }
    void animateTransition(const platform::ui::TransitionContextPtr& context) override;
    // Linear while a finger drives it, ease-out otherwise.
    uint32_t animationOptionsForTransitionContext(const platform::ui::TransitionContextPtr& context) const;
    void animatePresentTransition(const platform::ui::TransitionContextPtr& context, const platform::ui::ViewPtr& fromView,
                                  const platform::ui::ViewPtr& toView);
    void animateDismissTransition(const platform::ui::TransitionContextPtr& context, const platform::ui::ViewPtr& fromView,
                                  const platform::ui::ViewPtr& toView);

private:
    bool dismissing_ = false;
    // Weak because VNInteractiveDismissTransition implements this interface and also owns the
    // controller; a strong pointer back to it would keep both alive forever.
    std::weak_ptr<VNModalAnimationControllerDelegate> delegate_;
};

// Progress comes from the percent-driven base class, and completionSpeed() falls as it grows: a
// pull released at 0.25 gives a speed of 0.75, one released at 0.9 gives about 0.1.
class VNVerticalSwipeInteractionController : public platform::ui::PercentDrivenInteractiveTransition,
                                             public platform::ui::GestureRecognizerDelegate {
    VN_CLASS(VNVerticalSwipeInteractionController, PercentDrivenInteractiveTransition)
    ~VNVerticalSwipeInteractionController() override;

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    // A fraction rather than a number out of 100: 0.6 stands for sixty percent.
    double topGestureZonePercentage = double(0.6f);
    bool interactionInProgress() const { return inProgress_; }
    bool shouldCompleteTransition() const { return shouldComplete_; }
    std::shared_ptr<platform::ui::ViewController> viewController() const { return viewController_.lock(); }
    std::shared_ptr<platform::ui::PanGestureRecognizer> gesture() const { return gesture_; }

    void wireToViewController(const std::shared_ptr<platform::ui::ViewController>& controller);
    void prepareGestureRecognizerInView(const platform::ui::ViewPtr& view);
    // The rest runs at the speed the finger left it, easing out.
    double completionSpeed() const override { return 1 - percentComplete(); }
    int64_t completionCurve() const override { return 2; }
    // Scrubbing a slider never starts a dismissal.
    bool gestureRecognizerShouldReceiveTouch(platform::ui::GestureRecognizer& recognizer, const platform::ui::Touch& touch) override;
    void handleGesture(platform::ui::PanGestureRecognizer& recognizer);

private:
    bool enabled_ = true;
    bool inProgress_ = false;
    // Kept apart from inProgress_, since a pull can be under way without having earned the
    // dismissal.
    bool shouldComplete_ = false;
    // Does not keep the screen alive; viewController() turns null once the screen is gone, and is
    // null before one is wired.
    std::weak_ptr<platform::ui::ViewController> viewController_;
    // Empty until a recognizer is made, so gesture() can return null.
    std::shared_ptr<platform::ui::PanGestureRecognizer> gesture_;
};

class VNInteractiveDismissTransition;

// Mirrors VNModalAnimationControllerDelegate event for event but passes the transition, so a
// listener needs no knowledge of the animation controller behind it.
class VNInteractiveDismissTransitionAnimationDelegate {
public:
    virtual ~VNInteractiveDismissTransitionAnimationDelegate() = default;
    virtual void interactiveDismissTransitionWillBeginDismissInteractive(VNInteractiveDismissTransition& transition, bool interactive) = 0;
    virtual void interactiveDismissTransitionWillAnimateForDismissInteractive(VNInteractiveDismissTransition& transition,
                                                                              bool interactive) = 0;
    virtual void interactiveDismissTransitionDidFinishDismissAnimationInteractive(VNInteractiveDismissTransition& transition,
                                                                                  bool completed, bool interactive) = 0;
};

class VNInteractiveDismissTransition : public platform::runtime::Object,
                                       public platform::ui::ViewControllerTransitioningDelegate,
                                       public VNModalAnimationControllerDelegate {
    VN_CLASS(VNInteractiveDismissTransition, Object)
    void init() override;

    std::shared_ptr<VNVerticalSwipeInteractionController> interactionController() const { return interaction_; }
    std::shared_ptr<VNModalAnimationController> animationController() const { return animation_; }
    std::shared_ptr<VNInteractiveDismissTransitionAnimationDelegate> animationDelegate() const { return animationDelegate_.lock(); }
    // Only a weak pointer is stored: whoever sets the delegate has to keep it alive elsewhere, or
    // the events have no receiver.
    void setAnimationDelegate(const std::weak_ptr<VNInteractiveDismissTransitionAnimationDelegate>& delegate) {
        animationDelegate_ = delegate;
    }
    void setEnabled(bool enabled);

    std::shared_ptr<platform::ui::ViewControllerAnimatedTransitioning> animationControllerForPresentedController(
        const std::shared_ptr<platform::ui::ViewController>& presented, const std::shared_ptr<platform::ui::ViewController>& presenting,
        const std::shared_ptr<platform::ui::ViewController>& source) override;
    std::shared_ptr<platform::ui::ViewControllerAnimatedTransitioning> animationControllerForDismissedController(
        const std::shared_ptr<platform::ui::ViewController>& dismissed) override;
    // Only while a pull is in progress: a dismissal by a button animates by itself.
    std::shared_ptr<platform::ui::ViewControllerInteractiveTransitioning> interactionControllerForDismissal(
        const std::shared_ptr<platform::ui::ViewControllerAnimatedTransitioning>& animator) override;

    void modalAnimationControllerWillBeginDismissInteractive(VNModalAnimationController& controller, bool interactive) override;
    void modalAnimationControllerWillAnimateForDismissInteractive(VNModalAnimationController& controller, bool interactive) override;
    void modalAnimationControllerDidFinishDismissAnimationInteractive(VNModalAnimationController& controller, bool completed,
                                                                      bool interactive) override;

private:
    // Shared ownership keeps both controllers alive for as long as the transition exists, whether
    // or not a transition is running.
    std::shared_ptr<VNVerticalSwipeInteractionController> interaction_;
    std::shared_ptr<VNModalAnimationController> animation_;
    std::weak_ptr<VNInteractiveDismissTransitionAnimationDelegate> animationDelegate_;
};
