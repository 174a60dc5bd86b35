#pragma once
// Shows the video of the engine its view model follows: the engine's player layer as a sublayer
// of this view's layer, fitted or filling the frame, with the item's image overlay (a picture
// the server places over the video) in an image view above it. Used on the main thread.

#include "kit/playback/view/VNKVideoPlaybackViewModel.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

#include <memory>

namespace platform::av {
class PlayerLayer;
}

class VNKVideoPlaybackView : public platform::ui::View, public VNKVideoPlaybackViewModelDelegate {
    VN_CLASS(VNKVideoPlaybackView, View)

    static std::shared_ptr<VNKVideoPlaybackView> initWithFrame(platform::ui::Rect frame);
    void init() override;

    const std::shared_ptr<VNKVideoPlaybackViewModelProtocol>& viewModel() const { return viewModel_; }
    void updateWithViewModel(const std::shared_ptr<VNKVideoPlaybackViewModelProtocol>& viewModel);
    // The engine's layer while it is installed here.
    const std::shared_ptr<platform::av::PlayerLayer>& playerLayer() const { return playerLayer_; }
    const std::shared_ptr<platform::ui::ImageView>& overlayImageView() const { return overlayImageView_; }
    bool isOverlayEnabled() const { return overlayEnabled_; }
    void setOverlayEnabled(bool enabled);
    bool shouldShowOverlay() const;
    std::shared_ptr<VNKMetadata> currentObject() const;
    std::shared_ptr<VNKOverlay> currentObjectOverlay() const;

    // Key-value observers of "readyForDisplay" hear when the installed layer's flag changes.
    bool isReadyForDisplay() const;
    // Width over height of what the layer's player shows; 0 without an item or a height.
    double videoAspectRatio() const;
    bool isVideoZoomed() const;
    // Fit becomes fill; fill and stretch become fit.
    void toggleZoomMode();

    void layoutSubviews() override;
    void videoPlaybackViewModelCurrentObjectDidChange(VNKVideoPlaybackViewModelProtocol&) override { updateOverlay(); }
    void videoPlaybackViewModelPlaybackEngineDidUpdate(VNKVideoPlaybackViewModelProtocol&) override { updatePlayerLayer(); }

private:
    void updatePlayerLayer();
    void layoutPlayerLayer();
    void updateOverlay();
    void layoutOverlayImageView();
    void installPlayerLayer(std::shared_ptr<platform::av::PlayerLayer> layer);

    std::shared_ptr<VNKVideoPlaybackViewModelProtocol> viewModel_;
    std::shared_ptr<platform::av::PlayerLayer> playerLayer_;
    std::shared_ptr<platform::ui::ImageView> overlayImageView_;
    bool overlayEnabled_ = false;
    platform::runtime::ObservationToken readyForDisplayObservation_;
};
