#pragma once
// Which tables a statement reads, and how far the writes to them have moved, so that an answer
// read from the library can be kept across commits that wrote only other tables. Database's
// own .cpp files use it; everyone else asks Database::changeGenerationOf.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace vorn::server::tablechanges {

// The table whose rows count the writes to each watched table, bumped by triggers (written by
// the migration that adds them), so that the commits of every connection are counted.
constexpr const char* kCounterTable = "table_changes";

// The log of the items whose rows were written, oldest first, one row per written row of a
// logged table ('id' grows with every write, 'metadata_item_id' is the item the written row
// belongs to). Its own trigger drops what lies kItemChangeLogLength entries behind the newest.
constexpr const char* kItemLogTable = "item_changes";
constexpr int64_t kItemChangeLogLength = 100000;

// The newest entry of the item log, 0 while it is empty; -1 when the file has no log.
int64_t lastItemChange(sqlite3* connection);

// The items written after the log's entry position, in one read, with the newest entry read in
// reached. False when entries after position are gone (dropped as the log moved on, or the log is
// missing), or when more than most entries follow it: what was kept about them must be read again.
bool itemChangesSince(sqlite3* connection, int64_t position, std::size_t most, std::vector<int>& items, int64_t& reached);

// What a statement reads and how far writes to it have moved, in two numbers: all for every
// table it reads; unlogged for those whose writes the item log does not name (a listing over
// logged tables alone can be brought up to date from the log while unlogged stays the same).
struct Generations {
    uint64_t all = 0;
    uint64_t unlogged = 0;
};

// Held by the database layer's process-wide state, which the sessions belong to.
class TableChangeTracker {
public:
    // A number for what sql reads that stays the same while no commit wrote one of its tables,
    // taken on connection when the library's change generation is libraryGeneration. Writes to a
    // table without all three of its counting triggers cannot be told apart: any commit moves the
    // number of a statement that reads one. 0 (never equal to a taken one) when libraryGeneration
    // is 0 or sql does not prepare.
    uint64_t generationOf(sqlite3* connection, uint64_t libraryGeneration, const std::string& sql);
    // Both numbers; all as generationOf gives it. A table counts as logged while its three
    // logging triggers exist; with none of the tables read unlogged, unlogged stays the same
    // until forget.
    Generations generationsOf(sqlite3* connection, uint64_t libraryGeneration, const std::string& sql);

    // Forgets every counter seen: the sessions are opened again, perhaps on another library.
    void forget();

private:
    struct Watched {
        int64_t changes = 0;
        uint64_t stamp = 0;
        bool logged = false;
    };
    void refresh(sqlite3* connection);

    std::mutex mutex_;
    uint64_t refreshedAt_ = 0;
    // Every stamp handed out is new, so that a table's stamp never returns to an earlier value.
    uint64_t lastStamp_ = 0;
    // Drawn again at every refresh: what reads a table without counters moves with any commit.
    uint64_t uncountedStamp_ = 0;
    // Drawn once after forget: the unlogged number of statements that read only logged tables.
    uint64_t loggedOnlyStamp_ = 0;
    std::map<std::string, Watched> watched_;
    std::map<std::string, std::vector<std::string>> tablesByStatement_;
};

}  // namespace vorn::server::tablechanges
