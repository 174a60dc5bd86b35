#pragma once
// Round and flat progress, drawn by the views' own layers so they stay sharp at any size and
// colour: the arc layer shared by the spinner and the progress ring, the stroked circle, the
// flat progress bar with its buffered portion, and the full-cover loading overlay.

#include "app/ui-kit/VNNibView.h"
#include "platform/ui/Layer.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

// An arc with round caps from twelve o'clock clockwise over `progress` of the circle, on the
// bounds inset by half the line width. Redraws when any of its three keys changes.
class VNCircularProgressLayer : public platform::ui::Layer {
    VN_CLASS(VNCircularProgressLayer, Layer)

    double progress() const { return progress_; }
    void setProgress(double progress);
    platform::ui::ColorPtr strokeColor() const { return strokeColor_; }
    void setStrokeColor(platform::ui::ColorPtr color);
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double width);

    bool needsDisplayForKey(const std::string& key) const override;
    // v × 2π − π/2: 0 at the top.
    static double angleForValue(double value);
    void drawInContext(platform::ui::GraphicsContext& context) override;

private:
    double progress_ = 0;
    platform::ui::ColorPtr strokeColor_;
    double lineWidth_ = 0;
};

// The app's spinner: a half ring in the accent colour turning twice a second. It re-adds its
// turning after every return to the foreground and whenever it enters a window.
class VNVornActivityIndicatorView : public platform::ui::View {
    VN_CLASS(VNVornActivityIndicatorView, View)
    static inline const std::string rotationAnimationKey = "VNVornActivityIndicatorViewRotation";

    void init() override;
    std::shared_ptr<VNCircularProgressLayer> circleShapeLayer() const;
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool hides) { hidesWhenStopped_ = hides; }
    platform::ui::ColorPtr strokeColor() const { return strokeColor_; }
    void setStrokeColor(const platform::ui::ColorPtr& color);
    platform::ui::Size intrinsicContentSize() const override { return {30, 30}; }
    void didMoveToWindow() override;

protected:
    std::shared_ptr<platform::ui::Layer> makeLayer() const override { return std::make_shared<VNCircularProgressLayer>(); }

private:
    void addRotationAnimation();
    platform::ui::ColorPtr strokeColor_;
    bool hidesWhenStopped_ = true;
    bool animating_ = false;
};

// A ring that fills clockwise from twelve o'clock, animating from the old value to the new one.
// Touches go to the view below.
class VNCircularProgressView : public platform::ui::View {
    VN_CLASS(VNCircularProgressView, View)
    using Completion = std::function<void(bool finished)>;

    void init() override;
    static platform::ui::ColorPtr defaultStrokeColor();
    std::shared_ptr<VNCircularProgressLayer> circleShapeLayer() const;
    double progress() const { return circleShapeLayer()->progress(); }
    // Animated over 0.75 s.
    void setProgress(double progress);
    void setProgressWithDuration(double progress, double duration);
    // Values above 1 log an assertion; the value is clamped to 0-1. The same value again only
    // calls the completion with YES.
    void setProgressWithDurationCompletion(double progress, double duration, Completion completion);
    double strokeWidth() const { return circleShapeLayer()->lineWidth(); }
    void setStrokeWidth(double width) { circleShapeLayer()->setLineWidth(width); }
    platform::ui::ColorPtr strokeColor() const { return circleShapeLayer()->strokeColor(); }
    void setStrokeColor(platform::ui::ColorPtr color) { circleShapeLayer()->setStrokeColor(std::move(color)); }

    void setHidden(bool hidden) override;
    void setNeedsDisplay() override;
    void didMoveToWindow() override;

protected:
    std::shared_ptr<platform::ui::Layer> makeLayer() const override { return std::make_shared<VNCircularProgressLayer>(); }
};

class VNStrokedCircleLayer : public platform::ui::Layer {
    VN_CLASS(VNStrokedCircleLayer, Layer)
    VNStrokedCircleLayer() { needsDisplayOnBoundsChange = true; }

    platform::ui::ColorPtr circleColor() const { return circleColor_; }
    void setCircleColor(platform::ui::ColorPtr color);
    platform::ui::ColorPtr strokeColor() const { return strokeColor_; }
    void setStrokeColor(platform::ui::ColorPtr color);
    bool needsDisplayForKey(const std::string& key) const override { return key == "circleColor" || key == "strokeColor"; }
    // A filled ellipse in the bounds inset by 1 point, outlined at the context's default width;
    // the outline takes the fill colour when there is no stroke colour.
    void drawInContext(platform::ui::GraphicsContext& context) override;

private:
    platform::ui::ColorPtr circleColor_;
    platform::ui::ColorPtr strokeColor_;
};

class VNStrokedCircleView : public platform::ui::View {
    VN_CLASS(VNStrokedCircleView, View)
    void init() override;
    std::shared_ptr<VNStrokedCircleLayer> circleLayer() const;
    void setCircleColor(platform::ui::ColorPtr color) { circleLayer()->setCircleColor(std::move(color)); }
    void setStrokeColor(platform::ui::ColorPtr color) { circleLayer()->setStrokeColor(std::move(color)); }

protected:
    std::shared_ptr<platform::ui::Layer> makeLayer() const override { return std::make_shared<VNStrokedCircleLayer>(); }
};

// The flat bar: progress colour up to the progress, the buffered colour from there to the
// buffered position, the track colour for the rest.
class VNLinearProgressLayer : public platform::ui::Layer {
    VN_CLASS(VNLinearProgressLayer, Layer)

    double progress() const { return progress_; }
    void setProgress(double progress);
    double bufferedProgress() const { return bufferedProgress_; }
    void setBufferedProgress(double progress);
    platform::ui::ColorPtr trackTintColor() const { return trackTintColor_; }
    void setTrackTintColor(platform::ui::ColorPtr color);
    platform::ui::ColorPtr progressTintColor() const { return progressTintColor_; }
    void setProgressTintColor(platform::ui::ColorPtr color);
    platform::ui::ColorPtr bufferedTintColor() const { return bufferedTintColor_; }
    void setBufferedTintColor(platform::ui::ColorPtr color);

    bool needsDisplayForKey(const std::string& key) const override;
    void drawInContext(platform::ui::GraphicsContext& context) override;

private:
    double progress_ = 0;
    double bufferedProgress_ = 0;
    platform::ui::ColorPtr trackTintColor_;
    platform::ui::ColorPtr progressTintColor_;
    platform::ui::ColorPtr bufferedTintColor_;
};

class VNVornProgressView : public platform::ui::View {
    VN_CLASS(VNVornProgressView, View)

    void init() override;
    virtual platform::ui::ColorPtr defaultProgressTintColor() const;
    virtual platform::ui::ColorPtr defaultTrackTintColor() const;
    virtual platform::ui::ColorPtr defaultBufferedTintColor() const;
    std::shared_ptr<VNLinearProgressLayer> progressLayer() const;

    double progress() const { return progressLayer()->progress(); }
    void setProgress(double progress) { setProgressAnimated(progress, false); }
    // Values above 1 log an assertion; the value is clamped to 0-1. Animated: 0.25 s from the
    // layer's stored progress.
    void setProgressAnimated(double progress, bool animated);
    double bufferedProgress() const { return progressLayer()->bufferedProgress(); }
    // Above 0.99 counts as 1; below 0 is kept and draws nothing.
    void setBufferedProgress(double progress);
    // Null gives the class default.
    void setProgressTintColor(const platform::ui::ColorPtr& color);
    void setTrackTintColor(const platform::ui::ColorPtr& color);
    void setBufferedTintColor(const platform::ui::ColorPtr& color);

protected:
    std::shared_ptr<platform::ui::Layer> makeLayer() const override { return std::make_shared<VNLinearProgressLayer>(); }
};

class VNMultilineLabel;

// The full-cover loading overlay: a spinner and an optional line of text 15 points below it.
class VNLoadingView : public VNNibView {
    VN_CLASS(VNLoadingView, VNNibView)

    static std::shared_ptr<VNLoadingView> show();
    static std::shared_ptr<VNLoadingView> showWithDetailText(const std::optional<std::string>& text);
    static std::shared_ptr<VNLoadingView> showWithDetailTextTranslucent(const std::optional<std::string>& text, bool translucent);
    static std::shared_ptr<VNLoadingView> showOnView(const platform::ui::ViewPtr& view);
    static std::shared_ptr<VNLoadingView> showOnViewDetailText(const platform::ui::ViewPtr& view, const std::optional<std::string>& text);
    // A new overlay, pinned to all four edges of the view.
    static std::shared_ptr<VNLoadingView> showOnViewDetailTextTranslucent(const platform::ui::ViewPtr& view,
                                                                          const std::optional<std::string>& text, bool translucent);

    std::shared_ptr<VNVornActivityIndicatorView> spinner() const { return spinner_.lock(); }
    std::shared_ptr<platform::ui::Label> detailTextLabel() const { return detailTextLabel_.lock(); }
    std::shared_ptr<platform::ui::LayoutConstraint> detailTextLabelTopConstraint() const { return detailTextLabelTopConstraint_.lock(); }
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool translucent);
    void setDetailText(const std::optional<std::string>& text);
    void showDetailTextView();
    void hideDetailTextView();
    void awakeFromNib() override;
    void layoutSubviews() override;

    // The nib's builder sets the outlets.
    void setOutlets(const std::shared_ptr<VNVornActivityIndicatorView>& spinner, const std::shared_ptr<platform::ui::Label>& label,
                    const std::shared_ptr<platform::ui::LayoutConstraint>& topConstraint);

private:
    std::weak_ptr<VNVornActivityIndicatorView> spinner_;
    std::weak_ptr<platform::ui::Label> detailTextLabel_;
    std::weak_ptr<platform::ui::LayoutConstraint> detailTextLabelTopConstraint_;
    bool translucent_ = false;
};
