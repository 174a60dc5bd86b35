#include "server/database/TableChanges.h"

#include <sqlite3.h>

#include <algorithm>
#include <set>

namespace vorn::server::tablechanges {

namespace {

// Statement texts are our own and few; the bound keeps a stream of one-off texts from growing it.
constexpr std::size_t kRememberedStatements = 512;

int collectRead(void* user, int action, const char* table, const char*, const char* database, const char*) {
    if (action != SQLITE_READ || !table) return SQLITE_OK;
    // Only the main file carries counters: a table of another schema is never found watched.
    const std::string schema = database ? database : "main";
    static_cast<std::set<std::string>*>(user)->insert(schema == "main" ? std::string(table) : schema + "." + table);
    return SQLITE_OK;
}

bool readTables(sqlite3* connection, const std::string& sql, std::vector<std::string>& tables) {
    std::set<std::string> found;
    sqlite3_set_authorizer(connection, collectRead, &found);
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v2(connection, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
    sqlite3_set_authorizer(connection, nullptr, nullptr);
    sqlite3_finalize(statement);
    if (rc != SQLITE_OK) return false;
    tables.assign(found.begin(), found.end());
    return true;
}

// A table counts as watched only while its counter row and all three triggers exist: a table
// rebuilt by a later migration loses its triggers, and with them the right to be trusted.
bool readCounters(sqlite3* connection, std::map<std::string, int64_t>& counters) {
    const std::string table = kCounterTable;
    const std::string sql = "select c.name, c.changes from " + table +
                            " as c where (select count(*) from sqlite_master as m where m.type='trigger' and m.tbl_name=c.name and "
                            "m.name in ('" +
                            table + "_insert_'||c.name, '" + table + "_update_'||c.name, '" + table + "_delete_'||c.name))=3";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        if (name) counters[name] = sqlite3_column_int64(statement, 1);
    }
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE;
}

}  // namespace

void TableChangeTracker::refresh(sqlite3* connection) {
    std::map<std::string, int64_t> counters;
    if (!readCounters(connection, counters)) counters.clear();
    std::map<std::string, Watched> next;
    for (const auto& [name, changes] : counters) {
        auto known = watched_.find(name);
        if (known != watched_.end() && known->second.changes == changes)
            next[name] = known->second;
        else
            next[name] = Watched{changes, ++lastStamp_};
    }
    watched_ = std::move(next);
    uncountedStamp_ = ++lastStamp_;
}

uint64_t TableChangeTracker::generationOf(sqlite3* connection, uint64_t libraryGeneration, const std::string& sql) {
    if (libraryGeneration == 0 || !connection) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    auto tables = tablesByStatement_.find(sql);
    if (tables == tablesByStatement_.end()) {
        std::vector<std::string> read;
        if (!readTables(connection, sql, read)) return 0;
        if (tablesByStatement_.size() >= kRememberedStatements) tablesByStatement_.clear();
        tables = tablesByStatement_.emplace(sql, std::move(read)).first;
    }
    // The counters are read after the generation was taken, so they are at least as new as the
    // commits it stands for, and whatever the caller reads next is newer still: a stamp may be
    // older than what was read under it, never newer.
    if (libraryGeneration > refreshedAt_ || uncountedStamp_ == 0) {
        refresh(connection);
        refreshedAt_ = std::max(refreshedAt_, libraryGeneration);
    }
    if (tables->second.empty()) return uncountedStamp_;
    uint64_t stamp = 0;
    for (const std::string& table : tables->second) {
        auto watched = watched_.find(table);
        stamp = std::max(stamp, watched == watched_.end() ? uncountedStamp_ : watched->second.stamp);
    }
    return stamp;
}

void TableChangeTracker::forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    refreshedAt_ = 0;
    uncountedStamp_ = 0;
    watched_.clear();
    tablesByStatement_.clear();
}

}  // namespace vorn::server::tablechanges
