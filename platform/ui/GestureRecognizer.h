#pragma once
// Gesture recognisers as the framework drives them: a state machine whose changes run the
// recogniser's actions, touches delivered by the touch machinery (or a test), a delegate that may
// refuse a touch, stop a gesture from beginning or let two recognise together, recognisers that
// wait for others to fail, and the tap, pan and long-press kinds with the values they report.
// Subclasses override the touch callbacks and reset, calling the base first.
// Haptic impacts are recorded, since nothing vibrates here.

#include "platform/base/Object.h"
#include "platform/ui/Geometry.h"

#include <functional>
#include <memory>
#include <optional>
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
    // Asked when the recogniser leaves the possible state to recognise; NO fails it.
    virtual std::optional<bool> gestureRecognizerShouldBegin(GestureRecognizer&) { return std::nullopt; }
    virtual std::optional<bool> gestureRecognizerShouldRecognizeSimultaneouslyWith(GestureRecognizer&, GestureRecognizer&) {
        return std::nullopt;
    }
    // Asked as a touch sequence begins, for every other recogniser the sequence reaches: YES
    // makes the first wait for the other to fail, for that sequence.
    virtual std::optional<bool> gestureRecognizerShouldRequireFailureOf(GestureRecognizer&, GestureRecognizer& /*other*/) {
        return std::nullopt;
    }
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
    // Every state but possible and failed runs the actions. Leaving possible to recognise asks the
    // delegate first (a refusal fails the gesture) and waits while a recogniser this one requires
    // to fail is still undecided: it recognises when that one fails, and fails when it recognises.
    void setState(GestureRecognizerState state);
    // Recognised: began, changed or ended.
    bool hasRecognized() const;
    void requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other);
    bool requiresFailureOf(const GestureRecognizer& other) const;
    void removeFailureRequirement(const GestureRecognizer& other);
    virtual bool canPreventGestureRecognizer(const GestureRecognizer&) const { return true; }
    virtual bool canBePreventedByGestureRecognizer(const GestureRecognizer&) const { return true; }
    bool shouldRecognizeSimultaneouslyWith(GestureRecognizer& other);
    // The fingers of the current touch sequence that reach the recogniser.
    size_t numberOfTouches() const { return touchesDown_; }
    void setNumberOfTouches(size_t count) { touchesDown_ = count; }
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
    virtual void reset();

private:
    void requiredFailureDecided(GestureRecognizer& other);
    void applyState(GestureRecognizerState state);

    std::vector<Action> actions_;
    std::weak_ptr<View> view_;
    std::weak_ptr<GestureRecognizerDelegate> delegate_;
    std::vector<std::weak_ptr<GestureRecognizer>> requiredToFail_;
    std::vector<std::weak_ptr<GestureRecognizer>> waitingForMyFailure_;
    std::optional<GestureRecognizerState> heldState_;
    size_t touchesDown_ = 0;
    GestureRecognizerState state_ = GestureRecognizerState::Possible;
    bool enabled_ = true;
    bool cancelsTouches_ = true;
};

// A dragging finger. Touches drive it: it begins once the finger moved 10 points from where it
// came down, reports every further move as a change and ends when the finger lifts (it fails when
// lifted before beginning, or when more fingers than allowed come down). The translation is
// measured from the touch-down; the velocity from the last two moves on the shared clock.
// Scripted pans may also set the values directly (moveTo). Values are the same in any view here.
class PanGestureRecognizer : public GestureRecognizer {
    VN_CLASS(PanGestureRecognizer, GestureRecognizer)
    using GestureRecognizer::GestureRecognizer;

    size_t maximumNumberOfTouches = SIZE_MAX;
    static constexpr double hysteresis = 10;

    Point translationInView(const View*) const { return translation_; }
    void setTranslationInView(Point translation, const View*);
    Point velocityInView(const View*) const { return velocity_; }
    // In the coordinates of the given view (the window's when null).
    Point locationInView(const View* view) const;
    // Moves the finger: location in window coordinates, then the new state.
    void moveTo(GestureRecognizerState state, Point locationInWindow, Point translation, Point velocity);

    void touchesBegan(const std::vector<Touch>& touches) override;
    void touchesMoved(const std::vector<Touch>& touches) override;
    void touchesEnded(const std::vector<Touch>& touches) override;
    void touchesCancelled(const std::vector<Touch>& touches) override;
    void reset() override;

private:
    Point translation_;
    Point velocity_;
    Point location_;
    Point start_;
    Point offset_;  // what setTranslationInView moved the origin by
    double lastTime_ = 0;
    bool tracking_ = false;
};

// A finger held still for a while: begins after the minimum duration (a run-loop timer), fails
// when the finger moves more than the allowed distance first or lifts early, reports moves
// after beginning and ends on lift.
class LongPressGestureRecognizer : public GestureRecognizer {
    VN_CLASS(LongPressGestureRecognizer, GestureRecognizer)
    using GestureRecognizer::GestureRecognizer;
    double minimumPressDuration = 0.5;
    double allowableMovement = 10;

    // Where the finger is, in the coordinates of the given view (the window's when null).
    Point locationInView(const View* view) const;
    // A scripted press: the finger at a window location, then the new state.
    void moveTo(GestureRecognizerState state, Point locationInWindow);

    void touchesBegan(const std::vector<Touch>& touches) override;
    void touchesMoved(const std::vector<Touch>& touches) override;
    void touchesEnded(const std::vector<Touch>& touches) override;
    void touchesCancelled(const std::vector<Touch>& touches) override;
    void reset() override;

private:
    std::optional<Point> down_;
    Point location_;
    uint64_t pressGeneration_ = 0;
};

// One tap: recognised (ended) when the finger lifts within 10 points of where it came down.
class TapGestureRecognizer : public GestureRecognizer {
    VN_CLASS(TapGestureRecognizer, GestureRecognizer)
    using GestureRecognizer::GestureRecognizer;

    void touchesBegan(const std::vector<Touch>& touches) override;
    void touchesMoved(const std::vector<Touch>& touches) override;
    void touchesEnded(const std::vector<Touch>& touches) override;
    void touchesCancelled(const std::vector<Touch>& touches) override;
    void reset() override;

private:
    std::optional<Point> down_;
};

// Delivers one touch sequence to the recognisers of the touched view and its ancestors, as the
// touch machinery does: recognisers that refuse the touch or failed see nothing more; one that
// recognises fails the others it may prevent (unless they may recognise together); at the end of
// the sequence every recogniser that took part is reset. Touch locations are in window
// coordinates. Whether a recogniser that cancels touches has recognised tells the caller to
// cancel the view's own tracking.
class TouchDelivery {
public:
    // The recognisers on the chain from the view up, nearest first.
    explicit TouchDelivery(const std::shared_ptr<View>& view);
    void began(const std::vector<Touch>& touches);
    void moved(const std::vector<Touch>& touches);
    void ended(const std::vector<Touch>& touches);
    void cancelled(const std::vector<Touch>& touches);
    // True once a recogniser that cancels touches in its view has recognised.
    bool cancelsViewTouches() const { return cancelsView_; }
    const std::vector<std::shared_ptr<GestureRecognizer>>& recognizers() const { return recognizers_; }

private:
    template <class F>
    void deliver(const std::vector<Touch>& touches, F&& call);
    void finishSequence();

    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
    // The waits the delegates asked for at the start of this sequence; they end with it.
    std::vector<std::pair<std::shared_ptr<GestureRecognizer>, std::shared_ptr<GestureRecognizer>>> sequenceWaits_;
    size_t fingers_ = 0;
    bool cancelsView_ = false;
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
