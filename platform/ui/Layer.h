#pragma once
// Layers without drawing: the border, corner and mask properties views set, the animations added
// to them (kept by key, told to their delegate on the shared clock) and transactions.

#include "platform/base/Object.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

#include <functional>
#include <memory>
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
    // Held strongly, as the platform holds an animation's delegate.
    std::shared_ptr<AnimationDelegate> delegate;

    // What one run takes on the clock: duration × repeats, twice when autoreversing.
    double activeDuration() const;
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
    Rect frame;
    std::shared_ptr<Layer> mask;
    bool needsDisplay = false;

    // An empty key adds the animation without one. A keyed animation replaces the one of that
    // key. The delegate hears the start at once and the stop when the shared clock has passed
    // the animation's active duration and the main loop runs.
    void addAnimationForKey(std::shared_ptr<Animation> animation, const std::string& key);
    std::shared_ptr<Animation> animationForKey(const std::string& key) const;
    // Every running animation, in the order added (unkeyed ones included).
    std::vector<std::shared_ptr<Animation>> animations() const;
    void removeAllAnimations();

private:
    struct Entry {
        std::string key;
        std::shared_ptr<Animation> animation;
    };
    void finish(const std::shared_ptr<Animation>& animation, bool finished);
    std::vector<Entry> animations_;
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
