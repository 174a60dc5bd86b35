#include "platform/ui/Layer.h"

#include "platform/dispatch/RunLoop.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace platform::ui {

double Animation::activeDuration() const {
    double repeats = repeatCount > 0 ? repeatCount : 1;
    if (std::isinf(repeats)) return INFINITY;
    return duration * repeats * (autoreverses ? 2 : 1);
}

void Layer::addAnimationForKey(std::shared_ptr<Animation> animation, const std::string& key) {
    if (!animation) return;
    auto keyed = key.empty() ? animations_.end()
                             : std::find_if(animations_.begin(), animations_.end(), [&](const Entry& e) { return e.key == key; });
    if (keyed != animations_.end()) {
        auto replaced = std::exchange(keyed->animation, animation);
        if (replaced->delegate) replaced->delegate->animationDidStop(*replaced, false);
    } else {
        animations_.push_back({key, animation});
    }
    if (animation->delegate) animation->delegate->animationDidStart(*animation);
    double active = animation->activeDuration();
    if (std::isinf(active)) return;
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
    if (it == animations_.end()) return;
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
    static thread_local TransactionState state;
    return state;
}
}  // namespace

void Transaction::begin() { ++transactionState().depth; }

void Transaction::commit() {
    auto& state = transactionState();
    if (state.depth == 0) return;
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
