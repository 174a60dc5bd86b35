#pragma once
// Removes the files of synced rows that no longer exist. The sync storage holds one folder per
// library table and in it one folder per row (the row's identifier in decimal); after a run the
// collector finds the row folders of the given servers whose rows have left the library database
// and deletes them with any download task records still waiting for them. Only row folders of
// library tables are ever removed: files in the root or in a table folder, folders of other names
// and anything reached through a link are left alone.

#include "platform/base/Object.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class VNKDatabaseManager;
class VNKServer;
class VNKStorageController;
class VNKSyncMetadataManager;
class VNKSyncServerMappingManager;

namespace platform::dispatch {
class DispatchQueue;
}

class VNKSyncGarbageCollector : public platform::runtime::Object {
    VN_CLASS(VNKSyncGarbageCollector, Object)
    using Completion = std::function<void(platform::ErrorPtr)>;

    static std::shared_ptr<VNKSyncGarbageCollector> initWithMappingManager(std::shared_ptr<VNKSyncServerMappingManager> mappingManager,
                                                                           std::shared_ptr<VNKSyncMetadataManager> metadataManager,
                                                                           std::shared_ptr<VNKDatabaseManager> databaseManager,
                                                                           std::shared_ptr<VNKStorageController> storageController);
    VNKSyncGarbageCollector(std::shared_ptr<VNKSyncServerMappingManager> mappingManager,
                            std::shared_ptr<VNKSyncMetadataManager> metadataManager, std::shared_ptr<VNKDatabaseManager> databaseManager,
                            std::shared_ptr<VNKStorageController> storageController);

    // False, with the handler called at once with no error, while a collection runs. The handler
    // of a collection that ran gets its error on the main queue.
    bool collectGarbageForServers(const std::vector<std::shared_ptr<VNKServer>>& servers, Completion completion);
    // The task records and the folder of one row; false with the error when the folder stays.
    bool deleteDataForIDInTable(int64_t iden, const std::string& table, platform::ErrorPtr* error);
    bool isCollecting() const;

private:
    void collect(const std::vector<std::string>& serverIdentifiers, Completion completion);

    const std::shared_ptr<VNKSyncServerMappingManager> mappingManager_;
    const std::shared_ptr<VNKSyncMetadataManager> metadataManager_;
    const std::shared_ptr<VNKDatabaseManager> databaseManager_;
    const std::shared_ptr<VNKStorageController> storageController_;
    const std::shared_ptr<platform::dispatch::DispatchQueue> queue_;
    mutable std::mutex collectionLock_;
    bool collecting_ = false;
};
