#pragma once
// Touch handling the stock recognisers do not offer: a recogniser active while a finger is down
// (and tap bouncing built on it), one that begins at once and reports the vertical direction of
// every move, a pan owner that measures its own velocity over the last two samples, and a view
// that tells its delegate of every touch landing in it without taking the touch.

#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/View.h"

#include <memory>
#include <optional>
#include <vector>

// Begins `touchesBeganDelay` seconds after touch-down (at once for 0) and ends when the finger
// lifts; a finger lifted before the delay ends the gesture without a begin.
class VNPressedGestureRecognizer : public platform::ui::GestureRecognizer {
    VN_CLASS(VNPressedGestureRecognizer, GestureRecognizer)
    using GestureRecognizer::GestureRecognizer;

    double touchesBeganDelay = 0.15;
    bool failsOnMove = true;
    bool waitingToBegin() const { return waitingToBegin_; }

    void touchesBegan(const std::vector<platform::ui::Touch>& touches) override;
    void touchesMoved(const std::vector<platform::ui::Touch>& touches) override;
    void touchesEnded(const std::vector<platform::ui::Touch>& touches) override;
    void touchesCancelled(const std::vector<platform::ui::Touch>& touches) override;
    void reset() override;
    // Performs a pending begin.
    void beginGesture();

    bool canPreventGestureRecognizer(const platform::ui::GestureRecognizer&) const override { return false; }
    bool canBePreventedByGestureRecognizer(const platform::ui::GestureRecognizer&) const override { return true; }

private:
    bool waitingToBegin_ = false;
};

// Tap bouncing: the view shrinks while pressed and springs back on release. Enabling it twice
// is a programming error (logged); the second recogniser then replaces the stored one.
void vn_enableTapBouncing(const platform::ui::ViewPtr& view);
void vn_enableTapBouncingWithShrinkFactorBounciness(const platform::ui::ViewPtr& view, double shrinkFactor, double bounciness);
void vn_disableTapBouncing(const platform::ui::ViewPtr& view);
std::shared_ptr<VNPressedGestureRecognizer> vnk_pressedGestureRecognizer(const platform::ui::View& view);
// Absent until bouncing was first enabled; they stay when it is turned off.
std::optional<double> vn_shrinkFactor(const platform::ui::View& view);
std::optional<double> vn_bounciness(const platform::ui::View& view);
void vn_viewWasTapped(platform::ui::View& view, platform::ui::GestureRecognizer& recognizer);
void vn_shrinkBounce(platform::ui::View& view);
void vn_restoreBounce(platform::ui::View& view);

// Begins on a one-finger touch-down (two fingers fail it) and reports each move as a change with
// its vertical direction. The touch-down point is not recorded, so the first move compares with
// the origin.
class VNTapAndPanGestureRecognizer : public platform::ui::GestureRecognizer {
    VN_CLASS(VNTapAndPanGestureRecognizer, GestureRecognizer)
    using GestureRecognizer::GestureRecognizer;

    // 0 no vertical change, 1 up (y decreased), 2 down (y increased).
    int64_t panDirection() const { return panDirection_; }
    platform::ui::Point previousTouchLocation() const { return previous_; }
    platform::ui::Point currentTouchLocation() const { return current_; }
    // Where the finger last was (down or moved), in the coordinates of the given view.
    platform::ui::Point locationInView(const platform::ui::View* view) const { return lastTouch_.locationInView(view); }

    void touchesBegan(const std::vector<platform::ui::Touch>& touches) override;
    void touchesMoved(const std::vector<platform::ui::Touch>& touches) override;
    void touchesEnded(const std::vector<platform::ui::Touch>& touches) override;
    void touchesCancelled(const std::vector<platform::ui::Touch>& touches) override;
    void reset() override;

private:
    void keepTouch(const platform::ui::Touch& touch);

    int64_t panDirection_ = 0;
    platform::ui::Point previous_;
    platform::ui::Point current_;
    platform::ui::Touch lastTouch_;
};

class VNAdvancedPanGestureController;

class VNAdvancedPanGestureControllerDelegate {
public:
    virtual ~VNAdvancedPanGestureControllerDelegate() = default;
    virtual bool advancedPanGestureControllerShouldBegin(VNAdvancedPanGestureController& controller) = 0;
    virtual bool advancedPanGestureControllerShouldRecognizeSimultaneouslyWithGestureRecognizer(VNAdvancedPanGestureController& controller,
                                                                                                platform::ui::GestureRecognizer& other) = 0;
    virtual void advancedPanGestureControllerDidUpdate(VNAdvancedPanGestureController& controller) = 0;
};

// Owns a one-finger pan and keeps its last two translation samples, so the velocity is measured
// over the final stretch of the drag. Without a delegate the pan never begins.
class VNAdvancedPanGestureController : public platform::runtime::Object, public platform::ui::GestureRecognizerDelegate {
    VN_CLASS(VNAdvancedPanGestureController, Object)

    void init() override;
    std::shared_ptr<platform::ui::PanGestureRecognizer> panGestureRecognizer() const { return pan_; }
    platform::ui::ViewPtr view() const { return view_; }
    void setView(const platform::ui::ViewPtr& view);
    std::shared_ptr<VNAdvancedPanGestureControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VNAdvancedPanGestureControllerDelegate>& delegate) { delegate_ = delegate; }
    platform::ui::GestureRecognizerState state() const { return pan_->state(); }

    platform::ui::Point lastTranslate() const { return lastTranslate_; }
    platform::ui::Point prevTranslate() const { return prevTranslate_; }
    double lastTime() const { return lastTime_; }
    double prevTime() const { return prevTime_; }

    platform::ui::Point locationInView(const platform::ui::View* view) const { return pan_->locationInView(view); }
    platform::ui::Point translationInView(const platform::ui::View* view) const { return pan_->translationInView(view); }
    platform::ui::Point velocityInView(const platform::ui::View* view) const { return pan_->velocityInView(view); }
    platform::ui::Point translationInView() const { return pan_->translationInView(view_.get()); }
    platform::ui::Point currentVelocityInView() const { return currentVelocityWithTranslation(translationInView()); }
    // Points per second from the sample before the newest; (0, 0) when no time has passed.
    platform::ui::Point currentVelocityWithTranslation(platform::ui::Point translation) const;

    void handleGestureRecognizer(platform::ui::GestureRecognizer& recognizer);
    void registerInitialTranslation(platform::ui::Point translation);
    void registerOngoingTranslation(platform::ui::Point translation);

    std::optional<bool> gestureRecognizerShouldBegin(platform::ui::GestureRecognizer& recognizer) override;
    std::optional<bool> gestureRecognizerShouldRecognizeSimultaneouslyWith(platform::ui::GestureRecognizer& recognizer,
                                                                           platform::ui::GestureRecognizer& other) override;

    // Seconds on the shared clock, as the samples are timed.
    static double now();

private:
    std::shared_ptr<platform::ui::PanGestureRecognizer> pan_;
    platform::ui::ViewPtr view_;
    std::weak_ptr<VNAdvancedPanGestureControllerDelegate> delegate_;
    platform::ui::Point lastTranslate_, prevTranslate_;
    double lastTime_ = 0, prevTime_ = 0;
};

class VNHitTestSnitchView;

class VNHitTestSnitchViewDelegate {
public:
    virtual ~VNHitTestSnitchViewDelegate() = default;
    virtual void hitTestSnitchViewWasHit(VNHitTestSnitchView& view) = 0;
};

// Every hit test inside the bounds is reported (the platform may test one touch more than once);
// the answer is always the platform's own.
class VNHitTestSnitchView : public platform::ui::View {
    VN_CLASS(VNHitTestSnitchView, View)
    std::shared_ptr<VNHitTestSnitchViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VNHitTestSnitchViewDelegate>& delegate) { delegate_ = delegate; }
    platform::ui::ViewPtr hitTest(platform::ui::Point point) override;

private:
    std::weak_ptr<VNHitTestSnitchViewDelegate> delegate_;
};
