#pragma once
// The integrity of every SQLite file a process left behind, for tests that end it on the way.

#include "platform/data/DatabaseQueue.h"

#include <filesystem>
#include <string>

namespace vorn::test {

// What `PRAGMA integrity_check` says of each ".db" file under the folder, one line each; empty
// when every one is whole.
inline std::string damagedDatabasesUnder(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::string out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code kind;
        if (!it->is_regular_file(kind) || it->path().extension() != ".db") continue;
        auto queue = platform::data::DatabaseQueue::databaseQueueWithPath(it->path().string());
        std::string verdict = "not opened";
        if (queue)
            queue->inDatabase([&](platform::data::Database& db) {
                auto rows = db.executeQuery("PRAGMA integrity_check", {});
                verdict = rows && !rows->empty() ? rows->front().objectForKey("integrity_check").stringValue() : "no answer";
            });
        if (verdict != "ok") out += "\n" + it->path().string() + ": " + verdict;
    }
    return out;
}

}  // namespace vorn::test
