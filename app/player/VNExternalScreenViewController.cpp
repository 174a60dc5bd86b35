/*
 * Shows the local player's video over a black background. The constructor keeps the player only if
 * it is a VNKLocalPlayer, and loading the view then builds a playback view pinned to all four
 * edges.
 */
#include "app/player/VNExternalScreenViewController.h"

#include "kit/playback/local/VNKLocalPlayer.h"
#include "kit/playback/view/VNKVideoPlaybackView.h"
#include "kit/playback/view/VNKVideoPlaybackViewModel.h"
#include "platform/runtime/Assert.h"
#include "platform/ui/Color.h"

using platform::ui::LayoutAttribute;
using platform::ui::LayoutConstraint;
using platform::ui::LayoutRelation;

VNExternalScreenViewController::VNExternalScreenViewController(const std::shared_ptr<VNKPlayer>& localPlayer)
    : localPlayer_(std::dynamic_pointer_cast<VNKLocalPlayer>(localPlayer)) {}

void VNExternalScreenViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    view()->setBackgroundColor(platform::ui::Color::blackColor());
    configureVideoPlaybackView();
}

void VNExternalScreenViewController::configureVideoPlaybackView() {
    // The constructor's cast leaves null for another kind of player, and the screen then stays
    // plain black.
    VNK_ASSERT(localPlayer_, "self.localPlayer");
    if (!localPlayer_) return;
    auto container = view();
    auto playbackView = VNKVideoPlaybackView::initWithFrame(container->bounds());
    playbackView->setOverlayEnabled(true);
    // Otherwise the frame would become constraints of its own, competing with the four edge
    // constraints below.
    playbackView->setTranslatesAutoresizingMaskIntoConstraints(false);
    container->addSubview(playbackView);
    for (auto edge : {LayoutAttribute::Top, LayoutAttribute::Leading, LayoutAttribute::Bottom, LayoutAttribute::Trailing}) {
        LayoutConstraint::constraintWithItem(playbackView, edge, LayoutRelation::Equal, container, edge, 1, 0)->setActive(true);
    }
    playbackView->updateWithViewModel(VNKVideoPlaybackViewModel::initWithLocalPlayer(localPlayer_));
    // The container owns the playback view as its subview; this weak reference gives null once it
    // is gone.
    videoPlaybackView_ = playbackView;
}
