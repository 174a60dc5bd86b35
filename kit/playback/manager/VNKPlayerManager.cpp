/*
 * Moves playback between a local player and remote ones, as a device manager whose selected device
 * is the active player. A switch goes through selectDevice, a decision by the delegate if the
 * previous player has content, the base class's selection in finishSelection, and last a follow-up
 * that moves or stops the old content. A flag lets one switch run at a time, and a generation
 * number raised when user data unloads voids the answers and completions of earlier switches.
 * Events from players are relayed to the delegate, and those that need an answer get a default one
 * when no delegate is set.
 */
#include "kit/playback/manager/VNKPlayerManager.h"

#include "kit/model/VNKAppContext.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "kit/servers/VNKServer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// For log lines only. The numbers agree with kVideo, kAudio and kPhoto below; any other value, 0
// for example, reads as "unknown".
std::string contentTypeText(int64_t contentType) {
    switch (contentType) {
        case 1: return "video";
        case 2: return "audio";
        case 3: return "photo";
        default: return "unknown";
    }
}

std::string errorText(const platform::ErrorPtr& error) { return error ? error->localizedDescription() : std::string("(null)"); }

constexpr int64_t kVideo = 1, kAudio = 2, kPhoto = 3;

// Stops photo, video and audio, in that order, as a move to another player.
void stopAllContent(const std::shared_ptr<VNKPlayer>& player) {
    // Callers pass the result of a dynamic cast, which is null for a device that is not a player.
    if (!player) return;
    // Each type gets its own stop, whether or not it is playing. No completion is passed, so
    // nothing here learns when a stop has finished.
    for (int64_t type : {kPhoto, kVideo, kAudio})
        player->stopWithContentTypeReasonCompletionHandler(type, VNKPlaybackStopReason::Cast, nullptr);
}

}  // namespace

// The base class is initialised before the members, so localDevice is copied into it and moved
// only into localPlayer_. Moving it in the base's arguments would leave localPlayer_ null.
VNKPlayerManager::VNKPlayerManager(std::string name, std::shared_ptr<VNKStorageController> storageController,
                                   std::shared_ptr<VNKRemoteControlServerProvider> remoteControlServerProvider,
                                   std::shared_ptr<VNKRemoteControlRouter> remoteControlRouter,
                                   std::vector<std::shared_ptr<VNKResourceController>> resourceControllers,
                                   std::shared_ptr<VNKDeviceProvider> deviceProvider, std::shared_ptr<VNKPlayer> localDevice,
                                   std::shared_ptr<VNKServiceAdvertizer> serviceAdvertizer, std::shared_ptr<VNKServerManager> serverManager,
                                   std::shared_ptr<VNKCloudDevice> cloud)
    : VNKDeviceManager(std::move(name), std::move(storageController), std::move(resourceControllers), std::move(deviceProvider),
                       localDevice, std::move(serviceAdvertizer)),
      remoteControlServerProvider_(std::move(remoteControlServerProvider)),
      remoteControlRouter_(std::move(remoteControlRouter)),
      serverManager_(std::move(serverManager)),
      cloud_(std::move(cloud)),
      localPlayer_(std::move(localDevice)) {}

VNKPlayerManager::~VNKPlayerManager() = default;

void VNKPlayerManager::init() {
    // The base comes first, because choosing the local player uses its selection and its stored
    // preference.
    VNKDeviceManager::init();
    selectLocalPlayer();
    configureEventSourceHandler();
}

std::shared_ptr<VNKPlayerManagerDelegate> VNKPlayerManager::playerManagerDelegate() const {
    // The lock covers only the copy. Callers get a strong pointer and call the delegate with the
    // lock released, so the delegate stays alive during the call and may replace itself from
    // inside it.
    std::lock_guard lock(delegateMutex_);
    return playerManagerDelegate_.lock();
}

void VNKPlayerManager::setPlayerManagerDelegate(std::weak_ptr<VNKPlayerManagerDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    playerManagerDelegate_ = std::move(delegate);
}

// Null when nothing is selected and also when the selected device is not a VNKPlayer.
std::shared_ptr<VNKPlayer> VNKPlayerManager::activePlayer() const { return std::dynamic_pointer_cast<VNKPlayer>(selectedDevice()); }

// Null when the device given to the constructor is another kind of player. Selection uses
// localPlayer_ directly and does not depend on this cast.
std::shared_ptr<VNKLocalPlayer> VNKPlayerManager::localPlayer() const { return std::dynamic_pointer_cast<VNKLocalPlayer>(localPlayer_); }

Value VNKPlayerManager::valueForKey(const std::string& key) const {
    if (key == "activePlayer") return Value(std::static_pointer_cast<platform::runtime::Object>(activePlayer()));
    // Gives the stored player without the cast in localPlayer(), so it can hold a value where that
    // method returns null.
    if (key == "localPlayer") return Value(std::static_pointer_cast<platform::runtime::Object>(localPlayer_));
    return VNKDeviceManager::valueForKey(key);
}

void VNKPlayerManager::didChangeValueForKey(const std::string& key) {
    VNKDeviceManager::didChangeValueForKey(key);
    // activePlayer is computed from selectedDevice and has no setter of its own, so its observers
    // are told here whenever the selection changes.
    if (key == "selectedDevice") {
        willChangeValueForKey("activePlayer");
        VNKDeviceManager::didChangeValueForKey("activePlayer");
    }
}

// MARK: Selection

void VNKPlayerManager::selectLocalPlayer() {
    // Stores the preference and then selects. Where only the selection should change, selectDevice
    // is called on its own, as after a user change.
    preferLocalPlayer();
    selectDevice(localPlayer_, VNKDeviceSelectionReason::Picker, nullptr);
}

void VNKPlayerManager::preferLocalPlayer() {
    // With no local player, or one without an identifier, the earlier preference stays as it was.
    if (auto identifier = localPlayer_ ? localPlayer_->deviceIdentifier() : std::nullopt)
        setValueForKey(Value(*identifier), "preferredDeviceIdentifier");
}

// Every state but Unknown and Stopped counts as content, so a switch can ask about a player that
// is not actively running. A device that is not a player, or a null one, has no content.
bool VNKPlayerManager::isPlayerPlayingContentWithType(const DevicePtr& device, int64_t contentType) {
    auto player = std::dynamic_pointer_cast<VNKPlayer>(device);
    if (!player) return false;
    auto state = player->stateWithContentType(contentType);
    return state != VNKPlayerState::Unknown && state != VNKPlayerState::Stopped;
}

void VNKPlayerManager::selectDevice(DevicePtr device, VNKDeviceSelectionReason reason, Completion completion) {
    // During a user change the base selects directly: no question to the delegate, no switching
    // flag and no hand-over of content.
    if (isSwitchingUser()) return VNKDeviceManager::selectDevice(std::move(device), reason, std::move(completion));
    // A null device stands for the local player, so clearing the selection through this method
    // returns to it.
    DevicePtr target = device ? std::move(device) : DevicePtr(localPlayer_);
    DevicePtr previous = selectedDevice();
    // A request made during a switch is dropped, not queued. If a move from A to B awaits its
    // answer and C is requested, C's completion runs at once and the move to B goes on.
    if (target == previous || isSwitchingPlayer()) {
        if (completion) completion();
        return;
    }
    // A player that left the list a moment ago: nothing to ask about or hand over to.
    if (hasRemovedDevice(target)) {
        VN_LOG_INFO("Not switching to " + target->deviceDescriptor()->description() + ": it is no longer available");
        if (completion) completion();
        return;
    }
    // Stays up while the delegate decides, which may take as long as a user does. It is lowered
    // when the base's selection completes or when the user's data unloads.
    setSwitchingPlayer(true);
    // Copied now and compared in the callbacks. If it was 4 here and an unload has raised it to 5,
    // the answer belongs to the earlier user.
    const uint64_t generation = switchGeneration_;
    const bool video = isPlayerPlayingContentWithType(previous, kVideo);
    const bool audio = isPlayerPlayingContentWithType(previous, kAudio);
    const bool photo = isPlayerPlayingContentWithType(previous, kPhoto);
    // Nothing plays, so there is nothing to ask. The completion is passed both as follow-up and as
    // refusal; only one of the two runs.
    if (!video && !audio && !photo) return finishSelection(target, reason, false, generation, completion, completion);

    auto previousPlayer = std::dynamic_pointer_cast<VNKPlayer>(previous);
    std::weak_ptr<VNKPlayerManager> weak = selfManager();
    // Shared because std::function copies its captures: every copy of the decision must see the
    // same flag for a second answer to be noticed.
    auto decided = std::make_shared<std::atomic<bool>>(false);
    VNKPlayerManagerDelegate::DecisionBlock decision = [weak, decided, target, reason, previousPlayer, video, photo, generation,
                                                        completion](bool continuePlayback) {
        if (decided->exchange(true)) {
            VN_LOG_WARNING("The decision of a player switch was given twice; the second is ignored");
            return;
        }
        auto manager = weak.lock();
        if (!manager) return;
        // The user who was asked has gone: the new one starts on the local player, and what the
        // old one played is not moved or stopped on their word.
        if (manager->switchGeneration_ != generation) {
            VN_LOG_INFO("Ignoring the answer to a player switch asked before the user changed");
            // The caller still hears that its request is over. The switching flag is left alone,
            // since the unload has lowered it and a later switch may have raised it again.
            if (completion) completion();
            return;
        }
        Completion followUp;
        if (!continuePlayback) {
            followUp = [previousPlayer, completion] {
                // Without a hand-over only a local previous player is stopped. A remote one goes
                // on playing by itself after the selection has left it.
                if (previousPlayer && previousPlayer->isLocalPlayer()) stopAllContent(previousPlayer);
                if (completion) completion();
            };
        } else {
            // Only one type moves, video before photo before audio. With a photo and music
            // playing, video is false and photo true, so type is kPhoto; the music is not moved
            // and ends when the old player is stopped.
            const int64_t type = video ? kVideo : photo ? kPhoto : kAudio;
            followUp = [weak, previousPlayer, type, completion] {
                auto manager = weak.lock();
                // Read when the follow-up runs, after the selection, so this is the player
                // switched to and not the one being left.
                auto next = manager ? manager->activePlayer() : nullptr;
                // Built from the previous player while it still has its content, so this must come
                // before stopAllContent.
                auto request =
                    previousPlayer ? VNKPlayerContentPlayRequest::create(previousPlayer, type, VNKAppContext::fallbackContext()) : nullptr;
                if (!next || !request) {
                    // Without a new player or a request nothing can be moved, yet the old player
                    // still stops and the caller still gets its completion.
                    stopAllContent(previousPlayer);
                    if (completion) completion();
                    return;
                }
                request->setStartType(VNKPlayRequestStartTypeResume);
                // Whatever the new player makes of it, the old one stops.
                next->playWithRequestCompletionHandler(request, [previousPlayer, completion](const auto&, const auto&) {
                    // Runs only once the new player has answered the request, so the old one is
                    // not stopped before that.
                    stopAllContent(previousPlayer);
                    if (completion) completion();
                });
            };
        }
        manager->finishSelection(target, reason, continuePlayback, generation, std::move(followUp), completion);
    };
    // A delegate that returns true takes on the duty to call the decision, at once or later; until
    // then other switches are dropped. If it calls the decision and still returns false, the false
    // given below is ignored as a second answer.
    auto delegate = playerManagerDelegate();
    const bool asked = delegate && delegate->playerManagerShouldContinuePlaybackFromPlayerInPlayerChangeReasonWithDecisionBlock(
                                       *this, previousPlayer, std::dynamic_pointer_cast<VNKPlayer>(target), reason, decision);
    // Nobody to ask: the switch goes on without moving anything rather than waiting for ever.
    if (!asked) decision(false);
}

void VNKPlayerManager::finishSelection(const DevicePtr& target, VNKDeviceSelectionReason reason, bool continuePlayback, uint64_t generation,
                                       Completion followUp, Completion refused) {
    // The callback runs either followUp or refused, not both. followUp belongs to a switch that
    // went through; refused just lets the caller finish, with no content moved or stopped.
    std::weak_ptr<VNKPlayerManager> weak = selfManager();
    VNKDeviceManager::selectDevice(target, reason, [weak, target, continuePlayback, generation, followUp = std::move(followUp), refused] {
        auto manager = weak.lock();
        if (!manager) return;
        // The user changed meanwhile: the selection that follows the change has replaced this
        // one, and a switch of the new user's may be under way.
        if (manager->switchGeneration_ != generation) {
            // The flag is not lowered on this path, as it may now belong to a switch of the new
            // user.
            if (refused) refused();
            return;
        }
        // Lowered before the delegate and the follow-up run, so either of them can start another
        // switch without having it dropped.
        manager->setSwitchingPlayer(false);
        // The player went while the user was asked: the one playing keeps its content, and no
        // hand-over goes to a player that is not there.
        if (manager->selectedDevice() != target && manager->hasRemovedDevice(target)) {
            // Reached only if the target is both unselected and removed. A target that did become
            // selected goes on to the hand-over even if it is marked as removed.
            if (refused) refused();
            return;
        }
        // The delegate hears of the new active player before the follow-up starts or stops any
        // content.
        if (auto delegate = manager->playerManagerDelegate())
            delegate->playerManagerDidChangeActivePlayerWillContinuePlayback(*manager, std::dynamic_pointer_cast<VNKPlayer>(target),
                                                                             continuePlayback);
        if (followUp) followUp();
    });
}

bool VNKPlayerManager::isRemoteControlEnabled() const {
    auto settings = serviceAdvertizerSettings();
    // Missing settings read as not allowed.
    return settings && settings->objectForSettingWithKeyPath(VNKAllowRemoteControlSettingKeyPath).boolValue();
}

Dictionary VNKPlayerManager::headersForServiceAdvertizer(VNKServiceAdvertizer& advertizer) {
    Dictionary headers = VNKDeviceManager::headersForServiceAdvertizer(advertizer);
    if (auto local = localPlayer()) {
        Dictionary own = local->headersForServiceAdvertizer(advertizer);
        // The local player's headers win over the base's for the same key: with a=1 and b=2 from
        // the base and b=3 from the player, the result is a=1 and b=3.
        for (const auto& key : own.allKeys()) headers.setObjectForKey(own.objectForKey(key), key);
    }
    return headers;
}

void VNKPlayerManager::storageControllerWillUnloadUserData(VNKStorageController& controller) {
    // A switch still waiting for its answer would drop the selection of the local player that
    // follows the change, leaving the new user with none.
    ++switchGeneration_;
    // Lowered before the base unloads, together with the raised generation: the flag lets the next
    // selection in, and the number keeps the old switch's callbacks from touching it.
    setSwitchingPlayer(false);
    VNKDeviceManager::storageControllerWillUnloadUserData(controller);
}

void VNKPlayerManager::storageControllerDidLoadUserData(VNKStorageController& controller) {
    VNKDeviceManager::storageControllerDidLoadUserData(controller);
    // The preference is stored at once, while the selection itself has to wait for the queue.
    preferLocalPlayer();
    // The leaving user's selection is cleared on the manager's queue, where the unload queued it.
    // Chosen before that clearing has run, the local player would still read as selected and be
    // kept, and then be cleared: the new user would have no player at all. It is chosen once the
    // queue is past the clearing, back on the main thread where switches are asked about. Only
    // chosen then, not preferred again: a player the new user picked meanwhile stays the preferred one.
    std::weak_ptr<VNKPlayerManager> weak = selfManager();
    auto main = mainThreadScheduler();
    // With no main scheduler to come back to, the local player is chosen directly.
    if (!main) return selectLocalPlayer();
    scheduler()->scheduleAsync([weak, main] {
        main->scheduleAsync([weak] {
            // Goes through the normal selectDevice, so it does nothing if the local player is
            // already selected or another switch is under way by then.
            if (auto manager = weak.lock()) manager->selectDevice(manager->localPlayer_, VNKDeviceSelectionReason::Picker, nullptr);
        });
    });
}

// MARK: Relayed player events

void VNKPlayerManager::playerWillLoadContentWithTypeMetadata(VNKPlayer& player, int64_t type,
                                                             const std::shared_ptr<VNKMetadata>& metadata) {
    if (auto d = playerManagerDelegate()) d->playerManagerPlayerWillLoadContentWithTypeMetadata(*this, player, type, metadata);
}

void VNKPlayerManager::playerWillStartPlayingContentWithType(VNKPlayer& player, int64_t type) {
    if (auto d = playerManagerDelegate()) d->playerManagerPlayerWillStartPlayingContentWithType(*this, player, type);
}

void VNKPlayerManager::playerDidFailToLoadPlayQueueWithErrorContentType(VNKPlayer& player, const platform::ErrorPtr& error, int64_t type) {
    // Logged before the delegate is looked up, so the error is recorded even if nobody listens.
    // The two error relays below do the same.
    VN_LOG_ERROR("Error loading Play Queue of type " + contentTypeText(type) + ": " + errorText(error));
    if (auto d = playerManagerDelegate()) d->playerManagerPlayerDidFailToLoadPlayQueueWithErrorContentType(*this, player, error, type);
}

void VNKPlayerManager::playerDidFailToLoadMetadataWithErrorContentType(VNKPlayer& player, const platform::ErrorPtr& error, int64_t type) {
    VN_LOG_ERROR("Error loading metadata of type " + contentTypeText(type) + ": " + errorText(error));
    if (auto d = playerManagerDelegate()) d->playerManagerPlayerDidFailToLoadMetadataWithErrorContentType(*this, player, error, type);
}

void VNKPlayerManager::playerDidReceivePlaybackErrorContentType(VNKPlayer& player, const platform::ErrorPtr& error, int64_t type) {
    VN_LOG_ERROR("Error playing media of type " + contentTypeText(type) + ": " + errorText(error));
    if (auto d = playerManagerDelegate()) d->playerManagerPlayerDidReceivePlaybackErrorContentType(*this, player, error, type);
}

void VNKPlayerManager::playerDidChangeRepeatModeToContentType(VNKPlayer& player, int64_t mode, int64_t type) {
    if (auto d = playerManagerDelegate()) d->playerManagerPlayerDidChangeRepeatModeToContentType(*this, player, mode, type);
}

void VNKPlayerManager::playerDidChangeToTimelineLocation(VNKPlayer& player, int64_t location) {
    if (auto d = playerManagerDelegate()) d->playerManagerPlayerDidChangeToTimelineLocation(*this, player, location);
}

std::optional<bool> VNKPlayerManager::playerShouldWaitForPostPlayActionWithPostPlayController(
    VNKPlayer& player, const std::shared_ptr<platform::runtime::Object>& controller) {
    auto d = playerManagerDelegate();
    auto answer = d ? d->playerManagerPlayerShouldWaitForPostPlayActionWithPostPlayController(*this, player, controller) : std::nullopt;
    // Both a missing delegate and a delegate that gives no answer end as false, so the player does
    // not wait.
    return answer.value_or(false);
}

void VNKPlayerManager::playerWillWaitForPostPlayActionWithPostPlayController(VNKPlayer& player,
                                                                             const std::shared_ptr<platform::runtime::Object>& controller) {
    if (auto d = playerManagerDelegate()) d->playerManagerPlayerWillWaitForPostPlayActionWithPostPlayController(*this, player, controller);
}

void VNKPlayerManager::playerContentTypeWillWaitForVASTAdPlaybackForAds(VNKPlayer& player, int64_t type,
                                                                        const platform::foundation::Array& ads) {
    // A delegate takes over the ads entirely, and the fallback below does not run. It is then the
    // delegate's part to tell the player that they are done.
    if (auto d = playerManagerDelegate()) return d->playerManagerPlayerContentTypeWillWaitForVASTAdPlaybackForAds(*this, player, type, ads);
    // Nobody here shows ads: the engine would wait for them for good, paused before its item.
    // Playback goes on as after ads that have played, once the engine has finished its start step.
    VN_LOG_INFO("No ad player: the pre-roll ads are passed over");
    // The player is held weakly until the main queue runs the block; if it has gone by then,
    // nothing is completed.
    std::weak_ptr<VNKPlayer> weak = std::static_pointer_cast<VNKPlayer>(player.shared_from_this());
    platform::dispatch::DispatchQueue::main()->async([weak, ads, type] {
        if (auto strong = weak.lock()) strong->completedVASTAdPlaybackForContentType(ads, type);
    });
}

void VNKPlayerManager::playerWillEvaluatePlayRequestWithEvaluator(VNKPlayer& player, VNKPlayRequestEvaluator& evaluator) {
    if (auto d = playerManagerDelegate()) d->playerManagerPlayerWillEvaluatePlayRequestWithEvaluator(*this, player, evaluator);
}

void VNKPlayerManager::playerDidEvaluatePlayRequestWithEvaluatorError(VNKPlayer& player, const std::shared_ptr<VNKPlayRequest>& request,
                                                                      VNKPlayRequestEvaluator& evaluator, const platform::ErrorPtr& error) {
    if (auto d = playerManagerDelegate())
        d->playerManagerPlayerDidEvaluatePlayRequestWithEvaluatorError(*this, player, request, evaluator, error);
}

void VNKPlayerManager::playerWantsToDowngradeSecurityForServerWithResponseHandler(VNKPlayer& player,
                                                                                  const std::shared_ptr<VNKServer>& server,
                                                                                  std::function<void(bool)> handler) {
    // The handler moves to the delegate, which then has to answer it; nothing here keeps a copy.
    if (auto d = playerManagerDelegate())
        return d->playerManagerPlayerWantsToDowngradeSecurityForServerWithResponseHandler(*this, player, server, std::move(handler));
    // Nobody to ask the user: the connection stays secure, as when the user cancels, rather than
    // leaving the player waiting for an answer that never comes.
    VN_LOG_INFO("No one to ask whether to allow an insecure connection: it is refused");
    if (handler) handler(false);
}

void VNKPlayerManager::playerIsUnableToDowngradeSecurityForServer(VNKPlayer& player, const std::shared_ptr<VNKServer>& server) {
    if (auto d = playerManagerDelegate()) d->playerManagerPlayerIsUnableToDowngradeSecurityForServer(*this, player, server);
}

// MARK: Remote players

void VNKPlayerManager::willAddDevice(const DevicePtr& device) {
    auto remote = std::dynamic_pointer_cast<VNKRemotePlayer>(device);
    // Other kinds of device are left with the delegates they have.
    if (!remote) return;
    // One manager fills both delegate roles: playback events arrive through the first, connection
    // events and server or port requests through the second. Being set before the device is added,
    // they are in place for its first events.
    auto self = std::static_pointer_cast<VNKPlayerManager>(shared_from_this());
    remote->setDelegate(std::weak_ptr<VNKPlayerDelegate>(std::static_pointer_cast<VNKPlayerDelegate>(self)));
    remote->setRemotePlayerDelegate(std::static_pointer_cast<VNKRemotePlayerDelegate>(self));
}

std::optional<int64_t> VNKPlayerManager::webServerPortForVornTimelineRequestsWithRemotePlayer(VNKDeviceBase&) {
    // Asks the device manager's delegate, which is separate from playerManagerDelegate. Without
    // one there is no port to give.
    auto d = delegate();
    return d ? d->webServerPortForDeviceManager(*this) : std::nullopt;
}

void VNKPlayerManager::remotePlayerServerForTimelineCompletionHandler(VNKDeviceBase&, const VNKRemoteTimeline& timeline,
                                                                      ServerCompletion completion) {
    // The followed player names the port: one that is no port is refused as a controller's is,
    // rather than a server made at an address nothing can be reached at.
    if (!remoteControlServerProvider_ || !VNKRemoteControlRouterUtils::isPortNumber(timeline.port)) {
        // A null server tells the player that there is none, so it is not left waiting.
        if (completion) completion(nullptr);
        return;
    }
    // An empty token is passed as no token at all, so the provider can tell a missing token from a
    // given one.
    remoteControlServerProvider_->serverWithIdentifierAddressPortProtocolTokenCompletionHandler(
        timeline.machineIdentifier, timeline.address, timeline.port, timeline.protocol,
        timeline.token.empty() ? std::nullopt : std::optional<std::string>(timeline.token), std::move(completion));
}

// A failed connection and a lost one are handled alike, and the error is not passed on.
void VNKPlayerManager::remotePlayerDidFailToConnectWithError(VNKDeviceBase& player, const platform::ErrorPtr&) {
    handleDisconnectedPlayer(player);
}

void VNKPlayerManager::remotePlayerDidDisconnectWithError(VNKDeviceBase& player, const platform::ErrorPtr&) {
    handleDisconnectedPlayer(player);
}

void VNKPlayerManager::handleDisconnectedPlayer(VNKDeviceBase& player) {
    auto active = selectedDevice();
    // Only the loss of the selected player changes the selection; one that fails while merely
    // listed is ignored. The pointers are compared, so it must be the very same object. The
    // Fallback reason lets the delegate tell this from a user's choice.
    if (active && active.get() == &player) selectDevice(localPlayer_, VNKDeviceSelectionReason::Fallback, nullptr);
}
