#include "kit/webserver/VNKWebServerLocalResponse.h"

#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <strings.h>

using platform::ErrorPtr;
using platform::net::HTTPURLResponse;

std::shared_ptr<VNKWebServerFileResponse> VNKWebServerFileResponse::responseWithFileURLByteRangeContentType(
    const std::string& path, const std::optional<platform::net::WebServerByteRange>& range, const std::optional<std::string>& contentType) {
    auto response = createOfClass<VNKWebServerFileResponse>(path, range);
    if (response && contentType) response->setContentType(contentType);
    return response;
}

std::shared_ptr<VNKWebServerLocalResponse> VNKWebServerLocalResponse::create(InitialResponseCompletion initialResponseCompletion) {
    return std::make_shared<VNKWebServerLocalResponse>(std::move(initialResponseCompletion));
}

// The stream block cannot hold the reply strongly (the reply owns it), so it is bound after
// construction through a weak reference set on first use.
VNKWebServerLocalResponse::VNKWebServerLocalResponse(InitialResponseCompletion initialResponseCompletion)
    : WebServerStreamedResponse(std::nullopt, nullptr), initialResponseCompletionBlock_(std::move(initialResponseCompletion)) {}

void VNKWebServerLocalResponse::setTask(std::weak_ptr<platform::net::URLSessionDataTask> task) {
    std::unique_lock lock(mutex_);
    if (closed_) {
        // The client went away while the task was being made (a retry of the server proxy): nobody
        // would take its body, and a closed reply holds nothing back, so it would fetch it all.
        lock.unlock();
        if (auto made = task.lock()) made->cancel();
        return;
    }
    task_ = std::move(task);
    // Whatever held back the previous task (a retried transfer ended while suspended), the new one
    // runs: left marked as suspended it would never be held back, and a slow client's queue would
    // grow with the rest of the file.
    suspendedTask_ = false;
}

void VNKWebServerLocalResponse::setCompletionBlock(CompletionBlock block) {
    std::lock_guard lock(mutex_);
    completionBlock_ = std::move(block);
}

void VNKWebServerLocalResponse::setDelegate(std::weak_ptr<VNKWebServerLocalResponseDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

namespace {
bool isNamed(const std::string& name, const char* wanted) { return strcasecmp(name.c_str(), wanted) == 0; }

std::optional<uint64_t> headerNumber(const HTTPURLResponse& response, const char* name) {
    auto value = response.allHeaderFields.valueForField(name);
    if (!value || value->empty() || value->find_first_not_of("0123456789") != std::string::npos || value->size() > 19) return std::nullopt;
    return std::stoull(*value);
}
}  // namespace

void VNKWebServerLocalResponse::taskDidReceiveResponse(const HTTPURLResponse& response) {
    setStatusCode(response.statusCode);
    // The session hands decoded bytes over; the encoded length says nothing about them, so an
    // encoded answer without the original length goes out chunked. Nor does a length sent beside
    // a transfer coding: the coding frames the body, and the body is cut at the length otherwise.
    bool encoded = response.allHeaderFields.valueForField("Content-Encoding").has_value() ||
                   response.allHeaderFields.valueForField("Transfer-Encoding").has_value();
    auto length = headerNumber(response, "X-Vorn-Content-Original-Length");
    if (!length && !encoded) length = headerNumber(response, "Content-Length");
    setContentLength(length);
    setContentType(response.allHeaderFields.valueForField("Content-Type"));
    for (const auto& [name, value] : response.allHeaderFields.fields()) {
        // The framing of the loopback answer is not the framing of this reply.
        if (isNamed(name, "Content-Encoding") || isNamed(name, "Content-Length") || isNamed(name, "Content-Type") ||
            isNamed(name, "Transfer-Encoding") || isNamed(name, "Connection") || isNamed(name, "Keep-Alive")) {
            continue;
        }
        setValueForAdditionalHeader(value, name);
    }
    InitialResponseCompletion initial;
    {
        std::lock_guard lock(mutex_);
        initial = std::move(initialResponseCompletionBlock_);
        initialResponseCompletionBlock_ = nullptr;
    }
    if (initial) initial(shared_from_this());
}

void VNKWebServerLocalResponse::taskDidReceiveData(const std::string& data) {
    if (data.empty()) {
        VN_LOG_INFO("Received empty data, discarding it to avoid closing the stream...");
        return;
    }
    writeResponseDataError(data, nullptr);
}

void VNKWebServerLocalResponse::taskDidCompleteWithError(const ErrorPtr& error) {
    CompletionBlock block;
    {
        std::lock_guard lock(mutex_);
        block = completionBlock_;
    }
    if (block) {
        block(*this, error);
        return;
    }
    finishWithError(error);
}

void VNKWebServerLocalResponse::finishWithError(const ErrorPtr& error) {
    bool headPending = false;
    {
        std::lock_guard lock(mutex_);
        headPending = initialResponseCompletionBlock_ != nullptr;
    }
    if (headPending) {
        finishBeforeResponseWithError(error);
    } else {
        finishAfterResponseWithError(error);
    }
}

void VNKWebServerLocalResponse::finishBeforeResponseWithError(const ErrorPtr& error) {
    InitialResponseCompletion initial;
    {
        std::lock_guard lock(mutex_);
        initial = std::move(initialResponseCompletionBlock_);
        initialResponseCompletionBlock_ = nullptr;
    }
    if (initial) initial(std::make_shared<platform::net::WebServerErrorResponse>(500, "Failed to forward request", error));
}

void VNKWebServerLocalResponse::finishAfterResponseWithError(const ErrorPtr& error) {
    // Without an error the empty chunk ends the body; with one the server drops the connection.
    writeResponseDataError(std::string(), error ? error : nullptr);
}

void VNKWebServerLocalResponse::writeResponseDataError(std::string data, ErrorPtr error) {
    std::function<void()> write;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        queuedBytes_ += data.size();
        dataItemsToWrite_.push_back({std::move(data), std::move(error)});
        if (queuedBytes_ > kHighWaterBytes && !suspendedTask_) {
            // Suspended under the lock: a reader draining the queue on another thread decides the
            // resume under it too, and a resume that ran before this suspend would leave the
            // transfer stopped with nobody left to start it.
            if (auto task = task_.lock()) {
                suspendedTask_ = true;
                task->suspend();
            }
        }
        write = takeWritable();
    }
    if (write) write();
}

void VNKWebServerLocalResponse::readChunk(BodyCompletion completion) { updateLocalRequestCompletionBlock(std::move(completion)); }

void VNKWebServerLocalResponse::updateLocalRequestCompletionBlock(BodyCompletion completion) {
    std::function<void()> write;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        VNK_ASSERT(localRequestCompletionBlock_ == nullptr, "Invalid parameter not satisfying: self.localRequestCompletionBlock == nil");
        localRequestCompletionBlock_ = std::move(completion);
        write = takeWritable();
    }
    if (write) write();
}

std::function<void()> VNKWebServerLocalResponse::takeWritable() {
    if (!localRequestCompletionBlock_ || dataItemsToWrite_.empty()) return nullptr;
    auto item = std::move(dataItemsToWrite_.front());
    dataItemsToWrite_.pop_front();
    queuedBytes_ -= item.data.size();
    auto completion = std::move(localRequestCompletionBlock_);
    localRequestCompletionBlock_ = nullptr;
    if (suspendedTask_ && queuedBytes_ < kLowWaterBytes) {
        suspendedTask_ = false;
        if (auto task = task_.lock()) task->resume();
    }
    return
        [completion = std::move(completion), item = std::move(item)]() mutable { completion(std::move(item.data), std::move(item.error)); };
}

void VNKWebServerLocalResponse::close() {
    std::shared_ptr<platform::net::URLSessionDataTask> task;
    std::shared_ptr<VNKWebServerLocalResponseDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        dataItemsToWrite_.clear();
        queuedBytes_ = 0;
        localRequestCompletionBlock_ = nullptr;
        task = task_.lock();
        delegate = delegate_.lock();
    }
    WebServerStreamedResponse::close();
    // Nobody takes the rest of the body: the loopback transfer ends instead of running on (or
    // staying suspended) for nothing.
    if (task) task->cancel();
    if (delegate) delegate->webServerLocalResponseDidClose(*this);
}

bool VNKWebServerLocalResponse::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

size_t VNKWebServerLocalResponse::queuedBytes() const {
    std::lock_guard lock(mutex_);
    return queuedBytes_;
}
