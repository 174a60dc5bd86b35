#include "platform/data/RecordStore.h"

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/PropertyList.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <random>

namespace platform::data {

using foundation::Dictionary;
using foundation::Value;

namespace {

int64_t randomRowID() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return int64_t(engine() & uint64_t(std::numeric_limits<int64_t>::max()));
}

constexpr int64_t sqliteNotADatabase = 26;  // SQLITE_NOTADB

// Whether SQLite takes the file for something other than a database: its first page is not one.
bool holdsNoDatabase(DatabaseQueue& queue) {
    bool foreign = false;
    queue.inDatabase([&](Database& db) {
        ErrorPtr error;
        if (!db.executeQuery("SELECT count(*) FROM sqlite_master", {}, &error))
            foreign = error && error->domain() == SQLiteErrorDomain && error->code() == sqliteNotADatabase;
    });
    return foreign;
}

// A file that is no database can never be read or written again; kept aside for inspection, it
// makes room for a new one.
void setAsideForeignFile(const std::string& path) {
    ErrorPtr error;
    auto aside = foundation::moveFileAside(path, &error);
    if (!aside) {
        VN_LOG_ERROR("The file at " + path + " is not a database and could not be set aside: " +
                     (error ? error->localizedDescription() : std::string("every name is taken")));
        return;
    }
    VN_LOG_ERROR("The file at " + path + " is not a database: moved aside to " + *aside + " and started afresh");
}

}  // namespace

Record::Record() : id_(randomRowID()) {}

std::shared_ptr<RecordStore> RecordStore::openWithPath(const std::string& path, const std::vector<SchemaStep>& steps) {
    auto queue = DatabaseQueue::databaseQueueWithPath(path);
    if (!queue) return nullptr;
    if (holdsNoDatabase(*queue)) {
        queue->close();
        setAsideForeignFile(path);
        queue = DatabaseQueue::databaseQueueWithPath(path);
        if (!queue) return nullptr;
    }
    queue->inTransaction([&](Database& db, bool& rollback) {
        int64_t version = db.userVersion();
        for (auto& step : steps) {
            if (step.version <= version) continue;
            ErrorPtr error;
            if (!db.executeStatements(step.sql, &error)) {
                // Keep the version the file had: a half-migrated schema must not be taken for a
                // finished one, and the next start tries the same steps again.
                runtime::assertionFailure(__func__, __FILE__, __LINE__,
                                          "Migration statement " + std::to_string(step.version) + " failed, code " +
                                              std::to_string(error->code()) + ": " + error->localizedDescription());
                rollback = true;
                return;
            }
            version = step.version;
        }
        if (version != db.userVersion()) db.setUserVersion(version);
    });
    return std::shared_ptr<RecordStore>(new RecordStore(std::move(queue)));
}

int64_t RecordStore::schemaVersion() {
    int64_t version = 0;
    queue_->inDatabase([&](Database& db) { version = db.userVersion(); });
    return version;
}

void RecordStore::adopt(const std::shared_ptr<Record>& record) {
    std::lock_guard lock(mutex_);
    live_[{record->tableName(), record->id()}] = record;
}

std::vector<std::shared_ptr<Record>> RecordStore::fetch(const std::string& table, const std::string& condition,
                                                        const std::vector<Value>& arguments,
                                                        const std::function<std::shared_ptr<Record>()>& make) {
    std::optional<Rows> rows;
    queue_->inDatabase([&](Database& db) {
        ErrorPtr error;
        rows = db.executeQuery("SELECT * FROM " + Database::quoteIdentifier(table) + (condition.empty() ? "" : " WHERE " + condition),
                               arguments, &error);
        if (!rows) VN_LOG_ERROR("Query of " + table + " failed: " + error->localizedDescription());
    });
    std::vector<std::shared_ptr<Record>> out;
    if (!rows) return out;
    std::lock_guard lock(mutex_);
    for (auto& row : *rows) {
        int64_t id = row.objectForKey("id").intValue();
        auto& slot = live_[{table, id}];
        if (auto existing = slot.lock()) {
            out.push_back(existing);
            continue;
        }
        auto record = make();
        record->id_ = id;
        record->setColumnValues(row);
        slot = record;
        out.push_back(record);
    }
    // Forget rows whose objects are gone so the map does not grow with every lookup.
    for (auto it = live_.begin(); it != live_.end();) it = it->second.expired() ? live_.erase(it) : std::next(it);
    return out;
}

namespace {

// The upsert of a record's row, with its arguments.
std::pair<std::string, std::vector<Value>> upsertOf(const Record& record) {
    Dictionary values = record.columnValues();
    values.setObjectForKey(Value(record.id()), "id");
    std::string columns, marks, updates;
    std::vector<Value> arguments;
    for (auto& [column, value] : values) {
        const std::string quoted = Database::quoteIdentifier(column);
        columns += (columns.empty() ? "" : ", ") + quoted;
        marks += marks.empty() ? "?" : ", ?";
        if (column != "id") updates += (updates.empty() ? "" : ", ") + quoted + " = excluded." + quoted;
        arguments.push_back(value);
    }
    // An existing row is updated in place rather than replaced: columns this release does not
    // know (a newer release's) keep their values.
    const std::string onConflict = updates.empty() ? " ON CONFLICT(\"id\") DO NOTHING" : " ON CONFLICT(\"id\") DO UPDATE SET " + updates;
    return {"INSERT INTO " + Database::quoteIdentifier(record.tableName()) + " (" + columns + ") VALUES (" + marks + ")" + onConflict,
            std::move(arguments)};
}

}  // namespace

bool RecordStore::save(const std::shared_ptr<Record>& record) {
    auto [sql, arguments] = upsertOf(*record);
    bool ok = false;
    ErrorPtr error;
    queue_->inDatabase([&](Database& db) { ok = db.executeUpdate(sql, arguments, &error); });
    if (!ok) {
        VN_LOG_ERROR("Saving " + record->description() + " failed: " + error->localizedDescription());
        return false;
    }
    adopt(record);
    return true;
}

bool RecordStore::saveReplacing(const std::shared_ptr<Record>& record, const std::shared_ptr<Record>& replaced) {
    if (!replaced) return save(record);
    auto [sql, arguments] = upsertOf(*record);
    ErrorPtr error;
    const bool ok = queue_->inTransaction([&](Database& db, bool& rollback) {
        rollback =
            !db.deleteRows(replaced->tableName(), {{"id", Value(replaced->id())}}, &error) || !db.executeUpdate(sql, arguments, &error);
    });
    if (!ok) {
        VN_LOG_ERROR("Saving " + record->description() + " in place of " + replaced->description() +
                     " failed; the earlier one stays: " + (error ? error->localizedDescription() : std::string()));
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        live_.erase({replaced->tableName(), replaced->id()});
    }
    adopt(record);
    return true;
}

bool RecordStore::remove(const std::shared_ptr<Record>& record) {
    bool ok = false;
    queue_->inDatabase([&](Database& db) { ok = db.deleteRows(record->tableName(), {{"id", Value(record->id())}}); });
    // A row still in the file keeps its one live object.
    if (!ok) return false;
    std::lock_guard lock(mutex_);
    live_.erase({record->tableName(), record->id()});
    return true;
}

Value RecordStore::encodeCollection(const Value& value) {
    if (value.isNilOrNull()) return Value::null();
    auto data = foundation::PropertyListSerialization::dataWithPropertyList(value);
    return data ? Value(*data) : Value::null();
}

Value RecordStore::decodeCollection(const Value& value) {
    auto data = value.data();
    if (!data) return Value();
    return foundation::PropertyListSerialization::propertyListWithData(*data);
}

}  // namespace platform::data
