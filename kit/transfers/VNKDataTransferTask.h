#pragma once
// One background upload or download as its owner holds it. The task outlives the session task
// that carries it: when the manager restarts the transfer on another connection or moves it to a
// new session, the same task gets a new session task and its progress keeps counting.

#include "platform/base/Object.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/net/BackgroundURLSession.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

enum class VNKDataTransferType : int64_t { Download = 0, Upload = 1 };

class VNKDataTransferTask : public platform::runtime::Object, public platform::foundation::Coding {
    VN_CLASS(VNKDataTransferTask, Object)

    using Dictionary = platform::foundation::Dictionary;
    using SessionPtr = platform::net::BackgroundURLSessionPtr;
    using SessionTaskPtr = platform::net::BackgroundSessionTaskPtr;

    static std::shared_ptr<VNKDataTransferTask> create(SessionPtr sessionManager, SessionTaskPtr sessionTask, std::string deviceIdentifier,
                                                       std::string method, std::string URLString, std::optional<Dictionary> parameters,
                                                       Dictionary requestHeaders, std::optional<std::string> origin,
                                                       platform::foundation::Value userInfo);
    ~VNKDataTransferTask() override;

    const std::string& UUID() const { return UUID_; }
    const std::string& deviceIdentifier() const { return deviceIdentifier_; }
    const std::string& method() const { return method_; }
    const std::string& URLString() const { return URLString_; }
    const std::optional<Dictionary>& parameters() const { return parameters_; }
    const Dictionary& requestHeaders() const { return requestHeaders_; }
    const platform::foundation::Value& userInfo() const { return userInfo_; }
    std::optional<std::string> origin() const;
    void setOrigin(std::optional<std::string> origin);
    // Absent on a task read back from the records until it is restarted.
    const std::shared_ptr<platform::net::TransferProgress>& progress() const { return progress_; }

    SessionPtr URLSessionManager() const;
    void setURLSessionManager(SessionPtr sessionManager);
    SessionTaskPtr URLSessionTask() const;
    // Binds the progress to the session task's upload progress when there is an origin, else to
    // its download progress.
    void setURLSessionTask(SessionTaskPtr sessionTask);
    std::shared_ptr<platform::net::TransferProgress> URLSessionTaskProgress() const;
    void setURLSessionTaskProgress(std::shared_ptr<platform::net::TransferProgress> progress);

    bool started() const { return started_; }
    void setStarted(bool started) { started_ = started; }
    bool resuming() const { return resuming_; }
    // Starting a move forgets what the owner asked during an earlier one.
    void setResuming(bool resuming);
    // What the owner asked of the task while its session task was being replaced.
    enum class OwnerRequest { Resume, Suspend, Cancel };
    // Attaches the session task that replaces the one a session change took and ends the move;
    // the owner's last resume, suspend or cancel meanwhile, which the replacement is to follow.
    std::optional<OwnerRequest> finishMove(SessionPtr sessionManager, SessionTaskPtr sessionTask);

    // Where a download's body stopped, kept with the records so that a relaunch continues it.
    std::optional<platform::net::DownloadResumeData> resumeData() const;
    void setResumeData(std::optional<platform::net::DownloadResumeData> resumeData);

    // -1 without a session task, else the session task's state (0 running ... 3 completed); a held
    // task that its owner paused reads as suspended (1).
    int64_t state() const;
    VNKDataTransferType type() const;
    void resume();
    void suspend();
    void cancel();
    // While its manager holds the task for a device that cannot be reached, the task has no
    // session task to stop: a cancel goes to the handler, which answers whether it still held it.
    using HeldCancelHandler = std::function<bool(const std::shared_ptr<VNKDataTransferTask>&)>;
    void setHeldCancelHandler(HeldCancelHandler handler);
    // Whether the owner wants the task paused, while its manager holds it; nothing when it is not
    // held. The owner's suspend and resume meanwhile change it, and the task starts again as such.
    std::optional<bool> heldSuspended() const;
    void setHeldSuspended(std::optional<bool> suspended);

    std::string description() const override;
    void encodeWithCoder(platform::foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<VNKDataTransferTask> decodeWithCoder(platform::foundation::KeyedUnarchiver& coder);
    static void registerForArchiving();

    VNKDataTransferTask() = default;

private:
    void copyProgress(const platform::net::TransferProgress& source);
    // The session task to pass the owner's call to; none while it is being replaced, the call
    // then kept for the replacement.
    SessionTaskPtr sessionTaskForOwnerRequest(OwnerRequest request);

    std::string UUID_;
    std::string deviceIdentifier_;
    std::string method_;
    std::string URLString_;
    std::optional<Dictionary> parameters_;
    Dictionary requestHeaders_;
    platform::foundation::Value userInfo_;
    std::shared_ptr<platform::net::TransferProgress> progress_;

    mutable std::mutex m_;
    std::optional<std::string> origin_;
    std::optional<platform::net::DownloadResumeData> resumeData_;
    SessionPtr sessionManager_;
    SessionTaskPtr sessionTask_;
    std::shared_ptr<platform::net::TransferProgress> sessionTaskProgress_;
    uint64_t progressObservation_ = 0;
    std::atomic<bool> started_{false};
    std::atomic<bool> resuming_{false};
    // Asked while resuming_: the old session task is gone for the owner's calls.
    std::optional<OwnerRequest> requestDuringMove_;
    HeldCancelHandler heldCancelHandler_;
    std::optional<bool> heldSuspended_;
};

using VNKDataTransferTaskPtr = std::shared_ptr<VNKDataTransferTask>;

// A task and the error that stopped it, collected under the manager's data lock and reported
// after it is released.
struct VNKDataTransferTaskErrorObject {
    VNKDataTransferTaskPtr task;
    platform::ErrorPtr error;
};
