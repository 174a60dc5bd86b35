#include "platform/ui/UiHarness.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/ViewTreeDump.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace platform::ui {

namespace {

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
    dispatch::RunLoop::main().drain();
    for (auto& window : Window::windows()) window->layoutIfNeeded();
}

void UiHarness::advance(double seconds) {
    pump();
    while (seconds > 1e-9) {
        double step = seconds < 0.01 ? seconds : 0.01;
        clock_->advance(step);
        seconds -= step;
        pump();
    }
}

void UiHarness::settle(double maxSeconds) {
    pump();
    for (double waited = 0; AnimationLog::pendingCount() > 0 && waited < maxSeconds; waited += 0.01) advance(0.01);
}

std::string UiHarness::dumpText() const { return dumpViewTreeText(Window::windows()); }
std::string UiHarness::dumpJSON() const { return dumpViewTreeJSON(Window::windows()); }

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

ViewPtr TouchSimulator::touch(Point point, double seconds) {
    harness_.pump();
    auto window = harness_.window();
    auto hit = window->hitTest(point);
    if (!hit) return nullptr;
    // The nearest enabled control on the chain tracks the touch.
    std::shared_ptr<Control> control;
    for (auto v = hit; v && !control; v = v->superview()) control = std::dynamic_pointer_cast<Control>(v);
    if (control && !control->isEnabled()) control.reset();
    if (control) {
        control->setHighlighted(true);
        control->sendActionsForControlEvents(ControlEventTouchDown);
    }
    if (seconds > 0) harness_.advance(seconds);
    if (control) {
        control->setHighlighted(false);
        Point inControl = control->convertPointFromView(point, window.get());
        control->sendActionsForControlEvents(control->pointInside(inControl) ? ControlEventTouchUpInside : ControlEventTouchUpOutside);
    }
    harness_.pump();
    return hit;
}

}  // namespace platform::ui
