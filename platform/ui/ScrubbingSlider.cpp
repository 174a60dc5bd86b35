/*
 * Turns touch points into slider values. A touch that lands on the thumb starts tracking, each
 * later point adds a scaled horizontal step to the value, and lifting the finger ends it. Steps
 * are measured from the previous point, so a change of speed affects only the movement that
 * follows and the value never jumps. The overridable rectangles supply both the thumb's hit area
 * and the width that scales the steps, so overriding them changes tracking too.
 */
#include "platform/ui/ScrubbingSlider.h"

#include <algorithm>
#include <cmath>

namespace platform::ui {

std::vector<double> ScrubbingSlider::defaultScrubbingSpeeds() { return {1.0, 0.5, 0.25, 0.1}; }
std::vector<double> ScrubbingSlider::defaultScrubbingSpeedChangePositions() { return {0, 50, 100, 150}; }

void ScrubbingSlider::setValue(double newValue) {
    if (!std::isfinite(newValue)) return;
    // std::clamp needs its lower bound not to exceed the upper one, so an inverted range gives the
    // minimum instead.
    value = maximumValue >= minimumValue ? std::clamp(newValue, minimumValue, maximumValue) : minimumValue;
    // The thumb and anything drawn relative to it move.
    setNeedsLayout();
}

Rect ScrubbingSlider::trackRectForBounds(Rect bounds) const {
    return Rect{{bounds.origin.x, bounds.origin.y + (bounds.size.height - 2) / 2}, {bounds.size.width, 2}};
}

Rect ScrubbingSlider::thumbRectForBoundsTrackRectValue(Rect bounds, Rect trackRect, double value) const {
    double range = maximumValue - minimumValue;
    double fraction = range > 0 ? (value - minimumValue) / range : 0;
    // The left edge travels the track's width less the thumb's own 30 points: on a 230 point
    // track, a fraction of 0.5 gives an offset of 100.
    double x = trackRect.origin.x + (trackRect.size.width - 30) * fraction;
    return Rect{{x, bounds.origin.y + (bounds.size.height - 30) / 2}, {30, 30}};
}

runtime::ObjectPtr ScrubbingSlider::imageFor(const std::map<uint32_t, runtime::ObjectPtr>& images, uint32_t state) {
    if (auto it = images.find(state); it != images.end()) return it->second;
    if (auto it = images.find(ControlStateNormal); it != images.end()) return it->second;
    return nullptr;
}

double ScrubbingSlider::speedForVerticalDistance(double distance) const {
    double speed = 1.0;
    size_t count = std::min(speeds_.size(), positions_.size());
    for (size_t i = 0; i < count; ++i) {
        // Positions must ascend, as the walk stops at the first one beyond the distance. With the
        // defaults, a distance of 70 passes 0 and 50, stops at 100 and gives 0.5.
        if (positions_[i] > distance) break;
        speed = speeds_[i];
    }
    return speed;
}

bool ScrubbingSlider::beginTrackingAt(Point point) {
    if (!isEnabled() || !isUserInteractionEnabled()) return false;
    Rect thumb = currentThumbRect();
    if (!thumb.containsPoint(point)) return false;
    tracking_ = true;
    speed_ = speedForVerticalDistance(0);
    beganAt_ = Point{thumb.midX(), thumb.midY()};
    lastPoint_ = point;
    setHighlighted(true);
    sendActionsForControlEvents(ControlEventTouchDown);
    return true;
}

void ScrubbingSlider::continueTrackingAt(Point point) {
    if (!tracking_) return;
    speed_ = speedForVerticalDistance(std::fabs(point.y - beganAt_.y));
    double width = trackRectForBounds(bounds()).size.width;
    if (width > 0) {
        // On a 200 point track with a range of 0 to 1, moving 20 points right adds 0.1 at speed 1
        // and 0.025 at speed 0.25.
        double delta = (point.x - lastPoint_.x) / width * (maximumValue - minimumValue) * speed_;
        setValue(value + delta);
    }
    lastPoint_ = point;
    if (continuous_) sendActionsForControlEvents(ControlEventValueChanged);
}

void ScrubbingSlider::endTrackingAt(Point point) {
    if (!tracking_) return;
    tracking_ = false;
    speed_ = 1;
    setHighlighted(false);
    sendActionsForControlEvents(ControlEventValueChanged);
    // Slow scrubbing takes the finger far from the slider; lifted there, it is a touch up outside.
    sendActionsForControlEvents(pointInside(point) ? ControlEventTouchUpInside : ControlEventTouchUpOutside);
}

}  // namespace platform::ui
