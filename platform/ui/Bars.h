#pragma once
// Bars and what hangs off them: the navigation bar a navigation controller shows, bar-button
// items with custom views, the blurred effect view, the star-rating control, the application's
// status-bar orientation with the legacy rotation callbacks, and the status-bar update requests
// screens make. Headless: bars are plain views whose settings are read back.

#include "platform/ui/NavigationItem.h"
#include "platform/ui/ViewController.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform::ui {

enum class BarMetrics : int64_t { Default = 0, Compact = 1 };

class NavigationBar : public View {
    VN_CLASS(NavigationBar, View)

    runtime::ObjectPtr backgroundImageForBarMetrics(BarMetrics metrics) const;
    void setBackgroundImageForBarMetrics(runtime::ObjectPtr image, BarMetrics metrics);
    // Whether a background image was set for the metrics at all (an empty image counts).
    bool hasBackgroundImageForBarMetrics(BarMetrics metrics) const;
    runtime::ObjectPtr shadowImage() const { return shadowImage_; }
    void setShadowImage(runtime::ObjectPtr image) { shadowImage_ = std::move(image); }
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool translucent) { translucent_ = translucent; }

private:
    std::map<int64_t, runtime::ObjectPtr> backgroundImages_;
    runtime::ObjectPtr shadowImage_;
    bool translucent_ = true;
};

// The empty image the platform's bars accept to draw nothing.
class EmptyImage : public runtime::Object {
    VN_CLASS(EmptyImage, Object)
};

// The navigation bar of a navigation controller, made on first use (a subview of its view).
std::shared_ptr<NavigationBar> navigationBarOf(NavigationController& controller);
// The nearest navigation controller up the parent chain (the controller itself when it is one).
std::shared_ptr<NavigationController> enclosingNavigationController(const ViewController& controller);

// Moves the view to the back of its superview's subviews.
void sendSubviewToBack(View& superview, const ViewPtr& view);

enum class BlurEffectStyle : int64_t { ExtraLight = 0, Light = 1, Dark = 2 };

class BlurEffect : public runtime::Object {
    VN_CLASS(BlurEffect, Object)
    explicit BlurEffect(BlurEffectStyle style) : style(style) {}
    BlurEffectStyle style;
};

class VisualEffectView : public View {
    VN_CLASS(VisualEffectView, View)
    explicit VisualEffectView(std::shared_ptr<BlurEffect> effect) : effect_(std::move(effect)) {}
    std::shared_ptr<BlurEffect> effect() const { return effect_; }

private:
    std::shared_ptr<BlurEffect> effect_;
};

// Stars from the minimum to the maximum value, half stars when allowed; a value outside is
// clamped, and without half stars rounded to a whole star. Continuous controls report every
// change, others when the touch ends (endTracking).
class StarRatingControl : public Control {
    VN_CLASS(StarRatingControl, Control)

    double value() const { return value_; }
    void setValue(double value);
    // The finger at a value: reported at once only when continuous.
    void trackValue(double value);
    void endTracking();
    bool continuous = true;
    bool allowsHalfStars = false;
    double minimumValue = 0;
    uint64_t maximumValue = 5;

private:
    double value_ = 0;
    bool tracking_ = false;
};

// The application's status-bar orientation (portrait at start).
InterfaceOrientation statusBarOrientation();
void setStatusBarOrientation(InterfaceOrientation orientation);

// Controllers that take the legacy rotation callbacks implement this.
class RotationCallbacks {
public:
    virtual ~RotationCallbacks() = default;
    virtual void willRotateToInterfaceOrientationDuration(InterfaceOrientation, double) {}
    virtual void didRotateFromInterfaceOrientation(InterfaceOrientation) {}
};

// Rotates the device: will-rotate reaches the controller and its children (parents first),
// the status-bar orientation changes, then did-rotate with the old orientation.
void rotateToInterfaceOrientation(ViewController& root, InterfaceOrientation orientation, double duration);

// The status-bar update requests of every controller, counted (what the status bar would redraw).
void setNeedsStatusBarAppearanceUpdate(ViewController& controller);
uint64_t statusBarAppearanceUpdateCount(const ViewController& controller);

}  // namespace platform::ui
