/*
 * Implements the bars' settings, the star-rating control and the rotation sequence. What belongs
 * to a single controller, its navigation bar and its count of status-bar updates, is stored on it
 * as an associated value, while the status-bar orientation is one atomic for the whole process. A
 * rotation walks the controller tree twice, with the orientation changed in between.
 */
#include "platform/ui/Bars.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace platform::ui {

// Null means either no image or a null one set on purpose; hasBackgroundImageForBarMetrics tells
// the two apart.
runtime::ObjectPtr NavigationBar::backgroundImageForBarMetrics(BarMetrics metrics) const {
    auto it = backgroundImages_.find(static_cast<int64_t>(metrics));
    return it == backgroundImages_.end() ? nullptr : it->second;
}

void NavigationBar::setBackgroundImageForBarMetrics(runtime::ObjectPtr image, BarMetrics metrics) {
    backgroundImages_[static_cast<int64_t>(metrics)] = std::move(image);
}

bool NavigationBar::hasBackgroundImageForBarMetrics(BarMetrics metrics) const {
    return backgroundImages_.count(static_cast<int64_t>(metrics)) > 0;
}

namespace {
// These two serve by address only, so they must stay separate variables.
const char navigationBarKey = 0;
const char statusBarUpdatesKey = 0;
std::atomic<int64_t> barsStatusBarOrientation{static_cast<int64_t>(InterfaceOrientation::Portrait)};
}  // namespace

std::shared_ptr<NavigationBar> navigationBarOf(NavigationController& controller) {
    return controller.associatedValueOr<NavigationBar>(&navigationBarKey, [&controller] {
        // The width is read once, when the bar is made: a view 320 wide gets a bar of 320 by 44
        // starting at y 20.
        auto bar = View::createWithFrame<NavigationBar>(Rect{{0, 20}, {controller.view()->bounds().size.width, 44}});
        controller.view()->addSubview(bar);
        return bar;
    });
}

std::shared_ptr<NavigationController> enclosingNavigationController(const ViewController& controller) {
    // shared_from_this needs a controller already owned by a shared_ptr, so this can't be called
    // from a constructor.
    for (auto current =
             std::const_pointer_cast<ViewController>(std::static_pointer_cast<const ViewController>(controller.shared_from_this()));
         current; current = current->parentViewController())
        if (auto navigation = std::dynamic_pointer_cast<NavigationController>(current)) return navigation;
    return nullptr;
}

void sendSubviewToBack(View& superview, const ViewPtr& view) {
    // A view that is null or not a direct subview is left where it is.
    if (!view || view->superview().get() != &superview) return;
    superview.insertSubviewAtIndex(view, 0);
}

std::shared_ptr<BarButtonItem> BarButtonItem::itemWithCustomView(const ViewPtr& view) {
    auto item = std::make_shared<BarButtonItem>();
    item->init();
    item->setCustomView(view);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::itemWithSystemItem(BarButtonSystemItem system) {
    auto item = std::make_shared<BarButtonItem>();
    item->init();
    item->setSystemItem(system);
    return item;
}

// Sends no event, so setting from code stays silent. The value is clamped first and then rounded:
// with half stars 3.3 doubles to 6.6, rounds to 7 and gives 3.5; without them it gives 3.
// std::clamp needs the minimum to be no greater than the maximum.
void StarRatingControl::setValue(double value) {
    double clamped = std::clamp(value, minimumValue, static_cast<double>(maximumValue));
    clamped = allowsHalfStars ? std::round(clamped * 2) / 2 : std::round(clamped);
    value_ = clamped;
}

void StarRatingControl::trackValue(double value) {
    double before = value_;
    tracking_ = true;
    setValue(value);
    // Compared after rounding, so a finger moving from 3 to 3.2 on whole stars reports nothing.
    if (continuous && value_ != before) sendActionsForControlEvents(ControlEventValueChanged);
}

void StarRatingControl::endTracking() {
    // Ending twice, or without a tracked value, sends nothing. A control that is not continuous
    // reports here even if the value ended where it began.
    if (!tracking_) return;
    tracking_ = false;
    if (!continuous) sendActionsForControlEvents(ControlEventValueChanged);
}

InterfaceOrientation statusBarOrientation() { return static_cast<InterfaceOrientation>(barsStatusBarOrientation.load()); }

void setStatusBarOrientation(InterfaceOrientation orientation) { barsStatusBarOrientation = static_cast<int64_t>(orientation); }

namespace {
// Visits the controller, then its children's subtrees, then whatever it presents.
void barsEachController(ViewController& controller, const std::function<void(ViewController&)>& visit) {
    visit(controller);
    for (const auto& child : controller.childViewControllers()) barsEachController(*child, visit);
    if (auto presented = controller.presentedViewController()) barsEachController(*presented, visit);
}
}  // namespace

void rotateToInterfaceOrientation(ViewController& root, InterfaceOrientation orientation, double duration) {
    // Read before the change, because did-rotate needs the old orientation. During the will-rotate
    // calls statusBarOrientation() still gives the old one, during did-rotate the new. Controllers
    // without the callbacks are passed over, but their children are still visited.
    auto from = statusBarOrientation();
    barsEachController(root, [&](ViewController& controller) {
        if (auto callbacks = dynamic_cast<RotationCallbacks*>(&controller))
            callbacks->willRotateToInterfaceOrientationDuration(orientation, duration);
    });
    setStatusBarOrientation(orientation);
    barsEachController(root, [&](ViewController& controller) {
        if (auto callbacks = dynamic_cast<RotationCallbacks*>(&controller)) callbacks->didRotateFromInterfaceOrientation(from);
    });
}

void setNeedsStatusBarAppearanceUpdate(ViewController& controller) {
    auto count = controller.associatedValueOr<uint64_t>(&statusBarUpdatesKey, [] { return std::make_shared<uint64_t>(0); });
    ++*count;
}

uint64_t statusBarAppearanceUpdateCount(const ViewController& controller) {
    // Reading creates no counter; a controller that never asked for an update gives 0.
    auto count = std::static_pointer_cast<uint64_t>(controller.associatedValue(&statusBarUpdatesKey));
    return count ? *count : 0;
}

}  // namespace platform::ui
