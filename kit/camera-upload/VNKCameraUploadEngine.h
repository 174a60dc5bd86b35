#pragma once
// The one object of the kit that owns camera upload: whether it is on and for which server, the
// chosen library and album, the progress through the camera roll kept across launches, and the
// upload run itself. A run walks the camera roll in the data source's order and, for each asset,
// asks the registered server whether it holds the asset or part of it, then uploads what is
// missing, resuming after the last byte the server holds. Every step is one background upload
// task of the camera-upload transfer manager, and every step runs on the engine's serial upload
// scheduler. Screens reach the engine only through VNKCameraUploadController.

#include "kit/Foundation/VNKWebRequestHandler.h"
#include "kit/camera-upload/VNKAsset.h"
#include "kit/transfers/VNKDataTransferManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/ApplicationLifecycle.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::foundation {
class Application;
}
class VNKCameraUploadStorageManager;

enum VNKCameraUploadEngineStatus : int64_t {
    VNKCameraUploadEngineStatusIdle = 0,
    VNKCameraUploadEngineStatusLoading = 1,
    VNKCameraUploadEngineStatusScanning = 2,
    VNKCameraUploadEngineStatusUploading = 3,
    VNKCameraUploadEngineStatusCancelling = 4,
};
enum VNKCameraUploadEngineTaskType : int64_t {
    VNKCameraUploadEngineTaskTypeUpload = 0,
    VNKCameraUploadEngineTaskTypeCheck = 1,
    VNKCameraUploadEngineTaskTypeResumeCheck = 2,
};
enum VNKCameraUploadEngineFailureType : int64_t {
    VNKCameraUploadEngineFailureTypeNone = 0,
    VNKCameraUploadEngineFailureTypeSkipped = 1,
    VNKCameraUploadEngineFailureTypeRequestFailed = 2,
};
enum VNKCameraUploadEngineDisabledReason : int64_t {
    VNKCameraUploadEngineDisabledReasonNone = 0,
    VNKCameraUploadEngineDisabledReasonPlayback = 1,
    VNKCameraUploadEngineDisabledReasonLoadingServerStorageInfo = 2,
    VNKCameraUploadEngineDisabledReasonServerNotConnected = 3,
};

inline const std::string VNKCameraUploadEngineErrorDomain = "VNKCameraUploadEngineErrorDomain";
constexpr int64_t VNKCameraUploadEngineErrorUploadNotAllowed = 1001;
constexpr int64_t VNKCameraUploadEngineErrorNoAccount = 1002;
constexpr int64_t VNKCameraUploadEngineErrorCellularDataDisabled = 1003;
constexpr int64_t VNKCameraUploadEngineErrorServerNotConnected = 1004;
constexpr int64_t VNKCameraUploadEngineErrorServerNotSupported = 1005;
constexpr int64_t VNKCameraUploadEngineErrorOtherServerRegistered = 1006;
constexpr int64_t VNKCameraUploadEngineErrorLibraryError = 1007;
constexpr int64_t VNKCameraUploadEngineErrorOwnedByOtherUser = 1008;
// An album name the server could not take as a folder name.
constexpr int64_t VNKCameraUploadEngineErrorInvalidAlbumName = 1009;
inline const std::string VNKCameraUploadEngineUserInfoRegisteredServerNameKey = "VNKCameraUploadEngineUserInfoRegisteredServerNameKey";
inline const std::string VNKCameraUploadEngineUserInfoOwnerNameKey = "VNKCameraUploadEngineUserInfoOwnerNameKey";

inline const std::string VNKCameraUploadEngineDidEncounterErrorNotification = "VNKCameraUploadEngineDidEncounterErrorNotification";
inline const std::string VNKCameraUploadEngineDidChangeStateNotification = "VNKCameraUploadEngineDidChangeStateNotification";
inline const std::string VNKCameraUploadEngineWillUploadAssetNotification = "VNKCameraUploadEngineWillUploadAssetNotification";
inline const std::string VNKCameraUploadEngineUploadAssetProgressNotification = "VNKCameraUploadEngineUploadAssetProgressNotification";
inline const std::string VNKCameraUploadEngineDidUploadAssetNotification = "VNKCameraUploadEngineDidUploadAssetNotification";
inline const std::string VNKCameraUploadEngineFailedToUploadAssetNotification = "VNKCameraUploadEngineFailedToUploadAssetNotification";
inline const std::string VNKCameraUploadEngineWillDownloadDataForAssetNotification =
    "VNKCameraUploadEngineWillDownloadDataForAssetNotification";
inline const std::string VNKCameraUploadEngineDownloadAssetDataProgressNotification =
    "VNKCameraUploadEngineDownloadAssetDataProgressNotification";
inline const std::string VNKCameraUploadEngineDidUpdateAvailableLibrariesNotification =
    "VNKCameraUploadEngineDidUpdateAvailableLibrariesNotification";
inline const std::string VNKCameraUploadEngineDidUpdateAvailableAlbumsNotification =
    "VNKCameraUploadEngineDidUpdateAvailableAlbumsNotification";
inline const std::string VNKCameraUploadEngineDidEnableNotification = "VNKCameraUploadEngineDidEnableNotification";
inline const std::string VNKCameraUploadEngineDidDisableNotification = "VNKCameraUploadEngineDidDisableNotification";
inline const std::string VNKCameraUploadEngineNotificationInfoKeyAsset = "VNKCameraUploadEngineNotificationInfoKeyAsset";
inline const std::string VNKCameraUploadEngineNotificationInfoKeyError = "VNKCameraUploadEngineNotificationInfoKeyError";
inline const std::string VNKCameraUploadEngineNotificationInfoKeyProgress = "VNKCameraUploadEngineNotificationInfoKeyProgress";
inline const std::string VNKCameraUploadEngineNotificationInfoKeyState = "VNKCameraUploadEngineNotificationInfoKeyState";

inline const std::string kCameraUploadDataTaskUserInfoAssetKey = "kCameraUploadDataTaskUserInfoAssetKey";
inline const std::string kCameraUploadDataTaskUserInfoByteOffsetKey = "kCameraUploadDataTaskUserInfoByteOffsetKey";
inline const std::string kCameraUploadDataTaskUserInfoTaskTypeKey = "kCameraUploadDataTaskUserInfoTaskTypeKey";
// Names the task within the engine that made it, whatever task carries it now.
inline const std::string kCameraUploadDataTaskUserInfoTaskIdentifierKey = "kCameraUploadDataTaskUserInfoTaskIdentifierKey";

// Notifications carry errors in their user info wrapped in an object.
class VNKCameraUploadErrorBox : public platform::runtime::Object {
    VN_CLASS(VNKCameraUploadErrorBox, Object)

public:
    explicit VNKCameraUploadErrorBox(platform::ErrorPtr error) : error(std::move(error)) {}
    platform::ErrorPtr error;
};
inline platform::foundation::Value VNKCameraUploadErrorValue(platform::ErrorPtr error) {
    return platform::foundation::Value(std::make_shared<VNKCameraUploadErrorBox>(std::move(error)));
}
inline platform::ErrorPtr VNKCameraUploadErrorFromValue(const platform::foundation::Value& value) {
    auto box = value.objectAs<VNKCameraUploadErrorBox>();
    return box ? box->error : nullptr;
}

// Connection routes and selected-device states as the engine reads them.
enum VNKCameraUploadRoute : int64_t {
    VNKCameraUploadRouteUnknown = 0,
    VNKCameraUploadRouteLAN = 1,
    VNKCameraUploadRouteWAN = 2,
    VNKCameraUploadRouteCellular = 3
};
constexpr int64_t VNKCameraUploadServerStateConnected = 3;
constexpr int64_t VNKCameraUploadServerStateTesting = 2;

// What the engine needs to know of a media server.
struct VNKCameraUploadServer {
    std::string identifier;
    std::string name;
    int64_t state = 0;
    int64_t route = VNKCameraUploadRouteUnknown;
    // A standard server that allows camera upload.
    bool supported = false;
    // Owned by the signed-in account ("owned"), else shared.
    bool ownedByAccount = false;
    VNKDataTransferDevicePtr transferDevice;
};
using VNKCameraUploadServerOpt = std::optional<VNKCameraUploadServer>;

// A library section of the server, as chosen and persisted.
struct VNKCameraUploadLibrary {
    std::string key;
    std::string uuid;
    std::string title;
    int64_t type = 0;  // 14 photo library
    int64_t locationID = 0;
    platform::foundation::Dictionary encode() const;
    static std::optional<VNKCameraUploadLibrary> decode(const platform::foundation::Value& value);
};
using VNKCameraUploadLibraryPtr = std::shared_ptr<const VNKCameraUploadLibrary>;
constexpr int64_t VNKCameraUploadPhotoLibraryType = 14;

// A photo-album folder of the chosen library's top level.
struct VNKCameraUploadAlbum {
    std::string title;
    std::string ratingKey;
};

// The rest of the kit as the engine sees it: accounts, owner, servers, player, settings,
// libraries and metrics. The container's adapter speaks to the real managers; tests script it.
class VNKCameraUploadEnvironment {
public:
    virtual ~VNKCameraUploadEnvironment() = default;
    virtual bool isSignedIn() const = 0;
    virtual bool accountBelongsToHome() const { return false; }
    virtual bool activeHomeUserIsAdmin() const { return true; }

    virtual bool owned() const = 0;
    virtual bool ownedByCurrentUser() const = 0;
    virtual std::optional<std::string> ownerDisplayName() const = 0;
    virtual void becomeOwner() = 0;
    virtual void resignOwner() = 0;

    virtual VNKCameraUploadServerOpt selectedServer() const = 0;
    virtual VNKCameraUploadServerOpt serverWithIdentifier(const std::string& identifier) const = 0;

    // Playing or buffering video, audio or photos; paused.
    virtual bool playerIsPlaying() const { return false; }
    virtual bool playerIsPaused() const { return false; }

    // Settings of the group "cameraUpload" ("includeVideos", "uploadAutomatically", ...).
    virtual bool boolSetting(const std::string& key) const = 0;
    virtual void setBoolSetting(const std::string& key, bool value) = 0;
    // Calls the block after every change of the key while the owner lives.
    virtual void observeBoolSetting(const std::string& key, std::weak_ptr<void> owner, std::function<void(bool)> block) = 0;

    using LibrariesCompletion = std::function<void(std::vector<VNKCameraUploadLibrary>, platform::ErrorPtr)>;
    using AlbumsCompletion = std::function<void(std::vector<VNKCameraUploadAlbum>, platform::ErrorPtr)>;
    using ErrorCompletion = std::function<void(platform::ErrorPtr)>;
    // Completions may come on any thread. An empty list without an error means the server holds
    // none; a load that was cancelled before it answered says so with
    // VNKCameraUploadLoadCancelledError(), and one that could not ask with another error.
    virtual void loadLibraries(const VNKCameraUploadServer& server, LibrariesCompletion completion) = 0;
    virtual void loadAlbums(const VNKCameraUploadServer& server, const VNKCameraUploadLibrary& library, AlbumsCompletion completion) = 0;
    virtual void createPhotoLibrary(const VNKCameraUploadServer& server, const std::string& name, ErrorCompletion completion) = 0;
    virtual void setPhotoAutoTagging(const VNKCameraUploadServer& server, const VNKCameraUploadLibrary& library, bool enabled,
                                     ErrorCompletion completion) = 0;

    virtual void submitMetricsEvent(const std::string& name, const platform::foundation::Dictionary& properties) = 0;
};

// The answer of a library or album load that was cancelled before the server answered: nothing
// was learned of what the server holds.
platform::ErrorPtr VNKCameraUploadLoadCancelledError();
bool VNKCameraUploadLoadWasCancelled(const platform::ErrorPtr& error);

class VNKCameraUploadEngine;

// The engine's only view of the camera roll. Completions may arrive on any thread.
class VNKCameraUploadEngineDataSource {
public:
    virtual ~VNKCameraUploadEngineDataSource() = default;
    virtual int64_t currentServiceCode() = 0;
    virtual uint64_t cameraUploadEngineTotalNumberOfAssets(VNKCameraUploadEngine&) = 0;
    // VNKCameraUploadNotFound when the asset is null or absent.
    virtual uint64_t cameraUploadEngineIndexOfAsset(VNKCameraUploadEngine&, const std::shared_ptr<VNKAsset>& asset) = 0;
    virtual void cameraUploadEngineLoadDataForAsset(VNKCameraUploadEngine&, const std::shared_ptr<VNKAsset>& asset,
                                                    std::function<void(double)> downloadProgressHandler,
                                                    std::function<void()> completion) = 0;
    virtual void cameraUploadEngineProcessAssetsInRange(VNKCameraUploadEngine&, uint64_t location, uint64_t length,
                                                        std::function<void(std::vector<std::shared_ptr<VNKAsset>>)> completion) = 0;
    virtual void cameraUploadEngineRetrievefileURLForAsset(VNKCameraUploadEngine&, const std::shared_ptr<VNKAsset>& asset, uint64_t offset,
                                                           std::function<void(std::optional<std::string>)> completion) = 0;
};
inline constexpr uint64_t VNKCameraUploadNotFound = static_cast<uint64_t>(platform::NotFound);

// Parses the value of a 308 answer's "Range" header: the last byte the server holds. Only
// "bytes=0-N" or "0-N" with N + 1 below the size counts; anything else means "start over".
std::optional<uint64_t> VNKCameraUploadResumePointFromRange(const std::optional<std::string>& range, uint64_t fileSize);

class VNKCameraUploadEngine : public platform::runtime::Object, public VNKDataTransferManagerDelegate {
    VN_CLASS(VNKCameraUploadEngine, Object)

public:
    using Completion = std::function<void()>;
    using FetchCompletion = std::function<void(int64_t)>;

    static std::shared_ptr<VNKCameraUploadEngine> create(std::shared_ptr<VNKCameraUploadEnvironment> environment,
                                                         std::shared_ptr<platform::foundation::Application> application,
                                                         VNKDataTransferManagerPtr dataTransferManager,
                                                         std::shared_ptr<VNKCameraUploadStorageManager> storageManager);
    ~VNKCameraUploadEngine() override;

    // Configuration (defaults as the platform gives them).
    static constexpr double kBackgroundTimeMargin = 5.0;
    static constexpr double kPausedPlayerResumeDelay = 15.0;

    void setDataSource(std::weak_ptr<VNKCameraUploadEngineDataSource> dataSource);
    std::shared_ptr<VNKCameraUploadEngineDataSource> dataSource() const;
    const platform::dispatch::DispatchQueuePtr& uploadScheduler() const { return uploadScheduler_; }
    const VNKDataTransferManagerPtr& dataTransferManager() const { return dataTransferManager_; }
    const std::shared_ptr<VNKCameraUploadEnvironment>& environment() const { return environment_; }

    // State and enablement.
    bool isEnabled();
    // Re-checks the toggle rules on the upload scheduler; a refusal posts the error and changes nothing.
    void setEnabled(bool enabled);
    int64_t status();
    // Whether the run still needs the asset's exported files: it waits for its retry or one of its
    // transfers is under way. Only on the upload scheduler.
    bool isAssetAwaitingUpload(const VNKAsset& asset) const;
    uint64_t numberOfAssetsRemaining();
    uint64_t totalNumberOfAssets();
    VNKCameraUploadServerOpt registeredServer() const;
    VNKCameraUploadServerOpt activeServer() const;
    static bool isServerSupported(const VNKCameraUploadServerOpt& server) { return server && server->supported; }
    bool canToggleEnabledState() { return canToggleEnabledStateWithError(nullptr); }
    bool canToggleEnabledStateWithError(platform::ErrorPtr* error);
    bool canUpload();
    bool canUploadFromBackground();
    bool canUploadAutomatically();
    bool canCancelUpload();
    bool canReset();
    bool canReloadLibraryInformation();
    int64_t disabledReason() const;
    bool isOwnedByCurrentUser() const;
    bool hasAlreadyUploadedSomePhotos() const { return uploadedCount_.load() > 0; }
    bool isWaitingOnLastActiveServer();
    bool isLoadingServerStorageInfo() const { return loadingServerStorageInfo_.load(); }
    void saveSettingsForServerAndLoadSettingsForServer(VNKCameraUploadServerOpt oldServer, VNKCameraUploadServerOpt newServer,
                                                       Completion completion);

    bool includeiCloudPhotos() const;
    void setIncludeiCloudPhotos(bool value);
    bool includeVideos() const;
    bool uploadAutomatically() const;
    void setUploadAutomatically(bool value);
    bool useCellularData() const;
    void setUseCellularData(bool value);

    // Library and album.
    VNKCameraUploadLibraryPtr library();
    // Refused (with the error) while another user owns camera upload.
    platform::ErrorPtr setLibrary(VNKCameraUploadLibraryPtr library);
    std::optional<std::string> album();
    // Refused (with the error) for names that cannot be a folder name or while another user owns
    // camera upload.
    platform::ErrorPtr setAlbum(std::optional<std::string> album);
    static bool isValidAlbumName(const std::string& name);
    std::optional<std::string> albumRatingKey();
    std::vector<VNKCameraUploadLibrary> availableLibrariesForActiveServer() const;
    std::vector<VNKCameraUploadAlbum> availablePhotoSections() const;
    std::vector<std::string> availableAlbumTitlesForSelectedLibrary() const;
    void reloadLibraryInformation();
    bool canCreateNewLibrary();
    void createLibraryWithName(const std::string& name, std::function<void(platform::ErrorPtr)> completion);
    void setPhotoAutoTaggingEnabled(bool enabled, std::function<void(platform::ErrorPtr)> completion);

    // The run.
    void upload();
    void prepareToContinueUpload();
    void cancelUpload() { endUpload(); }
    void endUpload() { endUploadWithCompletionHandler(nullptr); }
    void endUploadWithCompletionHandler(Completion completion);
    void markStartFromBeginningOnNextUpload();
    platform::ErrorPtr resetLibrary();
    platform::ErrorPtr resetUploadedPhotos();
    void reset();

    // Background.
    // 0 New Data, 1 No Data, 2 Failed.
    virtual void uploadWithBackgroundCompletionHandler(FetchCompletion completion);
    bool beginBackgroundTask();
    bool isRunningInBackground() const;
    static bool isRunningOutOfBackgroundTime(double seconds) { return seconds < kBackgroundTimeMargin; }
    bool holdsBackgroundTask() const { return backgroundTaskIdentifier_.load() != platform::foundation::BackgroundTaskInvalid; }

    // Progress and errors.
    static double progressForAsset(const VNKAsset& asset, uint64_t byteOffset, int64_t totalBytesSent);
    static double prettyFormatForProgress(double progress);
    platform::ErrorPtr errorForCode(int64_t code) const;
    std::string description() const override;
    int64_t currentUploadSessionCount() const { return sessionCount_.load(); }

    // What the rest of the kit tells the engine.
    void deviceManagerDidAddDevice(const std::string& identifier);
    void selectedDeviceDidChange(VNKCameraUploadServerOpt from, VNKCameraUploadServerOpt to);
    void selectedDeviceStateDidChange(const VNKCameraUploadServerOpt& device, int64_t state);
    void selectedDeviceRouteDidChange(const VNKCameraUploadServerOpt& device, int64_t route);
    void accountControllerDidChangeAccount();
    void ownershipManagerOwnerWillResignActiveUser();
    void playerStateDidChange();

    // VNKDataTransferManagerDelegate
    void dataTransferManagerUploadTaskDidBegin(VNKDataTransferManager&, const VNKDataTransferTaskPtr&) override;
    void dataTransferManagerUploadTaskDidSendBytes(VNKDataTransferManager&, const VNKDataTransferTaskPtr&, int64_t, int64_t totalBytesSent,
                                                   int64_t) override;
    void dataTransferManagerTaskDidCompleteWithResponse(VNKDataTransferManager&, const VNKDataTransferTaskPtr&,
                                                        const std::optional<platform::net::HTTPURLResponse>&) override;
    void dataTransferManagerTaskDidFailWithError(VNKDataTransferManager&, const VNKDataTransferTaskPtr&,
                                                 const platform::ErrorPtr&) override;

protected:
    // The inert placeholder: no collaborators, nothing started; every question answers "no".
    VNKCameraUploadEngine();

private:
    struct RunState;
    struct TaskInfo {
        std::shared_ptr<VNKAsset> asset;
        uint64_t byteOffset = 0;
        int64_t type = VNKCameraUploadEngineTaskTypeCheck;
    };

    void start();
    void setupObservers();
    bool onScheduler() const;
    void assertOnScheduler(const char* function) const;
    template <class T>
    T checkedSync(const std::function<T()>& read);
    std::shared_ptr<VNKCameraUploadEngine> self() { return std::static_pointer_cast<VNKCameraUploadEngine>(shared_from_this()); }
    void schedule(std::function<void(VNKCameraUploadEngine&)> job);

    // State (upload scheduler).
    void setStatus(int64_t status, bool notify = true);
    void _setEnabled(bool enabled, bool forced);
    void _registerServer(const VNKCameraUploadServerOpt& server);
    bool _canBeEnabled(platform::ErrorPtr* error) const;
    bool _canReallyBeEnabled(platform::ErrorPtr* error) const;
    bool _canBeDisabled(platform::ErrorPtr* error) const;
    bool _canReallyBeDisabled(platform::ErrorPtr* error) const;
    bool _canReloadLibraryInformation() const;
    bool _canUploadFromForeground() const;
    bool _canUploadAutomatically() const;
    bool _canUploadFromBackground() const;
    bool _canReset() const;
    platform::ErrorPtr refusalWhileOwnedByAnother() const;
    void _saveSettingsForServerAndLoadSettingsForServer(VNKCameraUploadServerOpt oldServer, VNKCameraUploadServerOpt newServer,
                                                        Completion completion);

    // Storage (upload scheduler).
    void loadGlobalStorageInfo();
    void _saveGlobalStorageInfo();
    void _saveStorageInfoForActiveServer();
    void _saveStorageInfoForServer(const VNKCameraUploadServer& server);
    void _loadStorageInfoForServer(const VNKCameraUploadServerOpt& server, Completion completion);
    void applyServerInfo(const platform::foundation::Dictionary& info);
    void clearServerFields();
    void _clearAllStorageInfo(Completion completion);

    // Library (upload scheduler).
    void _reloadLibraryInformation();
    void _loadLibraryContent();
    void encounteredLibraryError();
    void _setLibrary(VNKCameraUploadLibraryPtr library);
    void _setAlbum(std::optional<std::string> album);
    bool needsAlbumUpdate() const;
    bool hasExistingAlbum() const;
    void updateAlbumKey();
    void updateAlbumTitle();
    void libraryContentDidLoad(uint64_t generation, std::vector<VNKCameraUploadAlbum> albums, platform::ErrorPtr error);

    // The run (upload scheduler).
    void _prepareToContinueUpload();
    void processDeliveredAssets(std::vector<std::shared_ptr<VNKAsset>> assets);
    // The asset, or the same item under the first later creation-date rank that no other asset
    // was sent under.
    std::shared_ptr<VNKAsset> namedApartFromOthersSent(std::shared_ptr<VNKAsset> asset) const;
    void checkIfAssetWasUploaded(std::shared_ptr<VNKAsset> asset);
    void checkIfAssetHasPartialUpload(std::shared_ptr<VNKAsset> asset);
    void uploadAssetFromByteOffset(std::shared_ptr<VNKAsset> asset, uint64_t offset);
    void _prepareForTask(int64_t type, std::shared_ptr<VNKAsset> asset);
    void _createRequestHeadersForTask(int64_t type, const std::shared_ptr<VNKAsset>& asset);
    void _beginTask(int64_t type, const std::shared_ptr<VNKAsset>& asset, uint64_t byteOffset,
                    const platform::foundation::Dictionary& headers, const std::optional<std::string>& file);
    void _handleTaskCreationDidFail(const std::shared_ptr<VNKAsset>& asset, int64_t type);
    void _passOverExcludedVideo(const std::shared_ptr<VNKAsset>& asset);
    bool isAnswerOfEndedRun(uint64_t run) const;
    void _runPostTaskJob(const std::shared_ptr<VNKAsset>& asset, int64_t type, int64_t failureType);
    void _endUpload(Completion completion);
    void handleCompletion(const TaskInfo& info, int64_t statusCode, const std::optional<std::string>& range);
    void handleFailure(const TaskInfo& info, const platform::ErrorPtr& error, double progressBeforeFailure);
    std::optional<TaskInfo> taskInfo(const VNKDataTransferTaskPtr& task) const;
    static std::string runTaskIdentifier(const VNKDataTransferTaskPtr& task);
    bool _shouldEndUploadEarly();
    void clearProgressInfoForAsset(const std::shared_ptr<VNKAsset>& asset);
    static bool isAssetValid(const std::shared_ptr<VNKAsset>& asset);

    // Background (upload scheduler unless said otherwise).
    bool _beginBackgroundTask();
    void endBackgroundTaskIfNecessary();
    void startBackgroundTimerWithDuration(double seconds);
    void stopBackgroundTimer();
    void fireBackgroundFetchCompletionHandlerIfNecessaryWithResult(int64_t result);

    // Notifications and metrics.
    void post(const std::string& name, platform::foundation::Dictionary userInfo = {});
    void postAsset(const std::string& name, const std::shared_ptr<VNKAsset>& asset);
    void postNotificationForDidChangeState();
    void resetBatchMetricsStatus();
    void submitBatchMetricsEvent();

    std::shared_ptr<VNKCameraUploadEnvironment> environment_;
    // Weak: the application owns the delegate whose container owns this engine.
    std::weak_ptr<platform::foundation::Application> application_;
    VNKDataTransferManagerPtr dataTransferManager_;
    std::shared_ptr<VNKCameraUploadStorageManager> storageManager_;
    platform::dispatch::DispatchQueuePtr uploadScheduler_;
    std::unique_ptr<RunState> run_;

    mutable std::mutex dataSourceMutex_;
    std::weak_ptr<VNKCameraUploadEngineDataSource> dataSource_;

    // Read from any thread.
    std::atomic<int64_t> status_{VNKCameraUploadEngineStatusIdle};
    std::atomic<bool> enabled_{false};
    std::atomic<bool> loadingServerStorageInfo_{false};
    std::atomic<size_t> uploadedCount_{0};
    std::atomic<int64_t> sessionCount_{0};
    std::atomic<double> lastUploadProgress_{0};
    std::atomic<double> lastDownloadProgress_{0};
    std::atomic<platform::foundation::BackgroundTaskIdentifier> backgroundTaskIdentifier_{platform::foundation::BackgroundTaskInvalid};

    // Library, album, key, registration and the loaded lists: written on the scheduler, read anywhere.
    mutable std::mutex choiceMutex_;
    VNKCameraUploadLibraryPtr library_;
    std::optional<std::string> album_;
    std::optional<std::string> albumRatingKey_;
    std::optional<std::string> registeredServerIdentifier_;
    std::optional<std::vector<VNKCameraUploadLibrary>> libraryList_;
    std::optional<std::vector<VNKCameraUploadAlbum>> libraryContent_;

    std::vector<platform::foundation::NotificationToken> observers_;
    std::shared_ptr<void> settingsObserverOwner_;
};

// Nothing to upload: the background fetch learns "no data" at once. The container holds it until
// the engine's collaborators are registered.
class VNKInertCameraUploadEngine : public VNKCameraUploadEngine {
    VN_CLASS(VNKInertCameraUploadEngine, VNKCameraUploadEngine)

public:
    VNKInertCameraUploadEngine() = default;
    void uploadWithBackgroundCompletionHandler(FetchCompletion completion) override {
        if (completion) completion(1);
    }
};

class VNKInertCameraRollRequestHandler : public VNKWebRequestHandler {
    VN_CLASS(VNKInertCameraRollRequestHandler, VNKWebRequestHandler)
};
