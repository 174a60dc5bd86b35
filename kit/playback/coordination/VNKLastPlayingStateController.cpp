/*
 * Saves the identity of a play queue to the app settings and, in a later run, prepares it again in
 * the local player. init() loads the saved fields and makes a first attempt; server list updates,
 * content provider notifications and a retry timer make further ones. An attempt must pass the
 * guards in restoreLastPlayingPlayQueueIfPossible() before the queue goes to the player, whose
 * answer comes back in didPrepare(). The outcome there is success, a retry, forgetting the queue
 * or giving way to other playback. A background task opened in init() is closed when the outcome
 * is settled.
 */
#include "kit/playback/coordination/VNKLastPlayingStateController.h"

#include "kit/Foundation/VNKContentSource.h"
#include "kit/Foundation/VNKLocalizedString.h"
#include "kit/Foundation/VNKUtils.h"
#include "kit/model/VNKAppContext.h"
#include "kit/network/VNKVornConnection.h"
#include "kit/playback/queues/VNKPlayQueue.h"
#include "kit/playback/system/VNKPlayerBackgroundTaskManager.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Application.h"
#include "platform/log/LogFacility.h"
#include "platform/net/URLSession.h"

using platform::foundation::Application;
using platform::foundation::BackgroundTaskInvalid;
using platform::foundation::Value;

namespace {

std::optional<std::string> textOf(const Value& value) {
    if (const auto* text = value.string()) return *text;
    return std::nullopt;
}

Value valueOf(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

}  // namespace

// init() calls shared_from_this(), which needs a shared_ptr that already owns the object, so
// creation goes through here and the constructor just stores its arguments.
std::shared_ptr<VNKLastPlayingStateController>
VNKLastPlayingStateController::initWithAppSettingsPlayerManagerServerListControllerServerManagerContentProviderManager(
    std::shared_ptr<VNKAppSettings> appSettings, std::shared_ptr<VNKActivePlayerSource> playerManager,
    std::shared_ptr<VNKServerListController> serverListController, std::shared_ptr<VNKServerManager> serverManager,
    std::shared_ptr<platform::runtime::Object> contentProviderManager, AccountIdentifierProvider accountIdentifierProvider) {
    return vn::make<VNKLastPlayingStateController>(std::move(appSettings), std::move(playerManager), std::move(serverListController),
                                                   std::move(serverManager), std::move(contentProviderManager),
                                                   std::move(accountIdentifierProvider));
}

VNKLastPlayingStateController::VNKLastPlayingStateController(std::shared_ptr<VNKAppSettings> appSettings,
                                                             std::shared_ptr<VNKActivePlayerSource> playerManager,
                                                             std::shared_ptr<VNKServerListController> serverListController,
                                                             std::shared_ptr<VNKServerManager> serverManager,
                                                             std::shared_ptr<platform::runtime::Object> contentProviderManager,
                                                             AccountIdentifierProvider accountIdentifierProvider)
    : appSettings_(std::move(appSettings)),
      playerManager_(std::move(playerManager)),
      serverListController_(std::move(serverListController)),
      serverManager_(std::move(serverManager)),
      contentProviderManager_(std::move(contentProviderManager)),
      accountIdentifierProvider_(std::move(accountIdentifierProvider)) {}

void VNKLastPlayingStateController::init() {
    Object::init();
    backgroundTaskIdentifier_ = BackgroundTaskInvalid;
    shouldRestoreLastPlayingPlayQueue_ = true;
    startBackgroundTask();
    loadLastPlayingState();
    // Nothing to restore: the app is not kept alive in the background for nothing.
    if (!hasLastPlayingState()) endBackgroundTask();
    if (serverListController_) {
        serverListController_->setShouldActivateServers(false);
        // The delegate is set before the attempt below, so if the server is not connected yet, a
        // later server list update calls restoreLastPlayingPlayQueueIfPossible() again.
        serverListController_->setDelegate(std::static_pointer_cast<VNKServerListControllerDelegate>(
            std::static_pointer_cast<VNKLastPlayingStateController>(shared_from_this())));
    }
    restoreLastPlayingPlayQueueIfPossible();
}

VNKLastPlayingStateController::~VNKLastPlayingStateController() {
    if (backgroundTaskIdentifier_ == BackgroundTaskInvalid) return;
    // The expiration handler holds just a weak pointer and can do nothing once the controller is
    // gone, so a task still open has to be ended here.
    if (auto application = Application::sharedApplication()) application->endBackgroundTask(backgroundTaskIdentifier_);
}

// MARK: State

bool VNKLastPlayingStateController::hasContentSourceIdentifier() const {
    return lastPlayingDeviceIdentifier_ || lastPlayingContentProviderIdentifier_;
}

// A content type of 0 means nothing is saved. Repeat mode and account are not required: a queue
// without an account can still match a session without one.
bool VNKLastPlayingStateController::hasLastPlayingState() const {
    return hasContentSourceIdentifier() && lastPlayingContentType_ != 0 && lastPlayingPlayQueueID_;
}

// Judges the source found by the last updateLastPlayingContentSource(), so that call has to come
// first. A known server that is not online is not enough, and the attempt waits for a later
// trigger.
bool VNKLastPlayingStateController::hasEnoughDataOfLastPlayingState() const {
    if (!hasLastPlayingState() || !lastPlayingContentSource_) return false;
    auto device = std::dynamic_pointer_cast<VNKDeviceBase>(lastPlayingContentSource_->server());
    return device && device->state() == VNKDeviceState::Online;
}

std::optional<int64_t> VNKLastPlayingStateController::currentAccountIdentifier() const {
    return accountIdentifierProvider_ ? accountIdentifierProvider_() : std::nullopt;
}

// Compares two optionals: both empty match, 7 and 7 match, but 7 and empty do not. A queue saved
// without an account is therefore not restored once an account is signed in.
bool VNKLastPlayingStateController::belongsToCurrentAccount() const { return lastPlayingAccountIdentifier_ == currentAccountIdentifier(); }

void VNKLastPlayingStateController::loadLastPlayingState() {
    if (!appSettings_) return;
    lastPlayingDeviceIdentifier_ = textOf(appSettings_->objectForKey(VNKLastPlayingDeviceIdentifierKey, false));
    lastPlayingContentProviderIdentifier_ = textOf(appSettings_->objectForKey(VNKLastPlayingContentProviderIdentifierKey, false));
    lastPlayingPlayQueueID_ = textOf(appSettings_->objectForKey(VNKLastPlayingPlayQueueIdentifierKey, false));
    lastPlayingContentType_ = appSettings_->integerForKey(VNKLastPlayingPlayQueueContentTypeKey, false);
    lastPlayingRepeatMode_ = appSettings_->integerForKey(VNKLastPlayingPlayQueueRepeatModeKey, false);
    auto account = appSettings_->objectForKey(VNKLastPlayingAccountIdentifierKey, false);
    // A stored value that is not a number becomes no account, rather than account 0, which would
    // not match a session without an account.
    lastPlayingAccountIdentifier_ = account.isNumber() ? std::optional<int64_t>(account.intValue()) : std::nullopt;
}

// MARK: Saving and forgetting

void VNKLastPlayingStateController::savePlayQueue(const std::shared_ptr<VNKPlayQueue>& playQueue) {
    VN_LOG_INFO("Atempting to save PQ for later restoration 🎯");
    // Pictures are not remembered, and returning before the resets keeps an earlier music or video
    // queue saved.
    if (!playQueue || playQueue->contentType() == VNKContentTypeImage) return;
    // Both identifiers are cleared first so that at most one is set afterwards. Left in place, an
    // old device identifier would win over a new provider identifier in
    // updateLastPlayingContentSource().
    lastPlayingDeviceIdentifier_.reset();
    lastPlayingContentProviderIdentifier_.reset();
    auto source = playQueue->contentSource();
    // With another kind of source, or a server source without a device, both identifiers stay
    // empty and hasLastPlayingState() is false, so the queue is not restored.
    if (source && source->type() == VNKContentSourceTypeServer) {
        auto device = playQueue->device();
        if (device) lastPlayingDeviceIdentifier_ = device->identifier();
    } else if (source && source->type() == VNKContentSourceTypeMediaProvider) {
        lastPlayingContentProviderIdentifier_ = source->identifier();
    }
    lastPlayingPlayQueueID_ = playQueue->iden();
    lastPlayingContentType_ = playQueue->contentType();
    lastPlayingRepeatMode_ = playQueue->repeat();
    lastPlayingAccountIdentifier_ = currentAccountIdentifier();
    if (!appSettings_) return;
    appSettings_->setObjectForKey(valueOf(lastPlayingDeviceIdentifier_), VNKLastPlayingDeviceIdentifierKey, false);
    appSettings_->setObjectForKey(valueOf(lastPlayingContentProviderIdentifier_), VNKLastPlayingContentProviderIdentifierKey, false);
    appSettings_->setObjectForKey(valueOf(lastPlayingPlayQueueID_), VNKLastPlayingPlayQueueIdentifierKey, false);
    appSettings_->setObjectForKey(Value(lastPlayingContentType_), VNKLastPlayingPlayQueueContentTypeKey, false);
    appSettings_->setObjectForKey(Value(lastPlayingRepeatMode_), VNKLastPlayingPlayQueueRepeatModeKey, false);
    appSettings_->setObjectForKey(lastPlayingAccountIdentifier_ ? Value(*lastPlayingAccountIdentifier_) : Value(),
                                  VNKLastPlayingAccountIdentifierKey, false);
}

void VNKLastPlayingStateController::removeLastPlayingStateWithContentType(int64_t contentType) {
    // A call for one content type leaves a queue of another alone: with type 1 saved, a call for
    // type 2 returns here. With 0 in memory the call goes through whatever the type and clears the
    // settings.
    if (lastPlayingContentType_ != 0 && lastPlayingContentType_ != contentType) return;
    if (appSettings_) {
        for (const auto* key :
             {&VNKLastPlayingDeviceIdentifierKey, &VNKLastPlayingContentProviderIdentifierKey, &VNKLastPlayingPlayQueueIdentifierKey,
              &VNKLastPlayingPlayQueueContentTypeKey, &VNKLastPlayingPlayQueueRepeatModeKey, &VNKLastPlayingAccountIdentifierKey})
            appSettings_->setObjectForKey(Value(), *key, false);
    }
    lastPlayingDeviceIdentifier_.reset();
    lastPlayingContentProviderIdentifier_.reset();
    lastPlayingPlayQueueID_.reset();
    lastPlayingContentType_ = 0;
    lastPlayingRepeatMode_ = 0;
    lastPlayingAccountIdentifier_.reset();
}

// The flag is not cleared again, so this ends restoring for the life of the controller; a retry
// timer still running returns at the first guard. The saved state is kept.
void VNKLastPlayingStateController::cancel() {
    playQueueRestorationCancelled_ = true;
    endBackgroundTask();
}

// MARK: Restoring

void VNKLastPlayingStateController::updateLastPlayingContentSource() {
    if (lastPlayingDeviceIdentifier_)
        updateLastPlayingContentSourceFromServerManager();
    else if (lastPlayingContentProviderIdentifier_)
        updateLastPlayingContentSourceFromContentProvider();
}

void VNKLastPlayingStateController::updateLastPlayingContentSourceFromServerManager() {
    if (!serverManager_ || !lastPlayingDeviceIdentifier_) {
        lastPlayingContentSource_ = nullptr;
        return;
    }
    VNKDeviceManager::DevicePtr device;
    auto local = serverManager_->localDevice();
    auto localServer = std::dynamic_pointer_cast<VNKServerDevice>(local);
    if (localServer && localServer->identifier() == lastPlayingDeviceIdentifier_)
        device = local;
    else
        device = serverManager_->deviceWithIdentifier(*lastPlayingDeviceIdentifier_);
    // A device that is missing or not a VNKServerDevice casts to null and leaves no content
    // source, so hasEnoughDataOfLastPlayingState() refuses the attempt.
    auto server = std::dynamic_pointer_cast<VNKServerDevice>(device);
    lastPlayingContentSource_ = server ? std::static_pointer_cast<VNKContentSource>(server->defaultContentSource()) : nullptr;
}

// Media providers are not resolved: no provider manager is handed in, so such a queue stays saved
// but is not restored.
void VNKLastPlayingStateController::updateLastPlayingContentSourceFromContentProvider() {}

void VNKLastPlayingStateController::handleContentProvidersDidUpdateNotification() { restoreLastPlayingPlayQueueIfPossible(); }

void VNKLastPlayingStateController::serverListControllerDidUpdateServers(VNKServerListController&) {
    restoreLastPlayingPlayQueueIfPossible();
}

void VNKLastPlayingStateController::restoreLastPlayingPlayQueueIfPossible() {
    // Several triggers lead here, often with nothing to do. The flag is false while a queue is
    // being prepared, during the wait before a retry and after a final answer from the player.
    if (!shouldRestoreLastPlayingPlayQueue_ || playQueueRestorationCancelled_ || !hasLastPlayingState()) return;
    if (localPlayerHasOwnPlayback()) {
        // The server came back after the user started something in this launch: what plays now is
        // the user's choice, and preparing the old queue would replace or cancel it.
        VN_LOG_INFO("Play queue restoration was cancelled by other playback");
        // Cancels for good rather than just returning, so the old queue does not come up later
        // when this playback stops.
        cancel();
        return;
    }
    // Another account's state is skipped but not erased, and the check is made anew on each
    // attempt, so it can pass after that account signs in again.
    if (!belongsToCurrentAccount()) return;
    if (failedRestorationCount_ >= kMaximumFailedRestorations) return;
    updateLastPlayingContentSource();
    if (!hasEnoughDataOfLastPlayingState()) return;
    // Cleared before the asynchronous call, so a server list update arriving meanwhile does not
    // prepare the queue a second time. The retry timer in handleLoadPlayQueueError() sets it
    // again.
    shouldRestoreLastPlayingPlayQueue_ = false;
    VN_LOG_INFO(VNKStringWithFormat("Restoring play queue %@ (content type: %@, repeatMode: %@) from %@",
                                    {valueOf(lastPlayingPlayQueueID_), Value(lastPlayingContentType_), Value(lastPlayingRepeatMode_),
                                     valueOf(lastPlayingContentSource_->name())}));
    auto player = playerManager_ ? playerManager_->localPlayer() : nullptr;
    if (!player) {
        handleLoadPlayQueueError();
        return;
    }
    auto weak = weakSelf();
    // The answer is about this queue: playback started meanwhile may have saved another one.
    const std::string queueID = *lastPlayingPlayQueueID_;
    const int64_t contentType = lastPlayingContentType_;
    player->prepareToPlayWithPlayQueueIDContentTypeRepeatModeContentSourceAppContextCompletionHandler(
        queueID, contentType, lastPlayingRepeatMode_, lastPlayingContentSource_,
        VNKAppContext::nowPlayingContextWithContentType(contentType),
        [weak, queueID, contentType](const std::shared_ptr<VNKNetworkTask>&, const platform::ErrorPtr& error) {
            if (auto self = weak.lock()) self->didPrepare(error, queueID, contentType);
        });
}

bool VNKLastPlayingStateController::localPlayerHasOwnPlayback() const {
    auto player = playerManager_ ? playerManager_->localPlayer() : nullptr;
    if (!player) return false;
    // State is kept per content type, so each is asked. Pictures count here although they are not
    // saved, and loading counts before the state shows any playback.
    for (int64_t type : {VNKContentTypeAudio, VNKContentTypeVideo, VNKContentTypeImage}) {
        if (player->isLoadingContentWithType(type)) return true;
        auto state = player->stateWithContentType(type);
        if (state == VNKPlayerState::Playing || state == VNKPlayerState::Paused || state == VNKPlayerState::Buffering) return true;
    }
    return false;
}

// Runs when the player answers, with the queue identifier and type captured at the request.
// Cancellation is tested first because it is also an error and would otherwise end up in the retry
// below.
void VNKLastPlayingStateController::didPrepare(const platform::ErrorPtr& error, const std::string& queueID, int64_t contentType) {
    if (error && error->domain() == platform::net::URLErrorDomain && error->code() == platform::net::URLErrorCancelled) {
        // Something else was loaded into the player, or the user stopped it: what plays now is the
        // user's choice, and another attempt would put the old queue back over it.
        VN_LOG_INFO("Play queue restoration was cancelled by other playback");
        endBackgroundTask();
        return;
    }
    if (error) {
        VN_LOG_ERROR(VNKStringWithFormat("Couldn't prepare to play restored play queue. Error: %@", {Value(error->description())}));
        // A 404 means the server answered and has no such queue, so asking again is pointless.
        // Other errors may pass and go to the retry.
        if (error->domain() == VNKHTTPResponseErrorDomain && error->code() == 404) {
            VN_LOG_ERROR("Play queue not found. Play Queue estoration failed.");
            // Only the missing queue is forgotten, not one saved since the restore began.
            if (lastPlayingPlayQueueID_ == queueID && lastPlayingContentType_ == contentType)
                removeLastPlayingStateWithContentType(contentType);
            endBackgroundTask();
            return;
        }
        handleLoadPlayQueueError();
        return;
    }
    VN_LOG_INFO("Play queue restored successfully");
    endBackgroundTask();
    if (auto d = delegate()) d->lastPlayingStateControllerDidRestorePlayQueueWithContentType(contentType);
}

// Failures 1 to 5 each schedule another attempt after 10 seconds and the sixth gives up, so the
// waits add up to 50 seconds at most. A server list update does not reset the count.
void VNKLastPlayingStateController::handleLoadPlayQueueError() {
    // A server that keeps failing is not asked every ten seconds for the whole run: after a few
    // failures the state waits, still saved, for the next launch.
    if (++failedRestorationCount_ >= kMaximumFailedRestorations) {
        VN_LOG_ERROR(VNKStringWithFormat("Giving up restoring play queue %@ after %@ failures; it stays saved for the next launch",
                                         {valueOf(lastPlayingPlayQueueID_), Value(int64_t(failedRestorationCount_))}));
        endBackgroundTask();
        return;
    }
    auto weak = weakSelf();
    platform::dispatch::dispatchAfter(kRetryDelay, platform::dispatch::DispatchQueue::main(), [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Set when the delay has passed rather than at the failure, so server updates in between
        // cannot shorten the wait. If the server is offline by now, the flag stays true and the
        // next update tries again.
        self->shouldRestoreLastPlayingPlayQueue_ = true;
        self->restoreLastPlayingPlayQueueIfPossible();
    });
}

// MARK: Background task

void VNKLastPlayingStateController::startBackgroundTask() {
    // One task at a time: a second identifier would overwrite the first, which could then not be
    // ended.
    if (backgroundTaskIdentifier_ != BackgroundTaskInvalid) return;
    auto application = Application::sharedApplication();
    if (!application) return;
    VN_LOG_INFO("Starting PQ restoration background task...");
    auto weak = weakSelf();
    backgroundTaskIdentifier_ = application->beginBackgroundTaskWithNameExpirationHandler(VNKPlayerBackgroundTaskName, [weak] {
        // Switches to the main queue because the controller's state belongs to the main thread.
        // Expiry ends the task but does not cancel the restore.
        platform::dispatch::DispatchQueue::main()->async([weak] {
            auto self = weak.lock();
            if (!self) return;
            VN_LOG_INFO("PQ restoration background task is about to expire.");
            self->endBackgroundTask();
        });
    });
}

// Reached from init(), cancel(), didPrepare(), the last failure and expiry, in varying order, so a
// call without an open task does nothing.
void VNKLastPlayingStateController::endBackgroundTask() {
    if (backgroundTaskIdentifier_ == BackgroundTaskInvalid) return;
    if (auto application = Application::sharedApplication()) application->endBackgroundTask(backgroundTaskIdentifier_);
    backgroundTaskIdentifier_ = BackgroundTaskInvalid;
    VN_LOG_INFO("Ending PQ restoration background task...");
}
