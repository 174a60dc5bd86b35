#pragma once
// Camera upload's memory across launches: one global file (switched on, for which server) and one
// file per server (library, album, progress through the camera roll), each a keyed archive of one
// dictionary, read and written in order on the manager's own serial queue. A write goes to a
// temporary file that is flushed and renamed, so a crash or a full disk keeps the previous file;
// a file that cannot be decoded is moved aside as "<name>.corrupt" and reads as empty.

#include "platform/base/Value.h"
#include "platform/dispatch/DispatchQueue.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VNKStorageController;

inline const std::string VNKCameraUploadGlobalStorageName = "CameraUploadGlobalStorage";
inline const std::string VNKCameraUploadServerStorageName = "CameraUploadServerStorage";
inline const std::string VNKCameraUploadTemporaryDirectoryName = "AssetData";

class VNKCameraUploadStorageManager {
public:
    using Dictionary = platform::foundation::Dictionary;
    using LoadCompletion = std::function<void(Dictionary)>;
    using WriteCompletion = std::function<void()>;

    // The storage controller of the all-users scope of the group "CameraUpload".
    explicit VNKCameraUploadStorageManager(std::shared_ptr<VNKStorageController> storageController);
    // Over a folder directly (tools and tests without a storage controller).
    static std::shared_ptr<VNKCameraUploadStorageManager> createInDirectory(std::string directory);
    // Writes still queued are finished first: an ending process keeps its last state.
    ~VNKCameraUploadStorageManager();

    const platform::dispatch::DispatchQueuePtr& scheduler() const { return scheduler_; }

    void loadGlobalStorageInfoWithCompletion(LoadCompletion completion);
    void saveGlobalStorageInfo(const Dictionary& info, WriteCompletion completion = nullptr);
    void loadStorageInfoForServer(const std::string& identifier, LoadCompletion completion);
    void saveStorageInfoForServer(const Dictionary& info, const std::string& identifier, WriteCompletion completion = nullptr);
    // Waits on the manager's queue, so it sees every write queued before it. Not from that queue.
    bool hasStorageInfoForServer(const std::string& identifier);
    void removeStorageInfoForAllServersWithCompletion(WriteCompletion completion);

    void writeInfoToPath(const Dictionary& info, const std::string& path, WriteCompletion completion);
    void loadInfoAtPath(const std::string& path, LoadCompletion completion);

    // The server's file inside the server-storage folder. An identifier names the file itself only
    // when it is a plain name ([A-Za-z0-9._-], 1 to 128 characters, not "." or ".."); any other
    // identifier is replaced by its SHA-1 in hex, so no identifier can point elsewhere.
    std::string pathForServerWithIdentifier(const std::string& identifier) const;
    static std::string fileNameForServerIdentifier(const std::string& identifier);
    std::string pathForServerStorage() const;
    std::string pathForGlobalStorage() const;
    std::string pathForTemporaryDirectory() const;
    void removeTemporaryDirectories();

    // Synchronous forms used on the manager's queue.
    static Dictionary readInfo(const std::string& path);
    static bool writeInfo(const Dictionary& info, const std::string& path);

private:
    VNKCameraUploadStorageManager(std::shared_ptr<VNKStorageController> storageController, std::string directory);
    void prepare();

    // Marks a job other than a write queued, so no later write is folded in ahead of it.
    void noteQueuedJob();

    // A write still waiting in the queue takes over the next one for its file, as long as nothing
    // else was queued in between: a run saves its whole state after every asset, and on a large
    // roll writing each of those in turn falls ever further behind, the queued states piling up.
    struct PendingWrite {
        Dictionary info;
        std::vector<WriteCompletion> completions;
        uint64_t job = 0;
    };
    struct PendingWrites {
        std::mutex m;
        std::map<std::string, std::shared_ptr<PendingWrite>> byPath;
        uint64_t jobsQueued = 0;
    };

    std::shared_ptr<VNKStorageController> storageController_;
    std::string directory_;
    platform::dispatch::DispatchQueuePtr scheduler_;
    std::shared_ptr<PendingWrites> pending_ = std::make_shared<PendingWrites>();
};
