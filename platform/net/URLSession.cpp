#include "platform/net/URLSession.h"

#include "platform/dispatch/DispatchQueueIdle.h"
#include "platform/log/LogFacility.h"
#include "platform/net/CurlHelpers.h"
#include "platform/runtime/HttpRedirects.h"
#include "platform/runtime/NetGuard.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform::net {

namespace {

std::once_flag curlGlobalOnce;

// Field names are told apart without regard to case (ASCII only, as HTTP has it).
std::string fieldKey(const std::string& name) {
    std::string key = name;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return key;
}

ErrorPtr sessionCancelledError(const std::string& url) { return curl::urlError(URLErrorCancelled, "cancelled", url); }

}  // namespace

std::optional<std::string> HTTPHeaderFields::valueForField(const std::string& name) const {
    auto place = places_.find(fieldKey(name));
    if (place == places_.end()) return std::nullopt;
    return fields_[place->second].second;
}

void HTTPHeaderFields::setValueForField(std::optional<std::string> value, const std::string& name) {
    std::string key = fieldKey(name);
    auto place = places_.find(key);
    if (place != places_.end()) {
        const size_t at = place->second;
        if (value) {
            fields_[at].second = std::move(*value);
            return;
        }
        fields_.erase(fields_.begin() + std::ptrdiff_t(at));
        places_.erase(place);
        for (auto& entry : places_)
            if (entry.second > at) --entry.second;
        return;
    }
    if (!value) return;
    places_.emplace(std::move(key), fields_.size());
    fields_.emplace_back(name, std::move(*value));
}

ErrorPtr URLErrorForCurlCode(int curlCode, const std::string& URL, const std::string& detail) {
    if (curlCode == CURLE_OK) return nullptr;
    int64_t code = URLErrorUnknown;
    switch (curlCode) {
        case CURLE_OPERATION_TIMEDOUT: code = URLErrorTimedOut; break;
        case CURLE_COULDNT_CONNECT: code = URLErrorCannotConnectToHost; break;
        case CURLE_COULDNT_RESOLVE_HOST: code = URLErrorCannotFindHost; break;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE: code = URLErrorNetworkConnectionLost; break;
        case CURLE_SSL_CONNECT_ERROR: code = URLErrorSecureConnectionFailed; break;
        case CURLE_TOO_MANY_REDIRECTS: code = URLErrorHTTPTooManyRedirects; break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE: code = URLErrorServerCertificateUntrusted; break;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL: code = URLErrorBadURL; break;
        default: break;
    }
    std::string text = detail.empty() ? curl_easy_strerror(CURLcode(curlCode)) : detail;
    return curl::urlError(code, text, URL);
}

struct URLSessionDataTask::Impl {
    mutable std::mutex mutex;
    URLSessionTaskState state = URLSessionTaskState::Suspended;
    std::optional<HTTPURLResponse> response;
    ErrorPtr error;
    Completion completion;
    // Owned by the I/O thread while the transfer runs.
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    curl_slist* connectTo = nullptr;
    std::string body;
    URLSessionDataTask::DataHandler dataHandler;
    std::optional<HTTPURLResponse> streamedResponse;  // what the data handler is shown
    bool stoppedByHandler = false;
    size_t maximumBodyBytes = 0;
    bool bodyTooLong = false;
    bool noMemoryForBody = false;  // the process had no memory left to hold the body
    HTTPHeaderFields responseHeaders;
    std::string lastResponseField;  // the field a folded line of the head continues
    std::string certificateName;
    std::string guardRefusal;
    std::chrono::steady_clock::time_point started;
    // When the transfer last received anything (or sent more of its body), for the time-out;
    // whether the time-out ended it. I/O thread only.
    std::chrono::steady_clock::time_point lastActivity;
    curl_off_t lastSent = 0;
    double timeoutSeconds = 0;
    bool timedOut = false;
    // Where the exchange is in its redirects (made at its first start), and whether the answer now
    // arriving is one it follows: that answer's head and body are nobody's. I/O thread only.
    std::optional<runtime::RedirectChain> redirects;
    bool redirecting = false;
    // Whether the head of the answer now arriving came to its end. A connection closed within the
    // head leaves libcurl content with what it has, a status and no body: no answer.
    bool headEnded = false;
    // Reports go to the session's delegate (a task made without completion).
    std::weak_ptr<URLSessionDataDelegate> delegate;
    std::weak_ptr<URLSession> session;
    std::weak_ptr<URLSessionDataTask> self;
    bool responseDelivered = false;  // I/O thread only
    // Suspended by the caller; held back while the delegate has not taken enough of the body.
    std::atomic<bool> paused{false};
    std::atomic<bool> backlogged{false};
    std::atomic<size_t> undelivered{0};
};

// The body a delegate has not taken yet stays bounded: the transfer waits while this much is on
// its way to the delegate queue.
constexpr size_t kDelegateBacklogBytes = 512 * 1024;

// libcurl's receive buffer for a task whose body streams to a data handler: eight times its
// default, which cuts the receive calls (and the readiness polls libcurl makes with each) several
// fold, while the buffer still fits the processor's second-level cache, where the handler copies
// the bytes from.
constexpr long kStreamedReceiveBufferBytes = 128 * 1024;

struct URLSessionTaskDelivery {
    static void delivered(const std::shared_ptr<URLSessionDataTask>& task, size_t bytes) {
        auto& impl = *task->impl_;
        size_t left = impl.undelivered.fetch_sub(bytes) - bytes;
        if (left < kDelegateBacklogBytes / 2 && impl.backlogged.exchange(false) && !impl.paused.load()) task->unpause();
    }
};

struct URLSession::Impl {
    URLSessionConfiguration configuration;
    dispatch::DispatchQueuePtr delegateQueue;
    URLSessionTrustHandler trustHandler;
    // The session was released by a completion running on the I/O thread: the loop frees it.
    bool orphaned = false;  // I/O thread only

    std::mutex mutex;
    bool invalidated = false;
    bool stopping = false;
    std::deque<URLSessionDataTaskPtr> toStart;
    std::deque<URLSessionDataTaskPtr> toCancel;
    std::deque<URLSessionDataTaskPtr> toUnpause;
    std::weak_ptr<URLSessionDataDelegate> delegate;
    std::unordered_map<uint64_t, std::weak_ptr<URLSessionDataTask>> tasks;
    // Tasks released without ever starting never complete to leave the map: it is swept of them
    // whenever it reaches this size, which then doubles what is left (so the sweeps cost nothing
    // per task on average).
    size_t sweepAt = 64;
    uint64_t nextIdentifier = 1;

    // True while the thread holding the loop sleeps in (or is about to enter) curl_multi_poll:
    // only then does queued work need a wake-up, so a burst of resumes costs one.
    bool polling = false;
    // Set with each queued start or cancel; read without the lock by the I/O thread's linger.
    std::atomic<bool> workQueued{false};
    // With no transfer running the I/O thread parks off the multi handle, so a resuming thread
    // may claim it, send its request at once and wait for the answer itself: neither the I/O
    // thread nor a worker then has to wake for the exchange.
    bool parked = false;
    bool claimed = false;
    std::condition_variable unparked;
    // Whether answers come within the time a resuming thread waits for one. After one did not, a
    // burst of resumes would each wait that long in vain, so resuming threads only send until an
    // answer comes quickly again.
    std::atomic<bool> answersQuickly{true};

    CURLM* multi = nullptr;
    std::unordered_map<CURL*, URLSessionDataTaskPtr> running;  // I/O thread only
    // Finished handles kept for the next tasks: a reset handle is cheaper than a new one.
    std::vector<CURL*> idleHandles;  // I/O thread only
    std::thread io;

    // Called with `mutex` held after queueing work.
    void queued() {
        workQueued.store(true, std::memory_order_release);
        if (polling) {
            polling = false;
            curl_multi_wakeup(multi);
            return;
        }
        if (parked && !claimed) unparked.notify_one();
    }
    void wake() { curl_multi_wakeup(multi); }
    void linger();
    void park(std::unique_lock<std::mutex>& lock, bool justDelivered);
    bool claimLoop(const URLSessionDataTaskPtr& task);
    void startClaimed(const URLSessionDataTaskPtr& task);
    void releaseClaim();
    std::vector<std::pair<URLSessionDataTaskPtr, ErrorPtr>> collectFinished();
    void loop();
    void cleanup();
    void start(const URLSessionDataTaskPtr& task);
    void finish(const URLSessionDataTaskPtr& task, ErrorPtr error, bool deliverHere = false);
    void cancel(const URLSessionDataTaskPtr& task);
    void detach(const URLSessionDataTaskPtr& task);
};

namespace {

// How long a resuming thread holding the loop waits for its answer before handing the loop back.
constexpr auto kDrive = std::chrono::milliseconds(2);

// The head of a task reported to the session's delegate, once, when the head is complete.
void deliverResponse(URLSessionDataTask::Impl* impl) {
    if (impl->responseDelivered || impl->redirecting || impl->delegate.expired()) return;
    long status = 0;
    curl_easy_getinfo(impl->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return;  // an interim answer: the real head follows
    impl->responseDelivered = true;
    char* url = nullptr;
    curl_easy_getinfo(impl->easy, CURLINFO_EFFECTIVE_URL, &url);
    HTTPURLResponse response{url ? url : "", status, impl->responseHeaders};
    auto session = impl->session.lock();
    if (!session) return;
    session->delegateQueue()->async([weakDelegate = impl->delegate, weakSession = impl->session, weakTask = impl->self, response] {
        auto delegate = weakDelegate.lock();
        auto session = weakSession.lock();
        auto task = weakTask.lock();
        if (!delegate || !session || !task) return;
        if (!delegate->URLSessionDataTaskDidReceiveResponse(*session, task, response)) task->cancel();
    });
}

// libcurl's own low-speed check averages over several seconds, so a silence after part of the
// body would end that much after the time-out: the silence is measured from the last byte here.
int checkSilence(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    auto* impl = static_cast<URLSessionDataTask::Impl*>(userdata);
    auto now = std::chrono::steady_clock::now();
    // Held back by its reader, a transfer is not silent.
    if (sent != impl->lastSent || impl->paused.load(std::memory_order_acquire) || impl->backlogged.load(std::memory_order_acquire)) {
        impl->lastSent = sent;
        impl->lastActivity = now;
        return 0;
    }
    if (now - impl->lastActivity < std::chrono::duration<double>(impl->timeoutSeconds)) return 0;
    impl->timedOut = true;
    return 1;  // libcurl ends the transfer
}

size_t appendBody(char* data, size_t size, size_t count, void* userdata) {
    auto* impl = static_cast<URLSessionDataTask::Impl*>(userdata);
    impl->lastActivity = std::chrono::steady_clock::now();
    if (impl->redirecting) return size * count;
    if (impl->paused.load(std::memory_order_acquire) || impl->backlogged.load(std::memory_order_acquire)) return CURL_WRITEFUNC_PAUSE;
    if (!impl->delegate.expired()) {
        if (impl->undelivered.load() >= kDelegateBacklogBytes) {
            impl->backlogged.store(true);
            // The delegate may have caught up meanwhile: then nobody else would let the body on.
            if (impl->undelivered.load() >= kDelegateBacklogBytes / 2 || !impl->backlogged.exchange(false)) return CURL_WRITEFUNC_PAUSE;
        }
        deliverResponse(impl);
        auto session = impl->session.lock();
        if (!session) return 0;
        impl->undelivered += size * count;
        session->delegateQueue()->async(
            [weakDelegate = impl->delegate, weakSession = impl->session, weakTask = impl->self, bytes = std::string(data, size * count)] {
                auto delegate = weakDelegate.lock();
                auto session = weakSession.lock();
                auto task = weakTask.lock();
                if (delegate && session && task) delegate->URLSessionDataTaskDidReceiveData(*session, task, bytes);
                if (task) URLSessionTaskDelivery::delivered(task, bytes.size());
            });
        return size * count;
    }
    if (!impl->dataHandler) {
        if (size * count > impl->maximumBodyBytes - std::min(impl->body.size(), impl->maximumBodyBytes)) {
            impl->bodyTooLong = true;
            return 0;  // libcurl ends the transfer
        }
        try {
            impl->body.append(data, size * count);
        } catch (const std::bad_alloc&) {
            // Thrown on into libcurl it would end the process; only this task fails.
            impl->noMemoryForBody = true;
            return 0;  // libcurl ends the transfer
        }
        return size * count;
    }
    if (!impl->streamedResponse) {
        long status = 0;
        curl_easy_getinfo(impl->easy, CURLINFO_RESPONSE_CODE, &status);
        char* url = nullptr;
        curl_easy_getinfo(impl->easy, CURLINFO_EFFECTIVE_URL, &url);
        impl->streamedResponse = HTTPURLResponse{url ? url : "", status, impl->responseHeaders};
    }
    if (impl->dataHandler(*impl->streamedResponse, std::string_view(data, size * count))) return size * count;
    impl->stoppedByHandler = true;
    return 0;  // libcurl ends the transfer
}

size_t collectHeader(char* data, size_t size, size_t count, void* userdata) {
    auto* impl = static_cast<URLSessionDataTask::Impl*>(userdata);
    impl->lastActivity = std::chrono::steady_clock::now();
    std::string_view line(data, size * count);
    runtime::trackAnswerHead(impl->easy, line, impl->headEnded);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) {
        impl->redirecting = runtime::isFollowedRedirectAnswer(impl->easy);
        deliverResponse(impl);
        return size * count;
    }
    // A new status line (after an interim answer) starts a new header block.
    if (line.starts_with("HTTP/")) {
        impl->responseHeaders = {};
        impl->lastResponseField.clear();
        return size * count;
    }
    curl::recordAnswerHeaderLine(impl->responseHeaders, line, impl->lastResponseField);
    return size * count;
}

}  // namespace

URLSessionDataTask::URLSessionDataTask(uint64_t identifier, URLRequest request, std::weak_ptr<URLSession> session, Completion completion)
    : identifier_(identifier), request_(std::move(request)), session_(std::move(session)), impl_(std::make_unique<Impl>()) {
    impl_->completion = std::move(completion);
}

URLSessionDataTask::~URLSessionDataTask() {
    if (impl_->headerList) curl_slist_free_all(impl_->headerList);
    if (impl_->connectTo) curl_slist_free_all(impl_->connectTo);
}

URLSessionTaskState URLSessionDataTask::state() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state;
}

std::optional<HTTPURLResponse> URLSessionDataTask::response() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->response;
}

ErrorPtr URLSessionDataTask::error() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->error;
}

void URLSessionDataTask::setDataHandler(DataHandler handler) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->state == URLSessionTaskState::Suspended && !impl_->easy) impl_->dataHandler = std::move(handler);
}

void URLSessionDataTask::unpause() {
    auto session = session_.lock();
    if (!session) return;
    std::lock_guard sessionLock(session->impl_->mutex);
    session->impl_->toUnpause.push_back(shared_from_this());
    session->impl_->queued();
}

void URLSessionDataTask::suspend() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->state == URLSessionTaskState::Running) impl_->paused.store(true, std::memory_order_release);
}

bool URLSessionDataTask::isSuspendedWhileRunning() const { return impl_->paused.load(std::memory_order_acquire); }

void URLSessionDataTask::resume() {
    auto session = session_.lock();
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->state == URLSessionTaskState::Running && impl_->paused.exchange(false)) {
            if (!session || impl_->backlogged.load()) return;
            std::lock_guard sessionLock(session->impl_->mutex);
            session->impl_->toUnpause.push_back(shared_from_this());
            session->impl_->queued();
            return;
        }
        if (impl_->state != URLSessionTaskState::Suspended) return;
        impl_->state = URLSessionTaskState::Running;
    }
    if (!session) {
        cancel();
        return;
    }
    bool direct = false;
    {
        std::lock_guard lock(session->impl_->mutex);
        if (!session->impl_->invalidated) {
            direct = session->impl_->claimLoop(shared_from_this());
            if (!direct) {
                session->impl_->toStart.push_back(shared_from_this());
                session->impl_->queued();
                return;
            }
        }
    }
    if (direct) {
        session->impl_->startClaimed(shared_from_this());
        return;
    }
    session->impl_->finish(shared_from_this(), sessionCancelledError(request_.URL));
}

void URLSessionDataTask::cancel() {
    if (auto session = session_.lock()) {
        session->impl_->cancel(shared_from_this());
        return;
    }
    std::lock_guard lock(impl_->mutex);
    if (impl_->state == URLSessionTaskState::Completed || impl_->state == URLSessionTaskState::Canceling) return;
    impl_->state = URLSessionTaskState::Completed;
    impl_->error = sessionCancelledError(request_.URL);
}

// Also reached from the session's destructor, when the task can no longer find its session.
void URLSession::Impl::cancel(const URLSessionDataTaskPtr& task) {
    bool wasRunning = false;
    {
        std::lock_guard lock(task->impl_->mutex);
        if (task->impl_->state == URLSessionTaskState::Completed || task->impl_->state == URLSessionTaskState::Canceling) return;
        wasRunning = task->impl_->state == URLSessionTaskState::Running;
        task->impl_->state = URLSessionTaskState::Canceling;
    }
    if (wasRunning) {
        std::lock_guard lock(mutex);
        if (!stopping) {
            toCancel.push_back(task);
            queued();
            return;
        }
    }
    finish(task, sessionCancelledError(task->request_.URL));
}

URLSession::URLSession(URLSessionConfiguration configuration, dispatch::DispatchQueuePtr delegateQueue, URLSessionTrustHandler trustHandler)
    : impl_(std::make_unique<Impl>()) {
    std::call_once(curlGlobalOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    impl_->configuration = std::move(configuration);
    impl_->delegateQueue = delegateQueue ? std::move(delegateQueue) : dispatch::DispatchQueue::createSerial("URLSession delegate");
    impl_->trustHandler = std::move(trustHandler);
    impl_->multi = curl_multi_init();
    impl_->io = std::thread([impl = impl_.get()] {
        impl->loop();
        if (!impl->orphaned) return;
        impl->cleanup();
        delete impl;
    });
}

std::shared_ptr<URLSession> URLSession::sessionWithConfiguration(URLSessionConfiguration configuration,
                                                                 dispatch::DispatchQueuePtr delegateQueue,
                                                                 URLSessionTrustHandler trustHandler) {
    return std::make_shared<URLSession>(std::move(configuration), std::move(delegateQueue), std::move(trustHandler));
}

URLSession::~URLSession() {
    invalidateAndCancel();
    if (impl_->io.joinable() && impl_->io.get_id() == std::this_thread::get_id()) {
        // Released from a completion on the I/O thread: the loop is still on this stack.
        impl_->io.detach();
        impl_->orphaned = true;
        (void)impl_.release();
        return;
    }
    if (impl_->io.joinable()) impl_->io.join();
    impl_->cleanup();
}

void URLSession::Impl::cleanup() {
    for (CURL* easy : idleHandles) curl_easy_cleanup(easy);
    idleHandles.clear();
    curl_multi_cleanup(multi);
    multi = nullptr;
}

const dispatch::DispatchQueuePtr& URLSession::delegateQueue() const { return impl_->delegateQueue; }

bool URLSession::isInvalidated() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->invalidated;
}

URLSessionDataTaskPtr URLSession::dataTaskWithRequest(URLRequest request, URLSessionDataTask::Completion completion) {
    std::lock_guard lock(impl_->mutex);
    bool reportsToDelegate = !completion;
    auto task = std::make_shared<URLSessionDataTask>(impl_->nextIdentifier++, std::move(request), weak_from_this(), std::move(completion));
    if (reportsToDelegate) {
        task->impl_->delegate = impl_->delegate;
        task->impl_->session = weak_from_this();
        task->impl_->self = task;
    }
    if (impl_->tasks.size() >= impl_->sweepAt) {
        std::erase_if(impl_->tasks, [](const auto& entry) { return entry.second.expired(); });
        impl_->sweepAt = std::max<size_t>(64, 2 * impl_->tasks.size());
    }
    impl_->tasks[task->taskIdentifier()] = task;
    return task;
}

size_t URLSession::trackedTaskCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->tasks.size();
}

void URLSession::setDelegate(std::weak_ptr<URLSessionDataDelegate> delegate) {
    std::lock_guard lock(impl_->mutex);
    impl_->delegate = std::move(delegate);
}

void URLSession::invalidateAndCancel() {
    std::vector<URLSessionDataTaskPtr> live;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->invalidated = true;
        for (auto& [identifier, weak] : impl_->tasks) {
            if (auto task = weak.lock()) live.push_back(task);
        }
    }
    for (auto& task : live) impl_->cancel(task);
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->workQueued.store(true, std::memory_order_release);
    impl_->unparked.notify_all();
    impl_->wake();
}

void URLSession::Impl::finish(const URLSessionDataTaskPtr& task, ErrorPtr error, bool deliverHere) {
    URLSessionDataTask::Completion completion;
    std::string body;
    std::optional<HTTPURLResponse> response;
    {
        std::lock_guard lock(task->impl_->mutex);
        if (task->impl_->state == URLSessionTaskState::Completed) return;
        // A cancel the caller made before the end wins over whatever the transfer came to
        // meanwhile: who cancelled must not act on the answer given up on.
        if (task->impl_->state == URLSessionTaskState::Canceling &&
            !(error && error->domain() == URLErrorDomain && error->code() == URLErrorCancelled))
            error = sessionCancelledError(task->request_.URL);
        task->impl_->state = URLSessionTaskState::Completed;
        task->impl_->error = error;
        completion = std::move(task->impl_->completion);
        body = std::move(task->impl_->body);
        response = task->impl_->response;
    }
    {
        std::lock_guard lock(mutex);
        tasks.erase(task->taskIdentifier());
    }
    if (!completion && !task->impl_->delegate.expired()) {
        std::weak_ptr<URLSessionDataDelegate> weakDelegate = task->impl_->delegate;
        std::weak_ptr<URLSession> weakSession = task->impl_->session;
        delegateQueue->async([weakDelegate, weakSession, task, error] {
            auto delegate = weakDelegate.lock();
            auto session = weakSession.lock();
            if (delegate && session) delegate->URLSessionTaskDidCompleteWithError(*session, task, error);
        });
        return;
    }
    if (!completion) return;
    auto deliver = [task, completion = std::move(completion), body = std::move(body), response = std::move(response), error] {
        completion(body, response, error);
    };
    // Handing the completion to a worker costs a thread switch per request; when the queue has
    // nothing to do, the delivering thread runs it as that queue's job instead. Jobs queued
    // meanwhile wait for it, so completions stay one at a time and in order.
    if (deliverHere && dispatch::runIfIdle(delegateQueue, deliver)) return;
    delegateQueue->async(std::move(deliver));
}

void URLSession::Impl::detach(const URLSessionDataTaskPtr& task) {
    auto* impl = task->impl_.get();
    if (!impl->easy) return;
    curl_multi_remove_handle(multi, impl->easy);
    running.erase(impl->easy);
    if (idleHandles.size() < 16) {
        idleHandles.push_back(impl->easy);
    } else {
        curl_easy_cleanup(impl->easy);
    }
    impl->easy = nullptr;
}

void URLSession::Impl::start(const URLSessionDataTaskPtr& task) {
    auto* impl = task->impl_.get();
    const URLRequest& request = task->request_;
    // Each hop of a redirect chain starts here again, on a handle of its own.
    if (!impl->redirects) impl->redirects.emplace(request.URL, request.HTTPMethod);
    const runtime::RedirectChain& hop = *impl->redirects;
    const std::string& url = hop.url();
    const std::string& method = hop.method();
    impl->redirecting = false;
    impl->headEnded = false;
    impl->timedOut = false;
    impl->guardRefusal.clear();
    impl->maximumBodyBytes = configuration.maximumBodyBytes;
    CURL* easy = nullptr;
    if (idleHandles.empty()) {
        easy = curl_easy_init();
    } else {
        easy = idleHandles.back();
        idleHandles.pop_back();
        curl_easy_reset(easy);
    }
    impl->easy = easy;
    if (auto refusal = curl::lookupRefusal(url, configuration.connectTo)) {
        detach(task);
        finish(task, std::move(refusal));
        return;
    }
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, runtime::proxyForURL(url, configuration.connectTo));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // The time-out is the longest the request may go without receiving anything (a slow answer
    // that keeps coming, or one held back by its reader, is not cut); 0: none.
    if (request.timeoutInterval > 0) {
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(request.timeoutInterval * 1000));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, long(std::ceil(request.timeoutInterval))));
        impl->timeoutSeconds = request.timeoutInterval;
        impl->lastSent = 0;
        impl->lastActivity = std::chrono::steady_clock::now();
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, checkSilence);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, impl);
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, impl);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, impl);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, curl::openGuardedSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &impl->guardRefusal);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, task.get());
    // A streamed body is commonly large (media): received in big pieces, it costs far fewer
    // system calls (and handler calls) than in libcurl's small default ones.
    if (impl->dataHandler) curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kStreamedReceiveBufferBytes);

    if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.HTTPBody.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.HTTPBody.c_str());
    }

    // Only the request's own fields go out: libcurl's defaults are switched off by empty values.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    if (!request.valueForHTTPHeaderField("Accept-Encoding")) headers = curl_slist_append(headers, "Accept-Encoding:");
    if (!request.valueForHTTPHeaderField("Accept")) headers = curl_slist_append(headers, "Accept:");
    if (method != "GET" && method != "HEAD" && !request.valueForHTTPHeaderField("Content-Type")) {
        headers = curl_slist_append(headers, "Content-Type:");
    }
    for (const auto& [name, value] : request.allHTTPHeaderFields.fields()) {
        if (!hop.sendsCredentials() && runtime::isCredentialHeader(name)) continue;
        if (!hop.sendsBody() && runtime::isBodyHeader(name)) continue;
        headers = curl::appendHeaderField(headers, name, value);
    }
    if (impl->headerList) curl_slist_free_all(impl->headerList);
    impl->headerList = headers;
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

    if (!impl->connectTo) {
        for (const auto& [from, to] : configuration.connectTo)
            impl->connectTo = curl_slist_append(impl->connectTo, (from + ":" + to).c_str());
    }
    if (impl->connectTo) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, impl->connectTo);
    if (!configuration.certificateAuthorityFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, configuration.certificateAuthorityFile.c_str());
    }

    // Asked again for every hop: a redirect may lead to another host.
    if (!curl::applyTrustDecision(easy, trustHandler, url, impl->certificateName)) {
        detach(task);
        finish(task, sessionCancelledError(request.URL));
        return;
    }

    running[easy] = task;
    impl->started = std::chrono::steady_clock::now();
    curl_multi_add_handle(multi, easy);
}

// Called with `mutex` held. The trust hook keeps running on the I/O thread only, so a transfer
// that would ask it goes through the queue.
bool URLSession::Impl::claimLoop(const URLSessionDataTaskPtr& task) {
    if (!parked || claimed || stopping) return false;
    if (trustHandler && task->request_.URL.rfind("https:", 0) == 0) return false;
    claimed = true;
    return true;
}

// Runs on the resuming thread, which holds the loop until it hands it back. A small exchange on
// a quiet connection is answered within a fraction of the bound, so the resuming thread waits for
// it and delivers it itself; anything else queued meanwhile hands the loop back at once. The
// completion runs after the hand-back, so other threads' tasks never wait for it.
void URLSession::Impl::startClaimed(const URLSessionDataTaskPtr& task) {
    if (task->state() == URLSessionTaskState::Running) start(task);
    bool drive = answersQuickly.load(std::memory_order_relaxed);
    auto until = std::chrono::steady_clock::now() + kDrive;
    std::vector<std::pair<URLSessionDataTaskPtr, ErrorPtr>> finished;
    for (;;) {
        int stillRunning = 0;
        curl_multi_perform(multi, &stillRunning);
        finished = collectFinished();
        if (!drive || !finished.empty() || running.empty() || workQueued.load(std::memory_order_acquire)) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            answersQuickly.store(false, std::memory_order_relaxed);
            break;
        }
        {
            std::lock_guard lock(mutex);
            if (workQueued.load(std::memory_order_relaxed)) break;
            polling = true;
        }
        curl_multi_poll(multi, nullptr, 0, int(left.count()), nullptr);
        std::lock_guard lock(mutex);
        polling = false;
    }
    releaseClaim();
    for (auto& [done, error] : finished) finish(done, std::move(error), true);
}

// The I/O thread sleeps on as long as nothing is left for it: waking it costs as much as the rest.
void URLSession::Impl::releaseClaim() {
    std::lock_guard lock(mutex);
    claimed = false;
    polling = false;
    if (running.empty() && toStart.empty() && toCancel.empty() && toUnpause.empty() && !stopping &&
        !workQueued.load(std::memory_order_relaxed))
        return;
    workQueued.store(true, std::memory_order_release);
    unparked.notify_one();
}

// Takes the finished transfers off the multi handle with their outcomes, for finish().
std::vector<std::pair<URLSessionDataTaskPtr, ErrorPtr>> URLSession::Impl::collectFinished() {
    std::vector<std::pair<URLSessionDataTaskPtr, ErrorPtr>> finished;
    int pending = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &pending)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        auto found = running.find(easy);
        if (found == running.end()) continue;
        auto task = found->second;
        auto* impl = task->impl_.get();
        if (std::chrono::steady_clock::now() - impl->started < kDrive) answersQuickly.store(true, std::memory_order_relaxed);
        CURLcode result = message->data.result;
        ErrorPtr error;
        if (result == CURLE_OK && impl->redirecting) {
            long status = 0;
            char* location = nullptr;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
            auto step = impl->redirects->next(status, location);
            if (step == runtime::RedirectChain::Step::Follow) {
                // The next hop starts like a new task, on the I/O thread, where the trust hook runs.
                detach(task);
                std::lock_guard lock(mutex);
                toStart.push_back(std::move(task));
                queued();
                continue;
            }
            if (step == runtime::RedirectChain::Step::TooMany) {
                error = curl::urlError(URLErrorHTTPTooManyRedirects, "too many HTTP redirects", task->request_.URL);
            } else if (step == runtime::RedirectChain::Step::Unsupported) {
                error = curl::urlError(URLErrorUnsupportedURL, "a redirect to an unsupported URL", task->request_.URL);
            }
        }
        if (auto status = curl::finishedStatus(easy, task->request_.URL)) {
            std::lock_guard lock(impl->mutex);
            impl->response = HTTPURLResponse{std::move(status->second), status->first, std::move(impl->responseHeaders)};
        }
        if (!error && impl->timedOut) {
            error = URLErrorForCurlCode(CURLE_OPERATION_TIMEDOUT, task->request_.URL, "");
        } else if (!error && result == CURLE_OK && !impl->headEnded) {
            error =
                curl::urlError(URLErrorNetworkConnectionLost, "the connection closed before the answer's head ended", task->request_.URL);
        } else if (!error && !impl->guardRefusal.empty()) {
            error = curl::urlError(URLErrorCannotConnectToHost, impl->guardRefusal, task->request_.URL);
        } else if (!error && impl->stoppedByHandler) {
            error = sessionCancelledError(task->request_.URL);
        } else if (!error && impl->bodyTooLong) {
            // What came is no answer: the caller gets the failure, not a cut body.
            std::string().swap(impl->body);
            error = curl::urlError(URLErrorDataLengthExceedsMaximum,
                                   "the answer is longer than " + std::to_string(impl->maximumBodyBytes) + " bytes", task->request_.URL);
        } else if (!error && impl->noMemoryForBody) {
            const size_t held = impl->body.size();
            std::string().swap(impl->body);
            VN_LOG_WARNING("URL session: no memory left to hold an answer past " + std::to_string(held) + " bytes; its task fails");
            error = curl::urlError(URLErrorDataLengthExceedsMaximum, "there is no memory left to hold the answer", task->request_.URL);
        } else if (!error) {
            error = URLErrorForCurlCode(result, task->request_.URL, "");
        }
        detach(task);
        finished.emplace_back(std::move(task), std::move(error));
    }
    return finished;
}

void URLSession::Impl::park(std::unique_lock<std::mutex>& lock, bool justDelivered) {
    parked = true;
    if (justDelivered) {
        lock.unlock();
        linger();
        lock.lock();
    }
    unparked.wait(lock, [this] { return !claimed && workQueued.load(std::memory_order_relaxed); });
    parked = false;
}

// Callers commonly resume their next task from the completion of the last one. Sleeping in poll
// right away would make that resume pay a wake-up of this thread, so an idle session waits a
// little for it first, yielding the processor to the threads that deliver it.
void URLSession::Impl::linger() {
    constexpr auto kLinger = std::chrono::microseconds(200);
    auto until = std::chrono::steady_clock::now() + kLinger;
    while (!workQueued.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

void URLSession::Impl::loop() {
    bool delivered = false;
    for (;;) {
        bool justDelivered = delivered;
        delivered = false;
        std::deque<URLSessionDataTaskPtr> starting, cancelling, unpausing;
        bool stop = false;
        {
            std::lock_guard lock(mutex);
            workQueued.store(false, std::memory_order_relaxed);
            starting.swap(toStart);
            cancelling.swap(toCancel);
            unpausing.swap(toUnpause);
            stop = stopping;
        }
        for (auto& task : unpausing) {
            if (task->impl_->easy && !task->impl_->paused.load(std::memory_order_acquire)) {
                // The silence of the time-out starts again: the pause was the reader's.
                task->impl_->lastActivity = std::chrono::steady_clock::now();
                curl_easy_pause(task->impl_->easy, CURLPAUSE_CONT);
            }
        }
        for (auto& task : starting) {
            if (task->state() == URLSessionTaskState::Running) start(task);
            if (task->state() == URLSessionTaskState::Canceling) cancelling.push_back(task);
        }
        for (auto& task : cancelling) {
            detach(task);
            finish(task, sessionCancelledError(task->request_.URL));
        }
        if (stop && running.empty()) {
            std::lock_guard lock(mutex);
            if (toStart.empty() && toCancel.empty()) return;
            continue;
        }

        int stillRunning = 0;
        curl_multi_perform(multi, &stillRunning);
        auto finished = collectFinished();
        // While other transfers run, a completion here would hold them up: those go to a worker.
        bool deliverHere = running.empty();
        for (auto& [task, error] : finished) finish(task, std::move(error), deliverHere);
        delivered = !finished.empty();
        if (delivered) continue;
        {
            std::unique_lock lock(mutex);
            if (!toStart.empty() || !toCancel.empty() || !toUnpause.empty()) continue;
            if (running.empty()) {
                park(lock, justDelivered);
                continue;
            }
            polling = true;
        }
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        std::lock_guard lock(mutex);
        polling = false;
    }
}

}  // namespace platform::net
