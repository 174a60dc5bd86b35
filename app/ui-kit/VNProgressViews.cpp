/*
 * Draws a ring, a spinner, a bar, a stroked circle and a loading overlay. The views hand their
 * values to a custom layer, whose setters store them and report the changed key, and drawInContext
 * paints from them. A progress change writes the final value to the layer and may lay an animation
 * over it, so the layer's own progress is the target while the presentation value is what shows at
 * that moment. The overlay comes from a nib registered in code, wakes with its spinner running and
 * places its subviews by hand.
 */
#include "app/ui-kit/VNProgressViews.h"

#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNFonts.h"
#include "app/ui-kit/VNViewAnimations.h"
#include "app/ui-kit/VNViewCategories.h"
#include "kit/Foundation/ObjectObserving.h"
#include "platform/device/Device.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/runtime/Assert.h"
#include "platform/ui/NibRegistry.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace platform::ui;

namespace {
// Pixels per point of the main screen. The views copy it to their layer's contentsScale so that
// custom drawing matches the screen's resolution.
double progressScreenScale() { return platform::device::Screen::mainScreen()->scale(); }
}  // namespace

// --- VNCircularProgressLayer ---

void VNCircularProgressLayer::setProgress(double progress) {
    progress_ = progress;
    didChangeLayerKey("progress");
}

void VNCircularProgressLayer::setStrokeColor(ColorPtr color) {
    strokeColor_ = std::move(color);
    didChangeLayerKey("strokeColor");
}

void VNCircularProgressLayer::setLineWidth(double width) {
    lineWidth_ = width;
    didChangeLayerKey("lineWidth");
}

// These keys change the drawn ring, so an animation of one of them has to redraw the layer as it
// runs; for other keys the drawing stays as it is.
bool VNCircularProgressLayer::needsDisplayForKey(const std::string& key) const {
    return key == "progress" || key == "strokeColor" || key == "lineWidth";
}

// Maps a fraction of a full turn to radians, shifted back a quarter turn so that the arc starts at
// the top: 0 gives -π/2, 0.25 gives 0, 0.5 gives π/2 and 1 gives 3π/2.
double VNCircularProgressLayer::angleForValue(double value) { return value * 2 * std::numbers::pi - std::numbers::pi / 2; }

void VNCircularProgressLayer::drawInContext(GraphicsContext& context) {
    double lineWidth = presentationValueForKeyPath("lineWidth", lineWidth_);
    Rect b = bounds();
    // A stroke is centred on its path, so the path moves in by half the line width to keep the
    // outer edge inside the bounds. With bounds 30 wide and a line of 2, the rect is 28 wide, the
    // radius 14 and the outer edge 15 from the centre.
    Rect rect = RectMake(b.origin.x + lineWidth / 2, b.origin.y + lineWidth / 2, b.size.width - lineWidth, b.size.height - lineWidth);
    // Nothing is drawn when the line is as wide as the bounds or wider, which includes a view that
    // has no size yet, or when the origin is infinite.
    if (rect.size.width <= 0 || rect.size.height <= 0 || std::isinf(rect.origin.x) || std::isinf(rect.origin.y)) return;
    // The presentation value follows a running animation, with the stored progress as the
    // fallback; reading the stored one alone would make the ring jump straight to its target.
    double progress = presentationValueForKeyPath("progress", progress_);
    context.strokeArc(Point{rect.midX(), rect.midY()}, rect.size.width / 2, angleForValue(0), angleForValue(progress), true, strokeColor_,
                      lineWidth, LineCap::Round);
}

// --- VNVornActivityIndicatorView ---

void VNVornActivityIndicatorView::init() {
    View::init();
    // The observer block holds the view weakly, so the notification does not keep the view alive;
    // once the view is gone the lock gives null and the block does nothing.
    std::weak_ptr<Object> weak = weak_from_this();
    vnk_observeNotificationWithBlock(*this, platform::foundation::ApplicationWillEnterForegroundNotification, [weak](auto&) {
        // The system drops layer animations while the app is in the background.
        auto self = std::static_pointer_cast<VNVornActivityIndicatorView>(weak.lock());
        if (self && self->isAnimating()) self->startAnimating();
    });
    strokeColor_ = VNColorAccent();
    auto layer = circleShapeLayer();
    layer->setStrokeColor(strokeColor_);
    layer->setLineWidth(2);
    // Half a turn of arc, so that the rotation can be seen; a full ring would look still while it
    // turns.
    layer->setProgress(0.5);
    setBackgroundColor(Color::clearColor());
    hidesWhenStopped_ = true;
    // Matches the stopped state: with hidesWhenStopped_ set, the view stays out of sight until
    // startAnimating shows it.
    setHidden(true);
}

std::shared_ptr<VNCircularProgressLayer> VNVornActivityIndicatorView::circleShapeLayer() const {
    return std::static_pointer_cast<VNCircularProgressLayer>(layer());
}

void VNVornActivityIndicatorView::addRotationAnimation() {
    auto rotation = BasicAnimation::animationWithKeyPath("transform.rotation");
    // A relative full turn ends at the angle it started from, so the repeats join without a jump.
    // At 0.5 seconds for a turn, the spinner makes two turns a second.
    rotation->byValue = 2 * std::numbers::pi;
    rotation->duration = 0.5;
    rotation->repeatCount = INFINITY;
    layer()->addAnimationForKey(rotation, rotationAnimationKey);
}

void VNVornActivityIndicatorView::startAnimating() {
    VNK_ASSERT_MAIN_THREAD();
    // The flag alone is not enough to return here: after a stay in the background animating_ is
    // still true while the layer has lost its animation, and the call must add it again.
    if (animating_ && layer()->animationForKey(rotationAnimationKey)) return;
    addRotationAnimation();
    if (hidesWhenStopped_) setHidden(false);
    animating_ = true;
}

void VNVornActivityIndicatorView::stopAnimating() {
    VNK_ASSERT_MAIN_THREAD();
    // Stopping a spinner that is not running leaves its visibility alone, even if a caller has
    // shown it by hand.
    if (!animating_) return;
    layer()->removeAnimationForKey(rotationAnimationKey);
    if (hidesWhenStopped_) setHidden(true);
    animating_ = false;
}

void VNVornActivityIndicatorView::setStrokeColor(const ColorPtr& color) {
    // Compares with the view's own copy of the colour, so that copy and the layer's must be
    // changed together, as init does; otherwise a needed update could be skipped here.
    if (colorsEqual(color, strokeColor_)) return;
    strokeColor_ = color;
    circleShapeLayer()->setStrokeColor(color);
}

void VNVornActivityIndicatorView::didMoveToWindow() {
    // This also runs when the view leaves its window, and then there is nothing to prepare.
    if (!window()) return;
    layer()->contentsScale = progressScreenScale();
    layer()->setNeedsDisplay();
    // Puts the rotation on the layer again for a spinner that was started before it reached this
    // window; animating_ records that it should be turning.
    if (animating_) addRotationAnimation();
}

// --- VNCircularProgressView ---

ColorPtr VNCircularProgressView::defaultStrokeColor() {
    // Built on the first call and shared by later ones, so the accent colour is looked up once.
    static const ColorPtr color = VNColorAccent();
    return color;
}

void VNCircularProgressView::init() {
    View::init();
    setUserInteractionEnabled(false);
    setBackgroundColor(Color::clearColor());
    setStrokeWidth(1);
    setStrokeColor(defaultStrokeColor());
    // Draws the empty ring once.
    setProgressWithDurationCompletion(1, 0, nullptr);
    // The step to 1 just before makes this a real change. A layer already at 0 would take the
    // early return for equal values and never reach setNeedsDisplay.
    setProgressWithDurationCompletion(0, 0, nullptr);
}

std::shared_ptr<VNCircularProgressLayer> VNCircularProgressView::circleShapeLayer() const {
    return std::static_pointer_cast<VNCircularProgressLayer>(layer());
}

void VNCircularProgressView::setProgress(double progress) { setProgressWithDurationCompletion(progress, 0.75, nullptr); }

void VNCircularProgressView::setProgressWithDuration(double progress, double duration) {
    setProgressWithDurationCompletion(progress, duration, nullptr);
}

// Moves the ring to a new value, animated when the duration is above 0. The completion may be
// empty; it runs before this method returns when the value is unchanged or the duration is 0, and
// otherwise when the animation stops.
void VNCircularProgressView::setProgressWithDurationCompletion(double progress, double duration, Completion completion) {
    VNK_ASSERT(progress <= 1, "progress should be between 0 and 1");
    // Clamping lets a value that is not a number through, and the ring could not draw it.
    progress = std::isnan(progress) ? 0 : std::clamp(progress, 0.0, 1.0);
    auto layer = circleShapeLayer();
    // The layer holds the target even while an animation is still on its way there, so asking for
    // the same target again leaves that animation running and reports completion at once.
    if (progress == layer->progress()) {
        if (completion) completion(true);
        return;
    }
    // Must be read before setProgress overwrites it, as it is where the animation starts. It is
    // the previous target: going to 0.8 while a move from 0 to 0.5 is under way animates from 0.5
    // to 0.8.
    double old = layer->progress();
    // The stored value is final before the animation is added, so the ring stays at the new
    // progress once the animation no longer covers it.
    layer->setProgress(progress);
    // An animation still running under this key would go on supplying the drawn value, hiding a
    // change made without animation.
    layer->removeAnimationForKey("progress");
    if (duration > 0) {
        auto animation = BasicAnimation::animationWithKeyPath("progress");
        animation->fromValue = old;
        animation->toValue = progress;
        animation->duration = duration;
        animation->timingFunction = MediaTimingFunction::functionWithName(MediaTimingFunction::Name::EaseInEaseOut);
        animation->fillMode = FillMode::Forwards;
        // The block keeps its own copy of the completion, since the animation outlives this call,
        // and passes on whether the animation ran to its end.
        animation->delegate = VNAnimationBlockDelegate::delegateWithStartBlockStopBlock(nullptr, [completion](Animation&, bool finished) {
            if (completion) completion(finished);
        });
        layer->addAnimationForKey(animation, "progress");
        return;
    }
    layer->setNeedsDisplay();
    layer->setProgress(progress);
    if (completion) completion(true);
}

void VNCircularProgressView::setHidden(bool hidden) {
    View::setHidden(hidden);
    layer()->setNeedsDisplay();
}

void VNCircularProgressView::setNeedsDisplay() {
    View::setNeedsDisplay();
    layer()->setNeedsDisplay();
}

void VNCircularProgressView::didMoveToWindow() {
    if (!window()) return;
    layer()->contentsScale = progressScreenScale();
    layer()->setNeedsDisplay();
}

// --- VNStrokedCircleLayer / View ---

void VNStrokedCircleLayer::setCircleColor(ColorPtr color) {
    circleColor_ = std::move(color);
    didChangeLayerKey("circleColor");
}

void VNStrokedCircleLayer::setStrokeColor(ColorPtr color) {
    strokeColor_ = std::move(color);
    didChangeLayerKey("strokeColor");
}

void VNStrokedCircleLayer::drawInContext(GraphicsContext& context) {
    Rect b = bounds();
    // Insets by 1 on each side to leave room for the outline, so bounds of 20 by 20 give a circle
    // 18 across.
    Rect rect = RectMake(b.origin.x + 1, b.origin.y + 1, b.size.width - 2, b.size.height - 2);
    ColorPtr fill = circleColor_ ? circleColor_ : Color::clearColor();
    context.fillEllipseInRect(rect, fill);
    // With no stroke colour the outline takes the fill colour and blends in; with neither colour
    // set, both are clear.
    context.strokeEllipseInRect(rect, strokeColor_ ? strokeColor_ : fill);
}

void VNStrokedCircleView::init() {
    View::init();
    setBackgroundColor(Color::clearColor());
    layer()->contentsScale = progressScreenScale();
    setCircleColor(VNColorBackgroundElevated());
    setStrokeColor(VNColorTextSecondary());
}

std::shared_ptr<VNStrokedCircleLayer> VNStrokedCircleView::circleLayer() const {
    return std::static_pointer_cast<VNStrokedCircleLayer>(layer());
}

// --- VNLinearProgressLayer / VNVornProgressView ---

void VNLinearProgressLayer::setProgress(double progress) {
    progress_ = progress;
    didChangeLayerKey("progress");
}

void VNLinearProgressLayer::setBufferedProgress(double progress) {
    bufferedProgress_ = progress;
    didChangeLayerKey("bufferedProgress");
}

void VNLinearProgressLayer::setTrackTintColor(ColorPtr color) {
    trackTintColor_ = std::move(color);
    didChangeLayerKey("trackTintColor");
}

void VNLinearProgressLayer::setProgressTintColor(ColorPtr color) {
    progressTintColor_ = std::move(color);
    didChangeLayerKey("progressTintColor");
}

void VNLinearProgressLayer::setBufferedTintColor(ColorPtr color) {
    bufferedTintColor_ = std::move(color);
    didChangeLayerKey("bufferedTintColor");
}

bool VNLinearProgressLayer::needsDisplayForKey(const std::string& key) const {
    return key == "progress" || key == "bufferedProgress" || key == "trackTintColor" || key == "progressTintColor" ||
           key == "bufferedTintColor";
}

// Paints the bar in whole points, from left to right: the filled part, the track over the rest,
// then the buffered part on top of the track. For a width of 200, progress 0.303 and buffered 0.5,
// the fill is 60.6 rounded up to 61, and the buffered strip runs from 61 to 100.
void VNLinearProgressLayer::drawInContext(GraphicsContext& context) {
    double w = bounds().size.width;
    double h = bounds().size.height;
    double progress = presentationValueForKeyPath("progress", progress_);
    // Rounding up makes even a tiny progress visible. The clamp is needed for fractional widths:
    // at 100.5 a full bar rounds up to 101 and is cut back to 100.5, which keeps the track's width
    // from going negative.
    double filled = std::clamp(double(std::ceil(float(w) * float(progress))), 0.0, w);
    context.fillRect(RectMake(0, 0, filled, h), progressTintColor_);
    context.fillRect(RectMake(filled, 0, w - filled, h), trackTintColor_);
    double buffered = double(std::floor(float(w) * float(bufferedProgress_)));
    // Buffering that has not passed the fill is not drawn, so it never covers the progress colour.
    if (filled < buffered) context.fillRect(RectMake(filled, 0, buffered - filled, h), bufferedTintColor_);
}

void VNVornProgressView::init() {
    View::init();
    setBackgroundColor(Color::clearColor());
    setProgressTintColor(defaultProgressTintColor());
    setTrackTintColor(defaultTrackTintColor());
    setBufferedTintColor(defaultBufferedTintColor());
}

ColorPtr VNVornProgressView::defaultProgressTintColor() const { return VNColorAccent(); }
ColorPtr VNVornProgressView::defaultTrackTintColor() const { return VNColorBorderLight(); }
ColorPtr VNVornProgressView::defaultBufferedTintColor() const { return VNColorTextDisabled(); }

std::shared_ptr<VNLinearProgressLayer> VNVornProgressView::progressLayer() const {
    return std::static_pointer_cast<VNLinearProgressLayer>(layer());
}

// Animates over 0.25 seconds or jumps at once. The old animation goes first in both cases, so that
// it cannot cover the new value.
void VNVornProgressView::setProgressAnimated(double progress, bool animated) {
    VNK_ASSERT(progress <= 1, "progress should be between 0 and 1");
    auto layer = progressLayer();
    layer->removeAnimationForKey("progress");
    // Clamping lets a value that is not a number through, and the bar could not draw it.
    progress = std::isnan(progress) ? 0 : std::clamp(progress, 0.0, 1.0);
    if (animated) {
        auto animation = BasicAnimation::animationWithKeyPath("progress");
        animation->fromValue = layer->progress();
        animation->toValue = progress;
        animation->duration = 0.25;
        animation->timingFunction = MediaTimingFunction::functionWithName(MediaTimingFunction::Name::EaseInEaseOut);
        animation->fillMode = FillMode::Forwards;
        layer->addAnimationForKey(animation, "progress");
    }
    // Comes last because the animation above takes its start from the layer's progress; set
    // earlier, start and end would be equal and the bar would not move.
    layer->setProgress(progress);
}

// Snaps the last hundredth to full, so a nearly complete buffer leaves no gap at the end of the
// bar; it also caps larger values at 1.
void VNVornProgressView::setBufferedProgress(double progress) { progressLayer()->setBufferedProgress(progress > 0.99 ? 1 : progress); }

// A null colour brings back the default, as it does in the two tint setters below.
void VNVornProgressView::setProgressTintColor(const ColorPtr& color) {
    progressLayer()->setProgressTintColor(color ? color : defaultProgressTintColor());
}

void VNVornProgressView::setTrackTintColor(const ColorPtr& color) {
    progressLayer()->setTrackTintColor(color ? color : defaultTrackTintColor());
}

void VNVornProgressView::setBufferedTintColor(const ColorPtr& color) {
    progressLayer()->setBufferedTintColor(color ? color : defaultBufferedTintColor());
}

// --- VNLoadingView ---

namespace {

// The overlay's layout: the spinner centred, the detail label under it, tied to the spinner's
// bottom by the top constraint.
void registerLoadingViewNib() {
    // Makes repeated calls harmless: the overlay's show path calls this each time, and the nib is
    // registered on the first call.
    if (NibRegistry::hasNib(VNLoadingView::staticClassName())) return;
    NibRegistry::registerNib(VNLoadingView::staticClassName(), [](const platform::runtime::ObjectPtr&) {
        auto screen = platform::device::Screen::mainScreen()->bounds();
        auto root = std::make_shared<VNLoadingView>();
        root->init();
        root->setFrame(RectMake(0, 0, screen.width, screen.height));
        auto spinner = View::createWithFrame<VNVornActivityIndicatorView>(RectMake(0, 0, 30, 30));
        root->addSubview(spinner);
        auto label = View::createWithFrame<Label>(RectMake(0, 0, screen.width, 20));
        label->setTextAlignment(TextAlignment::Center);
        label->setNumberOfLines(0);
        root->addSubview(label);
        // The constant starts at 0. The show and hide methods for the detail text change it later,
        // and layoutSubviews reads it as the gap between spinner and label.
        auto top = LayoutConstraint::constraintWithItem(label, LayoutAttribute::Top, LayoutRelation::Equal, spinner,
                                                        LayoutAttribute::Bottom, 1, 0);
        top->setActive(true);
        root->setOutlets(spinner, label, top);
        return std::vector<platform::runtime::ObjectPtr>{root};
    });
}

}  // namespace

void VNLoadingView::setOutlets(const std::shared_ptr<VNVornActivityIndicatorView>& spinner, const std::shared_ptr<Label>& label,
                               const std::shared_ptr<LayoutConstraint>& topConstraint) {
    spinner_ = spinner;
    detailTextLabel_ = label;
    detailTextLabelTopConstraint_ = topConstraint;
}

void VNLoadingView::awakeFromNib() {
    VNNibView::awakeFromNib();
    setBackgroundColor(VNColorBackground());
    if (auto label = detailTextLabel()) {
        label->setTextColor(VNColorTextBody());
        label->setFont(VNFontRegularMedium());
    }
    if (auto spinner = this->spinner()) spinner->startAnimating();
    // Puts the label in its empty state, so text given before this point would be lost; the show
    // methods set theirs after the nib has loaded.
    hideDetailTextView();
}

// Centres the spinner and hangs the label below it. In bounds of 320 by 480, a 30 by 30 spinner
// lands at 145, 225 and ends at 255, so with a gap of 15 the label starts at 270.
void VNLoadingView::layoutSubviews() {
    VNNibView::layoutSubviews();
    // The frames the nib's constraints describe: no solver runs here.
    Rect b = bounds();
    auto spinner = this->spinner();
    if (!spinner) return;
    Size size = spinner->intrinsicContentSize();
    spinner->setFrame(RectMake((b.size.width - size.width) / 2, (b.size.height - size.height) / 2, size.width, size.height));
    auto label = detailTextLabel();
    auto top = detailTextLabelTopConstraint();
    if (!label || !top) return;
    // Must come before the height is asked for, because the label may wrap over any number of
    // lines and its height depends on the width allowed.
    label->setPreferredMaxLayoutWidth(b.size.width);
    double height = label->text() && !label->text()->empty() ? label->intrinsicContentSize().height : 0;
    label->setFrame(RectMake(0, spinner->frame().maxY() + top->constant, b.size.width, height));
}

// Shows the label even for a missing text, which then gets a height of 0; hideDetailTextView is
// the way to hide it.
void VNLoadingView::setDetailText(const std::optional<std::string>& text) {
    if (auto label = detailTextLabel()) label->setText(text);
    showDetailTextView();
}

void VNLoadingView::setTranslucent(bool translucent) {
    if (translucent == translucent_) return;
    translucent_ = translucent;
    setBackgroundColor(translucent ? VNColorBackground()->colorWithAlphaComponent(0.85) : VNColorBackground());
}

void VNLoadingView::showDetailTextView() {
    if (auto label = detailTextLabel()) label->setHidden(false);
    if (auto top = detailTextLabelTopConstraint()) top->constant = 15;
    // The new gap has no effect until layoutSubviews reads the constant, so a pass has to be
    // requested.
    setNeedsLayout();
}

void VNLoadingView::hideDetailTextView() {
    if (auto label = detailTextLabel()) {
        label->setText(std::nullopt);
        label->setHidden(true);
    }
    if (auto top = detailTextLabelTopConstraint()) top->constant = 0;
    setNeedsLayout();
}

std::shared_ptr<VNLoadingView> VNLoadingView::show() { return showWithDetailText(std::nullopt); }

std::shared_ptr<VNLoadingView> VNLoadingView::showWithDetailText(const std::optional<std::string>& text) {
    return showWithDetailTextTranslucent(text, false);
}

// Covers the key window. If there is none, the overlay is still created and returned, but has no
// superview.
std::shared_ptr<VNLoadingView> VNLoadingView::showWithDetailTextTranslucent(const std::optional<std::string>& text, bool translucent) {
    return showOnViewDetailTextTranslucent(Window::keyWindow(), text, translucent);
}

std::shared_ptr<VNLoadingView> VNLoadingView::showOnView(const ViewPtr& view) { return showOnViewDetailText(view, std::nullopt); }

std::shared_ptr<VNLoadingView> VNLoadingView::showOnViewDetailText(const ViewPtr& view, const std::optional<std::string>& text) {
    return showOnViewDetailTextTranslucent(view, text, false);
}

// The other show methods end here. Returns null when the nib does not give a loading view; a null
// view gives an overlay that the caller has to place.
std::shared_ptr<VNLoadingView> VNLoadingView::showOnViewDetailTextTranslucent(const ViewPtr& view, const std::optional<std::string>& text,
                                                                              bool translucent) {
    registerLoadingViewNib();
    auto overlay = std::dynamic_pointer_cast<VNLoadingView>(vn_viewFromNib<VNLoadingView>());
    if (!overlay) return nullptr;
    // Without a text the label stays hidden, as awakeFromNib left it, and the gap stays 0.
    if (text) overlay->setDetailText(text);
    overlay->setTranslucent(translucent);
    if (view) {
        overlay->setFrame(view->bounds());
        // What the edge pins do when the view changes size (rotation, a late first layout).
        overlay->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
        // The overlay needs its superview before it can be pinned to it, so this comes first.
        view->addSubview(overlay);
        vn_pinToSuperview(overlay);
    }
    return overlay;
}
