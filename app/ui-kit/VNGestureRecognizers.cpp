#include "app/ui-kit/VNGestureRecognizers.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/runtime/Assert.h"

using namespace platform::ui;

// --- VNPressedGestureRecognizer ---

void VNPressedGestureRecognizer::touchesBegan(const std::vector<Touch>& touches) {
    GestureRecognizer::touchesBegan(touches);
    waitingToBegin_ = true;
    if (touchesBeganDelay == 0) {
        beginGesture();
        return;
    }
    std::weak_ptr<Object> weak = weak_from_this();
    platform::dispatch::RunLoop::main().performAfterDelay(shared_from_this(), "beginGesture", touchesBeganDelay, [weak] {
        if (auto self = std::static_pointer_cast<VNPressedGestureRecognizer>(weak.lock())) self->beginGesture();
    });
}

void VNPressedGestureRecognizer::beginGesture() {
    if (state() != GestureRecognizerState::Possible || !waitingToBegin_) return;
    waitingToBegin_ = false;
    setState(GestureRecognizerState::Began);
}

void VNPressedGestureRecognizer::touchesMoved(const std::vector<Touch>& touches) {
    GestureRecognizer::touchesMoved(touches);
    waitingToBegin_ = false;
    if (failsOnMove) setState(GestureRecognizerState::Failed);
}

void VNPressedGestureRecognizer::touchesEnded(const std::vector<Touch>& touches) {
    GestureRecognizer::touchesEnded(touches);
    waitingToBegin_ = false;
    setState(GestureRecognizerState::Ended);
}

void VNPressedGestureRecognizer::touchesCancelled(const std::vector<Touch>& touches) {
    GestureRecognizer::touchesCancelled(touches);
    waitingToBegin_ = false;
    setState(GestureRecognizerState::Cancelled);
}

void VNPressedGestureRecognizer::reset() {
    GestureRecognizer::reset();
    waitingToBegin_ = false;
    // A begin still pending belongs to the touch that just ended; left in place it would begin
    // the next touch before its own delay.
    platform::dispatch::RunLoop::main().cancelPerforms(static_cast<const platform::runtime::Object*>(this), "beginGesture");
}

// --- Tap bouncing ---

namespace {
const char kPressedRecognizerKey = 0;
const char kShrinkFactorKey = 0;
const char kBouncinessKey = 0;

std::optional<double> storedBounceNumber(const View& view, const void* key) {
    auto number = std::static_pointer_cast<double>(view.associatedValue(key));
    return number ? std::optional<double>(*number) : std::nullopt;
}
}  // namespace

std::shared_ptr<VNPressedGestureRecognizer> vnk_pressedGestureRecognizer(const View& view) {
    return std::static_pointer_cast<VNPressedGestureRecognizer>(view.associatedValue(&kPressedRecognizerKey));
}

std::optional<double> vn_shrinkFactor(const View& view) { return storedBounceNumber(view, &kShrinkFactorKey); }
std::optional<double> vn_bounciness(const View& view) { return storedBounceNumber(view, &kBouncinessKey); }

void vn_enableTapBouncing(const ViewPtr& view) { vn_enableTapBouncingWithShrinkFactorBounciness(view, double(0.9f), 0.5); }

void vn_enableTapBouncingWithShrinkFactorBounciness(const ViewPtr& view, double shrinkFactor, double bounciness) {
    if (!view) return;
    VNK_PARAMETER_ASSERT_TEXT(!vnk_pressedGestureRecognizer(*view), "!self.vnk_pressedGestureRecognizer");
    view->setAssociatedValue(&kShrinkFactorKey, std::make_shared<double>(shrinkFactor));
    view->setAssociatedValue(&kBouncinessKey, std::make_shared<double>(bounciness));
    std::weak_ptr<View> weak = view;
    auto recognizer = std::make_shared<VNPressedGestureRecognizer>([weak](GestureRecognizer& r) {
        if (auto target = weak.lock()) vn_viewWasTapped(*target, r);
    });
    recognizer->setCancelsTouchesInView(false);
    recognizer->touchesBeganDelay = 0;
    recognizer->failsOnMove = false;
    view->setAssociatedValue(&kPressedRecognizerKey, recognizer);
    view->addGestureRecognizer(recognizer);
}

void vn_disableTapBouncing(const ViewPtr& view) {
    if (!view) return;
    if (auto recognizer = vnk_pressedGestureRecognizer(*view)) view->removeGestureRecognizer(recognizer);
    view->setAssociatedValue(&kPressedRecognizerKey, nullptr);
}

void vn_viewWasTapped(View& view, GestureRecognizer& recognizer) {
    switch (recognizer.state()) {
        case GestureRecognizerState::Began: vn_shrinkBounce(view); break;
        case GestureRecognizerState::Ended:
        case GestureRecognizerState::Cancelled:
        case GestureRecognizerState::Failed: vn_restoreBounce(view); break;
        default: break;
    }
}

void vn_shrinkBounce(View& view) {
    auto scale = double(float(vn_shrinkFactor(view).value_or(0)));
    std::weak_ptr<View> weak = std::static_pointer_cast<View>(view.shared_from_this());
    View::animateWithDuration(
        0.1, 0, ViewAnimationOptionAllowUserInteraction,
        [weak, scale] {
            if (auto target = weak.lock()) target->setTransform(AffineTransform::makeScale(scale, scale));
        },
        nullptr);
}

void vn_restoreBounce(View& view) {
    auto damping = double(float(vn_bounciness(view).value_or(0)));
    std::weak_ptr<View> weak = std::static_pointer_cast<View>(view.shared_from_this());
    View::animateWithSpring(
        0.5, 0, damping, 0, ViewAnimationOptionAllowUserInteraction,
        [weak] {
            if (auto target = weak.lock()) target->setTransform(AffineTransform::identity());
        },
        nullptr);
}

// --- VNTapAndPanGestureRecognizer ---

void VNTapAndPanGestureRecognizer::touchesBegan(const std::vector<Touch>& touches) {
    GestureRecognizer::touchesBegan(touches);
    if (state() != GestureRecognizerState::Possible) return;
    if (!touches.empty()) keepTouch(touches.front());
    setState(numberOfTouches() < 2 ? GestureRecognizerState::Began : GestureRecognizerState::Failed);
}

// The touched view is this recogniser's own view or one inside it: kept here, it would keep the
// recogniser, and the view that holds it, alive for good.
void VNTapAndPanGestureRecognizer::keepTouch(const Touch& touch) {
    lastTouch_ = touch;
    lastTouch_.view.reset();
}

void VNTapAndPanGestureRecognizer::touchesMoved(const std::vector<Touch>& touches) {
    GestureRecognizer::touchesMoved(touches);
    if (state() == GestureRecognizerState::Failed || touches.empty()) return;
    previous_ = current_;
    auto target = view();
    current_ = touches.front().locationInView(target.get());
    keepTouch(touches.front());
    panDirection_ = current_.y == previous_.y ? 0 : current_.y > previous_.y ? 2 : 1;
    setState(GestureRecognizerState::Changed);
}

void VNTapAndPanGestureRecognizer::touchesEnded(const std::vector<Touch>& touches) {
    GestureRecognizer::touchesEnded(touches);
    setState(GestureRecognizerState::Ended);
}

void VNTapAndPanGestureRecognizer::touchesCancelled(const std::vector<Touch>& touches) {
    GestureRecognizer::touchesCancelled(touches);
    setState(GestureRecognizerState::Cancelled);
}

void VNTapAndPanGestureRecognizer::reset() {
    GestureRecognizer::reset();
    panDirection_ = 0;
    previous_ = current_ = {};
}

// --- VNAdvancedPanGestureController ---

void VNAdvancedPanGestureController::init() {
    Object::init();
    std::weak_ptr<Object> weak = weak_from_this();
    pan_ = std::make_shared<PanGestureRecognizer>([weak](GestureRecognizer& recognizer) {
        if (auto self = std::static_pointer_cast<VNAdvancedPanGestureController>(weak.lock())) self->handleGestureRecognizer(recognizer);
    });
    pan_->maximumNumberOfTouches = 1;
    pan_->setDelegate(std::static_pointer_cast<VNAdvancedPanGestureController>(shared_from_this()));
}

void VNAdvancedPanGestureController::setView(const ViewPtr& view) {
    if (view == view_) return;
    if (view_) view_->removeGestureRecognizer(pan_);
    view_ = view;
    if (view_) view_->addGestureRecognizer(pan_);
}

double VNAdvancedPanGestureController::now() {
    // The monotonic time of the shared clock: samples must not jump with the wall clock.
    return platform::dispatch::Clock::seconds(platform::dispatch::Clock::shared()->monotonic().time_since_epoch());
}

Point VNAdvancedPanGestureController::currentVelocityWithTranslation(Point translation) const {
    double dt = now() - prevTime_;
    if (dt == 0) return {0, 0};
    return {(translation.x - prevTranslate_.x) / dt, (translation.y - prevTranslate_.y) / dt};
}

void VNAdvancedPanGestureController::registerInitialTranslation(Point translation) {
    lastTime_ = prevTime_ = now();
    lastTranslate_ = prevTranslate_ = translation;
}

void VNAdvancedPanGestureController::registerOngoingTranslation(Point translation) {
    prevTime_ = lastTime_;
    prevTranslate_ = lastTranslate_;
    lastTime_ = now();
    lastTranslate_ = translation;
}

void VNAdvancedPanGestureController::handleGestureRecognizer(GestureRecognizer& recognizer) {
    auto keep = shared_from_this();
    Point translation = translationInView();
    if (recognizer.state() == GestureRecognizerState::Began) registerInitialTranslation(translation);
    if (recognizer.state() == GestureRecognizerState::Changed) registerOngoingTranslation(translation);
    if (auto delegate = this->delegate()) delegate->advancedPanGestureControllerDidUpdate(*this);
}

std::optional<bool> VNAdvancedPanGestureController::gestureRecognizerShouldBegin(GestureRecognizer&) {
    auto delegate = this->delegate();
    return delegate ? delegate->advancedPanGestureControllerShouldBegin(*this) : false;
}

std::optional<bool> VNAdvancedPanGestureController::gestureRecognizerShouldRecognizeSimultaneouslyWith(GestureRecognizer&,
                                                                                                       GestureRecognizer& other) {
    auto delegate = this->delegate();
    return delegate ? delegate->advancedPanGestureControllerShouldRecognizeSimultaneouslyWithGestureRecognizer(*this, other) : false;
}

// --- VNHitTestSnitchView ---

ViewPtr VNHitTestSnitchView::hitTest(Point point) {
    if (bounds().containsPoint(point))
        if (auto delegate = this->delegate()) delegate->hitTestSnitchViewWasHit(*this);
    return View::hitTest(point);
}
