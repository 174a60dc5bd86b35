#include "server/Library/LibraryHooks.h"
#include "server/Library/ModelRows.h"

namespace vorn::server {

namespace {

// Reads every table the counts are made of; its change generation tells when they moved.
const char* const kCountedTables =
    "select count(*) from metadata_items join metadata_item_settings on metadata_item_settings.guid = metadata_items.guid";

void readCounts(Database& db, const SqlFragment& sql, std::map<int, int>& counts) {
    modelrows::forEachRow(db, sql, [&](const soci::row& row) {
        counts[static_cast<int>(modelrows::cellNumber(row, 0))] = static_cast<int>(modelrows::cellNumber(row, 1));
    });
}

}  // namespace

void LeafCountCache::ensureLoaded() {
    std::unique_lock<std::mutex> lock(mutex_);
    loadLocked(lock);
}

// Loads and reads under one hold of the mutex, so that a clear between the two cannot make a
// read answer 0 for a show that has episodes. The database session is taken before that hold: a
// reader waiting for one while it held the mutex would keep waiting every reader that holds a
// session already, and with all sessions held so neither would ever go on.
void LeafCountCache::loadLocked(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    Database db;
    // Where the library cannot tell (inside a transaction), only the clears say the counts moved.
    const uint64_t writes = db.changeGenerationOf(kCountedTables);
    lock.lock();
    const int generation = clears_.load();
    // Another reader may have loaded while this one waited.
    if (loaded_ && loadedAt_ == generation && (writes == 0 || writes == loadedWrites_)) return;
    leafCounts_.clear();
    viewedLeafCounts_.clear();
    childCounts_.clear();
    readCounts(db,
               SqlFragment("select parents.parent_id,count(*) from metadata_items as parents join metadata_items as leaves on "
                           "leaves.parent_id=parents.id where parents.metadata_type = 3 group by parents.parent_id"),
               leafCounts_);
    readCounts(db,
               SqlFragment("select parents.id,count(*) from metadata_items as parents join metadata_items as leaves on "
                           "leaves.parent_id=parents.id where parents.metadata_type = 2 group by parents.id"),
               childCounts_);
    std::vector<int> accounts;
    modelrows::fetchIntColumn(db, SqlFragment("select distinct account_id from metadata_item_settings where account_id is not null"),
                              accounts);
    for (int account : accounts) {
        SqlFragment viewed(
            "select parents.parent_id,count(*) from metadata_items as leaves join metadata_items as parents on "
            "leaves.parent_id=parents.id join metadata_item_settings on metadata_item_settings.guid = leaves.guid where "
            "metadata_item_settings.view_count>0 and parents.metadata_type = 3 and metadata_item_settings.account_id=");
        viewed.bind(int64_t{account});
        viewed.append(" group by parents.parent_id");
        std::map<int, int>& counts = viewedLeafCounts_[account];
        counts.clear();
        readCounts(db, viewed, counts);
    }
    loaded_ = true;
    loadedAt_ = generation;
    loadedWrites_ = writes;
}

int LeafCountCache::getLeafCount(int showId) {
    std::unique_lock<std::mutex> lock(mutex_);
    loadLocked(lock);
    return leafCounts_[showId];
}

int LeafCountCache::getViewedLeafCount(int showId, int accountId) {
    std::unique_lock<std::mutex> lock(mutex_);
    loadLocked(lock);
    return viewedLeafCounts_[accountId][showId];
}

int LeafCountCache::getChildCount(int showId) {
    std::unique_lock<std::mutex> lock(mutex_);
    loadLocked(lock);
    return childCounts_[showId];
}

}  // namespace vorn::server
