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

// Held by the database layer's process-wide state, which the sessions belong to.
class TableChangeTracker {
public:
    // A number for what sql reads that stays the same while no commit wrote one of its tables,
    // taken on connection when the library's change generation is libraryGeneration. Writes to a
    // table without all three of its counting triggers cannot be told apart: any commit moves the
    // number of a statement that reads one. 0 (never equal to a taken one) when libraryGeneration
    // is 0 or sql does not prepare.
    uint64_t generationOf(sqlite3* connection, uint64_t libraryGeneration, const std::string& sql);

    // Forgets every counter seen: the sessions are opened again, perhaps on another library.
    void forget();

private:
    struct Watched {
        int64_t changes = 0;
        uint64_t stamp = 0;
    };
    void refresh(sqlite3* connection);

    std::mutex mutex_;
    uint64_t refreshedAt_ = 0;
    // Every stamp handed out is new, so that a table's stamp never returns to an earlier value.
    uint64_t lastStamp_ = 0;
    // Drawn again at every refresh: what reads a table without counters moves with any commit.
    uint64_t uncountedStamp_ = 0;
    std::map<std::string, Watched> watched_;
    std::map<std::string, std::vector<std::string>> tablesByStatement_;
};

}  // namespace vorn::server::tablechanges
