/*
 * Carries a custom transition from its start to its single completion. When driven by hand, the
 * animator runs at once while its animation completions are held, progress goes to the context,
 * and finishing or cancelling releases the completions to the main loop.
 */
#include "platform/ui/Transition.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

Rect ViewControllerContextTransitioning::initialFrameForViewController(const ViewController& controller) const {
    return &controller == setup_.from.get() ? setup_.initialFrameOfFrom : Rect{};
}

void ViewControllerContextTransitioning::completeTransition(bool completed) {
    if (complete_) return;
    // Marked before the completion runs, so a completion that calls back in here returns at once.
    complete_ = true;
    auto completion = std::move(setup_.completion);
    if (completion) completion(completed);
}

void PercentDrivenInteractiveTransition::startInteractiveTransition(const TransitionContextPtr& context) {
    context_ = context;
    percentComplete_ = 0;
    if (!context || !context->animator()) return;
    // Must be in place before the animator runs, since it is what collects the completions.
    HeldAnimationCompletions hold;
    context->animator()->animateTransition(context);
    held_ = hold.take();
}

void PercentDrivenInteractiveTransition::updateInteractiveTransition(double percentComplete) {
    percentComplete_ = percentComplete;
    if (context_) context_->updateInteractiveTransition(percentComplete);
}

void PercentDrivenInteractiveTransition::finishInteractiveTransition() {
    if (context_) context_->finishInteractiveTransition();
    release();
}

void PercentDrivenInteractiveTransition::cancelInteractiveTransition() {
    if (context_) context_->cancelInteractiveTransition();
    release();
}

// The context has to be told the outcome before this drops it. Completions receive true even after
// a cancel; the cancel shows only in the context's transitionWasCancelled. A second call finds
// nothing held.
void PercentDrivenInteractiveTransition::release() {
    auto completions = std::exchange(held_, {});
    context_.reset();
    for (auto& completion : completions)
        dispatch::RunLoop::main().perform([completion = std::move(completion)] {
            if (completion) completion(true);
        });
}

}  // namespace platform::ui
