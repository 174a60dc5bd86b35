/*
 * Routes the app's view animations into View's block animations and adds layer effects, controller
 * lookup and flat-colour snapshots. The duration and option shorthands end in one base call, and
 * the plain spring call ends in the one that takes a subtle flag; both of these skip animating
 * when the duration is 0. Hiding and showing keep a small record on the view itself, so that when
 * requests overlap, the end of an older fade can tell that it must not touch the hidden flag.
 */
#include "app/ui-kit/VNViewAnimations.h"

#include "app/ui-kit/VNViewControllerAdditions.h"
#include "platform/device/Device.h"
#include "platform/runtime/Assert.h"

#include <cmath>
#include <optional>

using namespace platform::ui;

namespace {

// Adapts a completion without arguments to the bool handler that View's animations take. The flag
// is dropped, so the completion runs for true and false alike, and an empty one is skipped.
std::function<void(bool)> ignoringFinished(VNCompletion completion) {
    return [completion = std::move(completion)](bool) {
        if (completion) completion();
    };
}

// The fade a view is in: the state it goes to, and which request started it.
struct HiddenFade {
    // Number of the latest accepted request. A fade remembers its own number and compares it at
    // the end to learn whether a newer request has replaced it.
    uint64_t request = 0;
    // The hidden state a running fade will end in; empty when no fade is pending.
    std::optional<bool> pendingHidden;
};

// The address, not the value, identifies the record among a view's associated values.
const char kHiddenFadeKey = 0;

// Creates the record on first use and hands it to the view, which keeps it alive after the local
// pointer is gone. The static cast checks no type, so this key must be used for HiddenFade and
// nothing else.
HiddenFade& hiddenFade(View& view) {
    auto fade = std::static_pointer_cast<HiddenFade>(view.associatedValue(&kHiddenFadeKey));
    if (!fade) {
        fade = std::make_shared<HiddenFade>();
        view.setAssociatedValue(&kHiddenFadeKey, fade);
    }
    return *fade;
}

}  // namespace

void vn_animateWithDurationOptionsAnimationsCompletion(double duration, uint32_t options, const VNAnimations& animations,
                                                       VNCompletion completion) {
    auto wrapper = ignoringFinished(std::move(completion));
    // Exactly zero takes the synchronous path: the changes are in place before the completion
    // runs, and both are done when the caller continues.
    if (duration == 0) {
        if (animations) animations();
        wrapper(true);
        return;
    }
    View::animateWithDuration(duration, 0, options, animations, std::move(wrapper));
}

void vn_animateWithDurationOptionsAnimations(double duration, uint32_t options, const VNAnimations& animations) {
    vn_animateWithDurationOptionsAnimationsCompletion(duration, options, animations, nullptr);
}

void vn_animateWithDurationAnimationsCompletion(double duration, const VNAnimations& animations, VNCompletion completion) {
    vn_animateWithDurationOptionsAnimationsCompletion(duration, 0, animations, std::move(completion));
}

void vn_animateWithDurationAnimations(double duration, const VNAnimations& animations) {
    vn_animateWithDurationOptionsAnimationsCompletion(duration, 0, animations, nullptr);
}

void vn_animateWithOptionsAnimationsCompletion(uint32_t options, const VNAnimations& animations, VNCompletion completion) {
    vn_animateWithDurationOptionsAnimationsCompletion(VNDefaultAnimationDuration, options, animations, std::move(completion));
}

void vn_animateWithAnimationsCompletion(const VNAnimations& animations, VNCompletion completion) {
    vn_animateWithDurationOptionsAnimationsCompletion(VNDefaultAnimationDuration, 0, animations, std::move(completion));
}

void vn_animateWithAnimations(const VNAnimations& animations) {
    vn_animateWithDurationOptionsAnimationsCompletion(VNDefaultAnimationDuration, 0, animations, nullptr);
}

void vn_springAnimateWithDurationOptionsAnimationsCompletion(double duration, uint32_t options, const VNAnimations& animations,
                                                             VNCompletion completion) {
    vn_springAnimateWithDurationOptionsSubtleAnimationsCompletion(duration, options, false, animations, std::move(completion));
}

// Follows the base call's pattern, including the synchronous path at zero. A subtle spring trades
// 0.7 and 0.5 for 0.8 and 0.2, which gives a calmer movement.
void vn_springAnimateWithDurationOptionsSubtleAnimationsCompletion(double duration, uint32_t options, bool subtle,
                                                                   const VNAnimations& animations, VNCompletion completion) {
    auto wrapper = ignoringFinished(std::move(completion));
    if (duration == 0) {
        if (animations) animations();
        wrapper(true);
        return;
    }
    View::animateWithSpring(duration, 0, subtle ? 0.8 : 0.7, subtle ? 0.2 : 0.5, options, animations, std::move(wrapper));
}

void vn_animateWithFadeTransition(View& view, const VNAnimations& changes) {
    VNK_PARAMETER_ASSERT_TEXT(changes, "animations != nil");
    // Without changes there is nothing to fade to.
    if (!changes) return;
    // The transition and the changes share one transaction, so they take effect together and the
    // layer fades from its old look to the new one.
    Transaction::begin();
    auto fade = std::make_shared<Transition>();
    fade->type = "fade";
    fade->duration = VNDefaultAnimationDuration;
    view.layer()->addAnimationForKey(fade, "");
    changes();
    Transaction::commit();
}

void vn_setHiddenAnimated(View& view, bool hidden, bool animated) {
    vn_setHiddenAnimatedWithDuration(view, hidden, animated, VNDefaultAnimationDuration);
}

void vn_setHiddenAnimatedWithDuration(View& view, bool hidden, bool animated, double duration) {
    // Taking a shared pointer from the reference requires that the view is already owned by one.
    vn_setHiddenAnimatedWithDurationCompletionBlock(std::static_pointer_cast<View>(view.shared_from_this()), hidden, animated, duration,
                                                    nullptr);
}

void vn_setHiddenAnimatedWithDurationCompletionBlock(const ViewPtr& view, bool hidden, bool animated, double duration,
                                                     VNCompletion completion) {
    if (!view) return;
    // Showing a view that is fading out is a change even though it is not hidden yet; and a
    // fade's end leaves the view as a newer request put it.
    auto& fade = hiddenFade(*view);
    // During a fade-out isHidden is still false, so a request to show would look like no change.
    // With pendingHidden true and hidden false this test is true, and the request goes through
    // instead of letting the old fade hide the view.
    bool fadingTheOtherWay = fade.pendingHidden && *fade.pendingHidden != hidden;
    if (view->isHidden() == hidden && !fadingTheOtherWay) return;
    // Raised for immediate changes as well, so that the end of an older fade cannot undo them.
    uint64_t request = ++fade.request;
    fade.pendingHidden.reset();
    double target = hidden ? 0 : 1;
    if (!animated) {
        view->setAlpha(target);
        view->setHidden(hidden);
        if (completion) completion();
        return;
    }
    // Set before the animation starts: with a duration of 0 the completion runs inside the call
    // below and has to find this value in order to clear it.
    fade.pendingHidden = hidden;
    // Starts from the opposite end: hiding goes from 1 to 0, showing from 0 to 1. Alpha is set
    // before the view is unhidden, so showing does not begin at full opacity. A view being hidden
    // stays unhidden until the fade ends.
    view->setAlpha(1 - target);
    view->setHidden(false);
    // The completion holds the view weakly and does not prolong its life; the caller's completion
    // still runs if the view is gone.
    std::weak_ptr<View> weak = view;
    vn_animateWithDurationOptionsAnimationsCompletion(
        duration, ViewAnimationOptionAllowUserInteraction, [view, target] { view->setAlpha(target); },
        [weak, request, hidden, completion = std::move(completion)] {
            if (auto faded = weak.lock()) {
                auto& current = hiddenFade(*faded);
                // A replaced fade skips this block, yet its caller's completion below is still
                // called.
                if (current.request == request) {
                    current.pendingHidden.reset();
                    faded->setHidden(hidden);
                }
            }
            if (completion) completion();
        });
}

void vn_setAlphaAnimated(View& view, double alpha, bool animated) {
    vn_setAlphaAnimatedWithDuration(view, alpha, animated, VNDefaultAnimationDuration);
}

void vn_setAlphaAnimatedWithDuration(View& view, double alpha, bool animated, double duration) {
    if (!animated) {
        view.setAlpha(alpha);
        return;
    }
    // The block owns the view, so the view lives at least as long as the animation holds its
    // changes.
    auto self = std::static_pointer_cast<View>(view.shared_from_this());
    View::animateWithDuration(
        duration, 0, 0, [self, alpha] { self->setAlpha(alpha); }, nullptr);
}

void vn_harlemShakeAnimationWithAngle(View& view, double angle) {
    auto shake = std::make_shared<KeyframeAnimation>();
    shake->keyPath = "transform";
    shake->values = {Transform3DRotation{angle, 0, 0, 1}, Transform3DRotation{-angle, 0, 0, 1}};
    // Each repeat plays forward and back, 0.06 s in all, so four repeats last 0.24 s.
    shake->autoreverses = true;
    shake->duration = 0.03;
    shake->repeatCount = 4;
    view.layer()->addAnimationForKey(shake, "");
}

void vn_applyParallaxWithValue(View& view, unsigned magnitude) {
    // Converted to double before it is negated; negating the unsigned value would wrap to a huge
    // number.
    double m = magnitude;
    auto vertical = std::make_shared<InterpolatingMotionEffect>("center.y", InterpolatingMotionEffectType::TiltAlongVerticalAxis);
    vertical->minimumRelativeValue = m;
    vertical->maximumRelativeValue = -m;
    auto horizontal = std::make_shared<InterpolatingMotionEffect>("center.x", InterpolatingMotionEffectType::TiltAlongHorizontalAxis);
    horizontal->minimumRelativeValue = -m;
    horizontal->maximumRelativeValue = m;
    auto group = std::make_shared<MotionEffectGroup>();
    group->motionEffects = {horizontal, vertical};
    view.addMotionEffect(group);
}

// Asks the view itself first and then each superview upwards, stopping at the first controller
// found.
std::shared_ptr<ViewController> nextResponderViewController(const View& view) {
    if (auto controller = view.viewController()) return controller;
    for (auto v = view.superview(); v; v = v->superview())
        if (auto controller = v->viewController()) return controller;
    return nullptr;
}

void vn_presentViewController(const View& view, const std::shared_ptr<ViewController>& controller) {
    auto presenting = nextResponderViewController(view);
    if (!presenting) {
        VNK_PARAMETER_ASSERT_TEXT(false, "[presentingViewController isKindOfClass:[UIViewController class]]");
        return;
    }
    vn_presentViewControllerWithinNavigationController(*presenting, controller);
}

std::shared_ptr<VNKImage> vn_snapshot(const View& view) { return vn_snapshotAsOpaqueAfterScreenUpdates(view, false, true); }

std::shared_ptr<VNKImage> vn_snapshotAsOpaqueAfterScreenUpdates(const View& view, bool opaque, bool) {
    double scale = platform::device::Screen::mainScreen()->scale();
    Size size = view.bounds().size;
    // Rounds up so that a partial pixel is still covered: 10.2 points at scale 2 is 20.4, giving
    // 21 pixels. A view with an empty side yields null.
    int width = int(std::ceil(size.width * scale)), height = int(std::ceil(size.height * scale));
    if (width <= 0 || height <= 0) return nullptr;
    uint8_t rgba[4] = {0, 0, 0, uint8_t(opaque ? 255 : 0)};
    if (auto color = view.backgroundColor()) {
        rgba[0] = uint8_t(std::lround(color->red() * 255));
        rgba[1] = uint8_t(std::lround(color->green() * 255));
        rgba[2] = uint8_t(std::lround(color->blue() * 255));
        // An opaque snapshot ignores the colour's own alpha and stores 255.
        rgba[3] = opaque ? 255 : uint8_t(std::lround(color->alpha() * 255));
    }
    // Widened to size_t before multiplying, so a large bitmap's byte count does not overflow int.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) std::copy(rgba, rgba + 4, pixels.begin() + long(i));
    return VNKImage::imageWithPixels(width, height, std::move(pixels), opaque ? VNKImageAlphaInfo::NoneSkipLast : VNKImageAlphaInfo::Last,
                                     scale);
}

void VNAnimationBlockDelegate::animationDidStart(Animation& animation) {
    // Calling an empty std::function throws, hence the check here and in the stop handler.
    if (startBlock) startBlock(animation);
}

void VNAnimationBlockDelegate::animationDidStop(Animation& animation, bool finished) {
    if (stopBlock) stopBlock(animation, finished);
}
