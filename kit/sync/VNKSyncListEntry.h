#pragma once
// One row of the sync screens: a sync item of the device's cloud sync list joined with the owning
// server's view of it, the jobs (downloads and server transcodes) that work for it now, the errors
// of the last run that concern it, and three progress objects (download, transcode, overall; an
// item counts 1000 units). The server's counters lag behind what the device has just done, so a
// lower server count is only taken once the device lets it (see allowItemsDownloadedCountToDecrease).
//
// VNKSyncListEntryController turns an entry into one display state and tells its delegate on the
// main queue when the state or a fraction changes.

#include "kit/sync/VNKSyncItem.h"
#include "kit/sync/VNKSyncJob.h"
#include "platform/base/Clock.h"
#include "platform/foundation/NotificationCenter.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VNKContainer;
class VNKMetadata;
class VNKServerDevice;
class VNKSyncMetadata;
class VNKSyncDataMigrator;
class VNKSyncListManager;
class VNKSyncServerMappingManager;

inline const std::string VNKSyncListEntryDidUpdateNotification = "VNKSyncListEntryDidUpdateNotification";
// A sync job ended; user info "job" (the job) and "errors" (an array, empty on success).
inline const std::string VNKSyncEngineJobDidFinish = "VNKSyncEngineJobDidFinish";
// The error domain of the sync engine's own errors.
inline const std::string VNKSyncErrorDomain = "VNKSyncError";
// How long a lower counter from the server is ignored after the device changed it.
inline constexpr double VNKSyncListEntryCounterWindow = 90.0;

enum class VNKSyncListEntryState : int64_t {
    Pending = 0,
    Waiting = 1,
    Transcoding = 2,
    Queued = 3,
    Downloading = 4,
    Completed = 5,
    Failed = 6,
    NeedsMigration = 7,
};

// What an entry reads of the engine that owns it.
struct VNKSyncListEntryContext {
    std::weak_ptr<VNKSyncListManager> listManager;
    std::weak_ptr<VNKSyncDataMigrator> migrator;
    std::weak_ptr<VNKSyncServerMappingManager> mappingManager;
    std::function<std::shared_ptr<VNKServerDevice>(const std::string& identifier)> deviceWithIdentifier;
    std::shared_ptr<platform::foundation::NotificationCenter> center;
    // The device's identifier in the sync protocol (what the servers know this device's sync by).
    std::string clientIdentifier;
};

class VNKSyncListEntry : public platform::runtime::Object {
    VN_CLASS(VNKSyncListEntry, Object)
    // An entry that only gathers jobs for a sync item the engine knows by identifier.
    explicit VNKSyncListEntry(int64_t syncItemID);
    static std::shared_ptr<VNKSyncListEntry> initWithSyncItem(VNKSyncItemPtr cloudSyncItem, VNKSyncListEntryContext context);
    VNKSyncListEntry(VNKSyncItemPtr cloudSyncItem, VNKSyncListEntryContext context);
    void init() override;
    ~VNKSyncListEntry() override;

    // The identifier of the sync item the entry stands for.
    int64_t syncItemID() const;

    VNKSyncItemPtr cloudSyncItem() const;
    void setCloudSyncItem(VNKSyncItemPtr item);
    VNKSyncItemPtr serverSyncItem() const;
    // The server's version when there is one, else the cloud's.
    VNKSyncItemPtr syncItem() const;
    std::shared_ptr<VNKServerDevice> server() const;
    // "/sync/items/<id>/composite/<changestamp>".
    std::string composite() const;

    bool isTranscoded() const;
    bool isDownloaded() const;
    bool isCompleted() const;
    bool hasFailedItems() const;
    bool isSuspended() const;
    bool isDownloading() const;
    bool isTranscoding() const;
    bool needsMigration() const;

    std::vector<platform::ErrorPtr> errors() const;
    void setErrors(std::vector<platform::ErrorPtr> errors);
    bool hasErrorWithCode(int64_t code) const;
    bool hasQueuedDownloads() const;
    void setHasQueuedDownloads(bool queued);

    platform::net::TransferProgress& progress() { return *progress_; }
    platform::net::TransferProgress& downloadProgress() { return *downloadProgress_; }
    platform::net::TransferProgress& transcodeProgress() { return *transcodeProgress_; }

    // A job already present is not added twice.
    void addJob(const std::shared_ptr<VNKSyncJob>& job);
    void addJobs(const std::vector<std::shared_ptr<VNKSyncJob>>& jobs);
    // An absent job is ignored.
    void removeJob(const std::shared_ptr<VNKSyncJob>& job);
    std::vector<std::shared_ptr<VNKSyncJob>> allJobs() const;
    std::vector<std::shared_ptr<VNKSyncJob>> jobsWithType(VNKSyncJobType type) const;
    size_t numberOfJobsWithType(VNKSyncJobType type) const { return jobsWithType(type).size(); }
    size_t numberOfJobs() const;
    void suspendAllJobs();
    void resumeAllJobs();
    // A job of this entry ended (the engine's job-finished notification).
    void jobDidFinish(const std::shared_ptr<VNKSyncJob>& job, const std::vector<platform::ErrorPtr>& errors);

    void incrementItemsCompleteCount();
    void incrementItemsDownloadedCount();
    void allowItemsDownloadedCountToDecrease();
    void updateServerSyncItem();
    void updateProgress();
    std::string description() const override;
    const std::string& clientIdentifier() const { return context_.clientIdentifier; }
    // Where the entry posts its updates.
    std::shared_ptr<platform::foundation::NotificationCenter> notificationCenter() const {
        return context_.center ? context_.center : platform::foundation::NotificationCenter::defaultCenter();
    }

private:
    // Called with stateLock_ held; each item's own lock is taken around its change.
    void changeEachSyncItemStatus(const std::function<void(VNKSyncItemStatus&)>& change);
    void observe(const std::shared_ptr<VNKSyncJob>& job);
    void stopObserving(const std::shared_ptr<VNKSyncJob>& job);

    const int64_t syncItemID_;
    VNKSyncListEntryContext context_;
    std::shared_ptr<platform::net::TransferProgress> progress_, downloadProgress_, transcodeProgress_;
    std::vector<platform::foundation::NotificationToken> observations_;

    mutable std::recursive_mutex stateLock_;
    VNKSyncItemPtr cloudSyncItem_;
    VNKSyncItemPtr serverSyncItem_;
    std::vector<platform::ErrorPtr> errors_;
    bool hasQueuedDownloads_ = false;
    std::optional<platform::foundation::Date> itemsCompleteCountIncrementDate_;
    std::optional<platform::foundation::Date> itemsDownloadedCountIncrementDate_;
    // The 90-second windows are measured on the monotonic clock from these, so that the wall clock
    // set back does not hold a window open for as long as it moved. No time beside a set date means
    // the window stays open (a local download raise).
    std::optional<platform::dispatch::Clock::TimePoint> itemsCompleteCountIncrementTime_;
    std::optional<platform::dispatch::Clock::TimePoint> itemsDownloadedCountIncrementTime_;

    mutable std::recursive_mutex jobsLock_;
    std::vector<std::shared_ptr<VNKSyncJob>> jobs_;
    std::map<VNKSyncJob*, uint64_t> jobObservers_;
};

class VNKSyncListEntryController;

class VNKSyncListEntryControllerDelegate {
public:
    virtual ~VNKSyncListEntryControllerDelegate() = default;
    virtual void syncListEntryControllerDidUpdateDownloadProgress(VNKSyncListEntryController&, double) {}
    virtual void syncListEntryControllerDidUpdateTranscodeProgress(VNKSyncListEntryController&, double) {}
    virtual void syncListEntryControllerDidUpdateProgress(VNKSyncListEntryController&, double) {}
    virtual void syncListEntryControllerDidChangeState(VNKSyncListEntryController&) {}
};

class VNKSyncListEntryController : public platform::runtime::Object {
    VN_CLASS(VNKSyncListEntryController, Object)
    static std::shared_ptr<VNKSyncListEntryController> initWithSyncListEntry(std::shared_ptr<VNKSyncListEntry> entry);
    explicit VNKSyncListEntryController(std::shared_ptr<VNKSyncListEntry> entry);
    void init() override;

    static VNKSyncListEntryState stateForSyncListEntry(VNKSyncListEntry& entry);
    const std::shared_ptr<VNKSyncListEntry>& syncListEntry() const { return entry_; }
    VNKSyncListEntryState state() const { return state_; }
    void setState(VNKSyncListEntryState state);
    std::shared_ptr<VNKSyncListEntryControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VNKSyncListEntryControllerDelegate>& delegate) { delegate_ = delegate; }

private:
    const std::shared_ptr<VNKSyncListEntry> entry_;
    std::weak_ptr<VNKSyncListEntryControllerDelegate> delegate_;
    VNKSyncListEntryState state_ = VNKSyncListEntryState::Pending;
    // The fractions last told to the delegate; main thread only.
    double oldDownloadProgress_ = 0, oldTranscodeProgress_ = 0, oldProgress_ = 0;
    platform::foundation::NotificationToken observation_;
};

class VNKSyncListEntryDetailController;

class VNKSyncListEntryDetailControllerDelegate {
public:
    virtual ~VNKSyncListEntryDetailControllerDelegate() = default;
    virtual void syncListEntryDetailControllerWillLoadMetadatas(VNKSyncListEntryDetailController&) {}
    virtual void syncListEntryDetailControllerDidLoadMetadatas(VNKSyncListEntryDetailController&) {}
};

// The synced library items of one entry as its owning server lists them, tracks and photos
// grouped under their albums (the groups first), split into complete and incomplete ones.
class VNKSyncListEntryDetailController : public platform::runtime::Object {
    VN_CLASS(VNKSyncListEntryDetailController, Object)
    using Completion = std::function<void(const platform::ErrorPtr& error)>;

    static std::shared_ptr<VNKSyncListEntryDetailController> initWithSyncListEntry(std::shared_ptr<VNKSyncListEntry> entry);
    explicit VNKSyncListEntryDetailController(std::shared_ptr<VNKSyncListEntry> entry) : entry_(std::move(entry)) {}

    const std::shared_ptr<VNKSyncListEntry>& syncListEntry() const { return entry_; }
    std::shared_ptr<VNKSyncListEntryDetailControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VNKSyncListEntryDetailControllerDelegate>& delegate) { delegate_ = delegate; }

    // The handler gets the error of the item list's request; a failed album request only leaves
    // the tracks and photos out.
    void loadWithCompletionHandler(Completion completion);
    std::shared_ptr<VNKContainer> container() const;
    std::vector<std::shared_ptr<VNKSyncMetadata>> allMetadatas() const;
    std::vector<std::shared_ptr<VNKSyncMetadata>> metadatasWithCompletedState(bool completed) const;
    // A group is reprocessed item by item; the handler then gets the error of the last to fail.
    void reprocessMetadataWithCompletionHandler(const std::shared_ptr<VNKMetadata>& metadata, Completion completion);
    void createMetadataArrays();

private:
    void finishLoading(const std::shared_ptr<VNKContainer>& container, const platform::ErrorPtr& error, const Completion& completion,
                       uint64_t load);

    const std::shared_ptr<VNKSyncListEntry> entry_;
    std::weak_ptr<VNKSyncListEntryDetailControllerDelegate> delegate_;
    mutable std::mutex lock_;
    // The latest load; an earlier one that answers after it shows nothing of its own.
    uint64_t loads_ = 0;
    std::shared_ptr<VNKContainer> container_;
    std::vector<std::shared_ptr<VNKSyncMetadata>> completeMetadatas_, incompleteMetadatas_;
};
