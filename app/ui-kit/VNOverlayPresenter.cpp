/*
 * Presents a view as a centred card, a bottom sheet or a toast above another view, and takes it
 * away again. Each presenting call starts a new generation, adds a dimming view and then a
 * container holding the view, computes the frames, and hands over to a springy or a sliding entry
 * animation. That animation stores a dismissal routine in state attached to the view itself, and
 * the stored routine is what marks the view as presented. Dismissing takes the routine out and
 * runs it, and its exit animation ends by fading the dimming view and calling the caller's blocks.
 */
#include "app/ui-kit/VNOverlayPresenter.h"

#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNSharedHelpers.h"
#include "app/ui-kit/VNViewAnimations.h"
#include "app/ui-kit/VNViewCategories.h"
#include "kit/Foundation/VNKBlockDebouncer.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "platform/device/Device.h"
#include "platform/runtime/Assert.h"
#include "platform/ui/Accessibility.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Keyboard.h"

#include <algorithm>
#include <cmath>
#include <optional>

using namespace platform::ui;
using platform::foundation::NotificationCenter;
using platform::foundation::NotificationToken;

namespace {

// Selects the width and frame rules in vn_layoutOverlay. Callers ask simply for a toast; the
// device decides which of the two toast modes it becomes.
enum class OverlayMode { Card, Sheet, PhoneToast, PadToast };

// Everything a presentation keeps on the presenting view. The generation tells an entry
// animation whether its presentation is still the current one.
struct OverlayState {
    ViewPtr backgroundView;
    ViewPtr containerView;
    // Its constant is also read by vn_layoutOverlay as the vertical offset, so entry, exit and
    // keyboard moves change that one number and lay out again. Stays null for a pad toast, whose
    // height on the screen is fixed.
    std::shared_ptr<LayoutConstraint> verticalConstraint;
    // Non-empty exactly while the view is entering or shown. The argument decides whether the
    // caller's dismiss block runs; the post-dismiss block runs either way.
    std::function<void(bool fire)> dismissBlock;
    std::shared_ptr<VNKBlockDebouncer> autoDismissDebouncer;
    std::shared_ptr<NotificationToken> keyboardWillShowObserver;
    std::shared_ptr<NotificationToken> keyboardWillHideObserver;
    OverlayMode mode = OverlayMode::Card;
    // Weak because the spacer belongs to the container as a subview and should go away with it.
    std::weak_ptr<View> spacerView;
    // Sits on the presented view, which outlives the presentation, so it has to be removed by hand
    // at the end.
    std::shared_ptr<GestureRecognizer> tapRecognizer;
    uint64_t generation = 0;
};

// Only the address serves as the key, so the value does not matter; the variable must stay a
// single object with a fixed address.
const char kOverlayStateKey = 0;

// Creates the state on first use, so even a plain query on a view that was never presented
// attaches an empty one. That is why the const is cast away. The reference stays good only while
// the view keeps the associated value.
OverlayState& state(const View& view) {
    auto existing = std::static_pointer_cast<OverlayState>(view.associatedValue(&kOverlayStateKey));
    if (existing) return *existing;
    auto made = std::make_shared<OverlayState>();
    const_cast<View&>(view).setAssociatedValue(&kOverlayStateKey, made);
    return *made;
}

// The platform keeps these as single-precision numbers.
const double kCardDimmingAlpha = double(0.92f);
// double(0.2f) is about 0.200000003, so an exact comparison with the literal 0.2 fails.
const double kToastDimmingAlpha = double(0.2f);
const double kCardShadowOpacity = double(0.8f);
const double kToastShadowOpacity = double(0.5f);

// A view with a transform keeps its transform while its untransformed frame is placed.
void place(View& view, Rect frame) {
    // Matters when layout runs during the card's entry or exit: the 0.3 scale is lifted, the
    // full-size frame written, and the scale put back, so the animation's transform is not lost.
    AffineTransform transform = view.transform();
    view.setTransform(AffineTransform::identity());
    view.setFrame(frame);
    view.setTransform(transform);
}

std::shared_ptr<LayoutConstraint> constrain(const ViewPtr& first, LayoutAttribute firstAttribute, LayoutRelation relation,
                                            const ViewPtr& second, LayoutAttribute secondAttribute, double constant,
                                            double priority = LayoutPriorityRequired) {
    // The multiplier is fixed at 1, so callers express everything through the constant. The
    // priority is written before activation; otherwise an optional constraint would be live for a
    // moment at the default priority.
    auto constraint = LayoutConstraint::constraintWithItem(first, firstAttribute, relation, second, secondAttribute, 1, constant);
    constraint->priority = priority;
    constraint->setActive(true);
    return constraint;
}

// Used in two ways: before an animation it settles pending changes so that they do not animate,
// and inside an animation block it turns a changed constant into moved frames.
void layoutContainerSuperview(const ViewPtr& self) {
    vn_layoutOverlay(self);
    if (auto container = vn_overlayContainerView(*self)) {
        if (auto superview = container->superview()) superview->layoutIfNeeded();
    }
}

// What both dismissal routines do once the presenting view has left. When the view was presented
// again meanwhile, its earlier views are already gone and the new ones are not this exit's to take.
void finishDismissal(const ViewPtr& self, uint64_t generation, bool fire, const VNOverlayBlock& dismissBlock,
                     const VNOverlayBlock& postDismissBlock) {
    // The fade is started but not waited for, so the blocks below run while the dimming view is
    // still fading. With an outdated generation the fade is skipped, yet the blocks still run,
    // because the caller of the earlier presentation is owed them.
    if (state(*self).generation == generation) vn_fadeOutAnimated(self, true, nullptr);
    if (fire && dismissBlock) dismissBlock();
    accessibilityPostNotification(AccessibilityNotification::ScreenChanged);
    if (postDismissBlock) postDismissBlock();
}

// Runs the continuation only while the presentation that started it is still entering or shown.
bool isCurrent(const ViewPtr& self, uint64_t generation) {
    auto& st = state(*self);
    // Both tests are needed. A dismissal empties the routine but leaves the generation alone; a
    // new presentation stores a routine again but under a higher generation.
    return st.generation == generation && st.dismissBlock;
}

// The toast's dimming view takes no touches, so the tap has to be caught on the toast itself. The
// view owns the recognizer, so the handler holds the view weakly to avoid a cycle.
void addToastTapRecognizer(const ViewPtr& self) {
    std::weak_ptr<View> weakSelf = self;
    auto tap = std::make_shared<TapGestureRecognizer>([weakSelf](GestureRecognizer& recognizer) {
        if (recognizer.state() != GestureRecognizerState::Ended) return;
        if (auto view = weakSelf.lock()) vn_dismissOverlay(view);
    });
    self->addGestureRecognizer(tap);
    state(*self).tapRecognizer = tap;
}

// A view entering or shown stays as it is: a second presentation on top would leave a dimming
// view that no dismissal removes.
bool isPresented(const View& view) { return bool(state(view).dismissBlock); }

// Starts a presentation: a new generation and no leftovers of an earlier one. An earlier
// presentation still sliding or shrinking out loses its views at once (its handlers run when that
// animation ends); one already fading its dimming view out finishes on its own.
void beginPresentation(const ViewPtr& self, OverlayMode mode) {
    // Callers check isPresented first, so a container found here belongs to an exit that is still
    // running. The auto-dismiss debouncer is left alone on purpose: a timed toast stores its own
    // before this is reached, and clearing it here would lose the timer.
    auto& st = state(*self);
    if (st.containerView) {
        // Removing the container also takes the presented view out of the hierarchy, leaving it
        // free to go into a new container.
        st.containerView->removeFromSuperview();
        if (st.backgroundView) st.backgroundView->removeFromSuperview();
        if (st.tapRecognizer) self->removeGestureRecognizer(st.tapRecognizer);
        st.containerView.reset();
        st.backgroundView.reset();
        st.tapRecognizer.reset();
    }
    // From here on, callbacks of the earlier presentation hold a smaller number and recognise
    // themselves as outdated.
    ++st.generation;
    st.mode = mode;
    // A pad toast sets no new constraint, so without this it would keep the one of an earlier card
    // or sheet.
    st.verticalConstraint.reset();
}

}  // namespace

ViewPtr vn_overlayBackgroundView(const View& view) { return state(view).backgroundView; }
ViewPtr vn_overlayContainerView(const View& view) { return state(view).containerView; }
// Null for a pad toast, and null again once the fade-out has begun.
std::shared_ptr<LayoutConstraint> vn_overlayVerticalConstraint(const View& view) { return state(view).verticalConstraint; }
std::shared_ptr<VNKBlockDebouncer> vn_autoDismissBlockDebouncer(const View& view) { return state(view).autoDismissDebouncer; }
bool vn_hasOverlayDismissBlock(const View& view) { return bool(state(view).dismissBlock); }
bool vn_isObservingKeyboardNotifications(const View& view) {
    auto& st = state(view);
    return st.keyboardWillShowObserver || st.keyboardWillHideObserver;
}

// On a phone this leaves 20 points on each side, so a 390 point screen gives 350. It measures the
// screen, not the view presented on, which may be narrower; vn_layoutOverlay therefore takes the
// smaller of the two.
double vn_maxOverlayWidth() {
    if (VNKIsPad()) return 540;
    return platform::device::Screen::mainScreen()->bounds().width - 40;
}

ViewPtr vn_addBackgroundViewWithSuperview(const ViewPtr& self, const ViewPtr& superview, double alpha, bool capturesTouches,
                                          bool preventsDismissal) {
    // Without a superview the dimming view is still made, with an empty frame and attached to
    // nothing.
    auto background = View::createWithFrame(superview ? superview->bounds() : Rect{});
    background->setBackgroundColor(VNColorBackgroundHighlighted()->colorWithAlphaComponent(alpha));
    // A view that captures no touches lets them through to the content behind, which is what
    // toasts use. One that captures them closes the overlay on a tap, unless dismissal is
    // prevented.
    if (!capturesTouches) {
        background->setUserInteractionEnabled(false);
    } else if (!preventsDismissal) {
        // The presented view's state owns the dimming view, which owns the recognizer, so a strong
        // capture here would close a cycle.
        std::weak_ptr<View> weakSelf = self;
        background->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([weakSelf](GestureRecognizer& recognizer) {
            if (recognizer.state() != GestureRecognizerState::Ended) return;
            if (auto view = weakSelf.lock()) vn_dismissOverlay(view);
        }));
    }
    // With dismissal prevented the view still takes the touches, so taps reach nothing behind it.
    if (superview) {
        // Added before the container, so it lies beneath it, and before pinning, which needs a
        // superview to pin to.
        superview->addSubview(background);
        vn_pinToSuperview(background);
    }
    return background;
}

ViewPtr vn_addContainerViewWithSuperview(const ViewPtr& self, const ViewPtr& superview, const VNOverlayContainerBlock& containerBlock,
                                         const VNOverlayContainerBlock& selfBlock, double shadowRadius, double shadowOpacity,
                                         double cornerRadius) {
    // The order of the steps counts: the container joins the superview before containerBlock runs,
    // so constraints between the two have a common ancestor, and the presented view joins the
    // container before selfBlock, which pins it to that container.
    auto container = View::createWithFrame(Rect{});
    container->setBackgroundColor(Color::clearColor());
    auto layer = container->layer();
    layer->shadowOffset = Size{0, 0};
    // The shadow goes on the container because a view that clips its content also cuts off its own
    // shadow. The presented view does the clipping, so both layers get the same corner radius.
    layer->shadowRadius = shadowRadius;
    layer->shadowColor = VNColorShadow();
    layer->shadowOpacity = shadowOpacity;
    layer->cornerRadius = cornerRadius;
    self->layer()->cornerRadius = cornerRadius;
    // Tells assistive technology to ignore the container's sibling views while the overlay is up.
    setAccessibilityViewIsModal(*container, true);
    if (superview) superview->addSubview(container);
    // Both blocks run before this function returns, which is why callers can let them capture
    // local variables by reference.
    if (containerBlock) containerBlock(container);
    container->addSubview(self);
    if (selfBlock) selfBlock(self);
    return container;
}

// Puts a 20 point strip in the view's colour under it. The slide-in raises the container by the
// view's height alone, so the strip rests just below the screen edge and fills the gap when the
// spring overshoots upwards.
void vn_pinToSuperviewWithBottomSpacerView(const ViewPtr& self) {
    auto container = self->superview();
    if (!container) {
        platform::runtime::assertionFailure(__func__, __FILE__, __LINE__,
                                            "You must configure the container view first (with self as a subview)");
        // Where the assertion does not stop the program, the view is left unpinned and no spacer
        // is recorded.
        return;
    }
    self->setTranslatesAutoresizingMaskIntoConstraints(false);
    constrain(self, LayoutAttribute::Top, LayoutRelation::Equal, container, LayoutAttribute::Top, 0);
    constrain(self, LayoutAttribute::Leading, LayoutRelation::Equal, container, LayoutAttribute::Leading, 0);
    constrain(self, LayoutAttribute::Trailing, LayoutRelation::Equal, container, LayoutAttribute::Trailing, 0);
    auto spacer = View::createWithFrame(Rect{});
    // The colour is copied once; a later change of the view's background does not reach the strip.
    spacer->setBackgroundColor(self->backgroundColor());
    spacer->setTranslatesAutoresizingMaskIntoConstraints(false);
    container->addSubview(spacer);
    // The same 20 points are added and subtracted in vn_layoutOverlay, so the two places have to
    // change together.
    constrain(spacer, LayoutAttribute::Height, LayoutRelation::Equal, nullptr, LayoutAttribute::NotAnAttribute, 20);
    constrain(spacer, LayoutAttribute::Leading, LayoutRelation::Equal, container, LayoutAttribute::Leading, 0);
    constrain(spacer, LayoutAttribute::Trailing, LayoutRelation::Equal, container, LayoutAttribute::Trailing, 0);
    constrain(spacer, LayoutAttribute::Bottom, LayoutRelation::Equal, container, LayoutAttribute::Bottom, 0);
    // Closes the chain from the container's top through the view and the spacer to its bottom, so
    // the container is as tall as the view plus 20.
    constrain(self, LayoutAttribute::Bottom, LayoutRelation::Equal, spacer, LayoutAttribute::Top, 0);
    state(*self).spacerView = spacer;
}

std::shared_ptr<VNKBlockDebouncer> vn_configureAutoDismissDebouncerWithDelay(double delay) {
    // Sets only the delay. Nothing is counted down until a block is handed to the debouncer.
    auto debouncer = VNKBlockDebouncer::create();
    debouncer->setDelay(delay);
    return debouncer;
}

// --- Presenting ---

void vn_presentAsOverlayAboveView(const ViewPtr& self, const ViewPtr& view, VNOverlayBlock dismissBlock,
                                  VNOverlayCompletionBlock completionBlock) {
    vn_presentAsOverlayAboveViewPreventsDismissal(self, view, std::move(dismissBlock), std::move(completionBlock), false);
}

void vn_presentAsOverlayAboveViewPreventsDismissal(const ViewPtr& self, const ViewPtr& view, VNOverlayBlock dismissBlock,
                                                   VNOverlayCompletionBlock completionBlock, bool preventsDismissal) {
    VNK_ASSERT_MAIN_THREAD();
    // A refused call returns silently: neither the dismiss block nor the completion block of this
    // call will run.
    if (!self || isPresented(*self)) return;
    beginPresentation(self, OverlayMode::Card);
    self->setClipsToBounds(true);
    auto& st = state(*self);
    st.backgroundView = vn_addBackgroundViewWithSuperview(self, view, kCardDimmingAlpha, true, preventsDismissal);
    double maxWidth = vn_maxOverlayWidth();
    std::weak_ptr<View> weakSelf = self;
    st.containerView = vn_addContainerViewWithSuperview(
        self, view,
        [&](const ViewPtr& container) {
            container->setTranslatesAutoresizingMaskIntoConstraints(false);
            // The container may start no higher than 20 points below the top of the view, whatever
            // the vertical offset asks for.
            constrain(container, LayoutAttribute::Top, LayoutRelation::GreaterThanOrEqual, view, LayoutAttribute::Top, 20);
            constrain(container, LayoutAttribute::Width, LayoutRelation::LessThanOrEqual, nullptr, LayoutAttribute::NotAnAttribute,
                      maxWidth);
            constrain(container, LayoutAttribute::CenterX, LayoutRelation::Equal, view, LayoutAttribute::CenterX, 0);
            // The constant starts at 0, centred, and is later moved by the keyboard handler.
            state(*self).verticalConstraint =
                constrain(container, LayoutAttribute::CenterY, LayoutRelation::Equal, view, LayoutAttribute::CenterY, 0);
            // Low priority lets this give way to the centring: a short card stays in the middle
            // instead of being stretched or pulled to the bottom.
            constrain(container, LayoutAttribute::Bottom, LayoutRelation::Equal, view, LayoutAttribute::Bottom, -20, VNLayoutPriorityLow);
            // The side margins yield to the required width limit. On a 1024 point wide view they
            // ask for 984 points, and the limit of 540 wins on a pad.
            constrain(container, LayoutAttribute::Leading, LayoutRelation::Equal, view, LayoutAttribute::Leading, 20, VNLayoutPriorityHigh);
            constrain(container, LayoutAttribute::Trailing, LayoutRelation::Equal, view, LayoutAttribute::Trailing, -20,
                      VNLayoutPriorityHigh);
        },
        [](const ViewPtr& presented) { vn_pinToSuperview(presented); }, 6, kCardShadowOpacity, 4);
    vn_layoutOverlay(self);
    // Only cards watch the keyboard; sheets and toasts are presented without observers.
    setupObserversForKeyboardNotifications(self);
    vn_presentWithSpringyAnimation(
        self, std::move(completionBlock),
        [weakSelf] {
            // Runs before the exit animation, so a keyboard that hides at the same moment does not
            // move a card that is already shrinking.
            if (auto presented = weakSelf.lock()) stopObservingKeyboardNotifications(*presented);
        },
        std::move(dismissBlock), nullptr);
}

void vn_presentAsOverlayFromBottomOfView(const ViewPtr& self, const ViewPtr& view, VNOverlayBlock dismissBlock,
                                         VNOverlayCompletionBlock completionBlock) {
    VNK_ASSERT_MAIN_THREAD();
    if (!self || isPresented(*self)) return;
    beginPresentation(self, OverlayMode::Sheet);
    auto& st = state(*self);
    st.backgroundView = vn_addBackgroundViewWithSuperview(self, view, kCardDimmingAlpha, true, false);
    double maxWidth = vn_maxOverlayWidth();
    st.containerView = vn_addContainerViewWithSuperview(
        self, view,
        [&](const ViewPtr& container) {
            container->setTranslatesAutoresizingMaskIntoConstraints(false);
            constrain(container, LayoutAttribute::CenterX, LayoutRelation::Equal, view, LayoutAttribute::CenterX, 0);
            constrain(container, LayoutAttribute::Width, LayoutRelation::LessThanOrEqual, nullptr, LayoutAttribute::NotAnAttribute,
                      maxWidth);
            // The container's top is tied to the view's bottom, so a constant of 0 places it just
            // out of sight and a negative one raises it into view.
            state(*self).verticalConstraint =
                constrain(container, LayoutAttribute::Top, LayoutRelation::Equal, view, LayoutAttribute::Bottom, 0);
        },
        [](const ViewPtr& presented) { vn_pinToSuperviewWithBottomSpacerView(presented); }, 6, kCardShadowOpacity, 4);
    vn_layoutOverlay(self);
    vn_presentWithSlideInFromBottomOfView(self, view, true, std::move(completionBlock), std::move(dismissBlock), nullptr);
}

void vn_presentAsToastAboveView(const ViewPtr& self, const ViewPtr& view, VNOverlayBlock dismissBlock, VNOverlayBlock postDismissBlock) {
    // With no completion block nothing starts a countdown, so this toast stays until it is tapped
    // or dismissed from code.
    vn_presentAsToastAboveViewCompletion(self, view, nullptr, std::move(dismissBlock), std::move(postDismissBlock));
}

void vn_presentAsToastAboveViewDuration(const ViewPtr& self, const ViewPtr& view, double duration, VNOverlayBlock dismissBlock,
                                        VNOverlayBlock postDismissBlock) {
    VNK_ASSERT_MAIN_THREAD();
    // Checked here as well as in the call below, because the debouncer is stored first: without
    // this a refused second call would replace the one belonging to the toast on screen.
    if (!self || isPresented(*self)) return;
    // A duration that is no number would dismiss the toast as soon as it arrived.
    auto debouncer = vn_configureAutoDismissDebouncerWithDelay(std::isnan(duration) ? 1.0 : std::max(duration, 1.0));
    // One second is the shortest delay: 0.3 becomes 1 and 4 stays 4. NaN needs its own test
    // because std::max(NaN, 1.0) compares false and returns the NaN.
    state(*self).autoDismissDebouncer = debouncer;
    std::weak_ptr<View> weakSelf = self;
    std::weak_ptr<VNKBlockDebouncer> weakDebouncer = debouncer;
    vn_presentAsToastAboveViewCompletion(
        self, view,
        [weakSelf, weakDebouncer](bool) {
            // The countdown starts when the entry animation has finished, so the duration is time
            // spent in place. The debouncer is held weakly because the state owns it, and it may
            // have been dropped by then.
            auto pending = weakDebouncer.lock();
            if (!pending) return;
            pending->callBlock([weakSelf] {
                if (auto toast = weakSelf.lock()) vn_dismissOverlay(toast);
            });
        },
        std::move(dismissBlock), std::move(postDismissBlock));
}

void vn_presentAsToastAboveViewCompletion(const ViewPtr& self, const ViewPtr& view, VNOverlayCompletionBlock completionBlock,
                                          VNOverlayBlock dismissBlock, VNOverlayBlock postDismissBlock) {
    VNK_ASSERT_MAIN_THREAD();
    if (!self || isPresented(*self)) return;
    bool pad = VNKIsPad();
    beginPresentation(self, pad ? OverlayMode::PadToast : OverlayMode::PhoneToast);
    self->setClipsToBounds(true);
    auto& st = state(*self);
    // No touches are captured, so the screen behind stays usable while the toast is up.
    st.backgroundView = vn_addBackgroundViewWithSuperview(self, view, kToastDimmingAlpha, false);
    addToastTapRecognizer(self);
    double maxWidth = vn_maxOverlayWidth();
    // On a pad the toast floats as a rounded box and pops in place; on a phone it is a banner
    // across the full width that slides up from the bottom edge.
    if (pad) {
        st.containerView = vn_addContainerViewWithSuperview(
            self, view,
            [&](const ViewPtr& container) {
                container->setTranslatesAutoresizingMaskIntoConstraints(false);
                constrain(container, LayoutAttribute::Width, LayoutRelation::LessThanOrEqual, nullptr, LayoutAttribute::NotAnAttribute,
                          maxWidth);
                constrain(container, LayoutAttribute::CenterX, LayoutRelation::Equal, view, LayoutAttribute::CenterX, 0);
                // Fixed 40 points above the bottom, with no vertical constraint recorded.
                // vn_layoutOverlay repeats the same 40 when it computes the frame.
                constrain(container, LayoutAttribute::Bottom, LayoutRelation::Equal, view, LayoutAttribute::Bottom, -40);
            },
            [](const ViewPtr& presented) { vn_pinToSuperview(presented); }, 4, kToastShadowOpacity, 8);
        vn_layoutOverlay(self);
        vn_presentWithSpringyAnimation(self, std::move(completionBlock), nullptr, std::move(dismissBlock), std::move(postDismissBlock));
        return;
    }
    st.containerView = vn_addContainerViewWithSuperview(
        self, view,
        [&](const ViewPtr& container) {
            container->setTranslatesAutoresizingMaskIntoConstraints(false);
            constrain(container, LayoutAttribute::Leading, LayoutRelation::Equal, view, LayoutAttribute::Leading, 0);
            constrain(container, LayoutAttribute::Trailing, LayoutRelation::Equal, view, LayoutAttribute::Trailing, 0);
            constrain(container, LayoutAttribute::Height, LayoutRelation::GreaterThanOrEqual, nullptr, LayoutAttribute::NotAnAttribute, 60);
            state(*self).verticalConstraint =
                constrain(container, LayoutAttribute::Top, LayoutRelation::Equal, view, LayoutAttribute::Bottom, 0);
        },
        [](const ViewPtr& presented) { vn_pinToSuperviewWithBottomSpacerView(presented); }, 4, kToastShadowOpacity, 0);
    vn_layoutOverlay(self);
    vn_presentWithSlideInFromBottomOfView(self, view, false, std::move(completionBlock), std::move(dismissBlock),
                                          std::move(postDismissBlock));
}

// --- Animations ---

void vn_presentWithSpringyAnimation(const ViewPtr& self, VNOverlayCompletionBlock completionBlock, VNOverlayBlock preDismissBlock,
                                    VNOverlayBlock dismissBlock, VNOverlayBlock postDismissBlock) {
    auto& st = state(*self);
    // The dimming view and the container must already be in the state, so this is called after
    // both have been added and laid out.
    VNK_PARAMETER_ASSERT_TEXT(st.backgroundView && st.containerView, "self.vn_overlayBackgroundView && self.vn_overlayContainerView");
    std::weak_ptr<View> weakSelf = self;
    uint64_t generation = st.generation;
    // Stored before anything animates, so the view counts as presented from the start and can be
    // dismissed in the middle of its entry. The routine lives in the view's own state, so it
    // captures the view weakly.
    st.dismissBlock = [weakSelf, generation, preDismissBlock, dismissBlock, postDismissBlock](bool fire) {
        auto presented = weakSelf.lock();
        if (!presented) return;
        if (preDismissBlock) preDismissBlock();
        auto container = vn_overlayContainerView(*presented);
        View::animateWithDuration(
            0.125, 0, 0,
            [&] {
                if (!container) return;
                // The shrunken container needs no reset afterwards: it is thrown away at the end
                // of the exit, and the next presentation builds a new one.
                container->setTransform(AffineTransform::makeScale(0.3, 0.3));
                container->setAlpha(0);
            },
            [presented, generation, fire, dismissBlock, postDismissBlock](bool) {
                // The completion holds the view strongly, which keeps it alive until the exit has
                // ended and the blocks have run.
                finishDismissal(presented, generation, fire, dismissBlock, postDismissBlock);
            });
    };
    auto background = st.backgroundView;
    auto container = st.containerView;
    if (background) background->setAlpha(0);
    // The container stays invisible during the dimming fade, so the jump to the 0.3 scale that
    // follows is not seen.
    if (container) container->setAlpha(0);
    View::animateWithDuration(
        0.125, 0, 0,
        [&] {
            if (background) background->setAlpha(1);
        },
        [self, container, generation, completionBlock](bool) {
            // When the overlay was dismissed or presented again during the fade, the entry stops
            // here and the completion block is not called.
            if (!isCurrent(self, generation)) return;
            if (container) container->setTransform(AffineTransform::makeScale(0.3, 0.3));
            View::animateWithSpring(
                0.25, 0, 0.75, 0.05, 0,
                [&] {
                    if (!container) return;
                    container->setTransform(AffineTransform::identity());
                    container->setAlpha(1);
                },
                [self, generation, completionBlock](bool finished) {
                    // A dismissal during the spring also ends up here, so completionBlock is
                    // reported only for an overlay that is still up.
                    if (!isCurrent(self, generation)) return;
                    if (completionBlock) completionBlock(finished);
                    accessibilityPostNotification(AccessibilityNotification::ScreenChanged);
                });
        });
}

void vn_presentWithSlideInFromBottomOfView(const ViewPtr& self, const ViewPtr& /*view*/, bool slowAnimations,
                                           VNOverlayCompletionBlock completionBlock, VNOverlayBlock dismissBlock,
                                           VNOverlayBlock postDismissBlock) {
    auto& st = state(*self);
    // Needs the vertical constraint as well, because the whole movement is made by changing its
    // constant. A pad toast has none and cannot use this animation.
    VNK_PARAMETER_ASSERT_TEXT(st.backgroundView && st.containerView && st.verticalConstraint,
                              "self.vn_overlayBackgroundView && self.vn_overlayContainerView && self.vn_overlayVerticalConstraint");
    std::weak_ptr<View> weakSelf = self;
    uint64_t generation = st.generation;
    st.dismissBlock = [weakSelf, generation, slowAnimations, dismissBlock, postDismissBlock](bool fire) {
        auto presented = weakSelf.lock();
        if (!presented) return;
        // Settles outstanding layout first, so that the exit animates only the change of the
        // constant.
        layoutContainerSuperview(presented);
        View::animateWithDuration(
            slowAnimations ? 0.25 : 0.125, 0, ViewAnimationOptionBeginFromCurrentState,
            [&] {
                // Returning to 0 puts the container back below the bottom edge. Starting from the
                // current state lets an exit that interrupts the entry continue from where the
                // container is on screen.
                if (auto vertical = vn_overlayVerticalConstraint(*presented)) vertical->constant = 0;
                layoutContainerSuperview(presented);
            },
            [presented, generation, fire, dismissBlock, postDismissBlock](bool) {
                finishDismissal(presented, generation, fire, dismissBlock, postDismissBlock);
            });
    };
    auto background = st.backgroundView;
    if (background) background->setAlpha(0);
    View::animateWithDuration(
        0.125, 0, 0,
        [&] {
            if (background) background->setAlpha(1);
        },
        [self, slowAnimations, generation, completionBlock](bool) {
            if (!isCurrent(self, generation)) return;
            // Fixes the starting position, out of sight below the edge, before the spring takes
            // over.
            layoutContainerSuperview(self);
            // Sheets take twice as long as toasts and are damped more, 0.8 against 0.65, so they
            // swing past their place less.
            View::animateWithSpring(
                slowAnimations ? 0.5 : 0.25, 0, slowAnimations ? 0.8 : 0.65, 0.3,
                ViewAnimationOptionBeginFromCurrentState | ViewAnimationOptionCurveEaseOut,
                [&] {
                    // For a view 200 points high on an 800 point target the constant becomes -200:
                    // the container starts at 600 and the view ends exactly at 800, with the
                    // spacer from 800 to 820.
                    if (auto vertical = vn_overlayVerticalConstraint(*self)) vertical->constant = -self->frame().size.height;
                    layoutContainerSuperview(self);
                },
                [self, generation, completionBlock](bool finished) {
                    if (!isCurrent(self, generation)) return;
                    if (completionBlock) completionBlock(finished);
                    accessibilityPostNotification(AccessibilityNotification::ScreenChanged);
                });
        });
}

void vn_fadeOutAnimated(const ViewPtr& self, bool animated, VNOverlayBlock completion) {
    auto& st = state(*self);
    // Takes the presented view off the screen too, since it is a subview. Clearing the pointer
    // right away tells beginPresentation that there is no unfinished exit left to clean up.
    if (st.containerView) st.containerView->removeFromSuperview();
    st.containerView.reset();
    st.verticalConstraint.reset();
    // Without this, a view presented as a toast again would collect one more recognizer each time.
    if (st.tapRecognizer) {
        self->removeGestureRecognizer(st.tapRecognizer);
        st.tapRecognizer.reset();
    }
    auto background = st.backgroundView;
    if (!background) {
        // With nothing to fade the completion still runs, at once, so a caller can rely on it.
        if (completion) completion();
        return;
    }
    std::weak_ptr<View> weakSelf = self;
    // Works on the captured dimming view rather than the one in the state, which may by now belong
    // to a newer presentation.
    auto finish = [weakSelf, background, completion](bool) {
        background->removeFromSuperview();
        if (auto presented = weakSelf.lock()) {
            auto& current = state(*presented);
            // A new presentation may have begun meanwhile; its dimming view stays.
            if (current.backgroundView == background) current.backgroundView.reset();
        }
        if (completion) completion();
    };
    if (!animated) {
        background->setAlpha(0);
        finish(true);
        return;
    }
    View::animateWithDuration(
        0.25, 0, 0, [&] { background->setAlpha(0); }, finish);
}

// --- Dismissing ---

void vn_dismissOverlay(const ViewPtr& self) { vn_dismissOverlayAndFireDismissBlock(self, true); }

// Suppresses the dismiss block alone; a post-dismiss block given at presentation still runs.
void vn_dismissOverlayWithoutFiringDismissBlock(const ViewPtr& self) { vn_dismissOverlayAndFireDismissBlock(self, false); }

void vn_dismissOverlayAndFireDismissBlock(const ViewPtr& self, bool fire) {
    if (!self) return;
    auto& st = state(*self);
    // Taken out of the state as well as stopped, so a later presentation without a duration does
    // not inherit it.
    if (auto debouncer = std::exchange(st.autoDismissDebouncer, nullptr)) debouncer->dismissBlock();
    // Cleared before it runs, so a second dismissal of this presentation finds nothing.
    auto routine = std::exchange(st.dismissBlock, nullptr);
    // Empty when the view was never presented or is already leaving, which makes a repeated call
    // harmless. Holding the routine in a local keeps it alive while it runs.
    if (routine) routine(fire);
}

// --- Keyboard ---

void setupObserversForKeyboardNotifications(const ViewPtr& self) {
    auto& st = state(*self);
    std::weak_ptr<View> weakSelf = self;
    // One handler serves both notifications, because the offset computed from the keyboard's end
    // frame comes out as 0 once the keyboard is below the screen.
    auto handler = [weakSelf](const platform::foundation::Notification& notification) {
        if (auto presented = weakSelf.lock()) adjustForKeyboardWithKeyboardNotification(presented, notification);
    };
    auto center = NotificationCenter::defaultCenter();
    // Assigning replaces tokens kept from an earlier presentation, so the state holds one pair at
    // a time.
    st.keyboardWillShowObserver = std::make_shared<NotificationToken>(center->addObserver(KeyboardWillShowNotification, nullptr, handler));
    st.keyboardWillHideObserver = std::make_shared<NotificationToken>(center->addObserver(KeyboardWillHideNotification, nullptr, handler));
}

void stopObservingKeyboardNotifications(const View& self) {
    auto& st = state(self);
    st.keyboardWillShowObserver.reset();
    st.keyboardWillHideObserver.reset();
}

void adjustForKeyboardWithKeyboardNotification(const ViewPtr& self, const platform::foundation::Notification& notification) {
    Rect end = keyboardEndFrame(notification);
    double screenHeight = platform::device::Screen::mainScreen()->bounds().height;
    double duration = keyboardAnimationDuration(notification);
    int64_t curve = keyboardAnimationCurve(notification);
    layoutContainerSuperview(self);
    // Half the covered height keeps the card centred in what remains. On an 800 point screen with
    // the keyboard's top at 500, the constant is -150 and the centre moves from 400 to 250, the
    // middle of the free 500. When the keyboard hides, its top is at 800 and the constant returns
    // to 0.
    if (auto vertical = vn_overlayVerticalConstraint(*self)) vertical->constant = (screenHeight - end.origin.y) * -0.5;
    // Uses the keyboard's own duration and curve, so the card moves in step with it.
    vn_animateWithDurationOptionsAnimations(duration, uint32_t(VNAnimationOptionsForCurve(curve)), [&] { layoutContainerSuperview(self); });
}

// --- Frames ---

void vn_layoutOverlay(const ViewPtr& self) {
    // Sets by hand the frames that the constraints describe, so a change to one has to be matched
    // in the other. Does nothing before the container exists or once it has left its superview.
    if (!self) return;
    auto& st = state(*self);
    auto container = st.containerView;
    if (!container) return;
    auto target = container->superview();
    if (!target) return;
    Rect bounds = target->bounds();
    if (st.backgroundView) st.backgroundView->setFrame(bounds);
    double maxWidth = vn_maxOverlayWidth();
    // The width comes from the target: the view is measured at it, so text that wraps there
    // makes it as tall as it will be shown.
    std::optional<double> givenWidth;
    // On a 390 point wide phone a card and a sheet both come out at 350 points, while a toast gets
    // the full 390.
    switch (st.mode) {
        case OverlayMode::Card: givenWidth = std::min(bounds.size.width - 40, maxWidth); break;
        case OverlayMode::Sheet: givenWidth = std::min(bounds.size.width, maxWidth); break;
        case OverlayMode::PhoneToast: givenWidth = bounds.size.width; break;
        case OverlayMode::PadToast: {
            // As wide as its one line, at most the widest card; then measured at that width.
            double natural = self->intrinsicContentSize().width;
            // A negative natural width means the view has none; the width is then left open and
            // its current one is used below.
            if (natural >= 0) givenWidth = std::min(natural, maxWidth);
            break;
        }
    }
    // The new width has to be in place before the size is read again, because wrapped text reports
    // its height for the width it has.
    if (givenWidth && *givenWidth != self->frame().size.width)
        place(*self, RectMake(self->frame().origin.x, self->frame().origin.y, *givenWidth, self->frame().size.height));
    Size intrinsic = self->intrinsicContentSize();
    // A view that reports no height of its own keeps the one it already has.
    double height = intrinsic.height >= 0 ? intrinsic.height : self->frame().size.height;
    // Read from the constraint so that setting its constant inside an animation block and laying
    // out again is enough to move the overlay.
    double vertical = st.verticalConstraint ? st.verticalConstraint->constant : 0;
    Rect frame;
    bool spacer = false;
    switch (st.mode) {
        case OverlayMode::Card: {
            // Always filled in for this mode by the first switch; only the pad toast can leave it
            // empty.
            double width = *givenWidth;
            // Never closer than 20 points to either edge: a taller view is squeezed (its own
            // layout decides what gives) rather than pushed off the screen.
            if (bounds.size.height > 40) height = std::min(height, bounds.size.height - 40);
            // With 800 points of height and a keyboard offset of -150, a card of 300 lands at 250
            // - 150 = 100. One of 500 would land at 0 and is held at 20.
            double y = std::max((bounds.size.height - height) / 2 + vertical, 20.0);
            frame = RectMake((bounds.size.width - width) / 2, y, width, height);
            break;
        }
        case OverlayMode::Sheet: {
            double width = *givenWidth;
            // An offset of 0 starts the frame at the bottom edge, out of sight. The extra 20
            // points are room for the spacer.
            frame = RectMake((bounds.size.width - width) / 2, bounds.size.height + vertical, width, height + 20);
            spacer = true;
            break;
        }
        case OverlayMode::PhoneToast: {
            // 60 points at least with the spacer: a banner of at least 40.
            height = std::max(height, 40.0);
            frame = RectMake(0, bounds.size.height + vertical, bounds.size.width, height + 20);
            spacer = true;
            break;
        }
        case OverlayMode::PadToast: {
            // Limits the width again because the fallback, the view's current width, has not been
            // capped yet.
            double width = std::min(givenWidth ? *givenWidth : self->frame().size.width, maxWidth);
            frame = RectMake((bounds.size.width - width) / 2, bounds.size.height - 40 - height, width, height);
            break;
        }
    }
    place(*container, frame);
    // The container's frame is in the target's coordinates, but the view's starts at 0, 0 inside
    // the container. Leaving out the spacer's 20 points here is what lets the slide-in use the
    // view's height as the distance to rise.
    place(*self, RectMake(0, 0, frame.size.width, spacer ? frame.size.height - 20 : frame.size.height));
    if (auto spacerView = st.spacerView.lock(); spacer && spacerView)
        spacerView->setFrame(RectMake(0, frame.size.height - 20, frame.size.width, 20));
    // Lays out the content at once, so that inside an animation block it moves together with the
    // frames instead of jumping later.
    self->setNeedsLayout();
    self->layoutIfNeeded();
}
