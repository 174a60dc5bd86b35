/*
 * Finds row folders in the sync storage whose database rows are gone and deletes them. A call to
 * collectGarbageForServers marks the collector busy and hands the work to a serial queue, where
 * collect first walks the storage and notes candidate rows by table, then asks the database which
 * of them still exist, and passes the rest to deleteDataForIDInTable. The busy flag is the state
 * shared between callers and the queue, and collectionLock_ guards it. Deletion checks its table
 * and identifier again itself, because it can also be called directly.
 */
#include "kit/sync/VNKSyncGarbageCollector.h"

#include "kit/servers/VNKServer.h"
#include "kit/storage/VNKStorageController.h"
#include "kit/sync/VNKDatabaseManager.h"
#include "kit/sync/VNKSyncMetadataManager.h"
#include "kit/sync/VNKSyncServerMappingManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

using platform::ErrorPtr;
using platform::foundation::Dictionary;
using platform::foundation::Value;
namespace fs = std::filesystem;

namespace {

// At most 18 digits are accepted because every 18-digit number fits in int64_t, whose largest
// value has 19, so the std::stoll in collect cannot overflow and throw. A sign, a space or an
// empty name is refused as well.
bool isRowName(const std::string& name) {
    return !name.empty() && name.size() <= 18 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// symlink_status looks at the entry itself, so a link to a directory reports as a link and gives
// false. A path that is missing or cannot be read gives false too.
bool isRealDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

}  // namespace

std::shared_ptr<VNKSyncGarbageCollector> VNKSyncGarbageCollector::initWithMappingManager(
    std::shared_ptr<VNKSyncServerMappingManager> mappingManager, std::shared_ptr<VNKSyncMetadataManager> metadataManager,
    std::shared_ptr<VNKDatabaseManager> databaseManager, std::shared_ptr<VNKStorageController> storageController) {
    return vn::make<VNKSyncGarbageCollector>(std::move(mappingManager), std::move(metadataManager), std::move(databaseManager),
                                             std::move(storageController));
}

VNKSyncGarbageCollector::VNKSyncGarbageCollector(std::shared_ptr<VNKSyncServerMappingManager> mappingManager,
                                                 std::shared_ptr<VNKSyncMetadataManager> metadataManager,
                                                 std::shared_ptr<VNKDatabaseManager> databaseManager,
                                                 std::shared_ptr<VNKStorageController> storageController)
    : mappingManager_(std::move(mappingManager)),
      metadataManager_(std::move(metadataManager)),
      databaseManager_(std::move(databaseManager)),
      storageController_(std::move(storageController)),
      queue_(platform::dispatch::DispatchQueue::createSerial("SyncGarbageCollector")) {}

bool VNKSyncGarbageCollector::isCollecting() const {
    std::lock_guard lock(collectionLock_);
    return collecting_;
}

bool VNKSyncGarbageCollector::collectGarbageForServers(const std::vector<std::shared_ptr<VNKServer>>& servers, Completion completion) {
    // The identifiers are copied out here, on the caller's thread, so the queued work never
    // touches the server objects. Null servers and servers without an identifier are skipped.
    std::vector<std::string> identifiers;
    for (auto& server : servers)
        if (server && server->identifier()) identifiers.push_back(*server->identifier());
    std::lock_guard lock(collectionLock_);
    if (collecting_) {
        if (completion) completion(nullptr);
        return false;
    }
    collecting_ = true;
    // The queued block holds a strong reference, which keeps the collector alive until the run has
    // ended.
    auto self = std::static_pointer_cast<VNKSyncGarbageCollector>(shared_from_this());
    queue_->async([self, identifiers, completion] { self->collect(identifiers, completion); });
    return true;
}

void VNKSyncGarbageCollector::collect(const std::vector<std::string>& serverIdentifiers, Completion completion) {
    const std::set<std::string> wanted(serverIdentifiers.begin(), serverIdentifiers.end());
    // Rows are gathered by table before anything is deleted, so the folders are not changed while
    // they are being iterated, and the database is asked once per table.
    std::map<std::string, std::vector<int64_t>> noted;
    auto root = storageController_ ? storageController_->pathForFileWithComponents({}) : std::nullopt;
    std::error_code ec;
    if (root && isRealDirectory(*root)) {
        for (auto& table : fs::directory_iterator(*root, ec)) {
            const auto tableName = table.path().filename().string();
            if (!isRealDirectory(table.path()) || !VNKLibraryTableIsSyncable(tableName)) continue;
            std::error_code rowError;
            for (auto& row : fs::directory_iterator(table.path(), rowError)) {
                const auto rowName = row.path().filename().string();
                if (!isRealDirectory(row.path()) || !isRowName(rowName)) continue;
                const int64_t iden = std::stoll(rowName);
                // A row with no known owner, or one owned by a server outside the request, is left
                // alone.
                auto owner = mappingManager_ ? mappingManager_->serverIdentifierForMappedID(iden) : std::nullopt;
                if (owner && wanted.count(*owner)) noted[tableName].push_back(iden);
            }
        }
    }
    ErrorPtr failure;
    for (auto& [table, identifiers] : noted) {
        ErrorPtr error;
        // Without a database manager all candidates count as existing, so nothing is deleted. A
        // failed query ends the run before its table is touched, since an empty answer would
        // otherwise make each row look gone. With candidates 4, 7, 9 and an answer of 4, 9, only 7
        // is removed.
        auto existing = databaseManager_ ? databaseManager_->arrayOfIDsCommonWithArrayInTable(identifiers, table, &error) : identifiers;
        if (error) {
            failure = error;
            break;
        }
        const std::set<int64_t> alive(existing.begin(), existing.end());
        for (auto iden : identifiers) {
            if (alive.count(iden)) continue;
            ErrorPtr removal;
            if (!deleteDataForIDInTable(iden, table, &removal)) {
                VN_LOG_ERROR("Error removing data for ID " + std::to_string(iden) + " in table " + table + ": " +
                             (removal ? removal->localizedDescription() : std::string("(null)")));
                failure = removal;
                break;
            }
            VN_LOG_DEBUG("Collected garbage files for ID " + std::to_string(iden) + " in table " + table);
        }
        // The first failure stops the remaining tables too. Folders not reached stay on disk,
        // where a later run can find them again.
        if (failure) break;
    }
    {
        // The flag is cleared before the completion is queued, so a handler may start the next
        // collection.
        std::lock_guard lock(collectionLock_);
        collecting_ = false;
    }
    if (completion) platform::dispatch::DispatchQueue::main()->async([completion, failure] { completion(failure); });
}

bool VNKSyncGarbageCollector::deleteDataForIDInTable(int64_t iden, const std::string& table, ErrorPtr* error) {
    auto refuse = [&](const std::string& text) {
        VN_LOG_ERROR(text);
        if (error) *error = platform::Error::make(VNKDatabaseErrorDomain, 0, Dictionary{{platform::LocalizedDescriptionKey, Value(text)}});
        return false;
    };
    // Only a library table's row folder is ever removed, and only below the sync root.
    if (!VNKLibraryTableIsSyncable(table) || iden < 0) return refuse("Not removing data of table \"" + table + "\": not a library table");
    // The task records go first, so they are removed even when the folder is already missing or
    // its removal fails.
    if (metadataManager_) {
        for (auto& record : metadataManager_->downloadTaskRecordsWithActionTableActionID(table, iden)) {
            VN_LOG_DEBUG("Deleting sync task record " + record->description());
            metadataManager_->removeDownloadTaskRecord(record);
        }
    }
    auto path = storageController_ ? storageController_->pathForFileWithComponents({table, std::to_string(iden)}) : std::nullopt;
    if (!path) return refuse("No sync storage to remove row " + std::to_string(iden) + " of " + table + " from");
    std::error_code ec;
    // The status is taken without following links, so a dangling link still counts as present. A
    // missing folder is a success, which makes repeating a deletion harmless.
    if (!fs::exists(fs::symlink_status(*path, ec))) {
        VN_LOG_DEBUG("Not removing item at path " + *path + " (does not exist)");
        return true;
    }
    VN_LOG_DEBUG("Removing item at path " + *path);
    fs::remove_all(*path, ec);
    if (ec) return refuse("Could not remove " + *path + ": " + ec.message());
    return true;
}
