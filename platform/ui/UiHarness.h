#pragma once
// Drives headless screens in tests: a manual clock for every timer and animation, the main run
// loop, and a key window of the screen's size. Finders look views up by accessibility
// identifier, by text or by path; a finder that finds nothing prints the view tree to standard
// error, so a failing test shows what was on screen. The touch simulator hit-tests from the
// window as a finger would.
//
// Paths are the subview indexes from the window down, "/" alone being the window:
// "/0/2" is the third subview of the window's first subview.

#include "platform/base/Clock.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

class UiHarness;

class TouchSimulator {
public:
    explicit TouchSimulator(UiHarness& harness) : harness_(harness) {}

    // A tap on the centre of the view: what the window's hit test finds there gets the touch.
    // Answers the view that was hit (null when nothing takes a touch there).
    ViewPtr tap(const ViewPtr& view);
    // A tap at a point in window coordinates.
    ViewPtr tapAt(Point point);
    // Touch down, the clock moves on by `seconds` (the main loop running what falls due), touch up.
    ViewPtr hold(const ViewPtr& view, double seconds);
    // A finger down on `from` (in the view's coordinates), moved to `to` in `steps` equal moves
    // spread over `seconds` of clock, then lifted.
    ViewPtr pan(const ViewPtr& view, Point from, Point to, int steps, double seconds);

    // One touch sequence step by step, points in window coordinates. Fingers that come down
    // together are one call (two points: two fingers); the first down hit-tests. The recognisers
    // of the hit view and its ancestors see every step; the nearest enabled control tracks the
    // first finger unless a recogniser that cancels touches recognises.
    ViewPtr touchDown(const std::vector<Point>& points);
    void touchMove(const std::vector<Point>& points);
    void touchUp();
    void touchCancel();
    bool isTouching() const { return delivery_ != nullptr; }

private:
    ViewPtr touch(Point point, double seconds);
    void stopControlTrackingIfCancelled();
    std::vector<Touch> touchesAt(const std::vector<Point>& points) const;
    UiHarness& harness_;
    std::unique_ptr<TouchDelivery> delivery_;
    ViewPtr hit_;
    std::shared_ptr<Control> control_;
    std::vector<Point> fingers_;
};

class UiHarness {
public:
    explicit UiHarness(Size screen = Size{375, 667});
    ~UiHarness();
    UiHarness(const UiHarness&) = delete;
    UiHarness& operator=(const UiHarness&) = delete;

    dispatch::ManualClock& clock() { return *clock_; }
    std::shared_ptr<Window> window() const { return window_; }

    // Makes the controller the window's root; its appearance callbacks run.
    void show(const std::shared_ptr<ViewController>& controller);
    // A plain view placed in the window.
    ViewPtr addView(Rect frame);

    // Runs what is due now and lays out the windows.
    void pump();
    // Moves the clock on, running what falls due on the way, in steps of at most 10 ms.
    void advance(double seconds);
    // Moves the clock on until no view animation is pending, for at most `maxSeconds`.
    void settle(double maxSeconds = 2);

    std::string dumpText() const;
    std::string dumpJSON() const;

    // Null (and the tree on standard error) when no view matches; the first match in tree order.
    ViewPtr findByAccessibilityId(const std::string& identifier) const;
    ViewPtr findByText(const std::string& text) const;
    ViewPtr findByPath(const std::string& path) const;
    template <class T>
    std::shared_ptr<T> find(const std::string& identifier) const {
        return std::dynamic_pointer_cast<T>(findByAccessibilityId(identifier));
    }

    TouchSimulator& touches() { return touches_; }

private:
    ViewPtr report(ViewPtr found, const std::string& what) const;

    std::shared_ptr<dispatch::ManualClock> clock_;
    dispatch::ScopedClock scopedClock_;
    std::shared_ptr<Window> window_;
    TouchSimulator touches_;
};

}  // namespace platform::ui
