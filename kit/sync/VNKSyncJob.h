#pragma once
// What the user sees of the sync engine's work on one item: the downloads of a synced item or
// section (download job) or a transcode a server runs for the device (transcode job), each with
// a progress and the errors met, told to a delegate as they start, progress and finish.

#include "kit/model/VNKModel.h"
#include "platform/base/Object.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/BackgroundURLSession.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class VNKDataTransferTask;
class VNKSyncJob;

namespace platform::dispatch {
class DispatchTimerSource;
}

enum class VNKSyncJobType : int64_t { Plain = 0, Download = 1, Transcode = 2 };

class VNKSyncJobDelegate {
public:
    virtual ~VNKSyncJobDelegate() = default;
    virtual void syncJobDidStart(VNKSyncJob&) {}
    virtual void syncJobDidFinishWithErrors(VNKSyncJob&, const std::optional<std::vector<platform::ErrorPtr>>&) {}
    virtual void syncJobProgressDidChange(VNKSyncJob&) {}
    // A task of a download job failed: told on the thread that reports the failure, before the job
    // lets the task go, so before the job's end can be announced.
    virtual void syncJobDataTransferTaskDidFail(VNKSyncJob&, const std::shared_ptr<VNKDataTransferTask>&, const platform::ErrorPtr&) {}
};

class VNKSyncJob : public platform::runtime::Object {
    VN_CLASS(VNKSyncJob, Object)
    VNKSyncJob();
    ~VNKSyncJob() override;

    std::shared_ptr<VNKSyncJobDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VNKSyncJobDelegate>& delegate) { delegate_ = delegate; }
    virtual int64_t group() const { return 0; }
    virtual int64_t iden() const { return 0; }
    platform::net::TransferProgress& progress() { return *progress_; }
    const platform::net::TransferProgress& progress() const { return *progress_; }
    std::vector<platform::ErrorPtr> errors() const;
    void addError(const platform::ErrorPtr& error);

    virtual VNKSyncJobType type() const { return VNKSyncJobType::Plain; }
    virtual void suspend() {}
    virtual void resume() {}
    virtual bool canSuspend() const { return false; }
    virtual bool isSuspended() const { return false; }
    virtual void didStart();
    virtual void didFinish();

protected:
    mutable std::mutex errorsLock_;

private:
    std::weak_ptr<VNKSyncJobDelegate> delegate_;
    std::shared_ptr<platform::net::TransferProgress> progress_;
    uint64_t progressObservation_ = 0;
    std::vector<platform::ErrorPtr> errors_;
};

class VNKSyncDownloadJob : public VNKSyncJob {
    VN_CLASS(VNKSyncDownloadJob, VNKSyncJob)
    // Group 0: a library item (metadata_items row); 1: a library section.
    static std::shared_ptr<VNKSyncDownloadJob> create(int64_t group, int64_t iden,
                                                      std::shared_ptr<platform::foundation::NotificationCenter> center = nullptr);
    VNKSyncDownloadJob(int64_t group, int64_t iden, std::shared_ptr<platform::foundation::NotificationCenter> center);
    void init() override;
    ~VNKSyncDownloadJob() override;

    int64_t group() const override { return group_; }
    int64_t iden() const override { return iden_; }
    bool hasMedia() const { return hasMedia_; }
    void setHasMedia(bool hasMedia) { hasMedia_ = hasMedia; }
    // Set when the job ends while media parts of its item still wait for a later job: the item is
    // counted as downloaded once, by the job that lands its last part.
    bool hasPartsToCome() const { return hasPartsToCome_; }
    void setHasPartsToCome(bool partsToCome) { hasPartsToCome_ = partsToCome; }
    bool hasTasks() const { return !allTasks().empty(); }
    // True as soon as its last task is gone: the finish itself follows on the main queue, and a job
    // in between must not be taken for one that never got a task.
    bool isFinished() const;
    // Set by the engine once it has announced the job's finish: a list entry made from then on
    // would never hear it, and must not take the job in. Until then the finish is on its way, and
    // an entry listening already hears it.
    bool hasAnnouncedFinish() const;
    void markFinishAnnounced();

    // False once the job's last task has ended: its finish is on its way, so the task belongs to
    // the item's next job.
    [[nodiscard]] bool addDataTransferTask(const std::shared_ptr<VNKDataTransferTask>& task);
    bool hasDataTransferTaskWithURLString(const std::string& URLString) const;
    std::vector<std::shared_ptr<VNKDataTransferTask>> allTasks() const;
    void removeTask(const std::shared_ptr<VNKDataTransferTask>& task);
    void cancel();
    void updateProgress();
    // The bytes a download is to bring: what its answer announced, or, while that is not known
    // (no answer yet, or one without a length), the size the engine claimed for it.
    static int64_t expectedBytesOfTask(const VNKDataTransferTask& task);

    VNKSyncJobType type() const override { return VNKSyncJobType::Download; }
    void suspend() override;
    void resume() override;
    bool canSuspend() const override { return true; }
    bool isSuspended() const override;
    void didFinish() override;
    std::string description() const override;

private:
    // The job's tasks have all left it: it finishes on the main queue, unless it is gone by then.
    void finishOnMainQueue();

    const int64_t group_;
    const int64_t iden_;
    const std::shared_ptr<platform::foundation::NotificationCenter> center_;
    // Set while the job's records are enqueued on the database's queue, read wherever it finishes.
    std::atomic<bool> hasMedia_ = false;
    std::atomic<bool> hasPartsToCome_ = false;
    bool finished_ = false;
    bool finishing_ = false;
    bool finishAnnounced_ = false;
    mutable std::mutex tasksLock_;
    std::vector<std::shared_ptr<VNKDataTransferTask>> tasks_;
    std::vector<platform::foundation::NotificationToken> observations_;
    std::shared_ptr<platform::dispatch::DispatchTimerSource> timer_;
};

// A transcode the server runs for a synced item, as the server's transcode queue lists it.
class VNKTranscodeJob : public VNKModel {
    VNK_MODEL(VNKTranscodeJob, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "TranscodeJob"; }

    std::optional<std::string> clientIdentifier;
    std::optional<std::string> deviceName;
    std::optional<std::string> key;
    int64_t partCount = 0;
    int64_t partIndex = 0;
    float progress = 0;  // percent
    std::optional<std::string> ratingKey;
    float speed = 0;
    int64_t syncItemID = 0;
    std::optional<std::string> syncItemTitle;
    std::optional<std::string> thumb;
    std::optional<std::string> title;
    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override;
};

class VNKSyncTranscodeJob : public VNKSyncJob {
    VN_CLASS(VNKSyncTranscodeJob, VNKSyncJob)
    static std::shared_ptr<VNKSyncTranscodeJob> initWithTranscodeJob(std::shared_ptr<VNKTranscodeJob> transcodeJob);
    std::shared_ptr<VNKTranscodeJob> transcodeJob() const;
    void setTranscodeJob(std::shared_ptr<VNKTranscodeJob> transcodeJob);
    void updateProgress();
    VNKSyncJobType type() const override { return VNKSyncJobType::Transcode; }
    int64_t group() const override { return 0; }
    int64_t metadataItemID() const;
    float speed() const;

private:
    // Replaced by each poll of the server's queue on the main queue, read wherever the list
    // entries are rebuilt.
    mutable std::mutex transcodeJobLock_;
    std::shared_ptr<VNKTranscodeJob> transcodeJob_;
};
