#include "kit/transfers/VNKDataTransferManager.h"
#include "platform/base/FileContents.h"

#include "kit/device/VNKDeviceFunctions.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/SymbolicLink.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using platform::ErrorPtr;
using platform::foundation::Value;

namespace {

ErrorPtr transferManagerError(int64_t code) { return platform::Error::make(VNKDataTransferManagerErrorDomain, code); }

void storeError(ErrorPtr* out, ErrorPtr error) {
    if (out) *out = std::move(error);
}

bool isUnder(const fs::path& path, const fs::path& folder) {
    auto relative = path.lexically_relative(folder);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

}  // namespace

std::optional<std::string> VNKDataTransferDestinationInFolder(const std::string& folder, const std::string& destination) {
    if (folder.empty() || destination.empty()) return std::nullopt;
    fs::path given(destination);
    for (const auto& part : given) {
        if (part == "..") return std::nullopt;
    }
    std::error_code failed;
    fs::path base = fs::weakly_canonical(folder, failed);
    if (failed) return std::nullopt;
    // Symbolic links in the part that exists are followed, so a link out of the folder is seen.
    fs::path resolved = fs::weakly_canonical(given.is_absolute() ? given : base / given, failed);
    if (failed || !isUnder(resolved, base)) return std::nullopt;
    return resolved.string();
}

// ---------------------------------------------------------------------------------------------
// Construction and sessions

std::shared_ptr<VNKDataTransferManager> VNKDataTransferManager::create(std::string name,
                                                                       std::shared_ptr<VNKDataTransferDeviceManager> deviceManager,
                                                                       std::shared_ptr<VNKStorageController> storageController,
                                                                       std::shared_ptr<VNKDataTransferSettings> appSettings,
                                                                       std::string cellularDataSettingKey,
                                                                       int64_t maximumConnectionsPerHost, SessionOptions sessionOptions) {
    VNKDataTransferTask::registerForArchiving();
    VNK_ASSERT(name.find("__") == std::string::npos, "Data transfer manager names must not contain \"__\"");
    auto manager = std::make_shared<VNKDataTransferManager>();
    manager->name_ = std::move(name);
    manager->deviceManager_ = std::move(deviceManager);
    manager->storageController_ = std::move(storageController);
    manager->appSettings_ = std::move(appSettings);
    manager->cellularDataSettingKey_ = std::move(cellularDataSettingKey);
    manager->maximumConnectionsPerHost_ = maximumConnectionsPerHost;
    manager->sessionOptions_ = std::move(sessionOptions);
    manager->notificationCenter_ = platform::foundation::NotificationCenter::defaultCenter();
    manager->saveQueue_ = platform::dispatch::DispatchQueue::createSerial(std::string(staticClassName()) + "-" + manager->name_);
    manager->sessionManagerQueue_ =
        platform::dispatch::DispatchQueue::createSerial(std::string(staticClassName()) + "-" + manager->name_ + "-sessions");
    if (manager->storageController_) {
        manager->storageController_->setDelegate(manager);
        if (auto folder = manager->storageController_->pathForFileWithName(std::nullopt)) manager->destinationDirectory_ = *folder;
    }
    // The records and partial bodies of an earlier run are kept: the load below continues them.
    std::error_code ignored;
    fs::create_directories(manager->temporaryStoragePath(), ignored);
    fs::create_directories(manager->partialDownloadsPath(), ignored);

    VNKDataTransferManagerRegistry::sharedRegistry().registerDataTransferManager(manager);
    std::weak_ptr<VNKDataTransferManager> weak = manager;
    if (manager->deviceManager_) {
        for (const auto& device : manager->deviceManager_->devices()) manager->observedDevices_.insert(device->deviceIdentifier());
        manager->deviceManager_->addDeviceObserver(weak);
    }
    if (manager->appSettings_) {
        manager->appSettings_->observeKey(manager->cellularDataSettingKey_, manager, [weak] {
            if (auto self = weak.lock()) self->createSessionManagersWithCompletionHandler(nullptr);
        });
    }
    {
        std::lock_guard session(manager->sessionLock_);
        manager->createSession();
    }
    platform::dispatch::DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->loadTaskData();
    });
    return manager;
}

VNKDataTransferManager::~VNKDataTransferManager() {
    if (sessionManager_) sessionManager_->abandon();
}

std::string VNKDataTransferManager::taskDataStoragePath() const {
    auto path = storageController_ ? storageController_->pathForFileWithName("Tasks") : std::nullopt;
    return path.value_or("");
}

std::string VNKDataTransferManager::temporaryStoragePath() const {
    auto path = storageController_ ? storageController_->pathForFileWithName("Temporary Files") : std::nullopt;
    return path.value_or("");
}

std::string VNKDataTransferManager::partialDownloadsPath() const {
    auto path = storageController_ ? storageController_->pathForFileWithName("Partial Downloads") : std::nullopt;
    return path.value_or("");
}

std::string VNKDataTransferManager::destinationDirectory() const {
    std::lock_guard lock(dataLock_);
    return destinationDirectory_;
}

void VNKDataTransferManager::setDestinationDirectory(std::string directory) {
    std::lock_guard lock(dataLock_);
    destinationDirectory_ = std::move(directory);
}

std::string VNKDataTransferManager::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return std::string("<") + className() + ":" + address + " name=" + name_ + ">";
}

VNKDataTransferManager::SessionPtr VNKDataTransferManager::sessionManager() const {
    std::lock_guard lock(sessionLock_);
    return sessionManager_;
}

void VNKDataTransferManager::createSessionManagersWithCompletionHandler(std::function<void()> completion) {
    std::weak_ptr<VNKDataTransferManager> weak = std::static_pointer_cast<VNKDataTransferManager>(shared_from_this());
    sessionManagerQueue_->async([weak, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard session(self->sessionLock_);
            self->createSession();
        }
        if (completion) platform::dispatch::DispatchQueue::main()->async(completion);
    });
}

// Called with the session lock held.
void VNKDataTransferManager::createSession() {
    auto old = sessionManager_;
    platform::net::BackgroundSessionConfiguration configuration;
    configuration.identifier = "vnk_" + name_ + "__" + VNKNewUUIDString();
    configuration.allowsCellularAccess = appSettings_ && appSettings_->boolForKey(cellularDataSettingKey_);
    configuration.HTTPMaximumConnectionsPerHost = maximumConnectionsPerHost_;
    configuration.discretionary = false;
    configuration.downloadDirectory = partialDownloadsPath();
    configuration.networkLossRetries = sessionOptions_.networkLossRetries;
    configuration.retryDelaySeconds = sessionOptions_.retryDelaySeconds;
    configuration.certificateAuthorityFile = sessionOptions_.certificateAuthorityFile;
    configuration.connectTo = sessionOptions_.connectTo;
    std::weak_ptr<VNKDataTransferManager> weak = std::static_pointer_cast<VNKDataTransferManager>(shared_from_this());
    sessionManager_ = platform::net::BackgroundURLSession::create(std::move(configuration), weak);
    if (!old) return;
    moveTasksLocked(old, sessionManager_);
    old->invalidateAndCancel();
}

void VNKDataTransferManager::handleEventsForBackgroundURLSessionWithCompletionHandler(std::function<void()> completionHandler) {
    auto session = sessionManager();
    size_t count = session ? session->allTasks().size() : 0;
    VN_LOG_DEBUG("Handling background URL session events in " + description() + " (" + std::to_string(count) + " tasks)");
    if (count == 0) {
        if (completionHandler) completionHandler();
        return;
    }
    std::lock_guard lock(dataLock_);
    backgroundEventsCompletionHandler_ = std::move(completionHandler);
}

void VNKDataTransferManager::sessionDidFinishEventsForBackgroundURLSession(platform::net::BackgroundURLSession&) {
    VN_LOG_DEBUG("Finished handling background URL session events in " + description());
    std::function<void()> handler;
    {
        std::lock_guard lock(dataLock_);
        handler = std::move(backgroundEventsCompletionHandler_);
        backgroundEventsCompletionHandler_ = nullptr;
    }
    if (handler) handler();
}

// ---------------------------------------------------------------------------------------------
// Tasks

std::vector<VNKDataTransferTaskPtr> VNKDataTransferManager::allTasks() const {
    std::lock_guard lock(dataLock_);
    return taskList_ ? *taskList_ : std::vector<VNKDataTransferTaskPtr>{};
}

std::vector<VNKDataTransferTaskPtr> VNKDataTransferManager::downloadTasks() const {
    auto tasks = allTasks();
    std::erase_if(tasks, [](const auto& task) { return task->type() != VNKDataTransferType::Download; });
    return tasks;
}

std::vector<VNKDataTransferTaskPtr> VNKDataTransferManager::uploadTasks() const {
    auto tasks = allTasks();
    std::erase_if(tasks, [](const auto& task) { return task->type() != VNKDataTransferType::Upload; });
    return tasks;
}

bool VNKDataTransferManager::hasLoadedTaskData() const {
    std::lock_guard lock(dataLock_);
    return loaded_;
}

std::vector<VNKDataTransferTaskPtr> VNKDataTransferManager::pendingTasks() const {
    std::lock_guard lock(dataLock_);
    return pendingTasks_;
}

std::optional<platform::net::URLRequest> VNKDataTransferManager::requestWithDevice(const VNKDataTransferDevicePtr& device,
                                                                                   const std::string& method, const std::string& URLString,
                                                                                   const std::optional<Dictionary>& parameters,
                                                                                   const Dictionary& headers, ErrorPtr* error) {
    auto connection = device ? device->activeTransferConnection() : nullptr;
    if (!connection) {
        storeError(error, transferManagerError(VNKDataTransferManagerErrorNoActiveConnection));
        return std::nullopt;
    }
    ErrorPtr connectionError;
    auto request = connection->requestWithMethod(method, URLString, parameters ? &*parameters : nullptr, &connectionError);
    if (!request) {
        storeError(error, connectionError);
        return std::nullopt;
    }
    for (const auto& key : headers.allKeys()) {
        auto value = headers.objectForKey(key);
        if (value.string()) request->setValueForHTTPHeaderField(*value.string(), key);
    }
    return request;
}

std::optional<platform::net::URLRequest> VNKDataTransferManager::requestWithDataTransferTask(const VNKDataTransferTaskPtr& task,
                                                                                             ErrorPtr* error) {
    auto device = deviceManager_ ? deviceManager_->deviceWithIdentifier(task->deviceIdentifier()) : nullptr;
    return requestWithDevice(device, task->method(), task->URLString(), task->parameters(), task->requestHeaders(), error);
}

VNKDataTransferTaskPtr VNKDataTransferManager::addDownloadTaskForDevice(const VNKDataTransferDevicePtr& device, const std::string& method,
                                                                        const std::string& URLString,
                                                                        const std::optional<Dictionary>& parameters, const Value& userInfo,
                                                                        const Dictionary& requestHeaders, ErrorPtr* error, bool start) {
    return addDownload(device, method, URLString, parameters, userInfo, requestHeaders, std::nullopt, error, start);
}

VNKDataTransferTaskPtr VNKDataTransferManager::addDownload(const VNKDataTransferDevicePtr& device, const std::string& method,
                                                           const std::string& URLString, const std::optional<Dictionary>& parameters,
                                                           const Value& userInfo, const Dictionary& requestHeaders,
                                                           const std::optional<platform::net::DownloadResumeData>& resumeData,
                                                           ErrorPtr* error, bool start) {
    std::lock_guard session(sessionLock_);
    auto request = requestWithDevice(device, method, URLString, parameters, requestHeaders, error);
    if (!request) return nullptr;
    auto sessionTask = resumeData ? sessionManager_->downloadTaskWithResumeData(*request, *resumeData)
                                  : sessionManager_->downloadTaskWithRequest(*request);
    return addTask(sessionManager_, sessionTask, device, method, URLString, parameters, requestHeaders, std::nullopt, userInfo, start);
}

VNKDataTransferTaskPtr VNKDataTransferManager::addUploadTaskForDevice(const VNKDataTransferDevicePtr& device, const std::string& method,
                                                                      const std::string& URLString,
                                                                      const std::optional<Dictionary>& parameters,
                                                                      const std::optional<std::string>& fromFile, const Value& userInfo,
                                                                      const Dictionary& requestHeaders, ErrorPtr* error, bool start) {
    std::lock_guard session(sessionLock_);
    auto request = requestWithDevice(device, method, URLString, parameters, requestHeaders, error);
    if (!request) return nullptr;
    auto file = fromFile ? fromFile : fileURLForEmptyUploadTask();
    auto sessionTask = sessionManager_->uploadTaskWithRequest(*request, file.value_or(""));
    return addTask(sessionManager_, sessionTask, device, method, URLString, parameters, requestHeaders, file, userInfo, start);
}

// Called with the session lock held.
VNKDataTransferTaskPtr VNKDataTransferManager::addTask(const SessionPtr& session, const SessionTaskPtr& sessionTask,
                                                       const VNKDataTransferDevicePtr& device, const std::string& method,
                                                       const std::string& URLString, const std::optional<Dictionary>& parameters,
                                                       const Dictionary& requestHeaders, const std::optional<std::string>& origin,
                                                       const Value& userInfo, bool start) {
    auto task = VNKDataTransferTask::create(session, sessionTask, device->deviceIdentifier(), method, URLString, parameters, requestHeaders,
                                            origin, userInfo);
    {
        std::lock_guard data(dataLock_);
        sessionTask->setTaskDescription(task->UUID());
        taskToUUIDMap_[task->UUID()] = task;
        if (!taskList_) taskList_.emplace();
    }
    // Observers of the lists read them again when told, so the change is announced outside the lock.
    const std::string typeKey = task->type() == VNKDataTransferType::Upload ? "uploadTasks" : "downloadTasks";
    willChangeValueForKey("allTasks");
    willChangeValueForKey(typeKey);
    {
        std::lock_guard data(dataLock_);
        taskList_->push_back(task);
        saveTaskDataLocked();
    }
    didChangeValueForKey(typeKey);
    didChangeValueForKey("allTasks");
    // The record must be on disk before the body can start, here or in the owner's resume right
    // after: a process killed meanwhile would otherwise know nothing of the transfer at its next
    // launch and start it over instead of resuming it.
    saveQueue_->sync([] {});
    if (start) task->resume();
    return task;
}

std::optional<std::string> VNKDataTransferManager::fileURLForEmptyUploadTask() {
    std::string path = temporaryStoragePath() + "/" + VNKNewUUIDString();
    if (fs::exists(path)) {
        VN_LOG_INFO("Data already exists in controlled storage: " + path);
        return path;
    }
    ErrorPtr error;
    if (!platform::foundation::writeFileAtomically(platform::foundation::Data(), path, &error)) {
        VN_LOG_ERROR("Couldn't write file to temporary DTM data directory" + (error ? ": " + error->description() : std::string()));
        return std::nullopt;
    }
    return path;
}

bool VNKDataTransferManager::fileURLExistsInTemporaryStorage(const std::string& path) const {
    return fs::exists(fs::path(temporaryStoragePath()) / fs::path(path).filename());
}

void VNKDataTransferManager::removeDataTransferTask(const VNKDataTransferTaskPtr& task) {
    std::lock_guard data(dataLock_);
    auto origin = task->origin();
    if (task->type() == VNKDataTransferType::Upload && origin && fileURLExistsInTemporaryStorage(*origin) &&
        fs::path(*origin).parent_path() == fs::path(temporaryStoragePath())) {
        std::error_code failed;
        if (!fs::remove(*origin, failed) && failed) {
            VN_LOG_ERROR("DTM could not delete temporary upload file " + *origin + failed.message());
        }
    }
    taskToUUIDMap_.erase(task->UUID());
    if (taskList_) std::erase(*taskList_, task);
    saveTaskDataLocked();
}

void VNKDataTransferManager::cancelAllTasks() {
    cancelSessionTasks();
    // A held task has no session task whose cancellation would report it: it ends here, reported
    // as cancelled like the others. Kept, its owner would wait on it for good, and it would start
    // behind the owner's back once its device is reachable again.
    std::vector<VNKDataTransferTaskPtr> held;
    {
        std::lock_guard data(dataLock_);
        held.swap(pendingTasks_);
        if (held.empty()) return;
        saveTaskDataLocked();
    }
    endHeldTasks(held);
}

// Called with the data lock held.
void VNKDataTransferManager::holdTaskLocked(const VNKDataTransferTaskPtr& task, bool suspended) {
    task->setHeldSuspended(suspended);
    std::weak_ptr<VNKDataTransferManager> weak = std::static_pointer_cast<VNKDataTransferManager>(shared_from_this());
    task->setHeldCancelHandler([weak](const VNKDataTransferTaskPtr& cancelled) {
        auto self = weak.lock();
        return self && self->cancelHeldTask(cancelled);
    });
    pendingTasks_.push_back(task);
}

// The owner gave up a held task (its synced item was removed): started once its device is back,
// it would fetch a body nobody wants any more.
bool VNKDataTransferManager::cancelHeldTask(const VNKDataTransferTaskPtr& task) {
    {
        std::lock_guard data(dataLock_);
        auto found = std::find(pendingTasks_.begin(), pendingTasks_.end(), task);
        if (found == pendingTasks_.end()) return false;
        pendingTasks_.erase(found);
        saveTaskDataLocked();
    }
    task->setHeldSuspended(std::nullopt);
    endHeldTasks({task});
    return true;
}

void VNKDataTransferManager::endHeldTasks(const std::vector<VNKDataTransferTaskPtr>& held) {
    for (const auto& task : held) {
        auto origin = task->origin();
        if (origin && fs::path(*origin).parent_path() == fs::path(temporaryStoragePath())) {
            std::error_code ignored;
            fs::remove(*origin, ignored);
        }
    }
    // The owner that cancelled hears it, as it would from the session, after this call returns.
    std::weak_ptr<VNKDataTransferManager> weak = std::static_pointer_cast<VNKDataTransferManager>(shared_from_this());
    sessionManagerQueue_->async([weak, owner = delegate(), held] {
        auto self = weak.lock();
        if (!self) return;
        for (const auto& task : held) {
            auto error = platform::Error::make(platform::net::URLErrorDomain, platform::net::URLErrorCancelled,
                                               Dictionary{{platform::LocalizedDescriptionKey, Value(std::string("cancelled"))},
                                                          {"NSErrorFailingURLStringKey", Value(task->URLString())}});
            self->notificationCenter_->post(VNKDataTransferTaskDidFail, task,
                                            Dictionary{{"error", Value(std::make_shared<VNKErrorBox>(error))}});
            if (owner) owner->dataTransferManagerTaskDidFailWithError(*self, task, error);
        }
    });
}

void VNKDataTransferManager::cancelSessionTasks() {
    for (const auto& task : allTasks()) {
        // A download on its way to a new session ends once its replacement is attached, whatever
        // state the session task it leaves is in.
        if (task->resuming()) {
            task->cancel();
            continue;
        }
        auto state = task->state();
        if (state != -1 && state != int64_t(platform::net::URLSessionTaskState::Completed)) task->cancel();
    }
}

void VNKDataTransferManager::suspendAllTasks() {
    for (const auto& task : allTasks()) task->suspend();
}

void VNKDataTransferManager::resumeAllTasks() {
    for (const auto& task : allTasks()) task->resume();
}

// ---------------------------------------------------------------------------------------------
// Session events

VNKDataTransferTaskPtr VNKDataTransferManager::taskForSessionTask(const SessionTaskPtr& sessionTask) const {
    std::lock_guard data(dataLock_);
    auto found = taskToUUIDMap_.find(sessionTask->taskDescription());
    return found == taskToUUIDMap_.end() ? nullptr : found->second;
}

std::optional<std::string> VNKDataTransferManager::downloadTaskDidFinishDownloadingToLocation(platform::net::BackgroundURLSession&,
                                                                                              const SessionTaskPtr& sessionTask,
                                                                                              const std::string& location) {
    if (suspendDelegateNotifications_) return std::nullopt;
    auto task = taskForSessionTask(sessionTask);
    auto owner = delegate();
    if (!task || task->URLSessionTask() != sessionTask || !owner) return std::nullopt;
    {
        // The body leaves for its place before the records are rewritten without the task. A
        // process killed between the two must find the record of a body that had begun under the
        // server's validator, which tells the next process it landed: the save at the first bytes
        // may have come after the task finished, too late to learn the validator, or not be on
        // disk yet.
        // Only a body landed: an answer of another status (a refusal of the rest of the body) is
        // handed over too, but the transfer is not done, and its record must not read as landed.
        auto response = sessionTask->response();
        bool landsBody = response && (response->statusCode == 200 || response->statusCode == 206);
        std::lock_guard data(dataLock_);
        task->setResumeData(landsBody ? std::optional(platform::net::DownloadResumeData{location, sessionTask->validator()})
                                      : std::nullopt);
        saveTaskDataLocked();
    }
    saveQueue_->sync([] {});
    auto destination = owner->dataTransferManagerDownloadDidFinishForTask(*this, task, location);
    if (!destination) {
        VN_LOG_DEBUG("No destination path for temporary file " + location + " - removing");
        return std::nullopt;
    }
    auto confined = VNKDataTransferDestinationInFolder(destinationDirectory(), *destination);
    if (!confined) {
        VN_LOG_ERROR("Refusing destination " + *destination + " outside " + destinationDirectory() + " for " + task->description());
        std::lock_guard data(dataLock_);
        refusedDestinations_.insert(sessionTask.get());
        return std::nullopt;
    }
    std::error_code ignored;
    fs::create_directories(fs::path(*confined).parent_path(), ignored);
    return confined;
}

void VNKDataTransferManager::downloadTaskDidWriteData(platform::net::BackgroundURLSession&, const SessionTaskPtr& sessionTask, int64_t,
                                                      int64_t, int64_t) {
    if (suspendDelegateNotifications_) return;
    auto task = taskForSessionTask(sessionTask);
    if (!task) return;
    VNK_ASSERT(task->type() == VNKDataTransferType::Download, "dataTransferTask.type == VNKDataTransferTypeDownload");
    if (task->URLSessionTask() != sessionTask || task->started()) return;
    task->setStarted(true);
    {
        // The validator of the body is known now; a relaunch needs it to continue the body.
        std::lock_guard data(dataLock_);
        saveTaskDataLocked();
    }
    notificationCenter_->post(VNKDataTransferTaskDidBegin, task);
    if (auto owner = delegate()) owner->dataTransferManagerDownloadTaskDidBegin(*this, task);
}

void VNKDataTransferManager::taskDidSendBodyData(platform::net::BackgroundURLSession&, const SessionTaskPtr& sessionTask, int64_t bytesSent,
                                                 int64_t totalBytesSent, int64_t totalBytesExpectedToSend) {
    if (suspendDelegateNotifications_ || sessionTask->state() != platform::net::URLSessionTaskState::Running) return;
    auto task = taskForSessionTask(sessionTask);
    if (!task) return;
    VNK_ASSERT(task->type() == VNKDataTransferType::Upload, "dataTransferTask.type == VNKDataTransferTypeUpload");
    if (task->URLSessionTask() != sessionTask) return;
    auto owner = delegate();
    if (!task->started()) {
        task->setStarted(true);
        notificationCenter_->post(VNKDataTransferTaskDidBegin, task);
        if (owner) owner->dataTransferManagerUploadTaskDidBegin(*this, task);
        return;
    }
    if (owner) owner->dataTransferManagerUploadTaskDidSendBytes(*this, task, bytesSent, totalBytesSent, totalBytesExpectedToSend);
}

void VNKDataTransferManager::taskDidCompleteWithError(platform::net::BackgroundURLSession&, const SessionTaskPtr& sessionTask,
                                                      const ErrorPtr& error) {
    // Taken out whether or not the completion is handled: the session task's address is given to
    // later ones, and a refusal left behind would fail one of them.
    bool refused;
    {
        std::lock_guard data(dataLock_);
        refused = refusedDestinations_.erase(sessionTask.get()) > 0;
    }
    if (suspendDelegateNotifications_) return;
    auto task = taskForSessionTask(sessionTask);
    if (!task || task->URLSessionTask() != sessionTask) return;
    std::weak_ptr<VNKDataTransferManager> weak = std::static_pointer_cast<VNKDataTransferManager>(shared_from_this());
    sessionManagerQueue_->async([weak, task, sessionTask, error, refused] {
        auto self = weak.lock();
        if (!self) return;
        ErrorPtr failure = refused ? transferManagerError(VNKDataTransferManagerErrorDestinationRefused) : error;
        if (!failure) {
            VNK_ASSERT(sessionTask->response().has_value(), "[URLSessionTask.response isKindOfClass:[NSHTTPURLResponse class]]");
            self->notificationCenter_->post(VNKDataTransferTaskDidComplete, task);
            self->dataTransferTaskDidComplete(sessionTask, task);
            return;
        }
        if (task->resuming()) return;
        self->notificationCenter_->post(VNKDataTransferTaskDidFail, task,
                                        Dictionary{{"error", Value(std::make_shared<VNKErrorBox>(failure))}});
        self->dataTransferTaskDidFailWithError(task, failure);
    });
}

void VNKDataTransferManager::dataTransferTaskDidComplete(const SessionTaskPtr& sessionTask, const VNKDataTransferTaskPtr& task) {
    removeDataTransferTask(task);
    if (auto owner = delegate()) owner->dataTransferManagerTaskDidCompleteWithResponse(*this, task, sessionTask->response());
}

void VNKDataTransferManager::dataTransferTaskDidFailWithError(const VNKDataTransferTaskPtr& task, const ErrorPtr& error) {
    // A cancelled session task that was already replaced by a running one is no failure.
    if (error && error->domain() == platform::net::URLErrorDomain && error->code() == platform::net::URLErrorCancelled &&
        task->state() == int64_t(platform::net::URLSessionTaskState::Running)) {
        return;
    }
    {
        // Reported once: a task the manager forgot meanwhile (failed by a session change) is done.
        std::lock_guard data(dataLock_);
        if (!taskToUUIDMap_.count(task->UUID())) return;
    }
    removeDataTransferTask(task);
    if (auto owner = delegate()) owner->dataTransferManagerTaskDidFailWithError(*this, task, error);
}

void VNKDataTransferManager::reportFailures(const std::vector<VNKDataTransferTaskErrorObject>& failed) {
    for (const auto& failure : failed) dataTransferTaskDidFailWithError(failure.task, failure.error);
}

platform::net::URLSessionTrustDecision VNKDataTransferManager::taskDidReceiveChallenge(
    platform::net::BackgroundURLSession&, const SessionTaskPtr& sessionTask, const platform::net::URLAuthenticationChallenge& challenge) {
    auto task = taskForSessionTask(sessionTask);
    auto device = task && deviceManager_ ? deviceManager_->deviceWithIdentifier(task->deviceIdentifier()) : nullptr;
    auto connection = device && device->isServer() ? device->activeTransferConnection() : nullptr;
    if (!connection) return {};
    return connection->validateTrustForAuthenticationChallenge(challenge);
}

// ---------------------------------------------------------------------------------------------
// Records

void VNKDataTransferManager::saveTaskData() {
    std::lock_guard data(dataLock_);
    saveTaskDataLocked();
}

// Called with the data lock held.
void VNKDataTransferManager::saveTaskDataLocked() {
    // Until the records were read they must not be overwritten.
    if (!taskList_ || !loaded_) return;
    platform::foundation::Array records;
    for (const auto& list : {*taskList_, pendingTasks_}) {
        for (const auto& task : list) {
            if (auto sessionTask = task->URLSessionTask(); sessionTask && !sessionTask->isUpload()) {
                if (auto resumeData = sessionTask->resumeData()) task->setResumeData(resumeData);
            }
            records.push_back(Value(task));
        }
    }
    auto data = platform::foundation::KeyedArchiver::archivedDataWithRootObject(Value(std::move(records)));
    auto path = taskDataStoragePath();
    if (!data || path.empty()) return;
    saveQueue_->async([data = std::move(*data), path] { platform::foundation::writeFileAtomically(data, path); });
}

void VNKDataTransferManager::loadTaskData() {
    auto session = sessionManager();
    if (!session) return;
    std::vector<VNKDataTransferTaskPtr> records;
    const std::string path = taskDataStoragePath();
    auto contents = platform::readFileContents(path);
    std::error_code missing;
    if (!contents && (fs::exists(path, missing) || missing || platform::runtime::isSymbolicLink(path))) {
        // Records that are there but cannot be read at the moment (no descriptor left, an I/O
        // error, their permissions, a link to a disk not mounted) still hold every transfer: taken
        // as none, the save after the load would write an empty list over them and the bodies they
        // name would be removed.
        // Nothing counts as loaded, so no save writes over them before a load that reads them.
        VN_LOG_ERROR("Transfer records at " + path + " cannot be read at the moment; they are kept for the next load");
        return;
    }
    std::string bytes = contents.value_or(std::string());
    if (!bytes.empty()) {
        static const std::set<std::string> allowed{VNKDataTransferTask::staticClassName()};
        auto root =
            platform::foundation::KeyedUnarchiver::unarchivedObjectFromData(platform::foundation::Data::fromString(bytes), &allowed);
        if (const auto* list = root.array()) {
            for (const auto& value : *list) {
                if (auto task = std::dynamic_pointer_cast<VNKDataTransferTask>(value.object())) records.push_back(task);
            }
        }
    }
    {
        // A load without an unload before it (user data loaded again) reads the records of the
        // transfers this manager runs or holds now: those stay as they are, with the objects
        // their owners hold, instead of joining again as second copies.
        std::lock_guard data(dataLock_);
        std::set<std::string> known;
        for (const auto& list : {taskList_.value_or(std::vector<VNKDataTransferTaskPtr>{}), pendingTasks_}) {
            for (const auto& task : list) known.insert(task->UUID());
        }
        std::erase_if(records, [&](const auto& record) { return known.count(record->UUID()) > 0; });
    }
    // Records whose session task is still in this session join it; the others start again.
    std::vector<VNKDataTransferTaskPtr> attached;
    std::vector<VNKDataTransferTaskPtr> restart;
    auto sessionTasks = session->allTasks();
    for (const auto& record : records) {
        auto found = std::find_if(sessionTasks.begin(), sessionTasks.end(),
                                  [&](const auto& sessionTask) { return sessionTask->taskDescription() == record->UUID(); });
        if (found == sessionTasks.end()) {
            restart.push_back(record);
            continue;
        }
        record->setURLSessionManager(session);
        record->setURLSessionTask(*found);
        attached.push_back(record);
    }
    {
        std::lock_guard data(dataLock_);
        std::vector<VNKDataTransferTaskPtr> list = attached;
        for (const auto& task : attached) taskToUUIDMap_[task->UUID()] = task;
        if (taskList_) list.insert(list.end(), taskList_->begin(), taskList_->end());
        taskList_ = std::move(list);
        loaded_ = true;
    }
    for (const auto& record : restart) {
        // A body that had begun under the server's validator is on disk until it ends: gone, it
        // was moved into its place (or dropped) before the process ended and before the record's
        // removal was written. Started again, the whole file would be fetched a second time.
        if (auto resumeData = record->resumeData(); resumeData && !record->origin() && !resumeData->validator.empty() &&
                                                    fs::path(resumeData->partialPath).parent_path() == fs::path(partialDownloadsPath())) {
            std::error_code ignored;
            if (!fs::exists(resumeData->partialPath, ignored) && !ignored) {
                VN_LOG_DEBUG("Dropping transfer record " + record->description() + ": its body is no longer on disk");
                continue;
            }
        }
        ErrorPtr error;
        if (!beginTransferWithDataTransferTask(record, &error) && error) {
            VN_LOG_ERROR("Dropping transfer record " + record->description() + ": " + error->description());
        }
    }
    removeFilesNotInRecords();
    saveTaskData();
}

// Bodies and empty upload files that no record names any more are left from transfers that ended
// while no manager ran.
void VNKDataTransferManager::removeFilesNotInRecords() {
    std::set<std::string> kept;
    {
        std::lock_guard data(dataLock_);
        for (const auto& list : {taskList_.value_or(std::vector<VNKDataTransferTaskPtr>{}), pendingTasks_}) {
            for (const auto& task : list) {
                if (auto origin = task->origin()) kept.insert(fs::path(*origin).filename().string());
                if (auto resumeData = task->resumeData()) kept.insert(fs::path(resumeData->partialPath).filename().string());
                if (auto sessionTask = task->URLSessionTask()) {
                    if (auto resumeData = sessionTask->resumeData()) kept.insert(fs::path(resumeData->partialPath).filename().string());
                }
            }
        }
    }
    for (const auto& folder : {temporaryStoragePath(), partialDownloadsPath()}) {
        std::error_code failed;
        for (const auto& entry : fs::directory_iterator(folder, failed)) {
            if (!kept.count(entry.path().filename().string())) fs::remove(entry.path(), failed);
        }
    }
}

VNKDataTransferTaskPtr VNKDataTransferManager::beginTransferWithDataTransferTask(const VNKDataTransferTaskPtr& task, ErrorPtr* error) {
    return beginTransfer(task, error, true);
}

VNKDataTransferTaskPtr VNKDataTransferManager::beginTransfer(const VNKDataTransferTaskPtr& task, ErrorPtr* error, bool start) {
    auto device = deviceManager_ ? deviceManager_->deviceWithIdentifier(task->deviceIdentifier()) : nullptr;
    // A device that is not there or not reachable yet (connections are still being tested at
    // launch) gets the task when it has a connection.
    if (!device || !device->activeTransferConnection()) {
        std::lock_guard data(dataLock_);
        holdTaskLocked(task, task->heldSuspended().value_or(false));
        saveTaskDataLocked();
        return nullptr;
    }
    if (auto origin = task->origin()) {
        return addUploadTaskForDevice(device, task->method(), task->URLString(), task->parameters(), origin, task->userInfo(),
                                      task->requestHeaders(), error, start);
    }
    auto resumeData = task->resumeData();
    // A part kept since an earlier process or while the device was away may be of a file that
    // changed meanwhile; only the server's validator lets the server tell. Without one, the part
    // would be joined to the changed file's rest: the body starts over.
    if (resumeData && resumeData->validator.empty()) {
        std::error_code ignored;
        if (fs::path(resumeData->partialPath).parent_path() == fs::path(partialDownloadsPath()))
            fs::remove(resumeData->partialPath, ignored);
        resumeData.reset();
    }
    return addDownload(device, task->method(), task->URLString(), task->parameters(), task->userInfo(), task->requestHeaders(), resumeData,
                       error, start);
}

void VNKDataTransferManager::enqueuePendingTasksForDevice(const VNKDataTransferDevicePtr& device) {
    std::vector<VNKDataTransferTaskPtr> selected;
    {
        std::lock_guard data(dataLock_);
        for (const auto& task : pendingTasks_) {
            if (task->deviceIdentifier() == device->deviceIdentifier()) selected.push_back(task);
        }
        if (selected.empty()) return;
        // Taken off the list first: a task that cannot start yet goes back on it.
        std::erase_if(pendingTasks_, [&](const auto& task) { return std::find(selected.begin(), selected.end(), task) != selected.end(); });
    }
    VN_LOG_DEBUG("Attempting to restart " + std::to_string(selected.size()) + " pending tasks for " + device->deviceDescription());
    for (const auto& task : selected) {
        ErrorPtr error;
        auto replacement = beginTransfer(task, &error, false);
        if (!replacement) {
            if (error) VN_LOG_ERROR("Error restarting pending task " + task->description() + ": " + error->description());
            continue;
        }
        // The owner hears of the replacement before it runs: until it began, the owner's pause,
        // resume or cancel would reach only the held task, and a paused one would run regardless.
        auto owner = delegate();
        const bool start = !owner || owner->dataTransferManagerShouldStartRestartedHeldTask(*this, task, replacement);
        task->setHeldSuspended(std::nullopt);
        if (start) replacement->resume();
    }
    saveTaskData();
}

// ---------------------------------------------------------------------------------------------
// Devices

bool VNKDataTransferManager::observesDevice(const std::string& identifier) const {
    std::lock_guard data(dataLock_);
    return observedDevices_.count(identifier) > 0;
}

void VNKDataTransferManager::deviceManagerDidAddDevice(const VNKDataTransferDevicePtr& device) {
    {
        std::lock_guard data(dataLock_);
        observedDevices_.insert(device->deviceIdentifier());
    }
    if (device->activeTransferConnection()) enqueuePendingTasksForDevice(device);
}

void VNKDataTransferManager::deviceManagerDidRemoveDevice(const VNKDataTransferDevicePtr& device) {
    std::lock_guard data(dataLock_);
    observedDevices_.erase(device->deviceIdentifier());
}

void VNKDataTransferManager::deviceActiveConnectionDidChange(const VNKDataTransferDevicePtr& device) {
    if (!observesDevice(device->deviceIdentifier())) return;
    restartAllURLSessionTasksWithDevice(device);
    if (device->activeTransferConnection()) enqueuePendingTasksForDevice(device);
}

void VNKDataTransferManager::restartAllURLSessionTasksWithDevice(const VNKDataTransferDevicePtr& device) {
    std::vector<VNKDataTransferTaskErrorObject> failed;
    {
        std::lock_guard session(sessionLock_);
        std::lock_guard data(dataLock_);
        restartAllURLSessionTasksLocked(device, failed);
    }
    reportFailures(failed);
}

// Called with both locks held.
void VNKDataTransferManager::restartAllURLSessionTasksLocked(const VNKDataTransferDevicePtr& device,
                                                             std::vector<VNKDataTransferTaskErrorObject>& failed) {
    VN_LOG_DEBUG("Restarting all URL session tasks for " + device->deviceDescription());
    // A task whose session task has ended (or is ending) keeps it: its end is on its way and
    // reports the task. Given a new session task, it would be heard as a stale one's and
    // ignored, the finished body deleted and the owner left waiting.
    std::set<std::string> ended;
    for (const auto& task : taskList_.value_or(std::vector<VNKDataTransferTaskPtr>{})) {
        auto sessionTask = task->URLSessionTask();
        if (!sessionTask || task->resuming() || task->deviceIdentifier() != device->deviceIdentifier()) continue;
        auto state = sessionTask->state();
        if (state == platform::net::URLSessionTaskState::Completed || state == platform::net::URLSessionTaskState::Canceling)
            ended.insert(task->UUID());
    }
    std::map<std::string, platform::net::URLSessionTaskState> states;
    for (const auto& sessionTask : sessionManager_->allTasks()) {
        auto found = taskToUUIDMap_.find(sessionTask->taskDescription());
        if (found == taskToUUIDMap_.end() || found->second->deviceIdentifier() != device->deviceIdentifier()) continue;
        if (ended.count(found->first)) continue;
        states[found->first] = sessionTask->state();
        // The body so far stays: the new session task continues it.
        if (auto resumeData = sessionTask->resumeData()) found->second->setResumeData(resumeData);
        sessionTask->cancelByProducingResumeData(nullptr);
    }
    auto connection = device->activeTransferConnection();
    auto tasks = taskList_.value_or(std::vector<VNKDataTransferTaskPtr>{});
    for (const auto& task : tasks) {
        if (task->deviceIdentifier() != device->deviceIdentifier() || ended.count(task->UUID())) continue;
        // A download on its way to a new session gets its replacement there, built on the
        // connection the device has then; one made here too would stay behind in the session.
        if (task->resuming()) continue;
        if (!connection) {
            std::erase(*taskList_, task);
            taskToUUIDMap_.erase(task->UUID());
            auto state = states.find(task->UUID());
            holdTaskLocked(task, state != states.end() && state->second == platform::net::URLSessionTaskState::Suspended);
            continue;
        }
        ErrorPtr error;
        auto request = requestWithDevice(device, task->method(), task->URLString(), task->parameters(), task->requestHeaders(), &error);
        if (!request) {
            VN_LOG_ERROR("Error creating URL request for " + task->description() + ": " + (error ? error->description() : "(null)"));
            failed.push_back({task, error});
            continue;
        }
        SessionTaskPtr sessionTask;
        if (auto origin = task->origin()) {
            sessionTask = sessionManager_->uploadTaskWithRequest(*request, *origin);
        } else if (auto resumeData = task->resumeData()) {
            sessionTask = sessionManager_->downloadTaskWithResumeData(*request, *resumeData);
        } else {
            sessionTask = sessionManager_->downloadTaskWithRequest(*request);
        }
        sessionTask->setTaskDescription(task->UUID());
        task->setURLSessionManager(sessionManager_);
        task->setURLSessionTask(sessionTask);
        auto state = states.find(task->UUID());
        if (state != states.end() && state->second == platform::net::URLSessionTaskState::Running) sessionTask->resume();
    }
    saveTaskDataLocked();
}

// ---------------------------------------------------------------------------------------------
// Session changes

void VNKDataTransferManager::moveTasksFromTo(const SessionPtr& from, const SessionPtr& to) {
    std::lock_guard session(sessionLock_);
    moveTasksLocked(from, to);
}

// Called with the session lock held (session creation, on the session queue).
void VNKDataTransferManager::moveTasksLocked(const SessionPtr& from, const SessionPtr& to) {
    std::vector<VNKDataTransferTaskErrorObject> failed;
    std::weak_ptr<VNKDataTransferManager> weak = std::static_pointer_cast<VNKDataTransferManager>(shared_from_this());
    {
        std::lock_guard data(dataLock_);
        suspendDelegateNotifications_ = true;
        for (const auto& sessionTask : from->downloadTasks()) {
            VN_LOG_DEBUG("Moving session task " + std::to_string(sessionTask->taskIdentifier()) + " from " + from->identifier() + " to " +
                         to->identifier());
            auto wasRunning = sessionTask->state() == platform::net::URLSessionTaskState::Running;
            auto found = taskToUUIDMap_.find(sessionTask->taskDescription());
            VNKDataTransferTaskPtr task = found == taskToUUIDMap_.end() ? nullptr : found->second;
            // A session task a restart replaced is still ending in the old session: it carries
            // nothing, and its replacement would take the download from the one that does.
            if (task && task->URLSessionTask() != sessionTask) continue;
            // Asked now, before the old session is invalidated: a cancelled task has no body left.
            auto answered = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
            auto done = std::make_shared<bool>(false);
            if (task) task->setResuming(true);
            sessionTask->cancelByProducingResumeData([weak, task, sessionTask, to, wasRunning, answered, done](auto resumeData) {
                auto self = weak.lock();
                // Attached under the session lock: a connection change that restarts the device's
                // tasks meanwhile sees the download before or after, never half attached, and an
                // answer later than the next session change lands in the session current then.
                std::unique_lock<std::mutex> session;
                auto target = to;
                if (self) {
                    session = std::unique_lock(self->sessionLock_);
                    if (self->sessionManager_) target = self->sessionManager_;
                }
                // On the device's connection now, which may have changed since the old request.
                std::optional<platform::net::URLRequest> request;
                if (self && task) request = self->requestWithDataTransferTask(task, nullptr);
                if (!request) request = sessionTask->originalRequest();
                auto replacement =
                    resumeData ? target->downloadTaskWithResumeData(*request, *resumeData) : target->downloadTaskWithRequest(*request);
                if (task) {
                    replacement->setTaskDescription(sessionTask->taskDescription());
                    // The owner's resume, suspend or cancel during the move holds over the state
                    // the download had when the move began.
                    auto asked = task->finishMove(target, replacement);
                    using Request = VNKDataTransferTask::OwnerRequest;
                    if (asked == Request::Cancel) {
                        replacement->cancel();
                    } else if (asked == Request::Resume || (!asked && wasRunning)) {
                        replacement->resume();
                    }
                } else {
                    VN_LOG_VERBOSE("No task with identifier " + sessionTask->taskDescription());
                }
                if (session) session.unlock();
                if (self) self->saveTaskData();
                std::lock_guard lock(answered->first);
                *done = true;
                answered->second.notify_all();
            });
            // The session queue waits a little for each answer; a later one is still handled.
            sessionManagerQueue_->async([answered, done] {
                std::unique_lock lock(answered->first);
                answered->second.wait_for(lock, std::chrono::milliseconds(250), [&] { return *done; });
            });
        }
        for (const auto& sessionTask : from->uploadTasks()) {
            VN_LOG_DEBUG("Session manager changed, cancelling upload task " + std::to_string(sessionTask->taskIdentifier()));
            sessionTask->cancel();
            auto found = taskToUUIDMap_.find(sessionTask->taskDescription());
            if (found != taskToUUIDMap_.end()) {
                failed.push_back({found->second, transferManagerError(VNKDataTransferManagerErrorSessionReplaced)});
            } else {
                VN_LOG_ERROR("No data transfer task for URL session task " + std::to_string(sessionTask->taskIdentifier()) + " in " +
                             from->identifier());
            }
        }
        saveTaskDataLocked();
        suspendDelegateNotifications_ = false;
    }
    reportFailures(failed);
}

// ---------------------------------------------------------------------------------------------
// User data

void VNKDataTransferManager::storageControllerWillUnloadUserData(VNKStorageController&) {
    saveTaskData();
    suspendDelegateNotifications_ = true;
    // The held tasks stay in the records just saved: they come back at the next load.
    cancelSessionTasks();
    {
        std::lock_guard data(dataLock_);
        taskList_.reset();
        taskToUUIDMap_.clear();
        // The held tasks were saved with the others and come back from the records at the next load;
        // kept here as well, each would be held, and later started, twice.
        pendingTasks_.clear();
        loaded_ = false;
    }
    // Heard again only once the tasks are forgotten: a cancellation delivered before would fail
    // a task (its job, an upload's file) that the records just saved keep for the next load.
    suspendDelegateNotifications_ = false;
}

void VNKDataTransferManager::storageControllerDidLoadUserData(VNKStorageController&) { loadTaskData(); }

// ---------------------------------------------------------------------------------------------
// Registry

VNKDataTransferManagerRegistry& VNKDataTransferManagerRegistry::sharedRegistry() {
    static VNKDataTransferManagerRegistry registry;
    return registry;
}

void VNKDataTransferManagerRegistry::registerDataTransferManager(const VNKDataTransferManagerPtr& manager) {
    {
        std::lock_guard lock(m_);
        mapTable_[manager->name()] = manager;
    }
    VN_LOG_DEBUG("Added DTM named " + manager->name());
}

VNKDataTransferManagerPtr VNKDataTransferManagerRegistry::dataTransferManagerWithName(const std::string& name) const {
    std::lock_guard lock(m_);
    auto found = mapTable_.find(name);
    return found == mapTable_.end() ? nullptr : found->second.lock();
}

std::optional<std::string> VNKDataTransferManagerRegistry::managerNameForSessionIdentifier(const std::string& identifier) {
    if (identifier.rfind("vnk_", 0) != 0) return std::nullopt;
    auto rest = identifier.substr(4);
    return rest.substr(0, rest.find("__"));
}
