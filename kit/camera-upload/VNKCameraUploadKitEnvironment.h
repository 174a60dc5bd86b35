#pragma once
// The upload engine's view of the running kit: the signed-in account, the "CameraUpload" owner,
// the server manager's servers as transfer devices, the app settings, the selected server's
// libraries and albums, and the metrics engine. It also tells the engine what happens around it
// (a server appears, the selection or its state changes, the account changes, the owner leaves).

#include "kit/Foundation/VNKUtils.h"
#include "kit/camera-upload/VNKCameraUploadEngine.h"
#include "kit/content/VNKContentController.h"
#include "kit/servers/VNKAccountManager.h"
#include "kit/sync/VNKOwnershipManager.h"
#include "platform/foundation/NotificationCenter.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class VNKAppSettings;
class VNKBlockDebouncer;
class VNKContentController;
class VNKLibrary;
class VNKLibraryListController;
class VNKLibraryManager;
class VNKMetricsEngine;
class VNKPathBrowseController;
class VNKServerDevice;
class VNKServerManager;

// Library list controllers of a content source, made by whoever holds the controller definitions.
class VNKLibraryListControllerProvider {
public:
    virtual ~VNKLibraryListControllerProvider() = default;
    virtual std::shared_ptr<VNKLibraryListController> libraryListControllerWithContentSource(
        const std::shared_ptr<VNKContentSource>& contentSource) = 0;
};

// One load of a library's top level for its albums (its photo-album folders). It answers once:
// with the albums when the load brought the content, with an error when it failed or could not
// ask, and with VNKCameraUploadLoadCancelledError() when it was cancelled first.
class VNKCameraUploadAlbumLoad : public VNKContentControllerDelegate {
public:
    using Done = std::function<void(std::vector<VNKCameraUploadAlbum>, platform::ErrorPtr)>;
    void setDone(Done done) { done_ = std::move(done); }
    void contentControllerDidFinishLoadingContent(VNKContentController& controller) override;
    void contentControllerDidStopLoadingContentWithError(VNKContentController&, const platform::ErrorPtr& error) override;
    void contentControllerDidCancelLoadingContent(VNKContentController&) override;

    std::shared_ptr<VNKPathBrowseController> controller;

private:
    void finish(std::vector<VNKCameraUploadAlbum> albums, platform::ErrorPtr error);
    Done done_;
};

// A media server of the server manager as the transfer manager builds requests on it. It holds the
// server weakly: a server the manager dropped has no connection.
class VNKServerTransferDevice : public VNKDataTransferDevice {
public:
    VNKServerTransferDevice(std::string identifier, std::weak_ptr<VNKServerDevice> server)
        : identifier_(std::move(identifier)), server_(std::move(server)) {}
    std::string deviceIdentifier() const override { return identifier_; }
    std::shared_ptr<VNKVornConnection> activeTransferConnection() const override;
    bool isServer() const override { return true; }
    std::string deviceDescription() const override;
    // Whether this is the device of that very server object, not of one gone before it.
    bool isOfServer(const std::shared_ptr<VNKServerDevice>& server) const { return server_.lock() == server; }

private:
    const std::string identifier_;
    const std::weak_ptr<VNKServerDevice> server_;
};

// The server manager in the role of the transfer manager's device manager: one transfer device per
// server identifier, and the manager's added, removed and updated servers passed on to observers.
class VNKServerTransferDeviceManager : public VNKDataTransferDeviceManager {
public:
    static std::shared_ptr<VNKServerTransferDeviceManager> create(std::shared_ptr<VNKServerManager> serverManager);
    VNKDataTransferDevicePtr deviceWithIdentifier(const std::string& identifier) const override;
    std::vector<VNKDataTransferDevicePtr> devices() const override;
    void addDeviceObserver(std::weak_ptr<VNKDataTransferDeviceObserver> observer) override;
    // The one transfer device of a server (made on first use).
    VNKDataTransferDevicePtr transferDeviceForServer(const std::shared_ptr<VNKServerDevice>& server) const;

private:
    explicit VNKServerTransferDeviceManager(std::shared_ptr<VNKServerManager> serverManager) : serverManager_(std::move(serverManager)) {}
    void deviceNotification(const std::string& name, const platform::foundation::Notification& notification);

    // Whether the device's active connection differs from the one last seen, which it becomes.
    bool takeConnectionChange(const VNKDataTransferDevicePtr& device);

    // The connection a device had when last heard of: an update of its facts or state on the same
    // connection is not a change of connection.
    struct SeenConnection {
        bool any = false;
        std::weak_ptr<VNKVornConnection> connection;
    };

    std::weak_ptr<VNKServerManager> serverManager_;
    mutable std::mutex m_;
    mutable std::map<std::string, std::shared_ptr<VNKServerTransferDevice>> devices_;
    std::map<std::string, SeenConnection> seenConnections_;
    std::vector<std::weak_ptr<VNKDataTransferDeviceObserver>> observers_;
    std::vector<platform::foundation::NotificationToken> tokens_;
};

// The app settings as the transfer manager reads its cellular key.
class VNKAppSettingsTransferSettings : public VNKDataTransferSettings {
public:
    explicit VNKAppSettingsTransferSettings(std::shared_ptr<VNKAppSettings> settings) : settings_(std::move(settings)) {}
    bool boolForKey(const std::string& key) const override;
    void observeKey(const std::string& key, std::weak_ptr<void> owner, std::function<void()> block) override;

private:
    std::shared_ptr<VNKAppSettings> settings_;
};

// The setting the engine calls `useCellularData` is the transfer manager's cellular key, so both
// follow one switch. Every option is the device-wide key the settings screens use: the stored
// name of an option that has one ("CameraUploadIncludeVideos"), else "cameraUpload." and its name.
inline const std::string VNKCameraUploadUseCellularDataSettingKey = "CameraUploadUseCellularData";
std::string VNKCameraUploadSettingKeyPath(const std::string& key);

class VNKCameraUploadKitEnvironment : public VNKCameraUploadEnvironment,
                                      public VNKAccountControllerDelegate,
                                      public VNKOwnershipManagerDelegate,
                                      public std::enable_shared_from_this<VNKCameraUploadKitEnvironment> {
public:
    struct Collaborators {
        std::shared_ptr<VNKAccountController> accountController;
        std::shared_ptr<VNKOwnershipManager> ownershipManager;
        std::shared_ptr<VNKServerManager> serverManager;
        std::shared_ptr<VNKServerTransferDeviceManager> transferDevices;
        std::shared_ptr<VNKAppSettings> appSettings;
        std::shared_ptr<VNKLibraryListControllerProvider> libraryListControllers;
        std::shared_ptr<VNKMetricsEngine> metricsEngine;
    };
    static std::shared_ptr<VNKCameraUploadKitEnvironment> create(Collaborators collaborators);
    ~VNKCameraUploadKitEnvironment() override;

    // From now on the engine hears of servers, selection, account and owner changes.
    void attachEngine(const std::shared_ptr<VNKCameraUploadEngine>& engine);

    bool isSignedIn() const override;
    bool accountBelongsToHome() const override;
    bool activeHomeUserIsAdmin() const override;
    bool owned() const override;
    bool ownedByCurrentUser() const override;
    std::optional<std::string> ownerDisplayName() const override;
    void becomeOwner() override;
    void resignOwner() override;
    VNKCameraUploadServerOpt selectedServer() const override;
    VNKCameraUploadServerOpt serverWithIdentifier(const std::string& identifier) const override;
    bool boolSetting(const std::string& key) const override;
    void setBoolSetting(const std::string& key, bool value) override;
    void observeBoolSetting(const std::string& key, std::weak_ptr<void> owner, std::function<void(bool)> block) override;
    void loadLibraries(const VNKCameraUploadServer& server, LibrariesCompletion completion) override;
    void loadAlbums(const VNKCameraUploadServer& server, const VNKCameraUploadLibrary& library, AlbumsCompletion completion) override;
    void createPhotoLibrary(const VNKCameraUploadServer& server, const std::string& name, ErrorCompletion completion) override;
    void setPhotoAutoTagging(const VNKCameraUploadServer& server, const VNKCameraUploadLibrary& library, bool enabled,
                             ErrorCompletion completion) override;
    void submitMetricsEvent(const std::string& name, const platform::foundation::Dictionary& properties) override;
    // The local player's state per content type (video, audio, photo), once the app has one; until
    // then nothing plays. It is read on the thread that reports a change of the player's state,
    // which the engine then hears of.
    using PlayerStateReader = std::function<VNKPlayerState(int64_t contentType)>;
    void setPlayerStateReader(PlayerStateReader reader);
    void playerStateDidChange();
    bool playerIsPlaying() const override { return playerPlaying_.load(); }
    bool playerIsPaused() const override { return playerPaused_.load(); }

    // What a server of the manager is to the engine.
    VNKCameraUploadServerOpt describe(const std::shared_ptr<VNKServerDevice>& server) const;
    static std::optional<VNKCameraUploadLibrary> libraryFromModel(const VNKLibrary& library);

    void accountControllerDidChangeAccount(VNKAccountController&) override;
    void ownershipManagerOwnerWillResignActiveUser(VNKOwnershipManager&) override;

private:
    explicit VNKCameraUploadKitEnvironment(Collaborators collaborators) : k_(std::move(collaborators)) {}
    std::shared_ptr<VNKServerDevice> serverDevice(const std::string& identifier) const;
    std::shared_ptr<VNKLibraryListController> listControllerFor(const VNKCameraUploadServer& server);
    std::shared_ptr<VNKCameraUploadEngine> engine() const;
    void readPlayerState();
    void selectedServerRouteDidChange(const std::shared_ptr<VNKCameraUploadEngine>& engine, const VNKCameraUploadServer& now);

    const Collaborators k_;
    mutable std::mutex m_;
    std::weak_ptr<VNKCameraUploadEngine> engine_;
    std::optional<VNKCameraUploadServer> lastSelected_;
    // The selected server's route the engine knows of, and the wait for a new one to settle.
    int64_t reportedRoute_ = VNKCameraUploadRouteUnknown;
    std::shared_ptr<VNKBlockDebouncer> routeDebouncer_;
    PlayerStateReader playerState_;
    std::atomic<bool> playerPlaying_{false};
    std::atomic<bool> playerPaused_{false};
    // One list controller per server, kept for the album and library calls that follow a load.
    std::map<std::string, std::shared_ptr<VNKLibraryListController>> listControllers_;
    std::vector<platform::foundation::NotificationToken> tokens_;
    std::vector<std::shared_ptr<const void>> settingObservers_;
};
