#pragma once
// Follows the engine that last played video (or a photo queue's clips) on the local player and
// tells its delegate when that engine, or the item it plays, changes. The video views read the
// engine's layer and the item's image overlay through it. Used on the main thread.

#include "platform/base/Object.h"

#include <memory>

class VNKLocalPlayer;
class VNKMetadata;
class VNKOverlay;
class VNKPlaybackEngine;
class VNKVideoPlaybackViewModelProtocol;

class VNKVideoPlaybackViewModelDelegate {
public:
    virtual ~VNKVideoPlaybackViewModelDelegate() = default;
    virtual void videoPlaybackViewModelCurrentObjectDidChange(VNKVideoPlaybackViewModelProtocol&) {}
    virtual void videoPlaybackViewModelPlaybackEngineDidUpdate(VNKVideoPlaybackViewModelProtocol&) {}
};

// What a video view asks of its model.
class VNKVideoPlaybackViewModelProtocol {
public:
    virtual ~VNKVideoPlaybackViewModelProtocol() = default;
    virtual std::shared_ptr<VNKMetadata> currentObject() const = 0;
    virtual std::shared_ptr<VNKOverlay> currentObjectOverlay() const = 0;
    virtual std::shared_ptr<VNKVideoPlaybackViewModelDelegate> delegate() const = 0;
    virtual void setDelegate(std::weak_ptr<VNKVideoPlaybackViewModelDelegate> delegate) = 0;
    virtual std::shared_ptr<VNKPlaybackEngine> playbackEngine() const = 0;
    virtual bool shouldShowOverlay() const = 0;
};

class VNKVideoPlaybackViewModel : public platform::runtime::Object, public VNKVideoPlaybackViewModelProtocol {
    VN_CLASS(VNKVideoPlaybackViewModel, Object)

    explicit VNKVideoPlaybackViewModel(std::shared_ptr<VNKLocalPlayer> localPlayer) : localPlayer_(std::move(localPlayer)) {}
    static std::shared_ptr<VNKVideoPlaybackViewModel> initWithLocalPlayer(std::shared_ptr<VNKLocalPlayer> localPlayer);
    void init() override;

    const std::shared_ptr<VNKLocalPlayer>& localPlayer() const { return localPlayer_; }
    std::shared_ptr<VNKMetadata> currentObject() const override;
    std::shared_ptr<VNKOverlay> currentObjectOverlay() const override;
    std::shared_ptr<VNKVideoPlaybackViewModelDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKVideoPlaybackViewModelDelegate> delegate) override { delegate_ = std::move(delegate); }
    std::shared_ptr<VNKPlaybackEngine> playbackEngine() const override { return playbackEngine_; }
    // Stops watching the old engine and tells the delegate; the same engine again does nothing.
    void setPlaybackEngine(const std::shared_ptr<VNKPlaybackEngine>& engine);
    bool shouldShowOverlay() const override;

private:
    void observeEngine();

    std::shared_ptr<VNKLocalPlayer> localPlayer_;
    std::shared_ptr<VNKPlaybackEngine> playbackEngine_;
    std::weak_ptr<VNKVideoPlaybackViewModelDelegate> delegate_;
};
