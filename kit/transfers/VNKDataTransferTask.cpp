#include "kit/transfers/VNKDataTransferTask.h"

#include "kit/device/VNKDeviceFunctions.h"

#include <cstdio>

using platform::foundation::Value;

namespace {

const char* const kUUIDKey = "kDataTransferTaskCodingKeyUUID";
const char* const kDeviceIdentifierKey = "kDataTransferTaskCodingKeyDeviceIdentifier";
const char* const kMethodKey = "kDataTransferTaskCodingKeyMethod";
const char* const kURLStringKey = "kDataTransferTaskCodingKeyURLString";
const char* const kParametersKey = "kDataTransferTaskCodingKeyParameters";
const char* const kOriginKey = "kDataTransferTaskCodingKeyOrigin";
const char* const kUserInfoKey = "kDataTransferTaskCodingKeyUserInfo";
const char* const kRequestHeadersKey = "requestHeaders";
const char* const kResumeDataKey = "kDataTransferTaskCodingKeyResumeData";

std::string transferStateText(int64_t state) {
    switch (state) {
        case 0: return "running";
        case 1: return "suspended";
        case 2: return "cancelling";
        case 3: return "completed";
        default: return "unknown";
    }
}

}  // namespace

std::shared_ptr<VNKDataTransferTask> VNKDataTransferTask::create(SessionPtr sessionManager, SessionTaskPtr sessionTask,
                                                                 std::string deviceIdentifier, std::string method, std::string URLString,
                                                                 std::optional<Dictionary> parameters, Dictionary requestHeaders,
                                                                 std::optional<std::string> origin, Value userInfo) {
    auto task = std::make_shared<VNKDataTransferTask>();
    task->sessionManager_ = std::move(sessionManager);
    task->UUID_ = VNKNewUUIDString();
    task->deviceIdentifier_ = std::move(deviceIdentifier);
    task->method_ = std::move(method);
    task->URLString_ = std::move(URLString);
    task->parameters_ = std::move(parameters);
    task->requestHeaders_ = std::move(requestHeaders);
    task->origin_ = std::move(origin);
    task->userInfo_ = std::move(userInfo);
    task->progress_ = std::make_shared<platform::net::TransferProgress>();
    task->setURLSessionTask(std::move(sessionTask));
    return task;
}

VNKDataTransferTask::~VNKDataTransferTask() {
    if (sessionTaskProgress_ && progressObservation_) sessionTaskProgress_->removeObserver(progressObservation_);
}

std::optional<std::string> VNKDataTransferTask::origin() const {
    std::lock_guard lock(m_);
    return origin_;
}

void VNKDataTransferTask::setOrigin(std::optional<std::string> origin) {
    std::lock_guard lock(m_);
    origin_ = std::move(origin);
}

VNKDataTransferTask::SessionPtr VNKDataTransferTask::URLSessionManager() const {
    std::lock_guard lock(m_);
    return sessionManager_;
}

void VNKDataTransferTask::setURLSessionManager(SessionPtr sessionManager) {
    std::lock_guard lock(m_);
    sessionManager_ = std::move(sessionManager);
}

VNKDataTransferTask::SessionTaskPtr VNKDataTransferTask::URLSessionTask() const {
    std::lock_guard lock(m_);
    return sessionTask_;
}

void VNKDataTransferTask::setURLSessionTask(SessionTaskPtr sessionTask) {
    std::shared_ptr<platform::net::TransferProgress> progress;
    {
        std::lock_guard lock(m_);
        sessionTask_ = sessionTask;
        if (sessionTask) progress = origin_ ? sessionTask->uploadProgress() : sessionTask->downloadProgress();
    }
    setURLSessionTaskProgress(std::move(progress));
}

std::shared_ptr<platform::net::TransferProgress> VNKDataTransferTask::URLSessionTaskProgress() const {
    std::lock_guard lock(m_);
    return sessionTaskProgress_;
}

void VNKDataTransferTask::setURLSessionTaskProgress(std::shared_ptr<platform::net::TransferProgress> progress) {
    std::lock_guard lock(m_);
    if (sessionTaskProgress_ && progressObservation_) sessionTaskProgress_->removeObserver(progressObservation_);
    progressObservation_ = 0;
    sessionTaskProgress_ = std::move(progress);
    if (!sessionTaskProgress_) return;
    // Held weakly: the session task's progress may outlive this task.
    std::weak_ptr<VNKDataTransferTask> weakSelf = std::static_pointer_cast<VNKDataTransferTask>(shared_from_this());
    progressObservation_ = sessionTaskProgress_->addObserver([weakSelf](const platform::net::TransferProgress& source) {
        if (auto self = weakSelf.lock()) self->copyProgress(source);
    });
}

void VNKDataTransferTask::copyProgress(const platform::net::TransferProgress& source) {
    if (progress_) progress_->setUnitCounts(source.totalUnitCount(), source.completedUnitCount());
}

std::optional<platform::net::DownloadResumeData> VNKDataTransferTask::resumeData() const {
    std::lock_guard lock(m_);
    return resumeData_;
}

void VNKDataTransferTask::setResumeData(std::optional<platform::net::DownloadResumeData> resumeData) {
    std::lock_guard lock(m_);
    resumeData_ = std::move(resumeData);
}

int64_t VNKDataTransferTask::state() const {
    if (heldSuspended().value_or(false)) return int64_t(platform::net::URLSessionTaskState::Suspended);
    auto sessionTask = URLSessionTask();
    return sessionTask ? int64_t(sessionTask->state()) : -1;
}

VNKDataTransferType VNKDataTransferTask::type() const {
    auto sessionTask = URLSessionTask();
    return sessionTask && sessionTask->isUpload() ? VNKDataTransferType::Upload : VNKDataTransferType::Download;
}

void VNKDataTransferTask::setResuming(bool resuming) {
    std::lock_guard lock(m_);
    resuming_ = resuming;
    if (resuming) requestDuringMove_.reset();
}

std::optional<VNKDataTransferTask::OwnerRequest> VNKDataTransferTask::finishMove(SessionPtr sessionManager, SessionTaskPtr sessionTask) {
    std::optional<OwnerRequest> request;
    std::shared_ptr<platform::net::TransferProgress> progress;
    {
        std::lock_guard lock(m_);
        sessionManager_ = std::move(sessionManager);
        sessionTask_ = sessionTask;
        if (sessionTask) progress = origin_ ? sessionTask->uploadProgress() : sessionTask->downloadProgress();
        resuming_ = false;
        request.swap(requestDuringMove_);
    }
    setURLSessionTaskProgress(std::move(progress));
    return request;
}

// While the session task is being replaced, the old one no longer answers (it is ending): what
// the owner asks is kept for the replacement.
VNKDataTransferTask::SessionTaskPtr VNKDataTransferTask::sessionTaskForOwnerRequest(OwnerRequest request) {
    std::lock_guard lock(m_);
    if (resuming_) {
        requestDuringMove_ = request;
        return nullptr;
    }
    return sessionTask_;
}

void VNKDataTransferTask::resume() {
    {
        std::lock_guard lock(m_);
        if (heldSuspended_) {
            heldSuspended_ = false;
            return;
        }
    }
    if (auto sessionTask = sessionTaskForOwnerRequest(OwnerRequest::Resume)) sessionTask->resume();
}

void VNKDataTransferTask::suspend() {
    {
        // The session task of a held task has ended: only the wish can be kept.
        std::lock_guard lock(m_);
        if (heldSuspended_) {
            heldSuspended_ = true;
            return;
        }
    }
    if (auto sessionTask = sessionTaskForOwnerRequest(OwnerRequest::Suspend)) sessionTask->suspend();
}

void VNKDataTransferTask::cancel() {
    HeldCancelHandler held;
    {
        std::lock_guard lock(m_);
        held = heldCancelHandler_;
    }
    if (held && held(std::static_pointer_cast<VNKDataTransferTask>(shared_from_this()))) return;
    if (auto sessionTask = sessionTaskForOwnerRequest(OwnerRequest::Cancel)) sessionTask->cancel();
}

std::optional<bool> VNKDataTransferTask::heldSuspended() const {
    std::lock_guard lock(m_);
    return heldSuspended_;
}

void VNKDataTransferTask::setHeldSuspended(std::optional<bool> suspended) {
    std::lock_guard lock(m_);
    heldSuspended_ = suspended;
}

void VNKDataTransferTask::setHeldCancelHandler(HeldCancelHandler handler) {
    std::lock_guard lock(m_);
    heldCancelHandler_ = std::move(handler);
}

std::string VNKDataTransferTask::description() const {
    auto sessionTask = URLSessionTask();
    auto origin = this->origin();
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    std::string text = std::string("<") + className() + ":" + address;
    text += " progress=" + std::to_string(progress_ ? progress_->fractionCompleted() : 0.0);
    text += " method=" + method_ + " URLString=" + URLString_;
    text += " parameters=" + (parameters_ ? parameters_->description() : std::string("(none)"));
    text += " origin=" + origin.value_or("(none)");
    text += " state=" + transferStateText(state());
    text += " originalRequestURL=" + (sessionTask ? sessionTask->originalRequest().URL : std::string("(null)"));
    text += " currentRequestURL=" + (sessionTask ? sessionTask->currentRequest().URL : std::string("(null)"));
    return text + ">";
}

void VNKDataTransferTask::encodeWithCoder(platform::foundation::KeyedArchiver& coder) const {
    coder.encodeObjectForKey(Value(UUID_), kUUIDKey);
    coder.encodeObjectForKey(Value(deviceIdentifier_), kDeviceIdentifierKey);
    coder.encodeObjectForKey(Value(method_), kMethodKey);
    coder.encodeObjectForKey(Value(URLString_), kURLStringKey);
    if (parameters_) coder.encodeObjectForKey(Value(*parameters_), kParametersKey);
    coder.encodeObjectForKey(Value(requestHeaders_), kRequestHeadersKey);
    coder.encodeObjectForKey(userInfo_, kUserInfoKey);
    std::lock_guard lock(m_);
    if (origin_) coder.encodeObjectForKey(Value(*origin_), kOriginKey);
    if (resumeData_) coder.encodeObjectForKey(Value(resumeData_->dictionary()), kResumeDataKey);
}

std::shared_ptr<VNKDataTransferTask> VNKDataTransferTask::decodeWithCoder(platform::foundation::KeyedUnarchiver& coder) {
    auto UUID = coder.decodeStringForKey(kUUIDKey);
    auto deviceIdentifier = coder.decodeStringForKey(kDeviceIdentifierKey);
    if (!UUID || !deviceIdentifier) return nullptr;
    auto task = std::make_shared<VNKDataTransferTask>();
    task->UUID_ = *UUID;
    task->deviceIdentifier_ = *deviceIdentifier;
    task->method_ = coder.decodeStringForKey(kMethodKey).value_or("GET");
    task->URLString_ = coder.decodeStringForKey(kURLStringKey).value_or("");
    // Values are kept while their dictionaries are read.
    auto parameters = coder.decodeObjectForKey(kParametersKey);
    if (const auto* dictionary = parameters.dictionary()) task->parameters_ = *dictionary;
    auto headers = coder.decodeObjectForKey(kRequestHeadersKey);
    if (const auto* dictionary = headers.dictionary()) task->requestHeaders_ = *dictionary;
    task->userInfo_ = coder.decodeObjectForKey(kUserInfoKey);
    task->origin_ = coder.decodeStringForKey(kOriginKey);
    auto resumeData = coder.decodeObjectForKey(kResumeDataKey);
    if (const auto* dictionary = resumeData.dictionary())
        task->resumeData_ = platform::net::DownloadResumeData::fromDictionary(*dictionary);
    return task;
}

void VNKDataTransferTask::registerForArchiving() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::foundation::KeyedUnarchiver::registerClass(
            staticClassName(), [](platform::foundation::KeyedUnarchiver& coder) -> std::shared_ptr<platform::runtime::Object> {
                return decodeWithCoder(coder);
            });
    });
}
