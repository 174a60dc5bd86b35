#pragma once
// Runs the uploads and downloads of one owner (sync downloads, camera uploads) for media servers
// through a background session of its own: builds each request on the device's active
// connection, keeps the tasks and their records, holds tasks whose device cannot be reached,
// restarts a device's tasks when its connection changes, moves downloads to a new session when
// the cellular setting changes, and reports the outcome of each task to its owner.

#include "kit/storage/VNKStorageController.h"
#include "kit/transfers/VNKDataTransferDevices.h"
#include "kit/transfers/VNKDataTransferTask.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/BackgroundURLSession.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

inline const std::string VNKDataTransferManagerErrorDomain = "VNKDataTransferManagerErrorDomain";
// The device is unknown or has no active connection, so no request could be built.
constexpr int64_t VNKDataTransferManagerErrorNoActiveConnection = 1000;
// The session was replaced while the upload ran; uploads are never moved.
constexpr int64_t VNKDataTransferManagerErrorSessionReplaced = 1001;
// The owner named a destination outside the manager's destination folder.
constexpr int64_t VNKDataTransferManagerErrorDestinationRefused = 1002;

inline const std::string VNKDataTransferTaskDidBegin = "VNKDataTransferTaskDidBegin";
inline const std::string VNKDataTransferTaskDidComplete = "VNKDataTransferTaskDidComplete";
inline const std::string VNKDataTransferTaskDidFail = "VNKDataTransferTaskDidFail";

class VNKDataTransferManager;

// The path a finished download may be moved to: the destination (absolute, or relative to the
// folder) when it stays inside the folder, also after following symbolic links; nothing when it
// names "..", lies elsewhere, or leaves the folder through a link.
std::optional<std::string> VNKDataTransferDestinationInFolder(const std::string& folder, const std::string& destination);

// Every method is optional.
class VNKDataTransferManagerDelegate {
public:
    virtual ~VNKDataTransferManagerDelegate() = default;
    // Where the finished body goes: a path inside the manager's destination folder, or a name
    // relative to it. Nothing: the body is deleted.
    virtual std::optional<std::string> dataTransferManagerDownloadDidFinishForTask(VNKDataTransferManager&, const VNKDataTransferTaskPtr&,
                                                                                   const std::string& /*location*/) {
        return std::nullopt;
    }
    virtual void dataTransferManagerDownloadTaskDidBegin(VNKDataTransferManager&, const VNKDataTransferTaskPtr&) {}
    virtual void dataTransferManagerUploadTaskDidBegin(VNKDataTransferManager&, const VNKDataTransferTaskPtr&) {}
    virtual void dataTransferManagerUploadTaskDidSendBytes(VNKDataTransferManager&, const VNKDataTransferTaskPtr&, int64_t /*bytesSent*/,
                                                           int64_t /*totalBytesSent*/, int64_t /*totalBytesExpectedToSend*/) {}
    // Any HTTP status completes a task.
    virtual void dataTransferManagerTaskDidCompleteWithResponse(VNKDataTransferManager&, const VNKDataTransferTaskPtr&,
                                                                const std::optional<platform::net::HTTPURLResponse>&) {}
    virtual void dataTransferManagerTaskDidFailWithError(VNKDataTransferManager&, const VNKDataTransferTaskPtr&,
                                                         const platform::ErrorPtr&) {}
    // A task held while its device could not be reached goes on as `replacement` once the device
    // is back, not yet started: the owner takes it in place of the held one and answers whether it
    // starts (a held task the owner paused, `heldSuspended`, may wait for the owner's resume).
    virtual bool dataTransferManagerShouldStartRestartedHeldTask(VNKDataTransferManager&, const VNKDataTransferTaskPtr& /*held*/,
                                                                 const VNKDataTransferTaskPtr& /*replacement*/) {
        return true;
    }
};

class VNKDataTransferManager : public platform::runtime::Object,
                               public VNKStorageControllerDelegate,
                               public platform::net::BackgroundURLSessionDelegate,
                               public VNKDataTransferDeviceObserver {
    VN_CLASS(VNKDataTransferManager, Object)

    using Dictionary = platform::foundation::Dictionary;
    using SessionPtr = platform::net::BackgroundURLSessionPtr;
    using SessionTaskPtr = platform::net::BackgroundSessionTaskPtr;

    // What the platform would supply to a background session; tests point it at loopback.
    struct SessionOptions {
        std::string certificateAuthorityFile;
        std::map<std::string, std::string> connectTo;
        int networkLossRetries;
        double retryDelaySeconds;
    };
    static SessionOptions defaultSessionOptions() { return {{}, {}, 3, 0.2}; }

    static std::shared_ptr<VNKDataTransferManager> create(std::string name, std::shared_ptr<VNKDataTransferDeviceManager> deviceManager,
                                                          std::shared_ptr<VNKStorageController> storageController,
                                                          std::shared_ptr<VNKDataTransferSettings> appSettings,
                                                          std::string cellularDataSettingKey, int64_t maximumConnectionsPerHost,
                                                          SessionOptions sessionOptions = defaultSessionOptions());
    VNKDataTransferManager() = default;
    // Stops the session as an ending process would: running bodies stay for the next manager.
    ~VNKDataTransferManager() override;

    const std::string& name() const { return name_; }
    const std::shared_ptr<VNKDataTransferDeviceManager>& deviceManager() const { return deviceManager_; }
    const std::shared_ptr<VNKStorageController>& storageController() const { return storageController_; }
    const std::string& cellularDataSettingKey() const { return cellularDataSettingKey_; }
    int64_t maximumConnectionsPerHost() const { return maximumConnectionsPerHost_; }
    // The session's threads ask for the delegate while a new owner may be setting it.
    std::shared_ptr<VNKDataTransferManagerDelegate> delegate() const {
        std::lock_guard<std::mutex> guard(delegateLock_);
        return delegate_.lock();
    }
    void setDelegate(std::weak_ptr<VNKDataTransferManagerDelegate> delegate) {
        std::lock_guard<std::mutex> guard(delegateLock_);
        delegate_ = std::move(delegate);
    }
    // Finished downloads may only land inside this folder (the storage group's folder by default).
    std::string destinationDirectory() const;
    void setDestinationDirectory(std::string directory);

    SessionPtr sessionManager() const;
    std::vector<VNKDataTransferTaskPtr> allTasks() const;
    std::vector<VNKDataTransferTaskPtr> downloadTasks() const;
    std::vector<VNKDataTransferTaskPtr> uploadTasks() const;
    std::vector<VNKDataTransferTaskPtr> pendingTasks() const;
    // The records were read (the first load runs on the main queue after construction).
    bool hasLoadedTaskData() const;
    const platform::dispatch::DispatchQueuePtr& sessionManagerQueue() const { return sessionManagerQueue_; }
    const platform::dispatch::DispatchQueuePtr& saveQueue() const { return saveQueue_; }

    VNKDataTransferTaskPtr addDownloadTaskForDevice(const VNKDataTransferDevicePtr& device, const std::string& method,
                                                    const std::string& URLString, const std::optional<Dictionary>& parameters,
                                                    const platform::foundation::Value& userInfo, const Dictionary& requestHeaders,
                                                    platform::ErrorPtr* error, bool start);
    // Without a file the body is empty, read from a new file in the temporary folder.
    VNKDataTransferTaskPtr addUploadTaskForDevice(const VNKDataTransferDevicePtr& device, const std::string& method,
                                                  const std::string& URLString, const std::optional<Dictionary>& parameters,
                                                  const std::optional<std::string>& fromFile, const platform::foundation::Value& userInfo,
                                                  const Dictionary& requestHeaders, platform::ErrorPtr* error, bool start);
    std::optional<platform::net::URLRequest> requestWithDevice(const VNKDataTransferDevicePtr& device, const std::string& method,
                                                               const std::string& URLString, const std::optional<Dictionary>& parameters,
                                                               const Dictionary& headers, platform::ErrorPtr* error);
    std::optional<platform::net::URLRequest> requestWithDataTransferTask(const VNKDataTransferTaskPtr& task, platform::ErrorPtr* error);
    void removeDataTransferTask(const VNKDataTransferTaskPtr& task);

    // Also ends the held tasks, each reported as cancelled.
    void cancelAllTasks();
    void suspendAllTasks();
    void resumeAllTasks();
    void handleEventsForBackgroundURLSessionWithCompletionHandler(std::function<void()> completionHandler);
    // Asynchronously on the session queue; the completion runs on the main queue.
    void createSessionManagersWithCompletionHandler(std::function<void()> completion);

    // Records and recovery.
    void saveTaskData();
    void loadTaskData();
    VNKDataTransferTaskPtr beginTransferWithDataTransferTask(const VNKDataTransferTaskPtr& task, platform::ErrorPtr* error);
    void enqueuePendingTasksForDevice(const VNKDataTransferDevicePtr& device);
    void restartAllURLSessionTasksWithDevice(const VNKDataTransferDevicePtr& device);
    void moveTasksFromTo(const SessionPtr& from, const SessionPtr& to);
    std::string taskDataStoragePath() const;
    std::string temporaryStoragePath() const;
    std::string partialDownloadsPath() const;

    std::string description() const override;

    // VNKStorageControllerDelegate
    void storageControllerWillUnloadUserData(VNKStorageController&) override;
    void storageControllerDidLoadUserData(VNKStorageController&) override;

    // BackgroundURLSessionDelegate
    std::optional<std::string> downloadTaskDidFinishDownloadingToLocation(platform::net::BackgroundURLSession&, const SessionTaskPtr&,
                                                                          const std::string& location) override;
    void downloadTaskDidWriteData(platform::net::BackgroundURLSession&, const SessionTaskPtr&, int64_t, int64_t, int64_t) override;
    void taskDidSendBodyData(platform::net::BackgroundURLSession&, const SessionTaskPtr&, int64_t bytesSent, int64_t totalBytesSent,
                             int64_t totalBytesExpectedToSend) override;
    void taskDidCompleteWithError(platform::net::BackgroundURLSession&, const SessionTaskPtr&, const platform::ErrorPtr&) override;
    platform::net::URLSessionTrustDecision taskDidReceiveChallenge(platform::net::BackgroundURLSession&, const SessionTaskPtr&,
                                                                   const platform::net::URLAuthenticationChallenge&) override;
    void sessionDidFinishEventsForBackgroundURLSession(platform::net::BackgroundURLSession&) override;

    // VNKDataTransferDeviceObserver
    void deviceManagerDidAddDevice(const VNKDataTransferDevicePtr& device) override;
    void deviceManagerDidRemoveDevice(const VNKDataTransferDevicePtr& device) override;
    void deviceActiveConnectionDidChange(const VNKDataTransferDevicePtr& device) override;

private:
    VNKDataTransferTaskPtr addTask(const SessionPtr& session, const SessionTaskPtr& sessionTask, const VNKDataTransferDevicePtr& device,
                                   const std::string& method, const std::string& URLString, const std::optional<Dictionary>& parameters,
                                   const Dictionary& requestHeaders, const std::optional<std::string>& origin,
                                   const platform::foundation::Value& userInfo, bool start);
    VNKDataTransferTaskPtr addDownload(const VNKDataTransferDevicePtr& device, const std::string& method, const std::string& URLString,
                                       const std::optional<Dictionary>& parameters, const platform::foundation::Value& userInfo,
                                       const Dictionary& requestHeaders, const std::optional<platform::net::DownloadResumeData>& resumeData,
                                       platform::ErrorPtr* error, bool start);
    VNKDataTransferTaskPtr taskForSessionTask(const SessionTaskPtr& sessionTask) const;
    std::optional<std::string> fileURLForEmptyUploadTask();
    bool fileURLExistsInTemporaryStorage(const std::string& path) const;
    void createSession();
    void cancelSessionTasks();
    void moveTasksLocked(const SessionPtr& from, const SessionPtr& to);
    void restartAllURLSessionTasksLocked(const VNKDataTransferDevicePtr& device, std::vector<VNKDataTransferTaskErrorObject>& failed);
    void dataTransferTaskDidComplete(const SessionTaskPtr& sessionTask, const VNKDataTransferTaskPtr& task);
    void dataTransferTaskDidFailWithError(const VNKDataTransferTaskPtr& task, const platform::ErrorPtr& error);
    void reportFailures(const std::vector<VNKDataTransferTaskErrorObject>& failed);
    // Called with the data lock held.
    void holdTaskLocked(const VNKDataTransferTaskPtr& task, bool suspended);
    VNKDataTransferTaskPtr beginTransfer(const VNKDataTransferTaskPtr& task, platform::ErrorPtr* error, bool start);
    bool cancelHeldTask(const VNKDataTransferTaskPtr& task);
    // Tasks just taken off the held list for good: their empty upload files go, and the owner
    // hears each one as cancelled.
    void endHeldTasks(const std::vector<VNKDataTransferTaskPtr>& held);
    void removeFilesNotInRecords();
    void saveTaskDataLocked();
    bool observesDevice(const std::string& identifier) const;

    std::string name_;
    std::shared_ptr<VNKDataTransferDeviceManager> deviceManager_;
    std::shared_ptr<VNKStorageController> storageController_;
    std::shared_ptr<VNKDataTransferSettings> appSettings_;
    std::string cellularDataSettingKey_;
    int64_t maximumConnectionsPerHost_ = 1;
    SessionOptions sessionOptions_;
    // Held only to read or replace delegate_, never while a delegate runs.
    mutable std::mutex delegateLock_;
    std::weak_ptr<VNKDataTransferManagerDelegate> delegate_;
    platform::dispatch::DispatchQueuePtr saveQueue_;
    platform::dispatch::DispatchQueuePtr sessionManagerQueue_;
    platform::dispatch::DispatchQueuePtr delegateQueue_;

    // Order: sessionLock_ before dataLock_; no delegate runs under dataLock_.
    mutable std::mutex sessionLock_;
    mutable std::mutex dataLock_;
    SessionPtr sessionManager_;
    // Absent before the first load and after user data was unloaded.
    std::optional<std::vector<VNKDataTransferTaskPtr>> taskList_;
    std::map<std::string, VNKDataTransferTaskPtr> taskToUUIDMap_;
    std::vector<VNKDataTransferTaskPtr> pendingTasks_;
    std::set<std::string> observedDevices_;
    bool loaded_ = false;
    // Session tasks whose owner named a destination outside the folder: they fail.
    std::set<const void*> refusedDestinations_;
    std::string destinationDirectory_;
    std::function<void()> backgroundEventsCompletionHandler_;
    std::atomic<bool> suspendDelegateNotifications_{false};
    std::shared_ptr<platform::foundation::NotificationCenter> notificationCenter_;
};

using VNKDataTransferManagerPtr = std::shared_ptr<VNKDataTransferManager>;

// Finds a manager by name for the platform's background-session events; managers are held weakly.
class VNKDataTransferManagerRegistry {
public:
    static VNKDataTransferManagerRegistry& sharedRegistry();
    void registerDataTransferManager(const VNKDataTransferManagerPtr& manager);
    VNKDataTransferManagerPtr dataTransferManagerWithName(const std::string& name) const;
    // "vnk_<name>__<UUID>" names the manager <name>; other identifiers name none.
    static std::optional<std::string> managerNameForSessionIdentifier(const std::string& identifier);

private:
    mutable std::mutex m_;
    std::map<std::string, std::weak_ptr<VNKDataTransferManager>> mapTable_;
};
