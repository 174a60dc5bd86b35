#include "platform/ui/GestureRecognizer.h"

#include "platform/ui/View.h"

#include <mutex>

namespace platform::ui {

Point Touch::locationInView(const View* target) const {
    if (!target) return locationInWindow;
    return target->convertPointFromView(locationInWindow, nullptr);
}

void GestureRecognizer::addAction(Action action) {
    if (action) actions_.push_back(std::move(action));
}

void GestureRecognizer::setState(GestureRecognizerState state) {
    state_ = state;
    if (state == GestureRecognizerState::Possible || state == GestureRecognizerState::Failed) return;
    auto keep = shared_from_this();
    auto actions = actions_;
    for (const auto& action : actions) action(*this);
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

void PanGestureRecognizer::moveTo(GestureRecognizerState state, Point locationInWindow, Point translation, Point velocity) {
    location_ = locationInWindow;
    translation_ = translation;
    velocity_ = velocity;
    setState(state);
}

namespace {
std::mutex impactsMutex;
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
    return recordedImpactStyles();
}

void ImpactFeedbackGenerator::clearRecordedImpacts() {
    std::lock_guard g(impactsMutex);
    recordedImpactStyles().clear();
}

}  // namespace platform::ui
