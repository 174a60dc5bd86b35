#pragma once
// The app's one set of animation helpers, so durations, curves and springs are the same
// everywhere: a base call and its shorthands (0.25 s and options 0 by default; a duration of 0
// runs the changes and the completion before returning), springs (0.7 / 0.5, or 0.8 / 0.2 when
// subtle), a cross-fade, fading a view in or out, a shake, a tilt parallax, presenting from a
// view and snapshots.

#include "kit/images/VNKImage.h"
#include "platform/ui/Layer.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

#include <functional>
#include <memory>

using VNAnimations = std::function<void()>;
using VNCompletion = std::function<void()>;

constexpr double VNDefaultAnimationDuration = 0.25;

void vn_animateWithDurationOptionsAnimationsCompletion(double duration, uint32_t options, const VNAnimations& animations,
                                                       VNCompletion completion);
void vn_animateWithDurationOptionsAnimations(double duration, uint32_t options, const VNAnimations& animations);
void vn_animateWithDurationAnimationsCompletion(double duration, const VNAnimations& animations, VNCompletion completion);
void vn_animateWithDurationAnimations(double duration, const VNAnimations& animations);
void vn_animateWithOptionsAnimationsCompletion(uint32_t options, const VNAnimations& animations, VNCompletion completion);
void vn_animateWithAnimationsCompletion(const VNAnimations& animations, VNCompletion completion);
void vn_animateWithAnimations(const VNAnimations& animations);
void vn_springAnimateWithDurationOptionsAnimationsCompletion(double duration, uint32_t options, const VNAnimations& animations,
                                                             VNCompletion completion);
void vn_springAnimateWithDurationOptionsSubtleAnimationsCompletion(double duration, uint32_t options, bool subtle,
                                                                   const VNAnimations& animations, VNCompletion completion);

// The changes under a 0.25-s fade of the view's layer.
void vn_animateWithFadeTransition(platform::ui::View& view, const VNAnimations& changes);

// Fades the view in or out; a view already in the requested state is left alone (no completion).
void vn_setHiddenAnimated(platform::ui::View& view, bool hidden, bool animated);
void vn_setHiddenAnimatedWithDuration(platform::ui::View& view, bool hidden, bool animated, double duration);
void vn_setHiddenAnimatedWithDurationCompletionBlock(const platform::ui::ViewPtr& view, bool hidden, bool animated, double duration,
                                                     VNCompletion completion);
void vn_setAlphaAnimated(platform::ui::View& view, double alpha, bool animated);
void vn_setAlphaAnimatedWithDuration(platform::ui::View& view, double alpha, bool animated, double duration);

// Rotations by +angle and -angle, 0.03 s each, four repeats, autoreversing.
void vn_harlemShakeAnimationWithAngle(platform::ui::View& view, double angle);
// A motion-effect group: "center.x" from -m to +m, "center.y" from +m to -m.
void vn_applyParallaxWithValue(platform::ui::View& view, unsigned magnitude);

// The nearest controller on the view's responder chain, or null.
std::shared_ptr<platform::ui::ViewController> nextResponderViewController(const platform::ui::View& view);
void vn_presentViewController(const platform::ui::View& view, const std::shared_ptr<platform::ui::ViewController>& controller);

// An image of the view's bounds at the main screen's scale. Nothing is drawn headless: the
// bitmap holds the view's background colour (transparent without one).
std::shared_ptr<VNKImage> vn_snapshot(const platform::ui::View& view);
std::shared_ptr<VNKImage> vn_snapshotAsOpaqueAfterScreenUpdates(const platform::ui::View& view, bool opaque, bool afterScreenUpdates);

// Turns an animation's start and stop callbacks into stored handlers (either may be absent).
class VNAnimationBlockDelegate : public platform::runtime::Object, public platform::ui::AnimationDelegate {
    VN_CLASS(VNAnimationBlockDelegate, Object)

    using StartBlock = std::function<void(platform::ui::Animation&)>;
    using StopBlock = std::function<void(platform::ui::Animation&, bool finished)>;
    VNAnimationBlockDelegate(StartBlock start, StopBlock stop) : startBlock(std::move(start)), stopBlock(std::move(stop)) {}
    static std::shared_ptr<VNAnimationBlockDelegate> delegateWithStartBlockStopBlock(StartBlock start, StopBlock stop) {
        return std::make_shared<VNAnimationBlockDelegate>(std::move(start), std::move(stop));
    }

    void animationDidStart(platform::ui::Animation& animation) override;
    void animationDidStop(platform::ui::Animation& animation, bool finished) override;

    StartBlock startBlock;
    StopBlock stopBlock;
};
