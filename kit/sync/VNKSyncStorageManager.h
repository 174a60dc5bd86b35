#pragma once
// The numbers by which the sync engine decides whether one more download fits: the size and free
// space of the file system under the sync storage, what sync uses or has claimed, the user's limit
// and what is still available (possibly negative). The last numbers are kept in "SyncStorage" and
// are there at once after a restart; every change is told to the delegate on the callback queue.

#include "platform/base/Object.h"
#include "platform/base/Value.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class VNKStorageController;

namespace platform::dispatch {
class DispatchQueue;
}

inline const std::string VNKSyncStorageFileName = "SyncStorage";
// Kept free for the system whatever the limit says.
inline constexpr int64_t VNKSyncStorageReservedBytes = 209715200;

class VNKSyncStorageManager;

class VNKSyncStorageManagerDelegate {
public:
    virtual ~VNKSyncStorageManagerDelegate() = default;
    virtual void storageManagerDidUpdateDiskSpace(VNKSyncStorageManager&) {}
};

class VNKSyncStorageManager : public platform::runtime::Object {
    VN_CLASS(VNKSyncStorageManager, Object)
    // The size of every synced media and resource file (the sync client's measurement).
    using Measurement = std::function<int64_t(platform::ErrorPtr* error)>;
    // Bytes of every download the data-transfer manager holds, pending ones included.
    using PendingTransfers = std::function<int64_t()>;
    // The file system's attributes ("NSFileSystemSize", "NSFileSystemFreeSize"); nothing on failure.
    using AttributeSource = std::function<std::optional<platform::foundation::Dictionary>()>;
    // The "SyncStorageLimit" setting.
    struct LimitSetting {
        std::function<int64_t()> value;
        std::function<void(int64_t)> setValue;
    };

    // Without an attribute source the storage controller's file system attributes are read.
    static std::shared_ptr<VNKSyncStorageManager> initWithClient(Measurement measurement, PendingTransfers pendingTransfers,
                                                                 std::shared_ptr<VNKStorageController> storageController,
                                                                 LimitSetting limitSetting, std::string privateDataPath,
                                                                 std::shared_ptr<platform::dispatch::DispatchQueue> callbackQueue = nullptr,
                                                                 AttributeSource attributes = nullptr);
    VNKSyncStorageManager(Measurement measurement, PendingTransfers pendingTransfers,
                          std::shared_ptr<VNKStorageController> storageController, LimitSetting limitSetting, std::string privateDataPath,
                          std::shared_ptr<platform::dispatch::DispatchQueue> callbackQueue, AttributeSource attributes);
    void init() override;

    std::shared_ptr<VNKSyncStorageManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<VNKSyncStorageManagerDelegate>& delegate) { delegate_ = delegate; }

    // Each waits for the manager's queue: never call them from it.
    int64_t total() const;
    int64_t free() const;
    int64_t used() const;
    int64_t available() const;
    int64_t limit() const;
    void setLimit(int64_t limit);

    void updateDiskSpaceInformationWithCompletionHandler(std::function<void(platform::ErrorPtr)> completion);
    // Waits for the handler; must not run on the callback queue.
    bool updateDiskSpaceInformationWithError(platform::ErrorPtr* error);
    void addToUsedSpace(int64_t bytes);
    // The limit setting changed.
    void limitSettingDidChange();

    std::optional<std::string> fullPathForIDKeyInTable(int64_t iden, const std::string& key, const std::string& table) const;
    std::optional<std::string> relativePathForIDKeyInTable(int64_t iden, const std::string& key, const std::string& table) const;
    std::string relativePathForFullPath(const std::string& path) const;

private:
    struct Numbers {
        int64_t total = 0;
        int64_t free = 0;
        int64_t used = 0;
        int64_t available = 0;
    };
    void didUpdateDiskSpace();
    void saveNumbers(const Numbers& numbers);

    const Measurement measurement_;
    const PendingTransfers pendingTransfers_;
    const std::shared_ptr<VNKStorageController> storageController_;
    const LimitSetting limitSetting_;
    const std::string privateDataPath_;
    const std::shared_ptr<platform::dispatch::DispatchQueue> callbackQueue_;
    const AttributeSource attributes_;
    const std::shared_ptr<platform::dispatch::DispatchQueue> queue_;
    std::weak_ptr<VNKSyncStorageManagerDelegate> delegate_;
    // Read and written only on queue_.
    Numbers numbers_;
};
