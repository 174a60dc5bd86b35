#pragma once
// Layers: the border, corner and mask properties views set, the animations added to them (kept
// by key, told to their delegate on the shared clock, with presentation values read from that
// clock) and transactions. A layer subclass draws into a recording graphics context; it redraws
// when one of its named keys changes, when its bounds change (if it asks to) and on every frame
// of an animation of such a key.

#include "platform/base/Object.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/GraphicsContext.h"

#include "platform/base/Clock.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class Animation;

// The two callbacks of an animation's delegate; both optional.
class AnimationDelegate {
public:
    virtual ~AnimationDelegate() = default;
    virtual void animationDidStart(Animation&) {}
    virtual void animationDidStop(Animation&, bool finished) {}
};

class Animation : public runtime::Object {
    VN_CLASS(Animation, Object)

    double duration = 0.25;
    double repeatCount = 0;
    bool autoreverses = false;
    // Set when the animation is added to a layer: the shared clock's time then.
    std::optional<dispatch::Clock::TimePoint> beginTime;
    // Held strongly, as the platform holds an animation's delegate.
    std::shared_ptr<AnimationDelegate> delegate;

    // What one run takes on the clock: duration × repeats, twice when autoreversing.
    double activeDuration() const;
};

// The platform's timing curves: linear, and the ease-in-ease-out cubic (0.42, 0, 0.58, 1).
class MediaTimingFunction : public runtime::Object {
    VN_CLASS(MediaTimingFunction, Object)
    enum class Name { Linear, EaseInEaseOut };
    explicit MediaTimingFunction(Name name) : name_(name) {}
    static std::shared_ptr<MediaTimingFunction> functionWithName(Name name) { return std::make_shared<MediaTimingFunction>(name); }
    Name name() const { return name_; }
    // The eased fraction of a time fraction, both 0-1.
    double solve(double t) const;

private:
    Name name_;
};

enum class FillMode : int64_t { Removed = 0, Forwards = 1 };

// An animation of one numeric key path: from and to values, or a by-value added to the start.
// An absent start is the model value at the moment the presentation is read.
class BasicAnimation : public Animation {
    VN_CLASS(BasicAnimation, Animation)
    static std::shared_ptr<BasicAnimation> animationWithKeyPath(std::string keyPath);
    std::string keyPath;
    std::optional<double> fromValue;
    std::optional<double> toValue;
    std::optional<double> byValue;
    std::shared_ptr<MediaTimingFunction> timingFunction;
    FillMode fillMode = FillMode::Removed;
    // The value the animation shows `elapsed` seconds after it began, the model value being `model`.
    double valueAt(double elapsed, double model) const;
};

// A cross-fade or another transition of a layer's contents.
class Transition : public Animation {
    VN_CLASS(Transition, Animation)
    std::string type = "fade";
};

class KeyframeAnimation : public Animation {
    VN_CLASS(KeyframeAnimation, Animation)
    std::string keyPath;
    std::vector<Transform3DRotation> values;
};

// A rounded rectangle: the only path the app builds for masks.
struct RoundedRectPath {
    Rect rect;
    uint32_t corners = RectCornerAllCorners;
    Size cornerRadii;
    bool operator==(const RoundedRectPath&) const = default;
};

class Layer : public runtime::Object {
    VN_CLASS(Layer, Object)

    ColorPtr borderColor;
    double borderWidth = 0;
    double cornerRadius = 0;
    bool masksToBounds = false;
    // Drawing order among siblings (higher above) and whether the layer promises to be opaque.
    double zPosition = 0;
    bool opaque = false;
    // The shadow the layer casts, with the platform's defaults (no opacity: no shadow).
    ColorPtr shadowColor;
    double shadowOpacity = 0;
    double shadowRadius = 3;
    Size shadowOffset{0, -3};
    Rect frame;
    std::shared_ptr<Layer> mask;
    bool needsDisplay = false;
    double contentsScale = 1;
    // Redraws whenever its size changes.
    bool needsDisplayOnBoundsChange = false;

    Rect bounds() const { return Rect{{0, 0}, frame.size}; }
    // Changes of keys a subclass names here ask for a redraw.
    virtual bool needsDisplayForKey(const std::string&) const { return false; }
    // What a subclass's setter calls after changing a key.
    void didChangeLayerKey(const std::string& key);
    void setNeedsDisplay() { needsDisplay = true; }
    // Draws now, or when a redraw was asked for / an animation of a redraw key is running.
    void display();
    void displayIfNeeded();
    bool hasRunningDisplayAnimation() const;
    // What the last drawing painted, and how many drawings there were.
    const std::vector<DrawOperation>& lastDrawing() const { return lastDrawing_; }
    uint64_t displayCount() const { return displayCount_; }
    virtual void drawInContext(GraphicsContext&) {}

    // The value a running basic animation of the key path shows at the shared clock's time, else
    // the model value.
    double presentationValueForKeyPath(const std::string& keyPath, double model) const;

    // An empty key adds the animation without one. A keyed animation replaces the one of that
    // key. The delegate hears the start at once and the stop when the shared clock has passed
    // the animation's active duration and the main loop runs.
    void addAnimationForKey(std::shared_ptr<Animation> animation, const std::string& key);
    std::shared_ptr<Animation> animationForKey(const std::string& key) const;
    // Every running animation, in the order added (unkeyed ones included).
    std::vector<std::shared_ptr<Animation>> animations() const;
    void removeAllAnimations();
    // The delegate hears that the animation did not finish.
    void removeAnimationForKey(const std::string& key);

    // How contents are scaled down: "linear", "nearest" or "trilinear".
    std::string minificationFilter = "linear";
    // The layer tree: sublayers bottom first, each in at most one superlayer (held weakly).
    std::shared_ptr<Layer> superlayer() const { return superlayer_.lock(); }
    std::vector<std::shared_ptr<Layer>> sublayers() const { return sublayers_; }
    void addSublayer(const std::shared_ptr<Layer>& layer);
    // Just below `sibling` when it is one of the sublayers, else at the bottom.
    void insertSublayerBelow(const std::shared_ptr<Layer>& layer, const std::shared_ptr<Layer>& sibling);
    void removeFromSuperlayer();

private:
    std::weak_ptr<Layer> superlayer_;
    std::vector<std::shared_ptr<Layer>> sublayers_;
    struct Entry {
        std::string key;
        std::shared_ptr<Animation> animation;
    };
    void finish(const std::shared_ptr<Animation>& animation, bool finished);
    std::vector<Entry> animations_;
    std::vector<DrawOperation> lastDrawing_;
    uint64_t displayCount_ = 0;
};

class ShapeLayer : public Layer {
    VN_CLASS(ShapeLayer, Layer)
    RoundedRectPath path;
};

// Transactions nest; actions are disabled from setDisableActions(true) until the outermost commit.
class Transaction {
public:
    static void begin();
    static void commit();
    static void setDisableActions(bool disable);
    static bool disableActions();
    static int depth();
    // How many outermost transactions were committed since the process started.
    static uint64_t commitCount();
};

}  // namespace platform::ui
