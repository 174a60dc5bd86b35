#pragma once
// Carries synced files of the earlier layout (one folder per server under the documents folder,
// filed under the server's own identifiers) into the current sync storage layout, one folder per
// library row under the row's local identifier, so that the engine adopts them instead of
// downloading them again. Remembers ("SyncMigration") which files and servers it moved until the
// engine acknowledges them, then the old folder is deleted. Only files that were truly moved are
// remembered, and a remembered file that has gone since counts as not migrated.

#include "platform/base/Object.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class VNKStorageController;
class VNKSyncServerMappingManager;

inline const std::string VNKSyncMigrationFileName = "SyncMigration";

class VNKSyncDataMigrator : public platform::runtime::Object {
    VN_CLASS(VNKSyncDataMigrator, Object)
    static std::shared_ptr<VNKSyncDataMigrator> initWithOldDataPath(std::string oldDataPath, int64_t userID, std::string userName,
                                                                    std::shared_ptr<VNKSyncServerMappingManager> mappingManager,
                                                                    std::shared_ptr<VNKStorageController> storageController);
    VNKSyncDataMigrator(std::string oldDataPath, int64_t userID, std::string userName,
                        std::shared_ptr<VNKSyncServerMappingManager> mappingManager,
                        std::shared_ptr<VNKStorageController> storageController);
    void init() override;

    const std::string& oldDataPath() const { return oldDataPath_; }
    int64_t userID() const { return userID_; }
    const std::string& userName() const { return userName_; }
    std::vector<std::string> migratedPaths() const;
    std::vector<std::string> migratedServerIdentifiers() const;

    bool hasDataToMigrate() const;
    bool dataWasMigrated() const;
    void migrate();
    std::vector<std::string> serverIdentifiers() const;
    void migrateServerWithIdentifier(const std::string& identifier);

    bool hasMigratedDataWithRelativePath(const std::string& relativePath) const;
    void acknowledgeMigratedDataWithRelativePath(const std::string& relativePath);
    bool hasMigratedDataForServerWithIdentifier(const std::string& identifier) const;
    void acknowledgeMigrationOfDataForServerWithIdentifier(const std::string& identifier);
    std::string relativePathWithStoragePath(const std::string& path) const;

private:
    std::string storageRoot() const;
    // Moves one file to the components below the sync root; true only when it now lies there.
    bool moveFile(const std::string& from, const std::vector<std::string>& components);
    void save();

    const std::string oldDataPath_;
    const int64_t userID_;
    const std::string userName_;
    const std::shared_ptr<VNKSyncServerMappingManager> mappingManager_;
    const std::shared_ptr<VNKStorageController> storageController_;
    // Held from reading the records to storing them: a save that read them before another's change
    // would otherwise store them after it and undo it.
    std::mutex saveLock_;
    mutable std::mutex mutex_;
    std::vector<std::string> migratedPaths_;
    std::vector<std::string> migratedServerIdentifiers_;
};
