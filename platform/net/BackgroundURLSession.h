#pragma once
// The background URL session stand-in: uploads from files and downloads into files over libcurl,
// on worker threads of the session (as many as its connections per host, each running one task at
// a time), with per-task progress, task descriptions, suspend, cancel with resume data and the
// session's events on one serial delegate queue, in order for each task. There is no transfer
// daemon: a body that arrives survives the session (its file stays in the download directory and
// the task's resume data names it), so a later session, even of a later process, continues it
// with a Range request. A dropped connection is resumed the same way a bounded number of times.

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/net/URLSession.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::net {

// Byte counts of one direction of one task. Observers run on the thread that changes the counts.
class TransferProgress {
public:
    using Observer = std::function<void(const TransferProgress&)>;
    int64_t totalUnitCount() const { return total_.load(); }
    int64_t completedUnitCount() const { return completed_.load(); }
    double fractionCompleted() const;
    // Sets both counts, then tells every observer once.
    void setUnitCounts(int64_t total, int64_t completed);
    uint64_t addObserver(Observer observer);
    void removeObserver(uint64_t token);

private:
    std::atomic<int64_t> total_{0};
    std::atomic<int64_t> completed_{0};
    std::mutex m_;
    std::map<uint64_t, std::shared_ptr<Observer>> observers_;
    uint64_t nextToken_ = 1;
};

// Where a download stopped: its partial body and the validator the server gave it. Continuing
// asks for the rest with If-Range; a server that answers with the whole body starts it over.
struct DownloadResumeData {
    std::string partialPath;
    std::string validator;  // ETag, else Last-Modified, else empty
    foundation::Dictionary dictionary() const;
    static std::optional<DownloadResumeData> fromDictionary(const foundation::Dictionary& dictionary);
};

struct BackgroundSessionConfiguration {
    std::string identifier;
    bool allowsCellularAccess = false;
    int64_t HTTPMaximumConnectionsPerHost = 6;
    bool discretionary = true;
    // Where bodies are written while they arrive; must survive the session for resuming.
    std::string downloadDirectory;
    // How often one download continues after its connection dropped before it fails with -1005;
    // an upload fails at once.
    int networkLossRetries = 3;
    double retryDelaySeconds = 0.2;
    std::string certificateAuthorityFile;
    std::map<std::string, std::string> connectTo;
};

class BackgroundURLSession;

class BackgroundSessionTask : public std::enable_shared_from_this<BackgroundSessionTask> {
public:
    uint64_t taskIdentifier() const { return identifier_; }
    bool isUpload() const { return upload_; }
    URLSessionTaskState state() const;
    std::string taskDescription() const;
    void setTaskDescription(std::string description);
    const URLRequest& originalRequest() const { return request_; }
    // The request as last sent (with its Range while continuing a body).
    URLRequest currentRequest() const;
    std::optional<HTTPURLResponse> response() const;
    ErrorPtr error() const;
    const std::shared_ptr<TransferProgress>& uploadProgress() const { return uploadProgress_; }
    const std::shared_ptr<TransferProgress>& downloadProgress() const { return downloadProgress_; }
    // Downloads: where the body arrived so far; nothing for uploads and finished tasks.
    std::optional<DownloadResumeData> resumeData() const;
    // Downloads: the validator the server gave the body, also once the task finished.
    std::string validator() const;

    // Tasks are made suspended. A suspended download keeps its partial body and continues it.
    void resume();
    void suspend();
    // Completes the task with -999 and removes its partial body.
    void cancel();
    // Completes the task with -999 but keeps the partial body; the handler gets its resume data
    // (nothing for uploads or before any byte arrived) on the delegate queue, before the completion.
    void cancelByProducingResumeData(std::function<void(std::optional<DownloadResumeData>)> handler);

    struct Impl;
    BackgroundSessionTask(uint64_t identifier, bool upload, URLRequest request, std::weak_ptr<BackgroundURLSession> session);
    ~BackgroundSessionTask();

private:
    friend class BackgroundURLSession;
    const uint64_t identifier_;
    const bool upload_;
    const URLRequest request_;
    const std::weak_ptr<BackgroundURLSession> session_;
    const std::shared_ptr<TransferProgress> uploadProgress_ = std::make_shared<TransferProgress>();
    const std::shared_ptr<TransferProgress> downloadProgress_ = std::make_shared<TransferProgress>();
    std::unique_ptr<Impl> impl_;
};

using BackgroundSessionTaskPtr = std::shared_ptr<BackgroundSessionTask>;

// The session's events, all on its delegate queue.
class BackgroundURLSessionDelegate {
public:
    virtual ~BackgroundURLSessionDelegate() = default;
    // The whole body is at `location`; the answer is where to move it (nothing: it is deleted).
    virtual std::optional<std::string> downloadTaskDidFinishDownloadingToLocation(BackgroundURLSession&, const BackgroundSessionTaskPtr&,
                                                                                  const std::string& /*location*/) {
        return std::nullopt;
    }
    virtual void downloadTaskDidWriteData(BackgroundURLSession&, const BackgroundSessionTaskPtr&, int64_t /*bytesWritten*/,
                                          int64_t /*totalBytesWritten*/, int64_t /*totalBytesExpectedToWrite*/) {}
    virtual void taskDidSendBodyData(BackgroundURLSession&, const BackgroundSessionTaskPtr&, int64_t /*bytesSent*/,
                                     int64_t /*totalBytesSent*/, int64_t /*totalBytesExpectedToSend*/) {}
    // Any HTTP status completes without error.
    virtual void taskDidCompleteWithError(BackgroundURLSession&, const BackgroundSessionTaskPtr&, const ErrorPtr&) {}
    // Asked before each TLS exchange of a task.
    virtual URLSessionTrustDecision taskDidReceiveChallenge(BackgroundURLSession&, const BackgroundSessionTaskPtr&,
                                                            const URLAuthenticationChallenge&) {
        return {};
    }
    // The session ran out of work after delivering events.
    virtual void sessionDidFinishEventsForBackgroundURLSession(BackgroundURLSession&) {}
};

class BackgroundURLSession : public std::enable_shared_from_this<BackgroundURLSession> {
public:
    static std::shared_ptr<BackgroundURLSession> create(BackgroundSessionConfiguration configuration,
                                                        std::weak_ptr<BackgroundURLSessionDelegate> delegate,
                                                        dispatch::DispatchQueuePtr delegateQueue = nullptr);
    // Stops at once without events, keeping partial bodies, as a process that ends would.
    ~BackgroundURLSession();

    const BackgroundSessionConfiguration& configuration() const { return configuration_; }
    const std::string& identifier() const { return configuration_.identifier; }
    const dispatch::DispatchQueuePtr& delegateQueue() const { return delegateQueue_; }

    BackgroundSessionTaskPtr downloadTaskWithRequest(URLRequest request);
    // Continues the body named by the resume data with the given request.
    BackgroundSessionTaskPtr downloadTaskWithResumeData(URLRequest request, const DownloadResumeData& resumeData);
    BackgroundSessionTaskPtr uploadTaskWithRequest(URLRequest request, const std::string& fromFile);

    // Tasks not yet completed, in order of creation.
    std::vector<BackgroundSessionTaskPtr> allTasks() const;
    std::vector<BackgroundSessionTaskPtr> downloadTasks() const;
    std::vector<BackgroundSessionTaskPtr> uploadTasks() const;

    // Stops at once without events, keeping partial bodies, as a process that ends would.
    void abandon();
    // Cancels every task (each completes with -999) and refuses new ones.
    void invalidateAndCancel();
    bool isInvalidated() const;
    // Test-only: runs on the worker right after each exchange of a task ends, before the session
    // looks at how it ended.
    void setExchangeEndedHookForTesting(std::function<void(const BackgroundSessionTaskPtr&)> hook);

    struct Impl;
    BackgroundURLSession(BackgroundSessionConfiguration configuration, std::weak_ptr<BackgroundURLSessionDelegate> delegate,
                         dispatch::DispatchQueuePtr delegateQueue);

private:
    friend class BackgroundSessionTask;
    BackgroundSessionTaskPtr makeTask(bool upload, URLRequest request);
    const BackgroundSessionConfiguration configuration_;
    const dispatch::DispatchQueuePtr delegateQueue_;
    // Shared with the workers: the session may be destroyed on one of them (its owner's last
    // reference dropped inside a callback), and that worker then still leaves its loop.
    std::shared_ptr<Impl> impl_;
};

using BackgroundURLSessionPtr = std::shared_ptr<BackgroundURLSession>;

}  // namespace platform::net
