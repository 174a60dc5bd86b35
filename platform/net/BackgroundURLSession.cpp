#include "platform/net/BackgroundURLSession.h"

#include "platform/net/ContentRange.h"
#include "platform/net/CurlHelpers.h"
#include "platform/runtime/HttpRedirects.h"
#include "platform/runtime/NetGuard.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <thread>

namespace platform::net {

namespace fs = std::filesystem;

double TransferProgress::fractionCompleted() const {
    auto total = totalUnitCount();
    if (total <= 0) return 0;
    return double(completedUnitCount()) / double(total);
}

void TransferProgress::setUnitCounts(int64_t total, int64_t completed) {
    total_.store(total);
    completed_.store(completed);
    std::vector<std::shared_ptr<Observer>> observers;
    {
        std::lock_guard lock(m_);
        for (auto& [token, observer] : observers_) observers.push_back(observer);
    }
    for (auto& observer : observers) (*observer)(*this);
}

uint64_t TransferProgress::addObserver(Observer observer) {
    std::lock_guard lock(m_);
    observers_[nextToken_] = std::make_shared<Observer>(std::move(observer));
    return nextToken_++;
}

void TransferProgress::removeObserver(uint64_t token) {
    std::lock_guard lock(m_);
    observers_.erase(token);
}

foundation::Dictionary DownloadResumeData::dictionary() const {
    return foundation::Dictionary{{"partialPath", foundation::Value(partialPath)}, {"validator", foundation::Value(validator)}};
}

std::optional<DownloadResumeData> DownloadResumeData::fromDictionary(const foundation::Dictionary& dictionary) {
    auto path = dictionary.objectForKey("partialPath");
    auto validator = dictionary.objectForKey("validator");
    if (!path.string() || path.string()->empty()) return std::nullopt;
    return DownloadResumeData{*path.string(), validator.string() ? *validator.string() : ""};
}

namespace {

enum class Abort : int { None = 0, Cancel, CancelKeepingBody, Suspend, Shutdown };

std::string newPartialName() {
    static std::mt19937_64 generator{std::random_device{}()};
    static std::mutex m;
    std::lock_guard lock(m);
    char name[40];
    std::snprintf(name, sizeof name, "body-%016llx.part", static_cast<unsigned long long>(generator()));
    return name;
}

int64_t fileSize(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return 0;
    return int64_t(info.st_size);
}

std::optional<ContentRange> contentRange(const std::optional<std::string>& value) {
    return value ? parseContentRange(*value) : std::nullopt;
}

// The first byte of "bytes 100-199/200", or -1.
int64_t contentRangeStart(const std::optional<std::string>& value) {
    auto range = contentRange(value);
    return range && range->first <= uint64_t(std::numeric_limits<int64_t>::max()) ? int64_t(range->first) : -1;
}

// Whether "bytes 0-199/200" (or "bytes 0-199/*") holds a body from its first byte to its last.
bool contentRangeIsWhole(const std::optional<std::string>& value) {
    auto range = contentRange(value);
    return range && range->first == 0 && (!range->total || range->last + 1 == *range->total);
}

// The byte after the last of "bytes 4-9/10" (10); -1 when it is unreadable.
int64_t contentRangeEnd(const std::optional<std::string>& value) {
    auto range = contentRange(value);
    return range && range->last < uint64_t(std::numeric_limits<int64_t>::max()) ? int64_t(range->last + 1) : -1;
}

// The total of "bytes 4-9/10"; -1 when it is unknown ("/*") or unreadable.
int64_t contentRangeTotal(const std::optional<std::string>& value) {
    auto range = contentRange(value);
    return range && range->total && *range->total <= uint64_t(std::numeric_limits<int64_t>::max()) ? int64_t(*range->total) : -1;
}

}  // namespace

struct BackgroundSessionTask::Impl {
    mutable std::mutex m;
    URLSessionTaskState state = URLSessionTaskState::Suspended;
    std::string description;
    std::optional<HTTPURLResponse> response;
    ErrorPtr error;
    URLRequest currentRequest;
    std::string partialPath;  // downloads
    std::string validator;
    std::string uploadFile;
    std::function<void(std::optional<DownloadResumeData>)> resumeDataHandler;
    // The session's delegate queue, kept so a handler still has a queue to hear on once the
    // session is gone.
    dispatch::DispatchQueuePtr delegateQueue;
    int retries = 0;
    std::atomic<int> abort{int(Abort::None)};
    // Set while a worker runs this task (guarded by the session's mutex): a task queued twice
    // (resumed again while its suspended exchange is still ending) never runs on two workers.
    bool active = false;
    std::string hostKey;  // the host this task holds a connection to while active

    // Updates the progress and queues an event when bytes moved since the last report.
    void report(BackgroundURLSession& session, const BackgroundSessionTaskPtr& task);

    // One exchange, only on the worker that runs the task.
    CURL* easy = nullptr;  // set while an exchange runs
    CURL* handle = nullptr;
    FILE* file = nullptr;
    bool bodyStarted = false;
    bool rangeMismatch = false;
    bool partForWhole = false;  // a part answered to a request for the whole body
    // Whether the head of the answer now arriving came to its end: libcurl takes a connection
    // closed within the head for an answer with a status and no body.
    bool headEnded = false;
    bool partOverrun = false;      // a part brought bytes past the range it named
    int bodyErrno = 0;             // why the body file could not be opened or written, if it could not
    bool stoppedForAbort = false;  // the progress callback stopped the exchange for a pending abort
    bool silentTooLong = false;    // the progress callback stopped the exchange for its time-out
    double timeoutSeconds = 0;
    int64_t lastMoved = -1;  // bytes received and sent when the exchange last moved
    std::chrono::steady_clock::time_point lastActivity;
    int64_t requestedOffset = 0;
    int64_t offset = 0;  // bytes of the body before this exchange
    int64_t received = 0;
    int64_t sent = 0;
    int64_t lastReported = -1;
    int64_t expected = -1;
    int64_t rangeTotal = -1;  // the body's whole size a range answer names; -1: none or unknown
    int64_t rangeEnd = -1;    // the byte after the last a range answer names; -1: none
    int64_t uploadSize = 0;
    int64_t uploadRead = 0;  // bytes of the file handed to libcurl in this exchange
    timespec uploadModified{};
    bool uploadChanged = false;  // the file is not what it was when the upload began
    std::chrono::steady_clock::time_point lastReport;
    BackgroundURLSession* session = nullptr;
    BackgroundSessionTaskPtr task;
    HTTPHeaderFields headers;
    std::string lastHeaderField;  // the field a folded line of the head continues
    std::string certificateName;
    std::string guardRefusal;
    ErrorPtr hopError;  // what ended a redirect chain before its next hop went out
};

struct BackgroundURLSession::Impl {
    std::weak_ptr<BackgroundURLSessionDelegate> delegate;
    mutable std::mutex m;
    std::condition_variable wake;
    std::deque<BackgroundSessionTaskPtr> queue;
    std::vector<BackgroundSessionTaskPtr> tasks;
    uint64_t nextIdentifier = 1;
    bool invalidated = false;
    bool stopping = false;
    bool delivered = false;
    // Tasks that workers are running now, in all and by host.
    int running = 0;
    std::map<std::string, int64_t> runningByHost;
    int64_t perHost = 1;
    // Each worker runs one task at a time. The limit holds per host, so a session that talks to a
    // few servers at once gets as many connections to each of them.
    static constexpr int64_t kHostsAtOnce = 4;
    std::vector<std::thread> workers;
    std::function<void(const BackgroundSessionTaskPtr&)> exchangeEndedHookForTesting;

    // Runs the event on the delegate queue while the session and its delegate are still there.
    void post(BackgroundURLSession& session, std::function<void(BackgroundURLSessionDelegate&, BackgroundURLSession&)> event);
    void loop(BackgroundURLSession& session);
    void run(BackgroundURLSession& session, const BackgroundSessionTaskPtr& task);
    // Runs one exchange; the curl result, or -1 when it could not start.
    int perform(BackgroundURLSession& session, const BackgroundSessionTaskPtr& task);
    void forget(const BackgroundSessionTaskPtr& task);
};

BackgroundSessionTask::BackgroundSessionTask(uint64_t identifier, bool upload, URLRequest request,
                                             std::weak_ptr<BackgroundURLSession> session)
    : identifier_(identifier),
      upload_(upload),
      request_(std::move(request)),
      session_(std::move(session)),
      impl_(std::make_unique<Impl>()) {
    impl_->currentRequest = request_;
}

BackgroundSessionTask::~BackgroundSessionTask() = default;

URLSessionTaskState BackgroundSessionTask::state() const {
    std::lock_guard lock(impl_->m);
    return impl_->state;
}

std::string BackgroundSessionTask::taskDescription() const {
    std::lock_guard lock(impl_->m);
    return impl_->description;
}

void BackgroundSessionTask::setTaskDescription(std::string description) {
    std::lock_guard lock(impl_->m);
    impl_->description = std::move(description);
}

URLRequest BackgroundSessionTask::currentRequest() const {
    std::lock_guard lock(impl_->m);
    return impl_->currentRequest;
}

std::optional<HTTPURLResponse> BackgroundSessionTask::response() const {
    std::lock_guard lock(impl_->m);
    return impl_->response;
}

ErrorPtr BackgroundSessionTask::error() const {
    std::lock_guard lock(impl_->m);
    return impl_->error;
}

std::optional<DownloadResumeData> BackgroundSessionTask::resumeData() const {
    std::lock_guard lock(impl_->m);
    if (upload_ || impl_->state == URLSessionTaskState::Completed || impl_->partialPath.empty()) return std::nullopt;
    return DownloadResumeData{impl_->partialPath, impl_->validator};
}

std::string BackgroundSessionTask::validator() const {
    std::lock_guard lock(impl_->m);
    return impl_->validator;
}

void BackgroundSessionTask::resume() {
    auto session = session_.lock();
    {
        std::lock_guard lock(impl_->m);
        if (impl_->state != URLSessionTaskState::Suspended) return;
        impl_->state = URLSessionTaskState::Running;
        impl_->abort = int(Abort::None);
    }
    if (!session) return;
    std::lock_guard lock(session->impl_->m);
    session->impl_->queue.push_back(shared_from_this());
    session->impl_->wake.notify_all();
}

void BackgroundSessionTask::suspend() {
    std::lock_guard lock(impl_->m);
    if (impl_->state != URLSessionTaskState::Running) return;
    impl_->state = URLSessionTaskState::Suspended;
    impl_->abort = int(Abort::Suspend);
}

void BackgroundSessionTask::cancel() {
    std::function<void(std::optional<DownloadResumeData>)> none;
    auto session = session_.lock();
    bool running = false;
    {
        std::lock_guard lock(impl_->m);
        if (impl_->state == URLSessionTaskState::Completed || impl_->state == URLSessionTaskState::Canceling) return;
        running = impl_->easy != nullptr;
        impl_->state = URLSessionTaskState::Canceling;
        impl_->abort = int(Abort::Cancel);
    }
    // A running exchange sees the abort on the worker, which completes the task; one that is not
    // running is completed here.
    if (running || !session) return;
    std::lock_guard lock(session->impl_->m);
    session->impl_->queue.push_back(shared_from_this());
    session->impl_->wake.notify_all();
}

void BackgroundSessionTask::cancelByProducingResumeData(std::function<void(std::optional<DownloadResumeData>)> handler) {
    auto session = session_.lock();
    {
        std::lock_guard lock(impl_->m);
        // Without a session no worker ever completes the task: the caller still hears, with
        // nothing to continue from.
        if (impl_->state == URLSessionTaskState::Completed || impl_->state == URLSessionTaskState::Canceling || !session) {
            if (impl_->state != URLSessionTaskState::Completed) impl_->state = URLSessionTaskState::Canceling;
            if (handler && impl_->delegateQueue) impl_->delegateQueue->async([handler] { handler(std::nullopt); });
            return;
        }
        impl_->state = URLSessionTaskState::Canceling;
        impl_->abort = int(Abort::CancelKeepingBody);
        impl_->resumeDataHandler = std::move(handler);
        if (impl_->easy) return;
    }
    std::lock_guard lock(session->impl_->m);
    session->impl_->queue.push_back(shared_from_this());
    session->impl_->wake.notify_all();
}

BackgroundURLSession::BackgroundURLSession(BackgroundSessionConfiguration configuration,
                                           std::weak_ptr<BackgroundURLSessionDelegate> delegate, dispatch::DispatchQueuePtr delegateQueue)
    : configuration_(std::move(configuration)),
      delegateQueue_(delegateQueue ? std::move(delegateQueue)
                                   : dispatch::DispatchQueue::createSerial(configuration_.identifier + " delegate")),
      impl_(std::make_shared<Impl>()) {
    impl_->delegate = std::move(delegate);
}

std::shared_ptr<BackgroundURLSession> BackgroundURLSession::create(BackgroundSessionConfiguration configuration,
                                                                   std::weak_ptr<BackgroundURLSessionDelegate> delegate,
                                                                   dispatch::DispatchQueuePtr delegateQueue) {
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::error_code ignored;
    if (!configuration.downloadDirectory.empty()) fs::create_directories(configuration.downloadDirectory, ignored);
    auto session = std::make_shared<BackgroundURLSession>(std::move(configuration), std::move(delegate), std::move(delegateQueue));
    session->impl_->perHost = std::max<int64_t>(1, session->configuration_.HTTPMaximumConnectionsPerHost);
    const int64_t count = session->impl_->perHost * Impl::kHostsAtOnce;
    for (int64_t i = 0; i < count; ++i) {
        session->impl_->workers.emplace_back([impl = session->impl_, raw = session.get()] { impl->loop(*raw); });
    }
    return session;
}

BackgroundURLSession::~BackgroundURLSession() { abandon(); }

void BackgroundURLSession::abandon() {
    {
        std::lock_guard lock(impl_->m);
        impl_->stopping = true;
        for (auto& task : impl_->tasks) task->impl_->abort = int(Abort::Shutdown);
        impl_->wake.notify_all();
    }
    for (auto& worker : impl_->workers) {
        if (!worker.joinable()) continue;
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();
        } else {
            worker.join();
        }
    }
}

BackgroundSessionTaskPtr BackgroundURLSession::makeTask(bool upload, URLRequest request) {
    std::lock_guard lock(impl_->m);
    auto task = std::make_shared<BackgroundSessionTask>(impl_->nextIdentifier++, upload, std::move(request), weak_from_this());
    task->impl_->delegateQueue = delegateQueue_;
    if (impl_->invalidated) {
        task->impl_->state = URLSessionTaskState::Completed;
        task->impl_->error = curl::urlError(URLErrorCancelled, "cancelled", task->request_.URL);
        return task;
    }
    impl_->tasks.push_back(task);
    return task;
}

BackgroundSessionTaskPtr BackgroundURLSession::downloadTaskWithRequest(URLRequest request) {
    auto task = makeTask(false, std::move(request));
    std::lock_guard lock(task->impl_->m);
    if (task->impl_->state != URLSessionTaskState::Completed) {
        task->impl_->partialPath = (fs::path(configuration_.downloadDirectory) / newPartialName()).string();
    }
    return task;
}

BackgroundSessionTaskPtr BackgroundURLSession::downloadTaskWithResumeData(URLRequest request, const DownloadResumeData& resumeData) {
    auto task = makeTask(false, std::move(request));
    std::lock_guard lock(task->impl_->m);
    if (task->impl_->state != URLSessionTaskState::Completed) {
        task->impl_->partialPath = resumeData.partialPath;
        task->impl_->validator = resumeData.validator;
    }
    return task;
}

BackgroundSessionTaskPtr BackgroundURLSession::uploadTaskWithRequest(URLRequest request, const std::string& fromFile) {
    auto task = makeTask(true, std::move(request));
    std::lock_guard lock(task->impl_->m);
    task->impl_->uploadFile = fromFile;
    return task;
}

std::vector<BackgroundSessionTaskPtr> BackgroundURLSession::allTasks() const {
    std::lock_guard lock(impl_->m);
    return impl_->tasks;
}

std::vector<BackgroundSessionTaskPtr> BackgroundURLSession::downloadTasks() const {
    std::vector<BackgroundSessionTaskPtr> result;
    for (auto& task : allTasks()) {
        if (!task->isUpload()) result.push_back(task);
    }
    return result;
}

std::vector<BackgroundSessionTaskPtr> BackgroundURLSession::uploadTasks() const {
    std::vector<BackgroundSessionTaskPtr> result;
    for (auto& task : allTasks()) {
        if (task->isUpload()) result.push_back(task);
    }
    return result;
}

void BackgroundURLSession::invalidateAndCancel() {
    std::vector<BackgroundSessionTaskPtr> tasks;
    {
        std::lock_guard lock(impl_->m);
        impl_->invalidated = true;
        tasks = impl_->tasks;
    }
    for (auto& task : tasks) task->cancel();
}

bool BackgroundURLSession::isInvalidated() const {
    std::lock_guard lock(impl_->m);
    return impl_->invalidated;
}

void BackgroundURLSession::setExchangeEndedHookForTesting(std::function<void(const BackgroundSessionTaskPtr&)> hook) {
    std::lock_guard lock(impl_->m);
    impl_->exchangeEndedHookForTesting = std::move(hook);
}

void BackgroundURLSession::Impl::post(BackgroundURLSession& session,
                                      std::function<void(BackgroundURLSessionDelegate&, BackgroundURLSession&)> event) {
    session.delegateQueue_->async([weak = session.weak_from_this(), delegate = this->delegate, event = std::move(event)] {
        auto strong = weak.lock();
        auto owner = delegate.lock();
        if (strong && owner) event(*owner, *strong);
    });
}

void BackgroundURLSession::Impl::forget(const BackgroundSessionTaskPtr& task) {
    std::lock_guard lock(m);
    std::erase(tasks, task);
}

namespace {

// Connections are counted per origin host and port, as the URL names them.
std::string hostKeyOf(const std::string& url) {
    auto challenge = curl::challengeForURL(url);
    return challenge.host + ":" + std::to_string(challenge.port);
}

}  // namespace

void BackgroundURLSession::Impl::loop(BackgroundURLSession& session) {
    for (;;) {
        BackgroundSessionTaskPtr task;
        {
            std::unique_lock lock(m);
            // Once stopping, the session may already be gone: only this Impl is left to touch.
            if (stopping) return;
            // The last worker to go idle tells that the session ran out of work.
            if (queue.empty() && running == 0 && delivered) {
                delivered = false;
                post(session, [](auto& delegate, auto& session) { delegate.sessionDidFinishEventsForBackgroundURLSession(session); });
            }
            // The oldest queued task that no other worker runs now and whose host has a connection to spare.
            auto next = queue.end();
            wake.wait(lock, [&] {
                if (stopping) return true;
                next = std::find_if(queue.begin(), queue.end(), [&](const auto& queued) {
                    if (queued->impl_->active) return false;
                    auto held = runningByHost.find(hostKeyOf(queued->request_.URL));
                    return held == runningByHost.end() || held->second < perHost;
                });
                return next != queue.end();
            });
            if (stopping) return;
            task = std::move(*next);
            queue.erase(next);
            task->impl_->active = true;
            task->impl_->hostKey = hostKeyOf(task->request_.URL);
            ++runningByHost[task->impl_->hostKey];
            ++running;
        }
        run(session, task);
        std::lock_guard lock(m);
        task->impl_->active = false;
        if (--runningByHost[task->impl_->hostKey] <= 0) runningByHost.erase(task->impl_->hostKey);
        --running;
        // Another worker may wait for this task's second turn, or for the session to go idle.
        wake.notify_all();
        if (stopping) return;
    }
}

namespace {

size_t collectTransferHeader(char* data, size_t size, size_t count, void* userdata) {
    auto* impl = static_cast<BackgroundSessionTask::Impl*>(userdata);
    impl->lastActivity = std::chrono::steady_clock::now();
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    runtime::trackAnswerHead(impl->handle, line, impl->headEnded);
    if (line.rfind("HTTP/", 0) == 0) {
        impl->headers = {};
        impl->lastHeaderField.clear();
        return size * count;
    }
    curl::recordAnswerHeaderLine(impl->headers, line, impl->lastHeaderField);
    return size * count;
}

// The first body byte decides where the body goes: after the partial body only when the server
// answered the range that was asked for; any other answer is a whole body and starts over.
bool openBodyFile(BackgroundSessionTask::Impl* impl) {
    long status = 0;
    curl_easy_getinfo(impl->handle, CURLINFO_RESPONSE_CODE, &status);
    bool continues = impl->requestedOffset > 0 && status == 206 &&
                     contentRangeStart(impl->headers.valueForField("Content-Range")) == impl->requestedOffset;
    if (impl->requestedOffset > 0 && ((status == 206 && !continues) || status == 416)) {
        // Another part than the one asked for, or none: what is on disk cannot be continued.
        impl->rangeMismatch = true;
        if (FILE* emptied = std::fopen(impl->partialPath.c_str(), "wb")) std::fclose(emptied);
        return false;
    }
    // The whole body was asked for: a part of it is not the body, wherever it starts.
    if (impl->requestedOffset == 0 && status == 206 && !contentRangeIsWhole(impl->headers.valueForField("Content-Range"))) {
        impl->partForWhole = true;
        return false;
    }
    impl->offset = continues ? impl->requestedOffset : 0;
    if (status == 206) {
        impl->rangeTotal = contentRangeTotal(impl->headers.valueForField("Content-Range"));
        impl->rangeEnd = contentRangeEnd(impl->headers.valueForField("Content-Range"));
    }
    curl_off_t length = -1;
    curl_easy_getinfo(impl->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // A length no body can have is as good as none.
    bool knownLength = length >= 0 && int64_t(length) <= std::numeric_limits<int64_t>::max() - impl->offset;
    impl->expected = knownLength ? impl->offset + int64_t(length) : -1;
    // A continued body is written at the offset asked for, not appended: bytes of the part on
    // disk that reach the file late (another writer's last flush) then land where they belong
    // instead of ahead of the continuation.
    // The folder was made with the session, but may have been removed from outside since.
    if (!continues) {
        std::error_code ignored;
        fs::create_directories(fs::path(impl->partialPath).parent_path(), ignored);
    }
    impl->file = continues ? std::fopen(impl->partialPath.c_str(), "r+b") : std::fopen(impl->partialPath.c_str(), "wb");
    if (!impl->file) impl->bodyErrno = errno;
    if (impl->file && continues && fseeko(impl->file, off_t(impl->requestedOffset), SEEK_SET) != 0) {
        impl->bodyErrno = errno;
        std::fclose(impl->file);
        impl->file = nullptr;
    }
    // Unbuffered: what is counted (and reported as progress) is on disk, so a part continued
    // later from the file's size never asks again for reported bytes, nor skips any.
    if (impl->file) std::setvbuf(impl->file, nullptr, _IONBF, 0);
    if (status == 200 || status == 206) {
        auto validator = impl->headers.valueForField("ETag");
        if (!validator) validator = impl->headers.valueForField("Last-Modified");
        std::lock_guard lock(impl->m);
        impl->validator = validator.value_or("");
    }
    return impl->file != nullptr;
}

size_t writeBody(char* data, size_t size, size_t count, void* userdata) {
    auto* impl = static_cast<BackgroundSessionTask::Impl*>(userdata);
    // The body of an answer that is followed is nobody's.
    if (runtime::isFollowedRedirectAnswer(impl->handle)) return size * count;
    if (!impl->bodyStarted) {
        impl->bodyStarted = true;
        if (!openBodyFile(impl)) return 0;
    }
    if (!impl->file) return 0;
    // Bytes past the range the part names are no bytes of the body, wherever they would land.
    if (impl->rangeEnd >= 0 && impl->offset + impl->received + int64_t(size * count) > impl->rangeEnd) {
        impl->partOverrun = true;
        return 0;
    }
    size_t written = std::fwrite(data, 1, size * count, impl->file);
    if (written < size * count) impl->bodyErrno = errno;
    impl->received += int64_t(written);
    return written;
}

// The file the upload reads, as it was when the exchange began; a change since means the body
// sent is neither the old file nor the new one.
bool uploadFileChanged(BackgroundSessionTask::Impl* impl) {
    struct stat info {};
    if (!impl->file || ::fstat(::fileno(impl->file), &info) != 0) return true;
    return int64_t(info.st_size) != impl->uploadSize || info.st_mtim.tv_sec != impl->uploadModified.tv_sec ||
           info.st_mtim.tv_nsec != impl->uploadModified.tv_nsec;
}

size_t readBody(char* buffer, size_t size, size_t count, void* userdata) {
    auto* impl = static_cast<BackgroundSessionTask::Impl*>(userdata);
    if (!impl->file) return CURL_READFUNC_ABORT;
    // Never more than the length announced, whatever was added to the file since.
    size_t wanted = size_t(std::min<int64_t>(int64_t(size * count), impl->uploadSize - impl->uploadRead));
    if (wanted == 0) return 0;
    size_t got = std::fread(buffer, 1, wanted, impl->file);
    if (got == 0) {
        // The file ended before its announced length: the server would take a short body.
        impl->uploadChanged = true;
        return CURL_READFUNC_ABORT;
    }
    impl->uploadRead += int64_t(got);
    return got;
}

size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

void BackgroundSessionTask::Impl::report(BackgroundURLSession& session, const BackgroundSessionTaskPtr& task) {
    if (task->isUpload()) {
        if (sent == lastReported) return;
        int64_t delta = sent - std::max<int64_t>(lastReported, 0);
        int64_t total = sent;
        int64_t size = uploadSize;
        lastReported = sent;
        task->uploadProgress_->setUnitCounts(size, total);
        session.impl_->post(session, [task, delta, total, size](auto& delegate, auto& session) {
            delegate.taskDidSendBodyData(session, task, delta, total, size);
        });
        return;
    }
    int64_t total = offset + received;
    if (!bodyStarted || total == lastReported) return;
    int64_t delta = total - std::max<int64_t>(lastReported, offset);
    int64_t expectedTotal = expected;
    lastReported = total;
    task->downloadProgress_->setUnitCounts(expectedTotal, total);
    session.impl_->post(session, [task, delta, total, expectedTotal](auto& delegate, auto& session) {
        delegate.downloadTaskDidWriteData(session, task, delta, total, expectedTotal);
    });
}

int BackgroundURLSession::Impl::perform(BackgroundURLSession& session, const BackgroundSessionTaskPtr& task) {
    auto* impl = task->impl_.get();
    URLRequest request = task->request_;
    impl->bodyStarted = false;
    impl->rangeMismatch = false;
    impl->partForWhole = false;
    impl->partOverrun = false;
    impl->bodyErrno = 0;
    impl->stoppedForAbort = false;
    impl->silentTooLong = false;
    impl->timeoutSeconds = request.timeoutInterval;
    impl->lastMoved = -1;
    impl->lastActivity = std::chrono::steady_clock::now();
    impl->received = 0;
    impl->sent = 0;
    impl->offset = 0;
    impl->requestedOffset = 0;
    impl->headers = {};
    impl->guardRefusal.clear();
    impl->hopError = nullptr;
    impl->lastReported = -1;
    impl->expected = -1;
    impl->rangeTotal = -1;
    impl->rangeEnd = -1;
    int64_t uploadSize = 0;
    impl->uploadRead = 0;
    impl->uploadChanged = false;
    if (task->isUpload()) {
        impl->file = std::fopen(impl->uploadFile.c_str(), "rb");
        if (!impl->file) return -1;
        // Measured on the file opened, so a file swapped in under its name meanwhile is no change.
        struct stat info {};
        if (::fstat(::fileno(impl->file), &info) == 0) {
            uploadSize = int64_t(info.st_size);
            impl->uploadModified = info.st_mtim;
        }
        impl->uploadSize = uploadSize;
    } else {
        impl->requestedOffset = fileSize(impl->partialPath);
        impl->offset = impl->requestedOffset;
        if (impl->requestedOffset > 0) {
            request.setValueForHTTPHeaderField("bytes=" + std::to_string(impl->requestedOffset) + "-", "Range");
            if (!impl->validator.empty()) request.setValueForHTTPHeaderField(impl->validator, "If-Range");
        }
    }
    {
        std::lock_guard lock(impl->m);
        impl->currentRequest = request;
    }

    CURL* easy = curl_easy_init();
    impl->handle = easy;
    impl->session = &session;
    impl->task = task;
    curl_easy_setopt(easy, CURLOPT_URL, request.URL.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, runtime::proxyForURL(request.URL, session.configuration_.connectTo));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(request.timeoutInterval * 1000));
    // A background transfer may take long; only a stalled one times out.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Whole seconds, rounded up: a time-out under one must not read as none.
    if (request.timeoutInterval > 0) curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, long(std::ceil(request.timeoutInterval))));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, collectTransferHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, impl);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, curl::openGuardedSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &impl->guardRefusal);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, impl);
    curl_easy_setopt(
        easy, CURLOPT_XFERINFOFUNCTION, +[](void* userdata, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) -> int {
            auto* impl = static_cast<BackgroundSessionTask::Impl*>(userdata);
            (void)dltotal;
            impl->sent = ulnow;
            auto now = std::chrono::steady_clock::now();
            if (now - impl->lastReport >= std::chrono::milliseconds(20)) {
                impl->lastReport = now;
                impl->report(*impl->session, impl->task);
            }
            // libcurl's own low-speed check averages over several seconds, so a peer that stops
            // partway would be cut that much after the time-out: silence counts from the last byte.
            if (dlnow + ulnow != impl->lastMoved) {
                impl->lastMoved = dlnow + ulnow;
                impl->lastActivity = now;
            } else if (impl->timeoutSeconds > 0 && impl->abort.load() == int(Abort::None) &&
                       now - impl->lastActivity >= std::chrono::duration<double>(impl->timeoutSeconds)) {
                impl->silentTooLong = true;
                return 1;
            }
            if (impl->abort.load() == int(Abort::None)) return 0;
            impl->stoppedForAbort = true;
            return 1;
        });
    if (task->isUpload()) {
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(easy, CURLOPT_READDATA, impl);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discardBody);
        if (request.HTTPMethod == "POST") {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(uploadSize));
        } else {
            curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(uploadSize));
            if (request.HTTPMethod != "PUT") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.HTTPMethod.c_str());
        }
    } else {
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, impl);
        if (request.HTTPMethod != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.HTTPMethod.c_str());
    }
    auto headerList = [&](bool withCredentials, bool withBody) {
        curl_slist* list = curl_slist_append(nullptr, "Expect:");
        if (!request.valueForHTTPHeaderField("Accept")) list = curl_slist_append(list, "Accept:");
        if (task->isUpload() && !request.valueForHTTPHeaderField("Content-Type")) list = curl_slist_append(list, "Content-Type:");
        for (const auto& [name, value] : request.allHTTPHeaderFields.fields()) {
            if (!withCredentials && runtime::isCredentialHeader(name)) continue;
            if (!withBody && runtime::isBodyHeader(name)) continue;
            list = curl::appendHeaderField(list, name, value);
        }
        return list;
    };
    curl_slist* headers = headerList(true, true);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_slist* connectTo = nullptr;
    for (const auto& [from, to] : session.configuration_.connectTo) connectTo = curl_slist_append(connectTo, (from + ":" + to).c_str());
    if (connectTo) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo);
    if (!session.configuration_.certificateAuthorityFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, session.configuration_.certificateAuthorityFile.c_str());
    }

    // The owner is asked at each challenge, not held for the whole exchange: held, an owner let go
    // of (an ending process) would live on with its session until a body of any length ended.
    URLSessionTrustHandler trust;
    if (!delegate.expired()) {
        trust = [&session, &task, owner = delegate](const URLAuthenticationChallenge& challenge) {
            auto strong = owner.lock();
            if (!strong) return URLSessionTrustDecision{};
            auto decision = strong->taskDidReceiveChallenge(session, task, challenge);
            // Let go of meanwhile, the owner would end here, and its session with it, under the
            // exchange this thread still runs: it ends on the delegate queue, as after its events.
            session.delegateQueue_->async([strong = std::move(strong)] {});
            return decision;
        };
    }
    int result = -1;
    // Redirects are followed here, hop by hop, under the rule of every outbound client.
    runtime::RedirectChain chain(request.URL, request.HTTPMethod, task->isUpload());
    for (bool trusted = curl::applyTrustDecision(easy, trust, chain.url(), impl->certificateName); trusted;) {
        {
            std::lock_guard lock(impl->m);
            impl->easy = easy;
        }
        impl->headEnded = false;
        result = curl_easy_perform(easy);
        if (result == CURLE_OK && !impl->headEnded) result = CURLE_PARTIAL_FILE;
        impl->report(session, task);
        {
            std::lock_guard lock(impl->m);
            impl->easy = nullptr;
        }
        if (result != CURLE_OK || !runtime::isFollowedRedirectAnswer(easy)) break;
        long status = 0;
        char* location = nullptr;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
        auto step = chain.next(status, location);
        if (step == runtime::RedirectChain::Step::Final) break;
        if (step != runtime::RedirectChain::Step::Follow) {
            result = step == runtime::RedirectChain::Step::TooMany ? CURLE_TOO_MANY_REDIRECTS : CURLE_UNSUPPORTED_PROTOCOL;
            break;
        }
        if ((impl->hopError = curl::lookupRefusal(chain.url(), session.configuration_.connectTo))) break;
        curl_easy_setopt(easy, CURLOPT_URL, chain.url().c_str());
        curl_easy_setopt(easy, CURLOPT_PROXY, runtime::proxyForURL(chain.url(), session.configuration_.connectTo));
        // The trust hook answers again for the next host; what it allowed here stays here.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, nullptr);
        if (!curl::applyTrustDecision(easy, trust, chain.url(), impl->certificateName)) {
            impl->hopError = curl::urlError(URLErrorCancelled, "cancelled", task->request_.URL);
            break;
        }
        if (!chain.sendsBody()) {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (task->isUpload() && impl->file) {
            std::rewind(impl->file);
            impl->uploadRead = 0;
        }
        curl_slist_free_all(headers);
        headers = headerList(chain.sendsCredentials(), chain.sendsBody());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        impl->sent = 0;
        impl->lastReported = -1;
    }
    if (auto status = curl::finishedStatus(easy, request.URL)) {
        std::lock_guard lock(impl->m);
        impl->response = HTTPURLResponse{std::move(status->second), status->first, impl->headers};
    }
    if (task->isUpload() && result == CURLE_OK && uploadFileChanged(impl)) impl->uploadChanged = true;
    // A body that never started (an empty one) still leaves an empty file to hand over.
    if (!task->isUpload() && result == CURLE_OK && !impl->bodyStarted) openBodyFile(impl);
    if (impl->file) std::fclose(impl->file);
    impl->file = nullptr;
    curl_slist_free_all(headers);
    if (connectTo) curl_slist_free_all(connectTo);
    curl_easy_cleanup(easy);
    impl->handle = nullptr;
    impl->task.reset();
    return result;
}

void BackgroundURLSession::Impl::run(BackgroundURLSession& session, const BackgroundSessionTaskPtr& task) {
    auto* impl = task->impl_.get();
    auto weakSession = session.weak_from_this();
    auto deliver = [&](ErrorPtr error, bool removeBody, std::function<void(std::optional<DownloadResumeData>)> resumeHandler) {
        {
            std::lock_guard lock(impl->m);
            impl->state = URLSessionTaskState::Completed;
            impl->error = error;
        }
        forget(task);
        {
            std::lock_guard lock(m);
            delivered = true;
        }
        std::optional<DownloadResumeData> resumeData;
        if (!task->isUpload() && fileSize(impl->partialPath) > 0) resumeData = DownloadResumeData{impl->partialPath, impl->validator};
        if (removeBody && !impl->partialPath.empty()) std::remove(impl->partialPath.c_str());
        session.delegateQueue_->async([weakSession, delegate = this->delegate, task, error, resumeHandler, resumeData] {
            if (resumeHandler) resumeHandler(resumeData);
            auto strong = weakSession.lock();
            auto owner = delegate.lock();
            if (strong && owner) owner->taskDidCompleteWithError(*strong, task, error);
        });
    };

    auto abortNow = [&]() -> bool {
        switch (Abort(impl->abort.load())) {
            case Abort::None: return false;
            case Abort::Shutdown: return true;
            case Abort::Suspend: return true;  // state already says suspended; the body stays
            case Abort::Cancel: deliver(curl::urlError(URLErrorCancelled, "cancelled", task->request_.URL), true, nullptr); return true;
            case Abort::CancelKeepingBody: {
                std::function<void(std::optional<DownloadResumeData>)> handler;
                {
                    std::lock_guard lock(impl->m);
                    handler = std::move(impl->resumeDataHandler);
                }
                deliver(curl::urlError(URLErrorCancelled, "cancelled", task->request_.URL), false, handler);
                return true;
            }
        }
        return false;
    };

    // A task queued twice (cancelled while waiting, resumed after a suspend) runs once.
    if (task->state() == URLSessionTaskState::Completed) return;
    if (abortNow() || task->state() != URLSessionTaskState::Running) return;
    if (auto refusal = curl::lookupRefusal(task->request_.URL, session.configuration_.connectTo)) {
        deliver(std::move(refusal), !task->isUpload(), nullptr);
        return;
    }
    for (;;) {
        int result = perform(session, task);
        std::function<void(const BackgroundSessionTaskPtr&)> hook;
        {
            std::lock_guard lock(m);
            hook = exchangeEndedHookForTesting;
        }
        if (hook) hook(task);
        if (abortNow()) return;
        // A pause taken back at once may still have stopped the exchange: the resume queued the
        // task again, and that turn continues the body from what arrived.
        if (impl->stoppedForAbort) return;
        if (impl->rangeMismatch && impl->retries < std::max(1, session.configuration_.networkLossRetries)) {
            impl->rangeMismatch = false;
            ++impl->retries;
            continue;
        }
        ErrorPtr error;
        if (result == -1) {
            error = curl::urlError(URLErrorUnknown, "cannot read the file to upload", task->request_.URL);
        } else if (impl->uploadChanged) {
            error = curl::urlError(URLErrorUnknown, "the file to upload changed while it was sent", task->request_.URL);
        } else if (impl->partOverrun) {
            error = curl::urlError(URLErrorBadServerResponse, "the server answered more than the range it named", task->request_.URL);
        } else if (impl->partForWhole) {
            error = curl::urlError(URLErrorBadServerResponse, "the server answered a part of the body that was asked for whole",
                                   task->request_.URL);
        } else if (impl->hopError) {
            error = impl->hopError;
        } else if (impl->silentTooLong) {
            error = URLErrorForCurlCode(CURLE_OPERATION_TIMEDOUT, task->request_.URL, "");
        } else if (!impl->guardRefusal.empty()) {
            error = curl::urlError(URLErrorCannotConnectToHost, impl->guardRefusal, task->request_.URL);
        } else if (result == CURLE_WRITE_ERROR && impl->bodyErrno != 0) {
            // The disk's reason, as when the finished body cannot be moved: its owner tells a full
            // disk from a network that failed by it.
            error = Error::make("NSPOSIXErrorDomain", impl->bodyErrno,
                                foundation::Dictionary{
                                    {LocalizedDescriptionKey, foundation::Value("cannot write the downloaded body to " + impl->partialPath +
                                                                                ": " + std::strerror(impl->bodyErrno))},
                                    {"NSErrorFailingURLStringKey", foundation::Value(task->request_.URL)}});
        } else {
            error = URLErrorForCurlCode(result, task->request_.URL, "");
        }
        // A part that ends short of the total it names (a server that answers an open range with
        // a piece of it) is not the whole body: the rest is asked for at once while parts bring
        // bytes, and as after a lost connection once one brings none.
        if (!error && !task->isUpload() && impl->rangeTotal >= 0 && impl->offset + impl->received < impl->rangeTotal) {
            if (impl->received > 0) continue;
            error = curl::urlError(URLErrorNetworkConnectionLost, "the server answered less than the rest of the body", task->request_.URL);
        }
        // An upload is never sent again here: the server may have taken it whole before the
        // connection dropped, and a second POST would store it twice; its owner asks the server
        // what it holds. A download continues from what arrived.
        if (error && error->code() == URLErrorNetworkConnectionLost && !task->isUpload() &&
            impl->retries < session.configuration_.networkLossRetries) {
            ++impl->retries;
            std::unique_lock lock(m);
            wake.wait_for(lock, std::chrono::duration<double>(session.configuration_.retryDelaySeconds),
                          [&] { return stopping || impl->abort.load() != int(Abort::None); });
            lock.unlock();
            if (abortNow()) return;
            continue;
        }
        if (error) {
            deliver(error, !task->isUpload(), nullptr);
            return;
        }
        if (task->isUpload()) {
            deliver(nullptr, false, nullptr);
            return;
        }
        // The finished body is handed over before the completion, then removed unless moved.
        {
            std::lock_guard lock(impl->m);
            impl->state = URLSessionTaskState::Completed;
        }
        forget(task);
        {
            std::lock_guard lock(m);
            delivered = true;
        }
        std::string location = impl->partialPath;
        session.delegateQueue_->async([weakSession, delegate = this->delegate, task, location] {
            auto strong = weakSession.lock();
            auto owner = delegate.lock();
            // A session (or its owner, while the owner's tasks still hold the session) that ended
            // before the owner took the body ended as a process does: the body stays where the
            // task's resume data names it, for the next session to find.
            if (!strong || !owner) return;
            std::optional<std::string> destination;
            if (strong && owner) destination = owner->downloadTaskDidFinishDownloadingToLocation(*strong, task, location);
            std::error_code failed;
            ErrorPtr moveError;
            if (destination) {
                fs::rename(location, *destination, failed);
                if (failed) {
                    std::error_code copyFailed;
                    fs::copy_file(location, *destination, fs::copy_options::overwrite_existing, copyFailed);
                    if (copyFailed) {
                        // The owner counts on the body lying at its destination: a piece of it
                        // there would pass for the whole, so nothing stays and the task fails
                        // with the system's reason (a full disk reads as one).
                        if (fs::is_regular_file(*destination, failed)) fs::remove(*destination, failed);
                        moveError = Error::make(
                            "NSPOSIXErrorDomain", copyFailed.value(),
                            foundation::Dictionary{{LocalizedDescriptionKey, foundation::Value("cannot move the downloaded body to " +
                                                                                               *destination + ": " + copyFailed.message())},
                                                   {"NSErrorFailingURLStringKey", foundation::Value(task->request_.URL)}});
                    }
                }
            }
            fs::remove(location, failed);
            if (strong && owner) owner->taskDidCompleteWithError(*strong, task, moveError);
        });
        return;
    }
}

}  // namespace platform::net
