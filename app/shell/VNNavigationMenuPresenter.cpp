/*
 * Slides a menu in from the right edge of a host view and out again, by call or by finger. Calls
 * and gestures share one sequence: a prepare step marks the start, a slide moves the container,
 * and a cleanup step ends it. The animating_ flag turns away calls during a slide that a prepare
 * step began, while showsBegun_ and hidesBegun_ let a finished animation notice that it has been
 * overtaken. Position runs from navigationMenuMaxX, closed, to navigationMenuMinX, open; overlay,
 * shadow and logo follow the same progress. configureWithViewControllerNavigationMenuContainerView
 * must come before use, as it supplies the views.
 */
#include "app/shell/VNNavigationMenuPresenter.h"

#include "app/menu/VNNavigationMenuViewController.h"
#include "app/photos/VNScreenEdgeSwipePrevention.h"
#include "app/shell/VNNavigationController.h"
#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNViewControllerAdditions.h"
#include "kit/model/VNKLibrary.h"
#include "platform/base/Clock.h"
#include "platform/device/Device.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/Accessibility.h"

#include <algorithm>
#include <cmath>

using namespace platform::ui;

namespace {

// Uses the monotonic clock, so a change of the wall clock cannot distort an interval. Only
// differences between two readings mean anything.
double nowSeconds() { return std::chrono::duration<double>(platform::dispatch::Clock::shared()->monotonic().time_since_epoch()).count(); }

bool isPad() { return platform::device::Device::currentDevice()->userInterfaceIdiom() == platform::device::UserInterfaceIdiom::Pad; }

// The menu screen reports taps to the presenter through this go-between, which holds it weakly.
class MenuDelegate : public VNNavigationMenuViewControllerDelegate {
public:
    explicit MenuDelegate(std::weak_ptr<VNNavigationMenuPresenter> presenter) : presenter_(std::move(presenter)) {}
    void navigationMenuViewControllerWasTappedOnHomeButton(VNNavigationMenuViewController&) override {
        if (auto p = presenter_.lock()) p->navigationMenuViewControllerWasTappedOnHomeButton();
    }
    void navigationMenuShouldPresentViewController(VNNavigationMenuViewController&,
                                                   const std::shared_ptr<ViewController>& controller) override {
        if (auto p = presenter_.lock()) p->navigationMenuShouldPresentViewController(controller);
    }

private:
    std::weak_ptr<VNNavigationMenuPresenter> presenter_;
};

}  // namespace

VNNavigationMenuPresenter::VNNavigationMenuPresenter(std::shared_ptr<VNNavigationMenuViewController> navigationMenuViewController,
                                                     std::shared_ptr<VNNavigationController> navigationController)
    : menu_(std::move(navigationMenuViewController)), navigationController_(std::move(navigationController)) {}

// The go-between needs a handle to this object, which is why this is not done in the constructor.
// The presenter owns the go-between through menuDelegate_, so a strong link back would be a cycle.
void VNNavigationMenuPresenter::init() {
    Object::init();
    if (!menu_) return;
    menuDelegate_ = std::make_shared<MenuDelegate>(self());
    menu_->setDelegate(menuDelegate_);
}

// The closed position: the container's left edge lies on the host's right edge. Gives 0 once the
// host view is gone.
double VNNavigationMenuPresenter::navigationMenuMaxX() const {
    auto view = view_.lock();
    return view ? view->bounds().size.width : 0;
}

// Adds room for the shadow on both sides of the menu. With a shadow radius of 10, say, a phone
// host 400 wide gives a container of 420.
double VNNavigationMenuPresenter::navigationMenuContainerWidth() const {
    const double menuWidth = isPad() ? kPadMenuWidth : navigationMenuMaxX();
    return menuWidth + 2 * kAdjustedShadowRadius;
}

// The open position: the menu itself, not its shadow margin, ends flush with the host's right
// edge. With the same numbers, 400 - 420 + 10 = -10, so the container spans -10 to 410 and the
// menu inside spans 0 to 400.
double VNNavigationMenuPresenter::navigationMenuMinX() const {
    return navigationMenuMaxX() - navigationMenuContainerWidth() + kAdjustedShadowRadius;
}

// A constraint from the data source takes precedence over the presenter's own copy, which serves
// when there is no constraint.
double VNNavigationMenuPresenter::leadingConstant() const {
    auto dataSource = dataSource_.lock();
    auto constraint =
        dataSource ? dataSource->navigationMenuPresenterLeadingConstraint(const_cast<VNNavigationMenuPresenter&>(*this)) : nullptr;
    return constraint ? constraint->constant : ownLeading_;
}

// Keeps three places in step: the own copy, the constraint if there is one, and the container's
// frame. The width is worked out afresh on each call, so a changed host width takes effect at the
// next positioning.
void VNNavigationMenuPresenter::setLeadingConstant(double constant) {
    ownLeading_ = constant;
    auto dataSource = dataSource_.lock();
    if (auto constraint = dataSource ? dataSource->navigationMenuPresenterLeadingConstraint(*this) : nullptr)
        constraint->constant = constant;
    if (auto container = container_.lock()) {
        auto frame = container->frame();
        frame.origin.x = constant;
        frame.size.width = navigationMenuContainerWidth();
        container->setFrame(frame);
    }
}

// Builds the view stack and attaches the gestures, leaving the menu closed and invisible. The host
// view and the container are held weakly, so later code has to cope with their absence.
void VNNavigationMenuPresenter::configureWithViewControllerNavigationMenuContainerView(ViewController& host, const ViewPtr& container) {
    recordCall("configure");
    auto view = host.view();
    view_ = view;
    container_ = container;
    if (!view || !container) return;
    // The container takes its width first: the menu inside follows its later changes.
    setLeadingConstant(navigationMenuMaxX());
    if (menu_) {
        vn_addViewControllerToContainmentWithoutLayout(host, menu_, container);
        // Centred in the container: the container's margins hold the menu's shadow.
        auto frame = container->bounds();
        frame.origin.x = kAdjustedShadowRadius;
        frame.size.width -= 2 * kAdjustedShadowRadius;
        menu_->view()->setFrame(frame);
        menu_->view()->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
        menu_->view()->setAlpha(0);
    }
    overlay_ = vn::make<View>();
    overlay_->setBackgroundColor(VNColorBackground());
    overlay_->setAlpha(0);
    // The overlay begins at the container's top, so whatever the host shows above that line is not
    // dimmed.
    const double top = container->frame().origin.y;
    overlay_->setFrame({0, top, view->bounds().size.width, view->bounds().size.height - top});
    overlay_->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
    auto subviews = view->subviews();
    // Inserting at the container's own index puts the overlay just beneath it: content, container
    // becomes content, overlay, container. The menu stays above the dimming and keeps its touches.
    auto at = std::find(subviews.begin(), subviews.end(), container);
    view->insertSubviewAtIndex(overlay_, size_t(at - subviews.begin()));
    std::weak_ptr<VNNavigationMenuPresenter> weak = self();
    overlayTap_ = std::make_shared<TapGestureRecognizer>([weak](GestureRecognizer&) {
        if (auto p = weak.lock()) p->overlayTapped();
    });
    overlay_->addGestureRecognizer(overlayTap_);
    view->addGestureRecognizer(rightEdgeGestureRecognizer());
    if (menu_) menu_->view()->addGestureRecognizer(navigationMenuPanGestureRecognizer());
    setLeadingConstant(navigationMenuMaxX());
}

// Created once and kept, because the delegate methods below tell the two pan recognizers apart by
// address. The cast is valid since the action is attached to a pan recognizer.
const std::shared_ptr<PanGestureRecognizer>& VNNavigationMenuPresenter::rightEdgeGestureRecognizer() {
    if (!rightEdge_) {
        std::weak_ptr<VNNavigationMenuPresenter> weak = self();
        rightEdge_ = std::make_shared<PanGestureRecognizer>([weak](GestureRecognizer& r) {
            if (auto p = weak.lock()) p->handlePanGesture(static_cast<PanGestureRecognizer&>(r));
        });
        rightEdge_->setDelegate(self());
    }
    return rightEdge_;
}

const std::shared_ptr<PanGestureRecognizer>& VNNavigationMenuPresenter::navigationMenuPanGestureRecognizer() {
    if (!menuPan_) {
        std::weak_ptr<VNNavigationMenuPresenter> weak = self();
        menuPan_ = std::make_shared<PanGestureRecognizer>([weak](GestureRecognizer& r) {
            if (auto p = weak.lock()) p->handlePanGesture(static_cast<PanGestureRecognizer&>(r));
        });
        menuPan_->setDelegate(self());
    }
    return menuPan_;
}

// Makes the edge swipe wait for recognizers that claim the screen edge for themselves; the menu's
// own pan waits for none through this method.
std::optional<bool> VNNavigationMenuPresenter::gestureRecognizerShouldRequireFailureOf(GestureRecognizer& recognizer,
                                                                                       GestureRecognizer& other) {
    return &recognizer == rightEdge_.get() && vn_shouldPreventScreenEdgeSwipe(other);
}

// While a prepared slide is running the request is dropped, and its completion is not called. If
// the menu is already open, the prepare step does nothing but the slide still runs, which puts the
// menu back in its place.
void VNNavigationMenuPresenter::showNavigationMenuAnimated(bool animated, std::function<void(bool)> completion) {
    if (animating_) return;
    prepareForNavigationMenuShownAnimated(animated);
    showNavigationMenuWithVelocity(animated ? kButtonVelocity : 0, animated ? kButtonDuration : 0, std::move(completion));
}

void VNNavigationMenuPresenter::hideNavigationMenuAnimated(bool animated, std::function<void(bool)> completion) {
    recordCall("hideNavigationMenu");
    if (animating_) return;
    prepareForNavigationMenuHiddenAnimated(animated);
    hideNavigationMenuWithVelocity(animated ? kButtonVelocity : 0, animated ? kButtonDuration : 0, std::move(completion));
}

// showing_ stays true until a hide has ended, but a toggle during that hide has no effect, as
// animating_ turns it away.
void VNNavigationMenuPresenter::toggleNavigationMenu() {
    recordCall("toggleNavigationMenu");
    if (showing_)
        hideNavigationMenuAnimated(true);
    else
        showNavigationMenuAnimated(true);
}

// Search mode starts before the slide, so the menu arrives with it in place; the field gets focus
// only after a finished opening. An open menu needs no slide and takes focus at once.
void VNNavigationMenuPresenter::showNavigationMenuWithSearch() {
    recordCall("showNavigationMenuWithSearch");
    const bool wasShowing = showing_;
    if (menu_) menu_->startSearch();
    if (wasShowing) {
        if (menu_) menu_->focusOnSearchField();
        return;
    }
    std::weak_ptr<VNNavigationMenuViewController> menu = menu_;
    showNavigationMenuAnimated(true, [menu](bool finished) {
        if (auto m = menu.lock(); m && finished) m->focusOnSearchField();
    });
}

// Removes one entry more than the excess to make room for the new one. With a limit of 3 and 3
// entries, one goes and the new one makes 3 again.
void VNNavigationMenuPresenter::recordCall(std::string name) {
    // Every layout pass corrects the position: the record keeps the latest requests only, or it
    // would grow for as long as the app runs.
    if (calls.size() >= callRecordLimit) calls.erase(calls.begin(), calls.begin() + (calls.size() - callRecordLimit + 1));
    calls.push_back(std::move(name));
}

// Repeats the current state through the normal show or hide. The prepare step returns early, so
// the delegate hears no "will" call, yet the cleanup step runs and reports "did" again: delegates
// must bear repeated calls.
void VNNavigationMenuPresenter::correctNavigationMenuPositionAnimated(bool animated) {
    recordCall("correctPosition");
    if (showing_)
        showNavigationMenuAnimated(animated);
    else
        hideNavigationMenuAnimated(animated);
}

// lastLibraries keeps the list as given, while the menu receives just the VNKLibrary objects. Null
// entries and other types fail the cast and are left out.
void VNNavigationMenuPresenter::updateNavigationMenuWithLibraries(const std::vector<platform::runtime::ObjectPtr>& libraries) {
    recordCall("updateLibraries");
    lastLibraries = libraries;
    if (!menu_) return;
    auto list = std::make_shared<VNNavigationMenuViewModel::Libraries>();
    for (const auto& object : libraries)
        if (auto library = std::dynamic_pointer_cast<VNKLibrary>(object)) list->push_back(library);
    menu_->updateWithLibraries(list);
}

void VNNavigationMenuPresenter::updateOverlayAlpha(double alpha) {
    if (overlay_) overlay_->setAlpha(std::clamp(alpha, 0.0, double(kMaximumOverlayAlpha)));
}

void VNNavigationMenuPresenter::updateShadowOpacity(double opacity) {
    if (menu_) menu_->updateShadowWithOpacity(std::clamp(opacity, 0.0, double(kMaximumShadowOpacity)));
}

// The hide starts before the delegate is told, so the delegate acts while the menu is normally
// still sliding out.
void VNNavigationMenuPresenter::navigationMenuViewControllerWasTappedOnHomeButton() {
    hideNavigationMenuAnimated(true);
    if (auto d = delegate()) d->navigationMenuPresenterWasTappedOnHomeButton(*this);
}

void VNNavigationMenuPresenter::navigationMenuShouldPresentViewController(const std::shared_ptr<ViewController>& controller) {
    hideNavigationMenuAnimated(true);
    if (auto d = delegate()) d->navigationMenuPresenterWantsToPresentViewController(*this, controller);
}

// showing_ turns true at the start of an opening but false only at the end of a closing, so it
// covers the whole time the menu can be seen. The counter tells a pending hide that an opening has
// begun since.
void VNNavigationMenuPresenter::prepareForNavigationMenuShownAnimated(bool animated) {
    if (showing_) return;
    animating_ = true;
    showing_ = true;
    ++showsBegun_;
    if (menu_) {
        menu_->view()->setAlpha(1);
        menu_->viewWillAppear(animated);
    }
    if (auto d = delegate()) d->navigationMenuPresenterWillShow(*this);
}

// Ends any settling in the open position, including a pan that began as a hide and was let go. The
// delegate may thus get "did show" after "will hide". The modal flag keeps assistive technology
// inside the menu.
void VNNavigationMenuPresenter::cleanupAfterNavigationMenuShownAnimated(bool animated) {
    animating_ = false;
    if (menu_) {
        menu_->viewDidAppear(animated);
        setAccessibilityViewIsModal(*menu_->view(), true);
        accessibilityPostNotification(AccessibilityNotification::ScreenChanged, menu_->view());
    }
    if (auto d = delegate()) d->navigationMenuPresenterDidShow(*this);
}

// Does not check animating_, so a pan can take over an opening that is still sliding. Raising
// hidesBegun_ is what makes that opening's completion stand down.
void VNNavigationMenuPresenter::prepareForNavigationMenuHiddenAnimated(bool animated) {
    if (!showing_) return;
    animating_ = true;
    ++hidesBegun_;
    if (menu_) menu_->viewWillDisappear(animated);
    if (auto d = delegate()) d->navigationMenuPresenterWillHide(*this);
}

// Also ends an edge swipe that was let go too early, so "did hide" can follow "will show". The
// menu turns invisible here, after the slide, not at its start.
void VNNavigationMenuPresenter::cleanupAfterNavigationMenuHiddenAnimated(bool animated) {
    animating_ = false;
    showing_ = false;
    if (menu_) {
        menu_->view()->setAlpha(0);
        menu_->viewDidDisappear(animated);
        setAccessibilityViewIsModal(*menu_->view(), false);
    }
    accessibilityPostNotification(AccessibilityNotification::ScreenChanged, view_.lock());
    if (auto d = delegate()) d->navigationMenuPresenterDidHide(*this);
}

void VNNavigationMenuPresenter::applyProgressVisuals(double t) {
    updateOverlayAlpha(t);
    updateShadowOpacity(t);
    if (navigationController_) navigationController_->updateVornLogoImageViewWithAlpha(t);
}

void VNNavigationMenuPresenter::showNavigationMenuWithVelocity(double velocity, double duration, std::function<void(bool)> completion) {
    setLeadingConstant(navigationMenuMinX());
    std::weak_ptr<VNNavigationMenuPresenter> weak = self();
    // Taken before the animation starts and compared when it ends. A different value means a hide
    // began in between, and running the shown cleanup then would clear animating_ under the
    // finger.
    const uint64_t hidesBegun = hidesBegun_;
    animate(
        velocity, duration,
        [weak] {
            auto p = weak.lock();
            if (!p) return;
            if (auto view = p->view_.lock()) view->layoutIfNeeded();
            p->applyProgressVisuals(1.0);
        },
        [weak, duration, completion, hidesBegun](bool finished) {
            auto p = weak.lock();
            // The user took the menu by hand while it slid in: the gesture's own settling ends
            // it, open or closed, and this opening did not finish.
            if (p && p->hidesBegun_ != hidesBegun) {
                if (completion) completion(false);
                return;
            }
            if (p) p->cleanupAfterNavigationMenuShownAnimated(duration > 0);
            if (completion) completion(finished);
        });
}

void VNNavigationMenuPresenter::hideNavigationMenuWithVelocity(double velocity, double duration, std::function<void(bool)> completion) {
    if (auto responder = View::currentFirstResponder()) responder->resignFirstResponder();
    setLeadingConstant(navigationMenuMaxX());
    std::weak_ptr<VNNavigationMenuPresenter> weak = self();
    // The mirror of the check in the show path. It matters for a position correction of a closed
    // menu: that hide does not set animating_, so an opening can start before it ends.
    const uint64_t showsBegun = showsBegun_;
    animate(
        velocity, duration,
        [weak] {
            auto p = weak.lock();
            if (!p) return;
            if (auto view = p->view_.lock()) view->layoutIfNeeded();
            p->applyProgressVisuals(0.0);
        },
        [weak, duration, completion, showsBegun](bool finished) {
            auto p = weak.lock();
            // A show (the search quick action, say) began before this hide ended: the menu and
            // its search stay as the show left them.
            if (p && p->showsBegun_ != showsBegun) {
                if (completion) completion(false);
                return;
            }
            if (p) {
                // Search is ended only once the hide stands, so an overtaking search request keeps
                // its state.
                if (p->menu_) p->menu_->endSearch();
                p->cleanupAfterNavigationMenuHiddenAnimated(duration > 0);
            }
            if (completion) completion(finished);
        });
}

// A zero duration runs the changes and the completion before this returns, so callers must have
// their state ready beforehand. Otherwise user interaction stays allowed, which lets a pan grab
// the menu mid-slide, and a zero velocity is replaced by 0.1.
void VNNavigationMenuPresenter::animate(double velocity, double duration, const std::function<void()>& animations,
                                        std::function<void(bool)> completion) {
    if (duration == 0) {
        animations();
        if (completion) completion(true);
        return;
    }
    constexpr uint32_t kAllowUserInteraction = 1u << 1, kBeginFromCurrentState = 1u << 2, kCurveEaseOut = 2u << 16;
    View::animateWithSpring(duration, 0, 0.75, velocity == 0 ? 0.1 : velocity,
                            kAllowUserInteraction | kBeginFromCurrentState | kCurveEaseOut, animations, std::move(completion));
}

// Gestures

bool VNNavigationMenuPresenter::gestureRecognizerShouldReceiveTouch(GestureRecognizer& recognizer, const Touch& touch) {
    if (&recognizer != rightEdge_.get()) return true;
    auto view = view_.lock();
    if (!view) return false;
    const double x = touch.locationInView(view.get()).x;
    // Accepts touches near the right edge only. With a gap of 20 and a host 400 wide, a touch at
    // 385 is 15 away and counts, while one at 380 does not.
    return view->bounds().size.width - x < VNMeasures::navigationMenuEdgeGap();
}

// The edge swipe opens, so it needs a closed menu and the data source's consent; no data source
// counts as consent. The menu's pan closes, so it needs an open menu and a mostly horizontal
// movement, which leaves vertical drags to the menu's content.
std::optional<bool> VNNavigationMenuPresenter::gestureRecognizerShouldBegin(GestureRecognizer& recognizer) {
    if (&recognizer == rightEdge_.get()) {
        auto dataSource = dataSource_.lock();
        return !showing_ && (!dataSource || dataSource->navigationMenuPresenterCanShowNavigationMenu(*this));
    }
    if (&recognizer == menuPan_.get()) {
        if (!showing_ || (menu_ && !menu_->allowsDismissalByGesture())) return false;
        auto velocity = menuPan_->velocityInView(menu_ ? menu_->view().get() : nullptr);
        return std::fabs(velocity.y) < std::fabs(velocity.x);
    }
    return true;
}

std::optional<bool> VNNavigationMenuPresenter::gestureRecognizerShouldRecognizeSimultaneouslyWith(GestureRecognizer& recognizer,
                                                                                                  GestureRecognizer&) {
    return &recognizer == rightEdge_.get();
}

// P is the container's wanted left edge, and V and T are the speed and duration for settling after
// release. Began fires the prepare step once, later states move the menu, and Ended picks a side.
void VNNavigationMenuPresenter::handlePanGesture(PanGestureRecognizer& recognizer) {
    auto view = view_.lock();
    const bool edge = &recognizer == rightEdge_.get();
    const float maxX = float(navigationMenuMaxX()), minX = float(navigationMenuMinX());
    const float range = maxX - minX;
    const auto location = recognizer.locationInView(view.get());
    float vx = float(recognizer.velocityInView(view.get()).x);
    float P = 0, V = 0, T = 0;
    const auto state = recognizer.state();
    if (state == GestureRecognizerState::Began) {
        if (edge) {
            prepareForNavigationMenuShownAnimated(true);
            rightEdgeInitialPoint_ = location;
            P = maxX;
        } else {
            prepareForNavigationMenuHiddenAnimated(true);
            panInitialPoint_ = location;
            P = minX;
        }
    } else if (state == GestureRecognizerState::Cancelled) {
        // Cancelling restores the state before the gesture at once, without animation, and the
        // cleanup step still runs.
        if (edge)
            hideNavigationMenuWithVelocity(0, 0, nullptr);
        else
            showNavigationMenuWithVelocity(0, 0, nullptr);
        return;
    } else {
        // Stamped on movement only, so that at release the time since the last movement shows
        // whether the finger had come to rest.
        if (state == GestureRecognizerState::Changed) lastPanTimeStamp_ = nowSeconds();
        const float x = float(location.x);
        float D = 0;
        if (edge) {
            // Moves the menu by the finger's travel, not to the finger. Closed at 400, a swipe
            // from 395 to 295 gives 295 + 5 = 300. The minimum stops it from going right of the
            // closed position.
            P = std::min(maxX, x + (maxX - float(rightEdgeInitialPoint_.x)));
            D = std::fabs(minX - P);
        } else {
            P = x - (float(panInitialPoint_.x) - minX);
            D = std::fabs(maxX - P);
        }
        // Speed is expressed relative to the distance D, and T grows with D up to half a second
        // per full range: 100 of 400 gives 0.125. Both divisions are guarded against zero.
        V = D > 0 ? std::fabs(vx) / D : 0;
        T = range > 0 ? D / (2 * range) : 0;
    }
    // Past the open position the menu follows only a twentieth of the finger.
    const float overshoot = std::max(minX - P, 0.0f);
    // Rounds down to half points, so 140.7 becomes 140.5. With the open position at -10 and P at
    // -50, the overshoot is 40 and the menu goes to -50 + 38 = -12.
    setLeadingConstant(std::floor((P + 0.95f * overshoot) * 2) / 2);
    if (overshoot > 0) T = float(kOvershootDuration);
    // p is 0 when open and 1 when closed, the reverse of the progress t that the visuals take.
    const float p = range > 0 ? std::max((P - minX) / range, 0.0f) : 0;
    const float t = std::clamp(1 - p, 0.0f, 1.0f);
    applyProgressVisuals(t);
    if (state != GestureRecognizerState::Ended) return;

    // A finger that rested before lifting should not fling the menu, so the old speed is discarded
    // and position alone decides.
    if (nowSeconds() - lastPanTimeStamp_ > kStalePanInterval) {
        V = 0;
        vx = 0;
    }
    const float h = edge ? kEdgeThreshold : kPanThreshold;
    bool open;
    // Near either end the position wins, whatever the speed. In between, leftward movement opens
    // and rightward closes; at rest, the nearer side wins. With a threshold of 0.3, p = 0.2 opens,
    // 0.8 closes, and 0.45 opens unless the finger moves right.
    if (p < h)
        open = true;
    else if (h < p && p < 1 - h)
        open = vx < 0 || (p < 0.5f && vx == 0);
    else
        open = false;
    // Calls the velocity versions directly: animating_ has been set since Began, so the Animated
    // versions would return without settling the menu.
    if (open)
        showNavigationMenuWithVelocity(V, T, nullptr);
    else
        hideNavigationMenuWithVelocity(V, T, nullptr);
}
