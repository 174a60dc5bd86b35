/*
 * Hosts a player layer that belongs to an engine, so the layer can be swapped or leave this view
 * while the view lives on. The view model's callbacks lead to two refreshes: an engine update
 * looks up the layer again, installs it if needed and then refreshes the overlay, while an item
 * change refreshes the overlay alone. Layout passes only reposition both. The overlay view is
 * created in init, which must run before a view model is set, because the refreshes use it
 * unchecked.
 */
#include "kit/playback/view/VNKVideoPlaybackView.h"

#include "kit/images/VNKImageRequest.h"
#include "kit/images/VNKImageViewAdditions.h"
#include "kit/model/VNKAuxiliaryModels.h"
#include "kit/model/VNKMetadata.h"
#include "kit/playback/engines/VNKVideoPlaybackEngine.h"
#include "kit/playback/local/VNKImagePlaybackEngine.h"
#include "platform/av/Player.h"
#include "platform/ui/Layer.h"

using platform::av::PlayerLayer;
using platform::ui::Rect;

namespace {

// The layer an engine shows now: a video engine's own, or the one of the video engine a photo
// queue plays its clips through. Other engines have none.
std::shared_ptr<PlayerLayer> currentPlayerLayerOfEngine(const std::shared_ptr<VNKPlaybackEngine>& engine) {
    // A null engine is fine: both casts yield null and the function returns null.
    if (auto video = std::dynamic_pointer_cast<VNKVideoPlaybackEngine>(engine)) return video->playerLayer();
    if (auto image = std::dynamic_pointer_cast<VNKImagePlaybackEngine>(engine))
        if (auto video = std::dynamic_pointer_cast<VNKVideoPlaybackEngine>(image->videoPlaybackEngine())) return video->playerLayer();
    return nullptr;
}

}  // namespace

std::shared_ptr<VNKVideoPlaybackView> VNKVideoPlaybackView::initWithFrame(Rect frame) {
    return createWithFrame<VNKVideoPlaybackView>(frame);
}

void VNKVideoPlaybackView::init() {
    View::init();
    overlayImageView_ = createWithFrame<platform::ui::ImageView>({});
    // Trilinear filtering keeps the picture smooth when it is drawn much smaller than its pixel
    // size.
    overlayImageView_->layer()->minificationFilter = "trilinear";
    vnk_setImageTranscodedSize(*overlayImageView_, VNKImageTranscodedSize128);
    overlayImageView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(overlayImageView_);
}

void VNKVideoPlaybackView::updateWithViewModel(const std::shared_ptr<VNKVideoPlaybackViewModelProtocol>& viewModel) {
    if (viewModel == viewModel_) return;
    // The old model is detached first so that its later changes no longer reach this view.
    if (viewModel_) viewModel_->setDelegate({});
    viewModel_ = viewModel;
    // A dynamic cast is needed because the delegate interface is a separate base class, not
    // derived from the object type that shared_from_this() returns.
    if (viewModel_) viewModel_->setDelegate(std::dynamic_pointer_cast<VNKVideoPlaybackViewModelDelegate>(shared_from_this()));
    // The new model already has an engine and an item, for which no callback will come, so they
    // are fetched now.
    updatePlayerLayer();
}

void VNKVideoPlaybackView::setOverlayEnabled(bool enabled) {
    if (enabled == overlayEnabled_) return;
    overlayEnabled_ = enabled;
    updateOverlay();
}

// Both sides must agree: the model says whether the item has an overlay, and this view's own
// switch, off at first, says whether it may appear.
bool VNKVideoPlaybackView::shouldShowOverlay() const { return viewModel_ && viewModel_->shouldShowOverlay() && overlayEnabled_; }
std::shared_ptr<VNKMetadata> VNKVideoPlaybackView::currentObject() const { return viewModel_ ? viewModel_->currentObject() : nullptr; }
std::shared_ptr<VNKOverlay> VNKVideoPlaybackView::currentObjectOverlay() const {
    return viewModel_ ? viewModel_->currentObjectOverlay() : nullptr;
}

bool VNKVideoPlaybackView::isReadyForDisplay() const { return playerLayer_ && playerLayer_->isReadyForDisplay(); }

double VNKVideoPlaybackView::videoAspectRatio() const {
    auto player = playerLayer_ ? playerLayer_->player() : nullptr;
    auto item = player ? player->currentItem() : nullptr;
    if (!item) return 0;
    // A presentation size of 1920 by 1080 gives about 1.78. The height is checked because an item
    // may have no size yet.
    const auto [width, height] = item->presentationSize();
    return height == 0 ? 0 : double(width) / double(height);
}

bool VNKVideoPlaybackView::isVideoZoomed() const {
    return playerLayer_ && playerLayer_->videoGravity() == platform::av::LayerVideoGravityResizeAspectFill;
}

void VNKVideoPlaybackView::toggleZoomMode() {
    if (!playerLayer_) return;
    playerLayer_->setVideoGravity(playerLayer_->videoGravity() == platform::av::LayerVideoGravityResizeAspect
                                      ? platform::av::LayerVideoGravityResizeAspectFill
                                      : platform::av::LayerVideoGravityResizeAspect);
}

void VNKVideoPlaybackView::layoutSubviews() {
    View::layoutSubviews();
    layoutOverlayImageView();
    layoutPlayerLayer();
}

void VNKVideoPlaybackView::updatePlayerLayer() {
    auto offered = currentPlayerLayerOfEngine(viewModel_ ? viewModel_->playbackEngine() : nullptr);
    // A layer has one superlayer at a time, so the same engine layer may meanwhile have moved to
    // another view. Only when it is still attached here is reinstalling skipped; otherwise it is
    // attached again below.
    if (playerLayer_ && playerLayer_ == offered && playerLayer_->superlayer() == layer()) {
        layoutPlayerLayer();
        updateOverlay();
        return;
    }
    if (playerLayer_) playerLayer_->removeFromSuperlayer();
    installPlayerLayer(offered);
    if (playerLayer_) {
        // Inserted below the overlay's layer, since adding it on top would let the video cover the
        // picture.
        layer()->insertSublayerBelow(playerLayer_, overlayImageView_->layer());
        layoutPlayerLayer();
    }
    updateOverlay();
}

void VNKVideoPlaybackView::installPlayerLayer(std::shared_ptr<PlayerLayer> layer) {
    // Ends the watch on the outgoing layer before the pointer changes, so its flag no longer
    // raises notifications from this view. A null layer leaves the view with no observation.
    readyForDisplayObservation_.invalidate();
    playerLayer_ = std::move(layer);
    if (!playerLayer_) return;
    std::weak_ptr<VNKVideoPlaybackView> weak = std::static_pointer_cast<VNKVideoPlaybackView>(shared_from_this());
    readyForDisplayObservation_ = playerLayer_->addObserverForKeyPath(
        "readyForDisplay", 0, [weak](const platform::runtime::ObjectPtr&, const std::string&, const platform::foundation::Dictionary&) {
            auto self = weak.lock();
            if (!self) return;
            // Passes the layer's change on as a change of this view's own key. The value is not
            // stored: observers get it from isReadyForDisplay(), which asks the layer.
            self->willChangeValueForKey("readyForDisplay");
            self->didChangeValueForKey("readyForDisplay");
        });
}

void VNKVideoPlaybackView::layoutPlayerLayer() {
    // A layer that now sits in another view must not be resized to this view's bounds.
    if (!playerLayer_ || playerLayer_->superlayer() != layer()) return;
    // The layer follows the view at once rather than animating into its new frame.
    platform::ui::Transaction::begin();
    platform::ui::Transaction::setDisableActions(true);
    // Bounds and not frame, because a sublayer is placed in its parent's own coordinates.
    playerLayer_->frame = layer()->bounds();
    platform::ui::Transaction::commit();
}

void VNKVideoPlaybackView::updateOverlay() {
    const bool show = shouldShowOverlay();
    overlayImageView_->setHidden(!show);
    // Past this point the overlay and the object are used without null checks, so
    // shouldShowOverlay() may be true only when both exist.
    if (!show) return;
    auto overlay = currentObjectOverlay();
    auto object = currentObject();
    // The image is requested at the overlay's own size, the same size the layout gives it.
    auto options = VNKImageRequestOptions::defaultOptionsWithTranscodedSize({double(overlay->width), double(overlay->height)});
    setImageWithURLStringContentSource(overlayImageView_, overlay->key, object->contentSource(), options);
    // The new item's overlay may differ in size or alignment, and no layout pass need follow an
    // item change.
    layoutOverlayImageView();
}

void VNKVideoPlaybackView::layoutOverlayImageView() {
    if (!shouldShowOverlay()) return;
    auto overlay = currentObjectOverlay();
    const Rect area = bounds();
    const double w = double(overlay->width), h = double(overlay->height);
    const std::string horizontal = overlay->alignHorizontal.value_or("");
    const std::string vertical = overlay->alignVertical.value_or("");
    // Centred unless an alignment says otherwise, so a missing or unknown value centres too and
    // the margins go unused. In a view 400 wide, an overlay 100 wide lands at 150; with margins of
    // 10 it lands at 10 for left and 290 for right.
    double x = (area.size.width - w) * 0.5;
    if (horizontal == "left")
        x = area.origin.x + double(overlay->marginLeft);
    else if (horizontal == "right")
        x = area.size.width - w - double(overlay->marginRight);
    // The vertical axis works alike and independently, so an overlay can be centred across and sit
    // at the bottom.
    double y = (area.size.height - h) * 0.5;
    if (vertical == "top")
        y = area.origin.y + double(overlay->marginTop);
    else if (vertical == "bottom")
        y = area.size.height - h - double(overlay->marginBottom);
    overlayImageView_->setFrame(Rect{{x, y}, {w, h}});
}
