#pragma once
// The slider with variable-speed scrubbing: while the finger is on the thumb, the farther it moves
// up or down from where tracking began, the slower the value follows its horizontal movement.
// Also the slider's geometry as overridable rectangles and its per-state images. Tracking is
// driven by the touch calls (the touch machinery or a test), in the control's coordinates.

#include "platform/ui/View.h"

#include <map>
#include <vector>

namespace platform::ui {

class ScrubbingSlider : public Slider {
    VN_CLASS(ScrubbingSlider, Slider)

    // 1.0, 0.5, 0.25, 0.1 from 0, 50, 100, 150 points of vertical distance.
    static std::vector<double> defaultScrubbingSpeeds();
    static std::vector<double> defaultScrubbingSpeedChangePositions();
    const std::vector<double>& scrubbingSpeeds() const { return speeds_; }
    void setScrubbingSpeeds(std::vector<double> speeds) { speeds_ = std::move(speeds); }
    const std::vector<double>& scrubbingSpeedChangePositions() const { return positions_; }
    void setScrubbingSpeedChangePositions(std::vector<double> positions) { positions_ = std::move(positions); }
    // The speed in force (1 while not tracking).
    double scrubbingSpeed() const { return speed_; }

    bool isContinuous() const { return continuous_; }
    void setContinuous(bool continuous) { continuous_ = continuous; }
    // Clamped to the range; no event (code's change).
    void setValue(double newValue);

    // Geometry: the track across the bounds, 2 points high and centred by default; the thumb
    // 30 × 30 at the value's fraction of the track.
    virtual Rect trackRectForBounds(Rect bounds) const;
    virtual Rect thumbRectForBoundsTrackRectValue(Rect bounds, Rect trackRect, double value) const;
    Rect currentThumbRect() const { return thumbRectForBoundsTrackRectValue(bounds(), trackRectForBounds(bounds()), value); }

    // Per-state images; a state without its own falls back to the normal state's.
    runtime::ObjectPtr thumbImageForState(uint32_t state) const { return imageFor(thumbImages_, state); }
    void setThumbImageForState(runtime::ObjectPtr image, uint32_t state) { thumbImages_[state] = std::move(image); }
    runtime::ObjectPtr minimumTrackImageForState(uint32_t state) const { return imageFor(minimumImages_, state); }
    void setMinimumTrackImageForState(runtime::ObjectPtr image, uint32_t state) { minimumImages_[state] = std::move(image); }
    runtime::ObjectPtr maximumTrackImageForState(uint32_t state) const { return imageFor(maximumImages_, state); }
    void setMaximumTrackImageForState(runtime::ObjectPtr image, uint32_t state) { maximumImages_[state] = std::move(image); }
    runtime::ObjectPtr currentThumbImage() const { return thumbImageForState(state()); }

    // Touches: tracking begins only on the thumb (touch down is sent); each move scrubs and
    // sends value-changed when continuous; the end sends value-changed once more and touch up,
    // inside or outside as the finger was lifted.
    bool beginTrackingAt(Point point);
    void continueTrackingAt(Point point);
    void endTrackingAt(Point point);
    bool isTracking() const { return tracking_; }

private:
    static runtime::ObjectPtr imageFor(const std::map<uint32_t, runtime::ObjectPtr>& images, uint32_t state);
    double speedForVerticalDistance(double distance) const;

    std::vector<double> speeds_ = defaultScrubbingSpeeds();
    std::vector<double> positions_ = defaultScrubbingSpeedChangePositions();
    std::map<uint32_t, runtime::ObjectPtr> thumbImages_;
    std::map<uint32_t, runtime::ObjectPtr> minimumImages_;
    std::map<uint32_t, runtime::ObjectPtr> maximumImages_;
    bool continuous_ = true;
    bool tracking_ = false;
    double speed_ = 1;
    Point beganAt_;
    Point lastPoint_;
};

}  // namespace platform::ui
