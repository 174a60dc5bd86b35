#pragma once
// The players the player-selection screen shows: this device's, the remote ones and the selected
// one. It tells its delegate when that set changes, selects the player the user picks, and keeps
// the listed players in use (testing and holding their connections) only while it exists.
// Main thread.

#include "kit/playback/manager/VNKPlayerManager.h"
#include "platform/foundation/NotificationCenter.h"

#include <memory>
#include <vector>

class VNKPlayerListController;

class VNKPlayerListControllerDelegate {
public:
    virtual ~VNKPlayerListControllerDelegate() = default;
    virtual void playerListControllerDidUpdatePlayers(VNKPlayerListController&) {}
};

class VNKPlayerListController : public platform::runtime::Object {
    VN_CLASS(VNKPlayerListController, Object)
    using DevicePtr = VNKDeviceManager::DevicePtr;

    // Made through vn::make; nothing is activated until the first refresh or device change.
    explicit VNKPlayerListController(std::shared_ptr<VNKPlayerManager> playerManager);
    void init() override;

    std::shared_ptr<VNKPlayerListControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKPlayerListControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<VNKPlayerManager>& playerManager() const { return playerManager_; }
    VNKDeviceActivator& activator() const { return *activator_; }

    DevicePtr selectedPlayer() const { return playerManager_->selectedDevice(); }
    // The user's choice; the player manager decides whether playback moves.
    void setSelectedPlayer(const DevicePtr& player);
    std::shared_ptr<VNKLocalPlayer> localPlayer() const { return playerManager_->localPlayer(); }
    std::vector<DevicePtr> remotePlayers() const { return playerManager_->devices(); }

    void refresh();
    void activatePlayers();
    void updatePlayers();

private:
    const std::shared_ptr<VNKPlayerManager> playerManager_;
    const std::unique_ptr<VNKDeviceActivator> activator_;
    std::weak_ptr<VNKPlayerListControllerDelegate> delegate_;
    std::vector<platform::foundation::NotificationToken> observations_;
};
