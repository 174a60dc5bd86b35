/*
 * Slides a modal screen up over its presenter and down again, and lets a downward pull drive the
 * way down. VNInteractiveDismissTransition makes one animation controller and one swipe controller
 * and uses the same animation for both directions, setting its dismissing flag before handing it
 * out. Presenting also attaches the pull to the presented screen. A pull that starts in the top
 * zone asks the presenter to dismiss, its moves feed the progress, and letting go finishes or
 * cancels. The completion closures then tell the context the outcome, and on dismissal the
 * delegate too.
 */
#include "app/ui-kit/VNModalTransition.h"

#include "platform/runtime/Idioms.h"
#include "platform/ui/View.h"

#include <algorithm>

using namespace platform::ui;

namespace {

// Puts the view right above (or below) the sibling in the container; on top when the sibling
// is not one of the container's subviews.
void insertNextTo(const ViewPtr& container, const ViewPtr& view, const ViewPtr& sibling, bool above) {
    if (!container || !view) return;
    // Taken out first, so that the index is counted in the list the view goes back into. To put A
    // above B in a container of A and B, B is left at 0 and A goes in at 1; counted earlier, the
    // index would be 2, past the end.
    if (view->superview()) view->removeFromSuperview();
    auto subviews = container->subviews();
    auto it = std::find(subviews.begin(), subviews.end(), sibling);
    if (!sibling || it == subviews.end()) {
        container->addSubview(view);
        return;
    }
    size_t index = size_t(it - subviews.begin()) + (above ? 1 : 0);
    container->insertSubviewAtIndex(view, index);
}

// The shift is the view's height at the moment of the call, not the height in frame: with y 0 and
// a view 568 tall, the result starts at y 568.
Rect movedDownByOwnHeight(Rect frame, const View& view) {
    frame.origin.y += view.frame().size.height;
    return frame;
}

}  // namespace

// MARK: Animation controller

void VNModalAnimationController::animateTransition(const TransitionContextPtr& context) {
    if (!context) return;
    if (dismissing_)
        animateDismissTransition(context, context->fromView(), context->toView());
    else
        animatePresentTransition(context, context->fromView(), context->toView());
}

// While a finger drives the transition, progress has to match distance, so 0.3 of the pull shows
// 0.3 of the way; an easing curve would let the screen drift from the finger.
uint32_t VNModalAnimationController::animationOptionsForTransitionContext(const TransitionContextPtr& context) const {
    return context && context->isInteractive() ? ViewAnimationOptionCurveLinear : ViewAnimationOptionCurveEaseOut;
}

void VNModalAnimationController::animatePresentTransition(const TransitionContextPtr& context, const ViewPtr& fromView,
                                                          const ViewPtr& toView) {
    auto container = context->containerView();
    container->setBackgroundColor(overlayColor);
    insertNextTo(container, toView, fromView, true);

    Rect frame =
        context->fromViewController() ? context->initialFrameForViewController(*context->fromViewController()) : container->bounds();
    if (fromView) fromView->setFrame(frame);
    toView->setFrame(movedDownByOwnHeight(frame, *toView));

    auto dimming = View::createWithFrame(frame);
    dimming->setBackgroundColor(overlayColor);
    dimming->setAlpha(0);
    // With a fromView, toView already sits above it, so this puts the dimming between them: it
    // darkens the presenter and not the arriving screen.
    insertNextTo(container, dimming, fromView, true);
    if (fromView) fromView->setTransform(AffineTransform::identity());

    // A local copy, because using the member inside the closures would capture this, and nothing
    // in them keeps the controller alive.
    double scale = presentingViewScale;
    View::animateWithDuration(
        duration, 0, animationOptionsForTransitionContext(context),
        [=] {
            toView->setFrame(frame);
            dimming->setAlpha(1);
            if (fromView) fromView->setTransform(AffineTransform::makeScale(scale, scale));
        },
        [=](bool) {
            if (fromView) fromView->setTransform(AffineTransform::identity());
            dimming->removeFromSuperview();
            context->completeTransition(!context->transitionWasCancelled());
        });
}

void VNModalAnimationController::animateDismissTransition(const TransitionContextPtr& context, const ViewPtr& fromView,
                                                          const ViewPtr& toView) {
    auto container = context->containerView();
    insertNextTo(container, toView, fromView, false);
    container->setBackgroundColor(overlayColor);

    Rect frame = context->initialFrameForViewController(*context->fromViewController());
    fromView->setFrame(frame);
    double scale = presentingViewScale;
    // Starts from the shrunken state the presentation's animation ends in, and grows back while
    // the other screen leaves.
    if (toView) {
        toView->setFrame(frame);
        toView->setTransform(AffineTransform::makeScale(scale, scale));
    }

    auto dimming = View::createWithFrame(frame);
    dimming->setBackgroundColor(overlayColor);
    dimming->setAlpha(1);
    insertNextTo(container, dimming, toView, true);

    // Read once, so the three delegate calls of one dismissal report the same value.
    bool interactive = context->isInteractive();
    // Held by the closures, which keeps the controller alive until the completion has run.
    auto self = std::static_pointer_cast<VNModalAnimationController>(shared_from_this());
    if (auto delegate = this->delegate()) delegate->modalAnimationControllerWillBeginDismissInteractive(*this, interactive);

    View::animateWithDuration(
        duration, 0, animationOptionsForTransitionContext(context),
        [=] {
            if (auto delegate = self->delegate()) delegate->modalAnimationControllerWillAnimateForDismissInteractive(*self, interactive);
            fromView->setFrame(movedDownByOwnHeight(frame, *fromView));
            dimming->setAlpha(0);
            if (toView) toView->setTransform(AffineTransform::identity());
        },
        [=](bool) {
            if (toView) toView->setTransform(AffineTransform::identity());
            dimming->removeFromSuperview();
            bool completed = !context->transitionWasCancelled();
            // A cancelled pull leaves the screen where it was (the final values were set at once).
            if (!completed) fromView->setFrame(frame);
            context->completeTransition(completed);
            // Told after completeTransition, so the context has its result by the time the
            // delegate acts on it.
            if (auto delegate = self->delegate())
                delegate->modalAnimationControllerDidFinishDismissAnimationInteractive(*self, completed, interactive);
        });
}

// MARK: Swipe interaction controller

VNVerticalSwipeInteractionController::~VNVerticalSwipeInteractionController() {
    if (!gesture_) return;
    if (auto view = gesture_->view()) view->removeGestureRecognizer(gesture_);
}

void VNVerticalSwipeInteractionController::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    // Remembered even when there is no recogniser yet; prepareGestureRecognizerInView gives the
    // value to the next one.
    enabled_ = enabled;
    if (gesture_) gesture_->setEnabled(enabled);
}

void VNVerticalSwipeInteractionController::wireToViewController(const std::shared_ptr<ViewController>& controller) {
    viewController_ = controller;
    if (controller) prepareGestureRecognizerInView(controller->view());
}

void VNVerticalSwipeInteractionController::prepareGestureRecognizerInView(const ViewPtr& view) {
    // One pull recogniser at a time: a screen presented again must not end up with two, each
    // driving (and dismissing) the same pull.
    if (gesture_)
        if (auto old = gesture_->view()) old->removeGestureRecognizer(gesture_);
    // This object owns the recogniser, so a strong reference in its handler would form a cycle and
    // neither would be freed.
    std::weak_ptr<VNVerticalSwipeInteractionController> weak =
        std::static_pointer_cast<VNVerticalSwipeInteractionController>(shared_from_this());
    gesture_ = std::make_shared<PanGestureRecognizer>([weak](GestureRecognizer& recognizer) {
        auto self = weak.lock();
        auto pan = dynamic_cast<PanGestureRecognizer*>(&recognizer);
        if (self && pan) self->handleGesture(*pan);
    });
    gesture_->setCancelsTouchesInView(false);
    gesture_->setDelegate(std::static_pointer_cast<VNVerticalSwipeInteractionController>(shared_from_this()));
    gesture_->setEnabled(enabled_);
    if (view) view->addGestureRecognizer(gesture_);
}

// Dragging a slider must not pull the screen down as well. A touch without a view is accepted.
bool VNVerticalSwipeInteractionController::gestureRecognizerShouldReceiveTouch(GestureRecognizer&, const Touch& touch) {
    return !(touch.view && touch.view->isKindOfClassNamed("Slider"));
}

void VNVerticalSwipeInteractionController::handleGesture(PanGestureRecognizer& recognizer) {
    auto view = recognizer.view();
    if (!view) return;
    double height = view->bounds().size.height;
    Point velocity = recognizer.velocityInView(view.get());
    switch (recognizer.state()) {
        case GestureRecognizerState::Began: {
            Point location = recognizer.locationInView(view.get());
            if (velocity.y > 0 && enabled_ && location.y < height * topGestureZonePercentage) {
                // Set before the dismissal is asked for: interactionControllerForDismissal reads
                // it, and with false there the dismissal would play by itself instead of following
                // the finger.
                inProgress_ = true;
                // Each pull decides afresh: one let go before any move must not inherit the
                // decision of an earlier pull that got past half.
                shouldComplete_ = false;
                auto controller = viewController();
                auto presenting = controller ? controller->presentingViewController() : nullptr;
                if (presenting) presenting->dismissViewControllerAnimated(true, nullptr);
            }
            break;
        }
        case GestureRecognizerState::Changed: {
            if (!inProgress_ || height == 0) break;
            auto superview = view->superview();
            // A pull of 180 points down on a 600-point view gives 0.3; upward moves are clamped to
            // 0. The superview serves as the reference because the view itself is moved by the
            // transition.
            float progress = float(recognizer.translationInView(superview.get()).y / height);
            progress = std::clamp(progress, 0.0f, 1.0f);
            // Decided anew at each move, so the last one counts: pulled to 0.7 and slowly back to
            // 0.4, the screen stays, while at 0.3 a speed above 200 points per second completes.
            shouldComplete_ = progress > 0.5f || velocity.y > 200;
            // The finger alone never completes the dismissal.
            updateInteractiveTransition(progress >= 1.0f ? double(0.99f) : double(progress));
            break;
        }
        case GestureRecognizerState::Ended:
        case GestureRecognizerState::Cancelled:
            if (!inProgress_) break;
            // Cleared first, so a dismissal asked for from here on is not taken for a pull. A
            // cancelled gesture does not complete, however far it got.
            inProgress_ = false;
            if (shouldComplete_ && recognizer.state() != GestureRecognizerState::Cancelled)
                finishInteractiveTransition();
            else
                cancelInteractiveTransition();
            break;
        default: break;
    }
}

// MARK: Interactive-dismiss transition

void VNInteractiveDismissTransition::init() {
    // shared_from_this() needs an owning shared_ptr, so this work cannot move to a constructor.
    // The other methods rely on both members made here.
    Object::init();
    interaction_ = vn::make<VNVerticalSwipeInteractionController>();
    animation_ = vn::make<VNModalAnimationController>();
    animation_->setDelegate(std::static_pointer_cast<VNInteractiveDismissTransition>(shared_from_this()));
}

void VNInteractiveDismissTransition::setEnabled(bool enabled) { interaction_->setEnabled(enabled); }

std::shared_ptr<ViewControllerAnimatedTransitioning> VNInteractiveDismissTransition::animationControllerForPresentedController(
    const std::shared_ptr<ViewController>& presented, const std::shared_ptr<ViewController>&, const std::shared_ptr<ViewController>&) {
    interaction_->wireToViewController(presented);
    animation_->setDismissing(false);
    return animation_;
}

std::shared_ptr<ViewControllerAnimatedTransitioning> VNInteractiveDismissTransition::animationControllerForDismissedController(
    const std::shared_ptr<ViewController>&) {
    animation_->setDismissing(true);
    return animation_;
}

std::shared_ptr<ViewControllerInteractiveTransitioning> VNInteractiveDismissTransition::interactionControllerForDismissal(
    const std::shared_ptr<ViewControllerAnimatedTransitioning>&) {
    // Null makes the dismissal non-interactive, as when code dismisses the screen without a pull:
    // the animation then runs through by its own duration.
    return interaction_->interactionInProgress() ? interaction_ : nullptr;
}

void VNInteractiveDismissTransition::modalAnimationControllerWillBeginDismissInteractive(VNModalAnimationController&, bool interactive) {
    if (auto delegate = animationDelegate()) delegate->interactiveDismissTransitionWillBeginDismissInteractive(*this, interactive);
}

void VNInteractiveDismissTransition::modalAnimationControllerWillAnimateForDismissInteractive(VNModalAnimationController&,
                                                                                              bool interactive) {
    if (auto delegate = animationDelegate()) delegate->interactiveDismissTransitionWillAnimateForDismissInteractive(*this, interactive);
}

// completed is false after a cancelled pull, when the screen is still up. As in the two methods
// above, the sender passed on is this transition, not the animation controller.
void VNInteractiveDismissTransition::modalAnimationControllerDidFinishDismissAnimationInteractive(VNModalAnimationController&,
                                                                                                  bool completed, bool interactive) {
    if (auto delegate = animationDelegate())
        delegate->interactiveDismissTransitionDidFinishDismissAnimationInteractive(*this, completed, interactive);
}
