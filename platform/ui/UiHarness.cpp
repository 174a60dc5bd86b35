/*
 * Runs a window without a screen, on a clock that moves only when told to, and plays touches into
 * it. Nearly everything goes through pump, which runs the main loop's work and then lays out and
 * displays the windows; advance repeats it in small time steps. A simulated touch goes down, moves
 * and then ends or is cancelled, feeding both the gesture delivery and the control under the
 * finger. The main loop and the animation log are shared by the process, so the destructor empties
 * both.
 */
#include "platform/ui/UiHarness.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/ViewTreeDump.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace platform::ui {

namespace {

// Depth first, a view before its children and children in subview order, so the first of several
// matches wins. The view passed in must not be null.
ViewPtr findIn(const ViewPtr& view, const std::function<bool(const View&)>& matches) {
    if (matches(*view)) return view;
    for (auto& child : view->subviews())
        if (auto found = findIn(child, matches)) return found;
    return nullptr;
}

}  // namespace

UiHarness::UiHarness(Size screen)
    : clock_(std::make_shared<dispatch::ManualClock>()),
      scopedClock_(clock_),
      window_(View::createWithFrame<Window>(Rect{{0, 0}, screen})),
      touches_(*this) {
    AnimationLog::clear();
    window_->makeKeyAndVisible();
}

UiHarness::~UiHarness() {
    window_->setRootViewController(nullptr);
    window_->close();
    dispatch::RunLoop::main().discardPending();
    AnimationLog::clear();
}

void UiHarness::show(const std::shared_ptr<ViewController>& controller) {
    window_->setRootViewController(controller);
    pump();
}

ViewPtr UiHarness::addView(Rect frame) {
    auto view = View::createWithFrame(frame);
    window_->addSubview(view);
    return view;
}

void UiHarness::pump() {
    // Work on the loop may change views, so it runs before layout and display.
    dispatch::RunLoop::main().drain();
    for (auto& window : Window::windows()) {
        window->layoutIfNeeded();
        window->displayLayersIfNeeded();
    }
}

// Time moves in steps of at most 0.01 with a pump after each, so work due midway runs near its own
// time: 0.025 goes as 0.01, 0.01 and 0.005. The 1e-9 bound keeps a rounding remainder from adding
// a step. Even 0 seconds pumps once.
void UiHarness::advance(double seconds) {
    pump();
    while (seconds > 1e-9) {
        double step = seconds < 0.01 ? seconds : 0.01;
        clock_->advance(step);
        seconds -= step;
        pump();
    }
}

// Gives up after about maxSeconds without saying so; animations may still be pending on return.
void UiHarness::settle(double maxSeconds) {
    pump();
    for (double waited = 0; AnimationLog::pendingCount() > 0 && waited < maxSeconds; waited += 0.01) advance(0.01);
}

std::string UiHarness::dumpText() const { return dumpViewTreeText(Window::windows()); }
std::string UiHarness::dumpJSON() const { return dumpViewTreeJSON(Window::windows()); }

// Passes the result through unchanged; a miss also prints the view tree to stderr.
ViewPtr UiHarness::report(ViewPtr found, const std::string& what) const {
    if (!found) std::fprintf(stderr, "UiHarness: no view with %s in\n%s", what.c_str(), dumpText().c_str());
    return found;
}

ViewPtr UiHarness::findByAccessibilityId(const std::string& identifier) const {
    return report(findIn(window_, [&](const View& v) { return v.accessibilityIdentifier() == identifier; }), "id=" + identifier);
}

ViewPtr UiHarness::findByText(const std::string& text) const {
    return report(findIn(window_, [&](const View& v) { return v.displayedText() == text; }), "text=\"" + text + "\"");
}

// Each part is a child index: "0/2" is the third child of the window's first child. Extra slashes
// are skipped and an empty path is the window itself. A part that is not a number, or is past the
// last child, ends the walk with null.
ViewPtr UiHarness::findByPath(const std::string& path) const {
    ViewPtr view = window_;
    size_t pos = 0;
    while (view && pos < path.size()) {
        if (path[pos] == '/') {
            ++pos;
            continue;
        }
        size_t end = path.find('/', pos);
        std::string part = path.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? path.size() : end;
        char* rest = nullptr;
        unsigned long index = std::strtoul(part.c_str(), &rest, 10);
        auto children = view->subviews();
        view = (rest && *rest == '\0' && !part.empty() && index < children.size()) ? children[index] : nullptr;
    }
    return report(view, "path " + path);
}

// Touches the centre of the view's frame, but the hit test picks the receiver, so the view
// returned may be a descendant or one lying on top.
ViewPtr TouchSimulator::tap(const ViewPtr& view) {
    if (!view) return nullptr;
    Rect f = view->frameInRoot();
    return touch(Point{f.midX(), f.midY()}, 0);
}

ViewPtr TouchSimulator::tapAt(Point point) { return touch(point, 0); }

ViewPtr TouchSimulator::hold(const ViewPtr& view, double seconds) {
    if (!view) return nullptr;
    Rect f = view->frameInRoot();
    return touch(Point{f.midX(), f.midY()}, seconds);
}

ViewPtr TouchSimulator::pan(const ViewPtr& view, Point from, Point to, int steps, double seconds) {
    if (!view) return nullptr;
    auto window = harness_.window();
    // Both ends are converted before the touch starts, so the path stays put in the window even if
    // the view moves during the pan.
    Point start = view->convertPointToView(from, window.get());
    Point end = view->convertPointToView(to, window.get());
    auto hit = touchDown({start});
    if (!hit) return nullptr;
    steps = std::max(steps, 1);
    // Time passes before each move. From x 0 to 100 in 4 steps, the moves land on 25, 50, 75 and
    // 100, a quarter of the seconds apart.
    for (int i = 1; i <= steps; ++i) {
        harness_.advance(seconds / steps);
        double f = double(i) / steps;
        touchMove({Point{start.x + (end.x - start.x) * f, start.y + (end.y - start.y) * f}});
    }
    touchUp();
    return hit;
}

std::vector<Touch> TouchSimulator::touchesAt(const std::vector<Point>& points) const {
    std::vector<Touch> touches;
    // Every finger carries the view first hit, wherever its own point lies.
    for (auto p : points) touches.push_back(Touch{hit_, p});
    return touches;
}

ViewPtr TouchSimulator::touchDown(const std::vector<Point>& points) {
    if (points.empty()) return hit_;
    // Brings layout up to date so the hit test sees current frames.
    harness_.pump();
    // Only the first touch-down hit-tests; later ones add fingers to the same delivery and view.
    if (!delivery_) {
        auto window = harness_.window();
        hit_ = window->hitTest(points.front());
        if (!hit_) return nullptr;
        delivery_ = std::make_unique<TouchDelivery>(hit_);
        // The nearest enabled control on the chain tracks the touch.
        control_.reset();
        for (auto v = hit_; v && !control_; v = v->superview()) control_ = std::dynamic_pointer_cast<Control>(v);
        // The walk stops at the first control, so a disabled one is not passed over for an enabled
        // one further up.
        if (control_ && !control_->isEnabled()) control_.reset();
        if (control_) {
            control_->setHighlighted(true);
            control_->sendActionsForControlEvents(ControlEventTouchDown);
        }
    }
    fingers_.insert(fingers_.end(), points.begin(), points.end());
    delivery_->began(touchesAt(points));
    stopControlTrackingIfCancelled();
    harness_.pump();
    return hit_;
}

void TouchSimulator::touchMove(const std::vector<Point>& points) {
    if (!delivery_) return;
    // Points match fingers by position, so moving the second finger means giving the first one's
    // point too.
    for (size_t i = 0; i < points.size() && i < fingers_.size(); ++i) fingers_[i] = points[i];
    delivery_->moved(touchesAt(points));
    stopControlTrackingIfCancelled();
    if (control_ && !fingers_.empty()) {
        Point inControl = control_->convertPointFromView(fingers_.front(), harness_.window().get());
        control_->setHighlighted(control_->pointInside(inControl));
    }
    harness_.pump();
}

void TouchSimulator::touchUp() {
    if (!delivery_) return;
    // Delivered before the control hears of the release: if the gestures cancel view touches at
    // this point, the control gets a cancel instead of a touch-up.
    delivery_->ended(touchesAt(fingers_));
    stopControlTrackingIfCancelled();
    if (control_) {
        control_->setHighlighted(false);
        Point inControl = control_->convertPointFromView(fingers_.front(), harness_.window().get());
        control_->sendActionsForControlEvents(control_->pointInside(inControl) ? ControlEventTouchUpInside : ControlEventTouchUpOutside);
    }
    // The touch is forgotten before the pump, so work that runs there finds none in progress.
    delivery_.reset();
    control_.reset();
    hit_.reset();
    fingers_.clear();
    harness_.pump();
}

void TouchSimulator::touchCancel() {
    if (!delivery_) return;
    delivery_->cancelled(touchesAt(fingers_));
    if (control_) {
        control_->setHighlighted(false);
        control_->sendActionsForControlEvents(ControlEventTouchCancel);
    }
    delivery_.reset();
    control_.reset();
    hit_.reset();
    fingers_.clear();
    harness_.pump();
}

void TouchSimulator::stopControlTrackingIfCancelled() {
    if (!control_ || !delivery_ || !delivery_->cancelsViewTouches()) return;
    // Taking the control out first ends its tracking, so it gets a single cancel and no later
    // touch-up.
    auto control = std::move(control_);
    control->setHighlighted(false);
    control->sendActionsForControlEvents(ControlEventTouchCancel);
}

// With 0 seconds the clock does not move between down and up, though touchDown still pumps.
ViewPtr TouchSimulator::touch(Point point, double seconds) {
    auto hit = touchDown({point});
    if (!hit) return nullptr;
    if (seconds > 0) harness_.advance(seconds);
    touchUp();
    return hit;
}

}  // namespace platform::ui
