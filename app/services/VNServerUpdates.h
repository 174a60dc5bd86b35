#pragma once
// Software updates of the servers the user owns: the selected server is asked for an update
// (never during playback, the first run or the user picker), the offer is backed off per server
// and release, a download is polled every 5 s until the server gives a verdict, and after the
// server restarts the stored record (at most 300 s old) tells whether the new version took.
// The presenter turns offers and outcomes into toasts and the update alert.

#include "app/ui-kit/VNAlertView.h"
#include "kit/metrics/VNKMetricsAssistant.h"
#include "kit/model/VNKRootContainer.h"
#include "kit/servermanager/VNKSelectionMonitors.h"
#include "platform/base/Object.h"
#include "platform/foundation/NotificationCenter.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class VNKContentSource;
class VNKKeyValueStore;
class VNKStorageController;
class VNToastNotificationManager;
class VNServerUpdatesManager;

using VNServerReleasePtr = std::shared_ptr<VNKVornMediaServerRelease>;
using VNUpdateBlock = std::function<void()>;

class VNServerUpdatesManagerPresentationDelegate {
public:
    virtual ~VNServerUpdatesManagerPresentationDelegate() = default;
    virtual void serverUpdatesManagerAskToUpdate(VNServerUpdatesManager&, const std::shared_ptr<VNKContentSource>&,
                                                 const VNServerReleasePtr&, VNUpdateBlock update, VNUpdateBlock dismiss) = 0;
    virtual void serverUpdatesManagerAskToAutoUpdate(VNServerUpdatesManager&, const std::shared_ptr<VNKContentSource>&,
                                                     const VNServerReleasePtr&, VNUpdateBlock updateNow, VNUpdateBlock updateTonight,
                                                     VNUpdateBlock skipVersion, VNUpdateBlock dismiss) = 0;
    virtual void serverUpdatesManagerWillDownloadUpdate(VNServerUpdatesManager&) = 0;
    virtual void serverUpdatesManagerWillApplyUpdate(VNServerUpdatesManager&) = 0;
    virtual void serverUpdatesManagerDidFailUpdate(VNServerUpdatesManager&, const std::shared_ptr<VNKContentSource>&) = 0;
    virtual void serverUpdatesManagerDidUpdate(VNServerUpdatesManager&, const std::shared_ptr<VNKContentSource>&) = 0;
    virtual void serverUpdatesManagerDidSkipUpdate(VNServerUpdatesManager&) = 0;
    virtual void serverUpdatesManagerDidScheduleUpdateForTonight(VNServerUpdatesManager&) = 0;
    virtual void dismissStickyNotification() = 0;
};

// What the manager reads of the rest of the app before it interrupts the user.
struct VNServerUpdatesEnvironment {
    std::function<std::shared_ptr<VNKContentSource>()> selectedContentSource;
    std::function<bool()> firstRunComplete;
    std::function<bool()> playerIsPlaying;
    std::function<bool()> playerIsPaused;
    std::function<bool()> userPickerShown;
    std::function<bool()> tutorialsComplete;
    // The server's version text (empty when unknown).
    std::function<std::string(const std::shared_ptr<VNKContentSource>&)> serverVersion;
};

class VNServerUpdatesManager : public platform::runtime::Object,
                               public VNKContentSourceSelectionMonitorDelegate,
                               public VNKMetricsParticipant {
    VN_CLASS(VNServerUpdatesManager, Object)

    static constexpr double statusPollInterval = 5.0;
    static constexpr double verdictWindow = 300.0;
    static constexpr const char* storeName = "VNServerUpdatesManagerStore";

    VNServerUpdatesManager(std::shared_ptr<VNKStorageController> storageController, VNServerUpdatesEnvironment environment,
                           std::weak_ptr<VNServerUpdatesManagerPresentationDelegate> delegate);
    void init() override;
    ~VNServerUpdatesManager() override;

    bool updatingServer() const { return updatingServer_; }
    bool isPollingStatus() const { return timerGeneration_ == timerArmed_; }

    void resetToastsAndCheckForUpdates(const std::shared_ptr<VNKContentSource>& source);
    void resetToastsAndCheckForUpdatesOfSelectedContentSource();
    void checkForUpdates(const std::shared_ptr<VNKContentSource>& source);
    void checkStatus(const std::shared_ptr<VNKContentSource>& source, std::function<void(const VNServerReleasePtr&, bool autoUpdateable)>);
    void downloadUpdate(const std::shared_ptr<VNKContentSource>& source);
    void scheduleCheckForDownloadedUpdate(const std::shared_ptr<VNKContentSource>& source);
    void stopStatusAutoRefresh();
    // The presenter took the offer back before the user answered it: nothing is in progress, so
    // the next check may offer again.
    void offerWithdrawn();
    void applyUpdate(const std::shared_ptr<VNKContentSource>& source, const VNServerReleasePtr& release, bool tonight = false,
                     bool skip = false);
    void askToUpdate(const std::shared_ptr<VNKContentSource>& source, const VNServerReleasePtr& release, bool autoUpdateable);
    bool shouldNotifyUser(const std::shared_ptr<VNKContentSource>& source);
    void checkForPreviousUpdatesForContentSource(const std::shared_ptr<VNKContentSource>& source);
    static std::string storageKeyForContentSource(const VNKContentSource& source);
    void storeServerUpdate(const std::shared_ptr<VNKContentSource>& source, const VNServerReleasePtr& release);
    // Checks on the app's own moments: the first run finished, the user picker closed, the tips
    // all shown (each after the verdict of an earlier update), every change of the account, and
    // the player `player` going idle; and on changes of the monitor's selected server.
    void followTriggers(std::shared_ptr<VNKContentSourceSelectionMonitor> monitor, const platform::runtime::Object* player);
    void contentSourceSelectionMonitorSelectedContentSourceDidChange(VNKContentSourceSelectionMonitor&, const ContentSourcePtr& from,
                                                                     const ContentSourcePtr& to) override;
    void contentSourceSelectionMonitorSelectedContentSourceStateDidChange(VNKContentSourceSelectionMonitor&, const ContentSourcePtr&,
                                                                          const ServerPtr&, VNKDeviceState) override;
    // The selected server changed state: reachable rechecks, anything else stops polling.
    void selectedContentSourceStateDidChange(const std::shared_ptr<VNKContentSource>& source, int64_t state);

private:
    std::shared_ptr<VNServerUpdatesManager> me() { return std::static_pointer_cast<VNServerUpdatesManager>(shared_from_this()); }
    void pollOnce(const std::shared_ptr<VNKContentSource>& source, uint64_t generation);
    void submitClickEvent(const std::string& action);
    void stopPollingWithoutVerdict();

    std::shared_ptr<VNKStorageController> storageController_;
    VNServerUpdatesEnvironment environment_;
    std::weak_ptr<VNServerUpdatesManagerPresentationDelegate> delegate_;
    std::shared_ptr<VNKKeyValueStore> keyValueStore_;
    std::shared_ptr<VNKContentSourceSelectionMonitor> monitor_;
    std::vector<platform::foundation::NotificationToken> tokens_;
    bool updatingServer_ = false;
    uint64_t timerGeneration_ = 0;
    uint64_t timerArmed_ = uint64_t(-1);
};

class VNServerUpdateAlertViewModel : public VNAlertViewModel {
    VN_CLASS(VNServerUpdateAlertViewModel, VNAlertViewModel)
    explicit VNServerUpdateAlertViewModel(VNServerReleasePtr release) : serverRelease(std::move(release)) {}
    VNServerReleasePtr serverRelease;
};

class VNServerUpdatesManagerPresenter : public platform::runtime::Object, public VNServerUpdatesManagerPresentationDelegate {
    VN_CLASS(VNServerUpdatesManagerPresenter, Object)

    using AlertShower = std::function<void(const VNAlertViewModelPtr&)>;
    explicit VNServerUpdatesManagerPresenter(std::shared_ptr<VNToastNotificationManager> toasts, AlertShower shower = nullptr);

    const std::optional<std::string>& stickyToastIdentifier() const { return stickyToastIdentifier_; }

    std::shared_ptr<VNServerUpdateAlertViewModel> updateAlertViewModel(const std::shared_ptr<VNKContentSource>& source,
                                                                       const VNServerReleasePtr& release, VNUpdateBlock dismiss);

    void serverUpdatesManagerAskToUpdate(VNServerUpdatesManager&, const std::shared_ptr<VNKContentSource>&, const VNServerReleasePtr&,
                                         VNUpdateBlock update, VNUpdateBlock dismiss) override;
    void serverUpdatesManagerAskToAutoUpdate(VNServerUpdatesManager&, const std::shared_ptr<VNKContentSource>&, const VNServerReleasePtr&,
                                             VNUpdateBlock updateNow, VNUpdateBlock updateTonight, VNUpdateBlock skipVersion,
                                             VNUpdateBlock dismiss) override;
    void serverUpdatesManagerWillDownloadUpdate(VNServerUpdatesManager&) override;
    void serverUpdatesManagerWillApplyUpdate(VNServerUpdatesManager&) override;
    void serverUpdatesManagerDidFailUpdate(VNServerUpdatesManager&, const std::shared_ptr<VNKContentSource>&) override;
    void serverUpdatesManagerDidUpdate(VNServerUpdatesManager&, const std::shared_ptr<VNKContentSource>&) override;
    void serverUpdatesManagerDidSkipUpdate(VNServerUpdatesManager&) override;
    void serverUpdatesManagerDidScheduleUpdateForTonight(VNServerUpdatesManager&) override;
    void dismissStickyNotification() override;

private:
    void offer(VNServerUpdatesManager& manager, std::function<void()> openAlert);

    std::shared_ptr<VNToastNotificationManager> toasts_;
    AlertShower shower_;
    std::optional<std::string> stickyToastIdentifier_;
    std::weak_ptr<VNServerUpdatesManager> offeringManager_;
};
