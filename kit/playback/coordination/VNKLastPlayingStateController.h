/*
 * Declares the controller that carries one play queue from one launch to the next, and the
 * delegate that hears when it is back. The settings keys mirror the lastPlaying fields: saving
 * writes both, and loading fills the fields again. Server list updates arrive through the
 * inherited delegate interface and start restore attempts, which the flags and the failure counter
 * at the end of the class hold back. The object must be owned by a shared_ptr, since its callbacks
 * hold it weakly through weakSelf().
 */
#pragma once
// Remembers the last music or video play queue that played on this device and, at the next
// launch, loads it back into the local player (without playing) once the server that holds it is
// connected. The state sits in the global settings, with the account it was saved under: another
// account signed in on the device never gets it. A background task keeps the app alive while a
// restore may still come. Main thread only.

#include "kit/Settings/VNKAppSettings.h"
#include "kit/playback/coordination/VNKActivePlayerSource.h"
#include "kit/servermanager/VNKServerListController.h"
#include "platform/foundation/ApplicationLifecycle.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class VNKContentSource;
class VNKPlayQueue;

// These strings name entries kept between launches, so a renamed one no longer finds a queue saved
// before.
inline const std::string VNKLastPlayingDeviceIdentifierKey = "kLastPlayingDeviceIdentifier";
inline const std::string VNKLastPlayingContentProviderIdentifierKey = "kLastPlayingContentProviderIdentifier";
inline const std::string VNKLastPlayingPlayQueueIdentifierKey = "kLastPlayingPlayQueueIdentifier";
inline const std::string VNKLastPlayingPlayQueueContentTypeKey = "kLastPlayingPlayQueueContentType";
inline const std::string VNKLastPlayingPlayQueueRepeatModeKey = "kLastPlayingPlayQueueRepeatMode";
inline const std::string VNKLastPlayingAccountIdentifierKey = "kLastPlayingAccountIdentifier";

class VNKLastPlayingStateControllerDelegate {
public:
    virtual ~VNKLastPlayingStateControllerDelegate() = default;
    // Sent after a successful prepare; a queue that is given up, cancelled or not found brings no
    // call.
    virtual void lastPlayingStateControllerDidRestorePlayQueueWithContentType(int64_t contentType) = 0;
};

class VNKLastPlayingStateController : public platform::runtime::Object, public VNKServerListControllerDelegate {
    VN_CLASS(VNKLastPlayingStateController, Object)

public:
    // Seconds between a failed attempt and the next, counted from the failure.
    static constexpr double kRetryDelay = 10.0;
    // A queue that failed this often in one launch waits for the next launch.
    static constexpr int kMaximumFailedRestorations = 6;

    // The account the app is signed in with, if any.
    using AccountIdentifierProvider = std::function<std::optional<int64_t>()>;

    static std::shared_ptr<VNKLastPlayingStateController>
    initWithAppSettingsPlayerManagerServerListControllerServerManagerContentProviderManager(
        std::shared_ptr<VNKAppSettings> appSettings, std::shared_ptr<VNKActivePlayerSource> playerManager,
        std::shared_ptr<VNKServerListController> serverListController, std::shared_ptr<VNKServerManager> serverManager,
        std::shared_ptr<platform::runtime::Object> contentProviderManager, AccountIdentifierProvider accountIdentifierProvider = nullptr);
    VNKLastPlayingStateController(std::shared_ptr<VNKAppSettings> appSettings, std::shared_ptr<VNKActivePlayerSource> playerManager,
                                  std::shared_ptr<VNKServerListController> serverListController,
                                  std::shared_ptr<VNKServerManager> serverManager,
                                  std::shared_ptr<platform::runtime::Object> contentProviderManager,
                                  AccountIdentifierProvider accountIdentifierProvider);
    // Opens the background task, loads the state and makes the first attempt, so the settings and
    // managers handed in must be ready by then.
    void init() override;
    ~VNKLastPlayingStateController() override;

    const std::shared_ptr<VNKAppSettings>& appSettings() const { return appSettings_; }
    const std::shared_ptr<VNKActivePlayerSource>& playerManager() const { return playerManager_; }
    const std::shared_ptr<VNKServerListController>& serverListController() const { return serverListController_; }
    const std::shared_ptr<VNKServerManager>& serverManager() const { return serverManager_; }
    const std::shared_ptr<platform::runtime::Object>& contentProviderManager() const { return contentProviderManager_; }
    std::shared_ptr<VNKLastPlayingStateControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VNKLastPlayingStateControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    const std::optional<std::string>& lastPlayingDeviceIdentifier() const { return lastPlayingDeviceIdentifier_; }
    const std::optional<std::string>& lastPlayingContentProviderIdentifier() const { return lastPlayingContentProviderIdentifier_; }
    const std::optional<std::string>& lastPlayingPlayQueueID() const { return lastPlayingPlayQueueID_; }
    int64_t lastPlayingContentType() const { return lastPlayingContentType_; }
    int64_t lastPlayingRepeatMode() const { return lastPlayingRepeatMode_; }
    const std::optional<int64_t>& lastPlayingAccountIdentifier() const { return lastPlayingAccountIdentifier_; }
    const std::shared_ptr<VNKContentSource>& lastPlayingContentSource() const { return lastPlayingContentSource_; }
    bool shouldRestoreLastPlayingPlayQueue() const { return shouldRestoreLastPlayingPlayQueue_; }
    bool playQueueRestorationCancelled() const { return playQueueRestorationCancelled_; }
    platform::foundation::BackgroundTaskIdentifier backgroundTaskIdentifier() const { return backgroundTaskIdentifier_; }
    int failedRestorationCount() const { return failedRestorationCount_; }

    bool hasContentSourceIdentifier() const;
    bool hasLastPlayingState() const;
    // As hasLastPlayingState(), and the server has been found and is online.
    bool hasEnoughDataOfLastPlayingState() const;
    // The state was saved under the account signed in now (or both without one).
    bool belongsToCurrentAccount() const;

    // Replaces the earlier state as a whole. A null or picture queue is ignored.
    void savePlayQueue(const std::shared_ptr<VNKPlayQueue>& playQueue);
    void removeLastPlayingStateWithContentType(int64_t contentType);
    void cancel();
    void restoreLastPlayingPlayQueueIfPossible();

    void serverListControllerDidUpdateServers(VNKServerListController&) override;
    void handleContentProvidersDidUpdateNotification();

    void startBackgroundTask();
    // Does nothing when no task is open, so callers need not check.
    void endBackgroundTask();
    void handleLoadPlayQueueError();
    void loadLastPlayingState();
    void updateLastPlayingContentSource();
    void updateLastPlayingContentSourceFromServerManager();
    void updateLastPlayingContentSourceFromContentProvider();

private:
    // Callbacks capture this instead of a strong pointer, so a pending timer or request does not
    // keep the controller alive.
    std::weak_ptr<VNKLastPlayingStateController> weakSelf() {
        return std::static_pointer_cast<VNKLastPlayingStateController>(shared_from_this());
    }
    // The last two arguments describe the queue that was asked for, which may differ from the
    // saved one by the time the answer comes.
    void didPrepare(const platform::ErrorPtr& error, const std::string& queueID, int64_t contentType);
    // The local player loads or holds playback (playing, paused or buffering) of any content type.
    bool localPlayerHasOwnPlayback() const;
    std::optional<int64_t> currentAccountIdentifier() const;

    const std::shared_ptr<VNKAppSettings> appSettings_;
    const std::shared_ptr<VNKActivePlayerSource> playerManager_;
    const std::shared_ptr<VNKServerListController> serverListController_;
    const std::shared_ptr<VNKServerManager> serverManager_;
    const std::shared_ptr<platform::runtime::Object> contentProviderManager_;
    // May be empty, which counts as no account. It is asked on each comparison and save, so an
    // account change during the run is noticed.
    const AccountIdentifierProvider accountIdentifierProvider_;
    std::weak_ptr<VNKLastPlayingStateControllerDelegate> delegate_;

    // savePlayQueue() sets at most one of the two identifiers: this one for a server, the next for
    // a media provider.
    std::optional<std::string> lastPlayingDeviceIdentifier_;
    std::optional<std::string> lastPlayingContentProviderIdentifier_;
    std::optional<std::string> lastPlayingPlayQueueID_;
    // 0 means that no queue is saved.
    int64_t lastPlayingContentType_ = 0;
    int64_t lastPlayingRepeatMode_ = 0;
    // Empty when the queue was saved without an account, which is a value of its own in the
    // comparison.
    std::optional<int64_t> lastPlayingAccountIdentifier_;
    std::shared_ptr<VNKContentSource> lastPlayingContentSource_;
    // True while an attempt may start; false from the moment a queue is handed to the player until
    // a retry is due.
    bool shouldRestoreLastPlayingPlayQueue_ = true;
    // Set by cancel() and not reset.
    bool playQueueRestorationCancelled_ = false;
    // Counts failures over the life of the object, and success does not reset it.
    int failedRestorationCount_ = 0;
    // BackgroundTaskInvalid means that no task is open.
    platform::foundation::BackgroundTaskIdentifier backgroundTaskIdentifier_ = platform::foundation::BackgroundTaskInvalid;
};
