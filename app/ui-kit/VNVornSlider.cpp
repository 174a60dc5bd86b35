/*
 * Turns a slider's colours and values into flat images and two extra regions laid over the track.
 * commonInit creates the region views hidden, then applies the default colours through the public
 * setters, so first set-up and later changes take the same path to an image. The buffered and
 * pruned setters just store a number and request layout; layoutSubviews turns the numbers into
 * frames and decides whether each region shows. Both regions are measured against the visible
 * thumb, not the larger area that takes touches.
 */
#include "app/ui-kit/VNVornSlider.h"

#include "app/ui-kit/VNButtons.h"
#include "app/ui-kit/VNColors.h"
#include "platform/runtime/Idioms.h"

#include <cmath>

using namespace platform::ui;

namespace {

// A solid 1 × 5 point image stretched over the whole region.
platform::runtime::ObjectPtr sliderTrackImage(const ColorPtr& color) {
    return std::make_shared<VNStretchableImage>(vn_imageWithColorSize(color, Size{1, 5}), EdgeInsets{});
}

}  // namespace

ColorPtr VNVornSlider::defaultThumbColor() { return VNColorWhite(); }
ColorPtr VNVornSlider::defaultMinimumTrackColor() { return VNColorAccent(); }
ColorPtr VNVornSlider::defaultMaximumTrackColor() { return Color::colorWithRedGreenBlueAlpha(0, 0, 0, 0.5); }
ColorPtr VNVornSlider::defaultBufferedTrackColor() { return Color::colorWithRedGreenBlueAlpha(0.31, 0.31, 0.31, 1); }
ColorPtr VNVornSlider::defaultPrunedTrackColor() { return VNColorAccentDark(); }

void VNVornSlider::init() {
    ScrubbingSlider::init();
    commonInit();
}

void VNVornSlider::commonInit() {
    // The image views must exist before the colour setters below run: the buffered and pruned
    // setters assert that their view is there and paint straight into it. The views stay hidden
    // until a layout pass finds something to show.
    VNK_PARAMETER_ASSERT_TEXT(!bufferedImageView_, "!self.bufferedImageView");
    trackHeight_ = 5;
    invalidateIntrinsicContentSize();
    bufferedImageView_ = vn::make<ImageView>();
    bufferedImageView_->setHidden(true);
    addSubview(bufferedImageView_);
    prunedImageView_ = vn::make<ImageView>();
    prunedImageView_->setHidden(true);
    addSubview(prunedImageView_);
    setThumbColor(defaultThumbColor());
    setMinimumTrackColor(defaultMinimumTrackColor());
    setMaximumTrackColor(defaultMaximumTrackColor());
    setBufferedTrackColor(defaultBufferedTrackColor());
    setPrunedTrackColor(defaultPrunedTrackColor());
    setVariableScrubbingSpeedEnabled(true);
}

void VNVornSlider::setThumbColor(ColorPtr color) {
    if (colorsEqual(color, thumbColor_)) return;
    thumbColor_ = std::move(color);
    updateThumbImage();
}

void VNVornSlider::setMinimumTrackColor(ColorPtr color) {
    // Compares pointers, not colour values, so an equal colour held by another object still
    // redraws the image. Nil never returns early; it falls through to the default.
    if (color == minimumTrackColor_ && color) return;
    minimumTrackColor_ = color ? std::move(color) : defaultMinimumTrackColor();
    updateMinimumTrackImage();
}

void VNVornSlider::setMaximumTrackColor(ColorPtr color) {
    if (color == maximumTrackColor_ && color) return;
    maximumTrackColor_ = color ? std::move(color) : defaultMaximumTrackColor();
    updateMaximumTrackImage();
}

void VNVornSlider::setBufferedTrackColor(ColorPtr color) {
    VNK_PARAMETER_ASSERT_TEXT(bufferedImageView_ != nullptr, "self.bufferedImageView");
    if (color && colorsEqual(color, bufferedTrackColor_)) return;
    bufferedTrackColor_ = color ? std::move(color) : defaultBufferedTrackColor();
    if (bufferedImageView_) setTrackColorForInternalImageView(bufferedTrackColor_, *bufferedImageView_);
}

void VNVornSlider::setPrunedTrackColor(ColorPtr color) {
    VNK_PARAMETER_ASSERT_TEXT(prunedImageView_ != nullptr, "self.prunedImageView");
    if (color && colorsEqual(color, prunedTrackColor_)) return;
    prunedTrackColor_ = color ? std::move(color) : defaultPrunedTrackColor();
    if (prunedImageView_) setTrackColorForInternalImageView(prunedTrackColor_, *prunedImageView_);
}

void VNVornSlider::setBufferedValue(float newValue) {
    // The comparison is with the stored, already snapped value. With a maximum of 1, passing 0.995
    // stores 1; passing 0.995 again does not match and requests layout once more. NaN fails both
    // comparisons and is stored, and layoutBufferedImageView then hides the region.
    if (newValue == bufferedValue_) return;
    if (newValue > float(0.99 * maximumValue)) newValue = float(maximumValue);
    bufferedValue_ = newValue;
    setNeedsLayout();
}

void VNVornSlider::setPrunedValue(float newValue) {
    if (newValue == prunedValue_) return;
    if (newValue <= float(0.01 * (maximumValue - minimumValue))) newValue = float(minimumValue);
    prunedValue_ = newValue;
    setNeedsLayout();
}

void VNVornSlider::setTrackHeight(double height) {
    trackHeight_ = height;
    // trackRectForBounds returns the whole bounds, so the drawn track changes height only when
    // layout resizes the control to its new intrinsic height.
    invalidateIntrinsicContentSize();
}

void VNVornSlider::setVariableScrubbingSpeedEnabled(bool enabled) {
    variableScrubbing_ = enabled;
    if (enabled) {
        setScrubbingSpeeds(defaultScrubbingSpeeds());
        setScrubbingSpeedChangePositions(defaultScrubbingSpeedChangePositions());
        return;
    }
    setScrubbingSpeeds({1.0});
    setScrubbingSpeedChangePositions({});
}

void VNVornSlider::setUserInteractionEnabled(bool enabled) {
    // The base class goes first because updateThumbImage reads isUserInteractionEnabled to choose
    // between the bar and an empty clear image.
    ScrubbingSlider::setUserInteractionEnabled(enabled);
    updateThumbImage();
}

Rect VNVornSlider::visibleThumbRectForBoundsValue(Rect bounds, double value) const {
    // The travel is the width less the thumb's own 2 points, so at value 1 the bar ends at the
    // right edge. Bounds of 102 × 5 and value 0.5 give x 50, y -2: the bar stands out 2 points
    // above and below the track.
    return RectMake((bounds.size.width - 2) * value, (bounds.size.height - 9) / 2, 2, 9);
}

Rect VNVornSlider::thumbRectForBoundsTrackRectValue(Rect bounds, Rect, double value) const {
    Rect visible = visibleThumbRectForBoundsValue(bounds, value);
    return RectMake(visible.origin.x - 30, visible.origin.y - 15, visible.size.width + 60, visible.size.height + 30);
}

bool VNVornSlider::platformPointInside(Point point) const {
    return trackRectForBounds(bounds()).containsPoint(point) || currentThumbRect().containsPoint(point);
}

void VNVornSlider::layoutSubviews() {
    ScrubbingSlider::layoutSubviews();
    layoutBufferedImageView();
    layoutPrunedImageView();
}

void VNVornSlider::updateThumbImage() {
    // A slider that takes no touches shows no thumb.
    if (isUserInteractionEnabled() && thumbColor_) {
        setThumbImageForState(vn_imageWithColorSize(thumbColor_, Size{2, 9}), ControlStateNormal);
        return;
    }
    setThumbImageForState(vn_imageWithColorSize(Color::clearColor(), Size{}), ControlStateNormal);
}

void VNVornSlider::updateMinimumTrackImage() { setMinimumTrackImageForState(sliderTrackImage(minimumTrackColor_), ControlStateNormal); }

void VNVornSlider::updateMaximumTrackImage() { setMaximumTrackImageForState(sliderTrackImage(maximumTrackColor_), ControlStateNormal); }

void VNVornSlider::setTrackColorForInternalImageView(const ColorPtr& color, ImageView& view) { view.setImage(sliderTrackImage(color)); }

void VNVornSlider::layoutBufferedImageView() {
    Rect track = trackRectForBounds(bounds());
    Rect thumb = visibleThumbRectForBoundsValue(bounds(), value);
    double ratio = maximumValue > 0 ? bufferedValue_ / maximumValue : 0;
    // Rounding to float before floor absorbs small errors: a buffered value of 0.7f with maximum 1
    // on a 100-point track gives 69.9999988, which becomes 70 as a float, where floor alone would
    // give 69.
    double end = std::floor(float(track.size.width * ratio));
    double start = thumb.maxX();
    // A buffered value that is not a number (a player that has no duration yet) buffers nothing.
    if (std::isnan(end) || start >= end) {
        bufferedImageView_->setHidden(true);
        return;
    }
    bufferedImageView_->setHidden(false);
    bufferedImageView_->setFrame(RectMake(start, track.origin.y, end - start, track.size.height));
    bringSubviewToFront(bufferedImageView_);
}

void VNVornSlider::layoutPrunedImageView() {
    Rect track = trackRectForBounds(bounds());
    Rect thumb = visibleThumbRectForBoundsValue(bounds(), value);
    double ratio = maximumValue > 0 ? prunedValue_ / maximumValue : 0;
    // Capped at the thumb's left edge, so the region does not run under the bar. The argument
    // order matters: std::min returns its first argument when the comparison involves NaN, so a
    // NaN width reaches the isnan test below; swapped, the thumb position would replace it and the
    // region could show.
    double width = std::min(double(std::floor(float(track.size.width * ratio))), thumb.minX());
    if (std::isnan(width) || width <= 0) {
        prunedImageView_->setHidden(true);
        return;
    }
    prunedImageView_->setHidden(false);
    prunedImageView_->setFrame(RectMake(0, track.origin.y, width, track.size.height));
    bringSubviewToFront(prunedImageView_);
}
