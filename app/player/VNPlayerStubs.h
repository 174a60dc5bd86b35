#pragma once
// Least forms of the player's mini bar, its shadow and the cast bar item, kept to what the app's
// window tree calls; the player's own code replaces them in place.

#include "platform/ui/NavigationItem.h"
#include "platform/ui/View.h"

#include <memory>

class VNMiniPlayerView;

class VNMiniPlayerViewDelegate {
public:
    virtual ~VNMiniPlayerViewDelegate() = default;
    virtual void miniPlayerWasDraggedWithOffset(VNMiniPlayerView&, double /*offset*/) {}
    virtual void miniPlayerDidFinishDragging(VNMiniPlayerView&) {}
    virtual void miniPlayerViewDidStop(VNMiniPlayerView&) {}
    virtual void miniPlayerWasTapped(VNMiniPlayerView&) {}
};

class VNMiniPlayerView : public platform::ui::View {
    VN_CLASS(VNMiniPlayerView, View)

    std::shared_ptr<VNMiniPlayerViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNMiniPlayerViewDelegate> delegate) { delegate_ = std::move(delegate); }
    // The stop gesture has finished: playback stops and the delegate hears of it.
    void handleStopGestureDidFinish();
    int stopGestureCount() const { return stops_; }

private:
    std::weak_ptr<VNMiniPlayerViewDelegate> delegate_;
    int stops_ = 0;
};

// The thin shadow laid over the top edge of the mini player (its gradient comes with the player's
// views); its height is its own.
class VNMiniPlayerShadowView : public platform::ui::View {
    VN_CLASS(VNMiniPlayerShadowView, View)

    static constexpr double kHeight = 6;
    platform::ui::Size intrinsicContentSize() const override { return {-1, kHeight}; }
};

class VNCastBarButtonItem : public platform::ui::BarButtonItem {
    VN_CLASS(VNCastBarButtonItem, BarButtonItem)
    VNCastBarButtonItem();
    void simulateTapOnButton() { ++taps_; }
    int simulatedTaps() const { return taps_; }

private:
    int taps_ = 0;
};
