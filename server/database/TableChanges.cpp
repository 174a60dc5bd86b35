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
// rebuilt by a later migration loses its triggers, and with them the right to be trusted. The
// same holds for its logging triggers and the item log.
std::string triggersOf(const std::string& prefix) {
    return "(select count(*) from sqlite_master as m where m.type='trigger' and m.tbl_name=c.name and m.name in ('" + prefix +
           "_insert_'||c.name, '" + prefix + "_update_'||c.name, '" + prefix + "_delete_'||c.name))=3";
}

struct Counter {
    int64_t changes = 0;
    bool logged = false;
};

bool readCounters(sqlite3* connection, std::map<std::string, Counter>& counters) {
    const std::string table = kCounterTable;
    const std::string sql =
        "select c.name, c.changes, " + triggersOf(kItemLogTable) + " from " + table + " as c where " + triggersOf(table);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        if (name) counters[name] = Counter{sqlite3_column_int64(statement, 1), sqlite3_column_int(statement, 2) != 0};
    }
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE;
}

}  // namespace

int64_t lastItemChange(sqlite3* connection) {
    const std::string sql = std::string("select max(id) from ") + kItemLogTable;
    sqlite3_stmt* statement = nullptr;
    int64_t last = -1;
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        last = sqlite3_column_type(statement, 0) == SQLITE_NULL ? 0 : sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return last;
}

bool itemChangesSince(sqlite3* connection, int64_t position, std::size_t most, std::vector<int>& items, int64_t& reached) {
    if (position < 0) return false;
    // The entry at position itself is read too, when it is still there: one statement, so the
    // first entry read tells whether anything after position was dropped before the read.
    const std::string sql = std::string("select id, metadata_item_id from ") + kItemLogTable + " where id>=?1 order by id limit ?2";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return false;
    }
    sqlite3_bind_int64(statement, 1, position);
    sqlite3_bind_int64(statement, 2, static_cast<sqlite3_int64>(most) + 2);
    std::set<int> found;
    bool first = true;
    bool whole = true;
    std::size_t read = 0;
    reached = position;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const int64_t id = sqlite3_column_int64(statement, 0);
        if (first && id > position + 1) whole = false;
        first = false;
        reached = std::max(reached, id);
        if (id == position) continue;
        if (++read > most) whole = false;
        if (sqlite3_column_type(statement, 1) != SQLITE_NULL) found.insert(sqlite3_column_int(statement, 1));
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE || !whole) return false;
    items.assign(found.begin(), found.end());
    return true;
}

void TableChangeTracker::refresh(sqlite3* connection) {
    std::map<std::string, Counter> counters;
    if (!readCounters(connection, counters)) counters.clear();
    std::map<std::string, Watched> next;
    for (const auto& [name, counter] : counters) {
        auto known = watched_.find(name);
        if (known != watched_.end() && known->second.changes == counter.changes && known->second.logged == counter.logged)
            next[name] = known->second;
        else
            next[name] = Watched{counter.changes, ++lastStamp_, counter.logged};
    }
    watched_ = std::move(next);
    uncountedStamp_ = ++lastStamp_;
    if (loggedOnlyStamp_ == 0) loggedOnlyStamp_ = ++lastStamp_;
}

uint64_t TableChangeTracker::generationOf(sqlite3* connection, uint64_t libraryGeneration, const std::string& sql) {
    return generationsOf(connection, libraryGeneration, sql).all;
}

Generations TableChangeTracker::generationsOf(sqlite3* connection, uint64_t libraryGeneration, const std::string& sql) {
    if (libraryGeneration == 0 || !connection) return {};
    std::lock_guard<std::mutex> lock(mutex_);
    auto tables = tablesByStatement_.find(sql);
    if (tables == tablesByStatement_.end()) {
        std::vector<std::string> read;
        if (!readTables(connection, sql, read)) return {};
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
    if (tables->second.empty()) return {uncountedStamp_, uncountedStamp_};
    Generations generations{0, loggedOnlyStamp_};
    for (const std::string& table : tables->second) {
        auto watched = watched_.find(table);
        const uint64_t stamp = watched == watched_.end() ? uncountedStamp_ : watched->second.stamp;
        generations.all = std::max(generations.all, stamp);
        if (watched == watched_.end() || !watched->second.logged) generations.unlogged = std::max(generations.unlogged, stamp);
    }
    return generations;
}

void TableChangeTracker::forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    refreshedAt_ = 0;
    uncountedStamp_ = 0;
    loggedOnlyStamp_ = 0;
    watched_.clear();
    tablesByStatement_.clear();
}

}  // namespace vorn::server::tablechanges
