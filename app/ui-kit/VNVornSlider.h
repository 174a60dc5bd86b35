#pragma once
// The app's thin slider: a flat track as high as the control, a 2 × 9-point bar as thumb, and
// two regions over the track: buffered (from the thumb to how far the media is buffered) and
// pruned (from the start to where earlier content is no longer available). The thumb can be
// grabbed up to 15 points above or below the control, and scrubbing slows as the finger moves
// away vertically.

#include "app/ui-kit/VNImages.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ScrubbingSlider.h"

#include <memory>

class VNVornSlider : public platform::ui::ScrubbingSlider {
    VN_CLASS(VNVornSlider, ScrubbingSlider)

    // initWithFrame: and initWithCoder: both run the common set-up.
    void init() override;
    void commonInit();

    static platform::ui::ColorPtr defaultThumbColor();
    static platform::ui::ColorPtr defaultMinimumTrackColor();
    static platform::ui::ColorPtr defaultMaximumTrackColor();
    static platform::ui::ColorPtr defaultBufferedTrackColor();
    static platform::ui::ColorPtr defaultPrunedTrackColor();

    platform::ui::ColorPtr thumbColor() const { return thumbColor_; }
    // A nil colour is kept: no thumb colour replaces it.
    void setThumbColor(platform::ui::ColorPtr color);
    platform::ui::ColorPtr minimumTrackColor() const { return minimumTrackColor_; }
    // Nil gives the class default (and so for the other track colours).
    void setMinimumTrackColor(platform::ui::ColorPtr color);
    platform::ui::ColorPtr maximumTrackColor() const { return maximumTrackColor_; }
    void setMaximumTrackColor(platform::ui::ColorPtr color);
    platform::ui::ColorPtr bufferedTrackColor() const { return bufferedTrackColor_; }
    void setBufferedTrackColor(platform::ui::ColorPtr color);
    platform::ui::ColorPtr prunedTrackColor() const { return prunedTrackColor_; }
    void setPrunedTrackColor(platform::ui::ColorPtr color);

    float bufferedValue() const { return bufferedValue_; }
    // Above 0.99 of the maximum counts as the maximum.
    void setBufferedValue(float value);
    float prunedValue() const { return prunedValue_; }
    // At or below 0.01 of the range counts as the minimum.
    void setPrunedValue(float value);
    double trackHeight() const { return trackHeight_; }
    void setTrackHeight(double height);
    bool isVariableScrubbingSpeedEnabled() const { return variableScrubbing_; }
    void setVariableScrubbingSpeedEnabled(bool enabled);

    std::shared_ptr<platform::ui::ImageView> bufferedImageView() const { return bufferedImageView_; }
    std::shared_ptr<platform::ui::ImageView> prunedImageView() const { return prunedImageView_; }

    void setUserInteractionEnabled(bool enabled) override;
    platform::ui::Size intrinsicContentSize() const override { return {-1, trackHeight_}; }
    platform::ui::EdgeInsets alignmentRectInsets() const { return {}; }
    platform::ui::Rect trackRectForBounds(platform::ui::Rect bounds) const override { return bounds; }
    platform::ui::Rect visibleThumbRectForBoundsValue(platform::ui::Rect bounds, double value) const;
    // The visible thumb grown by 30 points left and right and 15 above and below.
    platform::ui::Rect thumbRectForBoundsTrackRectValue(platform::ui::Rect bounds, platform::ui::Rect trackRect,
                                                        double value) const override;
    bool platformPointInside(platform::ui::Point point) const override;
    void layoutSubviews() override;

private:
    void updateThumbImage();
    void updateMinimumTrackImage();
    void updateMaximumTrackImage();
    void setTrackColorForInternalImageView(const platform::ui::ColorPtr& color, platform::ui::ImageView& view);
    void layoutBufferedImageView();
    void layoutPrunedImageView();

    platform::ui::ColorPtr thumbColor_;
    platform::ui::ColorPtr minimumTrackColor_;
    platform::ui::ColorPtr maximumTrackColor_;
    platform::ui::ColorPtr bufferedTrackColor_;
    platform::ui::ColorPtr prunedTrackColor_;
    float bufferedValue_ = 0;
    float prunedValue_ = 0;
    double trackHeight_ = 5;
    bool variableScrubbing_ = true;
    std::shared_ptr<platform::ui::ImageView> bufferedImageView_;
    std::shared_ptr<platform::ui::ImageView> prunedImageView_;
};
