#include "kit/camera-upload/VNKCameraUploadStorageManager.h"
#include "platform/base/FileContents.h"

#include "kit/storage/VNKStorageController.h"
#include "kit/storage/VNKUnreadFiles.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/SymbolicLink.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace fs = std::filesystem;
using platform::foundation::Dictionary;

namespace {

bool isPlainServerFileName(const std::string& name) {
    if (name.empty() || name.size() > 128 || name == "." || name == "..") return false;
    for (unsigned char c : name) {
        if (!(std::isalnum(c) || c == '.' || c == '_' || c == '-')) return false;
    }
    return true;
}

std::string storageHex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace

VNKCameraUploadStorageManager::VNKCameraUploadStorageManager(std::shared_ptr<VNKStorageController> storageController)
    : VNKCameraUploadStorageManager(std::move(storageController), std::string()) {}

VNKCameraUploadStorageManager::VNKCameraUploadStorageManager(std::shared_ptr<VNKStorageController> storageController, std::string directory)
    : storageController_(std::move(storageController)),
      directory_(std::move(directory)),
      scheduler_(platform::dispatch::DispatchQueue::createSerial("VNKCameraUploadStorageManager.scheduler")) {
    prepare();
}

VNKCameraUploadStorageManager::~VNKCameraUploadStorageManager() {
    if (scheduler_ && !scheduler_->isCurrent()) scheduler_->sync([] {});
}

std::shared_ptr<VNKCameraUploadStorageManager> VNKCameraUploadStorageManager::createInDirectory(std::string directory) {
    return std::shared_ptr<VNKCameraUploadStorageManager>(new VNKCameraUploadStorageManager(nullptr, std::move(directory)));
}

void VNKCameraUploadStorageManager::prepare() {
    removeTemporaryDirectories();
    std::error_code ec;
    fs::create_directories(pathForServerStorage(), ec);
}

std::string VNKCameraUploadStorageManager::pathForServerStorage() const {
    if (storageController_) return storageController_->pathForFileWithName(VNKCameraUploadServerStorageName).value_or("");
    return directory_ + "/" + VNKCameraUploadServerStorageName;
}

std::string VNKCameraUploadStorageManager::pathForGlobalStorage() const {
    if (storageController_) return storageController_->pathForFileWithName(VNKCameraUploadGlobalStorageName).value_or("");
    return directory_ + "/" + VNKCameraUploadGlobalStorageName;
}

std::string VNKCameraUploadStorageManager::pathForTemporaryDirectory() const {
    if (storageController_) return storageController_->pathForFileWithComponents({VNKCameraUploadTemporaryDirectoryName}).value_or("");
    return directory_ + "/" + VNKCameraUploadTemporaryDirectoryName;
}

void VNKCameraUploadStorageManager::removeTemporaryDirectories() {
    auto path = pathForTemporaryDirectory();
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::string VNKCameraUploadStorageManager::fileNameForServerIdentifier(const std::string& identifier) {
    if (isPlainServerFileName(identifier)) return identifier;
    return storageHex(platform::foundation::sha1(identifier));
}

std::string VNKCameraUploadStorageManager::pathForServerWithIdentifier(const std::string& identifier) const {
    if (identifier.empty()) VN_LOG_ERROR("Assertion failure: identifier != nil");
    return pathForServerStorage() + "/" + fileNameForServerIdentifier(identifier);
}

Dictionary VNKCameraUploadStorageManager::readInfo(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) {
        // A link that leads to no file for now (a disk not mounted) still holds which photos went
        // where: taken for none, the state begun without it would be written over the link.
        const bool link = !path.empty() && platform::runtime::isSymbolicLink(path);
        VNKUnreadFiles::noteRead(path, !link);
        if (link) VN_LOG_ERROR("Camera upload storage at " + path + " is a link to no file; it is left as it is and not written over");
        return {};
    }
    if (platform::isRefusedToRead(path)) {
        VN_LOG_ERROR("Camera upload storage at " + path + " may not be read; it is left as it is and not written over");
        return {};
    }
    auto read = platform::readFileBytes(path);
    VNKUnreadFiles::noteRead(path, read.has_value());
    if (!read) {
        // Not damaged: what it holds is simply out of reach for the moment.
        VN_LOG_ERROR("Camera upload storage at " + path + " cannot be read at the moment; it is left as it is and not written over");
        return {};
    }
    std::vector<uint8_t> bytes = std::move(*read);
    platform::ErrorPtr error;
    auto root =
        platform::foundation::KeyedUnarchiver::unarchivedObjectFromData(platform::foundation::Data(std::move(bytes)), nullptr, &error);
    if (const auto* dictionary = root.dictionary()) return *dictionary;
    // Kept for inspection, beside any earlier damaged copy; the next save starts a new file.
    if (auto target = platform::foundation::moveFileAside(path))
        VN_LOG_ERROR("Camera upload storage at " + path + " cannot be read; moved aside as " + *target);
    else
        VN_LOG_ERROR("Camera upload storage at " + path + " cannot be read and was left in place");
    return {};
}

bool VNKCameraUploadStorageManager::writeInfo(const Dictionary& info, const std::string& path) {
    // What it holds was never read: written over, it would be lost.
    if (!path.empty() && platform::isRefusedToRead(path)) {
        VN_LOG_ERROR("Couldn't write camera upload storage at " + path + ": the file there may not be read and stays");
        return false;
    }
    if (VNKUnreadFiles::isUnread(path)) {
        VN_LOG_ERROR("Couldn't write camera upload storage at " + path + ": the file there could not be read and stays");
        return false;
    }
    platform::ErrorPtr error;
    auto data = platform::foundation::KeyedArchiver::archivedDataWithRootObject(platform::foundation::Value(info), &error);
    if (!data || path.empty() || !platform::foundation::writeFileAtomically(*data, path, &error)) {
        VN_LOG_ERROR("Couldn't write camera upload storage at " + path + "; the previous file stays. " +
                     (error ? error->description() : std::string()));
        return false;
    }
    return true;
}

void VNKCameraUploadStorageManager::noteQueuedJob() {
    std::lock_guard lock(pending_->m);
    ++pending_->jobsQueued;
}

void VNKCameraUploadStorageManager::writeInfoToPath(const Dictionary& info, const std::string& path, WriteCompletion completion) {
    std::shared_ptr<PendingWrite> write;
    {
        std::lock_guard lock(pending_->m);
        auto found = pending_->byPath.find(path);
        if (found != pending_->byPath.end() && found->second->job == pending_->jobsQueued) {
            found->second->info = info;
            if (completion) found->second->completions.push_back(std::move(completion));
            return;
        }
        write = std::make_shared<PendingWrite>();
        write->info = info;
        if (completion) write->completions.push_back(std::move(completion));
        write->job = ++pending_->jobsQueued;
        pending_->byPath[path] = write;
    }
    scheduler_->async([pending = pending_, write, path] {
        {
            std::lock_guard lock(pending->m);
            auto found = pending->byPath.find(path);
            if (found != pending->byPath.end() && found->second == write) pending->byPath.erase(found);
        }
        writeInfo(write->info, path);
        for (const auto& completion : write->completions) completion();
    });
}

void VNKCameraUploadStorageManager::loadInfoAtPath(const std::string& path, LoadCompletion completion) {
    noteQueuedJob();
    scheduler_->async([path, completion = std::move(completion)] {
        auto info = readInfo(path);
        if (completion) completion(std::move(info));
    });
}

void VNKCameraUploadStorageManager::loadGlobalStorageInfoWithCompletion(LoadCompletion completion) {
    loadInfoAtPath(pathForGlobalStorage(), std::move(completion));
}

void VNKCameraUploadStorageManager::saveGlobalStorageInfo(const Dictionary& info, WriteCompletion completion) {
    writeInfoToPath(info, pathForGlobalStorage(), std::move(completion));
}

void VNKCameraUploadStorageManager::loadStorageInfoForServer(const std::string& identifier, LoadCompletion completion) {
    loadInfoAtPath(pathForServerWithIdentifier(identifier), std::move(completion));
}

void VNKCameraUploadStorageManager::saveStorageInfoForServer(const Dictionary& info, const std::string& identifier,
                                                             WriteCompletion completion) {
    writeInfoToPath(info, pathForServerWithIdentifier(identifier), std::move(completion));
}

bool VNKCameraUploadStorageManager::hasStorageInfoForServer(const std::string& identifier) {
    bool exists = false;
    auto path = pathForServerWithIdentifier(identifier);
    noteQueuedJob();
    scheduler_->sync([&] {
        std::error_code ec;
        exists = fs::is_regular_file(path, ec);
    });
    return exists;
}

void VNKCameraUploadStorageManager::removeStorageInfoForAllServersWithCompletion(WriteCompletion completion) {
    auto directory = pathForServerStorage();
    noteQueuedJob();
    scheduler_->async([directory, completion = std::move(completion)] {
        std::error_code ec;
        for (auto it = fs::directory_iterator(directory, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string path = directory + "/" + it->path().filename().string();
            // Gone, a file that could not be read holds nothing a new one would write over.
            if (fs::remove_all(it->path(), ec) > 0 && !ec) VNKUnreadFiles::noteRead(path, true);
        }
        if (completion) completion();
    });
}
