#pragma once
// The whole screen of a second display: the local player's video, full size on black.

#include "platform/ui/ViewController.h"

#include <memory>

class VNKLocalPlayer;
class VNKPlayer;
class VNKVideoPlaybackView;

class VNExternalScreenViewController : public platform::ui::ViewController {
    VN_CLASS(VNExternalScreenViewController, ViewController)
    // Any other kind of player counts as none: only the local player's video can be shown here.
    explicit VNExternalScreenViewController(const std::shared_ptr<VNKPlayer>& localPlayer);

    const std::shared_ptr<VNKLocalPlayer>& localPlayer() const { return localPlayer_; }
    std::shared_ptr<VNKVideoPlaybackView> videoPlaybackView() const { return videoPlaybackView_.lock(); }

    void viewDidLoad() override;
    void configureVideoPlaybackView();

private:
    std::shared_ptr<VNKLocalPlayer> localPlayer_;
    std::weak_ptr<VNKVideoPlaybackView> videoPlaybackView_;
};
