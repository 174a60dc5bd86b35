#include "kit/camera-upload/VNKAssetController.h"

#include "kit/Foundation/StringAdditions.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/log/LogFacility.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// True when the name is E + "_" + decimal digits: the byte-offset files of E and of no other
// asset (an asset "A_1" has files that also begin with "A_").
bool isByteOffsetName(const std::string& name, const std::string& encoded) {
    if (name.size() <= encoded.size() + 1 || name.compare(0, encoded.size(), encoded) != 0 || name[encoded.size()] != '_') return false;
    for (size_t i = encoded.size() + 1; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// Only ever removes a file that sits directly inside the temporary directory.
void removeInsideTemporaryDirectory(const std::string& path, const std::string& filename) {
    fs::path p(path);
    if (p.parent_path() != fs::path(VNKAssetController::temporaryStoragePath())) return;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec))) return;
    if (fs::remove(p, ec))
        VN_LOG_INFO("Removing files for asset " + filename);
    else
        VN_LOG_WARNING("Couldn't remove temporary file at URL " + path + ".");
}

// Writes go to a name of their own and are renamed into place once whole, so a file at an asset's
// own name is always the whole asset: another controller of the asset (a run that ended during a
// write and started again at once) takes any file there as finished. The same goes for the files
// from an offset. "#" never appears in an encoded name, so the name is no asset's and no offset
// file's.
std::string partialAssetPathFor(const std::string& target) {
    static std::atomic<uint64_t> writes{0};
    return target + "#" + std::to_string(++writes);
}

// On the directory queue, before a write: the folder is made at launch, but may have been removed
// since, and every asset of the run would then be passed over for want of its file.
void ensureTemporaryStorage() {
    std::error_code ec;
    fs::create_directories(VNKAssetController::temporaryStoragePath(), ec);
}

// On the directory queue: the whole file takes the asset's name; on failure the partial one goes.
std::optional<std::string> moveWrittenAssetIntoPlace(const std::string& partial, const std::string& target) {
    std::optional<std::string> placed;
    VNKAssetController::dirScheduler()->sync([&] {
        std::error_code ec;
        fs::rename(partial, target, ec);
        if (!ec) {
            placed = target;
            return;
        }
        VN_LOG_ERROR("Couldn't move the written asset into place: " + ec.message());
        fs::remove(partial, ec);
    });
    return placed;
}

void discardPartialAssetFile(const std::string& partial) {
    VNKAssetController::dirScheduler()->sync([&] {
        std::error_code ec;
        fs::remove(partial, ec);
    });
}

}  // namespace

std::string VNKAssetController::temporaryStoragePath() {
    return platform::foundation::SandboxPaths::applicationSupportDirectory() + "/CameraRollAssets";
}

platform::dispatch::DispatchQueuePtr VNKAssetController::dirScheduler() {
    static auto queue = platform::dispatch::DispatchQueue::createSerial("com.vorn.VNKAssetScheduler");
    return queue;
}

void VNKAssetController::start() {
    removeLegacyDirectories();
    clearTemporaryDirectory();
}

void VNKAssetController::clearTemporaryDirectory() {
    // The folder is named now: by the time the queue runs, the sandbox root may have moved.
    dirScheduler()->async([folder = temporaryStoragePath()] {
        std::error_code ec;
        fs::remove_all(folder, ec);
        fs::create_directories(folder, ec);
    });
}

void VNKAssetController::removeLegacyDirectories() {
    dirScheduler()->async([folder = platform::foundation::SandboxPaths::applicationSupportDirectory() + "/cu"] {
        std::error_code ec;
        fs::remove_all(folder, ec);
    });
}

std::shared_ptr<VNKAssetController> VNKAssetController::createWithAsset(std::shared_ptr<VNKAsset> asset) {
    auto controller = std::shared_ptr<VNKAssetController>(new VNKAssetController(std::move(asset)));
    controller->fileCopier_->setCopierDelegate(controller);
    controller->restoreFileURLs();
    return controller;
}

VNKAssetController::VNKAssetController(std::shared_ptr<VNKAsset> asset)
    : asset_(std::move(asset)),
      fileCopier_(VNKFileCopier::create()),
      backgroundScheduler_(platform::dispatch::DispatchQueue::createSerial("VNKAssetController.background")),
      copyingScheduler_(platform::dispatch::DispatchQueue::createSerial("VNKAssetController.copying")) {}

VNKAssetController::~VNKAssetController() {
    if (currentExportSession_) currentExportSession_->cancelExport();
}

std::optional<std::string> VNKAssetController::encodedName() const {
    if (!asset_ || !asset_->isValid()) return std::nullopt;
    // "_" separates the identifier from an offset, so inside the identifier it is encoded too:
    // asset "A_1" then never shares a name with asset "A"'s file from offset 1.
    std::string encoded;
    for (char ch : vnk_URLEncodedString(asset_->uniqueID())) encoded += ch == '_' ? std::string("%5F") : std::string(1, ch);
    if (encoded.empty() || encoded == "." || encoded == ".." || encoded.find('/') != std::string::npos) return std::nullopt;
    return encoded;
}

std::optional<std::string> VNKAssetController::originalFileURLPath() const {
    auto name = encodedName();
    if (!name) return std::nullopt;
    return temporaryStoragePath() + "/" + *name;
}

std::optional<std::string> VNKAssetController::byteOffsetFileURLPathWithOffset(uint64_t offset) const {
    auto name = encodedName();
    if (!name) return std::nullopt;
    return temporaryStoragePath() + "/" + *name + "_" + std::to_string(offset);
}

std::optional<std::string> VNKAssetController::originalFileURL() const {
    std::lock_guard lock(m_);
    return originalFileURL_;
}

std::optional<std::string> VNKAssetController::byteOffsetFileURL() const {
    std::lock_guard lock(m_);
    return byteOffsetFileURL_;
}

void VNKAssetController::restoreFileURLs() {
    auto name = encodedName();
    if (!name) return;
    std::error_code ec;
    std::lock_guard lock(m_);
    if (fs::is_regular_file(*originalFileURLPath(), ec)) originalFileURL_ = *originalFileURLPath();
    for (const auto& entry : fs::directory_iterator(temporaryStoragePath(), ec))
        if (isByteOffsetName(entry.path().filename().string(), *name)) byteOffsetFileURL_ = entry.path().string();
}

bool VNKAssetController::hasAssetDataBeenWrittenToTemporaryFile() const {
    auto url = originalFileURL();
    std::error_code ec;
    return url && !cancelled_ && fs::is_regular_file(*url, ec);
}

void VNKAssetController::writeAssetDataToTemporaryFileWithProgressHandler(std::function<void(double)> progress,
                                                                          std::function<void(std::shared_ptr<VNKAsset>)> completion) {
    if (hasAssetDataBeenWrittenToTemporaryFile()) {
        // Written by an earlier controller of the asset: this asset object may never have learnt
        // its size, and without one the upload would skip the asset for good.
        if (asset_->fileSize() == 0) {
            std::error_code ec;
            auto size = fs::file_size(*originalFileURL(), ec);
            if (!ec) asset_->setFileSize(size);
        }
        completion(asset_);
        return;
    }
    cancelled_ = false;
    removeTemporaryFiles();
    {
        std::lock_guard lock(m_);
        completionHandler_ = std::move(completion);
    }
    std::function<void(double)> handler = progress;
    if (asset_->type() == VNKAssetTypeVideo && progress) handler = [progress](double p) { progress(p / 2); };
    auto self = shared_from_this();
    const uint64_t request = ++request_;
    auto failed = [self] { self->finishRequest(nullptr); };
    auto answer = [self, failed, progress, request](bool failure, std::optional<std::vector<uint8_t>> data,
                                                    platform::photos::AssetExportSessionPtr exportSession) {
        // The answer to a request the upload cancelled and then made again: the request it
        // belongs to has ended, and the completion waiting now is the later request's.
        if (request != self->request_) {
            VN_LOG_WARNING("Data request was cancelled.");
            return;
        }
        if (self->cancelled_) {
            VN_LOG_WARNING("Data request was cancelled.");
            return failed();
        }
        if (failure) {
            VN_LOG_WARNING("Asset failed to request data.");
            return failed();
        }
        if (data) {
            auto bytes = std::make_shared<std::vector<uint8_t>>(std::move(*data));
            self->finishRequest([self, bytes] {
                if (!self->copyAssetToTemporaryFileFromData(std::move(*bytes))) VN_LOG_ERROR("Could not copy asset from data.");
            });
            return;
        }
        if (exportSession) {
            self->finishRequest([self, exportSession, progress] {
                if (!self->copyAssetToTemporaryFileFromExportSession(exportSession, progress))
                    VN_LOG_ERROR("Could not copy video from export session.");
            });
            return;
        }
        failed();
    };
    asset_->requestAssetInfoFromImageManager(platform::photos::ImageManager::defaultManager(), handler, answer);
}

// The result step: at most one completion per request, on the background queue.
void VNKAssetController::finishRequest(const std::function<void()>& work) {
    auto self = shared_from_this();
    backgroundScheduler_->async([self, work] {
        if (work) work();
        std::function<void(std::shared_ptr<VNKAsset>)> completion;
        {
            std::lock_guard lock(self->m_);
            completion = std::move(self->completionHandler_);
            self->completionHandler_ = nullptr;
        }
        if (completion) completion(self->asset_);
    });
}

namespace {

// Waits for one copier completion, up to a bound; nothing when the bound passes.
std::optional<std::string> waitForCopy(const std::function<void(VNKFileCopier::Completion)>& startCopy, std::chrono::minutes bound) {
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::optional<std::string> path;
    };
    auto shared = std::make_shared<Shared>();
    startCopy([shared](std::optional<std::string> path) {
        std::lock_guard lock(shared->m);
        shared->done = true;
        shared->path = std::move(path);
        shared->cv.notify_all();
    });
    std::unique_lock lock(shared->m);
    if (!shared->cv.wait_for(lock, bound, [&] { return shared->done; })) {
        VN_LOG_ERROR("Copy of asset data timed out.");
        return std::nullopt;
    }
    return shared->path;
}

}  // namespace

bool VNKAssetController::copyAssetToTemporaryFileFromData(std::vector<uint8_t> data) {
    auto target = originalFileURLPath();
    if (!target) return false;
    auto length = data.size();
    auto buffer = std::make_shared<const std::vector<uint8_t>>(std::move(data));
    const auto partial = partialAssetPathFor(*target);
    std::optional<std::string> url;
    copyingScheduler_->sync([&] {
        url = waitForCopy(
            [&](VNKFileCopier::Completion done) {
                dirScheduler()->sync([&] {
                    ensureTemporaryStorage();
                    fileCopier_->copyDataToPath(buffer, partial, done);
                });
            },
            kCopyWaitBound);
        // The copier removes what it wrote when it fails; a copy that timed out may still be writing.
        if (url)
            url = moveWrittenAssetIntoPlace(partial, *target);
        else
            discardPartialAssetFile(partial);
        std::lock_guard lock(m_);
        originalFileURL_ = url;
    });
    asset_->setFileSize(length);
    if (!url) VN_LOG_ERROR("Couldn't copy asset data to new URL.");
    return url.has_value();
}

bool VNKAssetController::copyAssetToTemporaryFileFromExportSession(const platform::photos::AssetExportSessionPtr& session,
                                                                   const std::function<void(double)>& progress) {
    using Status = platform::photos::AssetExportSession::Status;
    auto target = originalFileURLPath();
    if (!target) return false;
    const auto partial = partialAssetPathFor(*target);
    dirScheduler()->sync([] { ensureTemporaryStorage(); });
    session->setOutputURL(partial);
    {
        std::lock_guard lock(m_);
        currentExportSession_ = session;
    }
    std::optional<std::string> url;
    copyingScheduler_->sync([&] {
        // The poll runs on the main thread and never waits there; the export itself reports no
        // progress of its own.
        auto timer = platform::dispatch::DispatchTimerSource::create(platform::dispatch::DispatchQueue::main());
        std::weak_ptr<platform::dispatch::DispatchTimerSource> weakTimer = timer;
        timer->setEventHandler([session, progress, weakTimer] {
            float p = session->progress();
            if (p > 0 && p < 1) {
                VN_LOG_INFO("Video export progress: " + std::to_string(p));
                if (progress) progress(0.5 + 0.5 * p);
            } else if (p >= 1) {
                if (auto t = weakTimer.lock()) t->cancel();
            }
        });
        timer->setTimer(0.1, 0.1);
        timer->resume();

        struct Shared {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
        };
        auto shared = std::make_shared<Shared>();
        session->exportAsynchronously([shared] {
            std::lock_guard lock(shared->m);
            shared->done = true;
            shared->cv.notify_all();
        });
        bool ended;
        {
            std::unique_lock lock(shared->m);
            ended = shared->cv.wait_for(lock, kExportWaitBound, [&] { return shared->done; });
        }
        if (!ended) {
            VN_LOG_ERROR("Export of video timed out.");
            session->cancelExport();
        } else if (!session->error().empty()) {
            VN_LOG_ERROR("Couldn't export video: " + session->error());
        } else if (session->status() == Status::Completed) {
            VN_LOG_INFO("Video export completed successfully.");
            std::error_code ec;
            auto size = fs::file_size(partial, ec);
            url = moveWrittenAssetIntoPlace(partial, *target);
            if (url) asset_->setFileSize(ec ? 0 : size);
        } else if (session->status() == Status::Cancelled) {
            VN_LOG_INFO("Video export was cancelled.");
        }
        if (!url) discardPartialAssetFile(partial);
        std::lock_guard lock(m_);
        currentExportSession_.reset();
        originalFileURL_ = url;
        timer->cancel();
    });
    if (!url) VN_LOG_ERROR("Couldn't copy asset data to new URL.");
    return url.has_value();
}

void VNKAssetController::generateFileURLForDataFromByteOffset(uint64_t offset, std::function<void(std::optional<std::string>)> completion) {
    auto self = shared_from_this();
    copyingScheduler_->async([self, offset, completion = std::move(completion)] {
        auto previous = self->byteOffsetFileURL();
        dirScheduler()->sync([&] {
            if (previous) removeInsideTemporaryDirectory(*previous, self->asset_->filename());
        });
        auto original = self->originalFileURL();
        if (offset == 0 || !original) return completion(original && offset == 0 ? original : std::nullopt);
        auto target = self->byteOffsetFileURLPathWithOffset(offset);
        // Another controller of the asset may be writing the same offset file: each writes its own
        // and the whole one takes the name, so neither is refused nor handed a file being written.
        const auto partial = partialAssetPathFor(*target);
        std::weak_ptr<VNKAssetController> weak = self;
        dirScheduler()->sync([&] {
            ensureTemporaryStorage();
            self->fileCopier_->copyFileAtPathToPathFromByteOffset(
                *original, partial, offset, [weak, target = *target, completion](std::optional<std::string> written) {
                    // The copier removes what it wrote when it fails.
                    auto url = written ? moveWrittenAssetIntoPlace(*written, target) : std::nullopt;
                    if (auto strong = weak.lock()) {
                        std::lock_guard lock(strong->m_);
                        strong->byteOffsetFileURL_ = url;
                    }
                    completion(url);
                });
        });
    });
}

void VNKAssetController::removeTemporaryFiles() {
    auto self = shared_from_this();
    copyingScheduler_->async([self] {
        auto original = self->originalFileURL();
        auto offset = self->byteOffsetFileURL();
        dirScheduler()->sync([&] {
            for (const auto& url : {original, offset})
                if (url) removeInsideTemporaryDirectory(*url, self->asset_->filename());
        });
        std::lock_guard lock(self->m_);
        self->originalFileURL_.reset();
        self->byteOffsetFileURL_.reset();
    });
}

void VNKAssetController::cancelAllRequests() {
    VN_LOG_INFO("Cancelling asset requests early.");
    cancelled_ = true;
    removeTemporaryFiles();
    platform::photos::AssetExportSessionPtr session;
    {
        std::lock_guard lock(m_);
        session = currentExportSession_;
    }
    if (session) session->cancelExport();
    finishRequest(nullptr);
}

void VNKAssetController::retrieveImageDataForAssetWithSize(const platform::graphics::Size& size,
                                                           const VNKAsset::DataCompletion& completion) {
    asset_->retrieveImageDataFromImageManager(platform::photos::ImageManager::defaultManager(), size, completion);
}

void VNKAssetController::retrieveFileURLForAssetWithCompletionHandler(const VNKAsset::URLCompletion& completion) {
    asset_->retrieveFileURLFromImageManager(platform::photos::ImageManager::defaultManager(), completion);
}

std::optional<bool> VNKAssetController::fileCopierShouldContinueCopyingFileToPath(VNKFileCopier&, const std::string&) {
    return !cancelled_;
}
