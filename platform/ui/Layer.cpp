/*
 * Holds the layer tree, recorded drawing, the life of animations and nested transactions. An added
 * animation gets its begin time from the shared clock and a one-shot timer that ends it; between
 * the two, presentation values are computed from the clock on demand, never stored. Delegates are
 * called only after the animation list has been updated, so they may look at or change the layer
 * from their callbacks.
 */
#include "platform/ui/Layer.h"

#include "platform/dispatch/RunLoop.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace platform::ui {

double Animation::activeDuration() const {
    // A count of zero or less means one run. A duration of 0.25 with 3 repeats and autoreversing
    // gives 0.25 * 3 * 2 = 1.5 seconds.
    double repeats = repeatCount > 0 ? repeatCount : 1;
    // Returned early because a zero duration times infinity would be NaN.
    if (std::isinf(repeats)) return INFINITY;
    return duration * repeats * (autoreverses ? 2 : 1);
}

double MediaTimingFunction::solve(double t) const {
    t = std::clamp(t, 0.0, 1.0);
    if (name_ == Name::Linear) return t;
    // The cubic Bézier through (0, 0), (0.42, 0), (0.58, 1), (1, 1): find the curve parameter
    // whose x is t by bisection, then answer its y.
    auto bezier = [](double p1, double p2, double u) {
        double v = 1 - u;
        return 3 * v * v * u * p1 + 3 * v * u * u * p2 + u * u * u;
    };
    double lo = 0, hi = 1, u = t;
    // x grows with u, so each step can drop half of the interval; 60 halvings exhaust the
    // precision of a double. For t = 0.5 the search ends at u = 0.5, where y is also 0.5.
    for (int i = 0; i < 60; ++i) {
        u = (lo + hi) / 2;
        if (bezier(0.42, 0.58, u) < t)
            lo = u;
        else
            hi = u;
    }
    return bezier(0, 1, u);
}

std::shared_ptr<BasicAnimation> BasicAnimation::animationWithKeyPath(std::string keyPath) {
    auto animation = std::make_shared<BasicAnimation>();
    animation->keyPath = std::move(keyPath);
    return animation;
}

double BasicAnimation::valueAt(double elapsed, double model) const {
    double from = fromValue.value_or(model);
    // An explicit end value wins over a by-value; with neither, the animation runs towards the
    // model value.
    double to = toValue ? *toValue : byValue ? from + *byValue : model;
    if (duration <= 0) return to;
    double local = elapsed;
    // Wraps the time into the current repeat: with duration 2 and 3 repeats, 5 seconds gives local
    // 1 and fraction 0.5. At 6 seconds wrapping would give 0 and jump back to the start, so a
    // finished animation skips it.
    if (elapsed < activeDuration()) local = std::fmod(elapsed, duration);
    double fraction = std::clamp(local / duration, 0.0, 1.0);
    if (elapsed >= activeDuration()) fraction = 1;
    double eased = timingFunction ? timingFunction->solve(fraction) : fraction;
    return from + (to - from) * eased;
}

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) {
    if (!layer || layer.get() == this) return;
    // Detaching first keeps a layer in one list at a time; adding an existing sublayer again moves
    // it to the top.
    layer->removeFromSuperlayer();
    sublayers_.push_back(layer);
    layer->superlayer_ = std::static_pointer_cast<Layer>(shared_from_this());
}

void Layer::insertSublayerBelow(const std::shared_ptr<Layer>& layer, const std::shared_ptr<Layer>& sibling) {
    if (!layer || layer.get() == this) return;
    layer->removeFromSuperlayer();
    // Searched only after the removal, which may shift this same vector. With A, B, C, inserting C
    // below B first leaves A, B and then gives A, C, B.
    auto at = std::find(sublayers_.begin(), sublayers_.end(), sibling);
    if (!sibling || at == sublayers_.end()) at = sublayers_.begin();
    sublayers_.insert(at, layer);
    layer->superlayer_ = std::static_pointer_cast<Layer>(shared_from_this());
}

void Layer::removeFromSuperlayer() {
    auto parent = superlayer_.lock();
    superlayer_.reset();
    if (!parent) return;
    auto& list = parent->sublayers_;
    // Erasing may drop the last reference to this layer, so no member is touched afterwards.
    list.erase(std::remove_if(list.begin(), list.end(), [this](const std::shared_ptr<Layer>& l) { return l.get() == this; }), list.end());
}

void Layer::didChangeLayerKey(const std::string& key) {
    if (needsDisplayForKey(key)) needsDisplay = true;
}

void Layer::display() {
    GraphicsContext context;
    drawInContext(context);
    lastDrawing_ = context.operations();
    ++displayCount_;
    needsDisplay = false;
}

void Layer::displayIfNeeded() {
    if (needsDisplay || hasRunningDisplayAnimation()) display();
}

bool Layer::hasRunningDisplayAnimation() const {
    for (const auto& entry : animations_) {
        // Only basic animations name a key that can ask for redraws here; other kinds fail the
        // cast and are passed over.
        auto basic = std::dynamic_pointer_cast<BasicAnimation>(entry.animation);
        if (basic && needsDisplayForKey(basic->keyPath)) return true;
    }
    return false;
}

double Layer::presentationValueForKeyPath(const std::string& keyPath, double model) const {
    auto now = dispatch::Clock::shared()->monotonic();
    // Walks from the back, so the later entry wins when two animations share a key path.
    for (auto it = animations_.rbegin(); it != animations_.rend(); ++it) {
        auto basic = std::dynamic_pointer_cast<BasicAnimation>(it->animation);
        if (!basic || basic->keyPath != keyPath || !basic->beginTime) continue;
        double elapsed = dispatch::Clock::seconds(now - *basic->beginTime);
        // Covers the time between the clock passing the end and the timer removing the entry:
        // unless it fills forwards, an expired animation gives way to an earlier one or to the
        // model value.
        if (elapsed >= basic->activeDuration() && basic->fillMode != FillMode::Forwards) continue;
        return basic->valueAt(elapsed, model);
    }
    return model;
}

void Layer::removeAnimationForKey(const std::string& key) {
    if (auto animation = animationForKey(key)) finish(animation, false);
}

void Layer::addAnimationForKey(std::shared_ptr<Animation> animation, const std::string& key) {
    if (!animation) return;
    animation->beginTime = dispatch::Clock::shared()->monotonic();
    auto keyed = key.empty() ? animations_.end()
                             : std::find_if(animations_.begin(), animations_.end(), [&](const Entry& e) { return e.key == key; });
    if (keyed != animations_.end()) {
        // The new animation takes the old one's place in the list before the old delegate hears of
        // the stop.
        auto replaced = std::exchange(keyed->animation, animation);
        if (replaced->delegate) replaced->delegate->animationDidStop(*replaced, false);
    } else {
        animations_.push_back({key, animation});
    }
    if (animation->delegate) animation->delegate->animationDidStart(*animation);
    double active = animation->activeDuration();
    // An endless animation gets no timer and stays until it is removed or replaced.
    if (std::isinf(active)) return;
    // Weak references keep a pending timer from prolonging the life of the layer or the animation.
    std::weak_ptr<Layer> weakLayer = std::static_pointer_cast<Layer>(shared_from_this());
    std::weak_ptr<Animation> weakAnimation = animation;
    dispatch::Timer::scheduledTimer(active, false, [weakLayer, weakAnimation](dispatch::Timer&) {
        auto layer = weakLayer.lock();
        auto running = weakAnimation.lock();
        if (layer && running) layer->finish(running, true);
    });
}

void Layer::finish(const std::shared_ptr<Animation>& animation, bool finished) {
    auto it = std::find_if(animations_.begin(), animations_.end(), [&](const Entry& e) { return e.animation == animation; });
    // The timer of an animation already removed or replaced still fires and ends here, so its
    // delegate does not hear a second stop.
    if (it == animations_.end()) return;
    // Callers pass a shared_ptr of their own; a reference into animations_ would dangle after this
    // erase.
    animations_.erase(it);
    if (animation->delegate) animation->delegate->animationDidStop(*animation, finished);
}

std::shared_ptr<Animation> Layer::animationForKey(const std::string& key) const {
    if (key.empty()) return nullptr;
    for (const auto& entry : animations_)
        if (entry.key == key) return entry.animation;
    return nullptr;
}

std::vector<std::shared_ptr<Animation>> Layer::animations() const {
    std::vector<std::shared_ptr<Animation>> all;
    for (const auto& entry : animations_) all.push_back(entry.animation);
    return all;
}

void Layer::removeAllAnimations() {
    // Moved out first, so a delegate that adds an animation changes the layer's new list and not
    // the one being walked.
    auto gone = std::move(animations_);
    animations_.clear();
    for (auto& entry : gone)
        if (entry.animation->delegate) entry.animation->delegate->animationDidStop(*entry.animation, false);
}

namespace {
struct TransactionState {
    int depth = 0;
    bool disableActions = false;
    uint64_t commits = 0;
};
TransactionState& transactionState() {
    // Each thread has its own depth, flag and commit count, so a transaction begun on one thread
    // is invisible to the others.
    static thread_local TransactionState state;
    return state;
}
}  // namespace

void Transaction::begin() { ++transactionState().depth; }

void Transaction::commit() {
    auto& state = transactionState();
    // A commit without a begin is ignored, which keeps the depth from going negative.
    if (state.depth == 0) return;
    // After two begins the first commit only lowers the depth to 1; the second reaches 0, enables
    // actions again and counts one commit.
    if (--state.depth == 0) {
        state.disableActions = false;
        ++state.commits;
    }
}

void Transaction::setDisableActions(bool disable) { transactionState().disableActions = disable; }
bool Transaction::disableActions() { return transactionState().disableActions; }
int Transaction::depth() { return transactionState().depth; }
uint64_t Transaction::commitCount() { return transactionState().commits; }

}  // namespace platform::ui
