#pragma once
// A small record mapper over one SQLite file: one table per record class (named as the class),
// one column per persisted property, the primary key "id" a random non-negative 64-bit number
// drawn when the record is made. The schema is brought up by numbered steps kept in the file's
// user_version. While a record object of a row is alive, every lookup of that row gives that
// same object, so a change one holder makes is seen by the others before it is saved.

#include "platform/base/Object.h"
#include "platform/base/Value.h"
#include "platform/data/DatabaseQueue.h"
#include "platform/foundation/Error.h"
#include "platform/runtime/Idioms.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform::data {

class RecordStore;

class Record : public runtime::Object {
    VN_CLASS(Record, Object)
    Record();
    int64_t id() const { return id_; }
    virtual std::string tableName() const = 0;
    // The persisted columns without "id", in their column form (see RecordStore::encode*).
    virtual foundation::Dictionary columnValues() const = 0;
    virtual void setColumnValues(const foundation::Dictionary& row) = 0;

private:
    friend class RecordStore;
    int64_t id_;
};

class RecordStore {
public:
    struct SchemaStep {
        int64_t version;
        std::string sql;  // one or more statements of our own
    };
    // Opens the file and runs, in one transaction, every step above the stored version. A step
    // that fails rolls all of them back, keeps the stored version and logs; the next open tries
    // again. A file that is not a database at all is moved aside ("<path>.corrupt") for a new one.
    // Null when the file cannot be opened.
    static std::shared_ptr<RecordStore> openWithPath(const std::string& path, const std::vector<SchemaStep>& steps);

    const std::shared_ptr<DatabaseQueue>& queue() const { return queue_; }
    int64_t schemaVersion();

    // Records of T whose row matches the condition (an SQL expression of our own over bound
    // arguments; empty for every row), live objects first.
    template <class T>
    std::vector<std::shared_ptr<T>> recordsWhere(const std::string& condition, const std::vector<foundation::Value>& arguments = {}) {
        std::vector<std::shared_ptr<T>> out;
        for (auto& record :
             fetch(T::recordTableName(), condition, arguments, [] { return std::static_pointer_cast<Record>(vn::make<T>()); }))
            out.push_back(std::static_pointer_cast<T>(record));
        return out;
    }
    bool save(const std::shared_ptr<Record>& record);
    bool remove(const std::shared_ptr<Record>& record);
    // Removes `replaced` and saves `record` in one transaction: both happen, or neither (a failed
    // write, a process ended between them) and `replaced` stays.
    bool saveReplacing(const std::shared_ptr<Record>& record, const std::shared_ptr<Record>& replaced);
    // A new record takes its place in the identity map.
    void adopt(const std::shared_ptr<Record>& record);

    // Column forms of values: dictionaries and arrays as property-list data, dates as seconds.
    static foundation::Value encodeCollection(const foundation::Value& value);
    static foundation::Value decodeCollection(const foundation::Value& value);

private:
    explicit RecordStore(std::shared_ptr<DatabaseQueue> queue) : queue_(std::move(queue)) {}
    std::vector<std::shared_ptr<Record>> fetch(const std::string& table, const std::string& condition,
                                               const std::vector<foundation::Value>& arguments,
                                               const std::function<std::shared_ptr<Record>()>& make);

    std::shared_ptr<DatabaseQueue> queue_;
    std::mutex mutex_;
    std::map<std::pair<std::string, int64_t>, std::weak_ptr<Record>> live_;
};

}  // namespace platform::data
