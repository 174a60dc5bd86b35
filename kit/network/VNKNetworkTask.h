#pragma once
// One logical request to a device. Its owner hands it a connection per attempt; the task builds
// the request on that connection, answers from the cache when it can, offers recoverable failures
// to its delegate while attempts remain, and completes exactly once, on the main thread unless
// its caller asks for its own scheduler.

#include "kit/Foundation/VNKSchedulingAssistant.h"
#include "kit/network/VNKVornConnection.h"
#include "platform/base/Object.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

class VNKNetworkTask;

// The object cache a task may use: a synchronous read and an asynchronous write by key.
class VNKObjectCache {
public:
    virtual ~VNKObjectCache() = default;
    virtual VNKResponseObject objectForKey(const std::string& key) = 0;
    virtual void setObjectForKey(VNKResponseObject object, const std::string& key) = 0;
};

class VNKNetworkTaskDelegate {
public:
    virtual ~VNKNetworkTaskDelegate() = default;
    // True when the delegate takes over: it later runs the task again with executeWithConnection()
    // or ends it with failWithConnectionError().
    virtual bool networkTaskAttemptRecoveryFromError(const std::shared_ptr<VNKNetworkTask>& task, const platform::ErrorPtr& error) = 0;
};

class VNKNetworkTask : public platform::runtime::Object, public VNKSchedulingParticipant {
    VN_CLASS(VNKNetworkTask, Object)

    using RequestModifier = std::function<void(platform::net::URLRequest& request)>;
    using CompletionHandler = std::function<void(const std::shared_ptr<VNKNetworkTask>& task, const VNKResponseObject& responseObject,
                                                 const platform::ErrorPtr& error)>;

    static std::shared_ptr<VNKNetworkTask> create(std::string method, std::string URLString,
                                                  std::optional<platform::foundation::Dictionary> parameters,
                                                  RequestModifier requestModifier, std::shared_ptr<VNKObjectCache> cache,
                                                  CompletionHandler completionHandler);
    VNKNetworkTask(std::string method, std::string URLString, std::optional<platform::foundation::Dictionary> parameters,
                   RequestModifier requestModifier, std::shared_ptr<VNKObjectCache> cache, CompletionHandler completionHandler);
    void init() override;
    void declareSchedulerProperties(VNKSchedulerPropertyList& list) override { list.serial("scheduler", scheduler_); }
    std::optional<std::string> objectNameForSchedulers() const override { return method_ + " " + URLString_; }

    static const std::set<std::string>& methodsToRetry();

    const std::string& method() const { return method_; }
    const std::string& URLString() const { return URLString_; }
    const std::optional<platform::foundation::Dictionary>& parameters() const { return parameters_; }
    const std::shared_ptr<VNKObjectCache>& cache() const { return cache_; }
    std::shared_ptr<VNKNetworkTaskDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VNKNetworkTaskDelegate> delegate);
    int64_t numberOfRetriesRemaining() const;
    void setNumberOfRetriesRemaining(int64_t count);
    platform::net::URLSessionDataTaskPtr dataTask() const;
    bool finished() const;
    bool cancelled() const;
    std::optional<platform::net::URLRequest> originalRequest() const;
    std::optional<platform::net::HTTPURLResponse> response() const;
    std::shared_ptr<VNKSerialScheduler> scheduler() const { return schedulerProperty(scheduler_, "scheduler"); }

    // From now on the completion handler runs on the task's own scheduler instead of the main
    // thread, so that a caller can work on the answer before its own hop to the main thread. A
    // task that completed before the call has completed on the main thread as usual.
    void setCompletesOnOwnScheduler();

    // One attempt on the connection, asynchronously on the task's scheduler.
    void executeWithConnection(const std::shared_ptr<VNKVornConnection>& connection);
    // Completes the task with the error: no connection could be found.
    void failWithConnectionError(const platform::ErrorPtr& error);
    void cancel();

    // The request as logged: secrets redacted, "X-Vorn-" items dropped, the base URL cut off.
    static std::string loggedPathForRequest(const platform::net::URLRequest& request, const VNKVornConnection& connection);

private:
    std::shared_ptr<VNKNetworkTask> self() { return std::static_pointer_cast<VNKNetworkTask>(shared_from_this()); }
    void runAttempt(const std::shared_ptr<VNKVornConnection>& connection);
    void handleOutcome(const VNKResponseObject& responseObject, const platform::ErrorPtr& error);
    void completeWith(const VNKResponseObject& responseObject, const platform::ErrorPtr& error);
    void logAttempt(const platform::net::URLRequest& request, const VNKVornConnection& connection, bool cached) const;

    const std::string method_;
    const std::string URLString_;
    const std::optional<platform::foundation::Dictionary> parameters_;
    const RequestModifier requestModifier_;
    const std::shared_ptr<VNKObjectCache> cache_;
    // Dropped once it has run: callers' blocks commonly hold the task they complete.
    CompletionHandler completionHandler_;
    std::shared_ptr<VNKSerialScheduler> scheduler_;

    mutable std::mutex mutex_;
    std::weak_ptr<VNKNetworkTaskDelegate> delegate_;
    int64_t numberOfRetriesRemaining_ = 0;
    platform::net::URLSessionDataTaskPtr dataTask_;
    bool finished_ = false;
    bool cancelled_ = false;
    bool completesOnOwnScheduler_ = false;
};

using VNKNetworkTaskPtr = std::shared_ptr<VNKNetworkTask>;
