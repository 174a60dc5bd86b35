#pragma once
// Entries as files: <base>/<user identifier>/<group>/<name>. The user folder is worked out at
// each access, so a storage follows account changes; names and path components that could leave
// their folder are refused.

#include "kit/storage/VNKAbstractStorage.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"

class VNKDiskStorage : public VNKAbstractStorage {
    VN_CLASS(VNKDiskStorage, VNKAbstractStorage)

    // Made through vn::make: creating the scope folders and observing the provider need a weak self.
    VNKDiskStorage(std::shared_ptr<VNKStorageProvider> provider, VNKStorageGroup group,
                   std::shared_ptr<platform::foundation::FileManager> fileManager, std::string basePath);
    void init() override;

    static bool supportsFileStorageForClass() { return true; }
    bool supportsFileStorage() const override { return supportsFileStorageForClass(); }

    const std::string& basePath() const { return basePath_; }
    const std::shared_ptr<platform::foundation::FileManager>& fileManager() const { return fileManager_; }

    void ensureDirectoryExistsForScope(VNKStorageScope scope);
    // The scope folder itself when there are no components.
    std::optional<std::string> pathForFileWithComponents(const std::vector<std::string>& components, VNKStorageScope scope) override;
    std::optional<platform::foundation::Dictionary> fileSystemAttributes() override;
    // The flag of the all-users folder of this group.
    bool excludeFilesFromBackup() override;
    // Marks the all-users and the current user's folder of this group (not the base folder).
    void setExcludeFilesFromBackup(bool exclude) override;
    void setExcludeFilesFromBackupForScope(bool exclude, VNKStorageScope scope);

    static std::optional<platform::foundation::Data> archivedDataFromDictionary(
        const std::optional<platform::foundation::Dictionary>& dictionary);
    // False for "", ".", "..", and anything holding '/' or NUL.
    static bool isSafePathComponent(const std::string& component);

protected:
    std::optional<platform::foundation::Data> dataAtLocation(const std::string& name, const VNKStorageLocation& location) override;
    bool writeDataAtLocation(const std::optional<platform::foundation::Data>& data, const std::string& name,
                             const VNKStorageLocation& location) override;
    // Keyed archive; else an older property-list file, rewritten as an archive in place; else the
    // file is moved aside as "<name>.corrupt" (never in the read-only scope) and reads as nothing.
    std::optional<platform::foundation::Dictionary> dictionaryAtLocation(const std::string& name,
                                                                         const VNKStorageLocation& location) override;
    bool writeDictionaryAtLocation(const std::optional<platform::foundation::Dictionary>& dictionary, const std::string& name,
                                   const VNKStorageLocation& location) override;
    // Moved aside as "<name>.corrupt", as an unreadable dictionary file is.
    void setAsideUnreadableEntry(const std::string& name, const VNKStorageLocation& location,
                                 const platform::foundation::Data& bytes) override;

private:
    std::optional<std::string> directoryForLocation(const VNKStorageLocation& location) const;
    std::optional<std::string> entryPath(const std::string& name, const VNKStorageLocation& location) const;
    void moveAside(const std::string& path);

    std::shared_ptr<platform::foundation::FileManager> fileManager_;
    std::string basePath_;
    platform::foundation::NotificationToken didLoadToken_;
};
