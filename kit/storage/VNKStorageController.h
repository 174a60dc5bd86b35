#pragma once
// What components hold instead of a storage: one group in one scope. Reads and writes go to the
// storage with the controller's scope; finished writes are announced; a current-user controller
// tells its delegate before the signed-in user's data goes away and after the next user's is
// there, and keeps working for whoever is signed in without being rebuilt.

#include "kit/storage/VNKStorage.h"

#include <mutex>

inline const std::string VNKStorageControllerDidFinishWriting = "VNKStorageControllerDidFinishWriting";

class VNKStorageController;
class VNKKeyValueStore;

// Both calls are optional: a delegate overrides what it cares about.
class VNKStorageControllerDelegate {
public:
    virtual ~VNKStorageControllerDelegate() = default;
    virtual void storageControllerDidLoadUserData(VNKStorageController&) {}
    virtual void storageControllerWillUnloadUserData(VNKStorageController&) {}
};

class VNKStorageController : public platform::runtime::Object {
    VN_CLASS(VNKStorageController, Object)

    static std::shared_ptr<VNKStorageController> initWithStorage(
        std::shared_ptr<VNKStorage> storage, VNKStorageScope scope,
        std::shared_ptr<platform::foundation::NotificationCenter> notificationCenter);
    // A new storage of the group from the provider.
    static std::shared_ptr<VNKStorageController> initWithStorageProvider(
        const std::shared_ptr<VNKStorageProvider>& provider, const VNKStorageGroup& group, VNKStorageScope scope,
        std::shared_ptr<platform::foundation::NotificationCenter> notificationCenter);
    VNKStorageController(std::shared_ptr<VNKStorage> storage, VNKStorageScope scope,
                         std::shared_ptr<platform::foundation::NotificationCenter> notificationCenter);
    void init() override;

    // The same storage, scope and centre; no delegate, observations of its own.
    std::shared_ptr<VNKStorageController> copy() const;

    std::shared_ptr<VNKStorageControllerDelegate> delegate() const;
    void setDelegate(const std::weak_ptr<VNKStorageControllerDelegate>& delegate);
    VNKStorageScope scope() const { return scope_; }
    const std::shared_ptr<platform::foundation::NotificationCenter>& notificationCenter() const { return notificationCenter_; }
    const std::shared_ptr<VNKStorage>& storage() const { return storage_; }

    platform::foundation::Value unarchiveObjectWithName(const std::string& name);
    bool archiveObjectWithName(const platform::foundation::Value& object, const std::string& name);
    std::shared_ptr<VNKKeyedArchiver> keyedArchiverWithName(const std::string& name);
    std::shared_ptr<VNKKeyedUnarchiver> keyedUnarchiverWithName(const std::string& name);
    std::optional<platform::foundation::Dictionary> dictionaryWithName(const std::string& name);
    std::optional<platform::foundation::Data> dataWithName(const std::string& name);
    // Both announce the write, also when it failed (the answer says whether it succeeded).
    bool writeDictionaryWithName(const std::optional<platform::foundation::Dictionary>& dictionary, const std::string& name);
    bool writeDataWithName(const std::optional<platform::foundation::Data>& data, const std::string& name);

    std::optional<std::string> pathForFileWithComponents(const std::vector<std::string>& components);
    // Nothing: the scope folder itself.
    std::optional<std::string> pathForFileWithName(const std::optional<std::string>& name);
    std::optional<platform::foundation::Dictionary> fileSystemAttributes();
    bool excludeFilesFromBackup();
    void setExcludeFilesFromBackup(bool exclude);
    bool supportsFileStorage() const;
    bool currentUserIsPrimaryUser() const;

    // A store over a copy of this controller (the store is that copy's delegate, not this one's).
    std::shared_ptr<VNKKeyValueStore> keyValueStoreWithName(const std::string& name) const;

    static std::string pathWithBase(const std::string& base, const std::vector<std::string>& components);
    void didFinishWritingWithName(const std::string& name);

private:
    const std::shared_ptr<VNKStorage> storage_;
    const VNKStorageScope scope_;
    const std::shared_ptr<platform::foundation::NotificationCenter> notificationCenter_;
    mutable std::mutex m_;
    std::weak_ptr<VNKStorageControllerDelegate> delegate_;
    platform::foundation::NotificationToken willUnloadToken_;
    platform::foundation::NotificationToken didLoadToken_;
};

// How assemblies get controllers by scope and group.
class VNKStorageControllerProvider {
public:
    virtual ~VNKStorageControllerProvider() = default;
    virtual std::shared_ptr<VNKStorageController> storageControllerInCurrentUserScopeWithGroup(const VNKStorageGroup& group) = 0;
    virtual std::shared_ptr<VNKStorageController> storageControllerInPrimaryUserScopeWithGroup(const VNKStorageGroup& group) = 0;
    virtual std::shared_ptr<VNKStorageController> storageControllerInAllUsersScopeWithGroup(const VNKStorageGroup& group) = 0;
};
