#pragma once
// The players the app can play on and the one that is active: this device's own player, the
// players other devices offer, and cast receivers. Selection, the device list and the remembered
// choice come from the device manager; this class adds the switch rules (ask the delegate whether
// playback moves, hand it over, stop the old player), the fall-back to the local player when the
// active remote player goes away, this device's LAN advertisement as a player while remote
// control is allowed, the relay of every player's events to one delegate, and the three ways
// remote-control traffic arrives (timeline posts, player commands, pub/sub commands).
//
// A main-thread object, except the web routes, which run on the web server's request threads.

#include "kit/playback/local/VNKLocalPlayer.h"
#include "kit/playback/queues/VNKPlayer.h"
#include "kit/remote/VNKRemoteControlRouter.h"
#include "kit/remote/VNKTimelineContainer.h"
#include "kit/remote/controller/VNKRemotePlayer.h"
#include "kit/servers/VNKDeviceManager.h"
#include "platform/net/WebServer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class VNKCloudDevice;
class VNKCompanionEventSourceMessageModel;
class VNKServer;
class VNKServerManager;
class VNKTimelineContainer;
class VNKWebRequestHandler;
class VNKWebServer;
class VNKPlayerManager;

// The app's player coordinator. Every method is optional: a BOOL question it does not answer
// counts as NO.
class VNKPlayerManagerDelegate {
public:
    using DecisionBlock = std::function<void(bool continuePlayback)>;
    virtual ~VNKPlayerManagerDelegate() = default;

    // Asked when the player being left plays something. The delegate calls `decision` once, at
    // any later time on the main thread; a second call is ignored. Returning false means the
    // delegate does not take the question, and the switch goes on at once without hand-over.
    virtual bool playerManagerShouldContinuePlaybackFromPlayerInPlayerChangeReasonWithDecisionBlock(
        VNKPlayerManager&, const std::shared_ptr<VNKPlayer>&, const std::shared_ptr<VNKPlayer>&, VNKDeviceSelectionReason, DecisionBlock) {
        return false;
    }
    virtual void playerManagerDidChangeActivePlayerWillContinuePlayback(VNKPlayerManager&, const std::shared_ptr<VNKPlayer>&, bool) {}

    // The players' own events, relayed with the manager first.
    virtual void playerManagerPlayerWillLoadContentWithTypeMetadata(VNKPlayerManager&, VNKPlayer&, int64_t,
                                                                    const std::shared_ptr<VNKMetadata>&) {}
    virtual void playerManagerPlayerWillStartPlayingContentWithType(VNKPlayerManager&, VNKPlayer&, int64_t) {}
    virtual void playerManagerPlayerDidFailToLoadPlayQueueWithErrorContentType(VNKPlayerManager&, VNKPlayer&, const platform::ErrorPtr&,
                                                                               int64_t) {}
    virtual void playerManagerPlayerDidFailToLoadMetadataWithErrorContentType(VNKPlayerManager&, VNKPlayer&, const platform::ErrorPtr&,
                                                                              int64_t) {}
    virtual void playerManagerPlayerDidReceivePlaybackErrorContentType(VNKPlayerManager&, VNKPlayer&, const platform::ErrorPtr&, int64_t) {}
    virtual void playerManagerPlayerDidChangeRepeatModeToContentType(VNKPlayerManager&, VNKPlayer&, int64_t, int64_t) {}
    virtual void playerManagerPlayerDidChangeToTimelineLocation(VNKPlayerManager&, VNKPlayer&, int64_t) {}
    virtual std::optional<bool> playerManagerPlayerShouldWaitForPostPlayActionWithPostPlayController(
        VNKPlayerManager&, VNKPlayer&, const std::shared_ptr<platform::runtime::Object>&) {
        return std::nullopt;
    }
    virtual void playerManagerPlayerWillWaitForPostPlayActionWithPostPlayController(VNKPlayerManager&, VNKPlayer&,
                                                                                    const std::shared_ptr<platform::runtime::Object>&) {}
    virtual void playerManagerPlayerContentTypeWillWaitForVASTAdPlaybackForAds(VNKPlayerManager&, VNKPlayer&, int64_t,
                                                                               const platform::foundation::Array&) {}
    virtual void playerManagerPlayerWillEvaluatePlayRequestWithEvaluator(VNKPlayerManager&, VNKPlayer&, VNKPlayRequestEvaluator&) {}
    virtual void playerManagerPlayerDidEvaluatePlayRequestWithEvaluatorError(VNKPlayerManager&, VNKPlayer&,
                                                                             const std::shared_ptr<VNKPlayRequest>&,
                                                                             VNKPlayRequestEvaluator&, const platform::ErrorPtr&) {}
    virtual void playerManagerPlayerWantsToDowngradeSecurityForServerWithResponseHandler(VNKPlayerManager&, VNKPlayer&,
                                                                                         const std::shared_ptr<VNKServer>&,
                                                                                         std::function<void(bool)>) {}
    virtual void playerManagerPlayerIsUnableToDowngradeSecurityForServer(VNKPlayerManager&, VNKPlayer&, const std::shared_ptr<VNKServer>&) {
    }
};

// The settings key that allows other devices to control this one.
inline const std::string VNKAllowRemoteControlSettingKeyPath = "localPlayer.allowRemoteControl";

class VNKPlayerManager : public VNKDeviceManager, public VNKPlayerDelegate, public VNKRemotePlayerDelegate {
    VN_CLASS(VNKPlayerManager, VNKDeviceManager)

    // Made through vn::make; init() selects the local player and listens for pub/sub commands.
    // The local device is this device's player (a VNKLocalPlayer in the app).
    VNKPlayerManager(std::string name, std::shared_ptr<VNKStorageController> storageController,
                     std::shared_ptr<VNKRemoteControlServerProvider> remoteControlServerProvider,
                     std::shared_ptr<VNKRemoteControlRouter> remoteControlRouter,
                     std::vector<std::shared_ptr<VNKResourceController>> resourceControllers,
                     std::shared_ptr<VNKDeviceProvider> deviceProvider, std::shared_ptr<VNKPlayer> localDevice,
                     std::shared_ptr<VNKServiceAdvertizer> serviceAdvertizer, std::shared_ptr<VNKServerManager> serverManager,
                     std::shared_ptr<VNKCloudDevice> cloud);
    void init() override;
    ~VNKPlayerManager() override;

    // MARK: Properties
    std::shared_ptr<VNKPlayerManagerDelegate> playerManagerDelegate() const;
    void setPlayerManagerDelegate(std::weak_ptr<VNKPlayerManagerDelegate> delegate);
    const std::shared_ptr<VNKRemoteControlServerProvider>& remoteControlServerProvider() const { return remoteControlServerProvider_; }
    const std::shared_ptr<VNKRemoteControlRouter>& remoteControlRouter() const { return remoteControlRouter_; }
    const std::shared_ptr<VNKServerManager>& serverManager() const { return serverManager_; }
    const std::shared_ptr<VNKCloudDevice>& cloud() const { return cloud_; }
    bool isSwitchingPlayer() const { return switchingPlayer_.load(); }
    void setSwitchingPlayer(bool switching) { switchingPlayer_ = switching; }

    // The selected device as a player: null while nothing is selected or the selected device is
    // no player (a stand-in made by a factory without the remote player's maker; see activeDevice).
    // Key-value observers of "activePlayer" are told after every change of "selectedDevice";
    // the main thread hears of it through VNKDeviceManagerSelectedDeviceDidChange.
    std::shared_ptr<VNKPlayer> activePlayer() const;
    DevicePtr activeDevice() const { return selectedDevice(); }
    std::shared_ptr<VNKLocalPlayer> localPlayer() const;

    // MARK: Selection
    // Main thread. Switches with the rules of the player manager: selecting the active player
    // completes at once, a switch while one waits is dropped (its completion runs at once), and
    // the delegate decides whether what plays moves to the new player. Nil selects the local player.
    void selectDevice(DevicePtr device, VNKDeviceSelectionReason reason, Completion completion = nullptr) override;
    void selectLocalPlayer();
    // True when the player's state for the type is neither unknown nor stopped (paused,
    // buffering and error count as playing).
    static bool isPlayerPlayingContentWithType(const DevicePtr& player, int64_t contentType);
    bool isRemoteControlEnabled() const;

    // MARK: Device manager
    std::vector<std::string> keyPathsForServiceAdvertizerSettings() const override { return {VNKAllowRemoteControlSettingKeyPath}; }
    platform::foundation::Dictionary headersForServiceAdvertizer(VNKServiceAdvertizer& advertizer) override;
    void storageControllerWillUnloadUserData(VNKStorageController& controller) override;
    void storageControllerDidLoadUserData(VNKStorageController& controller) override;
    platform::foundation::Value valueForKey(const std::string& key) const override;
    void didChangeValueForKey(const std::string& key) override;

    // MARK: Remote-control traffic
    // Registers the timeline route and the player command route; the web request handler of the
    // manager (`webRequestHandler`) calls it when the app hands it to the local web server.
    void configureRequestHandlerWithServer(const std::shared_ptr<VNKWebServer>& server);
    std::shared_ptr<VNKWebRequestHandler> webRequestHandler();
    void configureEventSourceHandler();
    void handleCompanionMessage(const std::shared_ptr<VNKCompanionEventSourceMessageModel>& message);
    // How long a timeline post waits for its player's activation before answering 503.
    void setTimelineActivationTimeout(double seconds) { timelineActivationTimeout_ = seconds; }

    // MARK: VNKPlayerDelegate
    void playerWillLoadContentWithTypeMetadata(VNKPlayer&, int64_t, const std::shared_ptr<VNKMetadata>&) override;
    void playerWillStartPlayingContentWithType(VNKPlayer&, int64_t) override;
    void playerDidFailToLoadPlayQueueWithErrorContentType(VNKPlayer&, const platform::ErrorPtr&, int64_t) override;
    void playerDidFailToLoadMetadataWithErrorContentType(VNKPlayer&, const platform::ErrorPtr&, int64_t) override;
    void playerDidReceivePlaybackErrorContentType(VNKPlayer&, const platform::ErrorPtr&, int64_t) override;
    void playerDidChangeRepeatModeToContentType(VNKPlayer&, int64_t, int64_t) override;
    void playerDidChangeToTimelineLocation(VNKPlayer&, int64_t) override;
    std::optional<bool> playerShouldWaitForPostPlayActionWithPostPlayController(VNKPlayer&,
                                                                                const std::shared_ptr<platform::runtime::Object>&) override;
    void playerWillWaitForPostPlayActionWithPostPlayController(VNKPlayer&, const std::shared_ptr<platform::runtime::Object>&) override;
    void playerContentTypeWillWaitForVASTAdPlaybackForAds(VNKPlayer&, int64_t, const platform::foundation::Array&) override;
    void playerWillEvaluatePlayRequestWithEvaluator(VNKPlayer&, VNKPlayRequestEvaluator&) override;
    void playerDidEvaluatePlayRequestWithEvaluatorError(VNKPlayer&, const std::shared_ptr<VNKPlayRequest>&, VNKPlayRequestEvaluator&,
                                                        const platform::ErrorPtr&) override;
    void playerWantsToDowngradeSecurityForServerWithResponseHandler(VNKPlayer&, const std::shared_ptr<VNKServer>&,
                                                                    std::function<void(bool)>) override;
    void playerIsUnableToDowngradeSecurityForServer(VNKPlayer&, const std::shared_ptr<VNKServer>&) override;

    void willAddDevice(const DevicePtr& device) override;
    // MARK: VNKRemotePlayerDelegate
    std::optional<int64_t> webServerPortForVornTimelineRequestsWithRemotePlayer(VNKDeviceBase&) override;
    void remotePlayerServerForTimelineCompletionHandler(VNKDeviceBase&, const VNKRemoteTimeline&, ServerCompletion completion) override;
    void remotePlayerDidFailToConnectWithError(VNKDeviceBase& player, const platform::ErrorPtr&) override;
    void remotePlayerDidDisconnectWithError(VNKDeviceBase& player, const platform::ErrorPtr&) override;

private:
    std::shared_ptr<VNKPlayerManager> selfManager() { return std::static_pointer_cast<VNKPlayerManager>(shared_from_this()); }
    void handleDisconnectedPlayer(VNKDeviceBase& player);
    // Makes the local player the preferred one, without selecting it.
    void preferLocalPlayer();
    void handleTimelineRequest(const platform::net::WebServerRequestPtr& request, const platform::net::WebServerCompletion& completion);
    platform::net::WebServerResponsePtr handlePlayerCommandRequest(const platform::net::WebServerRequestPtr& request);
    // `refused` runs in place of the follow-up when the target went away before it could be
    // selected, or the user changed since the switch began.
    void finishSelection(const DevicePtr& target, VNKDeviceSelectionReason reason, bool continuePlayback, uint64_t generation,
                         Completion followUp, Completion refused);

    const std::shared_ptr<VNKRemoteControlServerProvider> remoteControlServerProvider_;
    const std::shared_ptr<VNKRemoteControlRouter> remoteControlRouter_;
    const std::shared_ptr<VNKServerManager> serverManager_;
    const std::shared_ptr<VNKCloudDevice> cloud_;
    const std::shared_ptr<VNKPlayer> localPlayer_;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<VNKPlayerManagerDelegate> playerManagerDelegate_;
    std::atomic<bool> switchingPlayer_{false};
    // Moves on at each change of user: a switch begun before belongs to the user who left.
    std::atomic<uint64_t> switchGeneration_{0};
    double timelineActivationTimeout_ = 20.0;
    std::shared_ptr<VNKWebRequestHandler> webRequestHandler_;
    std::shared_ptr<void> eventSourceHandler_;
};
