#include "kit/sync/VNKDatabaseManager.h"

#include "kit/sync/VNKDatabaseChange.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

using platform::ErrorPtr;
using platform::NotFound;
using platform::data::Database;
using platform::data::Rows;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

const std::set<std::string>& syncableTables() {
    static const std::set<std::string> tables = {
        VNKLibraryTableDirectories,
        VNKLibraryTableLibrarySections,
        VNKLibraryTableLibrarySectionPermissions,
        VNKLibraryTableLibraryTimelineEntries,
        VNKLibraryTableMediaItems,
        VNKLibraryTableMediaItemSettings,
        VNKLibraryTableMediaParts,
        VNKLibraryTableMediaPartSettings,
        VNKLibraryTableMediaStreams,
        VNKLibraryTableMetadataItems,
        VNKLibraryTableMetadataItemAccounts,
        VNKLibraryTableMetadataItemSettings,
        VNKLibraryTableMetadataItemViews,
        VNKLibraryTableMetadataRelations,
        VNKLibraryTablePlayQueueGenerators,
        VNKLibraryTablePlayQueueItems,
        VNKLibraryTablePlayQueues,
        VNKLibraryTableSectionLocations,
        VNKLibraryTableTaggings,
        VNKLibraryTableTags,
    };
    return tables;
}

// Whether a (file, table, column) exists, asked of the file once per process. The file is part
// of the key so that two library files with different schemas never share answers.
class ColumnExistenceCache {
public:
    // A table is asked for under an empty column name; the embedded server never drops tables.
    // Nothing (and the error) when the file could not answer: kept as "missing", that answer would
    // make every later action on the table or column succeed without writing it.
    std::optional<bool> tableExists(Database& db, const std::string& table, ErrorPtr* error) { return lookup(db, table, {}, error); }
    std::optional<bool> columnExists(Database& db, const std::string& table, const std::string& column, ErrorPtr* error) {
        return lookup(db, table, column, error);
    }

private:
    std::optional<bool> lookup(Database& db, const std::string& table, const std::string& column, ErrorPtr* error) {
        auto key = std::make_tuple(db.filename(), table, column);
        {
            std::lock_guard lock(mutex_);
            if (auto it = known_.find(key); it != known_.end()) return it->second;
        }
        ErrorPtr failure;
        bool exists = column.empty() ? db.tableExists(table, &failure) : db.columnExists(table, column, &failure);
        if (failure) {
            if (error) *error = failure;
            return std::nullopt;
        }
        std::lock_guard lock(mutex_);
        known_[key] = exists;
        return exists;
    }

    std::mutex mutex_;
    std::map<std::tuple<std::string, std::string, std::string>, bool> known_;
};

ColumnExistenceCache& columnCache() {
    static ColumnExistenceCache cache;
    return cache;
}

std::string databaseErrorText(const ErrorPtr& error) { return error ? error->localizedDescription() : "(null)"; }

}  // namespace

bool VNKLibraryTableIsSyncable(const std::string& table) { return syncableTables().count(table) != 0; }

namespace LibraryDatabase {

bool applyAction(Database& db, const VNKDatabaseAction& action, ErrorPtr* error) {
    const std::string table = action.table();
    // A table off the list is treated like one the file lacks: nothing written, success. A
    // server never chooses which other tables of the embedded database it writes.
    if (!VNKLibraryTableIsSyncable(table)) {
        VN_LOG_WARNING("Ignoring database action on table " + table + " - not a synced library table");
        return true;
    }
    auto unanswered = [&](const ErrorPtr& lookupError) {
        if (error) *error = lookupError;
        VN_LOG_ERROR("Could not look up the columns of " + table + " for database action " + action.description() + ": " +
                     databaseErrorText(lookupError));
        return false;
    };
    ErrorPtr lookupError;
    const auto tableKnown = columnCache().tableExists(db, table, &lookupError);
    if (!tableKnown) return unanswered(lookupError);
    if (!*tableKnown) return true;
    const std::string iden = std::to_string(action.iden);
    Dictionary key{{"id", Value(action.iden)}};
    Dictionary filtered;
    for (auto& [column, value] : action.values()) {
        if (column == "id") continue;
        const auto columnKnown = columnCache().columnExists(db, table, column, &lookupError);
        if (!columnKnown) return unanswered(lookupError);
        if (*columnKnown) filtered.setObjectForKey(value, column);
    }
    switch (action.type()) {
        case VNKDatabaseActionType::Unknown: {
            auto unknown = platform::Error::make(VNKDatabaseErrorDomain, VNKDatabaseErrorUnknownActionType,
                                                 {{platform::LocalizedDescriptionKey, Value("Unknown database action type")}});
            if (error) *error = unknown;
            VN_LOG_ERROR("Unknown type for database action " + action.description());
            return false;
        }
        case VNKDatabaseActionType::Add: {
            ErrorPtr deleteError;
            if (!db.deleteRows(table, key, &deleteError)) {
                if (error) *error = deleteError;
                VN_LOG_ERROR("Error deleting " + iden + " from " + table);
                return false;
            }
            VN_LOG_DEBUG("Adding " + iden + " to " + table);
            Dictionary row = filtered;
            row.setObjectForKey(Value(action.iden), "id");
            VN_LOG_VERBOSE("Values: " + Value(row).description());
            return db.insertRow(table, row, error);
        }
        case VNKDatabaseActionType::Delete: VN_LOG_DEBUG("Deleting " + iden + " from " + table); return db.deleteRows(table, key, error);
        case VNKDatabaseActionType::Update: {
            auto existing = db.selectRows(table, key);
            if (existing && !existing->empty()) {
                VN_LOG_DEBUG("Updating " + iden + " in " + table);
            } else {
                VN_LOG_ERROR("Not updating " + iden + " in " + table + " - row does not exist");
            }
            VN_LOG_VERBOSE("Values: " + Value(filtered).description());
            // Nothing left to set (every column unknown to the file, or only facts): writing it
            // would fail this page on every run, so it is skipped as done.
            if (filtered.empty()) {
                VN_LOG_WARNING("Skipping update of " + iden + " in " + table + " - no column to set");
                return true;
            }
            return db.updateRows(table, filtered, key, error);
        }
    }
    return false;
}

int64_t metadataItemIDForMediaID(Database& db, int64_t mediaID) {
    auto media = db.selectRows(VNKLibraryTableMediaItems, {{"id", Value(mediaID)}});
    if (!media || media->empty()) return NotFound;
    auto metadataID = media->front().objectForKey("metadata_item_id");
    if (!metadataID.isNumber()) return NotFound;
    auto items = db.selectRows(VNKLibraryTableMetadataItems, {{"id", metadataID}});
    if (!items || items->empty()) return NotFound;
    auto id = items->front().objectForKey("id").intValue();
    return id == 0 ? NotFound : id;
}

int64_t metadataItemIDForPartID(Database& db, int64_t partID) {
    auto parts = db.selectRows(VNKLibraryTableMediaParts, {{"id", Value(partID)}});
    if (!parts || parts->empty()) return NotFound;
    return metadataItemIDForMediaID(db, parts->front().objectForKey("media_item_id").intValue());
}

}  // namespace LibraryDatabase

std::shared_ptr<VNKDatabaseManager> VNKDatabaseManager::initWithPath(const std::string& path) {
    auto queue = platform::data::DatabaseQueue::databaseQueueWithPath(path);
    if (!queue) return nullptr;
    return initWithQueue(std::move(queue));
}

std::shared_ptr<VNKDatabaseManager> VNKDatabaseManager::initWithQueue(std::shared_ptr<platform::data::DatabaseQueue> queue) {
    return vn::make<VNKDatabaseManager>(std::move(queue));
}

VNKDatabaseManager::VNKDatabaseManager(std::shared_ptr<platform::data::DatabaseQueue> queue) : queue_(std::move(queue)) {}

bool VNKDatabaseManager::applyActionWithError(const VNKDatabaseAction& action, ErrorPtr* error) {
    // An Add is a delete and an insert: on their own, a refused insert (the file full, or the
    // embedded server holding its lock too long) would leave the row deleted for good.
    bool ok = false;
    bool committed = executeTransaction([&](Database& db, bool& rollback) {
        ok = LibraryDatabase::applyAction(db, action, error);
        rollback = !ok;
    });
    if (ok && !committed) {
        if (error)
            *error = platform::Error::make(platform::data::SQLiteErrorDomain, 1,
                                           {{platform::LocalizedDescriptionKey, Value("The action's transaction did not commit")}});
        ok = false;
    }
    return ok;
}

bool VNKDatabaseManager::applyActionsToDatabase(Database& db, const std::vector<std::shared_ptr<VNKDatabaseAction>>& actions,
                                                ErrorPtr* error) {
    for (auto& action : actions) {
        ErrorPtr actionError;
        if (!LibraryDatabase::applyAction(db, *action, &actionError)) {
            VN_LOG_ERROR("Error applying action " + action->description() + ": " + databaseErrorText(actionError));
            if (error) *error = actionError;
            return false;
        }
    }
    return true;
}

bool VNKDatabaseManager::applyActionsWithError(const std::vector<std::shared_ptr<VNKDatabaseAction>>& actions, ErrorPtr* error) {
    bool ok = false;
    bool committed = executeTransaction([&](Database& db, bool& rollback) {
        ok = applyActionsToDatabase(db, actions, error);
        rollback = !ok;
    });
    // Every action applied, but a commit that failed (a check deferred to the end, a busy file)
    // rolled them all back.
    if (ok && !committed) {
        if (error)
            *error = platform::Error::make(platform::data::SQLiteErrorDomain, 1,
                                           {{platform::LocalizedDescriptionKey, Value("The actions' transaction did not commit")}});
        ok = false;
    }
    return ok;
}

bool VNKDatabaseManager::applyChangeWithError(const VNKDatabaseChange& change, ErrorPtr* error) {
    return applyActionsWithError(change.actions(), error);
}

bool VNKDatabaseManager::applyChangesWithError(const std::vector<std::shared_ptr<VNKDatabaseChange>>& changes, ErrorPtr* error) {
    bool ok = true;
    bool committed = executeTransaction([&](Database& db, bool& rollback) {
        for (auto& change : changes) {
            if (!applyActionsToDatabase(db, change->actions(), error)) {
                ok = false;
                rollback = true;
                return;
            }
        }
    });
    return ok && committed;
}

bool VNKDatabaseManager::executeTransaction(const TransactionBlock& block) { return queue_->inTransaction(block); }

bool VNKDatabaseManager::inDatabase(const std::function<void(Database&)>& block) { return queue_->inDatabase(block); }

namespace {

// A part's stored path, relative to the working directory (the app's private data folder).
bool namesFileOnDisk(const std::optional<Rows>& parts) {
    if (!parts || parts->empty()) return false;
    auto value = parts->front().objectForKey("file");
    if (!value.isString() || value.stringValue().empty()) return false;
    std::error_code ec;
    return std::filesystem::exists(value.stringValue(), ec);
}

}  // namespace

bool VNKDatabaseManager::hasSyncedMetadataWithID(int64_t metadataItemID) {
    std::optional<Rows> parts;
    executeTransaction([&](Database& db, bool&) {
        auto media = db.executeQuery("SELECT id FROM media_items WHERE metadata_item_id = ? LIMIT 1", {Value(metadataItemID)});
        if (!media || media->empty()) return;
        parts = db.executeQuery("SELECT file FROM media_parts WHERE media_item_id = ? LIMIT 1", {media->front().objectForKey("id")});
    });
    return namesFileOnDisk(parts);
}

bool VNKDatabaseManager::hasFileForPartWithID(int64_t partID) {
    std::optional<Rows> parts;
    inDatabase([&](Database& db) { parts = db.executeQuery("SELECT file FROM media_parts WHERE id = ? LIMIT 1", {Value(partID)}); });
    return namesFileOnDisk(parts);
}

std::vector<int64_t> VNKDatabaseManager::mediaItemIDsForMetadataItemID(int64_t metadataItemID) {
    std::vector<int64_t> medias;
    inDatabase([&](Database& db) {
        auto rows = db.executeQuery("SELECT id FROM media_items WHERE metadata_item_id = ?", {Value(metadataItemID)});
        if (!rows) return;
        for (auto& row : *rows) medias.push_back(row.objectForKey("id").intValue());
    });
    return medias;
}

std::vector<int64_t> VNKDatabaseManager::arrayOfIDsCommonWithArrayInTable(const std::vector<int64_t>& identifiers, const std::string& table,
                                                                          ErrorPtr* error) {
    std::vector<int64_t> common;
    auto fail = [&](const std::string& text) {
        if (error) *error = platform::Error::make(VNKDatabaseErrorDomain, 0, Dictionary{{platform::LocalizedDescriptionKey, Value(text)}});
    };
    if (!VNKLibraryTableIsSyncable(table)) {
        fail("The table " + table + " is not a library table");
        return common;
    }
    std::set<int64_t> wanted(identifiers.begin(), identifiers.end());
    bool read = false;
    bool committed = executeTransaction([&](Database& db, bool&) {
        auto rows = db.executeQuery("SELECT id FROM " + Database::quoteIdentifier(table));
        if (!rows) return;
        read = true;
        for (auto& row : *rows) {
            auto id = row.objectForKey("id").intValue();
            if (wanted.count(id)) common.push_back(id);
        }
    });
    if (!committed || !read) {
        fail("The rows of " + table + " could not be read");
        return {};
    }
    return common;
}

std::optional<Rows> VNKDatabaseManager::valuesMatchingFromTable(const Dictionary& values, const std::string& table, Database& db,
                                                                ErrorPtr* error) {
    if (!VNKLibraryTableIsSyncable(table)) return Rows{};
    return db.selectRows(table, values, error);
}
