/*
 * Carries one request through its attempts on the task's own scheduler. An attempt builds the
 * request, tries the cache, and otherwise starts a data task whose result comes back to that
 * scheduler and passes through the retry decision before the task ends. Connection errors, and a
 * cancel with no request running, skip that decision. Whichever ending comes first sets the
 * finished flag, and later ones do nothing. The mutex guards the state other threads may read or
 * set, and is released before the delegate, the connection or the completion handler is called.
 */
#include "kit/network/VNKNetworkTask.h"

#include "kit/Foundation/StringAdditions.h"
#include "kit/Foundation/VNKGCDScheduler.h"
#include "kit/network/VNKConnectionManager.h"
#include "kit/network/VNKURLRedaction.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

using platform::ErrorPtr;

std::shared_ptr<VNKNetworkTask> VNKNetworkTask::create(std::string method, std::string URLString,
                                                       std::optional<platform::foundation::Dictionary> parameters,
                                                       RequestModifier requestModifier, std::shared_ptr<VNKObjectCache> cache,
                                                       CompletionHandler completionHandler) {
    return vn::make<VNKNetworkTask>(std::move(method), std::move(URLString), std::move(parameters), std::move(requestModifier),
                                    std::move(cache), std::move(completionHandler));
}

VNKNetworkTask::VNKNetworkTask(std::string method, std::string URLString, std::optional<platform::foundation::Dictionary> parameters,
                               RequestModifier requestModifier, std::shared_ptr<VNKObjectCache> cache, CompletionHandler completionHandler)
    : method_(std::move(method)),
      URLString_(std::move(URLString)),
      parameters_(std::move(parameters)),
      requestModifier_(std::move(requestModifier)),
      cache_(std::move(cache)),
      completionHandler_(std::move(completionHandler)) {
    // GET and HEAD start with three retries, so such a request may be sent up to four times. A
    // POST starts with none: unless the count is set later, its first failure ends the task
    // without asking the delegate.
    numberOfRetriesRemaining_ = methodsToRetry().count(method_) ? 3 : 0;
}

void VNKNetworkTask::init() { configureSchedulerProperties(); }

const std::set<std::string>& VNKNetworkTask::methodsToRetry() {
    static const std::set<std::string> methods{"GET", "HEAD"};
    return methods;
}

std::shared_ptr<VNKNetworkTaskDelegate> VNKNetworkTask::delegate() const {
    std::lock_guard g(mutex_);
    return delegate_.lock();
}
void VNKNetworkTask::setDelegate(std::weak_ptr<VNKNetworkTaskDelegate> delegate) {
    std::lock_guard g(mutex_);
    delegate_ = std::move(delegate);
}
int64_t VNKNetworkTask::numberOfRetriesRemaining() const {
    std::lock_guard g(mutex_);
    return numberOfRetriesRemaining_;
}
void VNKNetworkTask::setNumberOfRetriesRemaining(int64_t count) {
    std::lock_guard g(mutex_);
    numberOfRetriesRemaining_ = count;
}
platform::net::URLSessionDataTaskPtr VNKNetworkTask::dataTask() const {
    std::lock_guard g(mutex_);
    return dataTask_;
}
bool VNKNetworkTask::finished() const {
    std::lock_guard g(mutex_);
    return finished_;
}
bool VNKNetworkTask::cancelled() const {
    std::lock_guard g(mutex_);
    return cancelled_;
}
std::optional<platform::net::URLRequest> VNKNetworkTask::originalRequest() const {
    auto task = dataTask();
    if (!task) return std::nullopt;
    return task->originalRequest();
}
std::optional<platform::net::HTTPURLResponse> VNKNetworkTask::response() const {
    auto task = dataTask();
    if (!task) return std::nullopt;
    return task->response();
}

void VNKNetworkTask::executeWithConnection(const std::shared_ptr<VNKVornConnection>& connection) {
    auto s = scheduler();
    if (!s) return;
    s->scheduleAsync([self = self(), connection] { self->runAttempt(connection); });
}

void VNKNetworkTask::failWithConnectionError(const ErrorPtr& error) {
    auto s = scheduler();
    if (!s) return;
    // Whoever found no connection may have had no error to give; an ending without one would read
    // as an empty success.
    s->scheduleAsync(
        [self = self(),
         error = error ? error : platform::Error::make(VNKConnectionManagerErrorDomain, VNKConnectionManagerNoConnectionErrorCode)] {
            // Goes straight to completeWith(), past handleOutcome(): having no connection uses up
            // no retry and is not offered to the delegate again.
            self->completeWith(nullptr, error);
        });
}

void VNKNetworkTask::cancel() {
    auto s = scheduler();
    if (!s) return;
    s->scheduleAsync([self = self()] {
        platform::net::URLSessionDataTaskPtr running;
        {
            std::lock_guard g(self->mutex_);
            if (self->finished_ || self->cancelled_) return;
            // Set before the data task is cancelled, so that handleOutcome() does not offer the
            // error that follows for recovery. It also turns a second cancel() into a no-op.
            self->cancelled_ = true;
            running = self->dataTask_;
        }
        // A finished attempt whose failure the owner is recovering from has no request left to
        // cancel: without this the task would wait for the owner's next attempt and send it.
        if (running && running->state() == platform::net::URLSessionTaskState::Completed) running.reset();
        // A request still running ends the task through its own completion. With none, as before
        // the first attempt or between two, nothing would report back, so the task is completed
        // here.
        if (running) {
            running->cancel();
            return;
        }
        self->completeWith(nullptr, platform::Error::make(platform::net::URLErrorDomain, platform::net::URLErrorCancelled));
    });
}

void VNKNetworkTask::runAttempt(const std::shared_ptr<VNKVornConnection>& connection) {
    // An attempt may be queued behind a cancel() that has already ended the task, for instance
    // when the delegate comes back with a new connection. It must send nothing.
    if (finished()) return;
    if (!connection) {
        completeWith(nullptr, platform::Error::make(platform::net::URLErrorDomain, platform::net::URLErrorBadURL));
        return;
    }
    ErrorPtr buildError;
    auto request = connection->requestWithMethod(method_, URLString_, parameters_ ? &*parameters_ : nullptr, &buildError);
    if (!request) {
        completeWith(nullptr,
                     buildError ? buildError : platform::Error::make(platform::net::URLErrorDomain, platform::net::URLErrorBadURL));
        return;
    }
    // Runs again for each attempt, since each builds a fresh request, and ahead of the cache
    // lookup, so a URL changed here is also the one the key is made from.
    if (requestModifier_) requestModifier_(*request);
    {
        std::lock_guard g(mutex_);
        // Forgets the previous attempt's data task; otherwise an answer from the cache would leave
        // response() and originalRequest() describing the failed attempt before it.
        dataTask_.reset();
    }

    // The attempt's blocks hold the task and its connection: callers keep the task only to cancel
    // it, and a connection dropped meanwhile still answers. The session drops the completion once
    // it has run, so nothing outlives the attempt.
    auto strongSelf = self();
    auto s = scheduler();
    // The outcome is handled on the task's own queue. Where that queue is known, the connection
    // delivers there directly: by way of the main queue it would cost two more thread switches
    // per request and wait for whatever the main thread is doing.
    platform::dispatch::DispatchQueuePtr ownQueue;
    if (auto gcd = std::dynamic_pointer_cast<VNKGCDScheduler>(s)) ownQueue = gcd->internalQueue();
    // Runs the job at once when the connection was given the task's queue to deliver on. With any
    // other kind of scheduler the job is queued, so that outcomes stay in line with cancel() and
    // new attempts.
    auto onOwnQueue = [s, ownQueue](std::function<void()> job) {
        if (ownQueue)
            job();
        else
            s->scheduleAsync(std::move(job));
    };
    if (cache_) {
        auto url = platform::foundation::URL::URLWithString(request->URL);
        // One key serves both the lookup and the later write, so the two cannot disagree. A URL
        // that does not parse is its own key.
        std::string key = url ? connection->cacheKeyForFullURL(*url) : request->URL;
        if (auto cached = cache_->objectForKey(key)) {
            logAttempt(*request, *connection, true);
            completeWith(cached, nullptr);
            return;
        }
        auto cache = cache_;
        auto task = connection->dataTaskWithRequest(
            *request, ownQueue,
            [onOwnQueue, strongSelf, connection, cache, key](const auto&, const VNKResponseObject& object, const ErrorPtr& error) {
                onOwnQueue([self = strongSelf, cache, key, object, error] {
                    // Checked ahead of the cache write as well: a result that arrives after the
                    // task has ended is neither stored nor handled.
                    if (self->finished()) return;
                    if (object && !error && std::dynamic_pointer_cast<platform::foundation::Coding>(object))
                        cache->setObjectForKey(object, key);
                    self->handleOutcome(object, error);
                });
            });
        // Locked only once the connection has returned the data task, and released at the end of
        // the branch: dataTask() below takes the same mutex, which is not recursive.
        std::lock_guard g(mutex_);
        dataTask_ = task;
    } else {
        auto task = connection->dataTaskWithRequest(
            *request, ownQueue, [onOwnQueue, strongSelf, connection](const auto&, const VNKResponseObject& object, const ErrorPtr& error) {
                onOwnQueue([self = strongSelf, object, error] {
                    if (self->finished()) return;
                    self->handleOutcome(object, error);
                });
            });
        std::lock_guard g(mutex_);
        dataTask_ = task;
    }
    logAttempt(*request, *connection, false);
    auto task = dataTask();
    if (!task) {
        completeWith(nullptr, platform::Error::make(platform::net::URLErrorDomain, platform::net::URLErrorBadURL));
        return;
    }
    // Started last, when the data task is already stored, so whoever handles its outcome can read
    // response() from the task.
    task->resume();
}

void VNKNetworkTask::handleOutcome(const VNKResponseObject& responseObject, const ErrorPtr& error) {
    if (error && !cancelled()) {
        bool mayRecover = false;
        {
            std::lock_guard g(mutex_);
            // The retry is spent before the delegate is asked, whatever it answers. From a count
            // of 3, the first three failures are offered with 2, 1 and 0 left, and the fourth ends
            // the task with its error.
            if (numberOfRetriesRemaining_ > 0) {
                --numberOfRetriesRemaining_;
                mayRecover = true;
            }
        }
        if (mayRecover) {
            // Called with the mutex free, because the delegate may use the task's locking
            // accessors. If it accepts, the task stays unfinished and its completion handler
            // waits.
            if (auto d = delegate(); d && d->networkTaskAttemptRecoveryFromError(self(), error)) return;
        }
    }
    completeWith(responseObject, error);
}

void VNKNetworkTask::setCompletesOnOwnScheduler() {
    std::lock_guard g(mutex_);
    completesOnOwnScheduler_ = true;
}

void VNKNetworkTask::completeWith(const VNKResponseObject& responseObject, const ErrorPtr& error) {
    bool onOwnScheduler = false;
    {
        std::lock_guard g(mutex_);
        if (finished_) return;
        finished_ = true;
        onOwnScheduler = completesOnOwnScheduler_;
    }
    // Every path here runs on the task's scheduler, and only once.
    auto completion = std::move(completionHandler_);
    // A moved-from std::function is left in an unspecified state, so it is cleared explicitly.
    completionHandler_ = nullptr;
    if (!completion) return;
    // Called directly, as this is already the task's scheduler. On the other path the queued block
    // keeps the task and its answer alive until the main thread has run the handler.
    if (onOwnScheduler) return completion(self(), responseObject, error);
    auto main = mainThreadScheduler();
    if (!main) return;
    main->scheduleAsync(
        [self = self(), completion = std::move(completion), responseObject, error] { completion(self, responseObject, error); });
}

std::string VNKNetworkTask::loggedPathForRequest(const platform::net::URLRequest& request, const VNKVornConnection& connection) {
    auto url = platform::foundation::URL::URLWithString(request.URL);
    std::string path = url ? vnk_absoluteStringWithoutXVornQueryParameters(*url) : request.URL;
    if (auto base = connection.baseURL()) {
        std::string baseString = base->absoluteString();
        // The cut relies on the base standing unaltered at the start of the path, so redaction has
        // to come after it. With a base of 20 characters, the logged path begins at index 20.
        if (vnk_URLStringLiesUnderBase(path, baseString)) path = path.substr(baseString.size());
    }
    return vnk_redactedURLString(path);
}

namespace {
// Values that let whoever reads the log act for the user: the server's token, and the push token
// with which the account service reaches this device.
bool isSecretField(const std::string& name) { return name == "X-Vorn-Token" || name == "X-Vorn-Device-Notification-Token"; }
}  // namespace

void VNKNetworkTask::logAttempt(const platform::net::URLRequest& request, const VNKVornConnection& connection, bool cached) const {
    auto& facility = platform::log::LogFacility::shared();
    if (!facility.isEnabled(platform::log::LogFlagDebug)) return;
    std::string details;
    if (facility.isEnabled(platform::log::LogFlagVerbose)) {
        // Pads names to 35 columns so that the values line up: a 12-character name gets 23 spaces,
        // one of 40 stays whole.
        auto line = [&details](std::string name, const std::string& value, const char* suffix) {
            if (name.size() < 35) name.resize(35, ' ');
            details += "\n        " + name + " :  " + value + suffix;
        };
        for (const auto& [name, value] : request.allHTTPHeaderFields.fields()) {
            line(name, isSecretField(name) ? std::string("<redacted>") : value, "");
        }
        if (auto url = platform::foundation::URL::URLWithString(request.URL)) {
            for (const auto& [name, value] : vnk_XVornParameters(*url)) {
                // A value that is not a string shows as redacted too, since there is no text to
                // print for it.
                line(name, isSecretField(name) || !value.string() ? std::string("<redacted>") : *value.string(), " [param]");
            }
        }
    }
    auto device = connection.device();
    std::string name = device ? device->connectionDeviceDescription() : "(null)";
    std::string identifier = device ? device->connectionDeviceIdentifier() : "(null)";
    VN_LOG_DEBUG(name + " (" + identifier + "): " + request.HTTPMethod + " " + loggedPathForRequest(request, connection) +
                 (cached ? " (cached)" : "") + details);
}
