#pragma once
// Gesture recognisers as the framework drives them: a state machine whose changes run the
// recogniser's actions, touches delivered by the touch machinery (or a test), a delegate that may
// refuse a touch, and the continuous pan and long-press kinds with the values they report.
// Haptic impacts are recorded, since nothing vibrates here.

#include "platform/base/Object.h"
#include "platform/ui/Geometry.h"

#include <functional>
#include <memory>
#include <vector>

namespace platform::ui {

class View;

enum class GestureRecognizerState : int64_t { Possible = 0, Began = 1, Changed = 2, Ended = 3, Cancelled = 4, Failed = 5 };

// One finger. The location is in window coordinates; force is 0 on devices that cannot report it.
struct Touch {
    std::shared_ptr<View> view;
    Point locationInWindow;
    double force = 0;
    double maximumPossibleForce = 0;
    Point locationInView(const View* view) const;
};

class GestureRecognizer;

class GestureRecognizerDelegate {
public:
    virtual ~GestureRecognizerDelegate() = default;
    virtual bool gestureRecognizerShouldReceiveTouch(GestureRecognizer&, const Touch&) { return true; }
};

class GestureRecognizer : public runtime::Object {
    VN_CLASS(GestureRecognizer, Object)

    using Action = std::function<void(GestureRecognizer& recognizer)>;
    GestureRecognizer() = default;
    explicit GestureRecognizer(Action action) { addAction(std::move(action)); }
    void addAction(Action action);

    std::shared_ptr<View> view() const { return view_.lock(); }
    // Set by the view that adds or removes the recogniser.
    void setView(const std::shared_ptr<View>& view) { view_ = view; }

    GestureRecognizerState state() const { return state_; }
    // Every state but possible and failed runs the actions.
    void setState(GestureRecognizerState state);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool cancelsTouchesInView() const { return cancelsTouches_; }
    void setCancelsTouchesInView(bool cancels) { cancelsTouches_ = cancels; }
    std::shared_ptr<GestureRecognizerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<GestureRecognizerDelegate>& delegate) { delegate_ = delegate; }

    // Whether the recogniser takes the touch: enabled and not refused by its delegate.
    bool shouldReceiveTouch(const Touch& touch);
    // What the touch machinery calls with the touches it lets the recogniser see.
    virtual void touchesBegan(const std::vector<Touch>&) {}
    virtual void touchesMoved(const std::vector<Touch>&) {}
    virtual void touchesEnded(const std::vector<Touch>&) {}
    virtual void touchesCancelled(const std::vector<Touch>&) {}
    // Back to possible once a gesture is over.
    virtual void reset() { state_ = GestureRecognizerState::Possible; }

private:
    std::vector<Action> actions_;
    std::weak_ptr<View> view_;
    std::weak_ptr<GestureRecognizerDelegate> delegate_;
    GestureRecognizerState state_ = GestureRecognizerState::Possible;
    bool enabled_ = true;
    bool cancelsTouches_ = true;
};

// A dragging finger. Its values are set by whoever moves the finger, then the state change
// runs the actions; translation and velocity are the same in any view here.
class PanGestureRecognizer : public GestureRecognizer {
    VN_CLASS(PanGestureRecognizer, GestureRecognizer)
    using GestureRecognizer::GestureRecognizer;

    Point translationInView(const View*) const { return translation_; }
    void setTranslationInView(Point translation, const View*) { translation_ = translation; }
    Point velocityInView(const View*) const { return velocity_; }
    // In the coordinates of the given view (the window's when null).
    Point locationInView(const View* view) const;
    // Moves the finger: location in window coordinates, then the new state.
    void moveTo(GestureRecognizerState state, Point locationInWindow, Point translation, Point velocity);

private:
    Point translation_;
    Point velocity_;
    Point location_;
};

// A finger held still for a while.
class LongPressGestureRecognizer : public GestureRecognizer {
    VN_CLASS(LongPressGestureRecognizer, GestureRecognizer)
    using GestureRecognizer::GestureRecognizer;
    double minimumPressDuration = 0.5;
};

enum class ImpactFeedbackStyle : int64_t { Light = 0, Medium = 1, Heavy = 2 };

// A haptic tap. Impacts are recorded for the process.
class ImpactFeedbackGenerator : public runtime::Object {
    VN_CLASS(ImpactFeedbackGenerator, Object)
    explicit ImpactFeedbackGenerator(ImpactFeedbackStyle style) : style_(style) {}
    ImpactFeedbackStyle style() const { return style_; }
    void prepare() {}
    void impactOccurred();
    static std::vector<ImpactFeedbackStyle> recordedImpacts();
    static void clearRecordedImpacts();

private:
    ImpactFeedbackStyle style_;
};

}  // namespace platform::ui
