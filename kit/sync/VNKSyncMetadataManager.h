#pragma once
// The sync engine's own bookkeeping file "SyncMetadata": files still to download for synced rows,
// which sync item brought which library item, and requests for offline servers waiting to be
// replayed. Every access goes through the record mapper's serial queue.

#include "platform/base/Object.h"
#include "platform/base/Value.h"
#include "platform/data/RecordStore.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VNKServer;
class VNKStorageController;

inline const std::string VNKSyncMetadataFileName = "SyncMetadata";
inline constexpr int64_t VNKSyncMetadataSchemaVersion = 6;

enum class VNKSyncDownloadTaskStatus : int64_t {
    Downloading = 0,
    Failed = 1,
    Downloaded = 2,
};

class VNKSyncDownloadTaskRecord : public platform::data::Record {
    VN_CLASS(VNKSyncDownloadTaskRecord, Record)
    static std::string recordTableName() { return "VNKSyncDownloadTaskRecord"; }
    std::string tableName() const override { return recordTableName(); }
    platform::foundation::Dictionary columnValues() const override;
    void setColumnValues(const platform::foundation::Dictionary& row) override;
    std::string description() const override;

    // Every holder of a row shares this object: a download landing or failing marks it on the
    // transfers' queue while the sync queue saves, logs or marks it, so the fields that change
    // after the record is made are read and written under the record's own lock.
    VNKSyncDownloadTaskStatus status() const;
    void setStatus(VNKSyncDownloadTaskStatus status);
    platform::foundation::Value userInfo() const;
    void setUserInfo(platform::foundation::Value userInfo);
    std::string value() const;
    void setValue(std::string value);
    // The columns of the row the file belongs to, as the server's latest action gave them.
    platform::foundation::Dictionary actionValues() const;
    void setActionValues(platform::foundation::Dictionary actionValues);

    // Set when the record is made, before any other holder sees it.
    int64_t actionID = 0;
    std::string actionTable;
    std::string key;
    std::string serverIdentifier;

private:
    mutable std::mutex lock_;
    std::string value_;
    platform::foundation::Dictionary actionValues_;
    VNKSyncDownloadTaskStatus status_ = VNKSyncDownloadTaskStatus::Downloading;
    platform::foundation::Value userInfo_;
};

class VNKSyncMetadataMapping : public platform::data::Record {
    VN_CLASS(VNKSyncMetadataMapping, Record)
    static std::string recordTableName() { return "VNKSyncMetadataMapping"; }
    std::string tableName() const override { return recordTableName(); }
    platform::foundation::Dictionary columnValues() const override;
    void setColumnValues(const platform::foundation::Dictionary& row) override;
    std::string description() const override;

    int64_t syncItemID = 0;
    int64_t metadataItemID = 0;
};

class VNKSyncEvent : public platform::data::Record {
    VN_CLASS(VNKSyncEvent, Record)
    static std::string recordTableName() { return "VNKSyncEvent"; }
    std::string tableName() const override { return recordTableName(); }
    platform::foundation::Dictionary columnValues() const override;
    void setColumnValues(const platform::foundation::Dictionary& row) override;

    platform::foundation::Date date;
    platform::foundation::Dictionary headers;
    std::string method;
    platform::foundation::Dictionary parameters;
    std::string path;
    std::string serverIdentifier;
    std::string userInfo;
};

class VNKSyncMetadataManager : public platform::runtime::Object {
    VN_CLASS(VNKSyncMetadataManager, Object)
    using Record = std::shared_ptr<VNKSyncDownloadTaskRecord>;
    using Records = std::vector<Record>;

    static std::shared_ptr<VNKSyncMetadataManager> initWithStorageController(
        const std::shared_ptr<VNKStorageController>& storageController);
    // Null when the file cannot be opened.
    static std::shared_ptr<VNKSyncMetadataManager> initWithPath(const std::string& path);
    // The schema steps of the file, in order.
    static const std::vector<platform::data::RecordStore::SchemaStep>& schemaSteps();
    explicit VNKSyncMetadataManager(std::shared_ptr<platform::data::RecordStore> store);

    const std::shared_ptr<platform::data::RecordStore>& store() const { return store_; }

    // The record, stored; none when it could not be stored.
    Record addDownloadTaskRecord(const std::string& key, const std::string& value, int64_t actionID, const std::string& actionTable,
                                 const platform::foundation::Dictionary& actionValues, const VNKServer& server);
    // For the same four values with the server named by its identifier.
    Record addDownloadTaskRecordForServerIdentifier(const std::string& key, const std::string& value, int64_t actionID,
                                                    const std::string& actionTable, const platform::foundation::Dictionary& actionValues,
                                                    const std::string& serverIdentifier);
    bool saveDownloadTaskRecord(const Record& record);
    void removeDownloadTaskRecord(const Record& record);
    Records downloadTaskRecordsWithStatusForServer(VNKSyncDownloadTaskStatus status, const VNKServer& server);
    Records downloadTaskRecordsWithStatus(VNKSyncDownloadTaskStatus status);
    // Whether the record's stored row still waits for its file (read from the store, not from the
    // object, which another thread may be changing).
    bool isDownloadTaskRecordWaiting(const Record& record);
    Records downloadTaskRecordsForServer(const VNKServer& server);
    Records downloadTaskRecordsWithActionTableActionID(const std::string& actionTable, int64_t actionID);
    Records downloadTaskRecordsForMediaPartsWithMediaItemID(int64_t mediaItemID);
    Record downloadTaskRecordWithActionIDActionTableKeyServer(int64_t actionID, const std::string& actionTable, const std::string& key,
                                                              const std::string& serverIdentifier);
    bool addMappingWithMetadataItemIDSyncItemID(int64_t metadataItemID, int64_t syncItemID);
    int64_t syncItemIDForMetadataItemID(int64_t metadataItemID);
    std::vector<int64_t> metadataItemIDsForSyncItemID(int64_t syncItemID);
    void deleteAllRecords();

private:
    std::shared_ptr<platform::data::RecordStore> store_;
    // Keeps each save's read of its record and its write of the row together.
    std::mutex writeLock_;
};
