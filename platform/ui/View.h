#pragma once
// Headless views and controls. Views have real frames, a subview tree, visibility, colours,
// accessibility fields, a layer, constraints kept as data and motion effects; they hit-test
// touches the way the phone does (hidden views, alpha below 0.01 and views that take no
// interaction are skipped). Controls run their actions when a control event is sent to them (by
// the touch simulator, the framework or a test). Key-value writes to a control go through the
// class's set-value hooks first, so an addition can claim a key for every control of the app.
// Views belong to the main thread; only the tree links are guarded.

#include "platform/base/Object.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Layer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class View;
class ViewController;
class Window;
class GestureRecognizer;

// Geometry inside key-value values (changes of "frame", "contentSize" and the like): arrays of
// their numbers, x, y, width, height in that order.
foundation::Value valueWithRect(Rect rect);
Rect rectFromValue(const foundation::Value& value);
foundation::Value valueWithSize(Size size);
Size sizeFromValue(const foundation::Value& value);
foundation::Value valueWithPoint(Point point);
Point pointFromValue(const foundation::Value& value);

// The platform's layout attributes, relations and priorities.
enum class LayoutAttribute : int64_t {
    NotAnAttribute = 0,
    Left = 1,
    Right = 2,
    Top = 3,
    Bottom = 4,
    Leading = 5,
    Trailing = 6,
    Width = 7,
    Height = 8,
    CenterX = 9,
    CenterY = 10,
    LastBaseline = 11,
    FirstBaseline = 12,
};
enum class LayoutRelation : int64_t { LessThanOrEqual = -1, Equal = 0, GreaterThanOrEqual = 1 };
constexpr double LayoutPriorityRequired = 1000;

// A constraint as data: nothing solves it; screens and tests read and change it.
class LayoutConstraint : public runtime::Object {
    VN_CLASS(LayoutConstraint, Object)

    static std::shared_ptr<LayoutConstraint> constraintWithItem(const std::shared_ptr<View>& first, LayoutAttribute firstAttribute,
                                                                LayoutRelation relation, const std::shared_ptr<View>& second,
                                                                LayoutAttribute secondAttribute, double multiplier, double constant);
    std::shared_ptr<View> firstItem() const { return firstItem_.lock(); }
    std::shared_ptr<View> secondItem() const { return secondItem_.lock(); }
    LayoutAttribute firstAttribute = LayoutAttribute::NotAnAttribute;
    LayoutAttribute secondAttribute = LayoutAttribute::NotAnAttribute;
    LayoutRelation relation = LayoutRelation::Equal;
    double multiplier = 1;
    double constant = 0;
    double priority = LayoutPriorityRequired;
    std::string identifier;

    bool isActive() const { return active_; }
    // Installs the constraint on the nearest common ancestor of its items (or removes it).
    void setActive(bool active);
    // Many at once: each view that holds some lets go of them in one pass.
    static void deactivateConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);

private:
    std::weak_ptr<View> firstItem_;
    std::weak_ptr<View> secondItem_;
    std::weak_ptr<View> installedOn_;
    bool active_ = false;
};

enum class InterpolatingMotionEffectType : int64_t { TiltAlongHorizontalAxis = 0, TiltAlongVerticalAxis = 1 };

class MotionEffect : public runtime::Object {
    VN_CLASS(MotionEffect, Object)
};

class InterpolatingMotionEffect : public MotionEffect {
    VN_CLASS(InterpolatingMotionEffect, MotionEffect)
    InterpolatingMotionEffect(std::string keyPath, InterpolatingMotionEffectType type) : keyPath(std::move(keyPath)), type(type) {}
    std::string keyPath;
    InterpolatingMotionEffectType type;
    double minimumRelativeValue = 0;
    double maximumRelativeValue = 0;
};

class MotionEffectGroup : public MotionEffect {
    VN_CLASS(MotionEffectGroup, MotionEffect)
    std::vector<std::shared_ptr<MotionEffect>> motionEffects;
};

// The autoresizing bits the app uses: a flexible width or height follows the superview's change.
// A change of the superview's size is shared among the flexible parts of each axis (margin,
// size, margin) in proportion to their sizes, evenly when they are all zero.
enum ViewAutoresizing : uint32_t {
    ViewAutoresizingFlexibleLeftMargin = 1u << 0,
    ViewAutoresizingFlexibleWidth = 1u << 1,
    ViewAutoresizingFlexibleRightMargin = 1u << 2,
    ViewAutoresizingFlexibleTopMargin = 1u << 3,
    ViewAutoresizingFlexibleHeight = 1u << 4,
    ViewAutoresizingFlexibleBottomMargin = 1u << 5,
};

enum class ViewContentMode : int64_t { ScaleToFill = 0, ScaleAspectFit = 1, ScaleAspectFill = 2, Redraw = 3, Center = 4 };

// The platform's view-animation option bits the app uses.
enum ViewAnimationOptions : uint32_t {
    ViewAnimationOptionLayoutSubviews = 1u << 0,
    ViewAnimationOptionAllowUserInteraction = 1u << 1,
    ViewAnimationOptionBeginFromCurrentState = 1u << 2,
    ViewAnimationOptionCurveEaseInOut = 0u << 16,
    ViewAnimationOptionCurveEaseIn = 1u << 16,
    ViewAnimationOptionCurveEaseOut = 2u << 16,
    ViewAnimationOptionCurveLinear = 3u << 16,
    ViewAnimationOptionTransitionCrossDissolve = 5u << 20,
};

// One view animation as it was asked for. Final values are applied at once; the completion runs
// with finished = true when the shared clock has passed delay + duration and the main loop runs.
struct AnimationRecord {
    double duration = 0;
    double delay = 0;
    uint32_t options = 0;
    bool spring = false;
    double damping = 0;
    double velocity = 0;
    bool transition = false;
};

class AnimationLog {
public:
    static std::vector<AnimationRecord> records();
    static void clear();
    // Completions not yet run.
    static size_t pendingCount();
};

// While one is alive, view animations keep their completions here instead of running them on
// the clock: an interactive transition decides when (and whether) its animations finish.
class HeldAnimationCompletions {
public:
    HeldAnimationCompletions();
    ~HeldAnimationCompletions();
    HeldAnimationCompletions(const HeldAnimationCompletions&) = delete;
    HeldAnimationCompletions& operator=(const HeldAnimationCompletions&) = delete;
    // The completions held so far, in the order their animations began (the holder empties).
    std::vector<std::function<void(bool finished)>> take();

private:
    std::vector<std::function<void(bool finished)>>* previous_;
    std::vector<std::function<void(bool finished)>> held_;
};

class View : public runtime::Object {
    VN_CLASS(View, Object)

    View() = default;
    explicit View(Rect frame) : frame_(frame) {}
    template <class T = View>
    static std::shared_ptr<T> createWithFrame(Rect frame) {
        auto view = std::make_shared<T>();
        view->init();
        view->setFrame(frame);
        return view;
    }

    // Tree.
    std::shared_ptr<View> superview() const;
    std::vector<std::shared_ptr<View>> subviews() const;
    // Moves the view from its old superview, if any.
    void addSubview(const std::shared_ptr<View>& view);
    // Moves a subview above its siblings; other views are left alone.
    void bringSubviewToFront(const std::shared_ptr<View>& view);
    void insertSubviewAtIndex(const std::shared_ptr<View>& view, size_t index);
    void removeFromSuperview();
    bool isDescendantOfView(const View& view) const;
    std::shared_ptr<Window> window() const;

    // Geometry. The frame is the superview's view of the view: with a transform it is the box
    // around the transformed bounds. Frame changes are announced to key-value observers of "frame".
    Rect frame() const;
    virtual void setFrame(Rect frame);
    Rect bounds() const { return Rect{boundsOrigin_, frame_.size}; }
    virtual void setBounds(Rect bounds);
    Point center() const { return {frame_.origin.x + frame_.size.width / 2, frame_.origin.y + frame_.size.height / 2}; }
    void setCenter(Point center);
    const AffineTransform& transform() const { return transform_; }
    void setTransform(const AffineTransform& transform) { transform_ = transform; }
    // Between views of one tree; a null view means the root of this view's tree.
    Point convertPointToView(Point point, const View* view) const;
    Point convertPointFromView(Point point, const View* view) const;
    Rect frameInRoot() const;

    // Appearance.
    double alpha() const { return alpha_; }
    void setAlpha(double alpha) { alpha_ = alpha; }
    bool isHidden() const { return hidden_; }
    virtual void setHidden(bool hidden) { hidden_ = hidden; }
    ColorPtr backgroundColor() const { return backgroundColor_; }
    virtual void setBackgroundColor(ColorPtr color) { backgroundColor_ = std::move(color); }
    ColorPtr tintColor() const { return tintColor_; }
    void setTintColor(ColorPtr color) { tintColor_ = std::move(color); }
    bool clipsToBounds() const { return layer()->masksToBounds; }
    void setClipsToBounds(bool clips) { layer()->masksToBounds = clips; }
    ViewContentMode contentMode() const { return contentMode_; }
    void setContentMode(ViewContentMode mode) { contentMode_ = mode; }
    int64_t tag() const { return tag_; }
    void setTag(int64_t tag) { tag_ = tag; }
    uint32_t autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(uint32_t mask) { autoresizingMask_ = mask; }
    bool translatesAutoresizingMaskIntoConstraints() const { return translatesAutoresizing_; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool translates) { translatesAutoresizing_ = translates; }
    // Made on first use by makeLayer (the view's layer class).
    std::shared_ptr<Layer> layer() const;
    virtual void setNeedsDisplay() { layer()->needsDisplay = true; }
    // Draws every layer of the tree that asked for it or runs an animation of a redraw key.
    void displayLayersIfNeeded();

    // Accessibility.
    const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
    virtual void setAccessibilityIdentifier(std::string identifier) { accessibilityIdentifier_ = std::move(identifier); }
    virtual std::optional<std::string> accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::optional<std::string> label) { accessibilityLabel_ = std::move(label); }

    // Touches.
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    virtual void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
    // The deepest visible, interactive descendant (or this view) whose point test holds; the
    // point is in this view's coordinates.
    virtual std::shared_ptr<View> hitTest(Point point);
    // The bounds test, then the process's point-inside hook when one is installed.
    bool pointInside(Point point) const;
    virtual bool platformPointInside(Point point) const { return bounds().containsPoint(point); }
    // The hook takes the platform's answer and may widen it (an exchanged point-inside method).
    using PointInsideHook = std::function<bool(const View& view, Point point, bool platformAnswer)>;
    static void setPointInsideHook(PointInsideHook hook);

    // Layout: no solver. Frames come from code; constraints are data.
    void setNeedsLayout() { needsLayout_ = true; }
    bool needsLayout() const { return needsLayout_; }
    // Lays out this view (layoutSubviews) when it needs it, then its subviews.
    void layoutIfNeeded();
    virtual void layoutSubviews() {}
    uint64_t layoutCount() const { return layoutCount_; }
    // -1 in a dimension: no intrinsic size.
    virtual Size intrinsicContentSize() const { return {-1, -1}; }
    // Tells layout the intrinsic size changed; counted, since nothing solves layout here.
    void invalidateIntrinsicContentSize() { ++intrinsicInvalidations_; }
    uint64_t intrinsicContentSizeInvalidationCount() const { return intrinsicInvalidations_; }
    virtual Size sizeThatFits(Size size) const { return frame_.size; }
    void sizeToFit();
    std::vector<std::shared_ptr<LayoutConstraint>> constraints() const { return constraints_; }
    void addConstraint(const std::shared_ptr<LayoutConstraint>& constraint);
    void removeConstraint(const std::shared_ptr<LayoutConstraint>& constraint);
    void removeConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);

    std::vector<std::shared_ptr<MotionEffect>> motionEffects() const { return motionEffects_; }
    void addMotionEffect(std::shared_ptr<MotionEffect> effect);

    // The controller whose view this is, if any; the next responder after the view.
    std::shared_ptr<ViewController> viewController() const { return viewController_.lock(); }
    void setViewController(const std::shared_ptr<ViewController>& controller) { viewController_ = controller; }

    // What a nib load calls once the view is made: the view may answer another view that takes
    // its place in the tree (a placeholder replaced by the real view).
    virtual std::shared_ptr<View> awakeAfterUsingCoder() { return std::static_pointer_cast<View>(shared_from_this()); }
    virtual void awakeFromNib() {}
    // After the view joined a window's tree or left it (window() tells which).
    virtual void didMoveToWindow() {}

    // What the view-tree dump shows as the view's text (labels, button titles, text fields).
    virtual std::optional<std::string> displayedText() const { return std::nullopt; }

    // Gesture recognisers see the touches that reach the view.
    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    void removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    std::vector<std::shared_ptr<GestureRecognizer>> gestureRecognizers() const;

    // The first responder: one view of the process at a time (weakly held).
    virtual bool canBecomeFirstResponder() const { return false; }
    bool becomeFirstResponder();
    bool resignFirstResponder();
    bool isFirstResponder() const;
    static std::shared_ptr<View> currentFirstResponder();

    // "frame" reads the frame.
    foundation::Value valueForKey(const std::string& key) const override;

    // The process's view animations (see AnimationRecord).
    static void animateWithDuration(double duration, double delay, uint32_t options, const std::function<void()>& animations,
                                    std::function<void(bool finished)> completion);
    static void animateWithSpring(double duration, double delay, double damping, double velocity, uint32_t options,
                                  const std::function<void()>& animations, std::function<void(bool finished)> completion);
    static void transitionWithView(const std::shared_ptr<View>& view, double duration, uint32_t options,
                                   const std::function<void()>& animations, std::function<void(bool finished)> completion);

protected:
    // The layer class: what layer() makes on first use.
    virtual std::shared_ptr<Layer> makeLayer() const { return std::make_shared<Layer>(); }

private:
    void detachFromSuperview();

    mutable std::mutex m_;
    std::weak_ptr<View> superview_;
    std::vector<std::shared_ptr<View>> subviews_;

    Rect frame_;
    Point boundsOrigin_;
    AffineTransform transform_;
    double alpha_ = 1;
    bool hidden_ = false;
    ColorPtr backgroundColor_;
    ColorPtr tintColor_;
    ViewContentMode contentMode_ = ViewContentMode::ScaleToFill;
    int64_t tag_ = 0;
    uint32_t autoresizingMask_ = 0;
    bool translatesAutoresizing_ = true;
    mutable std::shared_ptr<Layer> layer_;
    std::string accessibilityIdentifier_;
    std::optional<std::string> accessibilityLabel_;
    bool userInteractionEnabled_ = true;
    bool needsLayout_ = true;
    uint64_t layoutCount_ = 0;
    uint64_t intrinsicInvalidations_ = 0;
    std::vector<std::shared_ptr<LayoutConstraint>> constraints_;
    std::vector<std::shared_ptr<MotionEffect>> motionEffects_;
    std::vector<std::shared_ptr<GestureRecognizer>> gestureRecognizers_;
    std::weak_ptr<ViewController> viewController_;
};

using ViewPtr = std::shared_ptr<View>;

// The platform's control-event bits.
enum ControlEvents : uint32_t {
    ControlEventTouchDown = 1u << 0,
    ControlEventTouchUpInside = 1u << 6,
    ControlEventTouchUpOutside = 1u << 7,
    ControlEventTouchCancel = 1u << 8,
    ControlEventValueChanged = 1u << 12,
    ControlEventPrimaryActionTriggered = 1u << 13,
    ControlEventEditingChanged = 1u << 17,
    ControlEventAllEvents = 0xFFFFFFFFu,
};

// The platform's control-state bits.
enum ControlState : uint32_t {
    ControlStateNormal = 0,
    ControlStateHighlighted = 1u << 0,
    ControlStateDisabled = 1u << 1,
    ControlStateSelected = 1u << 2,
};

class Control : public View {
    VN_CLASS(Control, View)

    using Action = std::function<void(Control& sender)>;
    void addActionForControlEvents(Action action, uint32_t events);
    // Runs, in the order they were added, the actions registered for any of the events.
    void sendActionsForControlEvents(uint32_t events);
    size_t actionCount() const;

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected) { selected_ = selected; }
    bool isHighlighted() const { return highlighted_; }
    // Announced to key-value observers of "highlighted".
    virtual void setHighlighted(bool highlighted);
    uint32_t state() const;
    // "highlighted", "enabled" and "selected" read the flags.
    foundation::Value valueForKey(const std::string& key) const override;

    // The hooks run first; the first one that answers true has handled the write. Otherwise the
    // class's own key-value write.
    void setValueForKey(const foundation::Value& value, const std::string& key) override;
    virtual void platformSetValueForKey(const foundation::Value& value, const std::string& key) { View::setValueForKey(value, key); }
    using SetValueHook = std::function<bool(Control& control, const foundation::Value& value, const std::string& key)>;
    // Hooks stay for the process.
    static void addSetValueHook(SetValueHook hook);

private:
    mutable std::mutex actionsMutex_;
    std::vector<std::pair<uint32_t, Action>> actions_;
    bool enabled_ = true;
    bool selected_ = false;
    bool highlighted_ = false;
};

enum class TextAlignment : int64_t { Left = 0, Center = 1, Right = 2, Justified = 3, Natural = 4 };

// How a text too long for its label is cut; the platform's labels truncate at the tail.
enum class LineBreakMode : int64_t {
    ByWordWrapping = 0,
    ByCharWrapping = 1,
    ByClipping = 2,
    ByTruncatingHead = 3,
    ByTruncatingTail = 4,
    ByTruncatingMiddle = 5
};

// Labels take no touches by default, as on the phone: a tap on a button's title reaches the button.
class Label : public View {
    VN_CLASS(Label, View)

    Label() { setUserInteractionEnabled(false); }
    const std::optional<std::string>& text() const { return text_; }
    // Every text passes through the text hook first, when one is installed. A plain text drops
    // the formatted one.
    virtual void setText(std::optional<std::string> text);
    // The formatted text; its string becomes the label's text as it stands.
    const std::optional<AttributedString>& attributedText() const { return attributedText_; }
    virtual void setAttributedText(std::optional<AttributedString> text);
    FontPtr font() const;
    // Announced to key-value observers of "font".
    virtual void setFont(FontPtr font);
    ColorPtr textColor() const { return textColor_; }
    // Announced to key-value observers of "textColor".
    void setTextColor(ColorPtr color);
    TextAlignment textAlignment() const { return alignment_; }
    // Labels that keep a formatted text lay it out again with the new alignment.
    virtual void setTextAlignment(TextAlignment alignment) { alignment_ = alignment; }
    int64_t numberOfLines() const { return lines_; }
    void setNumberOfLines(int64_t lines) { lines_ = lines; }
    double preferredMaxLayoutWidth() const { return preferredMaxLayoutWidth_; }
    void setPreferredMaxLayoutWidth(double width) { preferredMaxLayoutWidth_ = width; }
    // Shrinking the font to fit the width, down to the scale factor (0: not at all).
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
    void setAdjustsFontSizeToFitWidth(bool adjusts) { adjustsFontSize_ = adjusts; }
    double minimumScaleFactor() const { return minimumScaleFactor_; }
    void setMinimumScaleFactor(double factor) { minimumScaleFactor_ = factor; }
    LineBreakMode lineBreakMode() const { return lineBreakMode_; }
    virtual void setLineBreakMode(LineBreakMode mode) { lineBreakMode_ = mode; }

    // Where the app changes what every label stores (it stays for the process; null removes it).
    // Absent texts never reach the hook.
    using TextHook = std::function<std::string(const std::string& text)>;
    static void setTextHook(TextHook hook);
    static std::string transformedText(const std::string& text);

    // One line of the text in the font's metrics.
    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size size) const override { return intrinsicContentSize(); }
    std::optional<std::string> displayedText() const override { return text_; }
    std::optional<std::string> accessibilityLabel() const override;
    // "textColor" reads the colour, "text" the text.
    foundation::Value valueForKey(const std::string& key) const override;

private:
    std::optional<std::string> text_;
    FontPtr font_;
    ColorPtr textColor_;
    TextAlignment alignment_ = TextAlignment::Natural;
    int64_t lines_ = 1;
    double preferredMaxLayoutWidth_ = 0;
    bool adjustsFontSize_ = false;
    double minimumScaleFactor_ = 0;
    LineBreakMode lineBreakMode_ = LineBreakMode::ByTruncatingTail;
    std::optional<AttributedString> attributedText_;
};

enum class ButtonType : int64_t { Custom = 0, System = 1 };

enum class ControlContentHorizontalAlignment : int64_t { Center = 0, Left = 1, Right = 2, Fill = 3, Leading = 4, Trailing = 5 };

// A button applies its per-state values (title, title colour, image, background image) whenever
// its state changes: a state without its own value shows the normal state's (a highlighted
// combination first falls back to the same combination without the highlight). Its title label's
// font is announced to key-value observers of "titleLabel.font".
class Button : public Control {
    VN_CLASS(Button, Control)

    void init() override;
    static std::shared_ptr<Button> button();
    static std::shared_ptr<Button> buttonWithType(ButtonType type);
    ButtonType buttonType() const { return type_; }
    // What a nib or a factory sets before init.
    void setButtonType(ButtonType type) { type_ = type; }

    void setEnabled(bool enabled) override;
    void setSelected(bool selected) override;
    void setHighlighted(bool highlighted) override;
    // Applies the values of the current state to the title label and the image view.
    void updateForCurrentState();

    EdgeInsets titleEdgeInsets() const { return titleInsets_; }
    virtual void setTitleEdgeInsets(EdgeInsets insets);
    EdgeInsets imageEdgeInsets() const { return imageInsets_; }
    void setImageEdgeInsets(EdgeInsets insets);
    EdgeInsets contentEdgeInsets() const { return contentInsets_; }
    void setContentEdgeInsets(EdgeInsets insets);
    ControlContentHorizontalAlignment contentHorizontalAlignment() const { return alignment_; }
    virtual void setContentHorizontalAlignment(ControlContentHorizontalAlignment alignment);
    bool adjustsImageWhenDisabled() const { return adjustsImageWhenDisabled_; }
    void setAdjustsImageWhenDisabled(bool adjusts) { adjustsImageWhenDisabled_ = adjusts; }
    bool adjustsImageWhenHighlighted() const { return adjustsImageWhenHighlighted_; }
    void setAdjustsImageWhenHighlighted(bool adjusts) { adjustsImageWhenHighlighted_ = adjusts; }
    // Shows the current image (made with the first image); its size comes from the image size function.
    std::shared_ptr<View> imageView() const { return imageView_; }
    runtime::ObjectPtr currentImage() const { return imageForState(state()); }
    // How big an image object is in points (images are objects of the layer above). Stays for
    // the process; without one every image is 0 × 0.
    using ImageSizeFunction = std::function<Size(const runtime::ObjectPtr& image)>;
    static void setImageSizeFunction(ImageSizeFunction function);
    static Size sizeOfImage(const runtime::ObjectPtr& image);

    // The platform's layout rectangles: the content inside the content insets; image then title,
    // side by side, placed by the horizontal alignment and centred vertically, each moved by its
    // insets.
    Rect contentRectForBounds(Rect bounds) const;
    Rect titleRectForContentRect(Rect content) const;
    Rect imageRectForContentRect(Rect content) const;
    void layoutSubviews() override;
    // "titleLabel.font" reads the title label's font.
    foundation::Value valueForKey(const std::string& key) const override;

    // Per-state values fall back to the normal state's.
    std::optional<std::string> titleForState(uint32_t state) const;
    // Titles pass through the title hook first, when one is installed.
    virtual void setTitleForState(std::optional<std::string> title, uint32_t state);
    using TitleHook = std::function<std::string(const std::string& title)>;
    static void setTitleHook(TitleHook hook);
    ColorPtr titleColorForState(uint32_t state) const;
    virtual void setTitleColorForState(ColorPtr color, uint32_t state);
    runtime::ObjectPtr imageForState(uint32_t state) const;
    virtual void setImageForState(runtime::ObjectPtr image, uint32_t state);
    runtime::ObjectPtr backgroundImageForState(uint32_t state) const;
    void setBackgroundImageForState(runtime::ObjectPtr image, uint32_t state);
    // Set for exactly that state (no fallback).
    bool hasOwnBackgroundImageForState(uint32_t state) const;
    std::optional<std::string> currentTitle() const { return titleForState(state()); }
    // Formatted titles, per state with the normal state's as fallback; the title label shows the
    // current state's formatted title in place of the plain one.
    std::optional<AttributedString> attributedTitleForState(uint32_t state) const;
    virtual void setAttributedTitleForState(std::optional<AttributedString> title, uint32_t state);
    std::shared_ptr<Label> titleLabel() const { return titleLabel_; }

    Size intrinsicContentSize() const override;
    std::optional<std::string> displayedText() const override;
    std::optional<std::string> accessibilityLabel() const override;

private:
    std::map<uint32_t, std::string> titles_;
    std::map<uint32_t, AttributedString> attributedTitles_;
    std::map<uint32_t, ColorPtr> titleColors_;
    std::map<uint32_t, runtime::ObjectPtr> images_;
    std::map<uint32_t, runtime::ObjectPtr> backgroundImages_;
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<View> imageView_;
    runtime::ObservationToken titleFontObservation_;
    ButtonType type_ = ButtonType::Custom;
    EdgeInsets titleInsets_;
    EdgeInsets imageInsets_;
    EdgeInsets contentInsets_;
    ControlContentHorizontalAlignment alignment_ = ControlContentHorizontalAlignment::Center;
    bool adjustsImageWhenDisabled_ = true;
    bool adjustsImageWhenHighlighted_ = true;
};

class TextField;

// What a text field asks and tells while it is edited. No answer: the platform's default.
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual std::optional<bool> textFieldShouldReturn(TextField&) { return std::nullopt; }
    virtual void textFieldDidBeginEditing(TextField&) {}
    virtual void textFieldDidEndEditing(TextField&) {}
};

// A placeholder with its colour.
struct AttributedText {
    std::string text;
    ColorPtr foregroundColor;
};

enum class TextFieldViewMode : int64_t { Never = 0, WhileEditing = 1, UnlessEditing = 2, Always = 3 };
enum class ReturnKeyType : int64_t { Default = 0, Go = 1, Next = 4, Search = 6, Done = 9 };
enum class TextAutocapitalizationType : int64_t { None = 0, Words = 1, Sentences = 2, AllCharacters = 3 };
enum class KeyboardAppearance : int64_t { Default = 0, Dark = 1, Light = 2 };

// Editing headless: beginEditing (becoming first responder) tells the delegate; typeText
// replaces the selection (or appends) and sends editing-changed; tapReturnKey asks the delegate,
// and only an answer of yes would end editing.
class TextField : public Control {
    VN_CLASS(TextField, Control)

    void init() override;
    const std::optional<std::string>& text() const { return text_; }
    void setText(std::optional<std::string> text) {
        text_ = std::move(text);
        allSelected_ = false;
    }
    const std::optional<std::string>& placeholder() const { return placeholder_; }
    void setPlaceholder(std::optional<std::string> placeholder) { placeholder_ = std::move(placeholder); }
    const std::optional<AttributedText>& attributedPlaceholder() const { return attributedPlaceholder_; }
    void setAttributedPlaceholder(std::optional<AttributedText> placeholder) {
        placeholder_ = placeholder ? std::optional<std::string>(placeholder->text) : std::nullopt;
        attributedPlaceholder_ = std::move(placeholder);
    }
    FontPtr font() const { return font_; }
    void setFont(FontPtr font) { font_ = std::move(font); }
    ColorPtr textColor() const { return textColor_; }
    void setTextColor(ColorPtr color) { textColor_ = std::move(color); }
    TextFieldViewMode clearButtonMode() const { return clearButtonMode_; }
    void setClearButtonMode(TextFieldViewMode mode) { clearButtonMode_ = mode; }
    ReturnKeyType returnKeyType() const { return returnKeyType_; }
    void setReturnKeyType(ReturnKeyType type) { returnKeyType_ = type; }
    TextAutocapitalizationType autocapitalizationType() const { return autocapitalization_; }
    void setAutocapitalizationType(TextAutocapitalizationType type) { autocapitalization_ = type; }
    KeyboardAppearance keyboardAppearance() const { return keyboardAppearance_; }
    void setKeyboardAppearance(KeyboardAppearance appearance) { keyboardAppearance_ = appearance; }

    std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }
    // Weak.
    virtual void setDelegate(const std::shared_ptr<TextFieldDelegate>& delegate) { delegate_ = delegate; }
    bool isEditing() const { return editing_; }
    bool beginEditing();
    void endEditing();
    void selectAll() { allSelected_ = true; }
    bool isAllSelected() const { return allSelected_; }
    void typeText(const std::string& typed);
    // Answers what the delegate answered (no delegate: yes).
    bool tapReturnKey();
    bool isSecureTextEntry() const { return secure_; }
    void setSecureTextEntry(bool secure) { secure_ = secure; }

    bool canBecomeFirstResponder() const override { return isEnabled(); }
    // Secure text shows as dots, as on screen.
    std::optional<std::string> displayedText() const override;
    // "_clearButton" reads the private clear button, as key-value coding does on the phone.
    foundation::Value valueForKey(const std::string& key) const override;
    std::shared_ptr<Button> clearButton() const { return clearButton_; }
    // Tests of what happens when the platform no longer has one.
    void removeClearButtonForTesting() { clearButton_.reset(); }

private:
    std::optional<std::string> text_;
    std::optional<std::string> placeholder_;
    std::optional<AttributedText> attributedPlaceholder_;
    FontPtr font_;
    ColorPtr textColor_;
    TextFieldViewMode clearButtonMode_ = TextFieldViewMode::Never;
    ReturnKeyType returnKeyType_ = ReturnKeyType::Default;
    TextAutocapitalizationType autocapitalization_ = TextAutocapitalizationType::Sentences;
    KeyboardAppearance keyboardAppearance_ = KeyboardAppearance::Default;
    std::weak_ptr<TextFieldDelegate> delegate_;
    bool editing_ = false;
    bool allSelected_ = false;
    bool secure_ = false;
    std::shared_ptr<Button> clearButton_;
};

class Switch : public Control {
    VN_CLASS(Switch, Control)
    bool isOn() const { return on_; }
    void setOn(bool on) { on_ = on; }
    ColorPtr onTintColor() const { return onTint_; }
    void setOnTintColor(ColorPtr color) { onTint_ = std::move(color); }

private:
    bool on_ = false;
    ColorPtr onTint_;
};

enum class LayoutConstraintAxis : int64_t { Horizontal = 0, Vertical = 1 };
enum class StackViewDistribution : int64_t { Fill = 0, FillEqually = 1, FillProportionally = 2, EqualSpacing = 3, EqualCentering = 4 };

class StackView : public View {
    VN_CLASS(StackView, View)
    // A view removed from the tree leaves the arranged views too, as on the phone.
    std::vector<ViewPtr> arrangedSubviews() const;
    void addArrangedSubview(const ViewPtr& view);
    // Leaves the view in the tree, as the platform does.
    void removeArrangedSubview(const ViewPtr& view);
    LayoutConstraintAxis axis() const { return axis_; }
    void setAxis(LayoutConstraintAxis axis) { axis_ = axis; }
    StackViewDistribution distribution() const { return distribution_; }
    void setDistribution(StackViewDistribution distribution) { distribution_ = distribution; }
    double spacing() const { return spacing_; }
    void setSpacing(double spacing) { spacing_ = spacing; }

private:
    std::vector<ViewPtr> arranged_;
    LayoutConstraintAxis axis_ = LayoutConstraintAxis::Horizontal;
    StackViewDistribution distribution_ = StackViewDistribution::Fill;
    double spacing_ = 0;
};

// A slider: its value between its minimum and maximum.
class Slider : public Control {
    VN_CLASS(Slider, Control)
    double value = 0;
    double minimumValue = 0;
    double maximumValue = 1;
};

// The dots of a paged view.
class PageControl : public Control {
    VN_CLASS(PageControl, Control)
    int64_t numberOfPages() const { return pages_; }
    // The current page stays inside the pages.
    void setNumberOfPages(int64_t pages);
    int64_t currentPage() const { return current_; }
    void setCurrentPage(int64_t page);

private:
    int64_t pages_ = 0;
    int64_t current_ = 0;
};

// A table's header or footer: its colour comes from its background view.
class TableViewHeaderFooterView : public View {
    VN_CLASS(TableViewHeaderFooterView, View)
    ViewPtr backgroundView() const { return backgroundView_; }
    void setBackgroundView(ViewPtr view) { backgroundView_ = std::move(view); }

private:
    ViewPtr backgroundView_;
};

}  // namespace platform::ui
