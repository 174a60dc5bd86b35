/*
 * Builds the navigation stacks that screens are presented in, plus a tab strip. The form-sheet
 * stack follows the appearance calls: the backdrop fades in before the sheet appears, a
 * window-wide touch view is added once it has appeared, and both go when it disappears, unless it
 * is merely covered by another screen. The modal stack reacts to a notification, and the
 * interactive one recounts its screens after each push or pop. The tab strip rebuilds its buttons
 * from the titles and keeps the selected index and the button states in step.
 */
#include "app/shell/VNModalNavigationControllers.h"

#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNImages.h"
#include "app/ui-kit/VNSharedHelpers.h"
#include "app/ui-kit/VNViewAnimations.h"
#include "app/ui-kit/VNViewControllerAdditions.h"
#include "kit/Foundation/ObjectObserving.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "platform/runtime/Assert.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Window.h"

#include <algorithm>

using namespace platform::ui;

namespace {
// Runs init() before the root is set. A null root gives an initialized stack with no screens.
template <class T>
std::shared_ptr<T> makeStack(const std::shared_ptr<ViewController>& root) {
    auto stack = std::make_shared<T>();
    stack->init();
    if (root) stack->setViewControllers({root}, false);
    return stack;
}

// The view must already be in the superview, as the constraints tie the two together. A positive
// inset makes it stick out on every side: 50 in a 300 by 400 superview gives the frame {-50, -50,
// 400, 500}. The frame gives the right geometry at once, and the constraints describe the same
// edges.
void pinToEdges(const ViewPtr& view, const ViewPtr& superview, double inset) {
    view->setFrame({-inset, -inset, superview->bounds().size.width + 2 * inset, superview->bounds().size.height + 2 * inset});
    view->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
    const std::pair<LayoutAttribute, double> edges[] = {
        {LayoutAttribute::Top, -inset}, {LayoutAttribute::Left, -inset}, {LayoutAttribute::Bottom, inset}, {LayoutAttribute::Right, inset}};
    for (auto [attribute, constant] : edges)
        LayoutConstraint::constraintWithItem(view, attribute, LayoutRelation::Equal, superview, attribute, 1, constant)->setActive(true);
}
}  // namespace

// --- modal ---

std::shared_ptr<VNModalNavigationController> VNModalNavigationController::createWithRootViewController(
    const std::shared_ptr<ViewController>& root) {
    return makeStack<VNModalNavigationController>(root);
}

bool VNModalNavigationController::shouldAutorotate() const { return vn_interfaceShouldAutorotate(); }
uint64_t VNModalNavigationController::supportedInterfaceOrientations() const { return vn_supportedInterfaceOrientations(); }

void VNModalNavigationController::viewDidLoad() {
    NavigationController::viewDidLoad();
    std::weak_ptr<VNModalNavigationController> weak = std::static_pointer_cast<VNModalNavigationController>(shared_from_this());
    vnk_observeNotificationWithBlock(*this, VNRootViewControllerCloseModalViewsNotification, [weak](const auto&) {
        auto self = weak.lock();
        // The flag is read when the notification arrives, so it can still be changed after the
        // view has loaded. It starts as false, so a stack made without the maker below stays open
        // until told otherwise.
        if (!self || !self->allowAutoDismiss_) return;
        if (auto presenting = self->presentingViewController()) presenting->dismissViewControllerAnimated(true, nullptr);
    });
}

// --- form sheet ---

bool VNDismissNavigationControllerTouchView::platformPointInside(Point point) const {
    // The sheet's rectangle is worked out anew for each touch, so it follows a sheet that has
    // moved or been resized. A point on the sheet is refused here and can reach the views below;
    // any other point is judged by the normal bounds test.
    if (auto ignored = ignoredView.lock()) {
        auto origin = ignored->convertPointToView({0, 0}, this);
        Rect sheet{origin.x, origin.y, ignored->bounds().size.width, ignored->bounds().size.height};
        if (sheet.containsPoint(point)) return false;
    }
    return View::platformPointInside(point);
}

std::shared_ptr<VNDismissNavigationController> VNDismissNavigationController::createWithRootViewController(
    const std::shared_ptr<ViewController>& root) {
    return makeStack<VNDismissNavigationController>(root);
}

void VNDismissNavigationController::viewWillAppear(bool animated) {
    NavigationController::viewWillAppear(animated);
    presentOverlayIfNeeded();
}

// The mode is read only while the overlay is being built, so it has to be set before the first
// appearance. The guard keeps a second overlay from being stacked on the first when the sheet
// reappears after being covered.
void VNDismissNavigationController::presentOverlayIfNeeded() {
    if (overlay_) return;
    auto presenting = presentingViewController();
    double target = 0;
    if (userPickerMode_) {
        auto image = std::make_shared<ImageView>();
        image->setImage(VNImageFirstRunBackground());
        image->setContentMode(ViewContentMode::ScaleAspectFill);
        image->setAlpha(0);
        ViewPtr into = presenting ? presenting->view() : nullptr;
        // On iPad a presenter that is itself a form sheet fills only part of the screen, so the
        // backdrop goes into the window's root view to cover everything.
        if (VNKIsPad() && presenting && presenting->modalPresentationStyle() == ModalPresentationStyle::FormSheet) {
            auto window = Window::keyWindow();
            if (window && window->rootViewController()) into = window->rootViewController()->view();
        }
        overlay_ = image;
        if (into) {
            into->addSubview(image);
            // The image reaches 50 points past each edge, the same amount as the parallax value,
            // so shifting it does not bare the edges.
            pinToEdges(image, into, 50);
        }
        vn_applyParallaxWithValue(*image, 50);
        target = 1.0;
    } else {
        overlay_ = std::make_shared<View>();
        overlay_->setBackgroundColor(VNColorBackgroundHighlighted());
        overlay_->setAlpha(0);
        if (presenting) {
            presenting->view()->addSubview(overlay_);
            pinToEdges(overlay_, presenting->view(), 0);
        }
        target = double(0.85f);
    }
    // The animation holds the overlay itself and not the controller.
    auto overlay = overlay_;
    View::animateWithDuration(
        0.3, 0, 0, [overlay, target] { overlay->setAlpha(target); }, nullptr);
}

void VNDismissNavigationController::viewDidAppear(bool animated) {
    NavigationController::viewDidAppear(animated);
    addGestureRecognizerIfNeeded();
}

// Called from viewDidAppear because it needs the window the view is in by then. The recognizer
// doubles as the "already set up" mark; viewWillDisappear clears it, so the next appearance builds
// a new touch view.
void VNDismissNavigationController::addGestureRecognizerIfNeeded() {
    if (tapGesture_) return;
    auto window = view()->window();
    touchView_ = std::make_shared<VNDismissNavigationControllerTouchView>();
    touchView_->ignoredView = view();
    touchView_->setBackgroundColor(Color::clearColor());
    if (window) {
        window->addSubview(touchView_);
        pinToEdges(touchView_, window, 0);
    }
    std::weak_ptr<VNDismissNavigationController> weak = std::static_pointer_cast<VNDismissNavigationController>(shared_from_this());
    tapGesture_ = std::make_shared<TapGestureRecognizer>([weak](GestureRecognizer& recognizer) {
        if (recognizer.state() != GestureRecognizerState::Ended) return;
        if (auto self = weak.lock()) self->handleTapGesture();
    });
    tapGesture_->setCancelsTouchesInView(false);
    tapGesture_->setDelegate(std::static_pointer_cast<VNDismissNavigationController>(shared_from_this()));
    touchView_->addGestureRecognizer(tapGesture_);
}

bool VNDismissNavigationController::gestureRecognizerShouldReceiveTouch(GestureRecognizer&, const Touch& touch) {
    // Takes only touches that landed on the touch view itself; a touch without a view is refused.
    return touch.view && touch.view == touchView_;
}

// In user picker mode an outside tap does nothing. Otherwise, a tap while something is first
// responder, such as a text field being edited, only ends that, and it takes another tap to
// dismiss the sheet. The block is handed to the dismissal as its completion.
void VNDismissNavigationController::handleTapGesture() {
    if (userPickerMode_) return;
    if (auto responder = View::currentFirstResponder()) {
        responder->resignFirstResponder();
        return;
    }
    if (auto presenting = presentingViewController()) presenting->dismissViewControllerAnimated(true, dismissByTapOutsideBlock_);
}

void VNDismissNavigationController::viewWillDisappear(bool animated) {
    NavigationController::viewWillDisappear(animated);
    // Another screen presented from this one only covers it, so the backdrop and touch view stay
    // for its return.
    if (presentedViewController()) return;
    if (tapGesture_ && touchView_) touchView_->removeGestureRecognizer(tapGesture_);
    if (touchView_) touchView_->removeFromSuperview();
    if (tapGesture_) tapGesture_->setDelegate(nullptr);
    tapGesture_.reset();
    if (!overlay_) return;
    auto overlay = overlay_;
    // The completion holds its own reference to the overlay, so the fade and removal finish even
    // if the controller is released first.
    View::animateWithDuration(
        0.25, 0, 0, [overlay] { overlay->setAlpha(0); }, [overlay](bool) { overlay->removeFromSuperview(); });
}

// --- interactive dismiss ---

std::shared_ptr<VNInteractiveDismissTransition> VNInteractiveDismissNavigationController::interactiveDismissTransition() {
    // Created on first use and then kept. Creation also installs it as the transitioning delegate,
    // so this must be called, directly or through a push, before the stack is presented for the
    // pull-down to take part.
    if (!transition_) {
        transition_ = std::make_shared<VNInteractiveDismissTransition>();
        transition_->init();
        setTransitioningDelegate(transition_);
    }
    return transition_;
}

// Enabled with zero or one screen, disabled from two on. Pushing a detail screen onto the root
// makes the count 2 and turns it off; popping back to 1 turns it on. The callers run this after
// the base call so that the new count is seen.
void VNInteractiveDismissNavigationController::checkAnimationEligibility() {
    interactiveDismissTransition()->setEnabled(viewControllers().size() < 2);
}

void VNInteractiveDismissNavigationController::pushViewController(const std::shared_ptr<ViewController>& controller, bool animated) {
    NavigationController::pushViewController(controller, animated);
    checkAnimationEligibility();
}

std::shared_ptr<ViewController> VNInteractiveDismissNavigationController::popViewController(bool animated) {
    auto gone = NavigationController::popViewController(animated);
    checkAnimationEligibility();
    return gone;
}

std::vector<std::shared_ptr<ViewController>> VNInteractiveDismissNavigationController::popToRootViewController(bool animated) {
    auto gone = NavigationController::popToRootViewController(animated);
    checkAnimationEligibility();
    return gone;
}

std::vector<std::shared_ptr<ViewController>> VNInteractiveDismissNavigationController::popToViewController(
    const std::shared_ptr<ViewController>& controller, bool animated) {
    auto gone = NavigationController::popToViewController(controller, animated);
    checkAnimationEligibility();
    return gone;
}

// --- tab bar ---

std::shared_ptr<VNTabBar> VNTabBar::createWithTabTitles(const std::vector<std::optional<std::string>>& titles, Rect frame) {
    VNK_PARAMETER_ASSERT_TEXT(!titles.empty(), "tabTitles.count > 0");
    auto bar = std::make_shared<VNTabBar>();
    bar->init();
    // The frame comes before the titles, because building the buttons lays them out within the
    // current bounds.
    bar->setFrame(frame);
    bar->setBackgroundColor(VNColorBackgroundElevated());
    bar->setTabTitles(titles);
    return bar;
}

void VNTabBar::setTabTitles(const std::vector<std::optional<std::string>>& titles) {
    for (auto& view : subviews()) view->removeFromSuperview();
    titles_ = titles;
    buildButtons();
    // The new first button is already selected by now. If the index was 2 before, this moves it
    // back to 0 and clears the button now at the old place; if it was 0, nothing happens.
    setSelectedIndex(0);
}

// Keeps one separator fewer than buttons, with separator i - 1 standing before button i.
// layoutSubviews indexes the list by that rule.
void VNTabBar::buildButtons() {
    buttons_.clear();
    separators_.clear();
    std::weak_ptr<VNTabBar> weak = std::static_pointer_cast<VNTabBar>(shared_from_this());
    for (size_t i = 0; i < titles_.size(); ++i) {
        if (i > 0) {
            auto separator = std::make_shared<View>();
            separator->setBackgroundColor(VNColorBorderLight());
            addSubview(separator);
            separators_.push_back(separator);
        }
        auto button = VNTabBarButton::buttonWithIndexTitle(int64_t(i), titles_[i].value_or(""));
        if (i == 0) button->setSelected(true);
        button->addActionForControlEvents(
            [weak](Control& control) {
                auto self = weak.lock();
                if (!self) return;
                auto index = static_cast<VNTabBarButton&>(control).index();
                // The index changes before the delegate is told, so the delegate sees the new
                // selection. Tapping the selected tab changes nothing but is still reported, while
                // setting the index from code is not.
                self->setSelectedIndex(index);
                if (auto delegate = self->delegate_.lock()) delegate->tabBarDidSelectItemAtIndex(*self, index);
            },
            ControlEventTouchUpInside);
        addSubview(button);
        buttons_.push_back(button);
    }
    layoutSubviews();
}

void VNTabBar::layoutSubviews() {
    // Also guards the subtraction below: size() is unsigned, so 0 - 1 would wrap to a huge number.
    if (buttons_.empty()) return;
    double height = bounds().size.height;
    double separators = double(buttons_.size() - 1);
    // Each separator takes one point and the buttons share the rest. Two tabs in 375 by 44 give
    // (375 - 1) / 2 = 187: the first button starts at 0, the separator at 187 with height 28, and
    // the second button at 188.
    double width = (bounds().size.width - separators) / double(buttons_.size());
    double x = 0;
    for (size_t i = 0; i < buttons_.size(); ++i) {
        if (i > 0) {
            separators_[i - 1]->setFrame({x, 8, 1, std::max(0.0, height - 16)});
            x += 1;
        }
        buttons_[i]->setFrame({x, 0, width, height});
        x += width;
    }
}

// The old button is cleared before the new one is set, which matters when both are the same. With
// three tabs, going from index 7 to 2 clears and then selects the last button. The index is stored
// as given, without clamping.
void VNTabBar::setSelectedIndex(int64_t index) {
    if (index == selectedIndex_) return;
    if (auto current = selectedButton()) current->setSelected(false);
    selectedIndex_ = index;
    if (auto next = selectedButton()) next->setSelected(true);
}

// Null only when there are no buttons. A negative index gives the first button.
std::shared_ptr<VNTabBarButton> VNTabBar::selectedButton() const {
    if (buttons_.empty()) return nullptr;
    if (selectedIndex_ < 0) return buttons_.front();
    return size_t(selectedIndex_) < buttons_.size() ? buttons_[size_t(selectedIndex_)] : buttons_.back();
}

void VNInstallModalStackMakers() {
    // The two makers have the same signature but read the flag differently, so their order
    // matters: the modal stack first, then the form sheet.
    vn_setModalStackMakers({
        [](const std::shared_ptr<ViewController>& root, bool allowAutoDismiss) -> std::shared_ptr<NavigationController> {
            auto stack = VNModalNavigationController::createWithRootViewController(root);
            stack->setAllowAutoDismiss(allowAutoDismiss);
            return stack;
        },
        [](const std::shared_ptr<ViewController>& root, bool userPickerMode) -> std::shared_ptr<NavigationController> {
            auto stack = VNDismissNavigationController::createWithRootViewController(root);
            stack->setUserPickerAuthenticationMode(userPickerMode);
            return stack;
        },
    });
}
