/*
 * Turns touches into gesture states and runs actions on the changes. TouchDelivery gathers
 * recognisers from the view chain and calls their touch callbacks; these update positions first
 * and then call setState, which consults the delegate and the failure requirements before
 * applyState stores the state, informs waiting recognisers and runs the actions. A recognition
 * that must wait sits in heldState_ while state_ stays possible. When the last finger is gone, the
 * delivery drops the waits made for the sequence and resets its recognisers. Haptic impacts go to
 * a separate process-wide list behind a mutex.
 */
#include "platform/ui/GestureRecognizer.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/View.h"

#include <cmath>
#include <mutex>

namespace platform::ui {

// The null passed as source view marks the point as being in window coordinates; with no target it
// is returned unconverted.
Point Touch::locationInView(const View* target) const {
    if (!target) return locationInWindow;
    return target->convertPointFromView(locationInWindow, nullptr);
}

void GestureRecognizer::addAction(Action action) {
    // An empty function is dropped here because calling it later in applyState would throw.
    if (action) actions_.push_back(std::move(action));
}

namespace {
bool isRecognizedState(GestureRecognizerState state) {
    return state == GestureRecognizerState::Began || state == GestureRecognizerState::Changed || state == GestureRecognizerState::Ended;
}
double secondsNow() { return dispatch::Clock::seconds(dispatch::Clock::shared()->monotonic().time_since_epoch()); }
double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
}  // namespace

bool GestureRecognizer::hasRecognized() const { return isRecognizedState(state_); }

void GestureRecognizer::setState(GestureRecognizerState state) {
    // Keeps the recogniser alive until this returns, even if a delegate or an action releases the
    // last outside reference.
    auto keep = shared_from_this();
    bool recognizing = state_ == GestureRecognizerState::Possible && isRecognizedState(state);
    // While a recognition is held the state is still possible, so the heldState_ test keeps the
    // delegate from being asked again on each later attempt.
    if (recognizing && !heldState_) {
        if (auto delegate = this->delegate()) {
            auto shouldBegin = delegate->gestureRecognizerShouldBegin(*this);
            // No answer counts as consent; just an explicit false fails the gesture.
            if (shouldBegin && !*shouldBegin) {
                applyState(GestureRecognizerState::Failed);
                return;
            }
        }
        bool waiting = false;
        for (auto& weak : requiredToFail_) {
            auto other = weak.lock();
            // A required recogniser that no longer exists counts as failed, so it cannot block
            // this one for good.
            if (!other || other->state_ == GestureRecognizerState::Failed) continue;
            // The other one won already, so waiting is pointless. This ends the loop even if an
            // earlier requirement was still undecided.
            if (other->hasRecognized()) {
                applyState(GestureRecognizerState::Failed);
                return;
            }
            waiting = true;
        }
        if (waiting) {
            heldState_ = state;
            return;
        }
    }
    if (heldState_ && state_ == GestureRecognizerState::Possible) {
        // Still waiting: a later state replaces the held one; giving up ends the wait.
        if (isRecognizedState(state)) {
            // The newest state wins: if Began is held and Ended arrives, a later release applies
            // just Ended, and the actions run once.
            heldState_ = state;
            return;
        }
        heldState_.reset();
    }
    applyState(state);
}

void GestureRecognizer::applyState(GestureRecognizerState state) {
    // Waiters hear only of the first decision. Possible to Began informs them; Began to Changed
    // does not, nor does a reset.
    bool decided = state_ == GestureRecognizerState::Possible && (state == GestureRecognizerState::Failed || isRecognizedState(state));
    state_ = state;
    if (decided) {
        // Works on a copy, since the callbacks can run actions that change the requirement lists.
        // Waiters are settled before this recogniser's own actions run.
        auto waiting = waitingForMyFailure_;
        for (auto& weak : waiting)
            if (auto other = weak.lock()) other->requiredFailureDecided(*this);
    }
    if (state == GestureRecognizerState::Possible || state == GestureRecognizerState::Failed) return;
    // Copied so that an action may add another without upsetting the loop; the added one first
    // runs at the next state change.
    auto actions = actions_;
    for (const auto& action : actions) action(*this);
}

// Called by a required recogniser once it has failed or recognised. Example: a tap requires a long
// press to fail. On lift the tap's Ended is held; the long press then fails, calls this, and the
// tap's Ended is applied. Had the long press recognised, the tap would fail instead.
void GestureRecognizer::requiredFailureDecided(GestureRecognizer& other) {
    if (!heldState_) return;
    if (other.state_ != GestureRecognizerState::Failed) {
        heldState_.reset();
        applyState(GestureRecognizerState::Failed);
        return;
    }
    // One failure is not enough: every living requirement must have failed before the held state
    // is released.
    for (auto& weak : requiredToFail_) {
        auto required = weak.lock();
        if (required && required->state_ != GestureRecognizerState::Failed) return;
    }
    auto held = *heldState_;
    // Cleared before applying, because actions run inside applyState and may call setState again,
    // which must not find an old held state.
    heldState_.reset();
    applyState(held);
}

void GestureRecognizer::requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other) {
    // Requiring its own failure would leave a recogniser waiting for itself, so that request is
    // ignored.
    if (!other || other.get() == this) return;
    requiredToFail_.push_back(other);
    // The link is stored on both sides and must be removed on both. Weak pointers keep two linked
    // recognisers from keeping each other alive.
    other->waitingForMyFailure_.push_back(std::static_pointer_cast<GestureRecognizer>(shared_from_this()));
}

bool GestureRecognizer::requiresFailureOf(const GestureRecognizer& other) const {
    for (const auto& weak : requiredToFail_)
        if (weak.lock().get() == &other) return true;
    return false;
}

// Undoes both halves of the link, including repeated entries, and clears out expired pointers on
// the way.
void GestureRecognizer::removeFailureRequirement(const GestureRecognizer& other) {
    auto sameAs = [](const GestureRecognizer* target) {
        return [target](const std::weak_ptr<GestureRecognizer>& weak) {
            auto locked = weak.lock();
            return !locked || locked.get() == target;
        };
    };
    std::erase_if(requiredToFail_, sameAs(&other));
    auto& waiting = const_cast<GestureRecognizer&>(other).waitingForMyFailure_;
    std::erase_if(waiting, sameAs(this));
}

// Either delegate can allow the pair. A false or missing answer from one does not veto a true from
// the other.
bool GestureRecognizer::shouldRecognizeSimultaneouslyWith(GestureRecognizer& other) {
    if (auto delegate = this->delegate()) {
        auto answer = delegate->gestureRecognizerShouldRecognizeSimultaneouslyWith(*this, other);
        if (answer && *answer) return true;
    }
    if (auto delegate = other.delegate()) {
        auto answer = delegate->gestureRecognizerShouldRecognizeSimultaneouslyWith(other, *this);
        if (answer && *answer) return true;
    }
    return false;
}

// Writes the state directly instead of through setState, so no action runs, no waiter is told, and
// a held recognition is discarded.
void GestureRecognizer::reset() {
    state_ = GestureRecognizerState::Possible;
    heldState_.reset();
    touchesDown_ = 0;
}

bool GestureRecognizer::shouldReceiveTouch(const Touch& touch) {
    if (!enabled_) return false;
    auto delegate = this->delegate();
    return !delegate || delegate->gestureRecognizerShouldReceiveTouch(*this, touch);
}

Point PanGestureRecognizer::locationInView(const View* target) const {
    if (!target) return location_;
    return target->convertPointFromView(location_, nullptr);
}

void PanGestureRecognizer::setTranslationInView(Point translation, const View*) {
    // Folds the correction into offset_ so later moves continue from the new value. Example: after
    // a 30-point drag, setting 0 makes the offset -30; at 35 points from the start the translation
    // reads 5.
    offset_ = {offset_.x + translation.x - translation_.x, offset_.y + translation.y - translation_.y};
    translation_ = translation;
}

void PanGestureRecognizer::touchesBegan(const std::vector<Touch>& touches) {
    // The count already includes the fingers now landing. With a maximum of 1, a second finger
    // ends a pan under way and fails one that has not begun.
    if (numberOfTouches() > maximumNumberOfTouches) {
        setState(hasRecognized() ? GestureRecognizerState::Ended : GestureRecognizerState::Failed);
        return;
    }
    // Further allowed fingers do not move the start point of a pan being tracked.
    if (tracking_ || touches.empty()) return;
    tracking_ = true;
    start_ = location_ = touches.front().locationInWindow;
    translation_ = offset_ = velocity_ = {};
    lastTime_ = secondsNow();
}

void PanGestureRecognizer::touchesMoved(const std::vector<Touch>& touches) {
    if (!tracking_ || touches.empty()) return;
    Point p = touches.front().locationInWindow;
    double now = secondsNow();
    // Two moves at the same clock reading would divide by zero, so the former velocity stays.
    // Moving 5 points in 0.01 s gives 500 points per second. This must run before location_ and
    // lastTime_ take the new values.
    if (now > lastTime_) velocity_ = {(p.x - location_.x) / (now - lastTime_), (p.y - location_.y) / (now - lastTime_)};
    lastTime_ = now;
    location_ = p;
    translation_ = {p.x - start_.x + offset_.x, p.y - start_.y + offset_.y};
    if (state() == GestureRecognizerState::Possible) {
        // Distance is measured in a straight line: a move of (6, 8) is exactly 10 and begins the
        // pan, whose translation then already reads (6, 8).
        if (distance(p, start_) >= hysteresis) setState(GestureRecognizerState::Began);
        return;
    }
    if (hasRecognized()) setState(GestureRecognizerState::Changed);
}

void PanGestureRecognizer::touchesEnded(const std::vector<Touch>&) {
    if (!tracking_) return;
    if (hasRecognized())
        setState(GestureRecognizerState::Ended);
    else if (state() == GestureRecognizerState::Possible)
        setState(GestureRecognizerState::Failed);
}

void PanGestureRecognizer::touchesCancelled(const std::vector<Touch>&) {
    if (!tracking_) return;
    setState(hasRecognized() ? GestureRecognizerState::Cancelled : GestureRecognizerState::Failed);
}

void PanGestureRecognizer::reset() {
    GestureRecognizer::reset();
    tracking_ = false;
    translation_ = offset_ = velocity_ = {};
}

Point LongPressGestureRecognizer::locationInView(const View* target) const {
    if (!target) return location_;
    return target->convertPointFromView(location_, nullptr);
}

void LongPressGestureRecognizer::moveTo(GestureRecognizerState state, Point locationInWindow) {
    // The location is stored first because setState may run actions that read it.
    location_ = locationInWindow;
    setState(state);
}

void LongPressGestureRecognizer::touchesBegan(const std::vector<Touch>& touches) {
    if (down_ || touches.empty()) return;
    down_ = touches.front().locationInWindow;
    location_ = *down_;
    // The timer is not cancelled when the press ends; its captured number goes stale instead.
    // Example: press one takes 1, reset makes it 2, and press two takes 3, so the first timer
    // finds a mismatch and does nothing.
    uint64_t generation = ++pressGeneration_;
    // A weak pointer, so a pending timer does not keep the recogniser alive.
    std::weak_ptr<GestureRecognizer> weak = std::static_pointer_cast<GestureRecognizer>(shared_from_this());
    dispatch::Timer::scheduledTimer(minimumPressDuration, false, [weak, generation](dispatch::Timer&) {
        auto self = std::static_pointer_cast<LongPressGestureRecognizer>(weak.lock());
        if (!self || self->pressGeneration_ != generation || !self->down_) return;
        if (self->state() == GestureRecognizerState::Possible) self->setState(GestureRecognizerState::Began);
    });
}

void LongPressGestureRecognizer::touchesMoved(const std::vector<Touch>& touches) {
    if (!down_ || touches.empty()) return;
    location_ = touches.front().locationInWindow;
    if (state() == GestureRecognizerState::Possible) {
        // Movement is measured from the touch-down point, not the last position; exactly the
        // allowed distance is still accepted.
        if (distance(touches.front().locationInWindow, *down_) > allowableMovement) setState(GestureRecognizerState::Failed);
        return;
    }
    if (hasRecognized()) setState(GestureRecognizerState::Changed);
}

void LongPressGestureRecognizer::touchesEnded(const std::vector<Touch>&) {
    if (hasRecognized())
        setState(GestureRecognizerState::Ended);
    else if (down_ && state() == GestureRecognizerState::Possible)
        setState(GestureRecognizerState::Failed);
}

void LongPressGestureRecognizer::touchesCancelled(const std::vector<Touch>&) {
    if (hasRecognized())
        setState(GestureRecognizerState::Cancelled);
    else if (state() == GestureRecognizerState::Possible)
        setState(GestureRecognizerState::Failed);
}

void LongPressGestureRecognizer::reset() {
    GestureRecognizer::reset();
    down_.reset();
    ++pressGeneration_;
}

void TapGestureRecognizer::touchesBegan(const std::vector<Touch>& touches) {
    if (numberOfTouches() > 1) {
        setState(GestureRecognizerState::Failed);
        return;
    }
    if (!down_ && !touches.empty()) down_ = touches.front().locationInWindow;
}

void TapGestureRecognizer::touchesMoved(const std::vector<Touch>& touches) {
    // Once the tap has failed, moving back within range does not revive it, as the state is no
    // longer possible.
    if (down_ && !touches.empty() && state() == GestureRecognizerState::Possible && distance(touches.front().locationInWindow, *down_) > 10)
        setState(GestureRecognizerState::Failed);
}

void TapGestureRecognizer::touchesEnded(const std::vector<Touch>&) {
    // A tap goes from possible straight to ended, so its actions run once, after the delegate and
    // failure checks in setState.
    if (down_ && state() == GestureRecognizerState::Possible) setState(GestureRecognizerState::Ended);
}

void TapGestureRecognizer::touchesCancelled(const std::vector<Touch>&) {
    if (state() == GestureRecognizerState::Possible) setState(GestureRecognizerState::Failed);
}

void TapGestureRecognizer::reset() {
    GestureRecognizer::reset();
    down_.reset();
}

TouchDelivery::TouchDelivery(const std::shared_ptr<View>& view) {
    // Walking up from the touched view puts its own recognisers ahead of its ancestors', which
    // gives them the first chance to recognise. Those disabled now are left out for the whole
    // sequence.
    for (auto v = view; v; v = v->superview())
        for (auto& recognizer : v->gestureRecognizers())
            if (recognizer->isEnabled()) recognizers_.push_back(recognizer);
}

template <class F>
void TouchDelivery::deliver(const std::vector<Touch>& touches, F&& call) {
    auto participants = recognizers_;
    for (auto& recognizer : participants) {
        auto before = recognizer->state();
        // Only possible, began and changed recognisers go on receiving touches; failed, cancelled
        // and ended ones are passed over until their reset.
        if (before != GestureRecognizerState::Possible && !isRecognizedState(before)) continue;
        if (before == GestureRecognizerState::Ended) continue;
        recognizer->setNumberOfTouches(fingers_);
        call(*recognizer, touches);
        // Goes on only if this call brought the recognition. One whose recognition is held still
        // reads as possible and prevents nothing here.
        if (isRecognizedState(before) || !recognizer->hasRecognized()) continue;
        // Newly recognised: it may stop the others and the view's own tracking.
        if (recognizer->cancelsTouchesInView()) cancelsView_ = true;
        for (auto& other : recognizers_) {
            // Only undecided recognisers can be stopped; one that has already begun carries on
            // beside the new one.
            if (other == recognizer || other->state() != GestureRecognizerState::Possible) continue;
            if (recognizer->canPreventGestureRecognizer(*other) && other->canBePreventedByGestureRecognizer(*recognizer) &&
                !recognizer->shouldRecognizeSimultaneouslyWith(*other))
                other->setState(GestureRecognizerState::Failed);
        }
    }
}

void TouchDelivery::began(const std::vector<Touch>& touches) {
    // Runs for the first touch only. Refusing recognisers are removed for good, since later
    // fingers do not ask again.
    if (fingers_ == 0) {
        // A recogniser refusing the first touch sits the sequence out.
        std::vector<std::shared_ptr<GestureRecognizer>> taking;
        for (auto& recognizer : recognizers_)
            if (touches.empty() || recognizer->shouldReceiveTouch(touches.front())) taking.push_back(recognizer);
        recognizers_ = std::move(taking);
        for (auto& recognizer : recognizers_) {
            auto delegate = recognizer->delegate();
            if (!delegate) continue;
            for (auto& other : recognizers_) {
                // Requirements already in place are skipped, so sequenceWaits_ holds only those
                // added here and finishSequence leaves the lasting ones alone.
                if (other == recognizer || recognizer->requiresFailureOf(*other)) continue;
                auto answer = delegate->gestureRecognizerShouldRequireFailureOf(*recognizer, *other);
                if (!answer || !*answer) continue;
                recognizer->requireGestureRecognizerToFail(other);
                sequenceWaits_.emplace_back(recognizer, other);
            }
        }
    }
    // Raised before delivery so that the callbacks see the new fingers in numberOfTouches.
    fingers_ += touches.size();
    deliver(touches, [](GestureRecognizer& r, const std::vector<Touch>& t) { r.touchesBegan(t); });
}

void TouchDelivery::moved(const std::vector<Touch>& touches) {
    deliver(touches, [](GestureRecognizer& r, const std::vector<Touch>& t) { r.touchesMoved(t); });
}

void TouchDelivery::ended(const std::vector<Touch>& touches) {
    deliver(touches, [](GestureRecognizer& r, const std::vector<Touch>& t) { r.touchesEnded(t); });
    // Lowered after delivery, so the callbacks still count the lifting finger. The min stops the
    // unsigned count wrapping below zero if more touches end than began.
    fingers_ -= std::min(fingers_, touches.size());
    if (fingers_ == 0) finishSequence();
}

void TouchDelivery::cancelled(const std::vector<Touch>& touches) {
    deliver(touches, [](GestureRecognizer& r, const std::vector<Touch>& t) { r.touchesCancelled(t); });
    fingers_ -= std::min(fingers_, touches.size());
    if (fingers_ == 0) finishSequence();
}

// Removes the temporary waits before the resets, so that the recognisers start their next sequence
// with just their lasting requirements.
void TouchDelivery::finishSequence() {
    for (auto& [waiting, other] : sequenceWaits_) waiting->removeFailureRequirement(*other);
    sequenceWaits_.clear();
    for (auto& recognizer : recognizers_) recognizer->reset();
}

// Sets the reported values before the state, so actions read the new ones. The translation is
// taken as given, not worked out from the start point.
void PanGestureRecognizer::moveTo(GestureRecognizerState state, Point locationInWindow, Point translation, Point velocity) {
    location_ = locationInWindow;
    translation_ = translation;
    velocity_ = velocity;
    setState(state);
}

namespace {
std::mutex impactsMutex;
// Hands out a reference to the one shared list, so callers must hold impactsMutex while using it.
std::vector<ImpactFeedbackStyle>& recordedImpactStyles() {
    static std::vector<ImpactFeedbackStyle> recorded;
    return recorded;
}
}  // namespace

void ImpactFeedbackGenerator::impactOccurred() {
    std::lock_guard g(impactsMutex);
    recordedImpactStyles().push_back(style_);
}

std::vector<ImpactFeedbackStyle> ImpactFeedbackGenerator::recordedImpacts() {
    std::lock_guard g(impactsMutex);
    // Returns a copy made under the lock; later impacts or a clear do not alter it.
    return recordedImpactStyles();
}

void ImpactFeedbackGenerator::clearRecordedImpacts() {
    std::lock_guard g(impactsMutex);
    recordedImpactStyles().clear();
}

}  // namespace platform::ui
