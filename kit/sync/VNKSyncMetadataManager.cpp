#include "kit/sync/VNKSyncMetadataManager.h"

#include "kit/servers/VNKServer.h"
#include "kit/storage/VNKStorageController.h"
#include "platform/dispatch/LockedField.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

#include <cstdio>

using platform::ErrorPtr;
using platform::data::RecordStore;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

std::string recordAddress(const void* object) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", object);
    return text;
}

// A property list has no NULL, and a row's NULL columns must come back: such a column is stored
// as the change stream writes it, its name behind "x:" with the text "null".
const std::string nullColumnPrefix = "x:";
const std::string nullColumnText = "null";

Dictionary dictionaryColumn(const Value& value) {
    auto decoded = RecordStore::decodeCollection(value);
    auto dictionary = decoded.dictionary();
    if (!dictionary) return Dictionary();
    Dictionary read;
    for (auto& [key, item] : *dictionary) {
        if (key.rfind(nullColumnPrefix, 0) == 0 && item.isString() && item.stringValue() == nullColumnText)
            read.setObjectForKey(Value::null(), key.substr(nullColumnPrefix.size()));
        else
            read.setObjectForKey(item, key);
    }
    return read;
}

Value encodedDictionary(const Dictionary& dictionary) {
    Dictionary storable;
    for (auto& [key, item] : dictionary) {
        if (item.isNull())
            storable.setObjectForKey(Value(nullColumnText), nullColumnPrefix + key);
        else
            storable.setObjectForKey(item, key);
    }
    // Values the stored form cannot hold give NULL, which the NOT NULL columns refuse: the save
    // fails and says so, where an empty blob would keep the row without its values.
    return RecordStore::encodeCollection(Value(storable));
}

const std::string mediaPartsTable = "media_parts";

// The media row of a part's record, kept in a column of its own beside the action values so that
// the records of one media row are found by an indexed query instead of by reading every part's
// values. NULL for other tables and for values without a media row; derived, never read back.
Value mediaItemIDColumn(const std::string& actionTable, const Dictionary& actionValues) {
    if (actionTable != mediaPartsTable) return Value::null();
    auto value = actionValues.objectForKey("media_item_id");
    if (value.isNilOrNull()) return Value::null();
    return Value(value.isString() ? int64_t(std::atoll(value.stringValue().c_str())) : value.intValue());
}

// Outside the numbered steps, and on every open: a file of any version, and one an older release
// wrote rows into after this one had opened it, gets the column, its indexes and the media rows of
// the records that lack them. An older release's save names only the columns it knows, so the
// column stays as it was.
void indexRecordsByMediaRow(platform::data::DatabaseQueue& queue) {
    const std::string table = VNKSyncDownloadTaskRecord::recordTableName();
    queue.inTransaction([&](platform::data::Database& db, bool& rollback) {
        ErrorPtr error;
        auto fail = [&] {
            VN_LOG_ERROR("Indexing the download task records by media failed: " +
                         (error ? error->localizedDescription() : db.lastErrorMessage()));
            rollback = true;
        };
        // A file whose schema steps have not run yet has no records to index.
        if (!db.tableExists(table, &error)) {
            if (error) fail();
            return;
        }
        if (!db.columnExists(table, "mediaItemID", &error) &&
            (error || !db.executeStatements("ALTER TABLE VNKSyncDownloadTaskRecord ADD COLUMN mediaItemID INTEGER;", &error)))
            return fail();
        if (!db.executeStatements("CREATE INDEX IF NOT EXISTS VNKSyncDownloadTaskRecordMedia ON VNKSyncDownloadTaskRecord "
                                  "(actionTable, mediaItemID); CREATE INDEX IF NOT EXISTS VNKSyncDownloadTaskRecordAction ON "
                                  "VNKSyncDownloadTaskRecord (actionTable, actionID);",
                                  &error))
            return fail();
        auto rows = db.executeQuery("SELECT id, actionValues FROM VNKSyncDownloadTaskRecord WHERE actionTable = ? AND mediaItemID IS NULL",
                                    {Value(mediaPartsTable)}, &error);
        if (!rows) return fail();
        for (auto& row : *rows) {
            auto mediaItemID = mediaItemIDColumn(mediaPartsTable, dictionaryColumn(row.objectForKey("actionValues")));
            if (mediaItemID.isNull()) continue;
            if (!db.executeUpdate("UPDATE VNKSyncDownloadTaskRecord SET mediaItemID = ? WHERE id = ?",
                                  {mediaItemID, row.objectForKey("id")}, &error))
                return fail();
        }
    });
}

}  // namespace

// MARK: - Records

VNKSyncDownloadTaskStatus VNKSyncDownloadTaskRecord::status() const { return platform::dispatch::lockedRead(lock_, status_); }

void VNKSyncDownloadTaskRecord::setStatus(VNKSyncDownloadTaskStatus status) { platform::dispatch::lockedWrite(lock_, status_, status); }

Value VNKSyncDownloadTaskRecord::userInfo() const { return platform::dispatch::lockedRead(lock_, userInfo_); }

void VNKSyncDownloadTaskRecord::setUserInfo(Value userInfo) { platform::dispatch::lockedWrite(lock_, userInfo_, std::move(userInfo)); }

std::string VNKSyncDownloadTaskRecord::value() const { return platform::dispatch::lockedRead(lock_, value_); }

void VNKSyncDownloadTaskRecord::setValue(std::string value) { platform::dispatch::lockedWrite(lock_, value_, std::move(value)); }

Dictionary VNKSyncDownloadTaskRecord::actionValues() const { return platform::dispatch::lockedRead(lock_, actionValues_); }

void VNKSyncDownloadTaskRecord::setActionValues(Dictionary actionValues) {
    platform::dispatch::lockedWrite(lock_, actionValues_, std::move(actionValues));
}

Dictionary VNKSyncDownloadTaskRecord::columnValues() const {
    std::lock_guard guard(lock_);
    return {
        {"actionID", Value(actionID)},
        {"actionTable", Value(actionTable)},
        {"actionValues", encodedDictionary(actionValues_)},
        {"mediaItemID", mediaItemIDColumn(actionTable, actionValues_)},
        {"key", Value(key)},
        {"serverIdentifier", Value(serverIdentifier)},
        {"value", Value(value_)},
        {"status", Value(int64_t(status_))},
        {"userInfo", RecordStore::encodeCollection(userInfo_)},
    };
}

void VNKSyncDownloadTaskRecord::setColumnValues(const Dictionary& row) {
    actionID = row.objectForKey("actionID").intValue();
    actionTable = row.objectForKey("actionTable").stringValue();
    key = row.objectForKey("key").stringValue();
    serverIdentifier = row.objectForKey("serverIdentifier").stringValue();
    std::lock_guard guard(lock_);
    actionValues_ = dictionaryColumn(row.objectForKey("actionValues"));
    value_ = row.objectForKey("value").stringValue();
    status_ = VNKSyncDownloadTaskStatus(row.objectForKey("status").intValue());
    userInfo_ = RecordStore::decodeCollection(row.objectForKey("userInfo"));
}

std::string VNKSyncDownloadTaskRecord::description() const {
    const auto value = this->value();
    return "<" + std::string(className()) + ":" + recordAddress(this) + " status=" + std::to_string(int64_t(status())) +
           " actionTable=" + actionTable + " actionID=" + std::to_string(actionID) + " key=" + key + " value=" + value +
           " serverIdentifier=" + serverIdentifier + ">";
}

Dictionary VNKSyncMetadataMapping::columnValues() const {
    return {{"syncItemID", Value(syncItemID)}, {"metadataItemID", Value(metadataItemID)}};
}

void VNKSyncMetadataMapping::setColumnValues(const Dictionary& row) {
    syncItemID = row.objectForKey("syncItemID").intValue();
    metadataItemID = row.objectForKey("metadataItemID").intValue();
}

std::string VNKSyncMetadataMapping::description() const {
    return "<" + std::string(className()) + ":" + recordAddress(this) + " syncItemID=" + std::to_string(syncItemID) +
           " metadataItemID=" + std::to_string(metadataItemID) + ">";
}

Dictionary VNKSyncEvent::columnValues() const {
    return {
        {"date", Value(date.timeIntervalSince1970())},
        {"headers", encodedDictionary(headers)},
        {"method", Value(method)},
        {"parameters", encodedDictionary(parameters)},
        {"path", Value(path)},
        {"serverIdentifier", Value(serverIdentifier)},
        {"userInfo", Value(userInfo)},
    };
}

void VNKSyncEvent::setColumnValues(const Dictionary& row) {
    date = platform::foundation::Date(row.objectForKey("date").doubleValue());
    headers = dictionaryColumn(row.objectForKey("headers"));
    method = row.objectForKey("method").stringValue();
    parameters = dictionaryColumn(row.objectForKey("parameters"));
    path = row.objectForKey("path").stringValue();
    serverIdentifier = row.objectForKey("serverIdentifier").stringValue();
    userInfo = row.objectForKey("userInfo").stringValue();
}

// MARK: - Manager

const std::vector<RecordStore::SchemaStep>& VNKSyncMetadataManager::schemaSteps() {
    static const std::vector<RecordStore::SchemaStep> steps = {
        {2, "CREATE TABLE VNKSyncMetadataMapping (id INTEGER PRIMARY KEY, syncItemID INTEGER NOT NULL, metadataItemID INTEGER NOT NULL);"},
        {3,
         "CREATE TABLE VNKSyncDownloadTaskRecord (id INTEGER PRIMARY KEY, actionID INTEGER NOT NULL, actionTable TEXT NOT NULL DEFAULT '', "
         "actionValues BLOB NOT NULL, key TEXT NOT NULL DEFAULT '', serverIdentifier TEXT NOT NULL DEFAULT '', value TEXT NOT NULL "
         "DEFAULT '');"},
        {4, "ALTER TABLE VNKSyncDownloadTaskRecord ADD COLUMN status INTEGER NOT NULL DEFAULT '0';"},
        {5,
         "CREATE TABLE VNKSyncEvent (id INTEGER PRIMARY KEY, date REAL NOT NULL, headers BLOB NOT NULL, method TEXT NOT NULL DEFAULT '', "
         "parameters BLOB NOT NULL, path TEXT NOT NULL DEFAULT '', serverIdentifier TEXT NOT NULL DEFAULT '', userInfo TEXT NOT NULL "
         "DEFAULT '');"},
        {6, "ALTER TABLE VNKSyncDownloadTaskRecord ADD COLUMN userInfo BLOB;"},
    };
    return steps;
}

std::shared_ptr<VNKSyncMetadataManager> VNKSyncMetadataManager::initWithStorageController(
    const std::shared_ptr<VNKStorageController>& storageController) {
    auto path = storageController ? storageController->pathForFileWithName(VNKSyncMetadataFileName) : std::nullopt;
    if (!path) return nullptr;
    return initWithPath(*path);
}

std::shared_ptr<VNKSyncMetadataManager> VNKSyncMetadataManager::initWithPath(const std::string& path) {
    auto store = RecordStore::openWithPath(path, schemaSteps());
    if (!store) return nullptr;
    indexRecordsByMediaRow(*store->queue());
    return vn::make<VNKSyncMetadataManager>(std::move(store));
}

VNKSyncMetadataManager::VNKSyncMetadataManager(std::shared_ptr<RecordStore> store) : store_(std::move(store)) {}

VNKSyncMetadataManager::Record VNKSyncMetadataManager::addDownloadTaskRecord(const std::string& key, const std::string& value,
                                                                             int64_t actionID, const std::string& actionTable,
                                                                             const Dictionary& actionValues, const VNKServer& server) {
    return addDownloadTaskRecordForServerIdentifier(key, value, actionID, actionTable, actionValues, server.identifier().value_or(""));
}

VNKSyncMetadataManager::Record VNKSyncMetadataManager::addDownloadTaskRecordForServerIdentifier(const std::string& key,
                                                                                                const std::string& value, int64_t actionID,
                                                                                                const std::string& actionTable,
                                                                                                const Dictionary& actionValues,
                                                                                                const std::string& serverIdentifier) {
    auto record = downloadTaskRecordWithActionIDActionTableKeyServer(actionID, actionTable, key, serverIdentifier);
    if (record) {
        VN_LOG_WARNING("Task record for " + actionTable + ":" + std::to_string(actionID) + ":" + key +
                       " already exists - setting status to downloading.");
        record->setStatus(VNKSyncDownloadTaskStatus::Downloading);
        // The row changed on the server (its item converted anew, at another quality): the file
        // to fetch is the new one, and the row it lands in must tell its new facts, not the ones
        // of the file it replaces. An update names only what changed, so the rest is kept.
        auto values = record->actionValues();
        values.addEntriesFromDictionary(actionValues);
        record->setActionValues(std::move(values));
    } else {
        record = vn::make<VNKSyncDownloadTaskRecord>();
        record->actionID = actionID;
        record->actionTable = actionTable;
        record->setActionValues(actionValues);
        record->key = key;
        record->serverIdentifier = serverIdentifier;
        VN_LOG_DEBUG("Added task record for " + actionTable + ":" + std::to_string(actionID) + ":" + key + " (" + value + ").");
    }
    record->setValue(value);
    if (!saveDownloadTaskRecord(record)) return nullptr;
    return record;
}

bool VNKSyncMetadataManager::saveDownloadTaskRecord(const Record& record) {
    VN_LOG_DEBUG("Saving " + record->description());
    // A save reads the record before it writes the row: two queues saving the same record one
    // after the other must also write in that order, or the earlier state is what stays stored.
    std::lock_guard lock(writeLock_);
    return store_->save(record);
}

void VNKSyncMetadataManager::removeDownloadTaskRecord(const Record& record) {
    if (!record) return;
    VN_LOG_DEBUG("Deleting " + record->description());
    std::lock_guard lock(writeLock_);
    store_->remove(record);
}

VNKSyncMetadataManager::Records VNKSyncMetadataManager::downloadTaskRecordsWithStatusForServer(VNKSyncDownloadTaskStatus status,
                                                                                               const VNKServer& server) {
    return store_->recordsWhere<VNKSyncDownloadTaskRecord>("status=? and serverIdentifier=?",
                                                           {Value(int64_t(status)), Value(server.identifier().value_or(""))});
}

VNKSyncMetadataManager::Records VNKSyncMetadataManager::downloadTaskRecordsWithStatus(VNKSyncDownloadTaskStatus status) {
    return store_->recordsWhere<VNKSyncDownloadTaskRecord>("status=?", {Value(int64_t(status))});
}

bool VNKSyncMetadataManager::isDownloadTaskRecordWaiting(const Record& record) {
    if (!record) return false;
    return !store_
                ->recordsWhere<VNKSyncDownloadTaskRecord>("id=? and status=?",
                                                          {Value(record->id()), Value(int64_t(VNKSyncDownloadTaskStatus::Downloading))})
                .empty();
}

VNKSyncMetadataManager::Records VNKSyncMetadataManager::downloadTaskRecordsForServer(const VNKServer& server) {
    return store_->recordsWhere<VNKSyncDownloadTaskRecord>("serverIdentifier=?", {Value(server.identifier().value_or(""))});
}

VNKSyncMetadataManager::Records VNKSyncMetadataManager::downloadTaskRecordsWithActionTableActionID(const std::string& actionTable,
                                                                                                   int64_t actionID) {
    return store_->recordsWhere<VNKSyncDownloadTaskRecord>("actionTable=? and actionID=?", {Value(actionTable), Value(actionID)});
}

VNKSyncMetadataManager::Records VNKSyncMetadataManager::downloadTaskRecordsForMediaPartsWithMediaItemID(int64_t mediaItemID) {
    return store_->recordsWhere<VNKSyncDownloadTaskRecord>("actionTable=? and mediaItemID=?", {Value(mediaPartsTable), Value(mediaItemID)});
}

VNKSyncMetadataManager::Record VNKSyncMetadataManager::downloadTaskRecordWithActionIDActionTableKeyServer(
    int64_t actionID, const std::string& actionTable, const std::string& key, const std::string& serverIdentifier) {
    auto records =
        store_->recordsWhere<VNKSyncDownloadTaskRecord>("actionTable=? and actionID=? and serverIdentifier=? and key=?",
                                                        {Value(actionTable), Value(actionID), Value(serverIdentifier), Value(key)});
    return records.empty() ? nullptr : records.front();
}

bool VNKSyncMetadataManager::addMappingWithMetadataItemIDSyncItemID(int64_t metadataItemID, int64_t syncItemID) {
    auto mappings = store_->recordsWhere<VNKSyncMetadataMapping>("metadataItemID=?", {Value(metadataItemID)});
    auto mapping = mappings.empty() ? vn::make<VNKSyncMetadataMapping>() : mappings.front();
    mapping->metadataItemID = metadataItemID;
    mapping->syncItemID = syncItemID;
    return store_->save(mapping);
}

int64_t VNKSyncMetadataManager::syncItemIDForMetadataItemID(int64_t metadataItemID) {
    auto mappings = store_->recordsWhere<VNKSyncMetadataMapping>("metadataItemID=?", {Value(metadataItemID)});
    return mappings.empty() ? platform::NotFound : mappings.front()->syncItemID;
}

std::vector<int64_t> VNKSyncMetadataManager::metadataItemIDsForSyncItemID(int64_t syncItemID) {
    std::vector<int64_t> ids;
    for (auto& mapping : store_->recordsWhere<VNKSyncMetadataMapping>("syncItemID=?", {Value(syncItemID)}))
        ids.push_back(mapping->metadataItemID);
    return ids;
}

void VNKSyncMetadataManager::deleteAllRecords() {
    for (auto& record : store_->recordsWhere<VNKSyncDownloadTaskRecord>("")) removeDownloadTaskRecord(record);
}
